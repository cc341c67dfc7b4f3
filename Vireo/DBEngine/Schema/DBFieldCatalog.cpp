#include "Vireo/DBEngine/Schema/DBFieldCatalog.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"
#include "Vireo/DBEngine/Schema/DBField.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"

#include <cstring>
#include <mutex>

namespace Vireo {

namespace {

uint32_t ReadBig32(const unsigned char* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

std::mutex& RebuilderMutex()
{
    static std::mutex mutex;
    return mutex;
}

DBFieldCatalog::DependencyRebuilder& Rebuilder()
{
    static DBFieldCatalog::DependencyRebuilder rebuilder;
    return rebuilder;
}

} // namespace

// ---- By-field-type ordering ----

const HBAbstractKey& M_DBFieldTypeList::GetOrderedListKey() const { return KTypeList; }

void M_DBFieldTypeList::MakeTypeKey(uint8_t fieldType, uint8_t dataType, bool global, const unistring& name,
                                    HBAbstractKey& key)
{
    const unsigned prefix = fieldType * 256u + dataType * 4u + (global ? 1u : 0u);
    HBKey<255> nameKey;
    nameKey.SetTextKeyValue(name, Locale::kType_English, M_DBNameList::kNameKeyRoom);
    unsigned char raw[2 + 2 + 255];
    unsigned n = 2;
    raw[2] = static_cast<unsigned char>(prefix >> 8);
    raw[3] = static_cast<unsigned char>(prefix);
    // The name's sort key bytes (its one sub-key's content) follow the prefix, within the room.
    const unsigned char* b = nameKey.Bytes();
    if (b[0] >= 2 && b[1] + 1u == b[0]) {
        const unsigned take = std::min<unsigned>(b[1], M_DBNameList::kNameKeyRoom - 2 - n);
        std::memcpy(raw + 4, b + 2, take);
        n += take;
    }
    raw[0] = static_cast<unsigned char>(n + 1);
    raw[1] = static_cast<unsigned char>(n);
    key = HBKey<255>(raw);
}

bool M_DBFieldTypeList::Update(DBCatalogMember& member, bool deleting, RecoverInfo* info)
{
    (void)info;
    HBPosition list;
    if (!GetListPos(list, true)) return false;
    DBField* field = dynamic_cast<DBField*>(&member);
    HBKey<255> wanted;
    if (field != nullptr && !deleting)
        MakeTypeKey(field->GetFieldType(), static_cast<uint8_t>(field->GetDataType()), field->IsGlobal(),
                    field->GetName(), wanted);
    HBKey<255> current;
    const bool found = FindOrderedKey(member.GetKey(), current);
    bool changed = false;
    if (found) {
        if (deleting || current != wanted) {
            list.Delete(current);
            changed = true;
            if (!deleting && field != nullptr) list.Put(wanted, member.GetKey());
        }
    } else if (!deleting && field != nullptr) {
        list.Put(wanted, member.GetKey());
        changed = true;
    }
    if (changed) fCatalog.SetTouched();
    return changed;
}

// ---- Construction ----

DBFieldCatalog::DBFieldCatalog(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool external)
    : DBSchemaCatalog(fileUser, table, kFieldCatalogFlags), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBFieldTypeList(static_cast<DBCatalog&>(*this)),
      fTable(table), fExternal(external)
{
    Init();
}

DBFieldCatalog::DBFieldCatalog(const Stores& stores, const HBSerialKey<5>& table, bool external)
    : DBSchemaCatalog(stores, table, kFieldCatalogFlags), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBFieldTypeList(static_cast<DBCatalog&>(*this)),
      fTable(table), fExternal(external)
{
    Init();
}

void DBFieldCatalog::Init()
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
    AddMemberOrdering(static_cast<M_DBFieldTypeList&>(*this));
    if (IsTempTableKey(fTable)) {
        fPrivateTable = true;
        SetAccessMode(kAccessPrivate);
        RemoveSomeMemberOrderings();
    }
    fIdentity.store(PrivilegeIdentity(), std::memory_order_release);
}

DBFieldCatalog::~DBFieldCatalog()
{
    ReleaseTableLock();
}

void DBFieldCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path.Concat(fTable, KCatalog); }

