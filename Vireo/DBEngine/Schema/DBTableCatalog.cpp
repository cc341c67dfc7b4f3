// The table catalog.
#include "Vireo/DBEngine/Schema/DBTableCatalog.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBHeldPosition.h"
#include "Vireo/DBEngine/Schema/DBSchemaServices.h"
#include "Vireo/DBEngine/Schema/DBTableAliasCatalog.h"
#include "Vireo/DBEngine/Schema/DBUniqueName.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/SwapStream.h"

#include <algorithm>
#include <atomic>

namespace Vireo {

std::atomic<uint64_t> DBTableCatalog::sLastTableKey{kLastTableKey};

namespace {

bool IsOrdinaryTableKey(const HBAbstractKey& key)
{
    return IsBaseTableKey(key) && key.Length() + 1 <= DBTableIdentity::kMaxKeyBytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Identities

DBTableIdentity::~DBTableIdentity() = default;

DBTable::QuillbaseTableIdentity::QuillbaseTableIdentity(const HBAbstractKey& fileRefKey, const HBAbstractKey& tableKey)
    : DBTableIdentity(fileRefKey), fTableKey(tableKey)
{
}

bool DBTable::QuillbaseTableIdentity::operator==(const DBTableIdentity& other) const
{
    if (GetFileRefKey() != other.GetFileRefKey()) return false;
    const auto* local = dynamic_cast<const QuillbaseTableIdentity*>(&other);
    return local != nullptr && local->fTableKey == fTableKey;
}

bool DBTable::QuillbaseTableIdentity::ReadFromStream(SwapIStream& stream)
{
    uint8_t count = 0;
    stream.Get(count);
    if (!stream.StreamGood() || count + 1u > kMaxKeyBytes) return false;
    unsigned char bytes[kMaxKeyBytes] = {count};
    if (count > 0 && !stream.GetBytes(bytes + 1, count)) return false;
    if (!HBAbstractKey::IsValid(bytes)) return false;
    static_cast<HBAbstractKey&>(fTableKey) = bytes;
    return true;
}

bool DBTable::QuillbaseTableIdentity::WriteToStream(SwapOStream& stream) const
{
    const unsigned char* bytes = fTableKey.Bytes();
    for (unsigned i = 0; i <= fTableKey.Length(); ++i) stream.Put(static_cast<uint8_t>(bytes[i]));
    return stream.StreamGood();
}

// ---------------------------------------------------------------------------------------------
// DBTable

DBTable::DBTable(DBTableCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

DBTable::DBTable(DBFileUser& fileUser, const HBAbstractKey& key) : DBTable(fileUser.GetTableCatalog(), key) {}

DBTable::~DBTable() = default;

DBTableCatalog* DBTable::GetTableCatalog() const
{
    return static_cast<DBTableCatalog*>(GetCatalog());
}

QB_XML_Result* DBTable::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTable::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTable::CallSerializeToXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

QB_XML_Result* DBTable::CallDeserializeFromXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

void DBTable::GetFileRefKey(HBAbstractKey& key)
{
    HBKey<8> stored;
    if (GetMemberData(KFileReferences, stored, DBTableIdentity::kMaxKeyBytes) && stored.IsValidSerialKey())
        key = stored;
    else
        key = KLocalToFile;
}

void DBTable::SetFileRefKey(const HBAbstractKey& key)
{
    if (key == KLocalToFile)
        SetMemberData(KFileReferences, nullptr, 0);
    else
        SetMemberData(KFileReferences, key);
}

bool DBTable::IsShadowTable()
{
    HBKey<8> fileRef;
    GetFileRefKey(fileRef);
    return fileRef != KLocalToFile;
}

RefCountedObjPtr<DBTableIdentity> DBTable::GetTableIdentity()
{
    HBKey<8> fileRef;
    GetFileRefKey(fileRef);
    if (fileRef == KLocalToFile)
        return RefCountedObjPtr<DBTableIdentity>(new QuillbaseTableIdentity(KLocalToFile, GetKey()));
    // The identity of an external table is its data source's; none is reachable from here yet.
    return RefCountedObjPtr<DBTableIdentity>();
}

Error DBTable::ValidateName(const unistring& name)
{
    if (Error error = NameHasLeadingTrailingSpaces(name)) return error;
    Error result = BasicValidateName(name);
    if (result && result != kErrNameSpaces) return result;
    DBTableCatalog* catalog = GetTableCatalog();
    if (catalog != nullptr && !static_cast<M_DBNameList&>(*catalog).IsNameUnique(name, GetKey()))
        return Error(kErrNameTaken);
    DBTableAliasCatalog* aliases = nullptr;
    if (catalog != nullptr) aliases = DBSchemaServices::Get().GetTableAliasCatalog(catalog->GetSchema(), GetFileUser());
    if (!DBSchemaServices::Get().IsUsableTableName(name, aliases)) return Error(kErrNameSpaces);
    return result;
}

Error DBTable::DoDeleteProcessing(InteractiveErrorHandler*)
{
    if (IsTempTableKey(GetKey())) return Error(kErrTempTableKey);
    DBSchema* schema = GetSchemaPtr();
    if (schema == nullptr) return Error(kErrNoSchema);
    DBSchemaServices::Get().AbortFieldCatalog(schema, GetFileUser(), GetKey());
    return Error();
}

Error DBTable::DoCommitProcessing(InteractiveErrorHandler*)
{
    if (IsTempTableKey(GetKey())) return Error(kErrTempTableKey);
    if (!IsNew() || IsShadowTable()) return Error();
    DBTableCatalog* catalog = GetTableCatalog();
    DBTableAliasCatalog* aliases =
        catalog != nullptr ? DBSchemaServices::Get().GetTableAliasCatalog(catalog->GetSchema(), GetFileUser()) : nullptr;
    if (aliases == nullptr) return Error(kErrNoSchema);
    if (Error error = aliases->Open(false)) return error;
    // The new table's first occurrence, named like the table when that name is free.
    DBTableAlias alias(*aliases, HBKey<3>(KUnknown));
    if (Error error = alias.Create(KLocalToFile, GetKey(), HBKey<2>())) return error;
    const unistring name = GetName();
    Error named = alias.SetName(name);
    if (named == kErrNameTaken) {
        unistring unique = name;
        DBCatalogUniqueName maker(static_cast<uint16_t>(DBCatalog::kMaxNameLen), aliases, nullptr);
        maker.MakeName(unique, false, true);
        named = alias.SetName(unique);
    }
    if (named && named != kErrNameSpaces) {
        alias.Abort();
        return Error();
    }
    return alias.Commit(true, nullptr);
}

bool DBTable::DoRecover(Task& task, RecoverInfo& info)
{
    const uint32_t before = info.fRepairedCount;
    bool changed = DBSchemaMember::DoRecover(task, info);
    bool present = false;
    if (DBTableCatalog* catalog = GetTableCatalog()) {
        HBPosition root;
        if (catalog->GetRootPosition(root, GetAccessMode(), nullptr)) present = root.Get(GetKey()) != HBPosition::kAbsent;
    }
    if (!present) {
        info.Log(DBTableCatalog::kMsgTableNodeMissing, DBTableCatalog::kCodeTableNodeMissing, {GetName()});
        Delete(nullptr);
        changed = true;
    } else if (DBTableCatalog* catalog = GetTableCatalog()) {
        changed = RecoverName(info, catalog) || changed;
    }
    if (changed && info.fRepairedCount == before) ++info.fRepairedCount;
    return changed;
}

// ---------------------------------------------------------------------------------------------
// DBTableFilter

DBTableFilter::DBTableFilter(DBCatalog& catalog, const HBAbstractKey& fileRefKey)
    : DBMemberFilter(catalog), fFileRefKey(fileRefKey)
{
}

bool DBTableFilter::MemberSatisfiesFilter(const HBAbstractKey& key)
{
    DBTable table(static_cast<DBTableCatalog&>(fCatalog), key);
    HBKey<8> fileRef;
    table.GetFileRefKey(fileRef);
    return fileRef == fFileRefKey;
}

// ---------------------------------------------------------------------------------------------
// DBTableCatalog

DBTableCatalog::DBTableCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KTableCatalog, kTableCatalogFlags, schema),
      M_DBNameList(static_cast<DBCatalog&>(*this)), M_DBCustomList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBTableCatalog::~DBTableCatalog()
{
    ReleasePending();
}

QB_XML_Result* DBTableCatalog::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTableCatalog::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

void DBTableCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KTableCatalog;
}

bool DBTableCatalog::IsValidTableKey(const HBAbstractKey& key)
{
    return key == HBKey<3>(KUnknown) || IsBaseTableKey(key);
}

bool DBTableCatalog::ValidateMemberKey(const HBAbstractKey& key) const
{
    return IsValidTableKey(key);
}

DBCatalogMember* DBTableCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBTable(*this, key);
}

DBCatalog::DBMemberIterator* DBTableCatalog::MakeIterator(OrderingID id)
{
    return MakeTableIterator(id, HBKey<2>());
}

DBCatalog::DBMemberIterator* DBTableCatalog::MakeTableIterator(OrderingID id, const HBAbstractKey& fileRefKey)
{
    DBMemberIterator* iterator = nullptr;
    switch (id) {
    case kOrderKey: iterator = new DBKeyIterator<DBTableCatalog, DBTable>(*this); break;
    case kOrderName: iterator = new DBNameIterator<DBTableCatalog, DBTable>(*this); break;
    case kOrderCustom: iterator = new DBCustomOrderIterator<DBTableCatalog, DBTable>(*this); break;
    default: return nullptr;
    }
    if (!fileRefKey.IsEmpty()) {
        iterator->AddFilter(new DBTableFilter(*this, fileRefKey));
        iterator->Reset(DBMemberIterator::kBeginning);
    }
    return iterator;
}

bool DBTableCatalog::HasAccessToMember(const HBAbstractKey& key) const
{
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser == nullptr || fileUser->HasGlobalAccess()) return true;
    return DBSchemaServices::Get().HasAnyTableAccess(*fileUser, key);
}

