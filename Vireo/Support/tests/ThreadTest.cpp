#include "Vireo/Support/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/RunLoopThread.h"
#include "Vireo/Support/Task.h"

namespace Vireo {
namespace {

bool WaitUntil(const std::function<bool()>& done)
{
    const uint64_t limit = MicroTick::CurrentMicroSec() + 10'000'000;
    while (!done()) {
        if (MicroTick::CurrentMicroSec() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::string HandleText(pthread_t handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(handle))));
    return text;
}

// Collects the lines the threading code logs, with every category printable.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> hold(sMutex);
        sLines.clear();
        Thread::SetDebugLogHooks([](int) { return true; }, &LogCapture::Line);
    }
    ~LogCapture() { Thread::SetDebugLogHooks(nullptr, nullptr); }
    std::vector<std::pair<int, std::string>> Lines() const
    {
        std::lock_guard<std::mutex> hold(sMutex);
        return sLines;
    }
    bool Has(int category, const std::string& text) const
    {
        for (const auto& line : Lines())
            if (line.first == category && line.second == text)
                return true;
        return false;
    }

private:
    static void Line(int category, const std::string& text)
    {
        std::lock_guard<std::mutex> hold(sMutex);
        sLines.emplace_back(category, text);
    }
    static inline std::mutex sMutex;
    static inline std::vector<std::pair<int, std::string>> sLines;
};

// A thread whose body is a function.
class FnThread : public Thread {
public:
    explicit FnThread(std::function<void(FnThread&)> body) : fBody(std::move(body)) {}
    void Main() override { fBody(*this); }
    void Construct() override { fConstructed = true; }
    void Destroy() override { fDestroyed = true; }
    bool fConstructed = false;
    bool fDestroyed = false;

private:
    std::function<void(FnThread&)> fBody;
};

// Storage that reports its own destruction.
struct Tracked : Thread::Storage {
    explicit Tracked(std::atomic<int>* deaths = nullptr) : fDeaths(deaths) {}
    ~Tracked() override
    {
        if (fDeaths)
            ++*fDeaths;
    }
    std::atomic<int>* fDeaths;
};

struct Inherited : Thread::Storage {
    int fValue = 0;
    std::atomic<int>* fDeaths = nullptr;
    ~Inherited() override
    {
        if (fDeaths)
            ++*fDeaths;
    }
    Storage* CopyToChildThread() const override
    {
        auto* copy = new Inherited;
        copy->fValue = fValue;
        return copy;
    }
};

struct NotInherited : Thread::Storage {
    int fValue = 0;
};

TEST(ThreadTest, NamesCarryTheHandleAndStartIsLogged)
{
    LogCapture log;
    struct Case {
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {{nullptr, "VireoThread"}, {"", "VireoThread"}, {"Worker", "Worker"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::string seenName;
        char osName[64] = {};
        FnThread thread([&](FnThread&) {
            seenName = Thread::CurrentThread()->GetName();
            pthread_getname_np(pthread_self(), osName, sizeof osName);
        });
        ASSERT_FALSE(thread.Start(false, c.name));
        thread.Wait();
        const std::string expected = std::string(c.prefix) + "_" + HandleText(thread.GetHandle());
        EXPECT_EQ(thread.GetName(), expected);
        EXPECT_EQ(seenName, expected);
        EXPECT_EQ(std::string(osName), expected.substr(0, 15)); // the platform keeps 15 characters
        EXPECT_TRUE(std::regex_match(expected, std::regex("[A-Za-z]+_0x[0-9a-f]+")));
        EXPECT_TRUE(log.Has(30, "Start thread [ " + expected + " ] "));
        EXPECT_TRUE(thread.fConstructed);
        EXPECT_TRUE(thread.fDestroyed);
    }
    EXPECT_TRUE(log.Has(30, "End thread"));
}

TEST(ThreadTest, FixedNamesShowWhileTheStoredNameKeepsItsSuffix)
{
    TimerCheckThread timerThread;
    EXPECT_STREQ(timerThread.GetName(), "Vireo::TimerCheckThread");
    RunLoopThread runLoopThread;
    EXPECT_STREQ(runLoopThread.GetName(), "Vireo::RunLoopThread");
    timerThread.SetName("x");
    timerThread.AppendIDtoName();
    EXPECT_EQ(timerThread.GetStoredName().rfind("x_0x", 0), 0u);
    EXPECT_STREQ(timerThread.GetName(), "Vireo::TimerCheckThread");
}

TEST(ThreadTest, ForeignThreadGetsOneExternalThreadQueuedForDeletionAtExit)
{
    std::atomic<int> deaths{0};
    Thread* first = nullptr;
    Thread* second = nullptr;
    std::string name, expected;
    std::thread foreign([&] {
        first = Thread::CurrentThread();
        second = Thread::CurrentThread();
        name = first->GetName();
        expected = "ExternalThread_" + HandleText(pthread_self());
        first->GetThreadStorage<Tracked>()->fDeaths = &deaths;
    });
    foreign.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(name, expected);
    EXPECT_NE(dynamic_cast<ExternalThread*>(first), nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        Thread::DeleteThreadObjects();
        return deaths.load() == 1;
    }));
}

