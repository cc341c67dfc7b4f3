#include "Vireo/Support/NotificationSubject.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

// Records every Update it receives and can run a hook inside it.
class RecordingObserver : public NotificationObserver
{
public:
    struct Call
    {
        NotificationSubject* fSubject;
        void* fData;
    };
    std::vector<Call> fCalls;
    std::function<void(NotificationSubject*)> fHook;

    void Update(NotificationSubject* subject, void* data) override
    {
        fCalls.push_back({subject, data});
        if (fHook) fHook(subject);
    }
};

void* Tag(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

class NotificationSubjectTest : public ::testing::Test
{
protected:
    // Observers in one array, so their addresses (the order Notify visits them) ascend with the index.
    std::array<RecordingObserver, 4> fObservers;

    void SetUp() override { NotificationSubject::ProcessDelayedNotifications(); }
};

TEST_F(NotificationSubjectTest, RegistrationRules)
{
    NotificationSubject subject;
    subject.Register(nullptr, true, Tag(9));
    EXPECT_EQ(subject.GetObserverCount(), 0u);

    // Registered first delayed, then immediate: it stays delayed with the first data.
    subject.Register(&fObservers[0], false, Tag(1));
    subject.Register(&fObservers[0], true, Tag(2));
    EXPECT_EQ(subject.GetObserverCount(), 1u);
    subject.Notify();
    EXPECT_TRUE(fObservers[0].fCalls.empty());
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 1u);
    NotificationSubject::ProcessDelayedNotifications();
    ASSERT_EQ(fObservers[0].fCalls.size(), 1u);
    EXPECT_EQ(fObservers[0].fCalls[0].fSubject, &subject);
    EXPECT_EQ(fObservers[0].fCalls[0].fData, Tag(1));

    // Unregistering an observer that is not registered changes nothing.
    subject.UnRegister(&fObservers[1]);
    EXPECT_TRUE(subject.IsRegistered(&fObservers[0]));
    subject.UnRegister(&fObservers[0]);
    EXPECT_FALSE(subject.IsRegistered(&fObservers[0]));
}

TEST_F(NotificationSubjectTest, NotifyWithoutObserversDoesNothing)
{
    NotificationSubject subject;
    subject.Notify();
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 0u);
}

TEST_F(NotificationSubjectTest, ImmediateObserversAreToldInAddressOrderWithTheirData)
{
    NotificationSubject subject;
    std::vector<int> order;
    for (int i = 3; i >= 0; --i) {
        subject.Register(&fObservers[i], true, Tag(10 + i));
        fObservers[i].fHook = [&order, i](NotificationSubject*) { order.push_back(i); };
    }
    subject.Notify();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(fObservers[i].fCalls.size(), 1u);
        EXPECT_EQ(fObservers[i].fCalls[0].fData, Tag(10 + i));
    }
}