Error DBFieldCatalog::Create()
{
    Error error = DBSchemaCatalog::Create();
    if (error || !fExternal) return error;
    // Fields of an external table start above 8,320, clear of the shadow columns' range.
    HBSerialKey<5> start(kExternalFirstSerial);
    (void)GenerateMemberKey(start);
    return error;
}

Error DBFieldCatalog::Open(bool force)
{
    // Without a schema transaction (bare stores, tools) the catalog opens on its own.
    if (GetSchema() == nullptr && GetFileUser() == nullptr) return DBCatalog::Open(force);
    return DBSchemaCatalog::Open(force);
}

bool DBFieldCatalog::HasAccessToMember(const HBAbstractKey& key) const
{
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser == nullptr || DBCatalogStores::HasGlobalAccess(*fileUser)) return true;
    return DBFieldServices::Get().GetFieldAccess(*fileUser, fTable, key) != DBFieldDef::kAccess_None;
}

Error DBFieldCatalog::Validate(InteractiveErrorHandler* handler)
{
    Error error = DBSchemaCatalog::Validate(handler);
    if (error) return error;
    if (IsOpen() && HasDeferredItems(DBFieldDef::kDeferNeedsTableLock)) return GrabTableLock(handler);
    return error;
}

Error DBFieldCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) { return Validate(handler); }

Error DBFieldCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler)
{
    if (!IsOpen()) return Error();
    Error error = DBSchemaCatalog::Commit(abortOnError, handler);
    // Without a schema transaction nobody else would ever release the lock.
    if (error || GetAccessMode() == kAccessPrivate || GetSchema() == nullptr) ReleaseTableLock();
    return error;
}

void DBFieldCatalog::Abort()
{
    ReleaseTableLock();
    DBSchemaCatalog::Abort();
}

DBCatalog::DBMemberIterator* DBFieldCatalog::MakeIterator(OrderingID id)
{
    switch (id) {
    case kOrderKey: return new DBKeyIterator<DBFieldCatalog, DBField>(*this);
    case kOrderName: return new DBNameIterator<DBFieldCatalog, DBField>(*this);
    case kOrderCustom: return new DBCustomOrderIterator<DBFieldCatalog, DBField>(*this);
    case kOrderType: return new ByFieldType(*this);
    default: return nullptr;
    }
}

std::vector<HBSerialKey<5>> DBFieldCatalog::FieldKeys()
{
    std::vector<HBSerialKey<5>> keys;
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next()) keys.push_back(HBSerialKey<5>(it->GetCurrentKey()));
    return keys;
}

DBCatalogMember* DBFieldCatalog::MakeMember(const HBAbstractKey& key) { return new DBField(*this, key); }

bool DBFieldCatalog::UpdateCatalog(DBCatalogMember& member, bool removing)
{
    (void)removing;
    DBField* field = dynamic_cast<DBField*>(&member);
    if (field == nullptr) return false;
    if ((GetDeferredOps(*field) & DBFieldDef::kDeferUpdateDependencies) == 0) return false;
    fProperties.store(0, std::memory_order_release);
    return true;
}

// ---- Definition cache ----

uint64_t DBFieldCatalog::PrivilegeIdentity() const
{
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser == nullptr) return 1;
    uint64_t identity = DBCatalogStores::HasGlobalAccess(*fileUser) ? 2 : 3;
    HBKey<255> account;
    if (!fileUser->GetUserAccountKey(account)) identity = identity * 1000003u ^ account.Hash();
    return identity;
}

void DBFieldCatalog::CheckPrivilegeIdentity() const
{
    const uint64_t now = PrivilegeIdentity();
    if (fIdentity.exchange(now, std::memory_order_acq_rel) != now) const_cast<DBFieldCatalog*>(this)->ClearCachedData();
}

