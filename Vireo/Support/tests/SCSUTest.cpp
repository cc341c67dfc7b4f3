#include "Vireo/Support/SCSU.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

unistring FromCodePoints(const std::vector<uint32_t>& cps)
{
    unistring s;
    for (uint32_t c : cps) {
        if (c > 0xFFFF) {
            c -= 0x10000;
            s.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            s.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            s.push_back(static_cast<char16_t>(c));
        }
    }
    return s;
}

// The encoder's bytes with the mask taken off, so they can be compared with plain SCSU.
Bytes EncodePlain(const unistring& text, bool* ok = nullptr)
{
    SCSUCompressFromUnistring enc(text);
    Bytes out;
    char c;
    while (enc.NextByte(c))
        out.push_back(static_cast<uint8_t>(c) ^ SCSU::kMask);
    if (ok) *ok = !enc.GetError();
    return out;
}

std::string EncodeMasked(const unistring& text)
{
    SCSUCompressFromUnistring enc(text);
    std::ostringstream os;
    enc.CompressNextBytes2Stream(os);
    EXPECT_FALSE(enc.GetError());
    return os.str();
}

// Decodes plain SCSU (masks it first, as stored bytes carry the mask).
bool DecodePlain(const Bytes& plain, unistring& out)
{
    std::string masked;
    for (uint8_t b : plain)
        masked.push_back(static_cast<char>(b ^ SCSU::kMask));
    SCSUExpandToUnistring dec(out);
    return dec.NextBytes(masked.data(), static_cast<unsigned>(masked.size())) && dec.Finish();
}

} // namespace

TEST(SCSUTest, MaskIsPinned)
{
    // Every stored text depends on this value.
    EXPECT_EQ(SCSU::kMask, 0xA5);
    EXPECT_EQ(EncodeMasked(u"abc"), std::string("\xC4\xC7\xC6"));
    EXPECT_EQ(EncodeMasked(u"\u0416a"), std::string("\xB7\x33\xC4"));
}

TEST(SCSUTest, EncoderDecisions)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> text;
        Bytes bytes;
    } cases[] = {
        {"ascii", {'a', 'b', 'c'}, {0x61, 0x62, 0x63}},
        {"latin1 in window 0", {0xE9}, {0xE9}},
        {"cyrillic switches", {0x416, 'a'}, {0x12, 0x96, 0x61}},
        {"back to window 0", {0x416, 'a', 0xE9}, {0x12, 0x96, 0x61, 0x10, 0xE9}},
        {"control quoted", {0x01, 0x09, 0x0A, 0x0D}, {0x01, 0x01, 0x09, 0x0A, 0x0D}},
        {"lone ideograph", {0x4E00}, {0x0E, 0x4E, 0x00}},
        {"ideograph run", {0x4E00, 0x4E8C, 0x4E09}, {0x0F, 0x4E, 0x00, 0x4E, 0x8C, 0x4E, 0x09}},
        {"supplementary", {0x1D400}, {0x0B, 0x61, 0xA8, 0x80}},
        {"unicode mode tail", {'a', 0x4E00, 'b'}, {0x61, 0x0F, 0x4E, 0x00, 0x00, 0x62}},
        {"greek fixed window", {0x3B1, 0x3B2, 0x3B3, ' ', 0x3B4}, {0x1B, 0xFB, 0xC1, 0xC2, 0xC3, 0x20, 0xC4}},
        {"leave unicode looking past ascii",
         {0x4E00, 0x4E8C, 0x4E09, 'a', 'b', 'c', 0xE9},
         {0x0F, 0x4E, 0x00, 0x4E, 0x8C, 0x4E, 0x09, 0xE0, 0x61, 0x62, 0x63, 0xE9}},
        {"quote from other window", {0x416, 0xE9, 0x417}, {0x03, 0x96, 0xE9, 0x12, 0x97}},
        {"private use windows", {0xE000, 0xF8FF}, {0x1B, 0x68, 0x80, 0x1C, 0x99, 0xFF}},
        {"static window quote", {0x2014}, {0x05, 0x14}},
        {"ideograph between ascii", {0x4E00, 'a', 'b'}, {0x0E, 0x4E, 0x00, 0x61, 0x62}},
        {"unicode mode quotes E0-F2 high bytes",
         {0x4E00, 0x4E01, 0xE000, 0x4E02},
         {0x0F, 0x4E, 0x00, 0x4E, 0x01, 0xF0, 0xE0, 0x00, 0x4E, 0x02}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unistring text = FromCodePoints(c.text);
        bool ok = false;
        EXPECT_EQ(EncodePlain(text, &ok), c.bytes);
        EXPECT_TRUE(ok);
        unistring back;
        ASSERT_TRUE(DecodePlain(c.bytes, back));
        EXPECT_EQ(back, text);
    }
}

