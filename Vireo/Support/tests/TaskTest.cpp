#include "Vireo/Support/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Vireo/Support/File.h"
#include "Vireo/Support/Thread.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Vireo;

namespace {

// Time moves only when the test says so.
class ManualClock : public TaskClock
{
public:
    int64_t NowNanoseconds() const override { return fNow.load(); }
    void AdvanceMilliseconds(int64_t ms) { fNow.fetch_add(ms * 1'000'000); }

private:
    std::atomic<int64_t> fNow{1'000'000'000'000}; // far from 0, which handlers read as "never"
};

// A handler whose user can press cancel, counting the calls it receives.
class TestHandler : public TaskHandler
{
public:
    using TaskHandler::TaskHandler;

    std::atomic<bool> fUserCancels{false};
    int fBegins = 0, fEnds = 0, fResets = 0, fNetworkStarts = 0, fNetworkEnds = 0;

    void Begin(Task&, const unistring*) override { ++fBegins; }
    void Reset(Task&, const unistring*) override { ++fResets; }
    void End(Task& task) override
    {
        ++fEnds;
        TaskHandler::End(task);
    }
    bool Continue(Task& task) override
    {
        const bool goOn = TaskHandler::Continue(task);
        return goOn && !fUserCancels.load();
    }
    void OnStartNetworkingActivity() override { ++fNetworkStarts; }
    void OnEndNetworkingActivity() override { ++fNetworkEnds; }
};

// Runs every action at once, as an executor running asynchronous work would.
TaskHandler::Executor InlineExecutor(int* batches = nullptr)
{
    return [batches](TaskHandler::ActionList actions) {
        if (batches) ++*batches;
        for (auto& [shouldExecute, action] : actions)
            if ((*shouldExecute)(TaskHandler::kFunctionType_Asynchronous)) action();
    };
}

class TaskTest : public ::testing::Test
{
protected:
    ManualClock fClock;
    int fBatches = 0;
    TestHandler fHandler{InlineExecutor(&fBatches), true};
    std::vector<TaskData> fSnapshots;

