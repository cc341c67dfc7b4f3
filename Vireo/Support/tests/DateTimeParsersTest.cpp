#include "Vireo/Support/DateTimeParsers.h"

#include <gtest/gtest.h>

#include <string>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextIterator.h"

namespace Vireo {
namespace {

// 2026-06-15 12:34:56 UTC.
long long PinnedClock()
{
    return 1781526896000000LL;
}
long PinnedOffset(long long)
{
    return 0;
}

// Locale conventions spelled out, so each case states exactly what it reads and writes.
struct Conventions
{
    Locale::Type country = Locale::kType_English;
    int order = 0;
    char16_t dateSep = u'/';
    char16_t timeSep = u':';
    char16_t decimal = u'.';
    bool ampm = true;
    bool suffix = true;
    bool mustUseDateSep = false;
    bool mustUseSeconds = false;
    bool leadingZeros = true;
    const char16_t* am = u" AM";
    const char16_t* pm = u" PM";
    const char16_t* h24 = u"";
};

class TestInternational : public International
{
public:
    explicit TestInternational(const Conventions& c) : fC(c) {}
    Locale::Type GetCountryCode() const override { return fC.country; }
    int GetDateOrder() const override { return fC.order; }
    bool HourLeadingZero() const override { return fC.leadingZeros; }
    bool DayLeadingZero() const override { return fC.leadingZeros; }
    bool MonthLeadingZero() const override { return fC.leadingZeros; }
    bool AMPMFormat() const override { return fC.ampm; }
    bool MustUseDateSeparator() const override { return fC.mustUseDateSep; }
    char16_t GetDateSeparator() const override { return fC.dateSep; }
    char16_t GetTimeSeparator() const override { return fC.timeSep; }
    unistring GetAMString() const override { return fC.am; }
    unistring GetPMString() const override { return fC.pm; }
    unistring Get24HrString() const override { return fC.h24; }
    bool MustUseSeconds() const override { return fC.mustUseSeconds; }
    char16_t GetDecimalPoint() const override { return fC.decimal; }
    bool IsAMPMSuffix() const override { return fC.suffix; }

private:
    Conventions fC;
};

Conventions English()
{
    return Conventions();
}
Conventions German()
{
    Conventions c;
    c.country = Locale::kType_German;
    c.order = 1;
    c.dateSep = u'.';
    c.decimal = u',';
    c.ampm = false;
    c.h24 = u" Uhr";
    return c;
}
Conventions Korean()
{
    Conventions c;
    c.country = Locale::kType_Korean;
    c.order = 2;
    c.suffix = false;
    c.am = u"\uC624\uC804 ";
    c.pm = u"\uC624\uD6C4 ";
    return c;
}
Conventions Raw()
{
    Conventions c;
    c.country = Locale::kType_Unicode_Raw;
    c.order = 2;
    c.dateSep = u'-';
    c.mustUseDateSep = true;
    c.mustUseSeconds = true;
    c.ampm = false;
    return c;
}

class DateTimeParsersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DateTime::sClock = &PinnedClock;
        DateTime::sLocalOffset = &PinnedOffset;
    }
    void TearDown() override
    {
        DateTime::sClock = &DateTime::SystemClock;
        DateTime::sLocalOffset = &DateTime::SystemLocalOffset;
    }
};

int Parse(const Conventions& c, const std::u16string& text, DateTime& v,
          DateTime::Pre7Conversion conversion = DateTime::kConversionNone)
{
    const TestInternational intl(c);
    v = DateTime();
    DateTimeParsers<const char16_t*> parser(&v, conversion);
    return parser.Parse(text.data(), text.data() + text.size(), intl);
}

std::u16string Write(const Conventions& c, const DateTime& v)
{
    const TestInternational intl(c);
    unistring out;
    DateTimeAppenders<unistring>(&v).AppendTo(out, intl);
    return out;
}

std::string Narrow(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s)
        r += c < 0x80 ? static_cast<char>(c) : '#';
    return r;
}

