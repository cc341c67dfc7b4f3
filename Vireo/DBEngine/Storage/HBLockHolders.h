// HBReadLockHolder and HBWriteLockHolder: hold the lock that serialises work on one database
// file for a scope. With per-file locking that is the file's own lock; without it the engine's
// single mutex, unless page-level locking is on, when the tree locks pages itself and the
// holders take nothing. Read and write holders take the same exclusive lock.
//
// Thread-safety: a holder belongs to the thread that grabbed it; Release undoes what Grab took.
#pragma once

namespace Vireo {

class HBFile;
class MutexBase;

class HBLockHolder
{
public:
    HBLockHolder() = default;
    HBLockHolder(HBFile* file, bool alreadyHeld) { Grab(file, alreadyHeld); }
    ~HBLockHolder() { Release(); }
    HBLockHolder(const HBLockHolder&) = delete;
    HBLockHolder& operator=(const HBLockHolder&) = delete;

    // When alreadyHeld is false: remembers the file and takes its lock (see above).
    void Grab(HBFile* file, bool alreadyHeld);
    void Release();
    HBFile* GetFile() const noexcept { return fFile; }
    // Adopts a lock the caller already took (ReadWriteGrab), so that Release undoes it.
    void Adopt(HBFile* file, MutexBase* lock) noexcept
    {
        Release();
        fFile = file;
        fLock = lock;
    }

    // The lock a holder takes for the file in the engine's current mode; null for none.
    static MutexBase* LockFor(HBFile* file);

private:
    HBFile* fFile = nullptr;
    MutexBase* fLock = nullptr;
};

class HBReadLockHolder : public HBLockHolder
{
public:
    using HBLockHolder::HBLockHolder;
};

class HBWriteLockHolder : public HBLockHolder
{
public:
    using HBLockHolder::HBLockHolder;
};

} // namespace Vireo
