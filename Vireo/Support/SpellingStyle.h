// SpellingStyle: the mark that the spelling front end places on a word. Spelling runs are
// never stored. The reference count is kept by a style table and is never part of the value.
//
// Thread-safety: plain values; use one object from one thread at a time.
#pragma once

#include <cstdint>

namespace Vireo {

class SpellingStyle
{
public:
    SpellingStyle() noexcept = default;
    explicit SpellingStyle(uint16_t mark) noexcept : fMark(mark) {}
    // A copy starts with reference count 0; an assignment leaves the count alone.
    SpellingStyle(const SpellingStyle& other) noexcept : fMark(other.fMark) {}
    SpellingStyle& operator=(const SpellingStyle& other) noexcept
    {
        fMark = other.fMark;
        return *this;
    }

    bool operator==(const SpellingStyle& other) const noexcept { return fMark == other.fMark; }
    bool ConcreteEquality(const SpellingStyle& other) const noexcept { return fMark == other.fMark; }
    // A mark is always set, so nothing is taken from the default.
    void MergeDefault(const SpellingStyle&) noexcept {}
    // A mark has no parts: applying one replaces the mark whatever the option.
    template <class Option> void Apply(const SpellingStyle& style, const SpellingStyle*, Option) noexcept
    {
        fMark = style.fMark;
    }

    int32_t fRefCount = 0;
    uint16_t fMark = 0;
};

} // namespace Vireo
