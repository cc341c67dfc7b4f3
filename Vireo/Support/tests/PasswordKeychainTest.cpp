// Engine passwords in the keychain: items per facility and name, replacing and deleting,
// refused names, and a host program's provider taking over from the in-process store.
#include "Vireo/Support/PasswordKeychain.h"

#include "Platform/Security/Keychain.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Vireo;

namespace {

class PasswordKeychainTest : public ::testing::Test
{
protected:
    void SetUp() override { PasswordKeychain::ClearInProcessStore(); }
    void TearDown() override { PasswordKeychain::ClearInProcessStore(); }
};

// A host's keychain: records every call and keeps items in a map.
class RecordingProvider : public ::Platform::Keychain::Provider
{
public:
    int Find(const std::string& service, const std::string& account, std::string& secret) override
    {
        calls.push_back("find " + service + "/" + account);
        auto it = items.find({service, account});
        if (it == items.end()) return ::Platform::Keychain::kStatusItemNotFound;
        secret = it->second;
        return 0;
    }
    int Store(const std::string& service, const std::string& account, const std::string& secret) override
    {
        calls.push_back("store " + service + "/" + account);
        items[{service, account}] = secret;
        return 0;
    }
    int Delete(const std::string& service, const std::string& account) override
    {
        calls.push_back("delete " + service + "/" + account);
        return items.erase({service, account}) ? 0 : ::Platform::Keychain::kStatusItemNotFound;
    }

    std::vector<std::string> calls;
    std::map<std::pair<std::string, std::string>, std::string> items;
};

} // namespace

TEST_F(PasswordKeychainTest, ItemsAreNamedByFacilityAndName)
{
    constexpr int32_t kCache = PasswordKeychain::kFacilityCacheFile;
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCache, u"QBS_sales.fch", unistringSecure(u"c2VjcmV0")), 0);
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(7, u"QBS_sales.fch", unistringSecure(u"other facility")), 0);
    ASSERT_EQ(
        PasswordKeychain::StoreEARPassword(kCache, u"QBS_caf\u00e9.fch", unistringSecure(u"\u00e9t\u00e9")),
        0);

    struct Case
    {
        int32_t facility;
        std::u16string name;
        int32_t status;
        std::u16string password;
    } cases[] = {
        {kCache, u"QBS_sales.fch", 0, u"c2VjcmV0"},
        {7, u"QBS_sales.fch", 0, u"other facility"},
        {kCache, u"QBS_caf\u00e9.fch", 0, u"\u00e9t\u00e9"},
        {kCache, u"QBS_SALES.fch", PasswordKeychain::kStatusNotFound, u"untouched"},
        {5, u"QBS_sales.fch", PasswordKeychain::kStatusNotFound, u"untouched"},
        {kCache, u"", PasswordKeychain::kStatusParam, u"untouched"},
        {0, u"QBS_sales.fch", PasswordKeychain::kStatusParam, u"untouched"},
    };
    for (const Case& c : cases) {
        unistringSecure password(u"untouched");
        EXPECT_EQ(PasswordKeychain::LookupEARPassword(c.facility, c.name, password), c.status) << c.facility;
        EXPECT_EQ(std::u16string(password), c.password) << c.facility;
    }
}

TEST_F(PasswordKeychainTest, ReplacingAndDeleting)
{
    constexpr int32_t kCache = PasswordKeychain::kFacilityCacheFile;
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCache, u"a.fch", unistringSecure(u"first")), 0);
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCache, u"a.fch",
                                                 unistringSecure(u"second, longer than the first")),
              0);
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCache, u"b.fch", unistringSecure(u"kept")), 0);
    unistringSecure password;
    ASSERT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"a.fch", password), 0);
    EXPECT_EQ(std::u16string(password), u"second, longer than the first");

    EXPECT_EQ(PasswordKeychain::DeletePassword(kCache, u"a.fch"), 0);
    EXPECT_EQ(PasswordKeychain::DeletePassword(kCache, u"a.fch"), PasswordKeychain::kStatusNotFound);
    EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"a.fch", password),
              PasswordKeychain::kStatusNotFound);
    EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"b.fch", password), 0) << "other items stay";
    EXPECT_EQ(std::u16string(password), u"kept");
    EXPECT_EQ(PasswordKeychain::DeletePassword(kCache, u""), PasswordKeychain::kStatusParam);
}

TEST_F(PasswordKeychainTest, HostProviderTakesOver)
{
    constexpr int32_t kCache = PasswordKeychain::kFacilityCacheFile;
    ASSERT_EQ(PasswordKeychain::StoreEARPassword(kCache, u"local.fch", unistringSecure(u"in process")), 0);

    RecordingProvider host;
    host.items[{PasswordKeychain::ServiceName(kCache), "hosted.fch"}] = "from the host";
    EXPECT_EQ(PasswordKeychain::SetProvider(&host), nullptr);
    unistringSecure password;
    EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"hosted.fch", password), 0);
    EXPECT_EQ(std::u16string(password), u"from the host");
    EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"local.fch", password),
              PasswordKeychain::kStatusNotFound)
        << "the in-process store is not asked while a provider is installed";
    EXPECT_EQ(PasswordKeychain::DeletePassword(kCache, u"hosted.fch"), 0);
    EXPECT_TRUE(host.items.empty());
    const std::string service = PasswordKeychain::ServiceName(kCache);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"find " + service + "/hosted.fch", "find " + service + "/local.fch",
                                        "delete " + service + "/hosted.fch"}));

    EXPECT_EQ(PasswordKeychain::SetProvider(nullptr), &host);
    EXPECT_EQ(PasswordKeychain::LookupEARPassword(kCache, u"local.fch", password), 0) << "back to the store";
    EXPECT_EQ(std::u16string(password), u"in process");
}

TEST(KeychainTest, WipedSecretLeavesNoBytes)
{
    // Long enough to live on the heap: the wipe must reach the buffer itself.
    std::string secret(64, 'x');
    const char* bytes = secret.data();
    const size_t length = secret.size();
    ::Platform::Keychain::WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(bytes[i], '\0') << i;
}
