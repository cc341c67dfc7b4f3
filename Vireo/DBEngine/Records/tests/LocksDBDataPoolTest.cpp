// The pool of temporary values under eight threads: every grabbed value belongs to one thread
// only (its text stays what that thread wrote until it is released), released values come back
// in the default state, and the pool never holds more than its limit.
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3000;

std::u16string Mark(int thread, int round)
{
    std::string ascii = "t" + std::to_string(thread) + "r" + std::to_string(round);
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

TEST(LocksDBDataPoolTest, EightThreadsNeverShareAValue)
{
    DBData::ClearCachedTempBuffers();
    DBData::InitTempBufferPool();
    std::atomic<int> faults{0};
    std::atomic<bool> go{false};
    const Locale locale(Locale::kType_English);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults, &go, &locale] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            std::vector<DBData*> held;
            for (int round = 0; round < kRounds; ++round) {
                DBData* value = DBData::GrabTempBuffer();
                if (value->GetDeclaredType() != kDBType_Text || !value->IsEmpty() || value->IsFindCriteria())
                    faults.fetch_add(1);
                const std::u16string mark = Mark(t, round);
                value->SetAsText(unistring(mark), locale, kDBType_Text);
                value->SetFindCriteria(true);
                held.push_back(value);
                // Values are held for a while and released in bursts, so that the pool empties,
                // fills past its limit and hands values between threads.
                if (held.size() == static_cast<size_t>(1 + (round % 64))) {
                    for (size_t i = 0; i < held.size(); ++i) {
                        const std::u16string expected = Mark(t, round - static_cast<int>(held.size() - 1 - i));
                        unistring units;
                        held[i]->GetAsText().GetBuffer().Get(units, 0, held[i]->GetAsText().GetLength());
                        if (units != expected) faults.fetch_add(1);
                        DBData::ReleaseTempBuffer(held[i]);
                    }
                    held.clear();
                }
                if (round % 97 == 0) {
                    DBTempDataPtr scoped = DBData::GetTempDBData();
                    scoped->SetAsNumber(FixPt(), kDBType_Number);
                }
            }
            for (DBData* value : held)
                DBData::ReleaseTempBuffer(value);
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_LE(DBData::CountPooledValues(), DBData::kMaxPooledValues);
    EXPECT_GT(DBData::CountPooledValues(), 0u);
    DBData::ClearCachedTempBuffers();
    EXPECT_EQ(DBData::CountPooledValues(), 0u);
}

TEST(LocksDBDataPoolTest, ClearingWhileOtherThreadsReleaseLosesNothing)
{
    DBData::ClearCachedTempBuffers();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - 1; ++t) {
        threads.emplace_back([&stop] {
            while (!stop.load(std::memory_order_acquire)) {
                DBData* value = DBData::GrabTempBuffer();
                value->SetAsNumber(FixPt(), kDBType_Number);
                DBData::ReleaseTempBuffer(value);
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        DBData::ClearCachedTempBuffers();
    stop.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(DBData::CountPooledValues(), DBData::kMaxPooledValues);
    DBData::ClearCachedTempBuffers();
}
