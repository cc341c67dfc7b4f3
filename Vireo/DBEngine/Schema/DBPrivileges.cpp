// Privilege sets and their catalog.
#include "Vireo/DBEngine/Schema/DBPrivileges.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Schema/DBUserAccount.h"
#include "Vireo/Support/Crypto.h"

#include <cstring>
#include <memory>

namespace Vireo {

namespace {

const HBKey<4> kOptionsKey(static_cast<unsigned char>(10));
const HBKey<4> kLifetimeKey(static_cast<unsigned char>(12));
const HBKey<4> kMinimumKey(static_cast<unsigned char>(13));
const HBKey<4> kApplicationKey(static_cast<unsigned char>(9));

// The key, below a kind's node, of the kind's own quad: the sub-key 0, which no member's serial
// key takes, first in key order.
const HBAbstractKey& KindQuadKey()
{
    static const HBKey<3> sKey(KBegin);
    return sKey;
}

HBKey<4> CalculationKey(DBAccess::Selector selector)
{
    return HBKey<4>(static_cast<unsigned char>(6 + selector));
}

struct BuiltInSet
{
    const HBAbstractKey* key;
    const char16_t* name;
    uint32_t stringNumber;
};

const BuiltInSet kBuiltInSets[] = {
    {&KIndex, u"[Full Access]", 120},
    {&KType, u"[Data Entry Only]", 122},
    {&KCatalog, u"[Read-Only Access]", 124},
};

const BuiltInSet* FindBuiltIn(const HBAbstractKey& key)
{
    for (const BuiltInSet& set : kBuiltInSets)
        if (key == *set.key) return &set;
    return nullptr;
}

void PutBig16(unsigned char* bytes, uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
}

// Every value path below key 9 (kind quads and member quads), in key order.
void CollectValues(HBPosition& node, const HBAbstractKey& path, std::vector<HBKey<255>>& out, int depth)
{
    if (depth > 8) return;
    for (const HBKey<255>& child : SecurityChildKeys(node, path)) {
        HBKey<255> full(path);
        full.Append(child);
        const unsigned kind = node.Get(full);
        if (kind == HBPosition::kValue)
            out.push_back(full);
        else if (kind == HBPosition::kNode)
            CollectValues(node, full, out, depth + 1);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DBPrivileges

DBPrivileges::DBPrivileges(DBPrivilegesCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBPrivileges::~DBPrivileges()
{
    if (IsOpen()) Abort();
}

DBPrivilegesCatalog& DBPrivileges::Catalog() const
{
    return static_cast<DBPrivilegesCatalog&>(*fCatalog);
}

bool DBPrivileges::IsBuiltIn() const
{
    return FindBuiltIn(fKey) != nullptr;
}

void DBPrivileges::ClearCachedData()
{
    fOptionsCached = false;
    fOptions = 0;
    DBCatalogMember::ClearCachedData();
}

uint16_t DBPrivileges::GetNumber(const HBAbstractKey& key)
{
    unsigned char bytes[2];
    uint32_t length = 0;
    if (!GetMemberData(key, bytes, length, sizeof bytes) || length != 2) return 0;
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void DBPrivileges::SetNumber(const HBAbstractKey& key, uint16_t value)
{
    unsigned char bytes[2];
    PutBig16(bytes, value);
    SetMemberData(key, bytes, 2);
}

uint16_t DBPrivileges::GetFileOptions()
{
    if (!fOptionsCached) {
        fOptions = static_cast<uint16_t>(GetNumber(kOptionsKey) ^ kStoredOptionsXor);
        fOptionsCached = true;
    }
    return fOptions;
}

void DBPrivileges::SetFileOptions(uint16_t options)
{
    if (!IsOpen()) return;
    SetNumber(kOptionsKey, static_cast<uint16_t>(options ^ kStoredOptionsXor));
    fOptionsCached = false;
}

uint16_t DBPrivileges::GetPasswordLifetime()
{
    return GetNumber(kLifetimeKey);
}

void DBPrivileges::SetPasswordLifetime(uint16_t days)
{
    SetNumber(kLifetimeKey, days);
}

uint16_t DBPrivileges::GetMinimumPasswordLength()
{
    return GetNumber(kMinimumKey);
}

void DBPrivileges::SetMinimumPasswordLength(uint16_t length)
{
    SetNumber(kMinimumKey, length);
}

unistring DBPrivileges::GetDescription()
{
    return GetMemberData(KDescription);
}

void DBPrivileges::SetDescription(const unistring& text)
{
    SetMemberData(KDescription, text);
}

void DBPrivileges::GetTableAccess(const HBAbstractKey& tableKey, DBAccess& access)
{
    access.InitMembers();
    if (IsTableAliasKey(tableKey)) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    const HBKey<255> tablePath = SecurityPath({&KItems, &tableKey});
    HBPosition table;
    if (!tableKey.IsEmpty() && node->Get(tablePath) == HBPosition::kNode &&
        table.GetAnchor(*node, tablePath) != HBPosition::kAbsent) {
        access.Load(table);
        table.Disassociate();
    } else {
        access.Load(*node);
    }
}

void DBPrivileges::SetTableAccess(const HBAbstractKey& tableKey, const DBAccess& access)
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    HBPosition target;
    if (tableKey.IsEmpty()) {
        target = *node;
    } else {
        const HBKey<255> tablePath = SecurityPath({&KItems, &tableKey});
        SecurityPutNodes(*node, tablePath);
        if (target.GetAnchor(*node, tablePath) == HBPosition::kAbsent) return;
    }
    access.Save(target);
    for (int i = 0; i < DBAccess::kSelectorCount; ++i) {
        const auto selector = static_cast<DBAccess::Selector>(i);
        if (access.GetLevel(selector) == DBAccess::kRowLimited && !access.GetCalculation(selector).empty())
            target.Put(CalculationKey(selector), access.GetCalculation(selector));
        else
            target.Delete(CalculationKey(selector));
    }
    target.Disassociate();
    fTouched = true;
}

void DBPrivileges::GetDefaultTableAccess(DBAccess& access)
{
    GetTableAccess(HBKey<2>(), access);
}

void DBPrivileges::SetDefaultTableAccess(const DBAccess& access)
{
    SetTableAccess(HBKey<2>(), access);
}

void DBPrivileges::ResetAllTableAccess()
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    for (const HBKey<255>& table : SecurityChildKeys(*node, KItems)) {
        HBPosition below;
        const HBKey<255> path = SecurityPath({&KItems, &table});
        if (below.GetAnchor(*node, path) == HBPosition::kAbsent) continue;
        below.Delete(KType);
        for (int i = 0; i < DBAccess::kSelectorCount; ++i) below.Delete(CalculationKey(static_cast<DBAccess::Selector>(i)));
        const bool empty = SecurityChildKeys(*node, path).empty();
        below.Disassociate();
        if (empty) node->Delete(path);
    }
    fTouched = true;
}

bool DBPrivileges::AllTableAccessDefaulted()
{
    DBNodePosition node(*this);
    if (!node.Setup()) return true;
    for (const HBKey<255>& table : SecurityChildKeys(*node, KItems))
        if (node->Get(SecurityPath({&KItems, &table, &KType})) != HBPosition::kAbsent) return false;
    return true;
}

DBAccessLevel DBPrivileges::GetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey)
{
    DBNodePosition node(*this);
    if (!node.Setup()) return kAccessNone;
    const HBKey<255> tablePath = SecurityPath({&KItems, &tableKey});
    if (node->Get(tablePath) == HBPosition::kNode) {
        std::string byte;
        if (SecurityGetBytes(*node, SecurityPath({&KItems, &tableKey, &KItems, &fieldKey}), byte, 1) &&
            byte.size() == 1)
            return static_cast<DBAccessLevel>(static_cast<unsigned char>(byte[0]));
    }
    DBAccess access;
    GetTableAccess(tableKey, access);
    return access.GetDefaultFieldAccess();
}

void DBPrivileges::SetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, DBAccessLevel level)
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    const unsigned char byte = static_cast<unsigned char>(level);
    SecurityPut(*node, SecurityPath({&KItems, &tableKey, &KItems, &fieldKey}), &byte, 1);
    fTouched = true;
}

void DBPrivileges::ResetAllFieldAccess(const HBAbstractKey& tableKey)
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (node.Setup()) node->Delete(SecurityPath({&KItems, &tableKey, &KItems}));
    fTouched = true;
}

