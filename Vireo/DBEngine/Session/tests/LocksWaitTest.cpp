// Waiting for locks, the remote lock calls over the in-process loopback, and a stress run of many
// threads. Every suite here starts with "Locks" so that the ThreadSanitizer run includes it.
#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Session/DBLockContinueThread.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBRemoteLock.h"
#include "Vireo/DBEngine/Session/tests/DBLockTestHelpers.h"
#include "Vireo/Support/Crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace Vireo;
using namespace Vireo::LockTest;

namespace {

using Clock = std::chrono::steady_clock;

CRC Key(uint8_t first)
{
    CRC key;
    for (int i = 0; i < 16; ++i) key.GetBytes()[i] = static_cast<uint8_t>(first + i);
    return key;
}

// A call the test writes by hand.
class RawCall : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    void Perform() override {}
};

Error Unlock(DBLockMgr& mgr, const DBLockUser& owner, const DBLockPathRef& path, uint32_t type)
{
    return mgr.Unlock(owner, path, type, 0, DBMesgAddr::sNoAddress);
}

// ---- Waiting

class LocksWaitTest : public ::testing::Test
{
protected:
    DBLockMgr fMgr;
};

TEST_F(LocksWaitTest, AWaiterGetsTheLockWhenTheHolderLetsGo)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    auto waiter = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockR, Owner(2), path, 10); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 1; }));
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(fMgr.FindLockType(Owner(2), *path, kDBLockHeldType), kDBLockR);
    EXPECT_FALSE(Unlock(fMgr, Owner(2), path, kDBLockR));
}

TEST_F(LocksWaitTest, ATwoSecondWaitEndsAtTheFirstSliceAfterTwoSecondsListingTheHolder)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    const auto start = Clock::now();
    const Error error = fMgr.Lock(kDBLockR, Owner(2), path, 2);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(error.GetCode(), kDBLockErrConflict);
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(3600));
    DBLockError detail;
    ASSERT_TRUE(detail.Retrieve(error));
    EXPECT_EQ(detail.GetConflictNameList(), unistring(u"? (?)"));
    // The timed-out request left nothing behind.
    EXPECT_TRUE(WaitQueue(fMgr, *path).empty());
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(Owner(2)), 0u);
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
}

TEST_F(LocksWaitTest, AnUpgradeGoesAheadOfTheWaitersItsLockBlocksAnyway)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(1), path, 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(2), path, 0));
    auto x3 = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockX, Owner(3), path, 20); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 1; }));
    auto r4 = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockR, Owner(4), path, 20); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 2; }));
    auto up1 = std::async(std::launch::async, [&] { return fMgr.Upgrade(kDBLockR, kDBLockX, Owner(1), path, 20); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 3; }));
    using Q = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(WaitQueue(fMgr, *path), (Q{{1, kDBLockX}, {3, kDBLockX}, {4, kDBLockR}}));

    // Owner 2 lets go: the upgrade is granted first, then the others in turn.
    EXPECT_FALSE(Unlock(fMgr, Owner(2), path, kDBLockR));
    EXPECT_FALSE(up1.get());
    EXPECT_EQ(fMgr.FindLockType(Owner(1), *path, kDBLockHeldType), kDBLockX);
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
    EXPECT_FALSE(x3.get());
    EXPECT_FALSE(Unlock(fMgr, Owner(3), path, kDBLockX));
    EXPECT_FALSE(r4.get());
    EXPECT_FALSE(Unlock(fMgr, Owner(4), path, kDBLockR));
}

