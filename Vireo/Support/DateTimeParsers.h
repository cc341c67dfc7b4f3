// DateTimeParsers and DateTimeAppenders: reading dates, times, timestamps and elapsed times typed
// in the conventions of a locale into a DateTime, and writing DateTime values back as text. The
// parser records in the value's status how much it had to interpret (a two-digit, era or missing
// year) and remembers the typed date separator so that the value is written back with it.
// The parser is instantiated for UTF-16 string iterators and TextBuffer::const_iterator.
//
// Thread-safety: a parser or appender lives for one call on one thread; both only read the
// International, which is immutable.
#pragma once

#include <cstdint>

#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class International;

template <typename Iterator> class DateTimeParsers
{
public:
    // Raised by a failing step; Parse catches it, so it never leaves the parser.
    struct DBDC_error
    {
    };

    DateTimeParsers(DateTime* target, DateTime::Pre7Conversion conversion) noexcept
        : fTarget(target), fConversion(conversion)
    {
    }

    // Parses [position, end) into the target; returns the status.
    int Parse(Iterator position, Iterator end, const International& intl);

    void SkipSpaces(Iterator& p, Iterator end) const;
    void ScanForDateSepChar(Iterator p, Iterator end, char16_t timeSep, char16_t decimalPoint, int& count);
    int CheckAMPMPrefix(Iterator& p, Iterator end, const International& intl) const;
    int GetNextNumber(Iterator& p, Iterator end) const;
    void GetDateSep(Iterator& p, Iterator end, char16_t separator) const;
    int GetTheYear(Iterator& p, Iterator end, int mode);
    void SetTheTimeStyle(DateTime::TimeStyle style);
    int GetMicroSeconds(Iterator& p, Iterator end) const;
    char16_t GetTimeDecSep(Iterator& p, Iterator end, char16_t timeSep, char16_t decimalPoint) const;
    // Converts the hour by the 24-hour, AM or PM marker that makes up the rest of the text.
    void AdjustHourForSuffix(Iterator p, Iterator end, long long& hour, const International& intl) const;
    static bool PrefixMatch(Iterator p, Iterator end, const unistring& marker, Iterator* after = nullptr);
    static bool SuffixMatch(Iterator p, Iterator end, const unistring& marker);

private:
    DateTime* fTarget;
    DateTime::TimeStyle fStyle = DateTime::kTimeNone;
    char16_t fDateSep = 0;
    DateTime::Pre7Conversion fConversion;
    int fStatus = DateTime::kStatusNeverSet;
};

template <typename Output> class DateTimeAppenders
{
public:
    explicit DateTimeAppenders(const DateTime* value) noexcept : fValue(value) {}

    void AppendTo(Output& out, const International& intl) const;
    static void AppendDateTimeNumber(Output& out, long long value, int minimumDigits, char16_t separator);
    static void AppendUSecNumber(Output& out, unsigned microseconds, int digits);
    static void AppendGMTOffset(Output& out, int minutes);
    void AppendAMPMString(Output& out, const International& intl) const;

private:
    const DateTime* fValue;
};

} // namespace Vireo
