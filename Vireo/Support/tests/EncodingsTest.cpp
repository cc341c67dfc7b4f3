// The encoding layer against independent references: ICU's converters opened by their own names,
// the vendor mapping files of the Mac encodings, and the documented edge cases.
#include "Vireo/Support/Encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <locale>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include "Vireo/Support/Unicode.h"

using namespace Vireo;
using namespace Vireo::Unicode;

namespace {

class EncodingsTest : public ::testing::Test {
protected:
    void SetUp() override { unistring::SetupEncodingTable(); }
};

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string Hex(const std::string& bytes)
{
    std::ostringstream out;
    for (unsigned char c : bytes)
        out << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c) << ' ';
    return out.str();
}

std::string HexUnits(const std::u16string& units)
{
    std::ostringstream out;
    for (char16_t c : units)
        out << std::hex << static_cast<int>(c) << ' ';
    return out.str();
}

struct Decoded {
    int result;
    std::u16string text;
    unsigned consumed;
};

Decoded Decode(const std::string& bytes, Encoding encoding)
{
    Decoded d{};
    unsigned size = 0;
    d.result = ConvertToUTF16(nullptr, &size, bytes.data(), static_cast<unsigned>(bytes.size()), &d.consumed, encoding);
    if (d.result != 0)
        return d;
    d.text.assign(size, u'\0');
    d.result = ConvertToUTF16(d.text.data(), &size, bytes.data(), static_cast<unsigned>(bytes.size()), &d.consumed,
                              encoding);
    d.text.resize(size);
    return d;
}

std::string Encode(const std::u16string& text, Encoding encoding, int* result = nullptr)
{
    unsigned size = 0;
    int r = ConvertFromUTF16(nullptr, &size, text.data(), static_cast<unsigned>(text.size()), encoding);
    std::string out(size, '\0');
    if (r == 0)
        r = ConvertFromUTF16(out.data(), &size, text.data(), static_cast<unsigned>(text.size()), encoding);
    out.resize(r == 0 ? size : 0);
    if (result != nullptr)
        *result = r;
    return out;
}

std::u16string NFC(const std::u16string& text)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    std::u16string out(text.size() * 3 + 4, u'\0');
    int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                 reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err));
    out.resize(static_cast<size_t>(n));
    return out;
}

// ICU as the oracle, opened by a name of its own and with conversion failures reported.
struct IcuConverter {
    explicit IcuConverter(const char* name)
    {
        UErrorCode err = U_ZERO_ERROR;
        cnv = ucnv_open(name, &err);
        EXPECT_TRUE(U_SUCCESS(err)) << name;
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    ~IcuConverter() { ucnv_close(cnv); }

    bool Decode(const std::string& bytes, std::u16string& out)
    {
        UErrorCode err = U_ZERO_ERROR;
        out.assign(bytes.size() * 2 + 4, u'\0');
        int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &err);
        out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
        return U_SUCCESS(err);
    }

    bool Encode(const std::u16string& text, std::string& out)
    {
        UErrorCode err = U_ZERO_ERROR;
        out.assign(text.size() * 4 + 4, '\0');
        int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    &err);
        out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
        return U_SUCCESS(err);
    }

    UConverter* cnv = nullptr;
};

} // namespace

