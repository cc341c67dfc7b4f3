// The system locale formats, read from the operating system's locale services, and the saved
// formats of a stored locale.
#include "Vireo/Support/LocaleFormats.h"

#include <string>

#include "Platform/CoreFoundation/CFLocale.h"
#include "Vireo/Support/ICUDateTimeConverter.h"

namespace Vireo {

namespace {

// Releases a CoreFoundation object at the end of the scope.
class CFHolder
{
public:
    explicit CFHolder(CFTypeRef object) noexcept : fObject(object) {}
    ~CFHolder() { CFRelease(fObject); }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    CFTypeRef Get() const noexcept { return fObject; }

private:
    CFTypeRef fObject;
};

// The units of a string; false (out empty) for a missing string.
bool CopyString(unistring& out, CFTypeRef value)
{
    out.clear();
    if (value == nullptr)
        return false;
    auto string = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(string);
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        CFStringGetCharacters(string, CFRangeMake(0, length), reinterpret_cast<UniChar*>(out.data()));
    }
    return true;
}

bool IsDayElement(int e)
{
    return e == International::kDateElement_Day;
}

bool IsMonthElement(int e)
{
    return e == International::kDateElement_MonthNumber || e == International::kDateElement_AbbrevMonth ||
           e == International::kDateElement_Month;
}

bool IsYearElement(int e)
{
    return e == International::kDateElement_ShortYear || e == International::kDateElement_Year;
}

bool IsIdeograph(char16_t c)
{
    return (c >= 0x4E00 && c <= 0x9FCB) || (c >= 0x3400 && c <= 0x4DB5);
}

constexpr char16_t kBaseDateSeparator = u'/';
constexpr char16_t kBaseTimeSeparator = u':';

// Pattern token ids of ICUDateTimeConverter.
constexpr int kToken_yyyy = 6;
constexpr int kToken_MM = 11;
constexpr int kToken_dd = 13;
constexpr int kToken_kk = 15;
constexpr int kToken_HH = 17;
constexpr int kToken_KK = 19;
constexpr int kToken_K = 20;
constexpr int kToken_hh = 21;
constexpr int kToken_h = 22;

struct CountryType {
    const char16_t* country;
    Locale::Type type;
};

const CountryType kCountries[] = {
    {u"JP", Locale::kType_Japanese},  {u"FR", Locale::kType_French},    {u"DE", Locale::kType_German},
    {u"IT", Locale::kType_Italian},   {u"NO", Locale::kType_Norwegian}, {u"PL", Locale::kType_Polish},
    {u"PT", Locale::kType_Portuguese}, {u"HR", Locale::kType_Croatian}, {u"SE", Locale::kType_Swedish},
    {u"TR", Locale::kType_Turkish},   {u"UA", Locale::kType_Ukrainian}, {u"CN", Locale::kType_Chinese},
    {u"TW", Locale::kType_Chinese_Stroke}, {u"CZ", Locale::kType_Czech}, {u"DK", Locale::kType_Danish},
    {u"NL", Locale::kType_Dutch},     {u"FI", Locale::kType_Finnish},   {u"GR", Locale::kType_Greek},
    {u"HU", Locale::kType_Hungarian}, {u"IS", Locale::kType_Icelandic}, {u"RO", Locale::kType_Romanian},
    {u"RU", Locale::kType_Russian},   {u"SK", Locale::kType_Slovak},    {u"SI", Locale::kType_Slovenian},
    {u"KR", Locale::kType_Korean}};

const CountryType kLanguages[] = {
    {u"de", Locale::kType_German},  {u"gsw", Locale::kType_German}, {u"fr", Locale::kType_French},
    {u"it", Locale::kType_Italian}, {u"es", Locale::kType_Spanish}, {u"zh", Locale::kType_Chinese},
    {u"nl", Locale::kType_Dutch},   {u"ar", Locale::kType_Arabic},  {u"pt", Locale::kType_Portuguese}};

} // namespace

Locale::InternationalPtr SystemInternational()
{
    static const Locale::InternationalPtr* const sObject =
        new Locale::InternationalPtr(new System_International, Locale::shared_ptr_deleter{});
    return *sObject;
}

// ---- What the operating system says ----

