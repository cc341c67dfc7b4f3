#include "Vireo/Support/Types.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

QuadChar Q(const char* s)
{
    return QuadChar(s[0], s[1], s[2], s[3]);
}

std::string Text(const QuadChar& q)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(q.GetByte(i)));
    return s;
}

// Every named code (atoms included), written from the tables of codes.
const char* const kAllCodes[] = {
    "FILE", "file", "ZLIB", "zlib", "FLDR", "fldr", "JPEG", "jpeg", "PNGf", "pngF", "GIFf",     "gifF",
    "BMPf", "bmpF", "TIFF", "tiff", "PICT", "pict", "qtif", "QTIF", ".SGI", ".sgi", "TPIC",     "tpic",
    "JP2 ", "jp2 ", "PNTG", "pntg", "8BPS", "8bps", "FPix", "fpIX", "META", "meta", "EPS ",     "eps ",
    "EPSF", "epsf", "MOV ", "mov ", "WMV ", "wmv ", "MPEG", "mpeg", "MPG4", "mpg4", "AVI ",     "avi ",
    "M4V ", "m4v ", "MP3 ", "mp3 ", "WAV ", "wav ", "AU  ", "au  ", "AIFF", "aiff", "M4A ",     "m4a ",
    "WMA ", "wma ", "PDF ", "pdf ", "HTML", "html", "SIZE", "DPI_", "ROT8", "FRM#", "BAR#",     "BART",
    "FNAM", "SIGN", "FORK", "snd ", "EMBO", "XMLO", "XML2", "XMLD", "METO", "moov", "MooV",     "GLPH",
    "DIB ", "EMF+", "MPG3", "SVG ", "XLS ", "XLSX", "XLS8", "QK7 ", "USR7", "QKSL", "QK12",     "QBSL",
    "QBUR", "CSV ", "TAB ", "TSV ", "MERG", "TEXT", "APPL", "REMO", "ENCR", "TEMP", "MAIN",     "main",
    "VQLx", "WEBV", "CHRT", "Ukno", "ftyp", "moov", "mvhd", "mdat", "udta", "meta", "ilst",     "data",
    "@nam", "@ART", "@alb", "@day", "trkn", "trkc", "@gen", "gnre", "@wrt", "covr", "\0\0\0\0", "ABCD",
    "jpg ", "Jpeg"};

QuadChar Code(const char* s)
{
    return s[0] == 0 ? QuadChar() : Q(s);
}

unistring U(const char16_t* s)
{
    return unistring(s);
}

} // namespace

TEST(TypesTest, ValueAndOrder)
{
    EXPECT_EQ(QuadChar::kType_JPEG.GetValue(), 0x4A504547u);
    EXPECT_EQ(QuadChar::FromValue(0x4A504547u), QuadChar::kType_JPEG);
    const unsigned char stored[] = {'P', 'N', 'G', 'f'};
    EXPECT_EQ(QuadChar::FromBytes(stored), QuadChar::kType_PNG);
    unsigned char out[4];
    QuadChar::kType_AU.WriteBytes(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "AU  ");
    EXPECT_EQ(QuadChar::kAtom_Title.GetByte(0), 0x40);
    EXPECT_EQ(QuadChar::kType_None.GetValue(), 0u);
    EXPECT_EQ(QuadChar::kType_Unknown, Q("Ukno"));

    EXPECT_LT(Q("8BPS"), Q("AIFF"));
    EXPECT_LT(Q("AIFF"), Q("JPEG"));
    EXPECT_LT(Q("JPEG"), Q("jpeg"));
    EXPECT_LT(Q("zzzz"), QuadChar::FromValue(0xA9000000u)); // bytes compare unsigned
    EXPECT_NE(Q("JPEG"), Q("JPEg"));

    unistring text = QuadChar::FromValue(0xA96E616Du).GetQuadAsText();
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text, U(u"\u00A9nam"));
}

