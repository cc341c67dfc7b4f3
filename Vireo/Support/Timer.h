// Timer: a one-shot timer in whole seconds that posts a message to a queue or signals a semaphore.
// Armed timers sit in one process-wide list, in arming order, which the timer check thread
// examines about twice a second (Thread::CheckTimers). Trigger times are seconds of the monotonic
// clock (CurrentSeconds), so changing the time of day neither fires nor delays a timer.
//
// Thread-safety: Thread::sTimerMutex guards the list, every timer's links and its pending message;
// a timer fires with it held, so a queue's mutex is taken inside it, never the other way round. A
// timer object belongs to one owner, who must not destroy the semaphore or task it names first.
// A timer's task is continued by the thread that checks the timers, so its owner must not use the
// task meanwhile; it is usually blocked waiting for this very timer.
#pragma once

#include <cstdint>
#include <memory>

namespace Vireo {

class Msg;
class MsgQ;
class Semaphore;
class Task;

class Timer {
public:
    // Armed to post a plain message with code at now + seconds.
    Timer(int64_t seconds, int32_t msgCode, std::weak_ptr<MsgQ> queue, Task* task = nullptr);
    // Armed to V semaphore at now + seconds.
    Timer(int64_t seconds, Semaphore& semaphore, Task* task = nullptr);
    // Built unarmed until SetTriggerTime or SetTilTriggerTime.
    Timer(std::weak_ptr<MsgQ> queue, int32_t msgCode, Task* task = nullptr);
    // Unarms the timer and deletes its pending message.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Re-arms for now + seconds with msg (or null) as the pending message.
    void SetTilTriggerTime(int64_t seconds, Msg* msg = nullptr);
    // Re-arms for the time when (seconds of CurrentSeconds' clock). A different msg replaces and
    // deletes the pending one; passing the message already pending keeps it.
    void SetTriggerTime(int64_t when, Msg* msg = nullptr);
    // Unarms the timer and deletes its pending message; takeLock false when sTimerMutex is held.
    void Cancel(bool takeLock = true);
    // Fires the timer; called with Thread::sTimerMutex held.
    void Expire();

    // Drops the timers without a semaphore whose target queue is empty or gone.
    static void CancelTimers();
    // Unlinks every timer and deletes the pending messages (at the end of the support).
    static void DropAllTimers();
    // The timers' clock: whole seconds of the monotonic clock.
    static int64_t CurrentSeconds();

    bool IsArmed() const;
    int64_t GetTriggerTime() const;

private:
    friend class Thread;

    void Initialize(int64_t seconds, bool arm);
    void Unlink();     // sTimerMutex held
    void LinkAtTail(); // sTimerMutex held
    // Whether the timer is due at now; sTimerMutex held.
    bool IsDue(int64_t now) const;

    int64_t fTriggerTime = 0;
    std::weak_ptr<MsgQ> fQueue;
    int32_t fMsgCode = 0;
    Msg* fPendingMsg = nullptr;
    Semaphore* fSemaphore = nullptr;
    Task* fTask = nullptr;
    bool fInList = false;
    Timer* fPrev = nullptr;
    Timer* fNext = nullptr;
};

} // namespace Vireo
