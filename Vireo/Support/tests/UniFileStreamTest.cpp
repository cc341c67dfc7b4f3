#include "Vireo/Support/UniFileStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

namespace fs = std::filesystem;
using namespace Vireo;

namespace {

class UniFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Thread::InitializeSupport(); // sets up the encoding table
        std::string pattern = (fs::temp_directory_path() / "vireo-unifile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(fRoot, ec);
        Thread::ShutdownSupport();
    }

    std::string Posix(const std::string& name) const { return fRoot + "/" + name; }
    UniversalPath PathOf(const std::string& name) const
    {
        UniversalPath path;
        path.SetCommandLineFormat(unistring(Posix(name), Unicode::kEncoding_UTF8), false);
        return path;
    }
    void WriteBytes(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(Posix(name), std::ios::binary) << bytes;
    }
    std::string ReadBytes(const std::string& name) const
    {
        std::ifstream in(Posix(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes text through a new stream in encoding into the named file; returns the file's bytes.
    std::string WriteThrough(const std::string& name, Unicode::Encoding encoding, const std::u16string& text)
    {
        if (!fs::exists(Posix(name))) WriteBytes(name, ""); // attaching opens, it does not create
        File file(PathOf(name));
        {
            unifileostream out;
            EXPECT_TRUE(out.usefile(&file, encoding));
            out << text;
            out.flush();
            EXPECT_TRUE(out.good());
        }
        EXPECT_FALSE(file.IsOpen()); // the stream opened it, so it closed it
        return ReadBytes(name);
    }

    std::string fRoot;
};

TEST_F(UniFileStreamTest, NewFilesGetTheirMarkAndTextInTheEncoding)
{
    struct Case
    {
        Unicode::Encoding encoding;
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {Unicode::kEncoding_UTF8, u"ab",
         "\xEF\xBB\xBF"
         "ab"},
        {Unicode::kEncoding_UTF16Host, u"ab",
         std::string("\xFF\xFE"
                     "a\0b\0",
                     6)},
        {Unicode::kEncoding_ISOLatin1, u"\u00E9", "\xE9"},
        {Unicode::kEncoding_ISOLatin1, u"\u20AC", " "},
        {Unicode::kEncoding_UTF8, u"\U0001F600", "\xEF\xBB\xBF\xF0\x9F\x98\x80"},
        // A pair split by the 32-unit work area still becomes one character.
        {Unicode::kEncoding_UTF8, std::u16string(31, u'x') + u"\U0001F600",
         "\xEF\xBB\xBF" + std::string(31, 'x') + "\xF0\x9F\x98\x80"},
        {Unicode::kEncoding_UTF8,
         u"\xD800"
         "a",
         "\xEF\xBB\xBF a"},
        {Unicode::kEncoding_ISOLatin1, u"\U0001F600", " "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "new" + std::to_string(n++);
        EXPECT_EQ(WriteThrough(name, c.encoding, c.text), c.bytes) << name;
    }
}

TEST_F(UniFileStreamTest, ExistingFilesAreContinuedWithoutASecondMark)
{
    WriteBytes("utf8", "\xEF\xBB\xBF"
                       "1234567");
    EXPECT_EQ(WriteThrough("utf8", Unicode::kEncoding_UTF8, u"c"), "\xEF\xBB\xBF"
                                                                   "1234567c");

    WriteBytes("utf16", std::string("\xFF\xFE"
                                    "A\0",
                                    4));
    EXPECT_EQ(WriteThrough("utf16", Unicode::kEncoding_UTF8, u"c"), std::string("\xFF\xFE"
                                                                                "A\0c\0",
                                                                                6));

    WriteBytes("one", "Z");
    EXPECT_EQ(WriteThrough("one", Unicode::kEncoding_UTF8, u"c"), "Zc");
}

TEST_F(UniFileStreamTest, ReadsUnitsWithPutBack)
{
    WriteBytes("in", std::string("\xFF\xFE"
                                 "A\0",
                                 4));
    File file(PathOf("in"));
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, Unicode::kEncoding_UTF16Host));
    std::basic_istream<char16_t> in(&buffer);
    EXPECT_EQ(in.get(), 0xFEFF);
    EXPECT_EQ(in.get(), u'A');
    EXPECT_EQ(in.get(), std::char_traits<char16_t>::eof());
    in.clear();
    EXPECT_TRUE(in.putback(u'A'));
    EXPECT_EQ(in.get(), u'A');
}

TEST_F(UniFileStreamTest, PutBackSurvivesTheWorkAreaWrapping)
{
    std::u16string text;
    for (int i = 0; i < 100; ++i)
        text.push_back(static_cast<char16_t>(u'A' + i % 26));
    WriteThrough("long", Unicode::kEncoding_UTF16Host, text);
    File file(PathOf("long"));
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, Unicode::kEncoding_UTF16Host));
    std::basic_istream<char16_t> in(&buffer);
    in.get(); // the mark
    std::u16string got;
    for (int i = 0; i < 100; ++i) {
        got.push_back(static_cast<char16_t>(in.get()));
        if (i % 7 == 6) { // step back over up to four units and read them again
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(in.unget()) << i;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(in.get(), got[got.size() - 3 + k]) << i;
        }
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(in.get(), std::char_traits<char16_t>::eof());
}

TEST_F(UniFileStreamTest, EveryEncodingRoundTrips)
{
    // The stream's bytes, decoded, must give what a whole-text conversion gives.
    const std::u16string text = u"Hello, World 0123 (x+y)";
    for (int e = 0; e < Unicode::kEncoding_Count; ++e) {
        const auto encoding = static_cast<Unicode::Encoding>(e);
        const std::string name = "enc" + std::to_string(e);
        std::string bytes = WriteThrough(name, encoding, text);
        if (encoding == Unicode::kEncoding_UTF16Host) {
            File file(PathOf(name));
            unifilestreambuffer buffer;
            ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, encoding));
            std::basic_istream<char16_t> in(&buffer);
            std::u16string back;
            for (auto c = in.get(); c != std::char_traits<char16_t>::eof(); c = in.get())
                back.push_back(static_cast<char16_t>(c));
            EXPECT_EQ(back, u"\uFEFF" + text);
            continue;
        }
        if (encoding == Unicode::kEncoding_UTF8) {
            ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
            bytes.erase(0, 3);
        }
        char direct[256];
        unsigned directSize = sizeof direct;
        ASSERT_EQ(
            Unicode::ConvertFromUTF16(direct, &directSize, text.data(), unsigned(text.size()), encoding), 0);
        EXPECT_EQ(bytes, std::string(direct, directSize)) << "encoding " << e;
        std::vector<char16_t> units(bytes.size() * 2 + 8);
        unsigned count = unsigned(units.size());
        ASSERT_EQ(
            Unicode::ConvertToUTF16(units.data(), &count, bytes.data(), unsigned(bytes.size()), encoding), 0);
        std::vector<char16_t> directUnits(directSize * 2 + 8);
        unsigned directCount = unsigned(directUnits.size());
        ASSERT_EQ(Unicode::ConvertToUTF16(directUnits.data(), &directCount, direct, directSize, encoding), 0);
        EXPECT_EQ(std::u16string(units.data(), count), std::u16string(directUnits.data(), directCount))
            << "encoding " << e;
    }
}

