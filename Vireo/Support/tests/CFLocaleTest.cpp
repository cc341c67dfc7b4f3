#include "Platform/CoreFoundation/CFLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace std::string_literals;

namespace {

CFStringRef Make(const std::u16string& text)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(text.data()),
                                        static_cast<CFIndex>(text.size()));
}

std::u16string Text(CFTypeRef value)
{
    if (value == nullptr)
        return u"(null)";
    auto s = static_cast<CFStringRef>(value);
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

CFLocaleRef Create(const char16_t* id)
{
    CFStringRef s = Make(id);
    CFLocaleRef locale = CFLocaleCreate(kCFAllocatorDefault, s);
    CFRelease(s);
    return locale;
}

} // namespace

TEST(CFLocaleTest, LocaleValues)
{
    struct Case {
        const char16_t* id;
        const char16_t* country;
        const char16_t* language;
        const char16_t* decimal;
        const char16_t* measurement;
        bool metric;
    };
    const Case cases[] = {
        {u"de_DE", u"DE", u"de", u",", u"Metric", true},
        {u"en_US", u"US", u"en", u".", u"U.S.", false},
        {u"en_GB", u"GB", u"en", u".", u"U.K.", true},
        {u"fr_FR.UTF-8@euro", u"FR", u"fr", u",", u"Metric", true},
        {u"ja", u"(null)", u"ja", u".", u"Metric", true},
        {u"C", u"US", u"en", u".", u"U.S.", false},
    };
    for (const Case& c : cases) {
        CFLocaleRef locale = Create(c.id);
        ASSERT_NE(locale, nullptr);
        EXPECT_EQ(Text(CFLocaleGetValue(locale, kCFLocaleCountryCode)), c.country);
        EXPECT_EQ(Text(CFLocaleGetValue(locale, kCFLocaleLanguageCode)), c.language);
        EXPECT_EQ(Text(CFLocaleGetValue(locale, kCFLocaleDecimalSeparator)), c.decimal);
        EXPECT_EQ(Text(CFLocaleGetValue(locale, kCFLocaleMeasurementSystem)), c.measurement);
        auto metric = static_cast<CFBooleanRef>(CFLocaleGetValue(locale, kCFLocaleUsesMetricSystem));
        EXPECT_EQ(CFBooleanGetValue(metric) != 0, c.metric);
        // A key made afresh with the same text finds the same value.
        CFStringRef key = Make(u"kCFLocaleCountryCodeKey");
        EXPECT_EQ(CFLocaleGetValue(locale, key), CFLocaleGetValue(locale, kCFLocaleCountryCode));
        CFRelease(key);
        CFRelease(locale);
    }
    EXPECT_EQ(CFLocaleCreate(kCFAllocatorDefault, nullptr), nullptr);
    EXPECT_EQ(CFLocaleGetValue(nullptr, kCFLocaleCountryCode), nullptr);
    EXPECT_EQ(Create(u"dé_DE"), nullptr);
}

TEST(CFLocaleTest, DateFormatterPatternsAndSymbols)
{
    CFLocaleRef locale = Create(u"de_DE");
    CFDateFormatterRef shortDate =
        CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterShortStyle, kCFDateFormatterNoStyle);
    ASSERT_NE(shortDate, nullptr);
    EXPECT_EQ(Text(CFDateFormatterGetFormat(shortDate)), u"dd.MM.yy");
    CFRelease(shortDate);

    CFDateFormatterRef plain =
        CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Text(CFDateFormatterGetFormat(plain)), u"");
    CFTypeRef days = CFDateFormatterCopyProperty(plain, kCFDateFormatterWeekdaySymbols);
    ASSERT_NE(days, nullptr);
    auto array = static_cast<CFArrayRef>(days);
    ASSERT_EQ(CFArrayGetCount(array), 7);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(array, 0)), u"Sonntag");
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(array, 6)), u"Samstag");
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 7), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);
    CFRelease(days);
    CFTypeRef months = CFDateFormatterCopyProperty(plain, kCFDateFormatterMonthSymbols);
    ASSERT_NE(months, nullptr);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(months)), 12);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(months), 2)), u"März");
    CFRelease(months);
    CFTypeRef am = CFDateFormatterCopyProperty(plain, kCFDateFormatterAMSymbol);
    EXPECT_EQ(Text(am), u"AM");
    CFRelease(am);
    EXPECT_EQ(CFDateFormatterCopyProperty(plain, kCFLocaleCountryCode), nullptr);
    CFRelease(plain);

    EXPECT_EQ(CFDateFormatterCreate(kCFAllocatorDefault, nullptr, 1, 1), nullptr);
    CFRelease(locale);
}

