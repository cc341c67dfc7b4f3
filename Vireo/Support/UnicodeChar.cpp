#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace Unicode {

namespace {

constexpr char16_t kLF = 0x000A;
constexpr char16_t kCR = 0x000D;
constexpr char16_t kEllipsis = 0x2026;

// Hangul conjoining jamo: leading consonants, vowels and trailing consonants.
inline bool IsJamoL(char16_t c) { return c >= 0x1100 && c <= 0x115F; }
inline bool IsJamoV(char16_t c) { return c >= 0x1160 && c <= 0x11A2; }
inline bool IsJamoT(char16_t c) { return c >= 0x11A8 && c <= 0x11F9; }

inline bool IsVirama(char16_t c)
{
    switch (c) {
    case 0x094D: case 0x09CD: case 0x0A4D: case 0x0ACD: case 0x0B4D: case 0x0BCD:
    case 0x0C4D: case 0x0CCD: case 0x0D4D: case 0x0F84: case 0x1039:
        return true;
    default:
        return false;
    }
}

// Spaces, separators and the control characters tab to carriage return start a new word.
inline bool StartsWordAfter(char16_t c)
{
    const unsigned cat = GetCategory(c);
    return (cat >= kCat_SpaceSeparator && cat <= kCat_ParagraphSeparator) ||
           (cat == kCat_Control && c >= 0x0009 && c <= 0x000D);
}

inline bool IsControlOrFormat(char16_t c)
{
    const unsigned cat = GetCategory(c);
    return cat == kCat_Control || cat == kCat_Format;
}

} // namespace

// ---- Case -------------------------------------------------------------------------------------

void FoldCase(unistring& text, CaseDirection direction, int localeType)
{
    if (direction != kCaseTitle) {
        for (char16_t& c : text)
            c = FoldCase(c, direction, localeType);
        return;
    }
    bool wordStart = true;
    for (char16_t& c : text) {
        const char16_t original = c;
        c = FoldCase(c, wordStart ? kCaseTitle : kCaseLower, localeType);
        wordStart = StartsWordAfter(original);
    }
}

void FoldCase(unistring& out, const unistring& in, CaseDirection direction, int localeType)
{
    if (&out != &in) {
        out.clear();
        out.append(in);
    }
    FoldCase(out, direction, localeType);
}

bool FoldAll(char16_t c, char16_t next, char16_t& out, int localeType)
{
    bool absorbed = false;
    char16_t folded = c;
    if (c < 0x3000) {
        if (localeType == kTurkishLocaleType && c == u'I') folded = 0x0131;
    } else if (!GetAsRomanHankaku(c, folded)) {
        const int used = GetAsKanaZenkaku(c, next, folded);
        absorbed = used == 2;
    }
    out = FoldCase(folded, kCaseLower, 0);
    return absorbed;
}

// ---- Width and kana ----------------------------------------------------------------------------

bool GetAsRomanHankaku(char16_t c, char16_t& out)
{
    if (c >= 0xFF01 && c <= 0xFF5E) {
        out = static_cast<char16_t>(c - 0xFEE0);
        return true;
    }
    char16_t r;
    switch (c) {
    case 0x3000: r = u' '; break;
    case 0x3003: r = 0x2033; break;
    case 0x3008: r = u'<'; break;
    case 0x3009: r = u'>'; break;
    case 0x300A: r = 0x00AB; break;
    case 0x300B: r = 0x00BB; break;
    case 0x301D: r = 0x201C; break;
    case 0x301E: r = 0x201D; break;
    case 0xFFE0: r = 0x00A2; break;
    case 0xFFE1: r = 0x00A3; break;
    case 0xFFE2: r = 0x00AC; break;
    case 0xFFE3: r = 0x00AF; break;
    case 0xFFE4: r = 0x00A6; break;
    case 0xFFE5: r = 0x00A5; break;
    case 0xFFE6: r = 0x20A9; break;
    default: return false;
    }
    out = r;
    return true;
}

