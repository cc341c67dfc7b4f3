// The language objects answer their collation hooks with the rules of their language: tailored
// weights, word boundaries and the Japanese relaxed characters.
#include <gtest/gtest.h>

#include <string>

#include "Vireo/Support/International.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"

namespace Vireo {
namespace {

std::string Key(Locale::Type type, const std::u16string& text)
{
    uint8_t buffer[256] = {};
    uint8_t length = 255;
    KeyBuilder::MakeKey(*Locale::FixedInternationals(type), buffer, length, text.data(),
                        static_cast<uint32_t>(text.size()), false, 0);
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

TEST(LocaleCollationHooks, TailoredLanguagesSortByTheirOwnRules)
{
    // Czech sorts "ch" after "h"; English keeps it between "cg" and "ci".
    EXPECT_GT(Key(Locale::kType_Czech, u"cha"), Key(Locale::kType_Czech, u"hz"));
    EXPECT_LT(Key(Locale::kType_English, u"cha"), Key(Locale::kType_English, u"hz"));
}

TEST(LocaleCollationHooks, WordBoundariesFollowTheLanguage)
{
    const International& english = *Locale::FixedInternationals(Locale::kType_English);
    const std::u16string text = u"pay 1.5 now";
    const auto n = static_cast<uint32_t>(text.size());
    EXPECT_TRUE(english.IsWordBreak(text.data(), n, 3));   // the space
    EXPECT_FALSE(english.IsWordBreak(text.data(), n, 5));  // a decimal point between digits
    EXPECT_TRUE(english.IsWordBegin(text.data(), n, 4));
    EXPECT_TRUE(english.IsWordEnd(text.data(), n, 6));
    EXPECT_TRUE(english.IsNumericWordBreakException(u'.'));
    uint32_t position = 0;
    ASSERT_TRUE(english.FindNextWordBegin(text.data(), n, 1, position));
    EXPECT_EQ(position, 4u);
    ASSERT_TRUE(english.FindPrevWordEnd(text.data(), n, 9, position));
    EXPECT_EQ(position, 6u);

    // The member and the builder give the same key.
    uint8_t a[256], b[256];
    uint8_t lengthA = 255, lengthB = 255;
    EXPECT_TRUE(english.MakeKey(a, lengthA, text.data(), n, false, 0));
    EXPECT_TRUE(KeyBuilder::MakeKey(english, b, lengthB, text.data(), n, false, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), lengthA), std::string(reinterpret_cast<char*>(b), lengthB));
}

TEST(LocaleCollationHooks, JapaneseRelaxesKatakanaToHiragana)
{
    const International& japanese = *Locale::FixedInternationals(Locale::kType_Japanese);
    EXPECT_EQ(japanese.GetRelaxedCharacter(u'\u30AB'), u'\u304B');
    EXPECT_EQ(japanese.GetRelaxedCharacter(u'A'), u'A');
    const International& english = *Locale::FixedInternationals(Locale::kType_English);
    EXPECT_EQ(english.GetRelaxedCharacter(u'\u30AB'), u'\u30AB');
}

} // namespace
} // namespace Vireo
