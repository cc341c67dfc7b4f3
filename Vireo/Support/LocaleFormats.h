// The two International objects whose formats come from no fixed language table:
// System_International answers every format question from the operating system's current locale
// (through the CoreFoundation locale services), and Saved_International is a snapshot of format
// values read from a locale's stored form, handing collation and word breaks to the fixed object
// of its type. The system Locale never shares System_International directly but a snapshot of it,
// so that a database keeps formatting numbers and dates as it did when its settings were saved.
//
// Thread-safety: both are read-only after construction. System_International asks the operating
// system on every call, so concurrent calls are independent but not cheap.
#pragma once

#include <cstdint>

#include "Vireo/Support/Locale.h"

namespace Vireo {

class System_International : public International
{
public:
    System_International() noexcept = default;

    Locale::Type GetCountryCode() const override;
    int GetDateOrder() const override;
    DateElement GetDateElement(int i) const override;
    bool HourLeadingZero() const override;
    bool DayLeadingZero() const override;
    bool MonthLeadingZero() const override;
    bool ShowCentury() const override;
    bool AMPMFormat() const override;
    bool NumLeadingZero() const override;
    bool Metric() const override;
    char16_t GetGeneralSeparator() const override;
    char16_t GetDateSeparator() const override;
    char16_t GetTimeSeparator() const override;
    unistring GetAMString() const override;
    unistring GetPMString() const override;
    unistring Get24HrString() const override;
    unistring GetDayName(int d) const override;
    unistring GetAbbreviatedDayName(int d) const override;
    unistring GetMonthName(int m) const override;
    unistring GetAbbreviatedMonthName(int m) const override;
    unistring GetQuarterName(int q) const override;
    unistring GetAbbreviatedQuarterName(int q) const override;
    unistring GetDateElementSeparator(int i) const override;
    char16_t GetDecimalPoint() const override;
    char16_t GetThousandsSeparator() const override;
    unistring GetCurrencySymbol() const override;
    bool IsCurrencyLeading() const override;
    bool IsAMPMSuffix() const override;

    // Styles of the formatters, as the platform numbers them.
    enum { kStyle_None = 0, kStyle_Short = 1, kStyle_Medium = 2, kStyle_Long = 3, kStyle_Full = 4 };
    enum { kNumberStyle_None = 0, kNumberStyle_Decimal = 1, kNumberStyle_Currency = 2 };
    // Properties of a date formatter without styles (arrays are read by index).
    enum DateProperty { kDate_AMSymbol, kDate_PMSymbol, kDate_Weekdays, kDate_ShortWeekdays, kDate_Months, kDate_ShortMonths };
    // String properties of a number formatter without style.
    enum NumberProperty { kNumber_DecimalSeparator, kNumber_GroupingSeparator, kNumber_CurrencySymbol };
    // Values of the locale itself.
    enum LocaleKey {
        kLocale_CountryCode,
        kLocale_LanguageCode,
        kLocale_DecimalSeparator,
        kLocale_GroupingSeparator,
        kLocale_CurrencySymbol,
        kLocale_MeasurementSystem
    };

    // Whether any of the pattern tokens (ids of ICUDateTimeConverter) occurs in the date pattern
    // of the styles; the result tells whether a pattern was had (out false when not).
    bool GetDateTimeBoolICU(bool& out, const int* ids, int idCount, long dateStyle, long timeStyle) const;
    // The separator after the first element of a basic type (2 date, 6 time) in the pattern.
    bool GetDateSeparatorByTypeICU(unistring& out, long dateStyle, long timeStyle, int basicType) const;
    // which: 0 AM, 1 PM, 2 the 24-hour suffix.
    bool GetTimeSuffixICU(unistring& out, int which) const;

protected:
    // What the operating system says; each reads the current locale afresh. Tests substitute
    // their own settings here.
    // Pattern of a date formatter of the styles (kind 0) or of a number formatter of the style
    // (kind 1); false when the formatter cannot be made.
    virtual bool GetICUFormatString(unistring& out, int kind, long dateStyle, long timeStyle, long numberStyle) const;
    // The string at index of an array property (or the string property) of a date formatter
    // without styles; false when missing.
    virtual bool GetICUString(unistring& out, DateProperty property, int index) const;
    virtual bool GetNumberFormatICU(unistring& out, NumberProperty property) const;
    virtual bool GetLocaleString(unistring& out, LocaleKey key) const;
    // 1 or 0 for the locale's uses-metric flag, -1 when it has none.
    virtual int GetLocaleUsesMetric() const;
};

// The one System_International, created on first use and never destroyed.
Locale::InternationalPtr SystemInternational();

class Saved_International : public International
{
public:
    // Disposable, with the base values until Locale::Read fills it.
    Saved_International();

