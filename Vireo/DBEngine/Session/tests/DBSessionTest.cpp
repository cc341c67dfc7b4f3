// Engine sessions: ids (unique among the live sessions, never 0, wrapping to 1), the session list,
// lookups of file users, the neutral answers of a session without a user, and opening and closing
// file users of local database files.
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"

#include "Vireo/Support/Machines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

DBAuthenticationInfo Account(const char16_t* name, const char16_t* password)
{
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(unistringSecure(unistring(name)), unistringSecure(unistring(password)));
    return info;
}

} // namespace

TEST(SessionIDs, ConsecutiveWrapAndSkipLive)
{
    const uint32_t saved = DBSession::sLastUniqueDBSessionID.load();
    DBSession::sLastUniqueDBSessionID.store(0x10000000u);
    TestSession first;
    TestSession second;
    EXPECT_NE(first.GetSessionID(), 0u);
    EXPECT_EQ(second.GetSessionID(), first.GetSessionID() + 1);

    // At the top of the range the next id is 1, never 0.
    DBSession::sLastUniqueDBSessionID.store(0xFFFFFFFEu);
    {
        TestSession top;
        EXPECT_EQ(top.GetSessionID(), 0xFFFFFFFFu);
        TestSession wrapped;
        EXPECT_EQ(wrapped.GetSessionID(), 1u);
        // An id a live session still has is passed over.
        DBSession::sLastUniqueDBSessionID.store(0);
        TestSession next;
        EXPECT_EQ(next.GetSessionID(), 2u);
        DBSession::sLastUniqueDBSessionID.store(first.GetSessionID() - 1);
        TestSession skipping;
        EXPECT_EQ(skipping.GetSessionID(), second.GetSessionID() + 1);
    }
    DBSession::sLastUniqueDBSessionID.store(saved + 10);
}

TEST(SessionIDs, ListHoldsLiveSessionsOnly)
{
    uint32_t id = 0;
    {
        TestSession session;
        id = session.GetSessionID();
        EXPECT_EQ(DBSession::GetSessionFromID(id), &session);
    }
    EXPECT_EQ(DBSession::GetSessionFromID(id), nullptr);
    EXPECT_EQ(DBSession::GetSessionFromID(0), nullptr);
}

