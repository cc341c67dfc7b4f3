// Chinese and Korean collation: coverage and fixed entries of the rank tables, exact keys of the
// worked values, and the orders by reading, by strokes and of Hangul.
#include "Vireo/Support/CollationRanks.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Vireo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes KeyOf(int type, const std::u16string& text, int levels = 3, bool find = false)
{
    uint8_t buffer[255];
    uint8_t length = 255;
    KeyBuilder::MakeKey(*Locale::FixedInternationals(type), buffer, length, text.data(),
                        static_cast<uint32_t>(text.size()), find, levels);
    return Bytes(buffer, buffer + length);
}

Bytes Primaries(int type, const std::u16string& text)
{
    return KeyOf(type, text, 1);
}

std::string Hex(char16_t c)
{
    char text[8];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Each text's key is strictly greater than the one before.
void ExpectAscending(int type, const std::vector<std::u16string>& texts)
{
    for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_LT(KeyOf(type, texts[i - 1]), KeyOf(type, texts[i])) << "type " << type << ", item " << i;
}

bool InChineseTable(unsigned c)
{
    return (c >= 0x3400 && c <= 0x4DB5) || (c >= 0x4E00 && c <= 0x9FCB) || (c >= 0xF900 && c <= 0xFAD9);
}

bool InKoreanRanges(unsigned c)
{
    return (c >= 0x1100 && c <= 0x1159) || (c >= 0x115F && c <= 0x11A2) || (c >= 0x11A8 && c <= 0x11F9) ||
           (c >= 0x3131 && c <= 0x33DD) || (c >= 0x4E00 && c <= 0x9FBB) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xFF01 && c <= 0xFFEE);
}

TEST(InternationalCJKTest, ChineseTablesArePermutationsOfTheSameIdeographs)
{
    struct Table
    {
        const char* name;
        const SortCodeTable& table;
        char16_t last;
    };
    const Table tables[] = {{"reading", kSortCodeCHI, 0x4DAD}, {"strokes", kSortCodeCHIStroke, 0xFAD4}};
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        std::vector<int> owner(kSortCodeCHICount + 1, -1);
        unsigned count = 0;
        for (unsigned c = 0; c <= 0xFFFF; ++c) {
            const uint16_t rank = SortCodeRank(t.table, static_cast<char16_t>(c));
            ASSERT_EQ(rank != 0, InChineseTable(c)) << Hex(static_cast<char16_t>(c));
            if (rank == 0) continue;
            ASSERT_LE(rank, kSortCodeCHICount) << Hex(static_cast<char16_t>(c));
            ASSERT_EQ(owner[rank], -1) << "rank " << rank << " twice";
            owner[rank] = static_cast<int>(c);
            ++count;
        }
        EXPECT_EQ(count, kSortCodeCHICount);
        // The ideographs added last to the standard come first.
        for (char16_t c = 0x9FBC; c <= 0x9FC3; ++c)
            EXPECT_EQ(SortCodeRank(t.table, c), c - 0x9FBC + 1) << Hex(c);
        EXPECT_EQ(owner[kSortCodeCHICount], t.last);
    }
}