TEST_F(EncodingsTest, IANANames)
{
    const struct {
        int encoding;
        const char16_t* name;
    } names[] = {
        {0, u""},           {1, u"utf-8"},       {2, u"windows-1252"}, {3, u"windows-1252"}, {4, u"macintosh"},
        {5, u"iso-8859-1"}, {6, u"shift_jis"},   {7, u"shift_jis"},    {8, u"euc-kr"},       {9, u"euc-kr"},
        {10, u""},          {11, u"big5"},       {12, u"big5"},        {13, u"gb18030"},     {14, u"gb18030"},
        {15, u"windows-1251"}, {16, u"windows-1251"}, {17, u""},       {36, u""},            {40, u""},
        {41, u""},          {-1, u""},
    };
    for (const auto& c : names)
        EXPECT_EQ(std::u16string(GetEncodingIANAName(static_cast<Encoding>(c.encoding))), std::u16string(c.name))
            << c.encoding;

    const struct {
        const char16_t* name;
        Encoding encoding;
    } lookups[] = {
        {u"UTF-8", kEncoding_UTF8},          {u"utf-8", kEncoding_UTF8},         {u"Big5", kEncoding_DOSChineseTrad},
        {u"latin1", kEncoding_DOSLatin1},    {u"ISO-8859-1", kEncoding_ISOLatin1},
        {u"Windows-1251", kEncoding_WindowsCyrillic}, {u"SHIFT_JIS", kEncoding_DOSJapanese},
        {u"windows-1252", kEncoding_WindowsLatin1},   {u"GB18030", kEncoding_GB18030_2000},
        {u"EUC-KR", kEncoding_DOSKorean},    {u"Macintosh", kEncoding_MacRoman}, {u"", kEncoding_DOSLatin1},
        {u"utf-8 ", kEncoding_DOSLatin1},    {u"utf8", kEncoding_DOSLatin1},
    };
    for (const auto& c : lookups)
        EXPECT_EQ(GetEncodingFromIANAName(c.name), c.encoding) << HexUnits(c.name);
    EXPECT_EQ(GetEncodingFromIANAName(nullptr), kEncoding_DOSLatin1);
    // Every name given out reads back as an encoding with that same name.
    for (int e = 1; e <= 16; ++e) {
        const char16_t* name = GetEncodingIANAName(static_cast<Encoding>(e));
        if (*name != 0) {
            EXPECT_EQ(std::u16string(GetEncodingIANAName(GetEncodingFromIANAName(name))), std::u16string(name));
        }
    }
}

TEST_F(EncodingsTest, DecodingRetriesAndShortRuns)
{
    const struct {
        std::string bytes;
        std::u16string text;
        unsigned consumed;
    } cases[] = {
        {Bytes({0xC3, 0xA9}), u"\u00E9", 2},
        {Bytes({0x65, 0xCC, 0x81}), u"\u00E9", 3},              // composed
        {Bytes({0x61, 0xC3}), u"a", 1},                         // a cut sequence waits for more
        {Bytes({0x61, 0xFF, 0x62, 0x63, 0x64}), u"a\uFFFDbcd", 5},
        {Bytes({0xFF}), u"", 0},
        {Bytes({0xFF, 0xFE}), u"", 0},                          // up to 3 bytes can be left off
        {Bytes({0x61, 0x62, 0xE2, 0x82}), u"ab", 2},
        {Bytes({0xE2, 0x82, 0xAC, 0xFF, 0xF0, 0x9F, 0x98, 0x80}), u"\u20AC\uFFFD\U0001F600", 8},
        {Bytes({0xED, 0xA0, 0x80, 0x61, 0x62}), u"\uFFFD\uFFFD\uFFFDab", 5}, // an encoded surrogate
        {Bytes({0xEF, 0xBB, 0xBF, 0x61}), u"\uFEFFa", 4},      // a byte-order mark is kept as it is
        {"", u"", 0},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.bytes, kEncoding_UTF8);
        EXPECT_EQ(d.result, 0) << Hex(c.bytes);
        EXPECT_EQ(d.text, c.text) << Hex(c.bytes) << "-> " << HexUnits(d.text);
        EXPECT_EQ(d.consumed, c.consumed) << Hex(c.bytes);

        // The form without the consumed count fails exactly when bytes are left over.
        unsigned size = 64;
        char16_t out[64];
        int r = ConvertToUTF16(out, &size, c.bytes.data(), static_cast<unsigned>(c.bytes.size()), kEncoding_UTF8);
        EXPECT_EQ(r, c.consumed == c.bytes.size() ? 0 : kConversionBufferTooSmall) << Hex(c.bytes);
    }

    // A lone undecodable byte gives nothing, so the string conversion fails on it.
    unistring s(u"x");
    EXPECT_FALSE(s.ConvertFromNonUnichars("\xFF", 1, kEncoding_UTF8));
    EXPECT_TRUE(s.empty());
}

