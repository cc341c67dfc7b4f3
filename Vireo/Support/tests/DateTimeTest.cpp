#include "Vireo/Support/DateTime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Vireo {
namespace {

// 2026-06-15 12:34:56.789012 UTC as microseconds since 1970.
constexpr long long kFixedNow = 1781526896789012LL;
long long gNow = kFixedNow;
long gOffsetSeconds = 0;

long long FixedClock()
{
    return gNow;
}
long FixedOffset(long long)
{
    return gOffsetSeconds;
}

// Pins "now" and the local time zone so that two-digit years and the clock are stable.
class DateTimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gNow = kFixedNow;
        gOffsetSeconds = 0;
        DateTime::sClock = &FixedClock;
        DateTime::sLocalOffset = &FixedOffset;
    }
    void TearDown() override
    {
        DateTime::sClock = &DateTime::SystemClock;
        DateTime::sLocalOffset = &DateTime::SystemLocalOffset;
    }
};

DateTime MakeDate(int y, int m, int d)
{
    DateTime v;
    v.SetDate(static_cast<short>(m), static_cast<short>(d), static_cast<short>(y), true);
    return v;
}

FixPt Num(const char* text)
{
    FixPt f;
    f.SetPlain(text);
    return f;
}

std::string Plain(const FixPt& f)
{
    std::string s = f.GetPlainText();
    // Drop trailing zero places for a readable comparison.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Python's datetime as the oracle

TEST_F(DateTimeTest, VectorsFromPythonDatetime)
{
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/datetime_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int counts[5] = {};
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        SCOPED_TRACE(line);
        if (kind == "D") {
            long long ordinal;
            int y, m, d, weekday, doy, sundayWeek, weeks[7];
            fields >> ordinal >> y >> m >> d >> weekday >> doy >> sundayWeek;
            for (int& w : weeks)
                fields >> w;
            DateTime v;
            v.SetDaysSinceEpoch(ordinal);
            ASSERT_EQ(v.year, y);
            ASSERT_EQ(v.month, m);
            ASSERT_EQ(v.day, d);
            EXPECT_EQ(v.status, DateTime::kStatusValid);
            EXPECT_EQ(MakeDate(y, m, d).GetDaysSinceEpoch(), ordinal);
            EXPECT_EQ(v.DayOfWeek(), weekday);
            EXPECT_EQ(v.DayOfYear(), doy);
            EXPECT_EQ(v.WeekOfYear(), sundayWeek);
            for (int first = 1; first <= 7; ++first)
                EXPECT_EQ(v.WeekOfYearFiscal(static_cast<short>(first)), weeks[first - 1])
                    << "first day " << first;
            ++counts[0];
        } else if (kind == "M") {
            int y, m, d, k, y2, m2, d2;
            fields >> y >> m >> d >> k >> y2 >> m2 >> d2;
            DateTime v = MakeDate(y, m + k, 1);
            ASSERT_EQ(v.NormalizeAsDate(), 0);
            v.day = static_cast<int16_t>(d);
            v.AdjustForEndOfRange();
            EXPECT_EQ(v.year, y2);
            EXPECT_EQ(v.month, m2);
            EXPECT_EQ(v.day, d2);
            ++counts[1];
        } else if (kind == "N") {
            int y, m, d, delta, y2, m2, d2;
            fields >> y >> m >> d >> delta >> y2 >> m2 >> d2;
            DateTime v = MakeDate(y, m, d + delta);
            EXPECT_EQ(v.NormalizeAsDate(), 0);
            EXPECT_EQ(v.year, y2);
            EXPECT_EQ(v.month, m2);
            EXPECT_EQ(v.day, d2);
            ++counts[2];
        } else if (kind == "T") {
            unsigned long long micro;
            int off, y, m, d, h, mi, s, us;
            fields >> micro >> off >> y >> m >> d >> h >> mi >> s >> us;
            DateTime v;
            v.SetMicroSecSinceEpoch(micro, static_cast<short>(off));
            EXPECT_EQ(v.year, y);
            EXPECT_EQ(v.month, m);
            EXPECT_EQ(v.day, d);
            EXPECT_EQ(v.hours, h);
            EXPECT_EQ(v.minutes, mi);
            EXPECT_EQ(v.seconds, s);
            EXPECT_EQ(v.microseconds, us);
            EXPECT_EQ(v.utcOffset, off);
            EXPECT_EQ(v.timeStyle, DateTime::kTimeOfDay);
            EXPECT_TRUE(v.IsValidTimeStamp());
            ++counts[3];
        } else if (kind == "S") {
            std::string text;
            int y, m, d, h, mi, s, us;
            fields >> text >> y >> m >> d >> h >> mi >> s >> us;
            const FixPt seconds = Num(text.c_str());
            DateTime v;
            v.SetSecondsSinceEpoch(seconds);
            EXPECT_EQ(v.year, y);
            EXPECT_EQ(v.month, m);
            EXPECT_EQ(v.day, d);
            EXPECT_EQ(v.hours, h);
            EXPECT_EQ(v.minutes, mi);
            EXPECT_EQ(v.seconds, s);
            EXPECT_EQ(v.microseconds, us);
            EXPECT_TRUE(v.GetSecondsSinceEpoch() == seconds) << Plain(v.GetSecondsSinceEpoch());
            ++counts[4];
        }
    }
    for (int c : counts)
        EXPECT_GT(c, 300);
}

