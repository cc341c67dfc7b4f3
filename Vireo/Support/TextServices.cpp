#include "Vireo/Support/TextServices.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

constexpr int kErrorRange = 14;
constexpr unsigned kWordWindow = 64;

// Up to kWordWindow units of text from start: straight from the buffer when they lie in one
// stretch, else copied into window. n receives how many.
const char16_t* GetWindow(const TextBuffer& text, unsigned start, char16_t (&window)[kWordWindow],
                          unsigned& n)
{
    const unsigned len = text.GetLength();
    n = start >= len ? 0 : std::min(kWordWindow, len - start);
    if (n == 0) return window;
    unsigned got = n;
    const char16_t* direct = text.TryGetPointer(start, got);
    if (direct != nullptr && got == n) return direct;
    text.Get(window, start, n);
    return window;
}

// A grapheme boundary lies before cur (which follows prev).
bool IsGraphemeBoundary(char16_t prev, char16_t cur)
{
    return (cur <= 0x01A9 && cur != 0x000A) || Unicode::IsComplexGraphemeBreak(prev, cur);
}

} // namespace

bool TextServices::IsWhitespace(char16_t unit)
{
    if (unit >= 0x09 && unit <= 0x0D) return true;
    const unsigned cat = Unicode::GetCategory(unit);
    return cat == Unicode::kCat_SpaceSeparator || cat == Unicode::kCat_LineSeparator ||
           cat == Unicode::kCat_ParagraphSeparator;
}

bool TextServices::IsLineBreak(char16_t unit)
{
    const unsigned cat = Unicode::GetCategory(unit);
    return cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
}

// --- Line and value breaks ------------------------------------------------------------------

uint32_t TextServices::FindLinebreak(const TextBuffer& text, unsigned pos)
{
    const unsigned len = text.GetLength();
    while (pos < len) {
        unsigned n = len - pos;
        const char16_t* p = text.TryGetPointer(pos, n);
        if (p == nullptr || n == 0) return kNoPosition;
        for (unsigned i = 0; i < n; ++i)
            if (IsLineBreak(p[i])) return pos + i;
        pos += n;
    }
    return kNoPosition;
}

uint32_t TextServices::FindPrevLinebreak(const TextBuffer& text, unsigned pos)
{
    unsigned end = std::min(pos, text.GetLength());
    // Slices of at most 100 units, so a window over a stream is never asked for much at once.
    while (end > 0) {
        const unsigned start = end > 100 ? end - 100 : 0;
        char16_t slice[100];
        text.Get(slice, start, end - start);
        for (unsigned i = end - start; i-- > 0;)
            if (IsLineBreak(slice[i])) return start + i;
        end = start;
    }
    return kNoPosition;
}

Error TextServices::NextValueBreak(const TextBuffer& text, unsigned& pos)
{
    const unsigned len = text.GetLength();
    const unsigned found = pos >= len ? kNoPosition : FindLinebreak(text, pos + 1);
    if (found == kNoPosition) {
        pos = len;
        return Error(kErrorRange);
    }
    pos = found;
    return Error();
}

Error TextServices::PreviousValueBreak(const TextBuffer& text, unsigned& pos)
{
    const unsigned found = FindPrevLinebreak(text, pos);
    if (found == kNoPosition) {
        pos = 0;
        return Error(kErrorRange);
    }
    pos = found;
    return Error();
}

// --- Graphemes ------------------------------------------------------------------------------

uint32_t TextServices::NextGrapheme(const TextBuffer& text, unsigned pos)
{
    const unsigned len = text.GetLength();
    if (pos >= len) return kNoPosition;
    if (text.IsOneUnitPerGrapheme()) return pos + 1;
    char16_t prev = text.GetUnit(pos);
    for (unsigned i = pos + 1; i < len; ++i) {
        const char16_t cur = text.GetUnit(i);
        if (IsGraphemeBoundary(prev, cur)) return i;
        prev = cur;
    }
    return len;
}

uint32_t TextServices::PreviousGrapheme(const TextBuffer& text, unsigned pos)
{
    const unsigned len = text.GetLength();
    if (len == 0 || pos == 0) return kNoPosition;
    pos = std::min(pos, len);
    if (text.IsOneUnitPerGrapheme()) return pos - 1;
    unsigned j = pos - 1;
    char16_t cur = text.GetUnit(j);
    while (j > 0) {
        const char16_t prev = text.GetUnit(j - 1);
        if (IsGraphemeBoundary(prev, cur)) break;
        cur = prev;
        --j;
    }
    return j;
}

uint32_t TextServices::NextGraphemes(const TextBuffer& text, unsigned pos, unsigned n)
{
    const unsigned len = text.GetLength();
    if (n == 0) return pos;
    if (text.IsOneUnitPerGrapheme()) return pos <= len && n <= len - pos ? pos + n : kNoPosition;
    for (unsigned k = 0; k < n; ++k) {
        pos = NextGrapheme(text, pos);
        if (pos == kNoPosition) return kNoPosition;
    }
    return pos;
}

uint32_t TextServices::PreviousGraphemes(const TextBuffer& text, unsigned pos, unsigned n)
{
    pos = std::min(pos, text.GetLength());
    if (text.IsOneUnitPerGrapheme()) return pos > n ? pos - n : 0;
    for (unsigned k = 0; k < n && pos > 0; ++k)
        pos = PreviousGrapheme(text, pos);
    return pos;
}

uint32_t TextServices::CountGraphemes(const TextBuffer& text)
{
    const unsigned len = text.GetLength();
    if (text.IsOneUnitPerGrapheme()) return len;
    unsigned count = 0;
    for (unsigned pos = 0; pos < len; pos = NextGrapheme(text, pos))
        ++count;
    return count;
}

