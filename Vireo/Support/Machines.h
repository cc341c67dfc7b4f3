// ApplicationInfo, Machine and CPUsage: what the program and the computer are. ApplicationInfo
// holds the version text and application type the program sets at start-up; Machine collects the
// operating-system version texts (from os-release), a persistent machine identifier (an MD5 of the
// machine id), processor and memory figures (sysconf) and network interface facts (getifaddrs);
// CPUsage samples how busy the processors are (/proc/stat), at most once a second.
//
// Thread-safety: ApplicationInfo is set once at start-up and read afterwards. Machine::Setup runs
// once, when the threading support starts; its texts are guarded and may be read from any thread.
// CPUsage::Sampling may be called from any thread; only one thread reads the host at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Vireo/Support/Unicode.h"

struct ifaddrs;

namespace Vireo {

class ApplicationInfo
{
public:
    using AppType = int32_t;
    using ExeType = uint32_t;
    static constexpr AppType kAppTypeUnset = 100;

    static ApplicationInfo& GetInstance();

    // Types 3, 4, 6, 7, 8 and 99 also raise the process's open-file limit.
    void SetApplicationInfo(const unistring& version, AppType type);
    unistring GetVersionString() const;
    AppType GetApplicationType() const { return fAppType.load(std::memory_order_acquire); }
    // The first run of decimal digits of the version text, or an empty text.
    unistring GetMajorVersionString() const;
    ExeType GetExecutableType() const { return 16; }
    static ExeType MaskExeType(ExeType type) { return type & 0xF; }
    // Whether SetApplicationInfo raises the open-file limit for the type.
    static bool RaisesOpenFileLimit(AppType type);

private:
    ApplicationInfo() = default;
    mutable std::mutex fLock;
    unistring fVersion;
    std::atomic<AppType> fAppType{kAppTypeUnset};
};

class Machine
{
public:
    static constexpr uint32_t kNoInterfaceList = 0xFFFFFFFFu;
    // At most this much of the system version file is read.
    static constexpr size_t kMaxVersionFileSize = 4096;

    // Fills the version texts, the vector flag and the persistent identifier; only the first call acts.
    static void Setup();
    static unistring GetOSVersion();
    static unistring GetOSShortVersion();
    static unistring GetPersistentID();
    static bool Has128BitInstructions() { return sHas128Bit.load(std::memory_order_acquire); }

    static int32_t GetProcessorCountInternal();
    static uint64_t GetPhysicalMemorySize();
    static uint64_t GetAvailableMemorySize();

    // Hardware addresses of the Ethernet-type interfaces, "xx:xx:xx:xx:xx:xx", separated by CR.
    static void GetMACAddresses(unistring& out);
    // Appends "name_4:", "name_6:" or "name_p:" for each address of an interface that is up (or
    // point-to-point); the number appended, or kNoInterfaceList when the list cannot be read.
    static uint32_t GetNetInterfaceCount(unistring& names);
    // The same over a given list (null entries and entries without an address are skipped).
    static void CollectMACAddresses(const struct ifaddrs* list, unistring& out);
    static uint32_t CountNetInterfaces(const struct ifaddrs* list, unistring& names);

    // The machine's identity as upper-case UUID text, from the machine id; empty when unreadable.
    static unistring PlatformGetUUID();
    static void SetPersistentID();
    // 32 upper-case hexadecimal digits of the MD5 of the UUID text's units, each high byte first.
    static unistring MakePersistentID(const unistring& uuid);

    // Reads an os-release file of at most kMaxVersionFileSize bytes: full gets NAME, " ",
    // VERSION_ID, " (" build ")"; brief gets VERSION_ID. False (both empty) when it cannot be read,
    // is larger, or names no product.
    static bool ReadOSVersion(const std::string& path, unistring& full, unistring& brief);
    // The text of a 32-hexadecimal-digit machine id as a UUID, or empty when malformed.
    static unistring MachineIDToUUID(const std::string& text);

    static int32_t sCPU;

private:
    static std::atomic<int32_t> sSetUp;
    static std::atomic<bool> sHas128Bit;
    static std::mutex sLock;
    static unistring sOSVersion;
    static unistring sOSShortVersion;
    static unistring sPersistentID;
};

class CPUsage
{
public:
    static constexpr uint32_t kMinIntervalMs = 1000;

    static CPUsage& GetInstance();

    // 0 (idle) to 255 (fully busy), refreshed at most once a second.
    int32_t Sampling();
    // Takes a reading; true when the host answered.
    bool ReadCPUStat();
    // The usage from two readings of cumulative ticks (exposed for its arithmetic).
    static int32_t ComputeUsage(uint64_t previousUserNice, uint64_t previousSystem, uint64_t previousIdle,
                                uint64_t userNice, uint64_t system, uint64_t idle);
    // How many times the host was read.
    uint32_t GetReadCount() const { return fReadCount.load(std::memory_order_relaxed); }

private:
    CPUsage();
    uint64_t fPrevUserNice = 0;
    uint64_t fPrevSystem = 0;
    uint64_t fPrevIdle = 0;
    std::atomic<bool> fSampling{false};
    std::atomic<uint32_t> fLastReading{0};
    std::atomic<int32_t> fUsage{0};
    std::atomic<uint32_t> fReadCount{0};
};

} // namespace Vireo