TEST(ThreadTest, ExternalThreadReplacesAnEarlierObjectOfTheSameThread)
{
    std::atomic<int> deaths{0};
    std::thread foreign([&] {
        Thread* implicit = Thread::CurrentThread();
        implicit->GetThreadStorage<Tracked>()->fDeaths = &deaths;
        auto* named = new ExternalThread("Named");
        EXPECT_EQ(Thread::CurrentThread(), named);
        EXPECT_EQ(std::string(named->GetName()), "Named_" + HandleText(pthread_self()));
        named->GetThreadStorage<Tracked>()->fDeaths = &deaths;
    });
    foreign.join();
    ASSERT_TRUE(WaitUntil([&] {
        Thread::DeleteThreadObjects();
        return deaths.load() == 2;
    }));
}

TEST(ThreadTest, SleepZeroOnlyYieldsAndSleepIsAccounted)
{
    Thread* me = Thread::CurrentThread();
    const uint64_t before = me->GetTotalWait();
    EXPECT_EQ(Thread::Sleep(0), 0);
    EXPECT_EQ(me->GetTotalWait(), before);
    const int slept = Thread::Sleep(15);
    EXPECT_GE(slept, 15'000);
    EXPECT_EQ(me->GetTotalWait(), before + uint64_t(slept));
}

// Recurses, a page of stack at a time, until the thread says it is out of stack.
size_t DepthUntilOutOfStack(const Thread& thread, const char* top, size_t depth = 0)
{
    volatile char page[4096];
    page[0] = char(depth);
    if (thread.OutOfStack() || depth > 10'000)
        return size_t(top - const_cast<const char*>(&page[0]));
    return DepthUntilOutOfStack(thread, top, depth + 1) + page[0] * 0;
}

TEST(ThreadTest, OutOfStackAnswersOnlyNearTheEndOfTheStack)
{
    constexpr uint32_t kStack = 2 * 1024 * 1024;
    bool atStart = true;
    size_t depthAtTrue = 0;
    FnThread thread([&](FnThread& self) {
        atStart = self.OutOfStack();
        char top = 0;
        depthAtTrue = DepthUntilOutOfStack(self, &top);
    });
    thread.SetStackSize(kStack);
    ASSERT_FALSE(thread.Start(false));
    thread.Wait();
    EXPECT_FALSE(atStart);
    // True before the stack ran out (else the thread would have crashed), and not far earlier
    // than the declared size less the reserve.
    EXPECT_GT(depthAtTrue, size_t(kStack) / 2);
    EXPECT_LT(depthAtTrue, size_t(kStack - Thread::kStackReserve) + 8 * 1024);
}

TEST(ThreadTest, StartThatCannotCreateTheThreadIsAnError)
{
    FnThread thread([](FnThread&) { ADD_FAILURE() << "must not run"; });
    thread.SetStackSize(1024); // below what the platform accepts
    Error started = thread.Start(false, "TooSmall");
    EXPECT_EQ(started.GetCode(), 14);
    EXPECT_FALSE(thread.HasHandle());
    EXPECT_EQ(thread.GetStarter(), nullptr);
    EXPECT_EQ(thread.Wait(), 0);
}

TEST(ThreadTest, StorageIsInheritedOnlyWhereItCopiesItself)
{
    Thread* me = Thread::CurrentThread();
    me->GetThreadStorage<Inherited>()->fValue = 42;
    me->GetThreadStorage<NotInherited>()->fValue = 7;

    std::atomic<int> deaths{0};
    int seenValue = -1;
    bool sawNotInherited = true;
    FnThread child([&](FnThread& self) {
        Inherited* inherited = self.FindThreadStorage<Inherited>();
        seenValue = inherited != nullptr ? inherited->fValue : -1;
        sawNotInherited = self.FindThreadStorage<NotInherited>() != nullptr;
        EXPECT_EQ(Thread::CurrentThread()->GetThreadStorage<FourKBuffer>()->Bytes()[4095], 0);
    });
    // An object already there is replaced (and deleted) by the copy.
    Inherited* old = child.GetThreadStorage<Inherited>();
    old->fValue = 1;
    old->fDeaths = &deaths;
    ASSERT_FALSE(child.Start(false));
    child.Wait();
    EXPECT_EQ(seenValue, 42);
    EXPECT_FALSE(sawNotInherited);
    EXPECT_EQ(deaths.load(), 1);
}

TEST(ThreadTest, ExceptionsEndTheThreadNormallyAndAreLogged)
{
    LogCapture log;
    FnThread standard([](FnThread&) { throw std::runtime_error("boom"); });
    ASSERT_FALSE(standard.Start(false, "Thrower"));
    standard.Wait();
    EXPECT_TRUE(standard.fDestroyed);
    EXPECT_TRUE(log.Has(2, "Std Exception 'boom' caught in thread: " + std::string(standard.GetName())));

    FnThread other([](FnThread&) { throw 17; });
    ASSERT_FALSE(other.Start(false, "Other"));
    other.Wait();
    EXPECT_TRUE(log.Has(2, "Exception caught in thread: " + std::string(other.GetName())));
}

TEST(ThreadTest, EndCurrentThreadFromInsideMainStillRunsDestroy)
{
    bool after = false;
    FnThread thread([&](FnThread& self) {
        self.EndCurrentThread();
        after = true;
    });
    ASSERT_FALSE(thread.Start(false));
    thread.Wait();
    EXPECT_FALSE(after);
    EXPECT_TRUE(thread.fDestroyed);
}

TEST(ThreadTest, DetachedThreadObjectIsDeletedLater)
{
    std::atomic<int> deaths{0};
    Semaphore ran(0);
    auto* thread = new FnThread([&](FnThread& self) {
        self.GetThreadStorage<Tracked>()->fDeaths = &deaths;
        ran.V();
    });
    ASSERT_FALSE(thread->Start(true, "Detached"));
    ran.P();
    ASSERT_TRUE(WaitUntil([&] {
        Thread::DeleteThreadObjects();
        return deaths.load() == 1;
    }));
}

TEST(ThreadTest, WaitIsChargedToTheCaller)
{
    Semaphore release(0);
    FnThread thread([&](FnThread&) { release.P(); });
    ASSERT_FALSE(thread.Start(false));
    std::thread releaser([&] {
        Thread::Sleep(10);
        release.V();
    });
    Thread* me = Thread::CurrentThread();
    const uint64_t before = me->GetTotalWait();
    const int waited = thread.Wait();
    releaser.join();
    EXPECT_GE(waited, 0);
    EXPECT_EQ(me->GetTotalWait(), before + uint64_t(waited));
    EXPECT_EQ(thread.Wait(), 0); // joined already
}

TEST(ThreadTest, IsTerminatedAndCanPresentUIComeFromTheTaskHandler)
{
    struct UIHandler : TaskHandler {
        bool CanPresentUI() const override { return true; }
    };
    FnThread thread([](FnThread&) {});
    EXPECT_FALSE(thread.IsTerminated());
    EXPECT_FALSE(thread.CanPresentUI());
    UIHandler handler;
    thread.SetTaskHandler(&handler);
    EXPECT_TRUE(thread.CanPresentUI());
    EXPECT_FALSE(thread.IsTerminated());
    handler.SetTerminated(true);
    EXPECT_TRUE(thread.IsTerminated());
}

// ---- RepThread

class CountingRepThread : public RepThread {
public:
    ~CountingRepThread() override { StopAndWait(); }
    void Main() override
    {
        ++fRounds;
        Inherited* inherited = FindThreadStorage<Inherited>();
        fLastValue = inherited != nullptr ? inherited->fValue : -1;
        const bool fail = fThrowNext.exchange(false);
        fDone.V();
        if (fail)
            throw std::runtime_error("round failed");
    }
    std::atomic<int> fRounds{0};
    std::atomic<int> fLastValue{-1};
    std::atomic<bool> fThrowNext{false};
    Semaphore fDone{0};
};

TEST(ThreadTest, RepThreadRunsMainOncePerRunAndSurvivesExceptions)
{
    Thread* me = Thread::CurrentThread();
    me->GetThreadStorage<Inherited>()->fValue = 5;
    auto rep = std::make_unique<CountingRepThread>();
    EXPECT_STREQ(rep->GetName(), "Vireo::RepThread");
    ASSERT_FALSE(rep->Run());
    rep->fDone.P();
    EXPECT_EQ(rep->fLastValue.load(), 5);

    me->GetThreadStorage<Inherited>()->fValue = 6;
    rep->fThrowNext = true;
    ASSERT_FALSE(rep->Run());
    rep->fDone.P();
    EXPECT_EQ(rep->fLastValue.load(), 6);

    me->GetThreadStorage<Inherited>()->fValue = 7;
    ASSERT_FALSE(rep->Run());
    rep->fDone.P();
    EXPECT_EQ(rep->fLastValue.load(), 7);
    EXPECT_EQ(rep->fRounds.load(), 3);
    rep.reset(); // stops and joins the idle thread
}

TEST(ThreadTest, RepThreadNeverStartedIsDestroyedQuietly)
{
    auto rep = std::make_unique<CountingRepThread>();
    rep.reset();
    SUCCEED();
}

// ---- Start-up and shut-down of the support

TEST(ThreadTest, InitializeAndShutdownNestAndOnlyTheOutermostPairActs)
{
    const int32_t outer = Thread::sNumInitCalls.load();
    Thread::InitializeSupport("TestMain");
    Thread* timerThread = Thread::sTimerCheckThread.load();
    ASSERT_NE(timerThread, nullptr);
    if (outer == -1) {
        EXPECT_EQ(Thread::CurrentThread(), Thread::sMainThread.load());
        EXPECT_EQ(std::string(Thread::CurrentThread()->GetName()),
                  "TestMain_" + HandleText(pthread_self()));
        EXPECT_EQ(Thread::CurrentThread()->GetStackSize(), Thread::kMaxMainStackSize);
    }
    Thread::InitializeSupport(nullptr);
    EXPECT_EQ(Thread::sTimerCheckThread.load(), timerThread);
    EXPECT_EQ(Thread::sNumInitCalls.load(), outer + 2);
    Thread::ShutdownSupport();
    EXPECT_EQ(Thread::sTimerCheckThread.load(), timerThread);
    EXPECT_TRUE(Thread::IsSupportInitialized());
    Thread::ShutdownSupport();
    EXPECT_EQ(Thread::sNumInitCalls.load(), outer);
    if (outer == -1) {
        EXPECT_EQ(Thread::sTimerCheckThread.load(), nullptr);
        EXPECT_EQ(Thread::sMainThread.load(), nullptr);
        EXPECT_FALSE(Thread::IsSupportInitialized());
        // An unbalanced call leaves the support off and changes nothing else.
        Thread::ShutdownSupport();
        EXPECT_EQ(Thread::sNumInitCalls.load(), -1);
    }
}

std::atomic<int> gStartups{0};
std::atomic<int> gShutdowns{0};

TEST(ThreadTest, SupportHooksRunWithTheOutermostPairOnly)
{
    if (Thread::IsSupportInitialized())
        GTEST_SKIP() << "the support is already on in this process";
    gStartups = 0;
    gShutdowns = 0;
    auto startup = [] { ++gStartups; };
    auto shutdown = [] { ++gShutdowns; };
    Thread::AddSupportHook(Thread::kSupportStartup, startup);
    Thread::AddSupportHook(Thread::kSupportShutdown, shutdown);
    Thread::InitializeSupport();
    Thread::InitializeSupport();
    EXPECT_EQ(gStartups.load(), 1);
    Thread::ShutdownSupport();
    EXPECT_EQ(gShutdowns.load(), 0);
    Thread::ShutdownSupport();
    EXPECT_EQ(gShutdowns.load(), 1);
    Thread::RemoveSupportHook(Thread::kSupportStartup, startup);
    Thread::RemoveSupportHook(Thread::kSupportShutdown, shutdown);
}

TEST(ThreadTest, TimerCheckThreadDrainsItsQueueBeforeStopping)
{
    std::atomic<int> deleted{0};
    struct CountedMsg : Msg {
        explicit CountedMsg(std::atomic<int>& count) : Msg(7), fCount(count) {}
        ~CountedMsg() override { ++fCount; }
        std::atomic<int>& fCount;
    };
    TimerCheckThread timerThread;
    // Queued before the start, so they are ahead of the stop message.
    for (int i = 0; i < 5; ++i)
        timerThread.GetMsgQ()->PostMsg(new CountedMsg(deleted));
    timerThread.GetMsgQ()->PostNewMsg(kMsgStop);
    timerThread.GetMsgQ()->PostMsg(new CountedMsg(deleted));
    ASSERT_FALSE(timerThread.Start(false));
    timerThread.Wait();
    EXPECT_EQ(deleted.load(), 6);
    EXPECT_FALSE(timerThread.GetMsgQ()->PeekMsg());
}

// ---- Shared run loop

TEST(ThreadTest, RunLoopStaysUntilTheLastRelease)
{
    Darwin::RunLoop* loop = RunLoopThread::GrabRunLoop();
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(RunLoopThread::GrabRunLoop(), loop);
    EXPECT_EQ(RunLoopThread::GetRefCount(), 2);
    RunLoopThread::ReleaseRunLoop();
    EXPECT_EQ(RunLoopThread::GetRefCount(), 1);

    Semaphore done(0);
    std::string ranOn;
    ASSERT_TRUE(loop->Perform([&] {
        ranOn = Thread::CurrentThread()->GetName();
        done.V();
    }));
    done.P();
    EXPECT_EQ(ranOn, "Vireo::RunLoopThread");

    RunLoopThread::ReleaseRunLoop();
    EXPECT_EQ(RunLoopThread::GetRefCount(), 0);
    EXPECT_FALSE(RunLoopThread::sRunLoopRefInitialized.load());
    EXPECT_EQ(gRunLoopThread.load(), nullptr);

    // A later grab starts a fresh loop.
    Darwin::RunLoop* again = RunLoopThread::GrabRunLoop();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Perform([&] { done.V(); }));
    done.P();
    RunLoopThread::ReleaseRunLoop();
    Thread::DeleteThreadObjects();
}

} // namespace
} // namespace Vireo

