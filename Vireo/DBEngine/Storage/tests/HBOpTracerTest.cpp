// The operation tracer: the configuration syntax (sections, comments, blanks, bad and overlong
// lines), which changes match, the report blocks line by line and the report file's mark.
#include "Vireo/DBEngine/Storage/HBOpTracer.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Thread.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Vireo;

namespace {

struct TempFolder : EngineTest::TempFolder {
    TempFolder() : EngineTest::TempFolder("hboptracer") {}
};

std::string ReadText(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& posix, const std::string& text)
{
    std::ofstream out(posix, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> Texts(const std::vector<HBKey<255>>& keys)
{
    std::vector<std::string> out;
    for (const HBKey<255>& key : keys)
        out.push_back(key.InternalKeyToText());
    return out;
}

HBKey<255> Key(const std::string& text)
{
    HBKey<255> key;
    EXPECT_TRUE(key.InternalTextToKey(text, 255)) << text;
    return key;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kHyphens = "  -----------------------------------------------------";

} // namespace

TEST(HBOpTracerTest, ConfigurationSyntax)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char* what;
        std::string config;
        bool on;
        V copy, del, put;
    } cases[] = {
        {"copy alone keeps tracing off", "[copy]\n01\n02.03\n", false, {"01", "02.03"}, {}, {}},
        {"section in capitals", "[DELETE]\n01\n", true, {}, {"01"}, {}},
        {"blanks before a section, lower-case digits", "  \t[put]\n0a.0B\n", true, {}, {}, {"0A.0B"}},
        {"section with a trailing blank is nothing", "[put] \n01\n", false, {}, {}, {}},
        {"keys before any section are ignored", "01\n[delete]\n02\n", true, {}, {"02"}, {}},
        {"comments, carriage returns and empty lines",
         "[delete]\r\n# note\n \t\n03# why\r\n\n04\r junk\n",
         true,
         {},
         {"03", "04"},
         {}},
        {"blanks before a comment stay and spoil the key", "[delete]\n03 # why\n04\n", true, {}, {"04"}, {}},
        {"lines that are no key", "[delete]\nzz\nhello\n05\n", true, {}, {"05"}, {}},
        {"an overlong line is skipped whole",
         "[put]\n" + std::string(5000, 'A') + "\n06\n",
         true,
         {},
         {},
         {"06"}},
        {"last line without a line feed", "[delete]\n[put]\n07", true, {}, {}, {"07"}},
        {"sections switch back and forth",
         "[put]\n01\n[copy]\n02\n[put]\n03\n",
         true,
         {"02"},
         {},
         {"01", "03"}},
    };
    for (const Case& c : cases) {
        HBOpTracer tracer("/nonexistent-folder");
        std::istringstream in(c.config);
        EXPECT_EQ(tracer.ParseConfig(in), c.on) << c.what;
        EXPECT_EQ(Texts(tracer.GetPatterns(kDAVITraceCopy)), c.copy) << c.what;
        EXPECT_EQ(Texts(tracer.GetPatterns(kDAVITraceDelete)), c.del) << c.what;
        EXPECT_EQ(Texts(tracer.GetPatterns(kDAVITracePut)), c.put) << c.what;
        EXPECT_TRUE(tracer.GetPatterns(3).empty());
    }
}

TEST(HBOpTracerTest, ConfigurationFileAndReportName)
{
    TempFolder folder;
    HBOpTracer missing(folder.path);
    EXPECT_FALSE(missing.ParseConfigFile()) << "no configuration: tracing stays off";

    WriteText(folder / "HBOpTrace.txt", "[delete]\n01\n");
    HBOpTracer tracer(folder.path);
    EXPECT_TRUE(tracer.ParseConfigFile());
    const std::string name = "LOG_HBOPTRACE_" + std::to_string(getpid()) + ".TXT";
    std::string shown;
    tracer.GetReportFileName().ConvertToStdString(shown);
    EXPECT_EQ(shown, name);
    EXPECT_EQ(tracer.GetReportPath(), folder / name);
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << "the report is made at the first match only";
}

class HBOpTracerEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(true, 4096, nullptr, false);
        fFile = std::make_unique<HBFile>([&] {
            UniversalPath path;
            path.SetCommandLineFormat(unistring(fFolder / "t.qbd12", Unicode::kEncoding_UTF8), false);
            return path;
        }());
        ASSERT_FALSE(fFile->CreateOpen(nullptr, nullptr));
    }
    void TearDown() override
    {
        if (fFile) fFile->Close();
        fFile.reset();
        HBEngine::Shutdown();
    }

    TempFolder fFolder;
    std::unique_ptr<HBFile> fFile;
};

