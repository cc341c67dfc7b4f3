// The editing members the client uses: styled appends, selection input and erasure, paragraph
// styles over whole paragraphs, style removal and translation, and URL encoding.
#include "Vireo/Support/Text.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vireo;

namespace {

using CMask = BaseCharacterStyle::Mask;

CharacterStyle Sized(uint16_t size)
{
    CharacterStyle s;
    s.fSize = size;
    s.fMask = CMask::kSize;
    return s;
}

CharacterStyle Bold()
{
    CharacterStyle s;
    s.fFace = BaseCharacterStyle::kFace_Bold;
    s.fMask = CMask::kBold;
    return s;
}

ParagraphStyle Aligned(ParagraphStyle::Justification j)
{
    ParagraphStyle p;
    p.fAlignment = j;
    p.fMask = ParagraphStyle::Mask::kAlignment;
    return p;
}

std::u16string Chars(const Text& t)
{
    unistring out;
    t.GetBuffer().Get(out, 0, t.GetLength());
    return out;
}

unsigned SizeAt(const Text& t, unsigned pos)
{
    CharacterStyle s;
    t.GetStyle(s, pos);
    return s.fSize;
}

uint32_t AlignmentAt(const Text& t, unsigned pos)
{
    ParagraphStyle p;
    t.GetStyle(p, pos);
    return (p.fMask & ParagraphStyle::Mask::kAlignment) ? uint32_t(p.fAlignment) : 0u;
}

TEST(TextClientTest, StyledAppendStylesOnlyTheNewUnits)
{
    Text t{unistring(u"ab")};
    ASSERT_FALSE(t.Append(Sized(20), unistring(u"cd")));
    ASSERT_FALSE(t.Append(Sized(30), u'e'));
    ASSERT_FALSE(t.Append(Sized(30), u'f'));
    EXPECT_EQ(Chars(t), u"abcdef");
    const unsigned expected[] = {12, 12, 20, 20, 30, 30};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(SizeAt(t, i), expected[i]) << i;
    // Equal neighbours share one run: default, 20, 30.
    EXPECT_EQ(t.CountCharacterStyleRuns(), 3u);
    EXPECT_FALSE(t.Append(Sized(40), unistring()));
    EXPECT_EQ(t.GetLength(), 6u);
}

TEST(TextClientTest, InputSelectionReplacesAndTakesTheDeletedStyle)
{
    Text t{unistring(u"hello world")};
    t.SetStyle(Sized(20), Text::kSetStyle_Apply, 6, 5);
    t.SetSelection(6, 11);
    ASSERT_FALSE(t.InputSelection(u"there", 5));
    EXPECT_EQ(Chars(t), u"hello there");
    EXPECT_EQ(t.GetSelectionStart(), 11u);
    EXPECT_EQ(t.GetSelectionEnd(), 11u);
    // Typed over a styled selection, the new text keeps that style.
    EXPECT_EQ(SizeAt(t, 6), 20u);
    EXPECT_EQ(SizeAt(t, 10), 20u);
    EXPECT_EQ(SizeAt(t, 5), 12u);

    // A reversed selection counts from its lower end; pasted text brings its own runs.
    Text paste{unistring(u"XY")};
    paste.SetStyle(Sized(30), Text::kSetStyle_Apply, 0, 1);
    t.SetSelection(5, 0);
    ASSERT_FALSE(t.InputSelection(paste));
    EXPECT_EQ(Chars(t), u"XY there");
    EXPECT_EQ(t.GetSelectionStart(), 2u);
    EXPECT_EQ(SizeAt(t, 0), 30u);
}

TEST(TextClientTest, EraseSelectionKeepsTheStyleForTyping)
{
    Text t{unistring(u"abcdef")};
    t.SetStyle(Sized(20), Text::kSetStyle_Apply, 2, 2);
    t.SetSelection(2, 4);
    ASSERT_FALSE(t.EraseSelection(true));
    EXPECT_EQ(Chars(t), u"abef");
    EXPECT_EQ(t.GetSelectionStart(), 2u);
    EXPECT_EQ(t.GetSelectionEnd(), 2u);
    ASSERT_FALSE(t.Insert(u"z", 2, 1));
    EXPECT_EQ(SizeAt(t, 2), 20u);

    Text u{unistring(u"abcdef")};
    u.SetStyle(Sized(20), Text::kSetStyle_Apply, 2, 2);
    u.SetSelection(2, 4);
    ASSERT_FALSE(u.EraseSelection(false));
    ASSERT_FALSE(u.Insert(u"z", 2, 1));
    EXPECT_EQ(SizeAt(u, 2), 12u);

    // An empty selection erases nothing.
    u.SetSelection(1, 1);
    ASSERT_FALSE(u.EraseSelection(false));
    EXPECT_EQ(Chars(u), u"abzef");
}

TEST(TextClientTest, ParagraphStyleCoversWholeParagraphs)
{
    Text t{unistring(u"one\rtwo\rthree")};
    // A range inside "two" styles that paragraph, its break included, and nothing else.
    t.SetStyle(Aligned(ParagraphStyle::kJustify_Center), Text::kSetStyle_Apply, 5, 1);
    for (unsigned i = 0; i < t.GetLength(); ++i)
        EXPECT_EQ(AlignmentAt(t, i), (i >= 4 && i <= 7) ? uint32_t(ParagraphStyle::kJustify_Center) : 0u)
            << i;
    ParagraphStyle common;
    EXPECT_TRUE(t.GetCommonStyle(common, 4, 3));
    EXPECT_FALSE(t.GetCommonStyle(common, 0, 6));

    // From the middle of one paragraph into the next: both.
    t.SetStyle(Aligned(ParagraphStyle::kJustify_Right), Text::kSetStyle_Apply, 1, 4);
    for (unsigned i = 0; i <= 7; ++i)
        EXPECT_EQ(AlignmentAt(t, i), uint32_t(ParagraphStyle::kJustify_Right)) << i;
    EXPECT_EQ(AlignmentAt(t, 9), 0u);
}

TEST(TextClientTest, RemoveAndTranslateStyles)
{
    Text t{unistring(u"abcd")};
    t.SetStyle(Bold(), Text::kSetStyle_Apply, 0, 2);
    t.SetStyle(Sized(20), Text::kSetStyle_Apply, 1, 3);
    t.RemoveStyle(Bold());
    for (unsigned i = 0; i < 4; ++i) {
        CharacterStyle s;
        t.GetStyle(s, i);
        EXPECT_EQ(s.fFace & BaseCharacterStyle::kFace_Bold, 0) << i;
    }
    EXPECT_EQ(SizeAt(t, 0), 12u);
    EXPECT_EQ(SizeAt(t, 2), 20u);
    EXPECT_EQ(t.HasNonDefaultStyle(false) & 1, 1u);

    struct FontShift : StyleTranslator
    {
        void Translate(CharacterStyle& s) override
        {
            s.fFont = 7;
            s.fMask = s.fMask | CMask::kFont;
        }
        void Translate(ParagraphStyle&) override {}
    } shift;
    t.TranslateCharacterStyles(shift);
    for (unsigned i = 0; i < 4; ++i) {
        CharacterStyle s;
        t.GetStyle(s, i);
        EXPECT_EQ(s.fFont, 7) << i;
    }
    EXPECT_EQ(SizeAt(t, 3), 20u);
}

TEST(TextClientTest, SelectionPositions)
{
    struct Watch : Text
    {
        int begins = 0, ends = 0;
        void SetSelection_Begin() override { ++begins; }
        void SetSelection_End() override { ++ends; }
    } t;
    t.SetSelectionStartPosition(3);
    t.SetSelectionEndPosition(5);
    EXPECT_EQ(t.GetSelectionStart(), 3u);
    EXPECT_EQ(t.GetSelectionEnd(), 5u);
    EXPECT_EQ(t.begins, 2);
    EXPECT_EQ(t.ends, 2);
}

TEST(TextClientTest, URLEncode)
{
    struct Case
    {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"", u""},
        {u"plain-Text_1.2~", u"plain-Text_1.2~"},
        {u"a b/c?d=e&f", u"a%20b%2Fc%3Fd%3De%26f"},
        {u"caf\u00E9", u"caf%C3%A9"},
        {u"\U0001F600", u"%F0%9F%98%80"},
        {u"100%\r", u"100%25%0D"},
    };
    for (const auto& c : cases) {
        Text t{unistring(c.in)};
        if (t.GetLength() > 0) t.SetStyle(Bold(), Text::kSetStyle_Apply, 0, 1);
        t.URLEncode();
        EXPECT_EQ(Chars(t), c.out);
        EXPECT_EQ(t.HasNonDefaultStyle(false), 0u); // styles go with the old characters
    }
}

} // namespace

