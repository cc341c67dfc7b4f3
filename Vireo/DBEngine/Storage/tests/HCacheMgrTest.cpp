// The page cache over real database files with the storage engine running: reading once under
// concurrent pins, change numbers, the in-use marker before the first page write, flush order,
// new and freed pages, page exchange, file flushes, damaged and missing pages, sizing, the frame
// search when every frame is pinned, the cleaner's delay and a randomized run from four threads.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPad.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Machines.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

struct TempFolder : EngineTest::TempFolder {
    TempFolder() : EngineTest::TempFolder("hcache") {}
};

using EngineTest::PathOf;

Bytes ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PatchFile(const std::string& posix, uint64_t offset, const Bytes& bytes)
{
    std::fstream out(posix, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One byte of the file as it is on disk now, read past every cache of ours.
int DiskByte(const std::string& posix, uint64_t offset)
{
    const int fd = ::open(posix.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    unsigned char byte = 0;
    const ssize_t got = ::pread(fd, &byte, 1, static_cast<off_t>(offset));
    ::close(fd);
    return got == 1 ? byte : -1;
}

HCacheMgr& Cache() { return HBEngine::sEngine->GetCache(); }

const unsigned char kValueKey[] = {1, 'v'};

void PutValue(HFrame* frame, uint64_t value, bool insert)
{
    unsigned char data[8];
    for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    BlobProxy proxy(data, 8);
    if (insert) {
        EXPECT_TRUE(frame->GetPage()->InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), kValueKey, proxy, 8, false));
    } else {
        frame->GetPage()->ModifyData(HSlotPos(1, 0), proxy, 8);
    }
}

uint64_t GetValue(HFrame* frame)
{
    unsigned char data[8] = {};
    BlobProxy proxy(data, 8);
    frame->GetPage()->GetSlotData(HSlotPos(1, 0), proxy);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
    return value;
}

// A new data page holding one 8-byte value; 0 when none could be had.
uint32_t AddValuePage(HBFile& file, uint64_t value)
{
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    if (frame == nullptr) return 0;
    PutValue(frame, value, true);
    Cache().UnpinPage(1, frame, true);
    return page;
}

bool ReadValue(HBFile& file, uint32_t page, uint64_t& value, uint32_t flags = 0)
{
    HFrame* frame = Cache().PinPage(1, &file, page, flags);
    if (frame == nullptr) return false;
    value = GetValue(frame);
    Cache().UnpinPage(1, frame, false);
    return true;
}

bool SetValue(HBFile& file, uint32_t page, uint64_t value)
{
    HFrame* frame = Cache().PinPage(1, &file, page, 0);
    if (frame == nullptr) return false;
    PutValue(frame, value, false);
    Cache().UnpinPage(1, frame, true);
    return true;
}

// The value stored on disk in page n of an unencrypted file without a pad.
uint64_t DiskValue(const std::string& posix, uint32_t page)
{
    const Bytes bytes = ReadAll(posix);
    const size_t start = size_t(page) * 4096;
    if (bytes.size() < start + 4096) return 0;
    HPage image;
    if (image.ReadDiskImage(bytes.data() + start, 4096, false)) return 0;
    unsigned char data[8] = {};
    BlobProxy proxy(data, 8);
    image.GetSlotData(HSlotPos(1, 0), proxy);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
    return value;
}

template <class Pred> bool WaitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(PerFileLocking(), 4038, nullptr, PageLevelLocking());
        // The cleaner's clock stands still, so it never flushes behind a test's back.
        Cache().SetFlushDelay(3600);
        Cache().SetClock([] { return uint64_t(1000); });
        // The scratch file's first pages: counts of dirty pages and writes start at zero.
        Cache().FlushPages(0);
    }
    void TearDown() override
    {
        Cache().SetWriteObserver(nullptr);
        Cache().SetReadObserver(nullptr);
        fFiles.clear();
        HBEngine::Shutdown();
    }
    virtual bool PerFileLocking() const { return true; }
    virtual bool PageLevelLocking() const { return false; }

    // A new open file with `pages` value pages (values 1000, 1001, ...) after pages 1 and 2.
    HBFile& MakeFile(const std::string& name, int pages, std::vector<uint32_t>* numbers = nullptr)
    {
        const std::string posix = fFolder / name;
        fFiles.push_back(std::make_unique<HBFile>(PathOf(posix)));
        HBFile& file = *fFiles.back();
        EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        for (int i = 0; i < pages; ++i) {
            const uint32_t page = AddValuePage(file, 1000 + i);
            EXPECT_NE(page, 0u);
            if (numbers != nullptr) numbers->push_back(page);
        }
        return file;
    }
    // Closes and opens the file again, so that none of its pages is cached and it is clean.
    void Reopen(HBFile& file)
    {
        EXPECT_FALSE(file.Close());
        EXPECT_FALSE(file.Open(File::kPermission_ReadWrite));
    }
    std::string PosixOf(const std::string& name) { return fFolder / name; }

    TempFolder fFolder;
    std::vector<std::unique_ptr<HBFile>> fFiles;
};

TEST_F(HCacheTest, TwoThreadsPinningOnePageReadItOnce)
{
    HBFile& file = MakeFile("a.qbd12", 3);
    Reopen(file);
    std::promise<void> reading, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    Cache().SetReadObserver([&](HBFile*, uint32_t page) {
        if (page == 3 && reads.fetch_add(1) == 0) {
            reading.set_value();
            released.wait();
        }
    });
    const uint64_t readsBefore = Cache().GetReadCount();
    const uint64_t waitsBefore = Cache().GetPlaceholderWaitCount();
    uint64_t first = 0, second = 0;
    std::thread a([&] { EXPECT_TRUE(ReadValue(file, 3, first)); });
    reading.get_future().wait();
    std::thread b([&] { EXPECT_TRUE(ReadValue(file, 3, second)); });
    // The second thread finds the first one's placeholder and waits on it.
    EXPECT_TRUE(WaitFor([&] { return Cache().GetPlaceholderWaitCount() > waitsBefore; }));
    release.set_value();
    a.join();
    b.join();
    EXPECT_EQ(Cache().GetReadCount() - readsBefore, 1u);
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(second, 1000u);
}

