#include "Vireo/Support/KeyBuilder.h"

#include "Vireo/Support/International.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

inline char16_t KeyBuilder::Source::At(uint32_t i) const
{
    return units != nullptr ? units[i] : buffer->GetUnit(i);
}

KeyBuilder::KeyBuilder(const International& language, uint8_t* key, uint8_t capacity, Source& source,
                       bool find, int requestedLevels)
    : fTailoring(language.GetKeyTailoring()), fSource(source), fKey(key), fCapacity(capacity), fFind(find),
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

// Only the compatibility ideographs (U+F900-U+FAFF and the supplement behind U+D87E) change.
inline char16_t KeyBuilder::NextDecomposedUnit(bool& real)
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
    if (c < 0xD87E || (c > 0xD87E && c < 0xF900) || c > 0xFAFF) return c;
    return NextReplacedUnit(c);
}

char16_t KeyBuilder::NextReplacedUnit(char16_t c)
{
    Source& source = fSource;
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

inline bool KeyBuilder::Advance()
{
    const bool real = fReal[fHead];
    fHead = (fHead + 1) & 7;
    const int slot = (fHead + 3) & 7;
    fRing[slot] = NextDecomposedUnit(fReal[slot]);
    // The slot that became offset -4 may still hold a unit from before the text began.
    return real;
}

bool KeyBuilder::NextChar()
{
    return Advance();
}

int KeyBuilder::NormalizedCurrentChar(unistring& out) const
{
    const char16_t c = CurrentChar(0);
    const char16_t next = CurrentChar(1);
    if (next == 0 || Unicode::GetCombiningClass(next) == 0) {
        // Most letters stand alone: decomposed, they are themselves or a base and one mark.
        const char16_t* entry = Unicode::GetHashDecomposition(c);
        if (entry[0] == 0) {
            out.assign(4, 0);
            out[0] = Unicode::FoldCase(c, Unicode::kCaseUpper, fCountryCode);
            return 0;
        }
        if (entry[2] == 0 && Unicode::GetCombiningClass(entry[0]) == 0 &&
            Unicode::GetHashDecomposition(entry[0])[0] == 0 &&
            (entry[1] == 0 || Unicode::GetHashDecomposition(entry[1])[0] == 0)) {
            out.assign(4, 0);
            out[0] = Unicode::FoldCase(entry[0], Unicode::kCaseUpper, fCountryCode);
            if (entry[1] != 0) out[1] = Unicode::FoldCase(entry[1], Unicode::kCaseUpper, fCountryCode);
            return 0;
        }
    }
    unistring sequence(1, c);
    int marks = 0;
    while (marks < 3) {
        const char16_t mark = CurrentChar(marks + 1);
        if (mark == 0 || Unicode::GetCombiningClass(mark) == 0) break;
        sequence.push_back(mark);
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
    const uint8_t second = secondary != 0 ? static_cast<uint8_t>(secondary - 31) : 0;
    const uint8_t third = tertiary != 0 ? static_cast<uint8_t>(tertiary - 1) : 0;
    fLevel2[fElementCount] = second;
    fLevel3[fElementCount] = third;
    fMarkedLevels |= (second > 1 ? 1 : 0) | (third > 1 ? 2 : 0);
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
            if (!AddNextWeights(weights[i].primary, weights[i].secondary, weights[i].tertiary, 0, 0, 0)) return;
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
        if (fTailoring == nullptr || !fTailoring(*this)) AddDefaultWeights();
        const bool real = Advance();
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
        // A level of plain weights only says nothing beyond its separators.
        if (level <= 3 && (fMarkedLevels & (1 << (level - 2))) == 0) continue;
        const int start = length;
        bool allPlain = true;
        if (reversed) {
            for (int i = 0; i < examined; ++i) {
                const uint8_t b = weights[fElementCount - 1 - i];
                fKey[length] = b;
                length += b != 0;
                allPlain &= b <= 1;
            }
        } else {
            for (int i = 0; i < examined; ++i) {
                const uint8_t b = weights[i];
                fKey[length] = b;
                length += b != 0;
                allPlain &= b <= 1;
            }
        }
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