    void SetUp() override
    {
        fHandler.SetClock(&fClock);
        fHandler.AddUpdateFunction(this, [this](const TaskData& d) { fSnapshots.push_back(d); });
    }
};

TEST_F(TaskTest, CancellableByMode)
{
    struct Case
    {
        int32_t fMode;
        bool fWithHandler;
        bool fInsideNonCancellable;
        bool fCancellable;
    };
    const Case cases[] = {
        {0, true, false, false}, {1, true, false, true},  {2, true, false, true},  {2, true, true, false},
        {2, false, false, false}, {1, false, false, true}, {1, true, true, true},   {7, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.fMode << " handler " << c.fWithHandler << " inside "
                                        << c.fInsideNonCancellable);
        TestHandler handler;
        Task blocker(1, Task::kMode_NotCancellable, 0, 10, &handler);
        if (c.fInsideNonCancellable) blocker.Begin();
        Task task(2, c.fMode, 0, 10, c.fWithHandler ? &handler : nullptr);
        EXPECT_EQ(task.IsCancellable(), c.fCancellable);
        EXPECT_EQ(task.HasMode(), c.fMode != 0);
    }

    // Built after the non-cancellable task ended, a mode-2 task is cancellable again.
    TestHandler handler;
    {
        Task blocker(1, Task::kMode_NotCancellable, 0, 10, &handler);
        blocker.Begin();
        EXPECT_FALSE(handler.IsCancelAllowed());
    }
    EXPECT_TRUE(handler.IsCancelAllowed());
    EXPECT_TRUE(Task(2, Task::kMode_CancellableOutsideNonCancellable, 0, 10, &handler).IsCancellable());
}

TEST_F(TaskTest, CancelStopsCancellableTasks)
{
    Task task(4, Task::kMode_Cancellable, 0, 100, &fHandler);
    EXPECT_TRUE(task.Continue(5)); // not begun yet: nothing recorded
    EXPECT_EQ(task.GetStoredCurrentValue(), 0);
    task.Begin();
    task.Begin();
    EXPECT_EQ(fHandler.fBegins, 1);
    EXPECT_EQ(fHandler.GetNesting(), 1);
    EXPECT_TRUE(task.Continue(10));
    EXPECT_TRUE(task.Continue(-5));
    EXPECT_EQ(task.GetStoredCurrentValue(), 0);

    fHandler.fUserCancels = true;
    EXPECT_FALSE(task.Continue(20));
    EXPECT_EQ(task.GetError(), 1);
    EXPECT_TRUE(fHandler.IsCancelled());
    task.End();
    task.End();
    EXPECT_EQ(fHandler.fEnds, 1);
    EXPECT_EQ(fHandler.GetNesting(), 0);
    EXPECT_FALSE(fHandler.IsCancelled()); // the next operation starts uncancelled
}

TEST_F(TaskTest, CancelWaitsForTheNonCancellableStretch)
{
    // Outer cancellable task, inner non-cancellable one: the cancel is recorded but stops nothing
    // until the inner task ends; then the outer task stops with error 1.
    {
        Task outer(4, Task::kMode_Cancellable, 0, 100, &fHandler);
        outer.Begin();
        Task inner(113, Task::kMode_NotCancellable, 0, 100, &fHandler);
        inner.Begin();
        fHandler.fUserCancels = true;
        EXPECT_TRUE(inner.Continue(1));
        EXPECT_TRUE(outer.Continue(1));
        EXPECT_TRUE(fHandler.IsCancelled());
        fHandler.fUserCancels = false;
        inner.End();
        EXPECT_EQ(inner.GetError(), 0); // it ran to its end
        EXPECT_TRUE(fHandler.IsCancelled());
        EXPECT_FALSE(outer.Continue(2));
        EXPECT_EQ(outer.GetError(), 1);
    }
    EXPECT_FALSE(fHandler.IsCancelled());

    // When the non-cancellable task is the outermost, ending it clears the cancel.
    {
        Task only(4, Task::kMode_NotCancellable, 0, 100, &fHandler);
        only.Begin();
        fHandler.fUserCancels = true;
        EXPECT_TRUE(only.Continue(1));
        fHandler.fUserCancels = false;
        only.End();
        EXPECT_EQ(only.GetError(), 0);
    }
    Task next(4, Task::kMode_Cancellable, 0, 100, &fHandler);
    next.Begin();
    EXPECT_TRUE(next.Continue(1));
    EXPECT_EQ(next.GetError(), 0);
}

TEST_F(TaskTest, TerminationStopsEveryTask)
{
    Task task(4, Task::kMode_NotCancellable, 0, 100, &fHandler);
    task.Begin();
    fHandler.SetTerminated(true);
    EXPECT_FALSE(task.Continue(1));
    EXPECT_EQ(task.GetError(), 1);
    fHandler.SetTerminated(false);
    EXPECT_TRUE(task.Continue(2));
}

TEST_F(TaskTest, TerminationFromAnotherThread)
{
    Task task(4, Task::kMode_NotCancellable, 0, -1, &fHandler);
    std::atomic<bool> started{false};
    std::thread worker([&] {
        task.Begin();
        int64_t i = 0;
        while (task.Continue(i++)) started.store(true);
    });
    while (!started.load()) std::this_thread::yield();
    fHandler.SetTerminated(true);
    worker.join();
    EXPECT_EQ(task.GetError(), 1);
}

// A timer watching a task calls its Continue from the timer check thread while the work goes on;
// a cancel then stops both.
TEST_F(TaskTest, WatchedFromAnotherThread)
{
    ManualClock clock;
    TestHandler handler(InlineExecutor(), true);
    handler.SetClock(&clock);
    std::atomic<int> snapshots{0};
    handler.AddUpdateFunction(&snapshots, [&](const TaskData&) { snapshots.fetch_add(1); });
    Task task(4, Task::kMode_Cancellable, 0, 1000, &handler);
    task.Begin();
    std::atomic<int> watched{0};
    std::thread watcher([&] {
        while (task.Continue(task.GetCurrentValue())) {
            watched.fetch_add(1);
            clock.AdvanceMilliseconds(1);
        }
    });
    int64_t i = 0;
    bool goOn = true;
    while (goOn && watched.load() < 100) {
        goOn = task.Continue(i++ % 1000);
        clock.AdvanceMilliseconds(1);
    }
    EXPECT_TRUE(goOn);
    handler.fUserCancels = true;
    while (task.Continue(i++ % 1000)) {
    }
    watcher.join();
    EXPECT_EQ(task.GetError(), 1);
    EXPECT_GT(snapshots.load(), 0);
}

TEST_F(TaskTest, PercentDone)
{
    struct Case
    {
        int64_t fStart, fCurrent, fEnd;
        uint16_t fExpected;
    };
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    const Case cases[] = {
        {0, 0, 0, 65535},     {-100, 0, 0, 65535},       {0, 50, 200, 250},  {0, 200, 200, 1000},
        {10, 5, 20, 0},       {0, 300, 200, 1000},       {5, 5, 5, 1000},    {9, 3, 4, 1000},
        {0, kMax / 2 + 1, kMax, 500}, {kMin, 0, kMax, 500},  {0, 1, 3, 333},     {0, 70000, 1000, 1000},
    };
    for (const Case& c : cases) {
        Task task(1, 0, c.fStart, c.fEnd, nullptr);
        task.Reset(c.fStart, c.fEnd, c.fCurrent);
        EXPECT_EQ(task.PercentDone(), c.fExpected) << c.fStart << " " << c.fCurrent << " " << c.fEnd;
    }
}

TEST_F(TaskTest, TimeRemaining)
{
    struct Case
    {
        int64_t fElapsedMs, fStart, fCurrent, fEnd, fExpected;
    };
    const Case cases[] = {
        {2000, 0, 50, 200, 6000},
        {0, 0, 50, 200, 0},
        {2000, 0, 0, 200, 1998000},              // no progress yet: counted as 1 per mille
        {2000, 200, 50, 200, 0},                 // empty range
        {2000, 0, 200, 200, 0},                  // done
        {72 * 60 * 1000, 0, 100, 200, 72 * 60 * 1000},                // past 71 minutes: no wrap
        {100LL * 24 * 3600 * 1000, 0, 1, 1000, 100LL * 24 * 3600 * 1000 * 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fElapsedMs);
        Task task(1, 1, c.fStart, c.fEnd, &fHandler);
        task.Begin();
        fClock.AdvanceMilliseconds(c.fElapsedMs);
        task.Continue(c.fCurrent);
        EXPECT_EQ(task.TimeRemainingMilliseconds(), c.fExpected);
        EXPECT_EQ(task.GetRemainingMilliseconds(), c.fExpected);
        task.Reset(c.fStart, c.fEnd, c.fCurrent);
        EXPECT_EQ(task.GetRemainingMilliseconds(), Task::kNoEstimate);
    }
    Task unbegun(1, 1, 0, 200, &fHandler);
    unbegun.Reset(0, 200, 50);
    EXPECT_EQ(unbegun.TimeRemainingMilliseconds(), 0);
    EXPECT_EQ(fHandler.fResets, 1 + int(std::size(cases)));
}

TEST_F(TaskTest, ProgressIsThrottled)
{
    Task task(4, 1, 0, 200, &fHandler);
    task.Begin();
    EXPECT_TRUE(task.Continue(10));
    ASSERT_EQ(fSnapshots.size(), 1u);
    EXPECT_EQ(fSnapshots[0].fCurrentValue, 10);
    EXPECT_EQ(fSnapshots[0].fEndValue, 200);

    task.Continue(11);
    fClock.AdvanceMilliseconds(TaskHandler::kUpdateInterval - 1);
    task.Continue(12);
    EXPECT_EQ(fSnapshots.size(), 1u);
    fClock.AdvanceMilliseconds(1);
    task.Continue(13);
    ASSERT_EQ(fSnapshots.size(), 2u);
    EXPECT_EQ(fSnapshots[1].fCurrentValue, 13);

    // An indeterminate snapshot soon after a determinate one is held back.
    task.Reset(0, 0, 0);
    fClock.AdvanceMilliseconds(TaskHandler::kUpdateInterval);
    task.Continue(0);
    EXPECT_EQ(fSnapshots.size(), 2u);
    fClock.AdvanceMilliseconds(TaskHandler::kIndeterminateHoldBack - TaskHandler::kUpdateInterval - 1);
    task.Continue(0);
    EXPECT_EQ(fSnapshots.size(), 2u);
    fClock.AdvanceMilliseconds(TaskHandler::kUpdateInterval + 1);
    task.Continue(0);
    ASSERT_EQ(fSnapshots.size(), 3u);
    EXPECT_EQ(fSnapshots[2].fEndValue, 0);
}

TEST_F(TaskTest, FinalSnapshot)
{
    struct Case
    {
        int64_t fStart, fCurrent, fEnd;
        TaskData fExpected;
    };
    const Case cases[] = {
        {0, 50, 200, {0, 200, 200, 0}},
        {0, 0, 0, {0, 0, -1, 0}},
        {10, 3, 20, {10, 20, 20, 0}},
    };
    for (const Case& c : cases) {
        fSnapshots.clear();
        {
            Task task(4, 1, c.fStart, c.fEnd, &fHandler);
            task.Begin();
            task.Reset(c.fStart, c.fEnd, c.fCurrent);
        } // ended by its destructor
        ASSERT_EQ(fSnapshots.size(), 1u);
        EXPECT_EQ(fSnapshots[0].fStartValue, c.fExpected.fStartValue);
        EXPECT_EQ(fSnapshots[0].fCurrentValue, c.fExpected.fCurrentValue);
        EXPECT_EQ(fSnapshots[0].fEndValue, c.fExpected.fEndValue);
    }

    // Ending an inner task sends a snapshot that is not final.
    fSnapshots.clear();
    Task outer(4, 1, 0, 200, &fHandler);
    outer.Begin();
    {
        Task inner(4, 1, 0, 100, &fHandler);
        inner.Begin();
        inner.Reset(0, 100, 40);
    }
    ASSERT_EQ(fSnapshots.size(), 1u);
    EXPECT_EQ(fSnapshots[0].fCurrentValue, 40);
}

TEST_F(TaskTest, UpdateFunctions)
{
    TaskHandler refusing(InlineExecutor(), false);
    EXPECT_FALSE(refusing.AddUpdateFunction(this, [](const TaskData&) {}));
    EXPECT_EQ(refusing.GetUpdateFunctionCount(), 0u);

    int first = 0, second = 0;
    TestHandler handler(InlineExecutor(), true);
    handler.SetClock(&fClock);
    EXPECT_TRUE(handler.AddUpdateFunction(&first, [&](const TaskData&) { ++first; }));
    EXPECT_TRUE(handler.AddUpdateFunction(&first, [&](const TaskData&) { ++second; }));
    EXPECT_EQ(handler.GetUpdateFunctionCount(), 1u);

    // An update function may remove itself and add another: the map was copied before the calls.
    EXPECT_TRUE(handler.AddUpdateFunction(&second, [&](const TaskData&) {
        ++second;
        handler.RemoveUpdateFunction(&second);
        handler.AddUpdateFunction(&handler, [](const TaskData&) {});
    }));
    Task task(4, 1, 0, 10, &handler);
    task.Begin();
    task.Continue(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(handler.GetUpdateFunctionCount(), 2u);

    // Without an executor nothing is sent, whatever is registered.
    TaskHandler silent({}, true);
    int calls = 0;
    silent.AddUpdateFunction(&calls, [&](const TaskData&) { ++calls; });
    Task quiet(4, 1, 0, 10, &silent);
    quiet.Begin();
    quiet.Continue(5);
    quiet.End();
    EXPECT_EQ(calls, 0);
}

// Another thread adds and removes update functions while the task's thread sends snapshots.
TEST_F(TaskTest, UpdateFunctionsChangeWhileProgressFlows)
{
    ManualClock clock;
    TaskHandler handler(InlineExecutor(), true);
    handler.SetClock(&clock);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        Task task(4, 1, 0, 1000, &handler);
        task.Begin();
        for (int64_t i = 0; !stop.load(); ++i) {
            clock.AdvanceMilliseconds(TaskHandler::kUpdateInterval);
            task.Continue(i % 1000);
        }
    });
    int keys[8];
    for (int round = 0; round < 2000; ++round) {
        handler.AddUpdateFunction(&keys[round % 8], [&](const TaskData&) { calls.fetch_add(1); });
        handler.RemoveUpdateFunction(&keys[(round + 3) % 8]);
    }
    EXPECT_GT(handler.GetUpdateFunctionCount(), 0u);
    while (calls.load() == 0) std::this_thread::yield();
    stop.store(true);
    worker.join();
}