TEST(SCSUTest, DecodesSurrogatePairFromExtendedWindow)
{
    unistring out;
    ASSERT_TRUE(DecodePlain({0x0B, 0x61, 0xA8, 0x80}, out));
    EXPECT_EQ(out, unistring(u"\xD835\xDC00"));
}

// The samples of Unicode Technical Standard #6, section 9: produced by other encoders, so
// they exercise decoder paths ours never takes.
TEST(SCSUTest, DecodesStandardSamples)
{
    struct Sample
    {
        const char* name;
        std::vector<uint32_t> text;
        Bytes bytes;
    } samples[] = {
        {"German",
         {0x00D6, 0x006C, 0x0020, 0x0066, 0x006C, 0x0069, 0x0065, 0x00DF, 0x0074},
         {0xD6, 0x6C, 0x20, 0x66, 0x6C, 0x69, 0x65, 0xDF, 0x74}},
        {"Russian",
         {0x041C, 0x043E, 0x0441, 0x043A, 0x0432, 0x0430},
         {0x12, 0x9C, 0xBE, 0xC1, 0xBA, 0xB2, 0xB0}},
        {"Japanese",
         {0x3000, 0x266A, 0x30EA, 0x30F3, 0x30B4, 0x53EF, 0x611B, 0x3044, 0x3084, 0x53EF, 0x611B, 0x3044,
          0x3084, 0x30EA, 0x30F3, 0x30B4, 0x3002, 0x534A, 0x4E16, 0x7D00, 0x3082, 0x524D, 0x306B, 0x6D41,
          0x884C, 0x3057, 0x305F, 0x300C, 0x30EA, 0x30F3, 0x30B4, 0x306E, 0x6B4C, 0x300D, 0x304C, 0x3074,
          0x3063, 0x305F, 0x308A, 0x3059, 0x308B, 0x304B, 0x3082, 0x3057, 0x308C, 0x306A, 0x3044, 0x3002,
          0x7C73, 0x30A2, 0x30C3, 0x30D7, 0x30EB, 0x30B3, 0x30F3, 0x30D4, 0x30E5, 0x30FC, 0x30BF, 0x793E,
          0x306E, 0x30D1, 0x30BD, 0x30B3, 0x30F3, 0x300C, 0x30DE, 0x30C3, 0x30AF, 0xFF08, 0x30DE, 0x30C3,
          0x30AD, 0x30F3, 0x30C8, 0x30C3, 0x30B7, 0x30E5, 0xFF09, 0x300D, 0x3092, 0x3001, 0x3053, 0x3088,
          0x306A, 0x304F, 0x611B, 0x3059, 0x308B, 0x4EBA, 0x305F, 0x3061, 0x306E, 0x3053, 0x3068, 0x3060,
          0x3002, 0x300C, 0x30A2, 0x30C3, 0x30D7, 0x30EB, 0x4FE1, 0x8005, 0x300D, 0x306A, 0x3093, 0x3066,
          0x8A00, 0x3044, 0x65B9, 0x307E, 0x3067, 0x3042, 0x308B, 0x3002},
         {0x08, 0x00, 0x1B, 0x4C, 0xEA, 0x16, 0xCA, 0xD3, 0x94, 0x0F, 0x53, 0xEF, 0x61, 0x1B, 0xE5,
          0x84, 0xC4, 0x0F, 0x53, 0xEF, 0x61, 0x1B, 0xE5, 0x84, 0xC4, 0x16, 0xCA, 0xD3, 0x94, 0x08,
          0x02, 0x0F, 0x53, 0x4A, 0x4E, 0x16, 0x7D, 0x00, 0x30, 0x82, 0x52, 0x4D, 0x30, 0x6B, 0x6D,
          0x41, 0x88, 0x4C, 0xE5, 0x97, 0x9F, 0x08, 0x0C, 0x16, 0xCA, 0xD3, 0x94, 0x15, 0xAE, 0x0E,
          0x6B, 0x4C, 0x08, 0x0D, 0x8C, 0xB4, 0xA3, 0x9F, 0xCA, 0x99, 0xCB, 0x8B, 0xC2, 0x97, 0xCC,
          0xAA, 0x84, 0x08, 0x02, 0x0E, 0x7C, 0x73, 0xE2, 0x16, 0xA3, 0xB7, 0xCB, 0x93, 0xD3, 0xB4,
          0xC5, 0xDC, 0x9F, 0x0E, 0x79, 0x3E, 0x06, 0xAE, 0xB1, 0x9D, 0x93, 0xD3, 0x08, 0x0C, 0xBE,
          0xA3, 0x8F, 0x08, 0x88, 0xBE, 0xA3, 0x8D, 0xD3, 0xA8, 0xA3, 0x97, 0xC5, 0x17, 0x89, 0x08,
          0x0D, 0x15, 0xD2, 0x08, 0x01, 0x93, 0xC8, 0xAA, 0x8F, 0x0E, 0x61, 0x1B, 0x99, 0xCB, 0x0E,
          0x4E, 0xBA, 0x9F, 0xA1, 0xAE, 0x93, 0xA8, 0xA0, 0x08, 0x02, 0x08, 0x0C, 0xE2, 0x16, 0xA3,
          0xB7, 0xCB, 0x0F, 0x4F, 0xE1, 0x80, 0x05, 0xEC, 0x60, 0x8D, 0xEA, 0x06, 0xD3, 0xE6, 0x0F,
          0x8A, 0x00, 0x30, 0x44, 0x65, 0xB9, 0xE4, 0xFE, 0xE7, 0xC2, 0x06, 0xCB, 0x82}},
        {"all features",
         {0x0041, 0x00DF, 0x0401, 0x015F, 0x00DF, 0x01DF, 0xF000, 0x10FFFF, 0x000D, 0x000A, 0x0041, 0x00DF,
          0x0401, 0x015F, 0x00DF, 0x01DF, 0xF000, 0x10FFFF},
         {0x41, 0xDF, 0x12, 0x81, 0x03, 0x5F, 0x10, 0xDF, 0x1B, 0x03, 0xDF, 0x1C,
          0x88, 0x80, 0x0B, 0xBF, 0xFF, 0xFF, 0x0D, 0x0A, 0x41, 0x10, 0xDF, 0x12,
          0x81, 0x03, 0x5F, 0x10, 0xDF, 0x13, 0xDF, 0x14, 0x80, 0x15, 0xFF}},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        unistring expected = FromCodePoints(s.text);
        unistring out;
        ASSERT_TRUE(DecodePlain(s.bytes, out));
        EXPECT_EQ(out, expected);
        // Our own bytes for the same text must come back the same, whatever they are.
        unistring again;
        ASSERT_TRUE(DecodePlain(EncodePlain(expected), again));
        EXPECT_EQ(again, expected);
    }
}

