// Japanese sort keys: syllabary order of kana with voicing, size, script and width on levels 2-6,
// kanji after kana in code page 932 order, the iteration and prolonged sound marks, find keys.
#include "Vireo/Support/InternationalJapanese.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vireo {
namespace {

using Bytes = std::vector<uint8_t>;
using Tailoring::JASortWeight;

Bytes KeyOf(const std::u16string& text, bool find = false, int levels = 0)
{
    uint8_t buffer[255];
    uint8_t length = 255;
    KeyBuilder::MakeKey(*Locale::FixedInternationals(Locale::kType_Japanese), buffer, length, text.data(),
                        static_cast<uint32_t>(text.size()), find, levels);
    return Bytes(buffer, buffer + length);
}

JASortWeight Weights(char16_t c)
{
    JASortWeight w;
    EXPECT_TRUE(Tailoring::GetJASortWeight(c, w)) << static_cast<unsigned>(c);
    return w;
}

TEST(CollationJapaneseTest, GoldenKeys)
{
    struct Case
    {
        std::u16string text;
        bool find;
        Bytes key;
    };
    const Case cases[] = {
        {u"か", false, {0x40, 0x0C, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x03}},
        {u"が", false, {0x40, 0x0C, 0x00, 0x00, 0xC9, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x03}},
        {u"ｶ", false, {0x40, 0x0C, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x11, 0x00, 0x02}},
        {u"亜", false, {0x9C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {u"が", true, {0x40, 0x0C, 0x01, 0xF4}},
        {u"か\u3099", true, {0x40, 0x0C, 0x01, 0xF4}},
        {u"ガ", true, {0x44, 0x0C, 0x01, 0xF4}},
        {u"ぁ", true, {0x40, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOf(c.text, c.find), c.key);
}

TEST(CollationJapaneseTest, KanaFormsShareThePrimary)
{
    const JASortWeight ka = Weights(u'か');
    EXPECT_EQ(ka.weights[0], 0x400C);
    for (char16_t c : {u'が', u'カ', u'ガ', u'ｶ', u'ヵ', u'ゕ'})
        EXPECT_EQ(Weights(c).weights[0], 0x400C) << static_cast<unsigned>(c);
    EXPECT_EQ(Weights(u'が').weights[1], 232);
    EXPECT_EQ(Weights(u'ぱ').weights[1], 233);
    EXPECT_EQ(Weights(u'カ').weights[4], 17);
    EXPECT_EQ(ka.weights[4], 14);
    EXPECT_EQ(Weights(u'ｶ').weights[5], 2);
    EXPECT_EQ(Weights(u'カ').weights[5], 3);
    EXPECT_EQ(Weights(0x32D5).weights[5], 4); // circled ka
    EXPECT_EQ(Weights(u'ぁ').weights[2], 14);
    EXPECT_EQ(Weights(u'あ').weights[2], 13);
    EXPECT_EQ(Weights(u'ヺ').weights[0], 0x4055);
    EXPECT_EQ(Weights(0x31F0).weights[0], Weights(u'く').weights[0]);
    JASortWeight none;
    EXPECT_FALSE(Tailoring::GetJASortWeight(u'A', none));
}

TEST(CollationJapaneseTest, OrderOfKanaAndKanji)
{
    const std::u16string ordered[] = {u"あ",     u"いぬ", u"か", u"ｶ",  u"カ", u"が",
                                      u"きつね", u"ん",   u"仝", u"亜", u"唖"};
    for (size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(KeyOf(ordered[i - 1]), KeyOf(ordered[i])) << i;
    // Every kanji sorts after every kana; ranks are distinct.
    EXPECT_EQ(Weights(u'亜').weights[0], 0x9C00);
    EXPECT_EQ(Weights(u'仝').weights[0], 0x9BFF);
    std::vector<bool> seen(0x10000, false);
    for (char16_t c = 0x4E00; c <= 0x9FA5; ++c) {
        const uint16_t p = Weights(c).weights[0];
        EXPECT_GE(p, 0x9BFF);
        EXPECT_LE(p, 0xEDA4);
        EXPECT_FALSE(seen[p]) << static_cast<unsigned>(c);
        seen[p] = true;
    }
    // A circled ideograph ranks as its ideograph.
    EXPECT_EQ(Weights(0x3280).weights[0], Weights(u'一').weights[0]);
}

TEST(CollationJapaneseTest, IterationAndProlongedSoundMarks)
{
    // かー sorts like かぁ except on level 4; たゝ like たた except on level 4.
    const Bytes kaa = KeyOf(u"かー", false, 3);
    EXPECT_EQ(kaa, KeyOf(u"かぁ", false, 3));
    EXPECT_NE(KeyOf(u"かー"), KeyOf(u"かぁ"));
    EXPECT_EQ(KeyOf(u"たゝ", false, 3), KeyOf(u"たた", false, 3));
    EXPECT_GT(KeyOf(u"たゝ"), KeyOf(u"たた"));
    EXPECT_EQ(KeyOf(u"カー", false, 3), KeyOf(u"カァ", false, 3));
    EXPECT_EQ(KeyOf(u"ｶｰ", false, 1), KeyOf(u"ｶｧ", false, 1));
    // 々 repeats the ideograph before it at the first level, and keeps default weights at the start.
    EXPECT_EQ(KeyOf(u"人々", false, 1), KeyOf(u"人人", false, 1));
    EXPECT_FALSE(KeyOf(u"々", false, 1).empty());
    EXPECT_NE(KeyOf(u"々", false, 1), KeyOf(u"人", false, 1));
    // ゝ after か with a voicing mark gives two elements; what follows keeps its weights.
    const Bytes k = KeyOf(u"か\u3099ゝあ", false, 1);
    EXPECT_EQ(k, (Bytes{0x40, 0x0C, 0x40, 0x0C, 0x40, 0x00}));
}

TEST(CollationJapaneseTest, ProlongingVowels)
{
    struct Case
    {
        char16_t kana;
        char16_t small;
        char16_t full;
    };
    const Case cases[] = {{u'か', u'ぁ', u'あ'}, {u'ぢ', u'ぃ', u'い'}, {u'ゔ', u'ぅ', u'う'},
                          {u'ゑ', u'ぇ', u'え'}, {u'を', u'ぉ', u'お'}, {u'ャ', u'ァ', u'ア'},
                          {u'ヸ', u'ィ', u'イ'}, {u'ヹ', u'ェ', u'エ'}, {u'ヺ', u'ォ', u'オ'},
                          {u'ン', u'ン', u'ン'}};
    for (const Case& c : cases) {
        char16_t v = 0;
        EXPECT_TRUE(Tailoring::CanProlong(c.kana, v, true));
        EXPECT_EQ(v, c.small) << static_cast<unsigned>(c.kana);
        EXPECT_TRUE(Tailoring::CanProlong(c.kana, v, false));
        EXPECT_EQ(v, c.full) << static_cast<unsigned>(c.kana);
    }
    char16_t v = 0;
    for (char16_t c : {char16_t(0x3095), char16_t(0x3099), u'ヵ', u'ヶ', u'ー', u'A'})
        EXPECT_FALSE(Tailoring::CanProlong(c, v, true)) << static_cast<unsigned>(c);
}

TEST(CollationJapaneseTest, RelaxedCharacters)
{
    struct Case
    {
        char16_t in, out;
    };
    const Case cases[] = {{u'ガ', u'か'}, {u'ｶ', u'か'},  {u'ヲ', u'ぉ'},   {u'A', u'A'},   {u'あ', u'ぁ'},
                          {u'ッ', u'っ'}, {u'ﾂ', u'っ'},  {u'ぱ', u'は'},   {u'ヴ', u'ぅ'}, {u'ﾞ', u'゛'},
                          {u'ー', u'ー'}, {u'ヾ', u'ゝ'}, {0xFF60, 0x3000}, {u'漢', u'漢'}};
    for (const Case& c : cases)
        EXPECT_EQ(Tailoring::GetRelaxedCharacter(c.in), c.out) << static_cast<unsigned>(c.in);
}

TEST(CollationJapaneseTest, LevelsAndIndexValues)
{
    int mask = 0, reversal = 0;
    KeyBuilder::LevelMasks(*Locale::FixedInternationals(Locale::kType_Japanese), false, 0, mask, reversal);
    EXPECT_EQ(mask, 0x3F);
    KeyBuilder::LevelMasks(*Locale::FixedInternationals(Locale::kType_Japanese), true, 0, mask, reversal);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(Tailoring::GetIndexValue(u'ぁ'), 0x4000);
    EXPECT_EQ(Tailoring::GetIndexValue(u'ん'), 0x4056);
    EXPECT_EQ(Tailoring::GetIndexValue(u'ァ'), 0x4400);
    EXPECT_EQ(Tailoring::GetIndexValue(u'〆'), 0x446B);
    EXPECT_EQ(Tailoring::GetIndexValue(u'ｶ'), Tailoring::GetIndexValue(u'カ'));
    EXPECT_EQ(Tailoring::GetIndexValue(u'ｰ'), 0x11DD);
    EXPECT_EQ(Tailoring::GetIndexValue(u'A'), 0xFFFF);
}

} // namespace
} // namespace Vireo
