#include "Vireo/DBEngine/Remote/RCTransaction.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeChar.h"

#include <algorithm>
#include <cstring>

namespace Vireo {

namespace {

void PutBigEndian(uint8_t* out, uint64_t value, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}

uint64_t GetBigEndian(const uint8_t* in, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i)
        value = (value << 8) | in[i];
    return value;
}

// The whole compressed form of the first units of text (all of it when units is the length).
std::vector<uint8_t> CompressUnits(const unistring& text, uint32_t units)
{
    std::vector<uint8_t> out;
    if (units == 0) return out; // the encoder reads 0 as "no limit"
    SCSUCompressFromUnistring encoder(text, units);
    char chunk[256];
    unsigned produced = 0;
    bool more = true;
    while (more) {
        more = encoder.NextBytes(chunk, sizeof chunk, produced);
        out.insert(out.end(), reinterpret_cast<uint8_t*>(chunk), reinterpret_cast<uint8_t*>(chunk) + produced);
    }
    if (encoder.GetError()) out.clear();
    return out;
}

} // namespace

RCTransaction::RCTransaction(RCConnection* connection, int8_t opcode, uint32_t capacity)
    : fOpcode(opcode)
{
    const uint64_t id = connection != nullptr ? connection->GetNextRCTransactionID() : 0;
    fTransactionIDHigh = static_cast<uint16_t>(id >> 32);
    fTransactionIDLow = static_cast<uint32_t>(id);
    FinishSetup(connection, new uint8_t[capacity](), true, capacity, 0);
}

RCTransaction::RCTransaction(RCConnection* connection, int8_t opcode, uint32_t capacity, uint64_t transactionID,
                             uint32_t sessionID, uint32_t hostFileID, uint32_t secondsIdle)
    : fOpcode(opcode),
      fTransactionIDHigh(static_cast<uint16_t>(transactionID >> 32)),
      fTransactionIDLow(static_cast<uint32_t>(transactionID)),
      fSessionID(sessionID),
      fHostFileID(hostFileID),
      fSecondsIdle(secondsIdle)
{
    FinishSetup(connection, new uint8_t[capacity](), true, capacity, 0);
}

RCTransaction::RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* bytes, uint32_t length,
                             bool ownsBytes)
{
    // A buffer that claims more bytes than it holds is taken at its capacity.
    length = std::min(length, capacity);
    uint8_t header[kHeaderSize] = {};
    if (bytes != nullptr) std::memcpy(header, bytes, std::min(length, kHeaderSize));
    fOpcode = static_cast<int8_t>(header[0]);
    fSecondByte = header[1];
    fTransactionIDHigh = static_cast<uint16_t>(GetBigEndian(header + 2, 2));
    fTransactionIDLow = static_cast<uint32_t>(GetBigEndian(header + 4, 4));
    fSessionID = static_cast<uint32_t>(GetBigEndian(header + 8, 4));
    fHostFileID = static_cast<uint32_t>(GetBigEndian(header + 12, 4));
    fSecondsIdle = static_cast<uint32_t>(GetBigEndian(header + 16, 4));
    FinishSetup(connection, bytes, ownsBytes, bytes != nullptr ? capacity : 0, bytes != nullptr ? length : 0);
    fPopFloor = std::min(fLength, kHeaderSize);
}

RCTransaction::RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* bytes)
{
    if (bytes != nullptr && capacity >= 1) fOpcode = static_cast<int8_t>(bytes[0]);
    if (bytes != nullptr && capacity >= 2) fSecondByte = bytes[1];
    FinishSetup(connection, bytes, true, bytes != nullptr ? capacity : 0, bytes != nullptr ? capacity : 0);
}

void RCTransaction::FinishSetup(RCConnection* connection, uint8_t* bytes, bool owns, uint32_t capacity,
                                uint32_t length)
{
    fBuffer = bytes;
    fOwnsBuffer = owns;
    fCapacity = capacity;
    fLength = length;
    fInitialLength = length;
    fConnection = connection;
    if (fConnection != nullptr) fConnection->IncrementReferenceCount();
    fStartTime.SetCurrent();
    fSubjectKey.Clear();
}

RCTransaction::~RCTransaction()
{
    if (fOwnsBuffer) delete[] fBuffer;
    if (fConnection != nullptr) fConnection->DecrementReferenceCount();
}

// ---- Buffer ----

void RCTransaction::ResetCallPush()
{
    fPushOverflow = false;
    fPopFailed = false;
    if (fCapacity < kHeaderSize) {
        fLength = 0;
        fPopFloor = 0;
        fPushOverflow = true;
        return;
    }
    fBuffer[0] = static_cast<uint8_t>(fOpcode);
    fBuffer[1] = fSecondByte;
    PutBigEndian(fBuffer + 2, fTransactionIDHigh, 2);
    PutBigEndian(fBuffer + 4, fTransactionIDLow, 4);
    PutBigEndian(fBuffer + 8, fSessionID, 4);
    PutBigEndian(fBuffer + 12, fHostFileID, 4);
    PutBigEndian(fBuffer + 16, fSecondsIdle, 4);
    fLength = kHeaderSize;
    fPopFloor = kHeaderSize;
}

