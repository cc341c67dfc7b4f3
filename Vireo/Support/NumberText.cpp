// Number text: parsing, formatting and translation of FixPt numbers under a locale.
#include "Vireo/Support/NumberText.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

// Parse states.
enum Phase { kStart = 0, kSignSeen = 1, kInNumber = 2, kNumberEnded = 3 };
enum PointState { kIntegerPart = 0, kPointSeen = 1, kFractionDigits = 2 };
enum ExponentState { kNoExponent = 0, kExponentMark = 1, kExponentSign = 2, kExponentDigits = 3 };
enum ParenState { kNoParen = 0, kParenOpen = 1, kParenDigit = 2 };

// The unit under an iterator: bytes of 8-bit text are characters U+0000..U+00FF.
template <class Iterator> char16_t ReadUnit(const Iterator& it)
{
    if constexpr (std::is_same_v<Iterator, const char*>)
        return static_cast<char16_t>(static_cast<unsigned char>(*it));
    else
        return static_cast<char16_t>(*it);
}

// The ASCII form a character is compared by. Bytes from 0x80 up keep their value, so in 8-bit
// text they never count as spaces, digits or signs.
template <class Iterator> char16_t AsciiForm(char16_t c)
{
    if constexpr (std::is_same_v<Iterator, const char*>)
        return c;
    else
        return Unicode::ConvertToASCII(c);
}

// The separators a locale writes; a missing decimal point (a damaged saved locale) writes ".".
char16_t WrittenDecimalPoint(const International& international)
{
    const char16_t d = international.GetDecimalPoint();
    return d != 0 ? d : u'.';
}

// Decimal places written under kNumFixedPlaces stop here: no value holds a non-zero digit
// further right, and a caller's huge count must not make a huge text.
constexpr int kMaxWrittenPlaces = FixPt::kMaxPrecision + FixPt::kDefaultExtraPrecision;

} // namespace

bool IsNumberLeadingSpace(char16_t c) noexcept
{
    return c == 0x0009 || c == 0x000B || c == 0x000C || c == 0x0020 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x205F || c == 0x3000;
}

// ---- BaseNumberParsers ------------------------------------------------------------------------

BaseNumberParsers::BaseNumberParsers()
{
    integerDigits.reserve(16);
    fractionDigits.reserve(16);
}

void BaseNumberParsers::Clear()
{
    negative = false;
    integerDigits.clear();
    fractionDigits.clear();
}

int BaseNumberParsers::PushCheck(int status, DigitVector& digits, char16_t character)
{
    if (digits.size() >= kMaxDigits) return FixPt::kErrorValue;
    digits.push_back(static_cast<unsigned char>(character - u'0'));
    return status;
}

int BaseNumberParsers::AppendVector(DigitVector& target, DigitVector& source)
{
    int result = FixPt::kPartialNumber;
    for (unsigned char d : source) {
        if (target.size() >= kMaxDigits) {
            result = FixPt::kErrorValue;
            break;
        }
        target.push_back(d);
    }
    source.clear();
    return result;
}

int BaseNumberParsers::ShiftVectors(int status, bool negativeExponent, const DigitVector& exponentDigits)
{
    size_t n = 0;
    for (unsigned char d : exponentDigits) {
        n = n * 10 + d;
        if (n >= kMaxDigits) return FixPt::kErrorValue;
    }
    if (!negativeExponent) {
        // The first n fraction digits join the integer part, zeros beyond them.
        const size_t k = std::min(n, fractionDigits.size());
        integerDigits.insert(integerDigits.end(), fractionDigits.begin(), fractionDigits.begin() + k);
        fractionDigits.erase(fractionDigits.begin(), fractionDigits.begin() + k);
        integerDigits.insert(integerDigits.end(), n - k, 0);
    } else {
        const size_t k = std::min(n, integerDigits.size());
        fractionDigits.insert(fractionDigits.begin(), integerDigits.end() - k, integerDigits.end());
        integerDigits.erase(integerDigits.end() - static_cast<std::ptrdiff_t>(k), integerDigits.end());
        fractionDigits.insert(fractionDigits.begin(), n - k, 0);
    }
    return status;
}

// ---- DBNumberParsers --------------------------------------------------------------------------

