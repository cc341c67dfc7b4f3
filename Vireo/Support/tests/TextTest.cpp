#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Vireo/Support/SwapStream.h"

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

ParagraphStyle Aligned(ParagraphStyle::Justification j)
{
    ParagraphStyle p;
    p.fAlignment = j;
    p.fMask = ParagraphStyle::Mask::kAlignment;
    return p;
}

// Reaches the paragraph runs, which only the client sets directly.
class TestText : public Text
{
public:
    using Text::Text;
    void AddParagraphRun(const ParagraphStyle& p, unsigned pos)
    {
        fParaRuns.AddRun(p, pos, fParaRuns.GetDefault(), true);
    }
    ParagraphStyle ParagraphAt(unsigned pos) const { return fParaRuns.Get(pos); }
    int deletes = 0;
    void Delete_End(unsigned, unsigned, unsigned) override { ++deletes; }
};

unsigned SizeAt(const Text& t, unsigned pos)
{
    CharacterStyle s;
    t.GetStyle(s, pos);
    return s.fSize;
}

std::u16string Chars(const Text& t)
{
    unistring out;
    t.GetBuffer().Get(out, 0, t.GetLength());
    return out;
}

} // namespace

TEST(TextTest, TypedUnitsTakeTheNeighbouringStyle)
{
    // "ab" CR "cd": sizes 10, 10, 10 | 20, 20.
    Text t(unistring(u"ab\rcd"));
    t.SetStyle(Sized(10), Text::kSetStyle_ApplyNoBase, 0, 3);
    t.SetStyle(Sized(20), Text::kSetStyle_ApplyNoBase, 3, 2);
    ASSERT_EQ(SizeAt(t, 2), 10u);
    ASSERT_EQ(SizeAt(t, 3), 20u);

    ASSERT_FALSE(t.Insert(u"x", 3, 1)); // at a paragraph start: the following text
    EXPECT_EQ(SizeAt(t, 3), 20u);
    ASSERT_FALSE(t.Insert(u"y", 1, 1)); // elsewhere: the preceding text
    EXPECT_EQ(SizeAt(t, 1), 10u);
    EXPECT_EQ(Chars(t), u"ayb\rxcd");

    // An insertion style set at the selection start wins.
    t.SetSelection(6, 6);
    t.SetStyle(Sized(30), Text::kSetStyle_ApplyNoBase, 6, 0);
    ASSERT_FALSE(t.Insert(u"z", 6, 1));
    EXPECT_EQ(SizeAt(t, 6), 30u);
    EXPECT_EQ(SizeAt(t, 7), 20u);
}

TEST(TextTest, StyledInsertSplitsARun)
{
    Text t(unistring(u"abcdef"));
    t.SetStyle(Sized(10), Text::kSetStyle_ApplyNoBase, 0, 6);
    ASSERT_FALSE(t.Insert(Sized(40), u"XY", 3, 2));
    const unsigned want[] = {10, 10, 10, 40, 40, 10, 10, 10};
    for (unsigned u = 0; u < 8; ++u)
        EXPECT_EQ(SizeAt(t, u), want[u]) << u;
    EXPECT_EQ(t.GetCharacterRuns().RunCount(), 3u); // before, new, rest (an end marker may follow)
}

TEST(TextTest, DeleteJoinsParagraphsWithTheFirstStyle)
{
    TestText t(unistring(u"abc\rdef\rgh"));
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Left), 0);
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Right), 4);
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Center), 8);
    ASSERT_FALSE(t.Delete(1, 4)); // "a" + "ef\rgh"
    EXPECT_EQ(Chars(t), u"aef\rgh");
    EXPECT_EQ(t.ParagraphAt(0).fAlignment, ParagraphStyle::kJustify_Left);
    EXPECT_EQ(t.ParagraphAt(2).fAlignment, ParagraphStyle::kJustify_Left);
    EXPECT_EQ(t.ParagraphAt(4).fAlignment, ParagraphStyle::kJustify_Center);
    EXPECT_EQ(t.deletes, 1);
}