TEST(SCSUTest, DecoderAcceptsEveryTag)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<uint32_t> text;
    } cases[] = {
        {"SQ0 control", {0x01, 0x07}, {0x07}},
        {"SQ1 static latin1", {0x02, 0x41}, {0xC1}},
        {"SQ2 dynamic window 2", {0x03, 0x90}, {0x410}},
        {"SCU then UC0", {0x0F, 0x00, 0x41, 0xE0, 0xE9}, {'A', 0xE9}},
        {"UQU", {0x0F, 0xF0, 0xE0, 0x01}, {0xE001}},
        {"UDn", {0x0F, 0xE9, 0x08, 0x80}, {0x400}},
        {"UDX", {0x0F, 0xF1, 0x20, 0x00, 0x81}, {0x10001}},
        {"SDn with high index", {0x18, 0x68, 0x80}, {0xE000}},
        {"SDn fixed 0xF9", {0x18, 0xF9, 0x80}, {0xC0}},
        {"SQU surrogate unit", {0x0E, 0xD8, 0x00}, {0xD800}},
        {"quoted surrogate pair from window above FFFF", {0x0B, 0x00, 0x01, 0x11, 0x01, 0x81}, {0x10081}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unistring out;
        ASSERT_TRUE(DecodePlain(c.bytes, out));
        EXPECT_EQ(out, FromCodePoints(c.text));
    }
}

TEST(SCSUTest, DecoderRejectsMalformedInput)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"reserved SRS", {0x61, 0x0C}},
        {"reserved URS", {0x0F, 0xF2}},
        {"window index 0", {0x18, 0x00}},
        {"reserved window index", {0x19, 0xA8}},
        {"reserved window index F8", {0x0F, 0xE8, 0xF8}},
        {"ends inside SQU", {0x0E, 0x4E}},
        {"ends inside unicode unit", {0x0F, 0x4E}},
        {"ends after SQn", {0x01}},
        {"ends after SDX high byte", {0x0B, 0x20}},
        {"ends after SDn", {0x18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unistring out;
        EXPECT_FALSE(DecodePlain(c.bytes, out));
    }
    // The target keeps what came before the fault.
    unistring out;
    SCSUExpandToUnistring dec(out);
    std::string bad{char('a' ^ SCSU::kMask), char(0x0C ^ SCSU::kMask), char('b' ^ SCSU::kMask)};
    EXPECT_FALSE(dec.NextBytes(bad.data(), 3));
    EXPECT_TRUE(dec.GetError());
    EXPECT_EQ(out, unistring(u"a"));
    EXPECT_FALSE(dec.NextByte(char('c' ^ SCSU::kMask)));
}