bool DBPrivileges::AllFieldAccessDefaulted()
{
    DBNodePosition node(*this);
    if (!node.Setup()) return true;
    for (const HBKey<255>& table : SecurityChildKeys(*node, KItems))
        if (!SecurityChildKeys(*node, SecurityPath({&KItems, &table, &KItems})).empty()) return false;
    return true;
}

DBPrivileges::AccessQuad DBPrivileges::GetApplicationAccess(const HBAbstractKey& kindKey, AccessQuad defaultQuad)
{
    DBNodePosition node(*this);
    if (!node.Setup()) return defaultQuad;
    std::string byte;
    const HBKey<255> path = SecurityPath({&kApplicationKey, &kindKey});
    if (SecurityGetBytes(*node, path, byte, 1) && byte.size() == 1) return AccessQuad::Unpack(static_cast<uint8_t>(byte[0]));
    // A kind with member quads keeps its own below its node.
    if (node->Get(path) == HBPosition::kNode &&
        SecurityGetBytes(*node, SecurityPath({&path, &KindQuadKey()}), byte, 1) && byte.size() == 1)
        return AccessQuad::Unpack(static_cast<uint8_t>(byte[0]));
    return defaultQuad;
}

DBPrivileges::AccessQuad DBPrivileges::GetApplicationAccess(const HBAbstractKey& kindKey, const HBAbstractKey& memberKey)
{
    const AccessQuad kind = GetApplicationAccess(kindKey, AccessQuad());
    HBKey<255> both(kindKey);
    both.Append(memberKey);
    return GetApplicationAccess(both, kind);
}

