// Positions and bulk reads from several threads: under page-level locking threads that write
// their own nodes keep their own values while others walk a shared node; threads anchoring at
// the same new nodes share them; a bulk read holds the file's read lock from its grab to its
// release over the slot operations (a writer waits), and holds nothing between reads on the
// page-locked tree (a writer goes ahead).
#include "Vireo/DBEngine/Storage/HBBulkPosition.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "EngineTestPositions.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::K;
using EngineTest::Read;
using EngineTest::Write;

std::string Bytes(size_t n, unsigned seed)
{
    return EngineTest::NoiseBytes(n, seed, 3);
}

// The value of shared child i: its length and bytes follow from i alone.
std::string SharedValue(unsigned i)
{
    return Bytes(40 + i * 13 % 900, i);
}

constexpr auto kGenerous = std::chrono::seconds(60);

} // namespace

class LocksPositionTreeTest : public EngineTest::OneFileFixture<::testing::TestWithParam<bool>>
{
protected:
    LocksPositionTreeTest() : OneFileFixture("lockspos", "locks.qbd12") {}
};

INSTANTIATE_TEST_SUITE_P(LocksOnBothMethods, LocksPositionTreeTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(LocksPositionTreeTest, WritersKeepTheirOwnValuesWhileReadersWalkASharedNode)
{
    HBFile& file = *fFile;
    constexpr unsigned kShared = 80;
    {
        HBPosition shared(&file, K({"shared"}));
        for (unsigned i = 0; i < kShared; ++i)
            Write(shared, K({"s" + std::to_string(1000 + i)}), SharedValue(i));
    }
    constexpr unsigned kWriters = 4, kReaders = 2, kRounds = 60;
    std::vector<unsigned> mismatches(kWriters + kReaders, 0);
    std::vector<std::map<std::string, std::string>> models(kWriters);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            HBPosition mine(&file, K({"writer" + std::to_string(t)}));
            std::mt19937 rng(t + 11);
            auto& model = models[t];
            for (unsigned i = 0; i < kRounds; ++i) {
                const std::string name = std::to_string(rng() % 15);
                if (rng() % 5 == 0) {
                    if (mine.Delete(K({name})) != (model.erase(name) == 1)) ++mismatches[t];
                    continue;
                }
                const std::string value = Bytes(rng() % 4 == 0 ? 1000 + rng() % 3000 : rng() % 600, rng());
                Write(mine, K({name}), value);
                model[name] = value;
                const std::string probe = std::to_string(rng() % 15);
                const auto it = model.find(probe);
                if (Read(mine, K({probe})) != (it == model.end() ? "<absent>" : it->second)) ++mismatches[t];
            }
        });
    }
    for (unsigned r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            HBPosition shared(&file, K({"shared"}));
            for (unsigned pass = 0; pass < 6; ++pass) {
                // Walked with a bulk read on one pass in two, with the position on the others.
                HBBulkPosition bulk;
                const bool useBulk = pass % 2 == 0;
                shared.GetBegin();
                if (useBulk && !bulk.Grab(shared)) {
                    ++mismatches[kWriters + r];
                    continue;
                }
                unsigned seen = 0;
                HBKey<255> key;
                for (unsigned guard = 0; guard < 1000; ++guard) {
                    std::string data;
                    StringProxy<char> proxy(data);
                    const bool more = useBulk ? bulk.GetNext(key, proxy) : shared.GetNext(key, proxy) != 0;
                    if (!more) break;
                    const unsigned i =
                        static_cast<unsigned>(std::stoul(std::string(
                            reinterpret_cast<const char*>(key.Bytes() + 3), key.Bytes()[1] - 1))) -
                        1000;
                    if (i != seen || data != SharedValue(i)) ++mismatches[kWriters + r];
                    ++seen;
                }
                if (useBulk) bulk.Release();
                if (seen != kShared) ++mismatches[kWriters + r];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (unsigned t = 0; t < kWriters + kReaders; ++t)
        EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
    for (unsigned t = 0; t < kWriters; ++t) {
        HBPosition mine(&file, K({"writer" + std::to_string(t)}));
        for (const auto& [name, value] : models[t])
            EXPECT_TRUE(Read(mine, K({name})) == value) << t << " " << name;
    }
}

// Threads that anchor at the same new nodes at once all end up in one node: none is made twice
// (which would empty what another thread had stored in it).
TEST_P(LocksPositionTreeTest, ThreadsAnchoringAtTheSameNewNodesShareThem)
{
    HBFile& file = *fFile;
    constexpr unsigned kThreads = 6, kNodes = 25;
    std::vector<unsigned> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HBPosition root(&file);
            for (unsigned n = 0; n < kNodes; ++n) {
                HBPosition node;
                node.SetAnchor(root, K({"meet", std::to_string(n)}));
                Write(node, K({"t" + std::to_string(t)}), "here");
                if (Read(node, K({"t" + std::to_string(t)})) != "here") ++misses[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    HBPosition root(&file);
    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(misses[t], 0u) << t;
        for (unsigned n = 0; n < kNodes; ++n)
            EXPECT_EQ(Read(root, K({"meet", std::to_string(n), "t" + std::to_string(t)})), "here")
                << t << " " << n;
    }
}

// Over the slot operations a bulk read keeps writers of the file out until it is released;
// on the page-locked tree a writer is not held up by a grab.
TEST_P(LocksPositionTreeTest, ABulkGrabHoldsTheReadLockOnlyOverSlots)
{
    HBFile& file = *fFile;
    HBPosition pos(&file, K({"bulk"}));
    for (unsigned i = 0; i < 20; ++i)
        Write(pos, K({"r" + std::to_string(100 + i)}), Bytes(50, i));
    pos.GetBegin();
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(pos));
    std::atomic<bool> written{false};
    auto writer = std::async(std::launch::async, [&] {
        HBPosition other(&file, K({"bulk"}));
        Write(other, K({"new"}), "from the writer");
        written = true;
    });
    if (GetParam()) {
        // Nothing is held between reads: the writer finishes while the grab lasts.
        ASSERT_EQ(writer.wait_for(kGenerous), std::future_status::ready);
    } else {
        // However long the writer is given, it cannot store while the grab holds the lock.
        EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    EXPECT_EQ(written.load(), GetParam());
    HBKey<255> key;
    NullBlobProxy nothing;
    unsigned count = 0;
    while (bulk.GetNext(key, nothing))
        ++count;
    EXPECT_EQ(count, GetParam() ? 21u : 20u);
    EXPECT_EQ(bulk.Get(K({"new"}), nothing), GetParam());
    bulk.Release();
    ASSERT_EQ(writer.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(written);
    EXPECT_EQ(Read(pos, K({"new"})), "from the writer");
}