template <class Iterator>
int DBNumberParsers<Iterator>::Parse(Iterator& position, Iterator end, const International& international)
{
    Clear();
    if (position == end) return FixPt::kEmptyText;

    // A lone "?" is the error value; "?" with more text is an ordinary character.
    if (AsciiForm<Iterator>(ReadUnit(position)) == u'?') {
        Iterator next = position;
        ++next;
        if (next == end) {
            position = end;
            return FixPt::kErrorValue;
        }
    } else {
        while (position != end && IsNumberLeadingSpace(ReadUnit(position)))
            ++position;
        if (position == end) return FixPt::kEmptyText;
    }

    // A separator of 0 (none) never matches a character.
    const char16_t d = Unicode::ConvertToASCII(international.GetDecimalPoint());
    const char16_t t = Unicode::ConvertToASCII(international.GetThousandsSeparator());

    int s = FixPt::kValidNumber;
    bool overflow = false;
    int phase = kStart;
    int point = kIntegerPart;
    int exponent = kNoExponent;
    int paren = kNoParen;
    bool negativeExponent = false;
    DigitVector exponentDigits;

    auto noteOverflow = [&](int status) {
        if (status == FixPt::kErrorValue) overflow = true;
        s = status;
    };

    for (; position != end; ++position) {
        const char16_t a = AsciiForm<Iterator>(ReadUnit(position));
        if (a >= u'0' && a <= u'9') {
            if (paren == kParenOpen) paren = kParenDigit;
            if (exponent != kNoExponent) {
                noteOverflow(PushCheck(s, exponentDigits, a));
                exponent = kExponentDigits;
            } else if (point != kIntegerPart) {
                noteOverflow(PushCheck(s, fractionDigits, a));
                point = kFractionDigits;
            } else {
                noteOverflow(PushCheck(s, integerDigits, a));
            }
            if (phase == kNumberEnded)
                s = FixPt::kNoNumber;
            else
                phase = kInNumber;
        } else if (d != 0 && a == d) {
            if (point == kIntegerPart && exponent == kNoExponent) {
                // The decimal point.
            } else if (exponent == kNoExponent) {
                s = FixPt::kNoNumber;
            } else {
                // "1E5.3": the mark is dropped and its digits count as plain digits.
                noteOverflow(
                    AppendVector(point != kIntegerPart ? fractionDigits : integerDigits, exponentDigits));
                exponent = kNoExponent;
            }
            point = kPointSeen;
            if (phase == kNumberEnded)
                s = FixPt::kNoNumber;
            else
                phase = kInNumber;
        } else if (t != 0 && a == t) {
            if (!(phase == kInNumber && point == kIntegerPart && exponent == kNoExponent))
                s = FixPt::kNoNumber;
        } else if (a == u'E' || a == u'e') {
            if (phase == kInNumber && exponent == kNoExponent)
                exponent = kExponentMark;
            else
                s = FixPt::kNoNumber;
        } else if (a == u'+' || a == u'-') {
            if (exponent == kExponentMark && phase == kInNumber) {
                negativeExponent = a == u'-';
                exponent = kExponentSign;
            } else if (phase == kStart) {
                if (a == u'-') negative = true;
                phase = kSignSeen;
            } else {
                s = FixPt::kNoNumber;
            }
        } else if (a == u'(') {
            if (phase == kStart || phase == kSignSeen) {
                phase = kSignSeen;
                paren = kParenOpen;
            } else {
                s = FixPt::kNoNumber;
                paren = kNoParen;
            }
        } else if (a == u')') {
            if (paren == kParenDigit) negative = true;
            if (phase == kInNumber || phase == kNumberEnded)
                phase = kNumberEnded;
            else
                s = FixPt::kNoNumber;
            paren = kNoParen;
        } else if (a == u' ') {
            if (phase == kInNumber) phase = kNumberEnded;
        } else {
            s = FixPt::kNoNumber;
        }
    }

    const bool anyDigits = !integerDigits.empty() || !fractionDigits.empty();
    if (s == FixPt::kNoNumber) {
        if (anyDigits) {
            // Mixed text: exponent digits are plain digits, never a scale.
            s = FixPt::kPartialNumber;
            if (!exponentDigits.empty())
                noteOverflow(
                    AppendVector(point != kIntegerPart ? fractionDigits : integerDigits, exponentDigits));
        }
    } else if (!anyDigits) {
        // An exponent without a mantissa (".E5") is no number either.
        if (s == FixPt::kValidNumber || s == FixPt::kPartialNumber) s = FixPt::kNoNumber;
    } else if (!exponentDigits.empty()) {
        noteOverflow(ShiftVectors(s, negativeExponent, exponentDigits));
    } else if (s == FixPt::kValidNumber) {
        if (exponent == kExponentMark || exponent == kExponentSign || point == kPointSeen)
            s = FixPt::kPartialNumber;
    }
    if (overflow) s = FixPt::kErrorValue;
    return s;
}

