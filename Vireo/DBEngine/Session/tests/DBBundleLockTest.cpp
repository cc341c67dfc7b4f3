// The lock manager in a started engine: the controller makes it, file users' sessions own the
// locks, bundle locks on real files, the record's modification count, low disk space, and the
// release of a file user's locks.
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/tests/DBLockTestHelpers.h"

#include <gtest/gtest.h>

using namespace Vireo;
using namespace Vireo::LockTest;

namespace {

class DBBundleLockTest : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        fMgr = fCore.Controller().GetLockMgr();
        ASSERT_NE(fMgr, nullptr);
        fAnn = fCore.CreateAndOpen(fCore.NewSession(), "Sales");
        ASSERT_TRUE(fAnn);
        fBob = fCore.OpenFile(fCore.NewSession(), "Sales");
        ASSERT_TRUE(fBob);
    }
    void TearDown() override
    {
        HBFile::SetFreeSpaceForTesting(nullptr);
        DBSession::sMinDiskSpaceForWrites = fSavedMinimum;
        fAnn.reset();
        fBob.reset();
        CoreTest::CoreFixtureTest::TearDown();
    }

    DBLockMgr* fMgr = nullptr;
    std::shared_ptr<DBFileUser> fAnn, fBob;
    int64_t fSavedMinimum = DBSession::sMinDiskSpaceForWrites;
};

TEST_F(DBBundleLockTest, TheControllerOwnsTheProcessLockManager)
{
    EXPECT_EQ(DBLockMgr::GetProcessLockMgr(), fMgr);
    EXPECT_EQ(fMgr->GetEngineController(), &fCore.Controller());
    const DBLockUser owner(*fAnn, 1);
    EXPECT_TRUE(owner.IsLocal());
    EXPECT_EQ(owner.GetLockMgr(), fMgr);
    EXPECT_EQ(owner.GetSessionID(), fAnn->GetSession()->GetSessionID());
}

TEST_F(DBBundleLockTest, BundleLocksOfTwoSessionsMeetOnTheSameRecord)
{
    std::unique_ptr<DBBundleLock> first, second;
    ASSERT_FALSE(DBBundleLock::CreateLock(first, *fAnn, RecordKey(1, 7), kDBLockW, 0, nullptr));
    ASSERT_TRUE(first && first->GetLock());
    EXPECT_NE(first->GetLock()->GetOwner().GetTransactionID(), 0u);
    EXPECT_EQ(first->GetLock()->GetPath()->GetFileID(), fAnn->GetFile()->GetFileNumber());

    const Error error = DBBundleLock::CreateLock(second, *fBob, RecordKey(1, 7), kDBLockW, kWaitForever, nullptr);
    ASSERT_EQ(error.GetCode(), kDBLockErrConflict);
    EXPECT_FALSE(second);
    DBLockError detail;
    ASSERT_TRUE(detail.Retrieve(error));
    // The holder's line: its session's short name and the account it opened the file with.
    const unistring expected = fAnn->GetSession()->GetShortSessionName() + u" (" +
                               unistring(fAnn->GetAuthenticationInfo().GetAccountName()) + u")";
    EXPECT_EQ(detail.GetConflictNameList(), expected);

    // A second bundle of the same session is another owner too.
    std::unique_ptr<DBBundleLock> again;
    EXPECT_EQ(DBBundleLock::CreateLock(again, *fAnn, RecordKey(1, 7), kDBLockW, 0, nullptr).GetCode(),
              kDBLockErrConflict);

    EXPECT_FALSE(fMgr->Unlock(*first->GetLock(), 0, DBMesgAddr::sNoAddress));
    EXPECT_FALSE(DBBundleLock::CreateLock(second, *fBob, RecordKey(1, 7), kDBLockW, 0, nullptr));
    EXPECT_FALSE(fMgr->Unlock(*second->GetLock(), 0, DBMesgAddr::sNoAddress));
}

