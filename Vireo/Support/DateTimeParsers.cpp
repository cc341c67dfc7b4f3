#include "Vireo/Support/DateTimeParsers.h"

#include <limits>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/NumberText.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();

bool IsSpaceChar(char16_t c)
{
    const unsigned cat = Unicode::GetCategory(c);
    return cat == Unicode::kCat_SpaceSeparator || cat == Unicode::kCat_LineSeparator ||
           cat == Unicode::kCat_ParagraphSeparator || (c >= 0x0009 && c <= 0x000D);
}

// The value of any decimal digit, -1 for other characters. Decimal digits come in runs of ten
// starting at zero, so the value is the distance from the start of the run.
int DigitValue(char16_t c)
{
    const int v = Unicode::GetNumericValue(c);
    if (v >= 0) return v;
    if (Unicode::GetCategory(c) != Unicode::kCat_DecimalDigit) return -1;
    int n = 0;
    while (n < 10 && c - n - 1 >= 0 &&
           Unicode::GetCategory(static_cast<unsigned>(c - n - 1)) == Unicode::kCat_DecimalDigit)
        ++n;
    return n % 10;
}

// Characters that may belong to a date field; the first other one is the date separator. The
// prolonged sound marks are modifier letters but serve as dashes in Japanese dates.
bool IsDateFieldChar(char16_t c)
{
    switch (Unicode::GetCategory(c)) {
    case Unicode::kCat_DecimalDigit:
    case Unicode::kCat_LetterNumber:
    case Unicode::kCat_OtherNumber:
    case Unicode::kCat_UppercaseLetter:
    case Unicode::kCat_LowercaseLetter:
    case Unicode::kCat_TitlecaseLetter:
    case Unicode::kCat_OtherLetter:
        return true;
    case Unicode::kCat_ModifierLetter:
        return c != 0x30FC && c != 0xFF70;
    default:
        return false;
    }
}

char16_t Ascii(char16_t c)
{
    return Unicode::ConvertToASCII(c);
}

