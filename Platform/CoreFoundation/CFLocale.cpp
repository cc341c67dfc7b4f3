// The locale services of the CoreFoundation stand-in, over ICU.
#include "Platform/CoreFoundation/CFLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unum.h>

namespace {

std::u16string UnitsOf(CFStringRef s)
{
    std::u16string units;
    if (s == nullptr)
        return units;
    const CFIndex length = CFStringGetLength(s);
    if (length <= 0)
        return units;
    units.resize(static_cast<size_t>(length));
    CFStringGetCharacters(s, CFRangeMake(0, length), reinterpret_cast<UniChar*>(units.data()));
    return units;
}

CFStringRef MakeString(const std::u16string& units)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.data()),
                                        static_cast<CFIndex>(units.size()));
}

CFStringRef MakeKey(const char16_t* name)
{
    return MakeString(std::u16string(name));
}

bool SameKey(CFStringRef a, CFStringRef b)
{
    return a == b || (a != nullptr && b != nullptr && UnitsOf(a) == UnitsOf(b));
}

// A POSIX locale name ("de_DE.UTF-8@euro") as an ICU identifier ("de_DE"); the C and POSIX
// locales and empty names become the POSIX English locale.
std::string ICUIdentifierOf(const std::string& posix)
{
    std::string name = posix.substr(0, posix.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return "en_US_POSIX";
    return canonical;
}

const char* Getenv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The locale name the process uses for one category, as the C library would choose it.
std::string PosixNameFor(int category, const char* variable)
{
    locale_t thread = uselocale(nullptr);
    if (thread != LC_GLOBAL_LOCALE && thread != nullptr) {
        const char* name = nl_langinfo_l(_NL_LOCALE_NAME(category), thread);
        return name != nullptr ? name : "";
    }
    if (const char* all = Getenv("LC_ALL"))
        return all;
    if (variable != nullptr) {
        if (const char* own = Getenv(variable))
            return own;
    }
    if (const char* lang = Getenv("LANG"))
        return lang;
    return "";
}

std::u16string DateSymbol(const UDateFormat* format, UDateFormatSymbolType type, int32_t index)
{
    UErrorCode status = U_ZERO_ERROR;
    char16_t buffer[256];
    const int32_t length = udat_getSymbols(format, type, index, buffer, 256, &status);
    if (U_FAILURE(status) || length <= 0 || length > 256)
        return std::u16string();
    return std::u16string(buffer, static_cast<size_t>(length));
}

} // namespace

// ---- Arrays and booleans ----

struct __CFArray : __CFType {
    std::vector<CFTypeRef> values; // each retained by the array
    ~__CFArray() override
    {
        for (CFTypeRef value : values)
            CFRelease(value);
    }
};

struct __CFBoolean : __CFType {
    explicit __CFBoolean(bool v) : value(v) {}
    bool value;
};

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array == nullptr ? 0 : static_cast<CFIndex>(array->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->values.size())
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}

// Never released to zero: the two booleans live as long as the process.
const CFBooleanRef kCFBooleanTrue = new __CFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new __CFBoolean(false);

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    return boolean != nullptr && boolean->value ? 1 : 0;
}

// ---- Locales ----

const CFStringRef kCFLocaleCountryCode = MakeKey(u"kCFLocaleCountryCodeKey");
const CFStringRef kCFLocaleLanguageCode = MakeKey(u"kCFLocaleLanguageCodeKey");
const CFStringRef kCFLocaleDecimalSeparator = MakeKey(u"kCFLocaleDecimalSeparatorKey");
const CFStringRef kCFLocaleGroupingSeparator = MakeKey(u"kCFLocaleGroupingSeparatorKey");
const CFStringRef kCFLocaleCurrencySymbol = MakeKey(u"kCFLocaleCurrencySymbolKey");
const CFStringRef kCFLocaleMeasurementSystem = MakeKey(u"kCFLocaleMeasurementSystemKey");
const CFStringRef kCFLocaleUsesMetricSystem = MakeKey(u"kCFLocaleUsesMetricSystemKey");

struct __CFLocale : __CFType {
    std::string identifier;  // the general identifier: language and country
    std::string time;        // date formatters
    std::string numeric;     // decimal and grouping separators
    std::string monetary;    // currency
    std::string measurement; // measurement system
    CFStringRef identifierString = nullptr;
    CFStringRef country = nullptr;
    CFStringRef language = nullptr;
    CFStringRef decimal = nullptr;
    CFStringRef grouping = nullptr;
    CFStringRef currency = nullptr;
    CFStringRef measurementSystem = nullptr;
    bool usesMetric = true;

