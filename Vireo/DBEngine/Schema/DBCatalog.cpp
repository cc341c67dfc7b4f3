// The catalog framework: stores and key paths, node positions, member data, member keys, counts,
// flags and tags, the live-member set and the per-file-user catalog list.
#include "Vireo/DBEngine/Schema/DBCatalog.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"
#include "Vireo/Support/Crypto.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Vireo {

std::atomic<uint32_t> DBCatalog::sBusyRetryLimitMs{30000};
const unistring DBCatalogMember::FolderEndName(u"--");

namespace {

uint64_t ReadBig(const unsigned char* bytes, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return value;
}

void WriteBig(unsigned char* bytes, uint64_t value, unsigned n)
{
    for (unsigned i = n; i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// Adds a signed delta to a 4-byte big-endian count in place (never below 0).
class MemberCountAdjuster : public HBTransformer
{
public:
    explicit MemberCountAdjuster(int32_t delta) : fProxy(fBuffer, sizeof fBuffer), fDelta(delta) {}
    bool operator()(bool exists) override
    {
        uint64_t count = exists && fProxy.GetPosition() == 4 ? ReadBig(fBuffer, 4) : 0;
        if (fDelta < 0)
            count = static_cast<uint64_t>(-static_cast<int64_t>(fDelta)) > count ? 0 : count + fDelta;
        else
            count = std::min<uint64_t>(count + static_cast<uint64_t>(fDelta), UINT32_MAX);
        WriteBig(fBuffer, count, 4);
        fResult = static_cast<uint32_t>(count);
        return true;
    }
    BlobProxy& Blob() override { return fProxy; }
    uint32_t Result() const noexcept { return fResult; }

private:
    unsigned char fBuffer[4] = {};
    BlobProxy fProxy;
    int32_t fDelta;
    uint32_t fResult = 0;
};

// The position released on every path out of an accessor.
class HeldPosition
{
public:
    explicit HeldPosition(DBCatalogCommon& object) : fObject(object) {}
    ~HeldPosition()
    {
        if (fHeld) {
            fPosition.Disassociate();
            fObject.Release();
        }
    }
    bool Setup(const HBAbstractKey& key) { return fHeld = fObject.SetupNodePos(fPosition, key); }
    bool SetupData(const HBAbstractKey& key, bool create) { return fHeld = fObject.GetDataPos(fPosition, key, create); }
    HBPosition& operator*() { return fPosition; }
    HBPosition* operator->() { return &fPosition; }

private:
    DBCatalogCommon& fObject;
    HBPosition fPosition;
    bool fHeld = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// DBCatalogCommon

DBCatalogCommon::DBCatalogCommon(const HBAbstractKey& key, AccessMode mode) : fKey(key), fAccessMode(mode) {}

DBCatalogCommon::~DBCatalogCommon() = default;

ReentrantMutex* DBCatalogCommon::Hold(bool wantMutex)
{
    (void)wantMutex;
    fHoldCount.fetch_add(1, std::memory_order_acq_rel);
    return nullptr;
}

void DBCatalogCommon::Release()
{
    fHoldCount.fetch_sub(1, std::memory_order_acq_rel);
}

void DBCatalogCommon::SetKey(const HBAbstractKey& key)
{
    if (key == fKey || IsOpen()) return;
    ClearCachedData();
    fKey = key;
    fNew = false;
}

unistring DBCatalogCommon::GetTags()
{
    return GetMemberData(HBKey<4>(KTags));
}

bool DBCatalogCommon::HasTag(const unistring& tag)
{
    return GetTags().AsTagList_HasTag(tag);
}

void DBCatalogCommon::AddTag(const unistring& tag)
{
    unistring tags = GetTags();
    if (tags.AsTagList_AddTag(tag)) SetMemberData(KTags, tags);
}

void DBCatalogCommon::RemoveTag(const unistring& tag)
{
    unistring tags = GetTags();
    if (tags.AsTagList_RemoveTag(tag)) SetMemberData(KTags, tags);
}

QB_XML_Result* DBCatalogCommon::CallSerializeToXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

QB_XML_Result* DBCatalogCommon::CallDeserializeFromXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

void DBCatalogCommon::ClearCachedData()
{
    fCachedPosition.Invalidate();
    fCachedPosition.Disassociate();
}

bool DBCatalogCommon::GetDataPos(HBPosition& position, const HBAbstractKey& key, bool create)
{
    if (!SetupNodePos(position, HBKey<4>(GetDataPosKey()))) return false;
    if (key.IsEmpty()) return true;
    HBPosition anchor(position);
    bool ok;
    if (IsOpen() && create) {
        position.SetAnchor(anchor, key);
        ok = position.IsValid(true);
    } else {
        ok = position.GetAnchor(anchor, key) != HBPosition::kAbsent;
    }
    if (!ok) {
        position.Disassociate();
        Release();
    }
    return ok;
}

unistring DBCatalogCommon::GetMemberData(const HBAbstractKey& key)
{
    unistring text;
    HeldPosition position(*this);
    if (position.Setup(HBKey<4>(GetDataPosKey()))) position->Get(key, text);
    return text;
}

bool DBCatalogCommon::GetMemberData(const HBAbstractKey& key, HBAbstractKey& value, unsigned room)
{
    value.Clear();
    HeldPosition position(*this);
    if (!position.Setup(HBKey<4>(GetDataPosKey()))) return false;
    if (position->Get(key, value, static_cast<unsigned short>(room)) != HBPosition::kValue) {
        value.Clear();
        return false;
    }
    return HBAbstractKey::IsValid(value.Bytes());
}

bool DBCatalogCommon::GetMemberData(const HBAbstractKey& key, void* buffer, uint32_t& length, uint32_t maxLength)
{
    length = 0;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<4>(GetDataPosKey()))) return false;
    std::string bytes;
    if (position->GetValue(key, bytes) != HBPosition::kValue || bytes.size() > maxLength) return false;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    length = static_cast<uint32_t>(bytes.size());
    return true;
}

bool DBCatalogCommon::GetMemberDataSwapped(const HBAbstractKey& key, uint64_t& number, bool defaultFlag)
{
    (void)defaultFlag;
    number = 0;
    unsigned char bytes[8];
    uint32_t length = 0;
    if (!GetMemberData(key, bytes, length, sizeof bytes)) return false;
    if (length != 8 && length != 1 && length != 4) return false;
    number = ReadBig(bytes, length);
    return true;
}

void DBCatalogCommon::SetMemberDataSwapped(const HBAbstractKey& key, uint64_t number)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<4>(GetDataPosKey()))) return;
    if (number == 0) {
        position->Delete(key);
    } else {
        unsigned char bytes[8];
        // KLastViewOrdering is one byte wide; flags are eight.
        const bool oneByte = CompareKeys(key.Bytes(), KLastViewOrdering.Bytes()) == 0 &&
                             GetDataPosKey()[0] != 0; // only at a catalog's data node
        if (oneByte) {
            bytes[0] = static_cast<unsigned char>(number);
            position->Put(key, bytes, 1);
        } else {
            WriteBig(bytes, number, 8);
            position->Put(key, bytes, 8);
        }
    }
    fTouched = true;
}

