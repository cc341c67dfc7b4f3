// Thread: the system's thread object. Threads the system starts are subclasses started with Start;
// any other thread gets an ExternalThread the first time it asks for its own Thread. A Thread
// carries its name (the prefix of debug-log lines), its message queue, its per-thread storage
// objects, its task handler and the accounting of the time it spends waiting. This unit also
// starts and stops the threading support, deletes finished thread objects later, and holds the
// ready-made timer check thread and the reusable RepThread.
//
// Thread-safety: CurrentThread needs no lock (the slot is thread-local). Start, Wait and the
// setters are called by the thread that owns the object; wait accounting and storage are written
// only by the thread itself. InitializeSupport and ShutdownSupport nest and may be called from any
// thread, but the outermost pair should come from the same one.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Mutex.h"

namespace Vireo {

class MsgQ;
class TaskHandler;
class Timer;

class Thread {
public:
    // A per-thread object kept by type. CopyToChildThread gives a thread that this thread starts
    // its own copy, or nothing (the default).
    class Storage {
    public:
        virtual ~Storage() = default;
        virtual Storage* CopyToChildThread() const { return nullptr; }
    };

    // The action applied to a thread's object when its slot is emptied (see CreateThreadPtr).
    struct SlotRelease {
        bool fExternal = false;
        void operator()(Thread* thread) const;
    };
    using ThreadPtr = std::unique_ptr<Thread, SlotRelease>;

    // Where units that start and stop with the support plug in (machine set-up, the debug log).
    enum SupportPhase {
        kSupportStartup,  // after the timer check thread runs, in the order added
        kSupportShutdown, // first thing of the outermost shutdown, in reverse order
    };
    using SupportHook = void (*)();
    // The debug log's category test and line output; until set, nothing is logged from here.
    using DebugPrintableHook = bool (*)(int category);
    using DebugLineHook = void (*)(int category, const std::string& text);

    static constexpr uint32_t kDefaultStackSize = 524288;
    static constexpr uint32_t kMaxMainStackSize = 1048576;
    // The stack kept free below the point where OutOfStack answers true.
    static constexpr uint32_t kStackReserve = 65536;

    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual const char* GetName() const;
    virtual void Main() = 0;
    // Run on the new thread itself, before and after Main.
    virtual void Construct();
    virtual void Destroy();
    virtual void RunThread();

    // Creates and runs the platform thread. A joinable thread (detached false) is owned by the
    // starter, which deletes it after Wait; a detached one is deleted later by the support. A
    // thread that cannot be created is reported (error 2 for lack of resources, 14 for a stack
    // size the platform refuses) and the object stays the caller's.
    Error Start(bool detached, const char* name = nullptr);

    void SetName(const char* name);
    // An empty name becomes "VireoThread"; then "_" and the handle as 0x-prefixed hexadecimal.
    void AppendIDtoName();
    // The stored name, whatever GetName shows.
    const std::string& GetStoredName() const { return fName; }

    // The calling thread's object, never null.
    static Thread* CurrentThread();
    // Ends the calling thread; call it on the caller's own object only.
    [[noreturn]] void EndCurrentThread();
    // Joins the thread; the microseconds waited. Returns 0 at once when there is nothing to join.
    int Wait();
    // Sleeps the calling thread; the microseconds slept (0 ms only yields, unaccounted).
    static int Sleep(uint32_t ms);
    bool OutOfStack() const;

    bool IsTerminated() const;
    bool CanPresentUI() const;

    template <class T>
    T* GetThreadStorage();
    // The storage object of type T, or null when the thread has none (nothing is created).
    template <class T>
    T* FindThreadStorage() const;
    void CopyThreadStorage(const Thread& source);

    static void InitializeSupport(const char* mainThreadName = nullptr);
    static void ShutdownSupport();
    static bool IsSupportInitialized() { return sNumInitCalls.load(std::memory_order_acquire) >= 0; }
    static void AddSupportHook(SupportPhase phase, SupportHook hook);
    static void RemoveSupportHook(SupportPhase phase, SupportHook hook);
    static void SetDebugLogHooks(DebugPrintableHook isPrintable, DebugLineHook line);
    // Logs text under category when the debug log says it is printable.
    static void DebugLine(int category, const std::string& text);

    static void DeleteThreadObjects();
    static ThreadPtr CreateThreadPtr(Thread* thread, bool external);

    // Wait accounting. BeginWait marks the start of a blocking wait; EndWait adds its length to the
    // total wait and to the shared wait counter, and returns it in microseconds.
    void BeginWait() { fWaitStart.SetCurrent(); }
    uint64_t EndWait();
    uint64_t GetTotalWait() const { return fTotalWait; }
    void SetTotalWait(uint64_t microseconds) { fTotalWait = microseconds; }
    int32_t* GetWaitCounter() const { return fWaitCounter; }
    void SetWaitCounter(int32_t* counter) { fWaitCounter = counter; }

