// FuriganaConversion: the reading (furigana) of Japanese text in hiragana, katakana or Latin
// letters, for fields that fill in the reading of another field and for the calculation function
// that computes one. Words come from the platform's Japanese word tokenizer with their readings;
// text that needs no reading is kept, in full or half width as the kind asks.
//
// Kinds (DBFieldDef::YomiganaInput): 0 and any other value above 5 hiragana, other text
// unchanged; 1 hiragana, other text full width; 2 full-width katakana; 3 full-width Latin; 4
// half-width katakana, other text half width; 5 Latin, other text half width.
//
// Thread-safety: may be called from any thread.
#pragma once

#include "Vireo/Support/Unicode.h"

namespace Vireo {

void FuriganaConversion(const unistring& source, unistring& result, int kind);

// Whether a code point needs a reading: above U+3000, outside the Bopomofo, Hangul, Hebrew and
// Arabic presentation and full-width ASCII ranges.
bool FuriganaNeedsReading(char32_t c);

} // namespace Vireo