// ---------------------------------------------------------------------------------------------
// Calendar

TEST_F(DateTimeTest, NewValueIsEmptyAndNeverSet)
{
    DateTime v;
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.status, DateTime::kStatusNeverSet);
    EXPECT_EQ(v.utcOffset, DateTime::kNoUTCOffset);
    EXPECT_EQ(v.fractionDigits, -6);
    EXPECT_EQ(v.timeStyle, DateTime::kTimeNone);
    EXPECT_TRUE(v.IsValidDate());
    EXPECT_TRUE(v.IsValidTimeStamp());
}

TEST_F(DateTimeTest, DayNumberLandmarks)
{
    EXPECT_EQ(MakeDate(1, 1, 1).GetDaysSinceEpoch(), 1);
    EXPECT_EQ(MakeDate(1970, 1, 1).GetDaysSinceEpoch(), 719163);
    EXPECT_EQ(MakeDate(0, 5, 5).GetDaysSinceEpoch(), 0);
    DateTime v;
    v.SetDaysSinceEpoch(719163);
    EXPECT_EQ(v.year, 1970);
    EXPECT_EQ(v.month, 1);
    EXPECT_EQ(v.day, 1);
    EXPECT_TRUE(v.HasDate());
    v.SetDaysSinceEpoch(0);
    EXPECT_EQ(v.year, 0);
    EXPECT_EQ(v.month, 0);
    EXPECT_EQ(v.day, 0);
    EXPECT_FALSE(v.HasDate());
    // The time part is left alone.
    DateTime t;
    t.SetTime(10, 20, 30, 5, true);
    t.SetDaysSinceEpoch(2);
    EXPECT_EQ(t.hours, 10);
    EXPECT_EQ(t.microseconds, 5);
    // Beyond the 16-bit year: no date, marked invalid rather than a wrapped year.
    DateTime far;
    far.SetDaysSinceEpoch(20000000);
    EXPECT_EQ(far.year, 0);
    EXPECT_EQ(far.status, DateTime::kStatusInvalid);
}

TEST_F(DateTimeTest, MonthLengthsAndWeekdays)
{
    EXPECT_EQ(DateTime::DaysPerMonth(2, 1900), 28);
    EXPECT_EQ(DateTime::DaysPerMonth(2, 2000), 29);
    EXPECT_EQ(DateTime::DaysPerMonth(2, 2100), 28);
    EXPECT_EQ(DateTime::DaysPerMonth(13, 2024), 31);
    EXPECT_EQ(DateTime::DaysPerMonth(0, 2024), 31);
    EXPECT_EQ(FirstDayOfYear(1900), 2);
    EXPECT_EQ(FirstDayOfYear(2000), 7);
    EXPECT_EQ(FirstDayOfYear(2001), 2);
    for (int y = 1; y <= 4000; ++y) {
        // Oracle: 1 January of year 1 was a Monday.
        const long long n = MakeDate(y, 1, 1).GetDaysSinceEpoch();
        ASSERT_EQ(FirstDayOfYear(y), static_cast<int>(n % 7) + 1) << y;
    }
    const DateTime d = MakeDate(2024, 3, 15);
    EXPECT_EQ(d.DayOfWeek(), 6);
    EXPECT_EQ(d.DayOfYear(), 75);
    EXPECT_EQ(MakeDate(2024, 1, 7).WeekOfYear(), 2);
    EXPECT_EQ(MakeDate(2021, 1, 1).WeekOfYearFiscal(2), 53);
    EXPECT_EQ(MakeDate(2021, 1, 4).WeekOfYearFiscal(2), 1);
    EXPECT_EQ(MakeDate(2024, 12, 30).WeekOfYearFiscal(2), 1);
    // Out-of-range first days wrap instead of reading outside the week.
    EXPECT_EQ(MakeDate(2021, 1, 4).WeekOfYearFiscal(9), 1);
}