TEST_F(EncodingsTest, DecodingCapacity)
{
    const std::string bytes = "h\xC3\xA9llo";
    unsigned size = 0, consumed = 0;
    ASSERT_EQ(ConvertToUTF16(nullptr, &size, bytes.data(), 6, &consumed, kEncoding_UTF8), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(consumed, 6u);

    char16_t out[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    size = 4;
    EXPECT_EQ(ConvertToUTF16(out, &size, bytes.data(), 6, &consumed, kEncoding_UTF8), kConversionBufferTooSmall);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::u16string(out, 8), std::u16string(8, u'#')); // nothing written

    size = 5;
    EXPECT_EQ(ConvertToUTF16(out, &size, bytes.data(), 6, &consumed, kEncoding_UTF8), 0);
    EXPECT_EQ(std::u16string(out, size), u"h\u00E9llo");
    EXPECT_EQ(out[5], u'#');
}

TEST_F(EncodingsTest, EncodingReplacesWhatTheTargetLacks)
{
    const struct {
        std::u16string text;
        Encoding encoding;
        std::string bytes;
    } cases[] = {
        {u"a\u00E9\u20AC", kEncoding_ISOLatin1, Bytes({0x61, 0xE9, 0x20})},
        {u"a\U0001F600b", kEncoding_ISOLatin1, "a b"},            // one space for the whole pair
        {u"a\U0001F600b", kEncoding_MacJapanese, "a b"},
        {u"a\xD800" u"b", kEncoding_UTF8, "a b"},                 // a lone surrogate
        {u"a\xDC00", kEncoding_WindowsLatin1, "a "},
        {u"\u00E9\u20AC", kEncoding_UTF8, "\xC3\xA9\xE2\x82\xAC"},
        {u"\u00E9\u20AC", kEncoding_MacRoman, "\x8E\xDB"},
        {u"\u00E9\u20AC", kEncoding_WindowsLatin1, "\xE9\x80"},
        {u"\u00E9\u20AC", kEncoding_ISOLatin9, "\xE9\xA4"},
        {u"\u0416", kEncoding_ISOLatin1, " "},
        {u"\uFEFFa", kEncoding_UTF8, "\xEF\xBB\xBF" "a"},          // no byte-order mark is added or removed
        {u"", kEncoding_UTF8, ""},
    };
    for (const auto& c : cases) {
        int r = -99;
        EXPECT_EQ(Hex(Encode(c.text, c.encoding, &r)), Hex(c.bytes)) << HexUnits(c.text) << " in " << c.encoding;
        EXPECT_EQ(r, 0);
    }

    // Capacity: too small writes nothing; exact fits.
    const std::u16string text = u"h\u00E9llo";
    char out[8];
    std::memset(out, '#', sizeof out);
    unsigned size = 5;
    EXPECT_EQ(ConvertFromUTF16(out, &size, text.data(), 5, kEncoding_UTF8), kConversionBufferTooSmall);
    EXPECT_EQ(std::string(out, 8), std::string(8, '#'));
    size = 6;
    EXPECT_EQ(ConvertFromUTF16(out, &size, text.data(), 5, kEncoding_UTF8), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(out, 6), "h\xC3\xA9llo");
}

TEST_F(EncodingsTest, GetCString)
{
    char* s = GetCString(u"h\u00E9llo", 0, kEncoding_UTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "h\xC3\xA9llo");
    delete[] s;

    s = GetCString(u"h\u00E9llo", 2, kEncoding_ISOLatin1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "h\xE9");
    delete[] s;

    s = GetCString(u"", 0, kEncoding_UTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], '\0');
    delete[] s;
}

TEST_F(EncodingsTest, TableAfterSetup)
{
    // Entry 0 is the system encoding; every other entry can be converted, else it is entry 0.
    EXPECT_EQ(sMacEncodings[0], CFStringGetSystemEncoding());
    for (int i = 1; i < kEncoding_Count; ++i) {
        const CFStringEncoding e = sMacEncodings[i];
        if (e != sMacEncodings[0]) {
            // Symbol and Dingbats give other characters to letters: compare bytes, not text.
            const std::string bytes = i == kEncoding_UTF16Host ? std::string("a\0b\0", 4) : "a0+";
            const Decoded d = Decode(bytes, static_cast<Encoding>(i));
            EXPECT_EQ(d.consumed, bytes.size()) << i;
            EXPECT_EQ(Encode(d.text, static_cast<Encoding>(i)), bytes) << i;
        }
    }
    // Every encoding has a converter here; 13 and 14 are both GB 18030; 9 and 40 alike.
    for (int i = 1; i < kEncoding_Count; ++i)
        EXPECT_TRUE(i == kEncoding_MacRoman || sMacEncodings[i] != kCFStringEncodingMacRoman) << i;
    EXPECT_EQ(sMacEncodings[kEncoding_GB18030], sMacEncodings[kEncoding_GB18030_2000]);
    EXPECT_EQ(sMacEncodings[kEncoding_DOSKorean], sMacEncodings[kEncoding_DOSKorean949]);
    // A number above 40 behaves as the system encoding.
    EXPECT_EQ(GetPlatformEncoding(static_cast<Encoding>(41)), sMacEncodings[0]);
    EXPECT_EQ(GetPlatformEncoding(static_cast<Encoding>(1000)), sMacEncodings[0]);
    EXPECT_EQ(GetPlatformEncoding(kEncoding_System), sMacEncodings[0]);
    // Running it again changes nothing.
    CFStringEncoding before[kEncoding_Count];
    std::memcpy(before, sMacEncodings, sizeof before);
    unistring::SetupEncodingTable();
    EXPECT_EQ(std::memcmp(before, sMacEncodings, sizeof before), 0);
}