TEST(SCSUTest, UnpairedSurrogatesSurviveEncoding)
{
    // A lone surrogate is still a unit of the stored count: it is quoted, never dropped.
    const unistring texts[] = {
        unistring(u"ab\xD800"),
        unistring(u"\xDC00x"),
        unistring(u"\xD800\xD800\xDC00"),
        unistring(u"\x4E00\xDC00\x4E01\x4E02"),
    };
    for (const auto& t : texts) {
        bool ok = false;
        Bytes b = EncodePlain(t, &ok);
        EXPECT_TRUE(ok);
        unistring back;
        ASSERT_TRUE(DecodePlain(b, back));
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(EncodePlain(unistring(u"a\xD800")), (Bytes{0x61, 0x0E, 0xD8, 0x00}));
}

TEST(SCSUTest, RandomTextRoundTrips)
{
    std::mt19937 rng(20261217);
    // Ranges chosen to hit every window kind, Unicode mode, surrogates and ASCII runs.
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E},     {0x00, 0x1F},     {0x80, 0xFF},     {0x100, 0x17F},      {0x370, 0x3FF},
        {0x400, 0x4FF},   {0x2000, 0x206F}, {0x3040, 0x30FF}, {0x4E00, 0x9FFF},    {0xAC00, 0xD7A3},
        {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFF00, 0xFFFF}, {0x10000, 0x10FFFF},
    };
    for (int iteration = 0; iteration < 2000; ++iteration) {
        unistring text;
        unsigned length = rng() % 64;
        unsigned favoured = rng() % std::size(ranges);
        for (unsigned i = 0; i < length; ++i) {
            auto r = ranges[(rng() % 3 == 0) ? rng() % std::size(ranges) : favoured];
            uint32_t c = r.first + rng() % (r.second - r.first + 1);
            if (c > 0xFFFF) {
                c -= 0x10000;
                text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                text.push_back(static_cast<char16_t>(c));
            }
        }
        std::string masked = EncodeMasked(text);
        unistring back;
        SCSUExpandToUnistring dec(back);
        std::istringstream in(masked + "trailing");
        ASSERT_TRUE(dec.RetrieveBytes4Stream(in, static_cast<int>(text.size()))) << "iteration " << iteration;
        ASSERT_EQ(back, text) << "iteration " << iteration;
        // Exactly the text's bytes were consumed.
        EXPECT_EQ(static_cast<size_t>(in.tellg()), masked.size());
    }
}

namespace {

// A front end that hands units out one at a time only (no stretches of memory).
class UnitByUnit : public SCSUCompress
{
public:
    explicit UnitByUnit(const unistring& text) : fText(text) { fUnitCount = UnitByUnit::SetupBuffer(); }
    unsigned SetupBuffer() override { return static_cast<unsigned>(fText.size()); }
    char16_t GetChar(unsigned index) override { return fText[index]; }

private:
    const unistring& fText;
};

std::string Drain(SCSUCompress& enc, unsigned block)
{
    std::string out;
    std::string buffer(block, '\0');
    unsigned produced = 0;
    bool more = true;
    while (more) {
        more = enc.NextBytes(buffer.data(), block, produced);
        out.append(buffer.data(), produced);
    }
    return out;
}

} // namespace

TEST(SCSUTest, WholeBufferRunsGiveTheBytesOfSingleSteps)
{
    std::mt19937 rng(7);
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E}, {0x0A, 0x0D}, {0xC0, 0xFF}, {0x391, 0x3C9}, {0x410, 0x44F},
        {0x3041, 0x30FF}, {0x4E00, 0x4FFF}, {0xAC00, 0xAD00}, {0xE000, 0xE0FF}, {0x1F600, 0x1F64F},
    };
    for (int iteration = 0; iteration < 1500; ++iteration) {
        unistring text;
        const unsigned length = rng() % 300;
        unsigned favoured = rng() % std::size(ranges);
        for (unsigned i = 0; i < length; ++i) {
            if (rng() % 40 == 0) favoured = rng() % std::size(ranges);
            const auto r = ranges[(rng() % 5 == 0) ? rng() % std::size(ranges) : favoured];
            text += FromCodePoints({static_cast<uint32_t>(r.first + rng() % (r.second - r.first + 1))});
        }
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        // Byte by byte through the steps: the reference.
        std::string single;
        {
            SCSUCompressFromUnistring enc(text);
            char c;
            while (enc.NextByte(c))
                single.push_back(c);
        }
        SCSUCompressFromUnistring whole(text);
        EXPECT_EQ(Drain(whole, 256), single);
        EXPECT_EQ(whole.HasComplexUnits(), [&] {
            for (char16_t u : text)
                if (u == 0x0A || u > 0x01A9) return true;
            return false;
        }());
        const unsigned small = 1 + rng() % 5;
        SCSUCompressFromUnistring pieces(text);
        EXPECT_EQ(Drain(pieces, small), single);
        UnitByUnit units(text);
        EXPECT_EQ(Drain(units, 64), single);
        // Decoding the whole buffer at once and byte by byte give the same units.
        unistring a, b;
        SCSUExpandToUnistring all(a);
        ASSERT_TRUE(all.NextBytes(single.data(), static_cast<unsigned>(single.size())) && all.Finish());
        SCSUExpandToUnistring one(b);
        for (char c : single)
            ASSERT_TRUE(one.NextByte(c));
        ASSERT_TRUE(one.Finish());
        EXPECT_EQ(a, text);
        EXPECT_EQ(b, text);
        EXPECT_EQ(all.GetUnitsProduced(), text.size());
        // And into a text buffer, in odd-sized pieces.
        TextBuffer buffer;
        SCSUExpandToText toText(buffer);
        for (size_t at = 0; at < single.size(); at += 7)
            ASSERT_TRUE(toText.NextBytes(single.data() + at, static_cast<unsigned>(std::min<size_t>(7, single.size() - at))));
        ASSERT_TRUE(toText.Finish());
        ASSERT_EQ(buffer.GetLength(), text.size());
    }
}

