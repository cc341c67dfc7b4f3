#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"

#include "Vireo/DBEngine/Remote/RCTransaction.h"

#include <cstring>
#include <memory>
#include <utility>

namespace Vireo {

RCLoopbackConnection::RCLoopbackConnection(uint32_t connectionID, const CRC& connectionKey, std::string hostName,
                                           std::string guestName)
    : RCConnection(connectionID, connectionKey, std::move(hostName)),
      fHostEnd(connectionID, connectionKey, std::move(guestName), *this)
{
    SetConnected(true);
    fHostEnd.SetConnected(true);
    SetHasConnectData(true);
    fHostEnd.SetHasConnectData(true);
}

RCLoopbackConnection::~RCLoopbackConnection()
{
    Disconnect();
}

void RCLoopbackConnection::Disconnect()
{
    SetConnected(false);
    fHostEnd.SetConnected(false);
}

Error RCLoopbackConnection::Send(uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults)
{
    return Carry(fHostEnd, capacity, buffer, length, ignoreResults);
}

Error RCLoopbackConnection::HostEnd::Send(uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults)
{
    return fGuest.Carry(fGuest, capacity, buffer, length, ignoreResults);
}

Error RCLoopbackConnection::Carry(RCConnection& receiver, uint32_t capacity, uint8_t* buffer, uint32_t& length,
                                  bool ignoreResults)
{
    if (!IsUsable() || !fHostEnd.IsUsable()) return kErrorConnectionLost;
    if (buffer == nullptr || length > capacity || capacity > RCTransaction::kMaxCapacity)
        return RCTransaction::kErrorRemoteCallFailed;

    // The host works on its own copy, as it would on bytes received from the network; a call
    // without a reply gets no room beyond its request.
    const uint32_t hostCapacity = ignoreResults ? length : capacity;
    std::unique_ptr<uint8_t[]> hostBuffer(new uint8_t[hostCapacity == 0 ? 1 : hostCapacity]());
    if (length != 0) std::memcpy(hostBuffer.get(), buffer, length);

    // The receiver holds the link while it performs, as a server thread does.
    receiver.IncrementReferenceCount();
    RCNetworkStack::DispatchResult result = RCNetworkStack::kPerformed;
    const uint32_t replyLength =
        RCNetworkStack::DispatchTransaction(&receiver, hostCapacity, hostBuffer.get(), length, &result);
    receiver.DecrementReferenceCount();
    fLastResult.store(result);
    // Every answer carries the host's back channel for this guest, as the network reply does.
    const std::vector<uint8_t> backChannel = fHostEnd.PackBackChannel();
    ProcessBackChannel(backChannel.data(), static_cast<uint32_t>(backChannel.size()));

    if (result != RCNetworkStack::kPerformed) return RCTransaction::kErrorRemoteCallFailed;
    if (ignoreResults) return Error();
    if (replyLength > capacity) return RCTransaction::kErrorRemoteCallFailed;
    if (replyLength != 0) std::memcpy(buffer, hostBuffer.get(), replyLength);
    length = replyLength;
    return Error();
}

Error RCLoopbackConnection::PushBackChannelMsgs()
{
    if (!IsUsable() || !fHostEnd.IsUsable()) return kErrorConnectionLost;
    if (!fHostEnd.HasBackChannelMsgs()) return 8;
    while (fHostEnd.HasBackChannelMsgs()) {
        const std::vector<uint8_t> packet = fHostEnd.PackBackChannel();
        ProcessBackChannel(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    return Error();
}

} // namespace Vireo
