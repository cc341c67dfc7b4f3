// Engine log files: the header goes only into an empty file, the leading columns follow the
// option bits, create-anew replaces an old log, and numbered messages get their parameters.
#include "Vireo/DBEngine/Session/DBLogger.h"

#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"

#include "../../Storage/tests/EngineTestFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace Vireo;
using namespace Vireo::EngineTest;

namespace {

class DBLoggerTest : public EngineFixture<>
{
protected:
    DBLoggerTest() : EngineFixture<>("vireo_dblogger_") {}
    void SetUp() override
    {
        EngineFixture<>::SetUp();
        DBResource::CloseResource();
        const std::string source = "table 129\n98 Timestamp@Source@Level@Message\n"
                                   "table 200\n1 Pages \\p0 of \\p1 checked\n2 File \\p0 damaged\n"
                                   "3 \\p0-\\p1-\\p2 in \\p2\n";
        unsigned badLine = 0;
        ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(source, PathOf(fFolder / "QBStrs.dls"), badLine));
        ASSERT_TRUE(DBResource::OpenResourceFile(PathOf(fFolder / "QBStrs.dls")));
    }
    void TearDown() override
    {
        DBResource::CloseResource();
        EngineFixture<>::TearDown();
    }

    std::string Read(const std::string& name)
    {
        std::ifstream in(fFolder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        // The stream opens a new file with a UTF-8 byte-order mark.
        std::string text = s.str();
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        return text;
    }
};

} // namespace

TEST_F(DBLoggerTest, HeaderOnceThenDefaultColumns)
{
    {
        DBLogger log(PathOf(fFolder / "a.log"), false);
        EXPECT_EQ(log.GetHeader(), u"Timestamp\tSource\tLevel\tMessage");
        log.Log(unistring(u"first"));
        log.LogString(unistring(u"second"), 3);
    }
    const std::string text = Read("a.log");
    const std::regex layout("Timestamp\tSource\tLevel\tMessage\n"
                            "[^\t\n]+\t\t0\tfirst\n"
                            "[^\t\n]+\t\t3\tsecond\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;

    // A second logger appends without a second header.
    {
        DBLogger log(PathOf(fFolder / "a.log"), false);
        log.Log(unistring(u"third"));
    }
    const std::string more = Read("a.log");
    EXPECT_EQ(more.compare(0, text.size(), text), 0);
    EXPECT_EQ(more.find("Timestamp", 1), std::string::npos);
    EXPECT_NE(more.find("\t0\tthird\n"), std::string::npos);

    // Create-anew replaces the old log, header first.
    {
        DBLogger log(PathOf(fFolder / "a.log"), true);
        log.Log(unistring(u"fresh"));
    }
    const std::string fresh = Read("a.log");
    EXPECT_EQ(fresh.find("first"), std::string::npos);
    EXPECT_EQ(fresh.rfind("Timestamp", 0), 0u);
}

TEST_F(DBLoggerTest, OptionBitsChooseTheLeadingColumns)
{
    struct Case
    {
        uint32_t options;
        const char* expected;
    };
    const Case cases[] = {
        {0x000, "msg\n"},
        {0x200, "PFXmsg\n"},
        {0x600, "PFX;msg\n"},
        {0x800, "7msg\n"},
        {0xC00, "7;msg\n"},
        {0xE00, "PFX;7;msg\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "o" + std::to_string(n++) + ".log";
        {
            DBLogger log(PathOf(fFolder / name), false);
            log.SetHeader(unistring());
            log.SetFlags((log.GetFlags() & ~0xF00u) | c.options);
            log.SetSeparator(unistring(u";"));
            log.SetPrefix(unistring(u"PFX"));
            log.LogString(unistring(u"msg"), 7);
        }
        EXPECT_EQ(Read(name), c.expected) << std::hex << c.options;
    }
}

TEST_F(DBLoggerTest, NumberedMessagesTakeTheirParameters)
{
    {
        DBLogger log(PathOf(fFolder / "m.log"), false);
        log.SetHeader(unistring());
        log.SetFlags(log.GetFlags() & ~0xF00u);
        log.Log(200, 1, 0, 5, 7);
        log.Log(200, 2, 0, unistring(u"a.qbx"));
        log.Log(200, 3, 0, -1, 42, unistring(u"x"));
        log.Log(200, 3, 0, 1, 2, 3);
    }
    EXPECT_EQ(Read("m.log"), "Pages 5 of 7 checked\nFile a.qbx damaged\n-1-42-x in x\n1-2-3 in 3\n");
}

TEST_F(DBLoggerTest, AnUnwritableLogLosesLinesQuietly)
{
    DBLogger log(PathOf(fFolder / "missing/x.log"), false);
    log.Log(unistring(u"nowhere"));
    EXPECT_FALSE(log.IsGood());
}