void DBPrivileges::SetApplicationAccess(const HBAbstractKey& key, AccessQuad quad)
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    const unsigned char byte = quad.Pack();
    HBKey<255> kind;
    key.Extract(kind, 1);
    const HBKey<255> kindPath = SecurityPath({&kApplicationKey, &kind});
    if (key.SubKeyCount() <= 1) {
        if (node->Get(kindPath) == HBPosition::kNode)
            SecurityPut(*node, SecurityPath({&kindPath, &KindQuadKey()}), &byte, 1);
        else
            SecurityPut(*node, kindPath, &byte, 1);
    } else {
        // The tree holds a value or a node at a key, not both: a kind's own quad moves below its
        // node once a member of the kind gets a quad.
        std::string kindByte;
        if (SecurityGetBytes(*node, kindPath, kindByte, 1)) {
            node->Delete(kindPath);
            node->PutNode(kindPath);
            if (kindByte.size() == 1)
                SecurityPut(*node, SecurityPath({&kindPath, &KindQuadKey()}), kindByte.data(), 1);
        }
        SecurityPut(*node, SecurityPath({&kApplicationKey, &key}), &byte, 1);
    }
    fTouched = true;
}

void DBPrivileges::SetCalculation(const HBAbstractKey& tableKey, DBAccess::Selector selector, const unistring& text)
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    HBKey<255> path;
    if (!tableKey.IsEmpty()) path = SecurityPath({&KItems, &tableKey});
    path.Append(CalculationKey(selector));
    if (text.empty())
        node->Delete(path);
    else
        SecurityPut(*node, path, text);
    fTouched = true;
}

unistring DBPrivileges::GetCalculationText(const HBAbstractKey& tableKey, DBAccess::Selector selector)
{
    unistring text;
    DBNodePosition node(*this);
    if (!node.Setup()) return text;
    HBKey<255> path;
    if (!tableKey.IsEmpty()) path = SecurityPath({&KItems, &tableKey});
    path.Append(CalculationKey(selector));
    if (node->Get(path, text) != HBPosition::kValue) text.clear();
    return text;
}

void DBPrivileges::StripAllCalculationText()
{
    if (!IsOpen()) return;
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    for (int i = 0; i < DBAccess::kSelectorCount; ++i) {
        const HBKey<4> calc = CalculationKey(static_cast<DBAccess::Selector>(i));
        node->Delete(calc);
        for (const HBKey<255>& table : SecurityChildKeys(*node, KItems)) node->Delete(SecurityPath({&KItems, &table, &calc}));
    }
    fTouched = true;
}

