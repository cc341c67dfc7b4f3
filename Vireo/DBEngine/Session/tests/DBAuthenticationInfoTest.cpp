// Credentials: the kind an info reports, the OAuth serial form in both directions, equality by
// identity, and the refusal of an internal login handed in by a peer.
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vireo;

namespace {

unistring U(const char* text) { return unistring(text, Unicode::kEncoding_UTF8); }

std::string ExternalText(const DBAuthenticationInfo& info)
{
    const std::vector<uint8_t>& data = info.GetExternalData();
    return std::string(data.begin(), data.end());
}

DBAuthenticationInfo NamePassword(const char* name, const char* password)
{
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(unistringSecure(U(name)), unistringSecure(U(password)));
    return info;
}

} // namespace

TEST(DBAuthenticationInfoTest, TypeFollowsNameExtensionAndOAuthFlag)
{
    const unistring guest = DBAuthenticationInfo::GetGuestAccountName();
    struct Case
    {
        unistring name;
        unistring password;
        unistring extension;
        bool oauth;
        DBAuthenticationInfo::AuthTypes expected;
    };
    const Case cases[] = {
        {U(""), U(""), U(""), false, DBAuthenticationInfo::kAuthNone},
        {U(""), U("secret"), U(""), false, DBAuthenticationInfo::kAuthNone},
        {guest, U(""), U("qbxdbc"), false, DBAuthenticationInfo::kAuthGuest},
        {guest, guest, U(""), false, DBAuthenticationInfo::kAuthGuest},
        {U("Admin"), U(""), guest, false, DBAuthenticationInfo::kAuthPredefined},
        {U("Admin"), U("pw"), U("qbxdbc"), false, DBAuthenticationInfo::kAuthNamePassword},
        {U("Admin"), U("pw"), U(""), true, DBAuthenticationInfo::kAuthOAuth},
        {U(""), U(""), U(""), true, DBAuthenticationInfo::kAuthOAuth},
    };
    for (const Case& c : cases) {
        DBAuthenticationInfo info;
        if (c.oauth) info.SetOAuthInfo(unistringSecure(U("id")), unistringSecure(U("token")));
        // The OAuth form wipes name and password, so they are set afterwards.
        DBAuthenticationInfo plain;
        plain.SetToUserNamePassword(unistringSecure(c.name), unistringSecure(c.password));
        plain.SetPrivilegeExtension(c.extension);
        if (c.oauth) {
            info.SetPrivilegeExtension(c.extension);
            EXPECT_EQ(info.GetType(), c.expected);
        } else {
            EXPECT_EQ(plain.GetType(), c.expected);
        }
    }
}

