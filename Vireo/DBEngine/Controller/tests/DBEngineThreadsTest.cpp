// The engine's background and notification threads: ticks driven by the test, lock collection
// every 200 ticks or after a file user closed, deferred jobs run for their file users (and
// abandoned when their session is gone or the engine stops), the stop request cancelling a long
// job at its second progress call, batched deliveries in order, and the whole engine started,
// used by two sessions and stopped with every file closed cleanly and no thread left.
#include "Vireo/DBEngine/Controller/DeferredJob.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/Support/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

// Polls until pred holds, at most 20 seconds.
template <class Pred> bool WaitUntil(Pred pred)
{
    for (int i = 0; i < 20000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The process's threads whose system name begins with prefix.
int CountThreadsNamed(const std::string& prefix)
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name.compare(0, prefix.size(), prefix) == 0;
        }
        closedir(dir);
    }
    return count;
}

// A job that notes the file user it ran for and the thread it ran on.
class RecordingJob : public DeferredJob
{
public:
    using DeferredJob::DeferredJob;
    void Perform(DBFileUser& fileUser) override
    {
        fRanFor.store(&fileUser);
        fRanOn.store(Thread::CurrentThread());
        SetResult(Error(42));
    }
    std::atomic<DBFileUser*> fRanFor{nullptr};
    std::atomic<Thread*> fRanOn{nullptr};
};

// A long job that reports progress until told to stop; notes which call saw the stop first.
class LongJob : public DeferredJob
{
public:
    using DeferredJob::DeferredJob;
    void Perform(DBFileUser&) override
    {
        auto* thread = dynamic_cast<DBEngineController::DBBackgroundThread*>(Thread::CurrentThread());
        Task task(0, Task::kMode_Cancellable, 0, 1000000);
        task.Begin();
        fStarted = true;
        for (int64_t i = 0;; ++i) {
            const bool stoppingBefore = thread != nullptr && thread->IsStopping();
            const bool goOn = task.Continue(i);
            const bool stoppingAfter = thread != nullptr && thread->IsStopping();
            if (!stoppingBefore && stoppingAfter) fCallsAfterStop = 0;
            if (stoppingAfter) ++fCallsAfterStop;
            if (!stoppingBefore && stoppingAfter && !goOn) fStopCallSaidStop = true;
            if (!goOn) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        task.End();
        fFinished = true;
    }
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fFinished{false};
    std::atomic<int> fCallsAfterStop{-1};
    std::atomic<bool> fStopCallSaidStop{false};
};

} // namespace

TEST(ControllerJobParts, NotifiersBlockersAndEquality)
{
    HBSerialKey<5> key(7);
    RecordingJob a(3, 4, key);
    RecordingJob b(3, 4, key);
    RecordingJob c(3, 5, key);
    DeferredJob plain(3, 4, key);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == plain) << "jobs of other classes are never equal";

    EXPECT_EQ(a.SecondsSinceNotified(123456), 0u);
    a.SendNotifications(1000);
    EXPECT_EQ(a.SecondsSinceNotified(2999), 1u);
    EXPECT_EQ(a.SecondsSinceNotified(3000), 2u);

    JobNotifier field;
    field.fFieldKey = HBSerialKey<5>(2);
    b.AddNotifier(field);
    a.AddNotifierFromJob(b);
    a.AddNotifierFromJob(b); // an equal one is present: not added twice
    EXPECT_EQ(a.GetNotifiers().size(), 1u);
    a.RemoveNotifierFromJob(b);
    EXPECT_TRUE(a.GetNotifiers().empty());

    a.SetResult(Error(9));
    auto first = a.CreateBlocker();
    auto second = a.CreateBlocker();
    EXPECT_EQ(a.CountBlockers(), 2u);
    a.ReleaseBlockers();
    EXPECT_EQ(a.CountBlockers(), 0u);
    EXPECT_EQ(first->Wait().GetCode(), 9);
    Error error;
    EXPECT_TRUE(second->WaitFor(0, error));
    EXPECT_EQ(error.GetCode(), 9);
}

