#include "Vireo/Support/LocaleFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale.h>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

// System settings given by the test instead of the operating system.
class FakeSystem : public System_International
{
public:
    std::map<std::tuple<int, long, long, long>, unistring> patterns; // (kind, date, time, number)
    std::map<int, std::vector<unistring>> dateStrings;             // DateProperty -> values
    std::map<int, unistring> numberStrings;                        // NumberProperty -> value
    std::map<int, unistring> localeStrings;                        // LocaleKey -> value
    int usesMetric = -1;

    void SetShortDate(const char16_t* p) { patterns[{0, kStyle_Short, kStyle_None, 0}] = p; }
    void SetFullDate(const char16_t* p) { patterns[{0, kStyle_Full, kStyle_None, 0}] = p; }
    void SetShortTime(const char16_t* p) { patterns[{0, kStyle_None, kStyle_Short, 0}] = p; }
    void SetMediumTime(const char16_t* p) { patterns[{0, kStyle_None, kStyle_Medium, 0}] = p; }
    void SetDecimal(const char16_t* d) { numberStrings[kNumber_DecimalSeparator] = d; }

protected:
    bool GetICUFormatString(unistring& out, int kind, long dateStyle, long timeStyle, long numberStyle) const override
    {
        auto it = patterns.find({kind, kind == 0 ? dateStyle : 0, kind == 0 ? timeStyle : 0, kind == 1 ? numberStyle : 0});
        if (it == patterns.end())
            return false;
        out = it->second;
        return true;
    }
    bool GetICUString(unistring& out, DateProperty property, int index) const override
    {
        auto it = dateStrings.find(property);
        if (it == dateStrings.end() || index < 0 || static_cast<size_t>(index) >= it->second.size())
            return false;
        out = it->second[static_cast<size_t>(index)];
        return true;
    }
    bool GetNumberFormatICU(unistring& out, NumberProperty property) const override
    {
        auto it = numberStrings.find(property);
        if (it == numberStrings.end())
            return false;
        out = it->second;
        return true;
    }
    bool GetLocaleString(unistring& out, LocaleKey key) const override
    {
        auto it = localeStrings.find(key);
        if (it == localeStrings.end())
            return false;
        out = it->second;
        return true;
    }
    int GetLocaleUsesMetric() const override { return usesMetric; }
};

// Sets the locale variables for the life of the object and puts the old values back after.
class ScopedLocaleEnvironment
{
public:
    ScopedLocaleEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const char* name : {"LC_ALL", "LANG", "LC_CTYPE", "LC_TIME", "LC_NUMERIC", "LC_MONETARY", "LC_MEASUREMENT"}) {
            const char* old = std::getenv(name);
            fSaved.emplace_back(name, old != nullptr, old != nullptr ? old : "");
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name, value, 1);
        Locale::ClearCachedSystemLocale();
    }
    ~ScopedLocaleEnvironment()
    {
        for (const auto& [name, had, value] : fSaved) {
            if (had)
                setenv(name, value.c_str(), 1);
            else
                unsetenv(name);
        }
        Locale::ClearCachedSystemLocale();
    }

private:
    std::vector<std::tuple<const char*, bool, std::string>> fSaved;
};

} // namespace

// ---- The rules over given settings ----

TEST(LocaleFormatsTest, DayFirstDottedDatesWithADecimalComma)
{
    FakeSystem system;
    system.SetShortDate(u"d.M.yy");
    system.SetDecimal(u",");
    EXPECT_EQ(system.GetDateOrder(), 1);
    EXPECT_FALSE(system.DayLeadingZero());
    EXPECT_FALSE(system.MonthLeadingZero());
    EXPECT_FALSE(system.ShowCentury());
    EXPECT_EQ(system.GetDateSeparator(), u'.');
    EXPECT_EQ(system.GetGeneralSeparator(), u';');

    // A separator that reads as the decimal point is not used.
    system.SetDecimal(u".");
    EXPECT_EQ(system.GetDateSeparator(), u'/');
    EXPECT_EQ(system.GetGeneralSeparator(), u',');
    system.localeStrings[System_International::kLocale_CountryCode] = u"KR";
    EXPECT_EQ(system.GetDateSeparator(), u'-');
    EXPECT_FALSE(system.IsAMPMSuffix());
}

