// HBEngine: the storage engine's one process-wide object (HBEngine::sEngine). It owns the page
// cache and a scratch database file for temporary data, knows every database file object of the
// process, decides the locking regime of the whole engine (per-file locking, page-level locking),
// keeps the registry of mirror files and the queue to which engine events are posted.
//
// Thread-safety: Startup and Shutdown are serialised by the start-up lock. The flags and owned
// objects are set while the engine is built and read without a lock afterwards; the mirror map is
// guarded by the mirror lock, the event queue reference by its own lock, the file list by its own
// mutex. The engine lock serialises all tree work when neither locking flag is on.
#pragma once

#include "Vireo/Support/LockableList.h"
#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace Vireo {

class HBFile;
class HCacheMgr;
class HBEncryptionInfo;
class RCNetworkStack;
class Thread;

// A lockable list of pointers of one type.
template <class T> class LockableList : public LockableListBaseClass
{
public:
    void AtomicAddItem(T item, Thread* thread = nullptr) { LockableListBaseClass::AtomicAddItem(item, thread); }
    bool AtomicRemoveItem(T item, Thread* thread = nullptr)
    {
        return LockableListBaseClass::AtomicRemoveItem(item, thread);
    }
    uint32_t Count(Thread* thread = nullptr) const { return AtomicCountOfItems(thread); }
    // The first item (in walking order) for which pred answers true, or null.
    template <class Pred> T FindIf(Pred pred, Thread* thread = nullptr)
    {
        for (LockableListLoopBaseClass loop(*this, thread); !loop.IsDone(); loop.Next()) {
            T item = static_cast<T>(loop.GetItem());
            if (item != nullptr && pred(item)) return item;
        }
        return nullptr;
    }
    // Calls fn on every item while holding the list's lock.
    template <class Fn> void ForEach(Fn fn, Thread* thread = nullptr)
    {
        for (LockableListLoopBaseClass loop(*this, thread); !loop.IsDone(); loop.Next()) {
            T item = static_cast<T>(loop.GetItem());
            if (item != nullptr) fn(item);
        }
    }
};

class HBEngine
{
public:
    static HBEngine* sEngine;

    // Makes the engine on the first call; later calls only grow the cache and count the user.
    static void Startup(bool perFileLocking, uint32_t cacheKB, const HBEncryptionInfo* desc, bool pageLevelLocking);
    // Counts one user off; the last one destroys the engine.
    static void Shutdown();
    static LongWaitMutex& GetStartupLock();

    HBEngine(bool perFileLocking, uint32_t cacheKB, const HBEncryptionInfo* desc, bool pageLevelLocking);
    virtual ~HBEngine();
    HBEngine(const HBEngine&) = delete;
    HBEngine& operator=(const HBEngine&) = delete;

    HCacheMgr& GetCache() { return *fCache; }
    Mutex& GetEngineLock() { return fEngineLock; }
    Mutex& GetMirrorLock() { return fMirrorLock; }
    bool IsPerFileLocking() const noexcept { return fPerFileLocking; }
    bool IsPageLevelLocking() const noexcept { return fPageLevelLocking; }
    // The frame-lock flag for a pin made outside the page-locked tree: under page-level locking
    // every pin must hold a frame lock, since a frame releases on each unpin the kind of lock its
    // last pinner took (a lock-free pin beside a reader would leave the reader's lock held for
    // good). Writers of the page ask for the exclusive lock. 0 without page-level locking.
    static uint32_t PinLockFor(bool write);
    bool IsOperationTracing() const noexcept { return fOperationTracing; }
    uint32_t GetNewFileBlockSize() const noexcept { return fNewFileBlockSize; }
    const unistring& GetFileExtension() const noexcept { return fFileExtension; }
    LockableList<HBFile*>& GetFiles() { return fFiles; }
    uint16_t GetUserCount() const noexcept { return fUserCount; }

    // Mirrors: the mirror of a source file, or null.
    HBFile* FindMirrorFile(HBFile* source);
    void AddMirror(HBFile* source, HBFile* mirror);
    void RemoveMirror(HBFile* source);

    HBFile* GetScratchFile() { return fScratchFile.get(); }

    // Which locks reading one file while writing another needs: the file locks in ascending
    // address order (each once, missing files skipped) or the engine lock.
    struct ReadWriteLocks {
        HBFile* fFirst = nullptr;
        HBFile* fSecond = nullptr;
        bool fEngineLock = false;
    };
    ReadWriteLocks PlanReadWriteGrab(HBFile* a, HBFile* b) const;
    // Takes and releases the locks PlanReadWriteGrab names.
    void ReadWriteGrab(HBFile* a, HBFile* b, Thread* thread);
    void ReadWriteRelease(HBFile* a, HBFile* b);

    RCNetworkStack* GetNetworkStack() const noexcept { return fNetworkStack.load(std::memory_order_acquire); }
    void SetNetworkStack(RCNetworkStack* stack) noexcept { fNetworkStack.store(stack, std::memory_order_release); }
    // The queue engine events go to; held weakly.
    void SetEventQueue(const std::weak_ptr<MsgQ>& queue);
    std::shared_ptr<MsgQ> GetEventQueue();

private:
    uint16_t fUserCount = 0;
    LockableList<HBFile*> fFiles;
    unistring fFileExtension;
    uint32_t fNewFileBlockSize = 4096;
    std::unique_ptr<HBFile> fScratchFile;
    std::atomic<bool> fMirrorsExist{false};
    std::map<HBFile*, HBFile*> fMirrors;
    bool fPerFileLocking;
    bool fPageLevelLocking;
    bool fOperationTracing = false;
    Mutex fEngineLock;
    Mutex fMirrorLock;
    std::atomic<RCNetworkStack*> fNetworkStack{nullptr};
    Mutex fQueueLock;
    std::weak_ptr<MsgQ> fEventQueue;
    std::unique_ptr<HCacheMgr> fCache;
};

} // namespace Vireo