bool GetAsRomanZenkaku(char16_t c, char16_t& out)
{
    if (c >= 0x0021 && c <= 0x007E) {
        out = static_cast<char16_t>(c + 0xFEE0);
        return true;
    }
    char16_t r;
    switch (c) {
    case 0x0020: r = 0x3000; break;
    case 0x00AB: r = 0x300A; break;
    case 0x00BB: r = 0x300B; break;
    case 0x201C: r = 0x301D; break;
    case 0x201D: r = 0x301E; break;
    case 0x2033: r = 0x3003; break;
    default: return false;
    }
    out = r;
    return true;
}

namespace {

// Half-width kana through one of the two kana tables; `next` joins as a sound mark when a
// precomposed letter exists.
int HalfKanaThrough(const char16_t (*table)[3], char16_t c, char16_t next, char16_t& out)
{
    if (c < kHalfKanaFirst || c > kHalfKanaLast) return 0;
    const char16_t* row = table[c - kHalfKanaFirst];
    if (next == 0xFF9E && row[1]) {
        out = row[1];
        return 2;
    }
    if (next == 0xFF9F && row[2]) {
        out = row[2];
        return 2;
    }
    out = row[0];
    return 1;
}

} // namespace

int GetAsKanaZenkaku(char16_t c, char16_t next, char16_t& out)
{
    return HalfKanaThrough(sToKanaZenkaku, c, next, out);
}

int GetAsHiragana(char16_t c, char16_t next, char16_t& out)
{
    if (c >= 0x30A1 && c <= 0x30F6) {
        out = static_cast<char16_t>(c - 0x60);
        return 1;
    }
    return HalfKanaThrough(sToHiragana, c, next, out);
}

bool GetAsKatakana(char16_t c, char16_t& out)
{
    if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) {
        out = static_cast<char16_t>(c + 0x60);
        return true;
    }
    return false;
}

size_t GetAsKanaHankaku(char16_t c, unistring& out)
{
    out.clear();
    if (c < kFullKanaFirst || c > kFullKanaLast) return 0;
    const char16_t* row = sToKanaHankaku[c - kFullKanaFirst];
    for (int i = 0; i < 2 && row[i]; ++i)
        out.push_back(row[i]);
    return out.size();
}

bool GetAsKanjiNumeral(char16_t c, char16_t& out)
{
    if (c >= u'0' && c <= u'9') {
        out = sToKanjiNumeral[c - u'0'];
        return true;
    }
    if (c >= 0xFF10 && c <= 0xFF19) {
        out = sToKanjiNumeral[c - 0xFF10];
        return true;
    }
    return false;
}

bool GetAsOldKanjiNumeral(char16_t c, char16_t& out)
{
    if (c >= u'0' && c <= u'9') {
        out = sToKanjiNumeral[16 + (c - u'0')];
        return true;
    }
    return false;
}

char16_t ConvertToASCII(char16_t c)
{
    if (c < 0x00A0) return c;
    if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFEE0);
    if (c == 0x00A0 || GetCategory(c) == kCat_SpaceSeparator) return u' ';
    switch (c) {
    case 0x00AD: case 0x2010: case 0x2011: case 0x2212: case 0xFE63: return u'-';
    case 0x02BC: case 0x2018: case 0x2019: return u'\'';
    case 0x02C6: return u'^';
    case 0x02CB: return u'`';
    case 0x02CD: return u'_';
    case 0x02DC: case 0x223C: case 0x301C: return u'~';
    case 0x060C: case 0x3001: case 0xFE50: case 0xFE51: case 0xFF64: return u',';
    case 0x061B: case 0xFE54: return u';';
    case 0x061F: case 0xFE56: return u'?';
    case 0x066A: case 0xFE6A: return u'%';
    case 0x06D4: case 0x3002: case 0xFE52: case 0xFF61: return u'.';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: return u'"';
    case 0x2039: case 0x2329: case 0x3008: case 0xFE64: return u'<';
    case 0x203A: case 0x232A: case 0x3009: case 0xFE65: return u'>';
    case 0x2044: case 0x2215: return u'/';
    case 0x2217: case 0xFE61: return u'*';
    case 0x2223: return u'|';
    case 0xFE55: return u':';
    case 0xFE57: return u'!';
    case 0xFE59: return u'(';
    case 0xFE5A: return u')';
    case 0xFE5B: return u'{';
    case 0xFE5C: return u'}';
    case 0xFE5F: return u'#';
    case 0xFE60: return u'&';
    case 0xFE62: return u'+';
    case 0xFE66: return u'=';
    case 0xFE68: return u'\\';
    case 0xFE69: return u'$';
    case 0xFE6B: return u'@';
    default: return c;
    }
}