TEST_F(HCacheTest, CachedOnlyPinReadsNothing)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    Reopen(file);
    const uint64_t before = Cache().GetReadCount();
    EXPECT_EQ(Cache().PinPage(1, &file, 3, kPinCachedOnly), nullptr);
    EXPECT_EQ(Cache().GetReadCount(), before);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, 3, value));
    EXPECT_EQ(Cache().GetReadCount(), before + 1);
    ASSERT_TRUE(ReadValue(file, 3, value, kPinCachedOnly));
    EXPECT_EQ(Cache().GetReadCount(), before + 1);
    EXPECT_EQ(value, 1000u);
}

TEST_F(HCacheTest, PageBeyondTheEnd)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    Reopen(file); // pages 1-3 on disk, after the header page
    HFrame* frame = Cache().PinPage(1, &file, 4, kPinBeyondEOFOK);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetPageNum(), kNoPageNum);
    EXPECT_EQ(frame->GetFile(), &file);
    EXPECT_EQ(frame->GetPage()->Header().fPhysLevel, kFreePageLevel);
    EXPECT_EQ(frame->GetPage()->Matrix().Count(1), 0u);
    Cache().UnpinPage(1, frame, false);
    EXPECT_TRUE(file.IsOpen());
    // Dirtied, it is never written (it has no page number) and does not stay counted as dirty.
    frame = Cache().PinPage(1, &file, 4, kPinBeyondEOFOK);
    ASSERT_NE(frame, nullptr);
    const uint64_t writes = Cache().GetWriteCount();
    Cache().UnpinPage(1, frame, true);
    Cache().FlushPages(0);
    EXPECT_EQ(Cache().GetWriteCount(), writes);
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
    EXPECT_EQ(ReadAll(PosixOf("a.qbd12")).size(), 4u * 4096);

    // Tolerant: nothing, and the file stays open.
    EXPECT_EQ(Cache().PinPage(1, &file, 4, kPinTolerant), nullptr);
    EXPECT_TRUE(file.IsOpen());
    // Otherwise the file is closed by force.
    EXPECT_EQ(Cache().PinPage(1, &file, 4, 0), nullptr);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(HCacheTest, PageZeroIsRefused)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    EXPECT_EQ(Cache().PinPage(1, &file, 0, kPinTolerant), nullptr);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Cache().PinPage(1, &file, 0, 0), nullptr);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(HCacheTest, DamagedPagesFailWithoutCrashing)
{
    struct Case {
        const char* name;
        uint64_t offset; // within page 3
        Bytes bytes;
        uint32_t flags;
        bool pinned;
    };
    const Case cases[] = {
        {"free space beyond the capacity", 14, {0xFF, 0xF0}, 0, false},
        {"node flags that form no buffer", 20, {0x7F, 0x7F, 0x7F, 0x7F}, 0, false},
        {"a free page where data was expected", 12, {0xFF, 0xFF}, 0, false},
        {"a free page is fine with 0x01", 12, {0xFF, 0xFF}, kPinFreePageOK, true},
        {"damage is kept with 0x02", 14, {0xFF, 0xF0}, kPinNoSlotMatrix, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "d" + std::to_string(n++) + ".qbd12";
        HBFile& file = MakeFile(name, 1);
        EXPECT_FALSE(file.Close());
        PatchFile(PosixOf(name), 3 * 4096 + c.offset, c.bytes);
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite)) << c.name;
        HFrame* frame = Cache().PinPage(1, &file, 3, c.flags);
        EXPECT_EQ(frame != nullptr, c.pinned) << c.name;
        EXPECT_EQ(file.IsOpen(), c.pinned) << c.name << ": damage closes the file";
        if (frame != nullptr) Cache().UnpinPage(1, frame, false);
        if (file.IsOpen()) {
            EXPECT_FALSE(file.Close());
        }
    }
}

TEST_F(HCacheTest, EncryptedPagesRoundTripAndTamperingIsCaught)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(unistringSecure(u"secret key"), 2, 1));
    const std::string posix = PosixOf("e.qbd12");
    fFiles.push_back(std::make_unique<HBFile>(PathOf(posix)));
    HBFile& file = *fFiles.back();
    ASSERT_FALSE(file.CreateOpen(nullptr, &info));
    ASSERT_TRUE(file.IsEncryptionEnabled());
    const uint64_t marker = 0x5A17C0DE5A17C0DEull;
    const uint32_t page = AddValuePage(file, marker);
    ASSERT_NE(page, 0u);
    ASSERT_FALSE(Cache().FlushFile(&file, kFlushDropPages));
    const Bytes bytes = ReadAll(posix);
    const unsigned char plain[8] = {0x5A, 0x17, 0xC0, 0xDE, 0x5A, 0x17, 0xC0, 0xDE};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain, plain + 8), bytes.end()) << "the value is not stored in the clear";
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, page, value));
    EXPECT_EQ(value, marker);

    ASSERT_FALSE(Cache().FlushFile(&file, kFlushDropPages));
    PatchFile(posix, uint64_t(page) * 4096 + 100, {static_cast<unsigned char>(bytes[page * 4096 + 100] ^ 1)});
    EXPECT_FALSE(ReadValue(file, page, value));
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(HCacheTest, PaddedPagesAreStoredMaskedWithZerosAfterTheUsedBytes)
{
    HBFile& file = MakeFile("p.qbd12", 0);
    constexpr uint32_t kSeed = 0x1234567u;
    file.SetCryptPad(std::make_unique<HBPad>(kSeed));
    const HBPad pad(kSeed);
    const uint32_t page = AddValuePage(file, 0xA5A5A5A5A5A5A5A5ull);
    ASSERT_NE(page, 0u);
    HFrame* frame = Cache().PinPage(1, &file, page, kPinCachedOnly);
    ASSERT_NE(frame, nullptr);
    unsigned char plain[4096] = {};
    frame->GetPage()->ToDiskFmt(plain);
    const uint32_t tail = 20 + frame->GetPage()->GetUsedBytes();
    Cache().UnpinPage(1, frame, false);
    ASSERT_FALSE(Cache().FlushFile(&file, kFlushDropPages));

    const Bytes bytes = ReadAll(PosixOf("p.qbd12"));
    ASSERT_GE(bytes.size(), size_t(page + 1) * 4096);
    const unsigned char* stored = bytes.data() + size_t(page) * 4096;
    const uint8_t* window = pad.GetWindow(page);
    // The used part is masked; everything after it is stored as zeros.
    for (uint32_t i = 0; i < tail; ++i) ASSERT_EQ(stored[i] ^ window[i], plain[i]) << "byte " << i;
    for (uint32_t i = tail; i < 4096; ++i) ASSERT_EQ(stored[i], 0) << "byte " << i;

    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, page, value));
    EXPECT_EQ(value, 0xA5A5A5A5A5A5A5A5ull);
}

