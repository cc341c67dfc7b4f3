// The table occurrence catalog and the relationships graph's path table.
#include "Vireo/DBEngine/Schema/DBTableAliasCatalog.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBHeldPosition.h"
#include "Vireo/DBEngine/Schema/DBSchemaServices.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/DBEngine/Session/DBSession.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace Vireo {

namespace {

using KeyBytes = std::string;

KeyBytes BytesOf(const HBAbstractKey& key)
{
    return KeyBytes(reinterpret_cast<const char*>(key.Bytes()), key.Size());
}

HBKey<16> KeyOf(const KeyBytes& bytes)
{
    HBKey<16> key;
    key = reinterpret_cast<const unsigned char*>(bytes.data());
    return key;
}

void PutFloat(std::string& out, double value)
{
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

void PutUInt32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A bounds-checked reader of a definition record.
class RecordReader
{
public:
    RecordReader(const unsigned char* bytes, size_t length) : fBytes(bytes), fLength(length) {}
    bool Key(HBAbstractKey& key)
    {
        if (fOffset >= fLength) return false;
        const unsigned count = fBytes[fOffset];
        if (count >= 6 || fOffset + 1 + count > fLength) return false;
        unsigned char raw[6] = {static_cast<unsigned char>(count)};
        std::memcpy(raw + 1, fBytes + fOffset + 1, count);
        if (!HBAbstractKey::IsValid(raw)) return false;
        key = raw;
        fOffset += 1 + count;
        return true;
    }
    bool UInt32(uint32_t& value)
    {
        if (fOffset + 4 > fLength) return false;
        value = (uint32_t(fBytes[fOffset]) << 24) | (uint32_t(fBytes[fOffset + 1]) << 16) |
                (uint32_t(fBytes[fOffset + 2]) << 8) | uint32_t(fBytes[fOffset + 3]);
        fOffset += 4;
        return true;
    }
    bool Float(double& value)
    {
        uint32_t bits = 0;
        if (!UInt32(bits)) return false;
        float f = 0;
        std::memcpy(&f, &bits, 4);
        value = f;
        return true;
    }

private:
    const unsigned char* fBytes;
    size_t fLength;
    size_t fOffset = 0;
};

// The entries (other occurrence -> relationship) below one node of the path table.
using PathEntries = std::map<KeyBytes, KeyBytes>;

PathEntries ReadPathNode(HBPosition& table, const HBAbstractKey& node)
{
    PathEntries entries;
    HBPosition below;
    if (below.GetAnchor(table, node) != HBPosition::kNode) return entries;
    below.GetBegin();
    HBKey<255> key;
    HBKey<16> value;
    unsigned kind;
    while ((kind = below.GetNext(key, value, 0)) != HBPosition::kAbsent) {
        if (kind == HBPosition::kValue) entries[BytesOf(key)] = BytesOf(value);
    }
    return entries;
}

HBKey<40> PathKey(const HBAbstractKey& from, const HBAbstractKey& to)
{
    HBKey<40> key;
    key.Concat(from, to);
    return key;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Definition

DBTableAlias::Definition::Definition() : fBaseFile(KLocalToFile), fBaseTable(HBKey<3>(KUnknown)) {}

bool DBTableAlias::Definition::operator==(const Definition& other) const
{
    return fBaseFile == other.fBaseFile && fBaseTable == other.fBaseTable && fLeft == other.fLeft &&
           fTop == other.fTop && fWidth == other.fWidth && fHeight == other.fHeight &&
           fFieldListHeight == other.fFieldListHeight && fViewState == other.fViewState && fColor == other.fColor;
}

std::string DBTableAlias::Definition::Write() const
{
    std::string out;
    out.append(reinterpret_cast<const char*>(fBaseFile.Bytes()), fBaseFile.Size());
    out.append(reinterpret_cast<const char*>(fBaseTable.Bytes()), fBaseTable.Size());
    PutFloat(out, fLeft);
    PutFloat(out, fTop);
    PutFloat(out, fWidth);
    PutFloat(out, fHeight);
    PutUInt32(out, fFieldListHeight);
    PutUInt32(out, fViewState);
    PutUInt32(out, fColor);
    return out;
}

bool DBTableAlias::Definition::Read(const void* bytes, size_t length)
{
    Definition read;
    RecordReader reader(static_cast<const unsigned char*>(bytes), length);
    const bool ok = reader.Key(read.fBaseFile) && reader.Key(read.fBaseTable) && reader.Float(read.fLeft) &&
                    reader.Float(read.fTop) && reader.Float(read.fWidth) && reader.Float(read.fHeight) &&
                    reader.UInt32(read.fFieldListHeight) && reader.UInt32(read.fViewState) &&
                    reader.UInt32(read.fColor);
    *this = ok ? read : Definition();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// DBTableAlias

DBTableAlias::DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key)
{
    SetKey(key);
}

DBTableAlias::DBTableAlias(DBFileUser& fileUser, const HBAbstractKey& key)
    : DBTableAlias(fileUser.GetTableAliasCatalog(), key)
{
}

DBTableAlias::~DBTableAlias() = default;

DBTableAliasCatalog* DBTableAlias::GetTableAliasCatalog() const
{
    return static_cast<DBTableAliasCatalog*>(GetCatalog());
}

bool DBTableAlias::IsBaseTable(const HBAbstractKey& key)
{
    return DBTableCatalog::IsValidTableKey(key);
}

void DBTableAlias::SetKey(const HBAbstractKey& key)
{
    DBSchemaMember::SetKey(key);
    if (!IsTableAliasKey(key)) {
        // An occurrence made on a base-table key stands for that table itself.
        fDefinition = Definition();
        fDefinition.fBaseTable = key;
        if (IsBaseTableKey(key) && GetFileUser() != nullptr) {
            DBTable table(const_cast<DBFileUser&>(*GetFileUser()), key);
            table.GetFileRefKey(fDefinition.fBaseFile);
        }
        fDefinitionLoaded = true;
    }
}

QB_XML_Result* DBTableAlias::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTableAlias::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTableAlias::CallSerializeToXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

QB_XML_Result* DBTableAlias::CallDeserializeFromXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

void DBTableAlias::ClearCachedData()
{
    DBSchemaMember::ClearCachedData();
    if (IsTableAliasKey(GetKey())) fDefinitionLoaded = false;
}

Error DBTableAlias::Create(const HBAbstractKey* key)
{
    fDefinitionLoaded = false;
    return DBSchemaMember::Create(key);
}

Error DBTableAlias::Create(const HBAbstractKey& baseFile, const HBAbstractKey& baseTable, const HBAbstractKey& key)
{
    if (Error error = Create(key.IsEmpty() ? nullptr : &key)) return error;
    SetBaseTableKey(baseTable);
    SetBaseTableFile(baseFile);
    return Error();
}

const DBTableAlias::Definition& DBTableAlias::GetDefinition()
{
    if (fDefinitionLoaded) return fDefinition;
    fDefinition = Definition();
    if (!IsTempTableKey(GetKey())) {
        DBTableAliasCatalog* catalog = GetTableAliasCatalog();
        if (catalog == nullptr || !catalog->GetCachedDefinition(GetKey(), fDefinition)) {
            unsigned char bytes[kMaxDefinitionBytes];
            uint32_t length = 0;
            if (GetMemberData(KType, bytes, length, kMaxDefinitionBytes))
                fDefinition.Read(bytes, length);
            else
                fDefinition = Definition();
            if (catalog != nullptr && !catalog->IsOpen()) catalog->CacheDefinition(GetKey(), fDefinition);
        }
    }
    fDefinitionLoaded = true;
    return fDefinition;
}

void DBTableAlias::PutDefinition(const Definition& definition)
{
    if (!IsOpen()) return;
    const std::string bytes = definition.Write();
    SetMemberData(KType, bytes.data(), static_cast<uint32_t>(bytes.size()));
    fDefinition = definition;
    fDefinitionLoaded = true;
    SetTouched();
    if (DBTableAliasCatalog* catalog = GetTableAliasCatalog()) catalog->DropCachedDefinition(GetKey());
}

void DBTableAlias::SetBaseTableKey(const HBAbstractKey& table)
{
    if (!IsOpen()) return;
    Definition definition = GetDefinition();
    definition.fBaseTable = table;
    PutDefinition(definition);
}

void DBTableAlias::SetBaseTableFile(const HBAbstractKey& file)
{
    if (!IsOpen()) return;
    Definition definition = GetDefinition();
    definition.fBaseFile = file;
    PutDefinition(definition);
}

void DBTableAlias::SetViewAttributes(double left, double top, double width, double height, uint32_t fieldListHeight,
                                     uint32_t viewState, uint32_t color)
{
    if (!IsOpen()) return;
    Definition definition = GetDefinition();
    definition.fLeft = left;
    definition.fTop = top;
    definition.fWidth = width;
    definition.fHeight = height;
    definition.fFieldListHeight = fieldListHeight;
    definition.fViewState = viewState;
    definition.fColor = color;
    PutDefinition(definition);
}

unistring DBTableAlias::GetName()
{
    if (IsTempTableKey(GetKey())) return unistring();
    return DBSchemaMember::GetName();
}

Error DBTableAlias::SetName(const unistring& name)
{
    if (IsTempTableKey(GetKey())) return Error(kErrTempTableKey);
    return DBSchemaMember::SetName(name);
}

Error DBTableAlias::ValidateName(const unistring& name)
{
    if (Error error = NameHasLeadingTrailingSpaces(name)) return error;
    Error result = BasicValidateName(name);
    if (result && result != kErrNameSpaces) return result;
    DBTableAliasCatalog* catalog = GetTableAliasCatalog();
    if (catalog != nullptr && !static_cast<M_DBNameList&>(*catalog).IsNameUnique(name, GetKey()))
        return Error(kErrNameTaken);
    if (!DBSchemaServices::Get().IsUsableTableName(name, catalog)) return Error(kErrNameSpaces);
    return result;
}

Error DBTableAlias::Validate(InteractiveErrorHandler*)
{
    if (IsTempTableKey(GetKey()) || IsTempTableKey(GetDefinition().fBaseTable)) return Error(kErrTempTableKey);
    return Error();
}

Error DBTableAlias::Delete(InteractiveErrorHandler* handler)
{
    const HBSerialKey<5> key(GetKey());
    Error error = DBSchemaMember::Delete(handler);
    if (DBTableAliasCatalog* catalog = GetTableAliasCatalog()) catalog->DropCachedDefinition(key);
    return error;
}

Error DBTableAlias::DoDeleteProcessing(InteractiveErrorHandler*)
{
    if (HasRelated()) return Error(kErrHasLinks);
    DBSchemaServices::Get().DeleteDependencyTable(GetFileUser(), GetKey());
    return Error();
}

Error DBTableAlias::DoCommitProcessing(InteractiveErrorHandler*)
{
    return Error();
}

DBFileUser* DBTableAlias::GetBaseTableFile()
{
    const DBFileUser* own = GetFileUser();
    if (own == nullptr) return nullptr;
    DBFileUser* self = const_cast<DBFileUser*>(own);
    const Definition& definition = GetDefinition();
    if (definition.fBaseFile == KLocalToFile) return self;
    if (definition.fBaseTable != HBKey<3>(KUnknown)) {
        if (DBFileUser* other = DBSchemaServices::Get().ResolveFileReference(*own, definition.fBaseFile)) return other;
    }
    DBSession* session = own->GetSession();
    return session != nullptr ? session->GetNullFileUser() : nullptr;
}

bool DBTableAlias::IsForeignTable(bool noOpen)
{
    const Definition& definition = GetDefinition();
    if (definition.fBaseFile == KLocalToFile) return false;
    const DBFileUser* own = GetFileUser();
    if (own == nullptr) return false;
    const bool foreign = DBSchemaServices::Get().IsForeignFileReference(*own, definition.fBaseFile);
    (void)noOpen;
    return foreign;
}

bool DBTableAlias::HasCascade()
{
    DBHeldPosition links(*this);
    if (!links.SetupData(KRelations, false)) return false;
    links->GetBegin();
    HBKey<255> other;
    HBKey<16> relation;
    DBSchemaServices& services = DBSchemaServices::Get();
    while (links->GetNext(other, relation, 0) != HBPosition::kAbsent) {
        HBKey<16> left, right;
        if (!services.GetRelationTables(GetFileUser(), relation, left, right)) continue;
        if (services.GetRelationOption(GetFileUser(), relation, left == GetKey() ? 1 : 2)) return true;
    }
    return false;
}

void DBTableAlias::AddLink(const HBAbstractKey& other, const HBAbstractKey& relation)
{
    DBHeldPosition links(*this);
    if (!links.SetupData(KRelations, true)) return;
    links->Put(other, relation);
    SetTouched();
}

bool DBTableAlias::DeleteLink(const HBAbstractKey& other)
{
    DBHeldPosition links(*this);
    if (!links.SetupData(KRelations, false)) return false;
    const bool deleted = links->Delete(other);
    if (deleted) SetTouched();
    return deleted;
}

bool DBTableAlias::HasRelated()
{
    DBHeldPosition links(*this);
    if (!links.SetupData(KRelations, false)) return false;
    links->GetBegin();
    HBKey<255> other;
    BlobProxy nothing;
    return links->GetNext(other, nothing) != HBPosition::kAbsent;
}

bool DBTableAlias::IsRelated(const HBAbstractKey& other)
{
    HBKey<16> relation;
    return GetLink(other, relation);
}

bool DBTableAlias::GetLink(const HBAbstractKey& other, HBAbstractKey& relation)
{
    relation.Clear();
    DBHeldPosition links(*this);
    if (!links.SetupData(KRelations, false)) return false;
    return links->Get(other, relation, 0) == HBPosition::kValue;
}

bool DBTableAlias::DoRecover(Task& task, RecoverInfo& info)
{
    const uint32_t before = info.fRepairedCount;
    bool changed = DBSchemaMember::DoRecover(task, info);
    DBTableAliasCatalog* catalog = GetTableAliasCatalog();
    if (catalog != nullptr) changed = RecoverName(info, catalog) || changed;
    // Links to nothing go: a bad key, a bad relationship key, a lost occurrence or relationship.
    std::vector<HBKey<255>> bad;
    {
        DBHeldPosition links(*this);
        if (links.SetupData(KRelations, false)) {
            links->GetBegin();
            HBKey<255> other;
            HBKey<16> relation;
            while (links->GetNext(other, relation, 0) != HBPosition::kAbsent) {
                HBKey<16> left, right;
                if (!IsTableAliasKey(other) || !relation.IsValidSerialKey() ||
                    (catalog != nullptr && !catalog->MemberExists(other)) ||
                    !DBSchemaServices::Get().GetRelationTables(GetFileUser(), relation, left, right))
                    bad.push_back(other);
            }
        }
    }
    for (const HBKey<255>& other : bad) changed = DeleteLink(other) || changed;
    if (changed && info.fRepairedCount == before) ++info.fRepairedCount;
    return changed;
}

// ---------------------------------------------------------------------------------------------
// DBTableAliasCatalog

DBTableAliasCatalog::DBTableAliasCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KTableAliasCatalog, kTableAliasCatalogFlags, schema),
      M_DBNameList(static_cast<DBCatalog&>(*this)), M_DBCustomList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBTableAliasCatalog::~DBTableAliasCatalog() = default;

bool DBTableAliasCatalog::IsTableAliasKey(const HBAbstractKey& key)
{
    return Vireo::IsTableAliasKey(key);
}

QB_XML_Result* DBTableAliasCatalog::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTableAliasCatalog::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBTableAliasCatalog::CallSerializeToXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*)
{
    return nullptr;
}

QB_XML_Result* DBTableAliasCatalog::CallDeserializeFromXML(QB_XML_Results&, QB_XML_Result*,
                                                           ObjectTransferServicesBase*)
{
    return nullptr;
}

void DBTableAliasCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KTableAliasCatalog;
}

