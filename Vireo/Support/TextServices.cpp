#include "Vireo/Support/TextServices.h"

#include <algorithm>

#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

constexpr int kErrorRange = 14;
constexpr unsigned kWordWindow = 64;

// Copies up to kWordWindow units of text from start into window; returns how many.
unsigned CopyWindow(const TextBuffer& text, unsigned start, char16_t (&window)[kWordWindow])
{
    const unsigned len = text.GetLength();
    if (start >= len) return 0;
    const unsigned n = std::min(kWordWindow, len - start);
    text.Get(window, start, n);
    return n;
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
    const unsigned n = std::min(3u, CopyWindow(text, start, window));
    return locale.GetInternational().IsWordBreak(window, n, pos - start);
}

bool TextServices::IsWordBegin(const TextBuffer& text, unsigned pos, const Locale& locale)
{
    const unsigned len = text.GetLength();
    if (len == 0) return false;
    pos = std::min(pos, len);
    const unsigned start = pos > 10 ? pos - 10 : 0;
    char16_t window[kWordWindow];
    const unsigned n = CopyWindow(text, start, window);
    return locale.GetInternational().IsWordBegin(window, n, pos - start);
}

namespace {

// The forward word searches: windows of at most 64 units from up to 10 units before pos; an
// answer on the last unit of a window that is not the text's last is not trusted (the rules
// need the unit after it), so the next window starts 2 units before the end of the last one.
template <class Find> bool FindForward(const TextBuffer& text, unsigned pos, unsigned& found, Find find)
{
    const unsigned len = text.GetLength();
    if (len == 0 || pos >= len) return false;
    unsigned start = pos > 10 ? pos - 10 : 0;
    unsigned offset = pos - start;
    char16_t window[kWordWindow];
    for (;;) {
        const unsigned n = CopyWindow(text, start, window);
        const bool last = start + n >= len;
        uint32_t at = 0;
        if (find(window, n, offset, at) && at < n && (last || at + 1 < n)) {
            found = start + at;
            return true;
        }
        if (last) return false;
        start = start + n - 2;
        offset = 1;
    }
}

// The backward word searches: the first window starts up to 62 units before pos, each further
// one 61 units earlier; an answer at offset 0 of a window that does not start at 0 is not
// trusted (the rules need the unit before it).
template <class Find> bool FindBackward(const TextBuffer& text, unsigned pos, unsigned& found, Find find)
{
    const unsigned len = text.GetLength();
    if (len == 0) return false;
    const unsigned p = std::min(pos, len - 1);
    unsigned start = p - std::min(p, 62u);
    unsigned offset = p - start;
    char16_t window[kWordWindow];
    for (;;) {
        const unsigned n = CopyWindow(text, start, window);
        uint32_t at = 0;
        if (find(window, n, offset, at) && at < n && (at > 0 || start == 0)) {
            found = start + at;
            return true;
        }
        if (start == 0) return false;
        const unsigned next = start < 65 ? 0 : start - 61;
        // The untrusted first unit is looked at again with the units before it.
        offset = start - next;
        start = next;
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
