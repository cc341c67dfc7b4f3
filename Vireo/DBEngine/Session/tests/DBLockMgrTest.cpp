// The lock manager on its own: the type tables against their stated meaning and against Gray's
// multi-granularity matrix, lock paths, grants and refusals, upgrades, release, notifications,
// kill-all, pools and transaction ids. Waiting, the remote calls and the stress run are in the
// Locks* suites.
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/tests/DBLockTestHelpers.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace Vireo;
using namespace Vireo::LockTest;

namespace {

// ---- The tables

// Each type's display name, parent type and the held group types it conflicts with, as the
// lock model states them in words.
struct TypeRow
{
    uint32_t type;
    const char* name;
    uint32_t parent;
    std::set<uint32_t> conflicts;
};

const std::vector<TypeRow>& TypeRows()
{
    using T = DBLockType;
    static const std::vector<TypeRow> rows = {
        {T::kDBLockNone, "-no lock- ", 0, {}},
        {T::kDBLockIN, "IN ", 1, {}},
        {T::kDBLockIR, "IR ", 2, {kDBLockX, kDBLockXR}},
        {T::kDBLockIW, "IW ", 3, {kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR}},
        {T::kDBLockIX, "IX ", 4, {kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR}},
        {T::kDBLockN, "N  ", 1, {}},
        {T::kDBLockR, "R  ", 2, {kDBLockIX, kDBLockRIX, kDBLockX, kDBLockXR}},
        {T::kDBLockRIW, "RIW", 3,
         {kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR}},
        {T::kDBLockRIX, "RIX", 4,
         {kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR}},
        {T::kDBLockW, "W  ", 3, {kDBLockIW, kDBLockIX, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR}},
        {T::kDBLockX, "X  ", 4, {2, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
        {T::kDBLockXR, "XR ", 4, {2, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
        {T::kDBLockRR, "RR ", 1, {kDBLockRR}},
    };
    return rows;
}

TEST(DBLockModelTest, NamesParentsAndConflictListsMatchTheTables)
{
    ASSERT_EQ(TypeRows().size(), kDBLockTypeCount);
    for (const TypeRow& row : TypeRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(LockTypeNames[row.type], row.name);
        EXPECT_EQ(kDBLockParentLocks[row.type], row.parent);
        for (uint32_t held = 0; held < kDBLockTypeCount; ++held)
            EXPECT_EQ(sLockCompat[row.type][held], row.conflicts.count(held) ? 0 : 1) << "held " << held;
    }
    // Not symmetric: the row is always the type that asks.
    EXPECT_EQ(sLockCompat[kDBLockR][kDBLockIW], 1);
    EXPECT_EQ(sLockCompat[kDBLockIW][kDBLockR], 0);
}

// Gray's intention modes: IS, IX, S, SIX, X are our IR, IX, R, RIX, X.
TEST(DBLockModelTest, GraySubsetHasGraysCompatibilityAndJoins)
{
    const uint32_t modes[] = {kDBLockIR, kDBLockIX, kDBLockR, kDBLockRIX, kDBLockX};
    // Gray's matrix in the order IS, IX, S, SIX, X.
    const int gray[5][5] = {
        {1, 1, 1, 1, 0}, {1, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    };
    // The least mode covering both (the lattice join).
    const uint32_t join[5][5] = {
        {kDBLockIR, kDBLockIX, kDBLockR, kDBLockRIX, kDBLockX},
        {kDBLockIX, kDBLockIX, kDBLockRIX, kDBLockRIX, kDBLockX},
        {kDBLockR, kDBLockRIX, kDBLockR, kDBLockRIX, kDBLockX},
        {kDBLockRIX, kDBLockRIX, kDBLockRIX, kDBLockRIX, kDBLockX},
        {kDBLockX, kDBLockX, kDBLockX, kDBLockX, kDBLockX},
    };
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(sLockCompat[modes[a]][modes[b]], gray[a][b]) << a << "," << b;
            EXPECT_EQ(static_cast<uint32_t>(sLockConversion[modes[a]][modes[b]]), join[a][b]) << a << "," << b;
        }
    // Folding from no lock gives the type itself; adding a type to itself changes nothing.
    for (uint32_t t = 0; t < kDBLockTypeCount; ++t) {
        EXPECT_EQ(static_cast<uint32_t>(sLockConversion[t][0]), t);
        EXPECT_EQ(static_cast<uint32_t>(sLockConversion[t][t]), t);
    }
}

TEST(DBLockModelTest, PathsLevelsTruncationAndLookupKeys)
{
    const DBLockPathRef record = RecordPath(7, 3, 42);
    EXPECT_EQ(record->GetLevelCount(), 4);
    EXPECT_EQ(DBLock::MakePath(0, RecordKey(3, 42), 0)->GetLevelCount(), 0);

    DBLockPathObj::LookupKey a, b;
    record->CreateLookupKey(1, a);
    TablePath(7, 9)->CreateLookupKey(1, b);
    EXPECT_TRUE(a == b); // the file level is the same node whatever the key
    record->CreateLookupKey(3, a);
    EXPECT_TRUE(a == KItems);
    record->CreateLookupKey(0, a);
    EXPECT_TRUE(a == HBKey<3>(KBegin));

    DBLockPathObj path(7, RecordKey(3, 42), 7);
    path.SetDeleteWhenReleased(false);
    path.Truncate(2);
    EXPECT_EQ(path.GetLevelCount(), 2);
    EXPECT_TRUE(path.GetKey() == TableKey(3));
    path.Truncate(1);
    EXPECT_EQ(path.GetLevelCount(), 1);
    EXPECT_TRUE(path.GetKey().IsEmpty());
    EXPECT_EQ(path.GetFileID(), 7);
    path.Truncate(0);
    EXPECT_EQ(path.GetFileID(), 0);
}

TEST(DBLockModelTest, TransactionIdIsNeverZero)
{
    DBLockMgr::sNextTransactionId.store(0xFFFFFFFEu);
    EXPECT_EQ(DBLockMgr::NextTransactionId(), 0xFFFFFFFFu);
    EXPECT_EQ(DBLockMgr::NextTransactionId(), 1u);
    EXPECT_EQ(DBLockMgr::NextTransactionId(), 2u);
}

TEST(DBLockModelTest, ConflictListJoinsLinesAndShowsTheGuestName)
{
    DBLockError error(kDBLockErrConflict);
    error.AppendUser(u"Ann", u"ann");
    error.AppendUser(u"Bob", u"[\uE002]");
    error.AppendUser(u"Cy", u"");
    DBLockError::sGuestName = u"Guest";
    EXPECT_EQ(error.GetConflictNameList(), unistring(u"Ann (ann)\rBob (Guest)\rCy ()"));

    Error carried;
    carried.Set(error);
    DBLockError back;
    ASSERT_TRUE(back.Retrieve(carried));
    EXPECT_EQ(back.GetConflictNameList(), error.GetConflictNameList());
    EXPECT_FALSE(DBLockError().Retrieve(Error(8003)));
}

// ---- The manager

class DBLockMgrTest : public ::testing::Test
{
protected:
    uint32_t Held(const DBLockUser& owner, const DBLockPathRef& path)
    {
        return fMgr.FindLockType(owner, *path, kDBLockHeldType);
    }
    // Nothing of the owner is left on any level of the path.
    void ExpectNothingHeld(const DBLockUser& owner, const DBLockPathRef& path)
    {
        for (int32_t levels = 1; levels <= path->GetLevelCount(); ++levels) {
            DBLockPathObj part(path->GetFileID(), path->GetKey(), 0);
            part.SetDeleteWhenReleased(false);
            part.Truncate(levels);
            EXPECT_EQ(fMgr.FindLockType(owner, part, kDBLockHeldType), 0u) << "level " << levels;
        }
    }

    DBLockMgr fMgr;
};

TEST_F(DBLockMgrTest, TypeZeroAndFileZeroTouchNothing)
{
    EXPECT_FALSE(fMgr.Lock(kDBLockNone, Owner(1), RecordPath(1, 1, 1), 0));
    EXPECT_FALSE(fMgr.Unlock(Owner(1), RecordPath(1, 1, 1), kDBLockNone, 0, DBMesgAddr::sNoAddress));
    EXPECT_EQ(fMgr.Lock(kDBLockW, Owner(1), DBLock::MakePath(0, RecordKey(1, 1), 0), 0).GetCode(), 100);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(Owner(1)), 0u);
}

// Every pair of types on one node: the second owner's request with time-out 0 is granted exactly
// when the table says the asking type fits beside the held one.
TEST_F(DBLockMgrTest, CompatibilityTableDecidesEveryPair)
{
    const DBLockPathRef path = FilePath(3);
    for (uint32_t held = 1; held < kDBLockTypeCount; ++held) {
        for (uint32_t asked = 1; asked < kDBLockTypeCount; ++asked) {
            SCOPED_TRACE(std::string(LockTypeNames[held]) + " held, asked " + LockTypeNames[asked]);
            ASSERT_FALSE(fMgr.Lock(held, Owner(1), path, 0));
            const Error error = fMgr.Lock(asked, Owner(2), path, 0);
            EXPECT_EQ(!error, sLockCompat[asked][held] == 1);
            if (error) {
                EXPECT_EQ(error.GetCode(), kDBLockErrConflict);
            }
            EXPECT_FALSE(fMgr.Unlock(Owner(1), path, held, 0, DBMesgAddr::sNoAddress));
            if (!error) {
                EXPECT_FALSE(fMgr.Unlock(Owner(2), path, asked, 0, DBMesgAddr::sNoAddress));
            }
            EXPECT_EQ(Held(Owner(1), path) + Held(Owner(2), path), 0u);
        }
    }
}

TEST_F(DBLockMgrTest, WAgainstWIsRefusedAtOnceWithTheHoldersLine)
{
    const DBLockPathRef path = RecordPath(1, 2, 3);
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(10), path, kWaitForever));
    const auto start = std::chrono::steady_clock::now();
    const Error error = fMgr.Lock(kDBLockW, Owner(11), path, kWaitForever);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(error.GetCode(), kDBLockErrConflict);
    DBLockError detail;
    ASSERT_TRUE(detail.Retrieve(error));
    // One line for the one holder; an owner without a known session shows as question marks.
    EXPECT_EQ(detail.GetConflictNameList(), unistring(u"? (?)"));
    EXPECT_EQ(detail.GetLock().GetType(), kDBLockW);
    EXPECT_EQ(detail.GetLock().GetOwner().GetSessionID(), 11u);
    EXPECT_FALSE(detail.IsSameSessionConflict());
    EXPECT_FALSE(DBLockMgr::IsTableLock(detail));

    // Another transaction of the same session conflicts too, and says so.
    const Error same = fMgr.Lock(kDBLockW, Owner(10, 2), path, 0);
    ASSERT_TRUE(detail.Retrieve(same));
    EXPECT_TRUE(detail.IsSameSessionConflict());
    ExpectNothingHeld(Owner(11), path);
}

TEST_F(DBLockMgrTest, RefusedNoWaitRequestLeavesNoTrace)
{
    const DBLockPathRef path = RecordPath(1, 2, 3);
    ASSERT_FALSE(fMgr.Lock(kDBLockX, Owner(1), path, 0));
    const uint32_t pooled = fMgr.GetMemMgr().CountFreeInternalLocks();
    EXPECT_EQ(fMgr.Lock(kDBLockR, Owner(2), path, 0).GetCode(), kDBLockErrConflict);
    ExpectNothingHeld(Owner(2), path);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(Owner(2)), 0u);
    EXPECT_TRUE(WaitQueue(fMgr, *path).empty());
    // Every lock the request made (one per level) went back to the pool.
    EXPECT_EQ(fMgr.GetMemMgr().CountFreeInternalLocks(), pooled + 4);

    EXPECT_FALSE(fMgr.Unlock(Owner(1), path, kDBLockX, 0, DBMesgAddr::sNoAddress));
    ExpectNothingHeld(Owner(1), path);
    // Each pass frees one level's empty nodes, buckets or tables, from the bottom up.
    for (int i = 0; i < 10; ++i) fMgr.GarbageCollect();
    EXPECT_EQ(fMgr.GetRootTable().fBucketCount.load(), 0);
}

TEST_F(DBLockMgrTest, UpgradesGoUpOnlyAndKeepTheHandleOnRefusal)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    std::unique_ptr<DBLock> lock;
    ASSERT_FALSE(fMgr.Lock(lock, kDBLockR, Owner(1), path, 0));
    ASSERT_TRUE(lock);
    EXPECT_FALSE(fMgr.Upgrade(*lock, kDBLockW, 0));
    EXPECT_EQ(lock->GetType(), kDBLockW);
    EXPECT_EQ(Held(Owner(1), path), kDBLockW); // the R went with the upgrade