bool DBPrivileges::CalculationUsesField(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey)
{
    DBAccessCalculator* calculator = DBAccessCalculator::Get();
    if (calculator == nullptr) return false;
    DBNodePosition node(*this);
    if (!node.Setup()) return false;
    for (const HBKey<255>& table : SecurityChildKeys(*node, KItems)) {
        for (int i = 0; i < DBAccess::kSelectorCount; ++i) {
            const HBKey<4> calc = CalculationKey(static_cast<DBAccess::Selector>(i));
            unistring text;
            if (node->Get(SecurityPath({&KItems, &table, &calc}), text) == HBPosition::kValue && !text.empty() &&
                calculator->UsesField(text, table.IsEmpty() ? tableKey : table, fieldKey))
                return true;
        }
    }
    return false;
}

bool DBPrivileges::GetNextTableKey(HBAbstractKey& tableKey)
{
    DBNodePosition node(*this);
    if (!node.Setup()) return false;
    for (const HBKey<255>& table : SecurityChildKeys(*node, KItems)) {
        if (tableKey.IsEmpty() || table.Compare(tableKey) > 0) {
            tableKey = table;
            return true;
        }
    }
    return false;
}

bool DBPrivileges::GetNextField(const HBAbstractKey& tableKey, HBAbstractKey& fieldKey)
{
    DBNodePosition node(*this);
    if (!node.Setup()) return false;
    for (const HBKey<255>& field : SecurityChildKeys(*node, SecurityPath({&KItems, &tableKey, &KItems}))) {
        if (fieldKey.IsEmpty() || field.Compare(fieldKey) > 0) {
            fieldKey = field;
            return true;
        }
    }
    return false;
}

bool DBPrivileges::GetNextApplicationAccess(HBAbstractKey& key)
{
    DBNodePosition node(*this);
    if (!node.Setup()) return false;
    std::vector<HBKey<255>> values;
    CollectValues(*node, kApplicationKey, values, 0);
    for (const HBKey<255>& full : values) {
        // The key relative to node 9.
        const unsigned char* raw = full.Bytes();
        const unsigned skip = kApplicationKey.Length();
        unsigned char bytes[256];
        bytes[0] = static_cast<unsigned char>(raw[0] - skip);
        std::memcpy(bytes + 1, raw + 1 + skip, bytes[0]);
        HBKey<255> relative;
        relative = bytes;
        HBKey<255> last;
        relative.ExtractLast(last);
        if (relative.SubKeyCount() > 1 && last == KindQuadKey()) relative.TruncateLast();
        if (key.IsEmpty() || relative.Compare(key) > 0) {
            key = relative;
            return true;
        }
    }
    return false;
}

unistring DBPrivileges::GetName()
{
    if (const BuiltInSet* set = FindBuiltIn(fKey)) return DBResource::GetResourceString(129, set->stringNumber, 1);
    return DBCatalogMember::GetName();
}

unistring DBPrivileges::GetNameNonLocalized()
{
    if (const BuiltInSet* set = FindBuiltIn(fKey)) return unistring(set->name);
    return DBCatalogMember::GetName();
}

Error DBPrivileges::ValidateName(const unistring& name)
{
    if (Error error = NameHasLeadingTrailingSpaces(name)) return error;
    Error error = DBCatalogMember::ValidateName(name);
    if (!error || error == kErrNameSpaces) {
        HBKey<255> found;
        if (Catalog().GetKeyByName(name, found, true, false) && found != fKey) return Error(kErrNameTaken);
    }
    return error;
}

Error DBPrivileges::Validate(InteractiveErrorHandler* handler)
{
    const uint16_t options = GetFileOptions();
    const struct
    {
        uint16_t bit;
        const HBAbstractKey* kind;
    } ties[] = {{kOptionValueLists, &KValueLists}, {kOptionScripts, &KScriptDefs}, {kOptionLayouts, &KLayoutDefs}};
    for (const auto& tie : ties)
        if ((options & tie.bit) != 0 && GetApplicationAccess(*tie.kind, AccessQuad()).q[0] != kAccessModifiable)
            return Error(kErrOptionConflict);
    return DBCatalogMember::Validate(handler);
}