TEST(InternationalCJKTest, KoreanTableCoverageRanksAndSharedRanks)
{
    std::vector<int> users(kSortCodeKORMaxRank + 1, 0);
    unsigned count = 0;
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        const uint16_t rank = SortCodeRank(kSortCodeKOR, static_cast<char16_t>(c));
        if (rank == 0) continue;
        ASSERT_TRUE(InKoreanRanges(c)) << Hex(static_cast<char16_t>(c));
        ASSERT_LE(rank, kSortCodeKORMaxRank) << Hex(static_cast<char16_t>(c));
        ++users[rank];
        ++count;
    }
    EXPECT_EQ(count, kSortCodeKORCount);
    for (unsigned r = 1; r <= kSortCodeKORMaxRank; ++r)
        ASSERT_GE(users[r], 1) << "rank " << r << " unused";
    // Every whole block the table names is ranked throughout.
    const std::pair<char16_t, char16_t> blocks[] = {{0x1100, 0x1159}, {0x115F, 0x11A2}, {0x11A8, 0x11F9},
                                                    {0x3131, 0x318E}, {0x4E00, 0x9FBB}, {0xAC00, 0xD7A3}};
    for (const auto& [first, last] : blocks)
        for (unsigned c = first; c <= last; ++c)
            ASSERT_NE(SortCodeRank(kSortCodeKOR, static_cast<char16_t>(c)), 0)
                << Hex(static_cast<char16_t>(c));

    // The only shared ranks: each half-width jamo has the rank of its compatibility letter.
    struct Run
    {
        char16_t narrow, letter;
        int length;
    };
    const Run runs[] = {{0xFFA0, 0x3164, 1}, {0xFFA1, 0x3131, 30}, {0xFFC2, 0x314F, 6},
                        {0xFFCA, 0x3155, 6}, {0xFFD2, 0x315B, 6},  {0xFFDA, 0x3161, 3}};
    int shared = 0;
    for (const Run& run : runs)
        for (int i = 0; i < run.length; ++i, ++shared)
            EXPECT_EQ(SortCodeRank(kSortCodeKOR, static_cast<char16_t>(run.narrow + i)),
                      SortCodeRank(kSortCodeKOR, static_cast<char16_t>(run.letter + i)))
                << Hex(static_cast<char16_t>(run.narrow + i));
    EXPECT_EQ(shared, 52);
    EXPECT_EQ(count - shared, kSortCodeKORMaxRank);

    const std::pair<char16_t, unsigned> fixed[] = {{0xFF9E, 1},     {0xFF07, 2},    {0xFF0D, 3},
                                                   {0x1100, 440},   {0x11A8, 441},  {0x1161, 32908},
                                                   {0x9FBB, 33030}, {0xFF70, 33031}};
    for (const auto& [c, rank] : fixed)
        EXPECT_EQ(SortCodeRank(kSortCodeKOR, c), rank) << Hex(c);
}

TEST(InternationalCJKTest, KoreanJamoRankInAlphabetOrder)
{
    // Leading consonants, vowels and trailing consonants each in their alphabet order (which is
    // their code-point order), so that syllables sort as a dictionary does.
    const std::pair<char16_t, char16_t> alphabets[] = {
        {0x1100, 0x1112}, {0x1161, 0x1175}, {0x11A8, 0x11C2}, {0x3131, 0x314E}, {0x314F, 0x3163}};
    for (const auto& [first, last] : alphabets)
        for (char16_t c = first; c < last; ++c)
            EXPECT_LT(SortCodeRank(kSortCodeKOR, c), SortCodeRank(kSortCodeKOR, static_cast<char16_t>(c + 1)))
                << Hex(c);
}

TEST(InternationalCJKTest, GoldenKeys)
{
    struct Case
    {
        int type;
        std::u16string text;
        int levels;
        bool find;
        Bytes key;
    };
    const int chi = Locale::kType_Chinese, stroke = Locale::kType_Chinese_Stroke, kor = Locale::kType_Korean;
    const Case cases[] = {
        // Only primaries: the second- and third-level parts stay empty.
        {chi, u"\u4E00", 3, false, {0xA8, 0xB2, 0x00, 0x00, 0x00}},    // (43186, 0, 0)
        {stroke, u"\u4E00", 3, false, {0x4E, 0x1D, 0x00, 0x00, 0x00}}, // (19997, 0, 0)
        {chi, u"\u9FBC", 1, false, {0x4E, 0x00}},                      // rank 1
        {stroke, u"\u9FC3", 1, false, {0x4E, 0x07}},                   // rank 8
        // (20407, 0, 0), (52875, 0, 0), (19967, 0, 0)
        {kor, u"\uAC00", 3, false, {0x4F, 0xB7, 0xCE, 0x8B, 0x4D, 0xFF, 0x00, 0x00, 0x00}},
        // (20407, 0, 0), (52875, 0, 0), (20408, 0, 0)
        {kor, u"\uAC01", 3, false, {0x4F, 0xB7, 0xCE, 0x8B, 0x4F, 0xB8, 0x00, 0x00, 0x00}},
        // Finds leave out the end of an open syllable.
        {kor, u"\uAC00", 1, true, {0x4F, 0xB7, 0xCE, 0x8B}},
        {kor, u"\uFF9E\uFF70", 1, false, {0x4E, 0x00, 0xCF, 0x06}}, // ranks 1 and 33031
        {kor, u"\u1100\u11A8", 1, false, {0x4F, 0xB7, 0x4F, 0xB8}}, // jamo on their own
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOf(c.type, c.text, c.levels, c.find), c.key) << c.type << " " << Hex(c.text[0]);
}

