#include "Vireo/Support/PropertyReader.h"

#include <fstream>

#include "Vireo/Support/Debug.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

namespace {

constexpr int kErrEndOfFile = 20401;
constexpr int kErrReadFailed = 20402;

// Reads up to the next line feed; a line longer than the limit is read to its end and reported
// as too long. False at the end of the stream with nothing read.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    bool any = false;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (line.size() < PropertyReader::kMaxLineLength)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
}

} // namespace

void PropertyReader::ParsePropertyString(const std::string& line, PropertyMap& properties, char separator,
                                         char comment, char quote, const std::string& whiteSpace)
{
    std::string text = line.substr(0, line.find(comment));
    if (text.empty()) return;
    const size_t cr = text.find('\r');
    if (cr != std::string::npos) text.erase(cr);
    const size_t start = whiteSpace.empty() ? 0 : text.find_first_not_of(whiteSpace);
    if (start == std::string::npos || start >= text.size()) return;
    text.erase(0, start);
    const size_t at = text.find(separator);
    if (at == std::string::npos) return;
    std::string key = text.substr(0, at);
    std::string value = text.substr(at + 1);
    if (!whiteSpace.empty()) {
        const size_t blank = key.find_first_of(whiteSpace);
        if (blank != std::string::npos) key.erase(blank);
    }
    if (key.empty()) return;
    if (!whiteSpace.empty()) {
        const size_t first = value.find_first_not_of(whiteSpace);
        if (first == std::string::npos) {
            value.clear();
        } else {
            const size_t last = value.find_last_not_of(whiteSpace);
            value = value.substr(first, last - first + 1);
        }
    }
    const size_t open = value.find(quote);
    if (open != std::string::npos) {
        value.erase(0, open + 1);
        const size_t close = value.rfind(quote);
        if (close != std::string::npos) value.erase(close);
    }
    properties[key] = value;
}

Error PropertyReader::ReadPropertyFile(const UniversalPath& path, PropertyMap& properties, char separator,
                                       char comment, char quote, const std::string& whiteSpace)
{
    const std::string posix = path.GetOSCommandLineFormat();
    std::ifstream in(posix, std::ios::binary);
    if (!in.is_open()) {
        // Only to learn why the stream could not open it.
        File file(path, File::kDataFork);
        Error err = file.Open(File::kPermission_Read);
        if (err.GetCode() != 0) return err;
        file.Close();
        const int code = in.eof() ? kErrEndOfFile : kErrReadFailed;
        if (gDebugger.IsPrintable(Debug::kFiles))
            gDebugger.PrintLine(Debug::kFiles, "PropertyReader::ReadPropertyFile stream open error " +
                                                   std::to_string(code) + ", file " + posix);
        return Error(code);
    }
    try {
        std::string line;
        bool tooLong = false;
        while (in.good() && ReadBoundedLine(in, line, tooLong)) {
            if (!tooLong) ParsePropertyString(line, properties, separator, comment, quote, whiteSpace);
        }
    } catch (...) {
        if (gDebugger.IsPrintable(Debug::kAlwaysPrint))
            gDebugger.PrintLine(Debug::kAlwaysPrint,
                                "PropertyReader::ReadPropertyFile got an exception, file " + posix);
        return Error(-1);
    }
    return Error();
}

} // namespace Vireo
