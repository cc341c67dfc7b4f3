// KeyBuilder: makes one sort key. It walks a text through a ring of eight code units (four behind,
// the current one and three ahead), asks the language's tailoring for each position, gives the
// default weights of the collation table (or the fixed rules for ideographs, Hangul and unlisted
// code points) otherwise, and lays the weights out level by level into at most 255 bytes. Sort
// keys are stored in every text index, so the byte layout here is part of the file format.
//
// Thread-safety: a builder lives on the caller's stack for one key and is never shared; MakeKey
// touches no shared state, so any number of threads may build keys with one language at once.
#pragma once

#include <cstdint>
#include <memory>

#include "Vireo/Support/Unicode.h"

namespace Vireo {

class International;
class KeyBuilder;
class TextBuffer;

// The rules a language applies at each position of a sort key: true when they added the
// position's elements themselves, false when the default weights apply.
using KeyTailoring = bool (*)(KeyBuilder& builder);

class KeyBuilder
{
public:
    static constexpr int kMaxKeyLength = 255;
    static constexpr int kMaxLevels = 6;

    // Builds the key of count units of text into key; capacity holds the room (1-255) on entry
    // and the key length on return. True when the whole key fitted, false when it was cut.
    static bool MakeKey(const International& language, uint8_t* key, uint8_t& capacity, const char16_t* text,
                        uint32_t count, bool find, int requestedLevels);
    static bool MakeKey(const International& language, uint8_t* key, uint8_t& capacity,
                        const TextBuffer& text, uint32_t start, uint32_t count, bool find,
                        int requestedLevels);

    // The level and reversal masks of a key in this language (bit n-1 stands for level n).
    static void LevelMasks(const International& language, bool find, int requestedLevels, int& levelMask,
                           int& reversalMask);

    // ---- Operations for tailorings ----

    // The unit at an offset of the ring, -4 to 3; 0 past either end of the text.
    char16_t CurrentChar(int offset) const noexcept { return fRing[(fHead + offset) & 7]; }
    // Consumes the current unit; true when it was a real character (not the end of the text).
    bool NextChar();
    // The current unit and its following marks (at most three), decomposed, folded to upper case
    // by the language's rules and padded with 0 to at least four units. Returns the number of
    // marks gathered: the units a tailoring consumes when it handles the sequence.
    int NormalizedCurrentChar(unistring& out) const;
    // Appends one collation element; false (nothing added) when the key is full.
    bool AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary);
    bool AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary, uint8_t level4,
                        uint8_t level5, uint8_t level6);
    // Appends the first element of c shifted in primary, tertiary 6 (variant) when it has one or
    // forceVariant is set, and an accent-only element when extraSecondary is non-zero.
    bool AddSimilarBaseWeight(char16_t c, int primaryOffset, int extraSecondary, bool forceVariant);

    bool IsFind() const noexcept { return fFind; }
    int GetCountryCode() const noexcept { return fCountryCode; }
    int GetLevelMask() const noexcept { return fLevelMask; }

private:
    // Where the units come from: a plain array or a text buffer read unit by unit.
    struct Source
    {
        const char16_t* units = nullptr;
        const TextBuffer* buffer = nullptr;
        uint32_t position = 0;
        uint32_t end = 0;

        char16_t At(uint32_t i) const;
    };

    KeyBuilder(const International& language, uint8_t* key, uint8_t capacity, Source& source, bool find,
               int requestedLevels);
    KeyBuilder(const KeyBuilder&) = delete;
    KeyBuilder& operator=(const KeyBuilder&) = delete;

    bool Build();
    // Gives the current position the weights of the collation table or the fixed rules.
    void AddDefaultWeights();
    // The next unit of the text with compatibility ideographs replaced by their canonical ones.
    char16_t NextDecomposedUnit(bool& real);
    char16_t NextReplacedUnit(char16_t c);
    bool Advance();
    void AppendLevels();

    KeyTailoring fTailoring;
    Source& fSource;
    uint8_t* fKey;
    int fCapacity;
    int fPrimaryLength = 0;
    int fElementCount = 0;
    bool fFull = false;
    bool fLevelsCut = false;
    bool fFind;
    int fCountryCode;
    int fLevelMask = 1;
    int fReversalMask = 0;

    char16_t fRing[8] = {};
    bool fReal[8] = {};
    int fHead = 0;
    char16_t fPending = 0; // the low unit of a replacement above U+FFFF
    bool fHasPending = false;

    // Element count never exceeds the capacity, so one byte per element and level suffices.
    // Only the first fElementCount bytes are ever read, so the arrays start uncleared.
    uint8_t fLevel2[kMaxKeyLength];
    uint8_t fLevel3[kMaxKeyLength];
    // Bit n-2 set once level n (2 or 3) holds a weight other than the plain one.
    int fMarkedLevels = 0;
    std::unique_ptr<uint8_t[]> fUpperLevels; // levels 4-6, only when the key has them
};

} // namespace Vireo