    ~__CFLocale() override
    {
        for (CFStringRef s : {identifierString, country, language, decimal, grouping, currency, measurementSystem})
            CFRelease(s);
    }
};

namespace {

// A string of the locale, or null when ICU has none (an empty code or symbol counts as none).
CFStringRef CodeOf(int32_t (*get)(const char*, char*, int32_t, UErrorCode*), const std::string& id)
{
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = get(id.c_str(), buffer, sizeof buffer - 1, &status);
    if (U_FAILURE(status) || length <= 0)
        return nullptr;
    std::u16string units(buffer, buffer + length);
    return MakeString(units);
}

CFStringRef NumberSymbolOf(const std::string& id, UNumberFormatStyle style, UNumberFormatSymbol symbol)
{
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(style, nullptr, 0, id.c_str(), nullptr, &status);
    if (U_FAILURE(status) || format == nullptr)
        return nullptr;
    char16_t buffer[64];
    const int32_t length = unum_getSymbol(format, symbol, buffer, 64, &status);
    unum_close(format);
    if (U_FAILURE(status) || length <= 0 || length > 64)
        return nullptr;
    return MakeString(std::u16string(buffer, static_cast<size_t>(length)));
}

CFLocaleRef MakeLocale(const std::string& general, const std::string& time, const std::string& numeric,
                       const std::string& monetary, const std::string& measurement)
{
    auto* locale = new __CFLocale;
    locale->identifier = general;
    locale->time = time;
    locale->numeric = numeric;
    locale->monetary = monetary;
    locale->measurement = measurement;
    locale->identifierString = MakeString(std::u16string(general.begin(), general.end()));
    locale->country = CodeOf(uloc_getCountry, general);
    locale->language = CodeOf(uloc_getLanguage, general);
    locale->decimal = NumberSymbolOf(numeric, UNUM_DECIMAL, UNUM_DECIMAL_SEPARATOR_SYMBOL);
    locale->grouping = NumberSymbolOf(numeric, UNUM_DECIMAL, UNUM_GROUPING_SEPARATOR_SYMBOL);
    locale->currency = NumberSymbolOf(monetary, UNUM_CURRENCY, UNUM_CURRENCY_SYMBOL);
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(measurement.c_str(), &status);
    if (U_SUCCESS(status)) {
        const char16_t* name = system == UMS_US ? u"U.S." : system == UMS_UK ? u"U.K." : u"Metric";
        locale->measurementSystem = MakeKey(name);
        locale->usesMetric = system != UMS_US;
    }
    return locale;
}

} // namespace

CFLocaleRef CFLocaleCopyCurrent()
{
    return MakeLocale(ICUIdentifierOf(PosixNameFor(LC_CTYPE, nullptr)),
                      ICUIdentifierOf(PosixNameFor(LC_TIME, "LC_TIME")),
                      ICUIdentifierOf(PosixNameFor(LC_NUMERIC, "LC_NUMERIC")),
                      ICUIdentifierOf(PosixNameFor(LC_MONETARY, "LC_MONETARY")),
                      ICUIdentifierOf(PosixNameFor(LC_MEASUREMENT, "LC_MEASUREMENT")));
}

CFLocaleRef CFLocaleCreate(CFAllocatorRef /*allocator*/, CFStringRef identifier)
{
    if (identifier == nullptr)
        return nullptr;
    const std::u16string units = UnitsOf(identifier);
    std::string name;
    for (char16_t c : units) {
        if (c >= 0x80)
            return nullptr; // identifiers are ASCII
        name.push_back(static_cast<char>(c));
    }
    const std::string id = name.empty() ? std::string() : ICUIdentifierOf(name);
    return MakeLocale(id, id, id, id, id);
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    return locale == nullptr ? nullptr : locale->identifierString;
}

CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key)
{
    if (locale == nullptr || key == nullptr)
        return nullptr;
    if (SameKey(key, kCFLocaleCountryCode))
        return locale->country;
    if (SameKey(key, kCFLocaleLanguageCode))
        return locale->language;
    if (SameKey(key, kCFLocaleDecimalSeparator))
        return locale->decimal;
    if (SameKey(key, kCFLocaleGroupingSeparator))
        return locale->grouping;
    if (SameKey(key, kCFLocaleCurrencySymbol))
        return locale->currency;
    if (SameKey(key, kCFLocaleMeasurementSystem))
        return locale->measurementSystem;
    if (SameKey(key, kCFLocaleUsesMetricSystem))
        return locale->measurementSystem == nullptr ? nullptr : (locale->usesMetric ? kCFBooleanTrue : kCFBooleanFalse);
    return nullptr;
}

