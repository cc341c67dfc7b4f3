// Starting and stopping the engine.
#include "Vireo/DBEngine/Controller/DBEngineController.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"

namespace Vireo {

DBEngineController* DBEngineController::sEngineController = nullptr;

DBEngineController::DBEngineController()
{
    sEngineController = this;
}

DBEngineController::~DBEngineController()
{
    Shutdown();
    if (sEngineController == this) sEngineController = nullptr;
}

void DBEngineController::Start(bool perFileLocking, uint32_t cacheSize, const HBEncryptionInfo* encryption,
                               bool pageLevelLocking)
{
    if (IsStarted()) return;
    HBEngine::Startup(perFileLocking, cacheSize, encryption, pageLevelLocking);
    fShuttingDown.store(false, std::memory_order_release);
    // The lock manager lives from the engine's start to its shutdown.
    if (fLockMgr == nullptr) {
        fLockMgr = new DBLockMgr(*this);
        fOwnsLockMgr = true;
    }
    fStarted.store(true, std::memory_order_release);
}

void DBEngineController::Shutdown()
{
    fShuttingDown.store(true, std::memory_order_release);
    // New locks are refused from here on; the manager drops every owner's locks as it goes.
    if (fOwnsLockMgr) {
        delete fLockMgr;
        fLockMgr = nullptr;
        fOwnsLockMgr = false;
    }
    if (!IsStarted()) return;
    HBEngine::Shutdown();
    fStarted.store(false, std::memory_order_release);
}

std::vector<DBFile*> DBEngineController::GetOpenFiles() const
{
    std::vector<DBFile*> files;
    DBSession::sDBFileList.ForEach([&files](DBFile* file) { files.push_back(file); });
    return files;
}

uint32_t DBEngineController::CountOpenFiles() const
{
    return DBSession::sDBFileList.Count();
}

} // namespace Vireo