void RCTransaction::ResetPerformPush()
{
    // The pop mark stays: a request that popped short is not answered as if it were whole.
    fLength = 0;
    fPopFloor = 0;
    fPushOverflow = false;
}

uint8_t* RCTransaction::PushPtr(uint32_t n)
{
    if (!Fits(n)) {
        fPushOverflow = true;
        return nullptr;
    }
    uint8_t* at = fBuffer + fLength;
    fLength += n;
    return at;
}

bool RCTransaction::PushLen(uint32_t n)
{
    return PushPtr(n) != nullptr;
}

const uint8_t* RCTransaction::PopPtr(uint32_t n)
{
    if (n > Remaining()) {
        FailPops();
        return nullptr;
    }
    fLength -= n;
    return fBuffer + fLength;
}

bool RCTransaction::PushBytes(const void* bytes, uint32_t n)
{
    uint8_t* at = PushPtr(n);
    if (at == nullptr) return false;
    if (n != 0) std::memcpy(at, bytes, n);
    return true;
}

void RCTransaction::PopBytes(uint8_t* out, uint32_t n)
{
    const uint32_t remaining = Remaining();
    if (n <= remaining) {
        fLength -= n;
        if (n != 0) std::memcpy(out, fBuffer + fLength, n);
        return;
    }
    std::memset(out, 0, n);
    if (remaining != 0) std::memcpy(out, fBuffer + fPopFloor, remaining);
    FailPops();
}

uint64_t RCTransaction::PopNumber(uint32_t n)
{
    uint8_t bytes[8];
    PopBytes(bytes, n);
    return GetBigEndian(bytes, n);
}

// ---- Numbers ----

bool RCTransaction::Push(uint8_t value)
{
    return PushBytes(&value, 1);
}

bool RCTransaction::Push(uint16_t value)
{
    uint8_t bytes[2];
    PutBigEndian(bytes, value, 2);
    return PushBytes(bytes, 2);
}

bool RCTransaction::Push(uint32_t value)
{
    uint8_t bytes[4];
    PutBigEndian(bytes, value, 4);
    return PushBytes(bytes, 4);
}

bool RCTransaction::Push(uint64_t value)
{
    uint8_t bytes[8];
    PutBigEndian(bytes, value, 8);
    return PushBytes(bytes, 8);
}

void RCTransaction::Pop(uint8_t& value) { value = static_cast<uint8_t>(PopNumber(1)); }
void RCTransaction::Pop(int8_t& value) { value = static_cast<int8_t>(PopNumber(1)); }
void RCTransaction::Pop(bool& flag) { flag = PopNumber(1) != 0; }
void RCTransaction::Pop(uint16_t& value) { value = static_cast<uint16_t>(PopNumber(2)); }
void RCTransaction::Pop(int16_t& value) { value = static_cast<int16_t>(PopNumber(2)); }
void RCTransaction::Pop(char16_t& unit) { unit = static_cast<char16_t>(PopNumber(2)); }
void RCTransaction::Pop(uint32_t& value) { value = static_cast<uint32_t>(PopNumber(4)); }
void RCTransaction::Pop(int32_t& value) { value = static_cast<int32_t>(PopNumber(4)); }
void RCTransaction::Pop(uint64_t& value) { value = PopNumber(8); }
void RCTransaction::Pop(int64_t& value) { value = static_cast<int64_t>(PopNumber(8)); }

// ---- Blocks and short byte strings ----

bool RCTransaction::Push(const void* bytes, uint32_t n)
{
    return PushBytes(bytes, n);
}

void RCTransaction::Pop(void* out, uint32_t n)
{
    PopBytes(static_cast<uint8_t*>(out), n);
}

bool RCTransaction::Push(const unsigned char* lengthPrefixed)
{
    const uint8_t n = lengthPrefixed[0];
    if (!Fits(uint32_t(n) + 1)) {
        fPushOverflow = true;
        return false;
    }
    PushBytes(lengthPrefixed + 1, n);
    return Push(n);
}

void RCTransaction::Pop(unsigned char* lengthPrefixed)
{
    uint8_t n = 0;
    Pop(n);
    lengthPrefixed[0] = n;
    PopBytes(lengthPrefixed + 1, n);
}

void RCTransaction::Pop(HBAbstractKey& key)
{
    unsigned char bytes[256];
    Pop(bytes);
    if (bytes[0] > key.Capacity()) {
        FailPops();
        key.Clear();
        return;
    }
    key = bytes;
}

