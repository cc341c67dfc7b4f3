// Accounts, their password checks and the login.
#include "Vireo/DBEngine/Schema/DBUserAccount.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBAuthFile.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBPassword.h"
#include "Vireo/DBEngine/Schema/DBPrivilegeExtensions.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Schema/DBSecurityStamp.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/UnicodeChar.h"

#include <memory>

namespace Vireo {

namespace {

const HBKey<4> kStampKey(static_cast<unsigned char>(10));
const HBKey<4> kPrivilegeSetKey(static_cast<unsigned char>(11));
const HBKey<4> kLifetimeKey(static_cast<unsigned char>(12));

} // namespace

namespace {

// The privilege sets of the same file user (or the same bare stores) as a catalog.
std::unique_ptr<DBPrivilegesCatalog> MakePrivilegesCatalog(const DBCatalog& catalog)
{
    if (const DBFileUser* fileUser = catalog.GetFileUser()) return std::make_unique<DBPrivilegesCatalog>(*fileUser);
    DBCatalog::Stores stores;
    stores.fDatabase = catalog.GetDatabaseFile();
    stores.fTemporary = catalog.GetTempFile();
    return std::make_unique<DBPrivilegesCatalog>(stores);
}

} // namespace

const unistring DBUserAccount::sGuestAccountName(u"[\uE002]");
const unistring DBUserAccountCatalog::sDefaultAccountName(u"Admin");
std::function<bool(const DBFileUser&)> DBUserAccountCatalog::sInsecureFullAccessAllowed;

// ---------------------------------------------------------------------------------------------
// DBMinPassLengthError

DBMinPassLengthError::~DBMinPassLengthError() = default;

DBMinPassLengthError* DBMinPassLengthError::MakePtr() const
{
    return new DBMinPassLengthError(*this);
}

bool DBMinPassLengthError::Retrieve(const Error& error)
{
    const auto* attached = dynamic_cast<const DBMinPassLengthError*>(error.GetExtendedError());
    if (attached == nullptr) return false;
    fCode = attached->fCode;
    fMinimum = attached->fMinimum;
    return true;
}

Error DBMinPassLengthError::Make(uint16_t minimum)
{
    Error error(kCode);
    error.Set(DBMinPassLengthError(minimum));
    return error;
}

// ---------------------------------------------------------------------------------------------
// DBUserAccount

DBUserAccount::DBUserAccount(DBUserAccountCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBUserAccount::~DBUserAccount()
{
    if (IsOpen()) Abort();
}

DBUserAccountCatalog& DBUserAccount::Catalog() const
{
    return static_cast<DBUserAccountCatalog&>(*fCatalog);
}

bool DBUserAccount::HasFullAccess() const
{
    return fCatalog != nullptr && Catalog().HasFullAccess();
}

bool DBUserAccount::IsOwnAccount() const
{
    const DBFileUser* fileUser = GetFileUser();
    if (fileUser == nullptr) return false;
    HBKey<255> own;
    return !fileUser->GetUserAccountKey(own) && own == fKey;
}

Error DBUserAccount::Create(const HBAbstractKey* key)
{
    if (!HasFullAccess()) return Error(kErrNoFullAccess);
    return DBCatalogMember::Create(key);
}

Error DBUserAccount::Open(bool force)
{
    if (!HasFullAccess() && !IsOwnAccount()) return Error(kErrNoFullAccess);
    return DBCatalogMember::Open(force);
}

Error DBUserAccount::Duplicate(const DBCatalogMember& source)
{
    if (source.GetKey() == KIndex) return Error(kErrGuestDuplicate);
    if (!HasFullAccess()) return Error(kErrNoFullAccess);
    return DBCatalogMember::Duplicate(source);
}

Error DBUserAccount::ValidateName(const unistring& name)
{
    if (!HasFullAccess()) return Error(kErrNoFullAccess);
    Error error = DBCatalogMember::ValidateName(name);
    if (!error || error == kErrNameSpaces) {
        HBKey<255> found;
        if (Catalog().GetKeyByName(name, found, true, false) && found != fKey) return Error(kErrNameTaken);
    }
    return error;
}

void DBUserAccount::ClearCachedData()
{
    fOverride = false;
    DBCatalogMember::ClearCachedData();
}

bool DBUserAccount::HasPasswordData()
{
    DBNodePosition node(*this);
    return node.Setup() && node->Get(KRequests) != HBPosition::kAbsent;
}

bool DBUserAccount::MatchPasswordData(const unistring& text)
{
    bool result = false;
    {
        DBNodePosition node(*this);
        if (!node.Setup()) return false;
        DBPassword record;
        (void)record.Read(*node, KRequests);
        result = record.Verify(text);
    }
    if (!result && fOverride && fOverrideValue != 0) result = text.empty();
    return result;
}

bool DBUserAccount::SetPasswordData(const unistring& text)
{
    if (!IsOpen()) return false;
    DBNodePosition node(*this);
    if (!node.Setup()) return false;
    DBPassword record;
    record.SetPassword(text);
    record.Write(*node, KRequests);
    fTouched = true;
    return true;
}

void DBUserAccount::GetStatusKey(HBAbstractKey& key)
{
    HBKey<255> stored;
    DateTime check;
    if (GetMemberData(kStampKey, stored, 32) && ReadSecurityStampKey(stored, check)) {
        key = stored;
        return;
    }
    MakeSecurityStampKey(DefaultSecurityStamp(), key);
}

void DBUserAccount::GetStatusInfo(DateTime& stamp)
{
    HBKey<32> key;
    GetStatusKey(key);
    if (!ReadSecurityStampKey(key, stamp)) stamp = DefaultSecurityStamp();
}

void DBUserAccount::SetStatusInfo(const DateTime& stamp)
{
    HBKey<32> key;
    MakeSecurityStampKey(stamp, key);
    SetMemberData(kStampKey, key);
}

void DBUserAccount::SetStampFlag(int32_t flag, bool on)
{
    DateTime stamp;
    GetStatusInfo(stamp);
    stamp.microseconds = on ? (stamp.microseconds | flag) : (stamp.microseconds & ~flag);
    SetStatusInfo(stamp);
}

bool DBUserAccount::IsEnabled()
{
    DateTime stamp;
    GetStatusInfo(stamp);
    return (stamp.microseconds & kDisabledFlag) == 0;
}

void DBUserAccount::SetEnabled(bool enabled)
{
    if (!HasFullAccess()) return;
    SetStampFlag(kDisabledFlag, !enabled);
}

bool DBUserAccount::IsForceExpire()
{
    DateTime stamp;
    GetStatusInfo(stamp);
    return (stamp.microseconds & kForceExpireFlag) != 0;
}

void DBUserAccount::SetForceExpire(bool force)
{
    if (!HasFullAccess()) return;
    SetStampFlag(kForceExpireFlag, force);
}

void DBUserAccount::GetPrivilegesKey(HBAbstractKey& key)
{
    HBKey<255> stored;
    if (GetMemberData(kPrivilegeSetKey, stored, 16) && stored.IsValidSerialKey()) {
        key = stored;
        return;
    }
    key = HBKey<3>(KUnknown);
}

void DBUserAccount::SetPrivilegesKey(const HBAbstractKey& key)
{
    if (!HasFullAccess()) return;
    SetMemberData(kPrivilegeSetKey, key);
}

uint8_t DBUserAccount::GetUserType()
{
    unsigned char type = 0;
    uint32_t length = 0;
    if (!GetMemberData(KType, &type, length, 1) || length != 1) return 0;
    return type;
}

void DBUserAccount::SetUserType(uint8_t type)
{
    if (!HasFullAccess()) return;
    SetMemberData(KType, &type, 1);
}

unistring DBUserAccount::GetDescription()
{
    return GetMemberData(KDescription);
}

void DBUserAccount::SetDescription(const unistring& text)
{
    if (!HasFullAccess()) return;
    SetMemberData(KDescription, text);
}

Error DBUserAccount::TestQBPassword(const unistring& password, bool ignoreDisabled)
{
    if (!Exists()) return Error(kErrWrongPassword);
    if (GetUserType() != kTypeInternal) return Error(kErrWrongPassword);
    DateTime stamp;
    GetStatusInfo(stamp);
    if (!ignoreDisabled && (stamp.microseconds & kDisabledFlag) != 0) return Error(kErrDisabled);
    if (!MatchPasswordData(password)) return Error(kErrWrongPassword);
    if (password.size() == sGuestAccountName.size() && password == sGuestAccountName) return Error();
    if ((stamp.microseconds & kForceExpireFlag) != 0) return Error(kErrExpired);
    HBKey<16> setKey;
    GetPrivilegesKey(setKey);
    std::unique_ptr<DBPrivilegesCatalog> sets = MakePrivilegesCatalog(Catalog());
    DBPrivileges set(*sets, setKey);
    const uint16_t lifetime = set.GetPasswordLifetime();
    if (lifetime != 0) {
        DateTime today;
        today.Now();
        if (today.GetDaysSinceEpoch() - stamp.GetDaysSinceEpoch() >= lifetime) return Error(kErrExpired);
    }
    return Error();
}

Error DBUserAccount::SetPassword(const unistring& password, bool useOwnPrivileges)
{
    if (!Exists()) return Error(kErrWrongPassword);
    if (GetUserType() != kTypeInternal) return Error(kErrCannotSetPassword);
    HBKey<16> setKey;
    GetPrivilegesKey(setKey);
    const bool privileged = useOwnPrivileges ? setKey == KIndex : HasFullAccess();
    std::unique_ptr<DBPrivilegesCatalog> sets = MakePrivilegesCatalog(Catalog());
    DBPrivileges set(*sets, setKey);
    if (!privileged && (set.GetFileOptions() & DBPrivileges::kOptionChangePassword) == 0)
        return Error(kErrCannotSetPassword);
    Error result;
    const bool same = !privileged && MatchPasswordData(password);
    if (!IsOpen()) return Error(kErrNotOpen);
    const char16_t* begin = password.data();
    const char16_t* end = begin + password.size();
    if (Unicode::CountGraphemes(begin, end) > kMaxPasswordGraphemes) result = Error(kErrBadName);
    if (!privileged) {
        const uint16_t minimum = set.GetMinimumPasswordLength();
        if (Unicode::CountGraphemes(begin, end) < minimum)
            result = DBMinPassLengthError::Make(minimum);
        else if (same)
            return Error(kErrSamePassword);
    }
    if (!same && !result) {
        if (!SetPasswordData(password)) return Error(kErrStoreFailed);
        DateTime stamp;
        GetStatusInfo(stamp);
        DateTime now;
        now.Now();
        int32_t flags = stamp.microseconds & (kDisabledFlag | kForceExpireFlag);
        if (IsOwnAccount()) flags &= ~kForceExpireFlag;
        now.microseconds = flags;
        SetStatusInfo(now);
        if (fOverride && fOverrideValue != 0) fOverride = false;
    }
    return result;
}

Error DBUserAccount::Validate(InteractiveErrorHandler* handler)
{
    const unistring name = GetName();
    if (name.empty()) return Error(kErrBadName);
    if (GetUserType() == kTypeInternal && name != sGuestAccountName && !HasPasswordData())
        return DBMinPassLengthError::Make(0);
    HBKey<16> setKey;
    GetPrivilegesKey(setKey);
    std::unique_ptr<DBPrivilegesCatalog> sets = MakePrivilegesCatalog(Catalog());
    if (setKey == HBKey<3>(KUnknown) || !sets->MemberExists(setKey)) return Error(kErrNoPrivilegeSet);
    return DBCatalogMember::Validate(handler);
}

Error DBUserAccount::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = Validate(handler)) return error;
    bool stored = true;
    if (GetUserType() != kTypeInternal) {
        stored = SetPasswordData(GetName());
    } else if (GetName() == sGuestAccountName) {
        stored = SetPasswordData(sGuestAccountName);
    } else if (fOverride && fOverrideValue != 0) {
        stored = SetPasswordData(unistring());
    }
    if (!stored) return Error(kErrStoreFailed);
    CRC mark;
    ComputeCRC(mark);
    SetMemberData(KCount, mark.GetBytes(), 16);
    return Error();
}

