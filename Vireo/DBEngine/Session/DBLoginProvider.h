// DBLoginProvider: the one seam between opening files and the accounts of a file. Logging a file
// user in (checking the credentials against the file's accounts and answering the account's key),
// the file's stored default account, whether its guest account is enabled, its stored defaults
// number and whether its security catalogs were tampered with are answered here; the account
// catalog installs its provider at start-up.
//
// The built-in provider checks the file's account catalog (DBUserAccountCatalog): name and
// password against the account's password record, disabled accounts (214), expired passwords
// (208, or changed when a new password is given), and the integrity marks of the account,
// privilege-set, extended-privilege and authorised-file catalogs. A file that carries no accounts
// keeps the old answers: a named account logs in to no privilege set (no access until its opener
// grants some), the default account is "Admin" with an empty password, the guest account and
// OAuth identities are refused, and nothing can be tampered with.
//
// Thread-safety: providers are called from any thread that opens files; install one before the
// first open and keep it alive while it is installed.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class DBAuthenticationInfo;
class DBFileUser;
class HBAbstractKey;

class DBLoginProvider
{
public:
    // Login errors: 208 password change required, 212 wrong account or password, 213 wrong
    // password of a known account, 214 account disabled or locked out.
    static constexpr int kErrPasswordExpired = 208;
    static constexpr int kErrLoginRefused = 212;
    static constexpr int kErrWrongPassword = 213;
    static constexpr int kErrAccountLocked = 214;

    virtual ~DBLoginProvider() = default;

    // Logs the file user in with the credentials: 0 and the account's key, or a login error.
    // loginType 2 is the host's internal login. newPassword, when given, replaces the account's
    // password once the login succeeded.
    virtual Error Login(DBFileUser& fileUser, const DBAuthenticationInfo& info, HBAbstractKey& accountKey,
                        int32_t loginType, const unistringSecure* newPassword);
    // The file's stored default account (name and password); false when it has none.
    virtual bool GetDefaultAccount(DBFileUser& fileUser, DBAuthenticationInfo& out);
    virtual bool IsGuestAccountEnabled(DBFileUser& fileUser);
    // The account catalog's stored defaults number (bits 0 and 1 reach the login's questions).
    virtual int64_t GetStoredDefaults(DBFileUser& fileUser);
    // Whether any of the account, privilege-set, extended-privilege and authorization catalogs
    // fails its integrity test.
    virtual bool HasBeenTampered(DBFileUser& fileUser);
    // A new file's account catalog, made and committed; out receives its default account.
    virtual Error CreateAccountCatalog(DBFileUser& fileUser, DBAuthenticationInfo& out);

    static DBLoginProvider& Get();
    // Installs provider (null: the built-in one) and returns the one installed before.
    static DBLoginProvider* Install(DBLoginProvider* provider);
};

} // namespace Vireo
