// The character knowledge of the text services: the case, general-category and combining-class
// tables, the hash decomposition and collation element tables, case folding, the Japanese width
// and kana conversions, graphemes, word-break classes, and the char16_t character-class facet.
//
// Thread-safety: every table is constant data and every service here is a pure function of its
// arguments, so all of them may be called from any thread at once.
#pragma once

#include <cstddef>
#include <locale>

#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeTypes.h"

// The standard library declares the generic ctype members but defines none; ours answer for
// char16_t from the same tables, so the plain facet works too.
namespace std {
template <> ctype<char16_t>::~ctype();
template <> bool ctype<char16_t>::do_is(mask m, char16_t c) const;
template <> const char16_t* ctype<char16_t>::do_is(const char16_t* lo, const char16_t* hi, mask* vec) const;
template <> const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* lo, const char16_t* hi) const;
template <> const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* lo, const char16_t* hi) const;
template <> char16_t ctype<char16_t>::do_toupper(char16_t c) const;
template <> const char16_t* ctype<char16_t>::do_toupper(char16_t* lo, const char16_t* hi) const;
template <> char16_t ctype<char16_t>::do_tolower(char16_t c) const;
template <> const char16_t* ctype<char16_t>::do_tolower(char16_t* lo, const char16_t* hi) const;
template <> char16_t ctype<char16_t>::do_widen(char c) const;
template <> const char* ctype<char16_t>::do_widen(const char* lo, const char* hi, char16_t* to) const;
template <> char ctype<char16_t>::do_narrow(char16_t c, char dfault) const;
template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* lo, const char16_t* hi, char dfault, char* to) const;
} // namespace std