    Locale::Type GetCountryCode() const override { return static_cast<Locale::Type>(fType); }
    int GetDateOrder() const override { return fDateOrder; }
    DateElement GetDateElement(int i) const override
    {
        return static_cast<DateElement>(fDateElements[WrapIndex(i + 1, 4)]);
    }
    bool HourLeadingZero() const override { return fHourLeadingZero; }
    bool DayLeadingZero() const override { return fDayLeadingZero; }
    bool MonthLeadingZero() const override { return fMonthLeadingZero; }
    bool ShowCentury() const override { return fShowCentury; }
    bool AMPMFormat() const override { return fAMPMFormat; }
    bool NumLeadingZero() const override { return fNumLeadingZero; }
    bool Metric() const override { return fMetric; }
    char16_t GetGeneralSeparator() const override { return fGeneralSeparator; }
    char16_t GetLeadingSmartQuote() const override { return fLeadingSmartQuote; }
    char16_t GetTrailingSmartQuote() const override { return fTrailingSmartQuote; }
    char16_t GetDateSeparator() const override { return fDateSeparator; }
    char16_t GetTimeSeparator() const override { return fTimeSeparator; }
    unistring GetAMString() const override { return fAMString; }
    unistring GetPMString() const override { return fPMString; }
    unistring Get24HrString() const override { return f24HrString; }
    unistring GetDayName(int d) const override { return fDayNames[WrapIndex(d, 7)]; }
    unistring GetAbbreviatedDayName(int d) const override { return fAbbreviatedDayNames[WrapIndex(d, 7)]; }
    unistring GetMonthName(int m) const override { return fMonthNames[WrapIndex(m, 12)]; }
    unistring GetAbbreviatedMonthName(int m) const override { return fAbbreviatedMonthNames[WrapIndex(m, 12)]; }
    unistring GetQuarterName(int q) const override { return fQuarterNames[WrapIndex(q, 4)]; }
    unistring GetAbbreviatedQuarterName(int q) const override { return fAbbreviatedQuarterNames[WrapIndex(q, 4)]; }
    unistring GetDateElementSeparator(int i) const override { return fDateElementSeparators[WrapIndex(i + 1, 5)]; }
    char16_t GetDecimalPoint() const override { return fDecimalPoint; }
    char16_t GetThousandsSeparator() const override { return fThousandsSeparator; }
    unistring GetCurrencySymbol() const override { return fCurrencySymbol; }
    bool IsCurrencyLeading() const override { return fCurrencyLeading; }
    bool IsAMPMSuffix() const override { return fAMPMSuffix; }

    // Collation and word breaks are those of the fixed object of the stored type.
    char16_t GetRelaxedCharacter(char16_t c) const override;
    bool IsWordBreak(const char16_t* text, uint32_t count, uint32_t index) const override;
    bool IsWordBegin(const char16_t* text, uint32_t count, uint32_t index) const override;
    bool IsWordEnd(const char16_t* text, uint32_t count, uint32_t index) const override;
    void LevelCountAndReversal(bool find, int requestedLevels, int& levelMask, int& reversalMask) const override;
    KeyTailoring GetKeyTailoring() const override;
    bool IsNumericWordBreakException(char16_t c) const override;
    bool IsAlphabeticWordBreakException(char16_t c) const override;

    const International* GetFallback() const noexcept { return fFallback; }

private:
    friend class Locale;

    int32_t fType = Locale::kType_Unicode_Standard;
    int32_t fDateOrder = 0;
    int32_t fDateElements[4] = {kDateElement_Weekday, kDateElement_MonthNumber, kDateElement_Day,
                                kDateElement_Weekday};
    bool fHourLeadingZero = true;
    bool fDayLeadingZero = true;
    bool fMonthLeadingZero = true;
    bool fShowCentury = true;
    bool fAMPMFormat = true;
    bool fNumLeadingZero = true;
    bool fMetric = false;
    bool fCurrencyLeading = true;
    bool fAMPMSuffix = true;
    char16_t fGeneralSeparator = u',';
    char16_t fLeadingSmartQuote = 0x201C;
    char16_t fTrailingSmartQuote = 0x201D;
    char16_t fThousandsSeparator = u',';
    char16_t fDecimalPoint = u'.';
    char16_t fDateSeparator = u'/';
    char16_t fTimeSeparator = u':';
    unistring fAMString;
    unistring fPMString;
    unistring f24HrString;
    unistring fDayNames[7];
    unistring fAbbreviatedDayNames[7];
    unistring fMonthNames[12];
    unistring fAbbreviatedMonthNames[12];
    unistring fQuarterNames[4];
    unistring fAbbreviatedQuarterNames[4];
    unistring fDateElementSeparators[5];
    unistring fCurrencySymbol;
    const International* fFallback = nullptr; // a fixed object, not owned
};

} // namespace Vireo
