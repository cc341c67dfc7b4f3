// String resources: parameter substitution, the engine without a resource file, and lookups,
// counts and caches on resource files built from a text source.
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFixture.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Vireo;
using namespace Vireo::EngineTest;

namespace {

const unistring kMarker(1, u'\x7F');

// A text with "^" standing for the parameter marker.
unistring T(const char16_t* text)
{
    unistring out(text);
    for (char16_t& c : out)
        if (c == u'^') c = u'\x7F';
    return out;
}

std::string ReadSource(const std::string& name)
{
    std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/Vireo/DBEngine/Schema/tests/data/" + name,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// ---- Substitution ----

TEST(DBResourceParamTest, OneParameter)
{
    struct Case
    {
        const char16_t* fText;
        const char16_t* fParam;
        uint16_t fNumber;
        const char16_t* fExpected;
    };
    const Case cases[] = {
        {u"Open ^0 now", u"A", 0, u"Open A now"},
        {u"^0 and ^0", u"A", 0, u"A and A"},
        {u"no marker", u"A", 0, u"no marker"},
        {u"^1 only", u"A", 0, u"^1 only"},
        // Parameter 1 never matches inside the marker of parameter 10, nor 10 inside 100.
        {u"^1 ^10 ^100", u"A", 1, u"A ^10 ^100"},
        {u"^1 ^10 ^100", u"A", 10, u"^1 A ^100"},
        // A parameter holding its own marker is inserted once.
        {u"<^0>", u"^0", 0, u"<^0>"},
        {u"^0^0", u"x^0y", 0, u"x^0yx^0y"},
        // Leading zeros are not the number's decimal form.
        {u"^01 ^00", u"A", 1, u"^01 ^00"},
        {u"^01 ^00", u"A", 0, u"^01 ^00"},
        {u"ends ^", u"A", 0, u"ends ^"},
        {u"^^0", u"A", 0, u"^A"},
        {u"^65535.", u"A", 65535, u"A."},
        {u"^99999999999999999999999", u"A", 0, u"^99999999999999999999999"},
        {u"a^0b", u"", 0, u"ab"},
        {u"", u"A", 0, u""},
    };
    for (const Case& c : cases) {
        unistring text = T(c.fText);
        DBResource::SetParamText(text, T(c.fParam), c.fNumber);
        EXPECT_EQ(text, T(c.fExpected)) << "text " << unistring(c.fText).size() << " number " << c.fNumber;
    }
}

TEST(DBResourceParamTest, ListOfParametersInOnePass)
{
    std::vector<unistring> eleven;
    for (int i = 0; i <= 10; ++i)
        eleven.push_back(unistring(u"p") + unistring(std::to_string(i), Unicode::kEncoding_UTF8));
    struct Case
    {
        const char16_t* fText;
        std::vector<unistring> fParams;
        const char16_t* fExpected;
    };
    const Case cases[] = {
        {u"^1-^10-^0", eleven, u"p1-p10-p0"},
        {u"^10^1^10", eleven, u"p10p1p10"},
        // Inserted values are not searched again, whatever markers they hold.
        {u"^0|^1", {T(u"^1"), u"X"}, u"^1|X"},
        {u"^1|^0", {u"A", T(u"^0")}, u"^0|A"},
        {u"^0", {T(u"^0^0")}, u"^0^0"},
        // Markers of parameters not given stay.
        {u"^0 ^1 ^2", {u"A"}, u"A ^1 ^2"},
        {u"^0 ^1", {}, u"^0 ^1"},
        {u"^10", {u"A", u"B"}, u"^10"},
        {u"^0^1^2", {u"", u"", u""}, u""},
    };
    for (const Case& c : cases) {
        unistring text = T(c.fText);
        DBResource::SetParamText(text, c.fParams);
        EXPECT_EQ(text, T(c.fExpected))
            << unistring(c.fText).size() << " characters, " << c.fParams.size() << " parameters";
    }
}

// ---- Building from a text source ----

TEST(DBResourceBuilderTest, SourceLinesAndTheirErrors)
{
    std::vector<DBResourceEntry> entries;
    unsigned badLine = 99;
    ASSERT_FALSE(DBResourceBuilder::ParseSource(ReadSource("QBStrsTest.txt"), entries, badLine));
    EXPECT_EQ(badLine, 0u);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[1].fTable, 129u);
    EXPECT_EQ(entries[1].fNumber, 1u);
    EXPECT_EQ(entries[1].fPart, 1u);
    EXPECT_EQ(entries[1].fText, T(u"Could not open ^0."));
    EXPECT_EQ(entries[2].fPart, 2u);
    EXPECT_EQ(entries[4].fText, unistring(u"Caf\u00e9 \u65E5\u672C \U0001F600 tab\there"));
    EXPECT_EQ(entries[8].fTable, 4294967295u);
    EXPECT_EQ(entries[8].fNumber, 18446744073709551614ull);

    struct Case
    {
        const char* fSource;
        unsigned fBadLine;
    };
    const Case cases[] = {
        {"table 1\n0 a\r\n1 b\n", 0},
        {"0 before any table\n", 1},
        {"table 1\n# fine\n\nx text\n", 4},
        {"table 1\n0\n", 2},
        {"table\n", 1},
        {"table 4294967296\n", 1},
        {"table 1\n18446744073709551615 no successor\n", 2},
        {"table 1\n1.4294967296 part too big\n", 2},
        {"table 1\n1. empty part\n", 2},
        {"table 1\n0 a\n0.1 same as line 2\n", 3},
        {"table 1\n0 a\ntable 2\n0 a\ntable 1\n0 again\n", 6},
        {"table 1\n0 bad \\q escape\n", 2},
        {"table 1\n0 cut \\u12\n", 2},
        {"table 1\n0 trailing \\\n", 2},
        {"table 1\n0 \xC3\x28 not UTF-8\n", 2},
        {"table 1\n0 \xC0\xAF overlong\n", 2},
        {"table 1\n0 \xED\xA0\x80 surrogate\n", 2},
        {"table 1\n0 \xE6\x97\xA5 fine\n", 0},
        {"table -1\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<DBResourceEntry> parsed;
        unsigned line = 99;
        const Error error = DBResourceBuilder::ParseSource(c.fSource, parsed, line);
        EXPECT_EQ(error.GetCode(), c.fBadLine == 0 ? 0 : 2) << c.fSource;
        EXPECT_EQ(line, c.fBadLine) << c.fSource;
        if (c.fBadLine != 0) {
            EXPECT_TRUE(parsed.empty()) << c.fSource;
        }
    }
}

// ---- Files ----

namespace {

class DBResourceFileTest : public EngineFixture<>
{
protected:
    DBResourceFileTest() : EngineFixture<>("DBResourceFileTest") {}
    void SetUp() override
    {
        EngineFixture<>::SetUp();
        DBResource::CloseResource();
    }
    void TearDown() override
    {
        DBResource::CloseResource();
        EngineFixture<>::TearDown();
    }

    // The test source with a text long enough to be stored in chunks.
    std::vector<DBResourceEntry> Entries()
    {
        std::vector<DBResourceEntry> entries;
        unsigned badLine = 0;
        EXPECT_FALSE(DBResourceBuilder::ParseSource(ReadSource("QBStrsTest.txt"), entries, badLine));
        DBResourceEntry longText;
        longText.fTable = 129;
        longText.fNumber = 4;
        for (int i = 0; i < 600; ++i)
            longText.fText += u"\u0101\u00e9 ";
        entries.push_back(longText);
        return entries;
    }
    UniversalPath Build(const std::string& name)
    {
        const UniversalPath path = PathOf(fFolder / name);
        EXPECT_FALSE(DBResourceBuilder::WriteResourceFile(Entries(), path));
        return path;
    }
};

} // namespace

TEST_F(DBResourceFileTest, WithoutAFileEveryLookupIsEmpty)
{
    // The standard folders: open exactly when a resource file lies there.
    const UniversalPath standard = Directory::GetDirectory(Directory::kLocalizedDirectory)
                                       ->MakeUniversalPath(DBResource::kResourceFileName);
    const bool present = File::Exists(standard);
    EXPECT_EQ(DBResource::OpenResource(), present);
    DBResource::CloseResource();

    // A missing file and a file that is not a database both leave the engine without texts.
    std::ofstream(fFolder / "QBStrs.dls") << "not a database file";
    for (const std::string& name : {std::string("missing/QBStrs.dls"), std::string("QBStrs.dls")}) {
        EXPECT_FALSE(DBResource::OpenResourceFile(PathOf(fFolder / name))) << name;
        EXPECT_FALSE(DBResource::IsResourceOpen());
        EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"");
        EXPECT_EQ(DBResource::GetStringCount(129), 0u);
        EXPECT_EQ(DBResource::SetParamText(129, 1, 1, u"x", 0), u"");
        EXPECT_EQ(DBResource::SetParamText(129, 1, 1, std::vector<unistring>{u"x"}), u"");
        // The cache exists all the same and keeps the empty texts.
        const unistring& first = DBResource::GetCachedResourceString(129, 0, 1);
        EXPECT_EQ(first, u"");
        EXPECT_EQ(&first, &DBResource::GetCachedResourceString(129, 0, 1));
        EXPECT_FALSE(DBResource::CloseResource()) << "no file was open";
    }
    // Without OpenResource there is no cache either: still an empty text.
    EXPECT_EQ(DBResource::GetCachedResourceString(129, 0, 1), u"");
}

TEST_F(DBResourceFileTest, LookupsOnABuiltFile)
{
    ASSERT_TRUE(DBResource::OpenResourceFile(Build("QBStrs.dls")));
    EXPECT_TRUE(DBResource::IsResourceOpen());
    struct Case
    {
        uint32_t fTable;
        uint64_t fNumber;
        uint32_t fPart;
        unistring fExpected;
    };
    const Case cases[] = {
        {129, 0, 1, u"Deleting records"},
        {129, 1, 1, T(u"Could not open ^0.")},
        {129, 1, 2, u"The file may be in use."},
        {129, 3, 1, u"Caf\u00e9 \u65E5\u672C \U0001F600 tab\there"},
        {129, 3, 2, u""},
        {129, 3, 3, u"Third part without a second"},
        {129, 5, 1, u""},
        {129, 1, 0, u""},
        {128, 0, 1, u""},
        {1, 0, 10, u"Table 1, part 10"},
        {2, 0, 0, u"Table 2, part 0"},
        {4294967295u, 18446744073709551614ull, 1, u"The last string of the last table"},
        {4294967295u, 18446744073709551615ull, 1, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DBResource::GetResourceString(c.fTable, c.fNumber, c.fPart), c.fExpected)
            << c.fTable << "/" << c.fNumber << "/" << c.fPart;
    const unistring longText = DBResource::GetResourceString(129, 4, 1);
    EXPECT_EQ(longText.size(), 1800u);
    EXPECT_EQ(longText.substr(0, 3), u"\u0101\u00e9 ");

    // Strings are counted once whatever their parts.
    EXPECT_EQ(DBResource::GetStringCount(129), 5u);
    EXPECT_EQ(DBResource::GetStringCount(1), 1u);
    EXPECT_EQ(DBResource::GetStringCount(3), 0u);

    EXPECT_EQ(DBResource::SetParamText(129, 1, 1, u"Sales", 0), u"Could not open Sales.");
    EXPECT_EQ(DBResource::SetParamText(
                  129, 2, 1,
                  std::vector<unistring>{u"3", u"10", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"7"}),
              u"3 of 10 records, 7 left");
    EXPECT_EQ(DBResource::SetParamText(129, 2, 1, std::vector<unistring>{T(u"^1"), u"10"}),
              T(u"^1 of 10 records, ^10 left"));

    EXPECT_TRUE(DBResource::CloseResource());
    EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"");
    EXPECT_FALSE(DBResource::CloseResource());
}

TEST_F(DBResourceFileTest, StoredLayoutOfAText)
{
    // String n lies under the serial key of n + 1: string 0 of table 129 at 80 01 / 05 / 01 / 01.
    HBKey<DBResource::kMaxKeyPath> path;
    ASSERT_TRUE(DBResource::MakeStringKeyPath(129, 0, 1, path));
    const unsigned char expected[] = {0x09, 0x02, 0x80, 0x01, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01};
    EXPECT_EQ(std::vector<unsigned char>(path.Bytes(), path.Bytes() + path.Size()),
              std::vector<unsigned char>(std::begin(expected), std::end(expected)));
    // The longest path: five code bytes for a 32-bit number, nine for a 64-bit one.
    ASSERT_TRUE(DBResource::MakeStringKeyPath(UINT32_MAX, UINT64_MAX - 1, UINT32_MAX, path));
    EXPECT_EQ(path.Size(), 1u + 6 + 2 + 10 + 6);
    EXPECT_FALSE(DBResource::MakeStringKeyPath(1, UINT64_MAX, 1, path));
    EXPECT_TRUE(path.IsEmpty());

    // The built file read with positions alone, not through DBResource.
    const UniversalPath built = Build("layout.dls");
    HBFile file(built);
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    {
        HBPosition root(&file);
        unistring text;
        HBKey<32> raw;
        raw.Concat(HBSerialKey<5>(129), KItems, HBSerialKey<5>(2), HBSerialKey<5>(2));
        EXPECT_EQ(root.Get(raw, text), 1u);
        EXPECT_EQ(text, u"The file may be in use.");
        raw.Concat(HBSerialKey<5>(129), KItems, HBSerialKey<5>(0), HBSerialKey<5>(1));
        EXPECT_EQ(root.Get(raw, text), 0u) << "nothing is stored under serial 0";
    }
    EXPECT_FALSE(file.Close());
}

TEST_F(DBResourceFileTest, CachedTextsAreReadOnceAndKeptApart)
{
    ASSERT_TRUE(DBResource::OpenResourceFile(Build("QBStrs.dls")));
    const unistring& first = DBResource::GetCachedResourceString(129, 0, 1);
    EXPECT_EQ(first, u"Deleting records");
    EXPECT_EQ(&first, &DBResource::GetCachedResourceString(129, 0, 1));
    // (1, 0, 10) and (2, 0, 0) would share one number as part + 10 table + 10,000 number.
    EXPECT_EQ(DBResource::GetCachedResourceString(1, 0, 10), u"Table 1, part 10");
    EXPECT_EQ(DBResource::GetCachedResourceString(2, 0, 0), u"Table 2, part 0");
    // So would numbers that differ by 2^32 / 10,000 steps once multiplied out in 32 bits.
    EXPECT_EQ(DBResource::GetCachedResourceString(129, 429497, 1), u"");
    EXPECT_EQ(DBResource::GetCachedResourceString(129, 0, 1), u"Deleting records");

    // A cacher of one's own reads through the same file.
    DBResourceCacher own;
    EXPECT_EQ(own.GetResourceString(129, 1, 2), u"The file may be in use.");
    EXPECT_EQ(&own.GetResourceString(129, 1, 2), &own.GetCachedString(129, 1, 2));
    EXPECT_EQ(own.Count(), 1u);

    // Reopening starts an empty cache over the same file.
    EXPECT_TRUE(DBResource::CloseResource());
    ASSERT_TRUE(DBResource::OpenResourceFile(PathOf(fFolder / "QBStrs.dls")));
    EXPECT_EQ(DBResource::GetCachedResourceString(129, 0, 1), u"Deleting records");
}

TEST_F(DBResourceFileTest, TheShippedSourceBuilds)
{
    std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/data/strings/QBStrs.txt", std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    ASSERT_FALSE(source.str().empty());
    const UniversalPath path = PathOf(fFolder / "QBStrs.dls");
    unsigned badLine = 0;
    ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(source.str(), path, badLine)) << "line " << badLine;
    ASSERT_TRUE(DBResource::OpenResourceFile(path));
    EXPECT_EQ(DBResource::GetResourceString(129, 159, 1), u"Untitled");
    EXPECT_EQ(DBResource::GetStringCount(150), 4u);
}

