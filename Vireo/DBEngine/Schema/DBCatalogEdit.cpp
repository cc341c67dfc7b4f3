// Catalog editing: opening under a bundle, nested member edits, creating and deleting members,
// keeping counts, key list and orderings, committing to the database file and the temporary-file
// cache, aborting, on-demand downloads and the modification-count test of cached copies.
#include "Vireo/DBEngine/Schema/DBCatalog.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/Support/Crypto.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace Vireo {

namespace {

constexpr uint32_t kLockTypeWrite = 9;  // W: an edit of the cache or the file
constexpr uint32_t kLockTypeDirect = 10; // X: the database file written directly

bool Anchor(HBPosition& position, HBPosition& root, const HBAbstractKey& path)
{
    if (path.IsEmpty()) {
        position = root;
        return position.IsValid(true);
    }
    return position.GetAnchor(root, path) != HBPosition::kAbsent;
}

bool Has(HBPosition& root, const HBAbstractKey& path)
{
    return root.IsValid(true) && root.Get(path) != HBPosition::kAbsent;
}

// Copies the entry at path of source over the entry at destPath of destination (an absent source
// entry removes the destination's).
bool CopyPath(HBPosition& destination, const HBAbstractKey& destPath, HBPosition& source, const HBAbstractKey& path)
{
    if (!source.IsValid(true) || !destination.IsValid(true)) return false;
    return destination.CopyFrom(source, path, destPath, 0, nullptr);
}

bool RootOf(HBFile* file, HBPosition& root)
{
    if (file == nullptr || !file->IsOpen()) return false;
    root.SetAnchorToRoot(file);
    return root.IsValid(true);
}

HBKey<255> Join(const HBAbstractKey& a, const HBAbstractKey& b)
{
    HBKey<255> path(a);
    if (a.Length() + b.Length() <= 255) path.Append(b);
    return path;
}

HBKey<255> Join(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c)
{
    return Join(Join(a, b), c);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bundles

DBCatalogBundle::DBCatalogBundle(HBFile* tempFile) : fOwnPosition(std::make_unique<HBTempPosition>(tempFile)) {}

DBCatalogBundle::DBCatalogBundle(DBBundleLock* bundleLock) : fBundleLock(bundleLock) {}

DBCatalogBundle::~DBCatalogBundle()
{
    // A lock still held here is released with the bundle: an edit that was never committed.
    Unlock(0, false, nullptr);
    delete fBundleLock;
}

HBPosition& DBCatalogBundle::GetPosition()
{
    return fBundleLock != nullptr ? fBundleLock->GetPosition() : *fOwnPosition;
}

bool DBCatalogBundle::HasRealLock() const
{
    return fBundleLock != nullptr && fBundleLock->GetLock() != nullptr;
}

Error DBCatalogBundle::Unlock(uint32_t value, bool withAddress, const DBFileUser*)
{
    if (!HasRealLock()) return Error();
    DBLock* lock = fBundleLock->GetLock();
    DBLockMgr* lockMgr = lock->GetOwner().GetLockMgr();
    if (lockMgr == nullptr || lock->GetType() == kDBLockNone) return Error();
    // The sessions' message addresses are not known yet: the release goes without a reply address.
    (void)withAddress;
    Error error = lockMgr->Unlock(*lock, value, DBMesgAddr());
    if (!error) lock->SetType(kDBLockNone);
    return error;
}

Error DBCatalogBundle::UpgradeForWrite()
{
    if (!HasRealLock()) return Error();
    DBLock* lock = fBundleLock->GetLock();
    if (lock->GetType() == kLockTypeDirect || lock->GetType() == kDBLockNone) return Error();
    DBLockMgr* lockMgr = lock->GetOwner().GetLockMgr();
    if (lockMgr == nullptr) return Error(kDBLockErrRefused);
    // Bounded: a writer that cannot have the file within the limit gives up with the lock error.
    return lockMgr->Upgrade(*lock, kLockTypeDirect, DBCatalog::sBusyRetryLimitMs.load(std::memory_order_relaxed));
}

Error DBCatalog::CheckWritable(bool checkPreference) const
{
    if (checkPreference && fFileUser != nullptr && !(fFlags & kCatalogIgnoreNoMods) &&
        DBCatalogStores::ForbidsSchemaChanges(*fFileUser))
        return Error(kErrSchemaChangesImpossible);
    HBFile* file = GetDatabaseFile();
    if (file == nullptr || !file->IsOpen()) return Error(kErrSchemaChangesImpossible);
    if (!file->IsReadOnly()) return Error();
    Error error(kErrSchemaChangesImpossible);
    // A file opened read-only because it has other hard links says how many it has.
    const unsigned links = file->GetHardLinkCount();
    if (links > 1) {
        ErrorCount count;
        count.SetCode(kErrSchemaChangesImpossible);
        count.SetOrdinal(static_cast<int32_t>(links));
        count.SetValue(static_cast<int32_t>(links));
        error.Set(count);
    }
    return error;
}

Error DBCatalog::MakeBundle(std::unique_ptr<DBCatalogBundle>& out, const HBAbstractKey& path, AccessMode mode,
                           bool retry, HBAbstractKey* modCount)
{
    out.reset();
    if (mode == kAccessCacheOnly || mode == kAccessPrivate || fFileUser == nullptr)
        return DBCatalogStores::MakeFakeBundle(*this, out);
    const uint32_t type = mode == kAccessDirect ? kLockTypeDirect : kLockTypeWrite;
    // A busy lock is tried again every few milliseconds, but never for longer than the limit.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(sBusyRetryLimitMs.load(std::memory_order_relaxed));
    for (;;) {
        Error error = DBCatalogStores::MakeLockedBundle(*this, path, type, modCount, out);
        if (!(error == kErrLockBusy) || !retry || std::chrono::steady_clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryDelayMs));
    }
}

void DBCatalog::NotifyChange(const HBAbstractKey& path, bool safeDelete) const
{
    if (fFileUser != nullptr) DBCatalogStores::NotifyCatalogChange(*fFileUser, path, safeDelete);
}

void DBCatalog::ReleaseBundle(uint32_t unlockValue, bool withAddress)
{
    if (fLock == nullptr) return;
    DBCatalogBundle* bundle = fLock;
    {
        std::lock_guard<Mutex> guard(fLiveMembersMutex);
        for (DBCatalogMember* member : fLiveMembers) member->ForgetBundle(bundle);
    }
    bundle->Unlock(unlockValue, withAddress, fFileUser);
    fLock = nullptr;
    fOwnedBundle.reset();
    DBCatalogCommon::ClearCachedData();
}

void DBCatalogMember::ReleaseOwnBundle(uint32_t unlockValue, bool withAddress)
{
    if (fOwnedBundle) {
        fOwnedBundle->Unlock(unlockValue, withAddress, GetFileUser());
        fOwnedBundle.reset();
    }
    fLock = nullptr;
    DBCatalogCommon::ClearCachedData();
}

// ---------------------------------------------------------------------------------------------
// Catalog: opening

Error DBCatalog::Open(bool force)
{
    if (IsOpen()) return Error();
    if (!force) {
        if (IsCheckedOut()) return Error(kErrCheckedOut);
        if (fFileUser != nullptr && !(fFlags & kCatalogIgnoreNoMods) &&
            DBCatalogStores::ForbidsSchemaChanges(*fFileUser))
            return Error(kErrSchemaChangesImpossible);
    }
    return DoOpen(HBKey<2>());
}

Error DBCatalog::OpenIndex()
{
    return DoOpen(KIndex);
}

Error DBCatalog::DoOpen(const HBAbstractKey& key)
{
    if (IsOpen()) return Error();
    HBKey<255> path;
    GetCatalogKeyPath(path);
    path = Join(path, key);
    const AccessMode mode = GetAccessMode();
    if (mode != kAccessCacheOnly && mode != kAccessPrivate) {
        if (Error error = CheckWritable(false)) return error;
    }
    HBKey<16> modCount;
    const bool index = key == KIndex;
    if (Error error = MakeBundle(fOwnedBundle, path, mode, index || (fFlags & kCatalogRetryBusy),
                                 index ? &modCount : nullptr))
        return error;
    fLock = fOwnedBundle.get();
    DBCatalogCommon::ClearCachedData();
    if (!fNew) OpenDownload(path, index && !modCount.IsEmpty() ? &modCount : nullptr);
    return Error();
}

bool DBCatalog::OpenDownload(const HBAbstractKey& path, const HBAbstractKey* modCount)
{
    const AccessMode mode = GetAccessMode();
    if (mode == kAccessDirect || mode == kAccessPrivate || fLock == nullptr) return true;
    HBPosition& root = fLock->GetPosition();
    HBKey<255> catalogPath;
    GetCatalogKeyPath(catalogPath);
    // Currency is judged and refreshed for the catalog as a whole; an open of the data node alone
    // then takes only the data node into its copy.
    const bool indexOnly = path != catalogPath;
    HBPosition temp;
    if (RootOf(GetTempFile(), temp)) {
        if (mode == kAccessDefault) CopyIfNeeded(GetDatabaseFile(), temp, catalogPath, modCount, kTransferRefresh);
        if (indexOnly)
            CopyPath(root, path, temp, path);
        else
            CopyIfNeeded(GetTempFile(), root, path, nullptr, kTransferToLock);
    }
    if (!Has(root, path)) root.PutNode(path);
    return true;
}

Error DBCatalog::Create()
{
    fNew = true;
    if (Error error = Open(false)) {
        fNew = false;
        return error;
    }
    HBKey<255> path;
    GetCatalogKeyPath(path);
    HBPosition root;
    if (GetRootPosition(root, GetAccessMode(), fLock)) {
        root.PutNodeIfMissing(path);
        HBPosition node;
        if (Anchor(node, root, path)) {
            const unsigned char zero[4] = {};
            node.Put(KCachedCount, zero, 4);
            node.Put(KCachedCountIgnoreFolders, zero, 4);
            node.Put(KCachedCountValid, KTrue);
        }
    }
    fTouched = true;
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Catalog: committing and aborting

Error DBCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler)
{
    if (!IsOpen()) return Error();
    if (Error error = DoCommitProcessing(handler)) {
        if (error == kErrHostLost || abortOnError) Abort();
        return error;
    }
    HBKey<255> path;
    GetCatalogKeyPath(path);
    Error error = DoCommit(kTransferCommit, abortOnError);
    if (!error) NotifyChange(path, GetAccessMode() == kAccessDirect);
    return error;
}

Error DBCatalog::DoCommit(TransferMode transferMode, bool abortOnError)
{
    if (!IsOpen()) return Error();
    const AccessMode mode = GetAccessMode();
    // Also for the counters alone: another session's cached data node must look out of date.
    if (!fNew && mode != kAccessCacheOnly && mode != kAccessPrivate) IncrementModCount();
    Error error = Upload(false, transferMode);
    if (!error) {
        fNew = false;
        fTouched = false;
    } else if (error == kErrHostLost || abortOnError) {
        Abort();
    }
    return error;
}

Error DBCatalog::Upload(bool deleting, TransferMode transferMode)
{
    if (fLock == nullptr) return Error();
    HBKey<255> path;
    GetCatalogKeyPath(path);
    const AccessMode mode = GetAccessMode();
    HBPosition bundle;
    GetRootPosition(bundle, mode, fLock);
    if (deleting) bundle.Delete(path);
    HBPosition temp;
    const bool haveTemp = RootOf(GetTempFile(), temp);
    auto copyCachedCounts = [&] {
        if (!haveTemp || mode == kAccessPrivate) return;
        for (const HBAbstractKey* key : {&static_cast<const HBAbstractKey&>(KCachedCount),
                                         &static_cast<const HBAbstractKey&>(KCachedCountIgnoreFolders),
                                         &static_cast<const HBAbstractKey&>(KCachedCountValid)}) {
            // An absent value in the bundle removes the cached one: the counts are unknown then.
            HBKey<255> at = Join(path, *key);
            CopyPath(temp, at, bundle, at);
        }
    };
    Error error;
    switch (mode) {
    case kAccessCacheOnly:
        copyCachedCounts();
        if (haveTemp) TransferNodes(bundle, path, &temp, path, transferMode);
        break;
    case kAccessDirect:
        error = fLock->Unlock(transferMode == kTransferCounters ? 0 : 2, true, fFileUser);
        break;
    case kAccessDefault: {
        if ((error = fLock->UpgradeForWrite())) break;
        copyCachedCounts();
        HBPosition database;
        if (DBCatalogStores::IsHosted(*this)) {
            error = Error(kErrHostLost);
            break;
        }
        if (!RootOf(GetDatabaseFile(), database) || !TransferNodes(bundle, path, &database, path, transferMode)) {
            error = Error(kErrSchemaChangesImpossible);
            break;
        }
        HBKey<255> announce(path);
        if (transferMode == kTransferCounters || !(fFlags & kCatalogWhole)) announce = Join(path, KIndex);
        if (fFileUser != nullptr && DBCatalogStores::SafeDeleteKeyExists(*fFileUser, announce))
            NotifyChange(announce, deleting);
        else if (haveTemp)
            TransferNodes(bundle, path, &temp, path, transferMode);
        error = fLock->Unlock(transferMode == kTransferCounters ? 0 : 2, true, fFileUser);
        break;
    }
    case kAccessPrivate:
        break;
    }
    if (error) return error;
    if (transferMode == kTransferCommit && !(fFlags & kCatalogWhole)) bundle.Delete(Join(path, KModified));
    bundle.Disassociate();
    ReleaseBundle(0, false);
    return Error();
}

bool DBCatalog::TransferNodes(HBPosition& source, const HBAbstractKey& path, HBPosition* destination,
                              const HBAbstractKey& destPath, TransferMode transferMode)
{
    if (destination == nullptr) return false; // uploads to a host go through the host's calls
    HBFile* database = GetDatabaseFile();
    const bool toDatabase = database != nullptr && destination->GetFilePtr() == database;
    auto markCountsInvalid = [&] {
        // Cached counts belong to the file user's view; the database file never holds them.
        if (toDatabase) return;
        HBPosition node;
        if (Anchor(node, *destination, destPath)) node.Put(KCachedCountValid, KFalse);
    };
    if (transferMode == kTransferCounters) {
        if (!Has(source, path)) return true;
        const HBKey<255> serial = Join(path, KIndex, HBKey<3>(KSerNum));
        const HBKey<255> count = Join(path, KIndex, KModCount);
        const bool ok = CopyPath(*destination, Join(destPath, KIndex, HBKey<3>(KSerNum)), source, serial) &&
                        CopyPath(*destination, Join(destPath, KIndex, KModCount), source, count);
        source.Delete(Join(path, KModified));
        return ok;
    }
    if (transferMode == kTransferToLock || (fFlags & kCatalogWhole)) {
        std::string saved[3];
        unsigned savedKind[3] = {};
        const HBAbstractKey* cached[3] = {&KCachedCount, &KCachedCountIgnoreFolders, &KCachedCountValid};
        const bool stripCounts = transferMode == kTransferCommit || toDatabase;
        if (transferMode == kTransferCommit) source.Delete(Join(path, KModified));
        if (stripCounts) {
            for (int i = 0; i < 3; ++i) {
                savedKind[i] = source.GetValue(Join(path, *cached[i]), saved[i]);
                if (savedKind[i] == HBPosition::kValue) source.Delete(Join(path, *cached[i]));
            }
        }
        const bool ok = CopyPath(*destination, destPath, source, path);
        if (stripCounts) {
            for (int i = 0; i < 3; ++i)
                if (savedKind[i] == HBPosition::kValue)
                    source.Put(Join(path, *cached[i]), saved[i].data(), static_cast<unsigned>(saved[i].size()));
        }
        if (!stripCounts) markCountsInvalid();
        return ok;
    }
    bool ok = true;
    if (transferMode == kTransferCommit) {
        if (!toDatabase && GetAccessMode() == kAccessCacheOnly) {
            destination->Delete(Join(destPath, KCachedCount));
            destination->Delete(Join(destPath, KCachedCountIgnoreFolders));
            destination->Delete(Join(destPath, KCachedCountValid));
        }
        HBPosition node;
        if (Anchor(node, source, path)) ok = UploadModifiedMembers(node, destination, destPath);
    }
    ok = CopyPath(*destination, Join(destPath, KIndex), source, Join(path, KIndex)) && ok;
    if (transferMode != kTransferCommit) markCountsInvalid();
    return ok;
}

bool DBCatalog::UploadModifiedMembers(HBPosition& source, HBPosition* destination, const HBAbstractKey& destPath)
{
    if (destination == nullptr) return false;
    HBPosition modified;
    if (modified.GetAnchor(source, KModified) == HBPosition::kAbsent) return true;
    bool ok = true;
    modified.GetBegin();
    HBKey<255> member;
    BlobProxy nothing;
    while (modified.GetNext(member, nothing) != HBPosition::kAbsent) {
        // Nested edit levels are not members: only plain member keys are written back.
        if (!ValidateMemberKey(member)) continue;
        ok = destination->CopyFrom(source, Join(KItems, member), Join(destPath, KItems, member), 0, nullptr) && ok;
    }
    return ok;
}

void DBCatalog::Abort()
{
    if (!IsOpen()) return;
    DoAbortProcessing();
    ReleaseBundle(0, false);
    fNew = false;
    fTouched = false;
    ClearCachedData();
}

// ---------------------------------------------------------------------------------------------
// Catalog: downloads and currency

bool DBCatalog::Download(HBPosition& position, const HBAbstractKey& path)
{
    if (fFileUser != nullptr && !fFileUser->IsDownloadAllowed()) return false;
    if (IsOpen()) return false;
    const AccessMode mode = GetAccessMode();
    if (mode == kAccessDirect || mode == kAccessPrivate) return false;
    HBPosition database;
    if (!RootOf(GetDatabaseFile(), database) || DBCatalogStores::IsHosted(*this)) return false;
    if (position.GetFilePtr() == database.GetFilePtr()) return false;
    if (!Has(database, path)) return false;
    const bool present = Has(position, path);
    if ((fFlags & kCatalogWhole) || (!present && (fFlags & kCatalogDownloadWhole)))
        return CopyPath(position, path, database, path);
    return CopyPath(position, Join(path, KIndex), database, Join(path, KIndex));
}

bool DBCatalog::IsCurrent(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                          const HBAbstractKey* modCount)
{
    HBKey<255> cached;
    const HBKey<255> countPath = Join(path, KIndex, KModCount);
    if (position.Get(countPath, cached, 0) != HBPosition::kValue) {
        if (!Has(position, path)) return false;
        cached = KBegin;
    }
    HBKey<255> reference;
    if (modCount != nullptr) {
        reference = *modCount;
    } else {
        HBPosition source;
        if (RootOf(file, source) && source.Get(countPath, reference, 0) != HBPosition::kValue) reference.Clear();
    }
    return cached.Compare(reference) >= 0;
}

void DBCatalog::CopyIfNeeded(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                             const HBAbstractKey* modCount, TransferMode transferMode)
{
    if (IsCurrent(file, position, path, modCount)) return;
    HBPosition source;
    if (!RootOf(file, source)) return;
    TransferNodes(source, path, &position, path, transferMode);
}

// ---------------------------------------------------------------------------------------------
// Catalog: member bookkeeping

Error DBCatalog::BeginUpdateCatalog(DBCatalogMember& member, bool deleting, bool& changed, bool& wasOpen)
{
    wasOpen = IsOpen();
    changed = false;
    if (member.GetAccessMode() != GetAccessMode()) return Error();
    if (!wasOpen) {
        if (Error error = DoOpen(KIndex)) return error;
    }
    if (member.IsNew() || deleting) {
        AdjustMemberCount(deleting ? -1 : 1, member);
        changed = true;
    }
    if (UpdateKeyList(member, deleting)) changed = true;
    for (DBMemberOrdering* ordering : fOrderings)
        if (ordering->Update(member, deleting, nullptr)) changed = true;
    if (!wasOpen) {
        if (Error error = DoCommitProcessing(nullptr)) {
            Abort();
            return error;
        }
    }
    return Error();
}

void DBCatalog::EndUpdateCatalog(DBCatalogMember& member, bool deleting, bool changed, bool wasOpen)
{
    if (member.GetAccessMode() != GetAccessMode()) return;
    fTouched = true;
    const bool updated = UpdateCatalog(member, deleting);
    if (wasOpen || !IsOpen()) return;
    DoCommit(updated || changed ? kTransferCommit : kTransferCounters, true);
    if (updated || changed) {
        HBKey<255> path;
        GetCatalogKeyPath(path);
        NotifyChange(Join(path, KIndex), GetAccessMode() == kAccessDirect);
    }
}

bool DBCatalog::UpdateKeyList(DBCatalogMember& member, bool deleting)
{
    if (fFlags & kCatalogWhole) return false;
    HBPosition list;
    if (!GetDataPos(list, KList, true)) return false;
    bool changed = false;
    const bool present = list.Get(member.GetKey()) != HBPosition::kAbsent;
    if (deleting && present) {
        changed = list.Delete(member.GetKey());
    } else if (!deleting && !present) {
        list.Put(member.GetKey(), nullptr, 0);
        changed = true;
    }
    list.Disassociate();
    Release();
    return changed;
}

Error DBCatalog::GatherModCounts(HBPosition& destination)
{
    HBPosition temp;
    if (!RootOf(GetTempFile(), temp)) return Error();
    HBKey<255> path;
    GetCatalogKeyPath(path);
    if (!Has(temp, Join(path, KIndex))) return Error();
    HBKey<255> count;
    if (temp.Get(Join(path, KIndex, KModCount), count, 0) != HBPosition::kValue) count.Clear();
    destination.PutNodeIfMissing(path);
    destination.Put(Join(path, KIndex), count);
    HBPosition items;
    if (items.GetAnchor(temp, Join(path, KItems)) == HBPosition::kAbsent) return Error();
    HBKey<255> last;
    path.ExtractLast(last);
    const bool library = last == KLibrary;
    destination.PutNodeIfMissing(Join(path, KItems));
    // The members are listed first: reading their counts moves the position's current entry.
    std::vector<HBKey<16>> members;
    {
        items.GetBegin();
        HBKey<255> member;
        BlobProxy nothing;
        while (items.GetNext(member, nothing) != HBPosition::kAbsent)
            if (member.Length() <= 15) members.emplace_back(member);
    }
    for (const HBKey<16>& member : members) {
        std::string value;
        items.GetValue(Join(member, library ? static_cast<const HBAbstractKey&>(KCount) : KModCount), value);
        if (value.size() > 16) value.resize(16);
        destination.Put(Join(path, KItems, member), value.data(), static_cast<unsigned>(value.size()));
    }
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Members: opening

Error DBCatalogMember::Open(bool force)
{
    if (fCatalog == nullptr) return Error(DBCatalog::kErrDataMissing);
    if ((fCatalog->GetFlags() & DBCatalog::kCatalogWhole) && !fCatalog->IsOpen())
        return Error(DBCatalog::kErrCatalogNotOpen);
    if (!force && !fNew && (GetMemberFlags() & DBCatalog::kMemberCheckedOut)) return Error(DBCatalog::kErrCheckedOut);
    if (IsOpen()) {
        DBCatalogCommon::ClearCachedData();
        if (GetAccessMode() != kAccessPrivate) {
            HBPosition root;
            if (!fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle())) return Error(DBCatalog::kErrDataMissing);
            HBKey<255> from, to;
            GetLevelPath(from, fLevel);
            GetLevelPath(to, fLevel + 1);
            if (!CopyPath(root, to, root, from)) return Error(DBCatalog::kErrDataMissing);
        }
        ++fLevel;
        return Error();
    }
    return DoOpen(HBKey<2>());
}

Error DBCatalogMember::DoOpen(const HBAbstractKey& key)
{
    (void)key;
    const AccessMode mode = GetAccessMode();
    HBKey<255> itemPath;
    fCatalog->GetCatalogKeyPath(itemPath);
    itemPath = Join(itemPath, KItems, fKey);
    HBKey<16> modCount;
    if (fCatalog->IsOpen()) {
        fLock = fCatalog->GetBundle();
    } else {
        if (mode != kAccessCacheOnly && mode != kAccessPrivate) {
            if (Error error = fCatalog->CheckWritable(true)) return error;
        }
        if (Error error = fCatalog->MakeBundle(fOwnedBundle, itemPath, mode,
                                               (fCatalog->GetFlags() & DBCatalog::kCatalogRetryBusy) != 0, &modCount))
            return error;
        fLock = fOwnedBundle.get();
    }
    DBCatalogCommon::ClearCachedData();
    if (!fNew && !OpenDownload(itemPath, modCount.IsEmpty() ? nullptr : &modCount)) {
        Abort();
        fCatalog->NotifyChange(itemPath, false);
        return Error(DBCatalog::kErrDataMissing);
    }
    return Error();
}

bool DBCatalogMember::OpenDownload(const HBAbstractKey& itemPath, const HBAbstractKey* modCount)
{
    if (!fCatalog->MemberExists(fKey)) return false;
    const AccessMode mode = GetAccessMode();
    HBPosition root;
    if (!fCatalog->GetRootPosition(root, mode, GetBundle())) return false;
    HBPosition temp, database;
    const bool haveTemp = RootOf(fCatalog->GetTempFile(), temp);
    const bool haveDatabase = RootOf(fCatalog->GetDatabaseFile(), database);
    if (mode == kAccessDefault || mode == kAccessCacheOnly) {
        if (haveTemp) {
            if (mode == kAccessDefault) {
                CopyIfNeeded(fCatalog->GetDatabaseFile(), temp, itemPath, modCount, kTransferRefresh);
            } else if (!Has(temp, itemPath) && haveDatabase &&
                       !(fCatalog->GetFlags() & (DBCatalog::kCatalogWhole | DBCatalog::kCatalogDownloadWhole))) {
                CopyPath(temp, itemPath, database, itemPath);
            }
            if (root.GetFilePtr() != temp.GetFilePtr() || !SharesCatalogLock())
                CopyIfNeeded(fCatalog->GetTempFile(), root, itemPath, nullptr, kTransferToLock);
        }
        if (SharesCatalogLock() && !Has(root, itemPath) && haveDatabase) CopyPath(root, itemPath, database, itemPath);
    }
    HBKey<255> path;
    GetKeyPath(path);
    if (SharesCatalogLock() && mode != kAccessPrivate) CopyPath(root, path, root, itemPath);
    return Has(root, path);
}

Error DBCatalogMember::Create(const HBAbstractKey* key)
{
    if (fCatalog == nullptr) return Error(DBCatalog::kErrDataMissing);
    if ((fCatalog->GetFlags() & DBCatalog::kCatalogWhole) && !fCatalog->IsOpen())
        return Error(DBCatalog::kErrCatalogNotOpen);
    if (IsOpen()) return Error(DBCatalog::kErrCheckedOut);
    HBKey<255> memberKey;
    if (key != nullptr) memberKey = *key;
    if (Error error = fCatalog->GenerateMemberKey(memberKey)) return error;
    SetKey(memberKey);
    fNew = true;
    if (Error error = Open(false)) {
        fNew = false;
        return error;
    }
    HBPosition root;
    if (fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle())) {
        HBKey<255> path;
        GetKeyPath(path);
        root.PutNodeIfMissing(path);
    }
    fTouched = true;
    return Error();
}

