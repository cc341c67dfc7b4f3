#include "Vireo/Support/DateTime.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace Vireo {

const int16_t DateTime::sDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int16_t DateTime::sPastDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int8_t DateTime::sStartDay[28] = {6, 1, 2, 3, 4, 6, 0, 1, 2, 4, 5, 6, 0, 2,
                                        3, 4, 5, 0, 1, 2, 3, 5, 6, 0, 1, 3, 4, 5};

DateTime::IsEmperorYearLetterHook DateTime::sIsEmperorYearLetter = &DateTime::DefaultIsEmperorYearLetter;
DateTime::AdjustEmperorYearHook DateTime::sAdjustEmperorYear = &DateTime::DefaultAdjustEmperorYear;
DateTime::ClockHook DateTime::sClock = &DateTime::SystemClock;
DateTime::LocalOffsetHook DateTime::sLocalOffset = &DateTime::SystemLocalOffset;

const unistring sENG_AM(u"AM");
const unistring sENG_PM(u"PM");

namespace {

constexpr long long kMicroPerSecond = 1000000LL;
constexpr long long kMicroPerDay = 86400LL * kMicroPerSecond;
constexpr long long kInt32Min = std::numeric_limits<int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();
// The last day number whose year still fits the 16-bit year field (31 December 32767).
constexpr long long kLastDayNumber = 365LL * 32767 + 32767 / 4 - 32767 / 100 + 32767 / 400;

long long FloorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A FixPt read as sign, whole part and the first nine decimal places. `huge` marks a whole part
// of 9 * 10^18 or more, beyond any date or time this type holds.
struct Decimal
{
    bool number = false;
    bool negative = false;
    bool huge = false;
    unsigned long long whole = 0;
    uint32_t nanos = 0;
};

Decimal ReadDecimal(const FixPt& f)
{
    Decimal d;
    d.number = !f.IsEmpty() && f.GetStatus() != FixPt::kNoNumber && f.GetStatus() != FixPt::kErrorValue;
    if (f.IsEmpty() || f.IsError()) return d;
    d.huge = f.GetIntUsed() > 3 || f.GetDigit(2) > 8;
    if (!d.huge)
        d.whole = static_cast<unsigned long long>(f.GetDigit(2)) * 1000000000000000000ULL +
                  static_cast<unsigned long long>(f.GetDigit(1)) * 1000000000ULL + f.GetDigit(0);
    d.nanos = f.GetDigit(-1);
    d.negative = f.IsNegative() && (d.huge || d.whole != 0 || d.nanos != 0 || !f.IsZero());
    return d;
}

// A precision-16 number of microseconds / 10^6, built from its exact decimal text.
FixPt MicroToFixPt(long long micro)
{
    const bool negative = micro < 0;
    const unsigned long long m =
        negative ? 0ULL - static_cast<unsigned long long>(micro) : static_cast<unsigned long long>(micro);
    std::string text = negative ? "-" : "";
    text += std::to_string(m / 1000000ULL);
    std::string fraction = std::to_string(m % 1000000ULL);
    text += '.';
    text += std::string(6 - fraction.size(), '0') + fraction;
    FixPt result;
    result.SetPlain(text);
    return result;
}

int DaysInYear(long long year)
{
    return DateTime::IsLeapYear(static_cast<int>(year)) ? 366 : 365;
}

// The components being carried, wide enough that no intermediate step overflows.
struct Fields
{
    long long year, month, day, h, m, s, us;
};

// Carries `low` into `high` with base `base`. A negative low borrows from high only when
// `mayBorrow`; otherwise whole negative units still move toward zero so that no component
// is left at or beyond its base.
void CarryUnit(long long& low, long long& high, long long base, bool mayBorrow)
{
    if (low < 0) {
        if (mayBorrow) {
            high += low / base - 1;
            low = base - ((-low) % base);
        } else if (low <= -base) {
            high += low / base;
            low %= base;
        }
    }
    if (low >= base) {
        high += low / base;
        low %= base;
    }
}

void NormalizeTime(Fields& f)
{
    const bool withDate = f.year != 0;
    CarryUnit(f.us, f.s, kMicroPerSecond, withDate || f.s > 0 || f.m > 0 || f.h > 0);
    CarryUnit(f.s, f.m, 60, withDate || f.m > 0 || f.h > 0);
    CarryUnit(f.m, f.h, 60, withDate || f.h > 0);
    if (withDate) {
        f.day += FloorDiv(f.h, 24);
        f.h -= FloorDiv(f.h, 24) * 24;
        return;
    }
    // An elapsed time whose leading component is negative ends with every component negative.
    const long long parts[4] = {f.h, f.m, f.s, f.us};
    int top = 0;
    while (top < 4 && parts[top] == 0)
        ++top;
    if (top == 4 || parts[top] > 0) return;
    bool lowerPositive = false;
    for (int i = top + 1; i < 4; ++i)
        lowerPositive = lowerPositive || parts[i] > 0;
    if (!lowerPositive) return;
    Fields n = f;
    n.h = -f.h, n.m = -f.m, n.s = -f.s, n.us = -f.us;
    NormalizeTime(n);
    f.h = -n.h, f.m = -n.m, f.s = -n.s, f.us = -n.us;
}

// Stores clamped to the field's range; false when the value did not fit.
template <typename T> bool StoreField(T& field, long long value)
{
    const long long lo = std::numeric_limits<T>::min();
    const long long hi = std::numeric_limits<T>::max();
    field = static_cast<T>(value < lo ? lo : (value > hi ? hi : value));
    return value >= lo && value <= hi;
}

int CurrentLocalYear()
{
    DateTime now;
    now.NowMicroSec();
    return now.year;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Clock

long long DateTime::SystemClock()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * kMicroPerSecond + ts.tv_nsec / 1000;
}

long DateTime::SystemLocalOffset(long long unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

void DateTime::NowMicroSec()
{
    const long long now = sClock();
    const long offsetSeconds = sLocalOffset(FloorDiv(now, kMicroPerSecond));
    StoreMicroSec(now + static_cast<long long>(offsetSeconds) * kMicroPerSecond + kUnixEpochMicroSec);
    utcOffset = static_cast<int16_t>(offsetSeconds / 60);
    isEmpty = 0;
    status = kStatusValid;
    hasDate = 1;
    timeStyle = kTimeOfDay;
}

void DateTime::Now()
{
    NowMicroSec();
    microseconds = 0;
}

int DateTime::GetUTCOffset()
{
    return static_cast<int>(sLocalOffset(FloorDiv(sClock(), kMicroPerSecond)) / 60);
}

long long DateTime::NowAsMicroSecSinceEpoch()
{
    return sClock() + kUnixEpochMicroSec;
}

// ---------------------------------------------------------------------------------------------
// Calendar

bool DateTime::IsLeapYear(int y)
{
    long long v = y < 0 ? 1LL - y : y;
    return (v % 4 == 0 && v % 100 != 0) || v % 400 == 0;
}

int DateTime::DaysPerMonth(int m, int y)
{
    if (m < 1 || m > 12) return 31;
    if (m == 2 && IsLeapYear(y)) return 29;
    return sDaysPerMonth[m - 1];
}

int FirstDayOfYear(int y)
{
    int d = DateTime::sStartDay[((y % 28 - 12 * (y / 100 - y / 400) + 5600) % 28 + 28) % 28] + 1;
    if (y % 100 == 0 && y % 400 != 0) d = (d % 7) + 1;
    return d;
}

int DateTime::DayOfYear() const
{
    if (month < 1 || month > 12) return day;
    return day + sPastDays[month - 1] + ((month >= 3 && IsLeapYear(year)) ? 1 : 0);
}

long long DateTime::GetDaysSinceEpoch() const
{
    if (year < 1) return 0;
    const long long y = year - 1;
    return 365 * y + y / 4 - y / 100 + y / 400 + DayOfYear();
}

int DateTime::DayOfWeek() const
{
    const int v = (FirstDayOfYear(year) + DayOfYear() - 2) % 7;
    return (v < 0 ? v + 7 : v) + 1;
}

int DateTime::WeekOfYear() const
{
    return (DayOfYear() - 1 + FirstDayOfYear(year) - 1) / 7 + 1;
}

int DateTime::WeekOfYearFiscal(short firstDayOfWeek) const
{
    const int first = ((firstDayOfWeek - 1) % 7 + 7) % 7 + 1;
    auto weekEnd = [first](int y) { return ((first + 6 * FirstDayOfYear(y) - 1) % 7) + 1; };
    int e = DayOfYear();
    int y = year;
    int f = weekEnd(y);
    if (e <= f) {
        if (f >= 4) return 1;
        e += DaysInYear(y - 1);
        --y;
        f = weekEnd(y);
    }
    int week = (f >= 4 ? 1 : 0) + (e - f - 1) / 7 + 1;
    if (week == 53 && weekEnd(y + 1) >= 4) week = 1;
    return week;
}

void DateTime::StoreDayNumber(long long n)
{
    if (n < 1) {
        year = month = day = 0;
        return;
    }
    long long k = n - 1;
    const long long q400 = k / 146097;
    k %= 146097;
    long long q100 = k / 36524;
    if (q100 == 4) q100 = 3;
    k -= 36524 * q100;
    long long q4 = k / 1461;
    if (q4 == 25) q4 = 24;
    k -= 1461 * q4;
    long long q1 = k / 365;
    if (q1 == 4) q1 = 3;
    k -= 365 * q1;
    const int y = static_cast<int>(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1);
    int doy = static_cast<int>(k) + 1;
    int m = 1;
    while (m < 12 && doy > DaysPerMonth(m, y))
        doy -= DaysPerMonth(m++, y);
    year = static_cast<int16_t>(y);
    month = static_cast<int16_t>(m);
    day = static_cast<int16_t>(doy);
}

void DateTime::SetDaysSinceEpoch(long long n)
{
    if (n > kLastDayNumber) {
        // Beyond what the year field holds: no date, and the value says so.
        year = month = day = 0;
        hasDate = 0;
        isEmpty = 0;
        status = kStatusInvalid;
        dateSeparator = 0;
        return;
    }
    StoreDayNumber(n);
    hasDate = year > 0 ? 1 : 0;
    isEmpty = 0;
    status = kStatusValid;
    dateSeparator = 0;
}

// ---------------------------------------------------------------------------------------------
// Setting

void DateTime::SetDate(short m, short d, short y, bool reset)
{
    month = m;
    day = d;
    year = y;
    hasDate = y > 0 ? 1 : 0;
    dateSeparator = 0;
    if (reset) {
        isEmpty = 0;
        status = kStatusValid;
    }
}

void DateTime::SetTime(long long h, int m, int s, int us, bool reset)
{
    if (h < kInt32Min || h > kInt32Max) h = m = s = us = 0;
    long long mm = static_cast<long long>(m) + s / 60;
    long long ss = s % 60;
    long long hh = h + mm / 60;
    mm %= 60;
    if (hh < kInt32Min || hh > kInt32Max) hh = mm = ss = us = 0;
    hours = static_cast<int32_t>(hh);
    minutes = static_cast<int16_t>(mm);
    seconds = static_cast<int16_t>(ss);
    microseconds = us;
    if (year > 0)
        timeStyle = kTimeOfDay;
    else
        timeStyle = IsValidTimeOfDay() ? kTime24Hour : kTimeElapsed;
    if (reset) {
        isEmpty = 0;
        status = kStatusValid;
    }
}

int DateTime::SetNormalizedDate(const FixPt& y, const FixPt& m, const FixPt& d)
{
    long long parts[3];
    const FixPt* in[3] = {&y, &m, &d};
    for (int i = 0; i < 3; ++i) {
        const Decimal v = ReadDecimal(*in[i]);
        if (!v.number || v.huge || v.whole > (v.negative ? 32768ULL : 32767ULL) ||
            (v.negative && v.whole == 32768ULL && v.nanos != 0)) {
            status = kStatusInvalid;
            return 14;
        }
        parts[i] = v.negative ? -static_cast<long long>(v.whole) : static_cast<long long>(v.whole);
    }
    year = static_cast<int16_t>(parts[0]);
    month = static_cast<int16_t>(parts[1]);
    day = static_cast<int16_t>(parts[2]);
    hasDate = year > 0 ? 1 : 0;
    isEmpty = 0;
    status = kStatusValid;
    dateSeparator = 0;
    return NormalizeAsDate();
}

int DateTime::SetNormalizedTime(const FixPt& h, const FixPt& m, const FixPt& s)
{
    // Whole seconds in units of 10^-9 s, so fractional hours and minutes stay exact.
    const Decimal dh = ReadDecimal(h), dm = ReadDecimal(m), ds = ReadDecimal(s);
    constexpr unsigned long long kLimit = 1000000000000000ULL;
    if (dh.huge || dm.huge || ds.huge || dh.whole > kLimit || dm.whole > kLimit || ds.whole > kLimit) {
        status = kStatusInvalid;
        return 14;
    }
    auto nanos = [](const Decimal& v, long long factor) {
        __int128 n = (static_cast<__int128>(v.whole) * 1000000000 + v.nanos) * factor;
        return v.negative ? -n : n;
    };
    __int128 t = nanos(dh, 3600) + nanos(dm, 60);
    t += static_cast<__int128>(ds.negative ? -static_cast<long long>(ds.whole)
                                           : static_cast<long long>(ds.whole)) *
         1000000000;
    t /= 1000000000; // cut toward zero to whole seconds
    auto split = [](__int128& low) {
        __int128 high = 0;
        if (low >= 60) {
            high = low / 60;
            low %= 60;
        } else if (low < 0) {
            high = -((-low) / 60);
            low = -((-low) % 60);
        }
        return high;
    };
    __int128 mm = split(t);
    __int128 hh = split(mm);
    if (hh < kInt32Min || hh > kInt32Max) {
        status = kStatusInvalid;
        return 14;
    }
    int us = static_cast<int>(ds.nanos / 1000);
    if (ds.negative) us = -us;
    SetTime(static_cast<long long>(hh), static_cast<int>(mm), static_cast<int>(t), us, true);
    return NormalizeAsElaspedTime();
}

void DateTime::SetSecsSinceMidnight(const FixPt& s)
{
    if (s.GetStatus() > FixPt::kPartialNumber) {
        status = kStatusInvalid;
        return;
    }
    const Decimal v = ReadDecimal(s);
    if (v.huge || v.whole / 3600 > static_cast<unsigned long long>(kInt32Max)) {
        status = kStatusInvalid;
        return;
    }
    const unsigned long long r = v.whole % 3600;
    SetTime(static_cast<long long>(v.whole / 3600), static_cast<int>(r / 60), static_cast<int>(r % 60),
            static_cast<int>(v.nanos / 1000), true);
    if (v.negative) {
        hours = -hours;
        minutes = static_cast<int16_t>(-minutes);
        seconds = static_cast<int16_t>(-seconds);
        microseconds = -microseconds;
    }
}

void DateTime::StoreMicroSec(long long micro)
{
    SetDaysSinceEpoch(micro / kMicroPerDay + 1);
    if (status == kStatusInvalid) return;
    const long long r = micro % kMicroPerDay;
    SetTime(r / 3600000000LL, static_cast<int>(r / 60000000LL % 60),
            static_cast<int>(r / kMicroPerSecond % 60), 0, true);
    timeStyle = kTimeOfDay;
    microseconds = static_cast<int32_t>(r % kMicroPerSecond);
}

void DateTime::SetSecondsSinceEpoch(const FixPt& s)
{
    const Decimal v = ReadDecimal(s);
    if (!v.number || v.negative || v.huge ||
        v.whole / 86400 >= static_cast<unsigned long long>(kLastDayNumber)) {
        Invalidate();
        return;
    }
    StoreMicroSec(static_cast<long long>(v.whole) * kMicroPerSecond + v.nanos / 1000);
}

void DateTime::ShiftMinutes(int offsetMinutes)
{
    const long long total = static_cast<long long>(minutes) + offsetMinutes;
    hours = static_cast<int32_t>(hours + total / 60);
    minutes = static_cast<int16_t>(total % 60);
    NormalizeAsDate();
}

void DateTime::SetMicroSecSinceEpoch(unsigned long long us, short offset)
{
    if (us / static_cast<unsigned long long>(kMicroPerDay) >=
        static_cast<unsigned long long>(kLastDayNumber)) {
        Invalidate();
        return;
    }
    const long long micro = static_cast<long long>(us);
    StoreMicroSec(micro);
    int applied = offset;
    if (offset == kNoUTCOffset) {
        // The offset in force at that instant, so that times across a daylight-saving change
        // come out as the wall clock showed them.
        const long long unixSeconds = FloorDiv(micro - kUnixEpochMicroSec, kMicroPerSecond);
        applied = static_cast<int>(sLocalOffset(unixSeconds) / 60);
    }
    utcOffset = static_cast<int16_t>(applied);
    if (applied != kNoUTCOffset) ShiftMinutes(applied);
}

void DateTime::Invalidate()
{
    status = kStatusInvalid;
    year = month = day = 0;
    hours = 0;
    minutes = seconds = 0;
    microseconds = 0;
    utcOffset = kNoUTCOffset;
    isEmpty = 0;
}

void DateTime::SetMSecOnly()
{
    microseconds = (microseconds / 1000) * 1000;
}

void DateTime::AdjustForEndOfRange()
{
    if (!hasDate) return;
    if (timeStyle != kTimeNone) {
        if (hours > 23) hours = 23;
        if (minutes > 59) minutes = 59;
        if (seconds > 59) seconds = 59;
        if (microseconds > 999999) microseconds = 999999;
    }
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    const int len = DaysPerMonth(month, year);
    if (day > len) day = static_cast<int16_t>(len);
}

// ---------------------------------------------------------------------------------------------
// Time components

bool DateTime::HasMixedSigns() const
{
    const bool positive = hours > 0 || minutes > 0 || seconds > 0 || microseconds > 0;
    const bool negative = hours < 0 || minutes < 0 || seconds < 0 || microseconds < 0;
    return positive && negative;
}

bool DateTime::IsNegative() const
{
    if (!HasMixedSigns()) return hours < 0 || minutes < 0 || seconds < 0 || microseconds < 0;
    DateTime n(*this);
    n.NormalizeAsElaspedTime();
    return n.hours < 0 || n.minutes < 0 || n.seconds < 0 || n.microseconds < 0;
}

int DateTime::GetHour() const
{
    if (!HasMixedSigns()) return hours;
    DateTime n(*this);
    n.NormalizeAsElaspedTime();
    return n.hours;
}

int DateTime::GetMinute() const
{
    if (!HasMixedSigns()) return minutes;
    DateTime n(*this);
    n.NormalizeAsElaspedTime();
    return n.minutes;
}

int DateTime::GetSec() const
{
    if (!HasMixedSigns()) return seconds;
    DateTime n(*this);
    n.NormalizeAsElaspedTime();
    return n.seconds;
}

int DateTime::GetUSec() const
{
    if (!HasMixedSigns()) return microseconds;
    DateTime n(*this);
    n.NormalizeAsElaspedTime();
    return n.microseconds;
}

int DateTime::GetComponentValue(DateComponent c) const
{
    switch (c) {
    case kComponentYear:
        return year;
    case kComponentMonth:
        return month;
    case kComponentDay:
        return day;
    case kComponentHour:
        return GetHour();
    case kComponentMinute:
        return GetMinute();
    case kComponentSecond:
        return GetSec();
    case kComponentMicrosecond:
        return GetUSec();
    }
    return 0;
}

long long DateTime::GetMicroSecsSinceMidnight() const
{
    return static_cast<long long>(hours) * 3600000000LL + static_cast<long long>(minutes) * 60000000LL +
           static_cast<long long>(seconds) * kMicroPerSecond + microseconds;
}

FixPt DateTime::GetSeconds() const
{
    return MicroToFixPt(static_cast<long long>(seconds) * kMicroPerSecond + microseconds);
}

FixPt DateTime::GetSecsSinceMidnight() const
{
    return MicroToFixPt(GetMicroSecsSinceMidnight());
}

FixPt DateTime::GetSecondsSinceEpoch() const
{
    const long long micro = (GetDaysSinceEpoch() - 1) * kMicroPerDay + GetMicroSecsSinceMidnight();
    if (micro < 0) {
        FixPt error;
        error.SetError();
        return error;
    }
    return MicroToFixPt(micro);
}

int DateTime::NormalizeAsElaspedTime()
{
    Fields f{year, month, day, hours, minutes, seconds, microseconds};
    NormalizeTime(f);
    bool fits = StoreField(day, f.day);
    fits = StoreField(hours, f.h) && fits;
    minutes = static_cast<int16_t>(f.m);
    seconds = static_cast<int16_t>(f.s);
    microseconds = static_cast<int32_t>(f.us);
    return (status == kStatusInvalid || !fits) ? 14 : 0;
}

int DateTime::NormalizeAsDate()
{
    if (year == 0 && month == 0 && day == 0) return 14;
    Fields f{year, month, day, hours, minutes, seconds, microseconds};
    NormalizeTime(f);
    if (f.year == 0) {
        bool fits = StoreField(day, f.day);
        fits = StoreField(hours, f.h) && fits;
        minutes = static_cast<int16_t>(f.m);
        seconds = static_cast<int16_t>(f.s);
        microseconds = static_cast<int32_t>(f.us);
        return (status == kStatusInvalid || !fits) ? 14 : 0;
    }
    if (f.month > 12) {
        f.year += (f.month - 1) / 12;
        f.month = (f.month - 1) % 12 + 1;
    } else if (f.month <= 0) {
        f.year += f.month / 12 - 1;
        f.month = f.month % 12 + 12;
    }
    auto inRange = [](long long y) { return y > -40000 && y < 40000; };
    // Whole years are skipped from January, so even a day count carried from billions of hours
    // settles in a few hundred thousand steps.
    while (inRange(f.year) && f.day > DaysPerMonth(static_cast<int>(f.month), static_cast<int>(f.year))) {
        if (f.month == 1 && f.day > DaysInYear(f.year)) {
            f.day -= DaysInYear(f.year);
            ++f.year;
            continue;
        }
        f.day -= DaysPerMonth(static_cast<int>(f.month), static_cast<int>(f.year));
        if (++f.month > 12) {
            f.month = 1;
            ++f.year;
        }
    }
    while (inRange(f.year) && f.day < 1) {
        if (f.month == 1 && f.day <= -366) {
            f.day += DaysInYear(f.year - 1);
            --f.year;
            continue;
        }
        if (--f.month < 1) {
            f.month = 12;
            --f.year;
        }
        f.day += DaysPerMonth(static_cast<int>(f.month), static_cast<int>(f.year));
    }
    bool fits = StoreField(year, f.year);
    month = static_cast<int16_t>(f.month);
    fits = StoreField(day, f.day) && fits;
    fits = StoreField(hours, f.h) && fits;
    minutes = static_cast<int16_t>(f.m);
    seconds = static_cast<int16_t>(f.s);
    microseconds = static_cast<int32_t>(f.us);
    if (!fits || f.year < 1 || f.year > kMaxYear || status == kStatusInvalid) return 14;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Validity

bool DateTime::IsMonthDayYearCombinationValid() const
{
    if (year < 1 || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (day > DaysPerMonth(month, year)) return false;
    const long long secs = static_cast<long long>(hours) * 3600 + minutes * 60 + seconds;
    return hours <= 24 && secs <= 86399;
}

bool DateTime::IsValidDate() const
{
    if (isEmpty) return true;
    if (status == kStatusInvalid) return false;
    return hasDate && IsMonthDayYearCombinationValid();
}

bool DateTime::IsValidTime() const
{
    if (isEmpty) return true;
    if (status == kStatusInvalid) return false;
    return timeStyle != kTimeNone;
}

bool DateTime::IsValidTimeStamp() const
{
    if (isEmpty) return true;
    if (status == kStatusInvalid) return false;
    return hasDate && timeStyle != kTimeNone && IsMonthDayYearCombinationValid();
}

bool DateTime::IsValidTimeOfDay() const
{
    if (!isEmpty && (status == kStatusInvalid || timeStyle == kTimeNone)) return false;
    if (timeStyle == kTimeOfDay || timeStyle == kTime24Hour) return true;
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59 &&
           microseconds >= 0 && microseconds < 1000000;
}

bool DateTime::IsMonthDayCombinationValid() const
{
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    return day <= sDaysPerMonth[month - 1] || (month == 2 && day == 29);
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool DateTime::operator==(const DateTime& o) const
{
    if (isEmpty || o.isEmpty) return isEmpty && o.isEmpty;
    if (status == kStatusInvalid || o.status == kStatusInvalid)
        return status == kStatusInvalid && o.status == kStatusInvalid;
    if (hasDate != o.hasDate) return false;
    // A plain time matches a time of day with a marker, but an elapsed time is no time of day.
    if (timeStyle != o.timeStyle) {
        const bool plainPair = (timeStyle == kTime24Hour && o.timeStyle != kTimeElapsed) ||
                               (o.timeStyle == kTime24Hour && timeStyle != kTimeElapsed);
        if (!plainPair) return false;
    }
    if (hasDate && (year != o.year || month != o.month || day != o.day)) return false;
    if (timeStyle == kTimeNone) return true;
    return hours == o.hours && minutes == o.minutes && seconds == o.seconds && microseconds == o.microseconds;
}

bool DateTime::operator<(const DateTime& o) const
{
    if (isEmpty || o.isEmpty) return isEmpty && !o.isEmpty;
    const long long a = GetDaysSinceEpoch(), b = o.GetDaysSinceEpoch();
    if (a != b) return a < b;
    return GetMicroSecsSinceMidnight() < o.GetMicroSecsSinceMidnight();
}

bool DateTime::operator<=(const DateTime& o) const
{
    return *this < o || *this == o;
}

// ---------------------------------------------------------------------------------------------
// Two-digit and era years

void DateTime::AdjustTwoDigitYear(int& y)
{
    const int current = CurrentLocalYear();
    const int c = current % 100;
    const int base = current - c;
    if (c <= 69)
        y = (y > c + 30) ? base + y - 100 : base + y;
    else
        y = (y < c - 70) ? base + y + 100 : base + y;
}

bool DateTime::DefaultIsEmperorYearLetter(char16_t c)
{
    return c == u'h' || c == u'm' || c == u's' || c == u't';
}

void DateTime::DefaultAdjustEmperorYear(int& y, char16_t c, int digitCount)
{
    switch (c) {
    case u'h':
        y += 1988;
        return;
    case u'm':
        y += 1867;
        return;
    case u's':
        y += 1925;
        return;
    case u't':
        y += 1911;
        return;
    default:
        break;
    }
    if (digitCount <= 2) AdjustTwoDigitYear(y);
}

unistring DateTime::AsUnistringLog() const
{
    char buffer[30];
    const int offset = utcOffset;
    const int magnitude = offset < 0 ? -offset : offset;
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02d%02d", year,
                                month, day, GetHour(), GetMinute(), GetSec(), GetUSec() / 1000,
                                offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    if (n < 0) return unistring();
    return unistring(buffer, Unicode::kEncoding_UTF8);
}

} // namespace Vireo