char16_t NormalizeASCIIAlpha(char16_t c)
{
    if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) c = static_cast<char16_t>(c - 0xFEE0);
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    return c;
}

// ---- Small services ----------------------------------------------------------------------------

char16_t NybbleToHex(unsigned char nybble)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    return kHex[nybble & 0x0F];
}

bool DecodeHexNybble(char16_t c, int& value)
{
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else {
        value = -1;
        return false;
    }
    return true;
}

unsigned ScalarValue(char16_t high, char16_t low)
{
    if (!IsHighSurrogate(high) || !IsLowSurrogate(low)) return high;
    return 0x10000u + ((static_cast<unsigned>(high) - 0xD800u) << 10) + (static_cast<unsigned>(low) - 0xDC00u);
}

// ---- Graphemes ---------------------------------------------------------------------------------

bool IsComplexGraphemeBreak(char16_t prev, char16_t cur)
{
    if (IsHighSurrogate(prev) && IsLowSurrogate(cur)) return false;

    if ((prev == kCR && cur != kLF) || (prev != kCR && cur == kLF) || cur == kCR) return true;

    if (IsControlOrFormat(cur) || prev == kLF || IsControlOrFormat(prev)) return true;

    if (IsJamoL(prev)) {
        if (!IsJamoL(cur) && !IsJamoV(cur) && !IsJamoT(cur)) return true;
    } else {
        if (IsJamoV(cur) && !IsJamoV(prev)) return true;
        if (IsJamoT(cur) && !IsJamoV(prev) && !IsJamoT(prev)) return true;
        if ((IsJamoV(prev) || IsJamoT(prev)) && !IsJamoV(cur) && !IsJamoT(cur)) return true;
        if (IsJamoL(cur)) return true;
    }

    if (IsVirama(prev) && (GetCategory(cur) == kCat_OtherLetter || cur == kLF)) return false;
    if (cur == kLF) return false;
    if (IsVirama(cur) || IsJamoL(cur) || IsJamoV(cur) || IsJamoT(cur)) return false;
    if (GetCombiningClass(cur) != 0) return false;
    return true;
}

size_t CountGraphemes(const char16_t* const& begin, const char16_t* const& end)
{
    if (begin == nullptr || end == nullptr || end <= begin) return 0;
    size_t count = 0;
    for (const char16_t* p = begin; p != end; p = NextGrapheme(p, end))
        ++count;
    return count;
}

bool TruncateGraphemes(unistring& out, const unistring& in, size_t n, TruncateOption option)
{
    if (n >= in.size()) {
        if (&out != &in) out = in;
        return false;
    }
    if (n == 0) {
        out.clear();
        return true;
    }
    const size_t keep = option == kTruncateWithEllipsis ? n - 1 : n;
    auto end = in.begin();
    for (size_t i = 0; i < keep && end != in.end(); ++i)
        end = NextGrapheme(end, in.end());
    unistring result(in.begin(), end);
    if (option == kTruncateWithEllipsis) result.push_back(kEllipsis);
    out.swap(result);
    return true;
}

// ---- Word and line breaks ----------------------------------------------------------------------