Error DBPrivileges::Open(bool force)
{
    if (IsBuiltIn() && !fBuiltInPermit) return Error(kErrBuiltInSet);
    if (!Catalog().HasFullAccess()) return Error(kErrNoFullAccess);
    ClearCachedData();
    return DBCatalogMember::Open(force);
}

Error DBPrivileges::Delete(InteractiveErrorHandler* handler)
{
    if (!Catalog().HasFullAccess()) return Error(kErrNoFullAccess);
    {
        std::unique_ptr<DBUserAccountCatalog> accounts;
        if (const DBFileUser* fileUser = Catalog().GetFileUser())
            accounts = std::make_unique<DBUserAccountCatalog>(*fileUser);
        else
            accounts = std::make_unique<DBUserAccountCatalog>(Catalog().GetStores());
        std::unique_ptr<DBCatalog::DBMemberIterator> it(accounts->MakeIterator(DBCatalog::kOrderKey));
        while (it && it->Next(1)) {
            DBUserAccount account(*accounts, it->GetCurrentKey());
            HBKey<16> setKey;
            account.GetPrivilegesKey(setKey);
            if (setKey == fKey) return Error(kErrSetInUse);
        }
    }
    return DBCatalogMember::Delete(handler);
}

Error DBPrivileges::Duplicate(const DBCatalogMember& source)
{
    if (source.GetKey() == KIndex) return Error(kErrCannotDuplicate);
    if (!Catalog().HasFullAccess()) return Error(kErrNoFullAccess);
    return DBCatalogMember::Duplicate(source);
}

Error DBPrivileges::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = Validate(handler)) return error;
    CRC mark;
    ComputeCRC(mark);
    SetMemberData(KCount, mark.GetBytes(), 16);
    return Error();
}

void DBPrivileges::ComputeCRC(CRC& crc)
{
    CRCContext md5;
    DBAccess access;
    GetDefaultTableAccess(access);
    access.UpdateCRC(md5);
    const uint32_t fileNumber = SecurityFileNumber(Catalog());
    const uint32_t mixed = static_cast<uint32_t>(GetFileOptions()) + fileNumber;
    const unsigned char four[4] = {static_cast<unsigned char>(mixed >> 24), static_cast<unsigned char>(mixed >> 16),
                                   static_cast<unsigned char>(mixed >> 8), static_cast<unsigned char>(mixed)};
    md5.Update(four, 4);
    md5.Update(GetDescription());
    unsigned char two[4];
    PutBig16(two, GetPasswordLifetime());
    PutBig16(two + 2, GetMinimumPasswordLength());
    md5.Update(two, 4);
    HBKey<255> table;
    while (GetNextTableKey(table)) {
        md5.Update(table.Bytes(), table.Size());
        DBAccess tableAccess;
        GetTableAccess(table, tableAccess);
        tableAccess.UpdateCRC(md5);
        HBKey<255> field;
        while (GetNextField(table, field)) {
            md5.Update(field.Bytes(), field.Size());
            const unsigned char level = static_cast<unsigned char>(GetFieldAccess(table, field));
            md5.Update(&level, 1);
        }
    }
    HBKey<255> application;
    while (GetNextApplicationAccess(application)) {
        md5.Update(application.Bytes(), application.Size());
        const unsigned char quad = GetApplicationAccess(application, AccessQuad()).Pack();
        md5.Update(&quad, 1);
    }
    md5.Finalize(crc);
}

// ---------------------------------------------------------------------------------------------
// DBPrivilegesCatalog

DBPrivilegesCatalog::DBPrivilegesCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KPrivileges, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBCrcIndex(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
    AddMemberOrdering(static_cast<M_DBCrcIndex&>(*this));
}

DBPrivilegesCatalog::DBPrivilegesCatalog(const Stores& stores)
    : DBCatalog(stores, KPrivileges, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBCrcIndex(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
    AddMemberOrdering(static_cast<M_DBCrcIndex&>(*this));
}

DBPrivilegesCatalog::~DBPrivilegesCatalog()
{
    if (IsOpen()) Abort();
}

void DBPrivilegesCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KPrivileges;
}

DBCatalogMember* DBPrivilegesCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBPrivileges(*this, key);
}

