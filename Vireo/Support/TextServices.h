// TextServices: the operations on the raw characters of a TextBuffer that the engine and the
// client share: line and value breaks, graphemes, words and whitespace, literal, case-folding,
// full-folding and locale searches, collation order, case changes, input cleaning, Japanese
// relaxing, HTML encoding, the calculation-literal form and 8-bit conversion. They read through
// TryGetPointer/GetUnit and change through Replace/Insert/Delete, so they behave the same on a
// loaded buffer and on one that stands over a stream. Positions and counts are UTF-16 units;
// kNoPosition means not found.
//
// Thread-safety: as for the buffer: one thread at a time per buffer, even for the reading
// operations (they move the gap or the window).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeTypes.h"

namespace Vireo {

class TextServices
{
public:
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    // Space, line and paragraph separators (TAB, VT, FF, CR and LF among them) and U+0009-U+000D.
    static bool IsWhitespace(char16_t unit);
    // A unit of the line- or paragraph-separator category: LF, CR, U+2028, U+2029.
    static bool IsLineBreak(char16_t unit);

    // --- Line and value breaks ---
    // The first line break at or after pos, or kNoPosition.
    static uint32_t FindLinebreak(const TextBuffer& text, unsigned pos);
    // The last line break before pos, or kNoPosition.
    static uint32_t FindPrevLinebreak(const TextBuffer& text, unsigned pos);
    // The first line break after pos (code 0) or the length (code 14) into pos.
    static Error NextValueBreak(const TextBuffer& text, unsigned& pos);
    // The last line break before pos (code 0) or 0 (code 14) into pos.
    static Error PreviousValueBreak(const TextBuffer& text, unsigned& pos);

    // --- Graphemes (kNoPosition where the operation has nowhere to go) ---
    static uint32_t NextGrapheme(const TextBuffer& text, unsigned pos);
    static uint32_t PreviousGrapheme(const TextBuffer& text, unsigned pos);
    static uint32_t NextGraphemes(const TextBuffer& text, unsigned pos, unsigned n);
    static uint32_t PreviousGraphemes(const TextBuffer& text, unsigned pos, unsigned n);
    static uint32_t CountGraphemes(const TextBuffer& text);
    // Copies the grapheme holding pos; returns the position after it.
    static uint32_t GetGrapheme(const TextBuffer& text, unistring& out, unsigned pos);
    // A literal occurrence of p at or after start that ends on a grapheme boundary.
    static uint32_t FindGrapheme(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n);

    // --- Words, through the language's rules in windows of at most 64 units ---
    static bool IsWordBreak(const TextBuffer& text, unsigned pos, const Locale& locale);
    static bool IsWordBegin(const TextBuffer& text, unsigned pos, const Locale& locale);
    static bool FindNextWordBegin(const TextBuffer& text, unsigned pos, unsigned& found,
                                  const International& language);
    // found is the last unit of the word.
    static bool FindNextWordEnd(const TextBuffer& text, unsigned pos, unsigned& found,
                                const International& language);
    static bool FindPrevWordBegin(const TextBuffer& text, unsigned pos, unsigned& found,
                                  const International& language);
    static bool FindPrevWordEnd(const TextBuffer& text, unsigned pos, unsigned& found,
                                const International& language);

    // --- Whitespace ---
    static uint32_t SkipWhitespace(const TextBuffer& text, unsigned pos);
    static uint32_t NextWhitespace(const TextBuffer& text, unsigned pos);
    static uint32_t SkipWhitespaceBackward(const TextBuffer& text, unsigned pos);
    static uint32_t NextWhitespaceBackward(const TextBuffer& text, unsigned pos);
};

namespace Unicode {

// The value-break test applied to the unit of a buffer at pos; a high surrogate sets surrogate
// and is judged with its low surrogate. The reverse form joins a low surrogate at pos with the
// unit before it.
bool IsValueBreakFwd(const TextBuffer* text, unsigned pos, bool& surrogate);
bool IsValueBreakRev(const TextBuffer* text, unsigned pos, bool& surrogate);

} // namespace Unicode

} // namespace Vireo