// ---- Date formatters ----

const CFStringRef kCFDateFormatterAMSymbol = MakeKey(u"kCFDateFormatterAMSymbolKey");
const CFStringRef kCFDateFormatterPMSymbol = MakeKey(u"kCFDateFormatterPMSymbolKey");
const CFStringRef kCFDateFormatterWeekdaySymbols = MakeKey(u"kCFDateFormatterWeekdaySymbolsKey");
const CFStringRef kCFDateFormatterShortWeekdaySymbols = MakeKey(u"kCFDateFormatterShortWeekdaySymbolsKey");
const CFStringRef kCFDateFormatterMonthSymbols = MakeKey(u"kCFDateFormatterMonthSymbolsKey");
const CFStringRef kCFDateFormatterShortMonthSymbols = MakeKey(u"kCFDateFormatterShortMonthSymbolsKey");

struct __CFDateFormatter : __CFType {
    UDateFormat* format = nullptr;
    CFStringRef pattern = nullptr;
    ~__CFDateFormatter() override
    {
        if (format != nullptr)
            udat_close(format);
        CFRelease(pattern);
    }
};

namespace {

UDateFormatStyle ICUDateStyle(CFDateFormatterStyle style)
{
    switch (style) {
    case kCFDateFormatterShortStyle: return UDAT_SHORT;
    case kCFDateFormatterMediumStyle: return UDAT_MEDIUM;
    case kCFDateFormatterLongStyle: return UDAT_LONG;
    case kCFDateFormatterFullStyle: return UDAT_FULL;
    default: return UDAT_NONE;
    }
}

} // namespace

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef /*allocator*/, CFLocaleRef locale,
                                         CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle)
{
    if (locale == nullptr)
        return nullptr;
    const UDateFormatStyle icuDate = ICUDateStyle(dateStyle);
    const UDateFormatStyle icuTime = ICUDateStyle(timeStyle);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = nullptr;
    // The time zone is fixed: only patterns and symbols are asked for, never a formatted date.
    if (icuDate == UDAT_NONE && icuTime == UDAT_NONE)
        format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale->time.c_str(), u"UTC", -1, u"", 0, &status);
    else
        format = udat_open(icuTime, icuDate, locale->time.c_str(), u"UTC", -1, nullptr, 0, &status);
    if (U_FAILURE(status) || format == nullptr) {
        if (format != nullptr)
            udat_close(format);
        return nullptr;
    }
    auto* formatter = new __CFDateFormatter;
    formatter->format = format;
    std::u16string pattern;
    if (icuDate != UDAT_NONE || icuTime != UDAT_NONE) {
        status = U_ZERO_ERROR;
        const int32_t length = udat_toPattern(format, false, nullptr, 0, &status);
        if (length > 0) {
            pattern.resize(static_cast<size_t>(length));
            status = U_ZERO_ERROR;
            udat_toPattern(format, false, pattern.data(), length, &status);
            if (U_FAILURE(status))
                pattern.clear();
        }
    }
    formatter->pattern = MakeString(pattern);
    return formatter;
}

CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter)
{
    return formatter == nullptr ? nullptr : formatter->pattern;
}

CFTypeRef CFDateFormatterCopyProperty(CFDateFormatterRef formatter, CFStringRef key)
{
    if (formatter == nullptr || key == nullptr)
        return nullptr;
    const UDateFormat* format = formatter->format;
    auto single = [format](int32_t index) -> CFTypeRef {
        const std::u16string symbol = DateSymbol(format, UDAT_AM_PMS, index);
        return symbol.empty() ? nullptr : MakeString(symbol);
    };
    // ICU numbers weekdays from 1 (Sunday) and months from 0.
    auto list = [format](UDateFormatSymbolType type, int32_t first, int32_t count) -> CFTypeRef {
        auto* array = new __CFArray;
        for (int32_t i = first; i < first + count; ++i) {
            const std::u16string symbol = DateSymbol(format, type, i);
            if (symbol.empty()) {
                CFRelease(array);
                return nullptr;
            }
            array->values.push_back(MakeString(symbol));
        }
        return array;
    };
    if (SameKey(key, kCFDateFormatterAMSymbol))
        return single(0);
    if (SameKey(key, kCFDateFormatterPMSymbol))
        return single(1);
    if (SameKey(key, kCFDateFormatterWeekdaySymbols))
        return list(UDAT_WEEKDAYS, 1, 7);
    if (SameKey(key, kCFDateFormatterShortWeekdaySymbols))
        return list(UDAT_SHORT_WEEKDAYS, 1, 7);
    if (SameKey(key, kCFDateFormatterMonthSymbols))
        return list(UDAT_MONTHS, 0, 12);
    if (SameKey(key, kCFDateFormatterShortMonthSymbols))
        return list(UDAT_SHORT_MONTHS, 0, 12);
    return nullptr;
}

