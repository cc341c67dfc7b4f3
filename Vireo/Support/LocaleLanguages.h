// The fixed International objects: the Unicode standard, raw and catalog objects, and one class
// per language, each answering the format questions with the constants of its language (date
// order, long-date parts and separators, leading zeros, clock and its strings, names of days,
// months and quarters, separators, decimal point, currency). The language values live in one data
// table, a row per class; the class tree is the one the collation rules of the languages use,
// so that a language's tailoring can override its collation hooks in its class.
//
// Thread-safety: every object is immutable after construction and may be shared by all threads;
// Locale::FixedInternationals creates each one once.
#pragma once

#include <cstdint>

#include "Vireo/Support/Locale.h"

namespace Vireo {

class KeyBuilder;

// The six lists of names of a language; a null list means the base English one.
struct NameLists {
    const char16_t* const* days;             // 7, Sunday first
    const char16_t* const* abbreviatedDays;  // 7
    const char16_t* const* months;           // 12
    const char16_t* const* abbreviatedMonths; // 12
    const char16_t* const* quarters;          // 4
    const char16_t* const* abbreviatedQuarters; // 4
};

// One row of the language table: every format value of a language class.
struct LanguageFormats {
    int32_t type;
    int8_t dateOrder;
    uint8_t dateElements[4];
    const char16_t* dateElementSeparators[5];
    char16_t dateSeparator;
    bool hourLeadingZero;
    bool dayLeadingZero;
    bool monthLeadingZero;
    bool showCentury;
    bool ampmFormat;
    const char16_t* amString;
    const char16_t* pmString;
    bool ampmSuffix;
    const char16_t* hour24String;
    char16_t timeSeparator;
    bool mustUseSeconds;
    bool mustUseDateSeparator;
    char16_t decimalPoint;
    char16_t thousandsSeparator;
    char16_t generalSeparator;
    char16_t leadingSmartQuote;
    char16_t trailingSmartQuote;
    const char16_t* currencySymbol;
    bool currencyLeading;
    bool numLeadingZero;
    bool metric;
    int8_t firstDayOfWeek; // 0: found from the day names
    const NameLists* names; // null: the base English names
};

// The row of a language type; the English row for a type without one.
const LanguageFormats& FormatsOf(int type) noexcept;

// The formats of the Unicode standard objects (types 0, 1, 3 and those without a class).
class UnicodeStandard_International : public International {
public:
    UnicodeStandard_International() noexcept = default;
    Locale::Type GetCountryCode() const override { return Locale::kType_Unicode_Standard; }
};

// Sorts by code unit; its formats are the year-first, 24-hour, always-separated ones.
class UnicodeRaw_International : public International {
public:
    UnicodeRaw_International() noexcept = default;
    Locale::Type GetCountryCode() const override { return Locale::kType_Unicode_Raw; }
    int GetDateOrder() const override { return 2; }
    bool AMPMFormat() const override { return false; }
    bool MustUseDateSeparator() const override { return true; }
    char16_t GetDateSeparator() const override { return u'-'; }
    char16_t GetThousandsSeparator() const override { return 0; }
    bool MustUseSeconds() const override { return true; }
};

// Collation of the names of schema objects; base formats.
class Catalog_International : public International {
public:
    Catalog_International() noexcept = default;
    Locale::Type GetCountryCode() const override { return Locale::kType_Catalog; }
    // Whether a stored name key matches a new one, accepting keys of the older, longer layout
    // (keys in the storage engine's form: count of following bytes, sub-key length, sub-key).
    static bool Version12v2HackKeyCompare(const uint8_t* newKey, const uint8_t* storedKey, const uint8_t* memberKey);
};

// A language class whose format values come from its row of the language table.
class LanguageTable_International : public International {
public:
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
    char16_t GetLeadingSmartQuote() const override;
    char16_t GetTrailingSmartQuote() const override;
    bool MustUseDateSeparator() const override;
    char16_t GetDateSeparator() const override;
    char16_t GetTimeSeparator() const override;
    unistring GetAMString() const override;
    unistring GetPMString() const override;
    unistring Get24HrString() const override;
    bool MustUseSeconds() const override;
    unistring GetDayName(int d) const override;
    unistring GetAbbreviatedDayName(int d) const override;
    int GetFirstDayOfWeek() const override;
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

