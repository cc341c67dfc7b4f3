#include "Vireo/Support/LockableList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

// Addresses with known buckets: the arena starts on a 2,048-byte boundary, so the item at
// Slot(b, n) falls into bucket b, and items n apart are n * 2,048 bytes apart.
alignas(2048) char gArena[2048 * 16];

void* Slot(int bucket, int n)
{
    return gArena + n * 2048 + bucket * 64;
}

std::vector<void*> Walk(LockableListBaseClass& list)
{
    std::vector<void*> seen;
    for (LockableListLoopBaseClass loop(list); !loop.IsDone(); loop.Next()) seen.push_back(loop.GetItem());
    return seen;
}

TEST(LockableListTest, BucketOfAddress)
{
    struct Case
    {
        std::ptrdiff_t fOffset;
        int fBucket;
    };
    const Case cases[] = {{0, 0}, {63, 0}, {64, 1}, {128, 2}, {64 * 31, 31}, {2048, 0}, {2048 + 64 * 5, 5}};
    for (const Case& c : cases) EXPECT_EQ(LockableListBaseClass::BucketOf(gArena + c.fOffset), c.fBucket) << c.fOffset;
    // 64 bytes apart: neighbouring buckets; 2,048 bytes apart: the same bucket.
    EXPECT_EQ(LockableListBaseClass::BucketOf(Slot(7, 0)) + 1, LockableListBaseClass::BucketOf(Slot(8, 0)));
    EXPECT_EQ(LockableListBaseClass::BucketOf(Slot(7, 0)), LockableListBaseClass::BucketOf(Slot(7, 3)));
}

TEST(LockableListTest, AddRemoveAndCount)
{
    LockableListBaseClass list;
    EXPECT_EQ(list.AtomicAnyItem(), nullptr);
    EXPECT_EQ(list.AtomicRemoveAnyItem(), nullptr);
    EXPECT_FALSE(list.AtomicRemoveItem(Slot(3, 0)));

    list.AtomicAddItem(Slot(3, 0));
    list.AtomicAddItem(Slot(3, 0)); // no duplicate check
    list.AtomicAddItem(Slot(9, 1));
    EXPECT_EQ(list.AtomicCountOfItems(), 3u);
    EXPECT_EQ(list.GetNonEmptyMask(), (1u << 3) | (1u << 9));

    EXPECT_FALSE(list.AtomicRemoveItem(Slot(3, 1))); // same bucket, not stored
    EXPECT_EQ(list.AtomicCountOfItems(), 3u);
    EXPECT_TRUE(list.AtomicRemoveItem(Slot(3, 0)));
    EXPECT_EQ(list.AtomicCountOfItems(), 2u);
    EXPECT_TRUE(list.AtomicRemoveItem(Slot(3, 0)));
    EXPECT_FALSE(list.AtomicRemoveItem(Slot(3, 0)));
    EXPECT_EQ(list.GetNonEmptyMask(), 1u << 9);

    list.AtomicRemoveAll();
    EXPECT_EQ(list.AtomicCountOfItems(), 0u);
    EXPECT_EQ(list.GetNonEmptyMask(), 0u);
    EXPECT_TRUE(Walk(list).empty());
}

TEST(LockableListTest, AnyItemSearchesDownwardFromTheLastAddition)
{
    struct Case
    {
        std::vector<void*> fAdded; // in order; the last one sets where the search starts
        std::vector<void*> fRemovedAfter;
        void* fExpected;
    };
    const std::vector<Case> cases = {
        {{Slot(4, 0), Slot(4, 1)}, {}, Slot(4, 1)},                // last pointer of the bucket
        {{Slot(2, 0), Slot(9, 0), Slot(6, 0)}, {}, Slot(6, 0)},    // starts at the last bucket
        {{Slot(2, 0), Slot(9, 0), Slot(6, 0)}, {Slot(6, 0)}, Slot(2, 0)}, // then goes down
        {{Slot(20, 0), Slot(3, 0)}, {Slot(3, 0)}, Slot(20, 0)},    // after bucket 0 comes 31
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        LockableListBaseClass list;
        for (void* p : cases[i].fAdded) list.AtomicAddItem(p);
        for (void* p : cases[i].fRemovedAfter) list.AtomicRemoveItem(p);
        EXPECT_EQ(list.AtomicAnyItem(), cases[i].fExpected);
        const uint32_t before = list.AtomicCountOfItems();
        EXPECT_EQ(list.AtomicRemoveAnyItem(), cases[i].fExpected);
        EXPECT_EQ(list.AtomicCountOfItems(), before - 1);
    }

    LockableListBaseClass list;
    list.AtomicAddItem(Slot(5, 0));
    EXPECT_EQ(list.AtomicRemoveAnyItem(), Slot(5, 0));
    EXPECT_EQ(list.GetNonEmptyMask(), 0u);
    EXPECT_EQ(list.AtomicRemoveAnyItem(), nullptr);
}

