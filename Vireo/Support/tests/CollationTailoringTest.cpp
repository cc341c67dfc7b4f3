// Language tailorings of the sort keys: exact key bytes for the worked values (keys are stored in
// text indexes), and the alphabet order each language asks for.
#include "Vireo/Support/International.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vireo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes KeyOf(int type, const std::u16string& text, int levels = 3, bool find = false)
{
    uint8_t buffer[255];
    uint8_t length = 255;
    KeyBuilder::MakeKey(*Locale::FixedInternationals(type), buffer, length, text.data(),
                        static_cast<uint32_t>(text.size()), find, levels);
    return Bytes(buffer, buffer + length);
}

std::string Show(const std::u16string& s)
{
    std::string out;
    char hex[8];
    for (char16_t c : s) {
        snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(c));
        out += hex;
    }
    return out;
}

// Each list is in strictly increasing key order in its language.
void ExpectOrder(int type, const std::vector<std::u16string>& words, int levels = 3, bool find = false)
{
    for (size_t i = 1; i < words.size(); ++i)
        EXPECT_LT(KeyOf(type, words[i - 1], levels, find), KeyOf(type, words[i], levels, find))
            << "type " << type << ": " << Show(words[i - 1]) << "< " << Show(words[i]);
}

void ExpectSame(int type, const std::u16string& a, const std::u16string& b, int levels = 3, bool find = false)
{
    EXPECT_EQ(KeyOf(type, a, levels, find), KeyOf(type, b, levels, find))
        << "type " << type << ": " << Show(a) << "= " << Show(b);
}