template class DBNumberParsers<const char16_t*>;
template class DBNumberParsers<const char*>;
template class DBNumberParsers<unistring::const_iterator>;
template class DBNumberParsers<TextBuffer::const_iterator>;

// ---- DBNumberAppenders ------------------------------------------------------------------------

template <class Out>
DBNumberAppenders<Out>::DBNumberAppenders(const FixPt& value, int places) : fValue(value), fPlaces(places)
{
    if (fValue.IsError() || fValue.IsEmpty()) return;
    fValue.RemoveExtraPrecision();
    if (places != 0) {
        // Rounding past either end of the digits gives what the nearest in-range count gives.
        const int lowest = -(fValue.DecimalDigitsLeftOfDecPt() + 1);
        fValue.Round(std::clamp(places, lowest, kMaxWrittenPlaces));
    }
}

template <class Out>
void DBNumberAppenders<Out>::AppendTo(Out& out, const International& international,
                                      unsigned short options) const
{
    if (fValue.IsError()) {
        out.push_back(u'?');
        return;
    }
    if (fValue.IsEmpty()) return;
    const bool scientific =
        (options & kNumScientific) != 0 ||
        ((options & (kNumIntegerOnly | kNumNoScientific)) == 0 && fValue.ShouldUseScientific());
    if (!scientific) {
        InternalAppendTo(fValue, out, international, options);
        return;
    }
    FixPt mantissa(fValue);
    int exponent = 0;
    // Zero keeps exponent 0 ("0.0e+0") rather than a meaningless power.
    if (!mantissa.IsZero()) {
        mantissa.ConvertToScientific(exponent);
        if ((options & kNumFixedPlaces) != 0 && fPlaces >= 1) {
            // The mantissa shows only fPlaces places: round it rather than cut it, and carry a
            // mantissa that rounds up to 10 into the exponent.
            mantissa.Round(std::min(fPlaces, kMaxWrittenPlaces));
            if (mantissa.DecimalDigitsLeftOfDecPt() > 1) {
                mantissa.Div10(1);
                ++exponent;
            }
        }
    }
    InternalAppendTo(mantissa, out, international, static_cast<unsigned short>(options | kNumShowPointZero));
    out.push_back(u'e');
    FixPt e;
    e = exponent;
    InternalAppendTo(e, out, international, kNumShowPlus | kNumIntegerOnly);
}

template <class Out>
void DBNumberAppenders<Out>::InternalAppendTo(const FixPt& value, Out& out,
                                              const International& international,
                                              unsigned short options) const
{
    const int intDigits = value.DecimalDigitsLeftOfDecPt();
    const bool integerOnly = (options & kNumIntegerOnly) != 0;
    // Integer-only text of a value below 1 is "0", never an empty text or a lone "-".
    const bool writesZero = integerOnly && intDigits == 0;
    if (value.IsNegative() && !writesZero)
        out.push_back(u'-');
    else if (options & kNumShowPlus)
        out.push_back(u'+');

    if (intDigits > 0) {
        for (int position = intDigits - 1; position >= 0; --position)
            out.push_back(static_cast<char16_t>(u'0' + value.GetDecimalDigit(position)));
    } else if ((options & kNumLeadingZero) != 0 || writesZero || value.IsZero()) {
        out.push_back(u'0');
    }
    if (integerOnly) return;

    const char16_t point = WrittenDecimalPoint(international);
    int written = 0;
    if ((options & kNumFixedPlaces) != 0 && fPlaces >= 1) {
        written = std::min(fPlaces, kMaxWrittenPlaces);
    } else {
        written = value.DecimalDigitsRightOfDecPt();
    }
    if (written > 0) {
        out.push_back(point);
        for (int place = 1; place <= written; ++place)
            out.push_back(static_cast<char16_t>(u'0' + value.GetDecimalDigit(-place)));
    } else if (options & kNumShowPointZero) {
        out.push_back(point);
        out.push_back(u'0');
    }
}

