// Number text: parsing typed text into FixPt under a locale, formatting with option bits, and
// translating separators between locales; checked against tables and the Python vector file.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/NumberText.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace {

// A locale's rules with chosen separators.
class SeparatorsInternational : public International
{
public:
    SeparatorsInternational(char16_t point, char16_t separator) : fPoint(point), fSeparator(separator) {}
    Locale::Type GetCountryCode() const override { return Locale::kType_English; }
    char16_t GetDecimalPoint() const override { return fPoint; }
    char16_t GetThousandsSeparator() const override { return fSeparator; }

private:
    char16_t fPoint;
    char16_t fSeparator;
};

unistring U(const std::string& ascii)
{
    return unistring(ascii.begin(), ascii.end());
}

std::string Ascii(const unistring& text)
{
    std::string s;
    for (char16_t c : text)
        s.push_back(c < 0x80 ? static_cast<char>(c) : '#');
    return s;
}

FixPt Plain(const std::string& text)
{
    FixPt v;
    v.SetPlain(text);
    return v;
}

struct ParseOutcome
{
    int status;
    bool negative;
    std::vector<unsigned char> integerDigits;
    std::vector<unsigned char> fractionDigits;
};

template <class Iterator> ParseOutcome RunParser(Iterator begin, Iterator end, const International& intl)
{
    DBNumberParsers<Iterator> parser;
    Iterator position = begin;
    const int status = parser.Parse(position, end, intl);
    EXPECT_TRUE(position == end);
    return {status, parser.negative, parser.integerDigits, parser.fractionDigits};
}

void ExpectSameOutcome(const ParseOutcome& a, const ParseOutcome& b, const std::string& what)
{
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.negative, b.negative) << what;
    EXPECT_EQ(a.integerDigits, b.integerDigits) << what;
    EXPECT_EQ(a.fractionDigits, b.fractionDigits) << what;
}

// Parses through FixPt::Set and checks that every iterator kind of the parser agrees.
FixPt ParseEverywhere(const unistring& text, const Locale& locale, const std::string& what)
{
    FixPt value;
    value.Set(text.data(), static_cast<unsigned>(text.size()), locale);
    const International& intl = locale.GetInternational();
    const ParseOutcome wide = RunParser<const char16_t*>(text.data(), text.data() + text.size(), intl);
    EXPECT_EQ(wide.status, value.GetStatus()) << what;
    ExpectSameOutcome(wide, RunParser<unistring::const_iterator>(text.cbegin(), text.cend(), intl),
                      what + " (unistring)");
    TextBuffer buffer;
    buffer.Set(text.data(), static_cast<unsigned>(text.size()));
    ExpectSameOutcome(wide, RunParser<TextBuffer::const_iterator>(buffer.begin(), buffer.end(), intl),
                      what + " (buffer)");
    bool ascii = true;
    for (char16_t c : text)
        ascii = ascii && c < 0x80;
    if (ascii) {
        const std::string narrow = Ascii(text);
        FixPt fromBytes;
        fromBytes.Set(narrow.data(), static_cast<unsigned>(narrow.size()), locale);
        EXPECT_EQ(fromBytes.GetStatus(), value.GetStatus()) << what << " (bytes)";
        EXPECT_TRUE(fromBytes == value) << what << " (bytes) " << fromBytes.GetPlainText();
        FixPt fromString;
        fromString.Set(text, locale);
        EXPECT_TRUE(fromString == value) << what << " (unistring)";
    }
    return value;
}

class NumberTextTest : public ::testing::Test
{
protected:
    Locale en{Locale::kType_English};
    Locale de{Locale::kType_German};
    Locale fr{Locale::kType_French};
};

// ---- Parsing ----------------------------------------------------------------------------------

struct ParseCase
{
    const char16_t* text;
    int status;
    const char* value; // plain text; "" for the empty value, "?" for the error value
};

