#include "Vireo/DBEngine/Session/DBMesg.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Unicode.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Vireo {

namespace {

// The buffer always has room for the header and the zeroed length word after it, so that the
// header can be written even before anything is pushed.
constexpr uint32_t kMinimumCapacity = DBMesg::kHeaderSize + 2;
// The end position is a 16-bit offset: no message may grow past it.
constexpr uint32_t kLargestLength = 0xFFFF;

void WriteBE32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint32_t ReadBE32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

uint16_t ReadBE16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

DBMesg::DBMesg(uint32_t capacity)
    : fCapacity(std::max(capacity, kMinimumCapacity)), fBuffer(new uint8_t[fCapacity])
{
    std::memset(fBuffer.get(), 0, kMinimumCapacity);
}

DBMesg::DBMesg(const DBMesg& other)
    : fDestination(other.fDestination), fSource(other.fSource), fCode(other.fCode),
      fItemCount(other.fItemCount), fEndPosition(other.fEndPosition), fLength(other.fLength),
      fReadCount(other.fReadCount), fReadPosition(other.fReadPosition),
      fCapacity(std::max(other.fCapacity, kMinimumCapacity)), fBuffer(new uint8_t[fCapacity]),
      fNext(other.fNext)
{
    std::memset(fBuffer.get(), 0, kMinimumCapacity);
    if (other.fBuffer != nullptr) std::memcpy(fBuffer.get(), other.fBuffer.get(), std::min(fLength, other.fCapacity));
    else Clear();
}

DBMesg& DBMesg::operator=(const DBMesg& other)
{
    if (this == &other) return *this;
    if (fCapacity < other.fCapacity || fBuffer == nullptr) {
        fCapacity = std::max(other.fCapacity, kMinimumCapacity);
        fBuffer.reset(new uint8_t[fCapacity]);
        std::memset(fBuffer.get(), 0, kMinimumCapacity);
    }
    fDestination = other.fDestination;
    fSource = other.fSource;
    fCode = other.fCode;
    fItemCount = other.fItemCount;
    fEndPosition = other.fEndPosition;
    fLength = other.fLength;
    fReadCount = other.fReadCount;
    fReadPosition = other.fReadPosition;
    fNext = other.fNext;
    if (other.fBuffer != nullptr) std::memcpy(fBuffer.get(), other.fBuffer.get(), std::min(fLength, other.fCapacity));
    else Clear();
    return *this;
}

DBMesg::~DBMesg() = default;

void DBMesg::Clear()
{
    fCode = 0;
    fItemCount = 0;
    fEndPosition = kHeaderSize;
    fLength = kHeaderSize;
    fReadCount = -1;
    fReadPosition = kHeaderSize;
}

uint16_t DBMesg::ReadLengthWord(uint32_t at) const { return ReadBE16(fBuffer.get() + at); }

void DBMesg::WriteLengthWord(uint32_t at, uint16_t n)
{
    fBuffer[at] = static_cast<uint8_t>(n >> 8);
    fBuffer[at + 1] = static_cast<uint8_t>(n);
}

uint8_t* DBMesg::PushBuffer(uint16_t n)
{
    if (fBuffer == nullptr) return nullptr;
    const uint32_t newLength = fLength + n + 2;
    if (newLength > fCapacity || newLength > kLargestLength) return nullptr;
    uint8_t* data = fBuffer.get() + fLength;
    ++fItemCount;
    fEndPosition = static_cast<uint16_t>(fLength + n);
    WriteLengthWord(fEndPosition, n);
    fLength = newLength;
    return data;
}

bool DBMesg::Push(int32_t value) { return Push(static_cast<uint32_t>(value)); }

bool DBMesg::Push(uint32_t value)
{
    uint8_t* data = PushBuffer(4);
    if (data == nullptr) return false;
    WriteBE32(data, value);
    return true;
}

bool DBMesg::Push(const HBAbstractKey& key)
{
    const unsigned size = key.Size();
    uint8_t* data = PushBuffer(static_cast<uint16_t>(size));
    if (data == nullptr) return false;
    std::memcpy(data, key.Bytes(), size);
    return true;
}

bool DBMesg::Push(const unistring& text)
{
    size_t units = text.size();
    if (units > kMaxTextUnits) {
        units = kMaxTextUnits;
        if (IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units])) --units;
    }
    uint8_t* data = PushBuffer(static_cast<uint16_t>(units * 2));
    if (data == nullptr) return false;
    for (size_t i = 0; i < units; ++i) {
        data[2 * i] = static_cast<uint8_t>(text[i] >> 8);
        data[2 * i + 1] = static_cast<uint8_t>(text[i]);
    }
    return true;
}