TEST(SessionBasics, NamesIdleAndCounters)
{
    struct Case {
        std::u16string name;
        std::u16string shortName;
    };
    const Case cases[] = {
        {u"Kim", u"Kim"},
        {u"Kim\uE000desk", u"Kim"},
        {u"\uE000desk", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        TestSession session(Account(c.name.c_str(), u"pw"));
        EXPECT_EQ(std::u16string(session.GetShortSessionName()), c.shortName);
    }
    TestSession session;
    EXPECT_EQ(session.SecondsIdle(), 0u);
    EXPECT_EQ(session.GetNextRCTransactionID(), 1u);
    EXPECT_EQ(session.GetNextRCTransactionID(), 2u);
    EXPECT_EQ(session.GetFileReferenceMode(), 3);
}

TEST(SessionBasics, NeutralAnswersOfASessionWithoutUser)
{
    TestSession session;
    EXPECT_FALSE(session.PerformFunctionOnRenderThreadIfNeeded(true, [] {}, nullptr, false));
    EXPECT_FALSE(session.ShouldCheckPermittedList());
    EXPECT_FALSE(session.OverrideDefaultAuthentication());
    EXPECT_FALSE(session.SecurityTimeoutsAreInUse());
    EXPECT_TRUE(session.OKToProceedWithCheckFilesAndAuthentication());
    EXPECT_FALSE(session.SkipJustAuthenticated(nullptr));
    EXPECT_EQ(session.OverrideServerURLResult(u"https://x/"), unistring(u"https://x/"));
    DBAuthenticationInfo info;
    std::unique_ptr<unistringSecure> newPassword;
    EXPECT_EQ(session.Authenticate(Error(212), {}, UniversalPath(), info, newPassword, nullptr, unistring(), 0)
                  .GetCode(),
              212);
    EXPECT_EQ(newPassword, nullptr);
    // Summary settings start at 1, true, true, true.
    EXPECT_EQ(session.GetSummaryOpDefault(), 1);
    EXPECT_TRUE(session.GetAllowSummaryDisable());
    EXPECT_TRUE(session.GetSummariesEnabled());
    EXPECT_TRUE(session.GetCacheNaNSummaries());
    session.SetSummariesEnabled(false);
    EXPECT_FALSE(session.GetSummariesEnabled());
    // The null file user is made once and has no file.
    DBFileUser* nullUser = session.GetNullFileUser();
    ASSERT_NE(nullUser, nullptr);
    EXPECT_EQ(nullUser->GetFile(), nullptr);
    EXPECT_EQ(session.GetNullFileUser(), nullUser);
    EXPECT_EQ(session.GetFileUserRefFromID(0), nullptr); // not entered in the map
}

TEST(SessionBasics, TempSessionDirectoryIsNamedAfterTypeAndID)
{
    TestSession session;
    const Directory folder = session.GetTempSessionDirectory();
    ASSERT_FALSE(folder.IsEmptyPath());
    EXPECT_TRUE(folder.Exists());
    const uint32_t type = static_cast<uint32_t>(ApplicationInfo::GetInstance().GetApplicationType());
    const std::string expected = "S" + std::to_string(type + 10u * session.GetSessionID());
    std::string name;
    folder.GetChildName().ConvertToStdString(name);
    EXPECT_EQ(name.substr(0, expected.size()), expected);
    session.DeleteTempSessionDirectory();
    EXPECT_FALSE(folder.Exists());
}

class SessionOpen : public CoreFixtureTest
{
};

TEST_F(SessionOpen, PathsThatNameNothing)
{
    DBSession& session = fCore.NewSession();
    std::shared_ptr<DBFileUser> user;
    EXPECT_EQ(session.OpenFileUser(user, {}, nullptr, DBAuthenticationInfo(), 0, nullptr).GetCode(), 100);
    // A relative path without a referring file is dropped.
    const UniversalPath relative(UniversalPath::kType_File, unistring(), unistring(u"Sales.qbd12"));
    EXPECT_EQ(session.OpenFileUser(user, {relative}, nullptr, DBAuthenticationInfo(), 0, nullptr).GetCode(), 20405);
    EXPECT_EQ(user, nullptr);
    Error error;
    EXPECT_EQ(fCore.OpenFile(session, "Missing", 0, true, &error), nullptr);
    EXPECT_TRUE(error);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
}

TEST_F(SessionOpen, OpenedFileUserHasNoAccessUntilGranted)
{
    DBSession& session = fCore.NewSession();
    ASSERT_TRUE(fCore.CreateDatabaseFile("Sales"));
    auto user = fCore.OpenFile(session, "Sales", DBSession::kOpenReadOnlyNoLogin, false);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->IsOpen());
    EXPECT_TRUE(user->IsConnected());
    EXPECT_FALSE(user->HasPrivilegeSet());
    EXPECT_FALSE(user->HasGlobalAccess());
    EXPECT_FALSE(user->HasAccess(0xFFFF));
    user->SetPrivileges(HBKey<>(), false);
    EXPECT_FALSE(user->HasGlobalAccess()) << "an account's set grants nothing until it is read";
    user->SetPrivileges(HBKey<>(), true);
    EXPECT_TRUE(user->HasGlobalAccess());
    ASSERT_NE(user->GetFile(), nullptr);
    EXPECT_TRUE(user->GetFile()->IsLocal());
    ASSERT_NE(user->GetTempFile(), nullptr);
    EXPECT_EQ(session.GetFileUserRefFromID(user->GetFile()->GetFileNumber()), user);
    EXPECT_EQ(DBSession::GetFileUserRefFromIDs(session.GetSessionID(), user->GetFile()->GetFileNumber()), user);
    EXPECT_EQ(DBSession::GetFileUserRefFromIDs(session.GetSessionID() + 1000, user->GetFile()->GetFileNumber()),
              nullptr);
}

