// Database files on disk with the storage engine running: creation, clean and unclean closes,
// the opening flags, foreign and older files, compaction, the free list, the pad, lock holders
// and the guest cache folder.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HBPad.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Directory.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestTree.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

struct TempFolder : EngineTest::TempFolder {
    TempFolder() : EngineTest::TempFolder("hbfile") {}
};

using EngineTest::PathOf;
using EngineTest::ReadAll;
using EngineTest::WriteAll;

uint64_t StoredSCN(const Bytes& file)
{
    uint64_t scn = 0;
    for (int i = 0; i < 8; ++i) scn = (scn << 8) | file[2050 + i];
    return scn;
}

HCacheMgr& Cache() { return HBEngine::sEngine->GetCache(); }

const unsigned char kValueKey[] = {1, 'v'};

// A new data page holding one 8-byte value.
uint32_t AddValuePage(HBFile& file, uint64_t value)
{
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    EXPECT_NE(frame, nullptr);
    if (frame == nullptr) return 0;
    unsigned char data[8];
    for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    BlobProxy proxy(data, 8);
    EXPECT_TRUE(frame->GetPage()->InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), kValueKey, proxy, 8, false));
    Cache().UnpinPage(1, frame, true);
    return page;
}

bool ReadValue(HBFile& file, uint32_t page, uint64_t& value)
{
    HFrame* frame = Cache().PinPage(1, &file, page, 0);
    if (frame == nullptr) return false;
    unsigned char data[8] = {};
    BlobProxy proxy(data, 8);
    frame->GetPage()->GetSlotData(HSlotPos(1, 0), proxy);
    Cache().UnpinPage(1, frame, false);
    value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
    return true;
}

bool SetValue(HBFile& file, uint32_t page, uint64_t value)
{
    HFrame* frame = Cache().PinPage(1, &file, page, 0);
    if (frame == nullptr) return false;
    unsigned char data[8];
    for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    BlobProxy proxy(data, 8);
    frame->GetPage()->ModifyData(HSlotPos(1, 0), proxy, 8);
    Cache().UnpinPage(1, frame, true);
    return true;
}

void FreePageNumber(HBFile& file, uint32_t page)
{
    HFrame* frame = Cache().PinPage(1, &file, page, 0);
    ASSERT_NE(frame, nullptr);
    Cache().FreePage(frame);
}

uint32_t RootLastPage(HBFile& file)
{
    HFrame* frame = Cache().PinPage(1, &file, 1, 0);
    if (frame == nullptr) return 0;
    const uint32_t last = frame->GetPage()->Header().fNextPage;
    Cache().UnpinPage(1, frame, false);
    return last;
}

HBKey<255> TreeKey(int n) { return EngineTest::TreeKey('k', n); }

// Stores (or deletes) 200-byte values filled with n's low byte through the navigator.
bool PutTreeValues(HBFile& file, int from, int to, bool erase = false)
{
    return EngineTest::PutTreeValues(file, 'k', from, to, erase);
}

class HBFileEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { HBEngine::Startup(true, 8192, nullptr, false); }
    void TearDown() override { HBEngine::Shutdown(); }

    // A clean file with `pages` value pages after the two pages of a new tree.
    std::string MakeFile(const std::string& name, int pages, std::vector<uint32_t>* numbers = nullptr)
    {
        const std::string posix = fFolder / name;
        HBFile file(PathOf(posix));
        EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        for (int i = 0; i < pages; ++i) {
            const uint32_t page = AddValuePage(file, 1000 + i);
            if (numbers != nullptr) numbers->push_back(page);
        }
        EXPECT_FALSE(file.Close());
        return posix;
    }

    // A clean file whose tree holds values 0 .. count-1.
    std::string MakeTreeFile(const std::string& name, int count)
    {
        const std::string posix = fFolder / name;
        HBFile file(PathOf(posix));
        EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        EXPECT_TRUE(PutTreeValues(file, 0, count));
        EXPECT_FALSE(file.Close());
        return posix;
    }

    TempFolder fFolder;
};

} // namespace

TEST_F(HBFileEngineTest, CreateCloseReopenClean)
{
    std::vector<uint32_t> pages;
    const std::string posix = MakeFile("a.qbd12", 5, &pages);
    ASSERT_EQ(pages, (std::vector<uint32_t>{3, 4, 5, 6, 7}));
    Bytes bytes = ReadAll(posix);
    ASSERT_EQ(bytes.size(), 8u * 4096);
    EXPECT_EQ(bytes[19], '7');
    EXPECT_EQ(bytes[2048], 0xAC);
    const uint64_t scn = StoredSCN(bytes);
    EXPECT_GT(scn, 0u);

    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    EXPECT_TRUE(file.IsLayoutEstablished());
    EXPECT_TRUE(file.IsClean());
    EXPECT_EQ(file.GetSCN(), scn);
    EXPECT_EQ(file.GetUsableBytes(), 4076);
    // Opening a clean file writes nothing: the marker stays until the first page write.
    EXPECT_EQ(ReadAll(posix)[2048], 0xAC);
    for (size_t i = 0; i < pages.size(); ++i) {
        uint64_t value = 0;
        ASSERT_TRUE(ReadValue(file, pages[i], value));
        EXPECT_EQ(value, 1000 + i);
    }
    EXPECT_EQ(RootLastPage(file), 7u);

    ASSERT_TRUE(SetValue(file, pages[0], 77));
    ASSERT_FALSE(file.Flush());
    EXPECT_EQ(ReadAll(posix)[2048], 0) << "the first page write marks the file in use";
    EXPECT_TRUE(file.IsCleanCloseCleared());
    ASSERT_FALSE(file.Close());
    bytes = ReadAll(posix);
    EXPECT_EQ(bytes[2048], 0xAC);
    EXPECT_GT(StoredSCN(bytes), scn);

    HBFile again(PathOf(posix));
    ASSERT_FALSE(again.Open(File::kPermission_Read));
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(again, pages[0], value));
    EXPECT_EQ(value, 77u);
    EXPECT_FALSE(again.Close());
    EXPECT_EQ(again.Close(), kHBErrNotOpen);

    HBFile never(PathOf(posix));
    EXPECT_EQ(never.Close(), kHBErrNotOpen);
}