HBKey<10> DBCatalogCommon::GetModCount()
{
    HBKey<10> count;
    HBKey<255> read;
    if (!GetMemberData(KModCount, read, 11) || read.Length() > 10) return count;
    count = read;
    return count;
}

void DBCatalogCommon::IncrementModCount()
{
    HBKey<255> count(GetModCount());
    if (!count.IsEmpty() && !count.IsValidSerialKey()) count.Clear();
    count.IncrementSerialKey(1);
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<4>(GetDataPosKey()))) return;
    position->Put(KModCount, count);
    fTouched = true;
}

// ---------------------------------------------------------------------------------------------
// DBCatalog

DBCatalog::DBCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t flags)
    : DBCatalogCommon(key, kAccessDefault), fFileUser(&fileUser), fFlags(flags)
{
    DBCatalogStores::Register(*this);
}

DBCatalog::DBCatalog(const Stores& stores, const HBAbstractKey& key, uint32_t flags)
    : DBCatalogCommon(key, kAccessDefault), fStores(stores), fFlags(flags)
{
}

DBCatalog::~DBCatalog()
{
    if (fFileUser != nullptr) DBCatalogStores::Unregister(*this);
    if (IsOpen()) ReleaseBundle(0, false);
    std::lock_guard<Mutex> guard(fLiveMembersMutex);
    for (DBCatalogMember* member : fLiveMembers) member->DetachCatalog();
    fLiveMembers.clear();
}

HBFile* DBCatalog::GetDatabaseFile() const
{
    return fFileUser != nullptr ? static_cast<HBFile*>(fFileUser->GetFile()) : fStores.fDatabase;
}

HBFile* DBCatalog::GetTempFile() const
{
    return fFileUser != nullptr ? fFileUser->GetTempFile() : fStores.fTemporary;
}

bool DBCatalog::GetRootPosition(HBPosition& root, AccessMode mode, DBCatalogBundle* bundle) const
{
    HBFile* file;
    if (mode == kAccessDirect) {
        file = GetDatabaseFile();
    } else if (bundle != nullptr && mode != kAccessPrivate) {
        root = bundle->GetPosition();
        return root.IsValid(true);
    } else {
        file = GetTempFile();
    }
    if (file == nullptr || !file->IsOpen()) return false;
    root.SetAnchorToRoot(file);
    return root.IsValid(true);
}

DBBundleLock* DBCatalog::GetLock() const
{
    return fLock != nullptr ? fLock->GetBundleLock() : nullptr;
}

