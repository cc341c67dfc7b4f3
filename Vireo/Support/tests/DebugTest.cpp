#include "Vireo/Support/Debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/SystemLog/SystemLog.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Thread.h"

namespace fs = std::filesystem;
using namespace Vireo;

namespace {

// What reached the system log.
std::mutex gCapturedLock;
std::vector<std::string> gCaptured;
std::atomic<bool> gHoldSink{false};
std::atomic<bool> gInSink{false};

void CaptureSink(const char* text, std::size_t length)
{
    gInSink.store(true, std::memory_order_release);
    // A held sink stalls the debug thread, bounded so that a broken test cannot hang.
    const uint64_t deadline = MicroTick::CurrentMicroSec() + 60000000ull;
    while (gHoldSink.load(std::memory_order_acquire) && MicroTick::CurrentMicroSec() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> hold(gCapturedLock);
    gCaptured.emplace_back(text, length);
}

std::vector<std::string> Captured()
{
    std::lock_guard<std::mutex> hold(gCapturedLock);
    return gCaptured;
}

class DebugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Thread::InitializeSupport();
        gDebugger.ResetSettings();
        std::string pattern = (fs::temp_directory_path() / "vireo-debug-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
        gDebugger.SetLogDirectory(fRoot);
        {
            std::lock_guard<std::mutex> hold(gCapturedLock);
            gCaptured.clear();
        }
        gInSink.store(false);
        SystemLog::SetSinkForTesting(&CaptureSink);
    }
    void TearDown() override
    {
        gHoldSink.store(false);
        gDebugger.WaitUntilDrained(30000);
        Thread::ShutdownSupport();
        gDebugger.CloseLogFile();
        gDebugger.ResetSettings();
        SystemLog::SetSinkForTesting(nullptr);
        std::error_code ec;
        fs::remove_all(fRoot, ec);
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(fRoot + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(fRoot + "/" + name, std::ios::binary) << bytes;
    }
    void Apply(const std::string& text)
    {
        std::istringstream in(text);
        gDebugger.ApplySwitchFile(in);
    }

    std::string fRoot;
};

TEST_F(DebugTest, SwitchFileLinesSwitchCategoriesModesAndFlags)
{
    struct Case
    {
        const char* text;
        std::vector<int> on;
        std::vector<int> off;
        int32_t mode;
        bool fileOutput;
        bool flushNow;
    };
    const Case cases[] = {
        {"", {3}, {20}, 2, false, false},
        {"0000000000080008\nTimer\n:stdout\n", {2, 4, 20}, {3, 30}, 2, true, false},
        {"   lOcKs\n", {2, 3, 20}, {}, 2, false, false},
        {"\t\tTIMER\r\n", {30}, {}, 2, false, false},
        {"Locks # the blank stays part of the entry\n", {2}, {20}, 2, false, false},
        {"Locks#comment right after\n", {20}, {}, 2, false, false},
        {"#Locks\n   \n\t\n", {2}, {20}, 2, false, false},
        {":STDOUT\n", {}, {}, 2, false, false},
        {":stdout\n:flushnow\n", {}, {}, 1, false, true},
        {":flushnow\n:flushlater\n:noconsole\n", {}, {}, 0, false, false},
        {"ForceOutput\n", {4}, {}, 2, true, false},
        {"000000000008000G\nLocks\n", {20}, {4}, 2, false, false},
        {"00000000000800080\nLocks\n", {20}, {4}, 2, false, false},
        {"Lo\xC4\xB8s\nunknown\n", {}, {20}, 2, false, false},
    };
    gDebugger.ShutdownDebugThread(); // the settings dumps of each case are not wanted here
    for (const Case& c : cases) {
        gDebugger.ResetSettings();
        gDebugger.fOutputMode = Debug::kOutputSystemLog;
        gDebugger.SetBit(2, false);
        Apply(c.text);
        for (int n : c.on)
            EXPECT_TRUE(gDebugger.HasBit(n)) << c.text << " category " << n;
        for (int n : c.off)
            EXPECT_FALSE(gDebugger.HasBit(n)) << c.text << " category " << n;
        // Category 2 is forced on by any first line.
        EXPECT_EQ(gDebugger.HasBit(2), !std::string(c.text).empty()) << c.text;
        EXPECT_EQ(gDebugger.fOutputMode.load(), c.mode) << c.text;
        EXPECT_EQ(gDebugger.fFileOutput.load(), c.fileOutput) << c.text;
        EXPECT_EQ(gDebugger.fFlushNow.load(), c.flushNow) << c.text;
    }
}

TEST_F(DebugTest, ExtraFlagsAreTrimmedAndCaseSensitive)
{
    Apply("extraflags: allowReconnect ,, pageLevelLockingOnDebugOnly,\tthird\t\n"
          "ExtraFlags: ignored\n");
    EXPECT_EQ(gDebugger.GetExtraFlags(),
              (std::vector<std::string>{"allowReconnect", "pageLevelLockingOnDebugOnly", "third"}));
    EXPECT_TRUE(gDebugger.HasExtraFlag("allowReconnect"));
    EXPECT_FALSE(gDebugger.HasExtraFlag("allowreconnect"));
    EXPECT_FALSE(gDebugger.HasExtraFlag("ignored"));

    unistring flags;
    gDebugger.DumpExtraFlags(&flags, false);
    EXPECT_EQ(flags, unistring(u"allowReconnect\npageLevelLockingOnDebugOnly\nthird\n"));
}

TEST_F(DebugTest, StartWithoutSwitchFileUsesTheSystemLogForCategoriesTwoAndThree)
{
    EXPECT_FALSE(gDebugger.IsPrintable(2)); // nothing prints before the start
    gDebugger.StartReleaseDebug();
    EXPECT_TRUE(gDebugger.IsPrintable(2));
    EXPECT_TRUE(gDebugger.IsPrintable(3));
    EXPECT_FALSE(gDebugger.IsPrintable(20));
    EXPECT_FALSE(gDebugger.IsPrintable(0));
    EXPECT_FALSE(gDebugger.IsPrintable(129));
    gDebugger.PrintLine(2, "to the system log");
    ASSERT_TRUE(gDebugger.WaitUntilDrained(30000));
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("to the system log"), std::string::npos);
    EXPECT_FALSE(fs::exists(fRoot + "/DBDebug.log"));
}

TEST_F(DebugTest, SwitchFileBesideTheApplicationIsRead)
{
    Write("ReleaseDebugOn.txt", "Locks\nDiskCache\nextraflags:allowReconnect\n");
    gDebugger.StartReleaseDebug(u"vavi.log");
    EXPECT_TRUE(gDebugger.IsPrintable(20));
    EXPECT_TRUE(gDebugger.IsPrintable(47));
    EXPECT_TRUE(gDebugger.HasExtraFlag("allowReconnect"));
    EXPECT_EQ(gDebugger.GetLogFileName(), unistring(u"vavi.log"));
    ASSERT_TRUE(gDebugger.WaitUntilDrained(30000));
    // The settings are logged: each category that is on, then each extra flag.
    std::vector<std::string> names;
    for (const std::string& line : Captured())
        names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names,
              (std::vector<std::string>{"AlwaysPrint", "Assert", "Locks", "DiskCache", "allowReconnect"}));