TEST_F(HBFileEngineTest, UncleanFileByOpeningFlags)
{
    const std::string posix = MakeTreeFile("b.qbd12", 100);
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 100, 150));
        ASSERT_FALSE(file.Flush());
        // As after a crash: closed without the clean mark.
        file.ForceClose(Error(kHBErrPageUnreadable));
        EXPECT_FALSE(file.IsOpen());
    }
    const Bytes crashed = ReadAll(posix);
    ASSERT_EQ(crashed[2048], 0);

    struct Case {
        uint32_t flags;
        File::Permission permission;
        int result;
        unsigned char markerAfter;
    } cases[] = {
        {HBFile::kOpenRefuseUnclean, File::kPermission_ReadWrite, kHBErrNotClean, 0},
        {HBFile::kOpenRefuseUnclean | HBFile::kOpenVerifyAlways, File::kPermission_Read, kHBErrNotClean, 0},
        // Read-only without a lock never verifies and never writes.
        {HBFile::kOpenRefuseUnclean, File::kPermission_ReadUnlocked, 0, 0},
        // Otherwise the file is verified and stays marked in use until a clean close.
        {0, File::kPermission_ReadWrite, 0, 0},
    };
    for (const Case& c : cases) {
        WriteAll(posix, crashed);
        HBFile file(PathOf(posix));
        file.SetOpeningFlags(c.flags);
        EXPECT_EQ(file.Open(c.permission), c.result) << c.flags << " " << c.permission;
        EXPECT_EQ(file.IsOpen(), c.result == 0);
        EXPECT_EQ(ReadAll(posix)[2048], c.markerAfter) << c.flags;
        if (c.result == 0 && c.permission == File::kPermission_ReadWrite) {
            EXPECT_TRUE(file.IsCleanCloseCleared());
            EXPECT_FALSE(file.Close());
            EXPECT_EQ(ReadAll(posix)[2048], 0xAC) << "a clean close after verification marks the file clean";
        } else {
            file.Close();
        }
    }
}

TEST_F(HBFileEngineTest, ForeignAndOlderFiles)
{
    Bytes old(3 * 4096, 0);
    std::memcpy(old.data(), kSmallBlkHeader1, 19);
    old[19] = '3';
    old[22] = 0x10;
    Bytes current(3 * 4096, 0);
    std::memcpy(current.data(), kSmallBlkHeader1, 19);
    current[19] = '7';
    current[22] = 0x10;
    struct Case {
        const char* name;
        Bytes bytes;
        int open;
        int forceOpen;
    } cases[] = {
        {"older layout", old, kHBErrOldLayoutOpen, kHBErrOldLayout},
        {"zeros", Bytes(3 * 4096, 0), kHBErrNotDatabase, kHBErrNotDatabase},
        {"short", Bytes(100, 0xAC), kHBErrNotDatabase, kHBErrNotDatabase},
        {"text", Bytes(5000, 'x'), kHBErrNotDatabase, kHBErrNotDatabase},
        {"empty", Bytes(), kHBErrNotDatabase, kHBErrNotDatabase},
    };
    for (const Case& c : cases) {
        const std::string posix = fFolder / "f.qbd12";
        WriteAll(posix, c.bytes);
        HBFile file(PathOf(posix));
        EXPECT_EQ(file.Open(File::kPermission_ReadWrite), c.open) << c.name;
        EXPECT_FALSE(file.IsOpen()) << c.name;
        EXPECT_EQ(file.ForceOpen(File::kPermission_ReadWrite), c.forceOpen) << c.name;
        EXPECT_FALSE(file.IsOpen()) << c.name;
        EXPECT_EQ(ReadAll(posix), c.bytes) << c.name << ": a refused file is left untouched";
    }
    HBFile missing(PathOf(fFolder / "missing.qbd12"));
    EXPECT_TRUE(missing.Open(File::kPermission_Read));
    EXPECT_FALSE(std::filesystem::exists(fFolder / "missing.qbd12"));
}

TEST_F(HBFileEngineTest, ForceOpenUsesStandardBlockSize)
{
    const std::string posix = MakeFile("c.qbd12", 2);
    Bytes bytes = ReadAll(posix);
    bytes[22] = 0x20; // the header now claims 8,192-byte blocks
    WriteAll(posix, bytes);
    HBFile file(PathOf(posix));
    ASSERT_EQ(file.ForceOpen(File::kPermission_ReadWrite).GetCode(), 0);
    EXPECT_EQ(file.GetBlockSize(), 4096u);
    EXPECT_EQ(file.GetPage1Offset(), 4096u);
    EXPECT_EQ(file.GetUsableBytes(), 4076);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, 3, value));
    EXPECT_EQ(value, 1000u);
    file.Close();
}