TEST_F(DateTimeTest, NormalizeAsDateCarriesAndBorrows)
{
    struct Case
    {
        int y, m, d, y2, m2, d2, result;
    } cases[] = {
        {2024, 2, 31, 2024, 3, 2, 0},     {2024, 3, 0, 2024, 2, 29, 0},   {2023, 13, 1, 2024, 1, 1, 0},
        {2024, 0, 1, 2023, 12, 1, 0},     {2024, -12, 1, 2022, 12, 1, 0}, {2023, 3, -365, 2022, 2, 28, 0},
        {2000, 1, 32767, 2089, 9, 16, 0}, {4000, 12, 32, 4001, 1, 1, 14}, {1, 1, 0, 0, 12, 31, 14},
    };
    for (const Case& c : cases) {
        DateTime v = MakeDate(c.y, c.m, c.d);
        EXPECT_EQ(v.NormalizeAsDate(), c.result) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(v.year, c.y2);
        EXPECT_EQ(v.month, c.m2);
        EXPECT_EQ(v.day, c.d2);
    }
    DateTime none;
    EXPECT_EQ(none.NormalizeAsDate(), 14);
}

TEST_F(DateTimeTest, NormalizeAsDateCarriesHoursIntoDays)
{
    DateTime v = MakeDate(2024, 2, 28);
    v.SetTime(49, 0, 0, 0, false);
    EXPECT_EQ(v.NormalizeAsDate(), 0);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.day, 1);
    EXPECT_EQ(v.hours, 1);
    DateTime back = MakeDate(2024, 3, 1);
    back.SetTime(-1, 0, 0, -1, false);
    EXPECT_EQ(back.NormalizeAsDate(), 0);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hours, 22);
    EXPECT_EQ(back.minutes, 59);
    EXPECT_EQ(back.seconds, 59);
    EXPECT_EQ(back.microseconds, 999999);
    // Billions of hours settle in bounded time and report the year out of range.
    DateTime huge = MakeDate(2000, 1, 1);
    huge.SetTime(2147483647, 0, 0, 0, false);
    EXPECT_EQ(huge.NormalizeAsDate(), 14);
}

TEST_F(DateTimeTest, SetNormalizedDateFromNumbers)
{
    DateTime v;
    EXPECT_EQ(v.SetNormalizedDate(Num("2024"), Num("14"), Num("1.9")), 0);
    EXPECT_EQ(v.year, 2025);
    EXPECT_EQ(v.month, 2);
    EXPECT_EQ(v.day, 1);
    EXPECT_EQ(v.status, DateTime::kStatusValid);
    EXPECT_EQ(v.SetNormalizedDate(Num("2024"), Num("-1.5"), Num("10")), 0);
    EXPECT_EQ(v.year, 2023);
    EXPECT_EQ(v.month, 11);
    DateTime bad;
    EXPECT_EQ(bad.SetNormalizedDate(Num("2024"), Num("40000"), Num("1")), 14);
    EXPECT_EQ(bad.status, DateTime::kStatusInvalid);
    DateTime empty;
    EXPECT_EQ(empty.SetNormalizedDate(FixPt(), Num("1"), Num("1")), 14);
    FixPt error;
    error.SetError();
    EXPECT_EQ(empty.SetNormalizedDate(Num("2024"), error, Num("1")), 14);
}