uint32_t TextServices::GetGrapheme(const TextBuffer& text, unistring& out, unsigned pos)
{
    out.clear();
    if (pos >= text.GetLength()) return kNoPosition;
    const unsigned start = PreviousGrapheme(text, pos + 1);
    const unsigned end = NextGrapheme(text, start);
    text.Get(out, start, end - start);
    return end;
}

uint32_t TextServices::FindGrapheme(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n)
{
    const unsigned len = text.GetLength();
    if (n == 0) return start <= len ? start : kNoPosition;
    if (p == nullptr || n > len) return kNoPosition;
    for (unsigned pos = start; pos <= len - n; ++pos) {
        bool match = true;
        for (unsigned i = 0; i < n && match; ++i)
            match = text.GetUnit(pos + i) == p[i];
        if (!match) continue;
        const unsigned end = pos + n;
        if (end == len || IsGraphemeBoundary(text.GetUnit(end - 1), text.GetUnit(end))) return pos;
    }
    return kNoPosition;
}

// --- Words ----------------------------------------------------------------------------------

bool TextServices::IsWordBreak(const TextBuffer& text, unsigned pos, const Locale& locale)
{
    const unsigned len = text.GetLength();
    if (len == 0) return false;
    pos = std::min(pos, len);
    const unsigned start = pos > 0 ? pos - 1 : 0;
    char16_t window[kWordWindow];
    unsigned n = 0;
    const char16_t* w = GetWindow(text, start, window, n);
    return locale.GetInternational().IsWordBreak(w, std::min(3u, n), pos - start);
}

bool TextServices::IsWordBegin(const TextBuffer& text, unsigned pos, const Locale& locale)
{
    const unsigned len = text.GetLength();
    if (len == 0) return false;
    pos = std::min(pos, len);
    const unsigned start = pos > 10 ? pos - 10 : 0;
    char16_t window[kWordWindow];
    unsigned n = 0;
    const char16_t* w = GetWindow(text, start, window, n);
    return locale.GetInternational().IsWordBegin(w, n, pos - start);
}

namespace {

// The word rules look at up to 3 units after a position (a break exception such as the
// apostrophe in "don't" is judged by the unit after it, and a surrogate pair counts as one) and
// at the units before it, so an answer that close to a cut edge of a window is not trusted.
constexpr unsigned kAfterContext = 3;
constexpr unsigned kBeforeContext = 10;

// The forward word searches: windows of at most 64 units from up to 10 units before the search
// position; a window whose answer lies in its last units is followed by one that searches again
// from the first untrusted position.
template <class Find> bool FindForward(const TextBuffer& text, unsigned pos, unsigned& found, Find find)
{
    const unsigned len = text.GetLength();
    if (len == 0 || pos >= len) return false;
    unsigned start = pos > kBeforeContext ? pos - kBeforeContext : 0;
    unsigned offset = pos - start;
    char16_t window[kWordWindow];
    for (;;) {
        unsigned n = 0;
        const char16_t* w = GetWindow(text, start, window, n);
        const bool last = start + n >= len;
        uint32_t at = 0;
        if (find(w, n, offset, at) && at < n && (last || at + kAfterContext < n)) {
            found = start + at;
            return true;
        }
        if (last) return false;
        const unsigned from = start + n - kAfterContext;
        start = from - kBeforeContext;
        offset = kBeforeContext;
    }
}

// The backward word searches: the first window ends a few units after the search position and
// holds at most 64 units; an answer in the first units of a window that does not start at 0 is
// not trusted (the rules need the units before it), so the next window, ending just after that
// spot, searches again from there.
template <class Find> bool FindBackward(const TextBuffer& text, unsigned pos, unsigned& found, Find find)
{
    const unsigned len = text.GetLength();
    if (len == 0) return false;
    constexpr unsigned kReach = kWordWindow - 1 - kAfterContext;
    const unsigned p = std::min(pos, len - 1);
    unsigned start = p - std::min(p, kReach);
    unsigned offset = p - start;
    char16_t window[kWordWindow];
    for (;;) {
        unsigned n = 0;
        const char16_t* w = GetWindow(text, start, window, n);
        uint32_t at = 0;
        if (find(w, n, offset, at) && at < n && (at >= kBeforeContext || start == 0)) {
            found = start + at;
            return true;
        }
        if (start == 0) return false;
        const unsigned from = start + kBeforeContext - 1;
        start = from - std::min(from, kReach);
        offset = from - start;
    }
}

} // namespace

bool TextServices::FindNextWordBegin(const TextBuffer& text, unsigned pos, unsigned& found,
                                     const International& language)
{
    return FindForward(text, pos, found, [&](const char16_t* w, unsigned n, unsigned off, uint32_t& at) {
        return language.FindNextWordBegin(w, n, off, at);
    });
}

bool TextServices::FindNextWordEnd(const TextBuffer& text, unsigned pos, unsigned& found,
                                   const International& language)
{
    return FindForward(text, pos, found, [&](const char16_t* w, unsigned n, unsigned off, uint32_t& at) {
        return language.FindNextWordEnd(w, n, off, at);
    });
}

bool TextServices::FindPrevWordBegin(const TextBuffer& text, unsigned pos, unsigned& found,
                                     const International& language)
{
    return FindBackward(text, pos, found, [&](const char16_t* w, unsigned n, unsigned off, uint32_t& at) {
        return language.FindPrevWordBegin(w, n, off, at);
    });
}

bool TextServices::FindPrevWordEnd(const TextBuffer& text, unsigned pos, unsigned& found,
                                   const International& language)
{
    return FindBackward(text, pos, found, [&](const char16_t* w, unsigned n, unsigned off, uint32_t& at) {
        return language.FindPrevWordEnd(w, n, off, at);
    });
}

