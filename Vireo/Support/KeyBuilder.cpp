#include "Vireo/Support/KeyBuilder.h"

#include "Vireo/Support/International.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

// Where the units come from: a plain array or a text buffer read unit by unit.
struct KeyBuilder::Source
{
    const char16_t* units = nullptr;
    const TextBuffer* buffer = nullptr;
    uint32_t position = 0;
    uint32_t end = 0;

    char16_t At(uint32_t i) const { return units != nullptr ? units[i] : buffer->GetUnit(i); }
};

KeyBuilder::KeyBuilder(const International& language, uint8_t* key, uint8_t capacity, Source& source,
                       bool find, int requestedLevels)
    : fLanguage(language), fSource(source), fKey(key), fCapacity(capacity), fFind(find),
      fCountryCode(language.GetCountryCode())
{
    LevelMasks(language, find, requestedLevels, fLevelMask, fReversalMask);
    if ((fLevelMask & ~7) != 0) fUpperLevels = std::make_unique<uint8_t[]>(3 * kMaxKeyLength);
    for (int i = 0; i < 4; ++i) {
        bool real = false;
        fRing[i] = NextDecomposedUnit(real);
        fReal[i] = real;
    }
}

void KeyBuilder::LevelMasks(const International& language, bool find, int requestedLevels, int& levelMask,
                            int& reversalMask)
{
    levelMask = 1;
    reversalMask = 0;
    language.LevelCountAndReversal(find, requestedLevels, levelMask, reversalMask);
    AdjustLevelMasks(language.GetCountryCode(), find, requestedLevels, levelMask, reversalMask);
    // Level 1 is always written; there are no levels beyond the sixth.
    levelMask = (levelMask | 1) & 0x3F;
    reversalMask &= 0x3E;
}

char16_t KeyBuilder::NextDecomposedUnit(bool& real)
{
    if (fHasPending) {
        fHasPending = false;
        real = true;
        return fPending;
    }
    Source& source = fSource;
    if (source.position >= source.end) {
        real = false;
        return 0;
    }
    real = true;
    const char16_t c = source.At(source.position++);
    if (fLevelMask == 0) return c;
    unsigned codePoint = 0;
    char16_t low = 0;
    if (c >= 0xF900 && c <= 0xFAFF) {
        codePoint = c;
    } else if (c == 0xD87E && source.position < source.end) {
        low = source.At(source.position);
        if (Unicode::IsLowSurrogate(low)) {
            codePoint = Unicode::ScalarValue(c, low);
            ++source.position;
        }
    }
    if (codePoint == 0) return c;
    // A compatibility ideograph sorts as its canonical ideograph, which its first element records.
    unsigned short count = 0;
    const Unicode::SortWeight* weights = Unicode::GetCompSortWeights(count, codePoint);
    unsigned replacement = count != 0 && weights[0].codePoint != 0 ? weights[0].codePoint : codePoint;
    if (replacement > 0xFFFF) {
        replacement -= 0x10000;
        fPending = static_cast<char16_t>(0xDC00 + (replacement & 0x3FF));
        fHasPending = true;
        return static_cast<char16_t>(0xD800 + (replacement >> 10));
    }
    return static_cast<char16_t>(replacement);
}

bool KeyBuilder::NextChar()
{
    const bool real = fReal[fHead];
    fHead = (fHead + 1) & 7;
    const int slot = (fHead + 3) & 7;
    bool nextReal = false;
    fRing[slot] = NextDecomposedUnit(nextReal);
    fReal[slot] = nextReal;
    // The slot that became offset -4 may still hold a unit from before the text began.
    return real;
}

int KeyBuilder::NormalizedCurrentChar(unistring& out) const
{
    unistring sequence(1, CurrentChar(0));
    int marks = 0;
    while (marks < 3) {
        const char16_t next = CurrentChar(marks + 1);
        if (next == 0 || Unicode::GetCombiningClass(next) == 0) break;
        sequence.push_back(next);
        ++marks;
    }
    out.clear();
    Unicode::HashDecompose(out, sequence, false);
    Unicode::FoldCase(out, Unicode::kCaseUpper, fCountryCode);
    while (out.size() < 4)
        out.push_back(0);
    return marks;
}

bool KeyBuilder::AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary)
{
    return AddNextWeights(primary, secondary, tertiary, 0, 0, 0);
}

bool KeyBuilder::AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary, uint8_t level4,
                                uint8_t level5, uint8_t level6)
{
    if ((primary != 0 && fCapacity - fPrimaryLength < 2) || fElementCount >= fCapacity) {
        fFull = true;
        return false;
    }
    if (primary != 0) {
        fKey[fPrimaryLength++] = static_cast<uint8_t>(primary >> 8);
        fKey[fPrimaryLength++] = static_cast<uint8_t>(primary);
    }
    // The plain secondary 32 and the plain tertiary 2 both become the byte 1.
    fLevel2[fElementCount] = secondary != 0 ? static_cast<uint8_t>(secondary - 31) : 0;
    fLevel3[fElementCount] = tertiary != 0 ? static_cast<uint8_t>(tertiary - 1) : 0;
    if (fUpperLevels) {
        fUpperLevels[fElementCount] = level4;
        fUpperLevels[kMaxKeyLength + fElementCount] = level5;
        fUpperLevels[2 * kMaxKeyLength + fElementCount] = level6;
    }
    ++fElementCount;
    return true;
}