// ---------------------------------------------------------------------------------------------
// Time components

TEST_F(DateTimeTest, SetTimeCarriesAndChoosesStyle)
{
    DateTime a;
    a.SetTime(0, 90, 0, 0, true);
    EXPECT_EQ(a.hours, 1);
    EXPECT_EQ(a.minutes, 30);
    EXPECT_EQ(a.timeStyle, DateTime::kTime24Hour);
    EXPECT_FALSE(a.IsEmpty());
    DateTime b;
    b.SetTime(25, 0, 0, 0, true);
    EXPECT_EQ(b.timeStyle, DateTime::kTimeElapsed);
    DateTime c;
    c.SetTime(0, -3, -125, 7, true);
    EXPECT_EQ(c.minutes, -5);
    EXPECT_EQ(c.seconds, -5);
    EXPECT_EQ(c.microseconds, 7);
    DateTime stamp = MakeDate(2024, 1, 1);
    stamp.SetTime(30, 0, 0, 0, true);
    EXPECT_EQ(stamp.timeStyle, DateTime::kTimeOfDay);
    DateTime over;
    over.SetTime(5000000000LL, 1, 2, 3, true);
    EXPECT_EQ(over.hours, 0);
    EXPECT_EQ(over.minutes, 0);
    EXPECT_EQ(over.seconds, 0);
    EXPECT_EQ(over.microseconds, 0);
    // Minutes that carry past the 32-bit hour count zero the time instead of wrapping.
    DateTime edge;
    edge.SetTime(2147483647, 600, 0, 0, true);
    EXPECT_EQ(edge.hours, 0);
}

TEST_F(DateTimeTest, MixedSignsNormaliseToOneSign)
{
    struct Case
    {
        int h, m, s, us;
        bool negative;
        int h2, m2, s2, us2;
    } cases[] = {
        {-1, 30, 0, 0, true, 0, -30, 0, 0},
        {1, -30, 0, 0, false, 0, 30, 0, 0},
        {0, 1, -1, 0, false, 0, 0, 59, 0},
        {0, 0, 1, -250000, false, 0, 0, 0, 750000},
        {-2, 0, 0, 500000, true, -1, -59, -59, -500000},
        {0, -1, 30, 0, true, 0, 0, -30, 0},
    };
    for (const Case& c : cases) {
        DateTime v;
        v.SetTime(0, 0, 0, 0, true);
        v.hours = c.h, v.minutes = static_cast<int16_t>(c.m), v.seconds = static_cast<int16_t>(c.s);
        v.microseconds = c.us;
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << "." << c.us);
        EXPECT_TRUE(v.HasMixedSigns());
        EXPECT_EQ(v.IsNegative(), c.negative);
        EXPECT_EQ(v.GetHour(), c.h2);
        EXPECT_EQ(v.GetMinute(), c.m2);
        EXPECT_EQ(v.GetSec(), c.s2);
        EXPECT_EQ(v.GetUSec(), c.us2);
        // Reading never changes the stored value.
        EXPECT_EQ(v.hours, c.h);
    }
    DateTime micro;
    micro.SetTime(0, 0, 0, -2500000, true);
    EXPECT_EQ(micro.NormalizeAsElaspedTime(), 0);
    EXPECT_EQ(micro.seconds, -2);
    EXPECT_EQ(micro.microseconds, -500000);
}

TEST_F(DateTimeTest, SetNormalizedTimeFromNumbers)
{
    struct Case
    {
        const char *h, *m, *s;
        int result, h2, m2, s2, us2;
    } cases[] = {
        {"1", "0", "-30.5", 0, 0, 59, 29, 500000},
        {"0", "0", "3725.25", 0, 1, 2, 5, 250000},
        {"1.5", "0", "0", 0, 1, 30, 0, 0},
        {"0", "-90", "0", 0, -1, -30, 0, 0},
        {"-1", "0", "0.000001", 0, 0, -59, -59, -999999},
        {"", "", "12", 0, 0, 0, 12, 0},
        {"3000000000", "0", "0", 14, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.m << " " << c.s);
        DateTime v;
        const FixPt h = *c.h ? Num(c.h) : FixPt(), m = *c.m ? Num(c.m) : FixPt();
        EXPECT_EQ(v.SetNormalizedTime(h, m, Num(c.s)), c.result);
        if (c.result != 0) {
            EXPECT_EQ(v.status, DateTime::kStatusInvalid);
            continue;
        }
        EXPECT_EQ(v.hours, c.h2);
        EXPECT_EQ(v.minutes, c.m2);
        EXPECT_EQ(v.seconds, c.s2);
        EXPECT_EQ(v.microseconds, c.us2);
    }
}