// --- Whitespace -----------------------------------------------------------------------------

uint32_t TextServices::SkipWhitespace(const TextBuffer& text, unsigned pos)
{
    const unsigned len = text.GetLength();
    while (pos < len && IsWhitespace(text.GetUnit(pos)))
        ++pos;
    return std::min(pos, len);
}

uint32_t TextServices::NextWhitespace(const TextBuffer& text, unsigned pos)
{
    const unsigned len = text.GetLength();
    while (pos < len && !IsWhitespace(text.GetUnit(pos)))
        ++pos;
    return std::min(pos, len);
}

uint32_t TextServices::SkipWhitespaceBackward(const TextBuffer& text, unsigned pos)
{
    // GetUnit reads a position past the end as 0, which is not whitespace.
    for (unsigned i = pos; i >= 1; --i)
        if (!IsWhitespace(text.GetUnit(i))) return i;
    return 0;
}

uint32_t TextServices::NextWhitespaceBackward(const TextBuffer& text, unsigned pos)
{
    for (unsigned i = std::min(pos, text.GetLength()); i >= 1; --i)
        if (IsWhitespace(text.GetUnit(i))) return i;
    return 0;
}

// --- Literal search -------------------------------------------------------------------------

namespace {

unistring Units(const TextBuffer& text)
{
    unistring out;
    text.Get(out, 0, text.GetLength());
    return out;
}

char16_t Lower(char16_t c, int type)
{
    return Unicode::FoldCase(c, Unicode::kCaseLower, type);
}

} // namespace

bool TextServices::IsMatch(const TextBuffer& text, const char16_t* p, unsigned pos, unsigned n)
{
    if (n == 0) return true;
    const unsigned len = text.GetLength();
    if (p == nullptr || pos > len || n > len - pos) return false;
    unsigned done = 0;
    while (done < n) {
        unsigned got = n - done;
        const char16_t* s = text.TryGetPointer(pos + done, got);
        if (s == nullptr || got == 0) return false;
        if (!std::equal(s, s + got, p + done)) return false;
        done += got;
    }
    return true;
}

bool TextServices::IsMatch(const TextBuffer& text, const TextBuffer& p, unsigned pos)
{
    const unistring pattern = Units(p);
    return IsMatch(text, pattern.data(), pos, static_cast<unsigned>(pattern.size()));
}

bool TextServices::IsMatch(const TextBuffer& a, unsigned posA, unsigned nA, const TextBuffer& b,
                           unsigned posB, unsigned nB)
{
    if (nA != nB) return false;
    if (posB > b.GetLength() || nB > b.GetLength() - posB) return false;
    unistring other;
    b.Get(other, posB, nB);
    return IsMatch(a, other.data(), posA, nA);
}

uint32_t TextServices::FindLiteral(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n)
{
    if (n == 0) return start;
    const unsigned len = text.GetLength();
    if (p == nullptr || n > len || start > len - n) return kNoPosition;
    const unsigned last = len - n;
    unsigned pos = start;
    while (pos <= last) {
        // The stretch is scanned for the first unit; the whole pattern is compared only there.
        unsigned got = last - pos + 1;
        const char16_t* s = text.TryGetPointer(pos, got);
        if (s == nullptr || got == 0) return kNoPosition;
        for (unsigned i = 0; i < got; ++i)
            if (s[i] == p[0] && IsMatch(text, p, pos + i, n)) return pos + i;
        pos += got;
    }
    return kNoPosition;
}

uint32_t TextServices::FindLiteral(const TextBuffer& text, const TextBuffer& p, unsigned start)
{
    const unistring pattern = Units(p);
    return FindLiteral(text, pattern.data(), start, static_cast<unsigned>(pattern.size()));
}

uint32_t TextServices::FindPrevLiteral(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n)
{
    if (start == kNoPosition) return kNoPosition;
    if (n == 0) return start;
    const unsigned len = text.GetLength();
    if (p == nullptr || n > len) return kNoPosition;
    for (unsigned pos = std::min(start, len - n) + 1; pos-- > 0;)
        if (text.GetUnit(pos) == p[0] && IsMatch(text, p, pos, n)) return pos;
    return kNoPosition;
}

// --- Case-folding search --------------------------------------------------------------------

namespace {

bool MatchFolded(const TextBuffer& text, const char16_t* p, unsigned pos, unsigned n, int type)
{
    const unsigned len = text.GetLength();
    if (pos > len || n > len - pos) return false;
    for (unsigned i = 0; i < n; ++i)
        if (Lower(text.GetUnit(pos + i), type) != Lower(p[i], type)) return false;
    return true;
}

uint32_t FindFolded(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n, int type)
{
    if (n == 0) return start;
    const unsigned len = text.GetLength();
    if (p == nullptr || n > len || start > len - n) return TextServices::kNoPosition;
    const char16_t first = Lower(p[0], type);
    for (unsigned pos = start; pos <= len - n; ++pos)
        if (Lower(text.GetUnit(pos), type) == first && MatchFolded(text, p, pos, n, type)) return pos;
    return TextServices::kNoPosition;
}

uint32_t FindPrevFolded(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n, int type)
{
    if (start == TextServices::kNoPosition) return TextServices::kNoPosition;
    if (n == 0) return start;
    const unsigned len = text.GetLength();
    if (p == nullptr || n > len) return TextServices::kNoPosition;
    const char16_t first = Lower(p[0], type);
    for (unsigned pos = std::min(start, len - n) + 1; pos-- > 0;)
        if (Lower(text.GetUnit(pos), type) == first && MatchFolded(text, p, pos, n, type)) return pos;
    return TextServices::kNoPosition;
}

} // namespace