TEST(LockableListTest, WalkVisitsBucketsDownwardAndEachBucketInOrder)
{
    LockableListBaseClass list;
    list.AtomicAddItem(Slot(5, 0));
    list.AtomicAddItem(Slot(17, 0));
    list.AtomicAddItem(Slot(5, 1));
    list.AtomicAddItem(Slot(17, 1));
    EXPECT_EQ(Walk(list), (std::vector<void*>{Slot(17, 0), Slot(17, 1), Slot(5, 0), Slot(5, 1)}));

    LockableListBaseClass edges;
    edges.AtomicAddItem(Slot(0, 0));
    edges.AtomicAddItem(Slot(31, 0));
    EXPECT_EQ(Walk(edges), (std::vector<void*>{Slot(31, 0), Slot(0, 0)}));
}

// Removes one item at one step of a walk, for every size of a bucket, step and victim: every
// item not removed before its turn is visited exactly once, and the removed one at most once.
TEST(LockableListTest, RemovingDuringAWalkNeitherSkipsNorRevisits)
{
    for (int others : {0, 1}) {
        for (int n = 1; n <= 6; ++n) {
            for (int step = 0; step < n + others; ++step) {
                for (int victim = 0; victim < n + others; ++victim) {
                    SCOPED_TRACE(testing::Message() << "others " << others << " n " << n << " step " << step
                                                    << " victim " << victim);
                    LockableListBaseClass list;
                    std::vector<void*> items;
                    for (int i = 0; i < n; ++i) items.push_back(Slot(8, i));
                    if (others) items.push_back(Slot(2, 0)); // a later bucket
                    for (void* p : items) list.AtomicAddItem(p);

                    std::map<void*, int> visits;
                    bool victimSeenBefore = false;
                    int s = 0;
                    {
                        LockableListLoopBaseClass loop(list);
                        for (; !loop.IsDone(); loop.Next(), ++s) {
                            ++visits[loop.GetItem()];
                            if (s == step) {
                                victimSeenBefore = visits.count(items[victim]) != 0;
                                EXPECT_TRUE(list.RemoveItemWithoutLock(items[victim]));
                            }
                        }
                    }
                    for (std::size_t i = 0; i < items.size(); ++i) {
                        if (int(i) == victim)
                            EXPECT_EQ(visits[items[i]], victimSeenBefore ? 1 : 0);
                        else
                            EXPECT_EQ(visits[items[i]], 1) << i;
                    }
                    EXPECT_EQ(list.AtomicCountOfItems(), uint32_t(items.size() - 1));
                }
            }
        }
    }
}

TEST(LockableListTest, CurrentItemStaysCurrentWhenAnEarlierOneIsRemoved)
{
    LockableListBaseClass list;
    for (int i = 0; i < 4; ++i) list.AtomicAddItem(Slot(6, i));
    LockableListLoopBaseClass loop(list);
    loop.Next();
    loop.Next();
    ASSERT_EQ(loop.GetItem(), Slot(6, 2));
    EXPECT_TRUE(list.RemoveItemWithoutLock(Slot(6, 0)));
    EXPECT_EQ(loop.GetItem(), Slot(6, 2));
    loop.Next();
    EXPECT_EQ(loop.GetItem(), Slot(6, 3));
    loop.Next();
    EXPECT_TRUE(loop.IsDone());
}