bool DBFieldCatalog::GetCachedDefinition(const HBAbstractKey& field, DBFieldDef::FieldDefinition& definition) const
{
    std::lock_guard<LongWaitMutex> guard(fMapMutex);
    auto it = fDefinitions.find(HBKey<5>(field));
    if (it == fDefinitions.end()) return false;
    definition.Decode(it->second.data(), DBFieldDef::FieldDefinition::kSize);
    definition.access = it->second[2];
    return true;
}

void DBFieldCatalog::PutCachedDefinition(const HBAbstractKey& field, const DBFieldDef::FieldDefinition& definition) const
{
    std::array<unsigned char, DBFieldDef::FieldDefinition::kSize> bytes;
    definition.Encode(bytes.data());
    std::lock_guard<LongWaitMutex> guard(fMapMutex);
    fDefinitions[HBKey<5>(field)] = bytes;
}

void DBFieldCatalog::ClearCachedData()
{
    {
        std::lock_guard<LongWaitMutex> guard(fMapMutex);
        fDefinitions.clear();
        fProperties.store(0, std::memory_order_release);
        fGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        std::unique_lock<std::shared_mutex> lock(fIndexedMutex);
        fIndexedValid = false;
    }
    DBSchemaCatalog::ClearCachedData();
}

void DBFieldCatalog::ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member)
{
    {
        std::lock_guard<LongWaitMutex> guard(fMapMutex);
        fDefinitions.erase(HBKey<5>(key));
        fProperties.store(0, std::memory_order_release);
        fGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        std::unique_lock<std::shared_mutex> lock(fIndexedMutex);
        fIndexedValid = false;
    }
    DBSchemaCatalog::ClearCachedData(key, member);
}

// ---- Deferred operations ----

uint32_t DBFieldCatalog::GetDeferredOps(const DBField& field) const
{
    HBPosition deferred;
    auto* self = const_cast<DBFieldCatalog*>(this);
    if (!self->GetDataPos(deferred, KDeferred, false)) return 0;
    unsigned char bytes[4];
    unsigned size = 0;
    if (deferred.Get(field.GetKey(), bytes, size, sizeof bytes) != HBPosition::kValue || size != 4) return 0;
    return ReadBig32(bytes);
}

void DBFieldCatalog::PutDeferredOps(const DBField& field, uint32_t ops)
{
    if (!IsOpen()) return;
    HBPosition deferred;
    if (!GetDataPos(deferred, KDeferred, true)) return;
    if (ops == 0) {
        deferred.Delete(field.GetKey());
    } else {
        const unsigned char bytes[4] = {static_cast<unsigned char>(ops >> 24), static_cast<unsigned char>(ops >> 16),
                                        static_cast<unsigned char>(ops >> 8), static_cast<unsigned char>(ops)};
        deferred.Put(field.GetKey(), bytes, 4);
    }
    SetTouched();
}

bool DBFieldCatalog::HasDeferredItems(uint32_t mask) const
{
    HBPosition deferred;
    auto* self = const_cast<DBFieldCatalog*>(this);
    if (!self->GetDataPos(deferred, KDeferred, false)) return false;
    deferred.GetBegin();
    HBKey<255> key;
    unsigned char bytes[4];
    for (;;) {
        unsigned size = 0;
        const unsigned found = deferred.GetNext(key, bytes, size, sizeof bytes);
        if (found == HBPosition::kAbsent) return false;
        if (found == HBPosition::kValue && size == 4 && (ReadBig32(bytes) & mask) != 0) return true;
    }
}

// ---- Table lock ----

Error DBFieldCatalog::LockTable(DBLockMgr& manager, const DBLockUser& owner, const DBLockPathRef& path,
                                InteractiveErrorHandler* handler)
{
    Error error = manager.Lock(kTableLockType, owner, path, kTableLockWait);
    if (error == DBCatalog::kErrLockBusy && handler != nullptr) {
        std::unique_ptr<DBLock> waitLock;
        if (!manager.Lock(waitLock, kTableLockWaitType, owner, path, kDBLockNoWait) && waitLock) {
            for (;;) {
                Error answer = error;
                handler->Process(answer);
                if (answer != kErrTryAgain) break;
                error = manager.Lock(kTableLockType, owner, path, kDBLockNoWait);
                if (error != DBCatalog::kErrLockBusy) break;
            }
            manager.Unlock(*waitLock, 0, DBMesgAddr());
        }
    }
    if (error == DBCatalog::kErrLockBusy) error = Error(kErrRecordsInUse);
    return error;
}