bool KeyBuilder::AddSimilarBaseWeight(char16_t c, int primaryOffset, int extraSecondary, bool forceVariant)
{
    const Unicode::SortWeight* w = Unicode::GetBaseSortWeight(c);
    const uint16_t tertiary = (w->tertiary != 0 || forceVariant) ? 6 : 0;
    const bool added =
        AddNextWeights(static_cast<uint16_t>(w->primary + primaryOffset), w->secondary, tertiary);
    if (added && extraSecondary != 0) AddNextWeights(0, static_cast<uint16_t>(extraSecondary + 32), 2);
    return added;
}

void KeyBuilder::AddDefaultWeights()
{
    const char16_t c = CurrentChar(0);
    unsigned codePoint = c;
    char16_t low = 0;
    if (Unicode::IsHighSurrogate(c) && Unicode::IsLowSurrogate(CurrentChar(1))) {
        low = CurrentChar(1);
        codePoint = Unicode::ScalarValue(c, low);
        NextChar();
    }
    unsigned short count = 0;
    const Unicode::SortWeight* weights = Unicode::GetCompSortWeights(count, codePoint);
    if (count != 0) {
        for (unsigned short i = 0; i < count; ++i)
            if (!AddNextWeights(weights[i].primary, weights[i].secondary, weights[i].tertiary)) return;
        return;
    }
    // Fixed rules for what the table leaves out: ideographs and Hangul rank by code point, ahead
    // of the unlisted characters of each plane.
    if (codePoint >= 0x4E00 && codePoint <= 0x9FCB) {
        AddNextWeights(static_cast<uint16_t>(codePoint), 0, 0);
    } else if (codePoint >= 0x3400 && codePoint <= 0x4DB5) {
        AddNextWeights(static_cast<uint16_t>(codePoint + 0x6FCB), 0, 0);
    } else if (codePoint >= 0xAC00 && codePoint <= 0xD7A3) {
        AddNextWeights(static_cast<uint16_t>(codePoint + 0x19AD), 0, 0);
    } else if (codePoint >= 0x20000 && codePoint <= 0x2B7FF) {
        if (AddNextWeights(static_cast<uint16_t>(c - 0x16C0), 0, 0)) AddNextWeights(low, 0, 0);
    } else if (codePoint > 0xFFFF) {
        if (AddNextWeights(static_cast<uint16_t>(0xFFE0 + (codePoint >> 16)), 32, 2))
            AddNextWeights(static_cast<uint16_t>(codePoint), 0, 0);
    } else if (codePoint == 0xFFFE || codePoint == 0xFFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        // Non-characters and lone surrogates have no weight.
    } else {
        if (AddNextWeights(0xFFE0, 32, 2)) AddNextWeights(static_cast<uint16_t>(codePoint), 0, 0);
    }
}

bool KeyBuilder::Build()
{
    for (;;) {
        if (!fLanguage.TailorWeights(*this)) AddDefaultWeights();
        const bool real = NextChar();
        if (fFull || !real) break;
    }
    if (fLevelMask == 1) return !fFull;
    if (!fFull) AppendLevels();
    return !fFull && !fLevelsCut && fPrimaryLength < fCapacity;
}

void KeyBuilder::AppendLevels()
{
    int length = fPrimaryLength;
    for (int level = 2; level <= kMaxLevels; ++level) {
        if ((fLevelMask & (1 << (level - 1))) == 0) continue;
        if (length >= fCapacity) break;
        fKey[length++] = 0;
        if (level == 2 && length < fCapacity) fKey[length++] = 0;
        const uint8_t* weights = level == 2   ? fLevel2
                                 : level == 3 ? fLevel3
                                              : fUpperLevels.get() + (level - 4) * kMaxKeyLength;
        const bool reversed = (fReversalMask & (1 << (level - 1))) != 0;
        const int room = fCapacity - length;
        const int examined = fElementCount < room ? fElementCount : room;
        // Elements left unexamined mean the level is cut even when some room stays unused.
        if (examined < fElementCount) fLevelsCut = true;
        const int start = length;
        bool allPlain = true;
        for (int i = 0; i < examined; ++i) {
            const uint8_t b = weights[reversed ? fElementCount - 1 - i : i];
            if (b == 0) continue;
            fKey[length++] = b;
            if (b != 1) allPlain = false;
        }
        // A level of plain weights only says nothing beyond its separators.
        if (allPlain) length = start;
        fPrimaryLength = length;
    }
    fPrimaryLength = length;
}

bool KeyBuilder::MakeKey(const International& language, uint8_t* key, uint8_t& capacity, const char16_t* text,
                         uint32_t count, bool find, int requestedLevels)
{
    Source source;
    source.units = text;
    source.end = text != nullptr ? count : 0;
    if (source.units == nullptr) source.units = u"";
    KeyBuilder builder(language, key, capacity, source, find, requestedLevels);
    const bool complete = builder.Build();
    capacity = static_cast<uint8_t>(builder.fPrimaryLength);
    return complete;
}

bool KeyBuilder::MakeKey(const International& language, uint8_t* key, uint8_t& capacity,
                         const TextBuffer& text, uint32_t start, uint32_t count, bool find,
                         int requestedLevels)
{
    Source source;
    source.buffer = &text;
    const uint32_t length = text.GetLength();
    source.position = start < length ? start : length;
    source.end = count > length - source.position ? length : source.position + count;
    KeyBuilder builder(language, key, capacity, source, find, requestedLevels);
    const bool complete = builder.Build();
    capacity = static_cast<uint8_t>(builder.fPrimaryLength);
    return complete;
}

} // namespace Vireo