TEST_F(HBFileEngineTest, RemoteFilesAreNotOpenedHere)
{
    UniversalPath path(UniversalPath::kType_QBNet, u"", u"hosted.qbd12");
    HBFile file(path);
    EXPECT_EQ(file.GetState(), HBFile::kStateRemote);
    EXPECT_LT(file.GetFileNumber(), 0);
    EXPECT_EQ(file.Open(File::kPermission_ReadWrite), kHBErrRemoteOpen);
    EXPECT_EQ(file.CreateOpen(nullptr, nullptr), kHBErrRemoteCreate);
    EXPECT_EQ(file.ForceOpen(File::kPermission_ReadWrite), kHBErrRemoteCreate);
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileEngineTest, CompactionCutsFreePagesAtTheEnd)
{
    std::vector<uint32_t> pages;
    const std::string posix = MakeFile("d.qbd12", 8, &pages); // pages 3..10
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        for (uint32_t page : {8u, 9u, 10u}) FreePageNumber(file, page);
        EXPECT_EQ(file.GetFreePageCount(), 3u);
        ASSERT_FALSE(file.Close());
    }
    Bytes bytes = ReadAll(posix);
    EXPECT_EQ(bytes.size(), 8u * 4096) << "pages 0..7 remain";
    EXPECT_EQ(bytes[2048], 0xAC);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    EXPECT_EQ(RootLastPage(file), 7u);
    for (uint32_t page = 3; page <= 7; ++page) {
        uint64_t value = 0;
        ASSERT_TRUE(ReadValue(file, page, value));
        EXPECT_EQ(value, 1000u + page - 3);
    }
    // A new page continues after the last one.
    EXPECT_EQ(AddValuePage(file, 5), 8u);
    file.Close();
}

TEST_F(HBFileEngineTest, CompactionOfReadOnlyFile)
{
    const std::string posix = MakeFile("e.qbd12", 1);
    ASSERT_EQ(link(posix.c_str(), (fFolder / "e-link.qbd12").c_str()), 0);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    Error error = file.RemoveFreeBlocksWithPageLocks(nullptr);
    EXPECT_EQ(error, kHBErrReadOnly);
    ExtendedError detail;
    ASSERT_TRUE(detail.RetrieveIt(error));
    EXPECT_EQ(detail.GetOrdinal(), 2) << "the hard-link count travels with the error";
    file.Close();

    // Two links refuse writing in per-file locking mode.
    HBFile writer(PathOf(posix));
    EXPECT_EQ(writer.Open(File::kPermission_ReadWrite), kHBErrPermission);
    EXPECT_FALSE(writer.IsOpen());
}

TEST_F(HBFileEngineTest, FreeListHandsOutLowestFirst)
{
    HBFile file(PathOf(fFolder / "g.qbd12"));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    for (uint32_t page : {9u, 3u, 70000u, 7u, 3u}) file.AddFreePageNum(page);
    EXPECT_TRUE(file.IsFreePage(7));
    EXPECT_FALSE(file.IsFreePage(8));
    std::vector<uint32_t> order;
    uint32_t page = 0;
    while (file.GetFirstFreePageAndRemove(page)) order.push_back(page);
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 7, 9, 70000}));
    EXPECT_FALSE(file.GetFirstFreePageAndRemove(page));

    // Freed pages come back lowest first through the cache as well.
    const uint32_t a = AddValuePage(file, 1), b = AddValuePage(file, 2), c = AddValuePage(file, 3);
    FreePageNumber(file, c);
    FreePageNumber(file, a);
    EXPECT_EQ(AddValuePage(file, 4), a);
    EXPECT_EQ(AddValuePage(file, 5), c);
    EXPECT_NE(b, 0u);
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileEngineTest, TemporaryKeysCountFromOne)
{
    HBFile file(PathOf(fFolder / "h.qbd12"));
    HBFile::TempKey key;
    for (uint64_t expected = 1; expected <= 300; ++expected) {
        file.GetNextTempKey(key);
        ASSERT_EQ(key.GetSerialKeyValue(), expected);
    }
    HBFile other(PathOf(fFolder / "i.qbd12"));
    other.GetNextTempKey(key);
    EXPECT_EQ(key.GetSerialKeyValue(), 1u);
}

TEST_F(HBFileEngineTest, TemporaryKeysStartAgainAtOneBeforeOutgrowingEightBytes)
{
    // The first serial whose key takes more than 8 bytes.
    auto length = [](uint64_t serial) {
        HBFile::TempKey key;
        key.SetSerialKeyValue(serial);
        return key.Length();
    };
    uint64_t low = 1, high = 1;
    while (length(high) <= 8) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        (length(middle) <= 8 ? low : high) = middle;
    }
    HBFile file(PathOf(fFolder / "t.qbd12"));
    HBFile::TempKey key;
    file.SetNextTempKeyForTesting(low - 1);
    for (uint64_t expected : {low - 1, low, high, uint64_t(1), uint64_t(2)}) {
        file.GetNextTempKey(key);
        EXPECT_EQ(key.GetSerialKeyValue(), expected);
    }
}