TEST_F(DBResourceFileTest, AFailedBuildLeavesTheEarlierFile)
{
    const UniversalPath path = Build("QBStrs.dls");
    unsigned badLine = 0;
    EXPECT_EQ(DBResourceBuilder::BuildResourceFile("table 1\n0 x\nbroken\n", path, badLine).GetCode(), 2);
    EXPECT_EQ(badLine, 3u);
    ASSERT_TRUE(DBResource::OpenResourceFile(path));
    EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"Deleting records");
    DBResource::CloseResource();

    // A good build replaces it and leaves no temporary file behind.
    EXPECT_FALSE(DBResourceBuilder::BuildResourceFile("table 5\n0 five\n", path, badLine));
    EXPECT_FALSE(File::Exists(PathOf(fFolder / "QBStrs.dls.building")));
    ASSERT_TRUE(DBResource::OpenResourceFile(path));
    EXPECT_EQ(DBResource::GetResourceString(5, 0, 1), u"five");
    EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"");
}

// ---- Threads ----

namespace {

class ThreadDBResourceTest : public DBResourceFileTest
{
};

} // namespace

TEST_F(ThreadDBResourceTest, LookupsFromManyThreads)
{
    ASSERT_TRUE(DBResource::OpenResourceFile(Build("QBStrs.dls")));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            DBResourceCacher own;
            for (int i = 0; i < 200; ++i) {
                const uint64_t number = static_cast<uint64_t>((i + t) % 3);
                const unistring expected = number == 0   ? u"Deleting records"
                                           : number == 1 ? T(u"Could not open ^0.")
                                                         : T(u"^0 of ^1 records, ^10 left");
                if (DBResource::GetCachedResourceString(129, number, 1) != expected) ++wrong;
                if (DBResource::GetResourceString(129, number, 1) != expected) ++wrong;
                if (own.GetCachedString(129, number, 1) != expected) ++wrong;
                if (DBResource::GetStringCount(129) != 5) ++wrong;
                if (DBResource::SetParamText(129, 1, 1, u"x", 0) != u"Could not open x.") ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
