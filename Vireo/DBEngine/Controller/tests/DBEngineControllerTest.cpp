// The engine controller's life cycle, database files shared by the file users of several sessions
// (the last one closes the file cleanly), and the file user's own answers.
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace Vireo;
using namespace Vireo::CoreTest;

TEST(ControllerEngine, StartOnceShutdownWithoutStart)
{
    {
        DBEngineController controller;
        EXPECT_EQ(DBEngineController::sEngineController, &controller);
        EXPECT_FALSE(controller.IsStarted());
        controller.Shutdown(); // not started: only the flag
        EXPECT_TRUE(controller.IsShuttingDown());
        EXPECT_FALSE(controller.IsStarted());
        EXPECT_EQ(controller.GetLockMgr(), nullptr);
    }
    EXPECT_EQ(DBEngineController::sEngineController, nullptr);

    DBEngineController controller;
    controller.Start(true, 8192, nullptr, false);
    ASSERT_TRUE(controller.IsStarted());
    ASSERT_NE(HBEngine::sEngine, nullptr);
    const uint16_t users = HBEngine::sEngine->GetUserCount();
    controller.Start(true, 8192, nullptr, false); // a second start does nothing
    EXPECT_EQ(HBEngine::sEngine->GetUserCount(), users);
    controller.Shutdown();
    EXPECT_FALSE(controller.IsStarted());
    EXPECT_TRUE(controller.IsShuttingDown());
    EXPECT_EQ(DBEngineController::GetEngineBuildNumber(), 357796u);
}

class ControllerDBFile : public CoreFixtureTest
{
};

TEST_F(ControllerDBFile, TwoSessionsShareOneFileAndTheLastClosesIt)
{
    DBSession& kim = fCore.NewSession();
    DBSession& lee = fCore.NewSession();
    auto kimUser = fCore.CreateAndOpen(kim, "Sales");
    ASSERT_NE(kimUser, nullptr);
    auto leeUser = fCore.OpenFile(lee, "Sales");
    ASSERT_NE(leeUser, nullptr);
    EXPECT_NE(kimUser, leeUser);
    EXPECT_EQ(kimUser->GetFile(), leeUser->GetFile());
    DBFile* file = kimUser->GetFile();
    EXPECT_EQ(file->CountFileUsers(), 2u);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    EXPECT_EQ(fCore.Controller().GetOpenFiles(), std::vector<DBFile*>{file});
    EXPECT_EQ(file->GetFileUserBySession(kim), kimUser);
    EXPECT_EQ(file->GetFileUserBySession(lee), leeUser);
    EXPECT_NE(file->GetIncarnationID(), 0);
    // Two users: neither has the file alone.
    EXPECT_TRUE(kimUser->IsShared());
    EXPECT_FALSE(kimUser->IsExclusive());

    const int32_t closed = DBFileUser::sCloseCount.load();
    kimUser.reset();
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);
    EXPECT_EQ(file->CountFileUsers(), 1u);
    EXPECT_TRUE(leeUser->IsExclusive());
    EXPECT_FALSE(leeUser->IsShared());
    leeUser.reset();
    EXPECT_EQ(DBFileUser::sCloseCount.load(), closed + 1);
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    EXPECT_TRUE(fCore.IsMarkedClean("Sales"));
}

TEST_F(ControllerDBFile, ThumbnailRecordsAndFolders)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales Q1");
    ASSERT_NE(user, nullptr);
    DBFile& file = *user->GetFile();
    const std::u16string folder = file.GetThumbnailCacheFolder();
    EXPECT_NE(folder.find(u"Sales_Q1/"), std::u16string::npos);
    EXPECT_EQ(folder.substr(folder.size() - 8), u"/Thumbs/");
    const std::u16string local = file.GetLocalThumbnailFolder();
    EXPECT_EQ(local.substr(0, local.size() - 13), folder.substr(0, folder.size() - 8));

    DBFileThumbnailInfo info{unistring(u"https://t/1"), unistring(u"x")};
    file.SetRemoteDocThumbnail(DBFile::kThumbnailLarge, info);
    file.SetRemoteDocThumbnail(DBFile::kThumbnailSmall, DBFileThumbnailInfo{unistring(u"https://t/2"), unistring()});
    DBFileThumbnailInfo out;
    EXPECT_TRUE(file.GetRemoteDocThumbnail(DBFile::kThumbnailLarge, out));
    EXPECT_EQ(out.fUrl, info.fUrl);
    EXPECT_FALSE(file.GetRemoteDocThumbnail(DBFile::kThumbnailSmall, out)); // second text empty
    EXPECT_FALSE(file.GetRemoteDocThumbnail(DBFile::kThumbnailMini, out));
    EXPECT_FALSE(file.GetRemoteDocThumbnail(static_cast<DBFile::ThumbnailSize>(7), out));
    EXPECT_TRUE(out.fUrl.empty());
}

