// Services on the raw characters of a text buffer: graphemes against ICU, literal and folding
// searches against plain string models, windowed word searches against the language's search
// over the whole text, HTML encoding against the HTML 4.01 entity list, and the small forms.
#include "Vireo/Support/TextServices.h"

#include "Vireo/Support/UnicodeChar.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

constexpr uint32_t kNone = TextServices::kNoPosition;

TextBuffer Buf(const std::u16string& s)
{
    TextBuffer b;
    EXPECT_FALSE(b.Set(s.data(), unsigned(s.size())));
    return b;
}

std::u16string Chars(const TextBuffer& b)
{
    unistring out;
    b.Get(out, 0, b.GetLength());
    return out;
}

const Locale& English()
{
    static const Locale locale(Locale::kType_English);
    return locale;
}

// ICU's grapheme cluster boundaries, the ends of each cluster.
std::vector<unsigned> IcuGraphemeEnds(const std::u16string& s)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getEnglish(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString text(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()));
    bi->setText(text);
    std::vector<unsigned> ends;
    bi->first();
    for (int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next())
        ends.push_back(unsigned(p));
    return ends;
}

TEST(TextServicesTest, EmptyBuffer)
{
    TextBuffer b;
    EXPECT_EQ(TextServices::NextGrapheme(b, 0), kNone);
    EXPECT_EQ(TextServices::PreviousGrapheme(b, 0), kNone);
    EXPECT_EQ(TextServices::CountGraphemes(b), 0u);
    EXPECT_EQ(TextServices::FindLiteral(b, u"x", 0, 0), 0u);
    EXPECT_EQ(TextServices::FindLiteral(b, u"x", 0, 1), kNone);
    unsigned found = 0;
    EXPECT_FALSE(TextServices::FindNextWordBegin(b, 0, found, English().GetInternational()));
    EXPECT_FALSE(TextServices::FindPrevWordEnd(b, 0, found, English().GetInternational()));
    EXPECT_FALSE(TextServices::IsWordBreak(b, 0, English()));
}

TEST(TextServicesTest, GraphemeSteps)
{
    // Both paths: a buffer built unit by unit keeps its one-unit-per-grapheme flag.
    TextBuffer fast;
    ASSERT_FALSE(fast.Insert(u"a", 0, 1));
    ASSERT_FALSE(fast.Insert(u"b", 1, 1));
    ASSERT_TRUE(fast.IsOneUnitPerGrapheme());
    TextBuffer slow = Buf(u"ab");
    for (const TextBuffer* b : {&fast, &slow}) {
        EXPECT_EQ(TextServices::NextGraphemes(*b, 0, 2), 2u);
        EXPECT_EQ(TextServices::NextGraphemes(*b, 0, 3), kNone);
        EXPECT_EQ(TextServices::NextGraphemes(*b, 1, 0), 1u);
        EXPECT_EQ(TextServices::PreviousGraphemes(*b, 2, 5), 0u);
        EXPECT_EQ(TextServices::PreviousGrapheme(*b, 9), 1u);
        EXPECT_EQ(TextServices::CountGraphemes(*b), 2u);
    }
    TextBuffer marks = Buf(u"e\u0301\u0308x\r\n\U0001F600");
    EXPECT_EQ(TextServices::CountGraphemes(marks), 4u);
    unistring g;
    EXPECT_EQ(TextServices::GetGrapheme(marks, g, 2), 3u);
    EXPECT_EQ(g, u"e\u0301\u0308");
    // From the low unit of a pair, the grapheme still starts at its high unit.
    EXPECT_EQ(TextServices::GetGrapheme(marks, g, 7), 8u);
    EXPECT_EQ(g, u"\U0001F600");
    EXPECT_EQ(TextServices::GetGrapheme(marks, g, 8), kNone);
    // A literal "e" that would split a grapheme is not a grapheme match; a whole one is.
    TextBuffer find = Buf(u"e\u0301 e");
    EXPECT_EQ(TextServices::FindGrapheme(find, u"e", 0, 1), 3u);
    EXPECT_EQ(TextServices::FindGrapheme(find, u"e\u0301", 0, 2), 0u);
}