WordBreakClass GetWordBreakClass(unsigned cp)
{
    const unsigned cat = GetCategory(cp);
    if (cat >= kCat_NonSpacingMark && cat <= kCat_EnclosingMark) return kWordBreak_Extending;
    if (cat >= kCat_DecimalDigit && cat <= kCat_OtherNumber) return kWordBreak_Numeric;
    if (cat >= kCat_SpaceSeparator && cat <= kCat_ParagraphSeparator) return kWordBreak_Break;
    if (cat >= kCat_Control && cat <= 14) return kWordBreak_Extending;
    if (cat >= kCat_ConnectorPunctuation) return kWordBreak_Break;

    // Letters and unassigned code points: by range.
    if (cp >= 0x2E80 && cp <= 0x2FD5) return kWordBreak_Ideographic;
    if (cp < 0x3000) return kWordBreak_Alphabetic;
    if (cp <= 0x303F) return kWordBreak_Ideographic;
    if (cp <= 0x309F) return cp == 0x309B || cp == 0x309C ? kWordBreak_VoicedSound : kWordBreak_Hiragana;
    if (cp <= 0x30FF) return cp == 0x30FC ? kWordBreak_ProlongedSound : kWordBreak_Katakana;
    if (cp >= 0x31F0 && cp <= 0x31FF) return kWordBreak_Katakana;
    if (cp >= 0x3130 && cp <= 0x318F) return kWordBreak_Ideographic;
    if (cp >= 0x3400 && cp <= 0x4DB5) return kWordBreak_Ideographic;
    if (cp < 0x4E00) return kWordBreak_Alphabetic;
    if (cp <= 0xFAFF) return kWordBreak_Ideographic;
    if ((cp >= 0x20000 && cp <= 0x2B81F) || (cp >= 0x2F800 && cp <= 0x2FA1F)) return kWordBreak_Ideographic;
    if (cp >= 0xFB00 && cp <= 0xFE2F) return kWordBreak_Alphabetic;
    if (cp >= 0xFE30 && cp <= 0xFE4F) return kWordBreak_Ideographic;
    if (cp >= 0xFF60 && cp <= 0xFF9F) return cp == 0xFF70 ? kWordBreak_ProlongedSound : kWordBreak_Katakana;
    if (cp >= 0xFFA0 && cp <= 0xFFDF) return kWordBreak_Ideographic;
    return kWordBreak_Alphabetic;
}

namespace {

// The class at a low surrogate: the pair it ends, or the unit before it when that is no high
// surrogate; `atStart` answers for a low surrogate at index 0.
WordBreakClass ClassAtLowSurrogate(const char16_t* text, unsigned index, WordBreakClass atStart)
{
    if (index == 0) return atStart;
    const char16_t prev = text[index - 1];
    if (IsHighSurrogate(prev)) return GetWordBreakClass(ScalarValue(prev, text[index]));
    return GetWordBreakClass(prev);
}

WordBreakClass ClassAt(const char16_t* text, unsigned count, unsigned index, WordBreakClass lowAtStart)
{
    if (text == nullptr || index >= count) return kWordBreak_Break;
    const char16_t c = text[index];
    if (IsLowSurrogate(c)) return ClassAtLowSurrogate(text, index, lowAtStart);
    if (IsHighSurrogate(c)) {
        // A high surrogate that ends the text is taken for a letter.
        if (index + 1 >= count) return kWordBreak_Alphabetic;
        return GetWordBreakClass(ScalarValue(c, text[index + 1]));
    }
    return GetWordBreakClass(c);
}

} // namespace

WordBreakClass GetWordBreakClassFwd(const char16_t* text, unsigned count, unsigned index)
{
    return ClassAt(text, count, index, kWordBreak_Break);
}

WordBreakClass GetWordBreakClassRev(const char16_t* text, unsigned count, unsigned index)
{
    return ClassAt(text, count, index, kWordBreak_Alphabetic);
}

bool IsKataHiraBreak(WordBreakClass a, WordBreakClass b, WordBreakClass c)
{
    if (b == kWordBreak_VoicedSound) {
        if (a == kWordBreak_Hiragana && (c == kWordBreak_ProlongedSound || c == kWordBreak_Hiragana)) return false;
        if (a == kWordBreak_ProlongedSound && (c == kWordBreak_Hiragana || c == kWordBreak_Katakana)) return false;
        if (a == kWordBreak_Katakana && (c == kWordBreak_Katakana || c == kWordBreak_ProlongedSound)) return false;
        return true;
    }
    if (a == kWordBreak_VoicedSound) return b != kWordBreak_Hiragana && b != kWordBreak_Katakana;
    return a != c;
}