TEST(ControllerJobParts, NotifierMessages)
{
    struct Case {
        bool field, repetition, object;
        uint32_t code;
    };
    const Case cases[] = {
        {true, true, false, JobNotifier::kCodeFieldRepetition},
        {true, false, true, JobNotifier::kCodeField},
        {false, false, true, JobNotifier::kCodeObject},
        {false, true, false, 0},
    };
    for (const Case& c : cases) {
        JobNotifier notifier;
        notifier.fRecordKey = HBSerialKey<9>(1000);
        if (c.field) notifier.fFieldKey = HBSerialKey<5>(3);
        if (c.repetition) notifier.fRepetitionKey = HBSerialKey<5>(1);
        if (c.object) notifier.fObjectKey = HBSerialKey<5>(4);
        notifier.fIndex = 2;
        HBKey<> key;
        uint32_t code = 99;
        notifier.BuildMessage(key, code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(key.IsEmpty(), c.code == 0);
    }
}

TEST(ControllerEngine, OpcodeNamesAfterStart)
{
    CoreFixture core("VireoOpcodes");
    EXPECT_EQ(RCNetworkStack::GetTransactionName(30), "Perform Script on Server");
    EXPECT_FALSE(RCNetworkStack::HasTransactionClass(30));
    EXPECT_FALSE(RCNetworkStack::HasTransactionClass(64));
}

TEST(ThreadControllerTicks, CollectionEvery200TicksOrAfterAClose)
{
    CoreFixture core("VireoTicks", false);
    core.Controller().SetTickSeconds(0);
    core.Start();
    DBEngineController& controller = core.Controller();
    auto* background = controller.GetBackgroundThread();
    for (int i = 0; i < 199; ++i)
        controller.PostTick();
    ASSERT_TRUE(WaitUntil([&] { return background->CountTicks() == 199; }));
    EXPECT_EQ(controller.CountLockCollections(), 0u);
    controller.PostTick();
    ASSERT_TRUE(WaitUntil([&] { return background->CountTicks() == 200; }));
    EXPECT_EQ(controller.CountLockCollections(), 1u);

    // A file user closed: the next tick collects.
    DBSession& session = core.NewSession();
    auto user = core.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    user.reset();
    controller.PostTick();
    ASSERT_TRUE(WaitUntil([&] { return background->CountTicks() == 201; }));
    EXPECT_EQ(controller.CountLockCollections(), 2u);
    controller.PostTick();
    ASSERT_TRUE(WaitUntil([&] { return background->CountTicks() == 202; }));
    EXPECT_EQ(controller.CountLockCollections(), 2u);

    // Message 505 collects at once and starts the count again.
    background->GetMsgQ()->PostNewMsg(DBEngineController::kMsgCollectLocks);
    ASSERT_TRUE(WaitUntil([&] { return controller.CountLockCollections() == 3u; }));
}

TEST(ThreadControllerTicks, TickHooksRunOnTheBackgroundThread)
{
    static std::atomic<Thread*> sRanOn{nullptr};
    DBEngineController::AddTickHook([] { sRanOn.store(Thread::CurrentThread()); });
    {
        CoreFixture core("VireoTickHook", false);
        core.Controller().SetTickSeconds(0);
        core.Start();
        core.Controller().PostTick();
        ASSERT_TRUE(WaitUntil([] { return sRanOn.load() != nullptr; }));
        EXPECT_EQ(sRanOn.load(), core.Controller().GetBackgroundThread());
    }
    DBEngineController::ClearTickHooks();
}

TEST(ThreadControllerJobs, JobRunsForItsFileUserAndReleasesItsBlockers)
{
    CoreFixture core("VireoJobs");
    DBSession& session = core.NewSession();
    auto user = core.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    auto job = std::make_shared<RecordingJob>(*user, HBSerialKey<5>(1));
    auto blocker = job->CreateBlocker();
    ASSERT_FALSE(core.Controller().QueueDeferredJob(job));
    EXPECT_EQ(blocker->Wait().GetCode(), 42);
    EXPECT_EQ(job->fRanFor.load(), user.get());
    EXPECT_EQ(job->fRanOn.load(), core.Controller().GetBackgroundThread());
    user.reset();
}

TEST(ThreadControllerJobs, JobOfAVanishedSessionIsNotRun)
{
    CoreFixture core("VireoJobsGone");
    std::shared_ptr<RecordingJob> job;
    std::shared_ptr<JobBlocker> blocker;
    {
        DBSession& session = core.NewSession();
        auto user = core.CreateAndOpen(session, "Sales");
        ASSERT_NE(user, nullptr);
        job = std::make_shared<RecordingJob>(*user, HBSerialKey<5>(1));
        blocker = job->CreateBlocker();
        user.reset();
        core.DeleteSession(session);
    }
    ASSERT_FALSE(core.Controller().QueueDeferredJob(job));
    EXPECT_EQ(blocker->Wait().GetCode(), 1);
    EXPECT_EQ(job->fRanFor.load(), nullptr);
    // The request let go of the job: the test holds the only reference.
    ASSERT_TRUE(WaitUntil([&] { return job.use_count() == 1; }));
}

TEST(ThreadControllerJobs, StopDuringALongJobCancelsItAtTheNextProgressCall)
{
    CoreFixture core("VireoJobsStop");
    DBSession& session = core.NewSession();
    auto user = core.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    auto job = std::make_shared<LongJob>(*user, HBSerialKey<5>(1));
    auto waiting = std::make_shared<RecordingJob>(*user, HBSerialKey<5>(2));
    auto waitingBlocker = waiting->CreateBlocker();
    ASSERT_FALSE(core.Controller().QueueDeferredJob(job));
    ASSERT_TRUE(WaitUntil([&] { return job->fStarted.load(); }));
    ASSERT_FALSE(core.Controller().QueueDeferredJob(waiting)); // listed meanwhile, never run
    user.reset();
    core.Controller().Shutdown(); // waits for the background thread
    EXPECT_TRUE(job->fFinished.load());
    EXPECT_FALSE(job->fStopCallSaidStop.load()) << "the call that handles the stop still goes on";
    EXPECT_EQ(job->fCallsAfterStop.load(), 2) << "the following call cancels";
    EXPECT_EQ(waitingBlocker->Wait().GetCode(), 1);
    EXPECT_EQ(waiting->fRanFor.load(), nullptr);
    EXPECT_EQ(core.Controller().QueueDeferredJob(waiting).GetCode(), 20404);
}

TEST(ThreadControllerNotify, BurstIsDeliveredInOrderWithFewWakeUps)
{
    CoreFixture core("VireoNotify");
    auto* notify = core.Controller().GetNotifyThread();
    ASSERT_TRUE(WaitUntil([&] { return notify->IsRunning(); }));
    std::vector<int> seen;
    std::atomic<Thread*> ranOn{nullptr};
    for (int i = 0; i < 100; ++i) {
        core.Controller().ForwardMesg([&seen, &ranOn, i] {
            seen.push_back(i);
            ranOn.store(Thread::CurrentThread());
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return notify->CountDelivered() == 100; }));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(ranOn.load(), notify);
    EXPECT_LT(notify->CountWakeUps(), 100u);
    EXPECT_GE(notify->CountWakeUps(), 1u);
}

TEST(ThreadControllerIntegration, TwoSessionsTwoFilesJobsAndACleanStop)
{
    {
        CoreFixture core("VireoWhole");
        DBSession& kim = core.NewSession();
        DBSession& lee = core.NewSession();
        auto kimSales = core.CreateAndOpen(kim, "Sales");
        auto leeStock = core.CreateAndOpen(lee, "Stock");
        auto leeSales = core.OpenFile(lee, "Sales");
        ASSERT_NE(kimSales, nullptr);
        ASSERT_NE(leeStock, nullptr);
        ASSERT_NE(leeSales, nullptr);
        EXPECT_EQ(core.Controller().CountOpenFiles(), 2u);
        EXPECT_EQ(CountThreadsNamed("DBBackground") + CountThreadsNamed("DBNotify"), 2);

        std::vector<std::shared_ptr<RecordingJob>> jobs;
        std::vector<std::shared_ptr<JobBlocker>> blockers;
        for (int i = 0; i < 30; ++i) {
            DBFileUser& user = i % 3 == 0 ? *kimSales : i % 3 == 1 ? *leeStock : *leeSales;
            jobs.push_back(std::make_shared<RecordingJob>(user, HBSerialKey<5>(static_cast<uint64_t>(i + 1))));
            blockers.push_back(jobs.back()->CreateBlocker());
            ASSERT_FALSE(core.Controller().QueueDeferredJob(jobs.back()));
        }
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(blockers[i]->Wait().GetCode(), 42);
            EXPECT_NE(jobs[i]->fRanFor.load(), nullptr);
        }
        EXPECT_EQ(core.Controller().GetBackgroundThread()->CountJobsRun(), 30u);

        kimSales.reset();
        leeStock.reset();
        leeSales.reset();
        core.CloseAll();
        EXPECT_EQ(core.Controller().CountOpenFiles(), 0u);
        EXPECT_TRUE(core.IsMarkedClean("Sales"));
        EXPECT_TRUE(core.IsMarkedClean("Stock"));
        EXPECT_FALSE(core.Controller().IsStarted());
        EXPECT_EQ(CountThreadsNamed("DBBackground") + CountThreadsNamed("DBNotify"), 0);
    }
    // The engine's threads were joined by the stop: none is left.
    EXPECT_EQ(CountThreadsNamed("DBBackground") + CountThreadsNamed("DBNotify"), 0);
}
