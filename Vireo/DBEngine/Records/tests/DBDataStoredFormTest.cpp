// The stored form of field values on real database files: golden bytes of leaves, nodes,
// headers, chunks and style runs; round trips through HBPosition; loading and saving field
// values (empty values, container references, the same node read lazily and rewritten); each case
// over the slot operations and with page-level locking.
#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Records/DBDataHooks.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Records/StoredFormKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include "RecordsTestValues.h"

#include "Vireo/DBEngine/Storage/tests/EngineTestFixture.h"

#include <string>
#include <vector>

using namespace Vireo;

namespace {

using RecordsTest::TextOf;

// Every stored byte of text is combined with the compressor's mask 0xA5.
std::string Masked(const std::string& plain)
{
    std::string out = plain;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xA5);
    return out;
}

std::string Be(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        out += std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    return out;
}

std::string Raw(HBPosition& position, const HBAbstractKey& key, unsigned* answer = nullptr)
{
    std::string out;
    StringProxy<char> proxy(out);
    const unsigned a = position.Get(key, proxy, true);
    if (answer != nullptr) *answer = a;
    return out;
}

// The entries directly below the node at key: (sub-key bytes, value bytes).
std::vector<std::pair<std::string, std::string>> Children(HBPosition& position, const HBAbstractKey& key)
{
    std::vector<std::pair<std::string, std::string>> out;
    HBPosition node;
    if (node.GetAnchor(position, key) != 1) return out;
    node.GetBegin();
    HBKey<255> child;
    for (;;) {
        std::string value;
        StringProxy<char> proxy(value);
        if (node.GetNext(child, proxy) == HBPosition::kAbsent) break;
        out.emplace_back(std::string(reinterpret_cast<const char*>(child.Bytes()) + 2, child.Bytes()[1]), value);
    }
    return out;
}

CharacterStyle Bold()
{
    CharacterStyle style;
    style.AddFace(CharacterStyle::kFace_Bold);
    return style;
}

// Records the library calls of a save.
class FakeLibrary : public DBDataHooks
{
public:
    Error AdjustReferenceCount(DBFileUser*, const HBAbstractKey&, const HBAbstractKey& member, int change) override
    {
        ++fAdjustCalls;
        fLastChange = change;
        fLastMember = member;
        return Error();
    }
    Error SaveContainer(DBBinaryData& container, DBFileUser* fileUser, const HBAbstractKey& table,
                        const HBAbstractKey&, DBCursor*) override
    {
        ++fSaveCalls;
        if (fRefuse) return Error(809);
        const unsigned char member[5] = {4, 3, 0x01, 0x02, 0x03};
        container.SetLibraryReference(fileUser, table, HBKey<31>(member));
        return Error();
    }

    int fAdjustCalls = 0;
    int fSaveCalls = 0;
    int fLastChange = 0;
    bool fRefuse = false;
    HBKey<31> fLastMember;
};

} // namespace

class DBDataStoredFormTest : public EngineTest::OneFileFixture<::testing::TestWithParam<bool>>
{
protected:
    DBDataStoredFormTest() : OneFileFixture("dbdata", "values.qbd12") {}

    void SetUp() override
    {
        OneFileFixture::SetUp();
        fRoot = std::make_unique<HBPosition>(fFile);
    }
    void TearDown() override
    {
        fRoot.reset();
        OneFileFixture::TearDown();
    }

    DBData Value(const std::u16string& text)
    {
        DBData value;
        EXPECT_FALSE(value.SetAsText(unistring(text), DBFileUser::GetLocale(fUser)));
        return value;
    }
    Error Save(DBData& value, const HBAbstractKey& key, DBDataType type = kDBType_Text)
    {
        return value.Save(fUser, *fRoot, key, type, fTable, nullptr);
    }
    Error Load(DBData& value, const HBAbstractKey& key, DBDataType type = kDBType_Text, uint32_t styles = 3)
    {
        return value.Load(fUser, *fRoot, key, type, styles, fTable);
    }

    // No file user: values take the process's default locale, as a file user's storage file does.
    DBFileUser* const fUser = nullptr;
    HBSerialKey<5> fTable{HBSerialKey<5>(200)};
    HBKey<3> fKey{HBKey<3>(0x10)};
    std::unique_ptr<HBPosition> fRoot;
};

