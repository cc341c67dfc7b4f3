// Accounts on bare stores: the accounts a new file gets, the login matrix (case, order, type,
// disabled, must change, the password lifetime's 30-day boundary, restricted hosts), setting
// passwords (208 with its minimum, 209, 11 at 101 graphemes, 206, 8000), validation and the
// integrity marks (a changed byte is tampering).
#include "SecurityTestFixture.h"

#include "Vireo/DBEngine/Schema/DBPassword.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"

#include <string>

namespace Vireo::SecurityTest {
namespace {

class AccountsTest : public SecurityFixture
{
protected:
    HBKey<16> AdminKey()
    {
        HBKey<16> key;
        EXPECT_FALSE(Login(u"Admin", u"", &key));
        return key;
    }
};

TEST_F(AccountsTest, ANewFileHasADisabledGuestAndAnAdministrator)
{
    EXPECT_EQ(fAccounts->GetMemberCount(), 2u);
    DBUserAccount guest(*fAccounts, KIndex);
    EXPECT_EQ(guest.GetName(), DBUserAccount::sGuestAccountName);
    EXPECT_EQ(DBUserAccount::sGuestAccountName, unistring(u"[\uE002]"));
    EXPECT_FALSE(guest.IsEnabled());
    HBKey<16> set;
    guest.GetPrivilegesKey(set);
    EXPECT_EQ(set, KCatalog);
    const HBKey<16> admin = AdminKey();
    DBUserAccount administrator(*fAccounts, admin);
    EXPECT_TRUE(administrator.IsEnabled());
    administrator.GetPrivilegesKey(set);
    EXPECT_EQ(set, KIndex);
    EXPECT_EQ(fAccounts->GetDefaultAccountName(), u"Admin");
    EXPECT_EQ(fAccounts->GetDefaults(), 1);
    EXPECT_FALSE(fAccounts->Validate(nullptr));
    EXPECT_TRUE(fAccounts->IsInsecure()); // Admin with the empty password
    // The other security catalogs came with it: the sets, the nine extended privileges.
    EXPECT_EQ(fSets->GetMemberCount(), 3u);
    DBPrivilegeExtensionsCatalog extensions(Stores());
    EXPECT_EQ(extensions.GetMemberCount(), 9u);
    DBAuthFileCatalog files(Stores());
    EXPECT_TRUE(files.Exists());
    EXPECT_FALSE(fAccounts->HasBeenTampered());
    EXPECT_FALSE(extensions.HasBeenTampered());
    EXPECT_FALSE(files.HasBeenTampered());
}

TEST_F(AccountsTest, LoginMatrix)
{
    const HBKey<16> clerks = AddSet(u"Clerks", [](DBPrivileges& set) {
        set.SetFileOptions(DBPrivileges::kOptionChangePassword);
    });
    const HBKey<16> kim = AddAccount(u"Kim", u"one", clerks);
    AddAccount(u"Lee", u"two", clerks);
    const HBKey<16> disabled = AddAccount(u"Old", u"three", clerks, [](DBUserAccount& a) { a.SetEnabled(false); });
    AddAccount(u"Pat", u"four", clerks, [](DBUserAccount& a) { a.SetForceExpire(true); });
    AddAccount(u"Ext", u"five", clerks, [](DBUserAccount& a) { a.SetUserType(18); });
    struct Case
    {
        const char16_t* name;
        const char16_t* password;
        int code;
    };
    const Case cases[] = {
        {u"Kim", u"one", 0},        {u"kIM", u"one", 0},   // names ignore case
        {u"Kim", u"One", 212},      {u"Kim", u"", 212},    // passwords do not
        {u"Nobody", u"one", 212},   {u"Old", u"three", 210}, {u"Old", u"wrong", 210},
        {u"Pat", u"four", 211},     {u"Pat", u"wrong", 212}, {u"Ext", u"five", 212}, // external accounts never log in here
        {u"Admin", u"", 0},         {u"Admin", u"x", 212},
        {u"[\uE002]", u"[\uE002]", 210}, // the guest is disabled
    };
    int row = 0;
    for (const Case& c : cases) {
        HBKey<16> key;
        EXPECT_EQ(Login(c.name, c.password, &key).GetCode(), c.code) << "row " << row;
        ++row;
    }
    HBKey<16> key;
    ASSERT_FALSE(Login(u"KIM", u"one", &key));
    EXPECT_EQ(key, kim);
    (void)disabled;

    // The guest, once enabled, logs in with its own name as password even when it must change.
    EditAccount(KIndex, [](DBUserAccount& a) {
        a.SetEnabled(true);
        a.SetForceExpire(true);
    });
    EXPECT_FALSE(Login(DBUserAccount::sGuestAccountName, DBUserAccount::sGuestAccountName, &key));
    EXPECT_EQ(key, KIndex);
    DBAuthenticationInfo guest(DBAuthenticationInfo::kAuthGuest);
    EXPECT_FALSE(fAccounts->LoginValid(guest, &key));
}

TEST_F(AccountsTest, TheFirstAccountOfTheNameDecides)
{
    const HBKey<16> first = AddAccount(u"Sam", u"alpha", KCatalog);
    // A second account of the same name cannot be made through the name check...
    DBUserAccount second(*fAccounts, HBKey<3>(KUnknown));
    ASSERT_FALSE(second.Create(nullptr));
    EXPECT_EQ(second.SetName(u"SAM").GetCode(), DBCatalogMember::kErrNameTaken);
    // ...but a stored one (a file edited elsewhere) never overrides the first in custom order.
    second.SetMemberData(KName, unistring(u"sam"));
    second.SetPrivilegesKey(KCatalog);
    ASSERT_FALSE(second.SetPassword(u"beta", false));
    ASSERT_FALSE(second.Commit(true, nullptr));
    HBKey<16> key;
    EXPECT_FALSE(Login(u"Sam", u"alpha", &key));
    EXPECT_EQ(key, first);
    EXPECT_EQ(Login(u"Sam", u"beta", &key).GetCode(), 212);
    EXPECT_EQ(key, first);
}

TEST_F(AccountsTest, PasswordLifetimeBoundary)
{
    const HBKey<16> monthly = AddSet(u"Monthly", [](DBPrivileges& set) { set.SetPasswordLifetime(30); });
    SetToday(2026, 3, 1);
    const HBKey<16> key = AddAccount(u"Ann", u"pw", monthly);
    struct Case
    {
        int y, m, d, code;
    };
    // Changed on 1 March: 29 days later is fine, 30 days later has expired.
    for (const Case& c : {Case{2026, 3, 1, 0}, Case{2026, 3, 30, 0}, Case{2026, 3, 31, 211}, Case{2026, 5, 1, 211}}) {
        SetToday(c.y, c.m, c.d);
        EXPECT_EQ(Login(u"Ann", u"pw").GetCode(), c.code) << c.m << "/" << c.d;
    }
    // Without a stamp (1 January 1024) a set lifetime has always run out.
    {
        DBUserAccount account(*fAccounts, key);
        ASSERT_FALSE(account.Open(false));
        account.SetMemberData(HBKey<4>(static_cast<unsigned char>(10)), HBKey<2>());
        DateTime stamp;
        account.GetStatusInfo(stamp);
        EXPECT_EQ(stamp.year, 1024);
        ASSERT_FALSE(account.Commit(true, nullptr));
    }
    SetToday(2026, 3, 2);
    EXPECT_EQ(Login(u"Ann", u"pw").GetCode(), 211);
}

TEST_F(AccountsTest, SettingPasswords)
{
    const HBKey<16> strict = AddSet(u"Strict", [](DBPrivileges& set) {
        set.SetFileOptions(DBPrivileges::kOptionChangePassword);
        set.SetMinimumPasswordLength(6);
    });
    const HBKey<16> locked = AddSet(u"Locked");
    const HBKey<16> user = AddAccount(u"Uma", u"initial", strict);
    const HBKey<16> fixed = AddAccount(u"Fay", u"initial", locked);
    DBUserAccount account(*fAccounts, user);
    // Not open for change: 8000.
    EXPECT_EQ(account.SetPassword(u"changed", true).GetCode(), DBUserAccount::kErrNotOpen);
    ASSERT_FALSE(account.Open(false));
    // Under its own set: the minimum applies and travels with the error.
    const Error tooShort = account.SetPassword(u"abcde", true);
    EXPECT_EQ(tooShort.GetCode(), 208);
    DBMinPassLengthError detail;
    ASSERT_TRUE(detail.Retrieve(tooShort));
    EXPECT_EQ(detail.GetMinimum(), 6);
    EXPECT_FALSE(DBMinPassLengthError().Retrieve(Error(208)));
    EXPECT_EQ(account.SetPassword(u"initial", true).GetCode(), DBUserAccount::kErrSamePassword);
    // Graphemes count, not units: six accented letters made of two units each pass.
    EXPECT_FALSE(account.SetPassword(u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", true));
    // 101 graphemes are too many even for an administrator; 100 are fine.
    const unistring hundred(100, u'x');
    EXPECT_EQ(account.SetPassword(unistring(101, u'x'), false).GetCode(), 11);
    EXPECT_FALSE(account.SetPassword(hundred, false));
    ASSERT_FALSE(account.Commit(true, nullptr));
    EXPECT_FALSE(Login(u"Uma", hundred));
    // A set without the change-password option: 206 for its accounts, not for an administrator.
    DBUserAccount other(*fAccounts, fixed);
    ASSERT_FALSE(other.Open(false));
    EXPECT_EQ(other.SetPassword(u"mine", true).GetCode(), DBUserAccount::kErrCannotSetPassword);
    EXPECT_FALSE(other.SetPassword(u"mine", false));
    other.Abort();
    // External accounts have no password here.
    AddAccount(u"Ext", u"x", strict, [](DBUserAccount& a) { a.SetUserType(1); });
    HBKey<255> ext;
    ASSERT_TRUE(fAccounts->GetKeyByName(u"Ext", ext, true, false));
    DBUserAccount external(*fAccounts, ext);
    ASSERT_FALSE(external.Open(false));
    EXPECT_EQ(external.SetPassword(u"whatever", false).GetCode(), DBUserAccount::kErrCannotSetPassword);
    external.Abort();
}

TEST_F(AccountsTest, MustChangeIsKeptWhenAnotherSetsThePassword)
{
    const HBKey<16> key = AddAccount(u"Ray", u"old", KIndex, [](DBUserAccount& a) { a.SetForceExpire(true); });
    EditAccount(key, [](DBUserAccount& a) { EXPECT_FALSE(a.SetPassword(u"new", false)); });
    DBUserAccount account(*fAccounts, key);
    EXPECT_TRUE(account.IsForceExpire());
    EXPECT_EQ(Login(u"Ray", u"new").GetCode(), 211);
}

TEST_F(AccountsTest, ValidationOfAccounts)
{
    DBUserAccount nameless(*fAccounts, HBKey<3>(KUnknown));
    ASSERT_FALSE(nameless.Create(nullptr));
    nameless.SetPrivilegesKey(KCatalog);
    ASSERT_FALSE(nameless.SetPassword(u"x", false));
    EXPECT_EQ(nameless.Commit(false, nullptr).GetCode(), 11);
    nameless.Abort();

    DBUserAccount noPassword(*fAccounts, HBKey<3>(KUnknown));
    ASSERT_FALSE(noPassword.Create(nullptr));
    ASSERT_FALSE(noPassword.SetName(u"Nopass"));
    noPassword.SetPrivilegesKey(KCatalog);
    const Error missing = noPassword.Commit(false, nullptr);
    EXPECT_EQ(missing.GetCode(), 208);
    DBMinPassLengthError detail;
    ASSERT_TRUE(detail.Retrieve(missing));
    EXPECT_EQ(detail.GetMinimum(), 0);
    noPassword.Abort();

    DBUserAccount noSet(*fAccounts, HBKey<3>(KUnknown));
    ASSERT_FALSE(noSet.Create(nullptr));
    ASSERT_FALSE(noSet.SetName(u"Noset"));
    ASSERT_FALSE(noSet.SetPassword(u"x", false));
    EXPECT_EQ(noSet.Commit(false, nullptr).GetCode(), DBUserAccount::kErrNoPrivilegeSet);
    noSet.SetPrivilegesKey(HBSerialKey<5>(77));
    EXPECT_EQ(noSet.Commit(false, nullptr).GetCode(), DBUserAccount::kErrNoPrivilegeSet);
    noSet.Abort();

    DBUserAccount guest(*fAccounts, KIndex), copy(*fAccounts, HBKey<3>(KUnknown));
    EXPECT_EQ(copy.Duplicate(guest).GetCode(), DBUserAccount::kErrGuestDuplicate);

    // With every account disabled the catalog refuses: 9.
    const HBKey<16> admin = AdminKey();
    EditAccount(admin, [](DBUserAccount& a) { a.SetEnabled(false); });
    EXPECT_EQ(fAccounts->Validate(nullptr).GetCode(), 9);
    EXPECT_FALSE(fAccounts->HasEnabledAccountType(0));
}

TEST_F(AccountsTest, RestrictedHostsRefuseInsecureFullAccess)
{
    AddAccount(u"Boss", u"secret", KIndex);
    EXPECT_EQ(Login(u"Admin", u"", nullptr, true).GetCode(), 9); // empty password, full access
    EXPECT_FALSE(Login(u"Boss", u"secret", nullptr, true));
    EXPECT_EQ(Login(u"Boss", u"wrong", nullptr, true).GetCode(), 212);
    AddAccount(u"Clerk", u"", KCatalog);
    EXPECT_FALSE(Login(u"Clerk", u"", nullptr, true)); // not full access
}

TEST_F(AccountsTest, AChangedByteIsTampering)
{
    const HBKey<16> key = AddAccount(u"Zed", u"pw", KType);
    EXPECT_FALSE(fAccounts->HasBeenTampered());
    // Every stored value of the account takes part in its mark.
    const HBKey<4> setKey(static_cast<unsigned char>(11));
    for (const HBAbstractKey* value : {&static_cast<const HBAbstractKey&>(KName),
                                       &static_cast<const HBAbstractKey&>(KRequests), &static_cast<const HBAbstractKey&>(setKey)}) {
        HBKey<255> path(KUserAccounts);
        path.Append(KItems);
        path.Append(key);
        path.Append(*value);
        std::string original;
        {
            HBPosition root(fDatabase);
            ASSERT_EQ(root.GetValue(path, original), HBPosition::kValue);
            std::string changed = original;
            changed[changed.size() - 1] = static_cast<char>(changed[changed.size() - 1] ^ 1);
            root.Put(path, changed.data(), static_cast<unsigned>(changed.size()));
        }
        NewTempFile();
        fAccounts = std::make_unique<DBUserAccountCatalog>(Stores());
        EXPECT_TRUE(fAccounts->HasBeenTampered());
        {
            HBPosition root(fDatabase);
            root.Put(path, original.data(), static_cast<unsigned>(original.size()));
        }
        NewTempFile();
        fAccounts = std::make_unique<DBUserAccountCatalog>(Stores());
        EXPECT_FALSE(fAccounts->HasBeenTampered());
    }
    // A catalog with no accounts counts as tampered.
    DBCatalog::Stores empty;
    empty.fDatabase = &MakeFile("empty.vdb");
    empty.fTemporary = &MakeFile("empty-temp.vdb");
    DBUserAccountCatalog none(empty);
    EXPECT_TRUE(none.HasBeenTampered());
}

} // namespace
} // namespace Vireo::SecurityTest