DBCatalog::DBMemberIterator* DBPrivilegesCatalog::MakeIterator(OrderingID id)
{
    switch (id) {
    case kOrderKey: return new DBKeyIterator<DBPrivilegesCatalog, DBPrivileges>(*this);
    case kOrderName: return new DBNameIterator<DBPrivilegesCatalog, DBPrivileges>(*this);
    case kOrderCustom: return new DBCustomOrderIterator<DBPrivilegesCatalog, DBPrivileges>(*this);
    default: return nullptr;
    }
}

DBCatalog::Stores DBPrivilegesCatalog::GetStores() const
{
    Stores stores;
    stores.fDatabase = GetDatabaseFile();
    stores.fTemporary = GetTempFile();
    return stores;
}

bool DBPrivilegesCatalog::HasFullAccess() const
{
    return fFileUser == nullptr || DBAccess::HasGlobalAccess(fFileUser);
}

Error DBPrivilegesCatalog::Open(bool force)
{
    if (!HasFullAccess()) return Error(DBPrivileges::kErrNoFullAccess);
    return DBCatalog::Open(force);
}

Error DBPrivilegesCatalog::Create()
{
    if (Error error = DBCatalog::Create()) return error;
    struct Values
    {
        DBAccess::RowLevel levels[4];
        uint16_t options;
        DBPrivileges::AccessQuad layouts, scripts, valueLists;
    };
    using Q = DBPrivileges::AccessQuad;
    const Values values[] = {
        {{DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes}, 0xFFFF, Q::Make(3, 3, 1, 3),
         Q::Make(3, 1, 1, 3), Q::Make(3, 1, 1, 3)},
        {{DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes}, 0x6304, Q::Make(2, 3, 1, 3),
         Q::Make(2, 1, 1, 3), Q::Make(2, 1, 1, 3)},
        {{DBAccess::kRowNo, DBAccess::kRowYes, DBAccess::kRowNo, DBAccess::kRowNo}, 0x6304, Q::Make(2, 3, 1, 3),
         Q::Make(2, 1, 1, 3), Q::Make(2, 1, 1, 3)},
    };
    for (int i = 0; i < 3; ++i) {
        const BuiltInSet& builtIn = kBuiltInSets[i];
        DBPrivileges set(*this, HBKey<3>(KUnknown));
        set.SetBuiltInPermit(true);
        Error error = set.Create(builtIn.key);
        if (!error) {
            unistring name = DBResource::GetResourceString(129, builtIn.stringNumber, 1);
            if (name.empty()) name = builtIn.name;
            set.SetMemberData(KName, name);
            DBAccess access;
            for (int s = 0; s < DBAccess::kSelectorCount; ++s)
                access.SetLevel(static_cast<DBAccess::Selector>(s), values[i].levels[s]);
            access.SetDefaultFieldAccess(kAccessModifiable);
            set.SetDefaultTableAccess(access);
            set.SetFileOptions(values[i].options);
            set.SetPasswordLifetime(0);
            set.SetMinimumPasswordLength(0);
            set.SetApplicationAccess(KLayoutDefs, values[i].layouts);
            set.SetApplicationAccess(KScriptDefs, values[i].scripts);
            set.SetApplicationAccess(KValueLists, values[i].valueLists);
            error = set.Commit(true, nullptr);
        }
        if (error) {
            Abort();
            return error;
        }
    }
    return Error();
}

bool DBPrivilegesCatalog::HasBeenTampered()
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    bool any = false;
    while (it && it->Next(1)) {
        any = true;
        DBPrivileges set(*this, it->GetCurrentKey());
        CRC computed, stored;
        set.ComputeCRC(computed);
        if (set.GetCRC(stored) || !(computed == stored)) return true;
    }
    return !any;
}

void DBPrivilegesCatalog::FindFieldReference(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                                             HBAbstractKey& out)
{
    out = HBKey<3>(KUnknown);
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBPrivileges set(*this, it->GetCurrentKey());
        if (set.CalculationUsesField(tableKey, fieldKey)) {
            out = it->GetCurrentKey();
            return;
        }
    }
}

void DBPrivilegesCatalog::GetKeys(std::vector<HBKey<16>>& keys)
{
    keys.clear();
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) keys.emplace_back(it->GetCurrentKey());
}

} // namespace Vireo