INSTANTIATE_TEST_SUITE_P(BothAccessMethods, DBDataStoredFormTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(DBDataStoredFormTest, ShortSimpleTextIsALeafOfItsBytes)
{
    DBData value = Value(u"abc");
    ASSERT_FALSE(Save(value, fKey));
    unsigned answer = 0;
    EXPECT_EQ(Raw(*fRoot, fKey, &answer), Masked("abc"));
    EXPECT_EQ(answer, HBPosition::kValue);
    EXPECT_TRUE(value.GetSimpleTextHint());

    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    EXPECT_EQ(TextOf(back.GetAsText()), u"abc");
    EXPECT_TRUE(back.GetSimpleTextHint());
}

TEST_P(DBDataStoredFormTest, LineFeedMakesANodeWithAFourByteHeader)
{
    DBData value = Value(u"abc\n");
    ASSERT_FALSE(Save(value, fKey));
    unsigned answer = 0;
    Raw(*fRoot, fKey, &answer);
    EXPECT_EQ(answer, HBPosition::kNode);
    const auto children = Children(*fRoot, fKey);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].first, std::string(1, '\0'));
    EXPECT_EQ(children[0].second, Be({4}));
    EXPECT_EQ(children[1].second, Masked("abc\n"));
    EXPECT_FALSE(value.GetSimpleTextHint());

    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    EXPECT_EQ(TextOf(back.GetAsText()), u"abc\n");
    EXPECT_FALSE(back.GetSimpleTextHint());
}

TEST_P(DBDataStoredFormTest, BoldRunMakesATwelveByteHeaderAndARunEntry)
{
    DBData value = Value(u"abc");
    value->SetStyle(Bold(), Text::kSetStyle_ApplyNoBase, 0, 3);
    ASSERT_FALSE(Save(value, fKey));
    const auto children = Children(*fRoot, fKey);
    ASSERT_GE(children.size(), 3u);
    EXPECT_EQ(children[0].second, Be({3, 3, 5}));
    EXPECT_EQ(children[1].second, Masked("abc"));
    // The runs sit under K + KEnd + KCharacterRunKey; no paragraph runs were written.
    const auto end = Children(*fRoot, HBKey<255>().Concat(fKey, HBKey<3>(KEnd)));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].first, std::string(1, '\x01'));
    EXPECT_FALSE(end[0].second.empty());

    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    CharacterStyle style;
    back.GetAsText().GetStyle(style, 1);
    EXPECT_EQ(style.fFace & CharacterStyle::kFace_Bold, CharacterStyle::kFace_Bold);
    // Without the style mask the runs are not read.
    DBData plain;
    ASSERT_FALSE(Load(plain, fKey, kDBType_Text, 0));
    plain.GetAsText().GetStyle(style, 1);
    EXPECT_EQ(style.fFace & CharacterStyle::kFace_Bold, 0);
    EXPECT_EQ(TextOf(plain.GetAsText()), u"abc");
}

TEST_P(DBDataStoredFormTest, LongTextIsChunkedByAThousandBytes)
{
    DBData value = Value(std::u16string(2500, u'q'));
    ASSERT_FALSE(Save(value, fKey));
    const auto children = Children(*fRoot, fKey);
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].second, Be({2500, 2500, 4}));
    EXPECT_EQ(children[1].second, Masked(std::string(1000, 'q')));
    EXPECT_EQ(children[2].second.size(), 1000u);
    EXPECT_EQ(children[3].second.size(), 500u);
    // Chunks sit under consecutive serial sub-keys.
    EXPECT_EQ(children[1].first, "\x01");
    EXPECT_EQ(children[2].first, "\x02");
    EXPECT_EQ(children[3].first, "\x03");

    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    EXPECT_EQ(TextOf(back.GetAsText()), std::u16string(2500, u'q'));
}

