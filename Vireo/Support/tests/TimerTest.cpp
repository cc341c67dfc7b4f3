#include "Vireo/Support/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {
namespace {

class CountedMsg : public Msg {
public:
    CountedMsg(int32_t code, std::atomic<int>& live) : Msg(code), fLive(live) { ++fLive; }
    ~CountedMsg() override { --fLive; }

private:
    std::atomic<int>& fLive;
};

std::vector<int32_t> Drain(MsgQ& queue)
{
    std::vector<int32_t> codes;
    while (Msg* msg = queue.TryGetMsg()) {
        codes.push_back(msg->GetMsgCode());
        delete msg;
    }
    return codes;
}

TEST(TimerTest, DueTimerPostsItsCodeOnceAndIsThenUnarmed)
{
    auto queue = std::make_shared<MsgQ>();
    Timer timer(0, 77, queue);
    EXPECT_TRUE(timer.IsArmed());
    Thread::CheckTimers();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{77}));
    Thread::CheckTimers();
    EXPECT_TRUE(Drain(*queue).empty());
}

TEST(TimerTest, FutureTimerWaitsUntilItsTriggerTime)
{
    auto queue = std::make_shared<MsgQ>();
    Timer timer(1000, 5, queue);
    EXPECT_GE(timer.GetTriggerTime(), Timer::CurrentSeconds() + 999);
    Thread::CheckTimers();
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_TRUE(Drain(*queue).empty());
    timer.SetTriggerTime(Timer::CurrentSeconds() - 1);
    Thread::CheckTimers();
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{5}));
}

TEST(TimerTest, SemaphoreTimerSignalsTheSemaphore)
{
    Semaphore semaphore(0);
    Timer timer(0, semaphore);
    EXPECT_FALSE(semaphore.TryP());
    Thread::CheckTimers();
    EXPECT_TRUE(semaphore.TryP());
    EXPECT_FALSE(timer.IsArmed());
}

TEST(TimerTest, TimerWithAGoneQueuePostsToItsBuildersQueue)
{
    std::vector<int32_t> codes;
    std::thread builder([&] {
        std::weak_ptr<MsgQ> gone;
        {
            auto temporary = std::make_shared<MsgQ>();
            gone = temporary;
        }
        Timer timer(0, 12, gone);
        Thread::CheckTimers();
        codes = Drain(*Thread::CurrentThread()->GetMsgQ());
    });
    builder.join();
    EXPECT_EQ(codes, (std::vector<int32_t>{12}));
}

TEST(TimerTest, CancelledTaskFiresItsTimerBeforeTheTriggerTime)
{
    struct Handler : TaskHandler {
        bool Continue(Task&) override { return fGoOn.load(); }
        std::atomic<bool> fGoOn{true};
    };
    Handler handler;
    Task task(1, Task::kMode_Cancellable, 0, 100, &handler);
    task.Begin();
    auto queue = std::make_shared<MsgQ>();
    Timer timer(1000, 3, queue, &task);
    Thread::CheckTimers();
    EXPECT_TRUE(timer.IsArmed()); // the task goes on
    handler.fGoOn = false;
    Thread::CheckTimers();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{3}));
    task.End();
}

TEST(TimerTest, RearmingKeepsThePendingMessageOrReplacesIt)
{
    std::atomic<int> live{0};
    auto queue = std::make_shared<MsgQ>();
    Timer timer(queue, 4);
    EXPECT_FALSE(timer.IsArmed());
    Thread::CheckTimers();
    EXPECT_TRUE(Drain(*queue).empty());

    auto* first = new CountedMsg(41, live);
    timer.SetTilTriggerTime(1000, first);
    EXPECT_TRUE(timer.IsArmed());
    timer.SetTilTriggerTime(1000, first); // the same message: kept
    EXPECT_EQ(live.load(), 1);
    timer.SetTilTriggerTime(1000, new CountedMsg(42, live)); // another: the first is deleted
    EXPECT_EQ(live.load(), 1);
    timer.SetTriggerTime(Timer::CurrentSeconds() - 1, nullptr); // null replaces it too
    EXPECT_EQ(live.load(), 0);
    timer.SetTilTriggerTime(0, new CountedMsg(43, live));
    Thread::CheckTimers();
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{43}));
    EXPECT_EQ(live.load(), 0);

    // Without a pending message the timer posts its own code.
    timer.SetTilTriggerTime(0);
    Thread::CheckTimers();
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{4}));
}

TEST(TimerTest, CancelAndDestructionDropThePendingMessage)
{
    std::atomic<int> live{0};
    auto queue = std::make_shared<MsgQ>();
    {
        Timer timer(queue, 1);
        timer.SetTilTriggerTime(0, new CountedMsg(1, live));
        timer.Cancel();
        EXPECT_FALSE(timer.IsArmed());
        EXPECT_EQ(live.load(), 0);
        timer.SetTilTriggerTime(0, new CountedMsg(1, live));
        EXPECT_EQ(live.load(), 1);
    }
    EXPECT_EQ(live.load(), 0);
    Thread::CheckTimers();
    EXPECT_TRUE(Drain(*queue).empty());
}