TEST(TextTest, DeleteMovesTheSelection)
{
    struct Case
    {
        unsigned s, t, pos, n, ws, wt;
    } cases[] = {
        {4, 6, 0, 2, 2, 4}, // before the selection
        {2, 4, 5, 2, 2, 4}, // after it
        {3, 5, 2, 4, 2, 2}, // covering it
        {3, 7, 2, 2, 2, 5}, // over its start
        {2, 6, 4, 4, 2, 4}, // over its end
        {2, 8, 3, 2, 2, 6}, // inside it
    };
    for (const auto& c : cases) {
        Text t(unistring(u"0123456789"));
        t.SetSelection(c.s, c.t);
        ASSERT_FALSE(t.Delete(c.pos, c.n));
        EXPECT_EQ(t.GetSelectionStart(), c.ws) << c.s << "-" << c.t << " del " << c.pos << "+" << c.n;
        EXPECT_EQ(t.GetSelectionEnd(), c.wt) << c.s << "-" << c.t << " del " << c.pos << "+" << c.n;
    }
    Text t(unistring(u"abc"));
    t.SetSelection(1, 2);
    EXPECT_EQ(t.Delete(Text::kNoPosition, 2).GetCode(), 0);
    EXPECT_EQ(t.Delete(4, 1).GetCode(), 14);
    EXPECT_EQ(Chars(t), u"abc");
    EXPECT_EQ(t.GetSelectionStart(), 1u);
}

TEST(TextTest, StylesSurviveTheirStoredForm)
{
    Text t(unistring(u"hello world"));
    t.SetStyle(Sized(18), Text::kSetStyle_Apply, 6, 5);
    EXPECT_EQ(t.HasNonDefaultStyle(false), 1u);
    StringSwapStream io;
    ASSERT_TRUE(t.SaveCharacterStyles(io, true));
    Text r(unistring(u"hello world"));
    ASSERT_TRUE(r.LoadCharacterStyles(io));
    for (unsigned u = 0; u < 11; ++u)
        EXPECT_EQ(SizeAt(r, u), u < 6 ? 12u : 18u) << u;

    // Deleting the styled end leaves no run past the text.
    ASSERT_FALSE(r.Delete(5, 6));
    for (const auto& run : r.GetCharacterRuns().GetRuns())
        EXPECT_LE(run.fStart, r.GetLength());
    Text copy(r);
    EXPECT_EQ(Chars(copy), u"hello");
}

TEST(TextTest, AppendInsertAndReplaceTexts)
{
    Text a(unistring(u"abc"));
    a.SetStyle(Sized(10), Text::kSetStyle_ApplyNoBase, 0, 3);
    Text b(unistring(u"XYZ"));
    b.SetStyle(Sized(30), Text::kSetStyle_ApplyNoBase, 1, 1);

    Text joined(a);
    EXPECT_EQ(joined.Append(b), 0);
    EXPECT_EQ(Chars(joined), u"abcXYZ");
    const unsigned wantJoined[] = {10, 10, 10, 12, 30, 12};
    for (unsigned u = 0; u < 6; ++u)
        EXPECT_EQ(SizeAt(joined, u), wantJoined[u]) << u;
    EXPECT_EQ(joined.Append(joined), 0);
    EXPECT_EQ(joined.GetLength(), 6u);

    // Inserted plain units of src take the style around the insertion point.
    Text mid(a);
    ASSERT_FALSE(mid.Insert(b, 1));
    EXPECT_EQ(Chars(mid), u"aXYZbc");
    const unsigned wantMid[] = {10, 10, 30, 10, 10, 10};
    for (unsigned u = 0; u < 6; ++u)
        EXPECT_EQ(SizeAt(mid, u), wantMid[u]) << u;

    // Replaced units: the new text takes the style of the first replaced unit.
    Text r(unistring(u"abcdef"));
    r.SetStyle(Sized(20), Text::kSetStyle_ApplyNoBase, 2, 2);
    ASSERT_FALSE(r.Replace(u"QQQ", 3, 2, 2));
    EXPECT_EQ(Chars(r), u"abQQQef");
    const unsigned wantR[] = {12, 12, 20, 20, 20, 12, 12};
    for (unsigned u = 0; u < 7; ++u)
        EXPECT_EQ(SizeAt(r, u), wantR[u]) << u;
    Text plain(unistring(u"--"));
    ASSERT_FALSE(r.Replace(plain, 2, 3));
    EXPECT_EQ(Chars(r), u"ab--ef");
    EXPECT_EQ(SizeAt(r, 2), 20u);
    EXPECT_EQ(SizeAt(r, 3), 20u);
    EXPECT_EQ(SizeAt(r, 4), 12u);
}

