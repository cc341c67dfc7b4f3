#include "Vireo/DBEngine/Query/DBSortIndexKey.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"

namespace Vireo {
namespace {

std::vector<unsigned char> Raw(const HBAbstractKey& k)
{
    return std::vector<unsigned char>(k.Bytes(), k.Bytes() + k.Size());
}

FixPt Num(const std::string& s)
{
    FixPt f(std::max<int>(16, static_cast<int>(s.size())));
    f.SetPlain(s);
    return f;
}

HBKey<220> NumberKey(const std::string& s, bool invert = false)
{
    HBKey<220> k;
    MakeNumberSortIndexKey(k, Num(s), invert);
    return k;
}

TEST(DBSortIndexKeyTest, NumberVectors)
{
    struct Case {
        const char* number;
        bool invert;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0", false, {0x03, 0x02, 0x80, 0x00}},
        {"0", true, {0x03, 0x02, 0x80, 0x00}},
        {"5", false, {0x04, 0x03, 0x80, 0x01, 0x60}},
        {"100", false, {0x05, 0x04, 0x80, 0x03, 0x21, 0x10}},
        {"0.05", false, {0x04, 0x03, 0x80, 0x00, 0x16}},
        {"-1", false, {0x04, 0x03, 0x7F, 0xFE, 0xDF}},
        {"-1.5", false, {0x05, 0x04, 0x7F, 0xFE, 0xD9, 0xFF}},
        {"0.5", true, {0x04, 0x03, 0x7F, 0xFF, 0x9F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + (c.invert ? " inverted" : ""));
        EXPECT_EQ(Raw(NumberKey(c.number, c.invert)), c.bytes);
    }
    EXPECT_LT(NumberKey("0.5", true).Compare(NumberKey("0", true)), 0);
}

TEST(DBSortIndexKeyTest, ReservedAndInvertedReservedKeys)
{
    HBKey<220> k;
    FixPt empty;
    empty.SetEmpty();
    MakeNumberSortIndexKey(k, empty, false);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x02, 0x01, 0x01}));
    MakeNumberSortIndexKey(k, empty, true);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x04, 0x03, 0xFE, 0xFF, 0xFF}));
    FixPt bad;
    bad.SetError();
    MakeNumberSortIndexKey(k, bad, false);
    EXPECT_EQ(CompareKeys(k.Bytes(), KInvalidEntry), 0);
    // The reserved keys keep their places around KEnd.
    EXPECT_LT(CompareKeys(KInvalidEntry, KEnd), 0);
    EXPECT_GT(CompareKeys(KTooLongEntry, KEnd), 0);
}

// Numbers of every size sort as their values, ascending and (inverted) descending, against an
// independent order: a sign and decimal digits compared as text of aligned width.
TEST(DBSortIndexKeyTest, NumberKeysSortAsTheirValues)
{
    std::mt19937 rng(7);
    std::vector<std::string> values = {"0", "1", "-1", "0.1", "-0.1", "0.12", "-0.12", "0.1201", "-0.1201",
                                       "10", "-10", "9.999", "-9.999", "1e3"};
    for (int i = 0; i < 400; ++i) {
        std::string s = (rng() % 2) ? "-" : "";
        int intDigits = static_cast<int>(rng() % 40), fractDigits = static_cast<int>(rng() % 12);
        if (intDigits == 0) s += "0";
        for (int j = 0; j < intDigits; ++j) s.push_back(static_cast<char>('0' + (j == 0 ? 1 + rng() % 9 : rng() % 10)));
        if (fractDigits) {
            s += ".";
            for (int j = 0; j < fractDigits; ++j) s.push_back(static_cast<char>('0' + rng() % 10));
        }
        values.push_back(s);
    }
    std::vector<FixPt> nums;
    for (const std::string& v : values) nums.push_back(Num(v));
    for (size_t i = 0; i < nums.size(); ++i)
        for (size_t j = 0; j < nums.size(); j += 7) {
            const int want = nums[i] < nums[j] ? -1 : (nums[j] < nums[i] ? 1 : 0);
            const int got = NumberKey(values[i]).Compare(NumberKey(values[j]));
            const int gotInv = NumberKey(values[i], true).Compare(NumberKey(values[j], true));
            ASSERT_EQ((got > 0) - (got < 0), want) << values[i] << " vs " << values[j];
            ASSERT_EQ((gotInv > 0) - (gotInv < 0), -want) << values[i] << " vs " << values[j];
        }
}

