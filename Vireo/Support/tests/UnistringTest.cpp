// Tests of unistring, unistringSecure and the whole-string utilities of the Unicode namespace.
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "Platform/CoreFoundation/CFString.h"
#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/UnicodeChar.h"

using namespace Vireo;

namespace {

constexpr int kTurkish = 43;
// A high surrogate standing alone, which a literal cannot spell.
constexpr char16_t kLoneHigh[] = {0xD800, 0};

unistring U(const char16_t* s)
{
    return unistring(s);
}

// The UTF-8 bytes of a string, as ICU writes them.
std::string IcuToUtf8(const unistring& s)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &status);
    std::string out(static_cast<size_t>(len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
}

// The UTF-16 units of well-formed UTF-8, in Normalization Form C, as ICU gives them.
unistring IcuFromUtf8Nfc(const std::string& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(nullptr, 0, &len, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    std::u16string raw(static_cast<size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(raw.data(), len, &len, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    std::u16string out(raw.size() * 3 + 4, u'\0');
    status = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(nfc, raw.data(), static_cast<int32_t>(raw.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<size_t>(n));
    return unistring(std::move(out));
}

// Random text of mixed ASCII, Latin, Greek, CJK, Hangul, combining marks and surrogate pairs.
unistring RandomText(std::mt19937& rng, size_t n, bool lonelySurrogates)
{
    static const std::pair<char32_t, char32_t> kRanges[] = {
        {0x20, 0x7E},       {0xA0, 0x17F},      {0x300, 0x36F},   {0x391, 0x3C9},
        {0x3041, 0x30FF},   {0x4E00, 0x9FA5},   {0xAC00, 0xD7A3}, {0x1100, 0x11F9},
        {0x1F600, 0x1F64F}, {0x20000, 0x2A6D6}, {0xE000, 0xF8FF}, {0xFF01, 0xFF9F}};
    std::uniform_int_distribution<size_t> pick(0, std::size(kRanges) - 1);
    unistring s;
    while (s.size() < n) {
        if (lonelySurrogates && rng() % 13 == 0) {
            s.push_back(static_cast<char16_t>(rng() % 2 ? 0xD800 + rng() % 0x400 : 0xDC00 + rng() % 0x400));
            continue;
        }
        const auto& r = kRanges[pick(rng)];
        const char32_t cp = r.first + rng() % (r.second - r.first + 1);
        if (cp >= 0x10000) {
            s.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            s.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            s.push_back(static_cast<char16_t>(cp));
        }
    }
    return s;
}

std::string Utf8Of(char32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Case-insensitive comparison

TEST(UnistringCase, CompareTable)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        int locale;
        int expected;
    };
    const Case cases[] = {
        {u"ABC", u"abd", 0, -1},
        {u"abc", u"ABC", 0, 0},
        {u"ab", u"abc", 0, -1},
        {u"abc", u"ab", 0, 1},
        {u"", u"", 0, 0},
        {u"", u"a", 0, -1},
        {u"I", u"\u0131", kTurkish, 0},
        {u"I", u"i", kTurkish, 1},
        {u"I", u"i", 0, 0},
        {u"I", u"i", 1, 0},
        {u"\u0130", u"i", kTurkish, 0},
        // ß has no simple mapping: it matches only itself and sorts by its own value.
        {u"stra\u00DFe", u"STRASSE", 0, 1},
        {u"\u00DF", u"\u1E9E", 0, 0},
        // Ω and the Ohm sign share their lower case.
        {u"\u2126", u"\u03C9", 0, 0},
        {u"\u01C4", u"\u01C5", 0, 0},
        // Mapped values compare as unsigned numbers: é (U+00E9) after z.
        {u"\u00C9", u"Z", 0, 1},
        {u"\uFFFF", u"a", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << U(c.a) << " vs " << U(c.b) << " locale " << c.locale);
        EXPECT_EQ(U(c.a).CaseInsensitiveCompare(U(c.b), c.locale), c.expected);
        EXPECT_EQ(U(c.a).CaseInsensitiveCompare(c.b, c.locale), c.expected);
        EXPECT_EQ(U(c.b).CaseInsensitiveCompare(U(c.a), c.locale), -c.expected);
    }
}

TEST(UnistringCase, EqualIgnoresLocaleAndChecksRanges)
{
    EXPECT_TRUE(U(u"I").CaseInsensitiveEqual(U(u"i")));
    EXPECT_FALSE(U(u"I").CaseInsensitiveEqual(U(u"\u0131")));
    EXPECT_TRUE(U(u"Hello").CaseInsensitiveEqual(U(u"hELLO")));
    EXPECT_FALSE(U(u"Hello").CaseInsensitiveEqual(U(u"hELL")));
    EXPECT_FALSE(U(u"Hello").CaseInsensitiveEqual(U(u"hELLp")));

    const unistring s(u"xxHeLLo");
    EXPECT_TRUE(s.CaseInsensitiveEqual(U(u"hello"), 2, 5));
    EXPECT_TRUE(s.CaseInsensitiveEqual(U(u"hELLo world"), 2, 4));
    EXPECT_FALSE(s.CaseInsensitiveEqual(U(u"hel"), 2, 4));   // other shorter than count
    EXPECT_FALSE(s.CaseInsensitiveEqual(U(u"hello"), 3, 5)); // runs past the end
    EXPECT_TRUE(s.CaseInsensitiveEqual(U(u""), 7, 0));
    // An index near the top of size_t must not wrap around into a match.
    EXPECT_FALSE(s.CaseInsensitiveEqual(U(u"h"), SIZE_MAX, 1));
}

TEST(UnistringCase, BeginsAndEnds)
{
    const unistring s(u"Istanbul");
    EXPECT_TRUE(s.BeginsWith(U(u"")));
    EXPECT_TRUE(s.EndsWith(U(u"")));
    EXPECT_TRUE(s.BeginsWith(U(u"Ist")));
    EXPECT_FALSE(s.BeginsWith(U(u"ist")));
    EXPECT_TRUE(s.EndsWith(U(u"bul")));
    EXPECT_FALSE(s.EndsWith(U(u"XIstanbul")));
    EXPECT_FALSE(s.BeginsWith(U(u"Istanbul!")));
    EXPECT_TRUE(s.CaseInsensitiveBeginsWith(U(u"ist"), 0));
    EXPECT_FALSE(s.CaseInsensitiveBeginsWith(U(u"ist"), kTurkish));
    EXPECT_TRUE(s.CaseInsensitiveBeginsWith(U(u"\u0131st"), kTurkish));
    EXPECT_TRUE(s.CaseInsensitiveEndsWith(U(u"BUL"), 0));
    EXPECT_FALSE(s.CaseInsensitiveEndsWith(U(u"xistanbul"), 0));
}

TEST(UnistringCase, TurkishUpperAndLower)
{
    EXPECT_EQ(U(u"ISTANBUL").Lowercase(kTurkish), U(u"\u0131stanbul"));
    EXPECT_EQ(U(u"ISTANBUL").Lowercase(0), U(u"istanbul"));
    EXPECT_EQ(U(u"i").Uppercase(kTurkish), U(u"\u0130"));
    EXPECT_EQ(U(u"i").Uppercase(0), U(u"I"));
    EXPECT_EQ(U(u"\u0130").Lowercase(0), U(u"i"));
    EXPECT_EQ(U(u"stra\u00DFe").Uppercase(0), U(u"STRA\u00DFE"));
    EXPECT_EQ(U(u"\u01C4\u01C5\u01C6").Lowercase(0), U(u"\u01C6\u01C6\u01C6"));
    EXPECT_EQ(U(u"\u01C4\u01C5\u01C6").Uppercase(0), U(u"\u01C4\u01C4\u01C4"));
}

// Every BMP unit maps to its simple case mapping of the Unicode 5.2 character database.
TEST(UnistringCase, SimpleMappingsMatchUnicodeData)
{
    std::ifstream in(VIREO_SOURCE_DIR "/data/unicode/ucd-5.2.0/UnicodeData.txt");
    if (!in) GTEST_SKIP() << "UnicodeData.txt of Unicode 5.2 not found";
    std::map<unsigned, std::pair<unsigned, unsigned>> mappings; // code point -> (upper, lower)
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ';'))
            f.push_back(field);
        if (f.size() < 14) continue;
        const unsigned cp = std::stoul(f[0], nullptr, 16);
        if (cp > 0xFFFF) continue;
        const unsigned upper = f[12].empty() ? cp : std::stoul(f[12], nullptr, 16);
        const unsigned lower = f[13].empty() ? cp : std::stoul(f[13], nullptr, 16);
        mappings[cp] = {upper, lower};
    }
    ASSERT_GT(mappings.size(), 1000u);
    unistring all;
    for (unsigned c = 0; c <= 0xFFFF; ++c)
        all.push_back(static_cast<char16_t>(c));
    unistring lower = all, upper = all;
    lower.Lowercase(0);
    upper.Uppercase(0);
    int failures = 0;
    for (unsigned c = 0; c <= 0xFFFF && failures < 10; ++c) {
        const auto it = mappings.find(c);
        const unsigned expUpper = it == mappings.end() ? c : it->second.first;
        const unsigned expLower = it == mappings.end() ? c : it->second.second;
        if (lower[c] != expLower || upper[c] != expUpper) {
            ++failures;
            ADD_FAILURE() << std::hex << "U+" << c << ": lower " << unsigned(lower[c]) << " (want "
                          << expLower << "), upper " << unsigned(upper[c]) << " (want " << expUpper << ")";
        }
    }
    // The comparison agrees with the mapping: a string equals its lower case form.
    EXPECT_EQ(all.CaseInsensitiveCompare(lower, 0), 0);
}

TEST(UnistringCase, StringCompareFunctions)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        int exact;
        int caseless;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},  {u"abc", u"abd", -1, -1},  {u"ab", u"abc", -1, -1},
        {u"abc", u"ab", 1, 1},   {u"ABC", u"abc", -1, 0},   {u"", u"", 0, 0},
        {u"\uFFFF", u"a", 1, 1}, {u"a", kLoneHigh, -1, -1}, {u"Zeta", u"alpha", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << U(c.a) << " vs " << U(c.b));
        EXPECT_EQ(Unicode::StringCompare(c.a, c.b), c.exact);
        EXPECT_EQ(Unicode::StringCaseCompare(c.a, c.b), c.caseless);
        EXPECT_EQ(Unicode::StringCompare(c.a, c.b, 100), c.exact);
        EXPECT_EQ(Unicode::StringCaseCompare(c.a, c.b, 100), c.caseless);
    }
    EXPECT_EQ(Unicode::StringCompare(u"abcX", u"abcY", 3), 0);
    EXPECT_EQ(Unicode::StringCaseCompare(u"ABCX", u"abcY", 3), 0);
    EXPECT_EQ(Unicode::StringCaseCompare(u"ABCX", u"abcY", 4), -1);
    EXPECT_EQ(Unicode::StringCompare(u"ab", u"ab", 10), 0); // stops at the common terminator
    EXPECT_EQ(Unicode::StringCaseCompare(nullptr, u"a"), 0);
    EXPECT_EQ(Unicode::StringCaseCompare(u"a", nullptr), 0);
    EXPECT_EQ(Unicode::StringLength(u"hello"), 5u);
    EXPECT_EQ(Unicode::StringLength(u""), 0u);
    EXPECT_EQ(Unicode::StringLength(nullptr), 0u);
    // Exact order of unistring is unsigned code unit order, a prefix first.
    EXPECT_LT(U(u"ab"), U(u"abc"));
    EXPECT_LT(U(u"\u00E9"), U(kLoneHigh));
}