TEST_F(TaskTest, ExecuteFunctions)
{
    using FT = TaskHandler::FunctionType;
    const FT kAsync = TaskHandler::kFunctionType_Asynchronous, kSync = TaskHandler::kFunctionType_Synchronous;
    const FT kBoth = FT(kAsync | kSync);
    struct Case
    {
        FT fType;
        bool fLeaveOutDefault;
        bool fDefaultSays;
        bool fAsync, fSync, fBoth;
    };
    const Case cases[] = {
        {kAsync, false, true, true, false, true}, {kAsync, false, false, false, false, false},
        {kAsync, true, false, true, false, true}, {kSync, false, true, false, true, true},
        {kSync, false, false, false, false, false}, {kSync, true, false, false, true, true},
        {kBoth, false, true, true, true, true},   {kBoth, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fType << " " << c.fLeaveOutDefault << " " << c.fDefaultSays);
        const bool says = c.fDefaultSays;
        TaskHandler::SetDefaultShouldExecute([says](FT) { return says; });
        const auto& predicate = TaskHandler::GetExecuteFunction(c.fType, c.fLeaveOutDefault);
        EXPECT_EQ((*predicate)(kAsync), c.fAsync);
        EXPECT_EQ((*predicate)(kSync), c.fSync);
        EXPECT_EQ((*predicate)(kBoth), c.fBoth);
        EXPECT_EQ(&predicate, &TaskHandler::GetExecuteFunction(c.fType, c.fLeaveOutDefault)); // shared
    }
    TaskHandler::SetDefaultShouldExecute({});
    EXPECT_TRUE(TaskHandler::DefaultShouldExecute(kSync));
}