bool DBTableAliasCatalog::ValidateMemberKey(const HBAbstractKey& key) const
{
    return Vireo::IsTableAliasKey(key);
}

DBCatalogMember* DBTableAliasCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBTableAlias(*this, key);
}

DBCatalog::DBMemberIterator* DBTableAliasCatalog::MakeIterator(OrderingID id)
{
    switch (id) {
    case kOrderKey: return new DBKeyIterator<DBTableAliasCatalog, DBTableAlias>(*this);
    case kOrderName: return new DBNameIterator<DBTableAliasCatalog, DBTableAlias>(*this);
    case kOrderCustom: return new DBCustomOrderIterator<DBTableAliasCatalog, DBTableAlias>(*this);
    default: return nullptr;
    }
}

void DBTableAliasCatalog::ClearCachedData()
{
    {
        std::lock_guard<LongWaitMutex> guard(fCacheMutex);
        fDefinitions.clear();
    }
    DBSchemaCatalog::ClearCachedData();
}

void DBTableAliasCatalog::ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member)
{
    DropCachedDefinition(key);
    DBSchemaCatalog::ClearCachedData(key, member);
}

bool DBTableAliasCatalog::GetCachedDefinition(const HBAbstractKey& key, DBTableAlias::Definition& definition)
{
    std::lock_guard<LongWaitMutex> guard(fCacheMutex);
    auto it = fDefinitions.find(BytesOf(key));
    if (it == fDefinitions.end()) return false;
    definition = it->second;
    return true;
}

