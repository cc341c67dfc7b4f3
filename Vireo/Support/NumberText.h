// Number text: the forgiving parse of typed text into FixPt digits under a locale's decimal point
// and thousands separator, the plain and scientific writing of a FixPt under a set of option
// bits, and the rewriting of number text from one locale's separators to another's. The FixPt
// members that read and write locale text (Set, GetText, GetFormattedText, Translate) are
// defined in this unit on top of these classes.
//
// Thread-safety: parsers, appenders and translators are plain objects used by one thread at a
// time; they only read the International they are given, which is immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class International;
class Text;
class TextIterator;

// Option bits of number formatting.
enum : unsigned short {
    kNumShowPlus = 0x01,
    kNumShowPointZero = 0x02,
    kNumLeadingZero = 0x04,
    kNumFixedPlaces = 0x08,
    kNumIntegerOnly = 0x10,
    kNumNoScientific = 0x20,
    kNumScientific = 0x40
};

// The state a parse produces: the sign and the decimal digits (0..9) on either side of the point.
class BaseNumberParsers
{
public:
    using DigitVector = std::vector<unsigned char>;
    // Each digit vector stops taking digits here; one more makes the parse an error value.
    static constexpr size_t kMaxDigits = 800;

    BaseNumberParsers();

    // Appends the digit of an ASCII character "0".."9"; 4 when the vector is already full,
    // else the status passed in.
    static int PushCheck(int status, DigitVector& digits, char16_t character);
    // Moves the source digits onto the end of the target while it has room; returns 2, or 4
    // when the target filled up. The source is emptied either way.
    static int AppendVector(DigitVector& target, DigitVector& source);
    // Moves the decimal point by the exponent; 4 when the exponent is 800 or more, else the
    // status passed in.
    int ShiftVectors(int status, bool negativeExponent, const DigitVector& exponentDigits);

    void Clear();

    bool negative = false;
    DigitVector integerDigits;
    DigitVector fractionDigits;
};

// The parse over a range of characters. Instantiated for char16_t const*, char const* (each
// byte one character), unistring::const_iterator and TextBuffer::const_iterator.
template <class Iterator> class DBNumberParsers : public BaseNumberParsers
{
public:
    // Parses [position, end) and leaves position at end; returns the status (FixPt::ParsingResults).
    int Parse(Iterator& position, Iterator end, const International& international);
};

// Writes one number: holds a private copy rounded for output and the requested places.
template <class Out> class DBNumberAppenders
{
public:
    // Guard places are rounded away; places other than 0 round further (negative: tens, ...).
    DBNumberAppenders(const FixPt& value, int places);

    void AppendTo(Out& out, const International& international, unsigned short options) const;
    void InternalAppendTo(const FixPt& value, Out& out, const International& international,
                          unsigned short options) const;

    const FixPt& GetValue() const noexcept { return fValue; }

private:
    FixPt fValue;
    int fPlaces;
};

// Rewrites number text from one locale's separators to another's, one value at a time.
class DBNumberTranslator
{
public:
    DBNumberTranslator(const International& from, const International& to);

    // Translates the value starting at `start`; returns where the next value starts
    // (text.size() when the text is done). Always returns more than `start` on non-empty rest.
    size_t Translate(unistring& text, size_t start) const;
    // All values of the text.
    void TranslateAll(unistring& text) const;
    // The same over a styled text: rewritten units keep their style, removed ones go with theirs.
    size_t Translate(Text& text, size_t start) const;
    void TranslateAll(Text& text) const;

private:
    char16_t fFromPoint;
    char16_t fFromSeparator;
    char16_t fToPoint;
    char16_t fToSeparator;
};

// The characters of a text iterator's current value (the whole text before the first value);
// false when the iterator has no text or no language.
bool GetIteratorValueRange(const TextIterator& iterator, TextBuffer::const_iterator& begin,
                           TextBuffer::const_iterator& end);

// Whether a character is skipped as a leading space by the parse: tab, vertical tab, form feed,
// space and the Unicode space characters other than the no-break space.
bool IsNumberLeadingSpace(char16_t c) noexcept;

} // namespace Vireo