Error DBCatalogMember::CreateCopy(DBCatalogMember& source, const HBAbstractKey* key)
{
    if (Error error = Create(key)) return error;
    bool copied = false;
    {
        HBPosition from, to;
        if (source.SetupNodePos(from, HBKey<2>())) {
            if (SetupNodePos(to, HBKey<2>())) {
                copied = to.CopyFromAnchor(from, 0);
                to.Disassociate();
                Release();
            }
            from.Disassociate();
            source.Release();
        }
    }
    if (!copied) {
        Abort();
        return Error(DBCatalog::kErrDataMissing);
    }
    fMemberFlags = source.fMemberFlags;
    fMemberFlagsLoaded = source.fMemberFlagsLoaded;
    fPrivateFlags = source.fPrivateFlags;
    fPrivateFlagsLoaded = source.fPrivateFlagsLoaded;
    unistring tags = GetTags();
    if (!tags.empty()) {
        bool changed = false;
        if (tags.AsTagList_RemoveTag(Unicode::kPrimaryTag)) {
            tags.AsTagList_AddTag(Unicode::kPossibleSecondaryTag);
            changed = true;
        }
        changed = tags.AsTagList_RemoveTag(Unicode::kDefaultObjectTag) || changed;
        if (changed) SetMemberData(KTags, tags);
    }
    fTouched = true;
    return Error();
}

