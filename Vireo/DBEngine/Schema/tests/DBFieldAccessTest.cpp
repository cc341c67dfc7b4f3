// A user's access to fields through the privilege set (a fake one here), its cache dropped on every
// privilege change and login, the table lock with its retry through the error handler, and the
// dependency rebuild that borrows full access only for its own length.
#include "FieldTestFixture.h"

#include "Vireo/DBEngine/Schema/DBFieldError.h"

#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Vireo::FieldTest {
namespace {

using Def = DBFieldDef;

class DBFieldAccessTest : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        fPrevious = DBFieldServices::Install(&fServices);
        ASSERT_TRUE(fCore.CreateDatabaseFile("Fields"));
        fUser = fCore.OpenFile(fCore.NewSession(), "Fields");
        ASSERT_NE(fUser, nullptr);
        // The fields are made through a catalog on the file's own stores (no schema transaction
        // is needed there) and read back through the file user's catalog.
        DBCatalog::Stores stores;
        stores.fDatabase = fUser->GetFile();
        stores.fTemporary = fUser->GetTempFile();
        DBFieldCatalog maker(stores, HBSerialKey<5>(kTable), false);
        ASSERT_FALSE(maker.Create());
        fPlain = Add(maker, u"plain", 0);
        fReadOnly = Add(maker, u"readonly", Def::kReadOnly);
        ASSERT_FALSE(maker.Commit(true, nullptr));
        fCatalog = std::make_unique<DBFieldCatalog>(*fUser, HBSerialKey<5>(kTable), false);
    }
    void TearDown() override
    {
        fCatalog.reset();
        fUser.reset();
        DBFieldServices::Install(fPrevious);
        CoreFixtureTest::TearDown();
    }
    static HBSerialKey<5> Add(DBFieldCatalog& catalog, const unistring& name, uint32_t options)
    {
        DBField field(catalog, HBKey<3>(KUnknown));
        EXPECT_FALSE(field.Create(nullptr));
        EXPECT_FALSE(field.SetName(name));
        field.SetFieldType(Def::kFieldType_Normal);
        field.SetDataType(kDBType_Text);
        field.SetOptions(options);
        EXPECT_FALSE(field.Commit(true, nullptr));
        return HBSerialKey<5>(field.GetKey());
    }
    void LogInAs(uint64_t account, bool full) { fUser->SetPrivileges(HBSerialKey<5>(account), full); }

    static constexpr uint64_t kTable = kFirstTableKey + 1;
    FakeServices fServices;
    DBFieldServices* fPrevious = nullptr;
    std::shared_ptr<DBFileUser> fUser;
    std::unique_ptr<DBFieldCatalog> fCatalog;
    HBSerialKey<5> fPlain, fReadOnly;
};

TEST_F(DBFieldAccessTest, AccessLevels)
{
    struct Case
    {
        bool full;
        int privilege;
        int plain, readOnly;
    } cases[] = {
        {true, Def::kAccess_None, Def::kAccess_Modify, Def::kAccess_ReadOnly},
        {false, Def::kAccess_None, Def::kAccess_None, Def::kAccess_None},
        {false, Def::kAccess_ReadOnly, Def::kAccess_ReadOnly, Def::kAccess_ReadOnly},
        {false, Def::kAccess_Modify, Def::kAccess_Modify, Def::kAccess_ReadOnly},
    };
    uint64_t account = 10;
    for (const Case& c : cases) {
        fServices.fAccess = c.privilege;
        LogInAs(++account, c.full);
        EXPECT_EQ(DBField(*fCatalog, fPlain).GetAccessLevel(), c.plain) << c.full << " " << c.privilege;
        EXPECT_EQ(DBField(*fCatalog, fReadOnly).GetAccessLevel(), c.readOnly) << c.full << " " << c.privilege;
        EXPECT_EQ(fCatalog->HasAccessToMember(fPlain), c.full || c.privilege != Def::kAccess_None);
    }
    // Errors: no access, a missing field; a field with access passes the error on.
    fServices.fAccess = Def::kAccess_None;
    LogInAs(50, false);
    EXPECT_EQ(DBField(*fCatalog, fPlain).GetAccessError(Error(0xFFFF)).GetCode(), DBField::kErrNoAccess);
    EXPECT_EQ(DBField(*fCatalog, HBSerialKey<5>(999)).GetAccessError(Error(0xFFFF)).GetCode(),
              DBField::kErrFieldMissing);
    LogInAs(50, true);
    EXPECT_EQ(DBField(*fCatalog, fPlain).GetAccessError(Error(7)).GetCode(), 7);
    // Fields of private (four-byte class) tables are always modifiable.
    DBFieldCatalog temp(*fUser, HBSerialKey<5>(kFirstTempTableKey + 1), false);
    LogInAs(51, false);
    EXPECT_EQ(DBField(temp, HBSerialKey<5>(5)).GetAccessLevel(), Def::kAccess_Modify);
}

