#include "Vireo/DBEngine/Session/DBLockContinueThread.h"

#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBRemoteLock.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Task.h"

#include <chrono>
#include <sstream>
#include <vector>

namespace Vireo {

namespace {

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogOldMessage(const char* what, uint32_t old)
{
    if (!gDebugger.IsPrintable(Debug::kLocks)) return;
    std::ostringstream line;
    line << what << old;
    gDebugger.PrintLine(Debug::kLocks, line.str());
}

} // namespace

int64_t DBLockNowSeconds()
{
    return NowSeconds();
}

// ---- DBLockBlock

bool DBLockBlock::WaitSignal(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(fMutex);
    if (!fCondition.wait_for(hold, std::chrono::milliseconds(ms), [this] { return fSignalled; })) return false;
    fSignalled = false;
    return true;
}

void DBLockBlock::Signal()
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        fSignalled = true;
    }
    fCondition.notify_one();
}

void DBLockBlock::Send(uint32_t message)
{
    const uint32_t old = fMessage.exchange(message, std::memory_order_acq_rel);
    if (old != 0) {
        if (message == kDBLockMsgAwaken)
            LogOldMessage("**LOCK Block: Awaken NON-ZERO old mLockMsg ", old);
        else if (message == kDBLockMsgReject)
            LogOldMessage("**LOCK Block: Reject NON-ZERO old mLockMsg ", old);
        else if (message == kDBLockMsgCancel)
            LogOldMessage("**LOCK Block: Cancel NON-ZERO old mLockMsg ", old);
        // A cancel or a reject is never overwritten by a later retry request.
        if ((old == kDBLockMsgCancel || old == kDBLockMsgReject) && message == kDBLockMsgAwaken)
            fMessage.store(old, std::memory_order_release);
    }
    if (fContinuation != nullptr)
        fContinuation->fLockMgr.GetContinueThread().ContinuationIsReady(fContinuation);
    else
        Signal();
}

uint32_t DBLockBlock::Block(int64_t start, uint32_t timeout)
{
    // Every wait sleeps in slices, so that its time-out and its task's cancel are seen even
    // when no message comes.
    const bool unlimited = timeout == kWaitForever;
    const uint32_t slice =
        unlimited ? kSliceMs : static_cast<uint32_t>(std::min<uint64_t>(uint64_t(timeout) * 1000u, kSliceMs));
    const int64_t deadline = start + static_cast<int64_t>(timeout);
    Task task(3, Task::kMode_Cancellable, 0, 0);
    task.Begin();
    while (true) {
        if (WaitSignal(slice)) break;
        if (!task.Continue(0)) {
            Send(kDBLockMsgCancel);
            WaitSignal(0);
            break;
        }
        if (!unlimited && NowSeconds() >= deadline) {
            const uint32_t old = fMessage.load(std::memory_order_acquire);
            if (old != 0) {
                LogOldMessage("**LOCK Block: semaphore timeout, NON-ZERO old mLockMsg ", old);
                break;
            }
            task.End();
            fMessage.store(kDBLockMsgTimeout, std::memory_order_release);
            return TakeMessage();
        }
    }
    task.End();
    return TakeMessage();
}

// ---- DBLockContinuation

DBLockContinuation::DBLockContinuation(DBLockMgr& lockMgr, const DBLockRequest& request, DBInternalLock* lock,
                                       const DBLockFailure& failure)
    : fLockMgr(lockMgr), fLock(lock), fType(request.fType), fUpgradeFrom(request.fUpgradeFrom),
      fOwner(*request.fOwner), fPath(request.fPath), fModCountKey(KUnknown), fStart(request.fStart),
      fTimeout(request.fTimeout), fToken(request.fToken), fFailure(failure), fBlock(this)
{
    if (request.fArgs != nullptr) {
        fArgs = *request.fArgs;
        fWantsModCount = request.fArgs->fModCountKey != nullptr;
    }
    fArgs.fModCountKey = fWantsModCount ? &fModCountKey : nullptr;
}

