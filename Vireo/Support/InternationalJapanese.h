// Japanese collation values: the six weights of kana, marks and kanji, the one-level index
// values of find keys, and the vowel that prolongs a kana.
//
// Thread-safety: pure functions over constant tables.
#pragma once

#include <cstdint>

namespace Vireo {
namespace Tailoring {

struct JASortWeight
{
    uint16_t leading = 0;     // always 0
    uint16_t weights[6] = {}; // primary, secondary, tertiary, levels 4-6
};

// Whether c has Japanese weights, and which.
bool GetJASortWeight(char16_t c, JASortWeight& weight);
// The find-key value of c; 0xFFFF when it has none.
uint16_t GetIndexValue(char16_t c);
// The vowel that prolongs a kana, small or full-size, in the kana's script.
bool CanProlong(char16_t c, char16_t& vowel, bool small);

// The plain hiragana form that relaxed matching compares (kana of U+3040-U+30FF and U+FF60-U+FF9F);
// every other character is returned unchanged.
char16_t GetRelaxedCharacter(char16_t c);

} // namespace Tailoring
} // namespace Vireo