TEST(CFLocaleTest, NumberFormatterPatternsAndSymbols)
{
    CFLocaleRef locale = Create(u"de_DE");
    CFNumberFormatterRef decimal = CFNumberFormatterCreate(kCFAllocatorDefault, locale, kCFNumberFormatterDecimalStyle);
    ASSERT_NE(decimal, nullptr);
    EXPECT_EQ(Text(CFNumberFormatterGetFormat(decimal)), u"#,##0.###");
    CFTypeRef separator = CFNumberFormatterCopyProperty(decimal, kCFNumberFormatterDecimalSeparator);
    EXPECT_EQ(Text(separator), u",");
    CFRelease(separator);
    CFTypeRef currency = CFNumberFormatterCopyProperty(decimal, kCFNumberFormatterCurrencySymbol);
    EXPECT_EQ(Text(currency), u"€");
    CFRelease(currency);
    CFRelease(decimal);

    CFNumberFormatterRef money = CFNumberFormatterCreate(kCFAllocatorDefault, locale, kCFNumberFormatterCurrencyStyle);
    ASSERT_NE(money, nullptr);
    const std::u16string pattern = Text(CFNumberFormatterGetFormat(money));
    ASSERT_FALSE(pattern.empty());
    EXPECT_NE(pattern[0], u'\u00A4'); // the symbol follows the amount in German
    CFRelease(money);

    CFNumberFormatterRef none = CFNumberFormatterCreate(kCFAllocatorDefault, locale, kCFNumberFormatterNoStyle);
    EXPECT_EQ(Text(CFNumberFormatterGetFormat(none)), u"#");
    CFRelease(none);
    CFRelease(locale);
}

TEST(CFLocaleTest, CurrentLocaleFollowsTheEnvironment)
{
    const char* saved[4] = {std::getenv("LC_ALL"), std::getenv("LANG"), std::getenv("LC_NUMERIC"),
                            std::getenv("LC_TIME")};
    const std::string copies[4] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : "",
                                   saved[3] ? saved[3] : ""};
    unsetenv("LC_ALL");
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_NUMERIC", "en_US.UTF-8", 1);
    unsetenv("LC_TIME");
    CFLocaleRef current = CFLocaleCopyCurrent();
    EXPECT_EQ(Text(CFLocaleGetIdentifier(current)), u"fr_FR");
    EXPECT_EQ(Text(CFLocaleGetValue(current, kCFLocaleDecimalSeparator)), u".");
    CFRelease(current);

    setenv("LC_ALL", "de_AT", 1);
    current = CFLocaleCopyCurrent();
    EXPECT_EQ(Text(CFLocaleGetValue(current, kCFLocaleCountryCode)), u"AT");
    EXPECT_EQ(Text(CFLocaleGetValue(current, kCFLocaleDecimalSeparator)), u",");
    EXPECT_EQ(CFGetRetainCount(current), 1);
    CFRelease(current);

    const char* names[4] = {"LC_ALL", "LANG", "LC_NUMERIC", "LC_TIME"};
    for (int i = 0; i < 4; ++i) {
        if (saved[i] != nullptr)
            setenv(names[i], copies[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