    const std::shared_ptr<MsgQ>& GetMsgQ() const { return fMsgQ; }
    TaskHandler* GetTaskHandler() const { return fTaskHandler; }
    void SetTaskHandler(TaskHandler* handler) { fTaskHandler = handler; }
    uint32_t GetStackSize() const { return fStackSize; }
    void SetStackSize(uint32_t bytes) { fStackSize = bytes; }
    bool HasHandle() const { return fHasHandle; }
    pthread_t GetHandle() const { return fHandle; }
    Thread* GetStarter() const { return fStarter.load(std::memory_order_acquire); }

    // Fires every due timer (timers live in the process-wide list below).
    static void CheckTimers();

    // Words kept for engine subsystems for the length of an operation; zero at construction.
    uint64_t fSubsystemValue = 0;
    void* fSubsystemPointer = nullptr;
    void* fSubsystemSpare = nullptr;

    static std::atomic<int32_t> sNumInitCalls;
    static std::atomic<Thread*> sMainThread;
    static std::atomic<Thread*> sTimerCheckThread;
    // The timer list, in arming order, and its lock; a queue's mutex is taken inside it.
    static Mutex& sTimerMutex;
    static Timer* sTimerListHead;
    static Timer* sTimerListTail;

protected:
    // Sets the stack marker from the caller's frame, where a thread body starts, and notes the
    // real lowest address of the calling thread's stack.
    void MarkStack(const void* here);
    void SetHandle(pthread_t handle)
    {
        fHandle = handle;
        fHasHandle = true;
    }
    std::map<std::type_index, std::unique_ptr<Storage>>& StorageMap() { return fStorage; }

private:
    friend class RepThread;
    static void* Entry(void* argument);

    mutable uintptr_t fStackMarker = 0;
    // The lowest usable address of the thread's stack, 0 when unknown. Thread-local storage is
    // carved from the same mapping, so the usable depth can be less than the stack size.
    uintptr_t fStackLow = 0;
    uint32_t fStackSize = kDefaultStackSize;
    pthread_t fHandle{};
    bool fHasHandle = false;
    bool fJoined = false;
    uintptr_t fReserved[3] = {};
    MicroTick fWaitStart;
    uint64_t fTotalWait = 0;
    int32_t* fWaitCounter = nullptr;
    Mutex fStartLock;
    std::shared_ptr<MsgQ> fMsgQ;
    std::atomic<Thread*> fStarter{nullptr};
    TaskHandler* fTaskHandler = nullptr;
    std::string fName;
    std::map<std::type_index, std::unique_ptr<Storage>> fStorage;
};

template <class T>
T* Thread::GetThreadStorage()
{
    auto& slot = fStorage[std::type_index(typeid(T))];
    if (!slot)
        slot.reset(new T);
    return static_cast<T*>(slot.get());
}

template <class T>
T* Thread::FindThreadStorage() const
{
    auto found = fStorage.find(std::type_index(typeid(T)));
    return found == fStorage.end() ? nullptr : static_cast<T*>(found->second.get());
}

// Represents a thread that Thread did not create: the process's main thread, threads of the
// operating system or of libraries. Building one installs it as the calling thread's object.
class ExternalThread : public Thread {
public:
    explicit ExternalThread(const char* name = nullptr);
    void Main() override {}
};

// One zero-filled page of scratch space per thread.
class FourKBuffer : public Thread::Storage {
public:
    static constexpr size_t kSize = 4096;
    unsigned char* Bytes() { return fBytes; }

private:
    unsigned char fBytes[kSize] = {};
};

// Fires due timers and deletes finished thread objects about twice a second; drains its queue
// and stops on message 100.
class TimerCheckThread : public Thread {
public:
    static constexpr uint32_t kCheckIntervalMs = 500;
    const char* GetName() const override { return "Vireo::TimerCheckThread"; }
    void Main() override;
};

// A thread that runs its Main again each time Run wakes it; subclasses supply Main.
class RepThread : public Thread {
public:
    RepThread();
    // Stops the thread (waking it if idle), waits for it, then tears down.
    ~RepThread() override;
    const char* GetName() const override { return "Vireo::RepThread"; }
    void RunThread() override;
    // Starts the thread, or wakes it for another round of Main. Copies of the caller's inheritable
    // storage reach the thread before that round, never while Main runs. Returns the error of a
    // start that failed.
    Error Run();
    bool IsRunning() const { return fRunning.load(std::memory_order_acquire); }

protected:
    // Stops the thread and waits for it. A subclass calls this first thing in its destructor, so
    // that the thread never runs its Main while the subclass part is being torn down.
    void StopAndWait();

private:
    void AdoptPendingStorage();

    std::atomic<bool> fStop{false};
    std::atomic<bool> fRunning{false};
    Semaphore fWake{0};
    Mutex fPendingLock;
    std::map<std::type_index, std::unique_ptr<Storage>> fPendingStorage;
};

} // namespace Vireo
