#include "Vireo/Support/Machines.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Vireo/Support/Directory.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {

namespace {

constexpr uint64_t kMiB = 1048576;
const char* const kOSReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
const char* const kMachineIDPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

int32_t ReadProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 2 : static_cast<int32_t>(n);
}

// Reads at most limit bytes; false when the file cannot be read or holds more.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::vector<char> bytes(limit + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::streamsize got = in.gcount();
    if (in.bad() || static_cast<size_t>(got) > limit) return false;
    out.assign(bytes.data(), static_cast<size_t>(got));
    return true;
}

// A value of os-release: shell-style quoting with the escapes \" \\ \$ \`.
std::string UnquoteOSReleaseValue(const std::string& value)
{
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'')) return value;
    const char quote = value.front();
    std::string out;
    for (size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == quote) break;
        if (c == '\\' && quote == '"' && i + 1 < value.size() &&
            std::strchr("\"\\$`", value[i + 1]) != nullptr) {
            out.push_back(value[++i]);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

unistring FromUTF8(const std::string& text)
{
    return unistring(text, Unicode::kEncoding_UTF8);
}

void HexByte(unistring& out, unsigned byte, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back(static_cast<char16_t>(digits[(byte >> 4) & 0xF]));
    out.push_back(static_cast<char16_t>(digits[byte & 0xF]));
}

struct MachineHooks
{
    MachineHooks() { Thread::AddSupportHook(Thread::kSupportStartup, &Machine::Setup); }
};
MachineHooks gMachineHooks;

} // namespace

// ---- ApplicationInfo

ApplicationInfo& ApplicationInfo::GetInstance()
{
    static ApplicationInfo* instance = new ApplicationInfo;
    return *instance;
}

bool ApplicationInfo::RaisesOpenFileLimit(AppType type)
{
    switch (type) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 99:
        return true;
    default:
        return false;
    }
}

void ApplicationInfo::SetApplicationInfo(const unistring& version, AppType type)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        fVersion = version;
    }
    fAppType.store(type, std::memory_order_release);
    if (RaisesOpenFileLimit(type)) File::SetOpenFileLimitToMaximum();
}

unistring ApplicationInfo::GetVersionString() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fVersion;
}

unistring ApplicationInfo::GetMajorVersionString() const
{
    std::string utf8;
    GetVersionString().ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
    static const std::regex digits("[[:digit:]]+");
    std::smatch match;
    if (!std::regex_search(utf8, match, digits)) return unistring();
    return FromUTF8(match.str());
}

// ---- Machine

int32_t Machine::sCPU = ReadProcessorCount();
std::atomic<int32_t> Machine::sSetUp{0};
std::atomic<bool> Machine::sHas128Bit{false};
std::mutex Machine::sLock;
unistring Machine::sOSVersion;
unistring Machine::sOSShortVersion;
unistring Machine::sPersistentID;

void Machine::Setup()
{
    int32_t expected = 0;
    if (!sSetUp.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    unistring full;
    unistring brief;
    for (const char* path : kOSReleasePaths)
        if (ReadOSVersion(path, full, brief)) break;
    {
        std::lock_guard<std::mutex> hold(sLock);
        sOSVersion = full;
        sOSShortVersion = brief;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    sHas128Bit.store(__builtin_cpu_supports("sse2") != 0, std::memory_order_release);
#elif defined(__aarch64__)
    sHas128Bit.store(true, std::memory_order_release); // every 64-bit ARM processor has NEON
#else
    sHas128Bit.store(false, std::memory_order_release);
#endif
    SetPersistentID();
}

unistring Machine::GetOSVersion()
{
    std::lock_guard<std::mutex> hold(sLock);
    return sOSVersion;
}

unistring Machine::GetOSShortVersion()
{
    std::lock_guard<std::mutex> hold(sLock);
    return sOSShortVersion;
}

unistring Machine::GetPersistentID()
{
    std::lock_guard<std::mutex> hold(sLock);
    return sPersistentID;
}

bool Machine::ReadOSVersion(const std::string& path, unistring& full, unistring& brief)
{
    full.clear();
    brief.clear();
    std::string content;
    if (!ReadSmallFile(path, kMaxVersionFileSize, content)) return false;
    std::string name;
    std::string version;
    std::string build;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line[0] == '#') continue;
        const std::string key = line.substr(0, equals);
        const std::string value = UnquoteOSReleaseValue(line.substr(equals + 1));
        if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            version = value;
        else if (key == "BUILD_ID")
            build = value;
    }
    if (name.empty()) return false;
    // Without a build identifier the kernel release stands for the build.
    if (build.empty()) {
        utsname system{};
        if (uname(&system) == 0) build = system.release;
    }
    std::string text = name;
    if (!version.empty()) text += " " + version;
    if (!build.empty()) text += " (" + build + ")";
    full = FromUTF8(text);
    brief = FromUTF8(version);
    return true;
}

int32_t Machine::GetProcessorCountInternal()
{
    return ReadProcessorCount();
}