TEST_F(DBFieldAccessTest, CachedAccessIsDroppedOnEveryPrivilegeChangeAndLogin)
{
    fServices.fAccess = Def::kAccess_None;
    LogInAs(20, false);
    DBField field(*fCatalog, fPlain);
    EXPECT_EQ(field.GetAccessLevel(), Def::kAccess_None);
    const int calls = fServices.fAccessCalls;
    EXPECT_EQ(field.GetAccessLevel(), Def::kAccess_None);
    EXPECT_EQ(DBField(*fCatalog, fPlain).GetAccessLevel(), Def::kAccess_None);
    EXPECT_EQ(fServices.fAccessCalls, calls) << "the answer is cached for the catalog's fields";

    // Full access granted to the same login: the same field object answers anew.
    LogInAs(20, true);
    EXPECT_EQ(field.GetAccessLevel(), Def::kAccess_Modify);
    // A new login with another privilege set.
    fServices.fAccess = Def::kAccess_ReadOnly;
    LogInAs(21, false);
    EXPECT_EQ(field.GetAccessLevel(), Def::kAccess_ReadOnly);
    EXPECT_EQ(DBField(*fCatalog, fPlain).GetAccessLevel(), Def::kAccess_ReadOnly);
    // And back to the first account: its set is asked again, not an old answer reused.
    fServices.fAccess = Def::kAccess_Modify;
    LogInAs(20, false);
    EXPECT_EQ(field.GetAccessLevel(), Def::kAccess_Modify);
}

TEST_F(DBFieldAccessTest, RebuildingDependenciesBorrowsFullAccessOnlyForItsLength)
{
    LogInAs(30, false);
    bool sawFullAccess = false;
    DBFieldCatalog::SetDependencyRebuilder([&](DBFileUser& user) {
        sawFullAccess = user.HasGlobalAccess();
        return Error(42);
    });
    EXPECT_EQ(DBFieldCatalog::RebuildDependencyLists(*fUser).GetCode(), 42) << "the rebuild's error is returned";
    EXPECT_TRUE(sawFullAccess);
    EXPECT_FALSE(fUser->HasGlobalAccess());
    HBKey<255> account;
    EXPECT_FALSE(fUser->GetUserAccountKey(account));
    EXPECT_EQ(account, HBSerialKey<5>(30));

    DBFieldCatalog::SetDependencyRebuilder([](DBFileUser&) -> Error { throw std::runtime_error("failed"); });
    EXPECT_THROW(DBFieldCatalog::RebuildDependencyLists(*fUser), std::runtime_error);
    EXPECT_FALSE(fUser->HasGlobalAccess()) << "restored on the exception's path too";

    LogInAs(31, true);
    DBFieldCatalog::SetDependencyRebuilder([](DBFileUser& user) { return Error(user.HasGlobalAccess() ? 0 : 1); });
    EXPECT_FALSE(DBFieldCatalog::RebuildDependencyLists(*fUser));
    EXPECT_TRUE(fUser->HasGlobalAccess());
    DBFieldCatalog::SetDependencyRebuilder(nullptr);
    EXPECT_FALSE(DBFieldCatalog::RebuildDependencyLists(*fUser));
}

TEST_F(DBFieldAccessTest, TableLockIsExclusiveBetweenSessions)
{
    std::shared_ptr<DBFileUser> other = fCore.OpenFile(fCore.NewSession(), "Fields");
    ASSERT_NE(other, nullptr);
    DBFieldCatalog theirs(*other, HBSerialKey<5>(kTable), false);
    ASSERT_FALSE(fCatalog->GrabTableLock(nullptr));
    EXPECT_TRUE(fCatalog->IsTableLockHeld());
    EXPECT_EQ(theirs.GrabTableLock(nullptr).GetCode(), DBFieldCatalog::kErrRecordsInUse);
    EXPECT_FALSE(theirs.IsTableLockHeld());
    fCatalog->ReleaseTableLock();
    EXPECT_FALSE(theirs.GrabTableLock(nullptr));
    theirs.ReleaseTableLock();
}