uint32_t TextServices::FindFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                       Locale::Type type)
{
    const unistring pattern = Units(p);
    return FindFolded(text, pattern.data(), start, static_cast<unsigned>(pattern.size()), type);
}

bool TextServices::IsMatchFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                      Locale::Type type)
{
    const unistring pattern = Units(p);
    return MatchFolded(text, pattern.data(), pos, static_cast<unsigned>(pattern.size()), type);
}

bool TextServices::IsMatchFoldingCase(const TextBuffer& a, unsigned posA, unsigned nA, const TextBuffer& b,
                                      unsigned posB, unsigned nB, Locale::Type type)
{
    if (nA != nB) return false;
    if (posB > b.GetLength() || nB > b.GetLength() - posB) return false;
    unistring other;
    b.Get(other, posB, nB);
    return MatchFolded(a, other.data(), posA, nA, type);
}

uint32_t TextServices::FindPrevLiteralFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                                  Locale::Type type)
{
    const unistring pattern = Units(p);
    return FindPrevFolded(text, pattern.data(), start, static_cast<unsigned>(pattern.size()), type);
}

uint32_t TextServices::FindLiteralFoldingCase(const TextBuffer& text, const char16_t* p, unsigned start,
                                              unsigned n, Locale::Type type)
{
    return FindFolded(text, p, start, n, type);
}

uint32_t TextServices::FindPrevLiteralFoldingCase(const TextBuffer& text, const char16_t* p, unsigned start,
                                                  unsigned n, Locale::Type type)
{
    return FindPrevFolded(text, p, start, n, type);
}

// --- Full-folding search --------------------------------------------------------------------

namespace {

bool MatchAll(const TextBuffer& text, const char16_t* p, unsigned np, unsigned pos, unsigned& matched,
              int type)
{
    matched = 0;
    const unsigned len = text.GetLength();
    unsigned i = 0;
    unsigned j = pos;
    unsigned used = 0;
    while (i < np) {
        if (j >= len) return false;
        char16_t fp = 0;
        char16_t ft = 0;
        const bool absorbedP = Unicode::FoldAll(p[i], i + 1 < np ? p[i + 1] : 0, fp, type);
        const bool absorbedT =
            Unicode::FoldAll(text.GetUnit(j), j + 1 < len ? text.GetUnit(j + 1) : 0, ft, type);
        if (fp != ft) return false;
        i += absorbedP ? 2 : 1;
        j += absorbedT ? 2 : 1;
        used += absorbedT ? 2 : 1;
    }
    matched = used;
    return true;
}

uint32_t FindAll(const TextBuffer& text, const char16_t* p, unsigned np, unsigned start, int type)
{
    if (np == 0) return start;
    if (p == nullptr) return TextServices::kNoPosition;
    const unsigned len = text.GetLength();
    char16_t first = 0;
    Unicode::FoldAll(p[0], np > 1 ? p[1] : 0, first, type);
    for (unsigned pos = start; pos < len; ++pos) {
        char16_t folded = 0;
        Unicode::FoldAll(text.GetUnit(pos), pos + 1 < len ? text.GetUnit(pos + 1) : 0, folded, type);
        unsigned matched = 0;
        if (folded == first && MatchAll(text, p, np, pos, matched, type)) return pos;
    }
    return TextServices::kNoPosition;
}

} // namespace

uint32_t TextServices::FindLiteralFoldingAll(const TextBuffer& text, const char16_t* p, unsigned start,
                                             unsigned n, Locale::Type type)
{
    return FindAll(text, p, n, start, type);
}

bool TextServices::IsMatchFoldingAll(const TextBuffer& text, const char16_t* p, unsigned pos, unsigned n,
                                     Locale::Type type)
{
    unsigned matched = 0;
    return n == 0 || (p != nullptr && MatchAll(text, p, n, pos, matched, type));
}

uint32_t TextServices::FindFoldingAll(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                      Locale::Type type)
{
    const unistring pattern = Units(p);
    return FindAll(text, pattern.data(), static_cast<unsigned>(pattern.size()), start, type);
}

bool TextServices::IsMatchFoldingAll(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                     unsigned& matched, Locale::Type type)
{
    const unistring pattern = Units(p);
    return MatchAll(text, pattern.data(), static_cast<unsigned>(pattern.size()), pos, matched, type);
}

// --- Locale search and collation order ------------------------------------------------------

namespace {

constexpr uint8_t kUnitKeyRoom = 32;

bool IsSoundMark(char16_t c)
{
    return c == 0xFF9E || c == 0xFF9F || c == 0x309B || c == 0x309C;
}

// The end of the match unit at pos: a grapheme and one directly following sound mark.
unsigned MatchUnitEnd(const TextBuffer& text, unsigned pos)
{
    unsigned end = TextServices::NextGrapheme(text, pos);
    if (end == TextServices::kNoPosition) return end;
    if (end < text.GetLength() && IsSoundMark(text.GetUnit(end))) ++end;
    return end;
}

std::basic_string<uint8_t> KeyOf(const International& language, const TextBuffer& text, unsigned start,
                                 unsigned end, bool keyOption, int option)
{
    uint8_t key[kUnitKeyRoom];
    uint8_t capacity = kUnitKeyRoom;
    language.MakeKey(key, capacity, text, start, end - start, keyOption, option);
    return std::basic_string<uint8_t>(key, std::min<uint8_t>(capacity, kUnitKeyRoom));
}

} // namespace

