// Values and words of texts: small tables of cases, then random texts with surrogate pairs,
// combining marks, CR LF and the other line breaks, checked against a plain model of values and
// whitespace words and against ICU's word boundaries for the language's word rules.
#include "Vireo/Support/TextIterator.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"

using namespace Vireo;

namespace {

const Locale& English()
{
    static const Locale locale(Locale::kType_English);
    return locale;
}

std::u16string Chars(const Text& t)
{
    unistring out;
    t.GetBuffer().Get(out, 0, t.GetLength());
    return out;
}

std::u16string Chars(const TextBuffer& b)
{
    unistring out;
    b.Get(out, 0, b.GetLength());
    return out;
}

bool IsBreakUnit(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029;
}

// No-break space is not whitespace here: it holds words together.
bool IsSpaceUnit(char16_t c)
{
    return IsBreakUnit(c) || c == u' ' || c == u'\t' || c == 0x3000;
}

// The model: values are the stretches between break units, without a trailing empty one.
std::vector<std::u16string> ModelValues(const std::u16string& s)
{
    std::vector<std::u16string> out;
    if (s.empty()) return out;
    std::u16string cur;
    for (char16_t c : s) {
        if (IsBreakUnit(c)) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!IsBreakUnit(s.back())) out.push_back(cur);
    return out;
}

std::vector<std::u16string> ModelSpaceWords(const std::u16string& s)
{
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : s) {
        if (IsSpaceUnit(c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::u16string> ForwardValues(TextIterator& it)
{
    std::vector<std::u16string> out;
    it.GetBegin();
    while (it.GetNextValue()) {
        Text v;
        const bool nonEmpty = it.GetValue(v);
        EXPECT_EQ(nonEmpty, v.GetLength() > 0);
        EXPECT_EQ(v.GetLength(), it.fValueEnd - it.fValueStart);
        out.push_back(Chars(v));
        if (out.size() > 10000) break;
    }
    return out;
}

std::vector<std::u16string> BackwardValues(TextIterator& it)
{
    std::vector<std::u16string> out;
    it.GetEnd();
    while (it.GetPrevValue()) {
        TextBuffer v;
        it.GetValue(v);
        out.insert(out.begin(), Chars(v));
        if (out.size() > 10000) break;
    }
    return out;
}

// Words of every value, forward or backward (then put back in text order).
std::vector<std::pair<unsigned, unsigned>> Words(TextIterator& it, bool backward)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    if (!backward) {
        it.GetBegin();
        while (it.GetNextValue())
            while (it.GetNextWord())
                out.emplace_back(it.fWordStart, it.fWordEnd);
    } else {
        it.GetEnd();
        while (it.GetPrevValue())
            while (it.GetPrevWord())
                out.insert(out.begin(), {it.fWordStart, it.fWordEnd});
    }
    return out;
}

std::vector<std::u16string> Strings(const std::u16string& s,
                                    const std::vector<std::pair<unsigned, unsigned>>& r)
{
    std::vector<std::u16string> out;
    for (auto [a, b] : r)
        out.push_back(s.substr(a, b - a));
    return out;
}

// ICU's words: the segments whose rule status is not "none".
std::vector<std::pair<unsigned, unsigned>> IcuWords(const std::u16string& s)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString text(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    bi->setText(text);
    std::vector<std::pair<unsigned, unsigned>> out;
    int32_t start = bi->first();
    for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next())
        if (bi->getRuleStatus() != UBRK_WORD_NONE) out.emplace_back(unsigned(start), unsigned(end));
    return out;
}

TEST(TextIteratorTest, ValuesTable)
{
    struct Case
    {
        std::u16string text;
        std::vector<std::u16string> values;
    };
    const Case cases[] = {
        {u"ab\rcd", {u"ab", u"cd"}},
        {u"ab\r", {u"ab"}},
        {u"", {}},
        {u"\r", {u""}},
        {u"\r\rab", {u"", u"", u"ab"}},
        {u"a\r\nb", {u"a", u"", u"b"}},
        {u"a\u2028b\u2029c\nd", {u"a", u"b", u"c", u"d"}},
        {u"x\U0001F600y\r\U0001F600", {u"x\U0001F600y", u"\U0001F600"}},
        {u"a\r\r", {u"a", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        Text t{unistring(c.text)};
        TextIterator it(t, English());
        EXPECT_EQ(ForwardValues(it), c.values);
        EXPECT_EQ(BackwardValues(it), c.values);
        EXPECT_EQ(it.HasNonEmptyValues(),
                  c.text.find_first_not_of(u"\r\n\u2028\u2029") != std::u16string::npos);
    }
}

TEST(TextIteratorTest, ValueKeepsStyles)
{
    Text t{unistring(u"plain\rbold")};
    CharacterStyle bold;
    bold.fFace = BaseCharacterStyle::kFace_Bold;
    bold.fMask = BaseCharacterStyle::Mask::kBold;
    t.SetStyle(bold, Text::kSetStyle_Apply, 6, 4);
    TextIterator it(t, English());
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextValue());
    Text v;
    ASSERT_TRUE(it.GetValue(v));
    EXPECT_EQ(Chars(v), u"bold");
    CharacterStyle s;
    v.GetStyle(s, 0);
    EXPECT_TRUE(s.fMask & BaseCharacterStyle::Mask::kBold);

    // Over the bare buffer the value carries no style.
    TextIterator bare(t.GetBuffer(), English());
    ASSERT_TRUE(bare.GetNextValue());
    ASSERT_TRUE(bare.GetNextValue());
    ASSERT_TRUE(bare.GetValue(v));
    v.GetStyle(s, 0);
    EXPECT_FALSE(s.fMask & BaseCharacterStyle::Mask::kBold);
}

TEST(TextIteratorTest, WordsTable)
{
    struct Case
    {
        std::u16string text;
        bool byWhitespace;
        std::vector<std::u16string> words;
    };
    const Case cases[] = {
        {u"  ab  cd ", true, {u"ab", u"cd"}},
        {u"  ab  cd ", false, {u"ab", u"cd"}},
        {u"a,b c\rd", true, {u"a,b", u"c", u"d"}},
        {u"a,b c\rd", false, {u"a", u"b", u"c", u"d"}},
        {u"don't stop", false, {u"don't", u"stop"}},
        {u"1,000 and 3.14", false, {u"1,000", u"and", u"3.14"}},
        {u"\r  \r", true, {}},
        {u"\r  \r", false, {}},
        {u"x\U0001F600y", true, {u"x\U0001F600y"}},
        {u"word\r\nnext", false, {u"word", u"next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) +
                     (c.byWhitespace ? " (whitespace)" : " (rules)"));
        Text t{unistring(c.text)};
        TextIterator it(t, English());
        it.fWordsByWhitespace = c.byWhitespace;
        EXPECT_EQ(Strings(c.text, Words(it, false)), c.words);
        EXPECT_EQ(Strings(c.text, Words(it, true)), c.words);
        unsigned s = 0, e = 0;
        ASSERT_EQ(it.FindWord(0, s, e), !c.words.empty());
        if (!c.words.empty()) {
            EXPECT_EQ(c.text.substr(s, e - s), c.words.front());
            ASSERT_TRUE(it.FindWordFromEnd(0, s, e));
            EXPECT_EQ(c.text.substr(s, e - s), c.words.back());
            ASSERT_TRUE(it.FindWord(unsigned(c.words.size() - 1), s, e));
            EXPECT_EQ(c.text.substr(s, e - s), c.words.back());
        }
        EXPECT_FALSE(it.FindWord(unsigned(c.words.size()), s, e));
        EXPECT_FALSE(it.FindWordFromEnd(unsigned(c.words.size()), s, e));
    }
}

TEST(TextIteratorTest, GetWordCopiesTheWord)
{
    Text t{unistring(u"one two")};
    TextIterator it(t, English());
    ASSERT_TRUE(it.GetNextValue());
    Text w;
    EXPECT_FALSE(it.GetWord(w)); // no word yet
    ASSERT_TRUE(it.GetNextWord());
    ASSERT_TRUE(it.GetNextWord());
    TextBuffer b;
    ASSERT_TRUE(it.GetWord(b));
    EXPECT_EQ(Chars(b), u"two");
    EXPECT_FALSE(it.GetNextWord());
    EXPECT_TRUE(it.fNoMoreWords);

    // Reset starts over on another text.
    Text other{unistring(u"x")};
    it.Reset(other);
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextWord());
    ASSERT_TRUE(it.GetWord(w));
    EXPECT_EQ(Chars(w), u"x");
}

std::u16string RandomText(std::mt19937& rng, size_t maxLen, bool forIcu)
{
    static const std::u16string plain[] = {
        u"a",  u"b",  u"Z",    u"7",      u"0",      u" ",          u" ",      u",",      u"\t",
        u"\r", u"\n", u"\r\n", u"\u2028", u"\u2029", u"\U00010400", u"\u00E9", u"\u3000", u"\u00A0"};
    static const std::u16string icu[] = {u"a", u"b",  u"Z",  u"q",          u" ",     u" ",
                                         u",", u"\r", u"\n", u"\U00010400", u"\u00E9"};
    std::u16string s;
    const size_t len = rng() % maxLen;
    while (s.size() < len) {
        const std::u16string& piece = forIcu ? icu[rng() % std::size(icu)] : plain[rng() % std::size(plain)];
        s += piece;
        // A combining mark only after a letter, where every word rule agrees it belongs.
        if (rng() % 5 == 0 && (piece == u"a" || piece == u"b" || piece == u"\u00E9")) s += u"\u0301";
    }
    return s;
}

TEST(TextIteratorTest, RandomTextsMatchTheModel)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        const std::u16string s = RandomText(rng, 40, false);
        SCOPED_TRACE(round);
        Text t{unistring(s)};
        TextIterator it(t, English());
        const auto values = ModelValues(s);
        ASSERT_EQ(ForwardValues(it), values);
        ASSERT_EQ(BackwardValues(it), values);

        it.fWordsByWhitespace = true;
        std::vector<std::u16string> words;
        for (const auto& v : values)
            for (auto& w : ModelSpaceWords(v))
                words.push_back(w);
        ASSERT_EQ(Strings(s, Words(it, false)), words);
        ASSERT_EQ(Strings(s, Words(it, true)), words);

        // The language's words, forward and backward, agree with each other.
        it.fWordsByWhitespace = false;
        const auto ruled = Words(it, false);
        ASSERT_EQ(Words(it, true), ruled);
        if (!ruled.empty()) {
            unsigned a = 0, b = 0;
            ASSERT_TRUE(it.FindWordFromEnd(0, a, b));
            EXPECT_EQ(std::make_pair(a, b), ruled.back());
        }
    }
}

TEST(TextIteratorTest, RandomTextsMatchIcuWords)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 400; ++round) {
        const std::u16string s = RandomText(rng, 30, true);
        SCOPED_TRACE(std::to_string(round));
        Text t{unistring(s)};
        TextIterator it(t, English());
        ASSERT_EQ(Words(it, false), IcuWords(s)) << std::string(s.begin(), s.end());
    }
}

TEST(TextIteratorTest, LongValuesCrossWordWindows)
{
    // Words longer than the 64-unit windows the language is handed, and many words in a value.
    std::u16string s = std::u16string(150, u'a') + u" " + std::u16string(70, u'b');
    for (int i = 0; i < 40; ++i)
        s += u" w" + std::u16string(1, char16_t(u'a' + i % 26));
    Text t{unistring(s)};
    TextIterator it(t, English());
    const auto forward = Words(it, false);
    ASSERT_EQ(forward.size(), 42u);
    EXPECT_EQ(forward[0], std::make_pair(0u, 150u));
    EXPECT_EQ(forward[1], std::make_pair(151u, 221u));
    EXPECT_EQ(Words(it, true), forward);
}

} // namespace
