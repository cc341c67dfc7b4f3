// The stored record of a styled text: golden bytes, round trips of randomly edited texts,
// every truncation and damaged records, which must fail cleanly or load a consistent text.
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

using CMask = BaseCharacterStyle::Mask;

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
};

CharacterStyle Bold()
{
    CharacterStyle s;
    s.fFace = BaseCharacterStyle::kFace_Bold;
    s.fMask = CMask::kBold;
    return s;
}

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

std::u16string Chars(const Text& t)
{
    unistring out;
    t.GetBuffer().Get(out, 0, t.GetLength());
    return out;
}

std::string Write(const Text& t)
{
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    EXPECT_TRUE(t.PutTo(out));
    return bytes.str();
}

std::string Hex(const std::string& s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// The style and paragraph style of every position (one past the end included) agree.
void ExpectSameStyles(const TestText& a, const TestText& b)
{
    ASSERT_EQ(Chars(a), Chars(b));
    for (unsigned pos = 0; pos <= a.GetLength(); ++pos) {
        CharacterStyle sa, sb;
        a.GetStyle(sa, pos);
        b.GetStyle(sb, pos);
        EXPECT_EQ(sa.fSize, sb.fSize) << pos;
        EXPECT_EQ(sa.fFace, sb.fFace) << pos;
        EXPECT_EQ(uint16_t(sa.fMask), uint16_t(sb.fMask)) << pos;
        if (pos < a.GetLength()) {
            EXPECT_EQ(a.ParagraphAt(pos).fAlignment, b.ParagraphAt(pos).fAlignment) << pos;
        }
    }
}

// A loaded text must stand every edit: styles at each position, inserts and deletes.
void Exercise(TestText& t)
{
    for (unsigned pos = 0; pos <= t.GetLength(); ++pos) {
        CharacterStyle s;
        t.GetStyle(s, pos);
        t.GetInsertionStyle(s, pos);
        (void)t.ParagraphAt(pos);
    }
    t.Insert(u"xy", t.GetLength() / 2, 2);
    t.Insert(Bold(), u"z", 0, 1);
    t.Delete(1, 2);
    t.SetStyle(Sized(20), Text::kSetStyle_Apply, 0, t.GetLength());
    TestText copy;
    copy.Append(t);
}

TEST(TextStoredFormTest, GoldenPlainText)
{
    // Count 2, "ab" compressed (single-byte mode, each byte masked with 0xA5), flags 0.
    TestText t{unistring(u"ab")};
    EXPECT_EQ(Hex(Write(t)), "02C4C700");
    TestText empty;
    EXPECT_EQ(Hex(Write(empty)), "0000");
}

TEST(TextStoredFormTest, GoldenStyledText)
{
    TestText t{unistring(u"ab")};
    t.SetStyle(Bold(), Text::kSetStyle_Apply, 0, 1);
    const std::string expected =
        Bytes({0x02, 0xC4, 0xC7, // text
               0x01,             // character runs follow
               0x00, 0x00, 0x00, 0x42}) +
        // Two runs: [0, 1) with style 1 (bold), [1, ...) with style 0.
        Bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}) +
        // Two styles: count, then per style its references and its form.
        Bytes({0, 0, 0, 2}) +
        Bytes({0, 0, 0, 1, 0, 0, 0, 13, 0x00, 0x00, 0, 0, 0x00, 0x00, 0, 12, 0, 0, 0, 0xFF, 0}) +
        Bytes({0, 0, 0, 1, 0, 0, 0, 13, 0x00, 0x10, 0, 0, 0x01, 0x00, 0, 12, 0, 0, 0, 0xFF, 0});
    const std::string written = Write(t);
    EXPECT_EQ(Hex(written), Hex(expected));

    BufferSwapIStream in(expected.data(), unsigned(expected.size()), false);
    TestText back;
    ASSERT_FALSE(back.GetFrom(in));
    ExpectSameStyles(t, back);
    CharacterStyle s;
    back.GetStyle(s, 0);
    EXPECT_EQ(s.fFace, BaseCharacterStyle::kFace_Bold);
    back.GetStyle(s, 1);
    EXPECT_EQ(s.fFace, 0);
}

