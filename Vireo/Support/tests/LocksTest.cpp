#include "Vireo/Support/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {
namespace {

// Spins (yielding) until done() holds or about ten seconds pass; a bounded wait, not a timing.
bool WaitUntil(const std::function<bool()>& done)
{
    const uint64_t limit = MicroTick::CurrentMicroSec() + 10'000'000;
    while (!done()) {
        if (MicroTick::CurrentMicroSec() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs fn on another thread and returns its result.
template <class F>
auto OnOtherThread(F fn)
{
    decltype(fn()) result{};
    std::thread other([&] { result = fn(); });
    other.join();
    return result;
}

struct MutexCase {
    const char* name;
    std::function<std::unique_ptr<MutexBase>()> make;
};

const std::vector<MutexCase>& MutexCases()
{
    static const std::vector<MutexCase> cases = {
        {"Mutex", [] { return std::make_unique<Mutex>(); }},
        {"LongWaitMutex", [] { return std::make_unique<LongWaitMutex>(); }},
        {"LongWaitMutexErrorCheck", [] { return std::make_unique<LongWaitMutex>(PTHREAD_MUTEX_ERRORCHECK); }},
        {"ReentrantMutex", [] { return std::make_unique<ReentrantMutex>(); }},
        {"CMutex", [] { return std::make_unique<CMutex>(); }},
    };
    return cases;
}

TEST(LocksTest, EveryMutexKindExcludesOtherThreadsUntilReleased)
{
    for (const MutexCase& c : MutexCases()) {
        SCOPED_TRACE(c.name);
        auto mutex = c.make();
        mutex->Grab();
        EXPECT_FALSE(OnOtherThread([&] {
            bool taken = mutex->TryGrab();
            if (taken)
                mutex->Release();
            return taken;
        }));
        mutex->Release();
        EXPECT_TRUE(OnOtherThread([&] {
            bool taken = mutex->TryGrab();
            if (taken)
                mutex->Release();
            return taken;
        }));
    }
}

TEST(LocksTest, EveryMutexKindKeepsACounterExactUnderContention)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 4000;
    for (const MutexCase& c : MutexCases()) {
        SCOPED_TRACE(c.name);
        auto mutex = c.make();
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    mutex->Grab();
                    ++counter;
                    mutex->Release();
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(counter, long(kThreads) * kRounds);
    }
}

TEST(LocksTest, ReentrantMutexNeedsAsManyReleasesAsGrabs)
{
    ReentrantMutex mutex;
    auto otherCanGrab = [&] {
        return OnOtherThread([&] {
            bool taken = mutex.TryGrab();
            if (taken)
                mutex.Release();
            return taken;
        });
    };
    mutex.Grab();
    EXPECT_TRUE(mutex.TryGrab()); // the same thread again
    mutex.Release();
    EXPECT_FALSE(otherCanGrab());
    mutex.Release();
    EXPECT_TRUE(otherCanGrab());
    EXPECT_EQ(mutex.GetKind(), PTHREAD_MUTEX_RECURSIVE);
    EXPECT_EQ(LongWaitMutex().GetKind(), -1);
}

TEST(LocksTest, MutexesWorkWithStandardLockHolders)
{
    Mutex mutex;
    {
        std::lock_guard<Mutex> hold(mutex);
        EXPECT_FALSE(mutex.TryGrab());
    }
    EXPECT_TRUE(mutex.TryGrab());
    mutex.Release();
}

// ---- Condition variable

TEST(LocksTest, ConditionVarDeadlineCarriesNanosecondsIntoSeconds)
{
    struct Case {
        timespec now;
        uint32_t ms;
        timespec expected;
    };
    const Case cases[] = {
        {{10, 0}, 0, {10, 0}},
        {{10, 999'000'000}, 1, {11, 0}},
        {{10, 999'999'999}, 1, {11, 999'999}},
        {{10, 500'000'000}, 1500, {12, 0}},
        {{10, 499'999'999}, 1500, {11, 999'999'999}},
        {{0, 999'999'999}, 999, {1, 998'999'999}},
        {{5, 0}, 4'294'967'294u, {5 + 4'294'967, 294'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now.tv_sec << "s " << c.now.tv_nsec << "ns + " << c.ms << "ms");
        const timespec deadline = ConditionVar::Deadline(c.now, c.ms);
        EXPECT_EQ(deadline.tv_sec, c.expected.tv_sec);
        EXPECT_EQ(deadline.tv_nsec, c.expected.tv_nsec);
        EXPECT_LT(deadline.tv_nsec, 1'000'000'000);
    }
}

TEST(LocksTest, ConditionVarTimesOutWithOneAfterAtLeastTheTimeOut)
{
    CMutex mutex;
    ConditionVar condition;
    mutex.Grab();
    const MicroTick start = MicroTick::Now();
    int result = 0;
    // A spurious wake-up returns 0; anything but 0 or 1 is a failure.
    while ((result = condition.Wait(mutex, 60)) == 0 && start.DiffCurrentMicroSecs() < 60'000) {
    }
    mutex.Release();
    EXPECT_EQ(result, 1);
    EXPECT_GE(start.DiffCurrentMicroSecs(), 60'000u);
}

TEST(LocksTest, ConditionVarSignalAndBroadcastWakeWaiters)
{
    CMutex mutex;
    ConditionVar condition;
    int generation = 0;
    int woken = 0;
    constexpr int kWaiters = 4;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            mutex.Grab();
            int results = 0;
            while (generation == 0)
                results |= condition.Wait(mutex);
            ++woken;
            mutex.Release();
            EXPECT_EQ(results, 0);
        });
    mutex.Grab();
    generation = 1;
    EXPECT_TRUE(condition.Broadcast());
    EXPECT_TRUE(condition.Signal());
    mutex.Release();
    for (auto& thread : waiters)
        thread.join();
    EXPECT_EQ(woken, kWaiters);
}

// ---- SharingLock

TEST(LocksTest, ExclusiveOwnerPassesThroughItsOwnReaderAndWriterHolds)
{
    SharingLock lock;
    std::atomic<bool> otherHasRead{false};
    std::thread reader;
    {
        SharingLockHolder exclusive(lock, kSharingLockExclusive);
        Thread* me = Thread::CurrentThread();
        EXPECT_EQ(lock.GetExclusiveOwner(), me);
        for (int i = 0; i < 3; ++i) {
            lock.ReaderGrab();
            lock.WriterGrab(me);
            EXPECT_TRUE(lock.TryReaderGrab());
            EXPECT_TRUE(lock.TryWriterGrab(me));
            lock.WriterRelease();
            lock.ReaderRelease(me);
        }
        {
            SharingLockHolder nested(lock, kSharingLockReader);
            EXPECT_EQ(nested.GetType(), kSharingLockReader);
        }
        // Nested holds released above must not have ended the exclusive hold.
        EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
        reader = std::thread([&] {
            lock.ReaderGrab();
            otherHasRead = true;
            lock.ReaderRelease();
        });
        EXPECT_FALSE(otherHasRead.load());
    }
    reader.join();
    EXPECT_TRUE(otherHasRead.load());
    EXPECT_EQ(lock.GetExclusiveOwner(), nullptr);
}

TEST(LocksTest, SharingLockHolderOfKindNoneHoldsNothing)
{
    SharingLock lock;
    {
        SharingLockHolder none(lock, kSharingLockNone);
        EXPECT_EQ(none.GetType(), kSharingLockNone);
        EXPECT_TRUE(OnOtherThread([&] {
            bool taken = lock.TryWriterGrab();
            if (taken)
                lock.WriterRelease();
            return taken;
        }));
    }
    // Its destructor released nothing: a writer hold is still possible, and only one.
    EXPECT_TRUE(lock.TryWriterGrab());
    EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
    lock.WriterRelease();
}

TEST(LocksTest, SharingLockHolderRecordsLaterGrabsAndReleases)
{
    SharingLock lock;
    {
        SharingLockHolder holder(lock, kSharingLockNone);
        holder.WriterGrab();
        EXPECT_EQ(holder.GetType(), kSharingLockWriter);
        EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
        holder.WriterRelease();
        EXPECT_EQ(holder.GetType(), kSharingLockNone);
        holder.ReaderGrab();
        EXPECT_EQ(holder.GetType(), kSharingLockReader);
        EXPECT_TRUE(OnOtherThread([&] {
            bool taken = lock.TryReaderGrab();
            if (taken)
                lock.ReaderRelease();
            return taken;
        }));
        EXPECT_FALSE(OnOtherThread([&] { return lock.TryWriterGrab(); }));
    }
    EXPECT_TRUE(lock.TryWriterGrab());
    lock.WriterRelease();
}

TEST(LocksTest, SharingLockReadersNeverSeeAHalfWrite)
{
    SharingLock lock;
    long first = 0, second = 0;
    std::atomic<bool> torn{false};
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SharingLockHolder hold(lock, kSharingLockReader);
                if (first != second)
                    torn = true;
            }
        });
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 3; ++i) {
                SharingLockHolder hold(lock, kSharingLockWriter);
                ++first;
                ++second;
            }
        });
    // An exclusive holder takes nested holds while the others contend.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 3; ++i) {
            SharingLockHolder hold(lock, kSharingLockExclusive);
            SharingLockHolder nestedRead(lock, kSharingLockReader);
            ++first;
            lock.WriterGrab();
            ++second;
            lock.WriterRelease();
        }
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(first, 3L * (kRounds / 3));
    EXPECT_EQ(second, first);
}

