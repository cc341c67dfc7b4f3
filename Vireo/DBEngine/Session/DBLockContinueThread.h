// Waiting for locks. A DBLockBlock is what waits: a binary semaphore (a message sent before the
// waiter blocks ends its next wait at once; several messages do not pile up) and a message word
// (202 retry, 203 cancel, 204 reject; 201 is the wait's own time-out). A blocking caller waits on
// its own block in slices of at most 500 ms until its time-out; a guest's request on a host
// becomes a DBLockContinuation, finished by the DBLockContinueThread, which answers the guest
// with a Lock Finished call. On the guest, the thread that sent the request waits as a
// DBLocalWaiter, found again by its token (a counter, never an address) and its connection.
//
// Thread-safety: the message word is atomic; the continuation thread's mutex guards both of its
// lists and the continuations' list states, and is always the last mutex taken: it is never held
// while a node's or a lock's mutex is taken. Answers to guests and releases run without it.
#pragma once

#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockTable.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vireo {

class DBLockContinuation;
class DBLockMgr;
class RCConnection;

// Seconds on the steady clock: the start and deadline of lock waits.
int64_t DBLockNowSeconds();

// Lock messages.
constexpr uint32_t kDBLockMsgTimeout = 201;
constexpr uint32_t kDBLockMsgAwaken = 202;
constexpr uint32_t kDBLockMsgCancel = 203;
constexpr uint32_t kDBLockMsgReject = 204;

class DBLockBlock
{
public:
    // The longest a wait sleeps before it looks at its time-out and task again.
    static constexpr uint32_t kSliceMs = 500;

    explicit DBLockBlock(DBLockContinuation* continuation = nullptr) noexcept : fContinuation(continuation) {}
    DBLockBlock(const DBLockBlock&) = delete;
    DBLockBlock& operator=(const DBLockBlock&) = delete;

    // Waits for a message or the end of the time-out (seconds from start, in seconds); returns
    // the message and clears the word (201 when the time ran out without one).
    uint32_t Block(int64_t start, uint32_t timeout);
    void Awaken() { Send(kDBLockMsgAwaken); }
    void Reject() { Send(kDBLockMsgReject); }
    void Cancel() { Send(kDBLockMsgCancel); }
    void Send(uint32_t message);
    uint32_t TakeMessage() noexcept { return fMessage.exchange(0, std::memory_order_acq_rel); }
    bool HasMessage() const noexcept { return fMessage.load(std::memory_order_acquire) != 0; }
    void SetMessage(uint32_t message) noexcept { fMessage.store(message, std::memory_order_release); }
    DBLockContinuation* GetContinuation() const noexcept { return fContinuation; }

    DBLockBlock* fNext = nullptr;

private:
    // Binary semaphore: true when a signal is pending.
    bool WaitSignal(uint32_t ms);
    void Signal();

    DBLockContinuation* fContinuation;
    std::atomic<uint32_t> fMessage{0};
    std::mutex fMutex;
    std::condition_variable fCondition;
    bool fSignalled = false;
};

class DBLockContinuation
{
public:
    DBLockContinuation(DBLockMgr& lockMgr, const DBLockRequest& request, DBInternalLock* lock,
                       const DBLockFailure& failure);
    DBLockContinuation(const DBLockContinuation&) = delete;
    DBLockContinuation& operator=(const DBLockContinuation&) = delete;

    DBLockMgr& fLockMgr;
    DBInternalLock* fLock;
    uint32_t fType;
    uint32_t fUpgradeFrom;
    DBLockUser fOwner;
    DBLockPathRef fPath;
    DBLockArgs fArgs;
    bool fWantsModCount = false;
    HBKey<255> fModCountKey;
    int64_t fStart;
    uint32_t fTimeout;
    uint64_t fToken;
    // What the request holds besides fLock (the levels above it).
    DBLockFailure fFailure;
    DBLockBlock fBlock;
    DBLockContinuation* fNext = nullptr;
    DBLockContinuation* fPrevious = nullptr;
    uint32_t fListState = 0; // 0 in no list, 1 main list, 2 ready list
};

class DBLockContinueThread : public Thread
{
public:
    explicit DBLockContinueThread(DBLockMgr& lockMgr) : fLockMgr(lockMgr) {}
    ~DBLockContinueThread() override;

    const char* GetName() const override { return "Vireo::DBLockContinueThread"; }
    void Main() override;

    // Puts a continuation on the main list (its block is attached to its lock by the caller
    // while the node's mutex is held, so a grant cannot miss it).
    void AddContinuation(DBLockContinuation* continuation);
    // A continuation's block got a message: main list -> tail of the ready list.
    void ContinuationIsReady(DBLockContinuation* continuation);
    // Sets the quit flag; the thread drops what is left without answering.
    void Quit();
    // Continuations on either list (tests and diagnostics).
    size_t CountContinuations();
    // Gives back what a failed continuation holds and answers its guest (Lock Finished).
    void NotifyGuest(DBLockContinuation& continuation, const Error& error, const DBLockFailure& failure);

private:
    DBLockContinuation* GetNextReadyContinuation(bool& quit);
    void Finish(DBLockContinuation* continuation);
    void ExpireTimedOut();
    void Unlink(DBLockContinuation* continuation);
    void DestroyAll();

    DBLockMgr& fLockMgr;
    std::mutex fMutex;
    std::condition_variable fCondition;
    DBLockContinuation* fMain = nullptr;
    DBLockContinuation* fReadyHead = nullptr;
    DBLockContinuation* fReadyTail = nullptr;
    bool fQuit = false;
};

// A guest thread waiting for the host's Lock Finished call.
class DBLocalWaiter
{
public:
    // The connection is the sending owner's, which holds it for the whole call.
    DBLocalWaiter(uint64_t token, RCConnection* connection, uint32_t connectionID, uint32_t sessionID,
                  HBAbstractKey* modCountKey)
        : fModCountKey(modCountKey), fToken(token), fConnection(connection), fConnectionID(connectionID),
          fSessionID(sessionID)
    {
    }

    bool fFinished = false;
    uint16_t fResultCode = 20603;
    unistring fConflictNames;
    uint8_t fSameSessionConflict = 0;
    HBAbstractKey* fModCountKey;
    DBLockBlock fBlock;
    uint64_t fToken;
    RCConnection* fConnection;
    uint32_t fConnectionID;
    uint32_t fSessionID;
    DBLocalWaiter* fNext = nullptr;
};

} // namespace Vireo