TEST(TimerTest, DestroyedQueueUnarmsTheTimersAimedAtIt)
{
    std::atomic<int> live{0};
    auto queue = std::make_shared<MsgQ>();
    Semaphore semaphore(0);
    Timer aimed(queue, 1);
    aimed.SetTilTriggerTime(1000, new CountedMsg(1, live));
    Timer signalling(1000, semaphore);
    queue.reset();
    EXPECT_FALSE(aimed.IsArmed());
    EXPECT_EQ(live.load(), 0);
    EXPECT_TRUE(signalling.IsArmed()); // timers with a semaphore are not the queue's
}

TEST(TimerTest, TimersFireInArmingOrderAndRearmingMovesToTheEnd)
{
    auto queue = std::make_shared<MsgQ>();
    Timer a(queue, 1), b(queue, 2), c(queue, 3);
    const int64_t past = Timer::CurrentSeconds() - 1;
    a.SetTriggerTime(past);
    b.SetTriggerTime(past);
    c.SetTriggerTime(past);
    a.SetTriggerTime(past); // moves a behind c
    Thread::CheckTimers();
    EXPECT_EQ(Drain(*queue), (std::vector<int32_t>{2, 3, 1}));
}

TEST(TimerTest, TimerCheckThreadFiresTimersOnItsOwn)
{
    Thread::InitializeSupport();
    auto queue = std::make_shared<MsgQ>();
    Timer timer(0, 55, queue);
    // A bounded wait: the check thread looks about twice a second.
    std::unique_ptr<Msg> msg(queue->GetMsgTimed(10'000));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetMsgCode(), 55);
    Thread::ShutdownSupport();
}

TEST(TimerTest, OutermostShutdownDropsTheRemainingTimers)
{
    if (Thread::IsSupportInitialized())
        GTEST_SKIP() << "the support is already on in this process";
    std::atomic<int> live{0};
    auto queue = std::make_shared<MsgQ>();
    Thread::InitializeSupport();
    Timer timer(queue, 9);
    timer.SetTilTriggerTime(1000, new CountedMsg(9, live));
    Thread::ShutdownSupport();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(live.load(), 0);
}

// Timers are armed, re-armed, cancelled and destroyed on several threads while others fire them
// and queues die under them: no message is lost or leaked, and nothing is touched after deletion.
TEST(TimerTest, TimersCancelledWhileFiring)
{
    std::atomic<int> live{0};
    std::atomic<bool> done{false};
    auto sink = std::make_shared<MsgQ>();
    std::vector<std::thread> firers;
    for (int f = 0; f < 2; ++f)
        firers.emplace_back([&] {
            while (!done.load())
                Thread::CheckTimers();
        });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            std::mt19937 random(w);
            for (int i = 0; i < 600; ++i) {
                auto ownQueue = std::make_shared<MsgQ>();
                auto timer = std::make_unique<Timer>(random() % 2 ? std::weak_ptr<MsgQ>(sink) : ownQueue, 1);
                timer->SetTilTriggerTime(0, new CountedMsg(1, live));
                switch (random() % 4) {
                case 0:
                    timer->Cancel();
                    break;
                case 1:
                    timer.reset();
                    break;
                case 2:
                    ownQueue.reset(); // the queue dies while the timer may be firing at it
                    break;
                default:
                    timer->SetTilTriggerTime(0, new CountedMsg(2, live));
                    break;
                }
                Semaphore semaphore(0);
                {
                    Timer signalling(0, semaphore);
                    if (random() % 2)
                        signalling.Cancel();
                }
                Drain(ownQueue ? *ownQueue : *sink);
            }
        });
    for (auto& thread : workers)
        thread.join();
    done = true;
    for (auto& thread : firers)
        thread.join();
    Thread::CheckTimers();
    Drain(*sink);
    EXPECT_EQ(live.load(), 0);
}

// ---- Micro ticks

TEST(MicroTickTest, TicksConvertThroughTheTimebase)
{
    struct Case {
        uint32_t numer, denom;
        uint64_t ticks, micro;
    };
    const Case cases[] = {
        {1, 1, 5000, 5}, {125, 3, 3000, 125}, {1, 1, 999, 0},
        {3, 125, 125000, 3}, {1, 1, 0, 0}, {1, 1, 18446744073709551615ull, 18446744073709551ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numer << "/" << c.denom << " " << c.ticks);
        EXPECT_EQ(MicroTick::TicksToMicroSecs(c.ticks, {c.numer, c.denom}), c.micro);
    }
}

TEST(MicroTickTest, DifferencesAreMicrosecondsOfTheMonotonicClock)
{
    const MicroTick base = MicroTick::Now();
    const MicroTick later(base.GetTicks() + 5000);
    EXPECT_EQ(MicroTick::DiffMicroSecs(later, base), 5u);
    EXPECT_TRUE(MicroTick::sIsTimebaseNanoSec.load());

    uint64_t previous = MicroTick::CurrentMicroSec();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = MicroTick::CurrentMicroSec();
        ASSERT_GE(now, previous);
        previous = now;
    }
    MicroTick start;
    start.SetCurrent();
    Thread::Sleep(10);
    EXPECT_GE(start.DiffCurrentMicroSecs(), 10'000u);
}

} // namespace
} // namespace Vireo