    struct Case
    {
        uint32_t to;
        int code;
    };
    for (const Case& c : {Case{kDBLockR, kDBLockErrBadUpgrade}, Case{kDBLockRR, kDBLockErrBadUpgrade},
                          Case{kDBLockIW, kDBLockErrBadUpgrade}, Case{kDBLockW, 0}}) {
        EXPECT_EQ(fMgr.Upgrade(*lock, c.to, 0).GetCode(), c.code) << c.to;
        EXPECT_EQ(lock->GetType(), kDBLockW);
    }
    EXPECT_FALSE(fMgr.Upgrade(*lock, kDBLockX, 0));
    EXPECT_EQ(Held(Owner(1), path), kDBLockX);
    EXPECT_FALSE(fMgr.Unlock(*lock, 0, DBMesgAddr::sNoAddress));
    ExpectNothingHeld(Owner(1), path);
}

TEST_F(DBLockMgrTest, SameOwnerSharesOneLockPerTypeAndReleasesByReference)
{
    const DBLockPathRef path = RecordPath(1, 1, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(1), path, 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(1), path, 0));
    EXPECT_FALSE(fMgr.Unlock(Owner(1), path, kDBLockR, 0, DBMesgAddr::sNoAddress));
    EXPECT_EQ(Held(Owner(1), path), kDBLockR);
    EXPECT_EQ(fMgr.Lock(kDBLockX, Owner(2), path, 0).GetCode(), kDBLockErrConflict);
    EXPECT_FALSE(fMgr.Unlock(Owner(1), path, kDBLockHeldType, 0, DBMesgAddr::sNoAddress));
    EXPECT_EQ(fMgr.Unlock(Owner(1), path, kDBLockR, 0, DBMesgAddr::sNoAddress).GetCode(), kDBLockErrNotHeld);
    EXPECT_FALSE(fMgr.Lock(kDBLockX, Owner(2), path, 0));
}

