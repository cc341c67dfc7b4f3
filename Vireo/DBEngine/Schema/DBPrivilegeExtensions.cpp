// Extended privileges and their catalog.
#include "Vireo/DBEngine/Schema/DBPrivilegeExtensions.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBAccess.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/Crypto.h"

#include <memory>
#include <mutex>
#include <string>

namespace Vireo {

const char16_t* const DBPrivilegeExtensions::kBuiltInExtensions[kBuiltInCount] = {
    u"qbwebvane", u"qbxdbc", u"qbapp", u"qbreauthenticate10", u"qbxml", u"qbphp", u"qbextscriptaccess",
    u"qburlscript", u"qbrest"};

namespace {

std::unique_ptr<DBPrivilegesCatalog> SetsOf(const DBCatalog& catalog)
{
    if (const DBFileUser* fileUser = catalog.GetFileUser()) return std::make_unique<DBPrivilegesCatalog>(*fileUser);
    DBCatalog::Stores stores;
    stores.fDatabase = catalog.GetDatabaseFile();
    stores.fTemporary = catalog.GetTempFile();
    return std::make_unique<DBPrivilegesCatalog>(stores);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DBPrivilegeExtensions

DBPrivilegeExtensions::DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key)
{
}

DBPrivilegeExtensions::~DBPrivilegeExtensions()
{
    if (IsOpen()) Abort();
}

DBPrivilegeExtensionsCatalog& DBPrivilegeExtensions::Catalog() const
{
    return static_cast<DBPrivilegeExtensionsCatalog&>(*fCatalog);
}

Error DBPrivilegeExtensions::ValidateName(const unistring& keyword)
{
    if (keyword.empty() || Unicode::ASCIIAlphaNumeric(keyword)) return Error(kErrBadKeyword);
    Error error = DBCatalogMember::ValidateName(keyword);
    if (!error || error == kErrNameSpaces) {
        HBKey<255> found;
        if (Catalog().GetKeyByName(keyword, found, true, false) && found != fKey) return Error(kErrNameTaken);
    }
    return error;
}

DBPrivilegeExtensions::SharingState DBPrivilegeExtensions::GetSharingState()
{
    HBKey<255> value;
    if (!GetMemberData(KStatus, value, 8) || value.Length() != 2) return kNoSet;
    const unsigned state = value.Bytes()[2];
    return state <= kNoSet ? static_cast<SharingState>(state) : kNoSet;
}

void DBPrivilegeExtensions::SetSharingState(SharingState state)
{
    SetMemberData(KStatus, HBKey<3>(static_cast<unsigned char>(state)));
}

std::vector<HBKey<255>> DBPrivilegeExtensions::ListedKeys()
{
    DBNodePosition node(*this);
    if (!node.Setup()) return {};
    return SecurityChildKeys(*node, KItems);
}

void DBPrivilegeExtensions::GetPrivilegeSetList(std::vector<HBKey<16>>& keys)
{
    keys.clear();
    const SharingState state = GetSharingState();
    if (state == kNoSet) return;
    std::unique_ptr<DBPrivilegesCatalog> sets = SetsOf(Catalog());
    if (state == kAllSets) {
        sets->GetKeys(keys);
        return;
    }
    for (const HBKey<255>& key : ListedKeys())
        if (sets->MemberExists(key)) keys.emplace_back(key);
}

bool DBPrivilegeExtensions::IsPrivilegeSetInList(const HBAbstractKey& setKey)
{
    switch (GetSharingState()) {
    case kAllSets: return true;
    case kNoSet: return false;
    default: break;
    }
    DBNodePosition node(*this);
    return node.Setup() && node->Get(SecurityPath({&KItems, &setKey})) != HBPosition::kAbsent;
}

bool DBPrivilegeExtensions::AnyPrivilegeSetInList()
{
    switch (GetSharingState()) {
    case kAllSets: return true;
    case kNoSet: return false;
    default: return !ListedKeys().empty();
    }
}

void DBPrivilegeExtensions::AddPrivilegeSet(const HBAbstractKey& setKey)
{
    if (!IsOpen()) return;
    if (GetSharingState() == kAllSets) return;
    if (GetSharingState() == kNoSet) RemoveAllPrivilegeSets();
    DBNodePosition node(*this);
    if (!node.Setup()) return;
    SecurityPut(*node, SecurityPath({&KItems, &setKey}), "", 0);
    fTouched = true;
}

void DBPrivilegeExtensions::AddAllPrivilegeSets()
{
    if (!IsOpen()) return;
    std::vector<HBKey<16>> keys;
    SetsOf(Catalog())->GetKeys(keys);
    {
        DBNodePosition node(*this);
        if (!node.Setup()) return;
        for (const HBKey<16>& key : keys) SecurityPut(*node, SecurityPath({&KItems, &key}), "", 0);
    }
    SetSharingState(kListedSets);
    fTouched = true;
}

void DBPrivilegeExtensions::RemoveAllPrivilegeSets()
{
    if (!IsOpen()) return;
    {
        DBNodePosition node(*this);
        if (!node.Setup()) return;
        node->Delete(KItems);
    }
    SetSharingState(kListedSets);
    fTouched = true;
}

void DBPrivilegeExtensions::RemovePrivilegeSet(const HBAbstractKey& setKey)
{
    if (!IsOpen()) return;
    const SharingState state = GetSharingState();
    if (state == kAllSets) AddAllPrivilegeSets();
    if (state == kNoSet) {
        RemoveAllPrivilegeSets();
        return;
    }
    DBNodePosition node(*this);
    if (node.Setup()) node->Delete(SecurityPath({&KItems, &setKey}));
    fTouched = true;
}

unistring DBPrivilegeExtensions::GetDescription()
{
    return GetMemberData(KDescription);
}

void DBPrivilegeExtensions::SetDescription(const unistring& text)
{
    SetMemberData(KDescription, text);
}

void DBPrivilegeExtensions::ComputeCRC(CRC& crc)
{
    CRCContext md5;
    md5.Update(GetName());
    md5.Update(GetDescription());
    const unsigned char state = static_cast<unsigned char>(GetSharingState());
    md5.Update(&state, 1);
    for (const HBKey<255>& key : ListedKeys()) md5.Update(key.Bytes(), key.Size());
    md5.Finalize(crc);
}

Error DBPrivilegeExtensions::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = Validate(handler)) return error;
    CRC mark;
    ComputeCRC(mark);
    SetMemberData(KCount, mark.GetBytes(), 16);
    Catalog().InvalidateEnabledCache();
    return Error();
}

