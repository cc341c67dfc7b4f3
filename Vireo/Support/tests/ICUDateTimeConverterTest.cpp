#include "Vireo/Support/ICUDateTimeConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/udat.h>

using namespace Vireo;

namespace {

struct PatternCase {
    const char16_t* pattern;
    std::vector<int> elements;
    std::vector<int> basicTypes;
    std::vector<std::u16string> separators; // 0 .. count, the last after the last element
    std::vector<int> tokens;
};

void Check(const PatternCase& c)
{
    SCOPED_TRACE(std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)));
    const ICUDateTimeConverter converter{unistring(c.pattern)};
    ASSERT_EQ(converter.GetElementCount(), static_cast<int>(c.elements.size()));
    for (size_t i = 0; i < c.elements.size(); ++i) {
        International::DateElement element = International::kDateElement_Era;
        ICUDateTimeConverter::BasicElementType basic = ICUDateTimeConverter::kBasic_Era;
        converter.GetDateElement(element, static_cast<int>(i));
        converter.GetBasicDateElement(basic, static_cast<int>(i));
        EXPECT_EQ(element, c.elements[i]) << i;
        EXPECT_EQ(basic, c.basicTypes[i]) << i;
    }
    for (size_t i = 0; i < c.separators.size(); ++i) {
        unistring separator = u"unset";
        converter.GetSeparator(separator, static_cast<int>(i));
        EXPECT_EQ(separator, unistring(c.separators[i])) << i;
    }
    for (int id = 1; id <= ICUDateTimeConverter::kTokenCount; ++id) {
        const bool expected = std::find(c.tokens.begin(), c.tokens.end(), id) != c.tokens.end();
        EXPECT_EQ(converter.HasToken(id), expected) << "token " << id;
    }
}

} // namespace

TEST(ICUDateTimeConverterTest, SplitsPatterns)
{
    const PatternCase cases[] = {
        {u"dd.MM.yyyy", {1, 4, 8}, {2, 2, 2}, {u"", u".", u".", u""}, {13, 11, 6}},
        {u"h:mm a", {0, 0, 0}, {6, 6, 10}, {u"", u":", u" ", u""}, {22, 23, 39}},
        {u"yyyy'年'M'月'd'日'", {8, 4, 1}, {2, 2, 2}, {u"", u"年", u"月", u"日"}, {6, 12, 14}},
        {u"HH 'h' mm", {0, 0}, {6, 6}, {u"", u" h ", u""}, {17, 23}},
        {u"EEEE, MMMM d, y", {3, 6, 1, 8}, {14, 2, 2, 2}, {u"", u", ", u" ", u", ", u""}, {30, 9, 14, 8}},
        {u"M/d/yy", {4, 1, 7}, {2, 2, 2}, {u"", u"/", u"/", u""}, {12, 14, 7}},
        {u"y G", {13}, {1}, {u"", u""}, {5}},
        {u"G y", {13, 8}, {1, 2}, {u"", u" ", u""}, {2, 8}},
        {u"EEE d MMM", {2, 1, 5}, {14, 2, 2}, {u"", u" ", u" ", u""}, {31, 14, 10}},
        {u"HH:mm:ss zzzz", {0, 0, 0, 0}, {6, 6, 6, 19}, {u"", u":", u":", u" ", u""}, {17, 23, 25, 42}},
        {u"K:mm a, z", {0, 0, 0}, {6, 6, 10}, {u"", u":", u" ", u", z"}, {20, 23, 39}},
        {u"D w W F A", {0, 0, 0, 0, 0}, {15, 16, 17, 18, 21}, {u"", u" ", u" ", u" ", u" ", u""}, {34, 37, 38, 35, 46}},
        {u"kk:mm", {0, 0}, {6, 6}, {u"", u":", u""}, {15, 23}},
        // An escaped apostrophe leaves no trace; letters inside quotes are text.
        {u"d 'de' MMMM 'de' y", {1, 6, 8}, {2, 2, 2}, {u"", u" de ", u" de ", u""}, {14, 9, 8}},
        {u"h 'o''clock' a", {0, 0}, {6, 10}, {u"", u" oclock ", u""}, {22, 39}},
        // An unterminated quote swallows the rest of the pattern.
        {u"d 'MMM y", {1}, {2}, {u"", u" MMM y"}, {14}},
        {u"", {}, {}, {u"", u""}, {}},
        {u"--", {}, {}, {u""}, {}},
    };
    for (const PatternCase& c : cases)
        Check(c);
}

TEST(ICUDateTimeConverterTest, StopsAfterElevenElements)
{
    const ICUDateTimeConverter converter{unistring(u"d.d.d.d.d.d.d.d.d.d.d.d.M")};
    EXPECT_EQ(converter.GetElementCount(), 11);
    unistring separator;
    converter.GetSeparator(separator, 11);
    EXPECT_EQ(separator, u".d.M");
    EXPECT_FALSE(converter.HasToken(12)); // the M after the eleventh element is never reached
}

TEST(ICUDateTimeConverterTest, OutOfRangeIndexesLeaveTheOutputAlone)
{
    const ICUDateTimeConverter converter{unistring(u"d/M")};
    International::DateElement element = International::kDateElement_Era;
    converter.GetDateElement(element, 11);
    converter.GetDateElement(element, -1);
    EXPECT_EQ(element, International::kDateElement_Era);
    ICUDateTimeConverter::BasicElementType basic = ICUDateTimeConverter::kBasic_TimeZone;
    converter.GetBasicDateElement(basic, 11);
    EXPECT_EQ(basic, ICUDateTimeConverter::kBasic_TimeZone);
    unistring separator = u"x";
    converter.GetSeparator(separator, 12);
    EXPECT_EQ(separator, u"x");
    converter.GetSeparator(separator, 10);
    EXPECT_EQ(separator, u"");
    EXPECT_FALSE(converter.HasToken(0));
    EXPECT_FALSE(converter.HasToken(47));
}

TEST(ICUDateTimeConverterTest, ShortDatePatternsOfICUHaveDayMonthAndYear)
{
    // Every short date pattern of the locales ICU ships yields a day, a month and a year, unless
    // an era token took the year with it ("y G").
    for (int32_t i = 0; i < uloc_countAvailable(); ++i) {
        const char* id = uloc_getAvailable(i);
        UErrorCode status = U_ZERO_ERROR;
        UDateFormat* format = udat_open(UDAT_NONE, UDAT_SHORT, id, u"UTC", -1, nullptr, 0, &status);
        if (U_FAILURE(status))
            continue;
        char16_t buffer[128];
        const int32_t length = udat_toPattern(format, false, buffer, 128, &status);
        udat_close(format);
        ASSERT_TRUE(U_SUCCESS(status)) << id;
        const ICUDateTimeConverter converter{unistring(buffer, static_cast<size_t>(length))};
        bool day = false, month = false, year = false;
        for (int e = 0; e < converter.GetElementCount(); ++e) {
            International::DateElement element = International::kDateElement_None;
            converter.GetDateElement(element, e);
            day |= element == International::kDateElement_Day;
            month |= element == International::kDateElement_MonthNumber || element == International::kDateElement_AbbrevMonth ||
                     element == International::kDateElement_Month;
            year |= element == International::kDateElement_Year || element == International::kDateElement_ShortYear;
        }
        const bool era = converter.HasToken(1) || converter.HasToken(4) || converter.HasToken(5);
        EXPECT_TRUE(day && month && (year || era)) << id;
    }
}
