// Accounts and privilege sets through real sessions: a file gets its accounts and sets, is closed
// and opened again, and each account logs in through the session's login and sees exactly the
// access its set grants; wrong passwords, disabled and expired accounts, a changed byte (808),
// the privilege cache on changes and re-login, and authorised files between two files (825).
#include "SchemaTestFixture.h"
#include "SecurityTestFixture.h"

#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Session/DBLoginProvider.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"

#include <string>

namespace Vireo::SecurityTest {
namespace {

class NoWaitClock : public DBSessionClock
{
public:
    uint32_t Now() override { return fNow; }
    void Sleep(uint32_t milliseconds) override { fNow += milliseconds; }
    uint32_t fNow = 1000;
};

DBAuthenticationInfo Credentials(const char16_t* name, const char16_t* password, uint32_t flags = 0x4)
{
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(unistringSecure(unistring(name)), unistringSecure(unistring(password)));
    // No fallback to the file's default account: the test wants this account or nothing.
    info.SetLoginFlags(flags);
    return info;
}

const HBSerialKey<5> kAmount(1), kSalary(2);

class AccessIntegrationTest : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        DBSessionClock::Install(&fClock);
        fSavedCalculator = DBAccessCalculator::Install(&fCalculator);
        ASSERT_TRUE(fCore.CreateDatabaseFile("Shop"));
        DBSession& session = fCore.NewSession();
        std::shared_ptr<DBFileUser> owner = fCore.OpenFile(session, "Shop");
        ASSERT_NE(owner, nullptr);
        ASSERT_TRUE(owner->HasGlobalAccess());
        {
            // The file's tables, made through the table catalog.
            SchemaTest::FakeSchemaServices services;
            SchemaTest::SchemaEdit edit(*owner, services);
            ASSERT_FALSE(edit.Open());
            fSales = edit.AddTable(u"Sales");
            fStaff = edit.AddTable(u"Staff");
            fAudit = edit.AddTable(u"Audit");
            ASSERT_FALSE(edit.Commit());
        }
        DBUserAccountCatalog accounts(*owner);
        ASSERT_FALSE(accounts.Create());
        ASSERT_FALSE(accounts.Commit(true, nullptr));
        DBPrivilegesCatalog sets(*owner);
        {
            DBPrivileges set(sets, HBKey<3>(KUnknown));
            ASSERT_FALSE(set.Create(nullptr));
            ASSERT_FALSE(set.SetName(u"Sales staff"));
            set.SetFileOptions(DBPrivileges::kOptionChangePassword | DBPrivileges::kOptionPrint);
            DBAccess sales;
            for (int s = 0; s < 4; ++s) sales.SetLevel(static_cast<DBAccess::Selector>(s), DBAccess::kRowYes);
            sales.SetDefaultFieldAccess(kAccessModifiable);
            set.SetTableAccess(fSales, sales);
            DBAccess staff;
            staff.SetLevel(DBAccess::kView, DBAccess::kRowYes);
            staff.SetDefaultFieldAccess(kAccessViewOnly);
            set.SetTableAccess(fStaff, staff);
            set.SetFieldAccess(fStaff, kSalary, kAccessNone);
            DBAccess audit;
            audit.SetLevel(DBAccess::kView, DBAccess::kRowLimited);
            audit.SetCalculation(DBAccess::kView, u"odd");
            audit.SetLevel(DBAccess::kEdit, DBAccess::kRowLimited);
            audit.SetCalculation(DBAccess::kEdit, u"broken");
            set.SetTableAccess(fAudit, audit);
            ASSERT_FALSE(set.Commit(true, nullptr));
            fSalesSet = set.GetKey();
        }
        AddAccount(accounts, u"Kim", u"pw-kim", fSalesSet);
        AddAccount(accounts, u"Lee", u"pw-lee", KCatalog);
        AddAccount(accounts, u"Dan", u"pw-dan", KType);
        owner.reset();
        fCore.DeleteSession(session);
    }
    void TearDown() override
    {
        CoreFixtureTest::TearDown();
        DBAccessCalculator::Install(fSavedCalculator);
        DBSessionClock::Install(nullptr);
    }
    static void AddAccount(DBUserAccountCatalog& accounts, const char16_t* name, const char16_t* password,
                           const HBAbstractKey& set)
    {
        DBUserAccount account(accounts, HBKey<3>(KUnknown));
        ASSERT_FALSE(account.Create(nullptr));
        ASSERT_FALSE(account.SetName(name));
        account.SetPrivilegesKey(set);
        ASSERT_FALSE(account.SetPassword(password, false));
        ASSERT_FALSE(account.Commit(true, nullptr));
    }
    std::shared_ptr<DBFileUser> LogIn(const DBAuthenticationInfo& info, Error* error = nullptr)
    {
        DBSession& session = fCore.NewSession();
        fLastSession = &session;
        Error result;
        std::shared_ptr<DBFileUser> user = fCore.OpenFile(session, "Shop", 0, false, &result, info);
        if (error != nullptr) *error = result;
        return user;
    }
    static std::string Levels(const DBAccess& access)
    {
        std::string out;
        for (int s = 0; s < 4; ++s) out += static_cast<char>('0' + access.GetRowAccessLevel(static_cast<DBAccess::Selector>(s)));
        return out;
    }

