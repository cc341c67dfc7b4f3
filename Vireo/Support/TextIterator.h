// TextIterator: walks the values of a text (the stretches between line breaks; a break belongs
// to neither value, and a final break is not followed by an empty value) and the words within
// each value, by the word rules of an International or, with fWordsByWhitespace, by whitespace.
// It works over a styled Text (values copied out keep their styles) or a bare TextBuffer.
//
// Thread-safety: one thread at a time. The text or buffer and the International it points to
// must outlive it and must not change while it walks them.
#pragma once

#include <cstdint>

namespace Vireo {

class International;
class Locale;
class Text;
class TextBuffer;

class TextIterator
{
public:
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    // Each constructor starts at the beginning (GetBegin).
    TextIterator(const Text& text, const Locale& locale);
    TextIterator(const TextBuffer& buffer, const Locale& locale);
    TextIterator(const Text& text, const International& language);
    TextIterator(const TextBuffer& buffer, const International& language);
    TextIterator(const TextIterator& other) = default;
    TextIterator& operator=(const TextIterator& other) = default;
    virtual ~TextIterator();

    // Walk another text with the same language, from its beginning.
    void Reset(const Text& text);
    void Reset(const TextBuffer& buffer);

    // Values. GetBegin/GetEnd restart before the first / after the last value.
    void GetBegin();
    void GetEnd();
    bool GetNextValue();
    bool GetPrevValue();
    // The current value (with its styles when walking a Text); false, and out emptied, when the
    // value is empty.
    bool GetValue(Text& out) const;
    bool GetValue(TextBuffer& out) const;
    // Restarts and answers whether some value holds a unit.
    bool HasNonEmptyValues();

    // Words of the current value; fWordStart/fWordEnd bound the current word (end exclusive).
    bool GetNextWord();
    bool GetPrevWord();
    bool GetWord(Text& out) const;
    bool GetWord(TextBuffer& out) const;
    // The bounds [start, end) of the word with that index, counted from 0 over the whole text
    // (from the last word backward for FindWordFromEnd).
    bool FindWord(unsigned index, unsigned& start, unsigned& end);
    bool FindWordFromEnd(unsigned index, unsigned& start, unsigned& end);

    const Text* fText = nullptr;
    const TextBuffer* fBuffer = nullptr;
    const International* fInternational = nullptr;
    uint32_t fValueStart = 0;
    uint32_t fValueEnd = kNoPosition;
    uint32_t fWordStart = 0;
    uint32_t fWordEnd = 0;
    // Set by callers to split words at whitespace instead of by the language's rules.
    bool fWordsByWhitespace = false;
    bool fNoMoreValues = true;
    bool fNoMoreWords = false;

private:
    uint32_t Length() const;
    bool CopyRange(Text& out, uint32_t start, uint32_t end) const;
    bool CopyRange(TextBuffer& out, uint32_t start, uint32_t end) const;
};

} // namespace Vireo