char16_t FoldAscii(char16_t c)
{
    c = Unicode::ConvertToASCII(c);
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

int CurrentLocalYear()
{
    DateTime now;
    now.NowMicroSec();
    return now.year;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

template <typename It> void DateTimeParsers<It>::SkipSpaces(It& p, It end) const
{
    while (p != end && IsSpaceChar(*p))
        ++p;
}

template <typename It>
void DateTimeParsers<It>::ScanForDateSepChar(It p, It end, char16_t timeSep, char16_t decimalPoint,
                                             int& count)
{
    char16_t sep = 0;
    count = 0;
    if (p != end) ++p;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (IsSpaceChar(c)) break;
        if (fConversion != DateTime::kConversionPre7 && Ascii(c) == timeSep) break;
        if (sep == 0) {
            if (!IsDateFieldChar(c)) {
                sep = c;
                count = 1;
            }
        } else if (c == sep) {
            ++count;
        }
    }
    if (count == 1 && Ascii(sep) == decimalPoint && fConversion != DateTime::kConversionPre7) {
        count = 0;
        sep = 0;
    }
    fDateSep = sep;
}

template <typename It> bool DateTimeParsers<It>::PrefixMatch(It p, It end, const unistring& marker, It* after)
{
    size_t i = 0;
    while (i < marker.size() && IsSpaceChar(marker[i]))
        ++i;
    if (i == marker.size() || p == end) return false;
    for (; i < marker.size(); ++i, ++p)
        if (p == end || *p != marker[i]) return false;
    if (after) *after = p;
    return true;
}

template <typename It> bool DateTimeParsers<It>::SuffixMatch(It p, It end, const unistring& marker)
{
    size_t i = 0;
    while (i < marker.size() && IsSpaceChar(marker[i]))
        ++i;
    while (i < marker.size() && p != end && FoldAscii(*p) == FoldAscii(marker[i])) {
        ++i;
        ++p;
    }
    while (p != end && IsSpaceChar(*p))
        ++p;
    while (i < marker.size() && IsSpaceChar(marker[i]))
        ++i;
    return i == marker.size() && p == end;
}

template <typename It>
int DateTimeParsers<It>::CheckAMPMPrefix(It& p, It end, const International& intl) const
{
    It after = p;
    int result = 0;
    if (PrefixMatch(p, end, intl.GetAMString(), &after))
        result = 1;
    else if (PrefixMatch(p, end, intl.GetPMString(), &after))
        result = 2;
    if (result != 0) {
        p = after;
        SkipSpaces(p, end);
    }
    return result;
}

template <typename It> int DateTimeParsers<It>::GetNextNumber(It& p, It end) const
{
    if (p == end || DigitValue(*p) < 0) throw DBDC_error();
    long long value = 0;
    for (int n = 0; p != end && n < 10; ++n) {
        const int d = DigitValue(*p);
        if (d < 0 || value * 10 + d > kInt32Max) break;
        value = value * 10 + d;
        ++p;
    }
    return static_cast<int>(value);
}

template <typename It> void DateTimeParsers<It>::GetDateSep(It& p, It end, char16_t separator) const
{
    if (p == end || *p != separator) throw DBDC_error();
    ++p;
}

template <typename It> int DateTimeParsers<It>::GetTheYear(It& p, It end, int mode)
{
    if (mode != 2 && mode != -2) {
        fStatus = DateTime::kStatusInterpreted;
        return CurrentLocalYear();
    }
    if (mode == -2) GetDateSep(p, end, fDateSep);
    char16_t letter = DateTime::kNotEmperorYear;
    while (p != end) {
        const char16_t c = FoldAscii(*p);
        if (c == DateTime::kNotEmperorYear || DigitValue(*p) >= 0 || !DateTime::sIsEmperorYearLetter(c))
            break;
        letter = c;
        ++p;
    }
    if (letter != DateTime::kNotEmperorYear && p == end) throw DBDC_error();
    int year = 0;
    int digits = 0;
    for (; p != end; ++p) {
        const int d = DigitValue(*p);
        if (d < 0) break;
        if (digits == 4) throw DBDC_error();
        year = year * 10 + d;
        ++digits;
    }
    if (digits == 0) throw DBDC_error();
    if (letter != DateTime::kNotEmperorYear) {
        DateTime::sAdjustEmperorYear(year, letter, digits);
        fStatus = DateTime::kStatusInterpreted;
    } else if (digits == 4) {
        fStatus = DateTime::kStatusValid;
    } else {
        fStatus = DateTime::kStatusInterpreted;
        if (digits <= 2) {
            if (fConversion == DateTime::kConversionPre7)
                year += 1900;
            else
                DateTime::AdjustTwoDigitYear(year);
        }
    }
    if (mode == 2) GetDateSep(p, end, fDateSep);
    return year;
}

template <typename It> void DateTimeParsers<It>::SetTheTimeStyle(DateTime::TimeStyle style)
{
    if (fStyle == style) return;
    if (fStyle == DateTime::kTimeNone) {
        fStyle = style;
        return;
    }
    if (fConversion != DateTime::kConversionLenientTime) throw DBDC_error();
    fStyle = DateTime::kTimeElapsed;
    fStatus = DateTime::kStatusInterpreted;
}

template <typename It> int DateTimeParsers<It>::GetMicroSeconds(It& p, It end) const
{
    int value = 0;
    int digits = 0;
    for (; p != end; ++p) {
        const int d = DigitValue(*p);
        if (d < 0) break;
        if (digits < 6) {
            value = value * 10 + d;
            ++digits;
        }
    }
    for (; digits < 6; ++digits)
        value *= 10;
    return value;
}

template <typename It>
char16_t DateTimeParsers<It>::GetTimeDecSep(It& p, It end, char16_t timeSep, char16_t decimalPoint) const
{
    if (p == end) return 0;
    const char16_t c = Ascii(*p);
    if (c != timeSep && c != decimalPoint) return 0;
    ++p;
    return c;
}

template <typename It>
void DateTimeParsers<It>::AdjustHourForSuffix(It p, It end, long long& hour, const International& intl) const
{
    if (SuffixMatch(p, end, intl.Get24HrString())) return;
    auto apply = [&](const unistring& am, const unistring& pm) {
        if (SuffixMatch(p, end, am)) {
            if (hour == 12) hour = 0;
            return true;
        }
        if (SuffixMatch(p, end, pm)) {
            if (hour != 12) hour += 12;
            return true;
        }
        return false;
    };
    if (apply(intl.GetAMString(), intl.GetPMString())) return;
    if (!intl.IsAMPMSuffix() && apply(sENG_AM, sENG_PM)) return;
    throw DBDC_error();
}

template <typename It> int DateTimeParsers<It>::Parse(It p, It end, const International& intl)
{
    DateTime& v = *fTarget;
    const char16_t decimalPoint = Ascii(intl.GetDecimalPoint());
    const char16_t timeSep = Ascii(intl.GetTimeSeparator());
    bool withDate = false;
    try {
        SkipSpaces(p, end);
        if (p == end) return v.status;

        int count = 0;
        ScanForDateSepChar(p, end, timeSep, decimalPoint, count);
        int ampm = 0;
        if (count == 1 && !intl.IsAMPMSuffix()) ampm = CheckAMPMPrefix(p, end, intl);

        if ((count == 1 || count == 2) && ampm == 0) {
            static const char kOrders[6][3] = {{'m', 'd', 'y'}, {'d', 'm', 'y'}, {'y', 'm', 'd'},
                                               {'m', 'y', 'd'}, {'d', 'y', 'm'}, {'y', 'd', 'm'}};
            int orderIndex = intl.GetDateOrder();
            if (orderIndex < 0 || orderIndex > 5) orderIndex = 0;
            if (fConversion != DateTime::kConversionPre7 && (fDateSep == u'+' || DigitValue(*p) < 0))
                orderIndex = 2;
            const char* order = kOrders[orderIndex];
            long long monthValue = 0, dayValue = 0;
            int yearValue = 0;
            auto readField = [&](char field) {
                if (field == 'm')
                    monthValue = GetNextNumber(p, end);
                else
                    dayValue = GetNextNumber(p, end);
            };
            if (count == 2) {
                int yearAt = 0;
                while (order[yearAt] != 'y')
                    ++yearAt;
                for (int i = 0; i < 3; ++i) {
                    // The separator next to the year is consumed by the year itself.
                    if (i > 0 && yearAt != i - 1 && !(yearAt == i && i == 2)) GetDateSep(p, end, fDateSep);
                    if (order[i] == 'y')
                        yearValue = GetTheYear(p, end, i == 2 ? -2 : 2);
                    else
                        readField(order[i]);
                }
            } else {
                bool first = true;
                for (int i = 0; i < 3; ++i) {
                    if (order[i] == 'y') continue;
                    if (!first) GetDateSep(p, end, fDateSep);
                    readField(order[i]);
                    first = false;
                }
                yearValue = GetTheYear(p, end, 0);
            }
            if (fDateSep == u'+' || Ascii(fDateSep) == timeSep) {
                fDateSep = 0;
                if (fConversion == DateTime::kConversionPre7 && fStatus == DateTime::kStatusValid)
                    fStatus = DateTime::kStatusInterpreted;
            }
            if (p != end && !IsSpaceChar(*p)) throw DBDC_error();
            // Numbers beyond the 16-bit fields would wrap into plausible dates.
            if (monthValue > 32767 || dayValue > 32767 || yearValue < -32768 || yearValue > 32767)
                throw DBDC_error();
            v.year = static_cast<int16_t>(yearValue);
            v.month = static_cast<int16_t>(monthValue);
            v.day = static_cast<int16_t>(dayValue);
            v.hasDate = yearValue > 0 ? 1 : 0;
            v.isEmpty = 0;
            v.status = fStatus;
            v.dateSeparator = 0;
            withDate = true;
        } else {
            fDateSep = 0;
        }

        SkipSpaces(p, end);
        if (p != end) {
            if (withDate) SetTheTimeStyle(DateTime::kTimeOfDay);
            bool negate = false;
            if (Ascii(*p) == u'-') {
                if (withDate) throw DBDC_error();
                ++p;
                SkipSpaces(p, end);
                SetTheTimeStyle(DateTime::kTimeElapsed);
                negate = true;
            }
            long long h = 0, m = 0, sec = 0;
            int us = 0;
            bool hourOnly = false;
            if (p != end && Ascii(*p) == decimalPoint && !withDate) {
                ++p;
                SetTheTimeStyle(DateTime::kTimeElapsed);
                us = GetMicroSeconds(p, end);
            } else {
                if (ampm == 0 && (!intl.IsAMPMSuffix() || intl.GetCountryCode() == Locale::kType_Chinese ||
                                  intl.GetCountryCode() == Locale::kType_Chinese_Stroke))
                    ampm = CheckAMPMPrefix(p, end, intl);
                h = GetNextNumber(p, end);
                if (ampm == 1 && h == 12)
                    h = 0;
                else if (ampm == 2 && h != 12)
                    h += 12;
                const char16_t c1 = p == end ? 0 : Ascii(*p);
                if (p == end || (c1 != timeSep && c1 != decimalPoint)) {
                    hourOnly = true;
                } else if (++p, c1 == timeSep) {
                    m = GetNextNumber(p, end);
                    const char16_t c2 = p == end ? 0 : Ascii(*p);
                    if (p != end && (c2 == timeSep || c2 == decimalPoint)) {
                        ++p;
                        if (c2 == timeSep) {
                            sec = GetNextNumber(p, end);
                            if (GetTimeDecSep(p, end, timeSep, decimalPoint) == decimalPoint &&
                                decimalPoint != timeSep)
                                us = GetMicroSeconds(p, end);
                        } else {
                            sec = m;
                            m = h;
                            h = 0;
                            us = GetMicroSeconds(p, end);
                            SetTheTimeStyle(DateTime::kTimeElapsed);
                        }
                    }
                } else {
                    sec = h;
                    h = 0;
                    us = GetMicroSeconds(p, end);
                    SetTheTimeStyle(DateTime::kTimeElapsed);
                }
            }
            bool marker = ampm != 0;
            SkipSpaces(p, end);
            if (p != end) {
                if (ampm != 0 || Ascii(*p) == u'-') throw DBDC_error();
                AdjustHourForSuffix(p, end, h, intl);
                marker = true;
                SetTheTimeStyle(hourOnly ? DateTime::kTimeHourOnly : DateTime::kTimeOfDay);
            }
            if (h < 24) {
                if (m > 59 || sec > 59 || (hourOnly && !marker)) SetTheTimeStyle(DateTime::kTimeElapsed);
            } else if (hourOnly || !(h == 24 && m == 0 && sec == 0 && us == 0)) {
                SetTheTimeStyle(DateTime::kTimeElapsed);
            }
            if (fStyle == DateTime::kTimeNone) fStyle = DateTime::kTime24Hour;
            if (fStatus == DateTime::kStatusNeverSet) fStatus = DateTime::kStatusValid;
            // An hour count the 32-bit field cannot hold fails rather than becoming zero.
            if (h + (m + sec / 60) / 60 > kInt32Max) throw DBDC_error();
            if (negate)
                v.SetTime(-h, static_cast<int>(-m), static_cast<int>(-sec), -us, true);
            else
                v.SetTime(h, static_cast<int>(m), static_cast<int>(sec), us, true);
            if (v.hours == std::numeric_limits<int32_t>::min()) throw DBDC_error();
            if (withDate && v.hours == 24) v.NormalizeAsDate();
            v.timeStyle = fStyle;
        }
        if (fStatus == DateTime::kStatusNeverSet) fStatus = DateTime::kStatusValid;
        if (withDate && (v.year == 0 || !v.IsMonthDayYearCombinationValid())) throw DBDC_error();
    } catch (const DBDC_error&) {
        v.isEmpty = 0;
        fStatus = DateTime::kStatusInvalid;
    }
    v.dateSeparator = fDateSep;
    v.status = fStatus;
    return fStatus;
}

// ---------------------------------------------------------------------------------------------
// Writing

template <typename Output>
void DateTimeAppenders<Output>::AppendDateTimeNumber(Output& out, long long value, int minimumDigits,
                                                     char16_t separator)
{
    if (value < 0) {
        out.push_back(u'-');
        value = -value;
    }
    char16_t digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 24);
    for (int i = n; i < minimumDigits; ++i)
        out.push_back(u'0');
    while (n > 0)
        out.push_back(digits[--n]);
    if (separator != 0) out.push_back(separator);
}

