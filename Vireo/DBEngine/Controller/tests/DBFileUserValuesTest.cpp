// Get-function values of a file user without a user interface: file facts, the record facts of a
// calculation without record context, the account name of the guest account, the UUID forms,
// the documents listing of an empty documents path, and ids left to the client.
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

std::string TextOf(const DBData& value)
{
    unistring units;
    const TextBuffer& buffer = value.GetAsText().GetBuffer();
    buffer.Get(units, 0, buffer.GetLength());
    std::string out;
    units.ConvertToStdString(out);
    return out;
}

} // namespace

class ControllerGetValues : public CoreFixtureTest
{
};

TEST_F(ControllerGetValues, FileAndRecordFacts)
{
    DBAuthenticationInfo guest(DBAuthenticationInfo::kAuthGuest);
    DBSession& session = fCore.NewSession(guest);
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    DBData value;
    ASSERT_FALSE(user->GetValue(1005, nullptr, 1, value));
    EXPECT_EQ(TextOf(value), "Sales.qbd12");
    ASSERT_FALSE(user->GetValue(1006, nullptr, 1, value));
    EXPECT_GT(value.GetAsNumber().AsLongLong(), 0);
    for (uint16_t id : {1007, 1019, 1020, 1027, 1043}) {
        ASSERT_FALSE(user->GetValue(id, nullptr, 1, value)) << id;
        EXPECT_EQ(value.GetAsNumber().AsLongLong(), 0) << id;
    }
    for (uint16_t id : {1037, 1038}) {
        ASSERT_FALSE(user->GetValue(id, nullptr, 1, value)) << id;
        EXPECT_TRUE(value.IsEmpty()) << id;
    }
    // Until accounts exist the login falls back to the default account; a guest login, as the
    // account catalog will grant it, names the guest.
    user->SetAuthenticationInfo(guest);
    ASSERT_FALSE(user->GetValue(1032, nullptr, 1, value));
    EXPECT_EQ(TextOf(value), "[Guest]");
    ASSERT_FALSE(user->GetValue(1068, nullptr, 4, value));
    EXPECT_EQ(value.GetAsNumber().AsLongLong(), 4);
    ASSERT_FALSE(user->GetValue(1087, nullptr, 1, value));
    EXPECT_EQ(value.GetAsNumber().AsLongLong(), 357796);
    ASSERT_FALSE(user->GetValue(1036, nullptr, 1, value));
    EXPECT_EQ(TextOf(value), "TCP/IP");
    ASSERT_FALSE(user->GetValue(1108, nullptr, 1, value));
    EXPECT_EQ(TextOf(value), "0");
    ASSERT_FALSE(user->GetValue(1040, nullptr, 1, value));
    EXPECT_NE(TextOf(value).find("Sales.qbd12"), std::string::npos);

    // Left to the client's file user: cleared, 1223.
    value.SetAsText(unistring(u"x"), user->GetLocale());
    EXPECT_EQ(user->GetValue(1123, nullptr, 1, value).GetCode(), 1223);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(user->GetValue(1010, nullptr, 1, value).GetCode(), 1223);

    // Not live once disconnected.
    user->Disconnect(unistring(), false);
    EXPECT_EQ(user->GetValue(1032, nullptr, 1, value).GetCode(), 100);
    EXPECT_EQ(user->GetValue(1030, nullptr, 1, value).GetCode(), 100);
    EXPECT_EQ(value.GetAsNumber().AsLongLong(), 1);
}

TEST_F(ControllerGetValues, UUIDsAndListings)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    DBData value;
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(user->GetValue(1101, nullptr, 1, value));
        const std::string uuid = TextOf(value);
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(uuid[at], '-');
        for (char c : uuid)
            EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
    }
    ASSERT_FALSE(user->GetValue(1122, nullptr, 1, value));
    EXPECT_FALSE(value.IsEmpty());
    // The documents path is the client's: empty here, so nothing is listed.
    ASSERT_FALSE(user->GetValue(1093, nullptr, 1, value));
    EXPECT_TRUE(value.IsEmpty());
}
