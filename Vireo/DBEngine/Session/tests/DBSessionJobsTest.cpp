// Deferred jobs and session functions: equal jobs merge (7100), the most recent pending job runs
// first, failed jobs answer lookups for 30 seconds (on a clock that does not wait), draining waits for a file's running job, and the function
// queue runs, keeps and refuses to nest as it should. Jobs run on the engine's background thread
// for real file users.
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"
#include "Vireo/DBEngine/Controller/DeferredJob.h"

#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

class FakeClock : public DBSessionClock
{
public:
    uint32_t Now() override { return fNow.load(); }
    void Sleep(uint32_t milliseconds) override { fNow += milliseconds; }
    std::atomic<uint32_t> fNow{5000};
};

HBKey<> TableKey(unsigned char table)
{
    HBKey<> key;
    const unsigned char bytes[] = {1, table};
    key.Set(bytes, 2);
    return key;
}

// A job that records its run and can be held until released; its work's error is its result.
class TestJob : public DeferredJob
{
public:
    TestJob(const DBFileUser& user, unsigned char table, std::function<Error()> work = nullptr)
        : DeferredJob(user, TableKey(table)), fWork(std::move(work))
    {
    }
    void Perform(DBFileUser&) override { SetResult(fWork ? fWork() : Error()); }
    std::function<Error()> fWork;
};

// A started engine with one session and one open file user.
struct JobsCore
{
    JobsCore() : core("ThreadSessionJobs"), session(core.NewSession()), user(core.CreateAndOpen(session, "Jobs")) {}
    ~JobsCore()
    {
        if (user) (void)session.CloseFileUser(user);
    }
    CoreFixture core;
    DBSession& session;
    std::shared_ptr<DBFileUser> user;
};

// A gate a job waits at until the test opens it.
struct Gate
{
    std::promise<void> open;
    std::shared_future<void> opened{open.get_future().share()};
    std::promise<void> reached;
    void Wait()
    {
        reached.set_value();
        opened.wait();
    }
};

// A session whose own thread presents its user interface.
class UISession : public DBSession
{
public:
    UISession() : DBSession(DBAuthenticationInfo()) {}
    void ProcessFunctions(TaskHandler::FunctionType type) override { RunQueuedFunctions(type); }
};

const TaskHandler::FunctionType kBoth = TaskHandler::FunctionType(3);

} // namespace