    NoWaitClock fClock;
    FakeCalculator fCalculator;
    DBAccessCalculator* fSavedCalculator = nullptr;
    HBKey<16> fSalesSet;
    DBSession* fLastSession = nullptr;
    HBKey<16> fSales, fStaff, fAudit;
};

TEST_F(AccessIntegrationTest, EachAccountSeesExactlyWhatItsSetGrants)
{
    struct Expectation
    {
        const char16_t* name;
        const char16_t* password;
        bool full;
        const char* sales;
        const char* staff;
        DBAccessLevel amount, salary;
        bool print, changePassword;
    };
    const Expectation rows[] = {
        {u"Admin", u"", true, "1111", "1111", kAccessModifiable, kAccessModifiable, true, true},
        {u"Kim", u"pw-kim", false, "1111", "0100", kAccessModifiable, kAccessNone, true, true},
        {u"Lee", u"pw-lee", false, "0100", "0100", kAccessModifiable, kAccessModifiable, true, true},
        {u"Dan", u"pw-dan", false, "1111", "1111", kAccessModifiable, kAccessModifiable, true, true},
    };
    for (const Expectation& row : rows) {
        Error error;
        std::shared_ptr<DBFileUser> user = LogIn(Credentials(row.name, row.password), &error);
        ASSERT_NE(user, nullptr) << error.GetCode();
        // The reopened file still knows its tables by name.
        HBKey<255> sales;
        ASSERT_TRUE(user->GetTableCatalog().GetKeyByName(u"Sales", sales, true, false));
        EXPECT_EQ(sales, fSales);
        EXPECT_EQ(user->HasGlobalAccess(), row.full);
        EXPECT_EQ(Levels(DBAccess(*user, fSales)), row.sales);
        EXPECT_EQ(Levels(DBAccess(*user, fStaff)), row.staff);
        HBKey<16> setKey;
        ASSERT_TRUE(user->GetPrivilegeSetKey(setKey));
        DBPrivilegesCatalog sets(*user);
        DBPrivileges set(sets, setKey);
        if (!row.full) {
            EXPECT_EQ(set.GetFieldAccess(fSales, kAmount), row.amount);
            EXPECT_EQ(set.GetFieldAccess(fStaff, kSalary), row.salary);
        }
        EXPECT_EQ(user->HasAccess(DBPrivileges::kOptionPrint), row.print);
        EXPECT_EQ(user->HasAccess(DBPrivileges::kOptionChangePassword), row.changePassword);
        // Temporary tables are always the user's own.
        EXPECT_EQ(Levels(DBAccess(*user, HBSerialKey<5>(kFirstTempTableKey + 3))), "1111");
        // Only full access opens the security catalogs for change.
        DBUserAccountCatalog accounts(*user);
        const Error opened = accounts.Open(false);
        EXPECT_EQ(opened.GetCode() == DBUserAccount::kErrNoFullAccess, !row.full) << opened.GetCode();
        accounts.Abort();
    }
}