TEST_F(DBLockMgrTest, UnlockOfAPathNotHeldKeepsTheOwnersOtherLocks)
{
    // Two records of one table: releasing a record that is not held must not take the table's
    // intention lock that the other record needs.
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(1), RecordPath(1, 1, 1), 0));
    EXPECT_EQ(fMgr.Unlock(Owner(1), RecordPath(1, 1, 2), kDBLockW, 0, DBMesgAddr::sNoAddress).GetCode(),
              kDBLockErrNotHeld);
    EXPECT_EQ(fMgr.Lock(kDBLockX, Owner(2), TablePath(1, 1), 0).GetCode(), kDBLockErrConflict);
    EXPECT_EQ(Held(Owner(1), TablePath(1, 1)), kDBLockIW);
}

TEST_F(DBLockMgrTest, ReleaseNotifiesTheOwnersThatAskedAndANotHeldReleaseNotifiesNobody)
{
    NoticeRecorder recorder;
    const DBLockPathRef path = RecordPath(5, 1, 9);
    DBLockArgs request;
    request.fReplyAddress.Set(50, nullptr);
    request.fNotifyKinds = 0x4; // kind 2 only
    ASSERT_FALSE(fMgr.LocalLock(kDBLockN, 0, Owner(50, 0), path, &request, 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(2), path, 0));
    EXPECT_FALSE(fMgr.Lock(kDBLockW, Owner(3), RecordPath(5, 1, 10), 0));

    DBMesgAddr sender;
    sender.Set(2, nullptr);
    EXPECT_FALSE(fMgr.Unlock(Owner(2), path, kDBLockW, 4, sender));
    std::vector<DBLockNotice> notices = recorder.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].fCode, 4u);
    EXPECT_EQ(notices[0].fAddress.GetSessionID(), 50u);
    EXPECT_EQ(notices[0].fFileID, 5);
    EXPECT_TRUE(notices[0].fKey == RecordKey(1, 9));

    // Not held: 8000 and nothing sent on any level.
    EXPECT_EQ(fMgr.Unlock(Owner(2), path, kDBLockW, 4, sender).GetCode(), kDBLockErrNotHeld);
    // A kind outside the mask, and a sender that is the asker itself, send nothing either.
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(2), path, 0));
    EXPECT_FALSE(fMgr.Unlock(Owner(2), path, kDBLockW, 8, sender));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(50, 0), path, 0));
    EXPECT_FALSE(fMgr.Unlock(Owner(50, 0), path, kDBLockW, 4, request.fReplyAddress));
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_FALSE(fMgr.Unlock(Owner(50, 0), path, kDBLockN, 0, DBMesgAddr::sNoAddress));
}