// Additions during a walk (enough to make the current bucket grow its storage) do not disturb it:
// every item stored before the walk is visited exactly once.
TEST(LockableListTest, AddingDuringAWalk)
{
    LockableListBaseClass list;
    std::vector<void*> before = {Slot(20, 0), Slot(20, 1), Slot(9, 0), Slot(3, 0)};
    for (void* p : before) list.AtomicAddItem(p);
    std::map<void*, int> visits;
    int added = 0;
    {
        LockableListLoopBaseClass loop(list);
        for (; !loop.IsDone(); loop.Next()) {
            ++visits[loop.GetItem()];
            if (added == 0) {
                for (int n = 2; n < 16; ++n, ++added) list.AddItemWithoutLock(Slot(20, n)); // current bucket
                list.AddItemWithoutLock(Slot(31, 0)); // already passed
                list.AddItemWithoutLock(Slot(5, 0));  // still ahead
                added += 2;
            }
        }
    }
    for (void* p : before) EXPECT_EQ(visits[p], 1);
    EXPECT_LE(visits.size(), before.size() + std::size_t(added));
    EXPECT_EQ(list.AtomicCountOfItems(), before.size() + std::size_t(added));
}

// Many removals and additions during walks, checked against a plain multiset.
TEST(LockableListTest, RandomChangesDuringWalks)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        LockableListBaseClass list;
        std::multiset<void*> model;
        const int n = 1 + int(random() % 40);
        for (int i = 0; i < n; ++i) {
            void* p = Slot(int(random() % 4) * 7, int(random() % 16));
            list.AtomicAddItem(p);
            model.insert(p);
        }
        std::multiset<void*> visited;
        std::multiset<void*> removed;
        {
            LockableListLoopBaseClass loop(list);
            for (; !loop.IsDone(); loop.Next()) {
                visited.insert(loop.GetItem());
                if (random() % 3 == 0 && !model.empty()) {
                    auto it = model.begin();
                    std::advance(it, random() % model.size());
                    void* victim = *it;
                    ASSERT_TRUE(list.RemoveItemWithoutLock(victim));
                    model.erase(it);
                    removed.insert(victim);
                }
            }
        }
        EXPECT_EQ(list.AtomicCountOfItems(), model.size());
        // Each value is visited at most as often as it was stored, and at least as often as it
        // is still stored: nothing still in the list was skipped, nothing visited twice.
        std::set<void*> values(visited.begin(), visited.end());
        for (void* v : std::set<void*>(model.begin(), model.end())) values.insert(v);
        for (void* v : values) {
            const std::size_t stored = model.count(v) + removed.count(v);
            EXPECT_LE(visited.count(v), stored);
            EXPECT_GE(visited.count(v), model.count(v));
        }
        EXPECT_EQ(Walk(list).size(), model.size());
    }
}

// Threads add and remove their own items while another walks: every walk sees each stored
// item once, and its size matches the count taken under the same lock.
TEST(LockableListTest, WalksWhileOthersAddAndRemove)
{
    LockableListBaseClass list;
    constexpr int kWriters = 4;
    constexpr int kItemsPerWriter = 48;
    constexpr int kRoundsPerWriter = 300;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::vector<void*> mine;
            for (int i = 0; i < kItemsPerWriter; ++i) mine.push_back(gArena + (w * kItemsPerWriter + i) * 8 % sizeof(gArena));
            for (int r = 0; r < kRoundsPerWriter; ++r) {
                for (void* p : mine) list.AtomicAddItem(p);
                for (void* p : mine) EXPECT_TRUE(list.AtomicRemoveItem(p));
            }
            running.fetch_sub(1);
        });
    }
    int walks = 0;
    while (running.load() > 0 || walks < 10) {
        LockableListLoopBaseClass loop(list);
        std::multiset<void*> seen;
        for (; !loop.IsDone(); loop.Next()) seen.insert(loop.GetItem());
        EXPECT_EQ(seen.size(), list.CountOfItemsWithoutLock());
        EXPECT_EQ(std::set<void*>(seen.begin(), seen.end()).size(), seen.size()); // each stored once
        ++walks;
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(list.AtomicCountOfItems(), 0u);
}

} // namespace