// ---------------------------------------------------------------------------------------------
// Searching, replacing, splitting

TEST(UnistringSearch, PatternCountAndFindLast)
{
    EXPECT_EQ(U(u"aaaa").PatternCount(U(u"aa")), 3u);
    EXPECT_EQ(U(u"aaa").PatternCount(U(u"aa")), 2u);
    EXPECT_EQ(U(u"abcabc").PatternCount(U(u"abc")), 2u);
    EXPECT_EQ(U(u"abc").PatternCount(U(u"x")), 0u);
    EXPECT_EQ(U(u"abc").PatternCount(U(u"")), 0u);

    EXPECT_EQ(U(u"abcABC").FindLastPattern(U(u"abc"), 0), 3u);
    EXPECT_EQ(U(u"abcABC").FindLastPattern(U(u"ABC"), 0), 3u);
    EXPECT_EQ(U(u"abcABx").FindLastPattern(U(u"ABC"), 0), 0u);
    EXPECT_EQ(U(u"abc").FindLastPattern(U(u"abcd"), 0), 0xFFFFFFFFu);
    EXPECT_EQ(U(u"abc").FindLastPattern(U(u"x"), 0), 0xFFFFFFFFu);
    EXPECT_EQ(U(u"abc").FindLastPattern(U(u""), 0), 3u);
    EXPECT_EQ(U(u"Istanbul ISTANBUL").FindLastPattern(U(u"ist"), 0), 9u);
    EXPECT_EQ(U(u"Istanbul ISTANBUL").FindLastPattern(U(u"ist"), kTurkish), 0xFFFFFFFFu);
    EXPECT_EQ(U(u"Istanbul ISTANBUL").FindLastPattern(U(u"\u0131st"), kTurkish), 9u);
}

