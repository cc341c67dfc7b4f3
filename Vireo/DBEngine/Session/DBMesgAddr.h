// DBMesgAddr: the address of an engine session, to which engine messages, lock notifications and
// notification requests are sent: the session's id (0: no session) and, for a session at the far
// end of a remote-call connection, that connection. The address holds one reference count on its
// connection. Its marshalled form is the session id alone, 4 bytes big-endian; a connection is
// never marshalled, and an address read back has none (the receiver supplies the connection the
// bytes arrived on).
//
// Thread-safety: a plain value, used by one thread at a time; copies on other threads share only
// the connection, whose count is atomic. sNoAddress is read-only.
#pragma once

#include <cstdint>

namespace Vireo {

class DBSession;
class RCConnection;

class DBMesgAddr
{
public:
    // Bytes of the marshalled form.
    static constexpr unsigned kMarshalledSize = 4;

    // Id 0, no connection: the address where a call needs one but none applies.
    static const DBMesgAddr sNoAddress;

    DBMesgAddr() noexcept = default;
    DBMesgAddr(const DBMesgAddr& other);
    DBMesgAddr& operator=(const DBMesgAddr& other);
    ~DBMesgAddr();

    // The session's id, without connection.
    void Set(const DBSession& session);
    void Set(uint32_t sessionID, RCConnection* connection);
    // Replaces the connection and keeps the id.
    void SetConnection(RCConnection* connection);

    // Writes or reads the 4 marshalled bytes at bytes; Read leaves no connection.
    void Write(uint8_t* bytes) const;
    void Read(const uint8_t* bytes);

    uint32_t GetSessionID() const noexcept { return fSessionID; }
    RCConnection* GetConnection() const noexcept { return fConnection; }
    bool IsEmpty() const noexcept { return fSessionID == 0 && fConnection == nullptr; }

private:
    uint32_t fSessionID = 0;
    RCConnection* fConnection = nullptr;
};

} // namespace Vireo
