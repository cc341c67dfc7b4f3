// File lock holders; see HBLockHolders.h.
#include "Vireo/DBEngine/Storage/HBLockHolders.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"

namespace Vireo {

MutexBase* HBLockHolder::LockFor(HBFile* file)
{
    if (file == nullptr || HBEngine::sEngine == nullptr) return nullptr;
    if (HBEngine::sEngine->IsPerFileLocking()) return &file->GetFileLock();
    if (HBEngine::sEngine->IsPageLevelLocking()) return nullptr;
    return &HBEngine::sEngine->GetEngineLock();
}

void HBLockHolder::Grab(HBFile* file, bool alreadyHeld)
{
    if (alreadyHeld) return;
    Release();
    fFile = file;
    fLock = LockFor(file);
    if (fLock != nullptr) fLock->Grab();
}

void HBLockHolder::Release()
{
    if (fLock != nullptr) fLock->Release();
    fLock = nullptr;
    fFile = nullptr;
}

void HBFile::ReadWriteGrab(HBFile* file, HBFile* other, Thread* thread)
{
    MutexBase* first = HBLockHolder::LockFor(file);
    MutexBase* second = HBLockHolder::LockFor(other);
    if (first == second) second = nullptr;
    // Two file locks in ascending address order of their files, so that two such operations
    // cannot wait for each other.
    if (first != nullptr && second != nullptr && other < file) std::swap(first, second);
    if (first != nullptr) first->Grab(thread);
    if (second != nullptr) second->Grab(thread);
}

} // namespace Vireo