TEST(SCSUTest, RetrieveStopsAtTextEndForSupplementaryText)
{
    // 600 units from 300 one-byte characters: a reader that took 256 bytes while at least 256
    // units were missing would eat into what follows.
    unistring text;
    for (int i = 0; i < 300; ++i)
        text += u"\xD835\xDC00";
    std::string masked = EncodeMasked(text);
    ASSERT_EQ(masked.size(), 4u + 299u);
    std::istringstream in(masked + "XYZ");
    unistring back;
    SCSUExpandToUnistring dec(back);
    ASSERT_TRUE(dec.RetrieveBytes4Stream(in, static_cast<int>(text.size())));
    EXPECT_EQ(back, text);
    char next = 0;
    in.get(next);
    EXPECT_EQ(next, 'X');
}

TEST(SCSUTest, RetrieveFailsOnShortOrOverlongText)
{
    std::string masked = EncodeMasked(u"hello");
    {
        std::istringstream in(masked.substr(0, 3));
        unistring out;
        SCSUExpandToUnistring dec(out);
        EXPECT_FALSE(dec.RetrieveBytes4Stream(in, 5));
    }
    {
        // A count that ends in the middle of a character made of two units.
        std::string sup = EncodeMasked(u"\xD835\xDC00");
        std::istringstream in(sup);
        unistring out;
        SCSUExpandToUnistring dec(out);
        EXPECT_FALSE(dec.RetrieveBytes4Stream(in, 1));
    }
    {
        // A huge announced count on a short stream neither succeeds nor reserves it all.
        std::istringstream in(masked);
        unistring out;
        SCSUExpandToUnistring dec(out);
        dec.SetSizeExpected(0xFFFFFFF0u);
        EXPECT_LE(out.capacity(), 70000u);
        EXPECT_FALSE(dec.RetrieveBytes4Stream(in, 0x7FFFFFF0));
        EXPECT_EQ(out, unistring(u"hello"));
    }
}

TEST(SCSUTest, NextBytesBlocksAndLimits)
{
    unistring text(u"abc\x4E00\x4E01\x4E02xyz\x0416\x0417");
    std::string whole = EncodeMasked(text);
    for (unsigned cap : {1u, 2u, 3u, 5u, 256u}) {
        SCSUCompressFromUnistring enc(text);
        std::string got;
        std::vector<char> block(cap);
        unsigned produced = 0;
        bool more = true;
        while (more) {
            more = enc.NextBytes(block.data(), cap, produced);
            got.append(block.data(), produced);
        }
        EXPECT_EQ(got, whole) << "capacity " << cap;
        EXPECT_EQ(enc.GetBytesProduced(), whole.size());
    }
    SCSUCompressFromUnistring limited(text, 3);
    EXPECT_EQ(limited.GetUnitCount(), 3u);
    std::ostringstream os;
    limited.CompressNextBytes2Stream(os);
    EXPECT_EQ(os.str(), EncodeMasked(u"abc"));
}

TEST(SCSUTest, ComplexUnitFlag)
{
    struct Case
    {
        const char16_t* text;
        bool complex;
    } cases[] = {{u"plain text", false},
                 {u"\x01A9", false},
                 {u"\x01AA", true},
                 {u"a\nb", true},
                 {u"\xD835\xDC00", true}};
    for (const auto& c : cases) {
        unistring text(c.text);
        SCSUCompressFromUnistring enc(text);
        std::ostringstream os;
        enc.CompressNextBytes2Stream(os);
        EXPECT_EQ(enc.HasComplexUnits(), c.complex);
    }
    // Long runs in one window go through the encoder eight units at a time; the flag must
    // still see each unit, whichever side of U+01A9 the window lies.
    struct Run
    {
        char16_t first;
        char16_t last;
        bool complex;
    } runs[] = {{0x00C0, 0x00FF, false}, {0x0100, 0x017F, false}, {0x0180, 0x01A9, false},
                {0x0190, 0x01AA, true},  {0x01AA, 0x01FF, true},  {0x0391, 0x03C9, true}};
    for (const Run& r : runs) {
        unistring text(u"ab ");
        for (int i = 0; i < 40; ++i)
            text.push_back(static_cast<char16_t>(r.first + i % (r.last - r.first + 1)));
        text += u" cd";
        SCSUCompressFromUnistring enc(text);
        std::ostringstream os;
        enc.CompressNextBytes2Stream(os);
        EXPECT_EQ(enc.HasComplexUnits(), r.complex) << std::hex << static_cast<unsigned>(r.first);
        unistring back;
        SCSUExpandToUnistring dec(back);
        std::istringstream in(os.str());
        ASSERT_TRUE(dec.RetrieveBytes4Stream(in, static_cast<int>(text.size())));
        EXPECT_EQ(back, text);
    }
}

