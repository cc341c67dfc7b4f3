#include "Vireo/Support/Timer.h"

#include <ctime>
#include <utility>
#include <vector>

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {

namespace {
constinit NeverDestroyed<Mutex> sTimerMutexStorage;
}
Mutex& Thread::sTimerMutex = sTimerMutexStorage.fValue;
Timer* Thread::sTimerListHead = nullptr;
Timer* Thread::sTimerListTail = nullptr;

namespace {

// Queues a firing timer has just posted to, kept alive until sTimerMutex is released: if the
// timer's reference were the last, the queue's destructor would ask for the timer lock again.
// Guarded by sTimerMutex; never destroyed, so it outlives every timer.
std::vector<std::shared_ptr<MsgQ>>& DeferredQueues()
{
    static auto* queues = new std::vector<std::shared_ptr<MsgQ>>;
    return *queues;
}

// Drops the kept queues once the lock is no longer held.
std::vector<std::shared_ptr<MsgQ>> TakeDeferredQueues()
{
    std::vector<std::shared_ptr<MsgQ>> queues;
    queues.swap(DeferredQueues());
    return queues;
}

} // namespace

int64_t Timer::CurrentSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec);
}

Timer::Timer(int64_t seconds, int32_t msgCode, std::weak_ptr<MsgQ> queue, Task* task)
    : fQueue(std::move(queue)), fMsgCode(msgCode), fTask(task)
{
    Initialize(seconds, true);
}

Timer::Timer(int64_t seconds, Semaphore& semaphore, Task* task) : fSemaphore(&semaphore), fTask(task)
{
    Initialize(seconds, true);
}

Timer::Timer(std::weak_ptr<MsgQ> queue, int32_t msgCode, Task* task)
    : fQueue(std::move(queue)), fMsgCode(msgCode), fTask(task)
{
    Initialize(0, false);
}

Timer::~Timer() { Cancel(true); }

void Timer::Initialize(int64_t seconds, bool arm)
{
    fTriggerTime = CurrentSeconds() + seconds;
    // A queue that is already gone is replaced by the queue of the thread building the timer.
    if (fQueue.expired() && fSemaphore == nullptr)
        fQueue = Thread::CurrentThread()->GetMsgQ();
    fPrev = fNext = nullptr;
    fInList = false;
    if (arm) {
        std::lock_guard<Mutex> hold(Thread::sTimerMutex);
        LinkAtTail();
    }
}

void Timer::Unlink()
{
    if (!fInList)
        return;
    if (fPrev != nullptr)
        fPrev->fNext = fNext;
    else
        Thread::sTimerListHead = fNext;
    if (fNext != nullptr)
        fNext->fPrev = fPrev;
    else
        Thread::sTimerListTail = fPrev;
    fPrev = fNext = nullptr;
    fInList = false;
}

void Timer::LinkAtTail()
{
    fPrev = Thread::sTimerListTail;
    fNext = nullptr;
    if (Thread::sTimerListTail != nullptr)
        Thread::sTimerListTail->fNext = this;
    else
        Thread::sTimerListHead = this;
    Thread::sTimerListTail = this;
    fInList = true;
}

void Timer::SetTilTriggerTime(int64_t seconds, Msg* msg) { SetTriggerTime(CurrentSeconds() + seconds, msg); }

void Timer::SetTriggerTime(int64_t when, Msg* msg)
{
    Msg* replaced = nullptr;
    {
        std::lock_guard<Mutex> hold(Thread::sTimerMutex);
        Unlink();
        fTriggerTime = when;
        if (msg != fPendingMsg) {
            replaced = fPendingMsg;
            fPendingMsg = msg;
        }
        LinkAtTail();
    }
    delete replaced;
}

void Timer::Cancel(bool takeLock)
{
    Msg* pending = nullptr;
    if (takeLock) {
        std::lock_guard<Mutex> hold(Thread::sTimerMutex);
        Unlink();
        pending = std::exchange(fPendingMsg, nullptr);
    } else {
        Unlink();
        pending = std::exchange(fPendingMsg, nullptr);
    }
    delete pending;
}

void Timer::Expire()
{
    if (fPendingMsg != nullptr) {
        Msg* msg = std::exchange(fPendingMsg, nullptr);
        if (std::shared_ptr<MsgQ> queue = fQueue.lock()) {
            queue->PostMsg(msg);
            DeferredQueues().push_back(std::move(queue));
        } else {
            delete msg;
        }
    } else if (fSemaphore != nullptr) {
        fSemaphore->V();
    } else if (std::shared_ptr<MsgQ> queue = fQueue.lock()) {
        queue->PostNewMsg(fMsgCode);
        DeferredQueues().push_back(std::move(queue));
    }
}

bool Timer::IsDue(int64_t now) const
{
    if (fTriggerTime <= now)
        return true;
    // A task that was cancelled or ran out of time fires its timer early.
    return fTask != nullptr && !fTask->Continue(fTask->GetCurrentValue());
}

bool Timer::IsArmed() const
{
    std::lock_guard<Mutex> hold(Thread::sTimerMutex);
    return fInList;
}

int64_t Timer::GetTriggerTime() const
{
    std::lock_guard<Mutex> hold(Thread::sTimerMutex);
    return fTriggerTime;
}

void Thread::CheckTimers()
{
    std::vector<std::shared_ptr<MsgQ>> posted;
    {
        std::lock_guard<Mutex> hold(sTimerMutex);
        const int64_t now = Timer::CurrentSeconds();
        Timer* timer = sTimerListHead;
        while (timer != nullptr) {
            Timer* next = timer->fNext;
            if (timer->IsDue(now)) {
                timer->Unlink();
                timer->Expire();
            }
            timer = next;
        }
        posted = TakeDeferredQueues();
    }
}

void Timer::CancelTimers()
{
    std::vector<Msg*> doomed;
    std::vector<std::shared_ptr<MsgQ>> posted;
    {
        std::lock_guard<Mutex> hold(Thread::sTimerMutex);
        Timer* timer = Thread::sTimerListHead;
        while (timer != nullptr) {
            Timer* next = timer->fNext;
            if (timer->fSemaphore == nullptr && timer->fQueue.expired()) {
                timer->Unlink();
                if (timer->fPendingMsg != nullptr)
                    doomed.push_back(std::exchange(timer->fPendingMsg, nullptr));
            }
            timer = next;
        }
        posted = TakeDeferredQueues();
    }
    for (Msg* msg : doomed)
        delete msg;
}

void Timer::DropAllTimers()
{
    std::vector<Msg*> doomed;
    std::vector<std::shared_ptr<MsgQ>> posted;
    {
        std::lock_guard<Mutex> hold(Thread::sTimerMutex);
        while (Timer* timer = Thread::sTimerListHead) {
            timer->Unlink();
            if (timer->fPendingMsg != nullptr)
                doomed.push_back(std::exchange(timer->fPendingMsg, nullptr));
        }
        posted = TakeDeferredQueues();
    }
    for (Msg* msg : doomed)
        delete msg;
}

} // namespace Vireo