TEST_F(NumberTextTest, ParsesEnglishTextByTheRules)
{
    const ParseCase cases[] = {
        {u"12", 1, "12"},
        {u"", 0, ""},
        {u"   ", 0, ""},
        {u"\t\u3000\u2003 ", 0, ""},
        {u"?", 4, "?"},
        {u" ?", 3, "0"},
        {u"?1", 2, "1"},
        {u"??", 3, "0"},
        {u"-12.50", 1, "-12.5"},
        {u"(12)", 1, "-12"},
        {u"(12", 1, "12"},
        {u"()", 3, "0"},
        {u"+5", 1, "5"},
        {u"-(5)", 1, "-5"},
        {u"1,234.5", 1, "1234.5"},
        {u"1,2,3,4", 1, "1234"},
        {u"1.234,5", 2, "1.2345"},
        {u",5", 2, "5"},
        {u"abc12def3", 2, "123"},
        {u"12 34", 2, "1234"},
        {u"12 ", 1, "12"},
        {u" 12", 1, "12"},
        {u"1.5E3", 1, "1500"},
        {u"1.5e-3", 1, "0.0015"},
        {u"1.5e+3", 1, "1500"},
        {u"2E", 2, "2"},
        {u"2E-", 2, "2"},
        {u"5.", 2, "5"},
        {u".5", 1, "0.5"},
        {u"1E5.3", 2, "15.3"},
        {u"12E5x", 2, "125"},
        {u"E5", 2, "5"},
        {u"e", 3, "0"},
        {u"1E2E3", 2, "123"},
        {u"1.2.3", 2, "1.23"},
        {u"5-", 2, "5"},
        {u"--5", 2, "-5"},
        {u"+-5", 2, "5"},
        {u"-", 3, "0"},
        {u"-abc", 3, "0"},
        {u".", 3, "0"},
        {u".E5", 3, "0"},
        {u"-.e-3", 3, "0"},
        {u"12\u00A0", 1, "12"},
        {u"\u00A012", 1, "12"},
        {u"12\n", 2, "12"},
        {u"\uFF11\uFF12", 1, "12"},
        {u"\uFF0D\uFF11\uFF0E\uFF15", 1, "-1.5"},
        {u"\u2212"
         u"3",
         1, "-3"},
        {u"1E0799", 1, "1"}, // checked separately below for its length
        {u"1E800", 4, "?"},
        {u"1E-800", 4, "?"},
        {u"1E00000000000000000000000000000000000000002", 1, "100"},
        {u"0.000", 1, "0"},
        {u"-0", 1, "0"},
        {u"007", 1, "7"},
    };
    for (const ParseCase& c : cases) {
        const unistring text(c.text);
        const std::string what = "text \"" + Ascii(text) + "\"";
        const FixPt v = ParseEverywhere(text, en, what);
        EXPECT_EQ(v.GetStatus(), c.status) << what;
        const std::string expected = c.value;
        if (expected.empty()) {
            EXPECT_TRUE(v.IsEmpty()) << what;
            EXPECT_TRUE(v.IsZero()) << what;
        } else if (expected == "?") {
            EXPECT_TRUE(v.IsError()) << what;
        } else if (text != u"1E0799") {
            EXPECT_FALSE(v.IsEmpty()) << what;
            EXPECT_TRUE(v == Plain(expected)) << what << " gave " << v.GetPlainText();
        }
    }
}

TEST_F(NumberTextTest, ParsedPrecisionFollowsFractionDigits)
{
    FixPt v;
    v.Set(U("-12.50"), en);
    EXPECT_EQ(v.GetPrecision(), 16);
    const std::string longFraction = "0." + std::string(40, '3');
    v.Set(U(longFraction), en);
    EXPECT_EQ(v.GetPrecision(), 40);
    EXPECT_TRUE(v == Plain(longFraction));
    const std::string maxFraction = "0." + std::string(799, '0') + "7";
    v.Set(U(maxFraction), en);
    EXPECT_EQ(v.GetStatus(), FixPt::kValidNumber);
    EXPECT_EQ(v.GetPrecision(), 800);
    EXPECT_EQ(v.GetDecimalDigit(-800), 7u);
}

TEST_F(NumberTextTest, ExponentsMoveTheDecimalPoint)
{
    FixPt v;
    EXPECT_EQ(v.Set(U("1E799"), en), FixPt::kValidNumber);
    EXPECT_EQ(v.DecimalDigitsLeftOfDecPt(), 800);
    EXPECT_EQ(v.Set(U("1E-799"), en), FixPt::kValidNumber);
    EXPECT_EQ(v.GetPrecision(), 799);
    EXPECT_EQ(v.GetDecimalDigit(-799), 1u);
    EXPECT_EQ(v.Set(U("123.456E-5"), en), FixPt::kValidNumber);
    EXPECT_TRUE(v == Plain("0.00123456"));
    EXPECT_EQ(v.Set(U("-0.0012E+6"), en), FixPt::kValidNumber);
    EXPECT_TRUE(v == Plain("-1200"));
}