// ---- DBLockContinueThread

DBLockContinueThread::~DBLockContinueThread() = default;

void DBLockContinueThread::Main()
{
    while (true) {
        bool quit = false;
        DBLockContinuation* continuation = GetNextReadyContinuation(quit);
        if (quit) break;
        if (continuation != nullptr) Finish(continuation);
        ExpireTimedOut();
    }
    DestroyAll();
}

DBLockContinuation* DBLockContinueThread::GetNextReadyContinuation(bool& quit)
{
    std::unique_lock<std::mutex> hold(fMutex);
    while (fReadyHead == nullptr) {
        if (fQuit) {
            quit = true;
            return nullptr;
        }
        if (!fCondition.wait_for(hold, std::chrono::milliseconds(DBLockBlock::kSliceMs),
                                 [this] { return fReadyHead != nullptr || fQuit; })) {
            return nullptr;
        }
    }
    if (fQuit) {
        quit = true;
        return nullptr;
    }
    DBLockContinuation* continuation = fReadyHead;
    fReadyHead = continuation->fNext;
    if (fReadyHead == nullptr) fReadyTail = nullptr;
    continuation->fNext = nullptr;
    continuation->fListState = 0;
    return continuation;
}

void DBLockContinueThread::AddContinuation(DBLockContinuation* continuation)
{
    std::lock_guard<std::mutex> hold(fMutex);
    if (continuation->fListState != 0) {
        LogOldMessage("**AddContinuation:: Continuation is already in main list or ready list:",
                      continuation->fListState);
        return;
    }
    continuation->fPrevious = nullptr;
    continuation->fNext = fMain;
    if (fMain != nullptr) fMain->fPrevious = continuation;
    fMain = continuation;
    continuation->fListState = 1;
}

void DBLockContinueThread::Unlink(DBLockContinuation* continuation)
{
    if (continuation->fPrevious != nullptr)
        continuation->fPrevious->fNext = continuation->fNext;
    else
        fMain = continuation->fNext;
    if (continuation->fNext != nullptr) continuation->fNext->fPrevious = continuation->fPrevious;
    continuation->fNext = continuation->fPrevious = nullptr;
    continuation->fListState = 0;
}

void DBLockContinueThread::ContinuationIsReady(DBLockContinuation* continuation)
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        if (continuation->fListState != 1) return;
        Unlink(continuation);
        continuation->fNext = nullptr;
        if (fReadyTail != nullptr)
            fReadyTail->fNext = continuation;
        else
            fReadyHead = continuation;
        fReadyTail = continuation;
        continuation->fListState = 2;
    }
    fCondition.notify_one();
}

void DBLockContinueThread::Quit()
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        fQuit = true;
    }
    fCondition.notify_all();
}

size_t DBLockContinueThread::CountContinuations()
{
    std::lock_guard<std::mutex> hold(fMutex);
    size_t n = 0;
    for (DBLockContinuation* c = fMain; c != nullptr; c = c->fNext) ++n;
    for (DBLockContinuation* c = fReadyHead; c != nullptr; c = c->fNext) ++n;
    return n;
}