Error DBCatalogMember::Duplicate(const DBCatalogMember& source)
{
    return CreateCopy(const_cast<DBCatalogMember&>(source), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Members: committing, aborting, deleting

Error DBCatalogMember::Commit(bool abortOnError, InteractiveErrorHandler* handler)
{
    if (!IsOpen() || fCatalog == nullptr) return Error();
    if (fLevel > 0) {
        HBPosition root;
        if (fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle())) {
            HBKey<255> from, to;
            GetLevelPath(from, fLevel);
            GetLevelPath(to, fLevel - 1);
            CopyPath(root, to, root, from);
            root.Delete(from);
        }
        --fLevel;
        DBCatalogCommon::ClearCachedData();
        return Error();
    }
    if (Error error = DoCommitProcessing(handler)) {
        if (error == DBCatalog::kErrHostLost || abortOnError) Abort();
        return error;
    }
    HBKey<255> path;
    fCatalog->GetCatalogKeyPath(path);
    path = Join(path, KItems, fKey);
    Error error = DoCommit(kTransferCommit, abortOnError);
    if (error) return error;
    if (fCatalog->IsOpen())
        fCatalog->ClearCachedData(fKey, this);
    else
        fCatalog->NotifyChange(path, GetAccessMode() == kAccessDirect);
    return Error();
}

Error DBCatalogMember::DoCommit(TransferMode transferMode, bool abortOnError)
{
    bool changed = false, wasOpen = false;
    Error error = fCatalog->BeginUpdateCatalog(*this, false, changed, wasOpen);
    if (!error) {
        const AccessMode mode = GetAccessMode();
        if (!fNew && mode != kAccessCacheOnly && mode != kAccessPrivate) IncrementModCount();
        error = Upload(false, transferMode);
        if (!error) {
            fCatalog->EndUpdateCatalog(*this, false, changed, wasOpen);
            fNew = false;
            fTouched = false;
        } else if (!wasOpen && fCatalog->IsOpen()) {
            fCatalog->Abort();
        }
    }
    if (error && (error == DBCatalog::kErrHostLost || abortOnError)) Abort();
    return error;
}

Error DBCatalogMember::Upload(bool deleting, TransferMode transferMode)
{
    const AccessMode mode = GetAccessMode();
    HBPosition root;
    fCatalog->GetRootPosition(root, mode, GetBundle());
    HBKey<255> path;
    GetKeyPath(path);
    if (deleting) root.Delete(path);
    Error error;
    if (SharesCatalogLock()) {
        if (mode != kAccessPrivate) {
            HBKey<255> items;
            fCatalog->GetCatalogKeyPath(items);
            items = Join(items, KItems, fKey);
            CopyPath(root, items, root, path);
            root.PutNode(path); // the modified marker the catalog's commit writes back
        }
        fLock = nullptr;
        DBCatalogCommon::ClearCachedData();
        return error;
    }
    HBPosition temp;
    const bool haveTemp = RootOf(fCatalog->GetTempFile(), temp);
    switch (mode) {
    case kAccessCacheOnly:
        if (haveTemp) CopyPath(temp, path, root, path);
        break;
    case kAccessDirect:
        error = fLock->Unlock(transferMode == kTransferCounters ? 0 : 2, true, GetFileUser());
        break;
    case kAccessDefault: {
        if ((error = fLock->UpgradeForWrite())) break;
        if (DBCatalogStores::IsHosted(*fCatalog)) {
            error = Error(DBCatalog::kErrHostLost);
            break;
        }
        HBPosition database;
        if (!RootOf(fCatalog->GetDatabaseFile(), database) || !CopyPath(database, path, root, path)) {
            error = Error(DBCatalog::kErrSchemaChangesImpossible);
            break;
        }
        const DBFileUser* fileUser = GetFileUser();
        if (fileUser != nullptr && DBCatalogStores::SafeDeleteKeyExists(*fileUser, path))
            fCatalog->NotifyChange(path, deleting);
        else if (haveTemp)
            CopyPath(temp, path, root, path);
        error = fLock->Unlock(transferMode == kTransferCounters ? 0 : 2, true, GetFileUser());
        break;
    }
    case kAccessPrivate:
        break;
    }
    if (!error) ReleaseOwnBundle(0, false);
    DBCatalogCommon::ClearCachedData();
    return error;
}

void DBCatalogMember::Abort()
{
    if (IsOpen() && fCatalog != nullptr) {
        HBPosition root;
        const bool haveRoot = fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle());
        if (fLevel > 0) {
            HBKey<255> path;
            GetLevelPath(path, fLevel);
            if (haveRoot) root.Delete(path);
            --fLevel;
            ClearCachedData();
            return;
        }
        DoAbortProcessing();
        if (SharesCatalogLock()) {
            // The edit copy goes; a member created inside the open catalog leaves nothing behind.
            HBKey<255> path;
            GetKeyPath(path);
            if (haveRoot && fNew && GetAccessMode() != kAccessPrivate) root.Delete(path);
            fLock = nullptr;
        } else {
            if (fNew && GetAccessMode() == kAccessPrivate && haveRoot) {
                HBKey<255> path;
                GetKeyPath(path);
                root.Delete(path);
            }
            ReleaseOwnBundle(0, false);
        }
        fNew = false;
        fTouched = false;
    }
    ClearCachedData();
}

