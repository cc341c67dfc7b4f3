#include "Vireo/Support/LocaleLanguages.h"

#include <gtest/gtest.h>

#include <string>

#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

using namespace Vireo;

namespace {

const International& Fixed(int type)
{
    return *Locale::FixedInternationals(type);
}

// ICU's symbols of one kind for a locale, lower-cased so that capitalisation habits do not count.
std::u16string Symbol(const char* locale, UDateFormatSymbolType type, int index)
{
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale, u"UTC", -1, u"", 0, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    char16_t buffer[128];
    const int32_t length = udat_getSymbols(format, type, index, buffer, 128, &status);
    udat_close(format);
    char16_t lower[128];
    const int32_t lowerLength = u_strToLower(lower, 128, buffer, length, locale, &status);
    return std::u16string(lower, static_cast<size_t>(lowerLength));
}

std::u16string Lower(const unistring& text, const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    char16_t lower[128];
    const int32_t length = u_strToLower(lower, 128, text.data(), static_cast<int32_t>(text.size()), locale, &status);
    return std::u16string(lower, static_cast<size_t>(length));
}

} // namespace

TEST(LocaleLanguagesTest, NamesAgreeWithICUWhereICUAgrees)
{
    // Full weekday and stand-alone month names of languages whose lists are the common ones.
    const std::pair<int, const char*> cases[] = {
        {25, "de"}, {26, "de"}, {24, "fr"}, {30, "it"}, {39, "es"}, {40, "es"}, {20, "nl"}, {19, "da"},
        {41, "sv"}, {42, "sv"}, {22, "fi"}, {23, "fi"}, {33, "pl"}, {18, "cs"}, {28, "hu"}, {29, "is"},
        {34, "pt"}, {43, "tr"}, {37, "sk"}, {38, "sl"}, {17, "hr"}, {45, "zh"}, {31, "ja"}, {76, "ko"},
        {27, "el"}, {16, "ca"}, {21, "en"}, {36, "ru"}, {62, "ta"},
    };
    for (const auto& [type, locale] : cases) {
        SCOPED_TRACE(locale);
        const International& intl = Fixed(type);
        for (int d = 1; d <= 7; ++d)
            EXPECT_EQ(Lower(intl.GetDayName(d), locale), Symbol(locale, UDAT_STANDALONE_WEEKDAYS, d)) << d;
        for (int m = 1; m <= 12; ++m)
            EXPECT_EQ(Lower(intl.GetMonthName(m), locale), Symbol(locale, UDAT_STANDALONE_MONTHS, m - 1)) << m;
    }
}

TEST(LocaleLanguagesTest, SeparatorsAgreeWithICU)
{
    // Decimal points, where the language's table and ICU's default region agree.
    const std::pair<int, const char*> cases[] = {{21, "en_US"}, {25, "de_DE"}, {24, "fr_FR"}, {30, "it_IT"},
                                                 {39, "es_ES"}, {31, "ja_JP"}, {45, "zh_CN"}, {76, "ko_KR"},
                                                 {36, "ru_RU"}, {33, "pl_PL"}, {41, "sv_SE"}, {20, "nl_NL"}};
    for (const auto& [type, locale] : cases) {
        UErrorCode status = U_ZERO_ERROR;
        UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status);
        char16_t point[8];
        unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, point, 8, &status);
        unum_close(format);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(Fixed(type).GetDecimalPoint(), point[0]) << locale;
    }
}