TEST_F(DBFieldAccessTest, FieldErrorsReachTheHandlerWithTheirFieldOnce)
{
    struct Recorder : InteractiveErrorHandler
    {
        int code = -1;
        DBFieldSpec spec;
        void Process(Error& error) override
        {
            code = error.GetCode();
            if (auto* detail = dynamic_cast<DBFieldError*>(error.GetExtendedError())) spec = detail->GetFieldSpec();
        }
    } recorder;
    DBFileUser* user = fUser.get();
    const DBFieldSpec spec(HBSerialKey<5>(1065089), HBSerialKey<5>(140), 2);
    Error error(509);
    ProcessFieldError(*user, spec, &recorder, error);
    EXPECT_EQ(recorder.code, 509);
    EXPECT_EQ(recorder.spec, spec);
    // A detail already attached stays; a handler may clear the error.
    ProcessFieldError(*user, DBFieldSpec(), nullptr, error);
    ASSERT_NE(dynamic_cast<DBFieldError*>(error.GetExtendedError()), nullptr);
    EXPECT_EQ(dynamic_cast<DBFieldError*>(error.GetExtendedError())->GetFieldSpec(), spec);
    OverrideAllErrors clear;
    ProcessFieldError(*user, spec, &clear, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(error.GetExtendedError(), nullptr);
    Error none;
    ProcessFieldError(*user, spec, nullptr, none);
    EXPECT_EQ(none.GetExtendedError(), nullptr) << "success carries no detail";
}

// ---------------------------------------------------------------------------------------------
// The lock request and its retry, on a lock manager of its own

class Handler : public InteractiveErrorHandler
{
public:
    std::function<int(int call, Error&)> fAnswer;
    int fCalls = 0;
    void Process(Error& error) override { error = fAnswer(++fCalls, error); }
};

class TableLockRetryTest : public ::testing::Test
{
protected:
    static DBLockUser Owner(uint32_t session) { return DBLockUser(session, 1, nullptr); }
    static DBLockPathRef Path(const HBAbstractKey& key) { return DBLock::MakePath(3, key, 3); }
    HBKey<255> TableRecords() const
    {
        HBKey<255> key;
        key.Concat(HBSerialKey<5>(kFirstTableKey + 1), KItems);
        return key;
    }

    DBLockMgr fMgr;
};

TEST_F(TableLockRetryTest, RetriesWhileTheHandlerAsksAndGivesUp303Otherwise)
{
    const DBLockPathRef path = Path(TableRecords());
    EXPECT_FALSE(DBFieldCatalog::LockTable(fMgr, Owner(1), path, nullptr)) << "no conflict";
    ASSERT_FALSE(fMgr.Unlock(Owner(1), path, kDBLockHeldType, 0, DBMesgAddr()));

    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(2), path, 0));
    EXPECT_EQ(DBFieldCatalog::LockTable(fMgr, Owner(1), path, nullptr).GetCode(), 303);

    Handler refuses;
    refuses.fAnswer = [](int, Error&) { return 0; };
    EXPECT_EQ(DBFieldCatalog::LockTable(fMgr, Owner(1), path, &refuses).GetCode(), 303);
    EXPECT_EQ(refuses.fCalls, 1);

    // The handler sees the conflict (8003) and asks again; the holder lets go after the second ask.
    Handler patient;
    patient.fAnswer = [&](int call, Error& error) {
        EXPECT_EQ(error.GetCode(), DBCatalog::kErrLockBusy);
        if (call == 2) {
            EXPECT_FALSE(fMgr.Unlock(Owner(2), path, kDBLockHeldType, 0, DBMesgAddr()));
        }
        return DBFieldCatalog::kErrTryAgain;
    };
    EXPECT_FALSE(DBFieldCatalog::LockTable(fMgr, Owner(1), path, &patient));
    EXPECT_EQ(patient.fCalls, 2);
    // Now the table is ours: the other owner is refused, and the waiting lock is gone.
    EXPECT_EQ(fMgr.Lock(kDBLockW, Owner(2), path, 0).GetCode(), DBCatalog::kErrLockBusy);
    EXPECT_FALSE(fMgr.Lock(kDBLockRR, Owner(2), path, 0)) << "no RR lock of ours was left behind";
}

TEST_F(TableLockRetryTest, RecordsInUseBlockTheTableLock)
{
    HBKey<255> record;
    record.Concat(TableRecords(), HBSerialKey<9>(42));
    ASSERT_FALSE(fMgr.Lock(kDBLockW, Owner(2), Path(record), 0));
    EXPECT_EQ(DBFieldCatalog::LockTable(fMgr, Owner(1), Path(TableRecords()), nullptr).GetCode(), 303);
    Handler patient;
    patient.fAnswer = [&](int, Error&) {
        EXPECT_FALSE(fMgr.Unlock(Owner(2), Path(record), kDBLockHeldType, 0, DBMesgAddr()));
        return DBFieldCatalog::kErrTryAgain;
    };
    EXPECT_FALSE(DBFieldCatalog::LockTable(fMgr, Owner(1), Path(TableRecords()), &patient));
    EXPECT_EQ(patient.fCalls, 1);
}

} // namespace
} // namespace Vireo::FieldTest