unistring DBCatalog::GetCatalogName() const
{
    HBKey<255> path;
    GetCatalogKeyPath(path);
    unistring name = GetCatalogName(path, false);
    unsigned char first;
    HBKey<255> table;
    if (path.SubKeyCount() > 1) {
        path.Extract(table, 1);
        if (IsBaseTableKey(table) && GetFirstSerialCodeByte(table, first) && fFileUser == nullptr) {
            // A table's name lives in the table catalog; with bare stores it is read directly.
            HBFile* file = GetTempFile() != nullptr ? GetTempFile() : GetDatabaseFile();
            if (file != nullptr && file->IsOpen()) {
                HBPosition root(file);
                HBKey<255> namePath;
                namePath.Concat(KTableCatalog, KItems, table, KName);
                unistring tableName;
                if (root.Get(namePath, tableName) == HBPosition::kValue)
                    name += u" '" + tableName + u"'";
            }
        }
    }
    return name;
}

const unsigned char* DBCatalog::GetDataPosKey() const
{
    return KIndex.Bytes();
}

bool DBCatalog::SetupNodePos(HBPosition& position, const HBAbstractKey& key)
{
    if (fKey.IsEmpty()) return false;
    std::lock_guard<LongWaitMutex> guard(fPositionMutex);
    Hold(true);
    HBKey<255> path;
    GetCatalogKeyPath(path);
    HBKey<255> full(path);
    if (!key.IsEmpty()) {
        if (full.Length() + key.Length() > 255) {
            Release();
            return false;
        }
        full.Append(key);
    }
    const AccessMode mode = GetAccessMode();
    HBPosition root;
    const bool haveRoot = GetRootPosition(root, mode, fLock);
    // Other sessions commit to the database file: a cached data node older than the file's is
    // fetched again before it is read.
    if (haveRoot && fFileUser != nullptr && mode == kAccessDefault && fLock == nullptr &&
        !DBCatalogStores::IsHosted(*this) && root.Get(path) != HBPosition::kAbsent &&
        !IsCurrent(GetDatabaseFile(), root, path, nullptr)) {
        HBPosition database(GetDatabaseFile());
        if (database.IsValid(true)) TransferNodes(database, path, &root, path, kTransferRefresh);
    }
    if (haveRoot && position.GetAnchor(root, full) != HBPosition::kAbsent) return true;
    if (mode == kAccessDirect) {
        HBFile* file = GetDatabaseFile();
        if (file == nullptr || !file->IsOpen() || file->IsReadOnly() || !root.IsValid(true)) {
            position.Disassociate();
            Release();
            return false;
        }
        position.SetAnchor(root, full);
        if (position.IsValid(true)) return true;
        position.Disassociate();
        Release();
        return false;
    }
    if (!root.IsValid(true)) {
        position.Disassociate();
        Release();
        return false;
    }
    const bool fetched = Download(root, path);
    position.SetAnchor(root, full);
    if (!position.IsValid(true)) {
        position.Disassociate();
        Release();
        return false;
    }
    // The catalog node came anew into this store: the counts cached there are no longer known.
    if (fetched || fLock == nullptr) {
        HBPosition node;
        if (node.GetAnchor(root, path) != HBPosition::kAbsent) node.Put(KCachedCountValid, KFalse);
    }
    return true;
}

void DBCatalog::SetMemberData(const HBAbstractKey& key, const unistring& text)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(KIndex)) return;
    position->Put(key, text);
    fTouched = true;
}

void DBCatalog::SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(KIndex)) return;
    position->Put(key, bytes, length);
    fTouched = true;
}

void DBCatalog::ClearCachedData()
{
    {
        std::lock_guard<LongWaitMutex> guard(fPositionMutex);
        DBCatalogCommon::ClearCachedData();
    }
    std::lock_guard<Mutex> guard(fLiveMembersMutex);
    for (DBCatalogMember* member : fLiveMembers) member->ClearCachedData();
}

void DBCatalog::ClearCachedData(const HBAbstractKey& key, DBCatalogMember* except)
{
    std::lock_guard<Mutex> guard(fLiveMembersMutex);
    for (DBCatalogMember* member : fLiveMembers)
        if (member != except && member->GetKey() == key) member->ClearCachedData();
}

bool DBCatalog::IsTouched(const HBAbstractKey& key) const
{
    if (key.IsEmpty()) return true;
    HBKey<255> path;
    GetCatalogKeyPath(path);
    return key.Contains(path);
}

bool DBCatalog::HasAccessToMember(const HBAbstractKey&) const
{
    return true;
}

void DBCatalog::SetAccessMode(AccessMode mode)
{
    fAccessMode = mode;
    DBCatalogCommon::ClearCachedData();
}

bool DBCatalog::ValidateMemberKey(const HBAbstractKey& key) const
{
    // A member key is one serial sub-key of at most four code bytes, naming serial 1 or more.
    return key.Length() >= 2 && key.Length() <= 5 && key.IsValidSerialKey() && key.GetSerialKeyValue() >= 1;
}

Error DBCatalog::Validate(InteractiveErrorHandler*)
{
    return Error();
}

bool DBCatalog::GetDefaultOrdering(OrderingID& id, bool& flag)
{
    uint64_t value = 0;
    if (!GetMemberDataSwapped(KLastViewOrdering, value, false)) {
        id = kOrderKey;
        flag = true;
        return false;
    }
    id = static_cast<OrderingID>(value & 0x7F);
    flag = (value & 0x80) == 0;
    return true;
}

