#include "Vireo/Support/Machines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Vireo/Support/Thread.h"

namespace fs = std::filesystem;
using namespace Vireo;

namespace {

std::string UTF8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

bool IsUpperHex(const unistring& text)
{
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

TEST(MachinesTest, MajorVersionIsTheFirstRunOfDigits)
{
    ApplicationInfo& info = ApplicationInfo::GetInstance();
    if (info.GetApplicationType() == ApplicationInfo::kAppTypeUnset) {
        EXPECT_TRUE(info.GetMajorVersionString().empty());
    }
    struct Case
    {
        const char16_t* version;
        const char* major;
    };
    const Case cases[] = {{u"vAVI Engine 17.0.2", "17"},
                          {u"no digits", ""},
                          {u"", ""},
                          {u"2024", "2024"},
                          {u"v\u00E9 9.1", "9"}};
    for (const Case& c : cases) {
        info.SetApplicationInfo(c.version, 5);
        EXPECT_EQ(UTF8(info.GetMajorVersionString()), c.major);
        EXPECT_EQ(info.GetVersionString(), unistring(c.version));
    }
    EXPECT_EQ(info.GetApplicationType(), 5);
    EXPECT_EQ(info.GetExecutableType(), 16u);
    EXPECT_EQ(ApplicationInfo::MaskExeType(0x1234), 4u);
}

TEST(MachinesTest, OnlySomeTypesRaiseTheOpenFileLimit)
{
    for (int type : {3, 4, 6, 7, 8, 99})
        EXPECT_TRUE(ApplicationInfo::RaisesOpenFileLimit(type)) << type;
    for (int type : {0, 1, 2, 5, 9, 100})
        EXPECT_FALSE(ApplicationInfo::RaisesOpenFileLimit(type)) << type;

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ApplicationInfo::GetInstance().SetApplicationInfo(u"x 1", 5);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, lowered.rlim_cur);
    ApplicationInfo::GetInstance().SetApplicationInfo(u"x 1", 99);
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_GE(now.rlim_cur, lowered.rlim_cur);
    if (before.rlim_max > 256) {
        EXPECT_GT(now.rlim_cur, lowered.rlim_cur);
    }
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(MachinesTest, SetupFillsSaneFigures)
{
    Thread::InitializeSupport(); // runs Machine::Setup
    EXPECT_FALSE(Machine::GetPersistentID().empty());
    Machine::Setup(); // a second call does nothing
    const unistring id = Machine::GetPersistentID();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(IsUpperHex(id));
    EXPECT_EQ(id, Machine::MakePersistentID(Machine::PlatformGetUUID()));
    if (fs::exists("/etc/os-release") || fs::exists("/usr/lib/os-release")) {
        EXPECT_FALSE(Machine::GetOSVersion().empty());
    }
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE(Machine::Has128BitInstructions());
#endif
    EXPECT_GE(Machine::GetProcessorCountInternal(), 1);
    EXPECT_EQ(Machine::sCPU, Machine::GetProcessorCountInternal());
    const uint64_t physical = Machine::GetPhysicalMemorySize();
    EXPECT_GT(physical, 16u);
    EXPECT_LE(Machine::GetAvailableMemorySize(), physical);
    unistring names;
    const uint32_t count = Machine::GetNetInterfaceCount(names);
    EXPECT_NE(count, Machine::kNoInterfaceList);
    if (count > 0) {
        EXPECT_NE(UTF8(names).find("_"), std::string::npos);
    }
    Thread::ShutdownSupport();
}

TEST(MachinesTest, PersistentIDIsTheDigestOfTheUUIDText)
{
    // MD5 of no bytes, and of "A" fed as 00 41.
    EXPECT_EQ(UTF8(Machine::MakePersistentID(unistring())), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(UTF8(Machine::MakePersistentID(u"A")), "D5AAFAF745D53F3699F1315114FD6730");
    EXPECT_EQ(UTF8(Machine::MachineIDToUUID("0123456789abcdef0123456789ABCDEF\n")),
              "01234567-89AB-CDEF-0123-456789ABCDEF");
    for (const char* bad :
         {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"})
        EXPECT_TRUE(Machine::MachineIDToUUID(bad).empty()) << bad;
    const unistring uuid = Machine::PlatformGetUUID();
    if (!uuid.empty()) {
        EXPECT_EQ(uuid.size(), 36u);
    }
}

class MachinesFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vireo-machine-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(fRoot, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(fRoot + "/" + name, std::ios::binary) << bytes;
        return fRoot + "/" + name;
    }
    std::string fRoot;
};

TEST_F(MachinesFileTest, OSReleaseGivesTheVersionTexts)
{
    unistring full, brief;
    ASSERT_TRUE(Machine::ReadOSVersion(
        Write("os", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian \\\"GNU\\\"/Linux\"\n"
                    "VERSION_ID=\"12\"\n# comment=1\nBUILD_ID=rolling\n"),
        full, brief));
    EXPECT_EQ(UTF8(full), "Debian \"GNU\"/Linux 12 (rolling)");
    EXPECT_EQ(UTF8(brief), "12");

    // Too large, missing or nameless files leave both texts empty.
    EXPECT_FALSE(
        Machine::ReadOSVersion(Write("big", "NAME=x\nVERSION_ID=1\n" + std::string(4096, '#')), full, brief));
    EXPECT_TRUE(full.empty() && brief.empty());
    EXPECT_FALSE(Machine::ReadOSVersion(fRoot + "/missing", full, brief));
    EXPECT_FALSE(Machine::ReadOSVersion(Write("noname", "VERSION_ID=1\n"), full, brief));
    // Exactly the limit is still read.
    std::string exact = "NAME=Lin\nVERSION_ID=7\nBUILD_ID=b\n";
    exact += std::string(4096 - exact.size() - 1, '#') + "\n";
    ASSERT_EQ(exact.size(), 4096u);
    EXPECT_TRUE(Machine::ReadOSVersion(Write("exact", exact), full, brief));
    EXPECT_EQ(UTF8(full), "Lin 7 (b)");
}

TEST(MachinesTest, InterfaceListsAreCountedAndNamed)
{
    // Two interfaces with one IPv4 and one IPv6 address each, a down one, a null address and
    // two link-layer entries (one Ethernet, one loopback).
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    sockaddr_ll ether{};
    ether.sll_family = AF_PACKET;
    ether.sll_hatype = ARPHRD_ETHER;
    ether.sll_halen = 6;
    const unsigned char mac[6] = {0x00, 0x1a, 0x2B, 0xc0, 0xff, 0x09};
    std::copy(mac, mac + 6, ether.sll_addr);
    sockaddr_ll loop = ether;
    loop.sll_hatype = ARPHRD_LOOPBACK;

    char eth0[] = "eth0", wlan0[] = "wlan0", down0[] = "down0", null0[] = "null0";
    ifaddrs entries[8] = {};
    auto set = [&](int i, char* name, unsigned flags, sockaddr* address) {
        entries[i].ifa_name = name;
        entries[i].ifa_flags = flags;
        entries[i].ifa_addr = address;
        entries[i].ifa_next = i + 1 < 8 ? &entries[i + 1] : nullptr;
    };
    set(0, eth0, IFF_UP, reinterpret_cast<sockaddr*>(&v4));
    set(1, eth0, IFF_UP, reinterpret_cast<sockaddr*>(&v6));
    set(2, wlan0, IFF_UP | IFF_RUNNING, reinterpret_cast<sockaddr*>(&v4));
    set(3, wlan0, IFF_POINTOPOINT, reinterpret_cast<sockaddr*>(&v6));
    set(4, down0, 0, reinterpret_cast<sockaddr*>(&v4));
    set(5, null0, IFF_UP, nullptr);
    set(6, eth0, IFF_UP, reinterpret_cast<sockaddr*>(&ether));
    set(7, eth0, IFF_UP, reinterpret_cast<sockaddr*>(&loop));

    unistring names = u"pre:";
    EXPECT_EQ(Machine::CountNetInterfaces(entries, names), 4u);
    EXPECT_EQ(UTF8(names), "pre:eth0_4:eth0_6:wlan0_4:wlan0_6:");

    unistring macs = u"stale";
    Machine::CollectMACAddresses(entries, macs);
    EXPECT_EQ(UTF8(macs), "00:1a:2b:c0:ff:09");
    entries[7].ifa_addr = reinterpret_cast<sockaddr*>(&ether);
    Machine::CollectMACAddresses(entries, macs);
    EXPECT_EQ(UTF8(macs), "00:1a:2b:c0:ff:09\r00:1a:2b:c0:ff:09");
    Machine::CollectMACAddresses(nullptr, macs);
    EXPECT_TRUE(macs.empty());
}

TEST(MachinesTest, UsageComesFromTickDeltasAndIsSampledAtMostOnceASecond)
{
    EXPECT_EQ(CPUsage::ComputeUsage(0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(CPUsage::ComputeUsage(100, 50, 1000, 100, 50, 1100), 0);    // all idle
    EXPECT_EQ(CPUsage::ComputeUsage(100, 50, 1000, 150, 100, 1000), 255); // all busy
    EXPECT_EQ(CPUsage::ComputeUsage(0, 0, 0, 30, 20, 50), 255 - 50 * 255 / 100);
    EXPECT_EQ(CPUsage::ComputeUsage(100, 50, 1000, 10, 5, 900), 0); // counters reset

    CPUsage& usage = CPUsage::GetInstance();
    EXPECT_GE(usage.GetReadCount(), 1u);
    const uint32_t reads = usage.GetReadCount();
    const int32_t first = usage.Sampling();
    const uint32_t between = usage.GetReadCount();
    const int32_t second = usage.Sampling();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 255);
    // Two calls within a second read the host at most once between them.
    EXPECT_LE(usage.GetReadCount(), reads + 1);
    if (usage.GetReadCount() == between) {
        EXPECT_EQ(first, second);
    }
}

} // namespace