TEST(InternationalCJKTest, ChineseByReadingFollowsPinyin)
{
    // a, ba, cai, da, e, fan, gou, hao, jia, kan, lu, ma, ni, peng, qu, ren, shui, tian, wo, xiao,
    // yi, zhong.
    const std::u16string order = u"阿爸菜大饿饭狗好家看路妈你朋去人水天我小一中";
    std::vector<std::u16string> texts;
    for (char16_t c : order)
        texts.emplace_back(1, c);
    ExpectAscending(Locale::kType_Chinese, texts);
    // Words compare character by character.
    ExpectAscending(Locale::kType_Chinese, {u"人民", u"中", u"中国", u"中文"});
}

TEST(InternationalCJKTest, ChineseByStrokesFollowsStrokeCount)
{
    // 1 to 17 strokes.
    const std::u16string order = u"一十山木田竹車林春書魚黑電銀樂龍縮";
    std::vector<std::u16string> texts;
    for (char16_t c : order)
        texts.emplace_back(1, c);
    ExpectAscending(Locale::kType_Chinese_Stroke, texts);
    // The reading order is a different one.
    EXPECT_GT(KeyOf(Locale::kType_Chinese, u"一"), KeyOf(Locale::kType_Chinese, u"十"));
}

TEST(InternationalCJKTest, CompatibilityIdeographsSortAsTheirCanonicalOnes)
{
    for (int type : {Locale::kType_Chinese, Locale::kType_Chinese_Stroke}) {
        EXPECT_EQ(KeyOf(type, u"\uF900"), KeyOf(type, u"\u8C48")) << type;
        EXPECT_EQ(KeyOf(type, u"\uFA10"), KeyOf(type, u"\u585A")) << type;
    }
}

TEST(InternationalCJKTest, HangulSyllablesSortByJamo)
{
    const int kor = Locale::kType_Korean;
    ExpectAscending(kor, {u"가", u"각", u"간", u"갈", u"감", u"갑", u"강", u"개", u"거", u"고",
                          u"구", u"그", u"기", u"까", u"나", u"다", u"따", u"라", u"마", u"바",
                          u"사", u"아", u"자", u"차", u"카", u"타", u"파", u"하", u"힣"});
    // A syllable without a final consonant comes before the same syllable with any final, also
    // when more syllables follow it.
    ExpectAscending(kor, {u"가", u"가가", u"가나", u"가힣", u"각", u"각가", u"갂"});
    ExpectAscending(kor, {u"하", u"학", u"한", u"핳"});
}

TEST(InternationalCJKTest, SyllablesSortAsTheirJamo)
{
    const int kor = Locale::kType_Korean;
    struct Case
    {
        std::u16string syllable;
        std::u16string jamo;
    };
    const Case cases[] = {
        {u"\uAC00", u"\u1100\u1161"},       {u"\uAC01", u"\u1100\u1161\u11A8"},
        {u"\uB098", u"\u1102\u1161"},       {u"\uD55C", u"\u1112\u1161\u11AB"},
        {u"\uAE4C", u"\u1101\u1161"},       {u"\uD7A3", u"\u1112\u1175\u11C2"},
        {u"\uC6D4", u"\u110B\u116F\u11AF"},
    };
    for (const Case& c : cases) {
        const bool open = c.jamo.size() == 2;
        // Closed syllables equal their jamo in every key; open ones in find keys.
        EXPECT_EQ(KeyOf(kor, c.syllable, 1, true), KeyOf(kor, c.jamo, 1, true)) << Hex(c.syllable[0]);
        if (!open) {
            EXPECT_EQ(KeyOf(kor, c.syllable), KeyOf(kor, c.jamo)) << Hex(c.syllable[0]);
        }
    }
}