    // Once the file is being written its name no longer changes.
    gDebugger.fFileOutput = true;
    gDebugger.StartReleaseDebug(u"other.log");
    EXPECT_EQ(gDebugger.GetLogFileName(), unistring(u"vavi.log"));
}

TEST_F(DebugTest, LinesCarryTimestampAndThreadName)
{
    gDebugger.fOutputMode = Debug::kOutputSystemLog;
    const std::string prefix = gDebugger.MessagePrefixUTF8();
    const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4} \[Main(_0x[0-9a-f]+)?\] )");
    EXPECT_TRUE(std::regex_match(prefix, form)) << prefix;
    // The offset is the local one.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
    char expected[48];
    snprintf(expected, sizeof expected, "%c%02ld%02ld", local.tm_gmtoff < 0 ? '-' : '+', offset / 3600,
             (offset % 3600) / 60);
    EXPECT_EQ(prefix.substr(24, 5), expected);

    struct Named : Thread
    {
        void Main() override { gDebugger.PrintLine(2, "from a named thread"); }
    };
    Named thread;
    ASSERT_EQ(thread.Start(false, "Vireo::Tester").GetCode(), 0);
    thread.Wait();
    auto* msg = new DebugUniStreamMsg;
    msg->fStream << u"utf-16 text \u00E9\U0001F600\n";
    gDebugger.Out(msg);
    ASSERT_TRUE(gDebugger.WaitUntilDrained(30000));
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(R"(.{29} \[Vireo::Tester(_0x[0-9a-f]+)?\] from a named thread)")))
        << lines[0];
    EXPECT_EQ(lines[1], "utf-16 text \xC3\xA9\xF0\x9F\x98\x80");

    gDebugger.fTimestampPrefix = false;
    const std::string named = gDebugger.MessagePrefixUTF8();
    EXPECT_EQ(named, "[" + std::string(Thread::CurrentThread()->GetName()) + "] ");
    EXPECT_EQ(gDebugger.MessagePrefix(), unistring(named, Unicode::kEncoding_UTF8));
    gDebugger.fThreadNamePrefix = false;
    EXPECT_EQ(gDebugger.MessagePrefixUTF8(), "");
}

