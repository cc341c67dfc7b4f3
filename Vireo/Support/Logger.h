// Logger is a small writer of text log files: it binds a file without touching the disk, opens it
// on the first write (emptying it first when a new file was asked for, else appending), writes
// UTF-16 text through a unifileostream in UTF-8 (an existing UTF-16 little-endian file is
// continued in UTF-16) and ends lines with a line feed. The engine derives its own loggers from it.
//
// Thread-safety: none; one logger is written by one thread at a time.
#pragma once

#include <cstdint>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/UniFileStream.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

class unistring;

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

    // The output stream, opening the file on first use. When the file cannot be opened the
    // stream is bad and GetOpenError says why; what is written to it is dropped.
    unifileostream& GetOStream();
    // Writes the text's code units, without a line ending.
    virtual void Log(const unistring& text);
    // Writes a line feed, flushing when kFlag_FlushAtLineEnd is set.
    void WriteLineEnding();
    // Writes what the stream collected to the file; false when the log cannot be written.
    bool Flush();

    uint32_t GetFlags() const { return fFlags; }
    void SetFlags(uint32_t flags) { fFlags = flags; }
    bool IsOpened() const { return fOpened; }
    // True while the log file is open and every write so far succeeded.
    bool IsGood() const { return fOpened && fOpenError.GetCode() == 0 && fStream.good(); }
    const Error& GetOpenError() const { return fOpenError; }

protected:
    File fFile;
    unifileostream fStream;
    uint32_t fFlags;
    bool fOpened = false;
    Error fOpenError;
};

} // namespace Vireo