void DBTableAliasCatalog::CacheDefinition(const HBAbstractKey& key, const DBTableAlias::Definition& definition)
{
    std::lock_guard<LongWaitMutex> guard(fCacheMutex);
    fDefinitions[BytesOf(key)] = definition;
}

void DBTableAliasCatalog::DropCachedDefinition(const HBAbstractKey& key)
{
    std::lock_guard<LongWaitMutex> guard(fCacheMutex);
    fDefinitions.erase(BytesOf(key));
}

bool DBTableAliasCatalog::HasAccessToMember(const HBAbstractKey& key) const
{
    auto* self = const_cast<DBTableAliasCatalog*>(this);
    const DBFileUser* own = GetFileUser();
    if (own == nullptr) return true;
    DBSchemaServices& services = DBSchemaServices::Get();
    if (fSchema != nullptr) {
        DBTableAlias alias(*self, key);
        DBFileUser* base = alias.GetBaseTableFile();
        if (base == nullptr) return false;
        if (base->HasGlobalAccess()) return true;
        return services.HasAnyTableAccess(*base, alias.GetDefinition().fBaseTable);
    }
    if (own->HasGlobalAccess()) return true;
    return services.HasAnyTableAccess(*own, key);
}

Error DBTableAliasCatalog::GenerateMemberKey(HBAbstractKey& key)
{
    if (!IsOpen()) return Error();
    DBHeldPosition data(*this);
    DBHeldPosition items(*this);
    if (!data.Setup(KIndex) || !items.Setup(KItems)) return Error();
    uint64_t stored = kFirstTableAliasKey;
    HBKey<16> counter;
    if (data->Get(HBKey<3>(KSerNum), counter, 0) == HBPosition::kValue && Vireo::IsTableAliasKey(counter) &&
        counter.Length() <= 5)
        stored = counter.GetSerialKeyValue();
    uint64_t value = stored;
    // A caller's key is issued when it is free.
    if (!key.IsEmpty() && Vireo::IsTableAliasKey(key)) value = key.GetSerialKeyValue() - 1;
    const uint64_t start = value;
    Error result;
    uint64_t issued = 0;
    for (;;) {
        if (value >= kLastTableAliasKey) value = kFirstTableAliasKey;
        ++value;
        if (value == start) {
            result = Error(kErrKeysExhausted);
            break;
        }
        const HBSerialKey<5> candidate(value);
        if (items->Get(candidate) == HBPosition::kAbsent) {
            key = candidate;
            issued = value;
            break;
        }
    }
    // The counter only ever rises, so a key handed out once is not handed out again by it.
    if (!result && stored < issued) data->Put(HBKey<3>(KSerNum), HBSerialKey<5>(issued));
    SetTouched();
    return result;
}