namespace {

TEST(TextClientTest, DeletionLeavesNoSelectionAlone)
{
    Text t{unistring(u"abcdef")};
    t.SetSelection(Text::kNoPosition, Text::kNoPosition);
    ASSERT_FALSE(t.Delete(1, 2));
    EXPECT_EQ(t.GetSelectionStart(), Text::kNoPosition);
    EXPECT_EQ(t.GetSelectionEnd(), Text::kNoPosition);
    // A real selection after the deletion still moves back.
    t.SetSelection(3, 4);
    ASSERT_FALSE(t.Delete(0, 1));
    EXPECT_EQ(t.GetSelectionStart(), 2u);
    EXPECT_EQ(t.GetSelectionEnd(), 3u);
}

} // namespace

// Spelling marks follow edits like character runs, are cleared when the whole text is set, and
// never reach the stored record.
TEST(TextClientTest, SpellingMarksFollowEditsAndAreNeverStored)
{
    auto markAt = [](const Text& t, unsigned pos) {
        SpellingStyle s;
        t.GetStyle(s, pos);
        return s.fMark;
    };
    Text t(u"speling misteak here");
    t.SetStyle(SpellingStyle(1), 0, 7);
    t.SetStyle(SpellingStyle(2), 8, 7);
    EXPECT_EQ(markAt(t, 0), 1u);
    EXPECT_EQ(markAt(t, 6), 1u);
    EXPECT_EQ(markAt(t, 7), 0u);
    EXPECT_EQ(markAt(t, 8), 2u);
    EXPECT_EQ(markAt(t, 14), 2u);
    EXPECT_EQ(markAt(t, 15), 0u);

    // A range past the end is clipped; an empty range changes nothing.
    t.SetStyle(SpellingStyle(3), 18, 100);
    EXPECT_EQ(markAt(t, 19), 3u);
    t.SetStyle(SpellingStyle(4), 0, 0);
    EXPECT_EQ(markAt(t, 0), 1u);

    ASSERT_EQ(t.Insert(u">> ", 0, 3), 0);
    EXPECT_EQ(markAt(t, 3), 1u);
    EXPECT_EQ(markAt(t, 11), 2u);
    ASSERT_EQ(t.Delete(3, 8), 0);
    EXPECT_EQ(Chars(t), u">> misteak here");
    EXPECT_EQ(markAt(t, 3), 2u);

    StringSwapStream marked;
    ASSERT_TRUE(t.PutTo(marked));
    Text plain(u">> misteak here");
    StringSwapStream unmarked;
    ASSERT_TRUE(plain.PutTo(unmarked));
    EXPECT_EQ(marked.str(), unmarked.str());

    Text other(u"x");
    ASSERT_EQ(t.Set(other), 0);
    EXPECT_EQ(markAt(t, 0), 0u);
}
