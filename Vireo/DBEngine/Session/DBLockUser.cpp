#include "Vireo/DBEngine/Session/DBLockUser.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/SpoofUser.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBSession.h"

#include <ostream>

namespace Vireo {

DBLockUser::DBLockUser(const DBFileUser& fileUser, uint32_t transactionID)
    : fLockMgr(DBLockMgr::GetProcessLockMgr()), fTransactionID(transactionID)
{
    if (const DBSession* session = fileUser.GetSession()) fSessionID = session->GetSessionID();
    if (const DBFile* file = fileUser.GetFile()) {
        SetConnection(file->GetConnection());
        fLocal = file->GetState() != DBFile::kKindHosted;
    }
}

DBLockUser::DBLockUser(const SpoofUser& spoofUser, uint32_t transactionID)
    : fLockMgr(DBLockMgr::GetProcessLockMgr()), fSessionID(spoofUser.GetSessionID()), fTransactionID(transactionID)
{
    SetConnection(spoofUser.GetConnection());
    fLocal = true;
}

DBLockUser::DBLockUser(uint32_t sessionID, uint32_t transactionID, RCConnection* connection)
    : fLockMgr(DBLockMgr::GetProcessLockMgr()), fSessionID(sessionID), fTransactionID(transactionID)
{
    SetConnection(connection);
    fLocal = connection == nullptr;
}

DBLockUser::DBLockUser(const DBLockUser& other)
    : fLockMgr(other.fLockMgr), fSessionID(other.fSessionID), fTransactionID(other.fTransactionID),
      fLocal(other.fLocal)
{
    SetConnection(other.fConnection);
}

DBLockUser& DBLockUser::operator=(const DBLockUser& other)
{
    Set(other);
    return *this;
}

DBLockUser::~DBLockUser()
{
    SetConnection(nullptr);
}

void DBLockUser::Set(const DBLockUser& other)
{
    if (this == &other) return;
    fLockMgr = other.fLockMgr;
    fSessionID = other.fSessionID;
    fTransactionID = other.fTransactionID;
    fLocal = other.fLocal;
    SetConnection(other.fConnection);
}

void DBLockUser::SetConnection(RCConnection* connection)
{
    if (connection == fConnection) return;
    if (connection != nullptr) connection->IncrementReferenceCount();
    if (fConnection != nullptr) fConnection->DecrementReferenceCount();
    fConnection = connection;
}

void DBLockUser::GetAddress(DBMesgAddr& address) const
{
    address.Set(fSessionID, fConnection);
}

std::ostream& operator<<(std::ostream& stream, const DBLockUser& user)
{
    if (const RCConnection* connection = user.GetConnection())
        stream << "Conn: " << connection->GetConnectionID() << " \"" << connection->GetHostName() << "\" ";
    return stream << "Sess: " << user.GetSessionID() << " Trans: " << user.GetTransactionID();
}

} // namespace Vireo
