// ICUDateTimeConverter: splits a date or time format pattern of the platform's locale services
// (the pattern letters of Unicode Technical Standard #35) into the system's date elements, their
// basic types and the literal separators between them, and records which pattern tokens occurred.
// The system locale formats derive date order, separators and clock tests from it.
//
// Thread-safety: a converter is a plain value used by one thread at a time.
#pragma once

#include <cstdint>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class ICUDateTimeConverter
{
public:
    enum BasicElementType : int32_t {
        kBasic_None = 0,
        kBasic_Era = 1,
        kBasic_Date = 2,
        kBasic_Time = 6,
        kBasic_AMPM = 10,
        kBasic_Weekday = 14,
        kBasic_DayOfYear = 15,
        kBasic_WeekOfYear = 16,
        kBasic_WeekOfMonth = 17,
        kBasic_DayOfWeekInMonth = 18,
        kBasic_TimeZone = 19,
        kBasic_LocalDayOfWeek = 20,
        kBasic_MillisecondsInDay = 21
    };

    static constexpr int kMaxElements = 11;
    static constexpr int kMaxSeparators = 12;
    static constexpr int kTokenCount = 46;

    // Parses at once; the pattern is not kept.
    explicit ICUDateTimeConverter(const unistring& pattern);

    // For i from 0 to 10 stores element i; otherwise out keeps its value.
    void GetDateElement(International::DateElement& out, int i) const;
    void GetBasicDateElement(BasicElementType& out, int i) const;
    // For i from 0 to 11 stores separator i: the literal text before element i, and after the
    // last element the rest of the pattern.
    void GetSeparator(unistring& out, int i) const;
    // Whether the token of id 1-46 occurred in the pattern.
    bool HasToken(int id) const noexcept { return id >= 1 && id <= kTokenCount && fTokens[id - 1]; }
    // The number of elements found.
    int GetElementCount() const noexcept { return fCount; }

private:
    International::DateElement fElements[kMaxElements] = {};
    BasicElementType fBasicTypes[kMaxElements] = {};
    unistring fSeparators[kMaxSeparators];
    bool fTokens[kTokenCount] = {};
    int fCount = 0;
};

} // namespace Vireo
