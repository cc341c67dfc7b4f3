// DBEventSender: builds the engine events of hosting (clients connecting, logging in, opening and
// closing files, failed attempts, forced disconnects) from the objects at hand and posts them to
// the event queue the host application registered with the storage engine. Without a queue, or
// once its owner is gone, nothing is built. The account of the guest account is reported under
// its display name (engine string 129/118), never its internal name; passwords never travel.
//
// Fields filled (EngineEventMsg): connection and session ids, file number, path and file name,
// three parameters, the account, the client text (fTexts[0]), the login's privilege extension
// (fTexts[1]) and a privilege set's name (fTexts[2]).
//
// Thread-safety: any thread may post; the queue is held for the post.
#pragma once

#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <memory>

namespace Vireo {

class DBAuthenticationInfo;
class DBFileUser;
class RCConnection;
class UniversalPath;

class DBEventSender
{
public:
    // Event ids the engine posts.
    static constexpr uint32_t kEventConnect = 1;
    static constexpr uint32_t kEventDisconnect = 2;
    static constexpr uint32_t kEventForcedDisconnect = 3;
    static constexpr uint32_t kEventOpenFailed = 5;
    static constexpr uint32_t kEventOpenedWithPrivilegeSet = 30;
    static constexpr uint32_t kEventLoginFailed = 31;
    static constexpr uint32_t kEventClientEnded = 32;
    static constexpr uint32_t kEventLowTempSpace = 33;
    static constexpr uint32_t kEventReconnect = 34;
    static constexpr uint32_t kEventLoginLimitReached = 35;
    static constexpr uint32_t kGuestNameTable = 129;
    static constexpr uint64_t kGuestNameString = 118;

    // A new message; the guest account's internal name becomes its display name.
    static std::unique_ptr<EngineEventMsg> NewEngineEventMsg(uint32_t id, const unistring& accountName);

    // A login's account and privilege extension, with a client text, for a session on a connection.
    static void Send(uint32_t id, const DBAuthenticationInfo& info, const unistring& text, uint32_t sessionID,
                     const RCConnection* connection);
    // A session on a connection, without an account.
    static void Send(uint32_t id, uint32_t sessionID, const RCConnection* connection);
    // A login's account and privilege extension about a file's path, with three parameters.
    static void Send(uint32_t id, const DBAuthenticationInfo& info, const unistring& text, const UniversalPath& path,
                     uint32_t p1, uint32_t p2, uint32_t p3);
    // Two texts (text A the extension field, text B the client text) about a path.
    static void Send(uint32_t id, const unistring& textA, const unistring& textB, const UniversalPath& path,
                     uint32_t p1, uint32_t p2, uint32_t p3);

    // A login on a file user: its session and file, the session's name as client text; for
    // event 30 the non-localised name of the file user's privilege set.
    static void Send(uint32_t id, const DBAuthenticationInfo& info, const DBFileUser& fileUser);
    // The same with the privilege-set field given, for every id.
    static void Send(uint32_t id, const DBAuthenticationInfo& info, const DBFileUser& fileUser,
                     const unistring& privilegeSet);

    // Posts a built message; false (and the message dropped) without a queue.
    static bool Post(std::unique_ptr<EngineEventMsg> message);
    static bool HasEventQueue();
};

} // namespace Vireo
