// RCLoopbackConnection: a link from a guest to a host in the same process, standing in for the
// network connection. Its Send carries the very request bytes to the host's dispatch
// (RCNetworkStack::DispatchTransaction) over the host's end of the link and copies the reply bytes
// back, just as a network call would, so guest calls and host handlers run unchanged when the
// real connection takes its place behind RCTransaction::Send.
//
// The two ends share the connection id and key. The guest's object is this connection; the
// host's is GetHostEnd(), which stands for the guest on the host: it is what host handlers see
// as the transaction's connection and in the thread's SpoofUser record. Every send brings back
// the host end's back channel and unpacks it on this end, as a network reply does. The host end
// carries calls back to the guest the same way (the host's call-backs, such as Lock Finished),
// with this connection as the one the guest's handlers see. A request that the host
// did not perform, and a request or capacity out of bounds, fail the send with
// RCTransaction::kErrorRemoteCallFailed; a disconnected link fails it with 20603.
//
// Thread-safety: Send may be called from several threads at once; each call dispatches on the
// calling thread over its own copy of the request. Disconnect may come from any thread.
#pragma once

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"

#include <atomic>
#include <string>

namespace Vireo {

class RCLoopbackConnection : public RCConnection
{
public:
    // Both ends start connected. hostName names the host for the guest's log lines, guestName
    // the guest for the host's.
    RCLoopbackConnection(uint32_t connectionID, const CRC& connectionKey, std::string hostName = "127.0.0.1",
                         std::string guestName = "127.0.0.1");
    ~RCLoopbackConnection() override;

    RCConnection& GetHostEnd() noexcept { return fHostEnd; }
    RCConnection& GetGuestEnd() noexcept { return *this; }
    // Ends the link on both sides: later sends fail with 20603.
    void Disconnect();

    Error Send(uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults) override;
    // Delivers what waits on the host end's back channel to this end without a call, as a
    // one-way push does: 8 when nothing waited, 20603 when the link is down.
    Error PushBackChannelMsgs();

    // How the host treated the last request sent (for diagnostics and tests).
    RCNetworkStack::DispatchResult GetLastDispatchResult() const noexcept { return fLastResult.load(); }

private:
    // The host's end: its sends reach the guest.
    class HostEnd : public RCConnection
    {
    public:
        HostEnd(uint32_t connectionID, const CRC& connectionKey, std::string guestName, RCLoopbackConnection& guest)
            : RCConnection(connectionID, connectionKey, std::move(guestName)), fGuest(guest)
        {
        }
        Error Send(uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults) override;

    private:
        RCLoopbackConnection& fGuest;
    };

    // Performs a request on the receiving end's dispatch and copies the reply back.
    Error Carry(RCConnection& receiver, uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults);

    HostEnd fHostEnd;
    std::atomic<RCNetworkStack::DispatchResult> fLastResult{RCNetworkStack::kPerformed};
};

} // namespace Vireo
