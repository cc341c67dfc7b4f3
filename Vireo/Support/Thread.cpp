#include "Vireo/Support/Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <sched.h>
#include <vector>

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Timer.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

namespace {

constexpr int kDebugAlwaysPrint = 2;
constexpr int kDebugTimer = 30;
// Linux keeps at most 15 characters of a thread's name (plus the terminator).
constexpr size_t kMaxOSThreadName = 15;

// The calling thread's own object and whether it is external. Trivially destructible, so it can
// be read at any point of a thread's exit; the key below applies the release action at exit.
struct ThreadSlot {
    Thread* fThread;
    bool fExternal;
};
thread_local ThreadSlot tl_thisThread{nullptr, false};

// Thrown by EndCurrentThread on threads that Start created, and caught where their body began,
// so that the thread ends by unwinding normally.
struct ThreadExit {};
thread_local bool tl_startedHere = false;

pthread_key_t gSlotKey;
pthread_once_t gSlotKeyOnce = PTHREAD_ONCE_INIT;

void ApplyRelease(Thread* thread, bool external) { Thread::SlotRelease{external}(thread); }

// Runs when a thread that still has an object in its slot exits (also after a later CurrentThread
// during the exit itself: the platform repeats key destructors that set their key again).
void SlotKeyDestructor(void* value)
{
    if (value == nullptr || tl_thisThread.fThread != value)
        return;
    const ThreadSlot slot = tl_thisThread;
    tl_thisThread = ThreadSlot{nullptr, false};
    ApplyRelease(slot.fThread, slot.fExternal);
}

void MakeSlotKey() { pthread_key_create(&gSlotKey, SlotKeyDestructor); }

// Fills the calling thread's slot; an object already there is released by its own action.
void InstallSlot(Thread::ThreadPtr thread)
{
    pthread_once(&gSlotKeyOnce, MakeSlotKey);
    const ThreadSlot old = tl_thisThread;
    const bool external = thread.get_deleter().fExternal;
    Thread* object = thread.release();
    tl_thisThread = ThreadSlot{object, external};
    pthread_setspecific(gSlotKey, object);
    if (old.fThread != nullptr && old.fThread != object)
        ApplyRelease(old.fThread, old.fExternal);
}

// Empties the calling thread's slot; returns what it held, with its action.
Thread::ThreadPtr TakeSlot()
{
    const ThreadSlot old = tl_thisThread;
    tl_thisThread = ThreadSlot{nullptr, false};
    if (old.fThread != nullptr)
        pthread_setspecific(gSlotKey, nullptr);
    return Thread::CreateThreadPtr(old.fThread, old.fExternal);
}

// Finished thread objects awaiting deletion. Never destroyed, so threads that end during the
// process's exit can still queue their objects.
constinit NeverDestroyed<Mutex> gThreadsToDeleteMutexStorage;
Mutex& gThreadsToDeleteMutex = gThreadsToDeleteMutexStorage.fValue;
std::vector<Thread*>& ThreadsToDelete()
{
    static auto* threads = new std::vector<Thread*>;
    return *threads;
}

constinit NeverDestroyed<Mutex> gHookMutexStorage;
Mutex& gHookMutex = gHookMutexStorage.fValue;
std::vector<Thread::SupportHook>& Hooks(Thread::SupportPhase phase)
{
    static auto* hooks = new std::vector<Thread::SupportHook>[2];
    return hooks[phase == Thread::kSupportStartup ? 0 : 1];
}

std::vector<Thread::SupportHook> CopyHooks(Thread::SupportPhase phase)
{
    std::lock_guard<Mutex> hold(gHookMutex);
    return Hooks(phase);
}

std::atomic<Thread::DebugPrintableHook> gDebugPrintable{nullptr};
std::atomic<Thread::DebugLineHook> gDebugLine{nullptr};

bool IsDebugPrintable(int category)
{
    Thread::DebugPrintableHook printable = gDebugPrintable.load(std::memory_order_acquire);
    return printable != nullptr && gDebugLine.load(std::memory_order_acquire) != nullptr &&
           printable(category);
}

} // namespace

std::atomic<int32_t> Thread::sNumInitCalls{-1};
std::atomic<Thread*> Thread::sMainThread{nullptr};
std::atomic<Thread*> Thread::sTimerCheckThread{nullptr};

// ---- Slot and deferred deletion