DBCatalog::DBMemberIterator* DBCatalog::MakeIterator(OrderingID)
{
    return nullptr;
}

bool DBCatalog::WriteDefaults()
{
    uint64_t value = 0;
    if (GetMemberDataSwapped(KLastViewOrdering, value, false)) return false;
    const bool wasOpen = IsOpen();
    if (!wasOpen && Open(false)) return false;
    SetMemberDataSwapped(KLastViewOrdering, 1);
    if (!wasOpen) Commit(true, nullptr);
    return true;
}

// A member's flag word from the key list; absent reads as 0.
static uint64_t ReadListFlags(DBCatalog& catalog, const HBAbstractKey& key, const HBAbstractKey& field)
{
    HBKey<255> path;
    path.Concat(KList, key, field);
    uint64_t flags = 0;
    catalog.GetMemberDataSwapped(path, flags, false);
    return flags;
}

uint64_t DBCatalog::GetMemberFlags(const HBAbstractKey& key)
{
    return ReadListFlags(*this, key, KMemberFlags);
}

uint64_t DBCatalog::GetPrivateMemberFlags(const HBAbstractKey& key)
{
    return ReadListFlags(*this, key, KPrivateMemberFlags);
}

uint64_t DBCatalog::GetFolderState(const HBAbstractKey& key)
{
    return GetMemberFlags(key) & kFolderStateMask;
}

unistring DBCatalog::GetMemberName(const HBAbstractKey&)
{
    return unistring();
}

bool DBCatalog::UpdateCatalog(DBCatalogMember&, bool)
{
    return false;
}

void DBCatalog::DoPostMemberRecover(Task&, RecoverInfo&) {}

void DBCatalog::DoAbortProcessing() {}

void DBCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KEnd;
}

Error DBCatalog::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    return Validate(handler);
}

bool DBCatalog::MemberExists(const HBAbstractKey& key)
{
    if (key.IsEmpty()) return false;
    HBPosition position;
    if (fFlags & kCatalogWhole) {
        HeldPosition items(*this);
        if (!items.Setup(KItems)) return false;
        return items->Get(key) != HBPosition::kAbsent;
    }
    HeldPosition list(*this);
    if (!list.SetupData(KList, false)) return false;
    return list->Get(key) != HBPosition::kAbsent;
}

bool DBCatalog::Exists()
{
    if (fKey == HBKey<3>(KUnknown)) return false;
    HeldPosition data(*this);
    if (!data.Setup(KIndex)) return false;
    data->GetBegin();
    HBKey<255> child;
    BlobProxy nothing;
    return data->GetNext(child, nothing) != HBPosition::kAbsent;
}

bool DBCatalog::IsCheckedOut()
{
    if (!fStoredFlagsLoaded) {
        GetMemberDataSwapped(KCatalogFlags, fStoredFlags, false);
        fStoredFlagsLoaded = true;
    }
    return (fStoredFlags & 1) != 0;
}

bool DBCatalog::HasGlobalAccess() const
{
    return fFileUser == nullptr || DBCatalogStores::HasGlobalAccess(*fFileUser);
}

Error DBCatalog::GenerateMemberKey(HBAbstractKey& key)
{
    if (!key.IsEmpty() && !ValidateMemberKey(key)) return Error(kErrDataMissing);
    if (!IsOpen() && DBCatalogStores::IsHosted(*this)) return DBCatalogStores::GenerateMemberKeyOnHost(*this, key);
    bool opened = false;
    if (!IsOpen()) {
        if (Error error = OpenIndex()) return error;
        opened = true;
    }
    Error result;
    {
        HeldPosition data(*this);
        if (!data.Setup(KIndex)) {
            result = Error(kErrDataMissing);
        } else if (key.IsEmpty()) {
            HBSerialKey<5> next;
            next.GenerateSerialKey(*data, 1);
            if (next.IsEmpty() || next == HBKey<3>(KUnknown) || !ValidateMemberKey(next))
                result = Error(kErrDataMissing); // the four-byte serial range is used up
            else
                key = next;
        } else if (MemberExists(key)) {
            result = Error(kErrKeyTaken);
        } else {
            HBKey<255> counter;
            if (data->Get(HBKey<3>(KSerNum), counter, 0) != HBPosition::kValue || !counter.IsValidSerialKey() ||
                counter.GetSerialKeyValue() < key.GetSerialKeyValue())
                data->Put(HBKey<3>(KSerNum), key);
            fTouched = true;
        }
    }
    if (opened) {
        if (result) {
            Abort();
        } else if (Error error = DoCommit(kTransferCounters, true)) {
            result = error;
        }
    }
    return result;
}

