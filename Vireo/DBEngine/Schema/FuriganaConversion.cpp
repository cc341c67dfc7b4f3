#include "Vireo/DBEngine/Schema/FuriganaConversion.h"

#include "Platform/CoreFoundation/CFStringTokenizer.h"

#include <vector>

namespace Vireo {

using Platform::StringTransform;
using Platform::TransformString;

bool FuriganaNeedsReading(char32_t c)
{
    if (c <= 0x3000) return false;
    static const struct
    {
        char32_t low, high;
    } kNoReading[] = {{0x3105, 0x312D}, {0x3131, 0x3163}, {0x3200, 0x321C}, {0x3261, 0x327B},
                      {0xAC00, 0xD7A3}, {0xFB20, 0xFB4F}, {0xFB50, 0xFDFD}, {0xFE70, 0xFEFC},
                      {0xFEFF, 0xFF5E}, {0xFFA0, 0xFFDC}, {0x1EE00, 0x1EEFF}};
    for (const auto& range : kNoReading)
        if (c >= range.low && c <= range.high) return false;
    return true;
}

namespace {

bool TokenNeedsReading(const std::u16string& text, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (FuriganaNeedsReading(c)) return true;
    }
    return false;
}

// A katakana reading in the form the kind asks for.
std::u16string ConvertReading(const std::u16string& katakana, int kind)
{
    switch (kind) {
    case 2: return katakana;
    case 3: return TransformString(TransformString(katakana, StringTransform::kKatakanaLatin),
                                   StringTransform::kHalfwidthFullwidth);
    case 4: return TransformString(katakana, StringTransform::kFullwidthHalfwidth);
    case 5: return TransformString(katakana, StringTransform::kKatakanaLatin);
    default: return TransformString(katakana, StringTransform::kKatakanaHiragana);
    }
}

std::u16string ConvertOther(const std::u16string& text, int kind)
{
    if (kind >= 1 && kind <= 3) return TransformString(text, StringTransform::kHalfwidthFullwidth);
    if (kind == 4 || kind == 5) return TransformString(text, StringTransform::kFullwidthHalfwidth);
    return text;
}

} // namespace

void FuriganaConversion(const unistring& source, unistring& result, int kind)
{
    result.clear();
    if (source.empty()) return;
    const std::u16string work(source);
    // The tokenizer finds words inside full-width parentheses only when they are ASCII ones; the
    // lengths stay equal, so its ranges index the source as well.
    std::u16string input(work);
    for (char16_t& c : input) {
        if (c == 0xFF08) c = u'(';
        else if (c == 0xFF09) c = u')';
    }
    std::vector<Platform::JapaneseToken> tokens;
    if (!Platform::TokenizeJapanese(input, tokens)) return;
    std::u16string collected;
    for (const Platform::JapaneseToken& token : tokens) {
        const size_t end = token.fBegin + token.fLength;
        if (end > work.size()) break;
        const std::u16string own = work.substr(token.fBegin, token.fLength);
        if (TokenNeedsReading(work, token.fBegin, end) && !token.fReading.empty())
            collected += ConvertReading(token.fReading, kind);
        else
            collected += ConvertOther(own, kind);
    }
    result.assign(collected);
}

} // namespace Vireo