void Thread::SlotRelease::operator()(Thread* thread) const
{
    if (thread == nullptr)
        return;
    // A joinable thread belongs to its starter, which deletes it after Wait.
    if (!fExternal && thread->GetStarter() != nullptr)
        return;
    // The wait, if any, is charged to the object itself: looking up the current thread here could
    // build a new object while the thread is ending.
    gThreadsToDeleteMutex.Grab(thread);
    ThreadsToDelete().push_back(thread);
    gThreadsToDeleteMutex.Release();
}

Thread::ThreadPtr Thread::CreateThreadPtr(Thread* thread, bool external)
{
    return ThreadPtr(thread, SlotRelease{external});
}

void Thread::DeleteThreadObjects()
{
    std::vector<Thread*> doomed;
    {
        std::lock_guard<Mutex> hold(gThreadsToDeleteMutex);
        doomed.swap(ThreadsToDelete());
    }
    for (Thread* thread : doomed)
        delete thread;
}

// ---- Construction and naming

Thread::Thread() : fMsgQ(std::make_shared<MsgQ>()) {}

Thread::~Thread()
{
    // An object deleted while still installed on the calling thread must not be found there again.
    if (tl_thisThread.fThread == this) {
        tl_thisThread = ThreadSlot{nullptr, false};
        pthread_setspecific(gSlotKey, nullptr);
    }
}

const char* Thread::GetName() const { return fName.c_str(); }

void Thread::Construct() {}

void Thread::Destroy() {}

void Thread::SetName(const char* name) { fName = name != nullptr ? name : ""; }

void Thread::AppendIDtoName()
{
    if (fName.empty())
        fName = "VireoThread";
    char id[2 + 2 * sizeof(uintptr_t) + 1];
    std::snprintf(id, sizeof id, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(fHandle))));
    fName += '_';
    fName += id;
}

ExternalThread::ExternalThread(const char* name)
{
    InstallSlot(CreateThreadPtr(this, true));
    SetHandle(pthread_self());
    SetName(name != nullptr ? name : "ExternalThread");
    AppendIDtoName();
    char marker = 0;
    MarkStack(&marker);
}

Thread* Thread::CurrentThread()
{
    Thread* thread = tl_thisThread.fThread;
    if (thread == nullptr)
        thread = new ExternalThread(nullptr);
    return thread;
}

// ---- Logging

void Thread::SetDebugLogHooks(DebugPrintableHook isPrintable, DebugLineHook line)
{
    gDebugLine.store(line, std::memory_order_release);
    gDebugPrintable.store(isPrintable, std::memory_order_release);
}

void Thread::DebugLine(int category, const std::string& text)
{
    if (!IsDebugPrintable(category))
        return;
    if (DebugLineHook line = gDebugLine.load(std::memory_order_acquire))
        line(category, text);
}

// ---- Start, body, end

Error Thread::Start(bool detached, const char* name)
{
    if (name != nullptr)
        SetName(name);
    if (fHasHandle)
        return Error(14); // already started

    Thread* starter = CurrentThread();
    CopyThreadStorage(*starter);
    if (!detached)
        fStarter.exchange(starter, std::memory_order_acq_rel);
    fTotalWait = 0;
    fStartLock.Grab();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    int rc = pthread_attr_setstacksize(&attributes, fStackSize);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attributes, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    pthread_t handle{};
    if (rc == 0)
        rc = pthread_create(&handle, &attributes, &Thread::Entry, this);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // Nothing runs: the object stays the caller's, as it was before Start.
        fStarter.store(nullptr, std::memory_order_release);
        fStartLock.Release();
        DebugLine(kDebugAlwaysPrint,
                  "Cannot start thread [ " + std::string(GetName()) + " ] error " + std::to_string(rc));
        return Error(rc == EAGAIN || rc == ENOMEM ? 2 : 14);
    }
    SetHandle(handle);
    AppendIDtoName();
    if (IsDebugPrintable(kDebugTimer))
        DebugLine(kDebugTimer, "Start thread [ " + std::string(GetName()) + " ] ");
    // Once released, a detached thread may end and be deleted at any moment: touch nothing after.
    fStartLock.Release();
    return Error();
}

void* Thread::Entry(void* argument)
{
    auto* thread = static_cast<Thread*>(argument);
    InstallSlot(CreateThreadPtr(thread, false));
    // The body never runs before Start has finished naming the thread.
    thread->fStartLock.Grab();
    thread->fStartLock.Release();
    {
        std::string osName(thread->GetName());
        osName.resize(std::min(osName.size(), kMaxOSThreadName));
        pthread_setname_np(pthread_self(), osName.c_str());
    }
    tl_startedHere = true;
    try {
        thread->RunThread();
    } catch (const ThreadExit&) {
    }
    return nullptr;
}