struct Case
{
    const char16_t* text;
    int status;
    int year, month, day;
    int style;
    int h, m, s, us;
    const char16_t* written;
};

void Check(const Conventions& c, const Case& k,
           DateTime::Pre7Conversion conversion = DateTime::kConversionNone)
{
    SCOPED_TRACE(Narrow(k.text));
    DateTime v;
    EXPECT_EQ(Parse(c, k.text, v, conversion), k.status);
    EXPECT_EQ(v.status, k.status);
    if (k.status != DateTime::kStatusInvalid) {
        EXPECT_EQ(v.year, k.year);
        EXPECT_EQ(v.month, k.month);
        EXPECT_EQ(v.day, k.day);
        EXPECT_EQ(v.timeStyle, k.style);
        EXPECT_EQ(v.hours, k.h);
        EXPECT_EQ(v.minutes, k.m);
        EXPECT_EQ(v.seconds, k.s);
        EXPECT_EQ(v.microseconds, k.us);
    } else {
        EXPECT_FALSE(v.IsEmpty());
    }
    EXPECT_EQ(Narrow(Write(c, v)), Narrow(k.written));
}

TEST_F(DateTimeParsersTest, EnglishDatesTimesAndTimestamps)
{
    const Case cases[] = {
        {u"3/15/2024", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"3/15/24", 1, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"3/15/57", 1, 1957, 3, 15, 0, 0, 0, 0, 0, u"03/15/1957"},
        {u"3/15/824", 1, 824, 3, 15, 0, 0, 0, 0, 0, u"03/15/0824"},
        {u"3/15", 1, 2026, 3, 15, 0, 0, 0, 0, 0, u"03/15/2026"},
        {u"2024+03+15", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"3-15-2024", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03-15-2024"},
        {u"  3/15/2024  ", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"H31/4/30", 1, 2019, 4, 30, 0, 0, 0, 0, 0, u"04/30/2019"},
        {u"\uFF13/\uFF11\uFF15/\uFF12\uFF10\uFF12\uFF14", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"\u0663/\u0661\u0665/\u0662\u0660\u0662\u0664", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"03/15/2024"},
        {u"1:30 PM", 0, 0, 0, 0, 3, 13, 30, 0, 0, u"01:30 PM"},
        {u"1:30 pm", 0, 0, 0, 0, 3, 13, 30, 0, 0, u"01:30 PM"},
        {u"12:05 AM", 0, 0, 0, 0, 3, 0, 5, 0, 0, u"12:05 AM"},
        {u"13:30", 0, 0, 0, 0, 4, 13, 30, 0, 0, u"13:30:00"},
        {u"12 AM", 0, 0, 0, 0, 2, 0, 0, 0, 0, u"12 AM"},
        {u"5 PM", 0, 0, 0, 0, 2, 17, 0, 0, 0, u"05 PM"},
        {u"5", 0, 0, 0, 0, 1, 5, 0, 0, 0, u"05:00:00"},
        {u"25:00", 0, 0, 0, 0, 1, 25, 0, 0, 0, u"25:00:00"},
        {u"-1:30", 0, 0, 0, 0, 1, -1, -30, 0, 0, u"-01:30:00"},
        {u"- 5", 0, 0, 0, 0, 1, -5, 0, 0, 0, u"-05:00:00"},
        {u"90.5", 0, 0, 0, 0, 1, 0, 1, 30, 500000, u"00:01:30.5"},
        {u".25", 0, 0, 0, 0, 1, 0, 0, 0, 250000, u"00:00:00.25"},
        {u"1:30.5", 0, 0, 0, 0, 1, 0, 1, 30, 500000, u"00:01:30.5"},
        {u"10:15:30.25", 0, 0, 0, 0, 4, 10, 15, 30, 250000, u"10:15:30.25"},
        {u"10:15:30.1234567", 0, 0, 0, 0, 4, 10, 15, 30, 123456, u"10:15:30.123456"},
        {u"10:15:30 AM", 0, 0, 0, 0, 3, 10, 15, 30, 0, u"10:15:30 AM"},
        {u"2147483647:59:59", 0, 0, 0, 0, 1, 2147483647, 59, 59, 0, u"2147483647:59:59"},
        {u"3/15/2024 13:30", 0, 2024, 3, 15, 3, 13, 30, 0, 0, u"03/15/2024 01:30 PM"},
        {u"3/15/2024 1:30:45 AM", 0, 2024, 3, 15, 3, 1, 30, 45, 0, u"03/15/2024 01:30:45 AM"},
        {u"3/15/2024 24:00", 0, 2024, 3, 16, 3, 0, 0, 0, 0, u"03/16/2024 12:00 AM"},
        {u"2/29/2024 24:00:00", 0, 2024, 3, 1, 3, 0, 0, 0, 0, u"03/01/2024 12:00 AM"},
        {u"", 2, 0, 0, 0, 0, 0, 0, 0, 0, u""},
        {u"   ", 2, 0, 0, 0, 0, 0, 0, 0, 0, u""},
    };
    for (const Case& k : cases)
        Check(English(), k);
}

// Malformed and hostile text: every case fails cleanly with status 3 and writes "?".
TEST_F(DateTimeParsersTest, RejectsMalformedText)
{
    const char16_t* texts[] = {
        u"2024-03-15",
        u"2/30/2024",
        u"3/15/2024 5 PM",
        u"3/15/2024 25:00",
        u"3/15/2024 -1:00",
        u"3/15/2024 .5",
        u"3//2024",
        u"3/15/",
        u"/",
        u"abc",
        u"h",
        u"H/1/1",
        u"H",
        u"1/1/12345",
        u"65539/1/2024",
        u"3/65551/2024",
        u"99999999999:00",
        u"2147483647 PM",
        u"1:2:3:4:5",
        u"12:30 PMX",
        u"12:30 PM AM",
        u"3/15/2024 10:00 AM extra",
        u"13/1/2024",
        u"0/1/2024",
        u"1/1/0000",
        u"12/31/4000 24:00",
        u"1:-30",
        u"3/15/2024x",
        u"1/2/3/4",
        u"--1",
        u"1:30 -",
        u"\u00B2/1/2024",
    };
    for (const char16_t* t : texts) {
        SCOPED_TRACE(Narrow(t));
        DateTime v;
        EXPECT_EQ(Parse(English(), t, v), DateTime::kStatusInvalid);
        EXPECT_FALSE(v.IsEmpty());
        EXPECT_FALSE(v.IsValidDate() && v.IsValidTime());
        EXPECT_EQ(Narrow(Write(English(), v)), "?");
    }
}

TEST_F(DateTimeParsersTest, ConversionsOfOldDataAndLenientTimes)
{
    Check(English(), {u"3/15/24", 1, 1924, 3, 15, 0, 0, 0, 0, 0, u"03/15/1924"}, DateTime::kConversionPre7);
    Check(English(), {u"3/15/2024 5", 1, 2024, 3, 15, 1, 5, 0, 0, 0, u"03/15/2024 05:00:00"},
          DateTime::kConversionLenientTime);
    // Without the lenient conversion the same text is no timestamp.
    DateTime v;
    EXPECT_EQ(Parse(English(), u"3/15/2024 5", v), 3);
    // In the old-data conversion a single decimal point still separates a date.
    EXPECT_EQ(Parse(English(), u"3.15", v, DateTime::kConversionPre7), 1);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.day, 15);
}