TEST(UnistringSearch, ReplaceAll)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* find;
        const char16_t* with;
        const char16_t* result;
        unsigned count;
    };
    const Case cases[] = {
        {u"aa", u"a", u"aa", u"aaaa", 2},
        {u"abcabc", u"b", u"", u"acac", 2},
        {u"aaa", u"aa", u"b", u"ba", 1},
        {u"hello", u"x", u"y", u"hello", 0},
        {u"", u"a", u"b", u"", 0},
        {u"abc", u"", u"x", u"abc", 0},
        {u"xyx", u"x", u"xyx", u"xyxyxyx", 2},
    };
    for (const Case& c : cases) {
        unistring s(c.text);
        EXPECT_EQ(s.ReplaceAll(U(c.find), U(c.with)), c.count) << U(c.text);
        EXPECT_EQ(s, U(c.result));
    }

    unistring s(u"a-b_c-d");
    EXPECT_EQ(s.ReplaceAllOfChars(U(u"-_"), U(u"--")), 3u);
    EXPECT_EQ(s, U(u"a--b--c--d"));
    unistring unchanged(u"a-b");
    EXPECT_EQ(unchanged.ReplaceAllOfChars(U(u""), U(u"x")), 0u);
    EXPECT_EQ(unchanged, U(u"a-b"));
}

TEST(UnistringSearch, NewLines)
{
    struct Case
    {
        const char16_t* text;
        char16_t with;
        const char16_t* result;
        unsigned count;
    };
    const Case cases[] = {
        {u"a\rb\r\nc", 0, u"a\r\nb\r\nc", 1},
        {u"a\rb\r\nc", u'\r', u"a\rb\rc", 1},
        {u"a\nb\r\nc\u2028d\u2029e", u'\n', u"a\nb\nc\nd\ne", 3},
        {u"a\nb", 0xFFFF, u"a\nb", 0},
        {u"", u'\r', u"", 0},
        {u"\r\n\r\n", 0, u"\r\n\r\n", 0},
        {u"\n\r", 0, u"\r\n\r\n", 2},
        {u"\r\r\n", u' ', u"  ", 2},
        // A line break that is already the target stays; other separators change.
        {u"a\u2029b\rc", 0x2029, u"a\u2029b\u2029c", 1},
        // A surrogate pair is one character and never a line break; U+0085 is a control.
        {u"\U0001F600\n\u0085", u'\r', u"\U0001F600\r\u0085", 1},
    };
    for (const Case& c : cases) {
        unistring s(c.text);
        EXPECT_EQ(s.ReplaceAllNewLines(c.with), c.count) << testing::PrintToString(std::u16string(c.text));
        EXPECT_EQ(s, U(c.result));
    }
    unistring t(u"a\r\nb\nc\r");
    t.ReduceCRLFtoCR();
    EXPECT_EQ(t, U(u"a\rb\rc\r"));
    unistring u(u"\n\r\n\r\r\n\n");
    u.ReduceCRLFtoCR();
    EXPECT_EQ(u, U(u"\r\r\r\r\r"));
}