bool DBPrivilegeExtensions::DoRecover(Task& task, RecoverInfo& info)
{
    bool repaired = DBCatalogMember::DoRecover(task, info);
    for (const HBKey<255>& key : ListedKeys()) {
        if (!key.IsValidSerialKey()) {
            RemovePrivilegeSet(key);
            info.Log(69, 8464, {unistring(std::to_string(key.GetSerialKeyValue()), Unicode::kEncoding_UTF8)});
            repaired = true;
        }
    }
    return repaired;
}

// ---------------------------------------------------------------------------------------------
// DBPrivilegeExtensionsCatalog

DBPrivilegeExtensionsCatalog::DBPrivilegeExtensionsCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KPrivilegeExtensions, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
}

DBPrivilegeExtensionsCatalog::DBPrivilegeExtensionsCatalog(const Stores& stores)
    : DBCatalog(stores, KPrivilegeExtensions, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
}

DBPrivilegeExtensionsCatalog::~DBPrivilegeExtensionsCatalog()
{
    if (IsOpen()) Abort();
}

void DBPrivilegeExtensionsCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KPrivilegeExtensions;
}

DBCatalogMember* DBPrivilegeExtensionsCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBPrivilegeExtensions(*this, key);
}

DBCatalog::DBMemberIterator* DBPrivilegeExtensionsCatalog::MakeIterator(OrderingID id)
{
    switch (id) {
    case kOrderKey: return new DBKeyIterator<DBPrivilegeExtensionsCatalog, DBPrivilegeExtensions>(*this);
    case kOrderName: return new DBNameIterator<DBPrivilegeExtensionsCatalog, DBPrivilegeExtensions>(*this);
    default: return nullptr;
    }
}