TEST(TextServicesTest, RandomGraphemesMatchIcu)
{
    // Pieces on which the rules here and ICU's agree: letters, CR, LF, extending marks, pairs,
    // conjoining jamo and controls.
    const std::u16string pieces[] = {u"a",
                                     u"Z",
                                     u"\r",
                                     u"\n",
                                     u"\u0301",
                                     u"\u0308",
                                     u"\u0327",
                                     u"\U0001F600",
                                     u"\U00010400",
                                     u"\u1100\u1161\u11A8",
                                     u"\u1100\u1161",
                                     u"\t",
                                     u"\u00E9",
                                     u"\u4E00",
                                     u" "};
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        std::u16string s;
        const int n = int(rng() % 25);
        for (int i = 0; i < n; ++i) {
            const std::u16string& piece = pieces[rng() % std::size(pieces)];
            // Left out where the rules here differ from ICU's: a mark right after a conjoining jamo
            // (a break here) or after a TAB (a space here, so no break). Jamo come only as
            // whole syllables (L V, L V T), since other orders are judged differently too.
            const char16_t before = s.empty() ? 0 : s.back();
            if ((before == 0x1161 || before == 0x11A8 || before == u'\t') &&
                Unicode::GetCombiningClass(piece[0]) != 0)
                continue;
            s += piece;
        }
        SCOPED_TRACE(round);
        const TextBuffer b = Buf(s);
        const auto ends = IcuGraphemeEnds(s);
        std::vector<unsigned> forward;
        for (unsigned p = 0; p < b.GetLength();) {
            p = TextServices::NextGrapheme(b, p);
            forward.push_back(p);
        }
        ASSERT_EQ(forward, ends) << testing::PrintToString(s);
        ASSERT_EQ(TextServices::CountGraphemes(b), ends.size());
        std::vector<unsigned> backward;
        for (unsigned p = b.GetLength(); p > 0;) {
            backward.insert(backward.begin(), p);
            p = TextServices::PreviousGrapheme(b, p);
        }
        ASSERT_EQ(backward, ends);
    }
}

std::u16string Lower(std::u16string s)
{
    for (auto& c : s)
        if (c < 128) c = char16_t(std::tolower(int(c)));
    return s;
}

TEST(TextServicesTest, RandomLiteralSearchesMatchStringFind)
{
    std::mt19937 rng(11);
    const char16_t alphabet[] = u"abAB";
    for (int round = 0; round < 800; ++round) {
        std::u16string s, p;
        const int n = int(rng() % 20), m = int(rng() % 4);
        for (int i = 0; i < n; ++i)
            s += alphabet[rng() % 4];
        for (int i = 0; i < m; ++i)
            p += alphabet[rng() % 4];
        const unsigned start = unsigned(rng() % (s.size() + 2));
        SCOPED_TRACE(std::string(s.begin(), s.end()) + " / " + std::string(p.begin(), p.end()) + " @" +
                     std::to_string(start));
        const TextBuffer b = Buf(s);
        const TextBuffer pb = Buf(p);
        auto model = [](size_t r) { return r == std::u16string::npos ? kNone : uint32_t(r); };
        const uint32_t exact = start > s.size() && !p.empty() ? kNone : model(s.find(p, start));
        if (!p.empty() || start <= s.size()) {
            EXPECT_EQ(TextServices::FindLiteral(b, p.data(), start, unsigned(p.size())), exact);
            EXPECT_EQ(TextServices::FindLiteral(b, pb, start), exact);
        }
        // An empty pattern answers start itself.
        EXPECT_EQ(TextServices::FindPrevLiteral(b, p.data(), start, unsigned(p.size())),
                  p.empty() ? start : model(s.rfind(p, start)));
        const uint32_t folded =
            start > s.size() && !p.empty() ? kNone : model(Lower(s).find(Lower(p), start));
        if (!p.empty()) {
            EXPECT_EQ(TextServices::FindFoldingCase(b, pb, start, Locale::kType_English), folded);
            EXPECT_EQ(TextServices::FindLiteralFoldingCase(b, p.data(), start, unsigned(p.size()),
                                                           Locale::kType_English),
                      folded);
            EXPECT_EQ(TextServices::FindFoldingAll(b, pb, start, Locale::kType_English), folded);
            const uint32_t prevFolded = model(Lower(s).rfind(Lower(p), start));
            EXPECT_EQ(TextServices::FindPrevLiteralFoldingCase(b, pb, start, Locale::kType_English),
                      prevFolded);
            EXPECT_EQ(TextServices::FindPrevLiteralFoldingCase(b, p.data(), start, unsigned(p.size()),
                                                               Locale::kType_English),
                      prevFolded);
        }
    }
}