// Random edits of a text without line breaks, checked against one size per unit.
TEST(TextTest, RandomEditsMatchPerUnitSizes)
{
    std::mt19937 rng(1217);
    auto rnd = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        Text t;
        std::vector<unsigned> model;
        for (int step = 0; step < 60; ++step) {
            const unsigned len = unsigned(model.size());
            const unsigned op = rnd(0, 3);
            const uint16_t size = uint16_t(8 + 2 * rnd(0, 3));
            std::u16string units(rnd(1, 3), u'x');
            std::string before;
            for (const auto& r : t.GetCharacterRuns().GetRuns())
                before +=
                    std::to_string(r.fStart) + ":" +
                    (r.IsEndMarker() ? std::string("end")
                                     : std::to_string(t.GetCharacterRuns().GetTableStyle(r.fStyle).fSize)) +
                    " ";
            std::string what;
            if (op == 0) {
                unsigned pos = rnd(0, len);
                what = ("pos " + std::to_string(pos) + " n " + std::to_string(units.size()) + " size " +
                        std::to_string(size));
                ASSERT_FALSE(t.Insert(Sized(size), units.data(), pos, unsigned(units.size())));
                model.insert(model.begin() + pos, units.size(), size);
            } else if (op == 1) {
                unsigned pos = rnd(0, len);
                unsigned ins = pos > 0 ? model[pos - 1] : (len > 0 ? model[0] : SizeAt(t, 0));
                what = ("pos " + std::to_string(pos) + " n " + std::to_string(units.size()));
                ASSERT_FALSE(t.Insert(units.data(), pos, unsigned(units.size())));
                model.insert(model.begin() + pos, units.size(), ins);
            } else if (op == 2 && len > 0) {
                unsigned pos = rnd(0, len - 1), n = rnd(1, len - pos);
                what = ("pos " + std::to_string(pos) + " n " + std::to_string(n));
                ASSERT_FALSE(t.Delete(pos, n));
                model.erase(model.begin() + pos, model.begin() + pos + n);
            } else if (len > 0) {
                unsigned pos = rnd(0, len - 1), n = rnd(1, len - pos);
                what = ("pos " + std::to_string(pos) + " n " + std::to_string(n) + " size " +
                        std::to_string(size));
                t.SetStyle(Sized(size), Text::kSetStyle_ApplyNoBase, pos, n);
                std::fill(model.begin() + pos, model.begin() + pos + n, size);
            }
            SCOPED_TRACE("op " + std::to_string(op) + " len " + std::to_string(len) + " runs " + before +
                         what);
            ASSERT_EQ(t.GetLength(), model.size());
            for (unsigned u = 0; u < model.size(); ++u)
                ASSERT_EQ(SizeAt(t, u), model[u]) << "round " << round << " step " << step << " unit " << u;
            for (const auto& run : t.GetCharacterRuns().GetRuns())
                ASSERT_LE(run.fStart, t.GetLength());
        }
    }
}