// ---- Strings ----

std::vector<uint8_t> RCTransaction::CompressString(const unistring& text, uint32_t limit)
{
    const uint32_t total = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    if (limit == 0) return CompressUnits(text, total);
    // Keep the longest leading part whose compressed form fits the limit, so that text a little
    // over it is cut rather than lost; a cut never splits a surrogate pair.
    uint32_t units = std::min(total, limit);
    for (;;) {
        if (units > 0 && units < total && Unicode::IsHighSurrogate(text[units - 1])) --units;
        std::vector<uint8_t> bytes = CompressUnits(text, units);
        if (bytes.size() <= limit) return bytes;
        const uint32_t scaled = static_cast<uint32_t>(uint64_t(units) * limit / bytes.size());
        units = std::min(units - 1, scaled);
    }
}

bool RCTransaction::PushCompressed(const std::vector<uint8_t>& bytes, const PasswordHash* hash)
{
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    if (bytes.size() > UINT32_MAX - 4 || !Fits(n + 4)) {
        fPushOverflow = true;
        return false;
    }
    uint8_t* at = PushPtr(n);
    if (n != 0) std::memcpy(at, bytes.data(), n);
    if (hash != nullptr) Obscure(at, n, *hash);
    return Push(n);
}

void RCTransaction::PopCompressed(unistring& text, const PasswordHash* hash)
{
    text.clear();
    uint32_t n = 0;
    Pop(n);
    if (fPopFailed) return;
    const uint8_t* at = PopPtr(n);
    if (at == nullptr) return;
    if (hash != nullptr) Obscure(fBuffer + fLength, n, *hash);
    SCSUExpandToUnistring expander(text);
    if (!expander.NextBytes(reinterpret_cast<const char*>(at), n) || !expander.Finish()) {
        text.clear();
        FailPops();
    }
}

bool RCTransaction::Push(const unistring& text, uint32_t limit)
{
    return PushCompressed(CompressString(text, limit), nullptr);
}

bool RCTransaction::Push(const Text& text, uint32_t limit)
{
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    return Push(units, limit);
}

void RCTransaction::Pop(unistring& text)
{
    PopCompressed(text, nullptr);
}

void RCTransaction::Pop(Text& text)
{
    unistring units;
    PopCompressed(units, nullptr);
    if (text.Set(units.data(), static_cast<unsigned>(units.size()))) FailPops();
}

// ---- Obscured forms ----

void RCTransaction::Obscure(uint8_t* bytes, uint32_t n, const PasswordHash& hash) const
{
    if (n == 0) return;
    static const CRC kNoKey;
    const CRC& key = fConnection != nullptr ? fConnection->GetConnectionKey() : kNoKey;
    Encrypt_ObscureBytes(bytes, static_cast<int>(n), key.GetBytes(), 16, hash);
}

bool RCTransaction::PushEncrypt(const unistring& text, const PasswordHash& hash)
{
    return PushCompressed(CompressString(text, 0), &hash);
}

bool RCTransaction::PushEncrypt(const void* bytes, uint32_t n, const PasswordHash& hash)
{
    if (n > kMaxObscuredBlock || !Fits(n + 2)) {
        fPushOverflow = true;
        return false;
    }
    uint8_t* at = PushPtr(n);
    if (n != 0) std::memcpy(at, bytes, n);
    Obscure(at, n, hash);
    return Push(static_cast<uint16_t>(n));
}

void RCTransaction::PopEncrypt(unistring& text, const PasswordHash& hash)
{
    PopCompressed(text, &hash);
}

void RCTransaction::PopEncrypt(const uint8_t*& bytes, uint16_t& n, const PasswordHash& hash)
{
    bytes = nullptr;
    uint16_t count = 0;
    Pop(count);
    n = 0;
    if (fPopFailed) return;
    const uint8_t* at = PopPtr(count);
    if (at == nullptr) return;
    Obscure(fBuffer + fLength, count, hash);
    bytes = at;
    n = count;
}

// ---- Sending ----

Error RCTransaction::Send()
{
    if (fConnection == nullptr || !fConnection->IsUsable()) return RCConnection::kErrorConnectionLost;
    if (fPushOverflow || fCapacity > kMaxCapacity || fLength < kHeaderSize) return kErrorRemoteCallFailed;
    if (fOwnsBuffer && fOpcode < 0) {
        uint32_t length = fLength;
        (void)fConnection->Send(fCapacity, fBuffer, length, true);
        return Error();
    }
    uint32_t length = fLength;
    Error result = fConnection->Send(fCapacity, fBuffer, length, false);
    if (result) return result;
    // The buffer now holds the reply, which has no header.
    fLength = std::min(length, fCapacity);
    fPopFloor = 0;
    fPopFailed = false;
    return Error();
}

} // namespace Vireo