// ---- Semaphores

TEST(LocksTest, SemaphoreTryPVAndCount)
{
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.TryP());
    semaphore.V();
    EXPECT_EQ(semaphore.Count(), 1u);
    EXPECT_TRUE(semaphore.TryP());
    EXPECT_EQ(semaphore.Count(), 0u);
    EXPECT_FALSE(semaphore.TryP());

    Semaphore three(3);
    EXPECT_TRUE(three.TryP());
    three.P();
    EXPECT_TRUE(three.TimedP(0));
    EXPECT_FALSE(three.TimedP(0));
    EXPECT_EQ(three.Count(), 0u);
}

TEST(LocksTest, SemaphoreTimedPGivesUpAndChargesTheWait)
{
    Semaphore semaphore(0);
    Thread* me = Thread::CurrentThread();
    const uint64_t before = me->GetTotalWait();
    EXPECT_FALSE(semaphore.TimedP(30));
    EXPECT_GE(me->GetTotalWait() - before, 30'000u);
    EXPECT_EQ(semaphore.Waiters(), 0);
}

TEST(LocksTest, BlockedPIsChargedToTheWaiterAndItsCounter)
{
    Semaphore semaphore(0);
    int32_t counter = 0;
    uint64_t waited = 0;
    std::thread waiter([&] {
        Thread* me = Thread::CurrentThread();
        me->SetWaitCounter(&counter);
        me->SetTotalWait(0);
        semaphore.P(me);
        waited = me->GetTotalWait();
        me->SetWaitCounter(nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return semaphore.Waiters() == 1; }));
    Thread::Sleep(5); // gives the blocked wait a measurable length
    semaphore.V();
    waiter.join();
    EXPECT_GE(waited, 5'000u);
    EXPECT_EQ(uint64_t(counter), waited);
}

TEST(LocksTest, WaitCounterSaturatesInsteadOfWrapping)
{
    Thread* me = Thread::CurrentThread();
    int32_t counter = INT32_MAX - 5;
    me->SetWaitCounter(&counter);
    Thread::Sleep(2);
    me->SetWaitCounter(nullptr);
    EXPECT_EQ(counter, INT32_MAX);
}

TEST(LocksTest, SemaphoreDestructorReleasesEveryBlockedThread)
{
    auto semaphore = std::make_unique<Semaphore>(0);
    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            semaphore->P();
            ++released;
        });
    ASSERT_TRUE(WaitUntil([&] { return semaphore->Waiters() == kWaiters; }));
    semaphore.reset();
    for (auto& thread : waiters)
        thread.join();
    EXPECT_EQ(released.load(), kWaiters);
}