TEST_F(HCacheTest, WriteErrorClosesTheFileAndTheCacheGoesOn)
{
    HBFile& file = MakeFile("w.qbd12", 1);
    EXPECT_FALSE(file.Close());
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    ASSERT_TRUE(SetValue(file, 3, 66));
    EXPECT_EQ(Cache().GetDirtyCount(), 1u);
    Cache().FlushPages(0);
    EXPECT_FALSE(file.IsOpen()) << "the failed write closed the file by force";
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
    EXPECT_EQ(DiskValue(PosixOf("w.qbd12"), 3), 1000u);
    HBFile& other = MakeFile("o.qbd12", 1);
    ASSERT_TRUE(SetValue(other, 3, 67));
    Cache().FlushPages(0);
    EXPECT_EQ(DiskValue(PosixOf("o.qbd12"), 3), 67u);
}

TEST_F(HCacheTest, DirtyPagesTakeConsecutiveChangeNumbers)
{
    HBFile& file = MakeFile("a.qbd12", 2);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    HFrame* a = Cache().PinPage(1, &file, 3, 0);
    HFrame* b = Cache().PinPage(1, &file, 4, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Cache().UnpinPage(1, a, true);
    Cache().UnpinPage(1, b, true);
    EXPECT_EQ(b->GetSCN(), a->GetSCN() + 1);
    EXPECT_EQ(file.GetSCN(), b->GetSCN());
    EXPECT_EQ(Cache().GetDirtyCount(), 2u);
}

TEST_F(HCacheTest, InUseMarkerIsOnDiskBeforeTheFirstPageWrite)
{
    HBFile& file = MakeFile("a.qbd12", 2);
    Reopen(file);
    const std::string posix = PosixOf("a.qbd12");
    ASSERT_EQ(DiskByte(posix, 2048), 0xAC);
    std::vector<int> markerAtWrite;
    Cache().SetWriteObserver([&](HBFile* f, uint32_t) {
        if (f == &file) markerAtWrite.push_back(DiskByte(posix, 2048));
    });
    ASSERT_TRUE(SetValue(file, 3, 7));
    ASSERT_TRUE(SetValue(file, 4, 8));
    // Changing pages in memory leaves the file marked clean.
    EXPECT_EQ(DiskByte(posix, 2048), 0xAC);
    Cache().FlushPages(0);
    ASSERT_EQ(markerAtWrite.size(), 2u);
    EXPECT_EQ(markerAtWrite[0], 0);
    EXPECT_EQ(markerAtWrite[1], 0);
    EXPECT_EQ(DiskValue(posix, 3), 7u);
    Cache().SetWriteObserver(nullptr);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(DiskByte(posix, 2048), 0xAC);
}

// Pages of the file whose frames fall into the given stripes, in order.
std::vector<uint32_t> PagesInStripes(const HBFile& file, const std::vector<uint32_t>& stripes, uint32_t from)
{
    std::vector<uint32_t> pages;
    for (uint32_t stripe : stripes) {
        for (uint32_t page = from;; ++page) {
            if (std::find(pages.begin(), pages.end(), page) != pages.end()) continue;
            if (Cache().StripeOf(Cache().HashFunc(&file, page)) == stripe) {
                pages.push_back(page);
                break;
            }
        }
    }
    return pages;
}

TEST_F(HCacheTest, FlushPagesTakesOneFramePerStripeAndPass)
{
    const uint32_t stripes = Cache().GetStripeCount();
    ASSERT_GE(stripes, 2u);
    HBFile& file = MakeFile("a.qbd12", 60);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    Cache().FlushPages(0);
    ASSERT_EQ(Cache().GetDirtyCount(), 0u);
    std::vector<uint32_t> written;
    Cache().SetWriteObserver([&](HBFile* f, uint32_t page) {
        if (f == &file) written.push_back(page);
    });
    const std::vector<uint32_t> stripeList = {0, 1 % stripes, 2 % stripes, 3 % stripes};
    const std::vector<uint32_t> sameStripe = PagesInStripes(file, {0, 0, 0, 0}, 3);
    std::vector<uint32_t> spread = PagesInStripes(file, stripeList, 3);
    ASSERT_LE(*std::max_element(sameStripe.begin(), sameStripe.end()), 62u);

    struct Case {
        const char* name;
        std::vector<uint32_t> pages; // dirtied in this order
        uint32_t count;
        std::vector<uint32_t> expected;
    };
    std::vector<Case> cases = {
        {"one stripe, one pass", {sameStripe[2], sameStripe[0], sameStripe[3], sameStripe[1]}, 1, {sameStripe[2]}},
        {"one stripe, all passes oldest first",
         {sameStripe[2], sameStripe[0], sameStripe[3], sameStripe[1]},
         0,
         {sameStripe[2], sameStripe[0], sameStripe[3], sameStripe[1]}},
    };
    if (stripes >= 4) {
        ASSERT_LE(*std::max_element(spread.begin(), spread.end()), 62u);
        // Four stripes: the first pass already takes all four, in stripe order.
        cases.push_back({"four stripes, one pass", {spread[3], spread[1], spread[0], spread[2]}, 1, spread});
    }
    for (const Case& c : cases) {
        written.clear();
        for (uint32_t page : c.pages) ASSERT_TRUE(SetValue(file, page, page));
        Cache().FlushPages(c.count);
        EXPECT_EQ(written, c.expected) << c.name;
        Cache().FlushPages(0);
    }
    Cache().SetWriteObserver(nullptr);
}

// Frames are reused least recently used first: a page read again and again stays cached while
// twice as many other pages as there are frames pass through the cache.
TEST_F(HCacheTest, AHotPageSurvivesAStreamOfOtherPages)
{
    std::vector<uint32_t> pages;
    HBFile& file = MakeFile("a.qbd12", 1400, &pages);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    const uint32_t hot = pages[0];
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, hot, value));
    const uint64_t readsBefore = Cache().GetReadCount();
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 1; i < pages.size(); ++i) {
            ASSERT_TRUE(ReadValue(file, pages[i], value));
            ASSERT_EQ(value, 1000 + i);
            if (i % 8 == 0) {
                ASSERT_TRUE(ReadValue(file, hot, value, kPinCachedOnly)) << "page " << i;
                EXPECT_EQ(value, 1000u);
            }
        }
    }
    EXPECT_GT(Cache().GetReadCount(), readsBefore) << "the other pages were read again";
}