TEST_F(DateTimeParsersTest, OtherLocaleConventions)
{
    const Case german[] = {
        {u"15.3.2024", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"15.03.2024"},
        {u"15/3/2024", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"15/03/2024"},
        {u"13:30 Uhr", 0, 0, 0, 0, 3, 13, 30, 0, 0, u"13:30 Uhr"},
        {u"5 uhr", 0, 0, 0, 0, 2, 5, 0, 0, 0, u"05 Uhr"},
        {u"1,5", 0, 0, 0, 0, 1, 0, 0, 1, 500000, u"00:00:01,5"},
        {u"15.3.2024 13:30", 0, 2024, 3, 15, 3, 13, 30, 0, 0, u"15.03.2024 13:30 Uhr"},
    };
    for (const Case& k : german)
        Check(German(), k);

    const Case korean[] = {
        {u"\uC624\uD6C4 1:30", 0, 0, 0, 0, 4, 13, 30, 0, 0, u"13:30:00"},
        {u"\uC624\uC804 12:10", 0, 0, 0, 0, 4, 0, 10, 0, 0, u"00:10:00"},
        {u"1:30 PM", 0, 0, 0, 0, 3, 13, 30, 0, 0, u"\uC624\uD6C4 01:30"},
        {u"2024/3/15 \uC624\uD6C4 1:30", 0, 2024, 3, 15, 3, 13, 30, 0, 0, u"2024/03/15 \uC624\uD6C4 01:30"},
        {u"5 PM", 0, 0, 0, 0, 2, 17, 0, 0, 0, u"\uC624\uD6C4 05"},
        {u"\uC624\uD6C4 1:30 PM", 3, 0, 0, 0, 0, 0, 0, 0, 0, u"?"},
    };
    for (const Case& k : korean)
        Check(Korean(), k);

    const Case raw[] = {
        {u"2024-03-15 13:30", 0, 2024, 3, 15, 3, 13, 30, 0, 0, u"2024-03-15 13:30:00"},
        {u"2024/3/15", 0, 2024, 3, 15, 0, 0, 0, 0, 0, u"2024-03-15"},
        {u"13:30", 0, 0, 0, 0, 4, 13, 30, 0, 0, u"13:30:00"},
        {u"25:00", 0, 0, 0, 0, 1, 25, 0, 0, 0, u"25:00:00"},
        {u"24:00", 0, 0, 0, 0, 4, 24, 0, 0, 0, u"24:00:00"},
        // The raw form writes an hour with its marker in full, so it reads back as a time of day.
        {u"5 PM", 0, 0, 0, 0, 2, 17, 0, 0, 0, u"17:00:00"},
    };
    for (const Case& k : raw)
        Check(Raw(), k);
}