TEST_P(DBDataStoredFormTest, TheEncoderDecidesLeafOrNode)
{
    // U+00E9 takes one byte in the initial window; U+0101 needs a quote, so its byte count
    // differs from its unit count.
    DBData acute = Value(u"\u00E9");
    ASSERT_FALSE(Save(acute, fKey));
    unsigned answer = 0;
    EXPECT_EQ(Raw(*fRoot, fKey, &answer).size(), 1u);
    EXPECT_EQ(answer, HBPosition::kValue);

    DBData macron = Value(u"\u0101");
    HBKey<3> other(0x11);
    ASSERT_FALSE(Save(macron, other));
    Raw(*fRoot, other, &answer);
    EXPECT_EQ(answer, HBPosition::kNode);
    const auto children = Children(*fRoot, other);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].second, Be({static_cast<uint32_t>(children[1].second.size()), 1, 4}));

    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&fKey), static_cast<const HBAbstractKey*>(&other)}) {
        DBData back;
        ASSERT_FALSE(Load(back, *key));
        EXPECT_TRUE(back.GetSimpleTextHint());
    }
}

TEST_P(DBDataStoredFormTest, RewritingDropsOldChunksAndRuns)
{
    DBData bold = Value(std::u16string(1500, u'b'));
    bold->SetStyle(Bold(), Text::kSetStyle_ApplyNoBase, 0, 2);
    ASSERT_FALSE(Save(bold, fKey));
    DBData plain = Value(u"abc\n");
    ASSERT_FALSE(Save(plain, fKey));
    EXPECT_EQ(Children(*fRoot, fKey).size(), 2u);
    EXPECT_TRUE(Children(*fRoot, HBKey<255>().Concat(fKey, HBKey<3>(KEnd))).empty());

    ASSERT_FALSE(Save(bold, fKey));
    DBData leaf = Value(u"abc");
    ASSERT_FALSE(Save(leaf, fKey));
    unsigned answer = 0;
    EXPECT_EQ(Raw(*fRoot, fKey, &answer), Masked("abc"));
    EXPECT_EQ(answer, HBPosition::kValue);
    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    CharacterStyle style;
    back.GetAsText().GetStyle(style, 0);
    EXPECT_EQ(style.fFace & CharacterStyle::kFace_Bold, 0);
}

TEST_P(DBDataStoredFormTest, EmptyValuesDeleteTheirKey)
{
    DBData value = Value(u"abc");
    ASSERT_FALSE(Save(value, fKey));
    DBData empty = Value(u"");
    ASSERT_FALSE(Save(empty, fKey));
    EXPECT_EQ(fRoot->Get(fKey), HBPosition::kAbsent);

    DBData back = Value(u"left over");
    EXPECT_FALSE(Load(back, fKey));
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_EQ(back.GetAsText().GetLength(), 0u);
    // The presence check tells an absent value from a present one.
    EXPECT_EQ(back.ReadText(*fRoot, fKey, DBData::kPresenceOnly), 8);
    ASSERT_FALSE(Save(value, fKey));
    EXPECT_FALSE(back.ReadText(*fRoot, fKey, DBData::kPresenceOnly));
    EXPECT_EQ(back.GetAsText().GetLength(), 0u);
    // A position that is no longer usable reports 10.
    HBPosition unusable;
    EXPECT_EQ(back.ReadText(unusable, fKey, 3), 10);
    EXPECT_EQ(back.WriteText(unusable, fKey), 10);
}

TEST_P(DBDataStoredFormTest, DamagedStoredTextReadsAsAnError)
{
    // A header announcing more units than its bytes can give.
    const std::string bytes = Masked("abc");
    fRoot->PutStreamValue(fKey, bytes.data(), bytes.size(), 100, 0);
    DBData value = Value(u"before");
    EXPECT_EQ(Load(value, fKey), 2);
    EXPECT_EQ(value.GetAsText().GetLength(), 0u);

    // Character styles announced but not stored: the characters read, in the default style.
    fRoot->PutStreamValue(fKey, bytes.data(), bytes.size(), 3, 5);
    EXPECT_FALSE(Load(value, fKey));
    EXPECT_EQ(TextOf(value.GetAsText()), u"abc");
    EXPECT_EQ(value.GetAsText().CountCharacterStyleRuns(), 0u);
}

