// Shared helpers of the lock manager's tests: paths of files, tables and records, owners, a look
// into a node's wait queue, and a sink that records the notifications the manager sends.
#pragma once

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockTable.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Vireo::LockTest {

inline HBKey<255> TableKey(uint64_t table)
{
    HBKey<255> key;
    key = HBSerialKey<5>(kFirstTableKey + table);
    return key;
}

inline HBKey<255> RecordKey(uint64_t table, uint64_t record)
{
    HBKey<255> key;
    key.Concat(HBSerialKey<5>(kFirstTableKey + table), KItems, HBSerialKey<9>(record));
    return key;
}

inline DBLockPathRef FilePath(int32_t file)
{
    return DBLock::MakePath(file, HBKey<2>(), file);
}

inline DBLockPathRef TablePath(int32_t file, uint64_t table)
{
    return DBLock::MakePath(file, TableKey(table), file);
}

inline DBLockPathRef RecordPath(int32_t file, uint64_t table, uint64_t record)
{
    return DBLock::MakePath(file, RecordKey(table, record), file);
}

inline DBLockUser Owner(uint32_t session, uint32_t transaction = 1)
{
    return DBLockUser(session, transaction, nullptr);
}

// The node a path ends at, handed to fn with its mutex held; false when there is none.
inline bool WithNode(DBLockMgr& mgr, const DBLockPathObj& path, const std::function<void(DBLockInfo&)>& fn)
{
    DBLockTable* table = &mgr.GetRootTable();
    table->fMutex.Grab();
    for (int32_t level = 1;; ++level) {
        DBLockBucket* bucket = table->GrabLockBucket(path, false);
        table->fMutex.Release();
        if (bucket == nullptr) return false;
        DBLockPathObj::LookupKey key;
        path.CreateLookupKey(level, key);
        auto found = bucket->fMap.find(key);
        if (found == bucket->fMap.end()) {
            bucket->fMutex.Release();
            return false;
        }
        DBLockInfo* info = found->second;
        info->fMutex.Grab();
        bucket->fMutex.Release();
        if (level == path.GetLevelCount()) {
            fn(*info);
            info->fMutex.Release();
            return true;
        }
        DBLockTable* child = info->fChildTable.load();
        if (child == nullptr) {
            info->fMutex.Release();
            return false;
        }
        child->fMutex.Grab();
        info->fMutex.Release();
        table = child;
    }
}

// The wait queue of the node a path ends at: (session id, type) from the head.
inline std::vector<std::pair<uint32_t, uint32_t>> WaitQueue(DBLockMgr& mgr, const DBLockPathObj& path)
{
    std::vector<std::pair<uint32_t, uint32_t>> queue;
    WithNode(mgr, path, [&](DBLockInfo& info) {
        for (DBInternalLock* lock = info.fWaitHead; lock != nullptr; lock = lock->fNext)
            queue.emplace_back(lock->fOwner.GetSessionID(), lock->fType);
    });
    return queue;
}

// Polls until pred holds or about five seconds passed.
inline bool WaitUntil(const std::function<bool()>& pred)
{
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Records every notification while it lives.
class NoticeRecorder
{
public:
    NoticeRecorder()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        Notices().clear();
        DBLockMgr::SetNoticeSinkForTesting(&Record);
    }
    ~NoticeRecorder() { DBLockMgr::SetNoticeSinkForTesting(nullptr); }
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    std::vector<DBLockNotice> Take()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        return std::exchange(Notices(), {});
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex sMutex;
        return sMutex;
    }
    static std::vector<DBLockNotice>& Notices()
    {
        static std::vector<DBLockNotice> sNotices;
        return sNotices;
    }
    static void Record(const DBLockNotice& notice)
    {
        std::lock_guard<std::mutex> hold(Mutex());
        Notices().push_back(notice);
    }
};

} // namespace Vireo::LockTest
