// The storage engine object: start-up and shut-down, the locking regime, mirrors, the scratch
// file and the event queue.
#include "Vireo/DBEngine/Storage/HBEngine.h"

#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBOpTracer.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/Crypto.h"

#include <functional>
#include <mutex>

namespace Vireo {

HBEngine* HBEngine::sEngine = nullptr;

LongWaitMutex& HBEngine::GetStartupLock()
{
    // Never destroyed: a late Shutdown from a static destructor still finds it.
    static NeverDestroyed<LongWaitMutex> sLock;
    return sLock.fValue;
}

void HBEngine::Startup(bool perFileLocking, uint32_t cacheKB, const HBEncryptionInfo* desc, bool pageLevelLocking)
{
    std::lock_guard<LongWaitMutex> lock(GetStartupLock());
    if (sEngine == nullptr) {
        new HBEngine(perFileLocking, cacheKB, desc, pageLevelLocking);
    } else if (sEngine->GetCache().GetCacheSize() < cacheKB) {
        sEngine->GetCache().SetCacheSize(cacheKB);
    }
    ++sEngine->fUserCount;
}

void HBEngine::Shutdown()
{
    std::lock_guard<LongWaitMutex> lock(GetStartupLock());
    if (sEngine == nullptr) return;
    if (sEngine->fUserCount > 0) --sEngine->fUserCount;
    if (sEngine->fUserCount == 0) delete sEngine;
}

HBEngine::HBEngine(bool perFileLocking, uint32_t cacheKB, const HBEncryptionInfo* desc, bool pageLevelLocking)
    : fFileExtension(u".qbd12"), fPerFileLocking(perFileLocking), fPageLevelLocking(pageLevelLocking)
{
    sEngine = this;
    fScratchFile = std::make_unique<HBFile>();
    // Without a description the scratch file gets a key that exists only in this process.
    HBEncryptionInfo generated;
    if (desc == nullptr) {
        unistringSecure key(UUniqueID::GenerateAsHex(false));
        if (!generated.GenerateWithUserKeyAndType(key, 2, 1)) desc = &generated;
    }
    fCache = std::make_unique<HCacheMgr>(cacheKB, perFileLocking, pageLevelLocking, &fEngineLock);
    (void)fScratchFile->CreateOpen(nullptr, desc);
    fOperationTracing = HBOpTracer::Init();
}

HBEngine::~HBEngine()
{
    fCache->FlushPages(0);
    fScratchFile.reset();
    fCache.reset();
    sEngine = nullptr;
    {
        std::lock_guard<Mutex> lock(fQueueLock);
        fEventQueue.reset();
    }
    std::lock_guard<Mutex> lock(fMirrorLock);
    fMirrors.clear();
    fMirrorsExist.store(false, std::memory_order_release);
}

HBFile* HBEngine::FindMirrorFile(HBFile* source)
{
    if (!fMirrorsExist.load(std::memory_order_acquire) || source == nullptr) return nullptr;
    std::lock_guard<Mutex> lock(fMirrorLock);
    auto found = fMirrors.find(source);
    return found != fMirrors.end() ? found->second : nullptr;
}

void HBEngine::AddMirror(HBFile* source, HBFile* mirror)
{
    if (source == nullptr || mirror == nullptr || source == mirror) return;
    std::lock_guard<Mutex> lock(fMirrorLock);
    fMirrors[source] = mirror;
    fMirrorsExist.store(true, std::memory_order_release);
}

void HBEngine::RemoveMirror(HBFile* source)
{
    std::lock_guard<Mutex> lock(fMirrorLock);
    fMirrors.erase(source);
    fMirrorsExist.store(!fMirrors.empty(), std::memory_order_release);
}

HBEngine::ReadWriteLocks HBEngine::PlanReadWriteGrab(HBFile* a, HBFile* b) const
{
    ReadWriteLocks plan;
    if (fPerFileLocking) {
        if (a == nullptr || a == b) a = nullptr;
        HBFile* first = a;
        HBFile* second = b;
        if (first == nullptr) std::swap(first, second);
        if (second != nullptr && std::less<HBFile*>()(second, first)) std::swap(first, second);
        plan.fFirst = first;
        plan.fSecond = second;
    } else if (a != nullptr) {
        plan.fEngineLock = !fPageLevelLocking;
    }
    return plan;
}

void HBEngine::ReadWriteGrab(HBFile* a, HBFile* b, Thread* thread)
{
    const ReadWriteLocks plan = PlanReadWriteGrab(a, b);
    if (plan.fFirst != nullptr) plan.fFirst->GetFileLock().Grab(thread);
    if (plan.fSecond != nullptr) plan.fSecond->GetFileLock().Grab(thread);
    if (plan.fEngineLock) fEngineLock.Grab(thread);
}

void HBEngine::ReadWriteRelease(HBFile* a, HBFile* b)
{
    const ReadWriteLocks plan = PlanReadWriteGrab(a, b);
    if (plan.fEngineLock) fEngineLock.Release();
    if (plan.fSecond != nullptr) plan.fSecond->GetFileLock().Release();
    if (plan.fFirst != nullptr) plan.fFirst->GetFileLock().Release();
}

void HBEngine::SetEventQueue(const std::weak_ptr<MsgQ>& queue)
{
    std::lock_guard<Mutex> lock(fQueueLock);
    fEventQueue = queue;
}

std::shared_ptr<MsgQ> HBEngine::GetEventQueue()
{
    std::lock_guard<Mutex> lock(fQueueLock);
    return fEventQueue.lock();
}

uint32_t HBEngine::PinLockFor(bool write)
{
    if (sEngine == nullptr || !sEngine->IsPageLevelLocking()) return 0;
    return write ? kPinExclusive : kPinShared;
}

} // namespace Vireo