TEST_F(LocksWaitTest, AnUpgradeQueuesBehindWaitersItsLockDoesNotBlock)
{
    // Owner 2's IW and owner 1's R keep a W out; the W does not mind owner 1's R, so owner 1's
    // upgrade to X queues behind it.
    const DBLockPathRef path = FilePath(2);
    ASSERT_FALSE(fMgr.Lock(kDBLockIW, Owner(2), path, 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(1), path, 0));
    auto w3 = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockW, Owner(3), path, 20); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 1; }));
    auto up1 = std::async(std::launch::async, [&] { return fMgr.Upgrade(kDBLockR, kDBLockX, Owner(1), path, 20); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 2; }));
    using Q = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(WaitQueue(fMgr, *path), (Q{{3, kDBLockW}, {1, kDBLockX}}));

    // The IW goes: the W is granted beside owner 1's R, and a W group refuses the upgrade.
    EXPECT_FALSE(Unlock(fMgr, Owner(2), path, kDBLockIW));
    EXPECT_FALSE(w3.get());
    EXPECT_EQ(up1.get().GetCode(), kDBLockErrConflict);
    EXPECT_EQ(fMgr.FindLockType(Owner(1), *path, kDBLockHeldType), kDBLockR);
    EXPECT_FALSE(Unlock(fMgr, Owner(3), path, kDBLockW));
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockR));
    EXPECT_TRUE(WaitQueue(fMgr, *path).empty());
}

TEST_F(LocksWaitTest, KillingAWaitingOwnerCancelsItsWait)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    auto waiter = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockR, Owner(2), path, kWaitForever); });
    ASSERT_TRUE(WaitUntil([&] { return WaitQueue(fMgr, *path).size() == 1; }));
    fMgr.KillAllLocks(Owner(2), 0, true);
    EXPECT_EQ(waiter.get().GetCode(), 1);
    EXPECT_EQ(fMgr.FindLockType(Owner(2), *TablePath(1, 1), kDBLockHeldType), 0u);
    EXPECT_TRUE(WaitQueue(fMgr, *path).empty());
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
}

// ---- Remote lock calls over the loopback

class LocksRemoteTest : public ::testing::Test
{
protected:
    LocksRemoteTest() : fLink(9, Key(1)) {}
    ~LocksRemoteTest() override { fLink.Disconnect(); }

    // A guest owner whose locks live on the host at the far end of the link.
    DBLockUser Guest(uint32_t session, uint32_t transaction = 1)
    {
        DBLockUser owner(session, transaction, &fLink);
        EXPECT_FALSE(owner.IsLocal());
        return owner;
    }
    // The same owner as the host keeps it.
    DBLockUser OnHost(uint32_t session, uint32_t transaction = 1)
    {
        DBLockUser owner(session, transaction, &fLink.GetHostEnd());
        owner.SetLocal(true);
        return owner;
    }

    // The link outlives the manager, whose owners hold references on it.
    RCLoopbackConnection fLink;
    DBLockMgr fMgr;
};

TEST_F(LocksRemoteTest, AGuestsLockLivesOnTheHostAndItsUnlockReportsTheHostsResult)
{
    const DBLockPathRef path = RecordPath(3, 1, 5);
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Guest(7), path, 0));
    EXPECT_EQ(fMgr.FindLockType(OnHost(7), *path, kDBLockHeldType), kDBLockW);
    // A local owner meets the guest's lock.
    const Error error = fMgr.Lock(kDBLockW, Owner(1), path, 0);
    EXPECT_EQ(error.GetCode(), kDBLockErrConflict);

    std::unique_ptr<DBLock> handle = std::make_unique<DBLock>(Guest(7), path, kDBLockW);
    EXPECT_FALSE(fMgr.Upgrade(*handle, kDBLockX, 0));
    EXPECT_EQ(fMgr.FindLockType(OnHost(7), *path, kDBLockHeldType), kDBLockX);
    EXPECT_FALSE(fMgr.Unlock(*handle, 0, DBMesgAddr::sNoAddress));
    EXPECT_EQ(fMgr.Unlock(*handle, 0, DBMesgAddr::sNoAddress).GetCode(), kDBLockErrNotHeld);
    EXPECT_EQ(fMgr.Unlock(Guest(7), path, kDBLockX, 0, DBMesgAddr::sNoAddress).GetCode(), kDBLockErrNotHeld);
    EXPECT_FALSE(fMgr.Lock(kDBLockW, Owner(1), path, 0));
}

