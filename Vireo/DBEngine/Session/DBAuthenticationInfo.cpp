// Credentials of sessions and logins: kinds, the OAuth serial form, comparison and wiping.
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"

#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/Types.h"

#include <cstring>
#include <mutex>
#include <string.h>

namespace Vireo {

namespace {

// Engine strings of table 129: the display names of the guest and of the internal login.
constexpr uint32_t kStringTable = 129;
constexpr uint64_t kInternalAccountString = 119;

std::mutex& GuestNameMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

unistring& GuestNameStorage()
{
    static unistring sName(u"[Guest]");
    return sName;
}

// The name an internal login carries. Without the resource file it still needs a non-empty name,
// or the info would read as no login at all.
unistring InternalAccountName()
{
    unistring name = DBResource::GetResourceString(kStringTable, kInternalAccountString, 1);
    if (name.empty()) name = u"[Internal]";
    return name;
}

// The UTF-8 bytes of a secret text, appended to out; the temporary copy is wiped.
void AppendUTF8(std::string& out, const unistring& text)
{
    std::string bytes;
    text.ConvertToStdString(bytes);
    out.append(bytes);
    SecureClear(bytes);
}

} // namespace

const DBAuthenticationInfo DBAuthenticationInfo::sEmptyInfo(DBAuthenticationInfo::kAuthNone);

const unistring& DBAuthenticationInfo::GetGuestAccountName()
{
    std::lock_guard<std::mutex> guard(GuestNameMutex());
    return GuestNameStorage();
}

void DBAuthenticationInfo::SetGuestAccountName(const unistring& name)
{
    std::lock_guard<std::mutex> guard(GuestNameMutex());
    GuestNameStorage() = name;
}

DBAuthenticationInfo::DBAuthenticationInfo(AuthTypes type)
{
    SetToPredefined(type);
    // An info made as OAuth stays one: the predefined form has just set its flag and texts.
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
    WipeExternalData();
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
    WipeExternalData();
}

void DBAuthenticationInfo::WipeExternalData() noexcept
{
    if (fExternalData.capacity() != 0) {
        fExternalData.resize(fExternalData.capacity());
        explicit_bzero(fExternalData.data(), fExternalData.size());
    }
    fExternalData.clear();
}

void DBAuthenticationInfo::SetToPredefined(AuthTypes type)
{
    fAccountName.SecureClear();
    fPassword.SecureClear();
    fPrivilegeExtension.clear();
    WipeExternalData();
    fLoginFlags = 0;
    fSourceNumber = 0;
    switch (type) {
    case kAuthGuest:
        fAccountName = GetGuestAccountName();
        fPassword = GetGuestAccountName();
        break;
    case kAuthPredefined:
        fPrivilegeExtension = GetGuestAccountName();
        fAccountName = InternalAccountName();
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
    WipeExternalData();
    fLoginFlags = 0;
}

void DBAuthenticationInfo::SetPrivilegeExtension(const unistring& extension)
{
    fPrivilegeExtension = extension;
}

void DBAuthenticationInfo::SetNTAuthentication(const void* bytes, size_t length)
{
    WipeExternalData();
    if (bytes != nullptr && length != 0) {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        fExternalData.assign(begin, begin + length);
    }
}

void DBAuthenticationInfo::SetOAuthInfo(const unistringSecure& first, const unistringSecure& second)
{
    fOAuthFirst = first;
    fOAuthSecond = second;
    fOAuth = true;
    ResetOAuth();
}

void DBAuthenticationInfo::ResetOAuth()
{
    fAccountName.SecureClear();
    fPassword.SecureClear();
    std::string serial(soAuth);
    serial.push_back(';');
    AppendUTF8(serial, fOAuthFirst);
    serial.push_back(';');
    AppendUTF8(serial, fOAuthSecond);
    WipeExternalData();
    fExternalData.assign(serial.begin(), serial.end());
    SecureClear(serial);
}

void DBAuthenticationInfo::ExtractOAuth()
{
    if (fExternalData.empty()) return;
    // Split at semicolons, a run of them counting as one; the parts stay in wiped storage.
    std::vector<std::string> parts;
    std::string part;
    for (uint8_t byte : fExternalData) {
        if (byte == ';') {
            if (!part.empty()) parts.push_back(part);
            SecureClear(part);
        } else {
            part.push_back(static_cast<char>(byte));
        }
    }
    if (!part.empty()) parts.push_back(part);
    SecureClear(part);
    if (parts.size() == 3) {
        fOAuth = parts[0] == soAuth;
        unistringSecure first;
        unistringSecure second;
        if (first.ConvertFromStdString(parts[1]) && second.ConvertFromStdString(parts[2]) && !first.empty() &&
            !second.empty()) {
            fOAuthFirst = std::move(first);
            fOAuthSecond = std::move(second);
        }
    }
    for (std::string& p : parts)
        SecureClear(p);
}

void DBAuthenticationInfo::ClearOAuthInfo()
{
    fOAuth = false;
    fOAuthFirst.SecureClear();
    fOAuthSecond.SecureClear();
    WipeExternalData();
    fSourceNumber = 0;
}

DBAuthenticationInfo::AuthTypes DBAuthenticationInfo::GetType() const
{
    if (fOAuth) return kAuthOAuth;
    if (fAccountName.empty()) return kAuthNone;
    const unistring& guest = GetGuestAccountName();
    if (fAccountName == guest) return kAuthGuest;
    if (fPrivilegeExtension == guest) return kAuthPredefined;
    return kAuthNamePassword;
}

bool DBAuthenticationInfo::operator==(const DBAuthenticationInfo& other) const
{
    const AuthTypes type = GetType();
    if (type != other.GetType()) return false;
    switch (type) {
    case kAuthNamePassword:
        return fAccountName.CaseInsensitiveEqual(other.fAccountName) && fPassword == other.fPassword &&
               fPrivilegeExtension == other.fPrivilegeExtension && fExternalData == other.fExternalData;
    case kAuthOAuth:
        return fOAuthFirst == other.fOAuthFirst && fOAuthSecond == other.fOAuthSecond &&
               fExternalData == other.fExternalData;
    default:
        return true;
    }
}

Error DBAuthenticationInfo::AcceptFromPeer()
{
    if (GetType() != kAuthPredefined) return Error();
    SetToPredefined(kAuthNone);
    fOAuth = false;
    return Error(212);
}

} // namespace Vireo
