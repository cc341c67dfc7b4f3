#include "Vireo/DBEngine/Remote/RCConnection.h"

#include <utility>

namespace Vireo {

RCConnection::RCConnection(uint32_t connectionID, const CRC& connectionKey, std::string peerHostName)
    : fConnectionID(connectionID), fConnectionKey(connectionKey), fHostName(std::move(peerHostName))
{
}

RCConnection::~RCConnection() = default;

void RCConnection::IncrementTransactionCount(uint32_t sessionID)
{
    std::lock_guard<std::mutex> lock(fMutex);
    ++fSessionCalls[sessionID];
}

void RCConnection::DecrementTransactionCount(uint32_t sessionID)
{
    std::lock_guard<std::mutex> lock(fMutex);
    auto found = fSessionCalls.find(sessionID);
    if (found == fSessionCalls.end()) return;
    if (--found->second <= 0) fSessionCalls.erase(found);
}

int32_t RCConnection::GetTransactionCount(uint32_t sessionID) const
{
    std::lock_guard<std::mutex> lock(fMutex);
    auto found = fSessionCalls.find(sessionID);
    return found == fSessionCalls.end() ? 0 : found->second;
}

void RCConnection::AddTransaction(RCTransaction* transaction)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fUnderWay[transaction] = MicroTick::Now();
}

uint64_t RCConnection::RemoveTransaction(RCTransaction* transaction)
{
    std::lock_guard<std::mutex> lock(fMutex);
    auto found = fUnderWay.find(transaction);
    if (found == fUnderWay.end()) return 0;
    const uint64_t elapsed = found->second.DiffCurrentMicroSecs();
    fUnderWay.erase(found);
    return elapsed;
}

size_t RCConnection::CountTransactionsUnderWay() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fUnderWay.size();
}

Error RCConnection::Send(uint32_t, uint8_t*, uint32_t&, bool)
{
    return kErrorConnectionLost;
}

} // namespace Vireo