TEST(UnistringSearch, TokenizeAndTags)
{
    std::vector<unistring> out{U(u"keep")};
    U(u",,a,,b,").Tokenize(out, U(u","));
    EXPECT_EQ(out, (std::vector<unistring>{U(u"keep"), U(u"a"), U(u"b")}));
    out.clear();
    U(u"one two\tthree").Tokenize(out, UniStrWhiteSpaces);
    EXPECT_EQ(out, (std::vector<unistring>{U(u"one"), U(u"two"), U(u"three")}));
    out.clear();
    U(u",,,").Tokenize(out, U(u","));
    EXPECT_TRUE(out.empty());
    U(u"abc").Tokenize(out, U(u""));
    EXPECT_EQ(out, (std::vector<unistring>{U(u"abc")}));

    unistring tags;
    EXPECT_TRUE(tags.AsTagList_AddTag(U(u"red")));
    EXPECT_EQ(tags, U(u"#red "));
    EXPECT_FALSE(tags.AsTagList_AddTag(U(u"red")));
    EXPECT_EQ(tags, U(u"#red "));
    EXPECT_FALSE(tags.AsTagList_HasTag(U(u"re")));
    EXPECT_FALSE(tags.AsTagList_HasTag(U(u"Red")));
    EXPECT_TRUE(tags.AsTagList_AddTag(U(u"blue")));
    EXPECT_TRUE(tags.AsTagList_HasTag(U(u"blue")));
    EXPECT_TRUE(tags.AsTagList_RemoveTag(U(u"red")));
    EXPECT_EQ(tags, U(u"#blue "));
    EXPECT_FALSE(tags.AsTagList_RemoveTag(U(u"red")));
}

TEST(UnistringSearch, ParamText)
{
    const unistring marker(1, Unicode::kParamTextMarker);
    unistring target = U(u"File ") + marker + U(u"0 of ") + marker + U(u"1");
    EXPECT_TRUE(Unicode::ParamText(target, U(u"x"), U(u"y")));
    EXPECT_EQ(target, U(u"File x of y"));

    unistring del(u"File \u007F0 of \u007F1");
    EXPECT_TRUE(Unicode::ParamText(del, U(u"x"), U(u"y")));
    EXPECT_EQ(del, U(u"File x of y"));

    unistring none(u"plain text");
    EXPECT_FALSE(Unicode::ParamText(none, U(u"x")));
    EXPECT_EQ(none, U(u"plain text"));

    // A marker without one of the four digits stays; the result is false.
    unistring other = U(u"a") + marker + U(u"9");
    EXPECT_FALSE(Unicode::ParamText(other, U(u"x")));
    EXPECT_EQ(other, U(u"a") + marker + U(u"9"));

    // An earlier argument may bring in a later placeholder; an argument holding its own stays.
    unistring chain = U(u"[") + marker + U(u"0]");
    EXPECT_TRUE(Unicode::ParamText(chain, U(u"\u007F2 and \u007F0"), U(u""), U(u"two")));
    EXPECT_EQ(chain, U(u"[two and ") + marker + U(u"0]"));

    unistring all = U(u"\u007F3\u007F2\u007F1\u007F0");
    EXPECT_TRUE(Unicode::ParamText(all, U(u"a"), U(u"b"), U(u"c"), U(u"d")));
    EXPECT_EQ(all, U(u"dcba"));
    EXPECT_EQ(Unicode::kParamTextTags[2][0], Unicode::kParamTextMarker);
    EXPECT_EQ(Unicode::kParamTextTags[2][1], u'2');
}

// ---------------------------------------------------------------------------------------------
// Trimming, appending, numbers

TEST(UnistringTrim, SpacesAndAscii)
{
    unistring s(u"  \u00A0\u3000 text \t\u3000\u00A0 ");
    unistring a = s, b = s;
    Unicode::StripLeadingSpaces(a);
    EXPECT_EQ(a, U(u"text \t\u3000\u00A0 "));
    Unicode::StripTrailingSpaces(b);
    EXPECT_EQ(b, U(u"  \u00A0\u3000 text \t"));
    unistring c = s;
    EXPECT_EQ(c.RemoveTrailingSpaces(), U(u"  \u00A0\u3000 text \t\u3000\u00A0"));
    unistring blanks(u" \u3000 ");
    Unicode::StripLeadingSpaces(blanks);
    EXPECT_TRUE(blanks.empty());

    EXPECT_TRUE(Unicode::IsLeadingTrailingSpace(U(u"\u3000x"), false));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(U(u"\u3000x"), true));
    EXPECT_TRUE(Unicode::IsLeadingTrailingSpace(U(u"x\u00A0"), true));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(U(u"\tx"), false));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(U(u""), true));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(U(u""), false));

    unistring ascii(u"x");
    ascii.AppendAscii("yz").AppendAscii(nullptr).AppendAscii("");
    EXPECT_EQ(ascii, U(u"xyz"));
    EXPECT_EQ(unistring().AppendAscii("\xE9"), U(u"\u00E9")); // one unit per byte, never sign-extended
}

