#include "Vireo/DBEngine/Session/DBMesgAddr.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"

namespace Vireo {

const DBMesgAddr DBMesgAddr::sNoAddress;

DBMesgAddr::DBMesgAddr(const DBMesgAddr& other) : fSessionID(other.fSessionID), fConnection(other.fConnection)
{
    if (fConnection != nullptr) fConnection->IncrementReferenceCount();
}

DBMesgAddr& DBMesgAddr::operator=(const DBMesgAddr& other)
{
    if (this == &other) return *this;
    fSessionID = other.fSessionID;
    SetConnection(other.fConnection);
    return *this;
}

DBMesgAddr::~DBMesgAddr()
{
    if (fConnection != nullptr) fConnection->DecrementReferenceCount();
}

void DBMesgAddr::Set(uint32_t sessionID, RCConnection* connection)
{
    fSessionID = sessionID;
    SetConnection(connection);
}

void DBMesgAddr::SetConnection(RCConnection* connection)
{
    if (connection == fConnection) return;
    // Count the new one first, so that replacing a connection by itself never drops it to zero.
    if (connection != nullptr) connection->IncrementReferenceCount();
    RCConnection* old = fConnection;
    fConnection = connection;
    if (old != nullptr) old->DecrementReferenceCount();
}

void DBMesgAddr::Write(uint8_t* bytes) const
{
    bytes[0] = static_cast<uint8_t>(fSessionID >> 24);
    bytes[1] = static_cast<uint8_t>(fSessionID >> 16);
    bytes[2] = static_cast<uint8_t>(fSessionID >> 8);
    bytes[3] = static_cast<uint8_t>(fSessionID);
}

void DBMesgAddr::Read(const uint8_t* bytes)
{
    fSessionID = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
    SetConnection(nullptr);
}

} // namespace Vireo