bool IsLineBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& surrogate)
{
    if (text == nullptr || index >= count) {
        surrogate = false;
        return false;
    }
    const char16_t c = text[index];
    if (IsHighSurrogate(c)) {
        surrogate = true;
        if (index + 1 >= count || !IsLowSurrogate(text[index + 1])) return false;
        const unsigned cat = GetCategory(ScalarValue(c, text[index + 1]));
        return cat == kCat_LineSeparator || cat == kCat_ParagraphSeparator;
    }
    // Cleared for every other unit too, so a caller's flag never outlives its pair.
    surrogate = false;
    const unsigned cat = GetCategory(c);
    return cat == kCat_LineSeparator || cat == kCat_ParagraphSeparator;
}

bool IsValueBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& surrogate)
{
    return IsLineBreakFwd(text, count, index, surrogate);
}

// ---- Decomposition and collation ---------------------------------------------------------------

namespace {

// Appends the units in canonical order: a mark moves back over the marks of its run whose class
// is greater than its own; `runStart` is where the marks of the current run may go back to.
void PlaceCanonical(unistring& out, size_t& runStart, char16_t u)
{
    const unsigned cls = GetCombiningClass(u);
    if (cls == 0) {
        out.push_back(u);
        runStart = out.size() - 1;
        return;
    }
    size_t pos = out.size();
    while (pos > runStart && GetCombiningClass(out[pos - 1]) > cls)
        --pos;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos), u);
}

void AppendDecomposed(unistring& out, size_t& runStart, char16_t c, int depth)
{
    const char16_t* entry = GetHashDecomposition(c);
    // The table is acyclic; the depth limit only keeps a damaged table from recursing forever.
    if (entry[0] == 0 || depth > 8) {
        PlaceCanonical(out, runStart, c);
        return;
    }
    for (int i = 0; i < 3 && entry[i] != 0; ++i)
        AppendDecomposed(out, runStart, entry[i], depth + 1);
}

} // namespace

void HashDecompose(unistring& out, const unistring& in, bool markLeadingMark)
{
    if (in.empty()) {
        out.clear();
        return;
    }
    if (&out == &in) {
        const unistring copy(in);
        HashDecompose(out, copy, markLeadingMark);
        return;
    }
    if (markLeadingMark && GetCombiningClass(in[0]) != 0) out.push_back(u' ');
    size_t runStart = out.size();
    for (char16_t c : in)
        AppendDecomposed(out, runStart, c, 0);
}

} // namespace Unicode

// ---- Character-class facet -----------------------------------------------------------------------

bool unichar_is(std::ctype_base::mask mask, char16_t c)
{
    using Base = std::ctype_base;
    const unsigned cat = Unicode::GetCategory(c);
    const bool alpha = cat >= Unicode::kCat_UppercaseLetter && cat <= Unicode::kCat_OtherLetter;
    const bool digit = cat >= Unicode::kCat_DecimalDigit && cat <= Unicode::kCat_OtherNumber;
    const bool punct = (cat >= Unicode::kCat_ConnectorPunctuation && cat <= Unicode::kCat_OtherPunctuation) ||
                       cat == Unicode::kCat_InitialPunctuation || cat == Unicode::kCat_FinalPunctuation;
    const bool symbol = cat >= Unicode::kCat_MathSymbol && cat <= Unicode::kCat_OtherSymbol;
    if (mask == Base::alpha) return alpha;
    if (mask == Base::digit) return digit;
    if (mask == Base::alnum) return alpha || digit;
    if (mask == Base::upper) return cat == Unicode::kCat_UppercaseLetter;
    if (mask == Base::lower) return cat == Unicode::kCat_LowercaseLetter;
    if (mask == Base::punct) return punct;
    // Visible characters: letters, digits, punctuation and symbols.
    if (mask == Base::graph) return alpha || digit || punct || symbol;
    if (mask == Base::cntrl) return cat >= Unicode::kCat_Control && cat <= 14;
    if (mask == Base::space)
        return (cat >= Unicode::kCat_SpaceSeparator && cat <= Unicode::kCat_ParagraphSeparator) ||
               (cat == Unicode::kCat_Control && c >= 0x0009 && c <= 0x000D);
    if (mask == Base::xdigit)
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (mask == Base::print) return cat < Unicode::kCat_SpaceSeparator || cat > 14;
    return false;
}

