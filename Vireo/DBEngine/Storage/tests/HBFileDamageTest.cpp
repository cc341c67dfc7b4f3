// Damaged copies of a real database file: bytes flipped in page headers, page contents and the
// file header, pages zeroed, pages swapped, the file cut short. Each copy is opened and read back
// by key and by a scan, on both access methods, plain and encrypted. A read either gives the
// stored value or the damage shows as an error (the open fails, or the file is closed by force
// with an error). The exceptions are what no check can see: a changed byte inside a plain page's
// entries or its free-space count (plain pages carry no checksum), and, on the slot path, two data
// pages swapped whole (a known gap: the index still routes to the page number). No copy may cost
// more than a second of CPU to read; opening may take longer for the key derivation of an
// encrypted file under the sanitizers.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <time.h>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;
using EngineTest::KeyOf;
using EngineTest::PathOf;
using EngineTest::ReadAll;
using EngineTest::WriteAll;

constexpr uint32_t kPageSize = 4096;

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string KeyName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "k%04d", i);
    return name;
}

// Every tenth value is long (stored in chunks); the others fill pages with small entries.
std::string ValueOf(int i)
{
    const size_t length = i % 10 == 0 ? 2500 + size_t(i) : 30 + size_t(i * 7 % 300);
    std::string value(length, '\0');
    for (size_t j = 0; j < length; ++j)
        value[j] = static_cast<char>((j * 131 + size_t(i) * 7 + j / 251) & 0xFF);
    return value;
}

constexpr int kValues = 250;

struct Damage
{
    std::string name;
    Bytes bytes;
    // A plain page's value bytes may have changed: a wrong value cannot be told from a right one.
    bool valueBytesMayChange = false;
    // Two whole pages changed places.
    bool swapped = false;
};

std::vector<Damage> DamagedCopies(const Bytes& original, bool encrypted)
{
    std::vector<Damage> copies;
    const uint32_t pages = static_cast<uint32_t>(original.size() / kPageSize);
    auto add = [&](std::string name, Bytes bytes, bool inValues = false) {
        copies.push_back({std::move(name), std::move(bytes), inValues && !encrypted});
    };
    auto flip = [&](uint64_t offset, const std::string& what, bool inValues = false) {
        if (offset >= original.size()) return;
        Bytes bytes = original;
        bytes[offset] ^= 0x5A;
        add("flip " + what + " at " + std::to_string(offset), std::move(bytes), inValues);
    };
    // The file header: magic, kind, block size, encryption record, clean marker, SCN.
    for (uint64_t offset : {3u, 19u, 22u, 60u, 200u, 2048u, 2057u})
        flip(offset, "header");
    // Every third page keeps the run short; the pages differ enough (root, index, data, chunks).
    for (uint32_t page = 1; page < pages; page += 3) {
        const uint64_t at = uint64_t(page) * kPageSize;
        // Page header: modification count, previous and next links, level, free space.
        flip(at + 7, "prev link of page " + std::to_string(page));
        flip(at + 11, "next link of page " + std::to_string(page));
        flip(at + 13, "level of page " + std::to_string(page));
        flip(at + 15, "free space of page " + std::to_string(page), true);
        for (uint32_t inside : {40u, 2100u})
            flip(at + inside, "data of page " + std::to_string(page), true);
        Bytes zeroed = original;
        std::memset(zeroed.data() + at, 0, kPageSize);
        add("zeroed page " + std::to_string(page), std::move(zeroed));
        if (page + 1 < pages) {
            Bytes swapped = original;
            std::swap_ranges(swapped.begin() + at, swapped.begin() + at + kPageSize, swapped.begin() + at + kPageSize);
            add("swapped pages " + std::to_string(page) + " and " + std::to_string(page + 1), std::move(swapped));
            copies.back().swapped = true;
        }
        if (page % 2 == 1) add("cut at page " + std::to_string(page), Bytes(original.begin(), original.begin() + at));
        add("cut inside page " + std::to_string(page), Bytes(original.begin(), original.begin() + at + 1000));
    }
    return copies;
}