TEST(LocaleLanguagesTest, ClassTreeAndSharedFormats)
{
    // Formats taken whole from the parent.
    EXPECT_NE(dynamic_cast<const RUS_International*>(&Fixed(Locale::kType_Bulgarian)), nullptr);
    EXPECT_NE(dynamic_cast<const RUS_International*>(&Fixed(Locale::kType_Serbian)), nullptr);
    EXPECT_NE(dynamic_cast<const DEU_dictionary_International*>(&Fixed(Locale::kType_German)), nullptr);
    EXPECT_NE(dynamic_cast<const ITA_International*>(&Fixed(Locale::kType_Catalan)), nullptr);
    EXPECT_NE(dynamic_cast<const SWE_qbi_International*>(&Fixed(Locale::kType_Finnish)), nullptr);
    EXPECT_EQ(Fixed(55).GetMonthName(1), unistring(u"Январь"));
    EXPECT_EQ(Fixed(53).GetDateElementSeparator(3), unistring(u" г."));
    EXPECT_EQ(Fixed(44).GetDateElementSeparator(3), unistring(u" р."));
    EXPECT_EQ(Fixed(44).GetCurrencySymbol(), unistring(u"грн."));

    // Panjabi speaks Gujarati script, Malayalam borrows the Marathi clock.
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(Fixed(67).GetDayName(d), Fixed(63).GetDayName(d));
    EXPECT_EQ(Fixed(67).GetAMString(), Fixed(63).GetAMString());
    EXPECT_EQ(Fixed(67).GetCurrencySymbol(), Fixed(63).GetCurrencySymbol());
    EXPECT_EQ(Fixed(65).GetAMString(), Fixed(61).GetAMString());
    EXPECT_EQ(Fixed(65).GetPMString(), Fixed(61).GetPMString());

    // English-formatted languages answer with the base values.
    for (int type : {21, 48, 50, 51, 52, 54, 56, 57}) {
        EXPECT_EQ(Fixed(type).GetMonthName(5), unistring(u"May"));
        EXPECT_EQ(Fixed(type).GetAMString(), unistring(u" AM"));
        EXPECT_EQ(Fixed(type).GetCurrencySymbol(), unistring(u"$"));
        EXPECT_EQ(Fixed(type).GetDateOrder(), 0);
    }
}

TEST(LocaleLanguagesTest, NotableValues)
{
    EXPECT_EQ(Fixed(46).GetCurrencySymbol(), unistring(u"NT$"));
    EXPECT_EQ(Fixed(45).GetCurrencySymbol(), unistring(u"\u00A5"));
    EXPECT_FALSE(Fixed(45).AMPMFormat());
    EXPECT_TRUE(Fixed(46).AMPMFormat());
    EXPECT_TRUE(Fixed(46).HourLeadingZero());
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(Fixed(46).GetAbbreviatedDayName(d), Fixed(46).GetDayName(d));
    EXPECT_EQ(Fixed(76).GetQuarterName(3), unistring(u"3분기"));
    EXPECT_EQ(Fixed(76).GetAbbreviatedMonthName(10), unistring(u"10월"));
    EXPECT_FALSE(Fixed(76).IsAMPMSuffix());
    EXPECT_EQ(Fixed(76).GetAMString(), unistring(u" 오전"));
    EXPECT_EQ(Fixed(30).GetTimeSeparator(), u'.');
    EXPECT_EQ(Fixed(41).GetDateElementSeparator(0), unistring(u"den "));
    EXPECT_EQ(Fixed(24).GetThousandsSeparator(), u'\u00A0');
    EXPECT_EQ(Fixed(47).GetAMString(), unistring(u"לפה\"צ"));
    EXPECT_EQ(Fixed(17).GetQuarterName(3), unistring(u"Treće tromjesečje"));
    EXPECT_EQ(Fixed(17).GetQuarterName(4), unistring(u"Četvrto tromjesečje"));
    EXPECT_EQ(Fixed(65).GetDayName(2), unistring(u"തിങ്കള്\u200D")); // Monday
    EXPECT_EQ(Fixed(65).GetAbbreviatedDayName(1), unistring(u"ഞി"));  // Sunday
    EXPECT_EQ(Fixed(31).GetAbbreviatedMonthName(12), unistring(u"12月"));
    EXPECT_FALSE(Fixed(31).HourLeadingZero());
    EXPECT_TRUE(Fixed(31).Metric());

    // The raw object's formats.
    const International& raw = Fixed(Locale::kType_Unicode_Raw);
    EXPECT_EQ(raw.GetDateOrder(), 2);
    EXPECT_FALSE(raw.AMPMFormat());
    EXPECT_TRUE(raw.MustUseDateSeparator());
    EXPECT_EQ(raw.GetDateSeparator(), u'-');
    EXPECT_EQ(raw.GetThousandsSeparator(), 0);
    EXPECT_TRUE(raw.MustUseSeconds());
}

TEST(LocaleLanguagesTest, FirstDayOfWeek)
{
    // Sunday for the languages that name it as English or Japanese do, Saturday for Arabic.
    for (int type = 16; type <= 76; ++type) {
        const int expected = type == 49 ? 7
                             : (type == 21 || type == 31 || type == 66 || (type >= 68 && type <= 75) || type == 48 || type == 50 || type == 51 || type == 52 ||
                                type == 54 || type == 56 || type == 57)
                                 ? 1
                                 : 2;
        EXPECT_EQ(Fixed(type).GetFirstDayOfWeek(), expected) << type;
    }
    EXPECT_EQ(Fixed(Locale::kType_Unicode_Standard).GetFirstDayOfWeek(), 1);
}