Error DBTableAliasCatalog::DoCommitProcessing(InteractiveErrorHandler*)
{
    DBSchemaServices::Get().RebuildDependencies(fSchema, GetFileUser());
    return Error();
}

void DBTableAliasCatalog::GetFirstTableAliasKey(const DBFileUser& fileUser, const HBAbstractKey& table,
                                                HBAbstractKey& alias)
{
    alias = HBKey<3>(KUnknown);
    DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(*this);
    while (it.Next(1)) {
        DBTableAlias* current = it.Current();
        if (current == nullptr) continue;
        if (current->GetDefinition().fBaseTable == table && current->GetBaseTableFile() == &fileUser) {
            alias = current->GetKey();
            return;
        }
    }
}

void DBTableAliasCatalog::GetAllLocalTableAliases(const HBAbstractKey& table, std::vector<HBSerialKey<5>>& aliases)
{
    HBKey<8> fileRef(KLocalToFile);
    if (const DBFileUser* own = GetFileUser()) {
        DBTable base(const_cast<DBFileUser&>(*own), table);
        base.GetFileRefKey(fileRef);
    }
    DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(*this);
    while (it.Next(1)) {
        DBTableAlias* current = it.Current();
        if (current == nullptr) continue;
        const DBTableAlias::Definition& definition = current->GetDefinition();
        if (definition.fBaseTable == table && definition.fBaseFile == fileRef) aliases.emplace_back(current->GetKey());
    }
}