TEST_F(SessionOpen, SecondOpenJoinsAndAnotherAccountIsRefused)
{
    DBSession& session = fCore.NewSession(Account(u"Kim", u"one"));
    ASSERT_TRUE(fCore.CreateDatabaseFile("Sales"));
    auto first = fCore.OpenFile(session, "Sales");
    ASSERT_NE(first, nullptr);
    // The same file under the same account: the same file user.
    auto again = fCore.OpenFile(session, "Sales");
    EXPECT_EQ(again, first);
    // A path without extension finds the same file.
    std::shared_ptr<DBFileUser> bare;
    UniversalPath path = fCore.PathFor("Sales");
    path.SetExtension(unistring());
    EXPECT_FALSE(session.OpenFileUser(bare, {path}, nullptr, DBAuthenticationInfo(), 0, nullptr));
    EXPECT_EQ(bare, first);
    // Another account: 13, with the open file user handed out all the same.
    std::shared_ptr<DBFileUser> other;
    EXPECT_EQ(session.OpenFileUser(other, {fCore.PathFor("Sales")}, nullptr, Account(u"Lee", u"two"), 0, nullptr)
                  .GetCode(),
              13);
    EXPECT_EQ(other, first);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    EXPECT_EQ(first->GetFile()->CountFileUsers(), 1u);
}

TEST_F(SessionOpen, CloseKeepsAFileUserOthersHold)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    auto extra = user;
    const int32_t closed = DBFileUser::sCloseCount.load();
    EXPECT_EQ(session.CloseFileUser(user).GetCode(), 13);
    EXPECT_EQ(user, nullptr);
    EXPECT_FALSE(extra->IsClosing());
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    EXPECT_FALSE(session.CloseFileUser(extra));
    EXPECT_EQ(DBFileUser::sCloseCount.load(), closed + 1);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    EXPECT_TRUE(session.GetFileUserMap().empty());
    EXPECT_TRUE(fCore.IsMarkedClean("Sales"));
    EXPECT_EQ(session.CloseFileUser(extra).GetCode(), 13); // nothing to close
}

TEST_F(SessionOpen, SessionGoingFirstDetachesAHeldFileUser)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    const uint32_t id = session.GetSessionID();
    fCore.DeleteSession(session);
    EXPECT_EQ(DBSession::GetSessionFromID(id), nullptr);
    EXPECT_EQ(user->GetSession(), nullptr);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    user.reset();
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    EXPECT_TRUE(fCore.IsMarkedClean("Sales"));
}

TEST_F(SessionOpen, CloseAllClosesEveryFileOfTheSession)
{
    DBSession& session = fCore.NewSession();
    {
        auto a = fCore.CreateAndOpen(session, "A");
        auto b = fCore.CreateAndOpen(session, "B");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(session.GetAllFileUsers().size(), 2u);
    }
    // Nobody holds them any more: released at once, their files closed.
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    auto c = fCore.CreateAndOpen(session, "C");
    ASSERT_NE(c, nullptr);
    auto held = c;
    c.reset();
    // The file user still held elsewhere stays, and its file with it, until it is released.
    EXPECT_EQ(session.CloseAllFileUsers().GetCode(), 13);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    held.reset();
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    EXPECT_TRUE(fCore.IsMarkedClean("C"));
    EXPECT_FALSE(session.CloseAllFileUsers());
}

// Sessions made and destroyed on many threads at once keep unique ids.
TEST(ThreadSessionIDs, ConcurrentSessionsHaveDistinctIDs)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&clash] {
            for (int round = 0; round < kRounds; ++round) {
                TestSession session;
                if (session.GetSessionID() == 0 || DBSession::GetSessionFromID(session.GetSessionID()) != &session)
                    clash = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(clash);
}
