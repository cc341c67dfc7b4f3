// The seam to the accounts of a file: the account catalog's login, and the answers for files
// without accounts.
#include "Vireo/DBEngine/Session/DBLoginProvider.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBAccess.h"
#include "Vireo/DBEngine/Schema/DBAuthFile.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBPrivilegeExtensions.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBUserAccount.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <atomic>

namespace Vireo {

namespace {

std::atomic<DBLoginProvider*> gProvider{nullptr};

const unistring& DefaultAccountName()
{
    static const unistring sName(u"Admin");
    return sName;
}

} // namespace

DBLoginProvider& DBLoginProvider::Get()
{
    static DBLoginProvider sBuiltIn;
    DBLoginProvider* installed = gProvider.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : sBuiltIn;
}

DBLoginProvider* DBLoginProvider::Install(DBLoginProvider* provider)
{
    return gProvider.exchange(provider, std::memory_order_acq_rel);
}

namespace {

// The file's accounts, when it carries them.
bool HasAccounts(DBFileUser& fileUser, DBUserAccountCatalog& catalog)
{
    (void)fileUser;
    return catalog.Exists() && catalog.GetMemberCount() > 0;
}

} // namespace

Error DBLoginProvider::Login(DBFileUser& fileUser, const DBAuthenticationInfo& info, HBAbstractKey& accountKey,
                             int32_t loginType, const unistringSecure* newPassword)
{
    (void)loginType;
    accountKey.Clear();
    const auto type = info.GetType();
    if (type == DBAuthenticationInfo::kAuthNone || type == DBAuthenticationInfo::kAuthOAuth ||
        type == DBAuthenticationInfo::kAuthPredefined)
        return Error(kErrLoginRefused);
    // The login machinery reads the accounts before any rights are known.
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog catalog(fileUser);
    if (!HasAccounts(fileUser, catalog)) {
        // A file without accounts has no passwords to check and no privilege set to grant: a
        // named account logs in to nothing; the guest is refused.
        if (type != DBAuthenticationInfo::kAuthNamePassword) return Error(kErrLoginRefused);
        accountKey = HBKey<3>(KUnknown);
        return Error();
    }
    HBKey<16> key;
    Error result = DBUserAccountCatalog::InternalAuthenticator(&fileUser, info, key);
    switch (result.GetCode()) {
    case 0: break;
    case DBUserAccount::kErrExpired: {
        if (newPassword == nullptr) return Error(kErrPasswordExpired);
        // The old password was right: the account changes its own password under its own set.
        DBUserAccount account(catalog, key);
        Error changed = account.Open(false);
        if (!changed) changed = account.SetPassword(*newPassword, true);
        // The user has just chosen the password: it no longer has to be changed.
        if (!changed) account.SetForceExpire(false);
        if (!changed) changed = account.Commit(true, nullptr);
        if (changed) {
            account.Abort();
            return changed;
        }
        break;
    }
    case DBUserAccount::kErrDisabled: return Error(kErrAccountLocked);
    default: return Error(kErrLoginRefused);
    }
    accountKey = key;
    return Error();
}

bool DBLoginProvider::GetDefaultAccount(DBFileUser& fileUser, DBAuthenticationInfo& out)
{
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog catalog(fileUser);
    unistring name = HasAccounts(fileUser, catalog) ? catalog.GetDefaultAccountName() : DefaultAccountName();
    if (name.empty()) return false;
    // The default login's password is the empty one: no password is stored for it.
    out.SetToUserNamePassword(unistringSecure(name), unistringSecure());
    return true;
}

bool DBLoginProvider::IsGuestAccountEnabled(DBFileUser& fileUser)
{
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog catalog(fileUser);
    if (!HasAccounts(fileUser, catalog)) return false;
    DBUserAccount guest(catalog, KIndex);
    return guest.Exists() && guest.IsEnabled();
}

int64_t DBLoginProvider::GetStoredDefaults(DBFileUser& fileUser)
{
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog catalog(fileUser);
    return HasAccounts(fileUser, catalog) ? catalog.GetDefaults() : 0;
}

bool DBLoginProvider::HasBeenTampered(DBFileUser& fileUser)
{
    DBAccess::EvaluatingScope reading;
    DBUserAccountCatalog accounts(fileUser);
    // A file that never had accounts grants nothing to anyone; there is nothing to tamper with.
    if (!accounts.Exists()) return false;
    if (accounts.HasBeenTampered()) return true;
    DBPrivilegesCatalog sets(fileUser);
    if (sets.HasBeenTampered()) return true;
    DBPrivilegeExtensionsCatalog extensions(fileUser);
    if (extensions.HasBeenTampered()) return true;
    DBAuthFileCatalog files(fileUser);
    return files.HasBeenTampered();
}

Error DBLoginProvider::CreateAccountCatalog(DBFileUser& fileUser, DBAuthenticationInfo& out)
{
    {
        // The file's creator makes its first accounts.
        DBAccess::EvaluatingScope creating;
        DBUserAccountCatalog catalog(fileUser);
        Error error = catalog.Create();
        if (!error) error = catalog.Commit(true, nullptr);
        if (error) return error;
    }
    return GetDefaultAccount(fileUser, out) ? Error() : Error(kErrLoginRefused);
}

} // namespace Vireo