TEST_F(DateTimeParsersTest, WritingForms)
{
    DateTime v;
    v.SetTime(13, 30, 0, 0, true);
    v.timeStyle = DateTime::kTimeOfDay;
    v.utcOffset = -480;
    EXPECT_EQ(Narrow(Write(English(), v)), "01:30 PM");
    v.showUTCOffset = 1;
    EXPECT_EQ(Narrow(Write(English(), v)), "01:30 -0800");
    v.seconds = 5;
    EXPECT_EQ(Narrow(Write(English(), v)), "01:30:05 -0800");
    v.utcOffset = 330;
    EXPECT_EQ(Narrow(Write(English(), v)), "01:30:05 +0530");

    struct Fraction
    {
        int us, digits;
        const char* written;
    } fractions[] = {
        {250000, -6, "10:00:00.25"}, {250000, 3, "10:00:00.250"}, {250000, 0, "10:00:00"},
        {0, -6, "10:00:00"},         {0, 2, "10:00:00.00"},       {123456, 9, "10:00:00.123456"},
        {5, -6, "10:00:00.000005"},  {5, -2, "10:00:00.0"},
    };
    for (const Fraction& f : fractions) {
        DateTime t;
        t.SetTime(10, 0, 0, f.us, true);
        t.fractionDigits = f.digits;
        EXPECT_EQ(Narrow(Write(English(), t)), f.written) << f.us << " " << f.digits;
    }
    // Time of day: fraction digits appear with the seconds even when seconds are not required.
    DateTime tod;
    tod.SetTime(9, 5, 0, 500000, true);
    tod.timeStyle = DateTime::kTimeOfDay;
    EXPECT_EQ(Narrow(Write(English(), tod)), "09:05:00.5 AM");
    Conventions noZero = English();
    noZero.leadingZeros = false;
    DateTime d;
    d.SetDate(3, 5, 824, true);
    EXPECT_EQ(Narrow(Write(noZero, d)), "3/5/0824");
    Conventions mustSep = English();
    mustSep.mustUseDateSep = true;
    d.dateSeparator = u'-';
    EXPECT_EQ(Narrow(Write(mustSep, d)), "03/05/0824");
    // Microseconds stored beyond a second are carried when written.
    DateTime over;
    over.SetTime(0, 0, 1, 2500000, true);
    EXPECT_EQ(Narrow(Write(English(), over)), "00:00:03.5");
    // Empty, date-less and time-less, and invalid values.
    DateTime empty;
    EXPECT_EQ(Narrow(Write(English(), empty)), "");
    DateTime bare;
    bare.SetDate(0, 0, 0, true);
    EXPECT_EQ(Narrow(Write(English(), bare)), "?");
    DateTime inv;
    inv.SetTime(1, 0, 0, 0, true);
    inv.status = DateTime::kStatusInvalid;
    EXPECT_EQ(Narrow(Write(English(), inv)), "?");
}