TEST_F(DateTimeTest, SecondsConversions)
{
    DateTime v;
    v.SetSecondsSinceEpoch(Num("86400.5"));
    EXPECT_EQ(v.year, 1);
    EXPECT_EQ(v.month, 1);
    EXPECT_EQ(v.day, 2);
    EXPECT_EQ(v.hours, 0);
    EXPECT_EQ(v.microseconds, 500000);
    EXPECT_EQ(v.timeStyle, DateTime::kTimeOfDay);
    EXPECT_EQ(Plain(v.GetSecondsSinceEpoch()), "86400.5");
    DateTime neg;
    neg.SetSecondsSinceEpoch(Num("-1"));
    EXPECT_EQ(neg.status, DateTime::kStatusInvalid);
    FixPt error;
    error.SetError();
    DateTime err;
    err.SetSecondsSinceEpoch(error);
    EXPECT_EQ(err.status, DateTime::kStatusInvalid);
    DateTime huge;
    huge.SetSecondsSinceEpoch(Num("1e30"));
    EXPECT_EQ(huge.status, DateTime::kStatusInvalid);

    DateTime t;
    t.SetSecsSinceMidnight(Num("-3725.125"));
    EXPECT_EQ(t.hours, -1);
    EXPECT_EQ(t.minutes, -2);
    EXPECT_EQ(t.seconds, -5);
    EXPECT_EQ(t.microseconds, -125000);
    EXPECT_TRUE(t.IsNegative());
    EXPECT_EQ(Plain(t.GetSecsSinceMidnight()), "-3725.125");
    EXPECT_EQ(Plain(t.GetSeconds()), "-5.125");
    EXPECT_EQ(t.GetSecsSinceMidnight().GetPrecision(), 16);
    EXPECT_EQ(t.GetSeconds().GetPrecision(), 16);
    DateTime big;
    big.SetSecsSinceMidnight(Num("7730941132800"));
    EXPECT_EQ(big.status, DateTime::kStatusInvalid);
    // A time alone is below one day after the epoch: no seconds since the epoch.
    DateTime timeOnly;
    timeOnly.SetTime(1, 0, 0, 0, true);
    EXPECT_TRUE(timeOnly.GetSecondsSinceEpoch().IsError());
}

TEST_F(DateTimeTest, ClockAndOffsets)
{
    gOffsetSeconds = 3600;
    DateTime now;
    now.NowMicroSec();
    EXPECT_EQ(now.year, 2026);
    EXPECT_EQ(now.month, 6);
    EXPECT_EQ(now.day, 15);
    EXPECT_EQ(now.hours, 13);
    EXPECT_EQ(now.minutes, 34);
    EXPECT_EQ(now.seconds, 56);
    EXPECT_EQ(now.microseconds, 789012);
    EXPECT_EQ(now.utcOffset, 60);
    EXPECT_EQ(now.timeStyle, DateTime::kTimeOfDay);
    EXPECT_EQ(now.status, DateTime::kStatusValid);
    DateTime whole;
    whole.Now();
    EXPECT_EQ(whole.microseconds, 0);
    EXPECT_EQ(DateTime::GetUTCOffset(), 60);
    EXPECT_EQ(DateTime::NowAsMicroSecSinceEpoch(), kFixedNow + DateTime::kUnixEpochMicroSec);
    // No offset given: the local offset is stored and applied.
    DateTime local;
    local.SetMicroSecSinceEpoch(static_cast<unsigned long long>(DateTime::NowAsMicroSecSinceEpoch()),
                                DateTime::kNoUTCOffset);
    EXPECT_EQ(local.hours, 13);
    EXPECT_EQ(local.utcOffset, 60);
    // Crossing a day boundary backwards with a negative offset.
    DateTime west;
    west.SetMicroSecSinceEpoch(
        static_cast<unsigned long long>(MakeDate(2024, 3, 1).GetDaysSinceEpoch() - 1) * 86400000000ULL, -480);
    EXPECT_EQ(west.month, 2);
    EXPECT_EQ(west.day, 29);
    EXPECT_EQ(west.hours, 16);
    EXPECT_EQ(west.utcOffset, -480);
    // A UTC instant is shown with the offset in force at that instant, not today's.
    DateTime::sLocalOffset = [](long long unixSeconds) -> long {
        return unixSeconds < 1700000000 ? 3600 : 7200;
    };
    DateTime winter;
    winter.SetMicroSecSinceEpoch(1600000000ULL * 1000000ULL + DateTime::kUnixEpochMicroSec,
                                 DateTime::kNoUTCOffset);
    EXPECT_EQ(winter.utcOffset, 60);
    EXPECT_EQ(winter.hours, 13); // 2020-09-13 12:26:40 UTC
    EXPECT_EQ(winter.minutes, 26);
    DateTime::sLocalOffset = &FixedOffset;
    DateTime beyond;
    beyond.SetMicroSecSinceEpoch(~0ULL, 0);
    EXPECT_EQ(beyond.status, DateTime::kStatusInvalid);
    // The system clock itself is near the present.
    EXPECT_GT(DateTime::SystemClock(), 1700000000000000LL);
}