TEST_F(TaskTest, AttachedFileGivesTheCurrentValue)
{
    std::string folder = (std::filesystem::temp_directory_path() / "TaskTestXXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::filesystem::path name = std::filesystem::path(folder) / "data.bin";
    std::ofstream(name, std::ios::binary) << std::string(1234, 'x');
    UniversalPath path;
    ASSERT_EQ(path.Set(FilePlatformSpec(name.c_str())).GetCode(), 0);
    {
        File file(path);
        Task task(137, 1, 0, 5000, &fHandler);
        task.Begin();
        task.SetFile(&file);
        task.Continue(7);
        EXPECT_EQ(task.GetStoredCurrentValue(), 7);
        EXPECT_EQ(task.GetCurrentValue(), 1234);
        ASSERT_EQ(fSnapshots.size(), 1u); // snapshots report the file's size too
        EXPECT_EQ(fSnapshots[0].fCurrentValue, 1234);

        std::filesystem::remove(name);
        EXPECT_EQ(task.GetCurrentValue(), 0); // unreadable: 0
        task.SetFile(nullptr);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(TaskTest, NetworkingActivityIsCounted)
{
    {
        Task a(4, 1, 0, 10, &fHandler), b(4, 1, 0, 10, &fHandler);
        a.SetNetworkingActive(true);
        a.SetNetworkingActive(true);
        b.SetNetworkingActive(true);
        EXPECT_EQ(fHandler.GetNetworkingCount(), 2);
        EXPECT_EQ(fHandler.fNetworkStarts, 1);
        a.SetNetworkingActive(false);
        EXPECT_EQ(fHandler.fNetworkEnds, 0);
    } // b is cleared by its destructor
    EXPECT_EQ(fHandler.GetNetworkingCount(), 0);
    EXPECT_EQ(fHandler.fNetworkEnds, 1);
}

TEST_F(TaskTest, DefaultHandlerIsTheCallingThreads)
{
    std::thread other([this] {
        Thread* me = Thread::CurrentThread();
        me->SetTaskHandler(&fHandler);
        Task task(4, 1, 0, 10);
        EXPECT_EQ(task.GetHandler(), &fHandler);
        me->SetTaskHandler(nullptr);
        Task orphan(4, 1, 0, 10);
        EXPECT_EQ(orphan.GetHandler(), nullptr);
        EXPECT_TRUE(orphan.Continue(1));
    });
    other.join();
}

} // namespace