TEST(TextServicesTest, MatchForms)
{
    const TextBuffer b = Buf(u"Hello World");
    EXPECT_TRUE(TextServices::IsMatch(b, u"World", 6, 5));
    EXPECT_FALSE(TextServices::IsMatch(b, u"World!", 6, 6));
    EXPECT_TRUE(TextServices::IsMatch(b, u"", 99, 0));
    EXPECT_TRUE(TextServices::IsMatch(b, 0, 5, Buf(u"xHello"), 1, 5));
    EXPECT_FALSE(TextServices::IsMatch(b, 0, 5, Buf(u"xHello"), 1, 4));
    EXPECT_TRUE(TextServices::IsMatchFoldingCase(b, Buf(u"hELLO"), 0, Locale::kType_English));
    EXPECT_TRUE(TextServices::IsMatchFoldingCase(b, 6, 5, Buf(u"WORLD"), 0, 5, Locale::kType_English));
    // Turkish folds I to dotless i, so "I" no longer matches "i".
    const TextBuffer i = Buf(u"i");
    EXPECT_TRUE(TextServices::IsMatchFoldingCase(Buf(u"I"), i, 0, Locale::kType_English));
    EXPECT_FALSE(TextServices::IsMatchFoldingCase(Buf(u"I"), i, 0, Locale::kType_Turkish));
    EXPECT_EQ(TextServices::FindPrevLiteralFoldingCase(b, Buf(u"o"), kNone, Locale::kType_English), kNone);
    EXPECT_TRUE(TextServices::IsEqual(b, u"Hello World", 11));
    EXPECT_FALSE(TextServices::IsEqual(b, u"Hello", 5));
}

TEST(TextServicesTest, FullFoldingMatchesWidthAndKana)
{
    unsigned matched = 0;
    // Full-width letters match plain ones.
    EXPECT_TRUE(TextServices::IsMatchFoldingAll(Buf(u"x\uFF21\uFF42c"), Buf(u"abc"), 1, matched,
                                                Locale::kType_English));
    EXPECT_EQ(matched, 3u);
    EXPECT_EQ(TextServices::FindFoldingAll(Buf(u"xx\uFF21\uFF42c"), Buf(u"AB"), 0, Locale::kType_English),
              2u);
    // A half-width katakana and its voicing mark fold into one unit.
    EXPECT_TRUE(TextServices::IsMatchFoldingAll(Buf(u"\uFF76\uFF9E"), Buf(u"\u30AC"), 0, matched,
                                                Locale::kType_Japanese));
    EXPECT_EQ(matched, 2u);
    EXPECT_TRUE(TextServices::IsMatchFoldingAll(Buf(u"abc"), u"", 1, 0, Locale::kType_English));
    EXPECT_FALSE(
        TextServices::IsMatchFoldingAll(Buf(u"abc"), Buf(u"abd"), 0, matched, Locale::kType_English));
    EXPECT_EQ(matched, 0u);
    EXPECT_EQ(
        TextServices::FindLiteralFoldingAll(Buf(u"a\u30AC"), u"\uFF76\uFF9E", 0, 2, Locale::kType_Japanese),
        1u);
}

TEST(TextServicesTest, LocaleSearchAndOrder)
{
    unsigned matched = 0;
    const TextBuffer text = Buf(u"the Cafe\u0301 is open");
    EXPECT_EQ(TextServices::FindWithLocale(text, Buf(u"cafe"), 0, English()), 4u);
    EXPECT_TRUE(TextServices::IsMatchWithLocale(text, Buf(u"CAFE"), 4, matched, English(), true));
    EXPECT_EQ(matched, 5u); // the combining mark belongs to the last grapheme
    EXPECT_EQ(TextServices::FindWithLocale(text, Buf(u"open"), 0, English()), 13u);
    EXPECT_EQ(TextServices::FindWithLocale(text, Buf(u"closed"), 0, English()), kNone);
    EXPECT_EQ(TextServices::FindWithLocale(text, Buf(u""), 3, English()), 3u);

    const International& en = English().GetInternational();
    EXPECT_LT(TextServices::SortCompare(Buf(u"apple"), Buf(u"banana"), en, 0), 0);
    EXPECT_GT(TextServices::SortCompare(Buf(u"b"), Buf(u"a"), en, 0), 0);
    EXPECT_EQ(TextServices::SortCompare(Buf(u"same"), Buf(u"same"), en, 0), 0);
    EXPECT_LT(TextServices::SortCompare(Buf(u"ab"), Buf(u"abc"), en, 0), 0);
    EXPECT_GT(TextServices::SortCompare(Buf(u"abc"), Buf(u""), en, 0), 0);

    EXPECT_TRUE(TextServices::Less(Buf(u"\u0100"), Buf(u"\u00FF")));
    EXPECT_FALSE(TextServices::Less(Buf(u"\u00FF"), Buf(u"\u0100")));
    EXPECT_TRUE(TextServices::Less(Buf(u""), Buf(u"a")));
    EXPECT_TRUE(TextServices::Less(Buf(u"ab"), Buf(u"abc")));
    EXPECT_FALSE(TextServices::Less(Buf(u"ab"), Buf(u"ab")));
    EXPECT_TRUE(TextServices::Equal(Buf(u"ab"), Buf(u"ab")));
    EXPECT_FALSE(TextServices::Equal(Buf(u"ab"), Buf(u"ac")));
}