DBFileUser* DBTableAliasCatalog::GetBaseFileUser(const HBAbstractKey& key)
{
    if (!Vireo::IsTableAliasKey(key)) return const_cast<DBFileUser*>(GetFileUser());
    DBTableAlias alias(*this, key);
    return alias.GetBaseTableFile();
}

void DBTableAliasCatalog::GetBaseTableKey(const HBAbstractKey& key, HBAbstractKey& table)
{
    if (!Vireo::IsTableAliasKey(key)) {
        table = key;
        return;
    }
    DBTableAlias alias(*this, key);
    table = alias.GetDefinition().fBaseTable;
}

bool DBTableAliasCatalog::GetNextRelation(const HBAbstractKey& from, const HBAbstractKey& to, HBAbstractKey& relation)
{
    relation.Clear();
    DBHeldPosition table(*this);
    if (!table.SetupData(KGlobal, false)) return false;
    return table->Get(PathKey(from, to), relation, 0) == HBPosition::kValue;
}

bool DBTableAliasCatalog::GetRelatedTableList(const HBAbstractKey& from, const HBAbstractKey& to,
                                              std::vector<HBSerialKey<5>>& list)
{
    if (from == to) {
        if (!MemberExists(from)) return false;
        list.emplace_back(from);
        return true;
    }
    const size_t start = list.size();
    DBHeldPosition table(*this);
    if (!table.SetupData(KGlobal, false)) return false;
    // Every step reaches an occurrence not seen before, so damaged data (a cycle, a
    // relationship that does not touch the occurrence) ends the walk instead of looping.
    std::set<KeyBytes> seen;
    HBSerialKey<5> current(from);
    DBSchemaServices& services = DBSchemaServices::Get();
    while (current != to) {
        HBKey<16> relation;
        HBKey<16> left, right;
        if (!seen.insert(BytesOf(current)).second ||
            table->Get(PathKey(current, to), relation, 0) != HBPosition::kValue ||
            !services.GetRelationTables(GetFileUser(), relation, left, right) ||
            (left != current && right != current)) {
            list.resize(start);
            return false;
        }
        list.push_back(current);
        current = HBSerialKey<5>(left == current ? right : left);
    }
    list.push_back(current);
    return true;
}

