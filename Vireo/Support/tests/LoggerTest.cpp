#include "Vireo/Support/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Vireo/Support/Unicode.h"

using namespace Vireo;

namespace {

class LoggerTest : public ::testing::Test
{
protected:
    std::filesystem::path fFolder;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "LoggerTestXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(fFolder); }

    std::filesystem::path FilePath(const char* name) const { return fFolder / name; }

    static UniversalPath PathOf(const std::filesystem::path& file)
    {
        UniversalPath path;
        EXPECT_EQ(path.Set(FilePlatformSpec(file.c_str())).GetCode(), 0);
        return path;
    }
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::filesystem::path& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

const std::string kBOM = "\xEF\xBB\xBF";

TEST_F(LoggerTest, FirstUseOpensCreatesOrAppends)
{
    struct Case
    {
        const char* fName;
        bool fExists;
        std::string fBefore;
        bool fNewFile;
        std::string fAfter;
    };
    const Case cases[] = {
        {"missing file gets a mark", false, "", false, kBOM + "ab"},
        {"missing file, new asked", false, "", true, kBOM + "ab"},
        {"empty file gets a mark", true, "", false, kBOM + "ab"},
        {"existing UTF-8 file is appended to", true, "0123456789", false, "0123456789ab"},
        {"new file asked empties it", true, "0123456789", true, kBOM + "ab"},
        {"one-byte file continues at 1", true, "x", false, "xab"},
        {"UTF-16 file is continued in UTF-16", true, std::string("\xFF\xFE\x41\x00", 4), false,
         std::string("\xFF\xFE\x41\x00\x61\x00\x62\x00", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        const auto file = FilePath("log.txt");
        std::filesystem::remove(file);
        if (c.fExists) WriteFile(file, c.fBefore);
        {
            Logger logger(PathOf(file), c.fNewFile);
            EXPECT_EQ(logger.GetFlags(), c.fNewFile ? uint32_t(Logger::kFlag_CreateOnFirstUse) : 0u);
            EXPECT_FALSE(logger.IsOpened());
            EXPECT_EQ(Read(file), c.fBefore); // nothing touched before the first write
            logger.Log(unistring(u"ab"));
            EXPECT_TRUE(logger.IsOpened());
            EXPECT_TRUE(logger.IsGood());
        } // the destructor writes what is collected
        EXPECT_EQ(Read(file), c.fAfter);
    }
}

TEST_F(LoggerTest, LinesAndFlushing)
{
    const auto file = FilePath("lines.txt");
    Logger logger(PathOf(file), true);
    logger.Log(unistring(u"one"));
    logger.WriteLineEnding();
    EXPECT_EQ(Read(file), kBOM); // the line is collected, not yet written
    logger.SetFlags(logger.GetFlags() | Logger::kFlag_FlushAtLineEnd);
    logger.Log(unistring(u"two"));
    logger.WriteLineEnding();
    EXPECT_EQ(Read(file), kBOM + "one\ntwo\n");
    logger.GetOStream() << u"three" << char16_t(u'!');
    EXPECT_TRUE(logger.Flush());
    EXPECT_EQ(Read(file), kBOM + "one\ntwo\nthree!");
}

TEST_F(LoggerTest, TextIsWrittenAsUTF8)
{
    struct Case
    {
        std::u16string fFirst, fSecond; // written by two calls
        std::string fBytes;
    };
    const Case cases[] = {
        {u"\u00e9\u20ac", u"", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", u"", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xDE00)), "\xF0\x9F\x98\x80"}, // pair split
    };
    for (const Case& c : cases) {
        const auto file = FilePath("utf8.txt");
        {
            Logger logger(PathOf(file), true);
            logger.Log(unistring(c.fFirst));
            logger.Log(unistring(c.fSecond));
        }
        EXPECT_EQ(Read(file), kBOM + c.fBytes);
    }
}

TEST_F(LoggerTest, LongOutputIsWrittenWhole)
{
    const auto file = FilePath("long.txt");
    std::string expected = kBOM;
    {
        Logger logger(PathOf(file), true);
        for (int i = 0; i < 3000; ++i) {
            const std::string line = "line " + std::to_string(i);
            logger.Log(unistring(std::u16string(line.begin(), line.end())));
            logger.WriteLineEnding();
            expected += line + "\n";
        }
    }
    EXPECT_EQ(Read(file), expected);
}

TEST_F(LoggerTest, AFileThatCannotBeOpenedReportsIt)
{
    Logger logger(PathOf(fFolder / "missing-folder" / "log.txt"), false);
    logger.Log(unistring(u"lost"));
    logger.WriteLineEnding();
    EXPECT_TRUE(logger.IsOpened());
    EXPECT_NE(logger.GetOpenError().GetCode(), 0);
    EXPECT_FALSE(logger.GetOStream().good());
    EXPECT_FALSE(logger.IsGood());
    EXPECT_FALSE(logger.Flush());
}

} // namespace