TEST(LocksTest, SemaphoreCountsMatchUnderProducersAndConsumers)
{
    Semaphore semaphore(0);
    constexpr int kProducers = 4, kConsumers = 4, kEach = 3000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < kProducers * kEach / kConsumers; ++i) {
                semaphore.P();
                ++taken;
            }
        });
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                semaphore.V();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(taken.load(), kProducers * kEach);
    EXPECT_EQ(semaphore.Count(), 0u);
}

TEST(LocksTest, FastSemaphoreWaitResults)
{
    FastSemaphore semaphore(0, 10);
    ASSERT_TRUE(semaphore.IsValid());
    EXPECT_EQ(semaphore.Wait(0), 1); // nothing to take: time-out at once
    EXPECT_TRUE(semaphore.Notify());
    EXPECT_EQ(semaphore.Wait(0), 0);
    const MicroTick start = MicroTick::Now();
    EXPECT_EQ(semaphore.Wait(40), 1);
    EXPECT_GE(start.DiffCurrentMicroSecs(), 40'000u);

    FastSemaphore two(2);
    EXPECT_EQ(two.Wait(kWaitForever), 0);
    EXPECT_EQ(two.Wait(1500), 0);
    EXPECT_EQ(two.Wait(0), 1);
}

TEST(LocksTest, FastSemaphoreNotifyWakesAnUnlimitedWait)
{
    FastSemaphore semaphore(0);
    constexpr int kRounds = 2000;
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(semaphore.Wait(), 0);
    });
    for (int i = 0; i < kRounds; ++i)
        EXPECT_TRUE(semaphore.Notify());
    waiter.join();
    EXPECT_EQ(semaphore.Wait(0), 1);
}

} // namespace
} // namespace Vireo