bool TextServices::IsMatchWithLocale(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                     unsigned& matched, const Locale& locale, bool keyOption)
{
    matched = 0;
    const International& language = locale.GetInternational();
    const unsigned plen = p.GetLength();
    unsigned t = pos;
    unsigned q = 0;
    unsigned used = 0;
    for (;;) {
        // Pattern units without a key (ignorable characters) match nothing.
        std::basic_string<uint8_t> pk;
        while (q < plen && pk.empty()) {
            const unsigned qe = MatchUnitEnd(p, q);
            pk = KeyOf(language, p, q, qe, keyOption, 0);
            q = qe;
        }
        if (pk.empty()) break;
        std::basic_string<uint8_t> tk;
        while (tk.empty()) {
            if (t >= text.GetLength()) return false;
            const unsigned te = MatchUnitEnd(text, t);
            tk = KeyOf(language, text, t, te, keyOption, 0);
            used += te - t;
            t = te;
        }
        if (pk == tk) continue;
        // Korean: a pattern syllable matches a text syllable that it begins.
        if (language.GetCountryCode() == Locale::kType_Korean && pk.size() < tk.size() &&
            tk.compare(0, pk.size(), pk) == 0)
            continue;
        return false;
    }
    matched = used;
    return true;
}

uint32_t TextServices::FindWithLocale(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                      const Locale& locale)
{
    if (p.GetLength() == 0) return start;
    for (unsigned a = start; a < text.GetLength(); a = NextGrapheme(text, a)) {
        unsigned matched = 0;
        if (IsMatchWithLocale(text, p, a, matched, locale, true)) return a;
    }
    return kNoPosition;
}

int TextServices::SortCompare(const TextBuffer& a, const TextBuffer& b, const International& language,
                              int option)
{
    unsigned i = 0;
    unsigned j = 0;
    for (;;) {
        const unsigned ie = NextGrapheme(a, i);
        const unsigned je = NextGrapheme(b, j);
        if (ie == kNoPosition && je == kNoPosition) return 0;
        if (ie == kNoPosition) return -1;
        if (je == kNoPosition) return 1;
        const auto ka = KeyOf(language, a, i, ie, false, option);
        const auto kb = KeyOf(language, b, j, je, false, option);
        // Keys of different lengths answer by length alone.
        if (ka.size() != kb.size()) return ka.size() < kb.size() ? -1 : 1;
        const int c = ka.compare(kb);
        if (c != 0) return c < 0 ? -1 : 1;
        i = ie;
        j = je;
    }
}

bool TextServices::IsEqual(const TextBuffer& text, const char16_t* units, unsigned n)
{
    return n == text.GetLength() && IsMatch(text, units, 0, n);
}

bool TextServices::Equal(const TextBuffer& a, const TextBuffer& b)
{
    if (a.GetLength() != b.GetLength()) return false;
    return IsMatch(a, 0, a.GetLength(), b, 0, b.GetLength());
}

bool TextServices::Less(const TextBuffer& a, const TextBuffer& b)
{
    const unsigned n = std::min(a.GetLength(), b.GetLength());
    for (unsigned i = 0; i < n; ++i) {
        const char16_t x = a.GetUnit(i);
        const char16_t y = b.GetUnit(i);
        if (x == y) continue;
        // Low byte first: the order of the units' little-endian byte images.
        if ((x & 0xFF) != (y & 0xFF)) return (x & 0xFF) < (y & 0xFF);
        return (x >> 8) < (y >> 8);
    }
    return a.GetLength() < b.GetLength();
}

// --- Forms ----------------------------------------------------------------------------------

void TextServices::GetLiteral(const TextBuffer& text, unistring& out)
{
    out.clear();
    const unsigned len = text.GetLength();
    out.reserve(len);
    for (unsigned i = 0; i < len; ++i) {
        char16_t u = text.GetUnit(i);
        const char16_t a = Unicode::ConvertToASCII(u);
        if (u == 0xE004) u = u'\r';
        if (u == u'\r') u = 0x00B6;
        bool escape = a == u'"' || a == 0x00B6;
        if (a == u'\\') {
            if (i + 1 >= len) {
                escape = true;
            } else {
                const char16_t next = text.GetUnit(i + 1);
                const char16_t na = Unicode::ConvertToASCII(next);
                escape = na == u'"' || na == u'\\' || na == 0x00B6 || next == u'\r';
            }
        }
        if (escape) out.push_back(u'\\');
        out.push_back(u);
    }
}

std::string TextServices::ConvertToMultiByteEncoding(const TextBuffer& text, Unicode::Encoding encoding)
{
    const unistring units = Units(text);
    if (units.empty()) return std::string();
    const uint64_t room = uint64_t(units.size()) * 4;
    if (room > UINT32_MAX) return std::string();
    std::string out(static_cast<size_t>(room), '\0');
    unsigned size = static_cast<unsigned>(room);
    if (Unicode::ConvertFromUTF16(out.data(), &size, units.data(), static_cast<unsigned>(units.size()),
                                  encoding) != 0)
        return std::string();
    out.resize(size);
    return out;
}

bool TextServices::ConvertFromNonUnichars(TextBuffer& text, const char* bytes, unsigned n,
                                          Unicode::Encoding encoding)
{
    if (n == 0 || bytes == nullptr) {
        text.Reset(0u);
        return n == 0;
    }
    uint64_t capacity = uint64_t(n) * 2;
    for (;;) {
        if (capacity > TextBuffer::kMaxCapacity) break;
        std::u16string units(static_cast<size_t>(capacity), u'\0');
        unsigned size = static_cast<unsigned>(capacity);
        const int code = Unicode::ConvertToUTF16(units.data(), &size, bytes, n, encoding);
        if (code == 20201) {
            capacity *= 2;
            continue;
        }
        if (code != 0) break;
        if (text.Set(units.data(), size)) break;
        return true;
    }
    text.Reset(0u);
    return false;
}

