// CFStringTokenizer: our stand-in for the word tokenizer of the locale "Japanese" and the string
// transforms that furigana conversion uses. Words and their readings come from MeCab with the
// IPA dictionary; the transforms are ICU transliterators. The tokenizer hands out each word's
// reading in katakana, which converts to hiragana or Latin letters without the losses a detour
// through Latin would cause (long vowels, the moraic n).
//
// Token ranges are UTF-16 indices into the text given. Every code unit of the text belongs to
// exactly one token: the stretches MeCab skips (spaces, characters it cannot read) come back as
// tokens of their own without a reading.
//
// Thread-safety: every function may be called from any thread. The dictionary is loaded once
// per process on first use and shared; each call works with its own tagger.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Vireo::Platform {

struct JapaneseToken
{
    size_t fBegin = 0;      // UTF-16 index of the token's first unit
    size_t fLength = 0;     // UTF-16 units
    std::u16string fReading; // the word's reading in katakana; empty when none is known
};

// Splits text into words; false (and no tokens) when the analyser or its dictionary is missing.
bool TokenizeJapanese(const std::u16string& text, std::vector<JapaneseToken>& tokens);

enum class StringTransform {
    kKatakanaHiragana, // katakana to hiragana, letter for letter (the long-vowel mark stays)
    kKatakanaLatin,    // katakana to Latin letters
    kFullwidthHalfwidth,
    kHalfwidthFullwidth,
};

// Applies one transform; the text is returned unchanged when the transform cannot be made.
std::u16string TransformString(const std::u16string& text, StringTransform transform);

} // namespace Vireo::Platform
