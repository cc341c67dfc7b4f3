// PasswordKeychain: the passwords the engine keeps in the user's keychain, each named by a
// facility and a name; facility 4 holds the encryption password of a guest's cache file, named by
// the file's base name. The keychain itself is the platform's (Platform/Security/Keychain.h); on
// Linux that is an in-process store unless the host program installs a provider.
//
// Thread-safety: all operations may be called from any thread; the keychain serialises them.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <string>

namespace Platform::Keychain {
class Provider;
}

namespace Vireo {

class PasswordKeychain
{
public:
    // The facility of the encryption passwords of guests' cache files.
    static constexpr int32_t kFacilityCacheFile = 4;
    static constexpr int32_t kStatusSuccess = 0;
    static constexpr int32_t kStatusParam = -50;
    static constexpr int32_t kStatusNotFound = -25300;

    // 0 with the stored password (as stored: a cache file's is Base64 text); kStatusNotFound
    // when the keychain has no such item, kStatusParam for an empty name or a bad facility.
    static int32_t LookupEARPassword(int32_t facility, const unistring& name, unistringSecure& password);
    // Adds the item or replaces its password.
    static int32_t StoreEARPassword(int32_t facility, const unistring& name, const unistringSecure& password);
    // 0 when an item was deleted, kStatusNotFound when there was none.
    static int32_t DeletePassword(int32_t facility, const unistring& name);

    // Installs the keychain provider of a host program (null: the in-process store) and returns
    // the previous one. Install it here rather than in the platform layer directly: this library
    // holds the one keychain the engine uses.
    static ::Platform::Keychain::Provider* SetProvider(::Platform::Keychain::Provider* provider);
    // Empties the in-process store (tests, and hosts that end a user's session).
    static void ClearInProcessStore();

    // The keychain service that holds the passwords of a facility.
    static std::string ServiceName(int32_t facility);
};

} // namespace Vireo
