// Keychain: the user's store of small secrets, generic passwords named by a service and an
// account. Linux offers no such service that every machine has (servers and CI run without a
// desktop session), so the store in use by default lives in this process's memory only: nothing
// is written to disk or to any log, and a secret's bytes are wiped when it is replaced, deleted
// or the store is cleared. A host program that has a real keychain installs its own Provider.
//
// Thread-safety: every function may be called from any thread; the in-process store has its own
// mutex. The provider is switched atomically; install it before other threads use the keychain
// and keep it alive while it is installed.
#pragma once

#include <string>

namespace Platform::Keychain {

// Status codes of keychain calls.
constexpr int kStatusSuccess = 0;
constexpr int kStatusParam = -50;
constexpr int kStatusItemNotFound = -25300;

class Provider
{
public:
    virtual ~Provider() = default;
    // Sets secret to the stored bytes; kStatusItemNotFound when there is no such item.
    virtual int Find(const std::string& service, const std::string& account, std::string& secret) = 0;
    // Adds the item or replaces its secret.
    virtual int Store(const std::string& service, const std::string& account, const std::string& secret) = 0;
    virtual int Delete(const std::string& service, const std::string& account) = 0;
};

// Installs provider (null: the in-process store); returns the one installed before (null for
// the in-process store).
Provider* SetProvider(Provider* provider);

// Calls of the installed provider. Service and account must not be empty (kStatusParam). The
// caller wipes what Find hands out (WipeSecret).
int FindGenericPassword(const std::string& service, const std::string& account, std::string& secret);
int StoreGenericPassword(const std::string& service, const std::string& account, const std::string& secret);
int DeleteGenericPassword(const std::string& service, const std::string& account);

// Removes every item of the in-process store, wiping the secrets.
void ClearInProcessStore();
// Number of items in the in-process store.
size_t InProcessItemCount();

// Overwrites the string's bytes with zeros in a way the compiler keeps, then empties it.
void WipeSecret(std::string& secret) noexcept;

} // namespace Platform::Keychain
