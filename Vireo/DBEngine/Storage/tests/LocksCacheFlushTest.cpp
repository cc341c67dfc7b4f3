// The page cache's writes under page-level locking without per-file locking: an updater changes
// pages under their exclusive frame locks while another thread flushes the file, flushes the
// cache, invalidates single pages and finally drops the file's pages. Every page image that
// reaches the file must be one the updater left whole: each write is checked on disk when the
// next write of the same page begins, and the last ones after the run.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Vireo;

namespace {

HCacheMgr& Cache() { return HBEngine::sEngine->GetCache(); }

// A page state of version v: 1 + v % 5 value nodes "a", "b", ... each holding v (8 bytes).
void WriteVersion(HPage& page, uint64_t version)
{
    while (page.Matrix().Count(1) > 0) page.DeleteNode(HSlotPos(1, 0));
    const unsigned nodes = 1 + version % 5;
    for (unsigned i = 0; i < nodes; ++i) {
        unsigned char data[8];
        for (int b = 0; b < 8; ++b) data[b] = static_cast<unsigned char>(version >> (56 - 8 * b));
        const unsigned char key[] = {1, static_cast<unsigned char>('a' + i)};
        BlobProxy proxy(data, sizeof data);
        ASSERT_TRUE(page.InsertNode(HSlotPos(1, static_cast<uint16_t>(i)), HSlotPos(0, 0), key, proxy, 8, false));
    }
}

// The version a decoded page holds; false when its nodes disagree (a torn image).
bool VersionOf(const HPage& page, uint64_t& version)
{
    const unsigned nodes = page.Matrix().Count(1);
    if (nodes == 0) return false;
    for (unsigned i = 0; i < nodes; ++i) {
        unsigned char data[8] = {};
        BlobProxy proxy(data, sizeof data);
        page.GetSlotData(HSlotPos(1, static_cast<uint16_t>(i)), proxy);
        uint64_t value = 0;
        for (int b = 0; b < 8; ++b) value = (value << 8) | data[b];
        if (i == 0) version = value;
        else if (value != version) return false;
    }
    return nodes == 1 + version % 5;
}

class LocksCacheFlush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(false, 4038, nullptr, true);
        Cache().SetFlushDelay(3600);
        Cache().SetClock([] { return uint64_t(1000); });
    }
    void TearDown() override
    {
        Cache().SetWriteObserver(nullptr);
        if (fFile != nullptr) fFile->Close();
        fFile.reset();
        HBEngine::Shutdown();
    }

    // The stored image of a page as the file holds it now, decoded; false when it does not decode
    // or its nodes disagree.
    bool DiskVersion(uint32_t page, uint64_t& version)
    {
        const int fd = ::open(fPosix.c_str(), O_RDONLY);
        if (fd < 0) return false;
        std::vector<unsigned char> block(fFile->GetBlockSize());
        const off_t offset = static_cast<off_t>(uint64_t(page - 1) * block.size() + fFile->GetPage1Offset());
        const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
        ::close(fd);
        if (got != static_cast<ssize_t>(block.size())) return false;
        HPage image;
        if (image.ReadDiskImage(block.data(), block.size(), false)) return false;
        return VersionOf(image, version);
    }

    EngineTest::TempFolder fFolder{"lockscacheflush"};
    std::string fPosix = fFolder / "a.qbd12";
    std::unique_ptr<HBFile> fFile;
};