uint32_t DBCatalog::AdjustMemberCount(int32_t delta, DBCatalogMember& member)
{
    if (!IsOpen()) return 0;
    uint32_t count = 0;
    {
        HeldPosition data(*this);
        if (!data.Setup(KIndex)) return 0;
        MemberCountAdjuster adjuster(delta);
        data->Transform(KCount, adjuster);
        count = adjuster.Result();
    }
    if (GetAccessMode() == kAccessDirect || !HasAccessToMember(member.GetKey())) return count;
    HeldPosition node(*this);
    if (!node.Setup(HBKey<2>())) return count;
    HBKey<4> valid;
    if (node->Get(KCachedCountValid, valid, 0) != HBPosition::kValue || valid != KTrue) return count;
    MemberCountAdjuster all(delta);
    node->Transform(KCachedCount, all);
    if ((GetFolderState(member.GetKey()) & (kFolderHeader | kFolderEnd)) == 0) {
        MemberCountAdjuster plain(delta);
        node->Transform(KCachedCountIgnoreFolders, plain);
    }
    return count;
}

uint32_t DBCatalog::GetMemberCount(bool ignoreFolders)
{
    if (!ignoreFolders && (HasGlobalAccess() || !HasAccessControl())) {
        uint64_t count = 0;
        GetMemberDataSwapped(KCount, count, false);
        return static_cast<uint32_t>(count);
    }
    uint32_t count = 0, plain = 0;
    if (GetAccessMode() == kAccessDirect) {
        ComputeCachedCounts(nullptr, count, plain);
        return ignoreFolders ? plain : count;
    }
    HeldPosition node(*this);
    if (!node.Setup(HBKey<2>())) return 0;
    HBKey<4> valid;
    if (node->Get(KCachedCountValid, valid, 0) != HBPosition::kValue || valid != KTrue) {
        ComputeCachedCounts(&*node, count, plain);
        return ignoreFolders ? plain : count;
    }
    uint32_t stored = 0;
    node->GetSwapped(ignoreFolders ? static_cast<const HBAbstractKey&>(KCachedCountIgnoreFolders) : KCachedCount,
                     stored);
    return stored;
}

void DBCatalog::ComputeCachedCounts(HBPosition* position, uint32_t& count, uint32_t& countIgnoringFolders)
{
    count = countIgnoringFolders = 0;
    std::unique_ptr<DBMemberIterator> iterator(MakeIterator(kOrderKey));
    if (iterator) {
        count = iterator->FindNumberAccessible();
        iterator->AddFilter(new DBTypeFilter(*this, 0));
        countIgnoringFolders = iterator->FindNumberAccessible();
    }
    if (position == nullptr) return;
    unsigned char bytes[4];
    WriteBig(bytes, count, 4);
    position->Put(KCachedCount, bytes, 4);
    WriteBig(bytes, countIgnoringFolders, 4);
    position->Put(KCachedCountIgnoreFolders, bytes, 4);
    position->Put(KCachedCountValid, KTrue);
}

void DBCatalog::AddMemberOrdering(DBMemberOrdering& ordering)
{
    fOrderings.push_back(&ordering);
}

void DBCatalog::RemoveSomeMemberOrderings()
{
    if (fOrderings.size() > 1) fOrderings.erase(fOrderings.begin() + 1, fOrderings.end());
}

DBMemberOrdering* DBCatalog::FindOrdering(const HBAbstractKey& listKey) const
{
    for (DBMemberOrdering* ordering : fOrderings)
        if (ordering->GetOrderedListKey() == listKey) return ordering;
    return nullptr;
}

bool DBCatalog::CanNetHostIgnoreNotifications(const HBAbstractKey& key)
{
    if (key.IsEmpty()) return false;
    HBKey<255> first;
    key.Extract(first, 1);
    for (const HBAbstractKey* k : {&static_cast<const HBAbstractKey&>(KLayoutDefs),
                                   &static_cast<const HBAbstractKey&>(KThemeDefs),
                                   &static_cast<const HBAbstractKey&>(KScriptDefs),
                                   &static_cast<const HBAbstractKey&>(KFontList),
                                   &static_cast<const HBAbstractKey&>(KLibrary),
                                   &static_cast<const HBAbstractKey&>(KCustomMenuSets),
                                   &static_cast<const HBAbstractKey&>(KCustomMenus)})
        if (first == *k) return true;
    return false;
}

unistring DBCatalog::GetCatalogName(const HBAbstractKey& key, bool member)
{
    const uint32_t table = member ? 149 : 148;
    if (key.IsEmpty()) return u"<0>";
    struct Named
    {
        const HBAbstractKey& path;
        uint32_t number;
    };
    const Named named[] = {{KLayoutDefs, 1},     {KScriptDefs, 2},       {KValueLists, 3},
                           {KFontList, 4},       {KTableCatalog, 6},     {KTableAliasCatalog, 7},
                           {KRelationCatalog, 8}, {KLibrary, 9},         {KFileReferences, 10},
                           {KCustomMenuSets, 11}, {KCustomMenus, 12},    {KUserAccounts, 13},
                           {KPrivileges, 14},    {KPrivilegeExtensions, 15}, {KAuthFiles, 16},
                           {KGlobalFunctions, 17}, {KThemeDefs, 18},     {KBaseDirectories, 19}};
    for (const Named& entry : named)
        if (key == entry.path) return DBResource::GetResourceString(table, entry.number, 1);
    HBKey<255> first;
    key.Extract(first, 1);
    if (IsBaseTableKey(first)) {
        HBKey<255> last;
        key.ExtractLast(last);
        if (key.SubKeyCount() > 1 && last == KCatalog) return DBResource::GetResourceString(table, 5, 1);
        if (key.SubKeyCount() > 1 && last == KLibrary) return DBResource::GetResourceString(table, 9, 1);
        unistring text;
        text.ConvertFromStdString(last.InternalKeyToText());
        return text;
    }
    unistring text;
    text.ConvertFromStdString(key.InternalKeyToText());
    return text;
}