TEST(TextServicesTest, WindowedWordSearchesMatchTheWholeTextSearch)
{
    const International& en = English().GetInternational();
    const std::u16string pieces[] = {u"word",  u"a",  u" ",          u"  ",      u",", u"3.14",
                                     u"don't", u"\r", u"\U00010400", u"e\u0301", u"x"};
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        std::u16string s;
        const int n = 20 + int(rng() % 80);
        for (int i = 0; i < n; ++i) {
            s += pieces[rng() % std::size(pieces)];
            if (rng() % 10 == 0) s += std::u16string(40 + rng() % 60, u'q'); // words past a window
        }
        SCOPED_TRACE(round);
        const TextBuffer b = Buf(s);
        const uint32_t len = uint32_t(s.size());
        for (uint32_t pos = 0; pos < len; ++pos) {
            uint32_t want = 0;
            unsigned got = 0;
            bool ok = en.FindNextWordBegin(s.data(), len, pos, want);
            ASSERT_EQ(TextServices::FindNextWordBegin(b, pos, got, en), ok) << pos;
            if (ok) {
                ASSERT_EQ(got, want) << pos;
            }
            ok = en.FindNextWordEnd(s.data(), len, pos, want);
            ASSERT_EQ(TextServices::FindNextWordEnd(b, pos, got, en), ok) << pos;
            if (ok) {
                ASSERT_EQ(got, want) << pos;
            }
            ok = en.FindPrevWordBegin(s.data(), len, pos, want);
            ASSERT_EQ(TextServices::FindPrevWordBegin(b, pos, got, en), ok) << pos;
            if (ok) {
                ASSERT_EQ(got, want) << pos;
            }
            ok = en.FindPrevWordEnd(s.data(), len, pos, want);
            ASSERT_EQ(TextServices::FindPrevWordEnd(b, pos, got, en), ok) << pos;
            if (ok) {
                ASSERT_EQ(got, want) << pos;
            }
        }
    }
}

