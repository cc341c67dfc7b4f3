// Redo log records and the log file; see HBLogFile.h.
#include "Vireo/DBEngine/Storage/HBLogFile.h"

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Directory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

namespace Vireo {

namespace {

void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}
uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Host order to big-endian and back: the same swap both ways.
template <class T> T ToBig(T v) noexcept
{
    if constexpr (std::endian::native == std::endian::big) return v;
    if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
    return v;
}

// The part of a path text after its last "/".
unistring BaseName(const unistring& text)
{
    const size_t slash = text.rfind(u'/');
    return slash == unistring::npos ? text : unistring(text.substr(slash + 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// HBLogRecord

HBLogRecord::HBLogRecord(uint64_t scn, uint32_t value, const void* data, uint32_t length)
    : fSCN(scn), fValue(value), fDataLength(static_cast<uint16_t>(std::min(length, kMaxDataLength))),
      fType(kTypePageWrite)
{
    if (data != nullptr && fDataLength > 0) std::memcpy(fData, data, fDataLength);
    if (data == nullptr) fDataLength = 0;
}

HBLogRecord::HBLogRecord(Type type, uint32_t value, uint64_t scn) : fSCN(scn), fValue(value), fType(type) {}

HBLogRecord::HBLogRecord(uint64_t scn, const unistring& rootPath, const unistring& relativePath,
                         const unistring& text3, const unistring& text4, Type type)
    : fSCN(scn), fType(type)
{
    // The unique name becomes a file name in the container folder: only text4's base name.
    const unistring unique = UUniqueID::GenerateAsHex(false) + unistring(u"_") + BaseName(text4);
    const unistring* texts[kTextCount] = {&rootPath, &relativePath, &text3, &text4, &unique};
    unsigned used = 0;
    for (const unistring* text : texts) {
        std::string utf8;
        // A text that does not fit, with its zero byte, ends the texts.
        if (!text->ConvertToStdString(utf8, Unicode::kEncoding_UTF8) ||
            utf8.size() + 1 > kMaxDataLength - used)
            break;
        std::memcpy(fData + used, utf8.data(), utf8.size());
        used += static_cast<unsigned>(utf8.size());
        fData[used++] = 0;
    }
    fDataLength = static_cast<uint16_t>(used);
}

uint64_t HBLogRecord::GetSCN() const noexcept
{
    return fDiskFormat ? ToBig(fSCN) : fSCN;
}
uint32_t HBLogRecord::GetValue() const noexcept
{
    return fDiskFormat ? ToBig(fValue) : fValue;
}
uint16_t HBLogRecord::GetDataLength() const noexcept
{
    return fDiskFormat ? ToBig(fDataLength) : fDataLength;
}
uint16_t HBLogRecord::GetType() const noexcept
{
    return fDiskFormat ? ToBig(fType) : fType;
}

void HBLogRecord::DiskFmtSwap(HBLogRecord& record) noexcept
{
    record.fSCN = ToBig(record.fSCN);
    record.fValue = ToBig(record.fValue);
    record.fDataLength = ToBig(record.fDataLength);
    record.fType = ToBig(record.fType);
    record.fDiskFormat = !record.fDiskFormat;
}

bool HBLogRecord::GetRemoteContainerFileInfo(unistring (&texts)[kTextCount]) const
{
    const uint16_t type = GetType();
    if (type != kTypeRemoteStore && type != kTypeRemoteDelete) return false;
    const unsigned length = std::min<unsigned>(GetDataLength(), kMaxDataLength);
    unsigned at = 0;
    for (unistring& text : texts) {
        const void* zero = at < length ? std::memchr(fData + at, 0, length - at) : nullptr;
        if (zero == nullptr) return false;
        const auto end = static_cast<unsigned>(static_cast<const uint8_t*>(zero) - fData);
        text.clear();
        if (end > at && !text.ConvertFromNonUnichars(reinterpret_cast<const char*>(fData + at), end - at,
                                                     Unicode::kEncoding_UTF8))
            return false;
        at = end + 1;
    }
    return true;
}

void HBLogRecord::ToDisk(uint8_t* out) const noexcept
{
    Put64(out, GetSCN());
    Put32(out + 8, GetValue());
    Put16(out + 12, GetDataLength());
    Put16(out + 14, GetType());
    std::memcpy(out + kHeaderSize, fData, std::min<unsigned>(GetDataLength(), kMaxDataLength));
}

std::unique_ptr<HBLogRecord> HBLogRecord::FromDisk(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size < kHeaderSize) return nullptr;
    const uint16_t length = Get16(bytes + 12);
    if (length > kMaxDataLength || size - kHeaderSize < length) return nullptr;
    std::unique_ptr<HBLogRecord> record(new HBLogRecord());
    record->fSCN = Get64(bytes);
    record->fValue = Get32(bytes + 8);
    record->fDataLength = length;
    record->fType = Get16(bytes + 14);
    std::memcpy(record->fData, bytes + kHeaderSize, length);
    return record;
}

// ---------------------------------------------------------------------------------------------
// HBLogFile

HBLogFile::RemoteContainerHook HBLogFile::sProcessRemoteContainerFileForFileBox = nullptr;

HBLogFile::HBLogFile(const UniversalPath& path) : File(path) {}

HBLogFile::~HBLogFile() = default;

void HBLogFile::SetHeaderBlock(const uint8_t (&block)[kHeaderBlockSize]) noexcept
{
    std::memcpy(fHeaderBlock, block, kHeaderBlockSize);
}

Error HBLogFile::WriteAt(uint64_t offset, const void* bytes, uint32_t count, uint32_t& written)
{
    uint64_t done = 0;
    Error error = Write(bytes, count, offset, done);
    written = static_cast<uint32_t>(std::min<uint64_t>(done, count));
    return error;
}

void HBLogFile::Fail(Error error) noexcept
{
    if (!fFailed) fFailure = error ? error : Error(kShortWriteError);
    fFailed = true;
}

Error HBLogFile::WriteFullPieces()
{
    for (;;) {
        const uint64_t boundary = kBufferSize - (fWritePosition % kBufferSize);
        if (fBuffered < boundary) return Error();
        uint32_t written = 0;
        Error error = WriteAt(fWritePosition, fBuffer.get(), static_cast<uint32_t>(boundary), written);
        if (error || written == 0) return error ? error : Error(kShortWriteError);
        // A short write goes on from where it stopped.
        fWritePosition += written;
        std::memmove(fBuffer.get(), fBuffer.get() + written, fBuffered - written);
        fBuffered -= written;
    }
}

bool HBLogFile::AddNewRecord(std::unique_ptr<HBLogRecord> record)
{
    if (record == nullptr || fFailed) return false;
    if (fBuffer == nullptr) {
        fBuffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
        if (fBuffer == nullptr) return false;
        fBuffered = 0;
    }
    if (record->IsInDiskFormat()) HBLogRecord::DiskFmtSwap(*record);
    // A record whose container file could not be kept is neither written nor counted.
    if (record->GetType() == HBLogRecord::kTypeRemoteStore && !CopyRemoteContainerFile(*record)) return false;

    uint8_t bytes[HBLogRecord::kHeaderSize + HBLogRecord::kMaxDataLength];
    const uint32_t total = record->GetStoredSize();
    record->ToDisk(bytes);
    // Where this record starts in the buffer; negative once part of it has been written.
    int64_t start = static_cast<int64_t>(fBuffered);
    uint32_t done = 0;
    while (done < total) {
        const uint64_t boundary = kBufferSize - (fWritePosition % kBufferSize);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(total - done, boundary - fBuffered));
        std::memcpy(fBuffer.get() + fBuffered, bytes + done, n);
        fBuffered += n;
        done += n;
        const uint64_t before = fBuffered;
        Error error = WriteFullPieces();
        start -= static_cast<int64_t>(before - fBuffered);
        if (error) {
            // The log cannot be trusted past its last complete record: keep none of this one.
            fBuffered = start > 0 ? static_cast<uint64_t>(start) : 0;
            Fail(error);
            return false;
        }
    }
    ++fRecordCount;
    fHighestSCN = std::max(fHighestSCN, record->GetSCN());
    return true;
}

void HBLogFile::HeaderToDisk(uint8_t (&out)[kHeaderSize]) const noexcept
{
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, fHeaderBlock, kHeaderBlockSize);
    Put64(out + 128, fHighestSCN);
    Put64(out + 136, fSecondNumber);
    Put32(out + 144, fRecordCount);
    Put32(out + 148, fClosedCleanly);
    Put64(out + 152, fThirdNumber);
    Put64(out + 160, fCloseTime);
    Put16(out + 168, fSmallNumber);
}

Error HBLogFile::UpdateHeaderToFile()
{
    // After a failed write the count may name records that never reached the file.
    if (fFailed) return fFailure;
    uint8_t header[kHeaderSize];
    HeaderToDisk(header);
    uint32_t written = 0;
    Error error = WriteAt(0, header, kHeaderSize, written);
    if (written < kHeaderSize) return error ? error : Error(-1);
    fWritePosition = std::max<uint64_t>(fWritePosition, kHeaderSize);
    return Error();
}

Error HBLogFile::Close(bool cleanly)
{
    Error result;
    if (IsOpen() && !IsReadOnly()) {
        if (fFailed) {
            // The stored header keeps what it said before the failure.
            result = fFailure;
        } else {
            while (fBuffered > 0 && !result) {
                uint32_t written = 0;
                Error error =
                    WriteAt(fWritePosition, fBuffer.get(), static_cast<uint32_t>(fBuffered), written);
                fWritePosition += written;
                std::memmove(fBuffer.get(), fBuffer.get() + written, fBuffered - written);
                fBuffered -= written;
                if (error || written == 0 || fBuffered > 0) result = error ? error : Error(kShortWriteError);
            }
            if (!result) {
                fCloseTime = static_cast<uint64_t>(DateTime::NowAsMicroSecSinceEpoch());
                fClosedCleanly = cleanly ? 1 : 0;
                result = UpdateHeaderToFile();
            }
        }
    }
    fBuffer.reset();
    fBuffered = 0;
    Error closed = IsOpen() ? File::Close() : Error();
    return result ? result : closed;
}

bool HBLogFile::IsPlainFileName(const unistring& name)
{
    if (name.empty() || name == u"." || name.find(u"..") != unistring::npos) return false;
    for (char16_t c : name) {
        if (c == u'/' || c == 0 || c == UniversalPath::kCharPathSeparator ||
            c == UniversalPath::kCharParentDirectory)
            return false;
    }
    return true;
}

bool HBLogFile::CopyRemoteContainerFile(const HBLogRecord& record)
{
    unistring texts[HBLogRecord::kTextCount];
    if (!record.GetRemoteContainerFileInfo(texts)) return false;
    UniversalPath source;
    if (!source.SetCommandLineFormat(texts[0] + texts[1] + texts[2] + texts[3]) || !File::Exists(source))
        return false;
    if (sProcessRemoteContainerFileForFileBox != nullptr) {
        Error error;
        return sProcessRemoteContainerFileForFileBox(error, GetPath(), source, record.GetSCN()) && !error;
    }
    // The name comes from the record: it may only name a file inside the container folder.
    if (!IsPlainFileName(texts[4])) return false;
    const Directory folder(fContainerFolder);
    if (folder.CreateIfNotExists(true)) return false;
    return !source.CopyTo(folder.MakeUniversalPath(texts[4]), true);
}

} // namespace Vireo
