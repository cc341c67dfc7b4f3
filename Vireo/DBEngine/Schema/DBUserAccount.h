// DBUserAccount: one account of a file (name, type, description, password record, status stamp,
// privilege set, integrity mark); DBUserAccountCatalog, the file's accounts with the login check;
// DBMinPassLengthError, the error that carries a privilege set's minimum password length.
//
// Stored form, below the member node (catalog path KUserAccounts = 23/1):
//   KName text; KType 1 byte (0: checked against this file's password record, else authenticated
//   elsewhere); KDescription text; KRequests the password record (DBPassword); 10 the status stamp
//   (a date-time key: the last password change to the second; microseconds bit 19 disabled,
//   bit 18 must change; absent: 1 January 1024, no flags); 11 the privilege set's key (absent:
//   KUnknown); KCount the integrity mark (MD5 over file prefix, key, type, name, password record,
//   description, stamp key and privilege-set key).
// The catalog's data node holds the default login (KName, and "1" under KDefaults); its password
// is never stored: the default account is created with the empty password.
//
// Thread-safety: objects belong to one file user and are used on its session's thread.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/Support/DateTime.h"

#include <cstdint>
#include <functional>

namespace Vireo {

class CRC;
class CRCContext;
class DBAuthenticationInfo;
class DBUserAccountCatalog;

// Error 208 with the minimum password length of the privilege set.
class DBMinPassLengthError : public ExtendedError
{
public:
    static constexpr int kCode = 208;
    explicit DBMinPassLengthError(uint16_t minimum = 0) noexcept : ExtendedError(kCode), fMinimum(minimum) {}
    ~DBMinPassLengthError() override;
    DBMinPassLengthError* MakePtr() const override;
    // Copies code and minimum from an error that carries this class; false otherwise.
    bool Retrieve(const Error& error);
    uint16_t GetMinimum() const noexcept { return static_cast<uint16_t>(fMinimum); }
    // An error carrying the minimum.
    static Error Make(uint16_t minimum);

private:
    uint32_t fMinimum;
};

class DBUserAccount : public DBCatalogMember
{
public:
    static constexpr int kErrLoginRefused = 9;
    static constexpr int kErrNoPrivilegeSet = 109;
    static constexpr int kErrCannotSetPassword = 206;
    static constexpr int kErrNoFullAccess = 207;
    static constexpr int kErrSamePassword = 209;
    static constexpr int kErrDisabled = 210;
    static constexpr int kErrExpired = 211;
    static constexpr int kErrWrongPassword = 212;
    static constexpr int kErrGuestDuplicate = 216;
    static constexpr int kErrNotOpen = 8000;
    static constexpr int kErrStoreFailed = -1;
    static constexpr int32_t kDisabledFlag = 0x80000;
    static constexpr int32_t kForceExpireFlag = 0x40000;
    static constexpr unsigned kMaxPasswordGraphemes = 100;
    // The type of accounts this file checks itself.
    static constexpr uint8_t kTypeInternal = 0;

    // "[" U+E002 "]".
    static const unistring sGuestAccountName;

    DBUserAccount(DBUserAccountCatalog& catalog, const HBAbstractKey& key);
    ~DBUserAccount() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    Error Create(const HBAbstractKey* key) override;
    Error Open(bool force) override;
    Error Duplicate(const DBCatalogMember& source) override;
    Error ValidateName(const unistring& name) override;
    Error Validate(InteractiveErrorHandler* handler) override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() override;

    // The password check of this account: 0, 210 disabled, 211 expired or must change, 212.
    Error TestQBPassword(const unistring& password, bool ignoreDisabled);
    bool MatchPasswordData(const unistring& text);
    bool HasPasswordData();
    // 0, 11 (over 100 graphemes), 206, 208 (with the minimum), 209, 212, 8000, -1.
    Error SetPassword(const unistring& password, bool useOwnPrivileges);
    // A new record for text under a new salt; false when the account's node cannot be written.
    bool SetPasswordData(const unistring& text);

    void GetStatusInfo(DateTime& stamp);
    void SetStatusInfo(const DateTime& stamp);
    void GetStatusKey(HBAbstractKey& key);
    bool IsEnabled();
    void SetEnabled(bool enabled);
    bool IsForceExpire();
    void SetForceExpire(bool force);

    void GetPrivilegesKey(HBAbstractKey& key);
    void SetPrivilegesKey(const HBAbstractKey& key);
    uint8_t GetUserType();
    void SetUserType(uint8_t type);
    unistring GetDescription();
    void SetDescription(const unistring& text);
    unistring GetUserAccountName() { return GetName(); }

    void ComputeCRC(CRC& crc);

    // The empty-password override; when set with a non-zero value the account accepts the
    // empty password besides its own.
    void SetEmptyPasswordOverride(bool set, int32_t value) noexcept
    {
        fOverride = set;
        fOverrideValue = value;
    }

private:
    DBUserAccountCatalog& Catalog() const;
    bool HasFullAccess() const;
    bool IsOwnAccount() const;
    // The stamp with its flag bits changed.
    void SetStampFlag(int32_t flag, bool on);

    bool fOverride = false;
    int32_t fOverrideValue = 0;
};

class DBUserAccountCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList
{
public:
    // Whether a host allows full-access logins with an empty or default password; the base host
    // allows them. Null: allowed.
    static std::function<bool(const DBFileUser& fileUser)> sInsecureFullAccessAllowed;

    explicit DBUserAccountCatalog(const DBFileUser& fileUser);
    explicit DBUserAccountCatalog(const Stores& stores);
    ~DBUserAccountCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    // Makes the catalog with the guest account and the administrator (and the privilege-set,
    // extended-privilege and authorised-file catalogs that are missing); the catalog stays open
    // for the caller to commit.
    Error Create() override;
    Error Open(bool force) override;
    Error Validate(InteractiveErrorHandler* handler) override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    bool HasBeenTampered();
    bool HasEnabledAccountType(uint8_t type);
    // The login check: 0 and the account's key, 9, 210, 211 or 212.
    static Error InternalAuthenticator(const DBFileUser* fileUser, const DBAuthenticationInfo& info,
                                       HBAbstractKey& accountKey);
    // The same on this catalog, restricted or not.
    Error Authenticate(const unistring& name, const unistring& password, bool restricted, HBAbstractKey& accountKey);
    // 0 or 211 for a valid login.
    Error LoginValid(const DBAuthenticationInfo& info, HBAbstractKey* accountKey);
    // An enabled full-access account with an empty password, or an enabled guest with full access.
    bool IsInsecure();
    void UpdatePasswordMethod() {}

    unistring GetDefaultAccountName();
    int64_t GetDefaults();
    bool HasFullAccess() const;
    Stores GetStores() const;

    // The default name of the administrator a new file gets.
    static const unistring sDefaultAccountName;
};

} // namespace Vireo