TEST(TextServicesTest, BreaksAndWhitespace)
{
    const TextBuffer b = Buf(u"ab\rcd\u2028e  f");
    EXPECT_EQ(TextServices::FindLinebreak(b, 0), 2u);
    EXPECT_EQ(TextServices::FindLinebreak(b, 3), 5u);
    EXPECT_EQ(TextServices::FindLinebreak(b, 6), kNone);
    EXPECT_EQ(TextServices::FindPrevLinebreak(b, 5), 2u);
    EXPECT_EQ(TextServices::FindPrevLinebreak(b, 99), 5u);
    EXPECT_EQ(TextServices::FindPrevLinebreak(b, 2), kNone);
    unsigned pos = 0;
    EXPECT_FALSE(TextServices::NextValueBreak(b, pos));
    EXPECT_EQ(pos, 2u);
    pos = 2;
    EXPECT_FALSE(TextServices::NextValueBreak(b, pos));
    EXPECT_EQ(pos, 5u);
    pos = 6;
    EXPECT_EQ(TextServices::NextValueBreak(b, pos).GetCode(), 14);
    EXPECT_EQ(pos, b.GetLength());
    pos = 2;
    EXPECT_EQ(TextServices::PreviousValueBreak(b, pos).GetCode(), 14);
    EXPECT_EQ(pos, 0u);
    bool pair = true;
    EXPECT_TRUE(Unicode::IsValueBreakFwd(&b, 5, pair));
    EXPECT_FALSE(pair);
    const TextBuffer sp = Buf(u"x\U0001F600");
    EXPECT_FALSE(Unicode::IsValueBreakFwd(&sp, 1, pair));
    EXPECT_TRUE(pair);
    EXPECT_FALSE(Unicode::IsValueBreakRev(&sp, 2, pair));
    EXPECT_TRUE(pair);

    // A long text: the backward slices of 100 units meet.
    std::u16string longText(350, u'z');
    longText[120] = u'\n';
    EXPECT_EQ(TextServices::FindPrevLinebreak(Buf(longText), 340), 120u);

    const TextBuffer w = Buf(u"  ab\t\u3000cd ");
    EXPECT_EQ(TextServices::SkipWhitespace(w, 0), 2u);
    EXPECT_EQ(TextServices::NextWhitespace(w, 2), 4u);
    EXPECT_EQ(TextServices::SkipWhitespace(w, 10), 9u); // the length
    EXPECT_EQ(TextServices::SkipWhitespaceBackward(w, 8), 7u);
    EXPECT_EQ(TextServices::SkipWhitespaceBackward(w, 9), 9u); // past the end reads as 0
    EXPECT_EQ(TextServices::NextWhitespaceBackward(w, 7), 5u);
    EXPECT_EQ(TextServices::NextWhitespaceBackward(w, 1), 1u);
    EXPECT_EQ(TextServices::SkipWhitespaceBackward(w, 1), 0u);
    EXPECT_TRUE(TextServices::IsWordBreak(w, 1, English()));
    EXPECT_TRUE(TextServices::IsWordBegin(w, 2, English()));
    EXPECT_FALSE(TextServices::IsWordBegin(w, 3, English()));
}

TEST(TextServicesTest, HTMLEntitiesMatchTheHtml401List)
{
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/html401_entities.txt");
    ASSERT_TRUE(in.good());
    std::map<char16_t, std::string> entities;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string hex, name;
        fields >> hex >> name;
        entities[char16_t(std::stoul(hex, nullptr, 16))] = name;
    }
    ASSERT_EQ(entities.size(), 252u);
    for (unsigned u = 0; u < 0x10000; ++u) {
        const char* name = TextServices::HTMLEntityName(char16_t(u));
        auto it = entities.find(char16_t(u));
        if (it == entities.end())
            ASSERT_EQ(name, nullptr) << u;
        else
            ASSERT_STREQ(name, it->second.c_str()) << u;
    }
}

TEST(TextServicesTest, HTMLEncode)
{
    struct Case
    {
        std::u16string in;
        unsigned pos, n;
        std::u16string out;
    };
    const Case cases[] = {
        {u"a<b", 0, kNone, u"a&lt;b"},
        {u"\u00E9\u221E", 0, kNone, u"&eacute;&infin;"},
        {u"Az09 ~", 0, kNone, u"Az09 ~"},
        {u"\t", 0, kNone, u"&#9;"},
        {u"\U0001F600", 0, kNone, u"&#128512;"},
        {u"\"&'", 0, kNone, u"&quot;&amp;'"},
        {u"a\rb\nc", 0, kNone, u"a<br/>b<br/>c"},
        {u"<<<", 1, 1, u"<&lt;<"},
        {u"\u4E00", 0, kNone, u"&#19968;"},
        {u"<", 5, 1, u"<"},
    };
    for (const auto& c : cases) {
        TextBuffer b = Buf(c.in);
        EXPECT_FALSE(TextServices::HTMLEncode(b, c.pos, c.n));
        EXPECT_EQ(Chars(b), c.out);
    }
}

TEST(TextServicesTest, LiteralForm)
{
    struct Case
    {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"\"\r\\", u"\\\"\u00B6\\\\"},
        {u"a\\b", u"a\\b"},
        {u"a\\\"", u"a\\\\\\\""},
        {u"\uE004x", u"\u00B6x"},
        {u"\u00B6", u"\\\u00B6"},
        {u"\\\r", u"\\\\\u00B6"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        unistring out;
        TextServices::GetLiteral(Buf(c.in), out);
        EXPECT_EQ(std::u16string(out), c.out);
    }
}

