// Holds on keys: ancestors held once per held descendant, released as the last hold goes, keys
// that cannot be held ignored, and the top-level keys' mutexes (the manager's own first).
#include "Vireo/DBEngine/Controller/DBSafeDeleteMgr.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFiles.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Vireo;
using Vireo::EngineTest::KeyOf;

TEST(ControllerSafeDelete, HoldsCountAndReleaseAncestors)
{
    DBSafeDeleteMgr mgr;
    const auto abc = KeyOf({"a", "b", "c"});
    const auto ab = KeyOf({"a", "b"});
    const auto a = KeyOf({"a"});
    const auto abd = KeyOf({"a", "b", "d"});
    mgr.Add(abc, false);
    mgr.Add(abc, false);
    EXPECT_EQ(mgr.CountOf(abc), 2);
    EXPECT_EQ(mgr.CountOf(ab), 1);
    EXPECT_EQ(mgr.CountOf(a), 1);
    mgr.Add(abd, false); // the parent is held already: raised once, the walk stops
    EXPECT_EQ(mgr.CountOf(ab), 2);
    EXPECT_EQ(mgr.CountOf(a), 1);

    mgr.Remove(abc);
    EXPECT_TRUE(mgr.Exist(abc)) << "added twice, removed once: still held";
    mgr.Remove(abc);
    EXPECT_FALSE(mgr.Exist(abc));
    EXPECT_EQ(mgr.CountOf(ab), 1);
    mgr.Remove(abd);
    EXPECT_FALSE(mgr.Exist(ab));
    EXPECT_FALSE(mgr.Exist(a));
    EXPECT_EQ(mgr.Size(), 0u);
    mgr.Remove(abd); // not held: ignored
}

TEST(ControllerSafeDelete, KeysThatCannotBeHeldAreIgnored)
{
    DBSafeDeleteMgr mgr;
    HBKey<> empty;
    EXPECT_EQ(mgr.Add(empty, true), nullptr);
    const unsigned char emptyFirst[] = {2, 0, 1, 'x'}; // first sub-key empty
    HBKey<> badFirst(emptyFirst);
    EXPECT_EQ(mgr.Add(badFirst, true), nullptr);
    const auto tooLong = KeyOf({"0123456789", "0123456789", "0123456789"});
    ASSERT_GT(tooLong.Length(), DBSafeDeleteMgr::kMaxKeyLength);
    EXPECT_EQ(mgr.Add(tooLong, true), nullptr);
    EXPECT_FALSE(mgr.Exist(tooLong));
    EXPECT_EQ(mgr.Size(), 0u);
}

TEST(ControllerSafeDelete, TopLevelMutexes)
{
    DBSafeDeleteMgr mgr;
    ReentrantMutex* first = mgr.Add(KeyOf({"a", "x"}), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mgr.Add(KeyOf({"a", "y"}), true), first) << "one mutex per top-level key";
    ReentrantMutex* second = mgr.Add(KeyOf({"b"}), true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // Releasing "a" frees the manager's own mutex for the next top-level key.
    mgr.Remove(KeyOf({"a", "x"}));
    mgr.Remove(KeyOf({"a", "y"}));
    EXPECT_FALSE(mgr.Exist(KeyOf({"a"})));
    EXPECT_EQ(mgr.Add(KeyOf({"c"}), true), first);
    second->Grab();
    second->Grab(); // re-entrant
    second->Release();
    second->Release();
}

TEST(ThreadSafeDelete, ConcurrentHoldsBalance)
{
    DBSafeDeleteMgr mgr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mgr, t] {
            const auto key = KeyOf({"t", std::string(1, char('a' + t)), "leaf"});
            for (int i = 0; i < 500; ++i) {
                ReentrantMutex* mutex = mgr.Add(key, true);
                if (mutex != nullptr) {
                    mutex->Grab();
                    mutex->Release();
                }
                mgr.Remove(key);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mgr.Size(), 0u);
}