template <typename Output> void DateTimeAppenders<Output>::AppendUSecNumber(Output& out, unsigned us, int n)
{
    if (n == 0) return;
    if (us > 999999) us = 999999;
    char16_t digits[6];
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char16_t>(u'0' + us % 10);
        us /= 10;
    }
    int count = n > 0 ? n : -n;
    if (count > 6) count = 6;
    if (n < 0)
        while (count > 1 && digits[count - 1] == u'0')
            --count;
    for (int i = 0; i < count; ++i)
        out.push_back(digits[i]);
}

template <typename Output> void DateTimeAppenders<Output>::AppendGMTOffset(Output& out, int minutes)
{
    out.push_back(u' ');
    out.push_back(minutes < 0 ? u'-' : u'+');
    const int magnitude = minutes < 0 ? -minutes : minutes;
    AppendDateTimeNumber(out, magnitude / 60, 2, 0);
    AppendDateTimeNumber(out, magnitude % 60, 2, 0);
}

template <typename Output>
void DateTimeAppenders<Output>::AppendAMPMString(Output& out, const International& intl) const
{
    const int h = fValue->GetHour();
    out.append(h < 12 || h > 23 ? intl.GetAMString() : intl.GetPMString());
}

template <typename Output>
void DateTimeAppenders<Output>::AppendTo(Output& out, const International& intl) const
{
    const DateTime& v = *fValue;
    if (v.isEmpty) return;
    const bool hasTime = v.timeStyle != DateTime::kTimeNone;
    if ((!v.hasDate && !hasTime) || (v.hasDate && (v.year == 0 || !v.IsMonthDayYearCombinationValid())) ||
        v.status == DateTime::kStatusInvalid) {
        out.push_back(u'?');
        return;
    }
    if (v.hasDate) {
        static const char kOrders[6][3] = {{'m', 'd', 'y'}, {'d', 'm', 'y'}, {'y', 'm', 'd'},
                                           {'m', 'y', 'd'}, {'d', 'y', 'm'}, {'y', 'd', 'm'}};
        int orderIndex = intl.GetDateOrder();
        if (orderIndex < 0 || orderIndex > 5) orderIndex = 0;
        char16_t sep = v.dateSeparator;
        if (sep == 0 || intl.MustUseDateSeparator()) sep = intl.GetDateSeparator();
        for (int i = 0; i < 3; ++i) {
            const char16_t after = i < 2 ? sep : 0;
            switch (kOrders[orderIndex][i]) {
            case 'm':
                AppendDateTimeNumber(out, v.month, intl.MonthLeadingZero() ? 2 : 1, after);
                break;
            case 'd':
                AppendDateTimeNumber(out, v.day, intl.DayLeadingZero() ? 2 : 1, after);
                break;
            default:
                AppendDateTimeNumber(out, v.year, 4, after);
                break;
            }
        }
        if (hasTime) out.push_back(u' ');
    }
    if (!hasTime) return;

    // Microseconds beyond a second (stored unchanged by SetTime) are carried before writing.
    DateTime t(v);
    if (t.microseconds >= 1000000 || t.microseconds <= -1000000) {
        t.year = 0;
        t.NormalizeAsElaspedTime();
    }
    const bool negative = t.IsNegative();
    long long H = t.GetHour(), M = t.GetMinute(), S = t.GetSec(), U = t.GetUSec();
    const char16_t timeSep = intl.GetTimeSeparator();
    const char16_t decimalPoint = intl.GetDecimalPoint();
    const int hourDigits = intl.HourLeadingZero() ? 2 : 1;
    const bool raw = intl.GetCountryCode() == Locale::kType_Unicode_Raw;
    const bool timeOfDayStyle = v.timeStyle == DateTime::kTimeHourOnly || v.timeStyle == DateTime::kTimeOfDay;
    const bool rawTimeOfDay =
        !timeOfDayStyle && raw &&
        (v.timeStyle == DateTime::kTimeElapsed || v.timeStyle == DateTime::kTime24Hour) && !negative &&
        ((H <= 23 && M <= 59 && S < 60) || (H == 24 && M == 0 && S == 0 && U == 0));
    if (timeOfDayStyle || rawTimeOfDay) {
        long long h = H;
        if (intl.AMPMFormat()) {
            if (h == 0)
                h = 12;
            else if (h >= 13)
                h -= 12;
        }
        // A marker written before the time belongs to 12-hour times only; a 24-hour time with
        // a PM marker would read back twelve hours later.
        const bool prefixMarker = intl.AMPMFormat() && !intl.IsAMPMSuffix();
        if (prefixMarker) AppendAMPMString(out, intl);
        if (v.timeStyle == DateTime::kTimeHourOnly && !raw) {
            AppendDateTimeNumber(out, h, hourDigits, 0);
        } else {
            AppendDateTimeNumber(out, h, hourDigits, timeSep);
            if (S != 0 || intl.MustUseSeconds()) {
                AppendDateTimeNumber(out, M, 2, timeSep);
                if (v.fractionDigits != 0 && (U != 0 || v.fractionDigits >= 0)) {
                    AppendDateTimeNumber(out, S, 2, decimalPoint);
                    AppendUSecNumber(out, static_cast<unsigned>(U), v.fractionDigits);
                } else {
                    AppendDateTimeNumber(out, S, 2, 0);
                }
            } else if (U != 0 && v.fractionDigits != 0) {
                AppendDateTimeNumber(out, M, 2, timeSep);
                AppendDateTimeNumber(out, S, 2, decimalPoint);
                AppendUSecNumber(out, static_cast<unsigned>(U), v.fractionDigits);
            } else {
                AppendDateTimeNumber(out, M, 2, 0);
            }
            if (v.utcOffset != DateTime::kNoUTCOffset && v.showUTCOffset) {
                AppendGMTOffset(out, v.utcOffset);
                return;
            }
        }
        if (intl.AMPMFormat()) {
            if (intl.IsAMPMSuffix()) AppendAMPMString(out, intl);
        } else {
            out.append(intl.Get24HrString());
        }
        return;
    }

    if (negative) {
        out.push_back(u'-');
        H = -H, M = -M, S = -S, U = -U;
    }
    AppendDateTimeNumber(out, H, hourDigits, timeSep);
    AppendDateTimeNumber(out, M, 2, timeSep);
    if (v.fractionDigits == 0 || (v.fractionDigits < 0 && U == 0)) {
        AppendDateTimeNumber(out, S, 2, 0);
    } else {
        AppendDateTimeNumber(out, S, 2, decimalPoint);
        AppendUSecNumber(out, static_cast<unsigned>(U), v.fractionDigits);
    }
}