TEST(UnistringNumbers, IsAnInteger)
{
    struct Case
    {
        const char16_t* text;
        unsigned base;
        bool expected;
    };
    const Case cases[] = {
        {u"-FF", 16, true},  {u"ff", 16, true},  {u"fg", 16, false},     {u"", 10, false},
        {u"-", 10, true},    {u"12", 1, false},  {u"12", 17, false},     {u"+12", 10, false},
        {u"--1", 10, false}, {u"102", 2, false}, {u"101", 2, true},      {u"9", 9, false},
        {u"8", 9, true},     {u"A", 10, false},  {u"\uFF11", 10, false}, {u"1-", 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(c.text).IsAnInteger(c.base), c.expected) << U(c.text) << " base " << c.base;
}

TEST(UnistringNumbers, ExtractTrailingNumber)
{
    const unistring s(u"Field 12");
    int from = 0;
    EXPECT_EQ(s.ExtractTrailingNumber(from), 0);
    EXPECT_EQ(from, 6);
    EXPECT_EQ(s.ExtractTrailingNumber(from), 12);
    EXPECT_EQ(from, 6);

    int whole = 0;
    EXPECT_EQ(U(u"345").ExtractTrailingNumber(whole), 345);
    EXPECT_EQ(whole, 0);
    int none = 0;
    EXPECT_EQ(U(u"abc").ExtractTrailingNumber(none), 0);
    EXPECT_EQ(none, 3);
    int fw = 0;
    unistring wide(u"No\uFF11\uFF12");
    EXPECT_EQ(wide.ExtractTrailingNumber(fw), 0);
    EXPECT_EQ(fw, 2);
    EXPECT_EQ(wide.ExtractTrailingNumber(fw), 12);
    // A run of digits longer than an int holds reads as the largest int, never overflowing.
    int big = 0;
    EXPECT_EQ(U(u"99999999999999999999").ExtractTrailingNumber(big), INT_MAX);
}

TEST(UnistringNumbers, NumericValuesAndAlphaNumeric)
{
    for (char16_t c = u'0'; c <= u'9'; ++c)
        EXPECT_EQ(Unicode::GetNumericValue(c), c - u'0');
    for (char16_t c = 0xFF10; c <= 0xFF19; ++c)
        EXPECT_EQ(Unicode::GetNumericValue(c), c - 0xFF10);
    for (char16_t c :
         {u'/', u':', u'a', char16_t(0x0660), char16_t(0x00B2), char16_t(0xFF1A), char16_t(0xFF0F)})
        EXPECT_EQ(Unicode::GetNumericValue(c), -1);

    EXPECT_EQ(Unicode::ASCIIAlphaNumeric(U(u"")).GetCode(), 0);
    EXPECT_EQ(Unicode::ASCIIAlphaNumeric(U(u"abcXYZ019")).GetCode(), 0);
    EXPECT_EQ(Unicode::ASCIIAlphaNumeric(U(u"ab_c")).GetCode(), 19);
    EXPECT_EQ(Unicode::ASCIIAlphaNumeric(U(u"caf\u00E9")).GetCode(), 19);
    EXPECT_EQ(Unicode::ASCIIAlphaNumeric(U(u"\uFF21")).GetCode(), 19);
}

TEST(UnistringNumbers, StringToNum)
{
    struct Case
    {
        const char16_t* text;
        long long expected;
    };
    const Case cases[] = {
        {u"12", 12},
        {u"", 0},
        {u"   ", 0},
        {u"?", 0},
        {u" ?", 0},
        {u"-12.50", -12},
        {u"(12)", -12},
        {u"+5", 5},
        {u"1,234.5", 1234},
        {u"1.234,5", 1},
        {u"abc12def3", 123},
        {u"12 34", 1234},
        {u"12 ", 12},
        {u"  \t42", 42},
        {u"1.5E3", 1500},
        {u"1.5e-3", 0},
        {u"2E", 2},
        {u"5.", 5},
        {u".5", 0},
        {u"1E5.3", 15},
        {u"12E5x", 125},
        {u"1E800", 0},
        {u"\uFF11\uFF12", 12},
        {u"8080", 8080},
        {u"-0", 0},
        {u"9223372036854775807", LLONG_MAX},
        {u"-9223372036854775808", LLONG_MIN},
        {u"99999999999999999999999", LLONG_MAX},
        {u"1e18", 1000000000000000000LL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(c.text).StringToNum(), c.expected) << U(c.text);

    // More than 800 digits make the error value, which reads as 0.
    unistring huge(801, u'1');
    EXPECT_EQ(huge.StringToNum(), 0);
    EXPECT_EQ(unistring(huge + U(u"abc")).StringToNum(), 0);
}

TEST(UnistringNumbers, NumToString)
{
    using IntText = unistring::Internal<int, true, true>;
    using UIntText = unistring::Internal<unsigned int, true, false>;
    using LongText = unistring::Internal<long long, false, true>;
    using ULongText = unistring::Internal<unsigned long long, false, false>;
    unistring out(u"old");
    EXPECT_EQ(IntText::NumToString(out, -42), U(u"-42"));
    EXPECT_EQ(IntText::NumToString(out, INT_MIN), U(u"-2147483648"));
    EXPECT_EQ(UIntText::NumToString(out, 4294967295u), U(u"4294967295"));
    EXPECT_EQ(LongText::NumToString(out, LLONG_MIN), U(u"-9223372036854775808"));
    EXPECT_EQ(ULongText::NumToString(out, ULLONG_MAX), U(u"18446744073709551615"));
    EXPECT_EQ(unistring::NumToString(out, 0), U(u"0"));
    EXPECT_EQ(unistring::NumToString(out, static_cast<short>(-7)), U(u"-7"));
    // The text reads back as the same number.
    for (long long v : {0LL, 1LL, -1LL, 123456789LL, -987654321012LL, LLONG_MAX, LLONG_MIN})
        EXPECT_EQ(unistring::NumToString(out, v).StringToNum(), v);
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(UnistringConvert, ToEightBitTexts)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(U(u"abcdef").ConvertToCString(buf, 4, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(U(u"abc").ConvertToCString(buf, 0, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "abc"); // a zero capacity touches nothing
    EXPECT_TRUE(U(u"").ConvertToCString(buf, 4, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "");

    // Shortening never cuts a character in half: é is two bytes in UTF-8.
    char out[8];
    unsigned size = 2;
    EXPECT_TRUE(U(u"a\u00E9").ConvertToNonUnichars(out, &size, Unicode::kEncoding_UTF8));
    EXPECT_EQ(std::string(out, size), "a");
    size = 3;
    EXPECT_TRUE(U(u"a\u00E9").ConvertToNonUnichars(out, &size, Unicode::kEncoding_UTF8));
    EXPECT_EQ(std::string(out, size), "a\xC3\xA9");
    size = 0;
    EXPECT_TRUE(U(u"").ConvertToNonUnichars(out, &size, Unicode::kEncoding_UTF8));
    EXPECT_EQ(size, 0u);
    // A prefix that ends inside a surrogate pair keeps its lone half as a space.
    size = 3;
    EXPECT_TRUE(U(u"a\U0001F600").ConvertToNonUnichars(out, &size, Unicode::kEncoding_UTF8));
    EXPECT_EQ(std::string(out, size), "a ");

    // Characters the target cannot carry become spaces; shortening works in other encodings too.
    std::string latin;
    EXPECT_TRUE(U(u"a\u00E9\u20AC").ConvertToStdString(latin, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(latin, "a\xE9 ");
    size = 2;
    EXPECT_TRUE(U(u"a\u00E9\u20AC").ConvertToNonUnichars(out, &size, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(std::string(out, size), "a\xE9");
    for (Unicode::Encoding encoding : {Unicode::kEncoding_UTF8, Unicode::kEncoding_ISOLatin1}) {
        size = 0;
        EXPECT_TRUE(U(u"abc").ConvertToNonUnichars(out, &size, encoding));
        EXPECT_EQ(size, 0u);
        size = 0;
        EXPECT_TRUE(U(u"abc").ConvertToNonUnichars(nullptr, &size, encoding));
        EXPECT_EQ(size, 0u);
    }
    // A surrogate pair is one character, and so one space, in an 8-bit encoding.
    size = 2;
    EXPECT_TRUE(U(u"a\U0001F600b").ConvertToNonUnichars(out, &size, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(std::string(out, size), "a ");
    char small[3];
    EXPECT_TRUE(U(u"\u00E9\u00E8\u00EA\u00EB").ConvertToCString(small, 3, Unicode::kEncoding_ISOLatin1));
    EXPECT_STREQ(small, "\xE9\xE8");

    std::string utf8;
    EXPECT_TRUE((U(u"\u65E5\u672C\U0001F600") + U(kLoneHigh) + U(u"x")).ConvertToStdString(utf8));
    EXPECT_EQ(utf8, "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80 x");
}

TEST(UnistringConvert, FromEightBitTexts)
{
    unistring s(u"previous");
    EXPECT_TRUE(s.ConvertFromNonUnichars("\xC3\xA9", 2, Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, U(u"\u00E9"));
    EXPECT_TRUE(s.ConvertFromNonUnichars("e\xCC\x81", 3, Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, U(u"\u00E9")); // always composed
    EXPECT_TRUE(s.ConvertFromNonUnichars("", 0, Unicode::kEncoding_UTF8));
    EXPECT_TRUE(s.empty());
    s = u"previous";
    EXPECT_FALSE(s.ConvertFromNonUnichars("\xFF", 1, Unicode::kEncoding_UTF8));
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.ConvertFromNonUnichars("a\xFF"
                                         "bcd",
                                         5, Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, U(u"a\uFFFDbcd"));
    EXPECT_TRUE(s.ConvertFromNonUnichars("a\0b", 3, Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, unistring(u"a\0b", 3));
    EXPECT_TRUE(s.ConvertFromCString("a\0b", Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, U(u"a"));
    EXPECT_TRUE(s.ConvertFromStdString(std::string("x\0y", 3), Unicode::kEncoding_UTF8));
    EXPECT_EQ(s, U(u"x"));
    EXPECT_TRUE(s.ConvertFromCString("caf\xE9", Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(s, U(u"caf\u00E9"));
    EXPECT_EQ(unistring("\xE3\x81\x8B\xE3\x82\x99", Unicode::kEncoding_UTF8), U(u"\u304C"));
    EXPECT_EQ(unistring(std::string("abc"), Unicode::kEncoding_UTF8), U(u"abc"));
    EXPECT_EQ(unistring("\xFF", Unicode::kEncoding_UTF8), U(u""));

    // Long ASCII runs are read in blocks: a non-ASCII character, a cut sequence or a combining
    // mark at any offset within or after a block is still found.
    for (size_t before = 0; before < 20; ++before) {
        for (size_t after : {0u, 1u, 7u, 8u, 9u, 17u}) {
            const std::string a(before, 'a'), b(after, 'b');
            EXPECT_EQ(unistring(a + "\xC3\xA9" + b, Unicode::kEncoding_UTF8),
                      unistring(std::u16string(before, u'a') + u"\u00E9" + std::u16string(after, u'b')));
            EXPECT_EQ(unistring(a + "e\xCC\x81" + b, Unicode::kEncoding_UTF8),
                      unistring(std::u16string(before, u'a') + u"\u00E9" + std::u16string(after, u'b')));
            // A cut sequence gives U+FFFD per byte; within the last three bytes, leaving those
            // off converts, consuming less than all, so the whole conversion fails.
            const unistring cut(a + "\xE6\x97" + b, Unicode::kEncoding_UTF8);
            if (after < 3)
                EXPECT_EQ(cut, U(u""));
            else
                EXPECT_EQ(cut, unistring(std::u16string(before, u'a') + u"\uFFFD\uFFFD" +
                                         std::u16string(after, u'b')))
                    << before << " " << after;
        }
    }
}

// Our UTF-8 conversion against ICU's on random text, both ways.
TEST(UnistringConvert, Utf8MatchesIcu)
{
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        const unistring text = RandomText(rng, 1 + rng() % 200, false);
        std::string ours;
        ASSERT_TRUE(text.ConvertToStdString(ours, Unicode::kEncoding_UTF8));
        const std::string icu = IcuToUtf8(text);
        ASSERT_EQ(ours, icu);
        unistring back;
        ASSERT_TRUE(back.ConvertFromNonUnichars(icu.data(), static_cast<unsigned>(icu.size()),
                                                Unicode::kEncoding_UTF8));
        ASSERT_EQ(back, IcuFromUtf8Nfc(icu));
    }
}

// Every code point, alone and after a base that could compose with it, reads back from UTF-8
// exactly as ICU normalises it.
TEST(UnistringConvert, Utf8EveryCodePointMatchesIcu)
{
    const std::string bases[] = {"", "A", "\xE3\x81\x8B" /* U+304B */, "\xEA\xB0\x80" /* U+AC00 */,
                                 "\xE1\x84\x80" /* U+1100 */};
    int failures = 0;
    // The whole BMP after each base; beyond it, a sample of code points alone.
    for (char32_t cp = 0; cp <= 0x10FFFF && failures < 10; cp += cp < 0x10000 ? 1 : 7) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        for (const std::string& base : bases) {
            if (cp >= 0x10000 && !base.empty()) break;
            const std::string bytes = base + Utf8Of(cp);
            unistring ours;
            if (!ours.ConvertFromNonUnichars(bytes.data(), static_cast<unsigned>(bytes.size()),
                                             Unicode::kEncoding_UTF8) ||
                ours != IcuFromUtf8Nfc(bytes)) {
                ++failures;
                ADD_FAILURE() << std::hex << "U+" << unsigned(cp) << " after " << base.size() << " bytes";
            }
        }
    }
}

// The direct UTF-8 paths give exactly what the general encoding layer gives, lone surrogates
// included.
TEST(UnistringConvert, Utf8AgreesWithEncodingLayer)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const unistring text = RandomText(rng, 1 + rng() % 100, true);
        std::string ours;
        ASSERT_TRUE(text.ConvertToStdString(ours, Unicode::kEncoding_UTF8));
        std::string general(text.size() * 4 + 4, '\0');
        unsigned size = static_cast<unsigned>(general.size());
        ASSERT_EQ(static_cast<int>(Unicode::ConvertFromUTF16(general.data(), &size, text.data(),
                                                             static_cast<unsigned>(text.size()),
                                                             Unicode::kEncoding_UTF8)),
                  0);
        general.resize(size);
        ASSERT_EQ(ours, general);

        // And every capacity gives the longest prefix that fits.
        const unsigned cap = static_cast<unsigned>(rng() % (ours.size() + 1));
        std::string part(cap, '\0');
        unsigned written = cap;
        ASSERT_TRUE(text.ConvertToNonUnichars(part.data(), &written, Unicode::kEncoding_UTF8));
        part.resize(written);
        size_t units = text.size();
        std::string prefix;
        for (;; --units) {
            unistring(text.substr(0, units)).ConvertToStdString(prefix, Unicode::kEncoding_UTF8);
            if (prefix.size() <= cap) break;
        }
        ASSERT_EQ(part, prefix) << "capacity " << cap;
    }
}

TEST(UnistringConvert, UrlText)
{
    std::string url;
    EXPECT_TRUE(U(u"a b/\u00E9").ConvertToUTF8URL(url));
    EXPECT_EQ(url, "a%20b%2F%C3%A9");
    EXPECT_TRUE(U(u"AZaz09!'()*-.:_~%+\u00A0").ConvertToUTF8URL(url));
    EXPECT_EQ(url, "AZaz09!'()*-.:_~%25%2B%C2%A0");

    struct Case
    {
        const char* url;
        const char16_t* text;
    };
    const Case cases[] = {
        {"%zz%4", u"%zz%4"},
        {"a%20b%2F%C3%A9", u"a b/\u00E9"},
        {"%c3%a9", u"\u00E9"},
        {"%", u"%"},
        {"50%", u"50%"},
        {"%4z", u"%4z"},
        {"%%41", u"%%41"},
        {"ab%00cd", u"ab"},
        {"%41%", u"A%"},
        {"+", u"+"},
        {"%e3%81%8b%e3%82%99", u"\u304C"},
    };
    for (const Case& c : cases) {
        unistring s;
        EXPECT_TRUE(s.ConvertFromUTF8URL(c.url)) << c.url;
        EXPECT_EQ(s, U(c.text)) << c.url;
        EXPECT_TRUE(s.ConvertFromUTF8URL(std::string(c.url)));
        EXPECT_EQ(s, U(c.text)) << c.url;
    }
    unistring bad;
    EXPECT_FALSE(bad.ConvertFromUTF8URL("%FF"));
    EXPECT_TRUE(bad.empty());

    // Round trip through the escaped form.
    std::mt19937 rng(99);
    for (int i = 0; i < 50; ++i) {
        const unistring text = IcuFromUtf8Nfc(IcuToUtf8(RandomText(rng, 40, false)));
        std::string escaped;
        text.ConvertToUTF8URL(escaped);
        unistring back;
        ASSERT_TRUE(back.ConvertFromUTF8URL(escaped));
        ASSERT_EQ(back, text);
    }
}

TEST(UnistringConvert, WideAndCoreFoundationTexts)
{
    EXPECT_EQ(unistring(L"abc\u00E9"), U(u"abc\u00E9"));
    EXPECT_EQ(unistring(L"abcdef", 3), U(u"abc"));
    EXPECT_EQ(unistring(static_cast<const wchar_t*>(nullptr)), U(u""));
    const wchar_t beyond[] = {wchar_t(0x1F600), 0};
    EXPECT_EQ(unistring(beyond), U(u"\uF600")); // the low 16 bits only

    const unistring text(u"e\u0301 \U0001F600 caf\u00E9");
    CFStringRef ref = text.ConvertToCFString();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(CFStringGetLength(ref), static_cast<CFIndex>(text.size()));
    unistring back(ref);
    EXPECT_EQ(back, U(u"\u00E9 \U0001F600 caf\u00E9")); // composed on the way in
    CFRelease(ref);

    unistring cleared(u"x");
    EXPECT_TRUE(cleared.ConvertFromCFString(nullptr));
    EXPECT_TRUE(cleared.empty());
    CFStringRef empty = unistring().ConvertToCFString();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(unistring(empty), U(u""));
    CFRelease(empty);
}

TEST(UnistringConvert, StreamOutput)
{
    std::ostringstream out;
    out << U(u"caf\u00E9 \U0001F600") << u"|" << static_cast<const char16_t*>(nullptr) << U(u"");
    EXPECT_EQ(out.str(), "caf\xC3\xA9 \xF0\x9F\x98\x80|");

    // Texts past the stack buffer (255 bytes of UTF-8) are written whole.
    for (size_t n : {84u, 85u, 86u, 1000u}) {
        const unistring longText(n, u'\u20AC'); // three bytes each
        std::ostringstream o;
        o << longText;
        EXPECT_EQ(o.str(), IcuToUtf8(longText)) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Storage: assignment, secure strings, constants

TEST(UnistringStorage, MoveAssignmentReleasesTargetStorage)
{
    unistring target(1000, u'x');
    unistring source(u"ab");
    target = std::move(source);
    EXPECT_EQ(target, U(u"ab"));
    EXPECT_LT(target.capacity(), 1000u);

    unistring big(500, u'y');
    const char16_t* buffer = big.data();
    unistring other(u"z");
    other = std::move(big);
    EXPECT_EQ(other.data(), buffer); // the source's storage is taken over
    EXPECT_EQ(other.size(), 500u);

    std::u16string plain(300, u'q');
    unistring fromPlain;
    fromPlain = std::move(plain);
    EXPECT_EQ(fromPlain.size(), 300u);
}

TEST(UnistringStorage, SecureClearWipesWholeCapacity)
{
    unistring s(200, u'S');
    s.resize(10); // the tail past the length still holds old units
    const size_t capacity = s.capacity();
    const char16_t* buffer = s.data();
    ASSERT_GE(capacity, 200u);
    s.SecureClear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s.data(), buffer);
    for (size_t i = 0; i <= capacity; ++i)
        ASSERT_EQ(buffer[i], 0) << i;

    unistring shortOne(u"pw");
    shortOne.SecureClear();
    EXPECT_TRUE(shortOne.empty());
    for (size_t i = 0; i <= shortOne.capacity(); ++i)
        ASSERT_EQ(shortOne.data()[i], 0);
}

TEST(UnistringStorage, SecureAssignmentsWipeFirst)
{
    unistringSecure secret(unistring(100, u'K'));
    const char16_t* buffer = secret.data();
    const size_t capacity = secret.capacity();
    secret = unistring(u"ab");
    EXPECT_EQ(secret, U(u"ab"));
    // The old key text is gone from the buffer (reused or not).
    if (secret.data() == buffer) {
        for (size_t i = 2; i <= capacity; ++i)
            ASSERT_EQ(buffer[i], 0) << i;
    }

    unistringSecure self(unistring(50, u'p'));
    const unistringSecure& alias = self;
    self = alias;
    EXPECT_EQ(self, unistring(50, u'p'));
    self = self.c_str(); // its own buffer
    EXPECT_EQ(self, unistring(50, u'p'));
    self = self.c_str() + 45; // a tail of its own buffer
    EXPECT_EQ(self, unistring(5, u'p'));
    self = static_cast<const char16_t*>(nullptr);
    EXPECT_TRUE(self.empty());

    unistringSecure a(u"first"), b(u"second");
    a = b;
    EXPECT_EQ(a, U(u"second"));
    a = std::move(b);
    EXPECT_EQ(a, U(u"second"));
    unistring plain(u"plain");
    a = std::move(plain);
    EXPECT_EQ(a, U(u"plain"));
}

TEST(UnistringStorage, ConstantStrings)
{
    const std::pair<const unistring*, const char16_t*> cases[] = {
        {&Unicode::kEmptyString, u""},
        {&Unicode::kTrueString, u"true"},
        {&Unicode::kFalseString, u"false"},
        {&UniStrWhiteSpaces, u" \t"},
        {&kQBXML_amp, u"&amp;"},
        {&kQBXML_lt, u"&lt;"},
        {&kQBXML_gt, u"&gt;"},
        {&kQBXML_quot, u"&quot;"},
        {&kQBXML_apos, u"&apos;"},
        {&kQBXML_tab, u"&#09;"},
        {&kQBXML_lf, u"&#10;"},
        {&kQBXML_cr, u"&#13;"},
        {&kQBXML_Question, u"?"},
        {&Unicode::kGUIDTagPrefix, u"^QBI%"},
        {&Unicode::kSecondaryGUIDTagPrefix, u"^QBI_%_"},
        {&Unicode::kPrimaryTag, u"^QBI*"},
        {&Unicode::kPossibleSecondaryTag, u"^QBI_"},
        {&Unicode::kDefaultObjectTag, u"_QBI_0"},
        {&Unicode::kAutoCreatedObjectTag, u"_QBI_1"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(*value, U(expected));
    EXPECT_EQ(Unicode::kEmptyStdString, "");
    EXPECT_EQ(Unicode::kTrueStdString, "true");
    EXPECT_EQ(Unicode::kFalseStdString, "false");
    EXPECT_EQ(StdStrWhiteSpaces, " \t");
    EXPECT_EQ(std::u16string(Digits), u"0123456789abcdef");
    static_assert(sizeof(unistring) == sizeof(std::u16string));
    static_assert(sizeof(unistringSecure) == sizeof(std::u16string));
}