// ---- Number formatters ----

const CFStringRef kCFNumberFormatterDecimalSeparator = MakeKey(u"kCFNumberFormatterDecimalSeparatorKey");
const CFStringRef kCFNumberFormatterGroupingSeparator = MakeKey(u"kCFNumberFormatterGroupingSeparatorKey");
const CFStringRef kCFNumberFormatterCurrencySymbol = MakeKey(u"kCFNumberFormatterCurrencySymbolKey");

struct __CFNumberFormatter : __CFType {
    UNumberFormat* format = nullptr;
    std::string monetary; // the currency symbol follows the monetary settings
    CFStringRef pattern = nullptr;
    ~__CFNumberFormatter() override
    {
        if (format != nullptr)
            unum_close(format);
        CFRelease(pattern);
    }
};

CFNumberFormatterRef CFNumberFormatterCreate(CFAllocatorRef /*allocator*/, CFLocaleRef locale,
                                             CFNumberFormatterStyle style)
{
    if (locale == nullptr)
        return nullptr;
    UNumberFormatStyle icuStyle = UNUM_DECIMAL;
    const std::string* id = &locale->numeric;
    switch (style) {
    case kCFNumberFormatterCurrencyStyle:
        icuStyle = UNUM_CURRENCY;
        id = &locale->monetary;
        break;
    case kCFNumberFormatterPercentStyle: icuStyle = UNUM_PERCENT; break;
    case kCFNumberFormatterScientificStyle: icuStyle = UNUM_SCIENTIFIC; break;
    default: break;
    }
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(icuStyle, nullptr, 0, id->c_str(), nullptr, &status);
    if (U_FAILURE(status) || format == nullptr) {
        if (format != nullptr)
            unum_close(format);
        return nullptr;
    }
    auto* formatter = new __CFNumberFormatter;
    formatter->format = format;
    formatter->monetary = locale->monetary;
    std::u16string pattern = u"#";
    if (style != kCFNumberFormatterNoStyle) {
        status = U_ZERO_ERROR;
        const int32_t length = unum_toPattern(format, false, nullptr, 0, &status);
        pattern.clear();
        if (length > 0) {
            pattern.resize(static_cast<size_t>(length));
            status = U_ZERO_ERROR;
            unum_toPattern(format, false, pattern.data(), length, &status);
            if (U_FAILURE(status))
                pattern.clear();
        }
    }
    formatter->pattern = MakeString(pattern);
    return formatter;
}

CFStringRef CFNumberFormatterGetFormat(CFNumberFormatterRef formatter)
{
    return formatter == nullptr ? nullptr : formatter->pattern;
}

CFTypeRef CFNumberFormatterCopyProperty(CFNumberFormatterRef formatter, CFStringRef key)
{
    if (formatter == nullptr || key == nullptr)
        return nullptr;
    UNumberFormatSymbol symbol;
    if (SameKey(key, kCFNumberFormatterDecimalSeparator))
        symbol = UNUM_DECIMAL_SEPARATOR_SYMBOL;
    else if (SameKey(key, kCFNumberFormatterGroupingSeparator))
        symbol = UNUM_GROUPING_SEPARATOR_SYMBOL;
    else if (SameKey(key, kCFNumberFormatterCurrencySymbol))
        return NumberSymbolOf(formatter->monetary, UNUM_CURRENCY, UNUM_CURRENCY_SYMBOL);
    else
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    char16_t buffer[64];
    const int32_t length = unum_getSymbol(formatter->format, symbol, buffer, 64, &status);
    if (U_FAILURE(status) || length <= 0 || length > 64)
        return nullptr;
    return MakeString(std::u16string(buffer, static_cast<size_t>(length)));
}