namespace {

struct HTMLEntity
{
    char16_t unit;
    const char* name;
};

// The named character entities of HTML 4.01, by unit.
constexpr HTMLEntity gHTMLEncodingTable[] = {
    {0x0022, "quot"},   {0x0026, "amp"},     {0x003C, "lt"},       {0x003E, "gt"},     {0x00A0, "nbsp"},
    {0x00A1, "iexcl"},  {0x00A2, "cent"},    {0x00A3, "pound"},    {0x00A4, "curren"}, {0x00A5, "yen"},
    {0x00A6, "brvbar"}, {0x00A7, "sect"},    {0x00A8, "uml"},      {0x00A9, "copy"},   {0x00AA, "ordf"},
    {0x00AB, "laquo"},  {0x00AC, "not"},     {0x00AD, "shy"},      {0x00AE, "reg"},    {0x00AF, "macr"},
    {0x00B0, "deg"},    {0x00B1, "plusmn"},  {0x00B2, "sup2"},     {0x00B3, "sup3"},   {0x00B4, "acute"},
    {0x00B5, "micro"},  {0x00B6, "para"},    {0x00B7, "middot"},   {0x00B8, "cedil"},  {0x00B9, "sup1"},
    {0x00BA, "ordm"},   {0x00BB, "raquo"},   {0x00BC, "frac14"},   {0x00BD, "frac12"}, {0x00BE, "frac34"},
    {0x00BF, "iquest"}, {0x00C0, "Agrave"},  {0x00C1, "Aacute"},   {0x00C2, "Acirc"},  {0x00C3, "Atilde"},
    {0x00C4, "Auml"},   {0x00C5, "Aring"},   {0x00C6, "AElig"},    {0x00C7, "Ccedil"}, {0x00C8, "Egrave"},
    {0x00C9, "Eacute"}, {0x00CA, "Ecirc"},   {0x00CB, "Euml"},     {0x00CC, "Igrave"}, {0x00CD, "Iacute"},
    {0x00CE, "Icirc"},  {0x00CF, "Iuml"},    {0x00D0, "ETH"},      {0x00D1, "Ntilde"}, {0x00D2, "Ograve"},
    {0x00D3, "Oacute"}, {0x00D4, "Ocirc"},   {0x00D5, "Otilde"},   {0x00D6, "Ouml"},   {0x00D7, "times"},
    {0x00D8, "Oslash"}, {0x00D9, "Ugrave"},  {0x00DA, "Uacute"},   {0x00DB, "Ucirc"},  {0x00DC, "Uuml"},
    {0x00DD, "Yacute"}, {0x00DE, "THORN"},   {0x00DF, "szlig"},    {0x00E0, "agrave"}, {0x00E1, "aacute"},
    {0x00E2, "acirc"},  {0x00E3, "atilde"},  {0x00E4, "auml"},     {0x00E5, "aring"},  {0x00E6, "aelig"},
    {0x00E7, "ccedil"}, {0x00E8, "egrave"},  {0x00E9, "eacute"},   {0x00EA, "ecirc"},  {0x00EB, "euml"},
    {0x00EC, "igrave"}, {0x00ED, "iacute"},  {0x00EE, "icirc"},    {0x00EF, "iuml"},   {0x00F0, "eth"},
    {0x00F1, "ntilde"}, {0x00F2, "ograve"},  {0x00F3, "oacute"},   {0x00F4, "ocirc"},  {0x00F5, "otilde"},
    {0x00F6, "ouml"},   {0x00F7, "divide"},  {0x00F8, "oslash"},   {0x00F9, "ugrave"}, {0x00FA, "uacute"},
    {0x00FB, "ucirc"},  {0x00FC, "uuml"},    {0x00FD, "yacute"},   {0x00FE, "thorn"},  {0x00FF, "yuml"},
    {0x0152, "OElig"},  {0x0153, "oelig"},   {0x0160, "Scaron"},   {0x0161, "scaron"}, {0x0178, "Yuml"},
    {0x0192, "fnof"},   {0x02C6, "circ"},    {0x02DC, "tilde"},    {0x0391, "Alpha"},  {0x0392, "Beta"},
    {0x0393, "Gamma"},  {0x0394, "Delta"},   {0x0395, "Epsilon"},  {0x0396, "Zeta"},   {0x0397, "Eta"},
    {0x0398, "Theta"},  {0x0399, "Iota"},    {0x039A, "Kappa"},    {0x039B, "Lambda"}, {0x039C, "Mu"},
    {0x039D, "Nu"},     {0x039E, "Xi"},      {0x039F, "Omicron"},  {0x03A0, "Pi"},     {0x03A1, "Rho"},
    {0x03A3, "Sigma"},  {0x03A4, "Tau"},     {0x03A5, "Upsilon"},  {0x03A6, "Phi"},    {0x03A7, "Chi"},
    {0x03A8, "Psi"},    {0x03A9, "Omega"},   {0x03B1, "alpha"},    {0x03B2, "beta"},   {0x03B3, "gamma"},
    {0x03B4, "delta"},  {0x03B5, "epsilon"}, {0x03B6, "zeta"},     {0x03B7, "eta"},    {0x03B8, "theta"},
    {0x03B9, "iota"},   {0x03BA, "kappa"},   {0x03BB, "lambda"},   {0x03BC, "mu"},     {0x03BD, "nu"},
    {0x03BE, "xi"},     {0x03BF, "omicron"}, {0x03C0, "pi"},       {0x03C1, "rho"},    {0x03C2, "sigmaf"},
    {0x03C3, "sigma"},  {0x03C4, "tau"},     {0x03C5, "upsilon"},  {0x03C6, "phi"},    {0x03C7, "chi"},
    {0x03C8, "psi"},    {0x03C9, "omega"},   {0x03D1, "thetasym"}, {0x03D2, "upsih"},  {0x03D6, "piv"},
    {0x2002, "ensp"},   {0x2003, "emsp"},    {0x2009, "thinsp"},   {0x200C, "zwnj"},   {0x200D, "zwj"},
    {0x200E, "lrm"},    {0x200F, "rlm"},     {0x2013, "ndash"},    {0x2014, "mdash"},  {0x2018, "lsquo"},
    {0x2019, "rsquo"},  {0x201A, "sbquo"},   {0x201C, "ldquo"},    {0x201D, "rdquo"},  {0x201E, "bdquo"},
    {0x2020, "dagger"}, {0x2021, "Dagger"},  {0x2022, "bull"},     {0x2026, "hellip"}, {0x2030, "permil"},
    {0x2032, "prime"},  {0x2033, "Prime"},   {0x2039, "lsaquo"},   {0x203A, "rsaquo"}, {0x203E, "oline"},
    {0x2044, "frasl"},  {0x20AC, "euro"},    {0x2111, "image"},    {0x2118, "weierp"}, {0x211C, "real"},
    {0x2122, "trade"},  {0x2135, "alefsym"}, {0x2190, "larr"},     {0x2191, "uarr"},   {0x2192, "rarr"},
    {0x2193, "darr"},   {0x2194, "harr"},    {0x21B5, "crarr"},    {0x21D0, "lArr"},   {0x21D1, "uArr"},
    {0x21D2, "rArr"},   {0x21D3, "dArr"},    {0x21D4, "hArr"},     {0x2200, "forall"}, {0x2202, "part"},
    {0x2203, "exist"},  {0x2205, "empty"},   {0x2207, "nabla"},    {0x2208, "isin"},   {0x2209, "notin"},
    {0x220B, "ni"},     {0x220F, "prod"},    {0x2211, "sum"},      {0x2212, "minus"},  {0x2217, "lowast"},
    {0x221A, "radic"},  {0x221D, "prop"},    {0x221E, "infin"},    {0x2220, "ang"},    {0x2227, "and"},
    {0x2228, "or"},     {0x2229, "cap"},     {0x222A, "cup"},      {0x222B, "int"},    {0x2234, "there4"},
    {0x223C, "sim"},    {0x2245, "cong"},    {0x2248, "asymp"},    {0x2260, "ne"},     {0x2261, "equiv"},
    {0x2264, "le"},     {0x2265, "ge"},      {0x2282, "sub"},      {0x2283, "sup"},    {0x2284, "nsub"},
    {0x2286, "sube"},   {0x2287, "supe"},    {0x2295, "oplus"},    {0x2297, "otimes"}, {0x22A5, "perp"},
    {0x22C5, "sdot"},   {0x2308, "lceil"},   {0x2309, "rceil"},    {0x230A, "lfloor"}, {0x230B, "rfloor"},
    {0x2329, "lang"},   {0x232A, "rang"},    {0x25CA, "loz"},      {0x2660, "spades"}, {0x2663, "clubs"},
    {0x2665, "hearts"}, {0x2666, "diams"},
};

} // namespace