unistring DBMesg::CutText(const unistring& text, size_t maxUnits)
{
    if (text.size() <= maxUnits) return text;
    size_t units = maxUnits;
    if (units > 0 && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units])) --units;
    return unistring(text.substr(0, units));
}

void DBMesg::Reset()
{
    fReadCount = static_cast<int16_t>(fItemCount == 0 ? -1 : std::min<int>(fItemCount - 1, INT16_MAX));
    fReadPosition = fEndPosition;
}

const uint8_t* DBMesg::PopBuffer(uint16_t& n)
{
    n = 0;
    if (fReadCount < 0 || fBuffer == nullptr) return nullptr;
    // Local messages are consistent by construction and received ones were checked; the bounds
    // are tested anyway so that a damaged message can never be read outside its bytes.
    if (fReadPosition < kHeaderSize || uint32_t(fReadPosition) + 2 > fLength) {
        fReadCount = -1;
        return nullptr;
    }
    const uint16_t length = ReadLengthWord(fReadPosition);
    if (length > fReadPosition - kHeaderSize) {
        fReadCount = -1;
        return nullptr;
    }
    const uint8_t* data = fBuffer.get() + fReadPosition - length;
    n = length;
    if (fReadCount == 0) {
        fReadCount = -1;
    } else {
        --fReadCount;
        if (fReadPosition - length < kHeaderSize + 2) fReadCount = -1;
        else fReadPosition = static_cast<uint16_t>(fReadPosition - length - 2);
    }
    return data;
}

bool DBMesg::Pop(int32_t& value)
{
    uint32_t number = 0;
    if (!Pop(number)) return false;
    value = static_cast<int32_t>(number);
    return true;
}

bool DBMesg::Pop(uint32_t& value)
{
    uint16_t n = 0;
    const uint8_t* data = PopBuffer(n);
    if (data == nullptr || n != 4) return false;
    value = ReadBE32(data);
    return true;
}

bool DBMesg::Pop(HBAbstractKey& key)
{
    uint16_t n = 0;
    const uint8_t* data = PopBuffer(n);
    if (data == nullptr || n == 0 || unsigned(data[0]) + 1 != n) return false;
    key = data;
    return true;
}

bool DBMesg::Pop(unistring& text)
{
    uint16_t n = 0;
    const uint8_t* data = PopBuffer(n);
    if (data == nullptr || n % 2 != 0) return false;
    text.resize(n / 2);
    for (size_t i = 0; i < n / 2u; ++i) text[i] = static_cast<char16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    return true;
}

const uint8_t* DBMesg::Marshall()
{
    if (fBuffer == nullptr) return nullptr;
    uint8_t* header = fBuffer.get();
    fDestination.Write(header);
    fSource.Write(header + 4);
    WriteBE32(header + 8, fCode);
    header[12] = static_cast<uint8_t>(fItemCount >> 8);
    header[13] = static_cast<uint8_t>(fItemCount);
    header[14] = static_cast<uint8_t>(fEndPosition >> 8);
    header[15] = static_cast<uint8_t>(fEndPosition);
    return header;
}