TEST_F(HBOpTracerEngineTest, MatchesAndReportBlocks)
{
    HBOpTracer tracer(fFolder.path);
    std::istringstream config("[delete]\n01\n[put]\n05.06\n");
    ASSERT_TRUE(tracer.ParseConfig(config));
    HBPosition root(fFile.get());

    struct Case
    {
        int32_t operation;
        const char* key;
        bool match;
    } cases[] = {
        {kDAVITraceDelete, "01.02", true}, // below the pattern
        {kDAVITraceDelete, "02", false},   // beside it
        {kDAVITraceDelete, "01", true},    // the pattern itself
        {kDAVITracePut, "01", false},      // another list
        {kDAVITracePut, "05", false},      // above the pattern
        {kDAVITraceCopy, "01", false},     // empty list
        {7, "01", false},                  // no such operation
    };
    for (const Case& c : cases)
        EXPECT_EQ(tracer.Trace(c.operation, &root, Key(c.key)), c.match) << c.key;
    EXPECT_FALSE(tracer.Trace(kDAVITraceDelete, nullptr, Key("01")));
    EXPECT_EQ(tracer.GetMatchCount(), 2u);
    tracer.CloseLogFile();

    const std::string text = ReadText(tracer.GetReportPath());
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const std::vector<std::string> lines = Lines(text.substr(3));
    std::string file;
    fFile->GetPath().GetUserEntryFormat().ConvertToStdString(file);
    const std::string thread = std::string("  Thread: ") + Thread::CurrentThread()->GetName();

    size_t at = 0;
    struct Expected
    {
        int count;
        const char* path;
        const char* pattern;
    } blocks[] = {{1, "01.02", "01"}, {2, "01", "01"}};
    for (const Expected& block : blocks) {
        ASSERT_GT(lines.size(), at + 8);
        EXPECT_EQ(lines[at], "***** MATCH " + std::to_string(block.count) + " ******");
        EXPECT_EQ(lines[at + 1], "  File: " + file);
        EXPECT_EQ(lines[at + 2], thread);
        EXPECT_EQ(lines[at + 3].rfind("  Time: ", 0), 0u) << lines[at + 3];
        EXPECT_GT(lines[at + 3].size(), 8u);
        EXPECT_EQ(lines[at + 4], std::string("  Path: ") + block.path);
        EXPECT_EQ(lines[at + 5], std::string("  Matched: ") + block.pattern);
        EXPECT_EQ(lines[at + 6], "  Operation: DELETE");
        EXPECT_EQ(lines[at + 7], kHyphens);
        at += 8;
        while (at < lines.size() && lines[at] != kHyphens) {
            EXPECT_FALSE(lines[at].empty()) << "a stack frame line";
            ++at;
        }
        ASSERT_LT(at + 1, lines.size());
        EXPECT_EQ(lines[at + 1], "");
        at += 2;
    }
    EXPECT_EQ(at, lines.size()) << "nothing after the two blocks";
}