TEST(TypesTest, GroupsMatchTheirMembers)
{
    const std::vector<std::string> natives = {"JP2 ", "8BPS", "FPix", "qtif", ".SGI", "TPIC",
                                              "PNTG", "JPEG", "GIFf", "PNGf", "BMPf", "TIFF"};
    const std::vector<std::string> videos = {"MOV ", "WMV ", "MPEG", "MPG4", "AVI ", "M4V "};
    const std::vector<std::string> audios = {"MP3 ", "WAV ", "AU  ", "AIFF", "M4A ", "WMA "};
    const std::vector<std::string> core = {"JPEG", "GIFf", "PNGf", "BMPf", "TIFF"};
    const std::vector<std::string> embedded = {
        "FILE", "ZLIB", "FLDR", "JPEG", "PNGf", "GIFf", "BMPf", "TIFF", "PICT", "qtif", ".SGI",
        "TPIC", "JP2 ", "PNTG", "8BPS", "FPix", "META", "EPS ", "EPSF", "MOV ", "WMV ", "MPEG",
        "MPG4", "AVI ", "M4V ", "MP3 ", "WAV ", "AU  ", "AIFF", "M4A ", "WMA ", "PDF ", "HTML"};
    const std::vector<std::string> remote = {
        "file", "zlib", "fldr", "jpeg", "pngF", "gifF", "bmpF", "tiff", "pict", "QTIF", ".sgi",
        "tpic", "jp2 ", "pntg", "8bps", "fpIX", "meta", "eps ", "epsf", "mov ", "wmv ", "mpeg",
        "mpg4", "avi ", "m4v ", "mp3 ", "wav ", "au  ", "aiff", "m4a ", "wma ", "pdf ", "html"};
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Group
    {
        const char* name;
        bool (QuadChar::*test)() const;
        std::vector<std::string> members;
    };
    const Group groups[] = {
        {"file", &QuadChar::IsFileType, {"FILE", "ZLIB"}},
        {"image",
         &QuadChar::IsImageType,
         {"JPEG", "GIFf", "PICT", "PNGf", "BMPf", "DIB ", "TIFF", "META", "EPS ", "EPSF", "JP2 ", "PDF ",
          "8BPS", "FPix", "qtif", ".SGI", "TPIC", "PNTG", "SVG "}},
        {"core image", &QuadChar::IsCoreImageType, core},
        {"mac", &QuadChar::IsImageTypeSupportedOnMac,
         plus(core, {"TPIC", ".SGI", "qtif", "FPix", "8BPS", "JP2 ", "PDF ", "PNTG"})},
        {"windows", &QuadChar::IsImageTypeSupportedOnWindows, core},
        {"native", &QuadChar::IsNativelySupportedImageType, natives},
        {"native or pdf", &QuadChar::IsNativelySupportedImageOrPDF, plus(natives, {"PDF "})},
        {"glyph", &QuadChar::IsGlyphType, {"SVG ", "PNGf"}},
        {"video", &QuadChar::IsVideoType, videos},
        {"audio", &QuadChar::IsAudioType, audios},
        {"interactive", &QuadChar::IsInteractiveType, plus(plus(videos, audios), {"HTML", "PDF "})},
        {"remotable", &QuadChar::IsRemotableType, embedded},
        {"remote", &QuadChar::IsRemoteType, remote},
        {"supporting",
         &QuadChar::IsSupportingType,
         {"SIGN", "FNAM", "FORK", "FRM#", "ROT8", "DPI_", "SIZE", "REMO", "ENCR", "GLPH"}},
        {"reserved", &QuadChar::IsReservedType, plus(remote, {"REMO", "ENCR", "main", "SIGN"})},
        {"crc", &QuadChar::IsExcludedFromCRC, plus(remote, {"ENCR", "GLPH"})},
    };
    for (const Group& g : groups) {
        const std::set<std::string> members(g.members.begin(), g.members.end());
        for (const char* s : kAllCodes) {
            const QuadChar q = Code(s);
            EXPECT_EQ((q.*g.test)(), members.count(Text(q)) == 1) << g.name << " '" << Text(q) << "'";
        }
    }
    for (const char* s : kAllCodes) {
        const std::string t = Text(Code(s));
        const bool never = t == "EMBO" || t == "snd " || t == "XMLO" || t == "XML2";
        EXPECT_EQ(Code(s).IsExportableType(), !never) << t;
    }
    EXPECT_EQ(QuadChar::sNativelySupportedImageTypes.size(), 12u);
    EXPECT_EQ(QuadChar::sVideoTypes.size(), 6u);
    EXPECT_EQ(QuadChar::sAudioTypes.size(), 6u);
    for (const auto& s : natives)
        EXPECT_EQ(QuadChar::sNativelySupportedImageTypes.count(Q(s.c_str())), 1u);
    for (const auto& s : videos)
        EXPECT_EQ(QuadChar::sVideoTypes.count(Q(s.c_str())), 1u);
    for (const auto& s : audios)
        EXPECT_EQ(QuadChar::sAudioTypes.count(Q(s.c_str())), 1u);
}