// Unregistering inside Update, whoever is unregistered, tells every remaining observer exactly once.
TEST_F(NotificationSubjectTest, UnRegisterInsideUpdate)
{
    struct Case
    {
        const char* fName;
        int fActor;                 // the observer whose Update unregisters
        std::vector<int> fRemoved;  // whom it unregisters, in this order
        std::vector<int> fExpected; // calls each observer receives
    };
    const std::vector<Case> cases = {
        {"itself", 1, {1}, {1, 1, 1, 1}},
        {"the next one", 1, {2}, {1, 1, 0, 1}},
        {"the previous one", 2, {1}, {1, 1, 1, 1}},
        {"itself and the next one", 1, {1, 2}, {1, 1, 0, 1}},
        {"the last one, being last", 3, {3}, {1, 1, 1, 1}},
        {"everyone", 0, {0, 1, 2, 3}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        std::array<RecordingObserver, 4> observers;
        NotificationSubject subject;
        for (auto& o : observers) subject.Register(&o, true, nullptr);
        observers[c.fActor].fHook = [&](NotificationSubject* s) {
            for (int r : c.fRemoved) s->UnRegister(&observers[r]);
        };
        subject.Notify();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(observers[i].fCalls.size(), std::size_t(c.fExpected[i])) << i;
    }
}

TEST_F(NotificationSubjectTest, RegisterInsideUpdateOfLaterObserverIsTold)
{
    NotificationSubject subject;
    subject.Register(&fObservers[0], true, nullptr);
    fObservers[0].fHook = [&](NotificationSubject* s) { s->Register(&fObservers[2], true, nullptr); };
    subject.Notify();
    EXPECT_EQ(fObservers[2].fCalls.size(), 1u);
    EXPECT_EQ(fObservers[0].fCalls.size(), 1u);
}

TEST_F(NotificationSubjectTest, DelayedNotificationsAreQueuedAndDeliveredEachTime)
{
    NotificationSubject first, second;
    first.Register(&fObservers[0], false, Tag(1));
    first.Register(&fObservers[1], true, Tag(2));
    second.Register(&fObservers[0], false, Tag(3));

    first.Notify();
    second.Notify();
    first.Notify();
    EXPECT_EQ(fObservers[1].fCalls.size(), 2u);
    EXPECT_TRUE(fObservers[0].fCalls.empty());
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 3u);

    NotificationSubject::ProcessDelayedNotifications();
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 0u);
    ASSERT_EQ(fObservers[0].fCalls.size(), 3u);
    int fromFirst = 0;
    for (const auto& call : fObservers[0].fCalls) {
        if (call.fSubject == &first) {
            EXPECT_EQ(call.fData, Tag(1));
            ++fromFirst;
        } else {
            EXPECT_EQ(call.fSubject, &second);
            EXPECT_EQ(call.fData, Tag(3));
        }
    }
    EXPECT_EQ(fromFirst, 2);

    NotificationSubject::ProcessDelayedNotifications();
    EXPECT_EQ(fObservers[0].fCalls.size(), 3u);
}

TEST_F(NotificationSubjectTest, UnRegisterAndDestructionDropPendingNotifications)
{
    auto subject = std::make_unique<NotificationSubject>();
    NotificationSubject other;
    subject->Register(&fObservers[0], false, nullptr);
    subject->Register(&fObservers[1], false, nullptr);
    other.Register(&fObservers[0], false, nullptr);
    subject->Notify();
    subject->Notify();
    other.Notify();
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 5u);

    subject->UnRegister(&fObservers[0]);
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 3u);
    subject.reset();
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 1u);

    NotificationSubject::ProcessDelayedNotifications();
    ASSERT_EQ(fObservers[0].fCalls.size(), 1u);
    EXPECT_EQ(fObservers[0].fCalls[0].fSubject, &other);
    EXPECT_TRUE(fObservers[1].fCalls.empty());
}

TEST_F(NotificationSubjectTest, ChangesDuringDelivery)
{
    // The first delivered observer unregisters the other one, re-notifies its subject and asks for
    // a nested delivery: the pending entry of the other is dropped, the new entry waits for the
    // next call and the nested call delivers nothing.
    NotificationSubject subject;
    subject.Register(&fObservers[0], false, nullptr);
    subject.Register(&fObservers[1], false, nullptr);
    subject.Notify();
    bool once = false;
    fObservers[0].fHook = [&](NotificationSubject* s) {
        if (once) return;
        once = true;
        s->UnRegister(&fObservers[1]);
        s->Notify();
        NotificationSubject::ProcessDelayedNotifications();
    };
    NotificationSubject::ProcessDelayedNotifications();
    EXPECT_EQ(fObservers[0].fCalls.size(), 1u);
    EXPECT_TRUE(fObservers[1].fCalls.empty());
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 1u);
    NotificationSubject::ProcessDelayedNotifications();
    EXPECT_EQ(fObservers[0].fCalls.size(), 2u);
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 0u);
}

TEST_F(NotificationSubjectTest, SubjectDestroyedDuringDeliveryDropsItsOtherEntries)
{
    auto doomed = std::make_unique<NotificationSubject>();
    NotificationSubject keeper;
    // Whichever subject's entries come first, the doomed subject dies during the first delivery.
    keeper.Register(&fObservers[0], false, nullptr);
    doomed->Register(&fObservers[1], false, nullptr);
    doomed->Register(&fObservers[2], false, nullptr);
    keeper.Notify();
    doomed->Notify();
    doomed->Notify();
    NotificationSubject* doomedAddress = doomed.get();
    auto kill = [&](NotificationSubject*) { doomed.reset(); };
    fObservers[0].fHook = kill;
    fObservers[1].fHook = kill;
    fObservers[2].fHook = kill;
    NotificationSubject::ProcessDelayedNotifications();
    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 0u);
    std::size_t doomedCalls = fObservers[1].fCalls.size() + fObservers[2].fCalls.size();
    if (std::less<NotificationSubject*>()(doomedAddress, &keeper))
        EXPECT_EQ(doomedCalls, 1u);
    else
        EXPECT_EQ(doomedCalls, 0u);
    EXPECT_EQ(fObservers[0].fCalls.size(), 1u);
}