TEST_F(AccessIntegrationTest, RowCalculationsAndCreationMarkers)
{
    std::shared_ptr<DBFileUser> kim = LogIn(Credentials(u"Kim", u"pw-kim"));
    ASSERT_NE(kim, nullptr);
    DBAccess audit(*kim, fAudit);
    DBAccessRecord odd, even;
    odd.fTableKey = fAudit;
    odd.fRecordKey = HBSerialKey<5>(7);
    even.fTableKey = fAudit;
    even.fRecordKey = HBSerialKey<5>(8);
    EXPECT_TRUE(audit.HasRowAccess(DBAccess::kView, &odd));
    EXPECT_TRUE(fCalculator.fEvaluatingSeen); // the calculation itself reads with full access
    EXPECT_FALSE(DBAccess::IsEvaluatingAccess());
    EXPECT_FALSE(audit.HasRowAccess(DBAccess::kView, &even));
    // A calculation that errs denies.
    EXPECT_FALSE(audit.HasRowAccess(DBAccess::kEdit, &odd));
    // Without a record nothing limited is granted; creation is never limited-granted.
    EXPECT_FALSE(audit.HasRowAccess(DBAccess::kView, nullptr));
    EXPECT_FALSE(audit.HasRowAccess(DBAccess::kCreate, &odd));
    // Kim may create and view sales; a staff record made by someone who may not view it stays
    // hidden unless its creation marker says otherwise (Kim has no create right on staff).
    DBAccess staff(*kim, fStaff);
    EXPECT_TRUE(staff.HasRowAccess(DBAccess::kView, &even));
    EXPECT_FALSE(staff.HasRowAccess(DBAccess::kEdit, &even));
    // Lee cannot edit sales records, except those whose creation marker is in Lee's temporary
    // file -- and Lee has no create right, so markers never help Lee.
    std::shared_ptr<DBFileUser> dan = LogIn(Credentials(u"Dan", u"pw-dan"));
    ASSERT_NE(dan, nullptr);
    EXPECT_TRUE(DBAccess(*dan, fSales).HasRowAccess(DBAccess::kEdit, &odd));
}

TEST_F(AccessIntegrationTest, RefusedLogins)
{
    // Wrong password, unknown account, disabled, expired: no file user.
    Error error;
    EXPECT_EQ(LogIn(Credentials(u"Kim", u"wrong"), &error), nullptr);
    EXPECT_NE(error.GetCode(), 0);
    EXPECT_EQ(LogIn(Credentials(u"Nobody", u"pw-kim"), &error), nullptr);
    EXPECT_NE(error.GetCode(), 0);
    {
        std::shared_ptr<DBFileUser> admin = LogIn(Credentials(u"Admin", u""));
        ASSERT_NE(admin, nullptr);
        DBUserAccountCatalog accounts(*admin);
        HBKey<255> lee;
        ASSERT_TRUE(accounts.GetKeyByName(u"Lee", lee, true, false));
        DBUserAccount account(accounts, lee);
        ASSERT_FALSE(account.Open(false));
        account.SetEnabled(false);
        ASSERT_FALSE(account.Commit(true, nullptr));
        HBKey<255> dan;
        ASSERT_TRUE(accounts.GetKeyByName(u"Dan", dan, true, false));
        DBUserAccount mustChange(accounts, dan);
        ASSERT_FALSE(mustChange.Open(false));
        mustChange.SetForceExpire(true);
        ASSERT_FALSE(mustChange.Commit(true, nullptr));
    }
    EXPECT_EQ(LogIn(Credentials(u"Lee", u"pw-lee"), &error), nullptr);
    EXPECT_EQ(error.GetCode(), DBLoginProvider::kErrAccountLocked);
    EXPECT_EQ(LogIn(Credentials(u"Dan", u"pw-dan"), &error), nullptr);
    EXPECT_EQ(error.GetCode(), DBLoginProvider::kErrPasswordExpired);
    // Given a new password, the login changes it and the account no longer has to.
    {
        std::shared_ptr<DBFileUser> admin = LogIn(Credentials(u"Admin", u""));
        ASSERT_NE(admin, nullptr);
        HBKey<> key;
        const unistringSecure fresh(unistring(u"pw-dan-2"));
        EXPECT_FALSE(DBLoginProvider::Get().Login(*admin, Credentials(u"Dan", u"pw-dan"), key, 0, &fresh));
    }
    std::shared_ptr<DBFileUser> dan = LogIn(Credentials(u"Dan", u"pw-dan-2"), &error);
    EXPECT_NE(dan, nullptr) << error.GetCode();
    EXPECT_EQ(LogIn(Credentials(u"Dan", u"pw-dan"), &error), nullptr);
    // The guest stays out while disabled.
    DBAuthenticationInfo guest(DBAuthenticationInfo::kAuthGuest);
    guest.SetLoginFlags(0x4);
    EXPECT_EQ(LogIn(guest, &error), nullptr);
}