TEST_F(HBFileEngineTest, ANewPageGrowsTheFileAtOnceWhenTheVolumeRunsLow)
{
    const std::string posix = fFolder / "grow.qbd12";
    auto sizeOf = [&posix] {
        struct stat status {};
        return stat(posix.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    };
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    // Plenty of room: the file grows when the page is written.
    HBFile::SetFreeSpaceForTesting([](const HBFile&) -> int64_t { return int64_t(1) << 40; });
    const uint64_t before = sizeOf();
    const uint32_t roomy = AddValuePage(file, 1);
    EXPECT_EQ(sizeOf(), before);
    EXPECT_LT(sizeOf(), (uint64_t(roomy) + 1) * 4096);
    // Under 25 MiB free: the file takes the page's room at once, before anything is written.
    HBFile::SetFreeSpaceForTesting([](const HBFile&) -> int64_t { return 20 << 20; });
    const uint32_t tight = AddValuePage(file, 2);
    EXPECT_EQ(sizeOf(), (uint64_t(tight) + 1) * 4096);
    HBFile::SetFreeSpaceForTesting(nullptr);
    ASSERT_FALSE(file.Close());
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    uint64_t value = 0;
    EXPECT_TRUE(ReadValue(file, tight, value));
    EXPECT_EQ(value, 2u);
    file.Close();
}

TEST_F(HBFileEngineTest, AFailedEarlyGrowthClosesTheFileByForce)
{
    const std::string posix = fFolder / "nogrow.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    ASSERT_FALSE(file.Flush());
    struct stat status {};
    ASSERT_EQ(stat(posix.c_str(), &status), 0);
    // The process may not make files longer than this one is now.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(status.st_size);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    HBFile::SetFreeSpaceForTesting([](const HBFile&) -> int64_t { return 20 << 20; });
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    HBFile::SetFreeSpaceForTesting(nullptr);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(frame, nullptr);
    EXPECT_TRUE(file.IsForceClosed());
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(HBFileEngineTest, LockHoldersTakeTheFileLockOnce)
{
    ASSERT_TRUE(HBEngine::sEngine->IsPerFileLocking());
    HBFile a(PathOf(fFolder / "j.qbd12"));
    HBFile b(PathOf(fFolder / "k.qbd12"));
    auto heldElsewhere = [](HBFile& file) {
        return std::async(std::launch::async, [&file] {
                   if (!file.GetFileLock().TryGrab()) return true;
                   file.GetFileLock().Release();
                   return false;
               }).get();
    };
    {
        HBReadLockHolder read(&a, false);
        EXPECT_TRUE(heldElsewhere(a));
        EXPECT_FALSE(heldElsewhere(b));
        HBWriteLockHolder nested(&a, true); // already held: takes nothing
        nested.Release();
        EXPECT_TRUE(heldElsewhere(a));
    }
    EXPECT_FALSE(heldElsewhere(a));

    // Reading and writing the same file takes its lock once; two files take both.
    HBFile::ReadWriteGrab(&a, &a, nullptr);
    EXPECT_TRUE(heldElsewhere(a));
    a.GetFileLock().Release();
    EXPECT_FALSE(heldElsewhere(a));
    HBFile::ReadWriteGrab(&b, &a, nullptr);
    EXPECT_TRUE(heldElsewhere(a));
    EXPECT_TRUE(heldElsewhere(b));
    a.GetFileLock().Release();
    b.GetFileLock().Release();
}

TEST(HBFilePadTest, WindowIsItsOwnInverse)
{
    HBPad pad(0x12345678u);
    HBPad same(0x12345678u);
    HBPad other(0x12345679u);
    EXPECT_EQ(std::memcmp(pad.GetWindow(1), same.GetWindow(1), HBPad::kWindowSize), 0);
    EXPECT_NE(std::memcmp(pad.GetWindow(1), other.GetWindow(1), HBPad::kWindowSize), 0);
    Bytes block(4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
    const Bytes original = block;
    for (uint32_t page : {1u, 2u, 33u, 0xFFFFFFFFu}) {
        pad.Apply(block.data(), block.size(), page);
        EXPECT_NE(block, original) << page;
        pad.Apply(block.data(), block.size(), page);
        EXPECT_EQ(block, original) << page;
    }
    // Windows lie 256 bytes apart, chosen by page XOR selector, and stay inside the pad.
    const uint8_t* base = pad.GetWindow(pad.GetSelector() & 0x1F);
    EXPECT_EQ(pad.GetWindow((pad.GetSelector() ^ 5) & 0x1F), base + 5 * 256);
    EXPECT_EQ(pad.GetWindow((pad.GetSelector() ^ 31)), base + 31 * 256);
    EXPECT_EQ(pad.GetWindow(pad.GetSelector() ^ 32), base);
    // The bytes look random: every byte value turns up.
    std::vector<int> seen(256);
    for (uint32_t i = 0; i < HBPad::kWindowSize; ++i) seen[base[i]] = 1;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

TEST(HBFileCacheFolderTest, HostNamesBecomeOneSafeFolderName)
{
    struct Case {
        std::u16string host;
        std::u16string folder;
    } cases[] = {
        {u"server.example.com", u"server.example.com"},
        {u"..", u""},
        {u".", u""},
        {u"../../etc", u"_.._etc"},
        {u"a/b", u"a_b"},
        {u".hidden", u"hidden"},
        {u"...x", u"x"},
        {std::u16string(u"a\0b", 3), u"a_b"},
        {u"a\\b", u"a_b"},
        {u"a\nb", u"a_b"},
        {u"", u""},
        {u"192.168.1.10", u"192.168.1.10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HBFile::SanitizeHostName(unistring(c.host)), unistring(c.folder));
    }
    const unistring name = HBFile::SanitizeHostName(unistring(std::u16string(1000, u'h')));
    EXPECT_EQ(name.size(), 255u);
}

TEST(HBFileCacheFolderTest, PurgeDeletesOldCacheFilesOnly)
{
    TempFolder root;
    TempFolder outside;
    namespace fs = std::filesystem;
    const int64_t now = time(nullptr);
    auto make = [](const std::string& posix, int64_t ageDays, int64_t now) {
        WriteAll(posix, Bytes{1, 2, 3});
        struct timeval times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now - ageDays * 24 * 3600);
        times[0].tv_usec = times[1].tv_usec = 0;
        ASSERT_EQ(utimes(posix.c_str(), times), 0);
    };
    fs::create_directories(root / "hostA");
    fs::create_directories(root / "hostB");
    fs::create_directories(root / "current");
    fs::create_directories(root / "hostC/deeper");
    make(root / "top-old.fch", 30, now);
    make(root / "top-new.fch", 3, now);
    make(root / "hostA/old.FCH", 22, now);
    make(root / "hostA/fresh.fch", 20, now);
    make(root / "hostB/old.fch", 40, now);
    make(root / "hostB/other-old.txt", 40, now);
    make(root / "current/old.fch", 40, now);
    make(root / "hostC/deeper/old.fch", 40, now);
    make(outside / "victim.fch", 40, now);
    fs::create_directory_symlink(outside.path, root / "link");
    fs::create_symlink(outside / "victim.fch", root / "file-link.fch");

    Directory folder(PathOf(root.path + "/"));
    HBFile::CleanCachesDirectory(folder, u"current", now);

    EXPECT_FALSE(fs::exists(root / "top-old.fch"));
    EXPECT_TRUE(fs::exists(root / "top-new.fch"));
    EXPECT_FALSE(fs::exists(root / "hostA/old.FCH"));
    EXPECT_TRUE(fs::exists(root / "hostA/fresh.fch"));
    EXPECT_FALSE(fs::exists(root / "hostB/old.fch"));
    EXPECT_TRUE(fs::exists(root / "hostB/other-old.txt"));
    EXPECT_TRUE(fs::exists(root / "hostB"));
    EXPECT_FALSE(fs::exists(root / "current/old.fch"));
    EXPECT_TRUE(fs::exists(root / "current")) << "the current host's folder stays though empty";
    EXPECT_FALSE(fs::exists(root / "hostC")) << "a folder left empty goes";
    EXPECT_TRUE(fs::exists(outside / "victim.fch")) << "links are never followed";
    EXPECT_TRUE(fs::is_symlink(root / "link"));
}

TEST(HBFileCacheFolderTest, CacheFileIsSetUpInItsHostFolder)
{
    TempFolder root;
    HBFile::SetCachesDirectory(Directory(PathOf(root.path + "/")));
    Directory hostFolder;
    ASSERT_FALSE(HBFile::GetCachesDirectoryForHostedFile(u"../escape", true, hostFolder));
    std::string posix;
    ASSERT_FALSE(hostFolder.GetPlatformPath(posix));
    EXPECT_EQ(posix, root / "_escape");
    EXPECT_TRUE(std::filesystem::is_directory(root / "_escape"));

    const std::string cachePath = root / "_escape/QBS_sales.fch";
    HBFile cache(PathOf(cachePath), u"../escape");
    EXPECT_TRUE(cache.isCacheFile());
    EXPECT_TRUE(std::filesystem::exists(cachePath)) << "a missing cache file is created empty";
    HBFile plain(PathOf(root / "sales.qbd12"));
    EXPECT_FALSE(plain.isCacheFile());
    HBFile upper(PathOf(root / "sales.FCH"));
    EXPECT_FALSE(upper.isCacheFile()) << "the extension is compared exactly";
}

TEST_F(HBFileEngineTest, OneObjectOpensAgainAfterClose)
{
    std::vector<uint32_t> pages;
    const std::string posix = MakeFile("l.qbd12", 3, &pages);
    HBFile file(PathOf(posix));
    for (uint64_t round = 1; round <= 3; ++round) {
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite)) << round;
        for (uint32_t page : pages) {
            uint64_t value = 0;
            ASSERT_TRUE(ReadValue(file, page, value)) << round << " " << page;
            EXPECT_EQ(value, round == 1 ? 1000 + page - 3 : round - 1) << round << " " << page;
            ASSERT_TRUE(SetValue(file, page, round));
        }
        ASSERT_FALSE(file.Close()) << round;
        EXPECT_EQ(ReadAll(posix)[2048], 0xAC) << round;
    }
}

TEST_F(HBFileEngineTest, InUseMarkerPrecedesEveryFirstPageWrite)
{
    const std::string posix = MakeFile("m.qbd12", 3);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    const int probe = open(posix.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    int writes = 0, markedClean = 0;
    Cache().SetWriteObserver([&](HBFile* written, uint32_t) {
        if (written != &file) return;
        unsigned char marker = 0xFF;
        if (pread(probe, &marker, 1, 2048) == 1 && marker != 0) ++markedClean;
        ++writes;
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(SetValue(file, 3 + round, 50 + round));
        ASSERT_FALSE(file.Flush());
        // A pause marks the file clean; the next write must mark it in use again first.
        ASSERT_FALSE(file.Pause());
        EXPECT_TRUE(file.IsPaused());
        EXPECT_EQ(ReadAll(posix)[2048], 0xAC) << round;
        EXPECT_EQ(StoredSCN(ReadAll(posix)), file.GetSCN()) << round;
        file.Resume();
        EXPECT_FALSE(file.IsPaused());
        EXPECT_EQ(ReadAll(posix)[2048], 0xAC) << "resuming alone writes nothing";
    }
    Cache().SetWriteObserver(nullptr);
    close(probe);
    EXPECT_GE(writes, 3);
    EXPECT_EQ(markedClean, 0) << "a page reached the disk while the file was marked clean";
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadAll(posix)[2048], 0xAC);
}

TEST_F(HBFileEngineTest, VerificationRepairsWhatItMay)
{
    const std::string posix = MakeTreeFile("n.qbd12", 300);
    const uint32_t last = static_cast<uint32_t>(ReadAll(posix).size() / 4096 - 1);
    ASSERT_GT(last, 5u);
    // A root that records the wrong last page: refused read-only, repaired when writable.
    Bytes bytes = ReadAll(posix);
    bytes[4096 + 11] = static_cast<unsigned char>(last + 3);
    WriteAll(posix, bytes);
    {
        HBFile file(PathOf(posix));
        file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
        EXPECT_EQ(file.Open(File::kPermission_Read), kHBErrDamaged);
        EXPECT_FALSE(file.IsOpen());
    }
    {
        HBFile file(PathOf(posix));
        file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        EXPECT_EQ(RootLastPage(file), last);
        EXPECT_FALSE(file.Close());
    }
    HBFile file(PathOf(posix));
    file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    EXPECT_FALSE(file.Open(File::kPermission_Read)) << "the repair was written";
    file.Close();
}

namespace {

// Answers the key request with the keys of a list in turn.
struct KeyAnswers {
    std::vector<std::u16string> keys;
    bool cancelAt = false;
    int asked = 0;
};

Error AnswerKey(HBFile*, int attempt, unistringSecure& key, bool& keepAsking, bool& remember, void* context)
{
    auto* answers = static_cast<KeyAnswers*>(context);
    ++answers->asked;
    remember = false;
    if (answers->cancelAt && attempt == static_cast<int>(answers->keys.size())) return Error(kHBErrCancelled);
    if (attempt >= static_cast<int>(answers->keys.size())) {
        keepAsking = false;
        return Error(-1);
    }
    key.assign(answers->keys[attempt]);
    keepAsking = true;
    return Error();
}

} // namespace

TEST_F(HBFileEngineTest, EncryptedFileAsksForItsKey)
{
    const std::string posix = fFolder / "secret.qbd12";
    {
        HBEncryptionInfo info;
        ASSERT_FALSE(info.GenerateWithUserKeyAndType(unistringSecure(u"right horse"), 2, 1));
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, &info));
        EXPECT_TRUE(file.IsEncryptionEnabled());
        EXPECT_EQ(file.GetUsableBytes(), 4044);
        AddValuePage(file, 4242);
        ASSERT_FALSE(file.Close());
    }
    const Bytes bytes = ReadAll(posix);
    EXPECT_EQ(bytes[19], 'e');
    EXPECT_EQ(bytes[2048], 0xAC);

    struct Case {
        std::vector<std::u16string> keys;
        bool cancel;
        uint32_t flags;
        int result;
        bool readable;
    } cases[] = {
        {{}, false, 0, kHBErrNoKey, false},
        {{u"wrong"}, false, 0, kHBErrNoKey, false},
        {{u"wrong", u"right horse"}, false, 0, 0, true},
        {{u"wrong"}, true, 0, kHBErrCancelled, false},
        // Without a key the file may still open, its tree out of reach.
        {{u"wrong"}, false, HBFile::kOpenWithoutKey, 0, false},
    };
    for (const Case& c : cases) {
        HBEncryptionHandler::sUserKeyCache.ClearAll();
        KeyAnswers answers{c.keys, c.cancel};
        HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
        HBFile file(PathOf(posix));
        file.SetOpeningFlags(c.flags);
        EXPECT_EQ(file.Open(File::kPermission_ReadWrite), c.result) << answers.asked;
        EXPECT_EQ(file.HasKey(), c.readable);
        if (c.readable) {
            uint64_t value = 0;
            ASSERT_TRUE(ReadValue(file, 3, value));
            EXPECT_EQ(value, 4242u);
        }
        file.Close();
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    }
    EXPECT_EQ(ReadAll(posix), bytes) << "opening and closing without changes writes nothing";

    // A key found once is cached for the file's name while the file is open.
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    KeyAnswers answers{{u"right horse"}};
    HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
    HBFile first(PathOf(posix));
    ASSERT_FALSE(first.Open(File::kPermission_Read));
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBFile second(PathOf(posix));
    EXPECT_FALSE(second.Open(File::kPermission_Read)) << "the cached key opens it without asking";
    second.Close();
    first.Close();
    HBEncryptionHandler::sUserKeyCache.ClearAll();
}

TEST_F(HBFileEngineTest, TreeBuiltThroughTheNavigatorVerifies)
{
    const std::string posix = fFolder / "tree.qbd12";
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        ASSERT_TRUE(PutTreeValues(file, 0, 400));
        HVerifyStats stats;
        EXPECT_FALSE(file.Verify(&stats));
        EXPECT_GT(stats.fTotal, 10u);
        EXPECT_EQ(stats.fProcessed, stats.fTotal);
        EXPECT_EQ(stats.fBad, 0u);
        ASSERT_FALSE(file.Close());
    }
    {
        // Deleting most values frees pages amid used ones; a crash leaves them free on disk.
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 20, 380, true));
        EXPECT_GT(file.GetFreePageCount(), 0u);
        EXPECT_FALSE(file.Verify(nullptr));
        ASSERT_FALSE(file.Flush());
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
    {
        // The free list lives in memory: the verification at the unclean open finds the free
        // pages again, and a second verification finds nothing new.
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        const uint32_t found = file.GetFreePageCount();
        EXPECT_FALSE(file.Verify(nullptr));
        uint32_t pages = 0;
        ASSERT_FALSE(file.GetPagedEOF(pages, 4096));
        EXPECT_EQ(pages * 4096ull, ReadAll(posix).size());
        // The values left read back.
        HBWriteLockHolder hold(&file, false);
        HPosInfo navigator(&file);
        for (int n : {0, 19, 380, 399}) {
            ASSERT_TRUE(navigator.SetToIndexRoot(&file, true));
            ASSERT_TRUE(navigator.SetCurrent(TreeKey(n), false)) << n;
            unsigned char data[200] = {};
            BlobProxy proxy(data, sizeof data);
            ASSERT_TRUE(navigator.GetCurrentData(proxy)) << n;
            EXPECT_EQ(data[199], n & 0xFF) << n;
        }
        hold.Release();
        EXPECT_GT(found, 0u);
        EXPECT_EQ(found, file.GetFreePageCount());
        file.Close();
    }
    // A crash after changes: the open verifies the tree, then marks the file in use.
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 1000, 1100));
        ASSERT_FALSE(file.Flush());
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
    ASSERT_EQ(ReadAll(posix)[2048], 0);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    EXPECT_TRUE(file.IsCleanCloseCleared());
    ASSERT_FALSE(file.Close());
    EXPECT_EQ(ReadAll(posix)[2048], 0xAC);
}