TEST(CollationTailoringTest, GoldenKeys)
{
    struct Case
    {
        int type;
        std::u16string text;
        Bytes key; // three levels
    };
    const Case cases[] = {
        // Czech: U+010D is (4670, 32, 6), the digraph CH (4820, 32, 6).
        {Locale::kType_Czech, u"\u010D", {0x12, 0x3E, 0x00, 0x00, 0x00, 0x05}},
        {Locale::kType_Czech, u"ch", {0x12, 0xD4, 0x00, 0x00, 0x00, 0x05}},
        {Locale::kType_Czech, u"Ch", {0x12, 0xD4, 0x00, 0x00, 0x00, 0x05}},
        // Danish: U+00E5 is (5296, 32, 6); aa adds the accent-only element (0, 34, 2).
        {Locale::kType_Danish, u"\u00E5", {0x14, 0xB0, 0x00, 0x00, 0x00, 0x05}},
        {Locale::kType_Danish, u"aa", {0x14, 0xB0, 0x00, 0x00, 0x01, 0x03, 0x00, 0x05, 0x01}},
        // Latvian: U+0137 is (4911, 33, 7), k with a combining cedilla (4911, 32, 7).
        {Locale::kType_Latvian, u"\u0137", {0x13, 0x2F, 0x00, 0x00, 0x02, 0x00, 0x06}},
        {Locale::kType_Latvian, u"k\u0327", {0x13, 0x2F, 0x00, 0x00, 0x00, 0x06}},
        // Estonian: U+00F5 is (5267, 32, 4).
        {Locale::kType_Estonian, u"\u00F5", {0x14, 0x93, 0x00, 0x00, 0x00, 0x03}},
        // Vietnamese: U+0103 is (4623, 32, 2) and the marker (2, 0, 0).
        {Locale::kType_Vietnamese, u"\u0103", {0x12, 0x0F, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {Locale::kType_Vietnamese, u"A", {0x12, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00}},
        // German phone book: u with umlaut is u then e, both variants.
        {Locale::kType_German, u"\u00FC", {0x14, 0x53, 0x12, 0x6B, 0x00, 0x00, 0x00, 0x05, 0x05}},
        {Locale::kType_German,
         u"ue",
         {0x14, 0x53, 0x12, 0x6B, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x05, 0x05, 0x01}},
        // Turkish: dotless i is (P(H) + 1, 32, 6).
        {Locale::kType_Turkish, u"\u0131", {0x12, 0xD4, 0x00, 0x00, 0x00, 0x05}},
        // Hungarian: ccs is (P(c) + 2, 32, 6).
        {Locale::kType_Hungarian, u"ccs", {0x12, 0x3F, 0x00, 0x00, 0x00, 0x05}},
        // Spanish traditional: ch is (P(c) + 1, 32, 2).
        {Locale::kType_Spanish_Traditional, u"ch", {0x12, 0x3E, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOf(c.type, c.text), c.key) << "type " << c.type << ": " << Show(c.text);
}

TEST(CollationTailoringTest, LettersAfterTheirBase)
{
    ExpectOrder(Locale::kType_Czech, {u"hz", u"ch", u"chz", u"i"});
    ExpectOrder(Locale::kType_Czech, {u"cz", u"\u010D", u"d"});
    ExpectSame(Locale::kType_Czech, u"\u010D", u"c\u030C");
    ExpectOrder(Locale::kType_Slovak, {u"az", u"\u00E4", u"b"});
    ExpectOrder(Locale::kType_Slovak, {u"oz", u"\u00F4", u"p"});
    ExpectOrder(Locale::kType_Slovenian, {u"sz", u"\u0161", u"t"});
    ExpectOrder(Locale::kType_Polish, {u"zz", u"\u017A", u"\u017C"});
    ExpectOrder(Locale::kType_Romanian, {u"az", u"\u0103", u"b"});
    ExpectOrder(Locale::kType_Romanian, {u"tz", u"\u0163", u"u"});
    ExpectOrder(Locale::kType_Spanish, {u"nz", u"\u00F1", u"o"});
    ExpectSame(Locale::kType_Spanish, u"\u00F1", u"n\u0303");
    ExpectOrder(Locale::kType_Croatian, {u"cz", u"\u010D", u"\u0107", u"d"});
    ExpectOrder(Locale::kType_Croatian, {u"lz", u"lj", u"m"});
    ExpectSame(Locale::kType_Croatian, u"\u01C9", u"lj", 1);
    ExpectSame(Locale::kType_Croatian, u"\u01CC", u"NJ", 1);
    // Two marks keep the default weights.
    ExpectOrder(Locale::kType_Czech, {u"c\u030C\u0323", u"cz"}, 1);
}

TEST(CollationTailoringTest, TurkishDottedAndDotlessI)
{
    const int tr = Locale::kType_Turkish;
    ExpectOrder(tr, {u"hz", u"\u0131a", u"ia"});
    ExpectOrder(tr, {u"hz", u"Ia", u"ia"});
    ExpectSame(tr, u"\u0130", u"i", 1);
    ExpectSame(tr, u"\u0130", u"I\u0307", 1);
    ExpectOrder(tr, {u"oz", u"\u00F6", u"p"});
    ExpectOrder(tr, {u"gz", u"\u011F", u"h"});
}

TEST(CollationTailoringTest, NordicLettersAfterZ)
{
    const int da = Locale::kType_Danish;
    ExpectOrder(da, {u"zz", u"\u00E6", u"\u00F8", u"\u00E5"});
    ExpectOrder(da, {u"\u00F8z", u"Aa", u"\u00E5b"});
    ExpectSame(da, u"aa", u"\u00E5", 1);
    ExpectSame(da, u"\u00E4", u"\u00E6", 1);
    ExpectSame(da, u"\u00FC", u"y", 1);
    EXPECT_EQ(KeyOf(Locale::kType_Norwegian, u"\u00C6r\u00F8"), KeyOf(da, u"\u00C6r\u00F8"));

    const int sv = Locale::kType_Swedish;
    ExpectOrder(sv, {u"zz", u"\u00E5", u"\u00E4", u"\u00F6"});
    ExpectSame(sv, u"\u00F8", u"\u00F6", 1);
    ExpectSame(sv, u"w", u"v", 1);
    ExpectOrder(sv, {u"v", u"w"});
    EXPECT_NE(KeyOf(Locale::kType_Swedish_Custom, u"w", 1), KeyOf(Locale::kType_Swedish_Custom, u"v", 1));
    EXPECT_EQ(KeyOf(Locale::kType_Finnish, u"w\u00E4"), KeyOf(sv, u"w\u00E4"));
    EXPECT_EQ(KeyOf(Locale::kType_Finnish_Custom, u"w\u00E4"),
              KeyOf(Locale::kType_Swedish_Custom, u"w\u00E4"));

    const int is = Locale::kType_Icelandic;
    ExpectOrder(is, {u"az", u"\u00E1", u"b"});
    ExpectOrder(is, {u"\u00FEz", u"\u00E6", u"\u00F6"});
}

TEST(CollationTailoringTest, GermanPhoneBook)
{
    const int de = Locale::kType_German;
    ExpectSame(de, u"M\u00FCller", u"Mueller", 1);
    ExpectOrder(de, {u"M\u00FCller", u"Mueller", u"Muf"});
    ExpectSame(de, u"\u00FC", u"u\u0308");
    // The dictionary order keeps the default: u with umlaut is an accented u.
    const int dict = Locale::kType_German_Dictionary;
    ExpectOrder(dict, {u"Mueller", u"Muller", u"M\u00FCller", u"Mumm"}, 3);
    ExpectOrder(dict, {u"Mueller", u"M\u00FCller"}, 1);
}

TEST(CollationTailoringTest, SpanishTraditional)
{
    const int es = Locale::kType_Spanish_Traditional;
    ExpectOrder(es, {u"cz", u"ch", u"d"});
    ExpectOrder(es, {u"cz", u"CH", u"d"});
    ExpectOrder(es, {u"Ch", u"cz"}, 1);
    ExpectOrder(es, {u"lz", u"ll", u"m"});
    ExpectOrder(es, {u"nz", u"\u00F1", u"o"});
    // Finds keep the letters apart.
    ExpectSame(es, u"ch", u"ch", 1, true);
    EXPECT_EQ(KeyOf(es, u"ch", 1, true), KeyOf(Locale::kType_English, u"ch", 1, true));
}

TEST(CollationTailoringTest, HungarianDigraphs)
{
    const int hu = Locale::kType_Hungarian;
    ExpectOrder(hu, {u"cz", u"cs", u"csz", u"ccs", u"d"});
    ExpectOrder(hu, {u"dz", u"dzz", u"dzs", u"e"});
    ExpectOrder(hu, {u"oz", u"\u00F6", u"\u0151", u"p"});
    ExpectSame(hu, u"\u00F6", u"\u0151", 1);
    ExpectSame(hu, u"CS", u"cs", 1);
    ExpectSame(hu, u"cs", u"cs", 1, true);
    EXPECT_EQ(KeyOf(hu, u"cs", 1, true), KeyOf(Locale::kType_English, u"cs", 1, true));
    // DDZS is D followed by DZS.
    const Bytes ddzs = KeyOf(hu, u"ddzs", 1);
    const Bytes d = KeyOf(hu, u"d", 1);
    const Bytes dzs = KeyOf(hu, u"dzs", 1);
    Bytes joined = d;
    joined.insert(joined.end(), dzs.begin(), dzs.end());
    EXPECT_EQ(ddzs, joined);
}

TEST(CollationTailoringTest, CatalanGeminateL)
{
    const int ca = Locale::kType_Catalan;
    ExpectSame(ca, u"l\u00B7l", u"\u0140l");
    ExpectSame(ca, u"L\u00B7L", u"\u013FL");
    ExpectSame(ca, u"l\u00B7l", u"ll", 1);
    ExpectOrder(ca, {u"ll", u"l\u00B7l"});
    // In finds the l with middle dot matches l followed by the dot.
    ExpectSame(ca, u"\u0140", u"l\u00B7", 3, true);
}

TEST(CollationTailoringTest, BalticLetters)
{
    const int lv = Locale::kType_Latvian;
    ExpectOrder(lv, {u"cz", u"\u010D", u"d"});
    ExpectOrder(lv, {u"sz", u"\u0161", u"t"});
    ExpectOrder(lv, {u"i", u"y", u"j"});
    ExpectSame(lv, u"\u0137", u"k\u0327", 1);
    ExpectOrder(lv, {u"k\u0327", u"\u0137"}, 2);

    const int lt = Locale::kType_Lithuanian;
    // U+010D gives two elements and U+010C none of its own: they differ at the first level.
    EXPECT_NE(KeyOf(lt, u"\u010D", 1), KeyOf(lt, u"\u010C", 1));
    ExpectOrder(lt, {u"cz", u"c\u030C", u"d"});
    ExpectOrder(lt, {u"sz", u"\u0161", u"t"});
    ExpectOrder(lt, {u"zz", u"\u017E", u"\u01B7"});
    ExpectOrder(lt, {u"a\u0328", u"a\u0307"}, 2);

    const int et = Locale::kType_Estonian;
    ExpectOrder(et, {u"s", u"\u0161", u"z", u"\u017E", u"t"});
    ExpectOrder(et, {u"w", u"\u00F5", u"\u00E4", u"\u00F6", u"\u00FC", u"x"});
    ExpectSame(et, u"w", u"v", 1);
    ExpectSame(et, u"z\u030C", u"\u017E");
    ExpectOrder(et, {u"z", u"Z"});
}

TEST(CollationTailoringTest, Vietnamese)
{
    const int vi = Locale::kType_Vietnamese;
    EXPECT_EQ(KeyOf(vi, u"A"), KeyOf(vi, u"a"));
    ExpectOrder(vi, {u"az", u"\u0103", u"\u00E2", u"b"});
    ExpectOrder(vi, {u"oz", u"\u00F4", u"\u01A1", u"p"});
    ExpectOrder(vi, {u"dz", u"\u0111", u"e"});
    ExpectSame(vi, u"a\u0306", u"\u0103");
    // Tones rank grave, hook, tilde, acute, dot below.
    ExpectOrder(vi, {u"a\u0300", u"a\u0309", u"a\u0303", u"a\u0301", u"a\u0323"}, 2);
}

TEST(CollationTailoringTest, UntailoredLanguagesKeepTheDefault)
{
    const std::u16string words[] = {u"Stra\u00DFe", u"\u010D\u00E5\u00FC", u"ch", u"\u0131"};
    for (int type : {Locale::kType_English, Locale::kType_Dutch, Locale::kType_Portuguese,
                     Locale::kType_German_Dictionary, Locale::kType_Italian, Locale::kType_Russian})
        for (const std::u16string& w : words)
            EXPECT_EQ(KeyOf(type, w), KeyOf(Locale::kType_English, w)) << type;
}

} // namespace
} // namespace Vireo