TEST(TextServicesTest, NumberDateTimeCleaner)
{
    struct Case
    {
        std::u16string in;
        bool keep;
        std::u16string out;
        bool changed;
    };
    const Case cases[] = {
        {u"  \uFF11\uFF12\uFF0C\uFF15 ", false, u"12,5", true},
        {u"  \uFF11\uFF12\uFF0C\uFF15 ", true, u"  12,5 ", true},
        {u"1\r2", false, u"1 2", true},
        {u"\u3002\u3001\u2014\u30FC\uFF61\uFF64", false, u".,--.,", true},
        {u"12.5", false, u"12.5", false},
        {u"\r\n 3 \t", false, u"3", true},
    };
    for (const auto& c : cases) {
        TextBuffer b = Buf(c.in);
        EXPECT_EQ(TextServices::NumberDateTimeCleaner(b, c.keep, 0, kNone), c.changed);
        EXPECT_EQ(Chars(b), c.out);
    }
    TextBuffer part = Buf(u" \uFF11 | \uFF12 ");
    EXPECT_TRUE(TextServices::NumberDateTimeCleaner(part, false, 0, 3));
    EXPECT_EQ(Chars(part), u"1| \uFF12 ");
    EXPECT_FALSE(TextServices::NumberDateTimeCleaner(part, false, 20, 1));
}

TEST(TextServicesTest, CaseChanges)
{
    TextBuffer b = Buf(u"hello wORLD  iX");
    EXPECT_FALSE(TextServices::FoldCase(b, Unicode::kCaseUpper, Locale::kType_English, 0, kNone));
    EXPECT_EQ(Chars(b), u"HELLO WORLD  IX");
    EXPECT_FALSE(TextServices::FoldCase(b, Unicode::kCaseTitle, Locale::kType_English, 0, kNone));
    EXPECT_EQ(Chars(b), u"Hello World  Ix");
    EXPECT_FALSE(TextServices::FoldCase(b, Unicode::kCaseLower, Locale::kType_Turkish, 13, 1));
    EXPECT_EQ(Chars(b), u"Hello World  \u0131x");
    EXPECT_FALSE(TextServices::FoldCase(b, Unicode::kCaseUpper, Locale::kType_English, 99, 1));

    TextBuffer p = Buf(u"the qUICK, brown \u00E9t\u00E9\rfox");
    EXPECT_FALSE(TextServices::ProperCase(p, English()));
    EXPECT_EQ(Chars(p), u"The Quick, Brown \u00C9t\u00E9\rFox");
}

TEST(TextServicesTest, EightBitConversions)
{
    EXPECT_EQ(TextServices::ConvertToMultiByteEncoding(Buf(u"caf\u00E9"), Unicode::kEncoding_UTF8),
              "caf\xC3\xA9");
    EXPECT_EQ(TextServices::ConvertToMultiByteEncoding(Buf(u"caf\u00E9"), Unicode::kEncoding_MacRoman),
              "caf\x8E");
    EXPECT_EQ(TextServices::ConvertToMultiByteEncoding(Buf(u""), Unicode::kEncoding_UTF8), "");

    TextBuffer b = Buf(u"old");
    EXPECT_TRUE(TextServices::ConvertFromNonUnichars(b, "caf\x8E", 4, Unicode::kEncoding_MacRoman));
    EXPECT_EQ(Chars(b), u"caf\u00E9");
    EXPECT_TRUE(b.IsFullyLoaded());
    const std::string cjk = "\xE4\xB8\x80\xE4\xBA\x8C";
    EXPECT_TRUE(
        TextServices::ConvertFromNonUnichars(b, cjk.data(), unsigned(cjk.size()), Unicode::kEncoding_UTF8));
    EXPECT_EQ(Chars(b), u"\u4E00\u4E8C");
    EXPECT_TRUE(TextServices::ConvertFromNonUnichars(b, "", 0, Unicode::kEncoding_UTF8));
    EXPECT_EQ(b.GetLength(), 0u);

    std::ostringstream out;
    out << Buf(u"plain text") << "|" << Buf(std::u16string(600, u'x'));
    EXPECT_EQ(out.str(), "plain text|" + std::string(600, 'x'));
}