Error DBTableAliasCatalog::ConnectAliases(const HBAbstractKey& first, const HBAbstractKey& second,
                                          const HBAbstractKey& relation)
{
    if (Error error = Open(false)) return error;
    const HBKey<3> unknown(KUnknown);
    if (first == unknown || second == unknown) return Error();
    {
        DBTableAlias alias(*this, first);
        if (Error error = alias.Open(false)) return error;
        alias.AddLink(second, relation);
        if (Error error = alias.Commit(true, nullptr)) return error;
        alias.SetKey(second);
        if (Error error = alias.Open(false)) return error;
        alias.AddLink(first, relation);
        if (Error error = alias.Commit(true, nullptr)) return error;
    }
    DBHeldPosition table(*this);
    if (!table.SetupData(KGlobal, true)) return Error(kErrNoPathTable);
    HBPosition& paths = *table;
    const KeyBytes a = BytesOf(first), b = BytesOf(second);
    const PathEntries sideA = ReadPathNode(paths, first);
    const PathEntries sideB = ReadPathNode(paths, second);
    // Everyone on A's side reaches B's side through the way it reached A, and the reverse.
    for (const auto& [x, unused] : sideA) {
        (void)unused;
        HBKey<16> v;
        paths.Get(PathKey(KeyOf(x), first), v, 0);
        paths.Put(PathKey(KeyOf(x), second), v);
        for (const auto& entry : sideB) paths.Put(PathKey(KeyOf(x), KeyOf(entry.first)), v);
    }
    for (const auto& [y, unused] : sideB) {
        (void)unused;
        HBKey<16> v;
        paths.Get(PathKey(KeyOf(y), second), v, 0);
        paths.Put(PathKey(KeyOf(y), first), v);
        for (const auto& entry : sideA) paths.Put(PathKey(KeyOf(y), KeyOf(entry.first)), v);
    }
    paths.Put(PathKey(first, second), relation);
    for (const auto& entry : sideB) paths.Put(PathKey(first, KeyOf(entry.first)), relation);
    paths.Put(PathKey(second, first), relation);
    const PathEntries nowA = ReadPathNode(paths, first);
    for (const auto& entry : nowA) {
        if (entry.first == b || sideB.count(entry.first) != 0) continue;
        paths.Put(PathKey(second, KeyOf(entry.first)), relation);
    }
    (void)a;
    SetTouched();
    return Error();
}