bool DBTableCatalog::TableExists(const HBAbstractKey& table)
{
    if (IsTempTableKey(table)) return DBSchemaServices::Get().TempTableExists(GetFileUser(), table);
    return MemberExists(table);
}

Error DBTableCatalog::GenerateMemberKey(HBAbstractKey& key)
{
    if (!key.IsEmpty()) return Error();
    if (!IsOpen()) return Error();
    DBHeldPosition data(*this);
    DBHeldPosition items(*this);
    if (!data.Setup(KIndex) || !items.Setup(KItems)) return Error();
    const uint64_t last = sLastTableKey.load(std::memory_order_relaxed);
    HBKey<16> stored;
    uint64_t counter = last;
    // A counter that is no table key (absent, damaged, or the unknown key) restarts the range.
    if (data->Get(HBKey<3>(KSerNum), stored, 0) == HBPosition::kValue && IsOrdinaryTableKey(stored))
        counter = stored.GetSerialKeyValue();
    const uint64_t start = counter;
    Error result;
    for (;;) {
        if (counter >= last) counter = kFirstTableKey;
        ++counter;
        if (counter == start) {
            result = Error(kErrKeysExhausted);
            break;
        }
        const HBSerialKey<5> candidate(counter);
        if (items->Get(candidate) == HBPosition::kAbsent) {
            key = candidate;
            break;
        }
    }
    data->Put(HBKey<3>(KSerNum), HBSerialKey<5>(counter));
    SetTouched();
    return result;
}

