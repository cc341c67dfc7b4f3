// Furigana: readings by kind, width conversion of text that needs no reading, the parenthesis
// replacement, and readings cross-checked with kakasi (an independent kanji-to-kana converter)
// where both give one.
#include "Vireo/DBEngine/Schema/FuriganaConversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace Vireo {
namespace {

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Convert(const std::u16string& text, int kind)
{
    unistring result;
    FuriganaConversion(unistring(text), result, kind);
    return Utf8(result);
}

TEST(FuriganaConversion, ReadingsByKind)
{
    struct Case
    {
        const char16_t* text;
        int kind;
        const char* want;
    } cases[] = {
        {u"東京", 0, "とうきょう"},
        {u"東京", 1, "とうきょう"},
        {u"東京", 2, "トウキョウ"},
        {u"東京", 4, "ﾄｳｷｮｳ"},
        {u"東京", 9, "とうきょう"},
        {u"東京タワー", 0, "とうきょうたわー"},
        {u"日本語", 2, "ニホンゴ"},
        // Text that needs no reading keeps its form (kind 0) or changes width.
        {u"ABC123", 0, "ABC123"},
        {u"ABC123", 1, "ＡＢＣ１２３"},
        {u"ABC123", 2, "ＡＢＣ１２３"},
        {u"ＡＢＣ", 5, "ABC"},
        {u"ＡＢＣ", 4, "ABC"},
        {u"ＡＢＣ", 0, "ＡＢＣ"},
        // Full-width parentheses keep the word inside them found, and their own width by kind.
        {u"（東京）", 1, "（とうきょう）"},
        {u"（東京）", 4, "(ﾄｳｷｮｳ)"},
        // Hangul needs no reading: only its width may change.
        {u"한국어", 2, "한국어"},
        {u"", 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Convert(c.text, c.kind), c.want) << Utf8(c.text) << " kind " << c.kind;
}

TEST(FuriganaConversion, LatinReadings)
{
    // Kind 5 gives Latin letters, kind 3 the same letters in full width.
    const std::string latin = Convert(u"東京", 5);
    ASSERT_FALSE(latin.empty());
    for (char c : latin) EXPECT_TRUE((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) << latin;
    EXPECT_EQ(latin.substr(0, 2), "to");
    const std::string wide = Convert(u"東京", 3);
    EXPECT_EQ(wide.substr(0, 6), "ｔｏ");
}

TEST(FuriganaConversion, CharactersThatNeedAReading)
{
    struct Case
    {
        char32_t c;
        bool needs;
    } cases[] = {{0x3000, false}, {0x3001, true}, {0x3042, true}, {0x30A2, true}, {0x4E00, true},
                 {0x3105, false}, {0x312D, false}, {0x312E, true}, {0x3131, false}, {0xAC00, false},
                 {0xD7A3, false}, {0xFB20, false}, {0xFEFF, false}, {0xFF21, false}, {0xFF5E, false},
                 {0xFF5F, true}, {0xFF71, true}, {0xFFA0, false}, {0x1EE00, false}, {0x20000, true},
                 {u'A', false}};
    for (const Case& c : cases) EXPECT_EQ(FuriganaNeedsReading(c.c), c.needs) << std::hex << uint32_t(c.c);
}

// kakasi's hiragana reading of a text, or empty when kakasi is missing.
std::string KakasiReading(const std::string& text)
{
    char path[] = "/tmp/furigana-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::ofstream(path) << text << "\n";
    const std::string command = std::string("kakasi -i utf8 -o utf8 -JH -KH < ") + path + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(FuriganaConversion, ReadingsAgreeWithKakasi)
{
    if (KakasiReading("東").empty()) GTEST_SKIP() << "kakasi is not installed";
    const char16_t* texts[] = {u"東京",   u"日本語", u"漢字",   u"学校",     u"先生",
                               u"電車",   u"新聞",   u"図書館", u"東京タワー", u"カタカナ",
                               u"東京都に住んでいます", u"私は学生です", u"（東京）"};
    for (const char16_t* text : texts) {
        const std::string ours = Convert(text, 0);
        EXPECT_EQ(ours, KakasiReading(Utf8(text))) << Utf8(text);
    }
}

} // namespace
} // namespace Vireo