void DBCatalog::AddLiveMember(DBCatalogMember& member)
{
    std::lock_guard<Mutex> guard(fLiveMembersMutex);
    fLiveMembers.insert(&member);
}

void DBCatalog::RemoveLiveMember(DBCatalogMember& member)
{
    std::lock_guard<Mutex> guard(fLiveMembersMutex);
    fLiveMembers.erase(&member);
}

// ---------------------------------------------------------------------------------------------
// DBCatalogMember

DBCatalogMember::DBCatalogMember(DBCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogCommon(key, kAccessDefault), fCatalog(&catalog)
{
    catalog.AddLiveMember(*this);
}

DBCatalogMember::DBCatalogMember(const DBCatalogMember& other)
    : DBCatalogCommon(other.fKey, other.fAccessMode), fCatalog(other.fCatalog)
{
    if (fCatalog != nullptr) fCatalog->AddLiveMember(*this);
}

DBCatalogMember::~DBCatalogMember()
{
    if (fCatalog != nullptr) {
        if (IsOpen()) Abort();
        fCatalog->RemoveLiveMember(*this);
    }
}

DBCatalogBundle* DBCatalogMember::GetBundle() const
{
    if (fLock != nullptr) return fLock;
    return fCatalog != nullptr ? fCatalog->GetBundle() : nullptr;
}

DBBundleLock* DBCatalogMember::GetLock() const
{
    DBCatalogBundle* bundle = GetBundle();
    return bundle != nullptr ? bundle->GetBundleLock() : nullptr;
}

unistring DBCatalogMember::GetCatalogName() const
{
    if (fCatalog == nullptr) return unistring();
    HBKey<255> path;
    fCatalog->GetCatalogKeyPath(path);
    return DBCatalog::GetCatalogName(path, true);
}

const DBFileUser* DBCatalogMember::GetFileUser() const
{
    return fCatalog != nullptr ? fCatalog->GetFileUser() : nullptr;
}

const unsigned char* DBCatalogMember::GetDataPosKey() const
{
    return KNull;
}

bool DBCatalogMember::SharesCatalogLock() const
{
    return fLock != nullptr && fCatalog != nullptr && fLock == fCatalog->GetBundle();
}

void DBCatalogMember::ForgetBundle(const DBCatalogBundle* bundle)
{
    if (bundle == nullptr || fLock != bundle) return;
    fLock = nullptr;
    fLevel = 0;
    fNew = false;
    fTouched = false;
    ClearCachedData();
}

void DBCatalogMember::GetLevelPath(HBAbstractKey& path, int32_t level) const
{
    path.Clear();
    if (fCatalog == nullptr) return;
    fCatalog->GetCatalogKeyPath(path);
    const bool edit = SharesCatalogLock() && GetAccessMode() != kAccessPrivate;
    path.Append(edit ? KModified : KItems);
    if (level <= 0) {
        path.Append(fKey);
        return;
    }
    unsigned char levelKey[6] = {5, 4};
    WriteBig(levelKey + 2, static_cast<uint32_t>(level), 4);
    HBKey<255> sub(levelKey);
    // The member key's code bytes follow the level inside the same sub-key.
    const unsigned char* raw = fKey.Bytes();
    if (raw[0] >= 2 && raw[1] + 1u == raw[0]) {
        unsigned char code[256];
        code[0] = raw[1];
        std::memcpy(code + 1, raw + 2, raw[1]);
        sub.ConjoinData(code);
    }
    path.Append(sub);
}

void DBCatalogMember::GetKeyPath(HBAbstractKey& path) const
{
    GetLevelPath(path, fLevel);
}

bool DBCatalogMember::SetupNodePos(HBPosition& position, const HBAbstractKey& key)
{
    if (fCatalog == nullptr || fKey.IsEmpty() || fKey == HBKey<3>(KUnknown)) return false;
    Hold(true);
    HBKey<255> path;
    GetKeyPath(path);
    HBKey<255> full(path);
    if (!key.IsEmpty()) {
        if (full.Length() + key.Length() > 255) {
            Release();
            return false;
        }
        full.Append(key);
    }
    HBPosition root;
    if (fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle())) {
        // A cached copy older than the database file's (another session committed) is fetched
        // again; one deleted there goes.
        if (!IsOpen() && GetBundle() == nullptr && GetFileUser() != nullptr && GetAccessMode() == kAccessDefault &&
            !DBCatalogStores::IsHosted(*fCatalog) && root.Get(path) != HBPosition::kAbsent) {
            HBFile* database = fCatalog->GetDatabaseFile();
            if (!IsCurrent(database, root, path, nullptr)) {
                HBPosition source(database);
                if (source.IsValid(true)) root.CopyFrom(source, path, path, 0, nullptr);
            }
        }
        if (position.GetAnchor(root, full) != HBPosition::kAbsent) return true;
        if (!IsOpen() && Download(root, path) && position.GetAnchor(root, full) != HBPosition::kAbsent) return true;
    }
    position.Disassociate();
    Release();
    return false;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const unistring& text)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<2>())) return;
    if (text.empty())
        position->Delete(key);
    else
        position->Put(key, text);
    fTouched = true;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<2>())) return;
    if (length == 0)
        position->Delete(key);
    else
        position->Put(key, bytes, length);
    fTouched = true;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value)
{
    if (!IsOpen()) return;
    HeldPosition position(*this);
    if (!position.Setup(HBKey<2>())) return;
    if (value.IsEmpty())
        position->Delete(key);
    else
        position->Put(key, value);
    fTouched = true;
}

