// DBLockUser: the owner of engine locks: a session id, the transaction within that session that
// owns the lock (0 where none is meant: notification and kill-all requests) and, for a guest,
// the remote-call connection. A local owner's locks live in this process's lock manager; the
// operations of an owner that is not local go to the host over its connection. Two owners are
// the same owner when they are the same object or session id, transaction id and connection are
// all equal. The owner holds one reference count on its connection.
//
// Thread-safety: a value, used by one thread at a time; the connection's count is atomic.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace Vireo {

class DBFileUser;
class DBLockMgr;
class DBMesgAddr;
class RCConnection;
class SpoofUser;

class DBLockUser
{
public:
    // The file user's session; the connection and the local mark come from the file user's
    // database file (not local exactly for a guest view of a hosted file; local without a file).
    DBLockUser(const DBFileUser& fileUser, uint32_t transactionID);
    // The guest a thread acts for: its session id and connection, local.
    DBLockUser(const SpoofUser& spoofUser, uint32_t transactionID);
    // Local exactly when there is no connection.
    DBLockUser(uint32_t sessionID, uint32_t transactionID, RCConnection* connection);
    DBLockUser(const DBLockUser& other);
    DBLockUser& operator=(const DBLockUser& other);
    ~DBLockUser();

    // Copies another owner; the connection's count changes only when the connection does.
    void Set(const DBLockUser& other);
    void SetConnection(RCConnection* connection);
    // A host performing a guest's lock call keeps the guest's locks in its own manager.
    void SetLocal(bool local) noexcept { fLocal = local; }

    // The session id and the connection.
    void GetAddress(DBMesgAddr& address) const;

    DBLockMgr* GetLockMgr() const noexcept { return fLockMgr; }
    uint32_t GetSessionID() const noexcept { return fSessionID; }
    uint32_t GetTransactionID() const noexcept { return fTransactionID; }
    RCConnection* GetConnection() const noexcept { return fConnection; }
    bool IsLocal() const noexcept { return fLocal; }

    bool IsSameOwner(const DBLockUser& other) const noexcept
    {
        return this == &other || (fSessionID == other.fSessionID && fTransactionID == other.fTransactionID &&
                                  fConnection == other.fConnection);
    }
    bool operator==(const DBLockUser& other) const noexcept { return IsSameOwner(other); }

private:
    DBLockMgr* fLockMgr = nullptr;
    uint32_t fSessionID = 0;
    uint32_t fTransactionID = 0;
    RCConnection* fConnection = nullptr;
    bool fLocal = true;
};

// The lock log's form: "Conn: " id, the connection's address in double quotes (with a
// connection), then "Sess: " id " Trans: " id.
std::ostream& operator<<(std::ostream& stream, const DBLockUser& user);

} // namespace Vireo
