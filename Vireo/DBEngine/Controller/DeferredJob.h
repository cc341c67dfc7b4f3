// DeferredJob: work that a session hands to the engine's background thread for one of its file
// users (the job names both by id, never by pointer, so a job outlives neither), with the
// notifications sent to that file user when the job is done (JobNotifier) and the blockers on
// which other threads wait for its result (JobBlocker). Derived jobs override Perform and, when
// they carry more identity than the key, operator==.
//
// Jobs are held by shared pointers: the session's queues and the background thread's request
// share one, so a job whose session vanished is freed exactly once, by whichever lets go last.
//
// Thread-safety: the notifiers, blockers, result and notification time are guarded by the job's
// own mutex; Perform runs on the background thread only. A blocker is shared by the job and the
// waiting thread; Release stores the error before it signals, so the woken thread reads the
// final result.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Vireo {

class DBFileUser;

// One waiter on a job's result.
class JobBlocker
{
public:
    JobBlocker() = default;
    JobBlocker(const JobBlocker&) = delete;
    JobBlocker& operator=(const JobBlocker&) = delete;

    // Stores the error, then wakes the waiter once.
    void Release(const Error& error);
    // Waits for the release and answers its error.
    Error Wait();
    // Waits at most ms milliseconds; false when not released by then.
    bool WaitFor(uint32_t ms, Error& error);
    Error GetError() const;

private:
    Semaphore fSemaphore{0};
    mutable Mutex fMutex;
    Error fError;
};

// One notification to send when a job is done. Parts a notifier does not use hold KUnknown.
class JobNotifier
{
public:
    // Message codes sent to the file user.
    static constexpr uint32_t kCodeFieldRepetition = 4102;
    static constexpr uint32_t kCodeField = 4097;
    static constexpr uint32_t kCodeObject = 4103;

    JobNotifier();
    bool operator==(const JobNotifier& other) const;

    // The message key and code this notifier sends.
    void BuildMessage(HBAbstractKey& key, uint32_t& code) const;
    // Sends the message to the file user with these ids, when it still exists.
    void Notify(uint32_t sessionID, uint32_t fileID) const;

    // Delivers a job's message to a file user; installed by the messaging layer (until then,
    // notifications go nowhere).
    using Sender = void (*)(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code);
    static void SetSender(Sender sender) noexcept { sSender.store(sender, std::memory_order_release); }

    HBSerialKey<9> fRecordKey;
    // The field the job works on: its key and its repetition's key.
    HBKey<> fFieldKey;
    HBKey<> fRepetitionKey;
    HBSerialKey<5> fObjectKey;
    uint16_t fIndex = 0;

private:
    static std::atomic<Sender> sSender;
};

class DeferredJob
{
public:
    // Empty: ids 0, empty key.
    DeferredJob() = default;
    // For the file user's session and file (file id 0 without a file) and the object key.
    DeferredJob(const DBFileUser& fileUser, const HBAbstractKey& key);
    DeferredJob(uint32_t sessionID, uint32_t fileID, const HBAbstractKey& key);
    DeferredJob(const DeferredJob&) = delete;
    DeferredJob& operator=(const DeferredJob&) = delete;
    virtual ~DeferredJob();

    // The work, on the background thread. A long job reports progress through a Task of the
    // thread's own handler; a false Continue means the engine is stopping: give up. The base
    // does nothing.
    virtual void Perform(DBFileUser& fileUser);
    // Same dynamic class, session id, file id and key.
    virtual bool operator==(const DeferredJob& other) const;

    void AddNotifier(const JobNotifier& notifier);
    // Appends the other job's first notifier unless an equal one is present.
    void AddNotifierFromJob(const DeferredJob& other);
    // Removes every notifier equal to the other job's first notifier.
    void RemoveNotifierFromJob(const DeferredJob& other);
    // Sends every notifier for the job's ids, then remembers nowMs as the last notification.
    void SendNotifications(uint32_t nowMs);
    // Whole seconds since the last notification; 0 when never notified.
    uint32_t SecondsSinceNotified(uint32_t nowMs) const;
    // Sets the time SecondsSinceNotified counts from, without notifying anyone.
    void SetNotifiedTime(uint32_t nowMs);
    std::vector<JobNotifier> GetNotifiers() const;

    // A new blocker appended to the job's; the caller waits on it.
    std::shared_ptr<JobBlocker> CreateBlocker();
    // Releases every blocker with the job's result, oldest first, and empties the list.
    void ReleaseBlockers();
    size_t CountBlockers() const;

    uint32_t GetSessionID() const noexcept { return fSessionID; }
    uint32_t GetFileID() const noexcept { return fFileID; }
    const HBSerialKey<5>& GetKey() const noexcept { return fKey; }
    Error GetResult() const;
    void SetResult(const Error& result);

    // Milliseconds of the monotonic clock, truncated to 32 bits (the notification times' clock).
    static uint32_t NowMilliseconds();

private:
    uint32_t fSessionID = 0;
    uint32_t fFileID = 0;
    HBSerialKey<5> fKey;
    mutable Mutex fMutex;
    Error fResult;
    std::vector<JobNotifier> fNotifiers;
    std::deque<std::shared_ptr<JobBlocker>> fBlockers;
    uint32_t fLastNotified = 0;
};

} // namespace Vireo