// Each remote form is its embedded type with every letter's case swapped.
TEST(TypesTest, RemotePairs)
{
    int pairs = 0;
    for (const char* s : kAllCodes) {
        const QuadChar q = Code(s);
        const QuadChar remote = q.GetRemoteQuad();
        if (remote == QuadChar::kType_None) continue;
        ++pairs;
        std::string swapped = Text(q);
        for (char& c : swapped)
            c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
        EXPECT_EQ(Text(remote), swapped);
        EXPECT_EQ(remote.GetEmbeddedQuad(), q);
        EXPECT_EQ(remote.GetRemoteQuad(), QuadChar::kType_None);
        EXPECT_EQ(remote.GetPriority(), -1);
    }
    EXPECT_EQ(pairs, 33);
    EXPECT_EQ(Q("qtif").GetRemoteQuad(), Q("QTIF"));
    EXPECT_EQ(Q("QTIF").GetRemoteQuad(), QuadChar::kType_None);
    EXPECT_EQ(Q("QTIF").GetEmbeddedQuad(), Q("qtif"));
    EXPECT_EQ(Q("JPEG").GetEmbeddedQuad(), QuadChar::kType_None);
}

TEST(TypesTest, FileExtensionsWritten)
{
    const std::pair<const char*, const char16_t*> cases[] = {
        {"CSV ", u""},       {"FILE", u""},       {"TEXT", u""},     {"jpeg", u""},     {"META", u".wmf"},
        {"METO", u".wmf"},   {"QK12", u".qbd12"}, {"JPEG", u".jpg"}, {"HTML", u".htm"}, {"AIFF", u".aif"},
        {"FLDR", u".xar"},   {"TSV ", u".tsv"},   {"TAB ", u""},     {"SVG ", u".svg"}, {"MERG", u".mer"},
        {"QBSL", u".qbdsl"}, {"QBUR", u".qbdur"}, {"XLSX", u""},     {"SIZE", u""},
    };
    for (const auto& [code, ext] : cases)
        EXPECT_EQ(Q(code).GetFileExtension(), U(ext)) << code;
}

