#include "Vireo/DBEngine/Session/DBLock.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <ostream>

namespace Vireo {

namespace {

// The id under which the lock manager that keeps the file's locks knows it: the file's own for
// a file on disk, the host's for a guest view; 0 without a database file.
int32_t LockFileID(const DBFileUser& fileUser)
{
    const DBFile* file = fileUser.GetFile();
    if (file == nullptr) return 0;
    const int state = file->GetState();
    if (state == HBFile::kTypeOld || state == HBFile::kTypeCurrent) return file->GetFileNumber();
    return file->GetHostFileID();
}

} // namespace

DBLockPathObj::DBLockPathObj(int32_t fileID, const HBAbstractKey& key, int32_t notifyFileID)
    : fFileID(fileID), fNotifyFileID(notifyFileID)
{
    fKey = key;
    fLevelCount = fileID == 0 ? 0 : static_cast<int32_t>(fKey.SubKeyCount()) + 1;
}

DBLockPathObj::~DBLockPathObj() = default;

void DBLockPathObj::CreateLookupKey(int32_t level, LookupKey& out) const
{
    if (level <= 0) {
        out = KBegin;
    } else if (level == 1) {
        out = HBInt32Key(static_cast<uint32_t>(fFileID));
    } else {
        // A sub-key longer than the lookup key's room becomes KBegin: such nodes share one
        // entry, which can only make locking coarser, never miss a conflict.
        fKey.Extract(out, static_cast<unsigned>(level - 1));
    }
}

void DBLockPathObj::Truncate(int32_t levels)
{
    if (levels < 2) {
        fKey.Clear();
        fLevelCount = levels < 0 ? 0 : levels;
        if (levels <= 0) fFileID = 0;
        return;
    }
    while (fLevelCount > levels) {
        fKey.TruncateLast();
        --fLevelCount;
    }
}

std::ostream& operator<<(std::ostream& stream, const DBLockPathObj& path)
{
    stream << "<";
    if (path.GetFileID() == 0)
        stream << "<no fileuser>";
    else
        stream << path.GetFileID();
    return stream << "," << path.GetKey() << ">";
}

DBLockArgs::DBLockArgs(const DBFileUser& fileUser, HBAbstractKey* modCountKey)
    : fModCountFileID(static_cast<uint32_t>(LockFileID(fileUser))), fModCountKey(modCountKey)
{
}

const DBLockPathRef DBLock::sNoLockPath;

DBLockPathRef DBLock::MakePath(const DBFileUser& fileUser, const HBAbstractKey& key)
{
    const DBFile* file = fileUser.GetFile();
    return MakePath(LockFileID(fileUser), key, file != nullptr ? file->GetFileNumber() : 0);
}

DBLockPathRef DBLock::MakePath(int32_t fileID, const HBAbstractKey& key, int32_t notifyFileID)
{
    return DBLockPathRef(new DBLockPathObj(fileID, key, notifyFileID));
}

DBLock::DBLock() : fOwner(0, 0, nullptr) {}

DBLock::DBLock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type)
    : fOwner(owner), fPath(path), fType(type)
{
}

DBLock::DBLock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, const DBLockArgs& args)
    : fOwner(owner), fPath(path), fType(type), fModCountFileID(args.fModCountFileID),
      fModCountKey(args.fModCountKey), fReplyAddress(args.fReplyAddress), fNotifyKinds(args.fNotifyKinds)
{
}

DBLock::~DBLock() = default;

} // namespace Vireo