TEST_F(HBFileEngineTest, RecoveryRebuildsTheFreeList)
{
    const std::string posix = MakeTreeFile("r.qbd12", 400);
    uint32_t freed = 0;
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 50, 350, true));
        freed = file.GetFreePageCount();
        ASSERT_GT(freed, 0u);
        ASSERT_FALSE(file.Flush());
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.ForceOpen(File::kPermission_ReadWrite));
    EXPECT_FALSE(file.IsClean());
    EXPECT_EQ(file.GetFreePageCount(), freed) << "the scan finds every free page";
    uint32_t pages = 0;
    ASSERT_FALSE(file.GetPagedEOF(pages, 4096));
    EXPECT_EQ(RootLastPage(file), pages - 1);
    EXPECT_TRUE(file.IsRootPageSane());
    EXPECT_FALSE(file.Verify(nullptr));
    file.Close();
}

TEST_F(HBFileEngineTest, RootPageSanity)
{
    const std::string posix = MakeTreeFile("s.qbd12", 50);
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_Read));
        EXPECT_TRUE(file.IsRootPageSane());
        file.Close();
    }
    const Bytes good = ReadAll(posix);
    struct Case {
        const char* name;
        size_t offset;
        unsigned char value;
    } cases[] = {
        {"level 0", 4096 + 13, 0},
        {"level 17", 4096 + 13, 17},
        {"last page beyond the file", 4096 + 10, 1},
        {"previous page beyond the file", 4096 + 6, 1},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        bytes[c.offset] = c.value;
        WriteAll(posix, bytes);
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadUnlocked)) << c.name;
        EXPECT_FALSE(file.IsRootPageSane()) << c.name;
        file.Close();
    }
    // A root the cache cannot even read ends the open.
    Bytes bytes = good;
    bytes[4096 + 14] = 0x20; // free space above a page
    WriteAll(posix, bytes);
    HBFile file(PathOf(posix));
    EXPECT_EQ(file.Open(File::kPermission_ReadUnlocked), kHBErrDamaged);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(HBFileEngineTest, HibernationLeavesTheFileMarkedClean)
{
    const std::string posix = MakeTreeFile("t.qbd12", 50);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    ASSERT_TRUE(PutTreeValues(file, 50, 60));
    ASSERT_FALSE(file.Flush());
    ASSERT_EQ(ReadAll(posix)[2048], 0);
    file.PrepareForHibernation();
    Bytes bytes = ReadAll(posix);
    EXPECT_EQ(bytes[2048], 0xAC);
    EXPECT_EQ(StoredSCN(bytes), file.GetSCN());
    EXPECT_TRUE(file.IsOpen());
    file.Close();
}

