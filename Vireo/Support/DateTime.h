// DateTime: the one value type for dates, times of day, elapsed times and timestamps, with
// microseconds and an optional offset from UTC. It carries the calendar arithmetic of the
// system: the proleptic Gregorian calendar for the years 1 to 4000 (day 1 is 1 January of
// year 1), week numbers and days of the week, carrying of out-of-range components, and the
// conversions to and from seconds and microseconds since 1 January of year 1. All of it is
// integer arithmetic; seconds travel as FixPt numbers. Text forms live in DateTimeParsers.
//
// Thread-safety: a plain value without locking. The clock and era hooks are process-wide
// function pointers meant to be set once (or by tests) before any thread uses them.
#pragma once

#include <cstdint>

#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class Locale;
class Text;
class TextIterator;

class DateTime
{
public:
    enum TimeStyle : int32_t {
        kTimeNone = 0,
        kTimeElapsed = 1,
        kTimeHourOnly = 2,
        kTimeOfDay = 3,
        kTime24Hour = 4
    };

    enum DateComponent : int32_t {
        kComponentYear = 1,
        kComponentMonth = 2,
        kComponentDay = 3,
        kComponentHour = 4,
        kComponentMinute = 6,
        kComponentSecond = 7,
        kComponentMicrosecond = 8
    };

    // 0 normal, 1 the conversion of old two-digit-year data, 2 lenient time styles.
    enum Pre7Conversion : int32_t { kConversionNone = 0, kConversionPre7 = 1, kConversionLenientTime = 2 };

    enum Status : int32_t {
        kStatusValid = 0,
        kStatusInterpreted = 1,
        kStatusNeverSet = 2,
        kStatusInvalid = 3
    };

    static constexpr int16_t kNoUTCOffset = 0x7FFF;
    static constexpr char16_t kNotEmperorYear = 0;
    static constexpr int kMaxYear = 4000;
    // Microseconds from 1 January of year 1 to 1 January 1970.
    static constexpr long long kUnixEpochMicroSec = 62135596800000000LL;

    using IsEmperorYearLetterHook = bool (*)(char16_t letter);
    using AdjustEmperorYearHook = void (*)(int& year, char16_t letter, int digitCount);
    // Microseconds since 1 January 1970, UTC.
    using ClockHook = long long (*)();
    // Seconds east of UTC of local time at the given Unix second.
    using LocalOffsetHook = long (*)(long long unixSeconds);

    static IsEmperorYearLetterHook sIsEmperorYearLetter;
    static AdjustEmperorYearHook sAdjustEmperorYear;
    // The clock behind Now, the current year of two-digit years and the local offset; tests
    // replace them to pin "now" and the time zone.
    static ClockHook sClock;
    static LocalOffsetHook sLocalOffset;
    static long long SystemClock();
    static long SystemLocalOffset(long long unixSeconds);

    static const int16_t sDaysPerMonth[12];
    static const int16_t sPastDays[12];
    static const int8_t sStartDay[28];

    DateTime() noexcept = default;

    // Setting.
    void SetDate(short month, short day, short year, bool reset = true);
    void SetTime(long long hours, int minutes, int seconds, int microseconds, bool reset = true);
    int SetNormalizedDate(const FixPt& year, const FixPt& month, const FixPt& day);
    int SetNormalizedTime(const FixPt& hours, const FixPt& minutes, const FixPt& seconds);
    void SetDaysSinceEpoch(long long dayNumber);
    void SetSecsSinceMidnight(const FixPt& seconds);
    void SetSecondsSinceEpoch(const FixPt& seconds);
    void SetMicroSecSinceEpoch(unsigned long long microseconds, short utcOffset);
    void Now();
    void NowMicroSec();
    static int GetUTCOffset();
    static long long NowAsMicroSecSinceEpoch();
    void Invalidate();
    void SetMSecOnly();
    void AdjustForEndOfRange();