class ControllerFileUser : public CoreFixtureTest
{
};

TEST_F(ControllerFileUser, NeutralAnswersAndPasswords)
{
    DBAuthenticationInfo account;
    account.SetToUserNamePassword(unistringSecure(unistring(u"Kim")), unistringSecure(unistring(u"pw")));
    DBSession& session = fCore.NewSession(account);
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    DBData value;
    EXPECT_EQ(user->GetValue(1123, nullptr, 1, value).GetCode(), 1223);
    EXPECT_FALSE(user->IsUserSpoofed());
    EXPECT_EQ(user->GetSpoofedNetGuestFile(), nullptr);
    EXPECT_EQ(user->GetPrivileges(), nullptr);
    EXPECT_NE(user->GetGlobalVars(), user->GetScopedVars());
    EXPECT_FALSE(user->GetDefaultFileFilter()(fCore.PathFor("Sales")));
    EXPECT_EQ(std::u16string(user->GetDisplayName()), u"Sales");
    EXPECT_EQ(std::u16string(user->GetUpdatedPassword()), u"pw");
    user->SetUpdatedPassword(unistringSecure(unistring(u"new")));
    EXPECT_EQ(std::u16string(user->GetUpdatedPassword()), u"new");
    EXPECT_EQ(std::u16string(user->GetAuthenticationInfo().GetAccountName()), u"Kim");
    HBKey<> key;
    EXPECT_FALSE(user->GetUserAccountKey(key));
    user->Disconnect(unistring(), false);
    EXPECT_FALSE(user->IsConnected());
    EXPECT_EQ(user->GetUserAccountKey(key).GetCode(), 100);
    // A disconnected file user has left its session's map but stays usable.
    EXPECT_EQ(session.GetFileUserRefFromID(user->GetFile()->GetFileNumber()), nullptr);
}

TEST_F(ControllerFileUser, SharingOfALocalFile)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(user->IsShared());
    EXPECT_FALSE(user->SetShareable(true));
    EXPECT_TRUE(user->IsShared());
    EXPECT_TRUE(user->IsSharingSwitchedOnHere());
    EXPECT_FALSE(user->SetShareable(false));
    EXPECT_FALSE(user->IsShared());
    // A second session's file user keeps the file shared: switching off answers 13.
    DBSession& other = fCore.NewSession();
    auto second = fCore.OpenFile(other, "Sales");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(user->SetShareable(false).GetCode(), DBFileUser::kErrStillShared);
    // Disconnected: cannot be shared.
    second->Disconnect(unistring(), false);
    EXPECT_EQ(second->SetShareable(true).GetCode(), Error(DBFileUser::kErrNotShareable).GetCode());
}

TEST(ControllerFileUserText, StandbySettings)
{
    struct Case {
        std::u16string text;
        std::vector<std::u16string> entries;
    };
    const Case cases[] = {
        {u"", {}},
        {u"\uE004", {}},
        {u"x\uE004a\uE004", {}},
        {u"\uE004a\uE004", {u"a"}},
        {u"\uE004a\uE004bb\uE004tail", {u"a", u"bb"}},
        {u"\uE004\uE004", {u""}},
    };
    for (const Case& c : cases) {
        std::vector<unistring> out;
        DBFileUser::ParseStandbySettings(unistring(c.text), out);
        ASSERT_EQ(out.size(), c.entries.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::u16string(out[i]), c.entries[i]);
    }
}