namespace {

// The engine events posted so far, as (code, first number) pairs.
std::vector<std::pair<int32_t, uint32_t>> TakeEvents(MsgQ& queue)
{
    std::vector<std::pair<int32_t, uint32_t>> events;
    while (Msg* msg = queue.TryGetMsg()) {
        auto* event = dynamic_cast<EngineEventMsg*>(msg);
        if (event != nullptr) events.emplace_back(event->GetMsgCode(), event->fNumbers[0]);
        delete msg;
    }
    return events;
}

} // namespace

TEST_F(HBFileEngineTest, VerificationAndForcedClosePostEvents)
{
    auto queue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEventQueue(queue);
    const std::string posix = MakeTreeFile("u.qbd12", 400);
    uint32_t pages = static_cast<uint32_t>(ReadAll(posix).size() / 4096);
    TakeEvents(*queue);
    {
        // Free pages left on disk by a crash.
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 100, 300, true));
        ASSERT_GT(file.GetFreePageCount(), 0u);
        ASSERT_FALSE(file.Flush());
        file.ForceClose(Error(kHBErrPageUnreadable));
        pages = static_cast<uint32_t>(ReadAll(posix).size() / 4096);
    }
    TakeEvents(*queue);

    HBFile file(PathOf(posix));
    file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    auto events = TakeEvents(*queue);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), std::make_pair(int32_t(90), pages - 1)) << "start, with the flag that asked for it";
    EXPECT_EQ(events.back(), std::make_pair(int32_t(91), pages - 1)) << "completed";
    int missingFromFreeList = 0;
    for (const auto& [code, page] : events) {
        if (code == 62) {
            ++missingFromFreeList;
            EXPECT_TRUE(file.IsFreePage(page)) << page;
        }
    }
    EXPECT_EQ(static_cast<uint32_t>(missingFromFreeList), file.GetFreePageCount());
    EXPECT_GT(missingFromFreeList, 0);

    // Without the flag and without statistics the start is event 96.
    file.SetOpeningFlags(0);
    EXPECT_FALSE(file.Verify(nullptr));
    events = TakeEvents(*queue);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, 96);
    EXPECT_EQ(events.back().first, 91);

    file.ForceClose(Error(kHBErrPageUnreadable));
    events = TakeEvents(*queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(int32_t(50), uint32_t(kHBErrPageUnreadable)));
    EXPECT_FALSE(file.IsOpen());
    HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
}