TEST_P(DBDataStoredFormTest, TypedValuesAreStoredAsTheirTextInTheFilesLocale)
{
    DBData number;
    number.SetLocale(Locale(Locale::kType_German));
    FixPt half;
    half.SetPlain("2.5");
    number.SetAsNumber(half, kDBType_Number);
    ASSERT_FALSE(Save(number, fKey, kDBType_Number));
    // The file is English: the German value is translated on its way in.
    EXPECT_EQ(Raw(*fRoot, fKey), Masked("2.5"));
    DBData back;
    ASSERT_FALSE(Load(back, fKey, kDBType_Number));
    EXPECT_EQ(back.GetAsNumber(), half);
    EXPECT_EQ(back.GetDeclaredType(), kDBType_Number);
    EXPECT_EQ(back.GetLocaleFileUser(), fUser);
}

TEST_P(DBDataStoredFormTest, LazyTextRewrittenOntoItsOwnNodeSurvives)
{
    // Longer than one read window of the text buffer, so that most of it is still unread.
    std::u16string long_text;
    for (int i = 0; i < 70000; ++i)
        long_text.push_back(static_cast<char16_t>(u'a' + i % 26));
    long_text[5] = u'\n';
    DBData value = Value(long_text);
    ASSERT_FALSE(Save(value, fKey));

    DBData loaded;
    ASSERT_FALSE(Load(loaded, fKey));
    ASSERT_FALSE(loaded.GetAsText().GetBuffer().IsFullyLoaded());
    ASSERT_FALSE(loaded.Save(fUser, *fRoot, fKey, kDBType_Text, fTable, nullptr));
    DBData again;
    ASSERT_FALSE(Load(again, fKey));
    EXPECT_EQ(TextOf(again.GetAsText()), long_text);
    // Once written, the value no longer reads from the node: another value stored there later
    // does not change it.
    DBData other = Value(std::u16string(3000, u'z'));
    ASSERT_FALSE(Save(other, fKey));
    EXPECT_EQ(TextOf(loaded.GetAsText()), long_text);
}

TEST_P(DBDataStoredFormTest, ValuesSurviveClosingAndReopeningTheFile)
{
    DBData a = Value(u"first");
    DBData b = Value(std::u16string(1200, u'\u3042'));
    ASSERT_FALSE(Save(a, fKey));
    ASSERT_FALSE(Save(b, HBKey<3>(0x12)));
    fRoot.reset();
    Reopen(*fFile);
    fRoot = std::make_unique<HBPosition>(fFile);
    DBData back;
    ASSERT_FALSE(Load(back, fKey));
    EXPECT_EQ(TextOf(back.GetAsText()), u"first");
    ASSERT_FALSE(Load(back, HBKey<3>(0x12)));
    EXPECT_EQ(TextOf(back.GetAsText()), std::u16string(1200, u'\u3042'));
}

TEST_P(DBDataStoredFormTest, ContainerReferencesLoadAsLibraryMembers)
{
    DBData stored = Value(u"1A2B\uE000");
    ASSERT_FALSE(stored.WriteText(*fRoot, fKey));
    DBData value;
    ASSERT_FALSE(Load(value, fKey, kDBType_Container));
    EXPECT_EQ(value.GetCurrentRepresentation(), kDBType_Container);
    EXPECT_FALSE(value.IsTextValid());
    const DBBinaryData* container = value.GetBinaryData();
    ASSERT_TRUE(container->IsLibraryReference());
    const unsigned char member[4] = {3, 2, 0x1A, 0x2B};
    EXPECT_EQ(container->GetMemberKey(), HBKey<31>(member));
    EXPECT_EQ(container->GetTableKey(), fTable);
    EXPECT_FALSE(value.IsEmpty());

    DBData plainText = Value(u"1A2B");
    ASSERT_FALSE(plainText.WriteText(*fRoot, fKey));
    DBData file;
    ASSERT_FALSE(Load(file, fKey, kDBType_Container));
    EXPECT_TRUE(file.IsTextValid());
    EXPECT_EQ(TextOf(file.GetAsText()), u"1A2B");
    EXPECT_FALSE(file.GetBinaryData()->IsLibraryReference());
}

