// Fuzz target for the property reader: any bytes as a configuration file, read through the file
// reader and line by line through the line parser, with the usual characters or with separator,
// comment, quote and white-space characters the input picks. Both ways must give the same map, and
// no stored key may be empty or hold white space, the separator, the comment character or a
// carriage return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Vireo/Support/PropertyReader.h"
#include "Vireo/Support/UniversalPath.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        char pattern[] = "/tmp/propertyfuzzXXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Folder()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    if (folder.path.empty() || size > (1u << 16)) return 0;
    char separator = '=';
    char comment = '#';
    char quote = '"';
    std::string white = " \t";
    size_t start = 0;
    // A first byte with the high bit set picks the characters from the next four.
    if (size >= 5 && (data[0] & 0x80) != 0) {
        separator = static_cast<char>(data[1]);
        comment = static_cast<char>(data[2]);
        quote = static_cast<char>(data[3]);
        white.clear();
        static const char kWhite[] = {' ', '\t', '\v', '\f', '\0', '='};
        for (int bit = 0; bit < 6; ++bit)
            if ((data[4] >> bit) & 1) white.push_back(kWhite[bit]);
        start = 5;
    }
    const std::string text(reinterpret_cast<const char*>(data) + start, size - start);

    const std::string posix = folder.path + "/vireo_omniORB.txt";
    {
        std::ofstream out(posix, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    UniversalPath path;
    path.SetCommandLineFormat(unistring(posix, Unicode::kEncoding_UTF8), false);
    PropertyReader::PropertyMap fromFile;
    FUZZ_CHECK(PropertyReader::ReadPropertyFile(path, fromFile, separator, comment, quote, white).GetCode() == 0);

    PropertyReader::PropertyMap fromLines;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at || end < text.size())
            PropertyReader::ParsePropertyString(text.substr(at, end - at), fromLines, separator, comment, quote, white);
        at = end + 1;
    }
    FUZZ_CHECK(fromFile == fromLines);

    for (const auto& [key, value] : fromFile) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(key.find_first_of(white) == std::string::npos);
        FUZZ_CHECK(key.find(separator) == std::string::npos);
        FUZZ_CHECK(key.find(comment) == std::string::npos && value.find(comment) == std::string::npos);
        FUZZ_CHECK(key.find('\r') == std::string::npos && value.find('\r') == std::string::npos);
    }
    return 0;
}