DBCatalog::Stores DBPrivilegeExtensionsCatalog::GetStores() const
{
    Stores stores;
    stores.fDatabase = GetDatabaseFile();
    stores.fTemporary = GetTempFile();
    return stores;
}

Error DBPrivilegeExtensionsCatalog::Open(bool force)
{
    if (fFileUser != nullptr && !DBAccess::HasGlobalAccess(fFileUser) &&
        !fFileUser->HasAccess(DBPrivileges::kOptionExtendedPrivileges))
        return Error(DBPrivileges::kErrNoFullAccess);
    return DBCatalog::Open(force);
}

void DBPrivilegeExtensionsCatalog::InvalidateEnabledCache()
{
    std::lock_guard<LongWaitMutex> guard(fCacheMutex);
    fCacheValid = false;
    fEnabled.clear();
}

void DBPrivilegeExtensionsCatalog::ClearCachedData()
{
    {
        std::lock_guard<LongWaitMutex> guard(fCacheMutex);
        fCacheValid = false;
        fEnabled.clear();
    }
    DBCatalog::ClearCachedData();
}

void DBPrivilegeExtensionsCatalog::ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member)
{
    {
        std::lock_guard<LongWaitMutex> guard(fCacheMutex);
        fCacheValid = false;
        fEnabled.clear();
    }
    DBCatalog::ClearCachedData(key, member);
}

Error DBPrivilegeExtensionsCatalog::Create()
{
    if (Error error = DBCatalog::Create()) return error;
    for (int index = 0; index < DBPrivilegeExtensions::kBuiltInCount; ++index) {
        DBPrivilegeExtensions extension(*this, HBKey<3>(KUnknown));
        Error error = extension.Create(nullptr);
        if (!error) {
            extension.SetMemberData(KName, unistring(DBPrivilegeExtensions::kBuiltInExtensions[index]));
            if (index == DBPrivilegeExtensions::kReauthenticate) extension.AddAllPrivilegeSets();
            error = extension.Commit(true, nullptr);
        }
        if (error) {
            Abort();
            return error;
        }
    }
    ClearCachedData();
    return Error();
}

bool DBPrivilegeExtensionsCatalog::HasBeenTampered()
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBPrivilegeExtensions extension(*this, it->GetCurrentKey());
        CRC computed, stored;
        extension.ComputeCRC(computed);
        if (extension.GetCRC(stored) || !(computed == stored)) return true;
    }
    return false;
}

bool DBPrivilegeExtensionsCatalog::IsEnabled(const unistring& keyword)
{
    std::lock_guard<LongWaitMutex> guard(fCacheMutex);
    if (!fCacheValid) {
        fEnabled.clear();
        std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
        while (it && it->Next(1)) {
            DBPrivilegeExtensions extension(*this, it->GetCurrentKey());
            if (extension.AnyPrivilegeSetInList()) fEnabled.insert(std::u16string(extension.GetName()));
        }
        fCacheValid = true;
    }
    return fEnabled.count(std::u16string(keyword)) != 0;
}

bool DBPrivilegeExtensionsCatalog::IsEnabled(int32_t index)
{
    if (index < 0 || index >= DBPrivilegeExtensions::kBuiltInCount) return false;
    return IsEnabled(unistring(DBPrivilegeExtensions::kBuiltInExtensions[index]));
}

} // namespace Vireo