namespace {

std::ctype_base::mask ClassifyAll(char16_t c)
{
    using Base = std::ctype_base;
    static const Base::mask kSingle[] = {Base::space, Base::print, Base::cntrl, Base::upper, Base::lower,
                                         Base::alpha, Base::digit, Base::punct, Base::xdigit};
    Base::mask result = 0;
    for (Base::mask m : kSingle)
        if (unichar_is(m, c)) result = static_cast<Base::mask>(result | m);
    return result;
}

const char16_t* ClassifyRange(const char16_t* lo, const char16_t* hi, std::ctype_base::mask* vec)
{
    for (; lo < hi; ++lo, ++vec)
        *vec = ClassifyAll(*lo);
    return hi;
}

} // namespace

unichar_do_is::~unichar_do_is() = default;

bool unichar_do_is::do_is(mask m, char_type c) const { return unichar_is(m, c); }

const unichar_do_is::char_type* unichar_do_is::do_is(const char_type* lo, const char_type* hi, mask* vec) const
{
    return ClassifyRange(lo, hi, vec);
}

} // namespace Vireo

namespace std {

template <> ctype<char16_t>::~ctype() {}

template <> bool ctype<char16_t>::do_is(mask m, char16_t c) const { return Vireo::unichar_is(m, c); }

template <> const char16_t* ctype<char16_t>::do_is(const char16_t* lo, const char16_t* hi, mask* vec) const
{
    return Vireo::ClassifyRange(lo, hi, vec);
}

template <> const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* lo, const char16_t* hi) const
{
    while (lo < hi && !do_is(m, *lo))
        ++lo;
    return lo;
}

template <> const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* lo, const char16_t* hi) const
{
    while (lo < hi && do_is(m, *lo))
        ++lo;
    return lo;
}

template <> char16_t ctype<char16_t>::do_toupper(char16_t c) const
{
    return Vireo::Unicode::FoldCase(c, Vireo::Unicode::kCaseUpper, 0);
}

template <> const char16_t* ctype<char16_t>::do_toupper(char16_t* lo, const char16_t* hi) const
{
    for (; lo < hi; ++lo)
        *lo = do_toupper(*lo);
    return hi;
}

template <> char16_t ctype<char16_t>::do_tolower(char16_t c) const
{
    return Vireo::Unicode::FoldCase(c, Vireo::Unicode::kCaseLower, 0);
}

template <> const char16_t* ctype<char16_t>::do_tolower(char16_t* lo, const char16_t* hi) const
{
    for (; lo < hi; ++lo)
        *lo = do_tolower(*lo);
    return hi;
}

template <> char16_t ctype<char16_t>::do_widen(char c) const { return static_cast<unsigned char>(c); }

template <> const char* ctype<char16_t>::do_widen(const char* lo, const char* hi, char16_t* to) const
{
    for (; lo < hi; ++lo, ++to)
        *to = static_cast<unsigned char>(*lo);
    return hi;
}

// Only ASCII narrows; everything else becomes the default.
template <> char ctype<char16_t>::do_narrow(char16_t c, char dfault) const
{
    return c < 0x80 ? static_cast<char>(c) : dfault;
}

template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* lo, const char16_t* hi, char dfault, char* to) const
{
    for (; lo < hi; ++lo, ++to)
        *to = do_narrow(*lo, dfault);
    return hi;
}

} // namespace std
