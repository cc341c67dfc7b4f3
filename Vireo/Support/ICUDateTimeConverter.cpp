// Splitting of date and time format patterns into elements and separators.
#include "Vireo/Support/ICUDateTimeConverter.h"

namespace Vireo {

namespace {

struct Token {
    const char16_t* text;
    unsigned length;
    International::DateElement element;
    ICUDateTimeConverter::BasicElementType basic;
};

using DE = International;
using BT = ICUDateTimeConverter;

// Tried in this order at each position, the first full match winning: so "h" and "K" at the end
// are never reached, and "G y" loses to "G".
const Token kTokens[ICUDateTimeConverter::kTokenCount] = {
    {u"Gy", 2, DE::kDateElement_Era, BT::kBasic_Era},
    {u"G", 1, DE::kDateElement_Era, BT::kBasic_Era},
    {u"G y", 3, DE::kDateElement_Era, BT::kBasic_Era},
    {u"yG", 2, DE::kDateElement_Era, BT::kBasic_Era},
    {u"y G", 3, DE::kDateElement_Era, BT::kBasic_Era},
    {u"yyyy", 4, DE::kDateElement_Year, BT::kBasic_Date},
    {u"yy", 2, DE::kDateElement_ShortYear, BT::kBasic_Date},
    {u"y", 1, DE::kDateElement_Year, BT::kBasic_Date},
    {u"MMMM", 4, DE::kDateElement_Month, BT::kBasic_Date},
    {u"MMM", 3, DE::kDateElement_AbbrevMonth, BT::kBasic_Date},
    {u"MM", 2, DE::kDateElement_MonthNumber, BT::kBasic_Date},
    {u"M", 1, DE::kDateElement_MonthNumber, BT::kBasic_Date},
    {u"dd", 2, DE::kDateElement_Day, BT::kBasic_Date},
    {u"d", 1, DE::kDateElement_Day, BT::kBasic_Date},
    {u"kk", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"k", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"HH", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"H", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"KK", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"K", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"hh", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"h", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"mm", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"m", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"ss", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"s", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"SSS", 3, DE::kDateElement_None, BT::kBasic_Time},
    {u"SS", 2, DE::kDateElement_None, BT::kBasic_Time},
    {u"S", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"EEEE", 4, DE::kDateElement_Weekday, BT::kBasic_Weekday},
    {u"EEE", 3, DE::kDateElement_AbbrevWeekday, BT::kBasic_Weekday},
    {u"DDD", 3, DE::kDateElement_None, BT::kBasic_DayOfYear},
    {u"DD", 2, DE::kDateElement_None, BT::kBasic_DayOfYear},
    {u"D", 1, DE::kDateElement_None, BT::kBasic_DayOfYear},
    {u"F", 1, DE::kDateElement_None, BT::kBasic_DayOfWeekInMonth},
    {u"ww", 2, DE::kDateElement_None, BT::kBasic_WeekOfYear},
    {u"w", 1, DE::kDateElement_None, BT::kBasic_WeekOfYear},
    {u"W", 1, DE::kDateElement_None, BT::kBasic_WeekOfMonth},
    {u"a", 1, DE::kDateElement_None, BT::kBasic_AMPM},
    {u"h", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"K", 1, DE::kDateElement_None, BT::kBasic_Time},
    {u"zzzz", 4, DE::kDateElement_None, BT::kBasic_TimeZone},
    {u"zzz", 3, DE::kDateElement_None, BT::kBasic_TimeZone},
    {u"eeee", 4, DE::kDateElement_None, BT::kBasic_LocalDayOfWeek},
    {u"eee", 3, DE::kDateElement_None, BT::kBasic_LocalDayOfWeek},
    {u"A", 1, DE::kDateElement_None, BT::kBasic_MillisecondsInDay},
};

// The text of [from, to) without its apostrophes.
unistring Literal(const unistring& pattern, size_t from, size_t to)
{
    unistring text;
    for (size_t i = from; i < to && i < pattern.size(); ++i) {
        if (pattern[i] != u'\'')
            text.push_back(pattern[i]);
    }
    return text;
}

} // namespace

ICUDateTimeConverter::ICUDateTimeConverter(const unistring& pattern)
{
    const size_t length = pattern.size();
    bool literal = false;
    size_t separatorStart = 0;
    size_t i = 0;
    while (i < length && fCount < kMaxElements) {
        if (pattern[i] == u'\'') {
            literal = !literal;
            ++i;
            continue;
        }
        int matched = -1;
        if (!literal) {
            for (int t = 0; t < kTokenCount; ++t) {
                const Token& token = kTokens[t];
                if (token.length <= length - i &&
                    Unicode::StringCompare(pattern.data() + i, token.text, token.length) == 0) {
                    matched = t;
                    break;
                }
            }
        }
        if (matched < 0) {
            ++i;
            continue;
        }
        const Token& token = kTokens[matched];
        fTokens[matched] = true;
        fElements[fCount] = token.element;
        fBasicTypes[fCount] = token.basic;
        fSeparators[fCount] = Literal(pattern, separatorStart, i);
        ++fCount;
        i += token.length;
        separatorStart = i;
    }
    // The whole rest of the pattern, its last character included, follows the last element.
    if (fCount > 0 && fCount < kMaxSeparators)
        fSeparators[fCount] = Literal(pattern, separatorStart, length);
}

void ICUDateTimeConverter::GetDateElement(International::DateElement& out, int i) const
{
    if (i >= 0 && i < kMaxElements)
        out = fElements[i];
}

void ICUDateTimeConverter::GetBasicDateElement(BasicElementType& out, int i) const
{
    if (i >= 0 && i < kMaxElements)
        out = fBasicTypes[i];
}

void ICUDateTimeConverter::GetSeparator(unistring& out, int i) const
{
    if (i >= 0 && i < kMaxSeparators)
        out = fSeparators[i];
}

} // namespace Vireo
