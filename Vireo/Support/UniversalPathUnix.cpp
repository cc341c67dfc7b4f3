// The Linux side of UniversalPath: boot volume name, mount-point volumes and strict UTF-8.

#include "Vireo/Support/UniversalPathUnix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Vireo {
namespace PathPlatform {

namespace {

struct VolumeState {
    std::mutex lock;
    bool bootNameSet = false; // a setting replaced the machine's name
    unistring bootName;
    std::optional<std::vector<std::string>> testMounts;
    int mountInfoFd = -1;
    bool haveTable = false;
    std::vector<std::string> mountPoints;                 // as read (deduplicated)
    std::map<unistring, std::string> volumes;             // name -> mount point, unambiguous only
    std::vector<std::pair<std::string, unistring>> byLen; // mount point -> name, longest first
};

VolumeState& State()
{
    // Never destroyed: paths are converted by static objects of other units during exit.
    static VolumeState* state = new VolumeState;
    return *state;
}

unistring MachineName()
{
    if (const char* env = std::getenv("VIREO_BOOT_VOLUME"); env != nullptr && env[0] != 0) {
        unistring name;
        if (FromUTF8(env, name) && name.find(u'/') == unistring::npos)
            return name;
    }
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        return unistring();
    unistring name;
    if (!FromUTF8(host, name) || name.find(u'/') != unistring::npos)
        return unistring();
    return name;
}

bool IsPseudoTree(const std::string& mount)
{
    static const char* const kTrees[] = {"/proc", "/sys", "/dev"};
    for (const char* tree : kTrees) {
        const size_t n = std::char_traits<char>::length(tree);
        if (mount.compare(0, n, tree) == 0 && (mount.size() == n || mount[n] == '/'))
            return true;
    }
    return false;
}

std::string ReadAll(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char chunk[8192];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Builds the name <-> mount point tables; the caller holds the lock.
void RebuildTables(VolumeState& s, const std::vector<std::string>& mounts)
{
    s.mountPoints.clear();
    s.volumes.clear();
    s.byLen.clear();
    std::set<std::string> unique(mounts.begin(), mounts.end());
    std::map<unistring, std::vector<std::string>> named;
    for (const std::string& m : unique) {
        s.mountPoints.push_back(m);
        if (m.size() < 2 || m[0] != '/' || IsPseudoTree(m))
            continue;
        std::string trimmed = m;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        const std::string base = trimmed.substr(trimmed.rfind('/') + 1);
        unistring name;
        if (base.empty() || base == "." || base == ".." || !FromUTF8(base, name))
            continue;
        named[name].push_back(trimmed);
    }
    const unistring boot = s.bootNameSet ? s.bootName : MachineName();
    for (auto& [name, points] : named) {
        if (points.size() != 1 || name == boot)
            continue; // ambiguous: stays a folder of its parent volume
        s.volumes[name] = points[0];
        s.byLen.emplace_back(points[0], name);
    }
    std::sort(s.byLen.begin(), s.byLen.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// Re-reads the mount table when the kernel says it changed (mountinfo signals POLLPRI).
void Refresh(VolumeState& s)
{
    if (s.testMounts) {
        if (!s.haveTable) {
            RebuildTables(s, *s.testMounts);
            s.haveTable = true;
        }
        return;
    }
    if (s.mountInfoFd < 0) {
        s.mountInfoFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        s.haveTable = false;
    }
    if (s.mountInfoFd < 0) {
        if (!s.haveTable) {
            RebuildTables(s, {});
            s.haveTable = true;
        }
        return;
    }
    bool changed = !s.haveTable;
    if (!changed) {
        pollfd p{s.mountInfoFd, POLLPRI, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0)
            changed = true;
    }
    if (changed) {
        RebuildTables(s, ParseMountInfo(ReadAll(s.mountInfoFd)));
        s.haveTable = true;
    }
}

} // namespace

bool ToUTF8(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c == 0)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool FromUTF8(std::string_view bytes, unistring& out)
{
    out.clear();
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned b = p[i];
        if (b == 0)
            return false;
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
            ++i;
            continue;
        }
        unsigned len;
        uint32_t c;
        uint32_t min;
        if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (unsigned k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return true;
}

unistring GetBootVolumeName()
{
    VolumeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.bootNameSet)
        return s.bootName;
    return MachineName();
}

void SetBootVolumeName(const unistring& name)
{
    VolumeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.bootNameSet = !name.empty() && name.find(u'/') == unistring::npos;
    s.bootName = s.bootNameSet ? name : unistring();
    s.haveTable = false; // the boot name takes part in the ambiguity test
    if (!s.testMounts && s.mountInfoFd >= 0) {
        close(s.mountInfoFd);
        s.mountInfoFd = -1;
    }
}

bool VolumeMountPoint(const unistring& volumeName, std::string& mountPoint)
{
    VolumeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Refresh(s);
    auto it = s.volumes.find(volumeName);
    if (it == s.volumes.end())
        return false;
    mountPoint = it->second;
    return true;
}

bool VolumeOfPath(std::string_view posixPath, bool isDirectory, std::string& mountPoint, unistring& volumeName)
{
    if (posixPath.empty() || posixPath[0] != '/')
        return false;
    VolumeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Refresh(s);
    for (const auto& [point, name] : s.byLen) {
        if (posixPath.size() < point.size() || posixPath.compare(0, point.size(), point) != 0)
            continue;
        const std::string_view rest = posixPath.substr(point.size());
        // The volume's own folder, or something inside it; a file mounted over a file is not a volume.
        if ((rest.empty() && isDirectory) || (!rest.empty() && rest[0] == '/')) {
            mountPoint = point;
            volumeName = name;
            return true;
        }
    }
    return false;
}

std::vector<std::string> ParseMountInfo(std::string_view text)
{
    std::vector<std::string> points;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Fields: id, parent id, major:minor, root, mount point, ...
        size_t field = 0, i = 0;
        std::string_view mount;
        while (i < line.size() && field <= 4) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ')
                ++i;
            if (field == 4)
                mount = line.substr(start, i - start);
            ++field;
        }
        if (field <= 4 || mount.empty())
            continue;
        std::string decoded;
        for (size_t k = 0; k < mount.size(); ++k) {
            if (mount[k] == '\\' && k + 3 < mount.size()) {
                const char a = mount[k + 1], b = mount[k + 2], c = mount[k + 3];
                if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                    decoded.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                    k += 3;
                    continue;
                }
            }
            decoded.push_back(mount[k]);
        }
        points.push_back(std::move(decoded));
    }
    return points;
}

void SetMountPointsForTesting(std::optional<std::vector<std::string>> mountPoints)
{
    VolumeState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.testMounts = std::move(mountPoints);
    s.haveTable = false;
}

} // namespace PathPlatform
} // namespace Vireo