TEST_F(ControllerFileUser, PreferencesSavedToTheFileAndSharingBits)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(user->LoadPreferences()) << "a new file has stored none";
    EXPECT_EQ(user->GetPreferences().fOptions, DocumentPrefs::kDefaultOptions);
    user->SetAllowCatalogMods(false);
    EXPECT_NE(user->GetPreferences().fOptions & DBFileUser::kPrefNoCatalogMods, 0u);
    user->GetPreferences().fOptions |= DocumentPrefs::kOptionShareFlag;
    user->GetPreferences().fThumbnailSetting = 7;
    user->SavePreferences();

    // Another session's file user reads what was saved, from the database file.
    DBSession& other = fCore.NewSession();
    auto second = fCore.OpenFile(other, "Sales");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->LoadPreferences());
    EXPECT_EQ(second->GetPreferences().fThumbnailSetting, 7);
    second->SetAllowCatalogMods(true);
    EXPECT_EQ(second->GetPreferences().fOptions & DBFileUser::kPrefNoCatalogMods, 0u);

    // The reload runs apart; every access waits for it.
    second->GetPreferences().fThumbnailSetting = 1;
    second->StartPreferencesReload();
    EXPECT_EQ(second->GetPreferences().fThumbnailSetting, 7);

    // Sharing copies the preference bits into the file's sharing flags.
    EXPECT_FALSE(user->SetShareable(true));
    EXPECT_NE(user->GetFile()->GetFileSharingFlags() & DBFile::kFlagShareFromPrefs, 0u);
    EXPECT_EQ(user->GetFile()->GetFileSharingFlags() & DBFile::kFlagShareExtraFromPrefs, 0u);
}

TEST_F(ControllerFileUser, ReleasedDuringAReloadClosesCleanly)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    for (int i = 0; i < 20; ++i) {
        auto again = fCore.OpenFile(session, "Sales");
        ASSERT_NE(again, nullptr);
        again->StartPreferencesReload();
        again.reset();
        user.reset(); // the teardown waits for the reload, on this thread
        user = fCore.OpenFile(session, "Sales");
        ASSERT_NE(user, nullptr);
    }
    user.reset();
    // Every file user went on this thread: the file is closed at once, cleanly.
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 0u);
    EXPECT_TRUE(fCore.IsMarkedClean("Sales"));
}

TEST_F(ControllerFileUser, SafeDeleteAndTransfers)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    HBPosition working(user->GetTempFile());
    const auto key = EngineTest::KeyOf({"node"});
    working.Put(key, "abc", 3);
    user->AddSafeDeleteKey(key, false);
    EXPECT_TRUE(user->SafeDeleteKeyExists(key));
    EXPECT_FALSE(user->SafeDelete(working, key)) << "held: kept";
    user->RemoveSafeDeleteKey(key);
    // Uploaded to the database file, then deleted locally and brought back down.
    EXPECT_FALSE(user->Upload(key, key));
    HBPosition database(user->GetFile());
    EXPECT_EQ(database.Get(key), HBPosition::kValue);
    EXPECT_TRUE(user->SafeDelete(working, key));
    EXPECT_EQ(working.Get(key), HBPosition::kAbsent);
    EXPECT_FALSE(user->Download(key));
    std::string bytes;
    EXPECT_EQ(working.GetValue(key, bytes), HBPosition::kValue);
    EXPECT_EQ(bytes, "abc");
    EXPECT_FALSE(user->SafeDeleteKeyExists(HBKey<>(EngineTest::KeyOf({"node"}))));
}

TEST_F(ControllerDBFile, DumpKeyDescribesKeysForLogs)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    const DBFile& file = *user->GetFile();
    auto text = [](uint32_t table, uint64_t number) { return DBResource::GetResourceString(table, number, 0); };
    const HBSerialKey<5> table(200);
    const HBSerialKey<5> item(12);
    struct Case {
        HBKey<> key;
        bool described;
        unistring expected;
    };
    auto path = [](std::initializer_list<const HBAbstractKey*> parts) {
        HBKey<> key;
        for (const HBAbstractKey* part : parts)
            key.Append(*part);
        return key;
    };
    const Case cases[] = {
        {path({&KStatus, &KVersion}), true, text(151, 46)},
        {path({&KGlobal}), true, text(151, 51)},
        {path({&KLayoutDefs, &KItems, &item}), true, text(149, 1) + unistring(u"(12)")},
        {path({&KLayoutDefs, &KIndex}), true, text(149, 1)},
        {path({&KCatalog, &KRelations, &KItems, &item}), true, text(149, 8) + unistring(u"(12)")},
        {path({&table, &KMasterList}), true, text(149, 6) + unistring(u"(200) ") + text(151, 52)},
        {path({&table}), true, text(149, 6) + unistring(u"(200)")},
        {path({&item}), false, unistring(u"unchanged")},
    };
    for (const Case& c : cases) {
        unistring out(u"unchanged");
        EXPECT_EQ(file.DumpKey(c.key, out), c.described);
        EXPECT_EQ(std::u16string(out), std::u16string(c.expected));
    }
}
