// Sort keys of the base collation: exact key bytes (they are stored in every text index), the
// levels, truncation, the fixed rules, and the order of the Unicode conformance list.
#include "Vireo/Support/International.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/UnicodeChar.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Vireo {
namespace {

using Bytes = std::vector<uint8_t>;

const International& Lang(int type)
{
    return *Locale::FixedInternationals(type);
}

struct Key
{
    Bytes bytes;
    bool complete;
};

Key MakeKeyOf(int type, const std::u16string& text, bool find = false, int levels = 0, uint8_t capacity = 255)
{
    uint8_t buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint8_t length = capacity;
    const bool complete = KeyBuilder::MakeKey(Lang(type), buffer, length, text.data(),
                                              static_cast<uint32_t>(text.size()), find, levels);
    EXPECT_LE(length, capacity);
    // Nothing is written past the capacity.
    for (int i = capacity; i < 256; ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
    return {Bytes(buffer, buffer + length), complete};
}

Bytes KeyBytes(int type, const std::u16string& text, bool find = false, int levels = 0)
{
    return MakeKeyOf(type, text, find, levels).bytes;
}

constexpr int kEnglish = Locale::kType_English;

TEST(CollationKeyTest, GoldenBaseKeys)
{
    struct Case
    {
        std::u16string text;
        int levels;
        bool find;
        Bytes key;
    };
    const Case cases[] = {
        {u"a", 2, false, {0x12, 0x0F, 0x00, 0x00}},
        {u"\u00E0", 2, false, {0x12, 0x0F, 0x00, 0x00, 0x01, 0x16}},
        {u"A", 3, false, {0x12, 0x0F, 0x00, 0x00, 0x00, 0x07}},
        {u"a", 3, false, {0x12, 0x0F, 0x00, 0x00, 0x00}},
        {u"a", 0, true, {0x12, 0x0F}},
        {u"", 2, false, {0x00, 0x00}},
        {u"", 1, false, {}},
        {u"\u4E00", 2, false, {0x4E, 0x00, 0x00, 0x00}},
        {u"\u3400", 1, false, {0xA3, 0xCB}},
        {u"\uAC00", 1, false, {0xC5, 0xAD}},
        {u"\U0001F600", 1, false, {0xFF, 0xE1, 0xF6, 0x00}},
        {u"\U0001F600", 2, false, {0xFF, 0xE1, 0xF6, 0x00, 0x00, 0x00}},
        {u"\U00020000", 2, false, {0xC1, 0x80, 0xDC, 0x00, 0x00, 0x00}},
        {u"\uE000", 1, false, {0xFF, 0xE0, 0xE0, 0x00}},
        // Non-characters and lone surrogates weigh nothing; U+0000 has an empty element.
        {std::u16string{0xFFFF, 0xFFFE, 0xDC00}, 1, false, {}},
        {std::u16string(1, u'\0') + u"a", 1, false, {0x12, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(KeyBytes(kEnglish, c.text, c.find, c.levels), c.key);
    }
    // The low unit of a lone high surrogate gets no weight either; x does.
    EXPECT_EQ(KeyBytes(kEnglish, std::u16string{0xD800, u'x'}, false, 1), KeyBytes(kEnglish, u"x", false, 1));
}

TEST(CollationKeyTest, CompatibilityIdeographsSortAsTheirCanonicalOnes)
{
    EXPECT_EQ(KeyBytes(kEnglish, u"\uF900"), KeyBytes(kEnglish, u"\u8C48"));
    EXPECT_EQ(KeyBytes(kEnglish, u"\uF900", false, 3), (Bytes{0x8C, 0x48, 0x00, 0x00, 0x00}));
    // U+2F800 is the compatibility form of U+4E3D.
    EXPECT_EQ(KeyBytes(kEnglish, u"\U0002F800"), KeyBytes(kEnglish, u"\u4E3D"));
}

TEST(CollationKeyTest, OrderOfSimpleWords)
{
    const std::u16string ordered[] = {u"a",      u"\u00E0", u"\u00E0a", u"ab",    u"b",
                                      u"\u4E00", u"\u3400", u"\uAC00",  u"\uE000"};
    for (size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(KeyBytes(kEnglish, ordered[i - 1]), KeyBytes(kEnglish, ordered[i])) << i;
}

TEST(CollationKeyTest, LevelCountsByLanguageAndFindFlag)
{
    int mask = 0, reversal = 0;
    KeyBuilder::LevelMasks(Lang(kEnglish), false, 0, mask, reversal);
    EXPECT_EQ(mask, 3);
    KeyBuilder::LevelMasks(Lang(kEnglish), true, 0, mask, reversal);
    EXPECT_EQ(mask, 1);
    KeyBuilder::LevelMasks(Lang(Locale::kType_Unicode_Standard), true, 0, mask, reversal);
    EXPECT_EQ(mask, 3);
    KeyBuilder::LevelMasks(Lang(Locale::kType_Catalog), false, 0, mask, reversal);
    EXPECT_EQ(mask, 7);
    KeyBuilder::LevelMasks(Lang(Locale::kType_French), false, 0, mask, reversal);
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(reversal, 2);
    KeyBuilder::LevelMasks(Lang(kEnglish), false, 9, mask, reversal);
    EXPECT_EQ(mask, 0x3F);
    EXPECT_EQ(KeyBytes(Locale::kType_Unicode_Standard, u"\u00E0", true),
              (Bytes{0x12, 0x0F, 0x00, 0x00, 0x01, 0x16}));
}

TEST(CollationKeyTest, CompletenessAndCapacity)
{
    // A capacity of 1 never holds a primary.
    Key k = MakeKeyOf(kEnglish, u"a", false, 2, 1);
    EXPECT_TRUE(k.bytes.empty());
    EXPECT_FALSE(k.complete);
    k = MakeKeyOf(kEnglish, u"", false, 2, 3);
    EXPECT_EQ(k.bytes, (Bytes{0, 0}));
    EXPECT_TRUE(k.complete);
    // Higher levels that exactly fill the capacity leave the key incomplete.
    k = MakeKeyOf(kEnglish, u"", false, 2, 2);
    EXPECT_EQ(k.bytes, (Bytes{0, 0}));
    EXPECT_FALSE(k.complete);
    k = MakeKeyOf(kEnglish, u"\u00E0", false, 2, 6);
    EXPECT_EQ(k.bytes, (Bytes{0x12, 0x0F, 0x00, 0x00, 0x01, 0x16}));
    EXPECT_FALSE(k.complete);
    EXPECT_TRUE(MakeKeyOf(kEnglish, u"\u00E0", false, 2, 7).complete);
    EXPECT_TRUE(MakeKeyOf(kEnglish, u"a", false, 1, 2).complete);

    // Room for one level-2 byte but six elements to examine: the accent of the last one is left
    // out, so the key is not complete even though a byte of room stays unused.
    const std::u16string hanThenAccent = u"\u4E00\u4E00\u4E00\u4E00\u00E0";
    k = MakeKeyOf(kEnglish, hanThenAccent, false, 2, 13);
    EXPECT_EQ(k.bytes.size(), 12u);
    EXPECT_FALSE(k.complete);
    k = MakeKeyOf(kEnglish, hanThenAccent, false, 2, 255);
    EXPECT_EQ(k.bytes.back(), 0x16);
    EXPECT_TRUE(k.complete);

    // A long text is cut within the capacity and keeps its leading primaries.
    const std::u16string longText(400, u'b');
    for (int capacity : {255, 100, 7, 2}) {
        k = MakeKeyOf(kEnglish, longText, false, 3, static_cast<uint8_t>(capacity));
        EXPECT_FALSE(k.complete);
        EXPECT_EQ(k.bytes.size() & ~1u, static_cast<size_t>(capacity) & ~1u);
        EXPECT_EQ(k.bytes[0], KeyBytes(kEnglish, u"b")[0]);
    }
    // Accents alone fill the element count before any primary room runs out.
    const std::u16string marks = u"a" + std::u16string(300, u'\u0300');
    k = MakeKeyOf(kEnglish, marks, false, 2, 255);
    EXPECT_FALSE(k.complete);
    EXPECT_EQ(k.bytes, (Bytes{0x12, 0x0F}));
}

TEST(CollationKeyTest, SixLevelsAndReversal)
{
    // Only the six-weight elements fill levels 4 to 6; the base writes separators there.
    EXPECT_EQ(KeyBytes(kEnglish, u"A", false, 6),
              (Bytes{0x12, 0x0F, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
    // French compares accents from the end: cote < côte < coté < côté.
    const int french = Locale::kType_French;
    const std::u16string words[] = {u"cote", u"c\u00F4te", u"cot\u00E9", u"c\u00F4t\u00E9"};
    for (size_t i = 1; i < std::size(words); ++i)
        EXPECT_LT(KeyBytes(french, words[i - 1]), KeyBytes(french, words[i])) << i;
    EXPECT_GT(KeyBytes(kEnglish, u"c\u00F4te"), KeyBytes(kEnglish, u"cot\u00E9"));
}

// Every language, any units (surrogates, marks, kana, digraph letters), any capacity: the key stays
// within its capacity, a complete key equals the prefix of a longer room, and the same input
// gives the same bytes.
TEST(CollationKeyTest, AnyInputStaysWithinCapacity)
{
    const char16_t pool[] = {u'a',   u'C',   u'h',   u'l',   u'L',   0x00B7, 0x0301, 0x0308,
                             0x030C, 0x0327, 0xD800, 0xDC00, 0xD87E, u'か',  0x3099, u'ー',
                             u'ゝ',  0x3005, u'ｶ',   0xFF70, 0xFF9E, 0x0E24, 0x0E45, u'.',
                             0x0625, 0x093C, 0x044C, 0xAC00, 0x4E00, 0xF900, 0,      0xFFFF};
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int type : {2,  3,  4,  16, 17, 18, 19, 21, 22, 24, 25, 28, 29, 31, 33, 35, 37,
                     38, 39, 40, 41, 42, 43, 44, 48, 49, 50, 51, 52, 54, 56, 57, 58}) {
        for (int round = 0; round < 40; ++round) {
            std::u16string text;
            const int length = static_cast<int>(next() % 200);
            for (int i = 0; i < length; ++i)
                text.push_back(pool[next() % std::size(pool)]);
            const bool find = (round & 1) != 0;
            const int levels = round % 7;
            const uint8_t capacity = static_cast<uint8_t>(1 + next() % 255);
            const Key a = MakeKeyOf(type, text, find, levels, capacity);
            const Key b = MakeKeyOf(type, text, find, levels, capacity);
            EXPECT_EQ(a.bytes, b.bytes);
            if (a.complete) {
                const Key full = MakeKeyOf(type, text, find, levels, 255);
                EXPECT_EQ(full.bytes, a.bytes) << type;
            }
        }
    }
}

TEST(CollationKeyTest, RawCollationIsTheUnits)
{
    EXPECT_EQ(KeyBytes(Locale::kType_Unicode_Raw, u"ab", false, 1), (Bytes{0x00, 0x61, 0x00, 0x62}));
    EXPECT_EQ(KeyBytes(Locale::kType_Unicode_Raw, std::u16string{0xD83D, 0xDE00}, false, 1),
              (Bytes{0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(CollationKeyTest, CatalogIgnoresCaseOfLatinLetters)
{
    const int catalog = Locale::kType_Catalog;
    EXPECT_EQ(KeyBytes(catalog, u"Name"), KeyBytes(catalog, u"NAME"));
    EXPECT_EQ(KeyBytes(catalog, u"name"),
              (Bytes{0x13, 0x6D, 0x12, 0x0F, 0x13, 0x5F, 0x12, 0x6B, 0x00, 0x00, 0x00}));
    EXPECT_EQ(KeyBytes(catalog, u"\u00E9"), KeyBytes(catalog, u"E\u0301"));
    EXPECT_LT(KeyBytes(catalog, u"e"), KeyBytes(catalog, u"\u00E9"));
    EXPECT_EQ(KeyBytes(catalog, u"_a"), KeyBytes(catalog, u"_A"));
    // Letters of other scripts keep their case at the third level.
    EXPECT_NE(KeyBytes(catalog, u"\u03B1"), KeyBytes(catalog, u"\u0391"));
}

TEST(CollationKeyTest, CatalogFindKeysHaveOneLevel)
{
    const int catalog = Locale::kType_Catalog;
    int mask = 0, reversal = 0;
    KeyBuilder::LevelMasks(Lang(catalog), true, 0, mask, reversal);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(KeyBytes(catalog, u"Ab", true), (Bytes{0x12, 0x0F, 0x12, 0x25}));
    EXPECT_EQ(KeyBytes(catalog, u"Ab", false), (Bytes{0x12, 0x0F, 0x12, 0x25, 0x00, 0x00, 0x00}));
    // A requested count still wins over the find flag.
    EXPECT_EQ(KeyBytes(catalog, u"Ab", true, 3), KeyBytes(catalog, u"Ab", false));
    EXPECT_EQ(KeyBytes(catalog, u"\u00E9", true), KeyBytes(catalog, u"E", true));
}

TEST(CollationKeyTest, TextBufferKeysEqualArrayKeys)
{
    TextBuffer buffer;
    const std::u16string text = u"xx Stra\u00DFe \U0001F600 \uF900 end";
    ASSERT_EQ(buffer.Set(text.data(), static_cast<unsigned>(text.size())), Error());
    const std::u16string part = text.substr(3);
    uint8_t a[255], b[255];
    uint8_t lengthA = 255, lengthB = 255;
    const bool completeA = KeyBuilder::MakeKey(Lang(kEnglish), a, lengthA, buffer, 3, 0xFFFFFFFFu, false, 3);
    const bool completeB = KeyBuilder::MakeKey(Lang(kEnglish), b, lengthB, part.data(),
                                               static_cast<uint32_t>(part.size()), false, 3);
    EXPECT_EQ(completeA, completeB);
    ASSERT_EQ(lengthA, lengthB);
    EXPECT_TRUE(std::equal(a, a + lengthA, b));
    // A start past the end gives the key of an empty text.
    lengthA = 255;
    EXPECT_TRUE(KeyBuilder::MakeKey(Lang(kEnglish), a, lengthA, buffer, 1000, 5, false, 2));
    EXPECT_EQ(lengthA, 2);
}

TEST(CollationKeyTest, CompareFollowsKeys)
{
    const International& english = Lang(kEnglish);
    EXPECT_LT(CompareText(english, u"a", u"\u00E0"), 0);
    EXPECT_GT(CompareText(english, u"b", u"\u00E0a"), 0);
    EXPECT_LT(CompareText(english, u"a", u"A"), 0);
    EXPECT_EQ(CompareText(english, u"abc", u"abc"), 0);
    // The member gives the same order.
    EXPECT_LT(english.Compare(u"a", u"\u00E0"), 0);
    EXPECT_GT(english.Compare(u"b", u"\u00E0a"), 0);
    EXPECT_EQ(english.Compare(u"abc", u"abc"), 0);
}

TEST(CollationKeyTest, OlderCatalogKeysMatch)
{
    // Keys in the engine's form: count of following bytes, sub-key length, sub-key.
    const uint8_t newKey[] = {4, 3, 0x12, 0x0F, 0x00};
    const uint8_t same[] = {4, 3, 0x12, 0x0F, 0x00};
    const uint8_t longer[] = {6, 5, 0x12, 0x0F, 0x00, 0x05, 0x07};
    const uint8_t longerZero[] = {6, 5, 0x12, 0x0F, 0x00, 0x05, 0x00};
    const uint8_t other[] = {4, 3, 0x12, 0x10, 0x00};
    const uint8_t noMember[] = {0, 0};
    EXPECT_TRUE(Version12v2HackKeyCompare(newKey, same, noMember));
    EXPECT_TRUE(Version12v2HackKeyCompare(newKey, longer, noMember));
    EXPECT_FALSE(Version12v2HackKeyCompare(newKey, longerZero, noMember));
    EXPECT_FALSE(Version12v2HackKeyCompare(newKey, other, noMember));
    EXPECT_FALSE(Version12v2HackKeyCompare(longer, newKey, noMember));
    // A stored key that carries the member key's bytes at its end.
    const uint8_t member[] = {3, 2, 0x40, 0x00};
    const uint8_t withMember[] = {8, 7, 0x12, 0x0F, 0x00, 0x05, 0x00, 0x40, 0x00};
    const uint8_t newKey2[] = {4, 3, 0x12, 0x0F, 0x00};
    EXPECT_FALSE(Version12v2HackKeyCompare(newKey2, withMember, noMember));
    const uint8_t withMember2[] = {8, 7, 0x12, 0x0F, 0x00, 0x05, 0x07, 0x40, 0x00};
    EXPECT_TRUE(Version12v2HackKeyCompare(newKey2, withMember2, member));
    // The catalog language answers the same through its static member.
    EXPECT_TRUE(Catalog_International::Version12v2HackKeyCompare(newKey, longer, noMember));
    EXPECT_FALSE(Catalog_International::Version12v2HackKeyCompare(newKey, longerZero, noMember));
    EXPECT_TRUE(Catalog_International::Version12v2HackKeyCompare(newKey2, withMember2, member));
}

// Whether the plain per-character table and the fixed rules are expected to give the order of the
// Unicode algorithm for a text: every character has its own table elements (ideographs, Hangul and
// unassigned code points are ranked by the fixed rules instead of implicit weights), no secondary
// weight wraps in its level-2 byte, and the marks already stand in canonical order (keys are built
// without reordering).
bool FollowsTableOrder(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned cp = text[i];
        if (Unicode::IsHighSurrogate(text[i]) && i + 1 < text.size() &&
            Unicode::IsLowSurrogate(text[i + 1])) {
            cp = Unicode::ScalarValue(text[i], text[i + 1]);
            ++i;
        }
        unsigned short count = 0;
        const Unicode::SortWeight* w = Unicode::GetCompSortWeights(count, cp);
        if (count == 0 || w[0].primary >= 0xFB40) return false;
        // Level-2 bytes keep the low 8 bits of (secondary - 31), so the rare high secondaries wrap.
        for (unsigned short k = 0; k < count; ++k)
            if (w[k].secondary >= 0x11F) return false;
    }
    // ICU's canonical decomposition tells whether the algorithm would reorder the marks.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    const auto decompose = [&](const char16_t* units, int32_t n) {
        UChar out[256];
        UErrorCode s = U_ZERO_ERROR;
        const int32_t length = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(units), n, out, 256, &s);
        return U_SUCCESS(s) ? std::u16string(reinterpret_cast<const char16_t*>(out), length)
                            : std::u16string();
    };
    if (U_FAILURE(status)) return false;
    std::u16string pieces;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool pair = Unicode::IsHighSurrogate(text[i]) && i + 1 < text.size();
        pieces += decompose(text.data() + i, pair ? 2 : 1);
        if (pair) ++i;
    }
    return decompose(text.data(), static_cast<int32_t>(text.size())) == pieces;
}

// The lines of the Unicode conformance list (non-ignorable variant; every fifth line of it, without
// the lines that hold a contraction of the table) never sort backwards under three-level keys of
// the standard collation, among the texts the per-character table ranks as the algorithm does.
TEST(CollationKeyTest, ConformanceListNeverSortsBackwards)
{
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/collation_uca_sample.txt");
    ASSERT_TRUE(in.good());
    std::string line, previousLine;
    Bytes previousKey;
    int lines = 0, compared = 0, backwards = 0;
    std::string firstBackwards;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line.substr(0, line.find(';')));
        std::u16string text;
        std::string hex;
        while (fields >> hex) {
            const unsigned long cp = std::stoul(hex, nullptr, 16);
            if (cp > 0xFFFF) {
                text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                text.push_back(static_cast<char16_t>(cp));
            }
        }
        ++lines;
        if (!FollowsTableOrder(text)) continue;
        const Key key = MakeKeyOf(Locale::kType_Unicode_Standard, text, false, 3);
        ASSERT_TRUE(key.complete) << line;
        if (!previousKey.empty()) {
            ++compared;
            if (key.bytes < previousKey) {
                ++backwards;
                if (firstBackwards.empty()) firstBackwards = previousLine + " > " + line;
            }
        }
        previousLine = line;
        previousKey = key.bytes;
    }
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(backwards, 0) << firstBackwards;
}

} // namespace
} // namespace Vireo