TEST(LocaleFormatsTest, DateOrderFromTheShortPattern)
{
    const std::pair<const char16_t*, int> cases[] = {
        {u"M/d/yy", 0}, {u"d.M.yy", 1},    {u"y/MM/dd", 2}, {u"MM/yy/dd", 3}, {u"d/yy/M", 4}, {u"yy.d.M", 5},
        {u"dd/yy", 4},  {u"EEE d MMM", 1}, {u"", 0},        {u"'d'--", 0},    {u"d", 4},      {u"MMMM", 3},
    };
    for (const auto& [pattern, order] : cases) {
        FakeSystem system;
        system.SetShortDate(pattern);
        EXPECT_EQ(system.GetDateOrder(), order) << unistring(pattern).size();
    }
    FakeSystem none;
    EXPECT_EQ(none.GetDateOrder(), 0);
}

TEST(LocaleFormatsTest, IdeographSeparatorsAndMissingPatterns)
{
    FakeSystem system;
    system.SetShortDate(u"y年M月d日");
    EXPECT_EQ(system.GetDateSeparator(), u'/');
    EXPECT_EQ(system.GetDateOrder(), 2);

    FakeSystem empty;
    EXPECT_EQ(empty.GetDateSeparator(), u'/');
    EXPECT_EQ(empty.GetTimeSeparator(), u':');
    EXPECT_FALSE(empty.HourLeadingZero());
    EXPECT_FALSE(empty.AMPMFormat());
    EXPECT_TRUE(empty.DayLeadingZero());
    EXPECT_EQ(empty.GetDateElement(0), International::kDateElement_None);
    EXPECT_EQ(empty.GetDateElementSeparator(3), unistring(u", "));
    EXPECT_EQ(empty.GetDecimalPoint(), u'.');
    EXPECT_TRUE(empty.IsCurrencyLeading());
    EXPECT_EQ(empty.GetCountryCode(), Locale::kType_English);
    EXPECT_FALSE(empty.Metric());
    EXPECT_EQ(empty.GetDayName(2), unistring(u"Monday"));
}

TEST(LocaleFormatsTest, ClockAndTimeSeparator)
{
    FakeSystem system;
    system.SetShortDate(u"dd.MM.yyyy");
    system.SetDecimal(u",");
    system.SetShortTime(u"h.mm a");
    system.SetMediumTime(u"hh.mm.ss a");
    EXPECT_TRUE(system.AMPMFormat());
    EXPECT_TRUE(system.HourLeadingZero());
    EXPECT_TRUE(system.ShowCentury());
    // The time separator equals the date separator, so the base one is used.
    EXPECT_EQ(system.GetTimeSeparator(), u':');
    system.SetShortTime(u"HH 'h' mm");
    EXPECT_FALSE(system.AMPMFormat());
    EXPECT_EQ(system.GetTimeSeparator(), u' ');
}

TEST(LocaleFormatsTest, TimeSuffixes)
{
    FakeSystem same;
    same.dateStrings[System_International::kDate_AMSymbol] = {u"h"};
    same.dateStrings[System_International::kDate_PMSymbol] = {u"h"};
    EXPECT_EQ(same.GetAMString(), unistring());
    EXPECT_EQ(same.GetPMString(), unistring());
    EXPECT_EQ(same.Get24HrString(), unistring(u" h"));

    FakeSystem differ;
    differ.dateStrings[System_International::kDate_AMSymbol] = {u"vorm."};
    differ.dateStrings[System_International::kDate_PMSymbol] = {u" nachm."};
    EXPECT_EQ(differ.GetAMString(), unistring(u" vorm."));
    EXPECT_EQ(differ.GetPMString(), unistring(u" nachm."));
    EXPECT_EQ(differ.Get24HrString(), unistring());

    FakeSystem none;
    EXPECT_EQ(none.GetAMString(), unistring(u" AM"));
    EXPECT_EQ(none.GetPMString(), unistring(u" PM"));
    EXPECT_EQ(none.Get24HrString(), unistring());
}