TEST(SCSUTest, StreamFrontEnds)
{
    unistring text(u"Zoë \x0416\x0417 \x4E00\x4E01\x4E02 \xD835\xDC00!");
    // Units added as they come, bytes taken as soon as the encoder gives them.
    SCSUCompressToStream enc;
    std::string bytes;
    for (char16_t u : text) {
        ASSERT_TRUE(enc.AddUnichar(u));
        char c;
        while (enc.NextByte(c))
            bytes.push_back(c);
    }
    SCSUExpandToStream dec;
    unistring back;
    for (char c : bytes) {
        ASSERT_TRUE(dec.NextByte(c));
        char16_t u;
        while (dec.GetUnichar(u))
            back.push_back(u);
    }
    EXPECT_TRUE(dec.Finish());
    EXPECT_EQ(back, text);

    SCSUCompressToStream full;
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(full.AddUnichar(u"abcdefgh"[i]));
    EXPECT_FALSE(full.AddUnichar(u'i'));
    char c;
    ASSERT_TRUE(full.NextByte(c));
    EXPECT_TRUE(full.AddUnichar(u'i'));
}

TEST(SCSUTest, ReStartReusesDecoder)
{
    unistring out;
    SCSUExpandToUnistring dec(out);
    std::string bad{char(0x0C ^ SCSU::kMask)};
    EXPECT_FALSE(dec.NextBytes(bad.data(), 1));
    dec.ReStart();
    std::string good = EncodeMasked(u"\x0416ok");
    EXPECT_TRUE(dec.NextBytes(good.data(), static_cast<unsigned>(good.size())));
    EXPECT_TRUE(dec.Finish());
    EXPECT_EQ(out, unistring(u"\x0416ok"));
    EXPECT_EQ(dec.GetUnitsProduced(), 3u);
}

namespace {

// ICU's converter for the standard scheme: an independent encoder and decoder.
Bytes IcuEncode(const unistring& text)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("SCSU", &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<char> out(text.size() * 4 + 16);
    int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return Bytes(out.begin(), out.begin() + n);
}

unistring IcuDecode(const Bytes& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("SCSU", &status);
    std::vector<char16_t> out(bytes.size() * 2 + 16);
    int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                              &status);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return unistring(out.data(), static_cast<size_t>(n));
}

} // namespace

TEST(SCSUTest, InteroperatesWithICU)
{
    std::mt19937 rng(99);
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E},     {0x80, 0xFF},     {0x100, 0x24F},   {0x370, 0x3FF},      {0x400, 0x52F},
        {0x590, 0x6FF},   {0x900, 0x97F},   {0x2000, 0x21FF}, {0x3000, 0x30FF},    {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3}, {0xE000, 0xF8FF}, {0xFE70, 0xFFFD}, {0x10000, 0x10FFFF}, {0x09, 0x0D},
    };
    for (int iteration = 0; iteration < 1500; ++iteration) {
        unistring text;
        unsigned length = 1 + rng() % 80;
        unsigned a = rng() % std::size(ranges), b = rng() % std::size(ranges);
        for (unsigned i = 0; i < length; ++i) {
            auto r = ranges[rng() % 4 == 0 ? b : a];
            uint32_t c = r.first + rng() % (r.second - r.first + 1);
            if (c > 0xFFFF) {
                c -= 0x10000;
                text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                text.push_back(static_cast<char16_t>(c));
            }
        }
        // ICU's choices of windows and modes differ from ours: we must read them all.
        unistring ours;
        ASSERT_TRUE(DecodePlain(IcuEncode(text), ours)) << iteration;
        ASSERT_EQ(ours, text) << iteration;
        // And what we write, unmasked, is standard SCSU that ICU reads back.
        ASSERT_EQ(IcuDecode(EncodePlain(text)), text) << iteration;
    }
}

