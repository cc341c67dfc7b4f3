// Runs tests/data/crosscheck_probe.py (exiftool for pictures, mutagen for songs) over files the
// cross-check tests write, and parses its "@@ path" / "key<TAB>value" blocks. Single-threaded test
// helper; every call makes its own temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace CrossCheck {

// Debian's interpreter: the one that python3-mutagen installs into, whatever python3 is first on PATH.
inline const char* kPython = "/usr/bin/python3";

using Fields = std::map<std::string, std::string>;

struct ProbeResult
{
    bool toolMissing = false;
    std::string message;
    std::map<std::string, Fields> files; // by the path given to the tool
};

inline std::string ScriptPath()
{
    return std::string(VIREO_TEST_DATA_DIR) + "/crosscheck_probe.py";
}

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A fresh folder under the test temp folder, removed by the destructor.
struct TempFolder
{
    std::filesystem::path path;
    explicit TempFolder(const std::string& name)
    {
        path = std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // VIREO_CROSSCHECK_KEEP=1 keeps the files for a look with the tools by hand.
    ~TempFolder()
    {
        if (std::getenv("VIREO_CROSSCHECK_KEEP") != nullptr) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    template <typename Bytes> std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::string file = (path / name).string();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
};

// Runs the probe in the given mode ("image", "audio" or "genres") over the files.
inline ProbeResult Probe(const std::string& mode, const std::vector<std::string>& files)
{
    ProbeResult result;
    if (!std::filesystem::exists(kPython)) {
        result.toolMissing = true;
        result.message = std::string(kPython) + " is missing";
        return result;
    }
    std::string command = std::string(kPython) + " " + Quote(ScriptPath()) + " " + mode;
    for (const std::string& f : files)
        command += " " + Quote(f);
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        result.toolMissing = true;
        result.message = "could not start " + command;
        return result;
    }
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 3) {
        result.toolMissing = true;
        result.message = output + " (scripts/debian-packages.txt lists the packages)";
        return result;
    }
    if (code != 0) {
        ADD_FAILURE() << "the probe failed (" << code << "): " << output;
        return result;
    }
    Fields* current = nullptr;
    if (mode == "genres") current = &result.files[""];
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "@@")
            current = &result.files[value];
        else if (current != nullptr)
            (*current)[key] = value;
    }
    return result;
}

inline std::optional<std::string> Get(const Fields& fields, const std::string& key)
{
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

inline std::optional<double> Number(const Fields& fields, const std::string& key)
{
    auto text = Get(fields, key);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end == text->c_str()) return std::nullopt;
    return v;
}

} // namespace CrossCheck