TEST_F(DBLockMgrTest, ConflictNotificationsReachTheHoldersThatKeepTheAskerOut)
{
    NoticeRecorder recorder;
    const DBLockPathRef path = RecordPath(6, 2, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(20), path, 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(21), path, 0));
    DBLockPackage package;
    package.fSenderName = u"Ann";
    package.fMessageText = u"Please let go";
    fMgr.NotifyPathOfConflict(Owner(22), *path, kDBLockW, 16, package);
    const std::vector<DBLockNotice> notices = recorder.Take();
    ASSERT_EQ(notices.size(), 1u); // R does not keep a W out; the intention locks above are skipped
    EXPECT_EQ(notices[0].fCode, 16u | 0x800u);
    EXPECT_EQ(notices[0].fAddress.GetSessionID(), 20u);
    EXPECT_TRUE(notices[0].fHasPackage);
    EXPECT_EQ(notices[0].fPackage.fMessageText, package.fMessageText);
}

TEST_F(DBLockMgrTest, KillAllReleasesEveryLevelOfTheChosenLocksOnly)
{
    const DBLockUser owner = Owner(30, 1);
    ASSERT_FALSE(fMgr.Lock(kDBLockW, owner, RecordPath(1, 1, 1), 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, owner, TablePath(1, 2), 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockR, owner, RecordPath(1, 1, 1), 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(30, 2), RecordPath(1, 1, 2), 0));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, owner, RecordPath(2, 1, 1), 0));

    // This transaction on file 1: the record first, the table's and file's intention locks with it.
    fMgr.KillAllLocks(owner, 1, false);
    ExpectNothingHeld(owner, RecordPath(1, 1, 1));
    ExpectNothingHeld(owner, TablePath(1, 2));
    EXPECT_EQ(Held(Owner(30, 2), RecordPath(1, 1, 2)), kDBLockW);
    EXPECT_EQ(Held(owner, RecordPath(2, 1, 1)), kDBLockW);
    EXPECT_EQ(fMgr.Lock(kDBLockX, Owner(31), FilePath(1), 0).GetCode(), kDBLockErrConflict);

    // Every transaction of the session on every file.
    fMgr.KillAllLocks(owner, 0, true);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(owner), 0u);
    EXPECT_FALSE(fMgr.Lock(kDBLockX, Owner(31), FilePath(1), 0));
    EXPECT_FALSE(fMgr.Lock(kDBLockX, Owner(31), FilePath(2), 0));
}