TEST_F(UniFileStreamTest, ReadWriteAndSeekInUTF16)
{
    WriteBytes("mixed", "");
    File file(PathOf("mixed"));
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in | std::ios_base::out, Unicode::kEncoding_UTF16Host));
    std::basic_iostream<char16_t> io(&buffer);
    io.write(u"abcdef", 6);
    ASSERT_TRUE(io.good());
    io.seekg(4); // past the mark and "a"
    EXPECT_EQ(io.get(), u'b');
    EXPECT_EQ(io.get(), u'c');
    EXPECT_EQ(io.peek(), u'd');
    // Writing after reading continues where the reader stands, over "d".
    io.put(u'X');
    io.flush();
    io.seekg(0, std::ios_base::end);
    EXPECT_EQ(static_cast<long>(io.tellg()), 14);
    io.seekg(-4, std::ios_base::cur);
    EXPECT_EQ(io.get(), u'e');
    EXPECT_EQ(ReadBytes("mixed"), std::string("\xFF\xFE"
                                              "a\0b\0c\0X\0e\0f\0",
                                              14));
    // No seeking in 8-bit encodings or without a file.
    unifilestreambuffer empty;
    EXPECT_EQ(static_cast<long>(empty.pubseekpos(0)), -1);
}

TEST_F(UniFileStreamTest, UnbufferedWritesAndReattaching)
{
    WriteBytes("first", "");
    WriteBytes("second", "");
    File first(PathOf("first"));
    File second(PathOf("second"));
    unifileostream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    ASSERT_TRUE(out.usefile(&first, Unicode::kEncoding_UTF8));
    out << u'a';
    EXPECT_EQ(ReadBytes("first"), "\xEF\xBB\xBF"
                                  "a"); // written at once
    ASSERT_TRUE(out.usefile(&second, Unicode::kEncoding_ISOLatin1));
    EXPECT_FALSE(first.IsOpen());
    out << u"\u00E9t\u00E9";
    ASSERT_TRUE(out.usefile(nullptr, Unicode::kEncoding_UTF8));
    EXPECT_EQ(ReadBytes("second"), "\xE9t\xE9");
}

TEST_F(UniFileStreamTest, AFileLeftOpenByTheCallerStaysOpenAndFailedWritesFailTheStream)
{
    WriteBytes("ro", "\xEF\xBB\xBF"
                     "x");
    File file(PathOf("ro"));
    ASSERT_EQ(file.Open(File::kPermission_Read).GetCode(), 0);
    {
        unifileostream out;
        ASSERT_TRUE(out.usefile(&file, Unicode::kEncoding_UTF8));
        out << u"more";
        out.flush();
        EXPECT_FALSE(out.good());
    }
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(ReadBytes("ro"), "\xEF\xBB\xBF"
                               "x");

    File missing(PathOf("no-such-folder/file"));
    unifileostream out;
    EXPECT_FALSE(out.usefile(&missing, Unicode::kEncoding_UTF8));
}

} // namespace
