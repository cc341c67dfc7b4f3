#include "Vireo/Support/Logger.h"

#include "Vireo/Support/Unicode.h"

namespace Vireo {

namespace {
// The stream could not be attached to the open file.
constexpr int kErrStreamFailed = 20000;
} // namespace

Logger::Logger(const UniversalPath& path, bool newFile)
    : fFile(path), fFlags(newFile ? uint32_t(kFlag_CreateOnFirstUse) : 0u)
{
}

Logger::~Logger()
{
    // The stream writes what it collected before the file goes.
    fStream.usefile(nullptr, Unicode::kEncoding_UTF8);
    if (fFile.IsOpen()) fFile.Close();
}

unifileostream& Logger::GetOStream()
{
    if (!fOpened) {
        fOpened = true;
        // A failure to create shows up as the open's error.
        if ((fFlags & kFlag_CreateOnFirstUse) != 0 || !fFile.Exists()) fFile.PlatformCreate();
        // Opened here rather than by the stream, so that the reason of a failure is kept.
        fOpenError = fFile.Open(File::kPermission_ReadWrite);
        if (fOpenError.GetCode() == 0 && !fStream.usefile(&fFile, Unicode::kEncoding_UTF8))
            fOpenError = Error(kErrStreamFailed);
        if (fOpenError.GetCode() != 0) fStream.setstate(std::ios_base::badbit);
    }
    return fStream;
}

void Logger::Log(const unistring& text)
{
    GetOStream() << static_cast<const std::u16string&>(text);
}

void Logger::WriteLineEnding()
{
    GetOStream() << char16_t(u'\n');
    if ((fFlags & kFlag_FlushAtLineEnd) != 0) fStream.flush();
}

bool Logger::Flush()
{
    GetOStream().flush();
    return IsGood();
}

} // namespace Vireo