TEST(TypesTest, TypeFromFileExtension)
{
    struct Case
    {
        const char16_t* ext;
        bool fileIfUnknown;
        QuadChar expected;
    };
    const Case cases[] = {
        {u"jpg", false, Q("JPEG")},
        {u".jpg", false, Q("JPEG")},
        {u".JPG", false, Q("JPEG")},
        {u"jfif", false, Q("JPEG")},
        {u"JPEG", false, Q("JPEG")},
        {u"JPEGX", false, Q(".JPE")},
        {u"html", false, Q("HTML")},
        {u".Json", false, Q("TEXT")},
        {u"docx", true, Q("FILE")},
        {u"docx", false, Q(".doc")},
        {u".", false, Q(".???")},
        {u"", false, Q(".???")},
        {u"ai", false, Q(".ai?")},
        {u"xls", false, Q("XLS ")},
        {u".xlsx", false, Q("XLSX")},
        {u"qbd12", false, Q("QK12")},
        {u"tsv", false, Q("TSV ")},
        {u"WAVE", false, Q("WAV ")},
        {u"emf", false, Q("META")},
        {u"qt", false, Q("MOV ")},
        {u"dib", false, Q("BMPf")},
        {u"xar", false, Q(".xar")},
        {u"fpix", true, Q("FPix")},
        {u"log", true, Q("TEXT")},
        {u"usr", false, Q("USR7")},
        // Only the low byte of a character above U+00FF goes into a built code.
        {u"\u0141ab", false, QuadChar('.', 0x41, 'a', 'b')},
        // The Kelvin sign lower-cases to k, as the string comparison does.
        {u".m\u212A", false, QuadChar('.', 'm', 0x2A, '?')},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Text(QuadChar::GetTypeFromFileExtension(U(cases[i].ext), cases[i].fileIfUnknown)),
                  Text(cases[i].expected))
            << "case " << i;
}

TEST(TypesTest, TypeFromMime)
{
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"IMAGE/PNG", "PNGf"},
        {u"audio/mp4", "MPG4"},
        {u"video/mp4", "MPG4"},
        {u"application/ld+JSON", "TEXT"},
        {u"application/XHTML+xml", "TEXT"},
        {u"application/zip", "FILE"},
        {u"text/plain", "TEXT"},
        {u"Text/csv", "TEXT"},
        {u"text/html", "HTML"},
        {u"image/webp", "FILE"},
        {u"png", "FILE"},
        {u"", "FILE"},
        {u"image/png; charset=binary", "FILE"},
        {u"image/vnd.adobe.photoshop", "8BPS"},
        {u"audio/x-ms-wma", "WMA "},
        {u"image/pjpeg", "JPEG"},
        {u"application/pdf", "PDF "},
        {u"application/postscript", "EPS "},
        {u"video/x-msvideo", "AVI "},
    };
    for (const auto& [mime, code] : cases)
        EXPECT_EQ(Text(QuadChar::GetTypeFromMime(U(mime))), code);
}

TEST(TypesTest, Priorities)
{
    const std::pair<const char*, int> cases[] = {
        {"SIZE", -1}, {"jpeg", -1}, {"GLPH", -1}, {"MOV ", 0}, {"FILE", 0},
        {"BMPf", 1},  {"PDF ", 1},  {"TIFF", 2},  {"META", 2}, {"GIFf", 3},
        {"PNGf", 4},  {"PICT", 5},  {"DIB ", 5},  {"JPEG", 6}, {"SVG ", 0},
    };
    for (const auto& [code, rank] : cases)
        EXPECT_EQ(Q(code).GetPriority(), rank) << code;
    EXPECT_EQ(QuadChar::kType_None.GetPriority(), 7);
    EXPECT_TRUE(Q("main").IsReservedType());
    EXPECT_FALSE(Q("MAIN").IsReservedType());
}

TEST(TypesTest, SecureClearWipesTheWholeBuffer)
{
    std::string secret;
    secret.reserve(100);
    secret.assign(100, 'k');
    secret.resize(3);
    const size_t capacity = secret.capacity();
    const char* buffer = secret.data();
    SecureClear(secret);
    EXPECT_EQ(secret.size(), 0u);
    EXPECT_EQ(secret.capacity(), capacity);
    EXPECT_EQ(secret.data(), buffer);
    for (size_t i = 0; i < capacity; ++i)
        ASSERT_EQ(buffer[i], 0) << i;

    std::string small("pin");
    SecureClear(small);
    EXPECT_TRUE(small.empty());
    for (size_t i = 0; i < small.capacity(); ++i)
        ASSERT_EQ(small.data()[i], 0) << i;
}