namespace Vireo {
namespace {

TEST(ThreadTest, RunLoopRunsWorkInOrderAndHonoursAnEarlyStop)
{
    Darwin::RunLoop loop;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(loop.Perform([&order, i] { order.push_back(i); }));
    EXPECT_FALSE(loop.Perform(nullptr));
    ASSERT_TRUE(loop.Perform([&loop] { loop.Stop(); }));
    ASSERT_TRUE(loop.Perform([&order] { order.push_back(99); })); // dropped by the stop
    loop.Run(); // returns after the stop item
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(loop.IsStopped());
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_FALSE(loop.Perform([] {}));

    Darwin::RunLoop stoppedFirst;
    stoppedFirst.Stop();
    stoppedFirst.Run(); // a stop that came first makes Run return at once
    EXPECT_FALSE(stoppedFirst.IsRunning());
}

} // namespace
} // namespace Vireo

namespace Vireo {
namespace {

TEST(ThreadTest, RunLoopReleasedOnItsOwnThreadIsReplacedByTheNextGrab)
{
    Darwin::RunLoop* loop = RunLoopThread::GrabRunLoop();
    ASSERT_NE(loop, nullptr);
    Semaphore released(0);
    ASSERT_TRUE(loop->Perform([&] {
        RunLoopThread::ReleaseRunLoop(); // the last user, on the loop's own thread
        released.V();
    }));
    released.P();
    Darwin::RunLoop* next = RunLoopThread::GrabRunLoop();
    ASSERT_NE(next, nullptr);
    Semaphore ran(0);
    ASSERT_TRUE(next->Perform([&] { ran.V(); }));
    EXPECT_TRUE(ran.TimedP(10'000));
    RunLoopThread::ReleaseRunLoop();
    EXPECT_EQ(RunLoopThread::GetRefCount(), 0);
}

} // namespace
} // namespace Vireo