// Another thread unregisters observers while notifications run: once UnRegister has returned, the
// observer is never told again, immediately or through the delayed list.
TEST_F(NotificationSubjectTest, UnRegisterFromAnotherThreadDuringNotify)
{
    constexpr int kObservers = 64;
    struct GuardedObserver : NotificationObserver
    {
        std::atomic<bool> fGone{false};
        std::atomic<int> fLateCalls{0};
        std::atomic<int> fCalls{0};
        void Update(NotificationSubject*, void*) override
        {
            fCalls.fetch_add(1, std::memory_order_relaxed);
            if (fGone.load()) fLateCalls.fetch_add(1);
        }
    };
    std::vector<std::unique_ptr<GuardedObserver>> observers;
    NotificationSubject subject;
    for (int i = 0; i < kObservers; ++i) {
        observers.push_back(std::make_unique<GuardedObserver>());
        subject.Register(observers.back().get(), i % 2 == 0, nullptr);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread notifier([&] {
        while (!stop.load()) {
            subject.Notify();
            NotificationSubject::ProcessDelayedNotifications();
            rounds.fetch_add(1);
        }
    });
    for (int i = 0; i < kObservers; ++i) {
        // Let the notifier make progress between removals without timing anything.
        const int seen = rounds.load();
        while (rounds.load() == seen) std::this_thread::yield();
        subject.UnRegister(observers[i].get());
        observers[i]->fGone.store(true);
    }
    stop.store(true);
    notifier.join();
    NotificationSubject::ProcessDelayedNotifications();

    EXPECT_EQ(subject.GetObserverCount(), 0u);
    for (int i = 0; i < kObservers; ++i) {
        EXPECT_EQ(observers[i]->fLateCalls.load(), 0) << i;
        EXPECT_GT(observers[i]->fCalls.load(), 0) << i;
    }
}

// Two threads notify two subjects that share observers while a third delivers the delayed list:
// every queued notification is delivered exactly once, none is lost.
TEST_F(NotificationSubjectTest, NotifyAndDeliverOnSeveralThreads)
{
    constexpr int kRounds = 2000;
    struct CountingObserver : NotificationObserver
    {
        NotificationSubject* fFirst = nullptr;
        std::atomic<int> fFromFirst{0}, fFromSecond{0};
        void Update(NotificationSubject* subject, void*) override
        {
            (subject == fFirst ? fFromFirst : fFromSecond).fetch_add(1);
        }
    };
    NotificationSubject first, second;
    std::array<CountingObserver, 3> observers;
    for (auto& o : observers) o.fFirst = &first;
    first.Register(&observers[0], true, nullptr);
    first.Register(&observers[1], false, nullptr);
    second.Register(&observers[1], false, nullptr);
    second.Register(&observers[2], false, nullptr);

    std::atomic<int> notifiersLeft{2};
    auto notifier = [&](NotificationSubject& subject) {
        for (int i = 0; i < kRounds; ++i) subject.Notify();
        notifiersLeft.fetch_sub(1);
    };
    std::thread a(notifier, std::ref(first)), b(notifier, std::ref(second));
    std::thread deliverer([&] {
        while (notifiersLeft.load() > 0) NotificationSubject::ProcessDelayedNotifications();
        NotificationSubject::ProcessDelayedNotifications();
    });
    a.join();
    b.join();
    deliverer.join();

    EXPECT_EQ(NotificationSubject::GetDelayedNotificationCount(), 0u);
    EXPECT_EQ(observers[0].fFromFirst.load(), kRounds);
    EXPECT_EQ(observers[1].fFromFirst.load(), kRounds);
    EXPECT_EQ(observers[1].fFromSecond.load(), kRounds);
    EXPECT_EQ(observers[2].fFromSecond.load(), kRounds);
    EXPECT_EQ(observers[2].fFromFirst.load(), 0);
}

} // namespace
