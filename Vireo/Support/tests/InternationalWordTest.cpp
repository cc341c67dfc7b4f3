// Word boundaries of the languages: separators inside numbers, apostrophes and full stops between
// letters, and the word searches over them.
#include "Vireo/Support/International.h"
#include "Vireo/Support/Locale.h"

#include <gtest/gtest.h>

#include <string>

namespace Vireo {
namespace {

const International& Lang(int type)
{
    return *Locale::FixedInternationals(type);
}

bool BreakAt(int type, const std::u16string& text, uint32_t i)
{
    return IsWordBreakAt(Lang(type), text.data(), static_cast<uint32_t>(text.size()), i);
}

TEST(InternationalWordTest, Breaks)
{
    struct Case
    {
        int type;
        std::u16string text;
        uint32_t index;
        bool isBreak;
    };
    const Case cases[] = {
        {Locale::kType_English, u"1,000", 1, false},
        {Locale::kType_English, u"12:30", 2, false},
        {Locale::kType_English, u"3.14", 1, false},
        {Locale::kType_English, u"3, 4", 1, true},
        {Locale::kType_English, u"a, b", 1, true},
        {Locale::kType_English, u"a b", 1, true},
        {Locale::kType_English, u"don't", 3, false},
        {Locale::kType_English, u"e.g", 1, false},
        {Locale::kType_English, u"ab.", 2, true},
        {Locale::kType_English, u"a\u0301'b", 2, false},
        {Locale::kType_Italian, u"l'acqua", 1, true},
        {Locale::kType_Italian, u"e.g", 1, false},
        {Locale::kType_French, u"l'eau", 1, true},
        {Locale::kType_Catalan, u"col\u00B7lecci\u00F3", 3, false},
        {Locale::kType_Italian, u"col\u00B7lecci\u00F3", 3, true},
        {Locale::kType_Unicode_Raw, u"a,b", 1, false},
        {Locale::kType_Unicode_Raw, u"a b", 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakAt(c.type, c.text, c.index), c.isBreak)
            << c.type << " " << std::string(c.text.begin(), c.text.end()) << " @" << c.index;
    // The German thousands separator is the full stop.
    EXPECT_FALSE(BreakAt(Locale::kType_German, u"1.000", 1));
}

TEST(InternationalWordTest, Searches)
{
    const International& en = Lang(Locale::kType_English);
    const std::u16string text = u"  hello, world \U0001D400x";
    const uint32_t n = static_cast<uint32_t>(text.size());
    uint32_t p = 0;
    ASSERT_TRUE(FindNextWordBegin(en, text.data(), n, 0, p));
    EXPECT_EQ(p, 2u);
    ASSERT_TRUE(FindNextWordEnd(en, text.data(), n, 0, p));
    EXPECT_EQ(p, 6u);
    ASSERT_TRUE(FindNextWordBegin(en, text.data(), n, 3, p));
    EXPECT_EQ(p, 9u);
    ASSERT_TRUE(FindPrevWordBegin(en, text.data(), n, 12, p));
    EXPECT_EQ(p, 9u);
    ASSERT_TRUE(FindPrevWordEnd(en, text.data(), n, 12, p));
    EXPECT_EQ(p, 6u);
    // The mathematical letter and x are one word; its end is the last unit.
    ASSERT_TRUE(FindNextWordBegin(en, text.data(), n, 14, p));
    EXPECT_EQ(p, 15u);
    ASSERT_TRUE(FindNextWordEnd(en, text.data(), n, 15, p));
    EXPECT_EQ(p, n - 1);
    EXPECT_FALSE(FindNextWordBegin(en, u"  ", 2, 0, p));
    const std::u16string lone = std::u16string(1, char16_t(0xDC00)) + u"ab";
    EXPECT_FALSE(FindPrevWordEnd(en, lone.data(), 3, 0, p));
}

TEST(InternationalWordTest, KanaAndIdeographs)
{
    const International& ja = Lang(Locale::kType_Japanese);
    // Hiragana after kanji starts a new word; katakana with a prolonged sound mark stays one.
    const std::u16string text = u"漢字ですカーテン";
    const uint32_t n = static_cast<uint32_t>(text.size());
    EXPECT_TRUE(IsWordBeginAt(ja, text.data(), n, 0));
    EXPECT_FALSE(IsWordBeginAt(ja, text.data(), n, 1));
    EXPECT_TRUE(IsWordBeginAt(ja, text.data(), n, 2));
    EXPECT_TRUE(IsWordBeginAt(ja, text.data(), n, 4));
    EXPECT_FALSE(IsWordBeginAt(ja, text.data(), n, 5));
    EXPECT_TRUE(IsWordEndAt(ja, text.data(), n, 1));
    EXPECT_TRUE(IsWordEndAt(ja, text.data(), n, 3));
    EXPECT_TRUE(IsWordEndAt(ja, text.data(), n, n - 1));
}

} // namespace
} // namespace Vireo
