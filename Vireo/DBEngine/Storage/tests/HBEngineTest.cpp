// The storage engine object: start-up counting and cache growth, shut-down writing dirty pages,
// the locks of reading one file while writing another, and engine events with and without a
// registered queue.
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

struct TempFolder : EngineTest::TempFolder {
    TempFolder() : EngineTest::TempFolder("hbengine") {}
};

using EngineTest::PathOf;

uint64_t DiskValue(const std::string& posix, uint32_t page)
{
    std::ifstream in(posix, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

const unsigned char kValueKey[] = {1, 'v'};

// Every test leaves the process without an engine.
class HBEngineTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        while (HBEngine::sEngine != nullptr) HBEngine::Shutdown();
    }
};

TEST_F(HBEngineTest, LaterStartupsOnlyGrowTheCache)
{
    struct Case {
        uint32_t firstKB;
        uint32_t secondKB;
        uint32_t expectedKB;
    };
    // Sizes are whole 6 KB frames.
    const Case cases[] = {
        {65536, 131072, 131070},
        {131072, 65536, 131070},
        {8192, 8192, 8190},
    };
    for (const Case& c : cases) {
        HBEngine::Startup(true, c.firstKB, nullptr, false);
        HBEngine* engine = HBEngine::sEngine;
        ASSERT_NE(engine, nullptr);
        HBEngine::Startup(false, c.secondKB, nullptr, true);
        EXPECT_EQ(HBEngine::sEngine, engine) << "one engine per process";
        EXPECT_EQ(engine->GetUserCount(), 2);
        EXPECT_EQ(engine->GetCache().GetCacheSize(), c.expectedKB) << c.firstKB << " then " << c.secondKB;
        EXPECT_TRUE(engine->IsPerFileLocking()) << "the flags of a later start are ignored";
        EXPECT_FALSE(engine->IsPageLevelLocking());
        HBEngine::Shutdown();
        EXPECT_EQ(HBEngine::sEngine, engine);
        HBEngine::Shutdown();
        EXPECT_EQ(HBEngine::sEngine, nullptr);
    }
    HBEngine::Shutdown(); // without an engine: nothing
    EXPECT_EQ(HBEngine::sEngine, nullptr);
}

TEST_F(HBEngineTest, EngineDefaults)
{
    HBEngine::Startup(false, 0, nullptr, false);
    HBEngine& engine = *HBEngine::sEngine;
    EXPECT_EQ(engine.GetFileExtension(), unistring(u".qbd12"));
    EXPECT_EQ(engine.GetNewFileBlockSize(), 4096u);
    EXPECT_EQ(engine.GetCache().GetCacheSize(), 4038u);
    ASSERT_NE(engine.GetScratchFile(), nullptr);
    // The scratch file is encrypted with a key made for this process.
    EXPECT_TRUE(engine.GetScratchFile()->IsOpen());
    EXPECT_TRUE(engine.GetScratchFile()->IsEncryptionEnabled());
    EXPECT_EQ(std::string(engine.GetCache().GetCleaner()->GetName()), "PageCleanerThread");
    // The system's thread name is cut to 15 characters.
    // The thread names itself once it runs: look for a while.
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found = found || name == "PageCleanerThre";
        }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(found);
}

TEST_F(HBEngineTest, LastShutdownWritesDirtyPages)
{
    TempFolder folder;
    const std::string posix = folder / "a.qbd12";
    HBEngine::Startup(true, 4038, nullptr, false);
    HBEngine::Startup(true, 4038, nullptr, false);
    HCacheMgr& cache = HBEngine::sEngine->GetCache();
    cache.SetFlushDelay(3600);
    cache.SetClock([] { return uint64_t(1000); });
    auto file = std::make_unique<HBFile>(PathOf(posix));
    ASSERT_FALSE(file->CreateOpen(nullptr, nullptr));
    uint32_t page = 0;
    HFrame* frame = cache.GetNewPage(file.get(), page);
    ASSERT_NE(frame, nullptr);
    unsigned char data[8] = {0, 0, 0, 0, 0, 0, 0x12, 0x34};
    BlobProxy proxy(data, 8);
    ASSERT_TRUE(frame->GetPage()->InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), kValueKey, proxy, 8, false));
    cache.UnpinPage(1, frame, true);
    EXPECT_EQ(DiskValue(posix, page), 0u);

    HBEngine::Shutdown();
    ASSERT_NE(HBEngine::sEngine, nullptr);
    EXPECT_EQ(DiskValue(posix, page), 0u) << "the engine still runs: nothing written yet";
    HBEngine::Shutdown();
    EXPECT_EQ(HBEngine::sEngine, nullptr);
    EXPECT_EQ(DiskValue(posix, page), 0x1234u);
    file.reset();
}