TEST(TextStoredFormTest, ParagraphRunsAndSeveralRecords)
{
    TestText t{unistring(u"first\rsecond\rthird")};
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Center), 6);
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Right), 13);
    t.SetStyle(Sized(30), Text::kSetStyle_Apply, 2, 9);
    EXPECT_EQ(t.GetStoredStyleFlags(), 3u);

    TestText plain{unistring(u"\U0001F600 plain")};
    StringSwapStream stream;
    ASSERT_TRUE(t.PutTo(stream));
    ASSERT_TRUE(plain.PutTo(stream));
    ASSERT_TRUE(t.PutTo(stream));
    TestText a, b, c;
    ASSERT_FALSE(a.GetFrom(stream));
    ASSERT_FALSE(b.GetFrom(stream));
    ASSERT_FALSE(c.GetFrom(stream)); // the last record's missing... nothing missing: flags present
    ExpectSameStyles(t, a);
    ExpectSameStyles(plain, b);
    ExpectSameStyles(t, c);
    EXPECT_EQ(a.ParagraphAt(8).fAlignment, ParagraphStyle::kJustify_Center);
    EXPECT_EQ(a.ParagraphAt(15).fAlignment, ParagraphStyle::kJustify_Right);
}

TEST(TextStoredFormTest, MissingFlagsByteAndSkippedBlockBytes)
{
    // A text at the very end of its stream without a flags byte has no styles.
    const std::string bare = Bytes({0x02, 0xC4, 0xC7});
    BufferSwapIStream in(bare.data(), unsigned(bare.size()), false);
    TestText t;
    ASSERT_FALSE(t.GetFrom(in));
    EXPECT_EQ(Chars(t), u"ab");
    EXPECT_FALSE(in.StreamFailed());

    // Bytes the block announces beyond its run lists are skipped; the next record still reads.
    TestText styled{unistring(u"ab")};
    styled.SetStyle(Bold(), Text::kSetStyle_Apply, 1, 1);
    std::string rec = Write(styled);
    const uint32_t len =
        (uint8_t(rec[4]) << 24) | (uint8_t(rec[5]) << 16) | (uint8_t(rec[6]) << 8) | uint8_t(rec[7]);
    const uint32_t longer = len + 3;
    rec[7] = char(longer & 0xFF);
    rec[6] = char((longer >> 8) & 0xFF);
    rec += Bytes({1, 2, 3});
    rec += Write(TestText{unistring(u"next")});
    BufferSwapIStream two(rec.data(), unsigned(rec.size()), false);
    TestText x, y;
    ASSERT_FALSE(x.GetFrom(two));
    ExpectSameStyles(styled, x);
    ASSERT_FALSE(y.GetFrom(two));
    EXPECT_EQ(Chars(y), u"next");
}

TEST(TextStoredFormTest, HostileRecordsFailCleanly)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    TestText styled{unistring(u"ab")};
    styled.SetStyle(Bold(), Text::kSetStyle_Apply, 0, 1);
    std::string runPastEnd = Write(styled);
    runPastEnd[8 + 4 + 8 + 3] = 5; // second run starts at 5 in a text of 2
    std::string badIndex = Write(styled);
    badIndex[8 + 4 + 8 + 7] = 9; // second run names style 9 of 2
    std::string descending = Write(styled);
    descending[8 + 4 + 3] = 1; // first run starts at 1
    const Case cases[] = {
        {"block length far beyond the stream", Bytes({0x02, 0xC4, 0xC7, 0x01, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0})},
        {"run count far beyond the block",
         Bytes({0x02, 0xC4, 0xC7, 0x01, 0, 0, 0, 4, 0x7F, 0xFF, 0xFF, 0xFF})},
        {"length byte cut", Bytes({0x02, 0xC4, 0xC7, 0x03, 0, 0})},
        {"run past the end", runPastEnd},
        {"style index out of range", badIndex},
        {"first run not at 0", descending},
        {"text count beyond the bytes", Bytes({0xC4, 0x7F, 0xFF, 0xFF, 0xFF, 0xC4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BufferSwapIStream in(c.bytes.data(), unsigned(c.bytes.size()), false);
        TestText t{unistring(u"old")};
        EXPECT_EQ(t.GetFrom(in).GetCode(), 20000);
        EXPECT_EQ(t.GetLength(), 0u);
        EXPECT_TRUE(t.GetCharacterRuns().IsEmpty());
        EXPECT_TRUE(in.StreamFailed());
    }
}

TestText RandomStyledText(std::mt19937& rng)
{
    TestText t;
    const char16_t pieces[][3] = {u"a", u"b", u"\r", u" ", u"\u00E9", u"\U0001F600"};
    const int n = 1 + int(rng() % 30);
    for (int i = 0; i < n; ++i) {
        const std::u16string piece = pieces[rng() % 6];
        if (rng() % 3 == 0)
            t.Insert(Sized(uint16_t(8 + rng() % 4)), piece.data(), unsigned(rng() % (t.GetLength() + 1)),
                     unsigned(piece.size()));
        else
            t.Append(piece.data(), unsigned(piece.size()));
    }
    if (rng() % 2) t.SetStyle(Bold(), Text::kSetStyle_Apply, unsigned(rng() % t.GetLength()), 3);
    if (rng() % 2) t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Full), 0);
    return t;
}