Error DBCatalogMember::Delete(InteractiveErrorHandler* handler)
{
    if (fCatalog == nullptr) return Error(DBCatalog::kErrDataMissing);
    if (fNew) {
        Abort();
        return Error();
    }
    bool opened = false;
    if (!IsOpen()) {
        if ((fCatalog->GetFlags() & DBCatalog::kCatalogWhole) && !fCatalog->IsOpen())
            return Error(DBCatalog::kErrCatalogNotOpen);
        if (Error error = Open(false)) return error;
        opened = true;
    }
    if (Error error = DoDeleteProcessing(handler)) {
        if (opened) Abort();
        return error;
    }
    HBKey<255> path;
    fCatalog->GetCatalogKeyPath(path);
    path = Join(path, KItems, fKey);
    bool changed = false, wasOpen = false;
    Error error = fCatalog->BeginUpdateCatalog(*this, true, changed, wasOpen);
    if (error) {
        if (opened) Abort();
        return error;
    }
    error = Upload(true, kTransferCommit);
    if (error) {
        if (!wasOpen && fCatalog->IsOpen()) fCatalog->Abort();
        if (opened) Abort();
        return error;
    }
    fCatalog->EndUpdateCatalog(*this, true, changed, wasOpen);
    fNew = false;
    fTouched = false;
    if (!fCatalog->IsOpen() && GetSchemaPtr() == nullptr) fCatalog->NotifyChange(path, GetAccessMode() == kAccessDirect);
    if (opened) Abort();
    fLevel = 0;
    SetKey(HBKey<3>(KUnknown));
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Members: downloads and currency

bool DBCatalogMember::Download(HBPosition& position, const HBAbstractKey& path)
{
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser != nullptr && !fileUser->IsDownloadAllowed()) return false;
    if (IsOpen() || fCatalog == nullptr) return false;
    const AccessMode mode = GetAccessMode();
    if (mode != kAccessDefault && mode != kAccessCacheOnly) return false;
    HBPosition database;
    if (!RootOf(fCatalog->GetDatabaseFile(), database) || DBCatalogStores::IsHosted(*fCatalog)) return false;
    if (position.GetFilePtr() == database.GetFilePtr()) return false;
    const uint32_t flags = fCatalog->GetFlags();
    if (flags & (DBCatalog::kCatalogWhole | DBCatalog::kCatalogDownloadWhole)) {
        HBKey<255> catalogPath;
        fCatalog->GetCatalogKeyPath(catalogPath);
        if (!Has(position, catalogPath)) return Has(database, catalogPath);
        if (flags & DBCatalog::kCatalogWhole) return false;
    }
    if (!fCatalog->MemberExists(fKey) || !Has(database, path)) return false;
    return CopyPath(position, path, database, path);
}

