// RCTransaction: one operation that an engine asks of a peer engine. Each kind of operation is a
// class derived from this one, named by a signed 8-bit opcode. The guest side builds the object,
// writes the request header and pushes its arguments, sends it and pops the reply from the same
// buffer; the host side builds the object over the received bytes (the creation function that
// RCNetworkStack keeps for the opcode), pops the arguments in Perform and pushes the reply.
//
// Stored form of a request (all numbers big-endian): a 20-byte header
//   0 opcode (signed byte)      1 second byte (0; the host's CPU percentage in a prepared image)
//   2 transaction id, high 16   4 transaction id, low 32
//   8 session id               12 host file id              16 seconds idle
// then the arguments, pushed at the end and popped from the end (last in, first out). A reply has
// no header: it is the argument area alone, from offset 0. Argument kinds:
//   byte, flag          1 byte (a flag is 1 or 0)
//   16/32/64-bit        2/4/8 bytes
//   raw block           the bytes, no count (the receiver names the count)
//   short byte string   the n bytes of a length-prefixed string (a key), then the count byte n
//   string              the compressed text (SCSU), then the byte count as 32-bit
//   obscured string     as a string, the compressed bytes obscured, the count in the clear
//   obscured block      n bytes (n <= 65,535) obscured, then n as 16-bit
// Obscuring XORs the bytes with a PBKDF2-HMAC-SHA1 key stream of a password hash salted with the
// connection key; it hides text from casual reading and is no encryption.
//
// The buffer never grows and is never read or written outside its capacity. A push that does not
// fit writes nothing and marks the transaction overflowed: Send then refuses it and a host reply
// that overflowed is not sent. A pop never reads below the header of a received request, nor
// below the start of a reply: a number popped from too few bytes takes them as its leading bytes
// (zeros after), a block or string whose count passes the bytes present comes back empty or
// zero-filled; any failed pop (also a key too long for its destination or text that will not
// expand) empties what is left of the argument area and marks the transaction's pops as failed
// (PopError), so that a truncated request or a missing reply is an error, never zeros taken for
// success.
//
// Thread-safety: a transaction is used by one thread at a time. The transaction-id counters of
// connections and the connection's reference count are atomic.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/MicroTick.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class PasswordHash;
class RCConnection;
class Task;
class Text;
class unistring;

class RCTransaction
{
public:
    static constexpr uint32_t kHeaderSize = 20;
    // The largest buffer a call may ask for: the biggest calls (chunked node and container
    // transfers) need about 1 MiB, so a peer's larger demand is refused rather than allocated.
    static constexpr uint32_t kMaxCapacity = 4u * 1024u * 1024u;
    static constexpr uint32_t kMaxObscuredBlock = 65535;
    // Any other failure of a remote call: a call the peer did not perform, a request that did
    // not fit its buffer, a reply that is missing or shorter than its pops.
    static constexpr int kErrorRemoteCallFailed = 65535;