TEST_F(HBOpTracerEngineTest, AnchoredPositionReportsTheFullPath)
{
    HBOpTracer tracer(fFolder.path);
    std::istringstream config("[put]\n0a.0b\n");
    ASSERT_TRUE(tracer.ParseConfig(config));
    HBPosition anchored(fFile.get(), Key("0A"));
    EXPECT_FALSE(tracer.Trace(kDAVITracePut, &anchored, Key("0C")));
    EXPECT_TRUE(tracer.Trace(kDAVITracePut, &anchored, Key("0B.01")));
    tracer.CloseLogFile();
    const std::vector<std::string> lines = Lines(ReadText(tracer.GetReportPath()).substr(3));
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[4], "  Path: 0a.0b.01");
    EXPECT_EQ(lines[5], "  Matched: 0a.0b");
    EXPECT_EQ(lines[6], "  Operation: PUT");
}

TEST_F(HBOpTracerEngineTest, ExistingReportKeptOnlyWithItsMark)
{
    struct Case
    {
        const char* what;
        std::string before;
        bool kept;
    } cases[] = {
        {"marked: appended",
         "\xEF\xBB\xBF"
         "old\n",
         true},
        {"three bytes: rewritten", "abc", false},
        {"the mark alone: rewritten", "\xEF\xBB\xBF", false},
        {"unmarked: rewritten", "plain old report\n", false},
    };
    for (const Case& c : cases) {
        HBOpTracer tracer(fFolder.path);
        std::istringstream config("[delete]\n01\n");
        ASSERT_TRUE(tracer.ParseConfig(config));
        WriteText(tracer.GetReportPath(), c.before);
        HBPosition root(fFile.get());
        EXPECT_TRUE(tracer.Trace(kDAVITraceDelete, &root, Key("01"))) << c.what;
        tracer.CloseLogFile();
        const std::string text = ReadText(tracer.GetReportPath());
        const std::string expectedStart = c.kept ? c.before : std::string("\xEF\xBB\xBF");
        EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart) << c.what;
        EXPECT_EQ(text.substr(expectedStart.size(), 18), "***** MATCH 1 ****") << c.what;
    }
}

TEST_F(HBOpTracerEngineTest, ReportThatCannotBeOpenedAnswersFalse)
{
    HBOpTracer tracer(fFolder / "no-such-folder");
    std::istringstream config("[delete]\n01\n");
    ASSERT_TRUE(tracer.ParseConfig(config));
    HBPosition root(fFile.get());
    EXPECT_FALSE(tracer.Trace(kDAVITraceDelete, &root, Key("01")));
    EXPECT_FALSE(tracer.OpenLogFileIfNeeded());
}

TEST_F(HBOpTracerEngineTest, BlocksOfManyThreadsNeverInterleave)
{
    HBOpTracer tracer(fFolder.path);
    std::istringstream config("[delete]\n01\n");
    ASSERT_TRUE(tracer.ParseConfig(config));
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            HBPosition root(fFile.get());
            for (int i = 0; i < kEach; ++i)
                tracer.Trace(kDAVITraceDelete, &root, Key("01.02"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    tracer.CloseLogFile();
    EXPECT_EQ(tracer.GetMatchCount(), uint64_t(kThreads * kEach));

    // Every block is whole: its header lines follow each other and its counts are all different.
    const std::vector<std::string> lines = Lines(ReadText(tracer.GetReportPath()).substr(3));
    std::set<int> counts;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("***** MATCH ", 0) != 0) continue;
        counts.insert(std::stoi(lines[i].substr(12)));
        ASSERT_LT(i + 7, lines.size());
        EXPECT_EQ(lines[i + 1].rfind("  File: ", 0), 0u);
        EXPECT_EQ(lines[i + 4], "  Path: 01.02");
        EXPECT_EQ(lines[i + 6], "  Operation: DELETE");
        EXPECT_EQ(lines[i + 7], kHyphens);
    }
    EXPECT_EQ(counts.size(), size_t(kThreads * kEach));
    EXPECT_EQ(*counts.begin(), 1);
    EXPECT_EQ(*counts.rbegin(), kThreads * kEach);
}