bool DBCatalogMember::IsCurrent(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                                const HBAbstractKey* modCount)
{
    HBKey<255> cached;
    const HBKey<255> countPath = Join(path, KModCount);
    if (position.Get(countPath, cached, 0) != HBPosition::kValue) {
        if (!Has(position, path)) return false;
        cached = KBegin;
    }
    HBKey<255> reference;
    HBPosition source;
    const bool haveSource = RootOf(file, source);
    if (modCount != nullptr) {
        reference = *modCount;
    } else if (!haveSource || source.Get(countPath, reference, 0) != HBPosition::kValue) {
        reference.Clear();
    }
    if (reference.IsEmpty() && haveSource && !Has(source, path) && fCatalog != nullptr) {
        // Gone from the file, and its key already handed out there: it was deleted.
        HBKey<255> serial;
        fCatalog->GetCatalogKeyPath(serial);
        serial = Join(serial, KIndex, HBKey<3>(KSerNum));
        HBKey<255> counter;
        if (source.Get(serial, counter, 0) == HBPosition::kValue && counter.IsValidSerialKey() &&
            counter.GetSerialKeyValue() >= fKey.GetSerialKeyValue())
            position.Delete(path);
    }
    return cached.Compare(reference) >= 0;
}

void DBCatalogMember::CopyIfNeeded(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                                   const HBAbstractKey* modCount, TransferMode)
{
    if (fCatalog != nullptr && fCatalog->IsOpen() && (fCatalog->GetFlags() & DBCatalog::kCatalogWhole)) return;
    if (IsCurrent(file, position, path, modCount)) return;
    HBPosition source;
    if (!RootOf(file, source)) return;
    CopyPath(position, path, source, path);
}

} // namespace Vireo