TEST(ThreadSessionJobs, EqualJobsMergeAndAnswer7100)
{
    JobsCore jobs;
    ASSERT_NE(jobs.user, nullptr);
    DBSession& session = jobs.session;
    const DBFileUser& u = *jobs.user;
    Gate gate;
    std::atomic<int> runs{0};
    auto first = std::make_shared<TestJob>(u, 1, [&] {
        ++runs;
        gate.Wait();
        return Error();
    });
    Error error;
    EXPECT_TRUE(session.ScheduleJob(first, true, error));
    EXPECT_EQ(error.GetCode(), 7100);
    gate.reached.get_future().wait();

    // An equal request while it runs: merged, its notifier moves to the running job.
    auto second = std::make_shared<TestJob>(u, 1);
    JobNotifier notifier;
    notifier.fIndex = 3;
    second->AddNotifier(notifier);
    EXPECT_TRUE(session.ScheduleJob(second, true, error));
    EXPECT_EQ(error.GetCode(), 7100);
    ASSERT_EQ(first->GetNotifiers().size(), 1u);
    EXPECT_EQ(first->GetNotifiers()[0].fIndex, 3);
    EXPECT_EQ(session.CountPendingJobs(), 0u);

    // A different job waits behind it; an equal one merges into the pending one.
    auto other = std::make_shared<TestJob>(u, 2);
    EXPECT_TRUE(session.ScheduleJob(other, true, error));
    EXPECT_EQ(session.CountPendingJobs(), 1u);
    EXPECT_TRUE(session.ScheduleJob(std::make_shared<TestJob>(u, 2), true, error));
    EXPECT_EQ(error.GetCode(), 7100);
    EXPECT_EQ(session.CountPendingJobs(), 1u);

    // Without scheduling, the caller waits for the equal job and gets its outcome.
    auto waiter = std::async(std::launch::async, [&] {
        Error waited;
        const bool merged = session.ScheduleJob(std::make_shared<TestJob>(u, 1), false, waited);
        return std::make_pair(merged, waited.GetCode());
    });
    for (int i = 0; i < 5000 && first->CountBlockers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.open.set_value();
    // It waited for the equal job's outcome (0) and queued nothing of its own.
    const auto [merged, code] = waiter.get();
    EXPECT_FALSE(merged);
    EXPECT_EQ(code, 0);
    // Drain waits for whatever still runs.
    auto sync = std::make_shared<TestJob>(u, 2);
    Error last;
    (void)session.ScheduleJob(sync, false, last);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadSessionJobs, TheMostRecentPendingJobRunsFirst)
{
    JobsCore jobs;
    ASSERT_NE(jobs.user, nullptr);
    DBSession& session = jobs.session;
    const DBFileUser& u = *jobs.user;
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> allDone;
    session.PauseDeferredJobs();
    for (int n = 1; n <= 3; ++n) {
        session.AddDeferredJob(std::make_shared<TestJob>(u, static_cast<unsigned char>(n), [&, n] {
            std::lock_guard<std::mutex> hold(mutex);
            order.push_back(n);
            if (order.size() == 3) allDone.set_value();
            return Error();
        }));
    }
    EXPECT_EQ(session.CountPendingJobs(), 3u);
    session.ResumeDeferredJobs();
    allDone.get_future().wait();
    // The last finishes its run before the next lookup; wait for it like a caller would.
    Error error;
    (void)session.ScheduleJob(std::make_shared<TestJob>(u, 1), false, error);
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(ThreadSessionJobs, FailedJobsAnswerForThirtySeconds)
{
    FakeClock clock;
    DBSessionClock::Install(&clock);
    {
        JobsCore jobs;
        ASSERT_NE(jobs.user, nullptr);
        DBSession& session = jobs.session;
        const DBFileUser& u = *jobs.user;
        session.AddDeferredJob(std::make_shared<TestJob>(u, 9, [&] { return Error(5); }));
        // Wait until the worker has handed it back.
        Error error;
        for (int i = 0; i < 2000 && session.CountFailedJobs() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(session.CountFailedJobs(), 1u);

        clock.fNow += 10000;
        EXPECT_TRUE(session.ScheduleJob(std::make_shared<TestJob>(u, 9), false, error));
        EXPECT_EQ(error.GetCode(), 5);
        clock.fNow += 21000; // 31 seconds after it failed
        EXPECT_FALSE(session.ScheduleJob(std::make_shared<TestJob>(u, 9), false, error));
        EXPECT_EQ(error.GetCode(), 0);
        EXPECT_EQ(session.CountFailedJobs(), 0u);
    }
    DBSessionClock::Install(nullptr);
}

TEST(ThreadSessionJobs, DrainWaitsForTheFilesRunningJobAndDropsTheRest)
{
    CoreFixture core("ThreadSessionDrain");
    DBSession& session = core.NewSession();
    auto user = core.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    Gate gate;
    std::atomic<bool> finished{false};
    std::atomic<int> others{0};
    session.AddDeferredJob(std::make_shared<TestJob>(*user, 1, [&] {
        gate.Wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
        return Error();
    }));
    session.AddDeferredJob(std::make_shared<TestJob>(*user, 2, [&] {
        ++others;
        return Error();
    }));
    gate.reached.get_future().wait();
    auto release = std::async(std::launch::async, [&] { gate.open.set_value(); });
    session.DrainDeferredJobs(*user);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(session.CountPendingJobs(), 0u);
    release.get();
    EXPECT_EQ(session.CloseFileUser(user).GetCode(), 0);
    EXPECT_EQ(others.load(), 0);
}

TEST(SessionFunctions, QueueRunsKeepsAndDoesNotNest)
{
    UISession session;
    std::vector<std::string> ran;
    bool accept = false;
    session.AddFunction({[&](TaskHandler::FunctionType) { return accept; }, [&] { ran.push_back("declined"); }});
    session.PerformFunction(
        [&] {
            ran.push_back("outer");
            // Nested processing does nothing; what is queued now runs next time.
            session.ProcessFunctions(kBoth);
            session.AddFunction({[](TaskHandler::FunctionType) { return true; }, [&] { ran.push_back("added"); }});
        },
        true, nullptr, true);
    session.ProcessFunctions(kBoth);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer"}));
    // The declined entry now stands behind the one added while processing ran.
    accept = true;
    session.ProcessFunctions(kBoth);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "added", "declined"}));

    // A condition holds an entry back until it answers true.
    bool ready = false;
    session.PerformFunction([&] { ran.push_back("conditional"); }, true, [&] { return ready; }, true);
    session.ProcessFunctions(kBoth);
    EXPECT_EQ(ran.size(), 3u);
    ready = true;
    session.ProcessFunctions(kBoth);
    EXPECT_EQ(ran.back(), "conditional");

    // The base session runs nothing on a thread that presents no user interface.
    TestSession plain;
    bool plainRan = false;
    plain.PerformFunction([&] { plainRan = true; }, true, nullptr, true);
    plain.ProcessFunctions(kBoth);
    EXPECT_FALSE(plainRan);
}

TEST(ThreadSessionFunctions, ASynchronousCallerIsAnsweredEvenWhenTheActionThrows)
{
    UISession session;
    std::atomic<bool> done{false};
    auto caller = std::async(std::launch::async, [&] {
        session.PerformFunction([] { throw std::runtime_error("action failed"); }, false, nullptr, true);
    });
    auto ok = std::async(std::launch::async, [&] {
        session.PerformFunction([&] { done = true; }, false, nullptr, true);
    });
    // The session's own thread processes until both callers were answered.
    for (int i = 0; i < 5000; ++i) {
        try {
            session.ProcessFunctions(kBoth);
        } catch (const std::runtime_error&) {
        }
        if (caller.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready &&
            ok.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_THROW(caller.get(), std::runtime_error);
    ok.get();
    EXPECT_TRUE(done.load());
}

TEST(ThreadSessionRefs, AHeldSessionOutlivesItsLookupOnAnotherThread)
{
    auto session = std::make_unique<TestSession>();
    const uint32_t id = session->GetSessionID();
    DBSession::SessionRef held = DBSession::GetSessionRefFromID(id);
    ASSERT_TRUE(held);
    std::atomic<bool> destroyed{false};
    auto destroyer = std::async(std::launch::async, [&] {
        session.reset();
        destroyed = true;
    });
    // The destructor has taken the session out of the list but waits for the hold.
    for (int i = 0; i < 2000 && DBSession::GetSessionFromID(id) != nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(DBSession::GetSessionFromID(id), nullptr);
    EXPECT_FALSE(DBSession::GetSessionRefFromID(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(held->GetSessionID(), id);
    held = DBSession::SessionRef();
    destroyer.get();
    EXPECT_TRUE(destroyed.load());
}