void DBUserAccount::ComputeCRC(CRC& crc)
{
    CRCContext md5;
    SecurityUpdatePrefix(*fCatalog, md5);
    fKey.UpdateCRC(md5);
    const unsigned char type = GetUserType();
    md5.Update(&type, 1);
    md5.Update(GetName());
    {
        DBPassword record;
        DBNodePosition node(*this);
        if (node.Setup()) {
            (void)record.Read(*node, KRequests);
            record.UpdateCRC(md5);
        }
    }
    md5.Update(GetDescription());
    HBKey<32> stamp;
    GetStatusKey(stamp);
    stamp.UpdateCRC(md5);
    HBKey<16> setKey;
    GetPrivilegesKey(setKey);
    setKey.UpdateCRC(md5);
    md5.Finalize(crc);
}

// ---------------------------------------------------------------------------------------------
// DBUserAccountCatalog

DBUserAccountCatalog::DBUserAccountCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KUserAccounts, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBUserAccountCatalog::DBUserAccountCatalog(const Stores& stores)
    : DBCatalog(stores, KUserAccounts, kCatalogLogDuplicates), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBUserAccountCatalog::~DBUserAccountCatalog()
{
    if (IsOpen()) Abort();
}

void DBUserAccountCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KUserAccounts;
}

DBCatalogMember* DBUserAccountCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBUserAccount(*this, key);
}

