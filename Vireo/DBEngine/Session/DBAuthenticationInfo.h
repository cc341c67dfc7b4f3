// DBAuthenticationInfo: the credentials with which a session logs in to a file, locally or on a
// host: an account name and password, the guest account, an operating-system authentication
// token or an OAuth identity, plus the extended privilege the client asks for ("qbxdbc" for the
// listener). Every session holds one and every remote login sends one. Secrets are kept in
// wiping strings and the external data is overwritten with zeros before it is released.
//
// OAuth serial form, kept in the external data: UTF-8 "OAUTH;" first text ";" second text.
//
// Identities compare by identity: two OAuth infos are equal only with the same texts, and an
// info of the internal kind (2) stands for this process's own host login, so a peer can never
// hand one in (AcceptFromPeer).
//
// Thread-safety: a value used by one thread at a time; sEmptyInfo is read-only. The guest
// account name is set once at start-up, before sessions exist.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vireo {

class DBAuthenticationInfo
{
public:
    // The result of GetType.
    enum AuthTypes : int32_t {
        kAuthNone = 0,         // empty account name
        kAuthGuest = 1,        // the guest account
        kAuthPredefined = 2,   // the privilege extension names the guest account
        kAuthNamePassword = 3, // any other account name
        kAuthOAuth = 4,        // the OAuth flag (tested first)
    };

    // Marker of the OAuth serial form.
    static constexpr const char soAuth[] = "OAUTH";
    // An empty info of type 0.
    static const DBAuthenticationInfo sEmptyInfo;

    explicit DBAuthenticationInfo(AuthTypes type = kAuthNone);
    DBAuthenticationInfo(const DBAuthenticationInfo& other);
    DBAuthenticationInfo& operator=(const DBAuthenticationInfo& other);
    ~DBAuthenticationInfo();

    // Wipes the credentials, then fills those of a predefined kind (guest, predefined, OAuth).
    void SetToPredefined(AuthTypes type);
    // Sets name and password; empties the privilege extension and external data, resets the
    // login flags.
    void SetToUserNamePassword(const unistringSecure& accountName, const unistringSecure& password);
    void SetPrivilegeExtension(const unistring& extension);
    void SetNTAuthentication(const void* bytes, size_t length);
    void SetOAuthInfo(const unistringSecure& first, const unistringSecure& second);
    // Rebuilds the external data as the OAuth serial form from the two OAuth texts.
    void ResetOAuth();
    // Reads the OAuth serial form back from the external data.
    void ExtractOAuth();
    void ClearOAuthInfo();

    bool GetIsOAuth() const noexcept { return fOAuth; }
    AuthTypes GetType() const;
    // Equal types and the same identity: for type 3 the account names (ignoring case),
    // passwords, privilege extensions and external data; for type 4 the two OAuth texts and the
    // external data. Guests, internal logins and empty infos of one type are equal.
    bool operator==(const DBAuthenticationInfo& other) const;
    bool operator!=(const DBAuthenticationInfo& other) const { return !(*this == other); }

    // Credentials that arrived from a peer: the internal kind is refused (212) and the info is
    // emptied, since only this process may log in as its own host.
    Error AcceptFromPeer();

    // The internal name of the guest account; the account catalog installs it at start-up.
    static const unistring& GetGuestAccountName();
    static void SetGuestAccountName(const unistring& name);
    const unistringSecure& GetOAuthFirst() const noexcept { return fOAuthFirst; }
    const unistringSecure& GetOAuthSecond() const noexcept { return fOAuthSecond; }
    uint32_t GetSourceNumber() const noexcept { return fSourceNumber; }
    void SetSourceNumber(uint32_t value) noexcept { fSourceNumber = value; }

    const unistringSecure& GetAccountName() const noexcept { return fAccountName; }
    const unistringSecure& GetPassword() const noexcept { return fPassword; }
    const unistring& GetPrivilegeExtension() const noexcept { return fPrivilegeExtension; }
    const std::vector<uint8_t>& GetExternalData() const noexcept { return fExternalData; }
    uint32_t GetLoginFlags() const noexcept { return fLoginFlags; }
    void SetLoginFlags(uint32_t flags) noexcept { fLoginFlags = flags; }

private:
    // Zeroes the external data's whole storage and empties it.
    void WipeExternalData() noexcept;

    unistringSecure fAccountName;
    unistringSecure fPassword;
    unistring fPrivilegeExtension;
    unistringSecure fServicePrincipalName;
    std::vector<uint8_t> fExternalData;
    uint32_t fLoginFlags = 0;
    bool fOAuth = false;
    unistringSecure fOAuthFirst;
    unistringSecure fOAuthSecond;
    uint32_t fSourceNumber = 0;
};

} // namespace Vireo