void DBCatalogMember::ClearCachedData()
{
    fMemberFlagsLoaded = fPrivateFlagsLoaded = false;
    fMemberFlags = fPrivateFlags = 0;
    DBCatalogCommon::ClearCachedData();
}

void DBCatalogMember::SetKey(const HBAbstractKey& key)
{
    if (IsOpen()) return;
    if (key == fKey) {
        fNew = false;
        return;
    }
    DBCatalogCommon::SetKey(key);
}

unistring DBCatalogMember::GetName()
{
    return GetMemberData(KName);
}

Error DBCatalogMember::ValidateName(const unistring& name)
{
    return BasicValidateName(name);
}

Error DBCatalogMember::SetName(const unistring& name)
{
    Error error = ValidateName(name);
    if (!error || error == kErrNameSpaces) SetMemberData(KName, name);
    return error;
}

void DBCatalogMember::SetAccessMode(AccessMode mode)
{
    fAccessMode = mode;
    DBCatalogCommon::ClearCachedData();
}

DBCatalogCommon::AccessMode DBCatalogMember::GetAccessMode() const
{
    if (fAccessMode != kAccessDefault || fCatalog == nullptr) return fAccessMode;
    return fCatalog->GetAccessMode();
}

Error DBCatalogMember::Validate(InteractiveErrorHandler*)
{
    return Error();
}

bool DBCatalogMember::IsTouched(const HBAbstractKey& key) const
{
    HBKey<255> path;
    GetKeyPath(path);
    return path.Contains(key);
}

uint64_t DBCatalogMember::GetMemberFlags()
{
    if (!fMemberFlagsLoaded) {
        GetMemberDataSwapped(KMemberFlags, fMemberFlags, false);
        fMemberFlagsLoaded = true;
    }
    return fMemberFlags;
}

void DBCatalogMember::SetMemberFlags(uint64_t flags)
{
    const uint64_t value = (GetMemberFlags() & ~uint64_t(0x3F)) | (flags & 0x3F);
    const bool wasTouched = fTouched;
    fTouched = false;
    SetMemberDataSwapped(KMemberFlags, value);
    if (fTouched) {
        fMemberFlags = value;
    } else {
        fMemberFlagsLoaded = false;
    }
    fTouched = fTouched || wasTouched;
}

uint64_t DBCatalogMember::GetPrivateMemberFlags()
{
    if (!fPrivateFlagsLoaded) {
        GetMemberDataSwapped(KPrivateMemberFlags, fPrivateFlags, false);
        fPrivateFlagsLoaded = true;
    }
    return fPrivateFlags;
}

void DBCatalogMember::SetPrivateMemberFlags(uint64_t flags)
{
    const bool wasTouched = fTouched;
    fTouched = false;
    SetMemberDataSwapped(KPrivateMemberFlags, flags);
    if (fTouched) {
        fPrivateFlags = flags;
        fPrivateFlagsLoaded = true;
    } else {
        fPrivateFlagsLoaded = false;
    }
    fTouched = fTouched || wasTouched;
}

uint64_t DBCatalogMember::GetFolderState()
{
    return GetMemberFlags() & DBCatalog::kFolderStateMask;
}

void DBCatalogMember::SetFolderState(uint64_t state)
{
    SetMemberFlags((GetMemberFlags() & ~DBCatalog::kFolderStateMask) | (state & DBCatalog::kFolderStateMask));
}

Error DBCatalogMember::GetCRC(CRC& crc)
{
    uint32_t length = 0;
    unsigned char bytes[16];
    if (!GetMemberData(KCount, bytes, length, sizeof bytes) || length != 16) return Error(DBCatalog::kErrDataMissing);
    std::memcpy(crc.GetBytes(), bytes, 16);
    return Error();
}