void Thread::RunThread()
{
    char marker = 0;
    MarkStack(&marker);
    fTotalWait = 0;
    try {
        Construct();
        Main();
    } catch (const ThreadExit&) {
        throw; // the thread is being ended from inside its body
    } catch (const std::exception& e) {
        DebugLine(kDebugAlwaysPrint,
                  "Std Exception '" + std::string(e.what()) + "' caught in thread: " + GetName());
    } catch (...) {
        DebugLine(kDebugAlwaysPrint, "Exception caught in thread: " + std::string(GetName()));
    }
    EndCurrentThread();
}

void Thread::EndCurrentThread()
{
    if (IsDebugPrintable(kDebugTimer))
        DebugLine(kDebugTimer, "End thread");
    Destroy();
    if (GetStarter() == nullptr && tl_thisThread.fThread == this) {
        // The object goes to the deletion list; it must not be touched after this.
        TakeSlot().reset();
    }
    if (tl_startedHere)
        throw ThreadExit();
    pthread_exit(nullptr);
}

int Thread::Wait()
{
    // Only a joinable thread that was created, and not yet joined, can be waited for.
    if (!fHasHandle || fJoined || GetStarter() == nullptr || pthread_equal(fHandle, pthread_self()))
        return 0;
    Thread* caller = CurrentThread();
    caller->BeginWait();
    pthread_join(fHandle, nullptr);
    fJoined = true;
    return static_cast<int>(caller->EndWait());
}

int Thread::Sleep(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return 0;
    }
    Thread* caller = CurrentThread();
    caller->BeginWait();
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
    return static_cast<int>(caller->EndWait());
}

uint64_t Thread::EndWait()
{
    const uint64_t waited = fWaitStart.DiffCurrentMicroSecs();
    fTotalWait += waited;
    if (fWaitCounter != nullptr) {
        // The counter saturates rather than wrapping to a negative total.
        std::atomic_ref<int32_t> counter(*fWaitCounter);
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        int32_t seen = counter.load(std::memory_order_relaxed);
        int32_t next;
        do {
            next = static_cast<int32_t>(
                waited >= static_cast<uint64_t>(kMax) ? kMax : std::min<int64_t>(kMax, seen + static_cast<int64_t>(waited)));
        } while (!counter.compare_exchange_weak(seen, next, std::memory_order_relaxed));
    }
    return waited;
}

void Thread::MarkStack(const void* here)
{
    fStackMarker = reinterpret_cast<uintptr_t>(here);
    fStackLow = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0 && reinterpret_cast<uintptr_t>(low) < fStackMarker)
        fStackLow = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attributes);
}

bool Thread::OutOfStack() const
{
    volatile char here[1] = {0};
    const auto address = reinterpret_cast<uintptr_t>(&here[0]);
    if (fStackMarker < address)
        fStackMarker = address;
    const uintptr_t used = fStackMarker - address;
    uintptr_t size = fStackSize;
    // The depth really available may be less than the stack size: answer before it runs out.
    if (fStackLow != 0 && fStackLow < fStackMarker)
        size = std::min<uintptr_t>(size, fStackMarker - fStackLow);
    if (size <= kStackReserve)
        return true;
    return used > size - kStackReserve;
}

bool Thread::IsTerminated() const { return fTaskHandler != nullptr && fTaskHandler->IsTerminated(); }

bool Thread::CanPresentUI() const { return fTaskHandler != nullptr && fTaskHandler->CanPresentUI(); }

void Thread::CopyThreadStorage(const Thread& source)
{
    if (&source == this)
        return;
    for (const auto& [type, object] : source.fStorage) {
        if (!object)
            continue;
        if (Storage* copy = object->CopyToChildThread())
            fStorage[type].reset(copy);
    }
}

// ---- Support start and stop

void Thread::AddSupportHook(SupportPhase phase, SupportHook hook)
{
    if (hook == nullptr)
        return;
    std::lock_guard<Mutex> hold(gHookMutex);
    auto& hooks = Hooks(phase);
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end())
        hooks.push_back(hook);
}

void Thread::RemoveSupportHook(SupportPhase phase, SupportHook hook)
{
    std::lock_guard<Mutex> hold(gHookMutex);
    auto& hooks = Hooks(phase);
    hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
}