TEST_F(DateTimeParsersTest, RoundTripsThroughText)
{
    const Conventions locales[] = {English(), German(), Korean(), Raw()};
    for (const Conventions& c : locales) {
        for (int y : {1, 99, 1900, 2000, 2024, 4000})
            for (int m : {1, 2, 12})
                for (int h : {0, 1, 11, 12, 13, 23})
                    for (int s : {0, 7}) {
                        DateTime v;
                        v.SetDate(static_cast<short>(m), static_cast<short>(m == 2 ? 28 : 31),
                                  static_cast<short>(y));
                        v.SetTime(h, 59, s, s * 1000, true);
                        const std::u16string text = Write(c, v);
                        DateTime back;
                        EXPECT_LE(Parse(c, text, back), 1) << Narrow(text);
                        EXPECT_TRUE(back == v) << Narrow(text) << " country " << c.country;
                    }
    }
}

// Random text over the characters that matter to the parser: never a crash, a status from the
// four known ones, and whatever parses is written back as text that parses to the same value.
TEST_F(DateTimeParsersTest, RandomTextParsesSafelyAndRoundTrips)
{
    const char16_t alphabet[] = u"0123456789012345/:.,-+ AMPmpHhx\u3000\uFF11\u0663\u30FC";
    const size_t size = sizeof alphabet / sizeof alphabet[0] - 1;
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const Conventions locales[] = {English(), German(), Korean(), Raw()};
    int parsed = 0;
    for (int i = 0; i < 40000; ++i) {
        std::u16string text;
        const unsigned length = next() % 16;
        for (unsigned k = 0; k < length; ++k)
            text.push_back(alphabet[next() % size]);
        const Conventions& c = locales[i % 4];
        DateTime v;
        const int status = Parse(c, text, v);
        ASSERT_TRUE(status >= 0 && status <= 3) << Narrow(text);
        if (status > 1) continue;
        ++parsed;
        const std::u16string written = Write(c, v);
        DateTime back;
        EXPECT_LE(Parse(c, written, back), 1) << Narrow(text) << " -> " << Narrow(written);
        // An elapsed time and a plain time are written alike; the moment must survive.
        EXPECT_TRUE(back.hasDate == v.hasDate && back.GetDaysSinceEpoch() == v.GetDaysSinceEpoch() &&
                    back.GetMicroSecsSinceMidnight() == v.GetMicroSecsSinceMidnight() &&
                    (back.timeStyle == DateTime::kTimeNone) == (v.timeStyle == DateTime::kTimeNone))
            << Narrow(text) << " -> " << Narrow(written) << " country " << c.country;
    }
    EXPECT_GT(parsed, 1000);
}

