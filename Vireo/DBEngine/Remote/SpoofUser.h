// SpoofUser: the per-thread record of the remote guest a host thread stands for while it performs
// a remote transaction: the session id the request named and the connection it arrived over.
// Locks, notifications and files opened while performing act for that guest. The connection is
// set by the transport, never by the request bytes, so a handler that checks a guest's rights
// looks the session up among those registered on this connection: a session id alone proves
// nothing, since any guest may write any id into its requests.
//
// Thread-safety: each thread has its own record (thread storage), read and written only by it.
#pragma once

#include "Vireo/Support/Thread.h"

#include <cstdint>

namespace Vireo {

class RCConnection;

class SpoofUser : public Thread::Storage
{
public:
    SpoofUser() noexcept = default;

    // The calling thread's record (made on first use).
    static SpoofUser* Current();
    // The calling thread's record when it stands for a guest, else null.
    static const SpoofUser* CurrentGuest();

    bool IsSpoofing() const noexcept { return fConnection != nullptr; }
    uint32_t GetSessionID() const noexcept { return fSessionID; }
    RCConnection* GetConnection() const noexcept { return fConnection; }

    void Set(uint32_t sessionID, RCConnection* connection) noexcept
    {
        fSessionID = sessionID;
        fConnection = connection;
    }
    void Clear() noexcept { Set(0, nullptr); }

private:
    uint32_t fSessionID = 0;
    RCConnection* fConnection = nullptr;
};

} // namespace Vireo