TEST_F(EncodingsTest, SingleByteCodePagesMatchICU)
{
    const struct {
        Encoding encoding;
        const char* icuName;
    } pages[] = {
        {kEncoding_DOSLatin1, "cp850"},        {kEncoding_WindowsLatin1, "cp1252"},
        {kEncoding_MacRoman, "x-mac-roman"},   {kEncoding_ISOLatin1, "latin1"},
        {kEncoding_MacCyrillic, "x-mac-cyrillic"}, {kEncoding_WindowsCyrillic, "cp1251"},
        {kEncoding_ISOLatinCyrillic, "iso-8859-5"}, {kEncoding_MacCentralEurRoman, "x-mac-centraleurroman"},
        {kEncoding_WindowsLatin2, "cp1250"},   {kEncoding_ISOLatin2, "iso-8859-2"},
        {kEncoding_MacTurkish, "x-mac-turkish"}, {kEncoding_WindowsLatin5, "cp1254"},
        {kEncoding_ISOLatin3, "iso-8859-3"},   {kEncoding_ISOLatin5, "iso-8859-9"},
        {kEncoding_WindowsBalticRim, "cp1257"}, {kEncoding_ISOLatin4, "iso-8859-4"},
        {kEncoding_WindowsArabic, "cp1256"},   {kEncoding_ISOLatinArabic, "iso-8859-6"},
        {kEncoding_MacGreek, "x-mac-greek"},   {kEncoding_WindowsGreek, "cp1253"},
        {kEncoding_ISOLatinGreek, "iso-8859-7"}, {kEncoding_WindowsHebrew, "cp1255"},
        {kEncoding_ISOLatinHebrew, "iso-8859-8"}, {kEncoding_ISOLatin9, "iso-8859-15"},
    };
    for (const auto& page : pages) {
        IcuConverter icu(page.icuName);
        std::u16string all;
        std::string allBytes;
        for (int b = 0; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            std::u16string expected;
            const bool valid = icu.Decode(byte, expected);
            Decoded d = Decode(byte, page.encoding);
            ASSERT_EQ(d.result, 0);
            if (!valid) {
                // A lone undecodable byte is left unconsumed; within a text it becomes U+FFFD.
                EXPECT_EQ(d.consumed, 0u) << page.icuName << " byte " << b;
                EXPECT_TRUE(d.text.empty()) << page.icuName << " byte " << b;
                all += u'\uFFFD';
                continue;
            }
            EXPECT_EQ(d.text, NFC(expected)) << page.icuName << " byte " << b;
            EXPECT_EQ(d.consumed, 1u);
            all += NFC(expected);
            // Back to the same byte, as ICU itself does.
            std::string back;
            if (icu.Encode(expected, back) && back == byte) {
                EXPECT_EQ(Hex(Encode(d.text, page.encoding)), Hex(byte)) << page.icuName << " byte " << b;
            }
            allBytes += byte;
        }
        // All 256 bytes at once: bad bytes become U+FFFD in place.
        std::string every;
        for (int b = 0; b < 256; ++b)
            every.push_back(static_cast<char>(b));
        Decoded d = Decode(every, page.encoding);
        EXPECT_EQ(d.text, all) << page.icuName;
        EXPECT_EQ(d.consumed, 256u);
        EXPECT_EQ(Decode(allBytes, page.encoding).text.size(), allBytes.size()) << page.icuName;
    }
}