TEST_P(DBDataStoredFormTest, SavingContainersGoesThroughTheLibrary)
{
    FakeLibrary library;
    struct Restore {
        ~Restore() { DBDataHooks::Install(nullptr); }
    } restore;
    DBDataHooks::Install(&library);
    DBData stored = Value(u"1A2B\uE000");
    ASSERT_FALSE(stored.WriteText(*fRoot, fKey));
    DBData reference;
    ASSERT_FALSE(Load(reference, fKey, kDBType_Container));
    // An unchanged reference saved into the same table counts one more use of its member.
    HBKey<3> copyKey(0x13);
    EXPECT_FALSE(Save(reference, copyKey, kDBType_Container));
    EXPECT_EQ(library.fAdjustCalls, 1);
    EXPECT_EQ(library.fLastChange, 1);
    EXPECT_EQ(Raw(*fRoot, copyKey), Raw(*fRoot, fKey));

    DBData fresh;
    fresh.GetBinaryData(true)->AddStream(QuadChar('P', 'N', 'G', 'f'), "png", 3);
    HBKey<3> newKey(0x14);
    EXPECT_FALSE(Save(fresh, newKey, kDBType_Container));
    EXPECT_EQ(library.fSaveCalls, 1);
    DBData back;
    ASSERT_FALSE(Load(back, newKey, kDBType_Container));
    const unsigned char member[5] = {4, 3, 0x01, 0x02, 0x03};
    EXPECT_EQ(back.GetBinaryData()->GetMemberKey(), HBKey<31>(member));

    // A refused store writes nothing.
    library.fRefuse = true;
    DBData refused;
    refused.GetBinaryData(true)->AddStream(QuadChar('P', 'N', 'G', 'f'), "png", 3);
    HBKey<3> refusedKey(0x15);
    EXPECT_EQ(Save(refused, refusedKey, kDBType_Container), 809);
    EXPECT_EQ(fRoot->Get(refusedKey), HBPosition::kAbsent);
}

// ---------------------------------------------------------------------------------------------
// Reference texts

TEST(DBDataMemberKeyTest, TextFormOfMemberKeys)
{
    const unsigned char one[4] = {3, 2, 0x1A, 0x2B};
    unistring text;
    DBData::GetMemberKeyText(HBKey<31>(one), text);
    EXPECT_EQ(text, unistring(u"1A2B\uE000"));
    const unsigned char two[6] = {5, 1, 0x0F, 2, 0xA0, 0x01};
    DBData::GetMemberKeyText(HBKey<31>(two), text);
    EXPECT_EQ(text, unistring(u"0F.A001\uE000"));
}

struct ParseCase {
    std::u16string text;
    bool parses;
    std::string key; // the key bytes after the count byte
};

class DBDataMemberKeyParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(DBDataMemberKeyParseTest, ParsesOrStaysText)
{
    const ParseCase& c = GetParam();
    HBKey<31> key;
    const bool parsed = DBData::ParseMemberKeyText(c.text.data(), static_cast<unsigned>(c.text.size()), key);
    EXPECT_EQ(parsed, c.parses);
    if (parsed) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.Bytes()) + 1, key.Length()), c.key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DBDataMemberKeyParseTest,
    ::testing::Values(ParseCase{u"1A2B\uE000", true, "\x02\x1A\x2B"}, ParseCase{u"1a2b\uE000", true, "\x02\x1A\x2B"},
                      // An odd count gives a leading half byte.
                      ParseCase{u"ABC\uE000", true, "\x02\x0A\xBC"},
                      ParseCase{u"01.02\uE000", true, std::string("\x01\x01\x01\x02", 4)},
                      ParseCase{u"01020304\uE000", true, "\x04\x01\x02\x03\x04"},
                      // Five bytes of sub-key and a length byte reach the six-byte limit.
                      ParseCase{u"0102030405\uE000", false, ""}, ParseCase{u"01.02.03\uE000", false, ""},
                      ParseCase{u"1A2B", false, ""}, ParseCase{u"\uE000", false, ""},
                      ParseCase{u"1A..2B\uE000", false, ""}, ParseCase{u"1G\uE000", false, ""},
                      ParseCase{u"1A\uE0002B\uE000", false, ""},
                      ParseCase{std::u16string(441, u'0') + u"\uE000", false, ""},
                      ParseCase{std::u16string(440, u'0') + u"\uE000", false, ""}));
