// A fixture for the security catalogs on bare stores (a database file and a temporary file, no
// file user: full access), with a file's accounts and privilege sets made as a new file gets
// them, helpers to add accounts and sets, a pinned clock, and a fake row-access calculator.
#pragma once

#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/DBAccess.h"
#include "Vireo/DBEngine/Schema/DBAuthFile.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBPrivilegeExtensions.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBUserAccount.h"
#include "Vireo/Support/DateTime.h"

#include <functional>
#include <map>
#include <string>
#include <memory>

namespace Vireo::SecurityTest {

// Answers "true" and "false" as themselves; any other text is an error.
class FakeCalculator : public DBAccessCalculator
{
public:
    Error Solve(const unistring& calculation, const DBAccessRecord& record, bool& result) override
    {
        ++fCalls;
        fEvaluatingSeen = DBAccess::IsEvaluatingAccess();
        fLastRecord = record.fRecordKey.GetSerialKeyValue();
        if (calculation == u"true") {
            result = true;
            return Error();
        }
        if (calculation == u"false") {
            result = false;
            return Error();
        }
        if (calculation == u"odd") {
            result = (record.fRecordKey.GetSerialKeyValue() & 1) != 0;
            return Error();
        }
        return Error(1200);
    }
    bool UsesField(const unistring& calculation, const HBAbstractKey&, const HBAbstractKey& field) override
    {
        return calculation == u"uses " + unistring(std::to_string(field.GetSerialKeyValue()), Unicode::kEncoding_UTF8);
    }
    int fCalls = 0;
    bool fEvaluatingSeen = false;
    uint64_t fLastRecord = 0;
};

// Microseconds since 1970 of a day at noon, UTC.
inline long long NoonOf(int year, int month, int day)
{
    DateTime date;
    date.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year));
    return (date.GetDaysSinceEpoch() - 719163) * 86400LL * 1000000LL + 12LL * 3600 * 1000000;
}

class SecurityFixture : public CatalogTest::CatalogFixture
{
protected:
    static inline long long sNow = 0;
    static long long PinnedClock() { return sNow; }
    static long ZeroOffset(long long) { return 0; }

    void SetUp() override
    {
        CatalogFixture::SetUp();
        fSavedClock = DateTime::sClock;
        fSavedOffset = DateTime::sLocalOffset;
        sNow = NoonOf(2026, 6, 15);
        DateTime::sClock = &PinnedClock;
        DateTime::sLocalOffset = &ZeroOffset;
        fSavedCalculator = DBAccessCalculator::Install(&fCalculator);
        fAccounts = std::make_unique<DBUserAccountCatalog>(Stores());
        fSets = std::make_unique<DBPrivilegesCatalog>(Stores());
        ASSERT_FALSE(fAccounts->Create());
        ASSERT_FALSE(fAccounts->Commit(true, nullptr));
    }
    void TearDown() override
    {
        fAccounts.reset();
        fSets.reset();
        DBAccessCalculator::Install(fSavedCalculator);
        DateTime::sClock = fSavedClock;
        DateTime::sLocalOffset = fSavedOffset;
        CatalogFixture::TearDown();
    }
    void SetToday(int year, int month, int day) { sNow = NoonOf(year, month, day); }

    // A committed custom set; edit runs while it is open.
    HBKey<16> AddSet(const unistring& name, const std::function<void(DBPrivileges&)>& edit = {})
    {
        DBPrivileges set(*fSets, HBKey<3>(KUnknown));
        EXPECT_FALSE(set.Create(nullptr));
        EXPECT_FALSE(set.SetName(name));
        if (edit) edit(set);
        const Error error = set.Commit(true, nullptr);
        EXPECT_FALSE(error) << "set " << error.GetCode();
        return HBKey<16>(set.GetKey());
    }
    // A committed account with a password and a set.
    HBKey<16> AddAccount(const unistring& name, const unistring& password, const HBAbstractKey& set,
                         const std::function<void(DBUserAccount&)>& edit = {})
    {
        DBUserAccount account(*fAccounts, HBKey<3>(KUnknown));
        EXPECT_FALSE(account.Create(nullptr));
        EXPECT_FALSE(account.SetName(name));
        account.SetPrivilegesKey(set);
        EXPECT_FALSE(account.SetPassword(password, false));
        if (edit) edit(account);
        const Error error = account.Commit(true, nullptr);
        EXPECT_FALSE(error) << "account " << error.GetCode();
        return HBKey<16>(account.GetKey());
    }
    void EditAccount(const HBAbstractKey& key, const std::function<void(DBUserAccount&)>& edit)
    {
        DBUserAccount account(*fAccounts, key);
        ASSERT_FALSE(account.Open(false));
        edit(account);
        ASSERT_FALSE(account.Commit(true, nullptr));
    }
    Error Login(const unistring& name, const unistring& password, HBKey<16>* key = nullptr, bool restricted = false)
    {
        HBKey<16> found;
        Error result = fAccounts->Authenticate(name, password, restricted, found);
        if (key != nullptr) *key = found;
        return result;
    }

    FakeCalculator fCalculator;
    DBAccessCalculator* fSavedCalculator = nullptr;
    DateTime::ClockHook fSavedClock = nullptr;
    DateTime::LocalOffsetHook fSavedOffset = nullptr;
    std::unique_ptr<DBUserAccountCatalog> fAccounts;
    std::unique_ptr<DBPrivilegesCatalog> fSets;
};

} // namespace Vireo::SecurityTest