TEST(InternationalCJKTest, KoreanFindKeysLeaveOutTheSyllableEnd)
{
    const int kor = Locale::kType_Korean;
    // A syllable and its conjoining jamo give the same find key, and differ in a sort key.
    EXPECT_EQ(KeyOf(kor, u"가", 1, true), KeyOf(kor, u"\u1100\u1161", 1, true));
    EXPECT_NE(KeyOf(kor, u"가", 1, false), KeyOf(kor, u"\u1100\u1161", 1, false));
    // The find key of an open syllable is a prefix of the closed syllable's.
    const Bytes open = KeyOf(kor, u"가", 1, true);
    const Bytes closed = KeyOf(kor, u"각", 1, true);
    ASSERT_LT(open.size(), closed.size());
    EXPECT_TRUE(std::equal(open.begin(), open.end(), closed.begin()));
}

TEST(InternationalCJKTest, UnrankedCharactersKeepTheirDefaultWeights)
{
    const int standard = Locale::kType_Unicode_Standard;
    const std::u16string texts[] = {
        u"\U00020000", // supplementary ideographs
        u"\U0002A6D6",
        u"A",                // Latin
        u"\u3042",           // kana
        u"\U00020000\u4E00", // a supplementary ideograph before a ranked one
    };
    for (int type : {Locale::kType_Chinese, Locale::kType_Chinese_Stroke, Locale::kType_Korean})
        for (size_t i = 0; i + 1 < std::size(texts); ++i)
            EXPECT_EQ(Primaries(type, texts[i]), Primaries(standard, texts[i])) << type << " item " << i;
    // The default primaries of a supplementary ideograph are built from its two units.
    EXPECT_EQ(Primaries(Locale::kType_Chinese, u"\U00020000"), (Bytes{0xC1, 0x80, 0xDC, 0x00}));
    EXPECT_EQ(Primaries(Locale::kType_Korean, u"\U00020000"), (Bytes{0xC1, 0x80, 0xDC, 0x00}));
    // The ranked ideograph after it still gets its rank.
    EXPECT_EQ(Primaries(Locale::kType_Chinese, u"\U00020000\u4E00"),
              (Bytes{0xC1, 0x80, 0xDC, 0x00, 0xA8, 0xB2}));
    // Hangul is not ranked in Chinese and ideographs beyond U+9FBB are not in Korean.
    EXPECT_EQ(Primaries(Locale::kType_Chinese, u"가"), Primaries(standard, u"가"));
    EXPECT_EQ(Primaries(Locale::kType_Korean, u"\u9FC0"), Primaries(standard, u"\u9FC0"));
}

// ---- Orders against ICU's collations, the source the tables were made from ----------------------