TEST_F(DateTimeParsersTest, TextBufferIteratorsFollowTheSameRules)
{
    const std::u16string text = u"3/15/2024 1:30 PM";
    TextBuffer buffer;
    ASSERT_FALSE(buffer.Set(text.data(), static_cast<unsigned>(text.size())));
    const TextBuffer& readOnly = buffer;
    DateTime v;
    const TestInternational intl(English());
    DateTimeParsers<TextBuffer::const_iterator> parser(&v, DateTime::kConversionNone);
    EXPECT_EQ(parser.Parse(readOnly.begin(), readOnly.end(), intl), 0);
    EXPECT_EQ(v.year, 2024);
    EXPECT_EQ(v.hours, 13);
    EXPECT_EQ(v.timeStyle, DateTime::kTimeOfDay);
}

TEST_F(DateTimeParsersTest, SetGetTextAndTranslateWithLocales)
{
    const Locale raw(Locale::kType_Unicode_Raw);
    DateTime v;
    EXPECT_EQ(v.Set(unistring(u"2024-03-15 13:30:05"), raw), 0);
    EXPECT_TRUE(v.IsValidTimeStamp());
    unistring text;
    v.GetText(text, raw);
    EXPECT_EQ(Narrow(text), "2024-03-15 13:30:05");
    EXPECT_EQ(v.Set(unistring(u"   "), raw), 2);
    EXPECT_TRUE(v.IsEmpty());
    v.GetText(text, raw);
    EXPECT_TRUE(text.empty());
    unistring out;
    DateTime::Translate(unistring(u"not a date"), out, raw, raw);
    EXPECT_EQ(Narrow(out), "not a date");
    DateTime::Translate(unistring(u"2024/3/5"), out, raw, raw);
    EXPECT_EQ(Narrow(out), "2024-03-05");
    const Locale english(Locale::kType_English);
    DateTime::Translate(unistring(u"3/15/2024 13:30"), out, english, english);
    EXPECT_EQ(Narrow(out), "03/15/2024 01:30 PM");
    DateTime::Translate(unistring(u"3/15/2024 13:30"), out, english, raw);
    EXPECT_EQ(Narrow(out), "2024-03-15 13:30:00");
    // The typed separator travels with the value; English does not insist on its own.
    DateTime::Translate(unistring(u"2024-03-15"), out, raw, english);
    EXPECT_EQ(Narrow(out), "03-15-2024");
    DateTime::Translate(unistring(u"2024+3+15"), out, raw, english);
    EXPECT_EQ(Narrow(out), "03/15/2024");
}