TEST_F(DebugTest, AfterShutdownEverythingIsDropped)
{
    gDebugger.fOutputMode = Debug::kOutputSystemLog;
    gDebugger.ShutdownDebugThread();
    EXPECT_TRUE(gDebugger.MessagePrefix().empty());
    auto* msg = new DebugStreamMsg;
    msg->fStream << "dropped\n";
    gDebugger.Out(msg);
    gDebugger.Log(std::string("also dropped\n"));
    EXPECT_TRUE(Captured().empty());
    EXPECT_FALSE(gDebugger.StartDebugThreadIfNeeded());
}

TEST_F(DebugTest, TheLogFileRotatesAtItsLimit)
{
    gDebugger.fFileOutput = true;
    gDebugger.fFlushNow = true;
    gDebugger.SetLogFileMax(100);
    const std::string line(40, 'a');
    gDebugger.Log(line + "1\n"); // 3 + 42
    gDebugger.Log(line + "2\n"); // 87
    EXPECT_EQ(Read("DBDebug.log"), "\xEF\xBB\xBF" + line + "1\n" + line + "2\n");
    struct stat status
    {
    };
    ASSERT_EQ(stat((fRoot + "/DBDebug.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    gDebugger.Log(line + "3\n"); // 129: set aside
    EXPECT_FALSE(fs::exists(fRoot + "/DBDebug.log"));
    EXPECT_EQ(Read("DBDebug-old.log"), "\xEF\xBB\xBF" + line + "1\n" + line + "2\n" + line + "3\n");
    gDebugger.Log(std::string("next\n"));
    EXPECT_EQ(Read("DBDebug.log"), "\xEF\xBB\xBF"
                                   "next\n");
    EXPECT_EQ(Debug::sLogFileSize.load(), 8);
    // A second rotation replaces the old copy.
    gDebugger.Log(std::string(120, 'b') + "\n");
    EXPECT_EQ(Read("DBDebug-old.log"), "\xEF\xBB\xBF"
                                       "next\n" +
                                           std::string(120, 'b') + "\n");
    EXPECT_TRUE(Captured().empty()); // mode 0: the file only
}

TEST_F(DebugTest, ALogWithoutMarkIsStartedAfreshAndOneWithItIsContinued)
{
    gDebugger.StartReleaseDebug(u"vavi.log");
    gDebugger.fOutputMode = Debug::kOutputNone;
    gDebugger.fFileOutput = true;
    gDebugger.fFlushNow = true;
    Write("vavi.log", "no mark here\n");
    gDebugger.Log(std::string("fresh\n"));
    EXPECT_EQ(Read("vavi.log"), "\xEF\xBB\xBF"
                                "fresh\n");
    gDebugger.CloseLogFile();
    gDebugger.Log(std::string("more\n"));
    EXPECT_EQ(Read("vavi.log"), "\xEF\xBB\xBF"
                                "fresh\nmore\n");
    EXPECT_EQ(Debug::sLogFileSize.load(), 14);
    gDebugger.SetLogFileMax(10);
    gDebugger.Log(std::string("x\n"));
    EXPECT_TRUE(fs::exists(fRoot + "/vavi-old.log"));
}

TEST_F(DebugTest, AnUnwritableLogFolderTurnsFileOutputOffAndSaysSo)
{
    gDebugger.SetLogDirectory(fRoot + "/missing/folder");
    gDebugger.fFileOutput = true;
    gDebugger.fFlushNow = true;
    gDebugger.Log(std::string("the line\n"));
    EXPECT_FALSE(gDebugger.fFileOutput.load());
    EXPECT_EQ(gDebugger.fOutputMode.load(), Debug::kOutputSystemLog);
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "**DebugLog can't create/write file: " + fRoot + "/missing/folder/DBDebug.log");
    EXPECT_EQ(lines[1], "the line");
}

TEST_F(DebugTest, StandardOutputWithoutAReaderDoesNotEndTheProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    gDebugger.fOutputMode = Debug::kOutputStdout;
    gDebugger.fFlushNow = true;
    gDebugger.Log(std::string("nobody reads this\n")); // SIGPIPE here would end the test run
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    clearerr(stdout);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(DebugTest, TheLogGoesBesideTheApplicationWhenThatFolderIsWritable)
{
    gDebugger.SetLogDirectory("");
    const std::string application = fs::read_symlink("/proc/self/exe").parent_path().string();
    const std::string expected = access(application.c_str(), W_OK) == 0 ? application : Debug::StateFolder();
    EXPECT_EQ(gDebugger.GetLogFilePath(), expected + "/DBDebug.log");
}

TEST_F(DebugTest, TheStateFolderFollowsTheEnvironment)
{
    const char* saved = getenv("XDG_STATE_HOME");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(Debug::StateFolder(), "/srv/state/Quillbase");
    setenv("XDG_STATE_HOME", "relative/ignored", 1);
    const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    if (!home.empty() && home[0] == '/') {
        EXPECT_EQ(Debug::StateFolder(), home + "/.local/state/Quillbase");
    }
    if (saved != nullptr)
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST_F(DebugTest, ManyThreadsLogWholeLines)
{
    gDebugger.fOutputMode = Debug::kOutputSystemLog;
    gDebugger.fFileOutput = true;
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                gDebugger.PrintLine(2, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(gDebugger.WaitUntilDrained(60000));
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    const std::regex form(R"(.{29} \[[^\]]+\] thread (\d) line (\d+))");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++); // each thread's lines stay in order
    }
    // The file holds the same lines.
    std::istringstream file(Read("DBDebug.log").substr(3));
    size_t count = 0;
    for (std::string line; std::getline(file, line);)
        ++count;
    EXPECT_EQ(count, lines.size());
}

TEST_F(DebugTest, AFullQueueDropsAndCountsInsteadOfBlocking)
{
    gDebugger.fOutputMode = Debug::kOutputSystemLog;
    gHoldSink.store(true);
    gDebugger.PrintLine(2, "first");
    // Wait (bounded) until the debug thread has taken the first line and stalls in the sink.
    const uint64_t deadline = MicroTick::CurrentMicroSec() + 30000000ull;
    while (!gInSink.load(std::memory_order_acquire) && MicroTick::CurrentMicroSec() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gInSink.load());
    const int extra = 100;
    for (int i = 0; i < Debug::kMaxQueuedMessages + extra; ++i)
        gDebugger.PrintLine(2, "line " + std::to_string(i));
    const uint64_t dropped = gDebugger.GetDroppedCount();
    EXPECT_GE(dropped, uint64_t(extra));
    EXPECT_LE(dropped, uint64_t(extra + 1));
    gHoldSink.store(false);
    ASSERT_TRUE(gDebugger.WaitUntilDrained(60000));
    const auto lines = Captured();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("**DebugLog dropped " + std::to_string(dropped) + " messages"),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(lines.size(), size_t(Debug::kMaxQueuedMessages + extra + 2) - dropped);
}

TEST_F(DebugTest, FailedAssertionsAreLoggedAndHandedToTheHook)
{
    std::vector<std::string> seen;
    gDebugger.SetAssertHook([&seen](const unistring& text) {
        std::string utf8;
        text.ConvertToStdString(utf8);
        seen.push_back(utf8);
    });
    gDebugger.fThreadNamePrefix = false;
    gDebugger.fTimestampPrefix = false;
    gDebugger.QBDebugStr(false, "Engine/File.cpp", 12, "bad page");
    EXPECT_EQ(gDebugger.fOutputMode.load(), Debug::kOutputSystemLog); // mode 0 became 2
    gDebugger.QBDebugStr(true, "Engine/File.cpp", 13, "not to the hook");
    const std::string longName = std::string(300, 'd') + "/tail.cpp";
    const std::string longMessage(200, 'm');
    gDebugger.QBDebugStr(false, longName.c_str(), 7, longMessage.c_str());
    ASSERT_TRUE(gDebugger.WaitUntilDrained(30000));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "QBASSERT failed at Engine/File.cpp:12 (bad page)");
    // The file name keeps its last 37 characters; the message its first 180.
    EXPECT_EQ(seen[1], "QBASSERT failed at " + longName.substr(longName.size() - 37) + ":7 (" +
                           std::string(180, 'm') + ")");
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "HBASSERT failed at Engine/File.cpp:13 (not to the hook)");

    gDebugger.SetBit(3, false);
    gDebugger.QBDebugStr(false, "a.cpp", 1, "no hook without Assert");
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DebugTest, SettingsAreDumpedByName)
{
    gDebugger.SetBit(20, true);
    unistring names;
    gDebugger.DumpBitSettings(&names, false, false);
    EXPECT_EQ(names, unistring(u"AlwaysPrint\nAssert\nLocks\n"));
    unistring all;
    gDebugger.DumpBitSettings(&all, false, true);
    EXPECT_EQ(all.substr(0, 41), unistring(u"DoNotPrint: false\nAlwaysPrint: true\nAsser"));
    EXPECT_NE(all.find(u"FileBox: false\n"), unistring::npos);
    EXPECT_EQ(Debug::kDebugFlagCount, 61u);

    // Every category answers to its name in upper case in the switch file.
    gDebugger.ShutdownDebugThread();
    for (size_t i = 0; i < Debug::kDebugFlagCount; ++i) {
        std::string upper;
        for (const char16_t* c = Debug::DebugFlags[i].fName; *c != 0; ++c)
            upper.push_back(static_cast<char>(*c >= u'a' && *c <= u'z' ? *c - 32 : *c));
        gDebugger.ClearAllBits();
        std::istringstream in("\n" + upper + "\n");
        gDebugger.ApplySwitchFile(in);
        EXPECT_TRUE(gDebugger.HasBit(Debug::DebugFlags[i].fCategory)) << upper;
    }
}

TEST_F(DebugTest, StackCrawlsNameTheirFrames)
{
    StackCrawl crawl;
    ASSERT_GT(crawl.GetCount(), 1);
    EXPECT_LE(crawl.GetCount(), StackCrawl::kMaxFrames);
    std::vector<std::string> brief, detailed;
    crawl.GetStrackCrawlStrings(brief, false);
    crawl.GetStrackCrawlStrings(detailed, true);
    ASSERT_EQ(brief.size(), size_t(crawl.GetCount()));
    EXPECT_NE(brief[0].find(" + "), std::string::npos);
    EXPECT_TRUE(std::regex_search(detailed[0], std::regex(R"(^0  .*\t0x[0-9a-f]+\t.* \+ \d+$)")))
        << detailed[0];

    gDebugger.fOutputMode = Debug::kOutputSystemLog;
    gDebugger.fThreadNamePrefix = false;
    gDebugger.fTimestampPrefix = false;
    crawl.ReleaseOutStackCrawl(62); // off: nothing
    gDebugger.SetBit(62, true);
    crawl.ReleaseOutStackCrawl(62);
    ASSERT_TRUE(gDebugger.WaitUntilDrained(30000));
    const auto lines = Captured();
    ASSERT_EQ(lines.size(), brief.size());
    EXPECT_EQ(lines[0], "0 " + brief[0]);
}

} // namespace
