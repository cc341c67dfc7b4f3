// DBEngineController: the process's one object that brings the database engine up and down. A
// program that uses the engine constructs exactly one, calls Start once and destroys it at exit.
// Start starts the storage engine and marks the engine running; Shutdown reverses it. Engine code
// reaches the controller (and through it the lock manager) by sEngineController. The open
// database files of the process are those of DBSession::sDBFileList; the controller answers for
// them as a whole.
//
// Thread-safety: construction, Start, Shutdown and destruction run on the thread that owns the
// controller. The started and shutting-down flags are atomic and may be read from any thread;
// the open-file answers take the file list's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vireo {

class DBFile;
class DBLockMgr;
class HBEncryptionInfo;

class DBEngineController
{
public:
    static constexpr uint32_t kEngineBuildNumber = 357796;
    // The one controller of the process, or null.
    static DBEngineController* sEngineController;

    DBEngineController();
    DBEngineController(const DBEngineController&) = delete;
    DBEngineController& operator=(const DBEngineController&) = delete;
    virtual ~DBEngineController();

    // Starts the storage engine with these settings; does nothing when already started.
    virtual void Start(bool perFileLocking, uint32_t cacheSize, const HBEncryptionInfo* encryption,
                       bool pageLevelLocking);
    // Sets the shutting-down flag and, when started, stops the engine.
    virtual void Shutdown();

    static uint32_t GetEngineBuildNumber() noexcept { return kEngineBuildNumber; }
    bool IsStarted() const noexcept { return fStarted.load(std::memory_order_acquire); }
    bool IsShuttingDown() const noexcept { return fShuttingDown.load(std::memory_order_acquire); }

    // The process's lock manager: made by Start, destroyed by Shutdown; null before and after.
    DBLockMgr* GetLockMgr() const noexcept { return fLockMgr; }
    void SetLockMgr(DBLockMgr* lockMgr) noexcept { fLockMgr = lockMgr; }

    // The open database files of the process (a snapshot) and their number.
    std::vector<DBFile*> GetOpenFiles() const;
    uint32_t CountOpenFiles() const;

private:
    DBLockMgr* fLockMgr = nullptr;
    // Whether Start made fLockMgr (one installed by SetLockMgr belongs to its installer).
    bool fOwnsLockMgr = false;
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fShuttingDown{false};
};

} // namespace Vireo