// Numbers longer than the 200 stored digits still sort by magnitude: the key carries the true
// count of integer digits.
TEST(DBSortIndexKeyTest, LongNumbersKeepTheirDigitCount)
{
    const std::string d201 = "1" + std::string(200, '0');            // 10^200
    const std::string d250 = "1" + std::string(249, '0');            // 10^249
    const std::string d200 = std::string(200, '9');                  // 10^200 - 1
    const std::string d250b = "1" + std::string(198, '0') + "5" + std::string(50, '0');
    const std::string d250c = "1" + std::string(210, '0') + "9" + std::string(38, '0');
    EXPECT_LT(NumberKey(d200).Compare(NumberKey(d201)), 0);
    EXPECT_LT(NumberKey(d201).Compare(NumberKey(d250)), 0);
    EXPECT_GT(NumberKey(d250b).Compare(NumberKey(d250)), 0);
    // Digits past the 200th are not stored: such numbers share their key.
    EXPECT_EQ(NumberKey(d250c).Compare(NumberKey(d250)), 0);
    EXPECT_GT(NumberKey("-" + d200).Compare(NumberKey("-" + d201)), 0);
    EXPECT_GT(NumberKey("-" + d201).Compare(NumberKey("-" + d250)), 0);
    EXPECT_GT(NumberKey(d200, true).Compare(NumberKey(d250, true)), 0);

    // 250 significant digits: the first 200 are kept and the decoded value has its magnitude.
    std::string sig(250, '7');
    HBKey<220> k = NumberKey(sig);
    EXPECT_EQ(k.Bytes()[1], 2 + 100);
    FixPt back;
    ASSERT_EQ(DBFixPtKey::Get(k, back), 1);
    EXPECT_EQ(back.DecimalDigitsLeftOfDecPt(), 250);
    EXPECT_TRUE(back == Num(std::string(200, '7') + std::string(50, '0'))) << back.GetPlainText();
}

TEST(DBSortIndexKeyTest, NumberKeysDecode)
{
    for (const char* v : {"0", "5", "100", "0.05", "-1", "-1.5", "123456.789", "-0.0001", "99999999999999999999.5"}) {
        SCOPED_TRACE(v);
        FixPt back;
        ASSERT_EQ(DBFixPtKey::Get(NumberKey(v), back), 1);
        EXPECT_TRUE(back == Num(v)) << back.GetPlainText();
    }
    FixPt back;
    HBKey<220> k(KNullEntry);
    EXPECT_EQ(DBFixPtKey::Get(k, back), 0);
    k = KInvalidEntry;
    EXPECT_EQ(DBFixPtKey::Get(k, back), 3);
    const unsigned char two[] = {0x05, 0x01, 0x80, 0x02, 0x01, 0x21};
    k = two;
    EXPECT_EQ(DBFixPtKey::Get(k, back), 3);
}

DateTime Date(int y, int m, int d)
{
    DateTime t;
    t.SetDate(static_cast<short>(m), static_cast<short>(d), static_cast<short>(y));
    t.status = DateTime::kStatusValid;
    return t;
}

TEST(DBSortIndexKeyTest, DateVectorsAndRoundTrip)
{
    HBKey<220> k;
    EXPECT_TRUE(MakeDateTimeSortIndexKey(k, Date(2024, 3, 15), kKeyTypeDate, false));
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x06, 0x05, 0x9F, 0xA0, 0xCF, 0x80, 0x00}));
    DateTime back;
    EXPECT_EQ(DBDateTimeKey::Get(k, back), 0);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 15);
    EXPECT_EQ(back.hours, 0);

    // A date with a time in a date field is invalid; only a time in a time field is not.
    DateTime stamp = Date(2024, 3, 15);
    stamp.SetTime(13, 30, 5, 250000, false);
    stamp.status = DateTime::kStatusValid;
    MakeDateTimeSortIndexKey(k, stamp, kKeyTypeDate, false);
    EXPECT_EQ(CompareKeys(k.Bytes(), KInvalidEntry), 0);
    EXPECT_TRUE(MakeDateTimeSortIndexKey(k, stamp, kKeyTypeTimestamp, false));
    ASSERT_EQ(DBDateTimeKey::Get(k, back), 0);
    EXPECT_EQ(back.hours, 13);
    EXPECT_EQ(back.minutes, 30);
    EXPECT_EQ(back.seconds, 5);
    EXPECT_EQ(back.microseconds, 250000);

    DateTime time;
    time.SetTime(8, 0, 0, 0);
    time.status = DateTime::kStatusValid;
    EXPECT_TRUE(MakeDateTimeSortIndexKey(k, time, kKeyTypeTime, false));
    EXPECT_NE(CompareKeys(k.Bytes(), KInvalidEntry), 0);
    // A timestamp of a time only: year 1, month 1, day 1 and the flag false.
    EXPECT_FALSE(MakeDateTimeSortIndexKey(k, time, kKeyTypeTimestamp, false));
    ASSERT_EQ(DBDateTimeKey::Get(k, back), 0);
    EXPECT_EQ(back.year, 1);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 1);

    HBKey<220> a, b;
    MakeDateTimeSortIndexKey(a, Date(1999, 12, 31), kKeyTypeDate, false);
    MakeDateTimeSortIndexKey(b, Date(2000, 1, 1), kKeyTypeDate, false);
    EXPECT_LT(a.Compare(b), 0);
    MakeDateTimeSortIndexKey(a, Date(1999, 12, 31), kKeyTypeDate, true);
    MakeDateTimeSortIndexKey(b, Date(2000, 1, 1), kKeyTypeDate, true);
    EXPECT_GT(a.Compare(b), 0);
}