    // Guest call without a session: the id comes from the connection's counter, session 0,
    // host file 0, idle 0. A new owned buffer of capacity bytes, length 0.
    RCTransaction(RCConnection* connection, int8_t opcode, uint32_t capacity);
    // Guest call for a session (or a file user, or a lock user): the caller supplies the id it
    // drew from the session's counter, the session id, the file's id on the host and the
    // seconds the session has been idle.
    RCTransaction(RCConnection* connection, int8_t opcode, uint32_t capacity, uint64_t transactionID,
                  uint32_t sessionID, uint32_t hostFileID, uint32_t secondsIdle);
    // Host side: over received bytes, not copied; the header is decoded from bytes 0-19 (a
    // shorter buffer decodes what is there, zeros after). Pops stop at the header.
    RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* bytes, uint32_t length, bool ownsBytes);
    // A prepared image (back-channel pushes): opcode and second byte from bytes 0 and 1, other
    // fields 0; the bytes are owned and the length is the capacity.
    RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* bytes);

    virtual ~RCTransaction();
    RCTransaction(const RCTransaction&) = delete;
    RCTransaction& operator=(const RCTransaction&) = delete;

    // The host-side work: pop the request, act, ResetPerformPush, push the reply.
    virtual void Perform() = 0;
    virtual void AbortRequest() {}
    // Whether the host may perform the request: only with a session, unless the class runs
    // before the caller has one.
    virtual bool ValidTransaction() const { return fSessionID != 0; }

    // The creation function of a class T for RCNetworkStack::RegisterTransactionClass; T has
    // the host-side constructor (connection, capacity, bytes, length, owns).
    template <class T>
    static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity, uint8_t* bytes,
                                           uint32_t length)
    {
        return new T(connection, capacity, bytes, length, false);
    }

    // ---- Header ----
    int8_t GetOpcode() const noexcept { return fOpcode; }
    uint8_t GetSecondByte() const noexcept { return fSecondByte; }
    void SetSecondByte(uint8_t value) noexcept { fSecondByte = value; }
    // The 48 bits the header carries.
    uint64_t GetTransactionID() const noexcept { return (uint64_t(fTransactionIDHigh) << 32) | fTransactionIDLow; }
    uint32_t GetSessionID() const noexcept { return fSessionID; }
    uint32_t GetHostFileID() const noexcept { return fHostFileID; }
    void SetHostFileID(uint32_t id) noexcept { fHostFileID = id; }
    uint32_t GetSecondsIdle() const noexcept { return fSecondsIdle; }
    void SetSecondsIdle(uint32_t seconds) noexcept { fSecondsIdle = seconds; }
    // On a host: the connection the request arrived over (set by the transport).
    RCConnection* GetConnection() const noexcept { return fConnection; }

    // ---- Buffer ----
    // Writes the header image of the fields and restarts the arguments after it.
    void ResetCallPush();
    // Empties the buffer for the reply.
    void ResetPerformPush();
    uint32_t ContentAvailable() const noexcept { return fLength; }
    uint32_t GetCapacity() const noexcept { return fCapacity; }
    uint32_t GetInitialLength() const noexcept { return fInitialLength; }
    const uint8_t* GetBuffer() const noexcept { return fBuffer; }
    uint8_t* GetBuffer() noexcept { return fBuffer; }
    bool OwnsBuffer() const noexcept { return fOwnsBuffer; }

    // Space at the end for n bytes filled in place, or null (and the overflow mark) when it
    // does not fit. Without a count: the end position, nothing reserved.
    uint8_t* PushPtr(uint32_t n);
    uint8_t* PushPtr() noexcept { return fBuffer + fLength; }
    // Counts n bytes the caller wrote at PushPtr(); false (and the overflow mark) past capacity.
    bool PushLen(uint32_t n);
    // The last n bytes for reading in place, or null (buffer emptied, pops failed) when fewer
    // remain.
    const uint8_t* PopPtr(uint32_t n);

    // Set once a push did not fit; the transaction can no longer be sent or answered.
    bool PushOverflowed() const noexcept { return fPushOverflow; }
    // Set once a pop found fewer bytes than it needed, a count larger than what remained, or
    // text that would not expand.
    bool PopFailed() const noexcept { return fPopFailed; }
    // kErrorRemoteCallFailed once a pop failed, else 0.
    Error PopError() const noexcept { return fPopFailed ? Error(kErrorRemoteCallFailed) : Error(); }

    // ---- Arguments ----
    bool Push(uint8_t value);
    bool Push(int8_t value) { return Push(static_cast<uint8_t>(value)); }
    bool Push(bool flag) { return Push(static_cast<uint8_t>(flag ? 1 : 0)); }
    bool Push(int16_t value) { return Push(static_cast<uint16_t>(value)); }
    bool Push(uint16_t value);
    bool Push(char16_t unit) { return Push(static_cast<uint16_t>(unit)); }
    bool Push(int32_t value) { return Push(static_cast<uint32_t>(value)); }
    bool Push(uint32_t value);
    bool Push(int64_t value) { return Push(static_cast<uint64_t>(value)); }
    bool Push(uint64_t value);
    // A raw block: the bytes, no count.
    bool Push(const void* bytes, uint32_t n);
    // A short byte string from a length-prefixed string (byte 0 = count).
    bool Push(const unsigned char* lengthPrefixed);
    bool Push(const HBAbstractKey& key) { return Push(key.Bytes()); }
    // A string; with a limit, at most the first limit units and at most limit compressed bytes.
    bool Push(const unistring& text, uint32_t limit = 0);
    // The characters of a styled text, as a string; styles are not carried.
    bool Push(const Text& text, uint32_t limit = 0);

    void Pop(uint8_t& value);
    void Pop(int8_t& value);
    void Pop(bool& flag);
    void Pop(uint16_t& value);
    void Pop(int16_t& value);
    void Pop(char16_t& unit);
    void Pop(uint32_t& value);
    void Pop(int32_t& value);
    void Pop(uint64_t& value);
    void Pop(int64_t& value);
    // A raw block of n bytes into out; short: zeros with what remained at the start.
    void Pop(void* out, uint32_t n);
    // A short byte string into a length-prefixed string of 256 bytes' room.
    void Pop(unsigned char* lengthPrefixed);
    // Into a key; a string longer than the key's capacity leaves it empty and fails the pop.
    void Pop(HBAbstractKey& key);
    void Pop(unistring& text);
    void Pop(Text& text);

    // Obscured forms, salted with the connection's key (16 zero bytes without a connection).
    bool PushEncrypt(const unistring& text, const PasswordHash& hash);
    // At most kMaxObscuredBlock bytes.
    bool PushEncrypt(const void* bytes, uint32_t n, const PasswordHash& hash);
    void PopEncrypt(unistring& text, const PasswordHash& hash);
    // Restores the block in place: bytes points into the buffer (null when the pop failed).
    void PopEncrypt(const uint8_t*& bytes, uint16_t& n, const PasswordHash& hash);

    // ---- Sending (guest side) ----
    // Sends the request over the connection. 0: the buffer holds the reply from offset 0 and its
    // length. 20603 without a usable connection; kErrorRemoteCallFailed for a request that did
    // not fit or a call the host did not perform; else the transport's error. A negative opcode
    // with an owned buffer is sent without waiting for a reply.
    Error Send();

    // ---- Call accounting ----
    Task* GetTask() const noexcept { return fTask; }
    void SetTask(Task* task) noexcept { fTask = task; }
    const MicroTick& GetStartTime() const noexcept { return fStartTime; }
    HBAbstractKey& GetSubjectKey() noexcept { return fSubjectKey; }
    int32_t* GetLockWaitCounter() noexcept { return &fLockWaitCounter; }
    int32_t* GetIOWaitCounter() noexcept { return &fIOWaitCounter; }
    int32_t GetTaskKind() const noexcept { return fTaskKind; }
    void SetTaskKind(int32_t kind) noexcept { fTaskKind = kind; }
    int16_t GetPercentDone() const noexcept { return fPercentDone; }
    void SetPercentDone(int16_t percent) noexcept { fPercentDone = percent; }

    // The compressed bytes a string push writes before its count (exposed for the handshake
    // record and tests): at most limit units and limit bytes when limit is not 0.
    static std::vector<uint8_t> CompressString(const unistring& text, uint32_t limit);