namespace Vireo {
namespace Unicode {

// Two-level tables cover U+0000-U+2FAFF in 763 pages of 256 entries; the last slot is null.
constexpr unsigned kTableSlotCount = 764;
constexpr unsigned kTableLimit = 0x2FB00;

// General categories in the system's own numbering.
enum Category : unsigned {
    kCat_NotAssigned = 0,
    kCat_NonSpacingMark = 1,
    kCat_SpacingMark = 2,
    kCat_EnclosingMark = 3,
    kCat_DecimalDigit = 4,
    kCat_LetterNumber = 5,
    kCat_OtherNumber = 6,
    kCat_SpaceSeparator = 7,
    kCat_LineSeparator = 8,
    kCat_ParagraphSeparator = 9,
    kCat_Control = 10,
    kCat_Format = 11,
    kCat_Surrogate = 12,
    kCat_PrivateUse = 13,
    kCat_UppercaseLetter = 15,
    kCat_LowercaseLetter = 16,
    kCat_TitlecaseLetter = 17,
    kCat_ModifierLetter = 18,
    kCat_OtherLetter = 19,
    kCat_ConnectorPunctuation = 20,
    kCat_DashPunctuation = 21,
    kCat_OpenPunctuation = 22,
    kCat_ClosePunctuation = 23,
    kCat_OtherPunctuation = 24,
    kCat_MathSymbol = 25,
    kCat_CurrencySymbol = 26,
    kCat_ModifierSymbol = 27,
    kCat_OtherSymbol = 28,
    kCat_InitialPunctuation = 29,
    kCat_FinalPunctuation = 30
};

// One row of the case table: upper, lower and title case; 0 means the character maps to itself.
struct CaseMapping
{
    unsigned int upper;
    unsigned int lower;
    unsigned int title;
};

// One collation element of the default table; codePoint is the fourth-level weight.
struct SortWeight
{
    unsigned short flags; // kSortWeightVariable when the element is a variable weight
    unsigned short primary;
    unsigned short secondary;
    unsigned short tertiary;
    unsigned int codePoint;
};
constexpr unsigned short kSortWeightVariable = 1;

// Where a code point's elements start in gCompCollationData and how many there are.
struct CompCollationEntry
{
    unsigned short index; // 0xFFFF when there are none
    unsigned short count;
};

extern const CaseMapping* const gCaseTable[kTableSlotCount];
extern const unsigned int* const gCategoryTable[kTableSlotCount];
extern const unsigned int* const gClassTable[kTableSlotCount];
extern const CompCollationEntry* const gCompCollationTable[kTableSlotCount];
extern const SortWeight gCompCollationData[];
extern const unsigned gCompCollationDataCount;
extern const SortWeight gBogusSortWeight;

// Hash decomposition: three units per entry, unused units 0; a first unit of 0 does not decompose.
extern const char16_t sNullHashElement[3];
extern const char16_t (*const sHashCompositeTable[256])[3]; // null for pages without entries
extern const char16_t sHashCompositePage00[256][3], sHashCompositePage01[256][3], sHashCompositePage02[256][3],
    sHashCompositePage03[256][3], sHashCompositePage04[256][3], sHashCompositePage09[256][3],
    sHashCompositePage0A[256][3], sHashCompositePage0B[256][3], sHashCompositePage0C[256][3],
    sHashCompositePage0D[256][3], sHashCompositePage0E[256][3], sHashCompositePage0F[256][3],
    sHashCompositePage1E[256][3], sHashCompositePage1F[256][3], sHashCompositePage20[256][3],
    sHashCompositePage21[256][3], sHashCompositePage22[256][3], sHashCompositePage23[256][3],
    sHashCompositePage30[256][3], sHashCompositePageFB[256][3];

// Kana tables. The first two cover U+FF65-U+FF9D (plain, voiced, semi-voiced; 0 where none);
// sToKanaHankaku covers U+30A1-U+30FE (one unit or a letter and a sound mark; {0, 0} where none);
// sToKanjiNumeral holds the numerals 0-9 at 0-9 and their old forms at 16-25.
constexpr char16_t kHalfKanaFirst = 0xFF65;
constexpr char16_t kHalfKanaLast = 0xFF9D;
constexpr char16_t kFullKanaFirst = 0x30A1;
constexpr char16_t kFullKanaLast = 0x30FE;
extern const char16_t sToKanaZenkaku[kHalfKanaLast - kHalfKanaFirst + 1][3];
extern const char16_t sToHiragana[kHalfKanaLast - kHalfKanaFirst + 1][3];
extern const char16_t sToKanaHankaku[kFullKanaLast - kFullKanaFirst + 1][2];
extern const char16_t sToKanjiNumeral[32];

// The general category of a code point; from U+2FB00 up, that of U+0000 (control).
inline unsigned GetCategory(unsigned codePoint)
{
    if (codePoint >= kTableLimit) codePoint = 0;
    return gCategoryTable[codePoint >> 8][codePoint & 0xFF];
}

// The canonical combining class; 0 from U+2FB00 up.
inline unsigned GetCombiningClass(unsigned codePoint)
{
    if (codePoint >= kTableLimit) return 0;
    return gClassTable[codePoint >> 8][codePoint & 0xFF];
}

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Case. Locale type 43 (Turkish) maps I to dotless i going down and i to dotted I going up.
constexpr int kTurkishLocaleType = 43;
inline char16_t FoldCase(char16_t c, CaseDirection direction, int localeType)
{
    if (localeType == kTurkishLocaleType) {
        if (direction == kCaseLower && c == u'I')
            c = 0x0131;
        else if ((direction == kCaseUpper || direction == kCaseTitle) && c == u'i')
            c = 0x0130;
    }
    const CaseMapping& row = gCaseTable[c >> 8][c & 0xFF];
    unsigned mapped;
    switch (direction) {
    case kCaseUpper: mapped = row.upper; break;
    case kCaseLower: mapped = row.lower; break;
    case kCaseTitle: mapped = row.title; break;
    default: return c;
    }
    return mapped ? static_cast<char16_t>(mapped) : c;
}
void FoldCase(unistring& text, CaseDirection direction, int localeType);
void FoldCase(unistring& out, const unistring& in, CaseDirection direction, int localeType);
// Width, kana and case in one step; true when `next` was absorbed into `out`.
bool FoldAll(char16_t c, char16_t next, char16_t& out, int localeType);

// Width and kana conversions: each writes `out` only when it converts.
bool GetAsRomanHankaku(char16_t c, char16_t& out);
bool GetAsRomanZenkaku(char16_t c, char16_t& out);
int GetAsKanaZenkaku(char16_t c, char16_t next, char16_t& out);
int GetAsHiragana(char16_t c, char16_t next, char16_t& out);
bool GetAsKatakana(char16_t c, char16_t& out);
size_t GetAsKanaHankaku(char16_t c, unistring& out);
bool GetAsKanjiNumeral(char16_t c, char16_t& out);
bool GetAsOldKanjiNumeral(char16_t c, char16_t& out);
char16_t ConvertToASCII(char16_t c);
char16_t NormalizeASCIIAlpha(char16_t c);

// Small services.
char16_t NybbleToHex(unsigned char nybble);
bool DecodeHexNybble(char16_t c, int& value);
unsigned ScalarValue(char16_t high, char16_t low);

// Graphemes. Units up to U+01A9 other than LF always start a grapheme.
bool IsComplexGraphemeBreak(char16_t prev, char16_t cur);

template <typename Iterator> Iterator NextGrapheme(Iterator begin, Iterator end)
{
    if (begin == end) return end;
    char16_t prev = *begin;
    for (++begin; begin != end; ++begin) {
        const char16_t cur = *begin;
        if ((cur <= 0x01A9 && cur != 0x000A) || IsComplexGraphemeBreak(prev, cur)) break;
        prev = cur;
    }
    return begin;
}

size_t CountGraphemes(const char16_t* const& begin, const char16_t* const& end);
bool TruncateGraphemes(unistring& out, const unistring& in, size_t n, TruncateOption option);

// Word and line breaks.
WordBreakClass GetWordBreakClass(unsigned codePoint);
WordBreakClass GetWordBreakClassFwd(const char16_t* text, unsigned count, unsigned index);
WordBreakClass GetWordBreakClassRev(const char16_t* text, unsigned count, unsigned index);
bool IsKataHiraBreak(WordBreakClass a, WordBreakClass b, WordBreakClass c);
bool IsLineBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& surrogate);
bool IsValueBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& surrogate);