TEST_F(LocksRemoteTest, AGuestsConflictArrivesWithTheHoldersLines)
{
    const DBLockPathRef path = RecordPath(3, 1, 5);
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(1), path, 0));
    const Error error = fMgr.Lock(kDBLockW, Guest(7), path, kWaitForever);
    ASSERT_EQ(error.GetCode(), kDBLockErrConflict);
    DBLockError detail;
    ASSERT_TRUE(detail.Retrieve(error));
    EXPECT_EQ(detail.GetConflictNameList(), unistring(u"? (?)"));
    EXPECT_EQ(detail.GetLock().GetType(), kDBLockW);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(OnHost(7)), 0u);
}

TEST_F(LocksRemoteTest, AHostNeverBlocksAGuestsWaitLockFinishedEndsIt)
{
    const DBLockPathRef path = RecordPath(3, 1, 5);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    auto guest = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockR, Guest(7), path, 20); });
    // The host answered 8001 and keeps a continuation; the guest thread waits for Lock Finished.
    ASSERT_TRUE(WaitUntil([&] { return fMgr.GetContinueThread().CountContinuations() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return fMgr.CountLocalWaiters() == 1; }));
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
    EXPECT_FALSE(guest.get());
    EXPECT_EQ(fMgr.FindLockType(OnHost(7), *path, kDBLockHeldType), kDBLockR);
    EXPECT_EQ(fMgr.CountLocalWaiters(), 0u);
    EXPECT_EQ(fMgr.GetContinueThread().CountContinuations(), 0u);
    EXPECT_FALSE(fMgr.Unlock(Guest(7), path, kDBLockR, 0, DBMesgAddr::sNoAddress));
}

TEST_F(LocksRemoteTest, AContinuationThatRunsOutOfTimeAnswersAConflict)
{
    const DBLockPathRef path = RecordPath(3, 1, 5);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    const auto start = Clock::now();
    const Error error = fMgr.Lock(kDBLockR, Guest(7), path, 1);
    EXPECT_EQ(error.GetCode(), kDBLockErrConflict);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    // The host gave back every level the request held.
    ASSERT_TRUE(WaitUntil([&] { return fMgr.GetOwnerLists().CountLocks(OnHost(7)) == 0; }));
    EXPECT_EQ(fMgr.GetContinueThread().CountContinuations(), 0u);
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
}

TEST_F(LocksRemoteTest, LockFinishedFromAnotherConnectionDoesNotEndAWait)
{
    RCLoopbackConnection other(10, Key(2));
    DBLocalWaiter waiter(fMgr.NextWaiterToken(), &fLink, fLink.GetConnectionID(), 7, nullptr);
    fMgr.AddLocalWaiter(&waiter);
    auto finish = [&](RCLoopbackConnection& link) {
        RawCall call(&link.GetHostEnd(), kDBRemoteLockFinishedOpcode, 64, 1, 7, 0, 0);
        call.ResetCallPush();
        call.Push(static_cast<uint16_t>(0));
        call.Push(waiter.fToken);
        return call.Send();
    };
    EXPECT_FALSE(finish(other));
    {
        std::lock_guard<Mutex> hold(fMgr.GetLocalWaiterMutex());
        EXPECT_FALSE(waiter.fFinished);
    }
    EXPECT_FALSE(finish(fLink));
    {
        std::lock_guard<Mutex> hold(fMgr.GetLocalWaiterMutex());
        EXPECT_TRUE(waiter.fFinished);
        EXPECT_EQ(waiter.fResultCode, 0);
    }
    fMgr.RemoveLocalWaiter(&waiter);
}

TEST_F(LocksRemoteTest, ALostLinkEndsTheGuestsWaitWithConnectionLost)
{
    const DBLockPathRef path = RecordPath(3, 1, 5);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    auto guest = std::async(std::launch::async, [&] { return fMgr.Lock(kDBLockR, Guest(7), path, kWaitForever); });
    ASSERT_TRUE(WaitUntil([&] { return fMgr.CountLocalWaiters() == 1; }));
    fLink.Disconnect();
    fMgr.GarbageCollect();
    EXPECT_EQ(guest.get().GetCode(), 20603);
    // A guest whose link is down is refused before any call.
    EXPECT_EQ(fMgr.Lock(kDBLockR, Guest(8), RecordPath(3, 1, 6), 0).GetCode(), kDBLockErrRefused);
    // The host drops the lost guest's waiting lock at the next change of the node.
    EXPECT_FALSE(Unlock(fMgr, Owner(1), path, kDBLockX));
    ASSERT_TRUE(WaitUntil([&] { return fMgr.GetContinueThread().CountContinuations() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return fMgr.GetOwnerLists().CountLocks(OnHost(7)) == 0; }));
}

