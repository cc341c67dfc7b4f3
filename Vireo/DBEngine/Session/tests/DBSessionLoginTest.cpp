// Opening file users with logins: the order in which credentials are tried, the interactive
// login's attempts and delays (on a clock that does not wait), another account on an open file
// (13), the no-login open, security catalogs that were tampered with, and the reconnection's
// order of standby hosts.
#include "Vireo/DBEngine/Session/DBLoginProvider.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"

#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

std::string UTF8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

DBAuthenticationInfo Account(const char16_t* name, const char16_t* password)
{
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(unistringSecure(unistring(name)), unistringSecure(unistring(password)));
    return info;
}

// A clock whose sleeps only move its time on.
class FakeClock : public DBSessionClock
{
public:
    uint32_t Now() override { return fNow; }
    void Sleep(uint32_t milliseconds) override { fNow += milliseconds; }
    uint32_t fNow = 1000;
};

// A file's accounts: names (any case) with passwords, a default account, and a record of every
// login asked for as "name/password".
class Accounts : public DBLoginProvider
{
public:
    Error Login(DBFileUser&, const DBAuthenticationInfo& info, HBAbstractKey& key, int32_t loginType,
                const unistringSecure*) override
    {
        fTried.push_back(UTF8(info.GetAccountName()) + "/" + UTF8(info.GetPassword()));
        fLoginTypes.push_back(loginType);
        key.Clear();
        if (fNextError != 0) return Error(fNextError);
        if (info.GetType() != DBAuthenticationInfo::kAuthNamePassword) return Error(kErrLoginRefused);
        for (const auto& [name, password] : fPasswords) {
            if (info.GetAccountName().CaseInsensitiveEqual(unistring(name))) {
                if (info.GetPassword() != unistring(password)) return Error(kErrLoginRefused);
                const unsigned char bytes[] = {1, static_cast<unsigned char>(name.size())};
                key.Set(bytes, 2);
                return Error();
            }
        }
        return Error(kErrLoginRefused);
    }
    bool GetDefaultAccount(DBFileUser&, DBAuthenticationInfo& out) override
    {
        if (fDefault.first.empty()) return false;
        out = Account(fDefault.first.c_str(), fDefault.second.c_str());
        return true;
    }
    bool IsGuestAccountEnabled(DBFileUser&) override { return fGuest; }
    int64_t GetStoredDefaults(DBFileUser&) override { return fDefaults; }
    bool HasBeenTampered(DBFileUser&) override { return fTampered; }

    std::map<std::u16string, std::u16string> fPasswords{{u"Kim", u"one"}, {u"Lee", u"two"}, {u"Admin", u""}};
    std::pair<std::u16string, std::u16string> fDefault{u"Admin", u""};
    std::vector<std::string> fTried;
    std::vector<int32_t> fLoginTypes;
    int fNextError = 0;
    bool fGuest = false;
    bool fTampered = false;
    int64_t fDefaults = 0;
};

// A session whose user answers each login question from a list, then gives up.
class AskingSession : public DBSession
{
public:
    explicit AskingSession(const DBAuthenticationInfo& info = DBAuthenticationInfo()) : DBSession(info) {}
    Error Authenticate(const Error& error, LoginFlags flags, const UniversalPath&, DBAuthenticationInfo& info,
                       std::unique_ptr<unistringSecure>&, const Certificate*, const unistring&, int32_t) override
    {
        fFlags.push_back(flags.fBits);
        if (fAnswers.empty()) return Error(fGiveUpWith != 0 ? fGiveUpWith : error.GetCode());
        info = fAnswers.front();
        if (fAnswers.size() > 1 || !fRepeatLast) fAnswers.erase(fAnswers.begin());
        return Error();
    }
    void SetAuthenticateFileUser(DBFileUser* fileUser) override { fAuthenticating.push_back(fileUser != nullptr); }
    void SetRestoring(bool restoring) { fRestoring = restoring; }

    std::vector<DBAuthenticationInfo> fAnswers;
    bool fRepeatLast = false;
    int fGiveUpWith = 0;
    std::vector<uint16_t> fFlags;
    std::vector<bool> fAuthenticating;
};