TEST_F(HBEngineTest, ReadWriteGrabPlans)
{
    HBFile* low = reinterpret_cast<HBFile*>(uintptr_t(0x1000));
    HBFile* high = reinterpret_cast<HBFile*>(uintptr_t(0x2000));
    struct Case {
        bool perFile;
        bool pageLevel;
        HBFile* a;
        HBFile* b;
        HBFile* first;
        HBFile* second;
        bool engineLock;
    };
    const Case cases[] = {
        {true, false, high, low, low, high, false},
        {true, false, low, high, low, high, false},
        {true, false, low, low, low, nullptr, false}, // the same file once
        {true, false, nullptr, high, high, nullptr, false},
        {true, false, high, nullptr, high, nullptr, false},
        {true, true, high, low, low, high, false},
        {false, false, low, high, nullptr, nullptr, true},
        {false, false, nullptr, high, nullptr, nullptr, false},
        {false, true, low, high, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        HBEngine::Startup(c.perFile, 0, nullptr, c.pageLevel);
        const HBEngine::ReadWriteLocks plan = HBEngine::sEngine->PlanReadWriteGrab(c.a, c.b);
        EXPECT_EQ(plan.fFirst, c.first) << c.perFile << c.pageLevel << c.a << " " << c.b;
        EXPECT_EQ(plan.fSecond, c.second) << c.perFile << c.pageLevel << c.a << " " << c.b;
        EXPECT_EQ(plan.fEngineLock, c.engineLock) << c.perFile << c.pageLevel << c.a << " " << c.b;
        HBEngine::Shutdown();
    }
}

TEST_F(HBEngineTest, ReadWriteGrabTakesOneFileLockOnce)
{
    TempFolder folder;
    HBEngine::Startup(true, 0, nullptr, false);
    HBFile file(PathOf(folder / "a.qbd12"));
    HBEngine::sEngine->ReadWriteGrab(&file, &file, nullptr);
    // Taken once: one release frees it for another thread.
    HBEngine::sEngine->ReadWriteRelease(&file, &file);
    bool free = false;
    std::thread other([&] {
        free = file.GetFileLock().TryGrab();
        if (free) file.GetFileLock().Release();
    });
    other.join();
    EXPECT_TRUE(free);
}

TEST_F(HBEngineTest, EventsReachTheRegisteredQueueOnly)
{
    TempFolder folder;
    HBEngine::Startup(true, 0, nullptr, false);
    // No queue yet: dropped without error.
    EngineEventSender::Send(60, 1);

    auto queue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEventQueue(queue);
    HBFile file(PathOf(folder / "events.qbd12"));
    EngineEventSender::Send(61, &file, 7, 8, 9);
    EngineEventSender::Send(62, 42);

    std::unique_ptr<Msg> first(queue->TryGetMsg());
    ASSERT_NE(first, nullptr);
    auto* event = dynamic_cast<EngineEventMsg*>(first.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), 61);
    EXPECT_EQ(event->fNumbers[0], 7u);
    EXPECT_EQ(event->fNumbers[1], 8u);
    EXPECT_EQ(event->fNumbers[2], 9u);
    EXPECT_EQ(event->fFileNumber, static_cast<uint32_t>(file.GetFileNumber()));
    EXPECT_EQ(event->fFileName, file.GetPath().GetBasename());
    EXPECT_EQ(event->fPath[2], file.GetPath().GetName());
    EXPECT_TRUE(event->fAccountName.empty());

    std::unique_ptr<Msg> second(queue->TryGetMsg());
    ASSERT_NE(second, nullptr);
    event = dynamic_cast<EngineEventMsg*>(second.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), 62);
    EXPECT_EQ(event->fValue, 42u);
    EXPECT_EQ(queue->TryGetMsg(), nullptr) << "the event sent before the queue was dropped";

    // A queue that is gone: dropped too.
    queue.reset();
    EngineEventSender::Send(63, 1);
    EngineEventSender::Send(64, &file, 1, 2, 3);
    EXPECT_EQ(HBEngine::sEngine->GetEventQueue(), nullptr);
}

TEST_F(HBEngineTest, ForcedCloseIsPostedAsAnEvent)
{
    TempFolder folder;
    HBEngine::Startup(true, 0, nullptr, false);
    auto queue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEventQueue(queue);
    HBFile file(PathOf(folder / "closed.qbd12"));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    // Page 0 is never a page of the tree: the cache closes the file by force.
    EXPECT_EQ(HBEngine::sEngine->GetCache().PinPage(1, &file, 0, 0), nullptr);
    EXPECT_FALSE(file.IsOpen());
    bool seen = false;
    while (std::unique_ptr<Msg> msg{queue->TryGetMsg()}) {
        auto* event = dynamic_cast<EngineEventMsg*>(msg.get());
        ASSERT_NE(event, nullptr);
        if (event->GetMsgCode() == static_cast<int32_t>(kEngineEventForcedClose)) {
            seen = true;
            EXPECT_EQ(event->fFileName, file.GetPath().GetBasename());
            EXPECT_EQ(event->fFileNumber, static_cast<uint32_t>(file.GetFileNumber()));
        }
    }
    EXPECT_TRUE(seen);
}

} // namespace