TEST_F(LocksRemoteTest, TheHostTakesOnlyAGuestsOwnNotificationKinds)
{
    NoticeRecorder recorder;
    const DBLockPathRef path = RecordPath(3, 1, 5);
    DBLockArgs request;
    request.fReplyAddress.Set(50, nullptr);
    request.fNotifyKinds = 0xFFFFFFFFu;
    ASSERT_FALSE(fMgr.LocalLock(kDBLockN, 0, Owner(50, 0), path, &request, 0));
    DBMesgAddr sender;
    sender.Set(7, nullptr);
    DBLockPackage package;

    // A forged disconnect (96) and close request (64) are dropped; a change kind goes through.
    for (uint32_t kind : {96u, 112u, 64u, 0x202u}) {
        EXPECT_FALSE(DBRemoteNotify::DoNotifyCall(&fLink, 7, 1, 3, 0, RecordKey(1, 5), sender, package, kind));
    }
    std::vector<DBLockNotice> notices = recorder.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].fCode, 0x202u);
    // The sender's address carries the call's own connection, whatever the guest wrote.
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Guest(7), path, 0));
    EXPECT_FALSE(fMgr.Unlock(Guest(7), path, kDBLockW, 96, sender));
    EXPECT_TRUE(recorder.Take().empty());
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Guest(7), path, 0));
    EXPECT_FALSE(fMgr.Unlock(Guest(7), path, kDBLockW, 2, sender));
    notices = recorder.Take();
    ASSERT_EQ(notices.size(), 1u);
    // An unlock refused with 8000 sends nothing.
    EXPECT_EQ(fMgr.Unlock(Guest(7), path, kDBLockW, 2, sender).GetCode(), kDBLockErrNotHeld);
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_FALSE(Unlock(fMgr, Owner(50, 0), path, kDBLockN));
}

TEST_F(LocksRemoteTest, MalformedRequestsAreRefusedNotPerformed)
{
    // A lock type out of range must never index the tables.
    RawCall call(&fLink, kDBRemoteLockOpcode, 128, 1, 7, 0, 0);
    call.ResetCallPush();
    call.Push(uint64_t(1));
    call.Push(uint32_t(0));
    call.Push(uint8_t(0));
    call.Push(RecordKey(1, 1));
    call.Push(int32_t(0));
    call.Push(int32_t(3));
    call.Push(uint32_t(1));
    call.Push(int16_t(99));
    ASSERT_FALSE(call.Send());
    uint16_t result = 0;
    call.Pop(result);
    EXPECT_EQ(result, 0xFFFF);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(OnHost(7)), 0u);
}

TEST_F(LocksRemoteTest, KillAllFromAGuestReleasesItsLocksOnTheHost)
{
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Guest(7, 1), RecordPath(3, 1, 5), 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Guest(7, 2), RecordPath(4, 1, 5), 0));
    fMgr.KillAllLocks(Guest(7, 1), 0, true);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(OnHost(7)), 0u);
    EXPECT_FALSE(fMgr.Lock(kDBLockX, Owner(1), FilePath(3), 0));
    EXPECT_FALSE(fMgr.Lock(kDBLockX, Owner(1), FilePath(4), 0));
}

// ---- Stress