TEST(SCSUTest, StreamEncoderWithFullRingProtocol)
{
    // Units are offered until the ring is full, then one byte is taken and the unit offered
    // again; the rest is flushed at the end. Whatever the look-ahead, the text comes back.
    std::mt19937 rng(5);
    for (int iteration = 0; iteration < 300; ++iteration) {
        unistring text;
        for (unsigned i = rng() % 100; i > 0; --i) {
            switch (rng() % 4) {
            case 0:
                text.push_back(static_cast<char16_t>('a' + rng() % 26));
                break;
            case 1:
                text.push_back(static_cast<char16_t>(0x4E00 + rng() % 100));
                break;
            case 2:
                text.push_back(static_cast<char16_t>(0x410 + rng() % 32));
                break;
            default:
                text += u"\xD83D\xDE00";
                break;
            }
        }
        SCSUCompressToStream enc;
        std::ostringstream out;
        for (char16_t u : text) {
            while (!enc.AddUnichar(u)) {
                char c;
                ASSERT_TRUE(enc.NextByte(c));
                out.put(c);
            }
        }
        enc.CompressNextBytes2Stream(out);
        ASSERT_FALSE(enc.GetError());
        EXPECT_EQ(enc.GetUnitCount(), text.size());
        unistring back;
        SCSUExpandToUnistring dec(back);
        std::string bytes = out.str();
        ASSERT_TRUE(dec.NextBytes(bytes.data(), static_cast<unsigned>(bytes.size())) && dec.Finish());
        ASSERT_EQ(back, text) << iteration;
    }
}

namespace {

// Text drawn from ranges that reach every window kind, Unicode mode and surrogates.
unistring RandomText(std::mt19937& rng, unsigned length)
{
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E},     {0x00, 0x1F},     {0x80, 0xFF},     {0x400, 0x4FF},      {0x3040, 0x30FF},
        {0x4E00, 0x9FFF}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0x10000, 0x10FFFF},
    };
    unistring text;
    const unsigned favoured = rng() % std::size(ranges);
    while (text.size() < length) {
        auto r = ranges[(rng() % 3 == 0) ? rng() % std::size(ranges) : favoured];
        const uint32_t c = r.first + rng() % (r.second - r.first + 1);
        text += FromCodePoints({c});
    }
    return text;
}

std::string Drain(SCSUCompress& enc)
{
    std::ostringstream os;
    enc.CompressNextBytes2Stream(os);
    return os.str();
}

// A UTF-16 source that seeks anywhere and can stop giving units at a chosen place.
class UnitBuffer : public std::basic_streambuf<char16_t>
{
public:
    UnitBuffer(std::u16string text, size_t failAt) : fText(std::move(text)), fFailAt(failAt) { Place(0); }

protected:
    int_type underflow() override
    {
        const size_t at = static_cast<size_t>(gptr() - eback());
        if (at >= std::min(fText.size(), fFailAt)) return traits_type::eof();
        setg(eback(), gptr(), fText.data() + std::min(fText.size(), fFailAt));
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? static_cast<off_type>(gptr() - eback())
                                                          : static_cast<off_type>(fText.size());
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        const off_type p = static_cast<off_type>(pos);
        if (p < 0 || p > static_cast<off_type>(fText.size())) return pos_type(off_type(-1));
        Place(static_cast<size_t>(p));
        return pos;
    }

private:
    void Place(size_t pos) { setg(fText.data(), fText.data() + pos, fText.data() + pos); }
    std::u16string fText;
    size_t fFailAt;
};

struct UnitBufferHolder
{
    UnitBufferHolder(std::u16string text, size_t failAt) : buffer(std::move(text), failAt) {}
    UnitBuffer buffer;
};

class UnitShim : private UnitBufferHolder, public IUnicodeStreamShim
{
public:
    UnitShim(std::u16string text, size_t failAt)
        : UnitBufferHolder(std::move(text), failAt), IUnicodeStreamShim(&buffer)
    {
    }
};

Text Styled(const unistring& units)
{
    Text t(units);
    for (unsigned i = 0; i + 1 < units.size(); i += 2) {
        CharacterStyle s;
        s.fSize = static_cast<uint16_t>(9 + i % 7);
        s.fMask = BaseCharacterStyle::Mask::kSize;
        t.SetStyle(s, Text::kSetStyle_ApplyNoBase, i, 1);
    }
    return t;
}

unistring Units(const TextBuffer& b)
{
    unistring out;
    b.Get(out, 0, b.GetLength());
    return out;
}

} // namespace

TEST(SCSUTest, TextFrontEndsEncodeLikeTheStringOne)
{
    std::mt19937 rng(1217);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const unistring text = RandomText(rng, rng() % 80);
        const unsigned length = static_cast<unsigned>(text.size());
        for (unsigned limit : {0u, 1u, length / 2, length, length + 5}) {
            SCOPED_TRACE(testing::Message() << "iteration " << iteration << " limit " << limit);
            SCSUCompressFromUnistring reference(text, limit);
            const std::string expected = Drain(reference);

            TextBuffer buffer;
            buffer.Set(text.data(), length);
            // Move the gap into the middle so the encoder reads across it.
            buffer.Insert(u"", length / 3, 0);
            buffer.Insert(u"x", length / 3, 1);
            buffer.Delete(length / 3, 1);
            SCSUCompressFromText fromBuffer(buffer, limit);
            EXPECT_EQ(fromBuffer.GetUnitCount(), reference.GetUnitCount());
            EXPECT_EQ(Drain(fromBuffer), expected);
            EXPECT_FALSE(fromBuffer.SourceFailed());

            const Text styled = Styled(text);
            SCSUCompressFromText fromText(styled, limit);
            EXPECT_EQ(fromText.GetUnitCount(), reference.GetUnitCount());
            EXPECT_EQ(Drain(fromText), expected);
        }
    }
}

