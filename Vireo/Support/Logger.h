// Logger is a small writer of text log files: it binds a file without touching the disk, opens it
// on the first write (emptying it first when a new file was asked for, else appending), writes
// UTF-16 text in UTF-8 (or continues an existing UTF-16 little-endian file in UTF-16) and ends
// lines with a line feed. The engine derives its own loggers from it.
// LoggerStream is the output stream of UTF-16 units a logger writes through; it collects bytes
// and writes them at the end of the file.
//
// Thread-safety: none; one logger is written by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/UnicodeTypes.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

class unistring;

class LoggerStream
{
public:
    LoggerStream() = default;
    ~LoggerStream();

    LoggerStream(const LoggerStream&) = delete;
    LoggerStream& operator=(const LoggerStream&) = delete;

    // Attaches an open file for output: writing continues at its end. In UTF-8, a file that starts
    // with a UTF-16 little-endian byte-order mark is continued in UTF-16; an empty file receives
    // a byte-order mark first. False (and the error kept) when the file cannot be measured.
    bool Attach(File* file, Unicode::Encoding encoding);
    // Writes what is collected and lets the file go; the file stays the caller's.
    void Detach();

    void Write(const char16_t* units, std::size_t count);
    LoggerStream& operator<<(char16_t unit)
    {
        Write(&unit, 1);
        return *this;
    }
    LoggerStream& operator<<(const std::u16string& text)
    {
        Write(text.data(), text.size());
        return *this;
    }
    LoggerStream& operator<<(const char16_t* text);

    // Writes the collected bytes to the file; false on failure.
    bool Flush();

    // False once a write failed or no file could be attached; the error says why.
    bool IsGood() const { return fError.GetCode() == 0 && fFile != nullptr; }
    const Error& GetError() const { return fError; }
    Unicode::Encoding GetEncoding() const { return fEncoding; }
    void SetError(const Error& error) { fError = error; }

private:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kMaxPending = 1 << 20;

    void PutCodePoint(char32_t c);

    File* fFile = nullptr;
    Unicode::Encoding fEncoding = Unicode::kEncoding_UTF8;
    uint64_t fOffset = 0;          // where the collected bytes go
    std::string fBytes;            // collected, not yet written
    char16_t fPendingHigh = 0;     // a high surrogate waiting for its partner
    Error fError;
};

class Logger
{
public:
    enum : uint32_t {
        kFlag_FlushAtLineEnd = 1,   // flush after each line ending
        kFlag_CreateOnFirstUse = 2, // create (empty) the file when first written, even if it exists
    };

    // Binds the file without opening it.
    Logger(const UniversalPath& path, bool newFile);
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The output stream, opening the file on first use.
    LoggerStream& GetOStream();
    // Writes the text's code units, without a line ending.
    virtual void Log(const unistring& text);
    // Writes a line feed, flushing when kFlag_FlushAtLineEnd is set.
    void WriteLineEnding();
    bool Flush() { return fStream.Flush(); }

    uint32_t GetFlags() const { return fFlags; }
    void SetFlags(uint32_t flags) { fFlags = flags; }
    bool IsOpened() const { return fOpened; }
    // Success, or why the file could not be opened or written.
    const Error& GetError() const { return fStream.GetError(); }

protected:
    File fFile;
    LoggerStream fStream;
    uint32_t fFlags;
    bool fOpened = false;
};

} // namespace Vireo
