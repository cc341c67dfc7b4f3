// Variables of a file user: valid names and the repetition form, case-insensitive names, path
// expansion (only at the start of a path part, values searched again, untouched lists when
// nothing expands), and the hibernation stream of both maps (round trip, empty maps, a damaged
// stream that stops cleanly).
#include "Vireo/DBEngine/Controller/DBVarMap.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

std::unique_ptr<DBData> TextValue(const char16_t* text)
{
    auto value = std::make_unique<DBData>();
    value->SetAsText(unistring(text), DBFileUser::GetLocale(nullptr));
    return value;
}

std::u16string TextOf(const DBData& value)
{
    unistring units;
    const TextBuffer& buffer = value.GetAsText().GetBuffer();
    buffer.Get(units, 0, buffer.GetLength());
    return units;
}

} // namespace

TEST(ControllerVariables, NamesAndRepetitions)
{
    struct Case {
        std::u16string name;
        bool valid;
        std::u16string key;
    };
    const Case cases[] = {
        {u"$a", true, u"$a"},       {u"$$a", true, u"$$a"},     {u"$", false, u""},
        {u"a", false, u""},         {u"$$", false, u""},        {u"$[1]", false, u""},
        {u"$x[]", false, u""},      {u"$x[1", false, u""},      {u"$x[1]", true, u"$x"},
        {u"$x[2]", true, u"$x\\2"}, {u"$x[01]", true, u"$x\\01"}, {u"$$y[12]", true, u"$$y\\12"},
        {u"$x[a]", false, u""},     {u"$1x", false, u""},
    };
    for (const Case& c : cases) {
        unistring name(c.name);
        EXPECT_EQ(DBVarMap::ValidVariableName(name), c.valid) << std::string(c.name.begin(), c.name.end());
        if (c.valid) {
            EXPECT_EQ(std::u16string(name), c.key);
        }
    }

    DBVarMap map;
    auto value = TextValue(u"7");
    EXPECT_TRUE(map.SetVariableValue(u"$$Count", value, true));
    EXPECT_EQ(value, nullptr) << "the map took it";
    {
        auto held = map.GetVariableValue(u"$$count");
        ASSERT_TRUE(held);
        EXPECT_EQ(TextOf(*held), u"7");
        EXPECT_TRUE(map.SetVariableValue(u"$$Count", held, true)) << "stored back under the held mutex";
    }
    auto invalid = TextValue(u"x");
    EXPECT_FALSE(map.SetVariableValue(u"nodollar", invalid, true));
    EXPECT_NE(invalid, nullptr) << "an invalid name leaves the value with the caller";
    EXPECT_TRUE(map.DeleteVariable(u"$$COUNT"));
    EXPECT_FALSE(map.DeleteVariable(u"$$COUNT"));
    EXPECT_EQ(map.Count(), 0u);
}

class ControllerVariablesFile : public CoreFixtureTest
{
};

TEST_F(ControllerVariablesFile, PathExpansion)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    auto dir = TextValue(u"2024");
    ASSERT_TRUE(user->GetGlobalVars()->SetVariableValue(u"$$dir", dir, true));
    auto nested = TextValue(u"a/$$dir");
    ASSERT_TRUE(user->GetScopedVars()->SetVariableValue(u"$sub", nested, true));

    UniversalPathList paths;
    ASSERT_TRUE(UnistringToUniversalPathList(u"file:/Docs/$$dir/report\rfile:/Docs/x$$dir\rfile:/$sub/z",
                                             paths, unistring(u"\r")));
    user->ExpandVariables(paths);
    unistring text;
    UniversalPathListToUnistring(paths, text, unistring(u"\r"));
    EXPECT_EQ(std::u16string(text), u"file:/Docs/2024/report\rfile:/Docs/x$$dir\rfile:/a/2024/z");

    // Nothing to expand: the list comes back as it was.
    UniversalPathList plain;
    ASSERT_TRUE(UnistringToUniversalPathList(u"file:/Docs/$missing/x\rfile:/Docs/a$b/$", plain, unistring(u"\r")));
    const UniversalPathList before = plain;
    user->ExpandVariables(plain);
    EXPECT_EQ(plain, before);
}

TEST_F(ControllerVariablesFile, HibernationStream)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);

    // Two empty maps: two empty texts.
    StringSwapStream empty;
    ASSERT_FALSE(user->SaveForHibernation(empty));
    const std::string emptyBytes = empty.str();
    EXPECT_EQ(emptyBytes.size(), 2u);

    auto one = TextValue(u"first");
    auto two = TextValue(u"second");
    ASSERT_TRUE(user->GetGlobalVars()->SetVariableValue(u"$$g", one, true));
    ASSERT_TRUE(user->GetScopedVars()->SetVariableValue(u"$s", two, true));
    StringSwapStream saved;
    ASSERT_FALSE(user->SaveForHibernation(saved));
    const std::string bytes = saved.str();

    user->GetGlobalVars()->ClearVariables();
    user->GetScopedVars()->ClearVariables();
    auto kept = TextValue(u"kept");
    ASSERT_TRUE(user->GetScopedVars()->SetVariableValue(u"$other", kept, true));
    StringSwapStream restore(bytes);
    ASSERT_FALSE(user->RestoreFromHibernation(restore));
    ASSERT_TRUE(user->GetGlobalVars()->GetVariableValue(u"$$g"));
    EXPECT_EQ(TextOf(*user->GetGlobalVars()->GetVariableValue(u"$$g")), u"first");
    EXPECT_EQ(TextOf(*user->GetScopedVars()->GetVariableValue(u"$s")), u"second");
    EXPECT_TRUE(user->GetScopedVars()->GetVariableValue(u"$other")) << "variables not in the stream stay";

    // Cut anywhere, or a key length that lies: reading stops cleanly.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        StringSwapStream part(bytes.substr(0, cut));
        EXPECT_FALSE(user->RestoreFromHibernation(part));
    }
    std::string lying = bytes;
    const size_t at = lying.find('\0') + 2; // after the first name and its type byte
    ASSERT_LT(at, lying.size());
    lying[at] = char(200);
    StringSwapStream damaged(lying);
    EXPECT_FALSE(user->RestoreFromHibernation(damaged));
}