TEST(DBAuthenticationInfoTest, PredefinedKindsAndConstruction)
{
    const unistring guest = DBAuthenticationInfo::GetGuestAccountName();
    DBAuthenticationInfo guestInfo(DBAuthenticationInfo::kAuthGuest);
    EXPECT_EQ(guestInfo.GetType(), DBAuthenticationInfo::kAuthGuest);
    EXPECT_EQ(guestInfo.GetAccountName(), guest);
    EXPECT_EQ(guestInfo.GetPassword(), guest);

    DBAuthenticationInfo internal(DBAuthenticationInfo::kAuthPredefined);
    EXPECT_EQ(internal.GetType(), DBAuthenticationInfo::kAuthPredefined);
    EXPECT_EQ(internal.GetPrivilegeExtension(), guest);
    EXPECT_FALSE(internal.GetAccountName().empty());

    EXPECT_EQ(DBAuthenticationInfo(DBAuthenticationInfo::kAuthOAuth).GetType(), DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(DBAuthenticationInfo::sEmptyInfo.GetType(), DBAuthenticationInfo::kAuthNone);

    // Going back to the empty kind wipes every credential and the login flags.
    DBAuthenticationInfo info = NamePassword("Admin", "pw");
    info.SetLoginFlags(0x15);
    info.SetNTAuthentication("tok", 3);
    info.SetToPredefined(DBAuthenticationInfo::kAuthNone);
    EXPECT_TRUE(info.GetAccountName().empty());
    EXPECT_TRUE(info.GetPassword().empty());
    EXPECT_TRUE(info.GetExternalData().empty());
    EXPECT_EQ(info.GetLoginFlags(), 0u);
}

TEST(DBAuthenticationInfoTest, OAuthSerialFormBothWays)
{
    DBAuthenticationInfo empty(DBAuthenticationInfo::kAuthNone);
    empty.SetToPredefined(DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(ExternalText(empty), "OAUTH;;");
    empty.ExtractOAuth();
    EXPECT_TRUE(empty.GetOAuthFirst().empty());
    EXPECT_TRUE(empty.GetIsOAuth());

    DBAuthenticationInfo made;
    made.SetOAuthInfo(unistringSecure(U("caf\xC3\xA9")), unistringSecure(U("tok")));
    EXPECT_EQ(ExternalText(made), "OAUTH;caf\xC3\xA9;tok");
    EXPECT_TRUE(made.GetAccountName().empty());

    struct Case
    {
        std::string data;
        bool flag;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"OAUTH;a;b", true, "a", "b"},
        {"OAUTH;;a;;;b", true, "a", "b"},       // runs of semicolons count as one
        {";OAUTH;a;b;", true, "a", "b"},
        {"OAUTH;;b", false, "", ""},            // two parts: nothing changes
        {"NOTIT;a;b", false, "a", "b"},         // three parts: the flag follows the marker
        {"OAUTH;a;b;c", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        DBAuthenticationInfo info;
        info.SetNTAuthentication(c.data.data(), c.data.size());
        info.ExtractOAuth();
        EXPECT_EQ(info.GetIsOAuth(), c.flag) << c.data;
        EXPECT_EQ(info.GetOAuthFirst(), U(c.first)) << c.data;
        EXPECT_EQ(info.GetOAuthSecond(), U(c.second)) << c.data;
    }
}

TEST(DBAuthenticationInfoTest, EqualityComparesIdentities)
{
    EXPECT_EQ(NamePassword("Admin", "pw"), NamePassword("ADMIN", "pw"));
    EXPECT_NE(NamePassword("Admin", "pw"), NamePassword("Admin", "PW"));
    EXPECT_NE(NamePassword("Admin", "pw"), NamePassword("Other", "pw"));
    DBAuthenticationInfo withExtension = NamePassword("Admin", "pw");
    withExtension.SetPrivilegeExtension(U("qbxdbc"));
    EXPECT_NE(withExtension, NamePassword("Admin", "pw"));
    DBAuthenticationInfo withToken = NamePassword("Admin", "pw");
    withToken.SetNTAuthentication("x", 1);
    EXPECT_NE(withToken, NamePassword("Admin", "pw"));

    // Two OAuth logins of different people are different identities.
    DBAuthenticationInfo alice;
    alice.SetOAuthInfo(unistringSecure(U("alice")), unistringSecure(U("t1")));
    DBAuthenticationInfo bob;
    bob.SetOAuthInfo(unistringSecure(U("bob")), unistringSecure(U("t2")));
    DBAuthenticationInfo aliceAgain;
    aliceAgain.SetOAuthInfo(unistringSecure(U("alice")), unistringSecure(U("t1")));
    EXPECT_NE(alice, bob);
    EXPECT_EQ(alice, aliceAgain);

    EXPECT_EQ(DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest), DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest));
    EXPECT_NE(DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest), NamePassword("Admin", "pw"));
    EXPECT_EQ(DBAuthenticationInfo(), DBAuthenticationInfo::sEmptyInfo);

    // Copies keep every field.
    DBAuthenticationInfo copy;
    copy = withToken;
    EXPECT_EQ(copy, withToken);
    DBAuthenticationInfo constructed(alice);
    EXPECT_EQ(constructed, alice);
}

TEST(DBAuthenticationInfoTest, APeerCannotHandInTheInternalLogin)
{
    DBAuthenticationInfo internal(DBAuthenticationInfo::kAuthPredefined);
    EXPECT_EQ(internal.AcceptFromPeer(), 212);
    EXPECT_EQ(internal.GetType(), DBAuthenticationInfo::kAuthNone);
    EXPECT_TRUE(internal.GetPrivilegeExtension().empty());

    // A forged one: any account name with the guest name as its extension.
    DBAuthenticationInfo forged = NamePassword("Admin", "");
    forged.SetPrivilegeExtension(DBAuthenticationInfo::GetGuestAccountName());
    EXPECT_EQ(forged.AcceptFromPeer(), 212);

    for (DBAuthenticationInfo ok : {NamePassword("Admin", "pw"), DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest),
                                    DBAuthenticationInfo()}) {
        const DBAuthenticationInfo before = ok;
        EXPECT_EQ(ok.AcceptFromPeer(), 0);
        EXPECT_EQ(ok, before);
    }
}