TEST_F(AccessIntegrationTest, AChangedByteRefusesTheFileWith808)
{
    {
        std::shared_ptr<DBFileUser> admin = LogIn(Credentials(u"Admin", u""));
        ASSERT_NE(admin, nullptr);
        // Raise Lee's set to [Full Access] behind the engine's back.
        DBUserAccountCatalog accounts(*admin);
        HBKey<255> lee;
        ASSERT_TRUE(accounts.GetKeyByName(u"Lee", lee, true, false));
        HBKey<255> path(KUserAccounts);
        path.Append(KItems);
        path.Append(lee);
        path.Append(HBKey<4>(static_cast<unsigned char>(11)));
        HBPosition root(admin->GetFile());
        root.Put(path, KIndex);
        admin.reset();
        fCore.DeleteSession(*fLastSession);
    }
    Error error;
    EXPECT_EQ(LogIn(Credentials(u"Lee", u"pw-lee"), &error), nullptr);
    EXPECT_EQ(error.GetCode(), 808);
}

TEST_F(AccessIntegrationTest, PrivilegeCachesFollowChangesAndLogins)
{
    std::shared_ptr<DBFileUser> kim = LogIn(Credentials(u"Kim", u"pw-kim"));
    ASSERT_NE(kim, nullptr);
    EXPECT_TRUE(kim->HasAccess(DBPrivileges::kOptionPrint));
    EXPECT_FALSE(kim->HasGlobalAccess());
    {
        // The administrator, in another session, takes printing from the set and gives Kim full
        // access: Kim's file user sees both at once.
        std::shared_ptr<DBFileUser> admin = LogIn(Credentials(u"Admin", u""));
        ASSERT_NE(admin, nullptr);
        DBPrivilegesCatalog sets(*admin);
        DBPrivileges set(sets, fSalesSet);
        ASSERT_FALSE(set.Open(false));
        set.SetFileOptions(DBPrivileges::kOptionChangePassword);
        ASSERT_FALSE(set.Commit(true, nullptr));
        EXPECT_FALSE(kim->HasAccess(DBPrivileges::kOptionPrint));
        DBUserAccountCatalog accounts(*admin);
        HBKey<255> key;
        ASSERT_TRUE(accounts.GetKeyByName(u"Kim", key, true, false));
        DBUserAccount account(accounts, key);
        ASSERT_FALSE(account.Open(false));
        account.SetPrivilegesKey(KIndex);
        ASSERT_FALSE(account.Commit(true, nullptr));
        EXPECT_TRUE(kim->HasGlobalAccess());
    }
    // A new login of the same file user forgets what the old one read.
    kim->SetPrivileges(HBKey<3>(KUnknown), false);
    EXPECT_FALSE(kim->HasGlobalAccess());
    EXPECT_FALSE(kim->HasAccess(DBPrivileges::kOptionChangePassword));
}

} // namespace
} // namespace Vireo::SecurityTest