struct CollatorCloser
{
    void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

Collator OpenCollator(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    Collator c(ucol_open(locale, &status));
    EXPECT_TRUE(U_SUCCESS(status)) << locale << ": " << u_errorName(status);
    if (c) ucol_setStrength(c.get(), UCOL_TERTIARY);
    return c;
}

int IcuCompare(UCollator* c, const std::u16string& a, const std::u16string& b)
{
    return ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                        reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
}

// The characters of the two-byte codes lead x trail in a code page, in code order, as ICU decodes them.
std::vector<char16_t> CodePageCharacters(const char* codePage, int leadFirst, int leadLast, int trailFirst,
                                         int trailLast)
{
    std::vector<char16_t> out;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(codePage, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << codePage;
    if (cnv == nullptr) return out;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int lead = leadFirst; lead <= leadLast; ++lead) {
        for (int trail = trailFirst; trail <= trailLast; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            UChar units[4];
            status = U_ZERO_ERROR;
            ucnv_reset(cnv);
            const int32_t n = ucnv_toUChars(cnv, units, 4, bytes, 2, &status);
            if (U_SUCCESS(status) && n == 1) out.push_back(static_cast<char16_t>(units[0]));
        }
    }
    ucnv_close(cnv);
    return out;
}

// Sorted by our keys, the characters are in ICU's order too.
void ExpectOrderOfIcu(int type, const char* locale, std::vector<char16_t> chars)
{
    Collator collator = OpenCollator(locale);
    ASSERT_TRUE(collator);
    std::vector<std::pair<Bytes, char16_t>> keyed;
    for (char16_t c : chars)
        keyed.emplace_back(KeyOf(type, std::u16string(1, c)), c);
    std::sort(keyed.begin(), keyed.end());
    int disagreements = 0;
    for (size_t i = 1; i < keyed.size(); ++i) {
        const std::u16string a(1, keyed[i - 1].second), b(1, keyed[i].second);
        if (keyed[i - 1].first == keyed[i].first || IcuCompare(collator.get(), a, b) > 0) {
            if (++disagreements <= 5) ADD_FAILURE() << locale << ": " << Hex(a[0]) << " before " << Hex(b[0]);
        }
    }
    EXPECT_EQ(disagreements, 0) << locale;
}

TEST(InternationalCJKTest, CommonIdeographsInIcuReadingAndStrokeOrders)
{
    // The first level of GB 2312 (3,755 common simplified characters) and of Big5 (5,401 common
    // traditional ones).
    const std::vector<char16_t> simplified = CodePageCharacters("GB2312", 0xB0, 0xD7, 0xA1, 0xFE);
    const std::vector<char16_t> traditional = CodePageCharacters("Big5", 0xA4, 0xC5, 0x40, 0xFE);
    ASSERT_GT(simplified.size(), 3700u);
    ASSERT_GT(traditional.size(), 5000u);
    ExpectOrderOfIcu(Locale::kType_Chinese, "zh-u-co-pinyin", simplified);
    ExpectOrderOfIcu(Locale::kType_Chinese_Stroke, "zh-u-co-stroke", traditional);
    // Korean ideographs of KS X 1001 follow the readings of "ko".
    // (Its compatibility ideographs, second readings of unified ones, sort as those.)
    std::vector<char16_t> hanja = CodePageCharacters("EUC-KR", 0xCA, 0xFD, 0xA1, 0xFE);
    std::erase_if(hanja, [](char16_t c) { return c >= 0xF900; });
    ASSERT_GT(hanja.size(), 4500u);
    ExpectOrderOfIcu(Locale::kType_Korean, "ko", hanja);
}

TEST(InternationalCJKTest, HangulTextsCompareAsInIcu)
{
    // Random texts of one to four syllables: ICU compares them jamo by jamo, with a leading
    // consonant before every trailing one, which is what the end-of-syllable element gives.
    Collator collator = OpenCollator("ko");
    ASSERT_TRUE(collator);
    std::mt19937 random(20261217);
    // Few distinct jamo, so that texts often share a beginning.
    const char16_t leads[] = {0, 1, 11, 18}, vowels[] = {0, 1, 20}, trails[] = {0, 0, 1, 4, 27};
    auto text = [&]() {
        std::u16string t;
        const int length = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < length; ++i) {
            const char16_t l = leads[random() % std::size(leads)];
            const char16_t v = vowels[random() % std::size(vowels)];
            const char16_t tr = trails[random() % std::size(trails)];
            t.push_back(static_cast<char16_t>(0xAC00 + (l * 21 + v) * 28 + tr));
        }
        return t;
    };
    int disagreements = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::u16string a = text(), b = text();
        const Bytes ka = KeyOf(Locale::kType_Korean, a), kb = KeyOf(Locale::kType_Korean, b);
        const int ours = ka < kb ? -1 : (kb < ka ? 1 : 0);
        const int icu = IcuCompare(collator.get(), a, b);
        if (ours != (icu < 0 ? -1 : (icu > 0 ? 1 : 0)) && ++disagreements <= 5)
            ADD_FAILURE() << "texts of " << a.size() << " and " << b.size() << " syllables, first "
                          << Hex(a[0]) << " and " << Hex(b[0]);
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(InternationalCJKTest, LongTextsAreCutAtTheKeyCapacity)
{
    // Three elements per open syllable: a long text fills the key in the middle of a syllable.
    const std::u16string text(200, u'\uAC00');
    for (int type : {Locale::kType_Korean, Locale::kType_Chinese}) {
        for (uint8_t room : {uint8_t(1), uint8_t(3), uint8_t(8), uint8_t(255)}) {
            std::vector<uint8_t> key(room + 16u, 0xEE);
            uint8_t length = room;
            const bool complete =
                KeyBuilder::MakeKey(*Locale::FixedInternationals(type), key.data(), length, text.data(),
                                    static_cast<uint32_t>(text.size()), false, 3);
            EXPECT_FALSE(complete) << type << " room " << int(room);
            EXPECT_LE(length, room);
            // Nothing is written past the room given.
            for (size_t i = room; i < key.size(); ++i)
                ASSERT_EQ(key[i], 0xEE) << type << " room " << int(room) << " byte " << i;
        }
    }
}

} // namespace
} // namespace Vireo
