// Collation services of the language objects: sort keys (MakeKey over the KeyBuilder), the
// comparison of two texts, the rules of each language that adapt the default collation, and the
// comparison that accepts catalog name keys of the older, longer key layout.
// The language objects themselves (International and its per-language classes) are declared with
// Locale; the rules here are chosen by a language's type number.
//
// Thread-safety: everything here is a pure function of its arguments and constant tables.
#pragma once

#include <cstdint>

#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class International;

// The sort key of count units of text in a language (see KeyBuilder::MakeKey).
bool MakeKey(const International& language, uint8_t* key, uint8_t& capacity, const char16_t* text,
             uint32_t count, bool find, int requestedLevels);

// The collation order of two texts: negative, 0 or positive, consistent with their sort keys.
int CompareText(const International& language, const unistring& a, const unistring& b);

// The rules of the language of a type for the builder's current position: true when they added
// its elements (and consumed the units they used), false when the default weights apply.
bool TailorWeightsOfType(int type, KeyBuilder& builder);
// Those rules as one function for the whole key; null for a type without rules of its own.
KeyTailoring TailoringOfType(int type);

// Language-wide changes to the level and reversal masks that the base computation gave.
void AdjustLevelMasks(int type, bool find, int requestedLevels, int& levelMask, int& reversalMask);

// Whether a stored catalog name key matches a new one (keys in the storage engine's form: byte 0
// the count of bytes that follow, byte 1 the sub-key length, then the sub-key).
bool Version12v2HackKeyCompare(const uint8_t* newKey, const uint8_t* storedKey, const uint8_t* memberKey);

// Word boundaries of a language (the break exceptions of its type and of its separators).
// IsWordBreakAt: the unit at i separates words; IsWordBeginAt / IsWordEndAt: i is the first / last
// unit of a word.
bool IsWordBreakAt(const International& language, const char16_t* text, uint32_t count, uint32_t i);
bool IsWordBeginAt(const International& language, const char16_t* text, uint32_t count, uint32_t i);
bool IsWordEndAt(const International& language, const char16_t* text, uint32_t count, uint32_t i);
bool IsAlphabeticWordBreakExceptionOf(int type, char16_t c);
bool IsNumericWordBreakExceptionOf(const International& language, char16_t c);

// Word search from start; each steps over surrogate pairs as one character and answers whether a
// position was found.
bool FindNextWordBegin(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                       uint32_t& position);
bool FindNextWordEnd(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                     uint32_t& position);
bool FindPrevWordBegin(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                       uint32_t& position);
bool FindPrevWordEnd(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                     uint32_t& position);

} // namespace Vireo
