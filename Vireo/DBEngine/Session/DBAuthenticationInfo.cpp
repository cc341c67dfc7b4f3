// Credentials a session logs in with: the kinds of login, their comparison, and the OAuth serial
// form kept in the external data.
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Vireo {

namespace {

// The built-in guest account's name as logins send it.
const unistring& GuestAccountName()
{
    static const unistring sName(u"[Guest]");
    return sName;
}

void Wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty()) {
        volatile uint8_t* p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
    bytes.clear();
}

} // namespace

const DBAuthenticationInfo DBAuthenticationInfo::sEmptyInfo;

DBAuthenticationInfo::DBAuthenticationInfo(AuthTypes type)
{
    SetToPredefined(type);
    if (type != kAuthOAuth) fOAuth = false;
    fSourceNumber = 0;
}

DBAuthenticationInfo::DBAuthenticationInfo(const DBAuthenticationInfo& other) = default;

DBAuthenticationInfo& DBAuthenticationInfo::operator=(const DBAuthenticationInfo& other)
{
    if (this == &other) return *this;
    fAccountName = other.fAccountName;
    fPassword = other.fPassword;
    fPrivilegeExtension = other.fPrivilegeExtension;
    fServicePrincipalName = other.fServicePrincipalName;
    Wipe(fExternalData);
    fExternalData = other.fExternalData;
    fLoginFlags = other.fLoginFlags;
    fOAuth = other.fOAuth;
    fOAuthFirst = other.fOAuthFirst;
    fOAuthSecond = other.fOAuthSecond;
    fSourceNumber = other.fSourceNumber;
    return *this;
}

DBAuthenticationInfo::~DBAuthenticationInfo()
{
    Wipe(fExternalData);
}

void DBAuthenticationInfo::SetToPredefined(AuthTypes type)
{
    fAccountName.SecureClear();
    fPassword.SecureClear();
    fPrivilegeExtension.clear();
    Wipe(fExternalData);
    fLoginFlags = 0;
    fSourceNumber = 0;
    switch (type) {
    case kAuthGuest:
        fAccountName = unistringSecure(GuestAccountName());
        fPassword = unistringSecure(GuestAccountName());
        break;
    case kAuthPredefined:
        fPrivilegeExtension = GuestAccountName();
        fAccountName = unistringSecure(unistring(u"[Predefined]"));
        break;
    case kAuthOAuth:
        fOAuthFirst.SecureClear();
        fOAuthSecond.SecureClear();
        fOAuth = true;
        ResetOAuth();
        break;
    default:
        break;
    }
}

void DBAuthenticationInfo::SetToUserNamePassword(const unistringSecure& accountName, const unistringSecure& password)
{
    fAccountName = accountName;
    fPassword = password;
    fPrivilegeExtension.clear();
    Wipe(fExternalData);
    fLoginFlags = 0;
}

void DBAuthenticationInfo::SetPrivilegeExtension(const unistring& extension)
{
    fPrivilegeExtension = extension;
}

void DBAuthenticationInfo::SetNTAuthentication(const void* bytes, size_t length)
{
    Wipe(fExternalData);
    if (bytes != nullptr && length != 0) {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        fExternalData.assign(begin, begin + length);
    }
}

void DBAuthenticationInfo::SetOAuthInfo(const unistringSecure& first, const unistringSecure& second)
{
    fOAuthFirst = first;
    fOAuthSecond = second;
}

void DBAuthenticationInfo::ResetOAuth()
{
    fAccountName.SecureClear();
    fPassword.SecureClear();
    std::string first, second;
    fOAuthFirst.ConvertToStdString(first);
    fOAuthSecond.ConvertToStdString(second);
    std::string serial = std::string(soAuth) + ";" + first + ";" + second;
    Wipe(fExternalData);
    fExternalData.assign(serial.begin(), serial.end());
    std::fill(serial.begin(), serial.end(), '\0');
    std::fill(first.begin(), first.end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
}

void DBAuthenticationInfo::ExtractOAuth()
{
    if (fExternalData.empty()) return;
    const std::string text(fExternalData.begin(), fExternalData.end());
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.size() != 3) return;
    fOAuth = parts[0] == soAuth;
    if (!parts[1].empty() && !parts[2].empty()) {
        unistring first, second;
        first.ConvertFromStdString(parts[1]);
        second.ConvertFromStdString(parts[2]);
        fOAuthFirst = unistringSecure(std::move(first));
        fOAuthSecond = unistringSecure(std::move(second));
    }
}

void DBAuthenticationInfo::ClearOAuthInfo()
{
    fOAuth = false;
    fOAuthFirst.SecureClear();
    fOAuthSecond.SecureClear();
    Wipe(fExternalData);
    fSourceNumber = 0;
}

DBAuthenticationInfo::AuthTypes DBAuthenticationInfo::GetType() const
{
    if (fOAuth) return kAuthOAuth;
    if (fPrivilegeExtension == GuestAccountName()) return kAuthPredefined;
    if (fAccountName.empty()) return kAuthNone;
    if (fAccountName == GuestAccountName()) return kAuthGuest;
    return kAuthNamePassword;
}

bool DBAuthenticationInfo::operator==(const DBAuthenticationInfo& other) const
{
    const AuthTypes type = GetType();
    if (type != other.GetType()) return false;
    if (type != kAuthNamePassword) return true;
    return fAccountName.CaseInsensitiveEqual(other.fAccountName) &&
           static_cast<const std::u16string&>(fPassword) == static_cast<const std::u16string&>(other.fPassword) &&
           fPrivilegeExtension == other.fPrivilegeExtension && fExternalData == other.fExternalData;
}

} // namespace Vireo