TEST_F(NumberTextTest, HostileTextStaysBounded)
{
    FixPt v;
    // 800 digits on either side are a number, 801 an error value, also with junk after them.
    EXPECT_EQ(v.Set(U(std::string(800, '9')), en), FixPt::kValidNumber);
    EXPECT_EQ(v.DecimalDigitsLeftOfDecPt(), 800);
    EXPECT_EQ(v.Set(U(std::string(801, '9')), en), FixPt::kErrorValue);
    EXPECT_TRUE(v.IsError());
    EXPECT_EQ(v.Set(U(std::string(801, '1') + "abc"), en), FixPt::kErrorValue);
    EXPECT_EQ(v.Set(U("abc" + std::string(801, '1')), en), FixPt::kErrorValue);
    EXPECT_EQ(v.Set(U("." + std::string(801, '1')), en), FixPt::kErrorValue);
    EXPECT_EQ(v.Set(U("1E" + std::string(801, '0')), en), FixPt::kErrorValue);
    EXPECT_EQ(v.Set(U("1E" + std::string(800, '0')), en), FixPt::kValidNumber);
    EXPECT_TRUE(v == Plain("1"));
    EXPECT_EQ(v.Set(U("1E" + std::string(50, '9')), en), FixPt::kErrorValue);
    // A million characters of digits with separators, of separators alone, of junk.
    std::string grouped = "1";
    for (int i = 0; i < 200000; ++i)
        grouped += ",000";
    EXPECT_EQ(v.Set(U(grouped), en), FixPt::kErrorValue);
    EXPECT_EQ(v.Set(U(std::string(1000000, ',')), en), FixPt::kNoNumber);
    EXPECT_TRUE(v.IsZero());
    EXPECT_EQ(v.Set(U(std::string(1000000, 'x') + "7"), en), FixPt::kPartialNumber);
    EXPECT_TRUE(v == Plain("7"));
    EXPECT_EQ(v.Set(U(std::string(1000000, ' ')), en), FixPt::kEmptyText);
    EXPECT_EQ(v.Set(static_cast<const char16_t*>(nullptr), 5, en), FixPt::kEmptyText);
    EXPECT_EQ(v.Set(static_cast<const char*>(nullptr), 5, en), FixPt::kEmptyText);
    // Embedded NULs are junk, never an end of text or a separator.
    const char16_t withNul[] = {u'1', 0, u'2'};
    EXPECT_EQ(v.Set(withNul, 3, en), FixPt::kPartialNumber);
    EXPECT_TRUE(v == Plain("12"));
}

TEST_F(NumberTextTest, EightBitTextNeverTakesHighBytesForSpaces)
{
    FixPt v;
    const char nbsp[] = "12\xA0"
                        "34";
    EXPECT_EQ(v.Set(nbsp, 5, en), FixPt::kPartialNumber);
    EXPECT_TRUE(v == Plain("1234"));
    const char high[] = "\xA0"
                        "5";
    EXPECT_EQ(v.Set(high, 2, en), FixPt::kPartialNumber);
    // In UTF-16 the no-break space ends the number.
    EXPECT_EQ(v.Set(U("12") + u"\u00A0" + U("34"), en), FixPt::kPartialNumber);
    EXPECT_EQ(v.Set(U("12") + u"\u00A0", en), FixPt::kValidNumber);
}

TEST_F(NumberTextTest, LocaleSeparatorsDecideThePoint)
{
    struct Case
    {
        const Locale* locale;
        const char16_t* text;
        int status;
        const char* value;
    };
    const Case cases[] = {
        {&de, u"1.234,5", 1, "1234.5"},
        {&de, u"1,234.5", 2, "1.2345"},
        {&de, u"-0,25", 1, "-0.25"},
        {&de, u"1,5E3", 1, "1500"},
        // The French thousands separator is a no-break space, so every space groups digits.
        {&fr, u"1\u00A0234,5", 1, "1234.5"},
        {&fr, u"1 234 567", 1, "1234567"},
        {&fr, u"12 ", 1, "12"},
        {&fr, u"1,5 ", 2, "1.5"},
    };
    for (const Case& c : cases) {
        const unistring text(c.text);
        const std::string what = "text \"" + Ascii(text) + "\"";
        const FixPt v = ParseEverywhere(text, *c.locale, what);
        EXPECT_EQ(v.GetStatus(), c.status) << what;
        EXPECT_TRUE(v == Plain(c.value)) << what << " gave " << v.GetPlainText();
    }
    // A locale without thousands separator takes none, and a NUL never stands for one.
    SeparatorsInternational none(u'.', 0);
    DBNumberParsers<const char16_t*> parser;
    const unistring grouped = U("1,234");
    const char16_t* p = grouped.data();
    EXPECT_EQ(parser.Parse(p, grouped.data() + grouped.size(), none), FixPt::kPartialNumber);
    const char16_t nul[] = {u'1', 0, u'2'};
    p = nul;
    EXPECT_EQ(parser.Parse(p, nul + 3, none), FixPt::kPartialNumber);
}