private:
    void FinishSetup(RCConnection* connection, uint8_t* bytes, bool owns, uint32_t capacity, uint32_t length);
    bool Fits(uint32_t n) const noexcept { return !fPushOverflow && n <= fCapacity - fLength; }
    bool PushBytes(const void* bytes, uint32_t n);
    // Takes n bytes from the end into out (big-endian order kept); short: the rest zero-filled.
    void PopBytes(uint8_t* out, uint32_t n);
    uint64_t PopNumber(uint32_t n);
    bool PushCompressed(const std::vector<uint8_t>& bytes, const PasswordHash* hash);
    void PopCompressed(unistring& text, const PasswordHash* hash);
    void Obscure(uint8_t* bytes, uint32_t n, const PasswordHash& hash) const;
    uint32_t Remaining() const noexcept { return fLength - fPopFloor; }
    void FailPops() noexcept
    {
        fPopFailed = true;
        fLength = fPopFloor;
    }

    int8_t fOpcode = 0;
    uint8_t fSecondByte = 0;
    uint16_t fTransactionIDHigh = 0;
    uint32_t fTransactionIDLow = 0;
    uint32_t fSessionID = 0;
    uint32_t fHostFileID = 0;
    uint32_t fSecondsIdle = 0;

    uint8_t* fBuffer = nullptr;
    bool fOwnsBuffer = false;
    uint32_t fCapacity = 0;
    uint32_t fLength = 0;
    uint32_t fInitialLength = 0;
    // Pops stop here: the end of the header of a received request, 0 in a reply.
    uint32_t fPopFloor = 0;
    bool fPushOverflow = false;
    bool fPopFailed = false;

    RCConnection* fConnection = nullptr;
    Task* fTask = nullptr;
    MicroTick fStartTime;
    HBKey<255> fSubjectKey;
    int32_t fLockWaitCounter = 0;
    int32_t fIOWaitCounter = 0;
    int32_t fTaskKind = 0;
    int16_t fPercentDone = -1;
};

} // namespace Vireo
