// The key of a guest's encrypted cache file: the password kept for it in the keychain (Base64
// text of UTF-16 units) is checked like any other key, a wrong one gives way to the next source,
// and a missing one ends the open as a cancel; the purge of old cache files takes their
// passwords along.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/PasswordKeychain.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/time.h>

using namespace Vireo;

namespace {

using EngineTest::PathOf;

struct TempFolder : EngineTest::TempFolder
{
    TempFolder() : EngineTest::TempFolder("hbfilecachekey") {}
};

constexpr int32_t kCacheFacility = PasswordKeychain::kFacilityCacheFile;

// Base64 of the UTF-16LE units, made with Python's base64 module.
const char16_t kRightStored[] = u"cgBpAGcAaAB0ACAAaABvAHIAcwBlAA=="; // "right horse"
const char16_t kWrongStored[] = u"dwByAG8AbgBnAA==";                 // "wrong"

struct Answers
{
    std::vector<std::u16string> keys;
    int asked = 0;
};

Error AnswerKey(HBFile*, int attempt, unistringSecure& key, bool& keepAsking, bool& remember, void* context)
{
    auto* answers = static_cast<Answers*>(context);
    ++answers->asked;
    remember = false;
    if (static_cast<size_t>(attempt) >= answers->keys.size()) {
        keepAsking = false;
        return Error(-1);
    }
    key = unistringSecure(unistring(answers->keys[static_cast<size_t>(attempt)]));
    keepAsking = static_cast<size_t>(attempt) + 1 < answers->keys.size();
    return Error();
}

class HBFileCacheKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(true, 8192, nullptr, false);
        PasswordKeychain::ClearInProcessStore();
    }
    void TearDown() override
    {
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        HBEncryptionHandler::sUserKeyCache.ClearAll();
        PasswordKeychain::ClearInProcessStore();
        HBEngine::Shutdown();
    }

    TempFolder fFolder;
};

} // namespace

TEST(HBFileKeychainPasswordTest, StoredTextIsBase64OfUTF16Units)
{
    struct Case
    {
        std::u16string stored;
        bool ok;
        std::u16string password;
    } cases[] = {
        {kRightStored, true, u"right horse"},
        {u"aADpACEA", true, u"h\u00e9!"},
        {u"YWJj", false, u""},           // three bytes: not whole units
        {u"cgBp AGcA", false, u""},      // not Base64
        {u"", false, u""},               // nothing stored
        {u"cgBpAGcA\u00e9", false, u""}, // a character no Base64 text has
    };
    for (const Case& c : cases) {
        unistringSecure password(u"before");
        EXPECT_EQ(HBFile::DecodeKeychainPassword(unistringSecure(unistring(c.stored)), password), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::u16string(password), c.password);
        } else {
            EXPECT_TRUE(password.empty()) << "nothing half-decoded is left";
        }
    }
}

TEST_F(HBFileCacheKeyTest, KeychainPasswordIsCheckedLikeAnyKey)
{
    const std::string posix = fFolder / "QBS_sales.fch";
    const std::string plainPosix = fFolder / "sales.qbd12";
    for (const std::string& path : {posix, plainPosix}) {
        HBEncryptionInfo info;
        ASSERT_FALSE(info.GenerateWithUserKeyAndType(unistringSecure(u"right horse"), 2, 1));
        HBFile file(PathOf(path));
        ASSERT_FALSE(file.CreateOpen(nullptr, &info));
        ASSERT_FALSE(file.Close());
    }

    struct Case
    {
        const char* name;
        bool cacheFile;
        const char16_t* stored; // null: no keychain item
        std::vector<std::u16string> asked;
        int result;
        int callbackCalls;
    } cases[] = {
        {"right password", true, kRightStored, {u"never asked"}, 0, 0},
        {"no item: given up as a cancel", true, nullptr, {u"right horse"}, kHBErrCancelled, 0},
        {"wrong password: the callback is next", true, kWrongStored, {u"right horse"}, 0, 1},
        {"wrong password and no other key", true, kWrongStored, {}, kHBErrNoKey, 1},
        {"not Base64: a wrong password", true, u"%%%", {u"right horse"}, 0, 1},
        {"not a cache file: the keychain is not asked", false, nullptr, {u"right horse"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordKeychain::ClearInProcessStore();
        HBEncryptionHandler::sUserKeyCache.ClearAll();
        const std::string path = c.cacheFile ? posix : plainPosix;
        const unistring baseName = PathOf(path).GetName();
        if (c.stored != nullptr) {
            ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCacheFacility, baseName, unistringSecure(c.stored)),
                      0);
        }
        Answers answers{c.asked};
        HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
        HBFile file(PathOf(path));
        ASSERT_EQ(file.isCacheFile(), c.cacheFile);
        EXPECT_EQ(file.Open(File::kPermission_ReadWrite), c.result);
        EXPECT_EQ(answers.asked, c.callbackCalls);
        EXPECT_EQ(file.HasKey(), c.result == 0);
        if (c.result == 0) {
            EXPECT_FALSE(file.Verify(nullptr)) << "the pages decrypt with the key found";
            EXPECT_FALSE(file.Close());
        }
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    }
}

TEST_F(HBFileCacheKeyTest, PurgeTakesThePasswordsOfPurgedFiles)
{
    namespace fs = std::filesystem;
    const int64_t now = time(nullptr);
    auto make = [&](const std::string& posix, int64_t ageDays) {
        {
            std::ofstream(posix) << "cache";
        }
        struct timeval times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now - ageDays * 24 * 3600);
        times[0].tv_usec = times[1].tv_usec = 0;
        ASSERT_EQ(utimes(posix.c_str(), times), 0);
    };
    fs::create_directories(fFolder / "host");
    make(fFolder / "host/QBS_old.fch", 30);
    make(fFolder / "host/QBS_new.fch", 2);
    make(fFolder / "QBS_top.fch", 25);
    for (const char16_t* name : {u"QBS_old.fch", u"QBS_new.fch", u"QBS_top.fch", u"QBS_elsewhere.fch"})
        ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCacheFacility, name, unistringSecure(kRightStored)), 0);

    HBFile::CleanCachesDirectory(Directory(PathOf(fFolder.path + "/", true)), u"host", now);

    struct Case
    {
        const char16_t* name;
        bool kept;
    } cases[] = {{u"QBS_old.fch", false},
                 {u"QBS_top.fch", false},
                 {u"QBS_new.fch", true},
                 {u"QBS_elsewhere.fch", true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        unistringSecure password;
        EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCacheFacility, cases[i].name, password) == 0,
                  cases[i].kept)
            << "case " << i;
    }
    EXPECT_FALSE(fs::exists(fFolder / "host/QBS_old.fch"));
    EXPECT_TRUE(fs::exists(fFolder / "host/QBS_new.fch"));
}