TEST(NumberTextParsers, VectorHelpers)
{
    BaseNumberParsers::DigitVector digits;
    EXPECT_EQ(BaseNumberParsers::PushCheck(1, digits, u'7'), 1);
    EXPECT_EQ(digits, BaseNumberParsers::DigitVector{7});
    digits.assign(800, 1);
    EXPECT_EQ(BaseNumberParsers::PushCheck(2, digits, u'7'), 4);
    EXPECT_EQ(digits.size(), 800u);

    BaseNumberParsers::DigitVector target{1}, source{2, 3};
    EXPECT_EQ(BaseNumberParsers::AppendVector(target, source), 2);
    EXPECT_EQ(target, (BaseNumberParsers::DigitVector{1, 2, 3}));
    EXPECT_TRUE(source.empty());
    target.assign(799, 0);
    source = {4, 5};
    EXPECT_EQ(BaseNumberParsers::AppendVector(target, source), 4);
    EXPECT_EQ(target.size(), 800u);
    EXPECT_TRUE(source.empty());

    BaseNumberParsers shift;
    shift.integerDigits = {1, 2};
    shift.fractionDigits = {3};
    EXPECT_EQ(shift.ShiftVectors(1, false, {3}), 1);
    EXPECT_EQ(shift.integerDigits, (BaseNumberParsers::DigitVector{1, 2, 3, 0, 0}));
    EXPECT_TRUE(shift.fractionDigits.empty());
    EXPECT_EQ(shift.ShiftVectors(2, true, {7}), 2);
    EXPECT_EQ(shift.fractionDigits, (BaseNumberParsers::DigitVector{0, 0, 1, 2, 3, 0, 0}));
    EXPECT_TRUE(shift.integerDigits.empty());
    EXPECT_EQ(shift.ShiftVectors(1, false, {8, 0, 0}), 4);
    EXPECT_EQ(shift.ShiftVectors(1, false, {0, 0, 7, 9, 9}), 1);
}

// ---- Formatting -------------------------------------------------------------------------------

TEST_F(NumberTextTest, FormatsByTheOptionBits)
{
    struct Case
    {
        const char* value;
        unsigned short options;
        int places;
        const char* text;
    };
    const Case cases[] = {
        {"0.5", 0, 0, ".5"},
        {"0.5", 0x04, 0, "0.5"},
        {"2.5", 0x08, 3, "2.500"},
        {"12", 0x02, 0, "12.0"},
        {"12", 0x01, 0, "+12"},
        {"-0.25", 0x04, 0, "-0.25"},
        {"-0.25", 0, 0, "-.25"},
        {"0", 0, 0, "0"},
        {"0", 0x01, 0, "+0"},
        {"1000000000", 0, 0, "1.0e+9"},
        {"1000000001", 0, 0, "1000000001"},
        {"0.0000000001", 0, 0, "1.0e-10"},
        {"0.000000001", 0, 0, ".000000001"},
        {"1000000000", 0x20, 0, "1000000000"},
        {"1000000000", 0x30, 0, "1000000000"},
        {"-1500000000000", 0, 0, "-1.5e+12"},
        {"12.75", 0x40, 0, "1.275e+1"},
        {"12.75", 0x10, 0, "12"},
        {"12.75", 0x30, 1, "12"},
        {"12.75", 0, 1, "12.8"},
        {"-12.75", 0, 1, "-12.8"},
        {"12.745", 0x08, 2, "12.75"},
        {"1250", 0, -2, "1300"},
        {"-1250", 0, -2, "-1300"},
        {"1250", 0, -3, "1000"},
        {"499", 0, -3, "0"},
        {"500", 0, -3, "1000"},
        {"123", 0, -1000000, "0"},
        {"0.004", 0x0C, 2, "0.00"},
        {"-0.004", 0x0C, 2, "0.00"},
        {"-0.005", 0x0C, 2, "-0.01"},
        {"3", 0x0C, 3, "3.000"},
        {"3", 0x08, 0, "3"},
        {"9.995", 0x0C, 2, "10.00"},
        // Integer-only text of a value below 1 is a plain zero.
        {"0.5", 0x10, 0, "0"},
        {"-0.5", 0x30, 0, "0"},
        // Scientific mantissas under fixed places are rounded, carrying into the exponent.
        {"1235000000000", 0x48, 2, "1.24e+12"},
        {"9996000000000", 0x48, 2, "1.00e+13"},
        {"0", 0x40, 0, "0.0e+0"},
    };
    for (const Case& c : cases) {
        unistring out;
        Plain(c.value).GetFormattedText(c.options, c.places, en, out);
        EXPECT_EQ(Ascii(out), c.text) << c.value << " options " << c.options << " places " << c.places;
    }
}