TEST(LocaleFormatsTest, NumbersCurrencyAndMeasurement)
{
    FakeSystem system;
    system.patterns[{1, 0, 0, System_International::kNumberStyle_Decimal}] = u"#,##0.###";
    EXPECT_TRUE(system.NumLeadingZero());
    system.patterns[{1, 0, 0, System_International::kNumberStyle_Decimal}] = u"#,###.##";
    EXPECT_FALSE(system.NumLeadingZero());
    system.patterns[{1, 0, 0, System_International::kNumberStyle_Decimal}] = u".##";
    EXPECT_TRUE(system.NumLeadingZero()); // no point after the first character: base

    system.patterns[{1, 0, 0, System_International::kNumberStyle_Currency}] = u"\u00A4#,##0.00";
    EXPECT_TRUE(system.IsCurrencyLeading());
    system.patterns[{1, 0, 0, System_International::kNumberStyle_Currency}] = u"#,##0.00\u00A0\u00A4";
    EXPECT_FALSE(system.IsCurrencyLeading());
    system.patterns[{1, 0, 0, System_International::kNumberStyle_Currency}] = u"";
    EXPECT_FALSE(system.IsCurrencyLeading());

    // The formatter's values first, then the locale's.
    system.localeStrings[System_International::kLocale_GroupingSeparator] = u"'";
    system.localeStrings[System_International::kLocale_CurrencySymbol] = u"CHF";
    EXPECT_EQ(system.GetThousandsSeparator(), u'\'');
    EXPECT_EQ(system.GetCurrencySymbol(), unistring(u"CHF"));
    system.numberStrings[System_International::kNumber_GroupingSeparator] = u"";
    EXPECT_EQ(system.GetThousandsSeparator(), u','); // empty: base
    system.numberStrings[System_International::kNumber_CurrencySymbol] = u"Fr.";
    EXPECT_EQ(system.GetCurrencySymbol(), unistring(u"Fr."));

    system.usesMetric = 1;
    EXPECT_TRUE(system.Metric());
    system.localeStrings[System_International::kLocale_MeasurementSystem] = u"U.K.";
    EXPECT_FALSE(system.Metric());
    system.localeStrings[System_International::kLocale_MeasurementSystem] = u"Metric";
    EXPECT_TRUE(system.Metric());
}

TEST(LocaleFormatsTest, CountryCodes)
{
    struct Case {
        const char16_t* country; // null: none
        const char16_t* language;
        int type;
    };
    const Case cases[] = {
        {nullptr, u"de", 21}, {u"US", u"es", 21}, {u"JP", u"ja", 31},  {u"ES", u"ca", 16}, {u"ES", u"es", 39},
        {u"ES", u"gl", 39},   {u"CH", u"de", 25}, {u"CH", u"gsw", 25}, {u"CH", u"fr", 24}, {u"BR", u"pt", 34},
        {u"MX", u"es", 39},   {u"AE", u"ar", 49}, {u"GB", u"en", 21},  {u"IN", u"hi", 21}, {u"KR", u"ko", 76},
        {u"TW", u"zh", 46},   {u"SG", u"zh", 45}, {u"UA", u"uk", 44},  {u"ZZ", nullptr, 21},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        if (c.country != nullptr)
            system.localeStrings[System_International::kLocale_CountryCode] = c.country;
        if (c.language != nullptr)
            system.localeStrings[System_International::kLocale_LanguageCode] = c.language;
        EXPECT_EQ(system.GetCountryCode(), c.type) << c.type;
    }
}

TEST(LocaleFormatsTest, FullDateElementsAndSeparators)
{
    FakeSystem system;
    system.SetFullDate(u"EEEE d. MMMM y");
    EXPECT_EQ(system.GetDateElement(0), International::kDateElement_Weekday);
    EXPECT_EQ(system.GetDateElement(1), International::kDateElement_Day);
    EXPECT_EQ(system.GetDateElement(2), International::kDateElement_Month);
    EXPECT_EQ(system.GetDateElement(3), International::kDateElement_Year);
    EXPECT_EQ(system.GetDateElementSeparator(0), unistring());
    EXPECT_EQ(system.GetDateElementSeparator(1), unistring(u" "));
    EXPECT_EQ(system.GetDateElementSeparator(2), unistring(u". "));
    EXPECT_EQ(system.GetDateElementSeparator(4), unistring());
    // Quarter names come from the fixed object of the country.
    system.localeStrings[System_International::kLocale_CountryCode] = u"DE";
    EXPECT_EQ(system.GetQuarterName(1), unistring(u"1. Quartal"));
}