template class DateTimeParsers<const char16_t*>;
template class DateTimeParsers<unistring::const_iterator>;
template class DateTimeParsers<TextBuffer::const_iterator>;
template class DateTimeAppenders<unistring>;

// ---------------------------------------------------------------------------------------------
// DateTime text members

int DateTime::Set(const unistring& text, const Locale& locale, Pre7Conversion conversion)
{
    *this = DateTime();
    DateTimeParsers<const char16_t*> parser(this, conversion);
    return parser.Parse(text.data(), text.data() + text.size(), locale.GetInternational());
}

void DateTime::GetText(unistring& out, const Locale& locale) const
{
    out.clear();
    if (isEmpty) return;
    DateTimeAppenders<unistring>(this).AppendTo(out, locale.GetInternational());
}

void DateTime::Translate(const unistring& in, unistring& out, const Locale& from, const Locale& to)
{
    DateTime value;
    if (value.Set(in, from) == kStatusInvalid) {
        out = in;
        return;
    }
    value.GetText(out, to);
}

int DateTime::Set(const Text& text, const Locale& locale)
{
    *this = DateTime();
    const TextBuffer& buffer = text.GetBuffer();
    DateTimeParsers<TextBuffer::const_iterator> parser(this, kConversionNone);
    return parser.Parse(buffer.begin(), buffer.end(), locale.GetInternational());
}

int DateTime::Set(const TextIterator& iterator)
{
    *this = DateTime();
    TextBuffer::const_iterator begin, end;
    // Without a text or a language there is nothing to read: the value stays empty.
    if (!GetIteratorValueRange(iterator, begin, end)) return status;
    DateTimeParsers<TextBuffer::const_iterator> parser(this, kConversionNone);
    return parser.Parse(begin, end, *iterator.fInternational);
}

void DateTime::GetText(Text& out, const Locale& locale) const
{
    unistring text;
    GetText(text, locale);
    out.Set(text.data(), static_cast<unsigned>(text.size()));
}

void DateTime::Translate(const Text& in, Text& out, const Locale& from, const Locale& to)
{
    DateTime value;
    if (value.Set(in, from) == kStatusInvalid) {
        out.Set(in);
        return;
    }
    value.GetText(out, to);
}

} // namespace Vireo
