// Engine passwords in the keychain; see PasswordKeychain.h.
#include "Vireo/Support/PasswordKeychain.h"

#include "Platform/Security/Keychain.h"

namespace Vireo {

namespace {

// The account of an item: the name in UTF-8; false when it is empty or does not convert.
bool Account(const unistring& name, std::string& account)
{
    return !name.empty() && name.ConvertToStdString(account) && !account.empty();
}

} // namespace

::Platform::Keychain::Provider* PasswordKeychain::SetProvider(::Platform::Keychain::Provider* provider)
{
    return ::Platform::Keychain::SetProvider(provider);
}

void PasswordKeychain::ClearInProcessStore()
{
    ::Platform::Keychain::ClearInProcessStore();
}

std::string PasswordKeychain::ServiceName(int32_t facility)
{
    return "Quillbase Password " + std::to_string(facility);
}

int32_t PasswordKeychain::LookupEARPassword(int32_t facility, const unistring& name,
                                            unistringSecure& password)
{
    std::string account;
    if (facility <= 0 || !Account(name, account)) return kStatusParam;
    std::string secret;
    const int status = ::Platform::Keychain::FindGenericPassword(ServiceName(facility), account, secret);
    if (status == kStatusSuccess) {
        unistringSecure text;
        if (!text.ConvertFromStdString(secret)) {
            ::Platform::Keychain::WipeSecret(secret);
            return kStatusParam;
        }
        password = text;
    }
    ::Platform::Keychain::WipeSecret(secret);
    return status;
}

int32_t PasswordKeychain::StoreEARPassword(int32_t facility, const unistring& name,
                                           const unistringSecure& password)
{
    std::string account;
    if (facility <= 0 || !Account(name, account)) return kStatusParam;
    std::string secret;
    if (!password.ConvertToStdString(secret)) {
        ::Platform::Keychain::WipeSecret(secret);
        return kStatusParam;
    }
    const int status = ::Platform::Keychain::StoreGenericPassword(ServiceName(facility), account, secret);
    ::Platform::Keychain::WipeSecret(secret);
    return status;
}

int32_t PasswordKeychain::DeletePassword(int32_t facility, const unistring& name)
{
    std::string account;
    if (facility <= 0 || !Account(name, account)) return kStatusParam;
    return ::Platform::Keychain::DeleteGenericPassword(ServiceName(facility), account);
}

} // namespace Vireo