TEST(TextServicesTest, RelaxJapanese)
{
    const International& ja = Locale(Locale::kType_Japanese).GetInternational();
    // Sound marks and the prolongation mark go; the iteration mark repeats the unit before it.
    TextBuffer b = Buf(u"\u304B\u30FC\uFF70");
    EXPECT_FALSE(TextServices::RelaxText(b, ja));
    EXPECT_EQ(TextServices::CountGraphemes(b), 1u);
    TextBuffer it = Buf(u"\u3055\u309D");
    EXPECT_FALSE(TextServices::RelaxText(it, ja));
    ASSERT_EQ(it.GetLength(), 2u);
    EXPECT_EQ(it.GetUnit(0), it.GetUnit(1));
    // A vowel that repeats the one before it is a prolongation: "kaa" relaxes as "ka".
    TextBuffer v = Buf(u"\u304B\u3042\u3042x");
    EXPECT_FALSE(TextServices::RelaxText(v, ja));
    EXPECT_EQ(v.GetLength(), 2u);
    EXPECT_EQ(v.GetUnit(1), u'x');
    // Latin text is left alone.
    TextBuffer latin = Buf(u"plain");
    EXPECT_FALSE(TextServices::RelaxText(latin, ja));
    EXPECT_EQ(Chars(latin), u"plain");
}

} // namespace

namespace {

// Every service takes any position and count, the no-position value and overflowing sums
// included, without reading or writing outside the text (checked by the sanitizers).
TEST(TextServicesTest, AnyPositionIsSafe)
{
    const International& en = English().GetInternational();
    const std::u16string texts[] = {u"", u"a", u"ab\rc\U0001F600 d\u0301", std::u16string(150, u'w') + u" x"};
    for (const auto& s : texts) {
        const uint32_t len = uint32_t(s.size());
        const uint32_t positions[] = {0,       1,           len > 0 ? len - 1 : 0, len,
                                      len + 1, 0x7FFFFFFFu, 0xFFFFFFFEu,           kNone};
        for (uint32_t pos : positions) {
            for (uint32_t n : positions) {
                TextBuffer b = Buf(s);
                unsigned found = 0, matched = 0;
                unistring out;
                TextServices::NextGrapheme(b, pos);
                TextServices::PreviousGrapheme(b, pos);
                TextServices::NextGraphemes(b, pos, n % 5);
                TextServices::PreviousGraphemes(b, pos, n);
                TextServices::GetGrapheme(b, out, pos);
                TextServices::FindGrapheme(b, u"a", pos, 1);
                TextServices::FindLinebreak(b, pos);
                TextServices::FindPrevLinebreak(b, pos);
                unsigned p = pos;
                TextServices::NextValueBreak(b, p);
                p = pos;
                TextServices::PreviousValueBreak(b, p);
                TextServices::IsWordBreak(b, pos, English());
                TextServices::IsWordBegin(b, pos, English());
                TextServices::FindNextWordBegin(b, pos, found, en);
                TextServices::FindNextWordEnd(b, pos, found, en);
                TextServices::FindPrevWordBegin(b, pos, found, en);
                TextServices::FindPrevWordEnd(b, pos, found, en);
                TextServices::SkipWhitespace(b, pos);
                TextServices::NextWhitespace(b, pos);
                TextServices::SkipWhitespaceBackward(b, std::min(pos, len + 1));
                TextServices::NextWhitespaceBackward(b, pos);
                TextServices::FindLiteral(b, u"ab", pos, 2);
                TextServices::IsMatch(b, u"ab", pos, 2);
                TextServices::IsMatch(b, pos, n, Buf(u"ab"), n, 2);
                TextServices::FindPrevLiteral(b, u"ab", pos, 2);
                TextServices::FindFoldingCase(b, Buf(u"A"), pos, Locale::kType_English);
                TextServices::FindPrevLiteralFoldingCase(b, Buf(u"A"), pos, Locale::kType_English);
                TextServices::IsMatchFoldingCase(b, pos, n, Buf(u"ab"), n, 2, Locale::kType_English);
                TextServices::FindFoldingAll(b, Buf(u"A"), pos, Locale::kType_English);
                TextServices::IsMatchFoldingAll(b, Buf(u"A"), pos, matched, Locale::kType_English);
                TextServices::FindWithLocale(b, Buf(u"a"), pos, English());
                TextServices::IsMatchWithLocale(b, Buf(u"a"), pos, matched, English(), true);
                TextServices::FoldCase(b, Unicode::kCaseTitle, Locale::kType_English, pos, n);
                TextServices::NumberDateTimeCleaner(b, false, pos, n);
                TextServices::HTMLEncode(b, pos, n);
            }
        }
    }
}

} // namespace