DBCatalog::DBMemberIterator* DBUserAccountCatalog::MakeIterator(OrderingID id)
{
    switch (id) {
    case kOrderKey: return new DBKeyIterator<DBUserAccountCatalog, DBUserAccount>(*this);
    case kOrderName: return new DBNameIterator<DBUserAccountCatalog, DBUserAccount>(*this);
    case kOrderCustom: return new DBCustomOrderIterator<DBUserAccountCatalog, DBUserAccount>(*this);
    default: return nullptr;
    }
}

bool DBUserAccountCatalog::HasFullAccess() const
{
    return fFileUser == nullptr || DBAccess::HasGlobalAccess(fFileUser);
}

DBCatalog::Stores DBUserAccountCatalog::GetStores() const
{
    Stores stores;
    stores.fDatabase = GetDatabaseFile();
    stores.fTemporary = GetTempFile();
    return stores;
}

Error DBUserAccountCatalog::Open(bool force)
{
    if (!HasFullAccess()) return Error(DBUserAccount::kErrNoFullAccess);
    return DBCatalog::Open(force);
}

unistring DBUserAccountCatalog::GetDefaultAccountName()
{
    return GetMemberData(KName);
}

int64_t DBUserAccountCatalog::GetDefaults()
{
    const unistring text = GetMemberData(KDefaults);
    int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || value > 1000000000) break;
        value = value * 10 + (c - u'0');
    }
    return value;
}