TEST_F(NumberTextTest, GetTextOfSpecialValues)
{
    FixPt third;
    third = 1;
    FixPt three;
    three = 3;
    third /= three;
    unistring out = U("junk");
    third.GetText(out, en);
    EXPECT_EQ(Ascii(out), ".3333333333333333");
    third.GetText(out, de);
    EXPECT_EQ(Ascii(out), ",3333333333333333");
    FixPt twoThirds;
    twoThirds = 2;
    twoThirds /= three;
    twoThirds.GetText(out, en); // guard places round the last place up
    EXPECT_EQ(Ascii(out), ".6666666666666667");
    FixPt error;
    error.SetError();
    error.GetText(out, en);
    EXPECT_EQ(Ascii(out), "?");
    error.GetFormattedText(0x0C, 2, en, out);
    EXPECT_EQ(Ascii(out), "?");
    FixPt empty;
    out = U("junk");
    empty.GetText(out, en);
    EXPECT_TRUE(out.empty());
    out = U("junk");
    empty.GetFormattedText(0x0C, 2, en, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(NumberTextTest, HugePlaceCountsStayBounded)
{
    unistring out;
    Plain("1.5").GetFormattedText(0x08, 1 << 30, en, out);
    ASSERT_EQ(out.size(), 2u + FixPt::kMaxPrecision + FixPt::kDefaultExtraPrecision);
    EXPECT_EQ(Ascii(out.substr(0, 4)), "1.50");
    Plain("1.5").GetFormattedText(0, -(1 << 30), en, out);
    EXPECT_EQ(Ascii(out), "0");
    Plain("1.5").GetFormattedText(0, std::numeric_limits<int>::min(), en, out);
    EXPECT_EQ(Ascii(out), "0");
}

TEST_F(NumberTextTest, MachineIntegersRoundTrip)
{
    const long long values[] = {0,
                                1,
                                -1,
                                999999999,
                                1000000000,
                                -1000000000000000000LL,
                                std::numeric_limits<long long>::max(),
                                std::numeric_limits<long long>::min()};
    for (long long n : values) {
        FixPt v;
        v = n;
        unistring out;
        v.GetFormattedText(kNumIntegerOnly | kNumNoScientific, 0, en, out);
        EXPECT_EQ(Ascii(out), std::to_string(n));
        FixPt back;
        EXPECT_EQ(back.Set(out, en), FixPt::kValidNumber);
        EXPECT_EQ(back.AsLongLong(), n);
    }
}

// ---- Translation ------------------------------------------------------------------------------

TEST(NumberTextTranslate, RewritesSeparatorsValueByValue)
{
    const SeparatorsInternational english(u'.', u',');
    const SeparatorsInternational german(u',', u'.');
    const SeparatorsInternational bare(u',', 0);
    struct Case
    {
        const International* from;
        const International* to;
        const char* text;
        const char* translated;
    };
    const Case cases[] = {
        {&english, &german, "1,234.5", "1.234,5"},
        {&english, &bare, "1,234.5", "1234,5"},
        {&english, &german, "1,234", "1.234"},
        {&english, &german, "$1,234.50", "$1.234,50"},
        {&english, &german, ",1,2.3,4", ",1.2,3,4"},
        {&english, &german, "1,000.5\r2,000.25", "1.000,5\r2.000,25"},
        {&english, &bare, "1,000.5\r2,000.25\r3", "1000,5\r2000,25\r3"},
        {&english, &german, "abc", "abc"},
        {&english, &german, "", ""},
        {&german, &english, "1.234.567,89", "1,234,567.89"},
    };
    for (const Case& c : cases) {
        unistring text = U(c.text);
        DBNumberTranslator(*c.from, *c.to).TranslateAll(text);
        EXPECT_EQ(Ascii(text), c.translated) << c.text;
    }
}

TEST_F(NumberTextTest, TranslatesBetweenLocales)
{
    unistring text = U("1,234.5");
    FixPt::Translate(text, en, de);
    EXPECT_EQ(Ascii(text), "1.234,5");
    FixPt::Translate(text, de, en);
    EXPECT_EQ(Ascii(text), "1,234.5");
    FixPt::Translate(text, en, fr);
    EXPECT_EQ(text, unistring(u"1\u00A0234,5"));
    FixPt::Translate(text, fr, en);
    EXPECT_EQ(Ascii(text), "1,234.5");
}

// ---- Styled text forms ------------------------------------------------------------------------

// The same characters as a plain text and as one whose every unit has a style of its own
// (size 10 + its index), so that a translation shows where each unit came from.
Text PlainText(const unistring& units)
{
    return Text(units);
}

Text StyledText(const unistring& units)
{
    Text t(units);
    for (unsigned i = 0; i < units.size(); ++i) {
        CharacterStyle s;
        s.fSize = static_cast<uint16_t>(10 + i);
        s.fMask = BaseCharacterStyle::Mask::kSize;
        t.SetStyle(s, Text::kSetStyle_ApplyNoBase, i, 1);
    }
    return t;
}

unistring CharsOf(const Text& t)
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

const char16_t* const kNumberTexts[] = {
    u"12",         u"",
    u"   ",        u"?",
    u" ?",         u"-12.50",
    u"(12)",       u"+5",
    u"1,234.5",    u"1.234,5",
    u"abc12def3",  u"12 34",
    u"12 ",        u"1.5E3",
    u"1.5e-3",     u"2E",
    u"5.",         u".5",
    u"1E5.3",      u"12E5x",
    u"1E800",      u"\uFF11\uFF12",
    u"1\u00A0234", u"\t-0.000000001",
    u"12\r34",     u"((3))",
    u"1e-799",
};

TEST_F(NumberTextTest, StyledTextParsesLikeItsCharacters)
{
    std::vector<unistring> inputs(std::begin(kNumberTexts), std::end(kNumberTexts));
    inputs.push_back(unistring(801, u'7'));
    inputs.push_back(unistring(800, u'9') + unistring(u".5"));
    for (const unistring& units : inputs) {
        for (const Locale* locale : {&en, &de}) {
            SCOPED_TRACE(Ascii(units));
            // Both start from the same precision, which a parse keeps when the text needs no more.
            FixPt expected(40);
            const FixPt::ParsingResults status = expected.Set(units, *locale);
            for (const Text& text : {PlainText(units), StyledText(units)}) {
                FixPt value(40);
                EXPECT_EQ(value.Set(text, *locale), status);
                EXPECT_EQ(value.GetStatus(), status);
                EXPECT_EQ(value.IsEmpty(), expected.IsEmpty());
                EXPECT_EQ(value.IsError(), expected.IsError());
                EXPECT_EQ(value.GetPrecision(), expected.GetPrecision());
                EXPECT_EQ(value.GetPlainText(), expected.GetPlainText());
            }
        }
    }
}

TEST_F(NumberTextTest, IteratorParsesEachValueLikeItsCharacters)
{
    // One value per line; the breaks vary, and a value may be empty.
    std::vector<unistring> lines;
    for (const char16_t* t : kNumberTexts) {
        const unistring line(t);
        if (line.find(u'\r') == unistring::npos) lines.push_back(line);
    }
    const char16_t breaks[] = {u'\r', u'\n', u'\u2028', u'\u2029'};
    unistring joined;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) joined.push_back(breaks[k % std::size(breaks)]);
        joined += lines[k];
    }
    const Text styled = StyledText(joined);
    TextBuffer bare;
    bare.Set(joined.data(), static_cast<unsigned>(joined.size()));
    for (const Locale* locale : {&en, &de}) {
        for (TextIterator it : {TextIterator(styled, *locale), TextIterator(bare, *locale)}) {
            size_t k = 0;
            while (it.GetNextValue()) {
                ASSERT_LT(k, lines.size());
                SCOPED_TRACE(Ascii(lines[k]));
                FixPt expected(30);
                const FixPt::ParsingResults status = expected.Set(lines[k], *locale);
                FixPt value(30);
                EXPECT_EQ(value.Set(it), status);
                EXPECT_EQ(value.GetStatus(), status);
                EXPECT_EQ(value.GetPlainText(), expected.GetPlainText());
                ++k;
            }
            EXPECT_EQ(k, lines.size());
        }
    }

    // Before the first value the whole text is read; past the last, nothing.
    const Text two(U("12\r34"));
    TextIterator it(two, en);
    FixPt whole;
    EXPECT_EQ(whole.Set(it), FixPt::kPartialNumber);
    EXPECT_EQ(whole.GetPlainText(), Plain("1234").GetPlainText());
    it.GetEnd();
    FixPt none;
    none = 5;
    EXPECT_EQ(none.Set(it), FixPt::kEmptyText);
    EXPECT_TRUE(none.IsEmpty());
    // The iterator's own language decides the separators.
    const Text germanText(U("1.234,5"));
    TextIterator german(germanText, de);
    ASSERT_TRUE(german.GetNextValue());
    FixPt g;
    EXPECT_EQ(g.Set(german), FixPt::kValidNumber);
    EXPECT_EQ(g.GetPlainText(), Plain("1234.5").GetPlainText());
}