// ---------------------------------------------------------------------------------------------
// Comparison, validity, years

TEST_F(DateTimeTest, Comparison)
{
    DateTime plain, marked, elapsed, empty, empty2;
    plain.SetTime(10, 0, 0, 0, true);
    marked.SetTime(10, 0, 0, 0, true);
    marked.timeStyle = DateTime::kTimeOfDay;
    elapsed.SetTime(10, 0, 0, 0, true);
    elapsed.timeStyle = DateTime::kTimeElapsed;
    EXPECT_TRUE(plain == marked);
    EXPECT_FALSE(elapsed == plain);
    EXPECT_FALSE(elapsed == marked);
    EXPECT_TRUE(empty == empty2);
    EXPECT_FALSE(empty == plain);
    EXPECT_TRUE(empty < plain);
    EXPECT_FALSE(plain < empty);
    EXPECT_FALSE(empty < empty2);
    EXPECT_TRUE(empty <= empty2);
    DateTime d1 = MakeDate(2024, 3, 15), d2 = MakeDate(2024, 3, 16);
    EXPECT_TRUE(d1 < d2);
    EXPECT_FALSE(d2 < d1);
    DateTime t1 = MakeDate(2024, 3, 15), t2 = MakeDate(2024, 3, 15);
    t1.SetTime(10, 0, 0, 1, true);
    t2.SetTime(10, 0, 0, 2, true);
    EXPECT_TRUE(t1 < t2);
    EXPECT_FALSE(t1 == t2);
    // The UTC offset is not compared.
    t2.microseconds = 1;
    t2.utcOffset = 60;
    EXPECT_TRUE(t1 == t2);
    DateTime bad1, bad2;
    bad1.Invalidate();
    bad2.Invalidate();
    EXPECT_TRUE(bad1 == bad2);
    EXPECT_FALSE(bad1 == d1);
}