const International& Language(int type) { return *Locale::FixedInternationals(type); }

TEST(DBSortIndexKeyTest, TextKeysFramingBudgetAndReserved)
{
    const International& en = Language(Locale::kType_English);
    Locale locale(Locale::kType_English);
    HBKey<220> k;
    std::u16string letters(300, u'a');
    for (size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char16_t>(u'a' + i % 26);
    EXPECT_FALSE(MakeSortIndexKey(k, letters.data(), static_cast<uint32_t>(letters.size()), kKeyTypeText, en, locale,
                                  kMakeKeyIndexValue, false, 0));
    EXPECT_EQ(k.Size(), 221u);
    EXPECT_EQ(k.Bytes()[2], 0x01);
    EXPECT_FALSE(MakeSortIndexKey(k, letters.data(), static_cast<uint32_t>(letters.size()), kKeyTypeText, en, locale,
                                  kMakeKeySortValue, false, 0));
    EXPECT_EQ(k.Size(), 203u);

    EXPECT_TRUE(MakeSortIndexKey(k, u"", 0, kKeyTypeText, en, locale, kMakeKeyIndexValue, false, 0));
    EXPECT_EQ(CompareKeys(k.Bytes(), KNullEntry), 0);
    const std::u16string blanks = u"  -- !! ";
    MakeSortKey(k, blanks.data(), static_cast<uint32_t>(blanks.size()), kKeyTypeText, en, locale,
                kMakeKeySortFromWord, false);
    EXPECT_EQ(CompareKeys(k.Bytes(), KNullEntry), 0);
    // Sort keys of type 0 ignore what precedes the first word.
    HBKey<220> plain;
    MakeSortKey(k, u"  (apple", 8, kKeyTypeText, en, locale, kMakeKeySortFromWord, false);
    MakeSortKey(plain, u"apple", 5, kKeyTypeText, en, locale, kMakeKeySortFromWord, false);
    EXPECT_EQ(k, plain);

    MakeSortIndexKey(k, u"b", 1, kKeyTypeText, en, locale, kMakeKeyIndexValue, false, 0);
    EXPECT_GT(CompareKeys(k.Bytes(), KNullEntry), 0);
    EXPECT_LT(CompareKeys(k.Bytes(), KInvalidEntry), 0);

    // Inverting KNullEntry and a number field's unreadable text.
    MakeSortIndexKey(k, u"", 0, kKeyTypeText, en, locale, kMakeKeyIndexValue, true, 0);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x04, 0x03, 0xFE, 0xFF, 0xFF}));
    MakeSortIndexKey(k, u"12", 2, kKeyTypeNumber, en, locale, kMakeKeyIndexValue, false, 0);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x04, 0x03, 0x80, 0x02, 0x23}));
    MakeSortIndexKey(k, u"x", 1, 9, en, locale, kMakeKeyIndexValue, false, 0);
    EXPECT_EQ(CompareKeys(k.Bytes(), KInvalidEntry), 0);
}