TEST_F(DBBundleLockTest, AFakeBundleHasAPositionAndNoLock)
{
    std::unique_ptr<DBBundleLock> bundle;
    ASSERT_FALSE(DBBundleLock::CreateFakeLock(bundle, *fAnn));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->GetLock(), nullptr);
    HBKey<8> key(7);
    bundle->GetPosition().Put(key, "x", 1);
    EXPECT_EQ(bundle->GetPosition().Get(key), HBPosition::kValue);
}

TEST_F(DBBundleLockTest, AMissingRecordBeyondTheTablesCounterReportsKEnd)
{
    HBKey<255> modCount;
    std::unique_ptr<DBBundleLock> bundle;
    ASSERT_FALSE(DBBundleLock::CreateLock(bundle, *fAnn, RecordKey(1, 9), kDBLockW, 0, &modCount));
    EXPECT_TRUE(modCount == HBKey<3>(KEnd));
    EXPECT_FALSE(fMgr->Unlock(*bundle->GetLock(), 0, DBMesgAddr::sNoAddress));
}

TEST_F(DBBundleLockTest, LowDiskSpaceRefusesWritingLocksAndReleasesThem)
{
    DBSession::sMinDiskSpaceForWrites = 1 << 20;
    HBFile::SetFreeSpaceForTesting([](const HBFile&) -> int64_t { return 4096; });
    const DBLockUser owner(*fAnn, 5);
    const DBLockPathRef path = DBLock::MakePath(*fAnn, RecordKey(1, 3));
    EXPECT_EQ(fMgr->Lock(kDBLockW, owner, path, 0).GetCode(), 809);
    EXPECT_EQ(fMgr->FindLockType(owner, *path, kDBLockHeldType), 0u);
    EXPECT_EQ(fMgr->GetOwnerLists().CountLocks(owner), 0u);
    // Reading locks are not writes: no check.
    EXPECT_FALSE(fMgr->Lock(kDBLockR, owner, path, 0));
    EXPECT_FALSE(fMgr->Unlock(owner, path, kDBLockR, 0, DBMesgAddr::sNoAddress));
    // The bundle checks its own temporary file first.
    std::unique_ptr<DBBundleLock> bundle;
    EXPECT_EQ(DBBundleLock::CreateLock(bundle, *fAnn, RecordKey(1, 3), kDBLockW, 0, nullptr).GetCode(), 809);
}

TEST_F(DBBundleLockTest, AFileUsersLocksGoWhateverTheirTransaction)
{
    const DBLockPathRef path = DBLock::MakePath(*fAnn, RecordKey(2, 1));
    ASSERT_FALSE(fMgr->Lock(kDBLockW, DBLockUser(*fAnn, 11), path, 0));
    ASSERT_FALSE(fMgr->Lock(kDBLockR, DBLockUser(*fAnn, 12), DBLock::MakePath(*fAnn, TableKey(3)), 0));
    ASSERT_FALSE(fMgr->Lock(kDBLockW, DBLockUser(*fBob, 1), DBLock::MakePath(*fBob, RecordKey(2, 2)), 0));
    fMgr->KillAllLocks(*fAnn);
    EXPECT_EQ(fMgr->GetOwnerLists().CountLocks(DBLockUser(*fAnn, 0)), 0u);
    EXPECT_EQ(fMgr->FindLockType(DBLockUser(*fBob, 1), *DBLock::MakePath(*fBob, RecordKey(2, 2)), kDBLockHeldType),
              kDBLockW);
    EXPECT_FALSE(fMgr->Lock(kDBLockW, DBLockUser(*fBob, 1), path, 0));
}

TEST_F(DBBundleLockTest, ShutdownDestroysTheManagerWithTheLocksItHeld)
{
    const DBLockUser owner(*fAnn, 1);
    const DBLockPathRef path = DBLock::MakePath(*fAnn, RecordKey(1, 1));
    ASSERT_FALSE(fMgr->Lock(kDBLockW, owner, path, 0));
    fAnn.reset();
    fBob.reset();
    fCore.CloseAll();
    EXPECT_EQ(fCore.Controller().GetLockMgr(), nullptr);
    EXPECT_EQ(DBLockMgr::GetProcessLockMgr(), nullptr);
}

} // namespace