// Stored text read lazily: a UTF-16 stream that seeks anywhere.
class StoredUnits : public std::basic_streambuf<char16_t>
{
public:
    explicit StoredUnits(std::u16string units) : fUnits(std::move(units)) { Place(0); }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        return traits_type::eof();
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? static_cast<off_type>(gptr() - eback())
                                                          : static_cast<off_type>(fUnits.size());
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        const off_type p = static_cast<off_type>(pos);
        if (p < 0 || p > static_cast<off_type>(fUnits.size())) return pos_type(off_type(-1));
        Place(static_cast<size_t>(p));
        return pos;
    }

private:
    void Place(size_t at) { setg(fUnits.data(), fUnits.data() + at, fUnits.data() + fUnits.size()); }
    std::u16string fUnits;
};

struct StoredUnitsHolder
{
    explicit StoredUnitsHolder(std::u16string units) : buffer(std::move(units)) {}
    StoredUnits buffer;
};

class StoredTextStream : private StoredUnitsHolder, public IUnicodeStreamShim
{
public:
    explicit StoredTextStream(std::u16string units)
        : StoredUnitsHolder(std::move(units)), IUnicodeStreamShim(&buffer)
    {
    }
};

TEST_F(NumberTextTest, TextOverAStoredStreamReadsAcrossItsWindows)
{
    // Numbers placed across the 65,536-unit window edges of a text that is read lazily.
    const std::vector<std::pair<size_t, std::u16string>> layouts = {
        {65533, u"1,234.5"}, {65536, u"-7"}, {131070, u"(12.75)"}, {0, u"3e2"}};
    for (const auto& [spaces, number] : layouts) {
        SCOPED_TRACE(spaces);
        const std::u16string units = std::u16string(spaces, u' ') + number + u"  ";
        FixPt expected;
        const FixPt::ParsingResults status = expected.Set(unistring(units), en);
        Text stored;
        ASSERT_EQ(stored.Reset(new StoredTextStream(units)).GetCode(), 0);
        ASSERT_EQ(stored.GetLength(), units.size());
        FixPt value;
        EXPECT_EQ(value.Set(stored, en), status);
        EXPECT_EQ(value.GetPlainText(), expected.GetPlainText());

        unistring translated(units);
        FixPt::Translate(translated, en, de);
        FixPt::Translate(stored, en, de);
        EXPECT_EQ(CharsOf(stored), translated);
    }
}