TEST_F(HBFileEngineTest, TemporaryFileWithPadHidesItsPages)
{
    std::string posix;
    {
        HBFile file;
        ASSERT_EQ(file.GetKind(), File::kKind_Temporary);
        file.SetCryptPad(std::make_unique<HBPad>(0xC0FFEEu));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        ASSERT_NE(file.GetPad(), nullptr);
        StdioPath stdio(file.GetPath());
        posix = stdio.str();
        const uint64_t marker = 0x5A5A5A5A5A5A5A5Aull;
        const uint32_t page = AddValuePage(file, marker);
        ASSERT_FALSE(file.Flush());
        // On disk the page is XORed with its pad window: the stored value is not visible.
        const Bytes bytes = ReadAll(posix);
        ASSERT_GE(bytes.size(), (page + 1) * 4096u);
        const unsigned char plain[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        const auto begin = bytes.begin() + page * 4096, end = begin + 4096;
        EXPECT_EQ(std::search(begin, end, plain, plain + 8), end);
        HPage decoded(4076);
        Bytes image(begin, end);
        file.GetPad()->Apply(image.data(), image.size(), page);
        ASSERT_FALSE(decoded.ReadDiskImage(image.data(), image.size(), false));
        // Read back through the cache after dropping it: the pad comes off again.
        Cache().Invalidate(&file, page, nullptr);
        uint64_t value = 0;
        ASSERT_TRUE(ReadValue(file, page, value));
        EXPECT_EQ(value, marker);
        EXPECT_FALSE(file.Close());
    }
    EXPECT_FALSE(std::filesystem::exists(posix)) << "a temporary file goes with its object";
}

namespace {

class HBFilePageLevelTest : public ::testing::Test
{
protected:
    void SetUp() override { HBEngine::Startup(false, 8192, nullptr, true); }
    void TearDown() override { HBEngine::Shutdown(); }
    TempFolder fFolder;
};

} // namespace

TEST_F(HBFilePageLevelTest, LastPageNumberTravelsThroughTheRoot)
{
    ASSERT_TRUE(HBEngine::sEngine->IsPageLevelLocking());
    const std::string posix = fFolder / "p.qbd12";
    std::vector<uint32_t> pages;
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        EXPECT_EQ(file.GetLastPageNum(), 2u);
        for (int i = 0; i < 5; ++i) pages.push_back(AddValuePage(file, 100 + i));
        EXPECT_EQ(pages, (std::vector<uint32_t>{3, 4, 5, 6, 7}));
        EXPECT_EQ(file.GetLastPageNum(), 7u);
        FreePageNumber(file, 7);
        FreePageNumber(file, 6);
        ASSERT_FALSE(file.Close());
    }
    EXPECT_EQ(ReadAll(posix).size(), 6u * 4096) << "the free pages at the end were cut off";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    EXPECT_EQ(file.GetLastPageNum(), 5u) << "read from the root at open";
    EXPECT_EQ(RootLastPage(file), 5u);
    for (int i = 0; i < 3; ++i) {
        uint64_t value = 0;
        ASSERT_TRUE(ReadValue(file, pages[i], value));
        EXPECT_EQ(value, 100u + i);
    }
    EXPECT_EQ(AddValuePage(file, 7), 6u);
    EXPECT_FALSE(file.Close());
    HBFile again(PathOf(posix));
    ASSERT_FALSE(again.Open(File::kPermission_Read));
    EXPECT_EQ(again.GetLastPageNum(), 6u);
    again.Close();
}