const char* TextServices::HTMLEntityName(char16_t unit)
{
    const auto* end = std::end(gHTMLEncodingTable);
    const auto* it = std::lower_bound(std::begin(gHTMLEncodingTable), end, unit,
                                      [](const HTMLEntity& e, char16_t u) { return e.unit < u; });
    return it != end && it->unit == unit ? it->name : nullptr;
}

Error TextServices::HTMLEncode(TextBuffer& text, unsigned pos, unsigned n)
{
    const unsigned len = text.GetLength();
    if (pos >= len) return Error();
    const unsigned end = n >= len - pos ? len : pos + n;
    unistring in;
    text.Get(in, pos, end - pos);
    if (in.size() != end - pos) return Error(20000);
    unistring out;
    out.reserve(in.size());
    auto append = [&out](const char* s) {
        while (*s)
            out.push_back(static_cast<char16_t>(*s++));
    };
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        if (u == u'\n' || u == u'\r') {
            append("<br/>");
        } else if (u >= 0x20 && u <= 0x7E && u != u'"' && u != u'&' && u != u'<' && u != u'>') {
            out.push_back(u);
        } else if (const char* name = HTMLEntityName(u)) {
            out.push_back(u'&');
            append(name);
            out.push_back(u';');
        } else {
            unsigned value = u;
            if (Unicode::IsHighSurrogate(u) && i + 1 < in.size() && Unicode::IsLowSurrogate(in[i + 1]))
                value = Unicode::ScalarValue(u, in[++i]);
            append(("&#" + std::to_string(value) + ";").c_str());
        }
    }
    if (out == in) return Error();
    Error e = text.Delete(pos, end - pos);
    if (!e) e = text.Insert(out.data(), pos, static_cast<unsigned>(out.size()));
    return e;
}

// --- Changes --------------------------------------------------------------------------------

namespace {

// Replaces [pos, pos + count) by units, overwriting in place when the lengths agree.
Error ReplaceRange(TextBuffer& text, unsigned pos, unsigned count, const std::u16string& units)
{
    if (units.size() == count) return count == 0 ? Error() : text.Replace(units.data(), pos, count);
    Error e = text.Delete(pos, count);
    if (!e && !units.empty()) e = text.Insert(units.data(), pos, static_cast<unsigned>(units.size()));
    return e;
}

} // namespace

