// CFLocale: our stand-in for the CoreFoundation locale services the system's locale formats read:
// the current locale and its values, date formatters (their patterns and symbols), number
// formatters (their patterns and symbols), and the arrays and booleans those values come in. The
// data comes from ICU; the current locale follows the process locale: the thread's locale when
// one was set with uselocale, otherwise LC_ALL, then the category's own variable (LC_TIME for date
// formatters, LC_NUMERIC and LC_MONETARY for number formatters, LC_MEASUREMENT for the measurement
// system), then LANG. "C", "POSIX" and unset values give the POSIX English locale.
//
// Thread-safety: every function may be called from any thread. The objects are immutable after
// creation. CFLocaleCopyCurrent reads the environment, which must not be changed at the same time.
#pragma once

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFString.h"

typedef const struct __CFLocale* CFLocaleRef;
typedef const struct __CFDateFormatter* CFDateFormatterRef;
typedef const struct __CFNumberFormatter* CFNumberFormatterRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFBoolean* CFBooleanRef;

// ---- Arrays and booleans ----

CFIndex CFArrayGetCount(CFArrayRef array);
// The element at index, not retained; null outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Locales ----

// Keys of CFLocaleGetValue. The measurement system is "Metric", "U.S." or "U.K."; the uses-metric
// value is a CFBoolean; the others are strings.
extern const CFStringRef kCFLocaleCountryCode;
extern const CFStringRef kCFLocaleLanguageCode;
extern const CFStringRef kCFLocaleDecimalSeparator;
extern const CFStringRef kCFLocaleGroupingSeparator;
extern const CFStringRef kCFLocaleCurrencySymbol;
extern const CFStringRef kCFLocaleMeasurementSystem;
extern const CFStringRef kCFLocaleUsesMetricSystem;

// The locale of the process settings, a new reference.
CFLocaleRef CFLocaleCopyCurrent();
// A locale of an identifier such as "de_DE" (a POSIX name such as "de_DE.UTF-8@euro" is
// accepted); null for a null identifier.
CFLocaleRef CFLocaleCreate(CFAllocatorRef allocator, CFStringRef identifier);
// The identifier, not retained; "" for the root locale.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
// The value of a key, not retained; null when the locale has none or the key is unknown.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key);

// ---- Date formatters ----

typedef CFIndex CFDateFormatterStyle;
enum : CFDateFormatterStyle {
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4
};

// Keys of CFDateFormatterCopyProperty: strings for the AM and PM symbols, arrays of strings for the
// weekdays (7, Sunday first) and months (12).
extern const CFStringRef kCFDateFormatterAMSymbol;
extern const CFStringRef kCFDateFormatterPMSymbol;
extern const CFStringRef kCFDateFormatterWeekdaySymbols;
extern const CFStringRef kCFDateFormatterShortWeekdaySymbols;
extern const CFStringRef kCFDateFormatterMonthSymbols;
extern const CFStringRef kCFDateFormatterShortMonthSymbols;

// Null when the locale is null or the formatter cannot be made.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                         CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
// The pattern of the styles, not retained; "" for a formatter without styles.
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
// A new reference the caller releases; null for an unknown key or a missing value.
CFTypeRef CFDateFormatterCopyProperty(CFDateFormatterRef formatter, CFStringRef key);

// ---- Number formatters ----

typedef CFIndex CFNumberFormatterStyle;
enum : CFNumberFormatterStyle {
    kCFNumberFormatterNoStyle = 0,
    kCFNumberFormatterDecimalStyle = 1,
    kCFNumberFormatterCurrencyStyle = 2,
    kCFNumberFormatterPercentStyle = 3,
    kCFNumberFormatterScientificStyle = 4
};

extern const CFStringRef kCFNumberFormatterDecimalSeparator;
extern const CFStringRef kCFNumberFormatterGroupingSeparator;
extern const CFStringRef kCFNumberFormatterCurrencySymbol;

CFNumberFormatterRef CFNumberFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                             CFNumberFormatterStyle style);
// The pattern, not retained; "#" for a formatter without style.
CFStringRef CFNumberFormatterGetFormat(CFNumberFormatterRef formatter);
// A new string the caller releases; null for an unknown key or a missing value.
CFTypeRef CFNumberFormatterCopyProperty(CFNumberFormatterRef formatter, CFStringRef key);