template class DBNumberAppenders<unistring>;

// ---- DBNumberTranslator -----------------------------------------------------------------------

DBNumberTranslator::DBNumberTranslator(const International& from, const International& to)
    : fFromPoint(Unicode::ConvertToASCII(from.GetDecimalPoint())),
      fFromSeparator(Unicode::ConvertToASCII(from.GetThousandsSeparator())),
      fToPoint(WrittenDecimalPoint(to)), fToSeparator(to.GetThousandsSeparator())
{
}

size_t DBNumberTranslator::Translate(unistring& text, size_t start) const
{
    const size_t size = text.size();
    if (start >= size) return size;

    size_t point = unistring::npos;
    if (fFromPoint != 0) {
        for (size_t i = start; i < size; ++i) {
            if (Unicode::ConvertToASCII(text[i]) == fFromPoint) {
                point = i;
                break;
            }
        }
    }
    size_t next = size;
    if (point != unistring::npos) {
        text[point] = fToPoint;
        const size_t cr = text.find(u'\r', point + 1);
        if (cr != unistring::npos) next = cr + 1;
    }

    // Thousands separators between the value's first digit and its decimal point.
    const size_t limit = point != unistring::npos ? point : size;
    size_t i = start;
    while (i < limit && Unicode::GetNumericValue(text[i]) < 0)
        ++i;
    if (i >= limit || fFromSeparator == 0) return next;
    size_t removed = 0;
    size_t write = i;
    for (size_t read = i; read < limit; ++read) {
        const char16_t c = text[read];
        if (read > i && Unicode::ConvertToASCII(c) == fFromSeparator) {
            if (fToSeparator == 0) {
                ++removed;
                continue;
            }
            text[write++] = fToSeparator;
        } else {
            text[write++] = c;
        }
    }
    if (removed > 0) text.erase(write, removed);
    return next - removed;
}

void DBNumberTranslator::TranslateAll(unistring& text) const
{
    size_t position = 0;
    while (position < text.size()) {
        const size_t next = Translate(text, position);
        if (next <= position) break;
        position = next;
    }
}

namespace {

// Rewrites one unit of a styled text in place, so that it keeps the style of the unit it replaces.
void ReplaceUnit(Text& text, size_t position, char16_t unit)
{
    if (text.GetBuffer().GetUnit(static_cast<unsigned>(position)) != unit)
        text.Replace(&unit, 1, static_cast<unsigned>(position), 1);
}

} // namespace

size_t DBNumberTranslator::Translate(Text& text, size_t start) const
{
    const TextBuffer& units = text.GetBuffer();
    const size_t size = text.GetLength();
    if (start >= size) return size;

    size_t point = unistring::npos;
    if (fFromPoint != 0) {
        for (size_t i = start; i < size; ++i) {
            if (Unicode::ConvertToASCII(units.GetUnit(static_cast<unsigned>(i))) == fFromPoint) {
                point = i;
                break;
            }
        }
    }
    size_t next = size;
    if (point != unistring::npos) {
        ReplaceUnit(text, point, fToPoint);
        for (size_t i = point + 1; i < size; ++i) {
            if (units.GetUnit(static_cast<unsigned>(i)) == u'\r') {
                next = i + 1;
                break;
            }
        }
    }

    const size_t limit = point != unistring::npos ? point : size;
    size_t i = start;
    while (i < limit && Unicode::GetNumericValue(units.GetUnit(static_cast<unsigned>(i))) < 0)
        ++i;
    if (i >= limit || fFromSeparator == 0) return next;
    // Separators are removed from the back, run by run, so that earlier positions stay put and
    // each removed unit takes its style run along.
    std::vector<size_t> removals;
    for (size_t read = i + 1; read < limit; ++read) {
        if (Unicode::ConvertToASCII(units.GetUnit(static_cast<unsigned>(read))) != fFromSeparator) continue;
        if (fToSeparator == 0)
            removals.push_back(read);
        else
            ReplaceUnit(text, read, fToSeparator);
    }
    size_t k = removals.size();
    while (k > 0) {
        size_t first = k - 1;
        while (first > 0 && removals[first - 1] + 1 == removals[first])
            --first;
        text.Delete(static_cast<unsigned>(removals[first]), static_cast<unsigned>(k - first));
        k = first;
    }
    return next - removals.size();
}

