// The permitted-host list: values survive a new manager on the same folder, keys ignore case, the
// files are the user's alone, and a list that was edited, signed with another key or planted
// through a link is read as empty. The HMAC is checked against OpenSSL's own HMAC.
#include "Vireo/DBEngine/Session/DBPermittedListManager.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vireo;
namespace fs = std::filesystem;

namespace {

unistring U(const char* text) { return unistring(text, Unicode::kEncoding_UTF8); }

class DBPermittedListManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vireo_permitted_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        fFolder = (fRoot / "Quillbase" / "Shared").string();
    }
    void TearDown() override { fs::remove_all(fRoot); }

    std::string Read(const std::string& name)
    {
        std::ifstream in(fFolder + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(fFolder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    fs::path fRoot;
    std::string fFolder;
};

} // namespace

TEST_F(DBPermittedListManagerTest, ValuesPersistIgnoringCaseInPrivateFiles)
{
    {
        DBPermittedListManager manager(fFolder);
        unistring value;
        EXPECT_FALSE(manager.GetValue(U("host.example"), value));
        EXPECT_TRUE(manager.SetValue(U("Host.Example"), U("20633")));
        EXPECT_TRUE(manager.SetValue(U("10.0.0.7"), U("1")));
        EXPECT_TRUE(manager.SetValue(U("odd\tname%"), U("line\nbreak")));
    }
    EXPECT_EQ(Mode(fFolder), 0700u);
    EXPECT_EQ(Mode(fFolder + "/permittedlist.txt"), 0600u);
    EXPECT_EQ(Mode(fFolder + "/permittedlist.key"), 0600u);
    EXPECT_EQ(fs::file_size(fFolder + "/permittedlist.key"), DBPermittedListManager::kKeyLength);
    // No leftover temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(fFolder), fs::directory_iterator()), 2);

    DBPermittedListManager again(fFolder);
    unistring value;
    ASSERT_TRUE(again.GetValue(U("HOST.EXAMPLE"), value));
    EXPECT_EQ(value, U("20633"));
    ASSERT_TRUE(again.GetValue(U("ODD\tNAME%"), value));
    EXPECT_EQ(value, U("line\nbreak"));
    EXPECT_TRUE(again.DeleteKey(U("host.example")));
    EXPECT_FALSE(again.DeleteKey(U("host.example")));
    EXPECT_FALSE(again.GetValue(U("host.example"), value));
    EXPECT_TRUE(again.GetValue(U("10.0.0.7"), value));
    EXPECT_FALSE(again.SetValue(U(""), U("1")));
}

TEST_F(DBPermittedListManagerTest, TamperedForeignOrLinkedListsReadEmpty)
{
    DBPermittedListManager manager(fFolder);
    ASSERT_TRUE(manager.SetValue(U("good.example"), U("1")));
    const std::string original = Read("permittedlist.txt");
    unistring value;

    // An entry added by hand: the HMAC no longer matches.
    std::string edited = original;
    edited.insert(edited.find('\n') + 1, "evil.example\t20633\n");
    Write("permittedlist.txt", edited);
    EXPECT_FALSE(manager.GetValue(U("evil.example"), value));
    EXPECT_FALSE(manager.GetValue(U("good.example"), value));

    // A list signed with another key (the built-in kind of key a copy of the program knows).
    const uint8_t otherKey[32] = {};
    DBPermittedListManager::Entries planted{{"evil.example", "20633"}};
    Write("permittedlist.txt", DBPermittedListManager::Serialize(planted, otherKey, sizeof otherKey));
    EXPECT_FALSE(manager.GetValue(U("evil.example"), value));

    // A link planted in place of the list is not followed.
    const std::string elsewhere = (fRoot / "elsewhere.txt").string();
    std::ofstream(elsewhere, std::ios::binary) << original;
    fs::remove(fFolder + "/permittedlist.txt");
    fs::create_symlink(elsewhere, fFolder + "/permittedlist.txt");
    EXPECT_FALSE(manager.GetValue(U("good.example"), value));

    // The next write replaces whatever was there with the user's own signed list.
    EXPECT_TRUE(manager.SetValue(U("new.example"), U("2")));
    EXPECT_FALSE(fs::is_symlink(fFolder + "/permittedlist.txt"));
    EXPECT_TRUE(manager.GetValue(U("new.example"), value));
    std::ifstream check(elsewhere, std::ios::binary);
    std::stringstream s;
    s << check.rdbuf();
    EXPECT_EQ(s.str(), original);
}

TEST_F(DBPermittedListManagerTest, AKeyOthersCanReadIsReplaced)
{
    {
        DBPermittedListManager manager(fFolder);
        ASSERT_TRUE(manager.SetValue(U("good.example"), U("1")));
    }
    const std::string key = fFolder + "/permittedlist.key";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    DBPermittedListManager manager(fFolder);
    unistring value;
    EXPECT_FALSE(manager.GetValue(U("good.example"), value));
    EXPECT_EQ(Mode(key), 0600u);
    EXPECT_TRUE(manager.SetValue(U("good.example"), U("1")));
    EXPECT_TRUE(manager.GetValue(U("good.example"), value));
}

TEST(DBPermittedListFormatTest, SerialFormAndItsHMACMatchOpenSSL)
{
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    const DBPermittedListManager::Entries entries{{"a.example", "1"}, {"b%\t", "x\ny"}};
    const std::string bytes = DBPermittedListManager::Serialize(entries, key, sizeof key);
    const std::string body = "VireoPermittedList 1\na.example\t1\nb%25%09\tx%0Ay\n";
    ASSERT_EQ(bytes.compare(0, body.size(), body), 0) << bytes;

    unsigned char mac[32];
    unsigned macLength = 0;
    HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac,
         &macLength);
    std::string hex;
    char digits[3];
    for (unsigned i = 0; i < macLength; ++i) {
        snprintf(digits, sizeof digits, "%02x", mac[i]);
        hex += digits;
    }
    EXPECT_EQ(bytes.substr(body.size()), "#hmac " + hex + "\n");

    DBPermittedListManager::Entries back;
    ASSERT_TRUE(DBPermittedListManager::Parse(bytes, key, sizeof key, back));
    EXPECT_EQ(back, entries);

    // Every truncation, and every single flipped byte, is refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(DBPermittedListManager::Parse(bytes.substr(0, cut), key, sizeof key, back)) << cut;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        EXPECT_FALSE(DBPermittedListManager::Parse(flipped, key, sizeof key, back)) << at;
        EXPECT_TRUE(back.empty());
    }
    const DBPermittedListManager::Entries none;
    EXPECT_TRUE(DBPermittedListManager::Parse(DBPermittedListManager::Serialize(none, key, 32), key, 32, back));
    EXPECT_TRUE(back.empty());
}