TEST_F(EncodingsTest, MultiByteCodePagesMatchICU)
{
    const struct {
        Encoding encoding;
        const char* icuName;
        unsigned leadFirst, leadLast;
        std::u16string sample;
    } pages[] = {
        {kEncoding_DOSJapanese, "ms932", 0x81, 0xFC, u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8 abc \uFF71\uFF72 \u2460"},
        {kEncoding_DOSKorean, "ms949", 0x81, 0xFE, u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 \u6F22\u5B57 \uAC02"},
        {kEncoding_DOSKorean949, "ms949", 0x81, 0xFE, u"\uD55C\uAD6D\uC5B4"},
        {kEncoding_DOSChineseTrad, "ms950", 0x81, 0xFE, u"\u7E41\u9AD4\u4E2D\u6587\u6E2C\u8A66 \u20AC"},
        {kEncoding_GB18030, "gb18030", 0x81, 0xFE, u"\u7B80\u4F53\u4E2D\u6587 \U0001F600 \u20AC \u00E9"},
        {kEncoding_GB18030_2000, "gb18030", 0x81, 0xFE, u"\u7B80\u4F53 \u0E01"},
    };
    for (const auto& page : pages) {
        IcuConverter icu(page.icuName);
        std::string bytes;
        ASSERT_TRUE(icu.Encode(page.sample, bytes)) << page.icuName;
        EXPECT_EQ(Hex(Encode(page.sample, page.encoding)), Hex(bytes)) << page.icuName;
        Decoded d = Decode(bytes, page.encoding);
        EXPECT_EQ(d.text, page.sample) << page.icuName;
        EXPECT_EQ(d.consumed, bytes.size());

        // Every two-byte code that ICU decodes decodes alike, and goes back where ICU's does.
        int checked = 0;
        for (unsigned lead = page.leadFirst; lead <= page.leadLast; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                const std::string code = Bytes({static_cast<int>(lead), static_cast<int>(trail)});
                std::u16string expected;
                if (!icu.Decode(code, expected))
                    continue;
                Decoded c = Decode(code, page.encoding);
                ASSERT_EQ(c.text, NFC(expected)) << page.icuName << ' ' << Hex(code);
                ASSERT_EQ(c.consumed, 2u);
                std::string back;
                if (c.text == expected && icu.Encode(expected, back)) {
                    ASSERT_EQ(Hex(Encode(c.text, page.encoding)), Hex(back)) << page.icuName << ' ' << Hex(code);
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, 5000) << page.icuName;

        // A lead byte cut off at the end waits for its trail byte.
        Decoded cut = Decode(bytes.substr(0, 3), page.encoding);
        EXPECT_EQ(cut.consumed, 2u) << page.icuName;
    }
}

TEST_F(EncodingsTest, UTF16HostOrder)
{
    const std::u16string text = u"\uFEFFa\u20AC\U0001F600\xD800";
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    EXPECT_EQ(Encode(text, kEncoding_UTF16Host), bytes); // units copied, lone surrogate included
    Decoded d = Decode(bytes, kEncoding_UTF16Host);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.consumed, bytes.size());
    // An odd byte at the end is left for the next read.
    d = Decode(bytes + "x", kEncoding_UTF16Host);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.consumed, bytes.size());
}

namespace {

struct MappingLine {
    unsigned code;
    std::u16string text;   // without direction hints
    bool rightToLeft = false;
};

std::vector<MappingLine> ReadMappingFile(const std::string& name)
{
    std::vector<MappingLine> lines;
    std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/data/unicode/mappings-apple/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string code, target;
        if (!(fields >> code >> target))
            continue;
        MappingLine m;
        m.code = static_cast<unsigned>(std::stoul(code, nullptr, 16));
        std::istringstream parts(target);
        std::string part;
        while (std::getline(parts, part, '+')) {
            if (part == "<RL>")
                m.rightToLeft = true;
            else if (part != "<LR>")
                m.text.push_back(static_cast<char16_t>(std::stoul(part, nullptr, 16)));
        }
        lines.push_back(m);
    }
    return lines;
}

std::string CodeBytes(unsigned code)
{
    std::string s;
    if (code > 0xFF)
        s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(code & 0xFF));
    return s;
}

} // namespace