TEST_F(DateTimeTest, Validity)
{
    EXPECT_TRUE(MakeDate(2024, 2, 29).IsValidDate());
    EXPECT_FALSE(MakeDate(2023, 2, 29).IsValidDate());
    EXPECT_FALSE(MakeDate(4001, 1, 1).IsValidDate());
    EXPECT_FALSE(MakeDate(2024, 4, 31).IsValidDate());
    EXPECT_TRUE(MakeDate(2023, 2, 29).IsMonthDayCombinationValid());
    EXPECT_FALSE(MakeDate(2023, 2, 30).IsMonthDayCombinationValid());
    DateTime late = MakeDate(2024, 1, 1);
    late.SetTime(23, 59, 59, 0, true);
    EXPECT_TRUE(late.IsValidTimeStamp());
    late.hours = 24;
    EXPECT_FALSE(late.IsMonthDayYearCombinationValid());
    DateTime dateOnly = MakeDate(2024, 1, 1);
    EXPECT_FALSE(dateOnly.IsValidTimeStamp());
    EXPECT_FALSE(dateOnly.IsValidTime());
    DateTime bad = MakeDate(2024, 1, 1);
    bad.Invalidate();
    EXPECT_FALSE(bad.IsValidDate());
    EXPECT_EQ(bad.utcOffset, DateTime::kNoUTCOffset);
    EXPECT_FALSE(bad.IsEmpty());

    DateTime end1 = MakeDate(2023, 2, 31), end2 = MakeDate(2024, 2, 30);
    end1.AdjustForEndOfRange();
    end2.AdjustForEndOfRange();
    EXPECT_EQ(end1.day, 28);
    EXPECT_EQ(end2.day, 29);
    DateTime end3 = MakeDate(2024, 13, 40);
    end3.SetTime(30, 0, 0, 0, false);
    end3.minutes = 75;
    end3.microseconds = 2000000;
    end3.AdjustForEndOfRange();
    EXPECT_EQ(end3.month, 12);
    EXPECT_EQ(end3.day, 31);
    EXPECT_EQ(end3.hours, 23);
    EXPECT_EQ(end3.minutes, 59);
    EXPECT_EQ(end3.microseconds, 999999);

    DateTime ms;
    ms.SetTime(0, 0, 1, -123456, true);
    ms.SetMSecOnly();
    EXPECT_EQ(ms.microseconds, -123000);
}

TEST_F(DateTimeTest, TwoDigitAndEraYears)
{
    struct Case
    {
        long long nowMicro;
        int in, out;
    } cases[] = {
        {kFixedNow, 56, 2056},
        {kFixedNow, 57, 1957},
        {kFixedNow, 0, 2000},
        {kFixedNow, 99, 1999},
        // 2085-07-01 UTC
        {3644784000000000LL, 14, 2114},
        {3644784000000000LL, 15, 2015},
    };
    for (const Case& c : cases) {
        gNow = c.nowMicro;
        int y = c.in;
        DateTime::AdjustTwoDigitYear(y);
        EXPECT_EQ(y, c.out) << c.in;
    }
    gNow = kFixedNow;
    struct Era
    {
        int in;
        char16_t letter;
        int digits, out;
    } eras[] = {{1, u'h', 1, 1989},  {64, u's', 2, 1989}, {1, u't', 1, 1912},
                {45, u'm', 2, 1912}, {30, u'x', 2, 2030}, {123, u'x', 3, 123}};
    for (const Era& e : eras) {
        int y = e.in;
        DateTime::DefaultAdjustEmperorYear(y, e.letter, e.digits);
        EXPECT_EQ(y, e.out);
    }
    EXPECT_TRUE(DateTime::DefaultIsEmperorYearLetter(u'h'));
    EXPECT_FALSE(DateTime::DefaultIsEmperorYearLetter(u'H'));
    EXPECT_FALSE(DateTime::DefaultIsEmperorYearLetter(u'x'));
}

TEST_F(DateTimeTest, ComponentsAndLogText)
{
    DateTime v = MakeDate(2024, 3, 5);
    v.SetTime(7, 8, 9, 123456, true);
    v.utcOffset = 60;
    EXPECT_EQ(v.AsUnistringLog(), unistring(u"2024-03-05 07:08:09.123 +0100"));
    v.utcOffset = -480;
    EXPECT_EQ(v.AsUnistringLog(), unistring(u"2024-03-05 07:08:09.123 -0800"));
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentYear), 2024);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentMonth), 3);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentDay), 5);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentHour), 7);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentMinute), 8);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentSecond), 9);
    EXPECT_EQ(v.GetComponentValue(DateTime::kComponentMicrosecond), 123456);
    EXPECT_EQ(v.GetComponentValue(static_cast<DateTime::DateComponent>(5)), 0);
    // The log line never exceeds its buffer, whatever the fields hold.
    DateTime wild;
    wild.SetTime(-2000000000, -59, -59, -999999, true);
    wild.year = -32768;
    wild.utcOffset = -32768;
    EXPECT_LE(wild.AsUnistringLog().size(), 29u);
}

} // namespace
} // namespace Vireo
