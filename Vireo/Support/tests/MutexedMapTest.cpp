// MutexedMap: entries by address, never keeping an object alive, lookups that skip objects that
// are gone, and use from several threads at once.
#include "Vireo/Support/MutexedMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

struct Item
{
    int fValue = 0;
};

} // namespace

TEST(MutexedMap, EntersEachLiveObjectOnce)
{
    MutexedMap<Item> map;
    auto a = std::make_shared<Item>(Item{1});
    std::weak_ptr<Item> expired;
    {
        auto gone = std::make_shared<Item>(Item{9});
        expired = gone;
    }
    EXPECT_TRUE(map.insert_if_unique(a));
    EXPECT_FALSE(map.insert_if_unique(a));
    EXPECT_FALSE(map.insert_if_unique(expired));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(a.get()), a);
    EXPECT_TRUE(map.remove(a.get()));
    EXPECT_FALSE(map.remove(a.get()));
    EXPECT_TRUE(map.empty());
}

TEST(MutexedMap, HoldsNoStrongReferenceAndSkipsObjectsThatWent)
{
    MutexedMap<Item> map;
    auto kept = std::make_shared<Item>(Item{1});
    auto dropped = std::make_shared<Item>(Item{2});
    const Item* droppedAddress = dropped.get();
    map.insert_if_unique(kept);
    map.insert_if_unique(dropped);
    dropped.reset();

    // The entry stays until removed, but it no longer yields an object.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.find(droppedAddress), nullptr);
    EXPECT_EQ(map.find_if([](const Item& item) { return item.fValue == 2; }), nullptr);
    EXPECT_EQ(map.find_if([](const Item& item) { return item.fValue == 1; }), kept);
    int live = 0;
    map.for_each([&](const std::weak_ptr<Item>& entry) { live += entry.expired() ? 0 : 1; });
    EXPECT_EQ(live, 1);
    EXPECT_EQ(kept.use_count(), 1);
}

TEST(MutexedMap, AnObjectBornAtAGoneObjectsAddressIsEntered)
{
    MutexedMap<Item> map;
    // Storage that outlives the objects built in it, so that the second is born at the address of
    // the first while the first's entry is still in the map; each object has an owner of its own.
    alignas(Item) unsigned char storage[sizeof(Item)];
    auto first = std::shared_ptr<Item>(std::make_shared<int>(1), new (storage) Item{1});
    ASSERT_TRUE(map.insert_if_unique(first));
    first.reset();
    auto second = std::shared_ptr<Item>(std::make_shared<int>(2), new (storage) Item{2});
    EXPECT_EQ(map.find(second.get()), nullptr);
    EXPECT_TRUE(map.insert_if_unique(second));
    EXPECT_EQ(map.find(second.get()), second);
    EXPECT_EQ(map.size(), 1u);
}

TEST(MutexedMap, PositionsFollowAddressOrder)
{
    MutexedMap<Item> map;
    std::vector<std::shared_ptr<Item>> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(std::make_shared<Item>(Item{i}));
        map.insert_if_unique(items.back());
    }
    const std::vector<std::weak_ptr<Item>> copy = map.copy_vector();
    ASSERT_EQ(copy.size(), 5u);
    for (size_t i = 1; i < copy.size(); ++i)
        EXPECT_LT(copy[i - 1].lock().get(), copy[i].lock().get());
    EXPECT_EQ(map.at(0).lock(), copy.front().lock());
    EXPECT_EQ(map.back().lock(), copy.back().lock());
    EXPECT_TRUE(map.at(5).expired());
    MutexedMap<Item> empty;
    EXPECT_TRUE(empty.back().expired());
}

TEST(ThreadMutexedMap, ConcurrentInsertsLookupsAndRemovals)
{
    MutexedMap<Item> map;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> found{0};
    std::vector<std::vector<std::shared_ptr<Item>>> owned(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::shared_ptr<Item>>& own = owned[t];
            for (int i = 0; i < kPerThread; ++i) {
                own.push_back(std::make_shared<Item>(Item{t * kPerThread + i}));
                map.insert_if_unique(own.back());
            }
            for (const auto& item : own)
                found += map.find(item.get()) == item ? 1 : 0;
            for (size_t i = 0; i < own.size(); i += 2)
                map.remove(own[i].get());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(found.load(), kThreads * kPerThread);
    EXPECT_EQ(map.size(), static_cast<size_t>(kThreads * kPerThread / 2));
}