bool DBMesg::CheckMarshalledForm(const uint8_t* bytes, uint32_t length, uint32_t capacity)
{
    if (bytes == nullptr || length < kHeaderSize || length > capacity || length > kLargestLength) return false;
    const uint16_t count = ReadBE16(bytes + 12);
    const uint16_t end = ReadBE16(bytes + 14);
    if (count == 0) return end == kHeaderSize && length == kHeaderSize;
    if (uint32_t(end) + 2 != length) return false;

    // Walk the length words from the last item back to the first, which must begin at 16.
    uint32_t at = end;
    uint32_t firstLength = 0, secondLength = 0;
    for (uint32_t item = count; item > 0; --item) {
        const uint16_t n = ReadBE16(bytes + at);
        if (at < kHeaderSize + uint32_t(n)) return false;
        const uint32_t data = at - n;
        if (item == 1) {
            if (data != kHeaderSize) return false;
            firstLength = n;
        } else {
            if (data < kHeaderSize + 2) return false;
            if (item == 2) secondLength = n;
            at = data - 2;
        }
    }
    // Every message begins with the 4-byte file id.
    if (firstLength != 4) return false;
    // A record notification is read directly at the second item's data: it must be a whole key.
    if (KindOf(ReadBE32(bytes + 8)) == kKindRecords) {
        if (count < 2 || secondLength == 0) return false;
        if (uint32_t(bytes[kSecondItemOffset]) + 1 != secondLength) return false;
    }
    return true;
}

Error DBMesg::SetAndUnmarshall(RCConnection* connection, const uint8_t* bytes, uint32_t length)
{
    if (!CheckMarshalledForm(bytes, length, fBuffer == nullptr ? 0 : fCapacity)) {
        Clear();
        fDestination.Set(0, nullptr);
        fSource.Set(0, nullptr);
        if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
            std::ostringstream line;
            line << "DBMesg dropped a malformed message, len " << length << ", conn "
                 << (connection != nullptr ? connection->GetConnectionID() : 0);
            gDebugger.PrintLine(Debug::kAlwaysPrint, line.str());
        }
        return kErrorMalformed;
    }
    std::memcpy(fBuffer.get(), bytes, length);
    fDestination.Read(bytes);
    fSource.Read(bytes + 4);
    fCode = ReadBE32(bytes + 8);
    fItemCount = ReadBE16(bytes + 12);
    fEndPosition = ReadBE16(bytes + 14);
    fLength = length;
    Reset();
    fDestination.SetConnection(nullptr);
    fSource.SetConnection(connection);
    return Error();
}

std::unique_ptr<uint8_t[]> DBMesg::TakeBuffer()
{
    std::unique_ptr<uint8_t[]> buffer = std::move(fBuffer);
    fCapacity = 0;
    fLength = 0;
    fItemCount = 0;
    fEndPosition = kHeaderSize;
    fReadCount = -1;
    fReadPosition = kHeaderSize;
    return buffer;
}

const uint8_t* DBMesg::GetItem(uint16_t index, uint16_t& n) const
{
    n = 0;
    if (fBuffer == nullptr || index >= fItemCount) return nullptr;
    // Walk back from the last item; the chain is consistent (built here or checked on receipt).
    uint32_t at = fEndPosition;
    for (uint32_t item = fItemCount; item > 0; --item) {
        if (at < kHeaderSize || at + 2 > fLength) return nullptr;
        const uint16_t length = ReadLengthWord(at);
        if (at < kHeaderSize + uint32_t(length)) return nullptr;
        if (item - 1 == index) {
            n = length;
            return fBuffer.get() + at - length;
        }
        if (at - length < kHeaderSize + 2) return nullptr;
        at = at - length - 2;
    }
    return nullptr;
}

bool DBMesg::GetFileID(int32_t& fileID) const
{
    uint16_t n = 0;
    const uint8_t* data = GetItem(0, n);
    if (data == nullptr || n != 4) return false;
    fileID = static_cast<int32_t>(ReadBE32(data));
    return true;
}

bool DBMesg::SetFileID(int32_t fileID)
{
    uint16_t n = 0;
    const uint8_t* data = GetItem(0, n);
    if (data == nullptr || n != 4) return false;
    WriteBE32(fBuffer.get() + (data - fBuffer.get()), static_cast<uint32_t>(fileID));
    return true;
}

} // namespace Vireo