Error DBFieldCatalog::GrabTableLock(InteractiveErrorHandler* handler)
{
    if (fTableLockHeld || GetAccessMode() == kAccessCacheOnly || GetAccessMode() == kAccessPrivate) return Error();
    const DBFileUser* fileUser = GetFileUser();
    DBLockMgr* manager = DBLockMgr::GetProcessLockMgr();
    // A catalog on bare stores has nobody to share its records with.
    if (fileUser == nullptr || manager == nullptr) return Error();
    HBKey<255> path;
    path.Concat(fTable, KItems);
    Error error = LockTable(*manager, DBLockUser(*fileUser, 0), DBLock::MakePath(*fileUser, path), handler);
    fTableLockHeld = !error;
    return error;
}

void DBFieldCatalog::ReleaseTableLock()
{
    if (!fTableLockHeld) return;
    fTableLockHeld = false;
    const DBFileUser* fileUser = GetFileUser();
    DBLockMgr* manager = DBLockMgr::GetProcessLockMgr();
    if (fileUser == nullptr || manager == nullptr) return;
    HBKey<255> path;
    path.Concat(fTable, KItems);
    manager->Unlock(DBLockUser(*fileUser, 0), DBLock::MakePath(*fileUser, path), kDBLockHeldType, 0x201, DBMesgAddr());
}

// ---- Indexed fields and cached answers ----

const std::vector<HBSerialKey<5>>& DBFieldCatalog::GrabIndexedFieldsList() const
{
    for (;;) {
        fIndexedMutex.lock_shared();
        if (fIndexedValid) return fIndexed;
        fIndexedMutex.unlock_shared();
        std::vector<HBSerialKey<5>> keys;
        {
            auto* self = const_cast<DBFieldCatalog*>(this);
            for (const HBSerialKey<5>& key : self->FieldKeys())
                if ((DBField(*self, key).GetOptions() & DBFieldDef::kIndexBits) != 0) keys.push_back(key);
        }
        std::unique_lock<std::shared_mutex> lock(fIndexedMutex);
        if (!fIndexedValid) {
            fIndexed = std::move(keys);
            fIndexedValid = true;
        }
    }
}

void DBFieldCatalog::ReleaseIndexedFieldsList() const { fIndexedMutex.unlock_shared(); }

bool DBFieldCatalog::GetDependencyListPos(HBPosition& position, const HBAbstractKey& key) const
{
    // The trigger table of the table, in the table-occurrence catalog's data node.
    HBFile* file = GetDatabaseFile();
    if (file == nullptr) return false;
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser != nullptr && !fileUser->IsConnected()) return false;
    HBKey<255> path;
    path.Concat(KCatalog, KAliases, KIndex, KDependencies, fTable);
    HBPosition root(file);
    HBPosition table;
    if (table.GetAnchor(root, path) == HBPosition::kAbsent) return false;
    if (key.IsEmpty()) {
        position = table;
        return true;
    }
    return position.GetAnchor(table, key) != HBPosition::kAbsent;
}