class SessionLogin : public CoreFixtureTest
{
protected:
    void SetUp() override
    {
        DBLoginProvider::Install(&fAccounts);
        DBSessionClock::Install(&fClock);
        ASSERT_TRUE(fCore.CreateDatabaseFile("Sales"));
    }
    void TearDown() override
    {
        CoreFixtureTest::TearDown();
        DBSessionClock::Install(nullptr);
        DBLoginProvider::Install(nullptr);
    }
    Error Open(DBSession& session, std::shared_ptr<DBFileUser>& user,
               const DBAuthenticationInfo& info = DBAuthenticationInfo(), uint32_t flags = 0)
    {
        return session.OpenFileUser(user, {fCore.PathFor("Sales")}, nullptr, info, flags, nullptr);
    }
    AskingSession& NewAskingSession(const DBAuthenticationInfo& info = DBAuthenticationInfo())
    {
        fAsking.push_back(std::make_unique<AskingSession>(info));
        return *fAsking.back();
    }

    Accounts fAccounts;
    FakeClock fClock;
    std::vector<std::unique_ptr<AskingSession>> fAsking;
};

} // namespace

TEST_F(SessionLogin, CredentialsAreTriedInTheirOrder)
{
    struct Case
    {
        const char* name;
        DBAuthenticationInfo given;
        DBAuthenticationInfo sessions;
        uint32_t givenFlags;
        std::vector<std::string> tried;
        int result;
        const char* loggedInAs;
    };
    const Case cases[] = {
        {"given first", Account(u"Kim", u"one"), Account(u"Lee", u"two"), 0, {"Kim/one"}, 0, "Kim"},
        {"session's when none given", DBAuthenticationInfo(), Account(u"Lee", u"two"), 0, {"Lee/two"}, 0, "Lee"},
        {"wrong given, then the default account", Account(u"Kim", u"bad"), DBAuthenticationInfo(), 0,
         {"Kim/bad", "Admin/"}, 0, "Admin"},
        {"flag 0x1 skips the given and the default", Account(u"Kim", u"one"), DBAuthenticationInfo(), 0x1, {}, 212,
         ""},
        {"flag 0x4 skips only the default", Account(u"Kim", u"bad"), DBAuthenticationInfo(), 0x4, {"Kim/bad"}, 212,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fAccounts.fTried.clear();
        DBSession& session = fCore.NewSession(c.sessions);
        DBAuthenticationInfo given = c.given;
        given.SetLoginFlags(c.givenFlags);
        std::shared_ptr<DBFileUser> user;
        const Error result = Open(session, user, given);
        EXPECT_EQ(result.GetCode(), c.result);
        EXPECT_EQ(fAccounts.fTried, c.tried);
        if (c.result == 0) {
            ASSERT_NE(user, nullptr);
            EXPECT_EQ(UTF8(user->GetAuthenticationInfo().GetAccountName()), c.loggedInAs);
            EXPECT_TRUE(user->HasPrivilegeSet());
            EXPECT_FALSE(user->IsAuthenticating());
            EXPECT_FALSE(user->HasGlobalAccess()) << "an account's set grants nothing yet";
        } else {
            EXPECT_EQ(user, nullptr);
        }
        user.reset();
        fCore.DeleteSession(session);
        EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    }
}

TEST_F(SessionLogin, TheInteractiveLoginCountsAttemptsAndWaitsBetweenThem)
{
    fAccounts.fDefault = {};
    struct Case
    {
        uint16_t maxAttempts;
        size_t logins;
    };
    // The open itself asks at most 5 times; UILogin called directly takes other maxima.
    for (const Case c : {Case{5, 5}, Case{9, 5}, Case{3, 3}, Case{1, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.maxAttempts);
        AskingSession& session = NewAskingSession();
        session.fAnswers = {Account(u"Kim", u"wrong")};
        session.fRepeatLast = true;
        std::shared_ptr<DBFileUser> user;
        ASSERT_FALSE(Open(session, user, DBAuthenticationInfo(), DBSession::kOpenReadOnlyNoLogin));
        fAccounts.fTried.clear();
        const uint32_t start = fClock.fNow;
        DBAuthenticationInfo info;
        HBKey<> key;
        const Error result = session.UILogin(*user, info, DBSession::LoginFlags(), Error(212), key, c.maxAttempts);
        EXPECT_EQ(result.GetCode(), 212);
        EXPECT_EQ(fAccounts.fTried.size(), c.logins);
        // One delay of more than 666 ms after each wrong password but the last.
        const uint32_t waited = fClock.fNow - start;
        if (c.logins > 1) {
            EXPECT_GT(waited, (c.logins - 1) * DBSession::kLoginDelayMilliseconds);
        }
        EXPECT_LE(waited, (c.logins - 1) * (DBSession::kLoginDelayMilliseconds + 50));
        EXPECT_TRUE(user->HasLoginFailed());
        EXPECT_FALSE(user->IsAuthenticating());
        // Every question after the first says a previous attempt failed.
        ASSERT_EQ(session.fFlags.size(), c.logins);
        for (size_t i = 0; i < session.fFlags.size(); ++i)
            EXPECT_EQ((session.fFlags[i] & 1) != 0, i > 0) << i;
        EXPECT_EQ(session.fAuthenticating, (std::vector<bool>{true, false}));
        user.reset();
    }
}

TEST_F(SessionLogin, AWrongPasswordThenTheRightOneOpensTheFile)
{
    fAccounts.fDefault = {};
    AskingSession& session = NewAskingSession();
    session.fAnswers = {Account(u"Kim", u"bad"), Account(u"Kim", u"one")};
    std::shared_ptr<DBFileUser> user;
    const uint32_t start = fClock.fNow;
    ASSERT_FALSE(Open(session, user));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(UTF8(user->GetAuthenticationInfo().GetAccountName()), "Kim");
    EXPECT_EQ(fAccounts.fTried, (std::vector<std::string>{"Kim/bad", "Kim/one"}));
    EXPECT_GT(fClock.fNow - start, DBSession::kLoginDelayMilliseconds);
    EXPECT_FALSE(user->HasLoginFailed());
    // The guest is not available and the stored defaults number is 0: bits 1 and 4.
    ASSERT_FALSE(session.fFlags.empty());
    EXPECT_EQ(session.fFlags[0] & 0x32, 0x12);
}

TEST_F(SessionLogin, TheBaseSessionGivesUpAtOnceAfterOneDelay)
{
    fAccounts.fDefault = {};
    DBSession& session = fCore.NewSession(Account(u"Kim", u"bad"));
    std::shared_ptr<DBFileUser> user;
    const uint32_t start = fClock.fNow;
    EXPECT_EQ(Open(session, user).GetCode(), 212);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(fAccounts.fTried, (std::vector<std::string>{"Kim/bad"}));
    const uint32_t waited = fClock.fNow - start;
    EXPECT_GT(waited, DBSession::kLoginDelayMilliseconds);
    EXPECT_LT(waited, 2 * DBSession::kLoginDelayMilliseconds);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
}

TEST_F(SessionLogin, LockedAccountsAndOtherErrorsEndTheLoop)
{
    fAccounts.fDefault = {};
    struct Case
    {
        int error;
        size_t logins;
        bool delayed;
    };
    for (const Case c : {Case{214, 1, true}, Case{100, 1, false}, Case{20603, 1, false}, Case{9, 5, true}}) {
        SCOPED_TRACE(c.error);
        AskingSession& session = NewAskingSession();
        session.fAnswers = {Account(u"Kim", u"one")};
        session.fRepeatLast = true;
        std::shared_ptr<DBFileUser> user;
        ASSERT_FALSE(Open(session, user, DBAuthenticationInfo(), DBSession::kOpenReadOnlyNoLogin));
        fAccounts.fTried.clear();
        fAccounts.fNextError = c.error;
        const uint32_t start = fClock.fNow;
        DBAuthenticationInfo info;
        HBKey<> key;
        const Error result = session.UILogin(*user, info, DBSession::LoginFlags(), Error(212), key, 5);
        fAccounts.fNextError = 0;
        EXPECT_EQ(result.GetCode(), c.error);
        EXPECT_EQ(fAccounts.fTried.size(), c.logins);
        EXPECT_EQ(fClock.fNow != start, c.delayed);
        if (c.error != 208 && c.error != 0) {
            auto* detail = dynamic_cast<DBFileError*>(result.GetExtendedError());
            ASSERT_NE(detail, nullptr) << "login failures name the file";
            EXPECT_EQ(std::u16string(detail->GetFileName()), std::u16string(fCore.PathFor("Sales").GetName()));
        }
    }
}

TEST_F(SessionLogin, ARestoreThatNobodyAnswersStillEnds)
{
    AskingSession& session = NewAskingSession();
    session.SetRestoring(true);
    session.fGiveUpWith = 212;
    std::shared_ptr<DBFileUser> user;
    ASSERT_FALSE(Open(session, user, DBAuthenticationInfo(), DBSession::kOpenReadOnlyNoLogin));
    DBAuthenticationInfo info;
    HBKey<> key;
    EXPECT_EQ(session.UILogin(*user, info, DBSession::LoginFlags(), Error(212), key, 5).GetCode(), 212);
    EXPECT_EQ(session.fFlags.size(), 5u);
}

TEST_F(SessionLogin, AnotherAccountOnAnOpenFileIs13)
{
    DBSession& session = fCore.NewSession();
    std::shared_ptr<DBFileUser> first;
    ASSERT_FALSE(Open(session, first, Account(u"Kim", u"one")));
    std::shared_ptr<DBFileUser> same;
    EXPECT_FALSE(Open(session, same, Account(u"KIM", u"one")));
    EXPECT_EQ(same, first);
    std::shared_ptr<DBFileUser> other;
    EXPECT_EQ(Open(session, other, Account(u"Lee", u"two")).GetCode(), 13);
    EXPECT_EQ(other, first);
    // Another session logs in on its own.
    DBSession& second = fCore.NewSession();
    std::shared_ptr<DBFileUser> lee;
    ASSERT_FALSE(Open(second, lee, Account(u"Lee", u"two")));
    EXPECT_NE(lee, first);
    EXPECT_EQ(lee->GetFile(), first->GetFile());
}

TEST_F(SessionLogin, NoLoginMeansNoAccessAndTamperingIsRefused)
{
    DBSession& session = fCore.NewSession(Account(u"Kim", u"one"));
    std::shared_ptr<DBFileUser> user;
    ASSERT_FALSE(Open(session, user, DBAuthenticationInfo(), DBSession::kOpenReadOnlyNoLogin));
    EXPECT_TRUE(fAccounts.fTried.empty());
    EXPECT_FALSE(user->HasPrivilegeSet());
    EXPECT_FALSE(user->HasGlobalAccess());
    user.reset();

    fAccounts.fTampered = true;
    DBSession& other = fCore.NewSession(Account(u"Kim", u"one"));
    EXPECT_EQ(Open(other, user).GetCode(), 808);
    EXPECT_EQ(user, nullptr);
    // Old versions are opened without the check.
    EXPECT_FALSE(Open(other, user, DBAuthenticationInfo(), DBSession::kOpenOldVersions));
}

TEST(SessionReconnect, StandbyHostsAreTriedInOrderWhileTheErrorAllowsIt)
{
    struct Case
    {
        std::vector<int> answers; // what opening each host gives
        int firstError;
        std::vector<std::string> tried;
        int result;
    };
    const Case cases[] = {
        {{20602, 0}, 20602, {"a", "b"}, 0},
        {{0, 0}, 20603, {"a"}, 0},
        {{20602, 20606}, 20602, {"a", "b"}, 20606},
        {{20604, 0}, 20602, {"a"}, 20604},   // an error that does not allow reconnecting stops
        {{0}, 20604, {}, 20604},             // nor is any host tried after one
        {{}, 20602, {}, 20602},
    };
    for (const Case& c : cases) {
        std::vector<unistring> entries;
        for (size_t i = 0; i < c.answers.size(); ++i)
            entries.push_back(unistring(i == 0 ? u"a" : u"b"));
        std::vector<std::string> tried;
        const Error result = DBSession::TryStandbyHosts(entries, Error(c.firstError), [&](const unistring& remote) {
            EXPECT_EQ(remote.front(), char16_t(0xE000));
            EXPECT_EQ(remote.back(), char16_t(0xE000));
            tried.push_back(UTF8(unistring(remote.substr(1, remote.size() - 2))));
            return Error(c.answers[tried.size() - 1]);
        });
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(result.GetCode(), c.result);
    }
    EXPECT_TRUE(DBSession::DoesErrorAllowReconnect(Error(20602)));
    EXPECT_TRUE(DBSession::DoesErrorAllowReconnect(Error(20603)));
    EXPECT_TRUE(DBSession::DoesErrorAllowReconnect(Error(20606)));
    EXPECT_FALSE(DBSession::DoesErrorAllowReconnect(Error(20604)));
}