void DBLockContinueThread::Finish(DBLockContinuation* continuation)
{
    DBLockRequest request;
    request.fType = continuation->fType;
    request.fUpgradeFrom = continuation->fUpgradeFrom;
    request.fOwner = &continuation->fOwner;
    request.fPath = continuation->fPath;
    request.fArgs = &continuation->fArgs;
    request.fStart = continuation->fStart;
    request.fTimeout = continuation->fTimeout;
    request.fBlocking = false;
    request.fToken = continuation->fToken;

    DBInternalLock* lock = continuation->fLock;
    DBLockInfo* info = lock->fInfo;
    bool keepWaiting = false;
    Error error = info->HandleLockMesg(lock, continuation->fBlock.TakeMessage(), keepWaiting, request);
    if (keepWaiting) {
        std::lock_guard<std::mutex> hold(fMutex);
        continuation->fPrevious = nullptr;
        continuation->fNext = fMain;
        if (fMain != nullptr) fMain->fPrevious = continuation;
        fMain = continuation;
        continuation->fListState = 1;
        // A message that came while the continuation was on no list must not be lost.
        if (continuation->fBlock.HasMessage()) {
            Unlink(continuation);
            if (fReadyTail != nullptr)
                fReadyTail->fNext = continuation;
            else
                fReadyHead = continuation;
            fReadyTail = continuation;
            continuation->fListState = 2;
        }
        return;
    }
    lock->RemoveBlocker(&continuation->fBlock);

    DBLockFailure failure = continuation->fFailure;
    failure.fHeldLock = lock;
    if (!error) {
        // The waiting level is held now: go on below it without blocking this thread; a level
        // that must wait becomes a continuation of its own.
        failure.fHeldLock = nullptr;
        failure.fLevelsAbove = lock->fLevel;
        failure.fTypeAbove = kDBLockParentLocks[continuation->fType % kDBLockTypeCount];
        error = info->LockChildren(request, failure);
        if (!error) {
            error = fLockMgr.CompleteLocalLock(continuation->fType, continuation->fOwner, continuation->fPath,
                                               &continuation->fArgs, false);
            if (error) failure = DBLockFailure(); // the completion released the path itself
            if (!error && continuation->fUpgradeFrom != 0)
                (void)fLockMgr.LocalUnlock(continuation->fOwner, continuation->fPath, continuation->fUpgradeFrom,
                                           nullptr);
        }
    }
    if (error != kDBLockErrPending) NotifyGuest(*continuation, error, failure);
    delete continuation;
}

void DBLockContinueThread::NotifyGuest(DBLockContinuation& continuation, const Error& error,
                                       const DBLockFailure& failure)
{
    if (error) fLockMgr.UnlockPartialPath(continuation.fOwner, continuation.fPath, failure);
    if (continuation.fOwner.GetConnection() != nullptr)
        (void)DBRemoteLockFinished::DoLockFinishedCall(continuation, error);
}

void DBLockContinueThread::ExpireTimedOut()
{
    std::vector<DBLockContinuation*> expired;
    {
        std::lock_guard<std::mutex> hold(fMutex);
        const int64_t now = NowSeconds();
        for (DBLockContinuation* c = fMain; c != nullptr;) {
            DBLockContinuation* next = c->fNext;
            if (c->fTimeout != kWaitForever && c->fStart + static_cast<int64_t>(c->fTimeout) <= now) {
                Unlink(c);
                expired.push_back(c);
            }
            c = next;
        }
    }
    for (DBLockContinuation* continuation : expired) {
        // Expired: the message decides as for a waiting thread whose time ran out.
        continuation->fBlock.SetMessage(kDBLockMsgTimeout);
        Finish(continuation);
    }
}

void DBLockContinueThread::DestroyAll()
{
    std::vector<DBLockContinuation*> all;
    {
        std::lock_guard<std::mutex> hold(fMutex);
        for (DBLockContinuation* c = fMain; c != nullptr; c = c->fNext) all.push_back(c);
        for (DBLockContinuation* c = fReadyHead; c != nullptr; c = c->fNext) all.push_back(c);
        fMain = fReadyHead = fReadyTail = nullptr;
        for (DBLockContinuation* c : all) c->fListState = 0;
    }
    // Dropped without an answer; what they hold goes back to the tree.
    for (DBLockContinuation* continuation : all) {
        continuation->fLock->RemoveBlocker(&continuation->fBlock);
        DBLockFailure failure = continuation->fFailure;
        failure.fHeldLock = continuation->fLock;
        fLockMgr.UnlockPartialPath(continuation->fOwner, continuation->fPath, failure);
        delete continuation;
    }
}

} // namespace Vireo