TEST_F(EncodingsTest, MacEncodingsMatchTheVendorMappingFiles)
{
    const struct {
        const char* file;
        Encoding encoding;
        size_t minimumLines;
    } files[] = {
        {"ROMAN.TXT", kEncoding_MacRoman, 200},        {"CENTEURO.TXT", kEncoding_MacCentralEurRoman, 200},
        {"CYRILLIC.TXT", kEncoding_MacCyrillic, 200},  {"TURKISH.TXT", kEncoding_MacTurkish, 200},
        {"GREEK.TXT", kEncoding_MacGreek, 200},        {"ARABIC.TXT", kEncoding_MacArabic, 200},
        {"HEBREW.TXT", kEncoding_MacHebrew, 200},      {"SYMBOL.TXT", kEncoding_MacSymbol, 150},
        {"DINGBATS.TXT", kEncoding_MacDingbats, 150},  {"JAPANESE.TXT", kEncoding_MacJapanese, 7000},
        {"KOREAN.TXT", kEncoding_MacKorean, 9000},     {"CHINTRAD.TXT", kEncoding_MacChineseTrad, 13000},
    };
    for (const auto& f : files) {
        const std::vector<MappingLine> lines = ReadMappingFile(f.file);
        ASSERT_GE(lines.size(), f.minimumLines) << f.file;
        int failures = 0;
        for (const MappingLine& m : lines) {
            const std::string bytes = CodeBytes(m.code);
            const Decoded d = Decode(bytes, f.encoding);
            const std::u16string expected = NFC(m.text);
            if (d.text != expected || d.consumed != bytes.size()) {
                ADD_FAILURE() << f.file << " decodes " << Hex(bytes) << "to " << HexUnits(d.text) << "not "
                              << HexUnits(expected);
                ++failures;
            }
            // The exact text of the file encodes back to its code; a right-to-left duplicate goes to
            // its left-to-right twin, which decodes to the same text.
            const std::string back = Encode(m.text, f.encoding);
            if (!m.rightToLeft && back != bytes) {
                ADD_FAILURE() << f.file << " encodes " << HexUnits(m.text) << "to " << Hex(back) << "not " << Hex(bytes);
                ++failures;
            }
            if (Decode(back, f.encoding).text != expected || Decode(Encode(d.text, f.encoding), f.encoding).text != expected) {
                ADD_FAILURE() << f.file << " round trip of " << Hex(bytes);
                ++failures;
            }
            ASSERT_LT(failures, 20) << f.file;
        }
        // The controls, which the files leave out, stand for themselves.
        for (int c : {0x00, 0x09, 0x0A, 0x0D, 0x1B, 0x1F, 0x7F}) {
            const std::string byte(1, static_cast<char>(c));
            EXPECT_EQ(Decode(byte, f.encoding).text, std::u16string(1, static_cast<char16_t>(c))) << f.file;
            EXPECT_EQ(Encode(std::u16string(1, static_cast<char16_t>(c)), f.encoding), byte) << f.file;
        }
    }
}

TEST_F(EncodingsTest, MacDoubleByteEdges)
{
    // Hiragana A (82 A0) with a lead byte cut off after it.
    Decoded d = Decode(Bytes({0x82, 0xA0, 0x82}), kEncoding_MacJapanese);
    EXPECT_EQ(d.text, u"\u3042");
    EXPECT_EQ(d.consumed, 2u);
    // A lead byte followed by a byte that is no trail: U+FFFD for the lead, the rest read on.
    d = Decode(Bytes({0x61, 0x82, 0x20, 0x62, 0x63}), kEncoding_MacJapanese);
    EXPECT_EQ(d.text, u"a\uFFFD bc");
    EXPECT_EQ(d.consumed, 5u);
    // A mapping to a sequence with a grouping hint is read as one unit of text and encoded back.
    const std::u16string grouped = u"\uF860\u0030\u002E";
    EXPECT_EQ(Hex(Encode(grouped + u"x", kEncoding_MacJapanese)), Hex(Bytes({0x85, 0x91, 0x78})));
    // Arabic: the right-to-left plus sign decodes to the plain character, which encodes to 2B.
    EXPECT_EQ(Decode(Bytes({0xAB}), kEncoding_MacArabic).text, u"+");
    EXPECT_EQ(Encode(u"+", kEncoding_MacArabic), "+");
}