Error DBUserAccountCatalog::Create()
{
    if (!HasFullAccess()) return Error(DBUserAccount::kErrNoFullAccess);
    if (Error error = DBCatalog::Create()) return error;
    auto fail = [this](Error error) {
        Abort();
        return error;
    };
    SetMemberData(KName, sDefaultAccountName);
    // The default login's password is never kept: the administrator starts with the empty one.
    SetMemberData(KDefaults, unistring(u"1"));

    // The other security catalogs first: accounts name privilege sets.
    {
        std::unique_ptr<DBPrivilegesCatalog> sets = MakePrivilegesCatalog(*this);
        if (!sets->Exists()) {
            Error error = sets->Create();
            if (!error) error = sets->Commit(true, nullptr);
            if (error) return fail(error);
        }
    }
    {
        std::unique_ptr<DBPrivilegeExtensionsCatalog> extensions =
            fFileUser != nullptr ? std::make_unique<DBPrivilegeExtensionsCatalog>(*fFileUser)
                                 : std::make_unique<DBPrivilegeExtensionsCatalog>(GetStores());
        if (!extensions->Exists()) {
            Error error = extensions->Create();
            if (!error) error = extensions->Commit(true, nullptr);
            if (error) return fail(error);
        }
    }
    {
        std::unique_ptr<DBAuthFileCatalog> files = fFileUser != nullptr
                                                       ? std::make_unique<DBAuthFileCatalog>(*fFileUser)
                                                       : std::make_unique<DBAuthFileCatalog>(GetStores());
        if (!files->Exists()) {
            Error error = files->Create();
            if (!error) error = files->Commit(true, nullptr);
            if (error) return fail(error);
        }
    }

    {
        DBUserAccount guest(*this, HBKey<3>(KUnknown));
        Error error = guest.Create(&KIndex);
        if (!error) {
            guest.SetMemberData(KName, DBUserAccount::sGuestAccountName);
            guest.SetEnabled(false);
            guest.SetPrivilegesKey(KCatalog);
            error = guest.Commit(true, nullptr);
        }
        if (error) return fail(error);
    }
    {
        DBUserAccount admin(*this, HBKey<3>(KUnknown));
        Error error = admin.Create(nullptr);
        if (!error) {
            admin.SetMemberData(KName, sDefaultAccountName);
            admin.SetPrivilegesKey(KIndex);
            error = admin.SetPassword(unistring(), false);
            if (!error) error = admin.Commit(true, nullptr);
        }
        if (error) return fail(error);
    }
    return Error();
}