void DBTableCatalog::CompareWithCommitted(std::vector<HBSerialKey<5>>& removed, std::vector<HBSerialKey<5>>& added)
{
    removed.clear();
    added.clear();
    std::vector<HBSerialKey<5>> mine, committed;
    auto collect = [](DBCatalog& catalog, std::vector<HBSerialKey<5>>& keys) {
        DBHeldPosition items(catalog);
        if (!items.Setup(KItems)) return;
        items->GetBegin();
        HBKey<255> key;
        BlobProxy nothing;
        while (items->GetNext(key, nothing) != HBPosition::kAbsent)
            if (IsBaseTableKey(key)) keys.emplace_back(key);
    };
    collect(*this, mine);
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser != nullptr) {
        DBTableCatalog view(*fileUser);
        collect(view, committed);
    }
    std::set_difference(committed.begin(), committed.end(), mine.begin(), mine.end(), std::back_inserter(removed));
    std::set_difference(mine.begin(), mine.end(), committed.begin(), committed.end(), std::back_inserter(added));
}

Error DBTableCatalog::Validate(InteractiveErrorHandler*)
{
    if (fSchema == nullptr) return Error();
    std::vector<HBSerialKey<5>> removed, added;
    CompareWithCommitted(removed, added);
    for (const HBSerialKey<5>& table : removed) {
        auto it = std::find_if(fPending.begin(), fPending.end(),
                               [&](const PendingDeletion& pending) { return pending.fTable == table; });
        if (it != fPending.end() && it->fTableLocked) continue;
        if (Error error = DBSchemaServices::Get().GrabTableLock(fSchema, GetFileUser(), table)) return error;
        if (it == fPending.end()) it = fPending.insert(fPending.end(), PendingDeletion{table});
        it->fTableLocked = true;
    }
    return Error();
}