TEST_F(NumberTextTest, StyledTextIsWrittenLikeAString)
{
    const char* const values[] = {"12",         "-12.5",        "0.5",
                                  "1000000000", "0.0000000001", "123456789012345678.25"};
    std::vector<FixPt> numbers;
    for (const char* v : values)
        numbers.push_back(Plain(v));
    FixPt third;
    Plain("1").Divide(Plain("3"), third);
    numbers.push_back(third);
    numbers.push_back(FixPt::kNaN);
    numbers.push_back(FixPt());
    for (const FixPt& number : numbers) {
        for (const Locale* locale : {&en, &de}) {
            SCOPED_TRACE(number.GetPlainText());
            unistring expected;
            number.GetText(expected, *locale);
            // The target's characters and runs are replaced whole.
            Text out = StyledText(unistring(u"old text"));
            number.GetText(out, *locale);
            EXPECT_EQ(CharsOf(out), expected);
            EXPECT_EQ(out.CountCharacterStyleRuns(), 0u);
        }
    }
}

TEST(NumberTextTranslate, StyledTextTranslatesLikeAString)
{
    const SeparatorsInternational english(u'.', u',');
    const SeparatorsInternational german(u',', u'.');
    const SeparatorsInternational bare(u',', 0);
    const SeparatorsInternational pointless(0, u',');
    struct Case
    {
        const International* from;
        const International* to;
        const char16_t* text;
    };
    const Case cases[] = {
        {&english, &german, u"1,234.5"},
        {&english, &bare, u"1,234.5"},
        {&english, &bare, u"1,,,234,5,6.75 and 9,9"},
        {&english, &german, u"$1,234.50"},
        {&english, &german, u",1,2.3,4"},
        {&english, &bare, u",1,2.3,4"},
        {&english, &german, u"1,000.5\r2,000.25"},
        {&english, &bare, u"1,000.5\r2,000.25\r3,000"},
        {&english, &bare, u"\r\r1,0.5\r\r,2,0.5"},
        {&english, &german, u"abc"},
        {&english, &german, u""},
        {&german, &english, u"1.234.567,89"},
        {&english, &german, u"\uFF11\uFF0C234\uFF0E5"},
        {&pointless, &german, u"1,234.5"},
        {&english, &pointless, u"1,234.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Ascii(c.text));
        unistring expected(c.text);
        const DBNumberTranslator translator(*c.from, *c.to);
        translator.TranslateAll(expected);

        Text plain = PlainText(c.text);
        translator.TranslateAll(plain);
        EXPECT_EQ(CharsOf(plain), expected);

        // Every unit left keeps the style of the unit it was; only separators change character.
        Text styled = StyledText(c.text);
        translator.TranslateAll(styled);
        ASSERT_EQ(CharsOf(styled), expected);
        const unistring original(c.text);
        unsigned previous = 0;
        for (unsigned j = 0; j < styled.GetLength(); ++j) {
            const unsigned from = SizeAt(styled, j) - 10;
            ASSERT_LT(from, original.size()) << j;
            EXPECT_TRUE(j == 0 || from > previous) << j;
            previous = from;
            if (original[from] != expected[j]) {
                const char16_t ascii = Unicode::ConvertToASCII(original[from]);
                EXPECT_TRUE(ascii == c.from->GetDecimalPoint() || ascii == c.from->GetThousandsSeparator())
                    << j;
            }
        }
    }
}

TEST_F(NumberTextTest, StyledTextTranslatesBetweenLocales)
{
    Text text(U("1,234.5"));
    FixPt::Translate(text, en, de);
    EXPECT_EQ(Ascii(CharsOf(text)), "1.234,5");
    FixPt::Translate(text, de, en);
    EXPECT_EQ(Ascii(CharsOf(text)), "1,234.5");
    FixPt::Translate(text, en, fr);
    EXPECT_EQ(CharsOf(text), unistring(u"1\u00A0234,5"));
}

// ---- Reference vectors ------------------------------------------------------------------------

TEST_F(NumberTextTest, MatchesPythonVectors)
{
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/numbertext_vectors.txt");
    ASSERT_TRUE(in.is_open());
    std::string line;
    int parses = 0, formats = 0, quotients = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            f.push_back(field);
        if (f[0] == "parse") {
            ASSERT_EQ(f.size(), 5u) << line;
            const Locale& locale = f[1] == "de" ? de : en;
            const FixPt v = ParseEverywhere(U(f[2]), locale, line);
            EXPECT_EQ(v.GetStatus(), std::stoi(f[3])) << line;
            EXPECT_TRUE(v == Plain(f[4])) << line << " gave " << v.GetPlainText();
            ++parses;
        } else if (f[0] == "format") {
            ASSERT_EQ(f.size(), 6u) << line;
            const Locale& locale = f[4] == "de" ? de : en;
            unistring out;
            Plain(f[1]).GetFormattedText(static_cast<unsigned short>(std::stoi(f[2], nullptr, 16)),
                                         std::stoi(f[3]), locale, out);
            EXPECT_EQ(Ascii(out), f[5]) << line;
            ++formats;
        } else if (f[0] == "quotient") {
            ASSERT_EQ(f.size(), 7u) << line;
            const Locale& locale = f[5] == "de" ? de : en;
            FixPt q(16);
            ASSERT_EQ(Plain(f[1]).Divide(Plain(f[2]), q), FixPt::kOK) << line;
            unistring out;
            q.GetFormattedText(static_cast<unsigned short>(std::stoi(f[3], nullptr, 16)), std::stoi(f[4]),
                               locale, out);
            EXPECT_EQ(Ascii(out), f[6]) << line;
            ++quotients;
        } else {
            ADD_FAILURE() << "unknown line " << line;
        }
    }
    EXPECT_GT(parses, 500);
    EXPECT_GT(formats, 1000);
    EXPECT_GT(quotients, 200);
}

} // namespace
} // namespace Vireo