TEST(TextTest, ReplaceAllNewLines)
{
    struct Case
    {
        const char16_t* in;
        char16_t with;
        const char16_t* out;
        unsigned count;
    } cases[] = {
        {u"a\rb\nc", 0, u"a\r\nb\r\nc", 2},
        {u"a\r\nb", 0, u"a\r\nb", 0},
        {u"a\r\nb\rc\u2029d", u' ', u"a b c d", 3},
        {u"a\rb", u'\r', u"a\rb", 0},
        {u"ab", u' ', u"ab", 0},
        {u"a\rb", 0xFFFF, u"a\rb", 0},
    };
    for (const auto& c : cases) {
        Text t{unistring(c.in)};
        EXPECT_EQ(t.ReplaceAllNewLines(c.with), c.count) << int(c.with);
        EXPECT_EQ(Chars(t), c.out);
    }
    // Styles follow the inserted units.
    Text t(unistring(u"ab\rcd"));
    t.SetStyle(Sized(20), Text::kSetStyle_ApplyNoBase, 0, 3);
    EXPECT_EQ(t.ReplaceAllNewLines(0), 1u);
    EXPECT_EQ(Chars(t), u"ab\r\ncd");
    EXPECT_EQ(SizeAt(t, 2), 20u);
    EXPECT_EQ(SizeAt(t, 5), 12u);
}

TEST(TextTest, MakeLiteral)
{
    struct Case
    {
        const char16_t* in;
        bool forFind;
        const char16_t* out;
    } cases[] = {
        {u"say \"hi\"", false, u"say \\\"hi\\\""},
        {u"a b", false, u"a b"},
        {u"a b", true, u"a\\ b"},
        {u"x=1", true, u"x\\=1"},
        {u"x=1", false, u"x=1"},
        {u"a\rb", false, u"a\u00B6b"},
        {u"a\u00B6b", false, u"a\\\u00B6b"},
        {u"end\\", false, u"end\\\\"},
        {u"a\\b", false, u"a\\b"},
        {u"a\\\"", false, u"a\\\\\\\""},
        {u"\u2026?", true, u"\\\u2026\\?"},
    };
    for (const auto& c : cases) {
        Text t{unistring(c.in)};
        t.MakeLiteral(c.forFind);
        EXPECT_EQ(Chars(t), c.out) << (c.forFind ? "find" : "calc");
    }
}

TEST(TextTest, RangesAndWideUnits)
{
    Text a(unistring(u"abcdef"));
    a.SetStyle(Sized(20), Text::kSetStyle_ApplyNoBase, 2, 2);
    Text part;
    ASSERT_FALSE(part.Set(a, 1, 4)); // "bcde"
    EXPECT_EQ(Chars(part), u"bcde");
    const unsigned wantPart[] = {12, 20, 20, 12};
    for (unsigned u = 0; u < 4; ++u)
        EXPECT_EQ(SizeAt(part, u), wantPart[u]) << u;

    Text tail(unistring(u"xy"));
    ASSERT_FALSE(tail.Append(a, 3, 100)); // "def"
    EXPECT_EQ(Chars(tail), u"xydef");
    const unsigned wantTail[] = {12, 12, 20, 12, 12};
    for (unsigned u = 0; u < 5; ++u)
        EXPECT_EQ(SizeAt(tail, u), wantTail[u]) << u;
    EXPECT_FALSE(tail.Append(a, 6, 1));
    EXPECT_EQ(tail.GetLength(), 5u);

    Text self(a);
    ASSERT_FALSE(self.Set(self, 2, 3));
    EXPECT_EQ(Chars(self), u"cde");
    EXPECT_EQ(SizeAt(self, 0), 20u);
    EXPECT_EQ(SizeAt(self, 2), 12u);

    Text w;
    const wchar_t wide[] = {L'a', wchar_t(0x1F600), wchar_t(0x110000)};
    ASSERT_FALSE(w.AssignWideWithLength(wide, 3));
    EXPECT_EQ(Chars(w), std::u16string(u"a\U0001F600\uFFFD"));
}