TEST(SCSUTest, TextFrontEndReadsAStreamedBufferWindowByWindow)
{
    std::mt19937 rng(99);
    const unistring text = RandomText(rng, 150000);
    SCSUCompressFromUnistring reference(text);
    const std::string expected = Drain(reference);

    RefCountedObjPtr<IUnicodeStreamShim> stream(new UnitShim(text, text.size()));
    TextBuffer streamed;
    ASSERT_EQ(streamed.Reset(stream).GetCode(), 0);
    SCSUCompressFromText enc(streamed);
    EXPECT_EQ(enc.GetUnitCount(), text.size());
    EXPECT_EQ(Drain(enc), expected);
    EXPECT_FALSE(enc.SourceFailed());
    EXPECT_FALSE(streamed.IsFullyLoaded());

    // A source that stops half-way: the encoder says so instead of passing zeros off as text.
    RefCountedObjPtr<IUnicodeStreamShim> failing(new UnitShim(text, 70000));
    TextBuffer broken;
    ASSERT_EQ(broken.Reset(failing).GetCode(), 0);
    SCSUCompressFromText partial(broken);
    const std::string cut = Drain(partial);
    EXPECT_TRUE(partial.SourceFailed());
    EXPECT_TRUE(partial.GetError());
    EXPECT_LT(cut.size(), expected.size());
    // Written as a stored text, the failure marks the stream bad.
    StringSwapStream out;
    SCSUCompressFromText again(broken);
    out.InternalSCSUCompress(again);
    EXPECT_FALSE(out.SwapOStream::StreamGood());
}

TEST(SCSUTest, TextTargetsExpandAndDropStyles)
{
    std::mt19937 rng(4242);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const unistring text = RandomText(rng, rng() % 3000);
        SCOPED_TRACE(iteration);
        const std::string masked = EncodeMasked(text);

        TextBuffer buffer;
        buffer.Set(u"old", 3);
        {
            SCSUExpandToText dec(buffer);
            EXPECT_EQ(buffer.GetLength(), 0u);
            std::istringstream in(masked + "after");
            ASSERT_TRUE(dec.RetrieveBytes4Stream(in, static_cast<int>(text.size())));
            EXPECT_EQ(static_cast<size_t>(in.tellg()), masked.size());
        }
        EXPECT_EQ(Units(buffer), text);

        Text styled = Styled(unistring(u"old styled text"));
        ASSERT_GT(styled.CountCharacterStyleRuns(), 0u);
        {
            SCSUExpandToText dec(styled);
            ASSERT_TRUE(dec.NextBytes(masked.data(), static_cast<unsigned>(masked.size())));
            ASSERT_TRUE(dec.Finish());
        }
        EXPECT_EQ(Units(styled.GetBuffer()), text);
        EXPECT_EQ(styled.CountCharacterStyleRuns(), 0u);
    }
}

TEST(SCSUTest, TextTargetsTrustNoAnnouncedSize)
{
    // A count from hostile bytes reserves one window at most, and a restart empties the target.
    TextBuffer buffer;
    SCSUExpandToText dec(buffer);
    dec.SetSizeExpected(0xFFFFFFF0u);
    EXPECT_LE(buffer.GetCapacity(), TextBuffer::kMaxWindow + 64);
    const std::string masked = EncodeMasked(u"abc\u0416\u4E00");
    ASSERT_TRUE(dec.NextBytes(masked.data(), static_cast<unsigned>(masked.size())));
    ASSERT_TRUE(dec.Finish());
    EXPECT_EQ(Units(buffer), unistring(u"abc\u0416\u4E00"));
    dec.ReStart();
    EXPECT_EQ(buffer.GetLength(), 0u);

    // Bytes that go bad part-way: what was decoded before the fault reaches the target.
    Text text;
    {
        SCSUExpandToText bad(text);
        std::string bytes = EncodeMasked(u"good");
        bytes.push_back(static_cast<char>(0x0C ^ SCSU::kMask));
        bytes += EncodeMasked(u"lost");
        EXPECT_FALSE(bad.NextBytes(bytes.data(), static_cast<unsigned>(bytes.size())));
        EXPECT_FALSE(bad.Finish());
    }
    EXPECT_EQ(Units(text.GetBuffer()), unistring(u"good"));
}