TEST_F(HCacheTest, UnpinningDirtyTwiceQueuesOnce)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    HFrame* frame = Cache().PinPage(1, &file, 3, 0);
    ASSERT_NE(frame, nullptr);
    frame->Pin(1);
    Cache().UnpinPage(1, frame, true);
    Cache().UnpinPage(1, frame, true);
    EXPECT_EQ(frame->GetPinCount(), 0);
    const uint64_t writes = Cache().GetWriteCount();
    Cache().FlushPages(0);
    EXPECT_EQ(Cache().GetWriteCount() - writes, 1u);
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
}

TEST_F(HCacheTest, FreedPagesComeBackLowestFirst)
{
    std::vector<uint32_t> pages;
    HBFile& file = MakeFile("a.qbd12", 4, &pages);
    ASSERT_EQ(pages, (std::vector<uint32_t>{3, 4, 5, 6}));
    for (uint32_t page : {5u, 4u}) {
        HFrame* frame = Cache().PinPage(1, &file, page, 0);
        ASSERT_NE(frame, nullptr);
        Cache().FreePage(frame);
    }
    uint32_t page = 0;
    for (uint32_t expected : {4u, 5u, 7u}) {
        HFrame* frame = Cache().GetNewPage(&file, page);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(page, expected);
        EXPECT_EQ(frame->GetPage()->Header().fPhysLevel, 0u) << "a reused free page is emptied";
        EXPECT_EQ(frame->GetPage()->Matrix().Count(1), 0u);
        Cache().UnpinPage(1, frame, true);
    }
}

TEST_F(HCacheTest, NewPageRaisesTheLastPageNumber)
{
    HBFile& file = MakeFile("a.qbd12", 2);
    HFrame* root = Cache().PinPage(1, &file, 1, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetPage()->Header().fNextPage, 4u);
    Cache().UnpinPage(1, root, false);
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(page, 5u);
    EXPECT_TRUE(frame->IsDirty());
    EXPECT_EQ(frame->GetPinCount(), 1);
    Cache().UnpinPage(1, frame, true);
    root = Cache().PinPage(1, &file, 1, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetPage()->Header().fNextPage, 5u);
    Cache().UnpinPage(1, root, false);
}

TEST_F(HCacheTest, SwapPagesExchangesContentsWithNewChangeNumbers)
{
    HBFile& file = MakeFile("a.qbd12", 2);
    HFrame* a = Cache().PinPage(1, &file, 3, 0);
    HFrame* b = Cache().PinPage(1, &file, 4, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint64_t before = file.GetSCN();
    Cache().SwapPages(a, b);
    EXPECT_EQ(a->GetPageNum(), 4u);
    EXPECT_EQ(b->GetPageNum(), 3u);
    EXPECT_TRUE(a->IsDirty());
    EXPECT_TRUE(b->IsDirty());
    EXPECT_GT(a->GetSCN(), before);
    EXPECT_GT(b->GetSCN(), before);
    EXPECT_NE(a->GetSCN(), b->GetSCN());
    Cache().UnpinPage(1, a, false);
    Cache().UnpinPage(1, b, false);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, 3, value, kPinCachedOnly));
    EXPECT_EQ(value, 1001u);
    ASSERT_TRUE(ReadValue(file, 4, value, kPinCachedOnly));
    EXPECT_EQ(value, 1000u);
    Reopen(file);
    const std::string posix = PosixOf("a.qbd12");
    EXPECT_EQ(DiskValue(posix, 3), 1001u);
    EXPECT_EQ(DiskValue(posix, 4), 1000u);
}