bool DBCatalogMember::Exists()
{
    if (fKey == HBKey<3>(KUnknown) || fKey.IsEmpty()) return false;
    HeldPosition position(*this);
    return position.Setup(HBKey<2>());
}

bool DBCatalogMember::IsDownloaded()
{
    if (fCatalog == nullptr) return false;
    HBPosition root;
    if (!fCatalog->GetRootPosition(root, GetAccessMode(), GetBundle())) return false;
    HBKey<255> path;
    GetKeyPath(path);
    return root.Get(path) != HBPosition::kAbsent;
}

unistring DBCatalogMember::GetCommittedName()
{
    unistring name;
    if (fCatalog == nullptr) return name;
    HBKey<255> path;
    fCatalog->GetCatalogKeyPath(path);
    path.Append(KItems);
    path.Append(fKey);
    path.Append(KName);
    HBPosition root;
    DBCatalogBundle* store = SharesCatalogLock() ? fLock : (fLock != nullptr ? nullptr : fCatalog->GetBundle());
    if (fCatalog->GetRootPosition(root, GetAccessMode(), store)) root.Get(path, name);
    return name;
}

Error DBCatalogMember::DoDeleteProcessing(InteractiveErrorHandler*)
{
    return Error();
}

void DBCatalogMember::DoAbortProcessing() {}

Error DBCatalogMember::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    return Validate(handler);
}

// ---------------------------------------------------------------------------------------------
// Schema catalogs and the catalog list

DBSchemaCatalog::DBSchemaCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t flags,
                                 DBSchema* schema)
    : DBCatalog(fileUser, key, flags), fSchema(schema)
{
}

DBSchemaCatalog::DBSchemaCatalog(const Stores& stores, const HBAbstractKey& key, uint32_t flags)
    : DBCatalog(stores, key, flags)
{
}

DBSchemaCatalog::~DBSchemaCatalog() = default;

Error DBSchemaCatalog::Open(bool force)
{
    if (GetAccessMode() == kAccessPrivate) return DBCatalog::Open(false);
    if (fSchema == nullptr) return Error(kErrKeyTaken);
    return DBCatalogStores::OpenSchema(*this, force);
}

DBSchema* DBSchemaMember::GetSchemaPtr() const
{
    DBSchemaCatalog* catalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
    return catalog != nullptr ? catalog->GetSchema() : nullptr;
}

DBLockableCatalogList::~DBLockableCatalogList() = default;

void DBLockableCatalogList::Add(DBCatalog& catalog)
{
    std::lock_guard<Mutex> guard(fMutex);
    fCatalogs.push_back(&catalog);
}

bool DBLockableCatalogList::Remove(DBCatalog& catalog)
{
    std::lock_guard<Mutex> guard(fMutex);
    auto it = std::find(fCatalogs.begin(), fCatalogs.end(), &catalog);
    if (it == fCatalogs.end()) return false;
    fCatalogs.erase(it);
    return true;
}

void DBLockableCatalogList::Clear(bool destroy)
{
    std::vector<DBCatalog*> catalogs;
    {
        std::lock_guard<Mutex> guard(fMutex);
        catalogs.swap(fCatalogs);
    }
    // Destroyed outside the mutex: each catalog leaves the list as it goes.
    if (destroy)
        for (DBCatalog* catalog : catalogs) catalog->DestroyObject();
}

void DBLockableCatalogList::ClearCachedData(const DBFileUser& fileUser, const HBAbstractKey& changedKey,
                                            HBAbstractKey& memberKey)
{
    memberKey.Clear();
    const unsigned count = changedKey.SubKeyCount();
    if (count > 2) {
        HBKey<255> secondLast;
        changedKey.Extract(secondLast, count - 1);
        if (secondLast == KItems) changedKey.ExtractLast(memberKey);
    }
    std::lock_guard<Mutex> guard(fMutex);
    for (DBCatalog* catalog : fCatalogs) {
        if (catalog->GetFileUser() != &fileUser) continue;
        if (changedKey.IsEmpty()) {
            catalog->ClearCachedData();
            continue;
        }
        HBKey<255> path;
        catalog->GetCatalogKeyPath(path);
        if (!changedKey.Contains(path)) continue;
        if (!memberKey.IsEmpty())
            catalog->ClearCachedData(memberKey, nullptr);
        else if (changedKey == path)
            catalog->ClearCachedData();
    }
}

DBCatalog* DBLockableCatalogList::Find(const DBFileUser& fileUser, const HBAbstractKey& path)
{
    std::lock_guard<Mutex> guard(fMutex);
    return Find(fCatalogs, fileUser, path);
}

DBCatalog* DBLockableCatalogList::Find(const std::vector<DBCatalog*>& catalogs, const DBFileUser& fileUser,
                                       const HBAbstractKey& path)
{
    for (DBCatalog* catalog : catalogs) {
        HBKey<255> own;
        catalog->GetCatalogKeyPath(own);
        if (catalog->GetFileUser() == &fileUser && own == path) return catalog;
    }
    return nullptr;
}

} // namespace Vireo
