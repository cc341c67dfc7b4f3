// Test helpers shared by the engine's file-backed tests: a temporary folder removed with its
// contents, whole-file reads and writes, the path of a POSIX file name as the engine takes it, and
// keys made of text parts.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo::EngineTest {

struct TempFolder {
    std::string path;
    // The folder is /tmp/<prefix>XXXXXX, so a stray folder names the suite that left it.
    explicit TempFolder(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The whole content of a closed file, and a file's content replaced whole.
inline std::vector<unsigned char> ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& posix, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(posix, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline UniversalPath PathOf(const std::string& posix, bool folder = false)
{
    UniversalPath path;
    path.SetCommandLineFormat(unistring(posix, Unicode::kEncoding_UTF8), folder);
    return path;
}

// The key whose sub-keys are the given texts, in order.
inline HBKey<255> KeyOf(const std::vector<std::string>& parts)
{
    HBKey<255> key;
    for (const std::string& part : parts) {
        unsigned char sub[256];
        sub[0] = static_cast<unsigned char>(part.size());
        std::memcpy(sub + 1, part.data(), part.size());
        AppendSubkey(key.Bytes(), sub);
    }
    return key;
}

} // namespace Vireo::EngineTest
