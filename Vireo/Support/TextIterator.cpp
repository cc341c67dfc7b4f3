#include "Vireo/Support/TextIterator.h"

#include <algorithm>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextServices.h"

namespace Vireo {

TextIterator::TextIterator(const Text& text, const Locale& locale)
    : TextIterator(text, locale.GetInternational())
{
}

TextIterator::TextIterator(const TextBuffer& buffer, const Locale& locale)
    : TextIterator(buffer, locale.GetInternational())
{
}

TextIterator::TextIterator(const Text& text, const International& language)
    : fText(&text), fBuffer(&text.GetBuffer()), fInternational(&language)
{
    GetBegin();
}

TextIterator::TextIterator(const TextBuffer& buffer, const International& language)
    : fBuffer(&buffer), fInternational(&language)
{
    GetBegin();
}

TextIterator::~TextIterator() = default;

void TextIterator::Reset(const Text& text)
{
    fText = &text;
    fBuffer = &text.GetBuffer();
    GetBegin();
}

void TextIterator::Reset(const TextBuffer& buffer)
{
    fText = nullptr;
    fBuffer = &buffer;
    GetBegin();
}

uint32_t TextIterator::Length() const
{
    return fBuffer != nullptr ? fBuffer->GetLength() : 0;
}

// --- Values ---------------------------------------------------------------------------------

void TextIterator::GetBegin()
{
    fValueStart = 0;
    fValueEnd = kNoPosition;
    fWordStart = fWordEnd = 0;
    fNoMoreWords = false;
    fNoMoreValues = Length() == 0;
}

void TextIterator::GetEnd()
{
    const uint32_t len = Length();
    // A start one past the length stands for a break after the last unit, so that the first
    // step back yields the last value without a trailing empty one.
    fValueEnd = len;
    fValueStart = len > 0 && !TextServices::IsLineBreak(fBuffer->GetUnit(len - 1)) ? len + 1 : len;
    fWordStart = fWordEnd = len;
    fNoMoreWords = false;
    fNoMoreValues = len == 0;
}

bool TextIterator::GetNextValue()
{
    if (fNoMoreValues) return false;
    const uint32_t len = Length();
    fValueStart = fValueEnd + 1;
    if (fValueStart >= len) {
        // Only reached after a stream shrank under the iterator; nothing more to walk.
        fValueStart = fValueEnd = len;
        fNoMoreValues = fNoMoreWords = true;
        return false;
    }
    if (TextServices::IsLineBreak(fBuffer->GetUnit(fValueStart))) {
        fValueEnd = fValueStart;
    } else {
        unsigned pos = fValueStart;
        TextServices::NextValueBreak(*fBuffer, pos);
        fValueEnd = pos;
    }
    fWordStart = fWordEnd = fValueStart;
    fNoMoreWords = fValueEnd == fValueStart;
    fNoMoreValues = fValueEnd + 1 >= len;
    return true;
}

bool TextIterator::GetPrevValue()
{
    if (fNoMoreValues || fValueStart == 0) {
        fNoMoreValues = true;
        return false;
    }
    // Step back over the break before the current value.
    fValueEnd = std::min(fValueStart - 1, Length());
    unsigned pos = fValueEnd;
    const bool found = !TextServices::PreviousValueBreak(*fBuffer, pos);
    fValueStart = found ? pos + 1 : 0;
    fWordStart = fWordEnd = fValueEnd;
    fNoMoreWords = fValueEnd == fValueStart;
    fNoMoreValues = fValueStart == 0;
    return true;
}

bool TextIterator::CopyRange(Text& out, uint32_t start, uint32_t end) const
{
    if (end <= start || start >= Length()) {
        out.Set(nullptr, 0);
        return false;
    }
    if (fText != nullptr)
        out.Set(*fText, start, end - start);
    else
        out.Set(*fBuffer, start, end - start);
    return true;
}

bool TextIterator::CopyRange(TextBuffer& out, uint32_t start, uint32_t end) const
{
    if (end <= start || start >= Length()) {
        out.Reset(0u);
        return false;
    }
    return !out.Set(*fBuffer, start, end - start);
}

bool TextIterator::GetValue(Text& out) const
{
    return CopyRange(out, fValueStart, fValueEnd);
}

bool TextIterator::GetValue(TextBuffer& out) const
{
    return CopyRange(out, fValueStart, fValueEnd);
}

bool TextIterator::HasNonEmptyValues()
{
    GetBegin();
    bool any = false;
    while (!any && GetNextValue())
        any = fValueEnd > fValueStart;
    GetBegin();
    return any;
}

// --- Words ----------------------------------------------------------------------------------

bool TextIterator::GetNextWord()
{
    if (fNoMoreWords) return false;
    const uint32_t end = std::min(fValueEnd, Length());
    const uint32_t from = std::max(fWordEnd, fValueStart);
    if (fWordsByWhitespace) {
        const uint32_t s = TextServices::SkipWhitespace(*fBuffer, from);
        if (s >= end) {
            fNoMoreWords = true;
            return false;
        }
        const uint32_t e = std::min(TextServices::NextWhitespace(*fBuffer, s), end);
        fWordStart = s;
        fWordEnd = e;
        fNoMoreWords = e >= end;
        return true;
    }
    unsigned begin = 0;
    if (from >= end || fInternational == nullptr ||
        !TextServices::FindNextWordBegin(*fBuffer, from, begin, *fInternational) || begin >= end) {
        fNoMoreWords = true;
        return false;
    }
    unsigned last = 0;
    const bool hasEnd = TextServices::FindNextWordEnd(*fBuffer, begin, last, *fInternational);
    fWordStart = begin;
    fWordEnd = hasEnd ? std::min(last + 1, end) : end;
    fNoMoreWords = fWordEnd >= end;
    return true;
}

bool TextIterator::GetPrevWord()
{
    if (fNoMoreWords) return false;
    const uint32_t start = fValueStart;
    const uint32_t from = std::min(fWordStart, std::min(fValueEnd, Length()));
    if (from <= start) {
        fNoMoreWords = true;
        return false;
    }
    if (fWordsByWhitespace) {
        uint32_t e = from;
        while (e > start && TextServices::IsWhitespace(fBuffer->GetUnit(e - 1)))
            --e;
        if (e == start) {
            fNoMoreWords = true;
            return false;
        }
        uint32_t s = e - 1;
        while (s > start && !TextServices::IsWhitespace(fBuffer->GetUnit(s - 1)))
            --s;
        fWordStart = s;
        fWordEnd = e;
        fNoMoreWords = s == start;
        return true;
    }
    unsigned last = 0;
    if (fInternational == nullptr ||
        !TextServices::FindPrevWordEnd(*fBuffer, from - 1, last, *fInternational) || last < start) {
        fNoMoreWords = true;
        return false;
    }
    unsigned begin = 0;
    if (!TextServices::FindPrevWordBegin(*fBuffer, last, begin, *fInternational) || begin < start)
        begin = start;
    fWordStart = begin;
    fWordEnd = last + 1;
    fNoMoreWords = begin == start;
    return true;
}

bool TextIterator::GetWord(Text& out) const
{
    return CopyRange(out, fWordStart, fWordEnd);
}

bool TextIterator::GetWord(TextBuffer& out) const
{
    return CopyRange(out, fWordStart, fWordEnd);
}

bool TextIterator::FindWord(unsigned index, unsigned& start, unsigned& end)
{
    GetBegin();
    unsigned count = 0;
    while (GetNextValue()) {
        while (GetNextWord()) {
            if (count++ == index) {
                start = fWordStart;
                end = fWordEnd;
                return true;
            }
        }
    }
    return false;
}

bool TextIterator::FindWordFromEnd(unsigned index, unsigned& start, unsigned& end)
{
    GetEnd();
    unsigned count = 0;
    while (GetPrevValue()) {
        while (GetPrevWord()) {
            if (count++ == index) {
                start = fWordStart;
                end = fWordEnd;
                return true;
            }
        }
    }
    return false;
}

} // namespace Vireo