TEST_F(EncodingsTest, GlobalLocaleCarriesTheChar16Facets)
{
    const std::locale global;
    ASSERT_TRUE(std::has_facet<std::ctype<char16_t>>(global));
    ASSERT_TRUE(std::has_facet<std::numpunct<char16_t>>(global));
    EXPECT_TRUE(std::isalpha(u'\u00E9', global));
    EXPECT_TRUE(std::isdigit(u'7', global));
    EXPECT_FALSE(std::isalpha(u'7', global));
    EXPECT_EQ(std::use_facet<std::numpunct<char16_t>>(global).decimal_point(), u'.');

    std::basic_ostringstream<char16_t> out;
    out << 42 << u' ' << -7L << u' ' << 2.5 << u' ' << std::boolalpha << true << u' ' << std::hex << 255;
    EXPECT_EQ(out.str(), u"42 -7 2.5 true ff");

    std::basic_istringstream<char16_t> in(u"123 -4.25 false");
    int i = 0;
    double d = 0;
    bool b = true;
    in >> i >> d >> std::boolalpha >> b;
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(i, 123);
    EXPECT_EQ(d, -4.25);
    EXPECT_FALSE(b);
}

TEST_F(EncodingsTest, KoreanJohabMatchesPythonsCodec)
{
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/johab-python.txt");
    ASSERT_TRUE(in.good());
    std::map<unsigned, std::u16string> oracle;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string code, unit;
        fields >> code;
        std::u16string text;
        while (fields >> unit)
            text.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
        oracle[static_cast<unsigned>(std::stoul(code, nullptr, 16))] = text;
    }
    ASSERT_GT(oracle.size(), 17000u);
    // The code of three fillers is the Hangul filler (Python's codec reads an ideographic space).
    oracle[0x8441] = u"\u3164";

    int failures = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0x30; trail <= 0xFF; ++trail) {
            const unsigned code = (lead << 8) | trail;
            const std::string bytes = CodeBytes(code);
            const Decoded d = Decode(bytes, kEncoding_WindowsKoreanJohab);
            auto it = oracle.find(code);
            const std::u16string expected = it == oracle.end() ? u"" : NFC(it->second);
            if (it == oracle.end()) {
                // Not a character: a lone code is left unconsumed.
                if (d.consumed != 0) {
                    ADD_FAILURE() << "Johab accepts " << Hex(bytes) << "as " << HexUnits(d.text);
                    ++failures;
                }
            } else {
                if (d.text != expected || d.consumed != 2) {
                    ADD_FAILURE() << "Johab decodes " << Hex(bytes) << "to " << HexUnits(d.text) << "not "
                                  << HexUnits(expected);
                    ++failures;
                }
                // Back to a code of the same text (a jamo written both as initial and final has two);
                // a compatibility character that Form C replaced has no way back.
                const std::string back = Encode(expected, kEncoding_WindowsKoreanJohab);
                if (expected == it->second && Decode(back, kEncoding_WindowsKoreanJohab).text != expected) {
                    ADD_FAILURE() << "Johab encodes " << HexUnits(it->second) << "to " << Hex(back);
                    ++failures;
                }
            }
            ASSERT_LT(failures, 20);
        }
    }
    EXPECT_EQ(Hex(Encode(u"a\uAC00\u3131\u3133\u4E00\u00E9", kEncoding_WindowsKoreanJohab)),
              Hex(Bytes({0x61, 0x88, 0x61, 0x88, 0x41, 0x84, 0x44, 0xF1, 0x79, 0x20})));
}

TEST_F(EncodingsTest, ConcurrentConversions)
{
    // Threads share the lazily built reverse tables and keep converters of their own.
    const struct {
        Encoding encoding;
        std::u16string text;
    } work[] = {
        {kEncoding_MacKorean, u"\uD55C\uAD6D\uC5B4 abc"},
        {kEncoding_MacChineseTrad, u"\u7E41\u9AD4 abc"},
        {kEncoding_MacHebrew, u"\u05D0\u05D1 abc"},
        {kEncoding_UTF8, u"h\u00E9llo \U0001F600"},
        {kEncoding_DOSJapanese, u"\u65E5\u672C abc"},
        {kEncoding_WindowsKoreanJohab, u"\uD55C\u6F22 abc"},
    };
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const auto& w = work[static_cast<size_t>(t + round) % std::size(work)];
                const std::string bytes = Encode(w.text, w.encoding);
                if (Decode(bytes, w.encoding).text != w.text)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
