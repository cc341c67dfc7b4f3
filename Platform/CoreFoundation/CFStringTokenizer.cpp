#include "Platform/CoreFoundation/CFStringTokenizer.h"

#include <mecab.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Vireo::Platform {

namespace {

// The analyser's model: loaded once, shared by every tagger (MeCab's model is thread-safe).
mecab_model_t* Model()
{
    static mecab_model_t* model = [] { return mecab_model_new2(""); }();
    return model;
}

// UTF-8 for MeCab, with the UTF-16 index at each byte offset (and one past the end). An unpaired
// surrogate stands as U+FFFD, so that byte offsets still map back to its one unit.
void ToUtf8(const std::u16string& text, std::string& out, std::vector<size_t>& index)
{
    out.clear();
    index.clear();
    for (size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c), n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6)), bytes[1] = static_cast<char>(0x80 | (c & 0x3F)), n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12)), bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F)), n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18)), bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)), bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        for (size_t k = 0; k < n; ++k) {
            out.push_back(bytes[k]);
            index.push_back(i);
        }
        i += units;
    }
    index.push_back(text.size());
}

std::u16string FromUtf8(const char* bytes, size_t length)
{
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes, static_cast<int32_t>(length)));
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

// Field 8 of an IPA dictionary entry is the reading; unknown words have no such field.
std::u16string ReadingOf(const char* feature)
{
    if (feature == nullptr) return {};
    std::string f(feature);
    size_t start = 0;
    for (int field = 0; field < 7; ++field) {
        start = f.find(',', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    size_t end = f.find(',', start);
    std::string reading = f.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (reading.empty() || reading == "*") return {};
    return FromUtf8(reading.data(), reading.size());
}

// A word of kana only is its own reading (MeCab leaves unknown katakana words without one).
std::u16string KanaReading(const std::u16string& word)
{
    std::u16string reading;
    for (char16_t c : word) {
        if (c >= 0x3041 && c <= 0x3096) reading.push_back(static_cast<char16_t>(c + 0x60));
        else if ((c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC) reading.push_back(c);
        else return {};
    }
    return reading;
}

void AddToken(std::vector<JapaneseToken>& tokens, const std::u16string& text, size_t begin, size_t end,
              std::u16string reading)
{
    if (end <= begin) return;
    JapaneseToken token;
    token.fBegin = begin;
    token.fLength = end - begin;
    token.fReading = std::move(reading);
    if (token.fReading.empty()) token.fReading = KanaReading(text.substr(begin, end - begin));
    tokens.push_back(std::move(token));
}

} // namespace

bool TokenizeJapanese(const std::u16string& text, std::vector<JapaneseToken>& tokens)
{
    tokens.clear();
    mecab_model_t* model = Model();
    if (model == nullptr) return false;
    std::unique_ptr<mecab_t, void (*)(mecab_t*)> tagger(mecab_model_new_tagger(model), mecab_destroy);
    std::unique_ptr<mecab_lattice_t, void (*)(mecab_lattice_t*)> lattice(mecab_model_new_lattice(model),
                                                                         mecab_lattice_destroy);
    if (!tagger || !lattice) return false;
    std::string utf8;
    std::vector<size_t> index;
    ToUtf8(text, utf8, index);
    mecab_lattice_set_sentence2(lattice.get(), utf8.data(), utf8.size());
    if (mecab_parse_lattice(tagger.get(), lattice.get()) == 0) return false;
    const char* base = mecab_lattice_get_sentence(lattice.get());
    size_t covered = 0; // UTF-16 units handed out so far
    for (const mecab_node_t* node = mecab_lattice_get_bos_node(lattice.get()); node != nullptr; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
        const size_t startByte = static_cast<size_t>(node->surface - base);
        const size_t endByte = startByte + node->length;
        if (startByte > utf8.size() || endByte > utf8.size()) break;
        const size_t begin = index[startByte], end = index[endByte];
        if (begin < covered) continue; // never hand out a unit twice
        AddToken(tokens, text, covered, begin, {}); // what MeCab skipped
        AddToken(tokens, text, begin, end, ReadingOf(node->feature));
        covered = std::max(covered, end);
    }
    AddToken(tokens, text, covered, text.size(), {});
    return true;
}

std::u16string TransformString(const std::u16string& text, StringTransform transform)
{
    if (transform == StringTransform::kKatakanaHiragana) {
        // Letter for letter: ICU's rule set writes the long-vowel mark as the vowel it stands
        // for, which a reading must keep.
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= 0x30A1 && c <= 0x30F6) c = static_cast<char16_t>(c - 0x60);
        return out;
    }
    const char* id = "Katakana-Latin";
    switch (transform) {
    case StringTransform::kKatakanaHiragana: break;
    case StringTransform::kKatakanaLatin: id = "Katakana-Latin"; break;
    case StringTransform::kFullwidthHalfwidth: id = "Fullwidth-Halfwidth"; break;
    case StringTransform::kHalfwidthFullwidth: id = "Halfwidth-Fullwidth"; break;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString(id), UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t) return text;
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
    t->transliterate(s);
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

} // namespace Vireo::Platform