TEST_F(HCacheTest, FlushFileWritesDropsOrDiscards)
{
    struct Case {
        const char* name;
        uint32_t flags;
        uint64_t onDisk;
        bool cached;
    };
    const Case cases[] = {
        {"write", 0, 77, true},
        {"write and drop", kFlushDropPages, 77, false},
        {"discard and drop", kFlushDropPages | kFlushDiscard, 1000, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(n++) + ".qbd12";
        HBFile& file = MakeFile(name, 1);
        Reopen(file);
        ASSERT_TRUE(SetValue(file, 3, 77));
        EXPECT_FALSE(Cache().FlushFile(&file, c.flags)) << c.name;
        EXPECT_EQ(DiskValue(PosixOf(name), 3), c.onDisk) << c.name;
        for (uint32_t page : {1u, 2u, 3u}) {
            HFrame* frame = Cache().PinPage(1, &file, page, kPinCachedOnly);
            if (!c.cached || page == 3) {
                EXPECT_EQ(frame != nullptr, c.cached) << c.name << " page " << page;
            }
            Cache().UnpinPage(1, frame, false);
        }
        EXPECT_EQ(Cache().GetDirtyCount(), 0u) << c.name;
    }
}

TEST_F(HCacheTest, InvalidateWritesAndDrops)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    Reopen(file);
    ASSERT_TRUE(SetValue(file, 3, 55));
    Cache().Invalidate(&file, 3, nullptr);
    EXPECT_EQ(Cache().PinPage(1, &file, 3, kPinCachedOnly), nullptr);
    EXPECT_EQ(DiskValue(PosixOf("a.qbd12"), 3), 55u);
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, 3, value));
    EXPECT_EQ(value, 55u);
}

TEST_F(HCacheTest, PageIsNotReadWhileItsDroppedCopyIsBeingWritten)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    ASSERT_TRUE(SetValue(file, 3, 88));
    std::promise<void> writing, release;
    std::shared_future<void> released = release.get_future().share();
    Cache().SetWriteObserver([&](HBFile* f, uint32_t page) {
        if (f == &file && page == 3) {
            writing.set_value();
            released.wait();
        }
    });
    const uint64_t waits = Cache().GetPlaceholderWaitCount();
    std::thread dropper([&] { Cache().Invalidate(&file, 3, nullptr); });
    writing.get_future().wait();
    uint64_t value = 0;
    std::thread reader([&] { EXPECT_TRUE(ReadValue(file, 3, value)); });
    // The reader finds the page's placeholder and waits for the write to land.
    EXPECT_TRUE(WaitFor([&] { return Cache().GetPlaceholderWaitCount() > waits; }));
    release.set_value();
    dropper.join();
    reader.join();
    Cache().SetWriteObserver(nullptr);
    EXPECT_EQ(value, 88u);
}

TEST_F(HCacheTest, StaleHintIsNotTaken)
{
    HBFile& file = MakeFile("a.qbd12", 2);
    HFrame* a = Cache().PinPage(1, &file, 3, 0);
    HFrame* b = Cache().PinPage(1, &file, 4, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Cache().SwapPages(a, b); // a now holds page 4, b page 3
    Cache().UnpinPage(1, a, false);
    Cache().UnpinPage(1, b, false);
    HFrame* frame = Cache().PinPage(1, &file, 3, 0, a);
    EXPECT_EQ(frame, b);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetPageNum(), 3u);
    EXPECT_EQ(GetValue(frame), 1001u);
    Cache().UnpinPage(1, frame, false);
    // A hint that still holds the page is taken as it is.
    EXPECT_EQ(Cache().PinPage(1, &file, 4, 0, a), a);
    Cache().UnpinPage(1, a, false);
}

TEST_F(HCacheTest, CacheSizeFloorAndCap)
{
    struct Case {
        uint32_t kb;
        uint64_t capMB;
        uint32_t expected;
    };
    const Case caps[] = {
        {4038, 0, 4038},             // no memory size: no cap
        {1024 * 1024, 2000, 1024 * 1024}, // 1 GB under a 2,000 MB cap
        {3000 * 1024, 2000, 2000 * 1024}, // cut to the cap
        {1999 * 1024, 2000, 1999 * 1024}, // just under
        {2000 * 1024, 2000, 2000 * 1024}, // at the cap: cut to the same
        {UINT32_MAX, 8000000, UINT32_MAX},
    };
    for (const Case& c : caps) EXPECT_EQ(HCacheMgr::CapCacheKB(c.kb, c.capMB), c.expected) << c.kb << " " << c.capMB;

    const uint64_t cap = HCacheMgr::MemoryCapMB();
    const uint64_t physical = Machine::GetPhysicalMemorySize();
    if (physical != 0) {
        EXPECT_LE(cap, physical * 9 / 10);
    }
    if (uint64_t limit = HCacheMgr::CgroupMemoryLimit(); limit != 0) {
        EXPECT_LE(cap, limit / (1024 * 1024) * 9 / 10);
    }

    struct Size {
        uint32_t kb;
        uint32_t frames;
    };
    const Size sizes[] = {{0, 673}, {100, 673}, {4037, 673}, {4038, 673}, {4044, 674}, {6000, 1000}, {4038, 673}};
    for (const Size& s : sizes) {
        EXPECT_EQ(Cache().SetCacheSize(s.kb), s.frames * kFrameKB) << s.kb;
        EXPECT_EQ(Cache().GetFrameCount(), s.frames) << s.kb;
        EXPECT_EQ(Cache().GetCacheSize(), s.frames * kFrameKB) << s.kb;
    }
}

TEST(HCacheMemoryLimit, ParsesCgroupLimitFiles)
{
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"max", 0},
        {"536870912", 536870912},
        {"9223372036854771712", 0}, // cgroup v1 without a limit
        {"", 0},
        {"12abc", 0},
        {"-1", 0},
        {"99999999999999999999999", 0},
        {"1", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(HCacheMgr::ParseMemoryLimit(c.text), c.bytes) << c.text;
}

