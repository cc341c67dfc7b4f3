// RCConnection: one process's end of a link to a peer engine. Both ends of a link carry the same
// connection id and the same 16-byte connection key, which salts the obscured fields of remote
// transactions. A connection counts the references held on it (every transaction made on it holds
// one), numbers the transactions made without a session, counts the calls of each session that
// are being performed on it, and keeps the set of transactions under way for the call statistics.
//
// Send is the transport: it carries a request buffer to the peer and brings the reply back into the
// same buffer. This base has no transport and fails every send with 20603; the in-process
// RCLoopbackConnection and the network connection supply one. On a host, the connection a call
// arrived over is set by the transport, never by the request bytes, so it is the part of a guest's
// identity that a guest cannot choose.
//
// The back channel carries engine messages from a host to the guest at the other end: they wait in
// the connection's queue and ride back with the next reply (or a push of their own) as a packet of
// entries: bytes 255, 0, then per message its code (4 bytes), its length (2 bytes) and its bytes,
// all big-endian. A packet with nothing to carry is the idle packet 254 followed by the sender's
// CPU usage. The receiving end hands each entry to sBackChannelCallback.
//
// Thread-safety: the reference count, the transaction counter and the connected flag are atomics;
// the per-session counts and the transactions under way are guarded by the connection's mutex.
// Send may be called from several threads at once. Any thread may post to the back-channel queue;
// packing takes messages one at a time, so each is sent once even with two packers.
#pragma once

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/MsgQ.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace Vireo {

class RCTransaction;

class RCConnection
{
public:
    // The connection is missing, lost or was never usable.
    static constexpr int kErrorConnectionLost = 20603;

    RCConnection(uint32_t connectionID, const CRC& connectionKey, std::string peerHostName);
    virtual ~RCConnection();
    RCConnection(const RCConnection&) = delete;
    RCConnection& operator=(const RCConnection&) = delete;

    uint32_t GetConnectionID() const noexcept { return fConnectionID; }
    const CRC& GetConnectionKey() const noexcept { return fConnectionKey; }
    // The peer's host name as given when the link was made (log lines only; a peer reports it).
    const std::string& GetHostName() const noexcept { return fHostName; }

    // The next id for a transaction made on this connection without a session: the first is 1.
    uint64_t GetNextRCTransactionID() noexcept { return fTransactionCounter.fetch_add(1) + 1; }

    void IncrementReferenceCount() noexcept { fReferenceCount.fetch_add(1); }
    void DecrementReferenceCount() noexcept { fReferenceCount.fetch_sub(1); }
    int32_t GetReferenceCount() const noexcept { return fReferenceCount.load(); }

    bool IsConnected() const noexcept { return fConnected.load(); }
    void SetConnected(bool connected) noexcept { fConnected.store(connected); }
    // Connected and still able to reach the peer: what a send and a host-side task ask.
    virtual bool IsUsable() const noexcept { return IsConnected(); }

    // Calls of one session being performed on this connection.
    void IncrementTransactionCount(uint32_t sessionID);
    void DecrementTransactionCount(uint32_t sessionID);
    int32_t GetTransactionCount(uint32_t sessionID) const;

    // Call statistics: whether this connection gathers them, and the transactions under way.
    bool GathersStatistics() const noexcept { return fGatherStatistics.load(); }
    void SetGatherStatistics(bool gather) noexcept { fGatherStatistics.store(gather); }
    void AddTransaction(RCTransaction* transaction);
    // The microseconds since the transaction was added; 0 when it was not.
    uint64_t RemoveTransaction(RCTransaction* transaction);
    size_t CountTransactionsUnderWay() const;

    // Carries length bytes of request in buffer (of capacity bytes) to the peer and replaces
    // them by the reply, which never passes capacity. With ignoreResults the reply is dropped and
    // length is left as it was. Any failure is an error; a call the peer did not perform is one.
    virtual Error Send(uint32_t capacity, uint8_t* buffer, uint32_t& length, bool ignoreResults);

    // ---- Back channel ----
    // One message waiting for the peer: a code and bytes the message owns.
    class BackChannelMsg : public Msg
    {
    public:
        BackChannelMsg(int32_t code, std::unique_ptr<uint8_t[]> bytes, uint16_t length)
            : Msg(code), fBytes(std::move(bytes)), fLength(length)
        {
        }
        const uint8_t* GetBytes() const noexcept { return fBytes.get(); }
        uint16_t GetLength() const noexcept { return fLength; }
        // Appends the entry (code, length, bytes) to a messages packet.
        void AppendToOctetSeq(std::vector<uint8_t>& packet) const;

    private:
        std::unique_ptr<uint8_t[]> fBytes;
        uint16_t fLength;
    };
    // Called by the receiving end for every entry of a messages packet.
    using BackChannelCallback = void (*)(RCConnection* connection, int32_t code, const uint8_t* bytes,
                                         uint32_t length);
    static std::atomic<BackChannelCallback> sBackChannelCallback;
    // A packet stops taking messages once it has reached this size.
    static constexpr size_t kBackChannelPacketLimit = 32768;

    // Whether the connection knows its peer well enough to send it back-channel packets (the
    // peer's reference on a network connection); a message is queued only then.
    bool HasConnectData() const noexcept { return fHasConnectData.load(); }
    void SetHasConnectData(bool has) noexcept { fHasConnectData.store(has); }
    // Ownership passes to the queue.
    void PostBackChannelMsg(BackChannelMsg* msg) { fBackChannel.PostMsg(msg); }
    bool HasBackChannelMsgs() const { return fBackChannel.PeekMsg(); }
    // The next packet: queued messages up to about kBackChannelPacketLimit bytes, or the idle
    // packet when none waits.
    std::vector<uint8_t> PackBackChannel();
    // Hands the entries of a received packet to the callback: the number handed, -1 for an idle
    // packet or one without entries, 0 when the bytes are no back-channel packet. Entries that
    // would run past the end are ignored.
    int32_t ProcessBackChannel(const uint8_t* packet, uint32_t length);
    uint8_t GetPeerCPUUsage() const noexcept { return fPeerCPUUsage.load(); }

private:
    const uint32_t fConnectionID;
    const CRC fConnectionKey;
    const std::string fHostName;
    std::atomic<uint64_t> fTransactionCounter{0};
    std::atomic<int32_t> fReferenceCount{0};
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fGatherStatistics{false};
    std::atomic<bool> fHasConnectData{false};
    std::atomic<uint8_t> fPeerCPUUsage{0};
    MsgQ fBackChannel;

    mutable std::mutex fMutex;
    std::map<uint32_t, int32_t> fSessionCalls;        // under fMutex
    std::map<RCTransaction*, MicroTick> fUnderWay;    // under fMutex
};

} // namespace Vireo