Error DBTableCatalog::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = Validate(handler)) {
        ReleasePending();
        return error;
    }
    if (fSchema == nullptr) return Error(DBTable::kErrNoSchema);
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser == nullptr) return Error(DBTable::kErrNoSchema);
    std::vector<HBSerialKey<5>> removed, added;
    CompareWithCommitted(removed, added);
    for (const HBSerialKey<5>& table : added) (void)DBSchemaServices::Get().CreateFieldCatalog(fSchema, fileUser, table);
    // Every removed table is locked before anything is committed: a refused lock fails the whole
    // commit with the first error, so no table disappears while its records stay behind.
    for (const HBSerialKey<5>& table : removed) {
        auto it = std::find_if(fPending.begin(), fPending.end(),
                               [&](const PendingDeletion& pending) { return pending.fTable == table; });
        if (it == fPending.end()) it = fPending.insert(fPending.end(), PendingDeletion{table});
        if (it->fLockedForDeletion) continue;
        uint64_t identifier = 0;
        if (Error error = DBSchemaServices::Get().LockTableForDeletion(*fileUser, table, identifier)) {
            ReleasePending();
            return error;
        }
        it->fLockedForDeletion = true;
        it->fIdentifier = identifier;
    }
    return Error();
}

Error DBTableCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler)
{
    if (!IsOpen()) return Error();
    const Error result = DBSchemaCatalog::Commit(abortOnError, handler);
    const DBFileUser* fileUser = GetFileUser();
    if (!result && fileUser != nullptr) {
        DBSchemaServices& services = DBSchemaServices::Get();
        for (PendingDeletion& pending : fPending) {
            if (!pending.fLockedForDeletion) continue;
            // Record deletion errors leave the records to recovery; the table itself is gone.
            (void)services.DeleteTableRecords(*fileUser, pending.fTable, pending.fIdentifier);
            services.UnlockTableForDeletion(*fileUser, pending.fTable);
            pending.fLockedForDeletion = false;
            services.NotifyTableDeleted(*fileUser, pending.fTable);
            services.DeleteDependencyTable(fileUser, pending.fTable);
        }
    }
    ReleasePending();
    return result;
}

void DBTableCatalog::Abort()
{
    ReleasePending();
    DBSchemaCatalog::Abort();
}

void DBTableCatalog::ReleasePending()
{
    if (fPending.empty()) return;
    DBSchemaServices& services = DBSchemaServices::Get();
    const DBFileUser* fileUser = GetFileUser();
    for (PendingDeletion& pending : fPending) {
        if (pending.fLockedForDeletion && fileUser != nullptr) services.UnlockTableForDeletion(*fileUser, pending.fTable);
        if (pending.fTableLocked) services.ReleaseTableLock(fSchema, fileUser, pending.fTable);
    }
    fPending.clear();
}

bool DBTableCatalog::DoRecover(Task& task, RecoverInfo& info)
{
    const uint32_t before = info.fRepairedCount;
    bool repaired = DBSchemaCatalog::DoRecover(task, info);
    bool added = false;
    HBPosition root;
    if (GetRootPosition(root, GetAccessMode(), GetBundle())) {
        // Table nodes under the file root that the catalog lost come back as members.
        std::vector<HBSerialKey<5>> orphans;
        HBSerialKey<5> key(kFirstTableKey);
        root.Get(key);
        BlobProxy nothing;
        HBKey<255> child;
        while (root.GetNext(child, nothing) != HBPosition::kAbsent) {
            if (!IsBaseTableKey(child)) {
                if (!child.IsValidSerialKey() || child.GetSerialKeyValue() > kLastTableKey) break;
                continue;
            }
            if (!MemberExists(child)) orphans.emplace_back(child);
        }
        root.Disassociate();
        for (const HBSerialKey<5>& orphan : orphans) {
            DBTable table(*this, HBKey<3>(KUnknown));
            if (table.Create(&orphan)) continue;
            table.DoRecover(task, info);
            info.Log(kMsgTableAdded, kCodeTableAdded, {table.GetName()});
            if (!table.Commit(true, nullptr)) added = true;
        }
    }
    if (added && info.fRepairedCount == before) ++info.fRepairedCount;
    return repaired || added;
}

} // namespace Vireo