Error TextServices::FoldCase(TextBuffer& text, Unicode::CaseDirection direction, Locale::Type type,
                             unsigned pos, unsigned n)
{
    const unsigned len = text.GetLength();
    if (pos >= len) return Error();
    const unsigned end = n >= len - pos ? len : pos + n;
    unistring units;
    text.Get(units, pos, end - pos);
    if (units.size() != end - pos) return Error(20000);
    const unistring before = units;
    for (size_t i = 0; i < units.size(); ++i) {
        Unicode::CaseDirection d = direction;
        if (direction == Unicode::kCaseTitle) {
            const bool first = i == 0 || IsWhitespace(before[i - 1]);
            d = first ? Unicode::kCaseTitle : Unicode::kCaseLower;
        }
        units[i] = Unicode::FoldCase(units[i], d, type);
    }
    if (units == before) return Error();
    return text.Replace(units.data(), pos, end - pos);
}

Error TextServices::ProperCase(TextBuffer& text, const Locale& locale)
{
    const International& language = locale.GetInternational();
    const int type = language.GetCountryCode();
    const unsigned len = text.GetLength();
    unistring units;
    text.Get(units, 0, len);
    if (units.size() != len) return Error(20000);
    const unistring before = units;
    unsigned pos = 0;
    while (pos < len) {
        unsigned begin = 0;
        if (!FindNextWordBegin(text, pos, begin, language)) break;
        unsigned last = len - 1;
        if (!FindNextWordEnd(text, begin, last, language) || last < begin) last = begin;
        units[begin] = Unicode::FoldCase(units[begin], Unicode::kCaseUpper, type);
        for (unsigned i = begin + 1; i <= last && i < len; ++i)
            units[i] = Unicode::FoldCase(units[i], Unicode::kCaseLower, type);
        pos = last + 1;
    }
    if (units == before) return Error();
    return text.Replace(units.data(), 0, len);
}

bool TextServices::NumberDateTimeCleaner(TextBuffer& text, bool keepWhitespace, unsigned pos, unsigned n)
{
    const unsigned len = text.GetLength();
    if (pos >= len) return false;
    const unsigned end = n >= len - pos ? len : pos + n;
    unistring units;
    text.Get(units, pos, end - pos);
    if (units.size() != end - pos) return false;
    std::u16string out;
    out.reserve(units.size());
    for (char16_t u : units) {
        if (u >= 0xFF01 && u <= 0xFF5E)
            u = static_cast<char16_t>(u - 0xFEE0);
        else if (u == 0xFF61 || u == 0x3002)
            u = u'.';
        else if (u == 0xFF64 || u == 0x3001)
            u = u',';
        else if (u == 0x2014 || u == 0x30FC)
            u = u'-';
        out.push_back(u);
    }
    if (!keepWhitespace) {
        size_t first = 0;
        while (first < out.size() && IsWhitespace(out[first]))
            ++first;
        size_t last = out.size();
        while (last > first && IsWhitespace(out[last - 1]))
            --last;
        std::u16string trimmed = out.substr(first, last - first);
        for (char16_t& u : trimmed)
            if (IsLineBreak(u)) u = u' ';
        out = std::move(trimmed);
    }
    if (out == units) return false;
    return !ReplaceRange(text, pos, end - pos, out);
}

Error TextServices::RelaxText(TextBuffer& text, const International& language)
{
    const unsigned len = text.GetLength();
    unistring units;
    text.Get(units, 0, len);
    if (units.size() != len) return Error(20000);
    std::u16string out;
    out.reserve(units.size());
    char16_t vowel = 0; // the vowel a prolongation of the last kept unit repeats, 0 for none
    char16_t previous = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u == 0xFF70 || u == 0xFF9E || u == 0xFF9F || u == 0x30FC) continue;
        if (u == 0x309D && i > 0 && previous != 0) u = previous;
        const char16_t relaxed = language.GetRelaxedCharacter(u);
        if (vowel != 0 && relaxed == vowel) continue;
        out.push_back(relaxed);
        previous = u;
        char16_t v = 0;
        vowel = language.CanProlong(u, v, false) && v != u ? language.GetRelaxedCharacter(v) : 0;
    }
    if (out == units) return Error();
    return ReplaceRange(text, 0, len, out);
}

std::ostream& operator<<(std::ostream& out, const TextBuffer& text)
{
    const unsigned len = text.GetLength();
    unsigned pos = 0;
    while (pos < len) {
        unsigned n = len - pos;
        const char16_t* p = text.TryGetPointer(pos, n);
        if (p == nullptr || n == 0) break;
        char bytes[255];
        unsigned size = sizeof(bytes) - 1;
        if (n <= 254 && Unicode::ConvertFromUTF16(bytes, &size, p, n, Unicode::kEncoding_System) == 0) {
            bytes[std::min<unsigned>(size, 254)] = 0;
            out << bytes;
        } else {
            char* c = Unicode::GetCString(p, n, Unicode::kEncoding_System);
            if (c == nullptr) break;
            out << c;
            delete[] c;
        }
        pos += n;
    }
    return out;
}

namespace Unicode {

bool IsValueBreakFwd(const TextBuffer* text, unsigned pos, bool& surrogate)
{
    surrogate = false;
    if (text == nullptr || pos >= text->GetLength()) return false;
    const char16_t units[2] = {text->GetUnit(pos), text->GetUnit(pos + 1)};
    const unsigned n = pos + 1 < text->GetLength() ? 2 : 1;
    return IsValueBreakFwd(units, n, 0, surrogate);
}

bool IsValueBreakRev(const TextBuffer* text, unsigned pos, bool& surrogate)
{
    surrogate = false;
    if (text == nullptr || pos >= text->GetLength()) return false;
    const char16_t c = text->GetUnit(pos);
    if (IsLowSurrogate(c) && pos > 0 && IsHighSurrogate(text->GetUnit(pos - 1))) {
        const char16_t units[2] = {text->GetUnit(pos - 1), c};
        return IsValueBreakFwd(units, 2, 0, surrogate);
    }
    return IsValueBreakFwd(&c, 1, 0, surrogate);
}

} // namespace Unicode

} // namespace Vireo