// The parameters: page-level locking, encrypted.
class HBFileDamageTest : public EngineTest::EngineFixture<::testing::TestWithParam<std::tuple<bool, bool>>>
{
protected:
    HBFileDamageTest() : EngineFixture("hbdamage", u"damage key") {}
    bool PageLevelLocking() const override { return std::get<0>(GetParam()); }
    bool Encrypted() const { return std::get<1>(GetParam()); }
};

std::string DamageName(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info)
{
    return std::string(std::get<0>(info.param) ? "PageLocked" : "Slots") + (std::get<1>(info.param) ? "Encrypted" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(Regimes, HBFileDamageTest,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(false, true)), DamageName);

} // namespace

TEST_P(HBFileDamageTest, DamageIsReportedOrHarmless)
{
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kValues; ++i)
        expected[KeyName(i)] = ValueOf(i);
    {
        HBFile& file = MakeFile("original.qbd12", Encrypted());
        HBPosition root(&file);
        for (const auto& [name, value] : expected)
            root.Put(KeyOf({name}), value.data(), static_cast<unsigned>(value.size()));
        ASSERT_FALSE(file.Close());
    }
    const Bytes original = ReadAll(fFolder / "original.qbd12");
    ASSERT_GT(original.size(), 10u * kPageSize);

    const std::string copyPath = fFolder / "copy.qbd12";
    std::vector<std::string> faults;
    int opened = 0;
    for (const Damage& damage : DamagedCopies(original, Encrypted())) {
        WriteAll(copyPath, damage.bytes);
        if (damage.swapped && !PageLevelLocking()) continue;
        const double opening = ThreadCpuSeconds();
        HBFile file(PathOf(copyPath));
        if (file.Open(File::kPermission_Read)) continue; // refused: the damage was seen
        const double start = ThreadCpuSeconds();
        if (start - opening > 3.0) faults.push_back(damage.name + ": opening took " + std::to_string(start - opening) + " s");
        ++opened;
        std::vector<std::string> silent;
        {
            HBPosition root(&file);
            // Point reads.
            for (const auto& [name, value] : expected) {
                std::string back;
                const unsigned answer = root.GetValue(KeyOf({name}), back);
                if (file.IsForceClosed()) break;
                if (answer == HBPosition::kAbsent) {
                    if (!damage.valueBytesMayChange) silent.push_back("missing " + name);
                }
                else if (back != value && !damage.valueBytesMayChange) {
                    silent.push_back("wrong value at " + name);
                }
            }
            // A scan from the first key.
            if (!file.IsForceClosed()) {
                HBPosition scan(&file);
                scan.GetBegin();
                HBKey<255> key;
                size_t seen = 0;
                for (;;) {
                    std::string value;
                    StringProxy<char> proxy(value);
                    const unsigned answer = scan.GetNext(key, proxy);
                    if (answer == HBPosition::kAbsent || file.IsForceClosed()) break;
                    std::string name(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
                    const auto found = expected.find(name);
                    if (found == expected.end()) {
                        if (!damage.valueBytesMayChange) silent.push_back("unknown key in scan");
                        continue;
                    }
                    ++seen;
                    if (answer == HBPosition::kValue && value != found->second && !damage.valueBytesMayChange)
                        silent.push_back("wrong value in scan at " + name);
                }
                if (!file.IsForceClosed() && seen < expected.size() && !damage.valueBytesMayChange)
                    silent.push_back("scan stopped after " + std::to_string(seen) + " keys");
            }
        }
        const bool reported = file.IsForceClosed();
        if (file.IsOpen()) file.Close();
        const double cpu = ThreadCpuSeconds() - start;
        if (!reported && !silent.empty())
            faults.push_back(damage.name + ": " + silent.front() + " (" + std::to_string(silent.size()) + " faults)");
        if (cpu > 1.0) faults.push_back(damage.name + ": " + std::to_string(cpu) + " s of CPU");
    }
    EXPECT_GT(opened, 0);
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
}