// ---- The real system settings ----

TEST(LocaleFormatsTest, SystemLocaleFromTheEnvironment)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        int type;
        char16_t decimal;
        int dateOrder;
        char16_t dateSeparator;
        bool twelveHour;
        bool metric;
    };
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, 21, u'.', 0, u'/', true, false},
        {{{"LANG", "de_DE.UTF-8"}}, 25, u',', 1, u'.', false, true},
        {{{"LANG", "fr_FR.UTF-8"}}, 24, u',', 1, u'/', false, true},
        {{{"LANG", "ja_JP.UTF-8"}}, 31, u'.', 2, u'/', false, true},
        {{{"LANG", "ca_ES.UTF-8"}}, 16, u',', 1, u'/', false, true},
        {{{"LANG", "es_ES.UTF-8"}}, 39, u',', 1, u'/', false, true},
        {{{"LANG", "de_CH.UTF-8"}}, 25, u'.', 1, u'/', false, true},
        {{{"LANG", "pt_BR.UTF-8"}}, 34, u',', 1, u'/', false, true},
        {{{"LANG", "C"}}, 21, u'.', 0, u'/', true, false},
        {{}, 21, u'.', 0, u'/', true, false},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, 25, u',', 1, u'.', false, true},
        {{{"LANG", "en_US.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}}, 21, u',', 0, u'/', true, false},
        {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, 21, u'.', 1, u'/', false, false},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MEASUREMENT", "de_DE.UTF-8"}}, 21, u'.', 0, u'/', true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        ScopedLocaleEnvironment env({});
        for (const auto& [name, value] : c.env)
            setenv(name, value, 1);
        const Locale system(Locale::kType_System);
        const International& intl = system.GetInternational();
        EXPECT_EQ(intl.GetCountryCode(), c.type);
        EXPECT_EQ(intl.GetDecimalPoint(), c.decimal);
        EXPECT_EQ(intl.GetDateOrder(), c.dateOrder);
        EXPECT_EQ(intl.GetDateSeparator(), c.dateSeparator);
        EXPECT_EQ(intl.AMPMFormat(), c.twelveHour);
        EXPECT_EQ(intl.Metric(), c.metric);
        EXPECT_EQ(intl.GetGeneralSeparator(), c.decimal == u',' ? u';' : u',');
    }
}

TEST(LocaleFormatsTest, SystemLocaleFollowsTheThreadLocale)
{
    ScopedLocaleEnvironment env({{"LANG", "de_DE.UTF-8"}});
    locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c, nullptr);
    locale_t old = uselocale(c);
    const Locale system(Locale::kType_System);
    uselocale(old);
    freelocale(c);
    EXPECT_EQ(system.GetInternational().GetCountryCode(), Locale::kType_English);
    EXPECT_EQ(system.GetInternational().GetDecimalPoint(), u'.');
}

TEST(LocaleFormatsTest, SavedSnapshotAnswersAsTheSystemDid)
{
    ScopedLocaleEnvironment env({{"LANG", "ko_KR.UTF-8"}});
    const International& live = *SystemInternational();
    const Locale system(Locale::kType_System);
    const International& snapshot = system.GetInternational();
    EXPECT_EQ(snapshot.GetCountryCode(), live.GetCountryCode());
    EXPECT_EQ(snapshot.GetCountryCode(), Locale::kType_Korean);
    EXPECT_FALSE(snapshot.IsAMPMSuffix());
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(snapshot.GetDayName(d), live.GetDayName(d));
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(snapshot.GetAbbreviatedMonthName(m), live.GetAbbreviatedMonthName(m));
    EXPECT_EQ(snapshot.GetAMString(), live.GetAMString());
    EXPECT_EQ(snapshot.GetCurrencySymbol(), live.GetCurrencySymbol());
    EXPECT_EQ(snapshot.GetDateSeparator(), live.GetDateSeparator());
    // Collation and word breaks are those of the Korean fixed object.
    const auto* saved = dynamic_cast<const Saved_International*>(&snapshot);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetFallback(), Locale::FixedInternationals(Locale::kType_Korean).get());
}