TEST_F(DBLockMgrTest, PoolsKeepAtMostTheirLimitPlusOne)
{
    const DBLockPathRef path = FilePath(4);
    constexpr uint32_t kOwners = 600;
    for (uint32_t i = 1; i <= kOwners; ++i) ASSERT_FALSE(fMgr.Lock(kDBLockR, Owner(i), path, 0));
    for (uint32_t i = 1; i <= kOwners; ++i)
        ASSERT_FALSE(fMgr.Unlock(Owner(i), path, kDBLockR, 0, DBMesgAddr::sNoAddress));
    EXPECT_EQ(fMgr.GetMemMgr().CountFreeInternalLocks(), DBLockMemMgr::kInternalLockLimit + 1);
}

TEST_F(DBLockMgrTest, AnOwnerNeitherLocalNorConnectedGetsConnectionLost)
{
    DBLockUser owner = Owner(40);
    owner.SetLocal(false);
    EXPECT_EQ(fMgr.Lock(kDBLockW, owner, RecordPath(1, 1, 1), 0).GetCode(), 20603);
    EXPECT_EQ(fMgr.Unlock(owner, RecordPath(1, 1, 1), kDBLockW, 0, DBMesgAddr::sNoAddress).GetCode(), 20603);
    EXPECT_EQ(fMgr.GetOwnerLists().CountLocks(owner), 0u);
}

TEST_F(DBLockMgrTest, StoppingRefusesNewLocksButNotReleases)
{
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(1), RecordPath(1, 1, 1), 0));
    fMgr.SetStopping(true);
    EXPECT_EQ(fMgr.Lock(kDBLockR, Owner(2), RecordPath(1, 1, 2), 0).GetCode(), kDBLockErrRefused);
    EXPECT_FALSE(fMgr.Unlock(Owner(1), RecordPath(1, 1, 1), kDBLockW, 0, DBMesgAddr::sNoAddress));
}

} // namespace