uint64_t Machine::GetPhysicalMemorySize()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / kMiB;
}

uint64_t Machine::GetAvailableMemorySize()
{
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / kMiB;
}

void Machine::CollectMACAddresses(const struct ifaddrs* list, unistring& out)
{
    out.clear();
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen == 0 ||
            link->sll_halen > sizeof link->sll_addr)
            continue;
        if (!out.empty()) out.push_back(u'\r');
        for (unsigned i = 0; i < link->sll_halen; ++i) {
            if (i > 0) out.push_back(u':');
            HexByte(out, link->sll_addr[i], false);
        }
    }
}

void Machine::GetMACAddresses(unistring& out)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        out.clear();
        return;
    }
    CollectMACAddresses(list, out);
    freeifaddrs(list);
}

uint32_t Machine::CountNetInterfaces(const struct ifaddrs* list, unistring& names)
{
    uint32_t count = 0;
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & (IFF_UP | IFF_POINTOPOINT)) == 0) continue;
        const char* suffix = nullptr;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET:
            suffix = "_4:";
            break;
        case AF_INET6:
            suffix = "_6:";
            break;
        case AF_PPPOX:
            suffix = "_p:";
            break;
        default:
            continue;
        }
        names.append(FromUTF8(std::string(entry->ifa_name != nullptr ? entry->ifa_name : "") + suffix));
        ++count;
    }
    return count;
}

uint32_t Machine::GetNetInterfaceCount(unistring& names)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return kNoInterfaceList;
    const uint32_t count = CountNetInterfaces(list, names);
    freeifaddrs(list);
    return count;
}

unistring Machine::MachineIDToUUID(const std::string& text)
{
    std::string id = text;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
        id.pop_back();
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return unistring();
    unistring uuid;
    for (size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) uuid.push_back(u'-');
        char c = id[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
        uuid.push_back(static_cast<char16_t>(c));
    }
    return uuid;
}

unistring Machine::PlatformGetUUID()
{
    for (const char* path : kMachineIDPaths) {
        std::string content;
        if (!ReadSmallFile(path, 64, content)) continue;
        unistring uuid = MachineIDToUUID(content);
        if (!uuid.empty()) return uuid;
    }
    return unistring();
}

unistring Machine::MakePersistentID(const unistring& uuid)
{
    uint8_t digest[16];
    unistringMD5(uuid, digest);
    unistring id;
    for (uint8_t byte : digest)
        HexByte(id, byte, true);
    return id;
}

void Machine::SetPersistentID()
{
    const unistring id = MakePersistentID(PlatformGetUUID());
    std::lock_guard<std::mutex> hold(sLock);
    sPersistentID = id;
}

// ---- CPUsage

CPUsage& CPUsage::GetInstance()
{
    static CPUsage* instance = new CPUsage;
    return *instance;
}

CPUsage::CPUsage()
{
    fLastReading.store(static_cast<uint32_t>(MicroTick::CurrentMicroSec() / 1000), std::memory_order_relaxed);
    ReadCPUStat();
}

int32_t CPUsage::ComputeUsage(uint64_t previousUserNice, uint64_t previousSystem, uint64_t previousIdle,
                              uint64_t userNice, uint64_t system, uint64_t idle)
{
    // Counters only grow; a reading that went backwards (a reset) counts as no change.
    const uint64_t idleDelta = idle >= previousIdle ? idle - previousIdle : 0;
    const uint64_t busyNow = userNice + system;
    const uint64_t busyBefore = previousUserNice + previousSystem;
    const uint64_t busyDelta = busyNow >= busyBefore ? busyNow - busyBefore : 0;
    const uint64_t total = idleDelta + busyDelta;
    if (total == 0) return 0;
    return static_cast<int32_t>(255 - idleDelta * 255 / total);
}

bool CPUsage::ReadCPUStat()
{
    std::ifstream in("/proc/stat");
    std::string label;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0;
    if (!(in >> label >> user >> nice >> system >> idle) || label != "cpu") return false;
    fReadCount.fetch_add(1, std::memory_order_relaxed);
    const int32_t usage = ComputeUsage(fPrevUserNice, fPrevSystem, fPrevIdle, user + nice, system, idle);
    fUsage.store(usage, std::memory_order_release);
    fPrevUserNice = user + nice;
    fPrevSystem = system;
    fPrevIdle = idle;
    return true;
}

int32_t CPUsage::Sampling()
{
    bool expected = false;
    if (!fSampling.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return fUsage.load(std::memory_order_acquire);
    const uint32_t now = static_cast<uint32_t>(MicroTick::CurrentMicroSec() / 1000);
    if (now - fLastReading.load(std::memory_order_relaxed) >= kMinIntervalMs) {
        fLastReading.store(now, std::memory_order_relaxed);
        ReadCPUStat();
    }
    fSampling.store(false, std::memory_order_release);
    return fUsage.load(std::memory_order_acquire);
}

} // namespace Vireo