TEST_F(HCacheTest, ShrinkingWritesDirtyPagesFirst)
{
    HBFile& file = MakeFile("a.qbd12", 3);
    ASSERT_EQ(Cache().SetCacheSize(6000), 6000u);
    ASSERT_TRUE(SetValue(file, 4, 31));
    EXPECT_EQ(Cache().SetCacheSize(0), 4038u);
    Cache().FlushPages(0);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, 4, value));
    EXPECT_EQ(value, 31u);
}

// Callers keep frames as hints for their next pin; shrinking the cache must not free a frame a
// hint may still point at (ASan reports the use after free otherwise).
TEST_F(HCacheTest, HintsSurviveShrinking)
{
    ASSERT_EQ(Cache().SetCacheSize(1500 * kFrameKB), 1500u * kFrameKB);
    std::vector<uint32_t> pages;
    HBFile& file = MakeFile("a.qbd12", 1200, &pages);
    std::vector<HFrame*> hints;
    for (uint32_t page : pages) {
        HFrame* frame = Cache().PinPage(1, &file, page, 0);
        ASSERT_NE(frame, nullptr);
        hints.push_back(frame);
        Cache().UnpinPage(1, frame, false);
    }
    EXPECT_EQ(Cache().SetCacheSize(0), 4038u);
    for (size_t i = 0; i < pages.size(); ++i) {
        HFrame* frame = Cache().PinPage(1, &file, pages[i], 0, hints[i]);
        ASSERT_NE(frame, nullptr) << pages[i];
        EXPECT_EQ(frame->GetPageNum(), pages[i]);
        EXPECT_EQ(GetValue(frame), 1000u + i) << pages[i];
        Cache().UnpinPage(1, frame, false);
    }
    // The cache can grow again after retiring frames.
    EXPECT_EQ(Cache().SetCacheSize(1000 * kFrameKB), 1000u * kFrameKB);
}

TEST_F(HCacheTest, NoFrameWhenEveryFrameIsPinnedByTheCaller)
{
    HBFile& file = MakeFile("a.qbd12", 0);
    Cache().Invalidate(&file, 2, nullptr);
    HFrame* root = Cache().PinPage(1, &file, 1, 0);
    ASSERT_NE(root, nullptr);
    std::vector<HFrame*> pinned;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kMinCacheFrames + 10; ++i) {
        uint32_t page = 0;
        HFrame* frame = Cache().GetNewPage(&file, page);
        if (frame == nullptr) break;
        pinned.push_back(frame);
    }
    // The search gives up instead of waiting forever for frames this thread holds itself.
    EXPECT_LT(pinned.size(), size_t(kMinCacheFrames));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(Cache().PinPage(1, &file, 2, 0), nullptr);
    for (HFrame* frame : pinned) Cache().UnpinPage(1, frame, true);
    Cache().UnpinPage(1, root, false);
    EXPECT_TRUE(file.IsOpen());
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(page, pinned.size() + 3);
    Cache().UnpinPage(1, frame, true);
}

TEST_F(HCacheTest, CleanerWaitsForTheFlushDelay)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    std::atomic<uint64_t> now{2000000};
    Cache().SetClock([&] { return now.load(); });
    HCacheMgr::PageCleanerThread* cleaner = Cache().GetCleaner();
    ASSERT_NE(cleaner, nullptr);
    auto tick = [&] {
        const uint64_t handled = cleaner->GetHandledCount();
        cleaner->GetMsgQ()->PostNewMsg(HCacheMgr::PageCleanerThread::kMsgTick);
        EXPECT_TRUE(WaitFor([&] { return cleaner->GetHandledCount() > handled; }));
    };
    Cache().SetFlushDelay(600);
    // Long past the last flush (none yet): the next tick flushes.
    tick();
    ASSERT_TRUE(WaitFor([&] { return cleaner->GetFlushCount() >= 1; }));
    const uint64_t flushes = cleaner->GetFlushCount();
    ASSERT_TRUE(SetValue(file, 3, 9));
    now += 599 * 1000;
    tick();
    EXPECT_EQ(cleaner->GetFlushCount(), flushes);
    EXPECT_EQ(Cache().GetDirtyCount(), 1u);
    now += 1000;
    tick();
    EXPECT_TRUE(WaitFor([&] { return cleaner->GetFlushCount() == flushes + 1; }));
    EXPECT_TRUE(WaitFor([&] { return Cache().GetDirtyCount() == 0; }));
    EXPECT_EQ(DiskValue(PosixOf("a.qbd12"), 3), 9u);

    // Without a delay every tick flushes, and an unknown message is only logged.
    Cache().SetFlushDelay(0);
    tick();
    tick();
    EXPECT_TRUE(WaitFor([&] { return cleaner->GetFlushCount() >= flushes + 3; }));
    cleaner->GetMsgQ()->PostNewMsg(77);
    tick();
    EXPECT_TRUE(WaitFor([&] { return cleaner->GetFlushCount() >= flushes + 4; }));
}