void Thread::InitializeSupport(const char* mainThreadName)
{
    if (sNumInitCalls.fetch_add(1, std::memory_order_acq_rel) != -1)
        return; // an outer call did the work; this one only counts

    unistring::SetupEncodingTable();

    auto* mainThread = new ExternalThread(mainThreadName != nullptr ? mainThreadName : "Main");
    mainThread->SetStackSize(kMaxMainStackSize);
    sMainThread.store(mainThread, std::memory_order_release);

    auto* timerThread = new TimerCheckThread;
    Error started = timerThread->Start(false);
    if (started.GetCode() == 0)
        sTimerCheckThread.store(timerThread, std::memory_order_release);
    else
        delete timerThread;

    // Machine set-up and the debug log's start register here.
    for (SupportHook hook : CopyHooks(kSupportStartup))
        hook();
}

void Thread::ShutdownSupport()
{
    const int32_t previous = sNumInitCalls.fetch_sub(1, std::memory_order_acq_rel);
    if (previous > 0)
        return; // an outer initialiser remains
    if (previous < 0) {
        sNumInitCalls.store(-1, std::memory_order_release); // unbalanced call
        return;
    }

    // The debug log switches its categories off and stops its thread here.
    std::vector<SupportHook> hooks = CopyHooks(kSupportShutdown);
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        (*it)();

    if (Thread* timerThread = sTimerCheckThread.exchange(nullptr, std::memory_order_acq_rel)) {
        timerThread->GetMsgQ()->PostNewMsg(kMsgStop);
        timerThread->Wait();
        delete timerThread;
    }
    Sleep(0);

    Timer::DropAllTimers();

    TakeSlot().reset();
    sMainThread.store(nullptr, std::memory_order_release);
    DeleteThreadObjects();
}

// ---- Timer check thread

void TimerCheckThread::Main()
{
    const std::shared_ptr<MsgQ>& queue = GetMsgQ();
    bool stop = false;
    uint64_t nextCheck = MicroTick::CurrentMicroSec() + kCheckIntervalMs * 1000ull;
    for (;;) {
        if (stop && !queue->PeekMsg())
            return;
        const uint64_t now = MicroTick::CurrentMicroSec();
        if (!stop && now >= nextCheck) {
            CheckTimers();
            DeleteThreadObjects();
            nextCheck = MicroTick::CurrentMicroSec() + kCheckIntervalMs * 1000ull;
            continue;
        }
        // Waiting on the queue rather than sleeping lets the stop message end the thread at once.
        Msg* msg = stop ? queue->TryGetMsg()
                        : queue->GetMsgTimed(static_cast<uint32_t>((nextCheck - now + 999) / 1000));
        if (msg == nullptr)
            continue;
        if (msg->GetMsgCode() == kMsgStop)
            stop = true;
        delete msg;
    }
}

// ---- RepThread

RepThread::RepThread() = default;

RepThread::~RepThread() { StopAndWait(); }

void RepThread::StopAndWait()
{
    if (!fStop.exchange(true, std::memory_order_acq_rel) && HasHandle())
        fWake.V(this);
    Wait();
}

void RepThread::AdoptPendingStorage()
{
    std::map<std::type_index, std::unique_ptr<Storage>> pending;
    {
        std::lock_guard<Mutex> hold(fPendingLock);
        pending.swap(fPendingStorage);
    }
    auto& storage = StorageMap();
    for (auto& [type, object] : pending)
        storage[type] = std::move(object);
}

void RepThread::RunThread()
{
    char marker = 0;
    MarkStack(&marker);
    SetTotalWait(0);
    try {
        Construct();
    } catch (const ThreadExit&) {
        throw;
    } catch (...) {
    }
    while (!fStop.load(std::memory_order_acquire)) {
        AdoptPendingStorage();
        fRunning.store(true, std::memory_order_release);
        try {
            Main();
        } catch (const ThreadExit&) {
            throw;
        } catch (...) {
            // A failed round is dropped; the thread goes back to sleep.
        }
        fRunning.store(false, std::memory_order_release);
        if (fStop.load(std::memory_order_acquire))
            break;
        fWake.P(this);
    }
    EndCurrentThread();
}

Error RepThread::Run()
{
    if (HasHandle()) {
        // The copies wait beside the thread until its next round: Main may be running right now.
        Thread* caller = CurrentThread();
        std::map<std::type_index, std::unique_ptr<Storage>> copies;
        for (const auto& [type, object] : caller->fStorage) {
            if (object)
                if (Storage* copy = object->CopyToChildThread())
                    copies[type].reset(copy);
        }
        {
            std::lock_guard<Mutex> hold(fPendingLock);
            for (auto& [type, object] : copies)
                fPendingStorage[type] = std::move(object);
        }
        fWake.V(this);
        return Error();
    }
    if (fStop.load(std::memory_order_acquire))
        return Error();
    return Start(false);
}

} // namespace Vireo
