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

std::atomic<RCConnection::BackChannelCallback> RCConnection::sBackChannelCallback{nullptr};

void RCConnection::BackChannelMsg::AppendToOctetSeq(std::vector<uint8_t>& packet) const
{
    const uint32_t code = static_cast<uint32_t>(GetMsgCode());
    const uint8_t entry[6] = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                              static_cast<uint8_t>(code >> 8),  static_cast<uint8_t>(code),
                              static_cast<uint8_t>(fLength >> 8), static_cast<uint8_t>(fLength)};
    packet.insert(packet.end(), entry, entry + 6);
    if (fLength != 0 && fBytes != nullptr) packet.insert(packet.end(), fBytes.get(), fBytes.get() + fLength);
}

std::vector<uint8_t> RCConnection::PackBackChannel()
{
    std::vector<uint8_t> packet;
    std::unique_ptr<Msg> msg(fBackChannel.TryGetMsg());
    if (msg == nullptr) {
        // The idle packet; this process does not sample its CPU usage yet.
        packet = {254, 0};
        return packet;
    }
    packet.reserve(kBackChannelPacketLimit);
    packet = {255, 0};
    // The first message always goes in, so a packet passes the limit by at most one entry.
    while (msg != nullptr) {
        static_cast<BackChannelMsg&>(*msg).AppendToOctetSeq(packet);
        if (packet.size() >= kBackChannelPacketLimit) break;
        msg.reset(fBackChannel.TryGetMsg());
    }
    return packet;
}

int32_t RCConnection::ProcessBackChannel(const uint8_t* packet, uint32_t length)
{
    if (packet == nullptr || length < 2) return 0;
    if (packet[0] == 254) {
        fPeerCPUUsage.store(packet[1]);
        return -1;
    }
    const BackChannelCallback callback = sBackChannelCallback.load();
    if (packet[0] != 255 || packet[1] != 0 || callback == nullptr) return 0;
    int32_t count = 0;
    uint32_t at = 2;
    while (length - at >= 6) {
        const uint32_t code = uint32_t(packet[at]) << 24 | uint32_t(packet[at + 1]) << 16 |
                              uint32_t(packet[at + 2]) << 8 | uint32_t(packet[at + 3]);
        const uint32_t n = uint32_t(packet[at + 4]) << 8 | packet[at + 5];
        if (n > length - at - 6) break;
        callback(this, static_cast<int32_t>(code), packet + at + 6, n);
        ++count;
        at += 6 + n;
    }
    return count == 0 ? -1 : count;
}

} // namespace Vireo
