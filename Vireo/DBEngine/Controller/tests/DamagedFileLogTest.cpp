// The damaged-file log: the table of events and their lines, and the thread that receives the
// engine's events while a file opens (installing its queue only when no other is live, writing
// every event queued before its stop).
#include "Vireo/DBEngine/Controller/DamagedFileLog.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/Support/Machines.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

std::vector<DamagedFileLogLine>* tl_lines = nullptr;

void Collect(const DamagedFileLogLine& line, const EngineEventMsg&)
{
    if (tl_lines != nullptr) tl_lines->push_back(line);
}

} // namespace

TEST(ControllerDamagedFileLog, EventTable)
{
    struct Case {
        uint32_t code;
        uint32_t text;
        uint64_t number;
        std::vector<uint64_t> values;
        bool flush;
    };
    const Case cases[] = {
        {60, 14, 8430, {1, 2}, false}, {62, 16, 8432, {1}, false},     {80, 38, 8450, {1, 2, 3}, false},
        {83, 15, 8453, {1, 2}, false}, {84, 41, 0, {1}, true},         {92, 32, 1, {2, 3}, true},
        {93, 33, 1, {1, 2}, true},     {94, 34, 1, {1}, true},         {97, 37, 0, {(1ull << 32) | 2}, true},
    };
    for (const Case& c : cases) {
        DamagedFileLogLine line;
        ASSERT_TRUE(DamagedFileLogThread::DescribeEvent(c.code, 1, 2, 3, line)) << c.code;
        EXPECT_EQ(line.fText, c.text) << c.code;
        EXPECT_EQ(line.fEventNumber, c.number) << c.code;
        EXPECT_EQ(line.fValues, c.values) << c.code;
        EXPECT_EQ(line.fFlush, c.flush) << c.code;
    }
    DamagedFileLogLine line;
    ASSERT_TRUE(DamagedFileLogThread::DescribeEvent(75, 1, 2, 3, line));
    EXPECT_TRUE(line.fEmptyText);
    for (uint32_t code : {50u, 59u, 76u, 87u, 98u})
        EXPECT_FALSE(DamagedFileLogThread::DescribeEvent(code, 1, 2, 3, line)) << code;
}

TEST(ThreadControllerDamagedFileLog, EventsQueuedBeforeTheStopAreWritten)
{
    CoreFixture core("VireoDamagedLog");
    std::vector<DamagedFileLogLine> lines;
    tl_lines = &lines;
    DamagedFileLogThread::SetWriter(&Collect);
    {
        DamagedFileLogThread first;
        DamagedFileLogThread second;
        EXPECT_TRUE(first.InstalledQueue());
        EXPECT_FALSE(second.InstalledQueue()) << "a live queue is installed already";
        for (uint32_t i = 0; i < 30; ++i)
            EngineEventSender::Send(60 + i % 3, nullptr, i, 0, 0);
        EngineEventSender::Send(50, nullptr, 0, 0, 0); // logs nothing
        // Started after the events were queued, stopped at once: all of them are still written.
        first.GetMsgQ()->PostNewMsg(kMsgStop);
        ASSERT_FALSE(first.Start(false, "DamagedFileLogTest"));
        first.Wait();
        EXPECT_EQ(first.CountLogged(), 30u);
    }
    EXPECT_EQ(lines.size(), 30u);
    EXPECT_EQ(HBEngine::sEngine->GetEventQueue(), nullptr) << "uninstalled by the thread that installed it";
    DamagedFileLogThread::SetWriter(nullptr);
    tl_lines = nullptr;
}

TEST(ThreadControllerDamagedFileLog, DesktopClientOpenRunsTheLog)
{
    ApplicationInfo& info = ApplicationInfo::GetInstance();
    const auto savedType = info.GetApplicationType();
    const unistring savedVersion = info.GetVersionString();
    info.SetApplicationInfo(savedVersion, 0);
    {
        CoreFixture core("VireoDamagedOpen");
        DBSession& session = core.NewSession();
        auto user = core.CreateAndOpen(session, "Sales");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(HBEngine::sEngine->GetEventQueue(), nullptr) << "the open's log thread is gone again";
    }
    info.SetApplicationInfo(savedVersion, savedType);
}