bool DBFieldCatalog::Test(uint32_t mask) const
{
    uint32_t word = fProperties.load(std::memory_order_acquire);
    if ((word & kPropComputed) == 0) {
        uint32_t computed = word & (kPropReadOnlyField | kPropReadOnlyKnown | kPropSerialField | kPropSerialKnown);
        const struct
        {
            const HBAbstractKey& key;
            uint32_t bit;
        } named[] = {{KCreation, kPropCreation},
                     {KCreationPure, kPropCreationPure},
                     {KModification, kPropModification},
                     {KContainer, kPropContainer},
                     {KRequired, kPropRequired}};
        for (const auto& n : named) {
            HBPosition list;
            if (GetDependencyListPos(list, n.key)) {
                computed |= n.bit;
                if (n.bit == kPropRequired && list.Get(HBKey<2>(KBegin)) != HBPosition::kAbsent)
                    computed |= kPropAlwaysValidate;
            }
        }
        HBPosition summaries;
        if (GetDependencyListPos(summaries, KSummaryFields)) {
            summaries.GetBegin();
            HBKey<255> key;
            BlobProxy value;
            auto* self = const_cast<DBFieldCatalog*>(this);
            while (summaries.GetNext(key, value) != HBPosition::kAbsent && (computed & kPropSummaryDepends) == 0) {
                DBField field(*self, key);
                DBFieldDef::SummaryDef summary;
                if (field.GetFieldType() == DBFieldDef::kFieldType_Summary && field.GetSummaryDef(summary) &&
                    summary.kind == DBFieldDef::SummaryDef::kList) {
                    computed |= kPropSummaryDepends;
                    break;
                }
                // The field's own trigger list: each record names a dependent and its kind.
                HBPosition dependents;
                if (!GetDependencyListPos(dependents, key)) continue;
                dependents.GetBegin();
                HBKey<255> order;
                unsigned char record[16];
                unsigned size = 0;
                while (dependents.GetNext(order, record, size, sizeof record) != HBPosition::kAbsent) {
                    if (size >= 2 && (record[1] & 0x3) == DBFieldDef::kFieldType_Summary) {
                        computed |= kPropSummaryDepends;
                        break;
                    }
                    size = 0;
                }
            }
        }
        computed |= kPropComputed;
        word = fProperties.fetch_or(computed, std::memory_order_acq_rel) | computed;
    }
    return (word & mask) != 0;
}

bool DBFieldCatalog::ComputeSingle(uint32_t bit, uint32_t known, uint32_t optionBit) const
{
    uint32_t word = fProperties.load(std::memory_order_acquire);
    if ((word & known) != 0) return (word & bit) != 0;
    bool answer = false;
    auto* self = const_cast<DBFieldCatalog*>(this);
    for (const HBSerialKey<5>& key : self->FieldKeys()) {
        answer = (DBField(*self, key).GetOptions() & optionBit) != 0;
        if (answer) break;
    }
    fProperties.fetch_or(known | (answer ? bit : 0u), std::memory_order_acq_rel);
    return answer;
}

bool DBFieldCatalog::HasUnmodifiableField() const
{
    return ComputeSingle(kPropReadOnlyField, kPropReadOnlyKnown, DBFieldDef::kReadOnly);
}

bool DBFieldCatalog::HasAutoEnterSerialField() const
{
    return ComputeSingle(kPropSerialField, kPropSerialKnown, DBFieldDef::kAutoEnterSerialOnCreate);
}

// ---- Dependency lists ----

void DBFieldCatalog::SetDependencyRebuilder(DependencyRebuilder rebuilder)
{
    std::lock_guard<std::mutex> guard(RebuilderMutex());
    Rebuilder() = std::move(rebuilder);
}

Error DBFieldCatalog::RebuildDependencyLists(DBFileUser& fileUser)
{
    DependencyRebuilder rebuild;
    {
        std::lock_guard<std::mutex> guard(RebuilderMutex());
        rebuild = Rebuilder();
    }
    if (!rebuild) return Error();
    // The rebuild must see every field, but the user's own privileges come back on every path,
    // an exception included. A user without any privilege set has nothing to restore to.
    if (!fileUser.HasPrivilegeSet()) return Error(DBField::kErrNoAccess);
    if (DBCatalogStores::HasGlobalAccess(fileUser)) return rebuild(fileUser);
    HBKey<255> account;
    if (fileUser.GetUserAccountKey(account)) account = KUnknown;
    struct Restore
    {
        DBFileUser& user;
        const HBAbstractKey& account;
        ~Restore() { user.SetPrivileges(account, false); }
    } restore{fileUser, account};
    fileUser.SetPrivileges(account, true);
    return rebuild(fileUser);
}

} // namespace Vireo