TEST_F(LocksCacheFlush, WritesNeverCatchAPageMidUpdate)
{
    constexpr int kPages = 6;
    constexpr int kRounds = 400;
    fFile = std::make_unique<HBFile>(EngineTest::PathOf(fPosix));
    ASSERT_FALSE(fFile->CreateOpen(nullptr, nullptr));
    std::vector<uint32_t> pages;
    for (int i = 0; i < kPages; ++i) {
        uint32_t number = 0;
        HFrame* frame = Cache().GetNewPage(fFile.get(), number);
        ASSERT_NE(frame, nullptr);
        WriteVersion(*frame->GetPage(), 0);
        Cache().UnpinPage(1, frame, true);
        pages.push_back(number);
    }
    ASSERT_FALSE(Cache().FlushFile(fFile.get(), 0));

    // Writes of our pages come from the flushing thread only, so the image on disk when a write
    // begins is the one the previous write of that page left.
    std::atomic<int> torn{0};
    std::atomic<int> checked{0};
    Cache().SetWriteObserver([&](HBFile* file, uint32_t page) {
        if (file != fFile.get() || page < pages.front() || page > pages.back()) return;
        uint64_t version = 0;
        if (!DiskVersion(page, version)) ++torn;
        ++checked;
    });

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread updater([&] {
        for (int round = 1; round <= kRounds; ++round) {
            for (uint32_t page : pages) {
                HFrame* frame = Cache().PinPage(2, fFile.get(), page, kPinExclusive);
                if (frame == nullptr) {
                    ++failures;
                    continue;
                }
                WriteVersion(*frame->GetPage(), static_cast<uint64_t>(round));
                Cache().UnpinPage(2, frame, true);
            }
        }
        done.store(true, std::memory_order_release);
    });
    std::thread flusher([&] {
        for (unsigned turn = 0; !done.load(std::memory_order_acquire); ++turn) {
            switch (turn % 3) {
            case 0: Cache().FlushPages(0); break;
            case 1:
                if (Cache().FlushFile(fFile.get(), 0)) ++failures;
                break;
            default: Cache().Invalidate(fFile.get(), pages[turn % pages.size()], nullptr); break;
            }
        }
        // Dropping the pages writes the last changes while nobody holds them.
        if (Cache().FlushFile(fFile.get(), kFlushDropPages)) ++failures;
    });
    updater.join();
    flusher.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << checked.load() << " writes checked";
    EXPECT_GT(checked.load(), 0);
    Cache().SetWriteObserver(nullptr);
    for (uint32_t page : pages) {
        uint64_t version = 0;
        ASSERT_TRUE(DiskVersion(page, version)) << "page " << page;
        EXPECT_EQ(version, uint64_t(kRounds)) << "page " << page;
    }
}

// Writes that take a page out of the cache (dropping the file's pages, invalidating one page)
// wait for an update in progress and write the page it leaves. The page is off the flush list
// (flushed, then changed under its pin), so only the taking-out write can reach it.
TEST_F(LocksCacheFlush, TakingPagesOutWaitsForTheUpdater)
{
    fFile = std::make_unique<HBFile>(EngineTest::PathOf(fPosix));
    ASSERT_FALSE(fFile->CreateOpen(nullptr, nullptr));
    struct Case {
        const char* name;
        std::function<void(uint32_t)> takeOut;
    };
    const Case cases[] = {
        {"drop", [&](uint32_t) { EXPECT_FALSE(Cache().FlushFile(fFile.get(), kFlushDropPages)); }},
        {"invalidate", [&](uint32_t page) { Cache().Invalidate(fFile.get(), page, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t page = 0;
        HFrame* frame = Cache().GetNewPage(fFile.get(), page);
        ASSERT_NE(frame, nullptr);
        WriteVersion(*frame->GetPage(), 3);
        Cache().UnpinPage(1, frame, true);
        ASSERT_FALSE(Cache().FlushFile(fFile.get(), 0));

        frame = Cache().PinPage(2, fFile.get(), page, kPinExclusive);
        ASSERT_NE(frame, nullptr);
        WriteVersion(*frame->GetPage(), 7);
        frame->SetDirty();
        std::atomic<bool> done{false};
        std::thread taker([&] {
            c.takeOut(page);
            done.store(true, std::memory_order_release);
        });
        // The taker either waits on the frame (pinning it meanwhile) or, wrongly, gets done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (frame->GetPinCount() < 2 && !done.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(done.load(std::memory_order_acquire));
        WriteVersion(*frame->GetPage(), 9);
        Cache().UnpinPage(2, frame, true);
        taker.join();
        ASSERT_FALSE(Cache().FlushFile(fFile.get(), 0));
        uint64_t version = 0;
        ASSERT_TRUE(DiskVersion(page, version));
        EXPECT_EQ(version, 9u);
    }
}

} // namespace