TEST_F(HBFileEngineTest, ForcedCloseKeepsTheDescriptorNumberFromReuse)
{
    const std::string posix = MakeFile("v.qbd12", 1);
    auto target = [](int fd) {
        char link[256] = {};
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    };
    int number = -1;
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        number = file.GetDescriptor();
        ASSERT_GE(number, 0);
        const Bytes before = ReadAll(posix);
        file.ForceClose(Error(kHBErrPageUnreadable));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(target(number), "/dev/null");
        // A write that raced the close fails and reaches no file.
        EXPECT_LT(pwrite(number, "x", 1, 2048), 0);
        EXPECT_EQ(ReadAll(posix), before);
        // A file opened now gets another number.
        HBFile other(PathOf(MakeFile("w.qbd12", 1)));
        ASSERT_FALSE(other.Open(File::kPermission_Read));
        EXPECT_NE(other.GetDescriptor(), number);
        other.Close();
        // The file opens again after a forced close.
        ASSERT_FALSE(file.Open(File::kPermission_Read));
        EXPECT_TRUE(file.IsOpen());
        file.Close();
    }
    EXPECT_NE(target(number), "/dev/null") << "released with the object";
}

TEST_F(HBFileEngineTest, CompactionMovesPagesDownAndShortensTheFile)
{
    const std::string posix = MakeTreeFile("x.qbd12", 600);
    const size_t before = ReadAll(posix).size();
    uint32_t freed = 0;
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        ASSERT_TRUE(PutTreeValues(file, 10, 400, true)); // frees pages low in the file
        freed = file.GetFreePageCount();
        ASSERT_GT(freed, 3u);
        ASSERT_FALSE(file.Close());
    }
    const Bytes bytes = ReadAll(posix);
    EXPECT_EQ(bytes[2048], 0xAC);
    const uint32_t pages = static_cast<uint32_t>(bytes.size() / 4096);
    EXPECT_EQ(pages, before / 4096 - freed) << "every free page went, not only those at the end";
    HBFile file(PathOf(posix));
    file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite)) << "the compacted tree verifies";
    EXPECT_EQ(file.GetFreePageCount(), 0u) << "no free page is left in the file";
    EXPECT_EQ(RootLastPage(file), pages - 1);
    HBWriteLockHolder hold(&file, false);
    HPosInfo navigator(&file);
    for (int n : {0, 9, 400, 450, 599}) {
        ASSERT_TRUE(navigator.SetToIndexRoot(&file, true));
        ASSERT_TRUE(navigator.SetCurrent(TreeKey(n), false)) << n;
        unsigned char data[200] = {};
        BlobProxy proxy(data, sizeof data);
        ASSERT_TRUE(navigator.GetCurrentData(proxy)) << n;
        EXPECT_EQ(data[0], n & 0xFF) << n;
    }
    ASSERT_TRUE(navigator.SetToIndexRoot(&file, true));
    EXPECT_FALSE(navigator.SetCurrent(TreeKey(200), false));
    navigator.DontSavePosition();
    hold.Release();
    file.Close();
}