bool System_International::GetICUFormatString(unistring& out, int kind, long dateStyle, long timeStyle,
                                              long numberStyle) const
{
    out.clear();
    CFHolder locale(CFLocaleCopyCurrent());
    if (locale.Get() == nullptr)
        return false;
    if (kind == 0) {
        CFHolder formatter(CFDateFormatterCreate(kCFAllocatorDefault, static_cast<CFLocaleRef>(locale.Get()),
                                                 dateStyle, timeStyle));
        if (formatter.Get() == nullptr)
            return false;
        return CopyString(out, CFDateFormatterGetFormat(static_cast<CFDateFormatterRef>(formatter.Get())));
    }
    CFHolder formatter(
        CFNumberFormatterCreate(kCFAllocatorDefault, static_cast<CFLocaleRef>(locale.Get()), numberStyle));
    if (formatter.Get() == nullptr)
        return false;
    return CopyString(out, CFNumberFormatterGetFormat(static_cast<CFNumberFormatterRef>(formatter.Get())));
}

bool System_International::GetICUString(unistring& out, DateProperty property, int index) const
{
    out.clear();
    CFHolder locale(CFLocaleCopyCurrent());
    if (locale.Get() == nullptr)
        return false;
    CFHolder formatter(CFDateFormatterCreate(kCFAllocatorDefault, static_cast<CFLocaleRef>(locale.Get()),
                                             kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    if (formatter.Get() == nullptr)
        return false;
    CFStringRef key = nullptr;
    switch (property) {
    case kDate_AMSymbol: key = kCFDateFormatterAMSymbol; break;
    case kDate_PMSymbol: key = kCFDateFormatterPMSymbol; break;
    case kDate_Weekdays: key = kCFDateFormatterWeekdaySymbols; break;
    case kDate_ShortWeekdays: key = kCFDateFormatterShortWeekdaySymbols; break;
    case kDate_Months: key = kCFDateFormatterMonthSymbols; break;
    case kDate_ShortMonths: key = kCFDateFormatterShortMonthSymbols; break;
    }
    CFHolder value(CFDateFormatterCopyProperty(static_cast<CFDateFormatterRef>(formatter.Get()), key));
    if (value.Get() == nullptr)
        return false;
    if (property == kDate_AMSymbol || property == kDate_PMSymbol)
        return CopyString(out, value.Get());
    auto array = static_cast<CFArrayRef>(value.Get());
    if (index < 0 || index >= CFArrayGetCount(array))
        return false;
    return CopyString(out, CFArrayGetValueAtIndex(array, index));
}

bool System_International::GetNumberFormatICU(unistring& out, NumberProperty property) const
{
    out.clear();
    CFHolder locale(CFLocaleCopyCurrent());
    if (locale.Get() == nullptr)
        return false;
    CFHolder formatter(CFNumberFormatterCreate(kCFAllocatorDefault, static_cast<CFLocaleRef>(locale.Get()),
                                               kCFNumberFormatterNoStyle));
    if (formatter.Get() == nullptr)
        return false;
    CFStringRef key = property == kNumber_DecimalSeparator    ? kCFNumberFormatterDecimalSeparator
                      : property == kNumber_GroupingSeparator ? kCFNumberFormatterGroupingSeparator
                                                              : kCFNumberFormatterCurrencySymbol;
    CFHolder value(CFNumberFormatterCopyProperty(static_cast<CFNumberFormatterRef>(formatter.Get()), key));
    return CopyString(out, value.Get());
}

bool System_International::GetLocaleString(unistring& out, LocaleKey key) const
{
    out.clear();
    CFHolder locale(CFLocaleCopyCurrent());
    if (locale.Get() == nullptr)
        return false;
    CFStringRef cfKey = nullptr;
    switch (key) {
    case kLocale_CountryCode: cfKey = kCFLocaleCountryCode; break;
    case kLocale_LanguageCode: cfKey = kCFLocaleLanguageCode; break;
    case kLocale_DecimalSeparator: cfKey = kCFLocaleDecimalSeparator; break;
    case kLocale_GroupingSeparator: cfKey = kCFLocaleGroupingSeparator; break;
    case kLocale_CurrencySymbol: cfKey = kCFLocaleCurrencySymbol; break;
    case kLocale_MeasurementSystem: cfKey = kCFLocaleMeasurementSystem; break;
    }
    return CopyString(out, CFLocaleGetValue(static_cast<CFLocaleRef>(locale.Get()), cfKey));
}

int System_International::GetLocaleUsesMetric() const
{
    CFHolder locale(CFLocaleCopyCurrent());
    if (locale.Get() == nullptr)
        return -1;
    CFTypeRef value = CFLocaleGetValue(static_cast<CFLocaleRef>(locale.Get()), kCFLocaleUsesMetricSystem);
    if (value == nullptr)
        return -1;
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
}

// ---- Built on them ----

bool System_International::GetDateTimeBoolICU(bool& out, const int* ids, int idCount, long dateStyle,
                                              long timeStyle) const
{
    out = false;
    unistring pattern;
    if (!GetICUFormatString(pattern, 0, dateStyle, timeStyle, 0))
        return false;
    ICUDateTimeConverter converter(pattern);
    for (int i = 0; i < idCount; ++i) {
        if (converter.HasToken(ids[i])) {
            out = true;
            break;
        }
    }
    return true;
}

bool System_International::GetDateSeparatorByTypeICU(unistring& out, long dateStyle, long timeStyle,
                                                     int basicType) const
{
    out.clear();
    unistring pattern;
    if (!GetICUFormatString(pattern, 0, dateStyle, timeStyle, 0))
        return false;
    ICUDateTimeConverter converter(pattern);
    for (int i = 0; i < converter.GetElementCount(); ++i) {
        ICUDateTimeConverter::BasicElementType type = ICUDateTimeConverter::kBasic_None;
        converter.GetBasicDateElement(type, i);
        if (type == basicType) {
            converter.GetSeparator(out, i + 1);
            return true;
        }
    }
    return false;
}

bool System_International::GetTimeSuffixICU(unistring& out, int which) const
{
    out.clear();
    unistring am;
    unistring pm;
    if (!GetICUString(am, kDate_AMSymbol, 0) || !GetICUString(pm, kDate_PMSymbol, 0))
        return false;
    if (which == 2)
        out = am == pm ? am : unistring();
    else if (am != pm)
        out = which == 0 ? am : pm;
    if (!out.empty() && out[0] != u' ')
        out.insert(out.begin(), u' ');
    return true;
}

// ---- The format operations ----

Locale::Type System_International::GetCountryCode() const
{
    unistring country;
    unistring language;
    const bool hasCountry = GetLocaleString(country, kLocale_CountryCode) && !country.empty();
    const bool hasLanguage = GetLocaleString(language, kLocale_LanguageCode) && !language.empty();
    if (!hasCountry || country == u"US")
        return Locale::kType_English;
    if (country == u"ES")
        return language == u"ca" ? Locale::kType_Catalan : Locale::kType_Spanish;
    for (const CountryType& entry : kCountries) {
        if (country == entry.country)
            return entry.type;
    }
    if (hasLanguage) {
        for (const CountryType& entry : kLanguages) {
            if (language == entry.country)
                return entry.type;
        }
    }
    return Locale::kType_English;
}

int System_International::GetDateOrder() const
{
    unistring pattern;
    if (!GetICUFormatString(pattern, 0, kStyle_Short, kStyle_None, 0))
        return 0;
    ICUDateTimeConverter converter(pattern);
    const int count = converter.GetElementCount() < 10 ? converter.GetElementCount() : 10;
    for (int i = 0; i < count; ++i) {
        DateElement first = kDateElement_None;
        converter.GetDateElement(first, i);
        if (!IsDayElement(first) && !IsMonthElement(first) && !IsYearElement(first))
            continue;
        DateElement next = kDateElement_None;
        converter.GetDateElement(next, i + 1);
        if (IsDayElement(first))
            return IsMonthElement(next) ? 1 : 4;
        if (IsMonthElement(first))
            return IsDayElement(next) ? 0 : 3;
        return IsDayElement(next) ? 5 : 2;
    }
    return 0;
}

International::DateElement System_International::GetDateElement(int i) const
{
    unistring pattern;
    if (!GetICUFormatString(pattern, 0, kStyle_Full, kStyle_None, 0))
        return kDateElement_None;
    ICUDateTimeConverter converter(pattern);
    DateElement element = kDateElement_None;
    converter.GetDateElement(element, WrapIndex(i + 1, 4));
    return element;
}

bool System_International::HourLeadingZero() const
{
    static constexpr int kIds[] = {kToken_KK, kToken_hh, kToken_HH, kToken_kk};
    bool found = false;
    GetDateTimeBoolICU(found, kIds, 4, kStyle_None, kStyle_Medium);
    return found;
}

bool System_International::DayLeadingZero() const
{
    static constexpr int kIds[] = {kToken_dd};
    bool found = false;
    if (!GetDateTimeBoolICU(found, kIds, 1, kStyle_Short, kStyle_None))
        return International::DayLeadingZero();
    return found;
}

bool System_International::MonthLeadingZero() const
{
    static constexpr int kIds[] = {kToken_MM};
    bool found = false;
    if (!GetDateTimeBoolICU(found, kIds, 1, kStyle_Short, kStyle_None))
        return International::MonthLeadingZero();
    return found;
}

bool System_International::ShowCentury() const
{
    static constexpr int kIds[] = {kToken_yyyy};
    bool found = false;
    if (!GetDateTimeBoolICU(found, kIds, 1, kStyle_Short, kStyle_None))
        return International::ShowCentury();
    return found;
}

bool System_International::AMPMFormat() const
{
    // The hour letters of the 12-hour clock: h (1-12) and K (0-11).
    static constexpr int kIds[] = {kToken_h, kToken_hh, kToken_K, kToken_KK};
    bool found = false;
    GetDateTimeBoolICU(found, kIds, 4, kStyle_None, kStyle_Short);
    return found;
}

bool System_International::NumLeadingZero() const
{
    unistring pattern;
    if (!GetICUFormatString(pattern, 1, 0, 0, kNumberStyle_Decimal))
        return International::NumLeadingZero();
    const size_t point = pattern.size() > 1 ? pattern.find(u'.', 1) : unistring::npos;
    if (point == unistring::npos)
        return International::NumLeadingZero();
    return pattern[point - 1] == u'0';
}

bool System_International::Metric() const
{
    unistring system;
    if (GetLocaleString(system, kLocale_MeasurementSystem))
        return system == u"Metric";
    const int usesMetric = GetLocaleUsesMetric();
    return usesMetric < 0 ? International::Metric() : usesMetric == 1;
}

char16_t System_International::GetGeneralSeparator() const
{
    return GetDecimalPoint() == u',' ? u';' : u',';
}

char16_t System_International::GetDateSeparator() const
{
    unistring separator;
    if (!GetDateSeparatorByTypeICU(separator, kStyle_Short, kStyle_None, ICUDateTimeConverter::kBasic_Date) ||
        separator.empty())
        return kBaseDateSeparator;
    const char16_t c = separator[0];
    if (IsIdeograph(c))
        return International::GetDateSeparator();
    // A date separator that reads as a decimal point would make dates look like numbers.
    if (c == GetDecimalPoint())
        return GetCountryCode() == Locale::kType_Korean ? u'-' : International::GetDateSeparator();
    return c;
}

char16_t System_International::GetTimeSeparator() const
{
    // No pattern, no time element, an empty separator or one equal to the date separator: all
    // give the base ":".
    unistring separator;
    if (!GetDateSeparatorByTypeICU(separator, kStyle_None, kStyle_Short, ICUDateTimeConverter::kBasic_Time) ||
        separator.empty() || separator[0] == GetDateSeparator())
        return kBaseTimeSeparator;
    return separator[0];
}

unistring System_International::GetAMString() const
{
    unistring s;
    return GetTimeSuffixICU(s, 0) ? s : International::GetAMString();
}

unistring System_International::GetPMString() const
{
    unistring s;
    return GetTimeSuffixICU(s, 1) ? s : International::GetPMString();
}

unistring System_International::Get24HrString() const
{
    unistring s;
    return GetTimeSuffixICU(s, 2) ? s : International::Get24HrString();
}

unistring System_International::GetDayName(int d) const
{
    unistring s;
    return GetICUString(s, kDate_Weekdays, WrapIndex(d, 7)) ? s : International::GetDayName(d);
}

unistring System_International::GetAbbreviatedDayName(int d) const
{
    unistring s;
    return GetICUString(s, kDate_ShortWeekdays, WrapIndex(d, 7)) ? s : International::GetAbbreviatedDayName(d);
}

unistring System_International::GetMonthName(int m) const
{
    unistring s;
    return GetICUString(s, kDate_Months, WrapIndex(m, 12)) ? s : International::GetMonthName(m);
}

unistring System_International::GetAbbreviatedMonthName(int m) const
{
    unistring s;
    return GetICUString(s, kDate_ShortMonths, WrapIndex(m, 12)) ? s : International::GetAbbreviatedMonthName(m);
}

unistring System_International::GetQuarterName(int q) const
{
    return Locale::FixedInternationals(GetCountryCode())->GetQuarterName(q);
}

unistring System_International::GetAbbreviatedQuarterName(int q) const
{
    return Locale::FixedInternationals(GetCountryCode())->GetAbbreviatedQuarterName(q);
}

unistring System_International::GetDateElementSeparator(int i) const
{
    unistring pattern;
    if (!GetICUFormatString(pattern, 0, kStyle_Full, kStyle_None, 0))
        return International::GetDateElementSeparator(i);
    ICUDateTimeConverter converter(pattern);
    unistring separator;
    converter.GetSeparator(separator, WrapIndex(i + 1, 5));
    return separator;
}

char16_t System_International::GetDecimalPoint() const
{
    unistring s;
    if (!GetNumberFormatICU(s, kNumber_DecimalSeparator) && !GetLocaleString(s, kLocale_DecimalSeparator))
        return International::GetDecimalPoint();
    return s.empty() ? International::GetDecimalPoint() : s[0];
}

char16_t System_International::GetThousandsSeparator() const
{
    unistring s;
    if (!GetNumberFormatICU(s, kNumber_GroupingSeparator) && !GetLocaleString(s, kLocale_GroupingSeparator))
        return International::GetThousandsSeparator();
    return s.empty() ? International::GetThousandsSeparator() : s[0];
}

unistring System_International::GetCurrencySymbol() const
{
    unistring s;
    if (GetNumberFormatICU(s, kNumber_CurrencySymbol) || GetLocaleString(s, kLocale_CurrencySymbol))
        return s;
    return International::GetCurrencySymbol();
}

bool System_International::IsCurrencyLeading() const
{
    unistring pattern;
    if (!GetICUFormatString(pattern, 1, 0, 0, kNumberStyle_Currency))
        return true;
    return !pattern.empty() && pattern[0] == 0x00A4;
}

bool System_International::IsAMPMSuffix() const
{
    unistring country;
    return !(GetLocaleString(country, kLocale_CountryCode) && country == u"KR");
}

// ---- Saved formats ----

Saved_International::Saved_International() : International(true)
{
    for (int d = 1; d <= 7; ++d) {
        fDayNames[d - 1] = International::GetDayName(d);
        fAbbreviatedDayNames[d - 1] = International::GetAbbreviatedDayName(d);
    }
    for (int m = 1; m <= 12; ++m) {
        fMonthNames[m - 1] = International::GetMonthName(m);
        fAbbreviatedMonthNames[m - 1] = International::GetAbbreviatedMonthName(m);
    }
    for (int q = 1; q <= 4; ++q) {
        fQuarterNames[q - 1] = International::GetQuarterName(q);
        fAbbreviatedQuarterNames[q - 1] = International::GetAbbreviatedQuarterName(q);
    }
    for (int i = 0; i < 5; ++i)
        fDateElementSeparators[i] = International::GetDateElementSeparator(i);
    fAMString = International::GetAMString();
    fPMString = International::GetPMString();
    f24HrString = International::Get24HrString();
    fCurrencySymbol = International::GetCurrencySymbol();
    fFallback = Locale::FixedInternationals(Locale::kType_Unicode_Standard).get();
}

char16_t Saved_International::GetRelaxedCharacter(char16_t c) const
{
    return fFallback->GetRelaxedCharacter(c);
}

bool Saved_International::IsWordBreak(const char16_t* text, uint32_t count, uint32_t index) const
{
    return fFallback->IsWordBreak(text, count, index);
}

bool Saved_International::IsWordBegin(const char16_t* text, uint32_t count, uint32_t index) const
{
    return fFallback->IsWordBegin(text, count, index);
}

bool Saved_International::IsWordEnd(const char16_t* text, uint32_t count, uint32_t index) const
{
    return fFallback->IsWordEnd(text, count, index);
}

void Saved_International::LevelCountAndReversal(bool find, int requestedLevels, int& levelMask,
                                                int& reversalMask) const
{
    fFallback->LevelCountAndReversal(find, requestedLevels, levelMask, reversalMask);
}

KeyTailoring Saved_International::GetKeyTailoring() const
{
    return fFallback->GetKeyTailoring();
}

bool Saved_International::IsNumericWordBreakException(char16_t c) const
{
    return fFallback->IsNumericWordBreakException(c);
}

bool Saved_International::IsAlphabeticWordBreakException(char16_t c) const
{
    return fFallback->IsAlphabeticWordBreakException(c);
}

} // namespace Vireo