void DBNumberTranslator::TranslateAll(Text& text) const
{
    size_t position = 0;
    while (position < text.GetLength()) {
        const size_t next = Translate(text, position);
        if (next <= position) break;
        position = next;
    }
}

// ---- FixPt's locale text members --------------------------------------------------------------

namespace {

template <class Iterator>
FixPt::ParsingResults ParseInto(FixPt& value, Iterator begin, Iterator end,
                                const International& international)
{
    DBNumberParsers<Iterator> parser;
    const int status = parser.Parse(begin, end, international);
    if (status == FixPt::kEmptyText)
        value.SetEmpty();
    else if (status == FixPt::kErrorValue)
        value.SetError();
    else
        value.Set(parser.negative, parser.integerDigits, parser.fractionDigits);
    value.SetStatus(static_cast<FixPt::ParsingResults>(status));
    return static_cast<FixPt::ParsingResults>(status);
}

} // namespace

bool GetIteratorValueRange(const TextIterator& iterator, TextBuffer::const_iterator& begin,
                           TextBuffer::const_iterator& end)
{
    if (iterator.fBuffer == nullptr || iterator.fInternational == nullptr) return false;
    // Before the first value the range is open-ended (the whole text); past the last it is empty.
    const uint32_t length = iterator.fBuffer->GetLength();
    const uint32_t limit = std::min(iterator.fValueEnd, length);
    const uint32_t start = std::min(iterator.fValueStart, limit);
    begin = TextBuffer::const_iterator(iterator.fBuffer, start, limit);
    end = TextBuffer::const_iterator(iterator.fBuffer, limit, limit);
    return true;
}

FixPt::ParsingResults FixPt::Set(const char16_t* text, unsigned length, const Locale& locale)
{
    if (text == nullptr) length = 0;
    return ParseInto<const char16_t*>(*this, text, text + length, locale.GetInternational());
}

FixPt::ParsingResults FixPt::Set(const char* text, unsigned length, const Locale& locale)
{
    if (text == nullptr) length = 0;
    return ParseInto<const char*>(*this, text, text + length, locale.GetInternational());
}

FixPt::ParsingResults FixPt::Set(const unistring& text, const Locale& locale)
{
    return ParseInto<unistring::const_iterator>(*this, text.cbegin(), text.cend(), locale.GetInternational());
}

void FixPt::GetText(unistring& out, const Locale& locale) const
{
    out.clear();
    if (IsEmpty() && !IsError()) return;
    DBNumberAppenders<unistring>(*this, 0).AppendTo(out, locale.GetInternational(), 0);
}

void FixPt::GetFormattedText(unsigned short options, int places, const Locale& locale, unistring& out) const
{
    out.clear();
    if (IsEmpty() && !IsError()) return;
    DBNumberAppenders<unistring>(*this, places).AppendTo(out, locale.GetInternational(), options);
}

void FixPt::Translate(unistring& text, const Locale& from, const Locale& to)
{
    DBNumberTranslator(from.GetInternational(), to.GetInternational()).TranslateAll(text);
}

// The styled forms read the characters of the text and write plain characters with the text's
// default styles, exactly as the string forms do.
FixPt::ParsingResults FixPt::Set(const Text& text, const Locale& locale)
{
    const TextBuffer& buffer = text.GetBuffer();
    return ParseInto<TextBuffer::const_iterator>(*this, buffer.begin(), buffer.end(),
                                                 locale.GetInternational());
}

FixPt::ParsingResults FixPt::Set(const TextIterator& iterator)
{
    TextBuffer::const_iterator begin, end;
    if (!GetIteratorValueRange(iterator, begin, end)) {
        SetEmpty();
        SetStatus(kEmptyText);
        return kEmptyText;
    }
    return ParseInto<TextBuffer::const_iterator>(*this, begin, end, *iterator.fInternational);
}

void FixPt::GetText(Text& out, const Locale& locale) const
{
    unistring text;
    GetText(text, locale);
    out.Set(text.data(), static_cast<unsigned>(text.size()));
}

void FixPt::Translate(Text& text, const Locale& from, const Locale& to)
{
    DBNumberTranslator(from.GetInternational(), to.GetInternational()).TranslateAll(text);
}

} // namespace Vireo
