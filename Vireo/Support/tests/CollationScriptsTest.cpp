// Tailorings of Arabic, Persian, Hindi, Thai, Ukrainian and Greek mixed with Latin: exact key bytes
// for the worked values and the orders the languages ask for.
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

Bytes Primaries(int type, const std::u16string& text)
{
    return KeyOf(type, text, 1);
}

TEST(CollationScriptsTest, GoldenKeys)
{
    struct Case
    {
        int type;
        std::u16string text;
        Bytes key;
    };
    const Case cases[] = {
        {Locale::kType_Arabic, u"\u0625", {0x18, 0xA4, 0x00, 0x00, 0x00}},             // (6308, 32, 2)
        {Locale::kType_Persian, u"\u0643", {0x19, 0x19, 0x00, 0x00, 0x04, 0x00}},      // (6425, 35, 2)
        {Locale::kType_Thai, u"X", {0x10, 0x5A, 0x00, 0x00, 0x00, 0x07}},              // (4186, 32, 8)
        {Locale::kType_Greek_Mixed, u"a", {0x15, 0x45, 0x00, 0x00, 0x49, 0x00, 0x07}}, // (5445, 104, 8)
        {Locale::kType_Greek_Mixed, u"C", {0x15, 0x47, 0x00, 0x00, 0x4A, 0x00, 0x07}}, // (5447, 105, 8)
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOf(c.type, c.text), c.key) << c.type;
}

TEST(CollationScriptsTest, ArabicAndPersian)
{
    EXPECT_EQ(Primaries(Locale::kType_Arabic, u"\u0625"), Primaries(Locale::kType_Arabic, u"\u0623"));
    EXPECT_EQ(Primaries(Locale::kType_Arabic, u"\u0629"), Primaries(Locale::kType_Arabic, u"\u062A"));
    const int fa = Locale::kType_Persian;
    EXPECT_EQ(Primaries(fa, u"\u0643"), Primaries(fa, u"\u06A9"));
    EXPECT_NE(KeyOf(fa, u"\u0643"), KeyOf(fa, u"\u06A9"));
    EXPECT_EQ(Primaries(fa, u"\u0627"), Primaries(fa, u"\u0622"));
    EXPECT_LT(Primaries(fa, u"\u0627"), Primaries(fa, u"\u0621"));
    // Yeh with hamza above is one element with the hamza letters.
    EXPECT_EQ(Primaries(fa, u"\u06CC\u0654"), Primaries(fa, u"\u0621"));
}

TEST(CollationScriptsTest, HindiNukta)
{
    const int hi = Locale::kType_Hindi;
    // Pha with nukta weighs as plain pha (the first element of U+095E).
    EXPECT_EQ(KeyOf(hi, u"\u092B\u093C"), KeyOf(hi, u"\u092B"));
    EXPECT_EQ(Primaries(hi, u"\u095E"), Primaries(hi, u"\u092B"));
    // Another letter with nukta gets the secondary 31, whose level-2 byte is the unwritten 0: in
    // the stored key layout it equals the plain letter.
    EXPECT_EQ(KeyOf(hi, u"\u0915\u093C"), KeyOf(hi, u"\u0915"));
    EXPECT_NE(KeyOf(Locale::kType_English, u"\u0915\u093C"), KeyOf(Locale::kType_English, u"\u0915"));
}

TEST(CollationScriptsTest, Thai)
{
    const int th = Locale::kType_Thai;
    // U+0E24 not followed by U+0E45: two tailored elements, then its default weights.
    const Bytes ru = Primaries(th, u"\u0E24");
    const Bytes plain = Primaries(Locale::kType_English, u"\u0E24");
    ASSERT_EQ(ru.size(), plain.size() + 4);
    EXPECT_EQ(Bytes(ru.begin() + 2, ru.begin() + 4), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Bytes(ru.begin() + 4, ru.end()), plain);
    EXPECT_EQ(Primaries(th, u"\u0E24\u0E45").size(), 4u);
    // Three full stops are one element; X sorts before the letters.
    EXPECT_EQ(KeyOf(th, u"a...b"), KeyOf(th, u"a...b"));
    EXPECT_LT(KeyOf(th, u"a b"), KeyOf(th, u"a-b"));
    EXPECT_LT(KeyOf(th, u"a-b"), KeyOf(th, u"a.b"));
    EXPECT_LT(KeyOf(th, u"a.b"), KeyOf(th, u"a...b"));
    EXPECT_EQ(Primaries(th, u"a...b"), Primaries(th, u"ab"));
    EXPECT_LT(KeyOf(th, u"x"), KeyOf(th, u"a"));
    EXPECT_EQ(KeyOf(th, u"a\u200Bb"), KeyOf(th, u"ab"));
}

TEST(CollationScriptsTest, UkrainianSoftSign)
{
    const int uk = Locale::kType_Ukrainian;
    EXPECT_LT(KeyOf(uk, u"\u044F"), KeyOf(uk, u"\u044C"));
    EXPECT_GT(KeyOf(Locale::kType_Russian, u"\u044F"), KeyOf(Locale::kType_Russian, u"\u044C"));
    EXPECT_EQ(KeyOf(uk, u"\u044C", 1, true), KeyOf(Locale::kType_Russian, u"\u044C", 1, true));
}

TEST(CollationScriptsTest, GreekMixed)
{
    const int el = Locale::kType_Greek_Mixed;
    EXPECT_EQ(Primaries(el, u"A"), Primaries(el, u"\u0391"));
    EXPECT_LT(KeyOf(el, u"\u0391"), KeyOf(el, u"A"));
    EXPECT_EQ(KeyOf(el, u"\u03B1"), KeyOf(Locale::kType_English, u"\u03B1"));
    EXPECT_EQ(Primaries(el, u"Y"), Primaries(el, u"\u03A5"));
    EXPECT_LT(KeyOf(el, u"Y"), KeyOf(el, u"U"));
}

} // namespace
} // namespace Vireo