    const LanguageFormats& GetFormats() const noexcept { return fFormats; }

protected:
    explicit LanguageTable_International(const LanguageFormats& formats) noexcept : fFormats(formats) {}

private:
    const LanguageFormats& fFormats;
};

class HRV_International : public LanguageTable_International {
public:
    HRV_International();

protected:
    explicit HRV_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class CES_International : public LanguageTable_International {
public:
    CES_International();

protected:
    explicit CES_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class DAN_International : public LanguageTable_International {
public:
    DAN_International();

protected:
    explicit DAN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class NLD_International : public LanguageTable_International {
public:
    NLD_International();

protected:
    explicit NLD_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ENG_International : public LanguageTable_International {
public:
    ENG_International();

protected:
    explicit ENG_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class DEU_dictionary_International : public LanguageTable_International {
public:
    DEU_dictionary_International();

protected:
    explicit DEU_dictionary_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ELL_International : public LanguageTable_International {
public:
    ELL_International();

protected:
    explicit ELL_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class HUN_International : public LanguageTable_International {
public:
    HUN_International();

protected:
    explicit HUN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ISL_International : public LanguageTable_International {
public:
    ISL_International();

protected:
    explicit ISL_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ITA_International : public LanguageTable_International {
public:
    ITA_International();

protected:
    explicit ITA_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class NOR_International : public DAN_International {
public:
    NOR_International();

protected:
    explicit NOR_International(const LanguageFormats& formats) noexcept : DAN_International(formats) {}
};

class POL_International : public LanguageTable_International {
public:
    POL_International();

protected:
    explicit POL_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class POR_International : public LanguageTable_International {
public:
    POR_International();

protected:
    explicit POR_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class RON_International : public LanguageTable_International {
public:
    RON_International();

protected:
    explicit RON_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class RUS_International : public LanguageTable_International {
public:
    RUS_International();

protected:
    explicit RUS_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class SLK_International : public LanguageTable_International {
public:
    SLK_International();

protected:
    explicit SLK_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class SLV_International : public LanguageTable_International {
public:
    SLV_International();

protected:
    explicit SLV_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class SPA_International : public LanguageTable_International {
public:
    SPA_International();

protected:
    explicit SPA_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class SPA_traditional_International : public SPA_International {
public:
    SPA_traditional_International();

protected:
    explicit SPA_traditional_International(const LanguageFormats& formats) noexcept : SPA_International(formats) {}
};

class SWE_qbi_International : public LanguageTable_International {
public:
    SWE_qbi_International();

protected:
    explicit SWE_qbi_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class TUR_International : public LanguageTable_International {
public:
    TUR_International();

protected:
    explicit TUR_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class UKR_International : public RUS_International {
public:
    UKR_International();

protected:
    explicit UKR_International(const LanguageFormats& formats) noexcept : RUS_International(formats) {}
};

// Abbreviations ask for the full names, so that a subclass overriding the names changes both.
class CHI_International : public LanguageTable_International {
public:
    CHI_International();
    unistring GetAbbreviatedDayName(int d) const override { return GetDayName(d); }
    unistring GetAbbreviatedMonthName(int m) const override { return GetMonthName(m); }

protected:
    explicit CHI_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class CHI_stroke_International : public CHI_International {
public:
    CHI_stroke_International();

protected:
    explicit CHI_stroke_International(const LanguageFormats& formats) noexcept : CHI_International(formats) {}
};

class HE_International : public LanguageTable_International {
public:
    HE_International();

protected:
    explicit HE_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class HI_International : public LanguageTable_International {
public:
    HI_International();

protected:
    explicit HI_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class AR_International : public LanguageTable_International {
public:
    AR_International();

protected:
    explicit AR_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ET_International : public LanguageTable_International {
public:
    ET_International();

protected:
    explicit ET_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class LT_International : public LanguageTable_International {
public:
    LT_International();

protected:
    explicit LT_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class LV_International : public LanguageTable_International {
public:
    LV_International();

protected:
    explicit LV_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class SR_International : public RUS_International {
public:
    SR_International();

protected:
    explicit SR_International(const LanguageFormats& formats) noexcept : RUS_International(formats) {}
};

class FA_International : public LanguageTable_International {
public:
    FA_International();

protected:
    explicit FA_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class BG_International : public RUS_International {
public:
    BG_International();

protected:
    explicit BG_International(const LanguageFormats& formats) noexcept : RUS_International(formats) {}
};

class VI_International : public LanguageTable_International {
public:
    VI_International();

protected:
    explicit VI_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class TH_International : public LanguageTable_International {
public:
    TH_International();

protected:
    explicit TH_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class ELL_International_Mixed : public LanguageTable_International {
public:
    ELL_International_Mixed();

protected:
    explicit ELL_International_Mixed(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class BEN_International : public LanguageTable_International {
public:
    BEN_International();

protected:
    explicit BEN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class TEL_International : public LanguageTable_International {
public:
    TEL_International();

protected:
    explicit TEL_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class MAR_International : public LanguageTable_International {
public:
    MAR_International();

protected:
    explicit MAR_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class TAM_International : public LanguageTable_International {
public:
    TAM_International();

protected:
    explicit TAM_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class GUJ_International : public LanguageTable_International {
public:
    GUJ_International();

protected:
    explicit GUJ_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class KAN_International : public LanguageTable_International {
public:
    KAN_International();

protected:
    explicit KAN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class MAL_International : public LanguageTable_International {
public:
    MAL_International();

protected:
    explicit MAL_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class PAN_International : public LanguageTable_International {
public:
    PAN_International();

protected:
    explicit PAN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

// Abbreviated month names are the month names; quarter names are the abbreviated ones.
class KOR_International : public LanguageTable_International {
public:
    KOR_International();
    unistring GetAbbreviatedMonthName(int m) const override { return GetMonthName(m); }
    unistring GetQuarterName(int q) const override { return GetAbbreviatedQuarterName(q); }

    // Adds the Korean rank element of a jamo, or of the character at the builder's current unit;
    // false when the character has no Korean rank.
    static bool SetHangulWeight(KeyBuilder& b, char16_t jamo);
    static bool SetHangulWeight(KeyBuilder& b, uint32_t codePoint, char16_t unit);

protected:
    explicit KOR_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class JPN_International : public LanguageTable_International {
public:
    JPN_International();
    char16_t GetRelaxedCharacter(char16_t c) const override;
    bool CanProlong(char16_t c, char16_t& vowel, bool flag) const override;

protected:
    explicit JPN_International(const LanguageFormats& formats) noexcept : LanguageTable_International(formats) {}
};

class CAT_International : public ITA_International {
public:
    CAT_International();

protected:
    explicit CAT_International(const LanguageFormats& formats) noexcept : ITA_International(formats) {}
};

class FIN_qbi_International : public SWE_qbi_International {
public:
    FIN_qbi_International();

protected:
    explicit FIN_qbi_International(const LanguageFormats& formats) noexcept : SWE_qbi_International(formats) {}
};

class FRA_International : public ITA_International {
public:
    FRA_International();

protected:
    explicit FRA_International(const LanguageFormats& formats) noexcept : ITA_International(formats) {}
};

class DEU_International : public DEU_dictionary_International {
public:
    DEU_International();

protected:
    explicit DEU_International(const LanguageFormats& formats) noexcept : DEU_dictionary_International(formats) {}
};

class SWE_International : public SWE_qbi_International {
public:
    SWE_International();

protected:
    explicit SWE_International(const LanguageFormats& formats) noexcept : SWE_qbi_International(formats) {}
};

class FIN_International : public SWE_International {
public:
    FIN_International();

protected:
    explicit FIN_International(const LanguageFormats& formats) noexcept : SWE_International(formats) {}
};

} // namespace Vireo