// Eight threads lock, upgrade and unlock shared records at random, with short time-outs; at the
// end every lock is released and nobody waits.
TEST(LocksStressTest, RandomLockUpgradeUnlockEndsWithEverythingReleased)
{
    DBLockMgr mgr;
    constexpr int kThreads = 8;
    constexpr int kRecords = 12;
    constexpr int kSteps = 400;
    std::atomic<int> granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t * 7919 + 1));
            const DBLockUser owner = Owner(static_cast<uint32_t>(100 + t));
            std::vector<uint32_t> held(kRecords, 0);
            for (int step = 0; step < kSteps; ++step) {
                const int r = static_cast<int>(random() % kRecords);
                const DBLockPathRef path = RecordPath(1, static_cast<uint64_t>(r % 3), static_cast<uint64_t>(r));
                const uint32_t timeout = random() % 16 == 0 ? 1 : 0;
                if (held[r] == 0) {
                    const uint32_t types[] = {kDBLockR, kDBLockW, kDBLockX, kDBLockR};
                    const uint32_t type = types[random() % 4];
                    const Error error = mgr.Lock(type, owner, path, timeout);
                    if (!error) {
                        held[r] = type;
                        ++granted;
                    } else {
                        EXPECT_TRUE(error == kDBLockErrConflict) << error.GetCode();
                        ++refused;
                    }
                } else if (held[r] != kDBLockX && random() % 3 == 0) {
                    const uint32_t to = held[r] == kDBLockR ? kDBLockW : kDBLockX;
                    if (!mgr.Upgrade(held[r], to, owner, path, timeout)) held[r] = to;
                } else {
                    EXPECT_FALSE(Unlock(mgr, owner, path, held[r]));
                    held[r] = 0;
                }
            }
            for (int r = 0; r < kRecords; ++r) {
                if (held[r] == 0) continue;
                EXPECT_FALSE(Unlock(mgr, owner,
                                    RecordPath(1, static_cast<uint64_t>(r % 3), static_cast<uint64_t>(r)), held[r]));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(granted.load(), 0);

    for (int t = 0; t < kThreads; ++t) {
        const DBLockUser owner = Owner(static_cast<uint32_t>(100 + t));
        EXPECT_EQ(mgr.GetOwnerLists().CountLocks(owner), 0u);
        for (int r = 0; r < kRecords; ++r)
            EXPECT_EQ(mgr.FindLockType(owner,
                                       *RecordPath(1, static_cast<uint64_t>(r % 3), static_cast<uint64_t>(r)),
                                       kDBLockHeldType),
                      0u);
    }
    for (int r = 0; r < kRecords; ++r)
        EXPECT_TRUE(WaitQueue(mgr, *RecordPath(1, static_cast<uint64_t>(r % 3), static_cast<uint64_t>(r))).empty());
    // Nobody holds anything: an exclusive lock on the whole file is granted at once.
    EXPECT_FALSE(mgr.Lock(kDBLockX, Owner(1), FilePath(1), 0));
    EXPECT_FALSE(Unlock(mgr, Owner(1), FilePath(1), kDBLockX));
    for (int pass = 0; pass < 10; ++pass) mgr.GarbageCollect();
    EXPECT_EQ(mgr.GetRootTable().fBucketCount.load(), 0);
}

// Guests and local owners together through the loopback.
TEST(LocksStressTest, GuestsAndLocalOwnersTogether)
{
    RCLoopbackConnection link(11, Key(3));
    DBLockMgr mgr;
    constexpr int kThreads = 6;
    constexpr int kSteps = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t + 17));
            const DBLockUser owner(static_cast<uint32_t>(200 + t), 1, t % 2 == 0 ? &link : nullptr);
            for (int step = 0; step < kSteps; ++step) {
                const DBLockPathRef path = RecordPath(2, 1, random() % 4);
                const uint32_t type = random() % 2 == 0 ? kDBLockR : kDBLockX;
                const Error error = mgr.Lock(type, owner, path, random() % 8 == 0 ? 1 : 0);
                if (!error) {
                    EXPECT_FALSE(Unlock(mgr, owner, path, type));
                } else {
                    EXPECT_TRUE(error == kDBLockErrConflict) << error.GetCode();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(WaitUntil([&] { return mgr.GetContinueThread().CountContinuations() == 0; }));
    EXPECT_EQ(mgr.CountLocalWaiters(), 0u);
    EXPECT_FALSE(mgr.Lock(kDBLockX, Owner(1), FilePath(2), 0));
    EXPECT_FALSE(Unlock(mgr, Owner(1), FilePath(2), kDBLockX));
    link.Disconnect();
}

} // namespace