    // Calendar.
    long long GetDaysSinceEpoch() const;
    int DayOfYear() const;
    int DayOfWeek() const;
    int WeekOfYear() const;
    int WeekOfYearFiscal(short firstDayOfWeek) const;
    static int DaysPerMonth(int month, int year);
    static bool IsLeapYear(int year);

    // Time components, normalised first when their signs are mixed.
    int GetHour() const;
    int GetMinute() const;
    int GetSec() const;
    int GetUSec() const;
    int GetComponentValue(DateComponent component) const;
    FixPt GetSeconds() const;
    FixPt GetSecsSinceMidnight() const;
    FixPt GetSecondsSinceEpoch() const;
    // The time part in microseconds, exact for every stored combination.
    long long GetMicroSecsSinceMidnight() const;

    bool HasMixedSigns() const;
    bool IsNegative() const;
    int NormalizeAsElaspedTime();
    int NormalizeAsDate();

    bool IsValidDate() const;
    bool IsValidTime() const;
    bool IsValidTimeStamp() const;
    bool IsValidTimeOfDay() const;
    bool IsMonthDayCombinationValid() const;
    bool IsMonthDayYearCombinationValid() const;

    bool operator==(const DateTime& other) const;
    bool operator!=(const DateTime& other) const { return !(*this == other); }
    bool operator<(const DateTime& other) const;
    bool operator<=(const DateTime& other) const;

    static void AdjustTwoDigitYear(int& year);
    static bool DefaultIsEmperorYearLetter(char16_t letter);
    static void DefaultAdjustEmperorYear(int& year, char16_t letter, int digitCount);

    unistring AsUnistringLog() const;

    // Text (DateTimeParsers.cpp).
    int Set(const unistring& text, const Locale& locale, Pre7Conversion conversion = kConversionNone);
    void GetText(unistring& out, const Locale& locale) const;
    // A text that does not parse under `from` is copied unchanged.
    static void Translate(const unistring& in, unistring& out, const Locale& from, const Locale& to);
    // The same over the characters of a styled text (conversion 0); what is written is plain
    // text with the target's default styles, and a text that does not parse keeps its styles.
    int Set(const Text& text, const Locale& locale);
    // The range of the iterator's current value, under the iterator's own rules.
    int Set(const TextIterator& iterator);
    void GetText(Text& out, const Locale& locale) const;
    static void Translate(const Text& in, Text& out, const Locale& from, const Locale& to);

    bool IsEmpty() const noexcept { return isEmpty != 0; }
    bool HasDate() const noexcept { return hasDate != 0; }
    Status GetStatus() const noexcept { return static_cast<Status>(status); }
    TimeStyle GetTimeStyle() const noexcept { return static_cast<TimeStyle>(timeStyle); }

    // The fields, in their order; plain data like the value itself.
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t utcOffset = kNoUTCOffset;
    int32_t hours = 0;
    int16_t minutes = 0;
    int16_t seconds = 0;
    int32_t microseconds = 0;
    uint8_t isEmpty = 1;
    uint8_t showUTCOffset = 0;
    int32_t fractionDigits = -6;
    uint32_t hasDate = 0;
    int32_t timeStyle = kTimeNone;
    char16_t dateSeparator = 0;
    int32_t status = kStatusNeverSet;

private:
    // Sets the date from a day number without touching status or the empty mark.
    void StoreDayNumber(long long dayNumber);
    // Sets date and time from microseconds since year 1 (a timestamp, reset).
    void StoreMicroSec(long long microSinceYear1);
    // Adds minutes to the time and carries the result through the date.
    void ShiftMinutes(int offsetMinutes);
};

// The day of the week of 1 January, 1 Sunday to 7 Saturday.
int FirstDayOfYear(int year);

// "AM" and "PM", the plain markers every 12-hour locale also accepts after a time.
extern const unistring sENG_AM;
extern const unistring sENG_PM;

} // namespace Vireo