// Decomposition for hashing and sort keys; `markLeadingMark` puts a space before a leading mark.
void HashDecompose(unistring& out, const unistring& in, bool markLeadingMark);
// The entry of one BMP unit in the hash decomposition table (sNullHashElement when none).
inline const char16_t* GetHashDecomposition(char16_t c)
{
    const char16_t(*page)[3] = sHashCompositeTable[c >> 8];
    return page ? page[c & 0xFF] : sNullHashElement;
}

// Collation elements of one code point; gBogusSortWeight (count 0) when it has none.
inline const SortWeight* GetCompSortWeights(unsigned short& count, unsigned codePoint)
{
    if (codePoint < kTableLimit) {
        const CompCollationEntry& entry = gCompCollationTable[codePoint >> 8][codePoint & 0xFF];
        if (entry.count != 0 && entry.index != 0xFFFF &&
            static_cast<unsigned>(entry.index) + entry.count <= gCompCollationDataCount) {
            count = entry.count;
            return &gCompCollationData[entry.index];
        }
    }
    count = 0;
    return &gBogusSortWeight;
}
inline const SortWeight* GetBaseSortWeight(unsigned codePoint)
{
    unsigned short count;
    return GetCompSortWeights(count, codePoint);
}

} // namespace Unicode

// Classification of char16_t by the category table, for the facet below.
bool unichar_is(std::ctype_base::mask mask, char16_t c);

// The character-class facet of char16_t: classification from the category table; the other
// members (case from the case table, widening and narrowing of ASCII) come from the base.
class unichar_do_is : public std::ctype<char16_t> {
public:
    explicit unichar_do_is(size_t refs = 0) : std::ctype<char16_t>(refs) {}

protected:
    ~unichar_do_is() override;
    bool do_is(mask m, char_type c) const override;
    const char_type* do_is(const char_type* lo, const char_type* hi, mask* vec) const override;
};

} // namespace Vireo
