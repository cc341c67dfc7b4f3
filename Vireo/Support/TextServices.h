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

    // --- Literal search ---
    static uint32_t FindLiteral(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n);
    static uint32_t FindLiteral(const TextBuffer& text, const TextBuffer& p, unsigned start);
    static bool IsMatch(const TextBuffer& text, const char16_t* p, unsigned pos, unsigned n);
    static bool IsMatch(const TextBuffer& text, const TextBuffer& p, unsigned pos);
    static bool IsMatch(const TextBuffer& a, unsigned posA, unsigned nA, const TextBuffer& b, unsigned posB,
                        unsigned nB);
    // Backward, exact: the last match at or before start (kNoPosition for a start of kNoPosition).
    static uint32_t FindPrevLiteral(const TextBuffer& text, const char16_t* p, unsigned start, unsigned n);

    // --- Case-folding search (simple lower-case mappings, unit by unit) ---
    static uint32_t FindFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                    Locale::Type type);
    static bool IsMatchFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                   Locale::Type type);
    static bool IsMatchFoldingCase(const TextBuffer& a, unsigned posA, unsigned nA, const TextBuffer& b,
                                   unsigned posB, unsigned nB, Locale::Type type);
    static uint32_t FindPrevLiteralFoldingCase(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                               Locale::Type type);
    static uint32_t FindLiteralFoldingCase(const TextBuffer& text, const char16_t* p, unsigned start,
                                           unsigned n, Locale::Type type);
    static uint32_t FindPrevLiteralFoldingCase(const TextBuffer& text, const char16_t* p, unsigned start,
                                               unsigned n, Locale::Type type);

    // --- Full-folding search (case, width and kana; a voicing mark may fold into its letter) ---
    static uint32_t FindLiteralFoldingAll(const TextBuffer& text, const char16_t* p, unsigned start,
                                          unsigned n, Locale::Type type);
    static bool IsMatchFoldingAll(const TextBuffer& text, const char16_t* p, unsigned pos, unsigned n,
                                  Locale::Type type);
    static uint32_t FindFoldingAll(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                   Locale::Type type);
    // matched: the text units the match consumed (0 when it fails).
    static bool IsMatchFoldingAll(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                  unsigned& matched, Locale::Type type);

    // --- Locale search: graphemes compared by their sort keys ---
    static uint32_t FindWithLocale(const TextBuffer& text, const TextBuffer& p, unsigned start,
                                   const Locale& locale);
    static bool IsMatchWithLocale(const TextBuffer& text, const TextBuffer& p, unsigned pos,
                                  unsigned& matched, const Locale& locale, bool keyOption);

    // --- Order ---
    // Grapheme by grapheme by sort keys: negative, 0 or positive.
    static int SortCompare(const TextBuffer& a, const TextBuffer& b, const International& language,
                           int option);
    static bool IsEqual(const TextBuffer& text, const char16_t* units, unsigned n);
    static bool Equal(const TextBuffer& a, const TextBuffer& b);
    // By the units' little-endian byte images (low byte first), a proper prefix first.
    static bool Less(const TextBuffer& a, const TextBuffer& b);

    // --- Forms ---
    // The text as it stands inside a quoted calculation literal.
    static void GetLiteral(const TextBuffer& text, unistring& out);
    // The whole text in an 8-bit encoding; empty when the conversion fails.
    static std::string ConvertToMultiByteEncoding(const TextBuffer& text, Unicode::Encoding encoding);
    // Replaces the text by the decoded bytes; false (text emptied) when they do not convert.
    static bool ConvertFromNonUnichars(TextBuffer& text, const char* bytes, unsigned n,
                                       Unicode::Encoding encoding);
    // The HTML 4.01 entity name of a unit, or null.
    static const char* HTMLEntityName(char16_t unit);
    // Replaces [pos, pos + n) by its HTML form (n = kNoPosition: to the end).
    static Error HTMLEncode(TextBuffer& text, unsigned pos, unsigned n);

    // --- Changes (n = kNoPosition: to the end) ---
    static Error FoldCase(TextBuffer& text, Unicode::CaseDirection direction, Locale::Type type, unsigned pos,
                          unsigned n);
    static Error ProperCase(TextBuffer& text, const Locale& locale);
    // Full-width digits and signs to ASCII and, unless keepWhitespace, whitespace trimmed and line
    // breaks made spaces; true when anything changed.
    static bool NumberDateTimeCleaner(TextBuffer& text, bool keepWhitespace, unsigned pos, unsigned n);
    // The relaxed form of Japanese text used by searches.
    static Error RelaxText(TextBuffer& text, const International& language);
};

// Writes the text in the system encoding, stretch by stretch.
std::ostream& operator<<(std::ostream& out, const TextBuffer& text);

namespace Unicode {

// The value-break test applied to the unit of a buffer at pos; a high surrogate sets surrogate
// and is judged with its low surrogate. The reverse form joins a low surrogate at pos with the
// unit before it.
bool IsValueBreakFwd(const TextBuffer* text, unsigned pos, bool& surrogate);
bool IsValueBreakRev(const TextBuffer* text, unsigned pos, bool& surrogate);

} // namespace Unicode

} // namespace Vireo
