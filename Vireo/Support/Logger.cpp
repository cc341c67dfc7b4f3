#include "Vireo/Support/Logger.h"

#include "Vireo/Support/Unicode.h"

namespace Vireo {

// ---- LoggerStream

LoggerStream::~LoggerStream()
{
    Detach();
}

bool LoggerStream::Attach(File* file, Unicode::Encoding encoding)
{
    Detach();
    fError = Error();
    fPendingHigh = 0;
    fEncoding = encoding == Unicode::kEncoding_UTF16Host ? encoding : Unicode::kEncoding_UTF8;
    if (file == nullptr) return true;

    uint64_t length = 0;
    Error error = file->PlatformGetEOF(&length);
    if (error) {
        fError = error;
        return false;
    }
    fFile = file;
    if (length >= 2) {
        fOffset = length;
        if (fEncoding == Unicode::kEncoding_UTF8) {
            // An existing UTF-16 log is continued in UTF-16 rather than corrupted with UTF-8.
            unsigned char mark[2] = {0, 0};
            uint64_t got = 0;
            if (!file->Read(mark, 2, 0, got) && got == 2 && mark[0] == 0xFF && mark[1] == 0xFE)
                fEncoding = Unicode::kEncoding_UTF16Host;
        }
    } else {
        fOffset = length;
        if (length == 0) PutCodePoint(0xFEFF);
    }
    return true;
}

void LoggerStream::Detach()
{
    if (fFile == nullptr) return;
    if (fPendingHigh != 0) {
        fPendingHigh = 0;
        PutCodePoint(u' ');
    }
    Flush();
    fFile = nullptr;
}

LoggerStream& LoggerStream::operator<<(const char16_t* text)
{
    if (text != nullptr) Write(text, std::char_traits<char16_t>::length(text));
    return *this;
}

void LoggerStream::Write(const char16_t* units, std::size_t count)
{
    // While the file refuses writes, what waits is bounded; later text is dropped.
    if (fFile == nullptr || fBytes.size() >= kMaxPending) return;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (fEncoding == Unicode::kEncoding_UTF16Host) {
            PutCodePoint(unit); // unit by unit: halves of a pair pass through as they are
            continue;
        }
        if (fPendingHigh != 0) {
            const char16_t high = fPendingHigh;
            fPendingHigh = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                PutCodePoint(0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            PutCodePoint(u' '); // a lone half cannot be written in UTF-8
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            fPendingHigh = unit; // its partner may come in the next write
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            PutCodePoint(u' ');
        else
            PutCodePoint(unit);
    }
    if (fBytes.size() >= kBufferSize) Flush();
}

void LoggerStream::PutCodePoint(char32_t c)
{
    if (fEncoding == Unicode::kEncoding_UTF16Host) {
        fBytes.push_back(char(c & 0xFF));
        fBytes.push_back(char((c >> 8) & 0xFF));
    } else if (c < 0x80) {
        fBytes.push_back(char(c));
    } else if (c < 0x800) {
        fBytes.push_back(char(0xC0 | (c >> 6)));
        fBytes.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        fBytes.push_back(char(0xE0 | (c >> 12)));
        fBytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        fBytes.push_back(char(0x80 | (c & 0x3F)));
    } else {
        fBytes.push_back(char(0xF0 | (c >> 18)));
        fBytes.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        fBytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        fBytes.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The collected bytes stay collected until they are written whole, so a failed write loses
// nothing that a later flush could still write.
bool LoggerStream::Flush()
{
    if (fFile == nullptr) return false;
    if (fBytes.empty()) return fError.GetCode() == 0;
    uint64_t written = 0;
    Error error = fFile->Write(fBytes.data(), fBytes.size(), fOffset, written);
    if (written > fBytes.size()) written = fBytes.size();
    fOffset += written;
    fBytes.erase(0, std::size_t(written));
    if (error) {
        fError = error;
        return false;
    }
    fError = Error();
    return true;
}

// ---- Logger

Logger::Logger(const UniversalPath& path, bool newFile)
    : fFile(path), fFlags(newFile ? uint32_t(kFlag_CreateOnFirstUse) : 0u)
{
}

Logger::~Logger()
{
    fStream.Detach();
    if (fFile.IsOpen()) fFile.Close();
}

LoggerStream& Logger::GetOStream()
{
    if (!fOpened) {
        // A failure to create shows up as the open's error.
        if ((fFlags & kFlag_CreateOnFirstUse) != 0 || !fFile.Exists()) fFile.PlatformCreate();
        Error error = fFile.Open(File::kPermission_ReadWrite);
        if (error)
            fStream.SetError(error);
        else
            fStream.Attach(&fFile, Unicode::kEncoding_UTF8);
        fOpened = true;
    }
    return fStream;
}

void Logger::Log(const unistring& text)
{
    GetOStream().Write(text.data(), text.size());
}

void Logger::WriteLineEnding()
{
    GetOStream() << u'\n';
    if ((fFlags & kFlag_FlushAtLineEnd) != 0) fStream.Flush();
}

} // namespace Vireo