// The same characters as a plain text and as one whose every unit has its own style.
Text StyledText(const unistring& units, bool styled)
{
    Text t(units);
    for (unsigned i = 0; styled && i < units.size(); ++i) {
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

void ExpectSameValue(const DateTime& a, const DateTime& b)
{
    EXPECT_EQ(a.year, b.year);
    EXPECT_EQ(a.month, b.month);
    EXPECT_EQ(a.day, b.day);
    EXPECT_EQ(a.utcOffset, b.utcOffset);
    EXPECT_EQ(a.hours, b.hours);
    EXPECT_EQ(a.minutes, b.minutes);
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.microseconds, b.microseconds);
    EXPECT_EQ(a.isEmpty, b.isEmpty);
    EXPECT_EQ(a.fractionDigits, b.fractionDigits);
    EXPECT_EQ(a.hasDate, b.hasDate);
    EXPECT_EQ(a.timeStyle, b.timeStyle);
    EXPECT_EQ(a.dateSeparator, b.dateSeparator);
    EXPECT_EQ(a.status, b.status);
}

const char16_t* const kDateTexts[] = {
    u"3/15/2024",
    u"3/15/24",
    u"3/15",
    u"2024+03+15",
    u"2024-03-15",
    u"H31/4/30",
    u"1:30 PM",
    u"13:30",
    u"12 AM",
    u"25:00",
    u"-1:30",
    u"90.5",
    u"10:15:30.25",
    u"3/15/2024 13:30",
    u"3/15/2024 24:00",
    u"3/15/2024 5 PM",
    u"2/30/2024",
    u"",
    u"   ",
    u"1,5",
    u"\uFF13/\uFF11\uFF15/2024",
    u"2024-03-15 13:30:05",
    u"2024/3/5",
    u"not a date",
    u"12:00:00.000001",
    u"\t3/15/2024\u3000",
};

TEST_F(DateTimeParsersTest, StyledTextReadsAndWritesLikeItsCharacters)
{
    const Locale english(Locale::kType_English);
    const Locale raw(Locale::kType_Unicode_Raw);
    for (const char16_t* units : kDateTexts) {
        for (const Locale* locale : {&english, &raw}) {
            SCOPED_TRACE(Narrow(units));
            DateTime expected;
            const int status = expected.Set(unistring(units), *locale);
            unistring written;
            expected.GetText(written, *locale);
            for (bool styled : {false, true}) {
                DateTime value;
                value.SetDate(1, 2, 2003);
                EXPECT_EQ(value.Set(StyledText(units, styled), *locale), status);
                ExpectSameValue(value, expected);
                Text out = StyledText(u"old text", true);
                value.GetText(out, *locale);
                EXPECT_EQ(CharsOf(out), written);
                EXPECT_EQ(out.CountCharacterStyleRuns(), 0u);
            }
        }
    }
}

TEST_F(DateTimeParsersTest, IteratorReadsEachValueLikeItsCharacters)
{
    const Locale english(Locale::kType_English);
    const Locale raw(Locale::kType_Unicode_Raw);
    std::vector<unistring> lines(std::begin(kDateTexts), std::end(kDateTexts));
    unistring joined;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) joined.push_back(k % 2 ? u'\r' : u'\n');
        joined += lines[k];
    }
    const Text styled = StyledText(joined, true);
    TextBuffer bare;
    bare.Set(joined.data(), static_cast<unsigned>(joined.size()));
    for (const Locale* locale : {&english, &raw}) {
        for (TextIterator it : {TextIterator(styled, *locale), TextIterator(bare, *locale)}) {
            size_t k = 0;
            while (it.GetNextValue()) {
                ASSERT_LT(k, lines.size());
                SCOPED_TRACE(Narrow(lines[k]));
                DateTime expected;
                const int status = expected.Set(lines[k], *locale);
                DateTime value;
                value.SetDate(1, 2, 2003);
                EXPECT_EQ(value.Set(it), status);
                ExpectSameValue(value, expected);
                ++k;
            }
            EXPECT_EQ(k, lines.size());
        }
    }
    // Past the last value nothing is read: the value is empty.
    TextIterator it(styled, english);
    it.GetEnd();
    DateTime value;
    value.SetDate(1, 2, 2003);
    EXPECT_EQ(value.Set(it), DateTime::kStatusNeverSet);
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(DateTimeParsersTest, StyledTextTranslatesLikeAString)
{
    const Locale english(Locale::kType_English);
    const Locale raw(Locale::kType_Unicode_Raw);
    for (const char16_t* units : kDateTexts) {
        for (const Locale* from : {&english, &raw}) {
            for (const Locale* to : {&english, &raw}) {
                SCOPED_TRACE(Narrow(units));
                unistring expected;
                DateTime::Translate(unistring(units), expected, *from, *to);
                const Text in = StyledText(units, true);
                Text out;
                DateTime::Translate(in, out, *from, *to);
                EXPECT_EQ(CharsOf(out), expected);
                DateTime check;
                if (check.Set(in, *from) == DateTime::kStatusInvalid) {
                    // Text that is no date is kept as it was, styles and all.
                    EXPECT_EQ(out.CountCharacterStyleRuns(), in.CountCharacterStyleRuns());
                    for (unsigned i = 0; i < in.GetLength(); ++i) {
                        CharacterStyle a, b;
                        in.GetStyle(a, i);
                        out.GetStyle(b, i);
                        EXPECT_EQ(a.fSize, b.fSize) << i;
                    }
                }
                // Translating a text into itself gives the same.
                Text same = StyledText(units, true);
                DateTime::Translate(same, same, *from, *to);
                EXPECT_EQ(CharsOf(same), expected);
            }
        }
    }
}

} // namespace
} // namespace Vireo