// The cleaner's rounds without a flush delay: a changed page waits until it has rested for a
// round, a page changed before every round is written after kMaxCleanRounds rounds, and every
// explicit flush still writes all dirty pages at once.
TEST_F(HCacheTest, CleanerRoundsWriteRestedAndLongDirtyPages)
{
    HBFile& file = MakeFile("a.qbd12", 3);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    Cache().FlushPages(0);
    const std::string posix = PosixOf("a.qbd12");

    ASSERT_TRUE(SetValue(file, 3, 11));
    Cache().CleanPages();
    EXPECT_EQ(DiskValue(posix, 3), 1000u) << "changed during the last round: it waits";
    EXPECT_EQ(Cache().GetDirtyCount(), 1u);
    Cache().CleanPages();
    EXPECT_EQ(DiskValue(posix, 3), 11u) << "unchanged for a whole round: written";
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);

    for (uint32_t round = 1; round <= kMaxCleanRounds; ++round) {
        ASSERT_TRUE(SetValue(file, 4, 100 + round));
        Cache().CleanPages();
        const uint64_t expected = round < kMaxCleanRounds ? 1001u : 100u + kMaxCleanRounds;
        EXPECT_EQ(DiskValue(posix, 4), expected) << "round " << round;
    }
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);

    // Explicit flushes do not wait for anything to rest.
    ASSERT_TRUE(SetValue(file, 3, 12));
    Cache().FlushPages(0);
    EXPECT_EQ(DiskValue(posix, 3), 12u);
    ASSERT_TRUE(SetValue(file, 5, 13));
    Cache().CleanPages();
    ASSERT_FALSE(file.Flush());
    EXPECT_EQ(DiskValue(posix, 5), 13u);
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
}

// Without a flush delay the cleaner thread's ticks run those rounds: a page changed once
// reaches the file after a few ticks.
TEST_F(HCacheTest, CleanerTicksWithoutDelayWriteAChangedPage)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    HCacheMgr::PageCleanerThread* cleaner = Cache().GetCleaner();
    ASSERT_NE(cleaner, nullptr);
    ASSERT_TRUE(SetValue(file, 3, 21));
    Cache().SetFlushDelay(0);
    const uint32_t round = Cache().GetCleanRound();
    for (int i = 0; i < 3; ++i) cleaner->GetMsgQ()->PostNewMsg(HCacheMgr::PageCleanerThread::kMsgTick);
    EXPECT_TRUE(WaitFor([&] { return Cache().GetCleanRound() >= round + 3; }));
    EXPECT_TRUE(WaitFor([&] { return Cache().GetDirtyCount() == 0; }));
    EXPECT_EQ(DiskValue(PosixOf("a.qbd12"), 3), 21u);
}

TEST_F(HCacheTest, MirrorReceivesEveryPageWrite)
{
    HBFile& source = MakeFile("s.qbd12", 2);
    HBFile& mirror = MakeFile("m.qbd12", 2);
    ASSERT_FALSE(Cache().FlushFile(&source, 0));
    ASSERT_FALSE(Cache().FlushFile(&mirror, 0));
    HBEngine::sEngine->AddMirror(&source, &mirror);
    EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(&source), &mirror);
    EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(&mirror), nullptr);
    ASSERT_TRUE(SetValue(source, 4, 4444));
    Cache().FlushPages(0);
    HBEngine::sEngine->RemoveMirror(&source);
    EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(&source), nullptr);
    EXPECT_EQ(DiskValue(PosixOf("m.qbd12"), 4), 4444u);
    EXPECT_EQ(DiskValue(PosixOf("s.qbd12"), 4), 4444u);
}

// ---------------------------------------------------------------------------------------------
// Page-level locking: the last page number comes from the file's counter.

class HCachePageLevelTest : public HCacheTest
{
protected:
    bool PageLevelLocking() const override { return true; }
};

TEST_F(HCachePageLevelTest, NewPageTakesTheFileCounterAndLocksExclusively)
{
    HBFile& file = MakeFile("a.qbd12", 0);
    const uint32_t last = file.GetLastPageNum();
    uint32_t page = 0;
    HFrame* frame = Cache().GetNewPage(&file, page);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(page, last + 1);
    EXPECT_EQ(file.GetLastPageNum(), last + 1);
    EXPECT_EQ(frame->GetLockMode(), kFrameLockExclusive);
    EXPECT_FALSE(frame->GetFrameLock().TryReaderGrab());
    Cache().UnpinPage(1, frame, true);
    ASSERT_TRUE(frame->GetFrameLock().TryReaderGrab());
    frame->GetFrameLock().ReaderRelease();
}

TEST_F(HCachePageLevelTest, TryExclusiveGivesUpOnABusyFrame)
{
    HBFile& file = MakeFile("a.qbd12", 1);
    HFrame* shared = Cache().PinPage(1, &file, 3, kPinShared);
    ASSERT_NE(shared, nullptr);
    std::thread other([&] { EXPECT_EQ(Cache().PinPage(1, &file, 3, kPinTryExclusive), nullptr); });
    other.join();
    EXPECT_EQ(shared->GetPinCount(), 1);
    Cache().UnpinPage(1, shared, false);
    HFrame* exclusive = Cache().PinPage(1, &file, 3, kPinTryExclusive);
    ASSERT_NE(exclusive, nullptr);
    Cache().UnpinPage(1, exclusive, false);
}

// ---------------------------------------------------------------------------------------------
// The desktop client's regime: neither per-file nor page-level locking; one engine lock, no
// placeholders.

class HCacheEngineLockTest : public HCacheTest
{
protected:
    bool PerFileLocking() const override { return false; }
};

TEST_F(HCacheEngineLockTest, PagesRoundTripUnderTheEngineLock)
{
    std::vector<uint32_t> pages;
    HBFile& file = MakeFile("a.qbd12", 20, &pages);
    Reopen(file);
    for (size_t i = 0; i < pages.size(); ++i) ASSERT_TRUE(SetValue(file, pages[i], 500 + i));
    Cache().FlushEntireCache();
    EXPECT_EQ(Cache().GetDirtyCount(), 0u);
    EXPECT_EQ(DiskValue(PosixOf("a.qbd12"), pages[7]), 507u);
    ASSERT_TRUE(SetValue(file, pages[3], 9));
    ASSERT_FALSE(Cache().FlushFile(&file, kFlushDropPages));
    EXPECT_EQ(Cache().PinPage(1, &file, pages[3], kPinCachedOnly), nullptr);
    uint64_t value = 0;
    ASSERT_TRUE(ReadValue(file, pages[3], value));
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(Cache().GetPlaceholderWaitCount(), 0u);
    // The flushes take the engine lock: it is free again afterwards.
    ASSERT_TRUE(HBEngine::sEngine->GetEngineLock().TryGrab());
    HBEngine::sEngine->GetEngineLock().Release();
    Reopen(file);
    ASSERT_TRUE(ReadValue(file, pages[19], value));
    EXPECT_EQ(value, 519u);
}