Error DBUserAccountCatalog::Validate(InteractiveErrorHandler*)
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBUserAccount account(*this, it->GetCurrentKey());
        if (account.IsEnabled()) return Error();
    }
    return Error(DBUserAccount::kErrLoginRefused);
}

bool DBUserAccountCatalog::HasEnabledAccountType(uint8_t type)
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBUserAccount account(*this, it->GetCurrentKey());
        if (account.IsEnabled() && account.GetUserType() == type) return true;
    }
    return false;
}

bool DBUserAccountCatalog::HasBeenTampered()
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    bool any = false;
    while (it && it->Next(1)) {
        any = true;
        DBUserAccount account(*this, it->GetCurrentKey());
        CRC computed, stored;
        account.ComputeCRC(computed);
        if (account.GetCRC(stored) || !(computed == stored)) return true;
    }
    return !any;
}

Error DBUserAccountCatalog::Authenticate(const unistring& name, const unistring& password, bool restricted,
                                         HBAbstractKey& accountKey)
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderCustom));
    while (it && it->Next(1)) {
        DBUserAccount account(*this, it->GetCurrentKey());
        if (account.GetUserType() != DBUserAccount::kTypeInternal) continue;
        if (!account.GetName().CaseInsensitiveEqual(name)) continue;
        accountKey = it->GetCurrentKey();
        Error result = account.TestQBPassword(password, false);
        const int code = result.GetCode();
        if (code != 0 && code != DBUserAccount::kErrExpired) return result;
        if (!restricted) return result;
        HBKey<16> setKey;
        account.GetPrivilegesKey(setKey);
        if (!(setKey == KIndex)) return result;
        if (it->GetCurrentKey() == KIndex || password.empty()) return Error(DBUserAccount::kErrLoginRefused);
        if (name.CaseInsensitiveEqual(GetDefaultAccountName())) {
            // The file's default login (the empty password) opens no full access on such a host.
            const Error again = account.TestQBPassword(unistring(), false);
            if (again.GetCode() == result.GetCode() && again.GetIndex() == result.GetIndex())
                return Error(DBUserAccount::kErrLoginRefused);
        }
        return result;
    }
    return Error(DBUserAccount::kErrWrongPassword);
}

Error DBUserAccountCatalog::InternalAuthenticator(const DBFileUser* fileUser, const DBAuthenticationInfo& info,
                                                  HBAbstractKey& accountKey)
{
    if (fileUser == nullptr) return Error(DBUserAccount::kErrLoginRefused);
    const bool restricted = sInsecureFullAccessAllowed && !sInsecureFullAccessAllowed(*fileUser);
    // The account catalog is read for the login itself, before any rights are known.
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog catalog(*fileUser);
    unistring name = info.GetAccountName();
    unistring password = info.GetPassword();
    if (info.GetType() == DBAuthenticationInfo::kAuthGuest) name = password = DBUserAccount::sGuestAccountName;
    return catalog.Authenticate(name, password, restricted, accountKey);
}

Error DBUserAccountCatalog::LoginValid(const DBAuthenticationInfo& info, HBAbstractKey* accountKey)
{
    HBKey<16> key;
    unistring name = info.GetAccountName();
    unistring password = info.GetPassword();
    if (info.GetType() == DBAuthenticationInfo::kAuthGuest) name = password = DBUserAccount::sGuestAccountName;
    Error result = Authenticate(name, password, false, key);
    if (accountKey != nullptr) *accountKey = key;
    return result;
}

bool DBUserAccountCatalog::IsInsecure()
{
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBUserAccount account(*this, it->GetCurrentKey());
        if (!account.IsEnabled() || account.GetUserType() != DBUserAccount::kTypeInternal) continue;
        HBKey<16> setKey;
        account.GetPrivilegesKey(setKey);
        if (!(setKey == KIndex)) continue;
        if (it->GetCurrentKey() == KIndex || account.MatchPasswordData(unistring())) return true;
    }
    return false;
}

} // namespace Vireo