void DBTableAliasCatalog::DisconnectAliases(const HBAbstractKey& first, const HBAbstractKey& second)
{
    const HBKey<3> unknown(KUnknown);
    if (first == unknown || second == unknown) return;
    (void)Open(false);
    {
        DBTableAlias alias(*this, first);
        if (!alias.Open(false)) {
            alias.DeleteLink(second);
            (void)alias.Commit(false, nullptr);
        }
        alias.SetKey(second);
        if (!alias.Open(false)) {
            alias.DeleteLink(first);
            (void)alias.Commit(false, nullptr);
        }
    }
    DBHeldPosition table(*this);
    if (!table.SetupData(KGlobal, false)) return;
    HBPosition& paths = *table;
    HBKey<16> d;
    if (paths.Get(PathKey(first, second), d, 0) != HBPosition::kValue) return;
    const KeyBytes dBytes = BytesOf(d);
    auto cut = [&](const HBAbstractKey& node) {
        for (const auto& [other, value] : ReadPathNode(paths, node))
            if (value == dBytes) paths.Delete(PathKey(node, KeyOf(other)));
    };
    cut(first);
    cut(second);
    // What stays on each side keeps only the entries of its own side.
    auto prune = [&](const HBAbstractKey& root) {
        const PathEntries side = ReadPathNode(paths, root);
        const KeyBytes rootBytes = BytesOf(root);
        for (const auto& [x, unused] : side) {
            (void)unused;
            for (const auto& [y, value] : ReadPathNode(paths, KeyOf(x))) {
                (void)value;
                if (y != rootBytes && side.count(y) == 0) paths.Delete(PathKey(KeyOf(x), KeyOf(y)));
            }
        }
        if (side.empty()) paths.Delete(root);
    };
    prune(first);
    prune(second);
    SetTouched();
}

bool DBTableAliasCatalog::DoRecover(Task& task, RecoverInfo& info)
{
    bool repaired = DBSchemaCatalog::DoRecover(task, info);
    info.Log(kMsgRecoverAliases, 0);
    HBPosition root;
    if (GetRootPosition(root, GetAccessMode(), GetBundle())) {
        // The dependency lists are rebuilt from scratch, the path table from the relationships.
        HBKey<255> dependencies;
        dependencies.Concat(KCatalog, KAliases, KIndex, KDependencies);
        std::vector<HBKey<255>> children;
        HBPosition below;
        if (below.GetAnchor(root, dependencies) == HBPosition::kNode) {
            below.GetBegin();
            HBKey<255> child;
            BlobProxy nothing;
            while (below.GetNext(child, nothing) != HBPosition::kAbsent) children.push_back(child);
        }
        below.Disassociate();
        for (const HBKey<255>& child : children) {
            HBKey<255> version(dependencies);
            version.Append(child);
            version.Append(KDependencyVersion);
            root.Delete(version);
        }
        HBKey<255> pathTable;
        pathTable.Concat(KTableAliasCatalog, KIndex, KGlobal);
        if (root.Delete(pathTable)) repaired = true;
    }
    return repaired;
}

} // namespace Vireo