TEST(TextStoredFormTest, RandomRoundTrips)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        TestText t = RandomStyledText(rng);
        const std::string bytes = Write(t);
        BufferSwapIStream in(bytes.data(), unsigned(bytes.size()), false);
        TestText back;
        ASSERT_FALSE(back.GetFrom(in));
        ExpectSameStyles(t, back);
        // Written again it gives the same bytes.
        EXPECT_EQ(Write(back), bytes);
    }
}

TEST(TextStoredFormTest, EveryTruncationFailsCleanly)
{
    TestText t{unistring(u"one\rtwo \u00E9\U0001F600")};
    t.SetStyle(Bold(), Text::kSetStyle_Apply, 1, 5);
    t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Center), 4);
    const std::string bytes = Write(t);
    std::ostringstream textOnly;
    SwapOStream textOut(&textOnly);
    textOut.Put(unistring(Chars(t)));
    const size_t textLen = textOnly.str().size();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        BufferSwapIStream in(bytes.data(), unsigned(cut), false);
        TestText back{unistring(u"old")};
        const Error e = back.GetFrom(in);
        if (cut == textLen) {
            // Exactly the characters: a record without styles.
            EXPECT_FALSE(e);
            EXPECT_EQ(Chars(back), Chars(t));
            EXPECT_TRUE(back.GetCharacterRuns().IsEmpty());
        } else {
            EXPECT_EQ(e.GetCode(), 20000);
            EXPECT_EQ(back.GetLength(), 0u);
            EXPECT_TRUE(back.GetCharacterRuns().IsEmpty());
            EXPECT_TRUE(back.GetParagraphRuns().IsEmpty());
            EXPECT_TRUE(in.StreamFailed());
        }
    }
}

TEST(TextStoredFormTest, DamagedRecordsFailCleanlyOrLoadConsistently)
{
    std::mt19937 rng(2024);
    int failed = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TestText t = RandomStyledText(rng);
        t.AddParagraphRun(Aligned(ParagraphStyle::kJustify_Right), t.GetLength() / 2);
        std::string bytes = Write(t);
        const int damage = 1 + int(rng() % 4);
        for (int d = 0; d < damage; ++d) {
            const size_t at = rng() % bytes.size();
            if (rng() % 2)
                bytes[at] = char(rng());
            else
                bytes[at] = char(uint8_t(bytes[at]) ^ (1u << (rng() % 8)));
        }
        BufferSwapIStream in(bytes.data(), unsigned(bytes.size()), false);
        TestText back;
        const Error e = back.GetFrom(in);
        if (e) {
            ++failed;
            EXPECT_EQ(back.GetLength(), 0u);
            EXPECT_TRUE(back.GetCharacterRuns().IsEmpty());
            EXPECT_TRUE(in.StreamFailed());
            continue;
        }
        for (const StyleRun& r : back.GetCharacterRuns().GetRuns())
            EXPECT_LE(r.fStart, back.GetLength());
        for (const StyleRun& r : back.GetParagraphRuns().GetRuns())
            EXPECT_LE(r.fStart, back.GetLength());
        Exercise(back);
    }
    EXPECT_GT(failed, 0);
}

} // namespace