TEST(DBSortIndexKeyTest, IndexKeyFragment)
{
    const unsigned char text[] = {0x07, 0x06, 0x01, 0x12, 0x34, 0x00, 0x00, 0x56};
    HBKey<220> k(text);
    ConvertToIndexKeyFragment(k);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x03, 0x02, 0x12, 0x34}));
    const unsigned char lead[] = {0x07, 0x06, 0x01, 0x00, 0x00, 0x31, 0x00, 0x56};
    k = lead;
    ConvertToIndexKeyFragment(k);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x02, 0x01, 0x31}));
    const unsigned char none[] = {0x05, 0x04, 0x01, 0x12, 0x34, 0x56};
    k = none;
    ConvertToIndexKeyFragment(k);
    EXPECT_EQ(Raw(k), (std::vector<unsigned char>{0x04, 0x03, 0x12, 0x34, 0x56}));
}

// ---------------------------------------------------------------------------------------------
// Index order against ICU's collation of each language.

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};

TEST(DBSortIndexKeyTest, IndexOrderFollowsIcuCollationInFiveLanguages)
{
    struct Lang {
        int type;
        const char* icu;
        std::vector<std::u16string> words;
    } langs[] = {
        {Locale::kType_English, "en",
         {u"apple", u"Apple", u"banana", u"band", u"bandana", u"cherry", u"apricot", u"zebra", u"yacht", u"quay",
          u"mango", u"melon", u"ant", u"anteater", u"Zulu", u"cafe", u"delta", u"echo", u"foxtrot", u"golf"}},
        // German sorts umlauts as their base letter and e (DIN 5007-2), ICU's phonebook order.
        {Locale::kType_German, "de@collation=phonebook",
         {u"Apfel", u"Äpfel", u"Birne", u"Bär", u"Baum", u"Zürich", u"Zucker", u"Öl", u"Ofen", u"Über", u"Ufer",
          u"Straße", u"Strasse", u"Strand", u"müde", u"Mutter", u"Maß", u"Masse", u"König", u"Kuchen"}},
        {Locale::kType_Swedish, "sv",
         {u"ö", u"äpple", u"åsna", u"zebra", u"apa", u"öl", u"ärt", u"ål", u"yxa", u"bil", u"ost", u"ände",
          u"zon", u"åka", u"örn", u"arm", u"ödla", u"vår", u"väg", u"ä"}},
        {Locale::kType_Spanish, "es",
         {u"nana", u"ñandú", u"nube", u"ñu", u"oso", u"zorro", u"árbol", u"arbusto", u"canción", u"cama",
          u"llama", u"luz", u"mañana", u"manzana", u"niño", u"nido", u"ocho", u"pez", u"perro", u"año"}},
        {Locale::kType_Polish, "pl",
         {u"łódź", u"lody", u"mama", u"ćma", u"cel", u"czas", u"źle", u"żaba", u"zebra", u"świt", u"sowa",
          u"szum", u"ósmy", u"oko", u"ogień", u"ąb", u"ala", u"będzie", u"bez", u"ńa"}},
    };
    for (const Lang& lang : langs) {
        SCOPED_TRACE(lang.icu);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open(lang.icu, &status));
        ASSERT_TRUE(U_SUCCESS(status));
        ucol_setStrength(collator.get(), UCOL_PRIMARY);
        const International& language = Language(lang.type);
        Locale locale(static_cast<Locale::Type>(lang.type));
        std::vector<std::u16string> byKey = lang.words, byIcu = lang.words;
        auto keyOf = [&](const std::u16string& w) {
            HBKey<220> k;
            MakeSortIndexKey(k, w.data(), static_cast<uint32_t>(w.size()), kKeyTypeText, language, locale,
                             kMakeKeyIndexValue, false, 1);
            return k;
        };
        std::stable_sort(byKey.begin(), byKey.end(),
                         [&](const std::u16string& a, const std::u16string& b) { return keyOf(a) < keyOf(b); });
        std::stable_sort(byIcu.begin(), byIcu.end(), [&](const std::u16string& a, const std::u16string& b) {
            return ucol_strcoll(collator.get(), reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size())) == UCOL_LESS;
        });
        // Words equal at the first level may come in either order; compare their classes.
        for (size_t i = 0; i < byKey.size(); ++i) {
            const std::u16string& a = byKey[i];
            const std::u16string& b = byIcu[i];
            EXPECT_EQ(ucol_strcoll(collator.get(), reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size())),
                      UCOL_EQUAL)
                << "place " << i << ": " << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
        }
    }
}

} // namespace
} // namespace Vireo
