#include "Vireo/Support/PropertyReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

namespace fs = std::filesystem;
using namespace Vireo;

namespace {

using Map = PropertyReader::PropertyMap;

void Parse(const std::string& line, Map& map)
{
    PropertyReader::ParsePropertyString(line, map, '=', '#', '"', StdStrWhiteSpaces);
}

TEST(PropertyReaderTest, LinesGiveTheirEntries)
{
    struct Case
    {
        const char* line;
        const char* key; // null: no entry
        const char* value;
    };
    const Case cases[] = {
        {"# only a comment", nullptr, nullptr},
        {" \t \t", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"traceFile=/tmp/orb.log # where it goes", "traceFile", "/tmp/orb.log"},
        {"name = \"a # b\"", "name", "a"},
        {"= value", nullptr, nullptr},
        {"empty=", "empty", ""},
        {"  spaced   =   some value  ", "spaced", "some value"},
        {"two words = x", "two", "x"},
        {"crlf=yes\r", "crlf", "yes"},
        {"crlf2=yes\r trailing junk", "crlf2", "yes"},
        {"single='quoted'", "single", "'quoted'"},
        {"quoted=\"  in quotes  \"", "quoted", "  in quotes  "},
        {"outside=pre\"mid\"post", "outside", "mid"},
        {"lone=before\"after", "lone", "after"},
        {"three=\"a\"b\"c", "three", "a\"b"},
        {"no separator here", nullptr, nullptr},
        {"eq=a=b", "eq", "a=b"},
        {"\r", nullptr, nullptr},
        {"tab\t=\tv", "tab", "v"},
    };
    for (const Case& c : cases) {
        Map map;
        Parse(c.line, map);
        if (c.key == nullptr) {
            EXPECT_TRUE(map.empty()) << c.line;
        } else {
            ASSERT_EQ(map.size(), 1u) << c.line;
            EXPECT_EQ(map.begin()->first, c.key) << c.line;
            EXPECT_EQ(map.begin()->second, c.value) << c.line;
        }
    }
}

TEST(PropertyReaderTest, HostileBytesStayData)
{
    Map map;
    Parse(std::string("k\0ey=v\0al", 9), map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, std::string("k\0ey", 4));
    EXPECT_EQ(map.begin()->second, std::string("v\0al", 4));

    map.clear();
    Parse("\xFF\xFE=\x80\x81", map);
    EXPECT_EQ(map["\xFF\xFE"], "\x80\x81");

    // An empty white-space set skips nothing: the leading blank is part of the key.
    map.clear();
    PropertyReader::ParsePropertyString(" a = b ", map, '=', '#', '"', std::string());
    EXPECT_EQ(map[" a "], " b ");
}

TEST(PropertyReaderTest, LaterLinesWinAndExistingEntriesStay)
{
    Map map{{"kept", "old"}, {"key", "first"}};
    Parse("key=second", map);
    Parse("key=third", map);
    EXPECT_EQ(map["key"], "third");
    EXPECT_EQ(map["kept"], "old");
}

class PropertyReaderFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vireo-props-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(fRoot, ec);
    }
    UniversalPath PathOf(const std::string& name) const
    {
        UniversalPath path;
        path.SetCommandLineFormat(unistring(fRoot + "/" + name, Unicode::kEncoding_UTF8), false);
        return path;
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(fRoot + "/" + name, std::ios::binary) << bytes;
    }
    Error Read(const std::string& name, Map& map) const
    {
        return PropertyReader::ReadPropertyFile(PathOf(name), map, '=', '#', '"', StdStrWhiteSpaces);
    }
    std::string fRoot;
};

TEST_F(PropertyReaderFileTest, ReadsAFileWithMixedLineEnds)
{
    Write("vireo_omniORB.txt", "# ORB settings\r\n"
                               "traceFile = /var/log/orb.txt\r\n"
                               "traceLevel=10\n"
                               "\n"
                               "   \t\n"
                               "endPoint = \"giop:tcp::5003\"\n"
                               "last=no newline at end");
    Map map;
    EXPECT_EQ(Read("vireo_omniORB.txt", map).GetCode(), 0);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map["traceFile"], "/var/log/orb.txt");
    EXPECT_EQ(map["traceLevel"], "10");
    EXPECT_EQ(map["endPoint"], "giop:tcp::5003");
    EXPECT_EQ(map["last"], "no newline at end");
}

TEST_F(PropertyReaderFileTest, HostileFilesAreReadSafely)
{
    // A line past the limit is skipped whole; the lines around it still count.
    std::string bytes = "before=1\n";
    bytes += "huge=" + std::string(PropertyReader::kMaxLineLength + 10, 'x') + "\n";
    bytes += "after=2\n";
    bytes += std::string("\0\0\0=\0\n", 6);
    bytes += "\xEF\xBB\xBF"
             "bom=3\n";
    Write("hostile", bytes);
    Map map;
    EXPECT_EQ(Read("hostile", map).GetCode(), 0);
    EXPECT_EQ(map.count("huge"), 0u);
    EXPECT_EQ(map["before"], "1");
    EXPECT_EQ(map["after"], "2");
    EXPECT_EQ(map[std::string("\0\0\0", 3)], std::string("\0", 1));
    EXPECT_EQ(map["\xEF\xBB\xBF"
                  "bom"],
              "3"); // no conversion: the mark stays part of the key
}

TEST_F(PropertyReaderFileTest, MissingFilesReportTheOpenError)
{
    Map map{{"kept", "yes"}};
    const Error err = Read("no-such-file", map);
    EXPECT_NE(err.GetCode(), 0);
    EXPECT_EQ(map.size(), 1u);

    Write("empty", "");
    EXPECT_EQ(Read("empty", map).GetCode(), 0);
    EXPECT_EQ(map.size(), 1u);
}

} // namespace
