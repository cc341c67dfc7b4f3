// The seam to the accounts of a file, and the answers for files without accounts.
#include "Vireo/DBEngine/Session/DBLoginProvider.h"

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

Error DBLoginProvider::Login(DBFileUser& fileUser, const DBAuthenticationInfo& info, HBAbstractKey& accountKey,
                             int32_t loginType, const unistringSecure* newPassword)
{
    (void)fileUser;
    (void)loginType;
    (void)newPassword;
    accountKey.Clear();
    // A file without accounts has no passwords to check and no privilege set to grant: a named
    // account logs in to nothing. Guests, OAuth identities and empty credentials are refused.
    if (info.GetType() != DBAuthenticationInfo::kAuthNamePassword) return Error(kErrLoginRefused);
    const unsigned char key[] = {2, 1, 1};
    accountKey.Set(key + 1, 2);
    return Error();
}

bool DBLoginProvider::GetDefaultAccount(DBFileUser& fileUser, DBAuthenticationInfo& out)
{
    (void)fileUser;
    out.SetToUserNamePassword(unistringSecure(DefaultAccountName()), unistringSecure());
    return true;
}

bool DBLoginProvider::IsGuestAccountEnabled(DBFileUser& fileUser)
{
    (void)fileUser;
    return false;
}

int64_t DBLoginProvider::GetStoredDefaults(DBFileUser& fileUser)
{
    (void)fileUser;
    return 0;
}

bool DBLoginProvider::HasBeenTampered(DBFileUser& fileUser)
{
    (void)fileUser;
    return false;
}

Error DBLoginProvider::CreateAccountCatalog(DBFileUser& fileUser, DBAuthenticationInfo& out)
{
    return GetDefaultAccount(fileUser, out) ? Error() : Error(kErrLoginRefused);
}

} // namespace Vireo