// ---------------------------------------------------------------------------------------------
// Four threads pin, change and unpin pages of three files against a model of their contents.

// With page-level locking the threads lock frames; with per-file locking alone they hold the
// file's lock around each change, as the tree code does.
class LocksPageCache : public HCacheTest
{
protected:
    bool PageLevelLocking() const override { return true; }
    void RunRandomModel(bool fileLocks);
};

class LocksPageCacheFileLocks : public LocksPageCache
{
protected:
    bool PageLevelLocking() const override { return false; }
};

TEST_F(LocksPageCache, RandomPinsMatchAModel) { RunRandomModel(false); }

// A flush of a file reports success only once every page changed before it is on disk, also
// while the cleaner's rounds and whole-cache flushes take pages of the same file at the same time.
TEST_F(LocksPageCacheFileLocks, FileFlushesMissNoPageTheCleanerTakes)
{
    constexpr int kPages = 40;
    constexpr int kOps = 240;
    std::vector<uint32_t> numbers;
    HBFile& file = MakeFile("c.qbd12", kPages, &numbers);
    ASSERT_FALSE(Cache().FlushFile(&file, 0));
    const std::string posix = PosixOf("c.qbd12");
    std::atomic<bool> stop{false};
    // The cleaner's rounds and whole-cache flushes, by turns.
    std::thread cleaner([&] {
        for (unsigned n = 0; !stop.load(); ++n) {
            if (n % 2 == 0) Cache().CleanPages();
            else Cache().FlushPages(0);
        }
    });
    int missed = 0;
    for (int op = 0; op < kOps; ++op) {
        const uint32_t page = numbers[op % kPages];
        {
            std::lock_guard<LongWaitMutex> lock(file.GetFileLock());
            ASSERT_TRUE(SetValue(file, page, 5000 + op));
        }
        ASSERT_FALSE(file.Flush());
        if (DiskValue(posix, page) != uint64_t(5000 + op)) ++missed;
    }
    stop.store(true);
    cleaner.join();
    EXPECT_EQ(missed, 0);
}



TEST_F(LocksPageCacheFileLocks, RandomPinsMatchAModel) { RunRandomModel(true); }

void LocksPageCache::RunRandomModel(bool fileLocks)
{
    constexpr int kFiles = 3;
    constexpr int kPages = 300; // 900 pages against 673 frames: frames are reused all along
    constexpr int kThreads = 4;
    constexpr int kOps = 4000;
    std::vector<HBFile*> files;
    std::vector<std::vector<uint32_t>> numbers(kFiles);
    for (int f = 0; f < kFiles; ++f) files.push_back(&MakeFile("r" + std::to_string(f) + ".qbd12", kPages, &numbers[f]));
    for (HBFile* file : files) ASSERT_FALSE(Cache().FlushFile(file, 0));
    // The cleaner runs for real as well.
    Cache().SetClock(nullptr);
    Cache().SetFlushDelay(0);

    std::mutex modelLock;
    std::map<std::pair<int, uint32_t>, uint64_t> model;
    for (int f = 0; f < kFiles; ++f)
        for (int i = 0; i < kPages; ++i) model[{f, numbers[f][i]}] = 1000 + i;

    std::atomic<int> failures{0};
    auto worker = [&](int seed) {
        std::mt19937 random(static_cast<uint32_t>(seed));
        for (int op = 0; op < kOps; ++op) {
            const int f = static_cast<int>(random() % kFiles);
            const uint32_t page = numbers[f][random() % kPages];
            const unsigned kind = random() % 10;
            std::unique_lock<LongWaitMutex> fileLock;
            if (fileLocks && kind < 9) fileLock = std::unique_lock<LongWaitMutex>(files[f]->GetFileLock());
            if (kind < 4) {
                HFrame* frame = Cache().PinPage(2, files[f], page, fileLocks ? 0 : kPinExclusive);
                if (frame == nullptr) {
                    ++failures;
                    continue;
                }
                const uint64_t value = (uint64_t(seed) << 32) | static_cast<uint32_t>(op);
                PutValue(frame, value, false);
                {
                    std::lock_guard<std::mutex> lock(modelLock);
                    model[{f, page}] = value;
                }
                Cache().UnpinPage(2, frame, true);
            } else if (kind < 9) {
                HFrame* frame = Cache().PinPage(2, files[f], page, fileLocks ? 0 : kPinShared);
                if (frame == nullptr) {
                    ++failures;
                    continue;
                }
                const uint64_t value = GetValue(frame);
                uint64_t expected = 0;
                {
                    std::lock_guard<std::mutex> lock(modelLock);
                    expected = model[{f, page}];
                }
                if (value != expected) ++failures;
                Cache().UnpinPage(2, frame, false);
            } else if (random() % 4 != 0) {
                Cache().FlushPages(20);
            } else {
                if (Cache().FlushFile(files[f], 0)) ++failures;
            }
        }
    };
    const uint64_t readsBefore = Cache().GetReadCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t + 1);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(Cache().GetReadCount(), readsBefore) << "frames were reused and pages read again";

    for (HBFile* file : files) Reopen(*file);
    for (int f = 0; f < kFiles; ++f) {
        for (uint32_t page : numbers[f]) {
            uint64_t value = 0;
            ASSERT_TRUE(ReadValue(*files[f], page, value));
            EXPECT_EQ(value, (model[{f, page}])) << "file " << f << " page " << page;
        }
    }
}

} // namespace
