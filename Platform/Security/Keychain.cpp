// The in-process keychain store and the provider switch; see Keychain.h.
#include "Platform/Security/Keychain.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <string.h>

namespace Platform::Keychain {

namespace {

// A secret's bytes in storage that is wiped before it is released.
class SecretBytes
{
public:
    explicit SecretBytes(const std::string& text) : fBytes(text.begin(), text.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Wipe(); }

    void Assign(const std::string& text)
    {
        Wipe();
        // A new buffer: the old one was wiped above and reallocating must not leave a copy.
        std::vector<char> fresh(text.begin(), text.end());
        fBytes.swap(fresh);
    }
    // Straight into the caller's string: no temporary copy is left behind.
    void CopyTo(std::string& out) const { out.assign(fBytes.begin(), fBytes.end()); }

private:
    void Wipe() noexcept
    {
        if (!fBytes.empty()) explicit_bzero(fBytes.data(), fBytes.size());
    }

    std::vector<char> fBytes;
};

class InProcessStore : public Provider
{
public:
    int Find(const std::string& service, const std::string& account, std::string& secret) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        auto it = fItems.find({service, account});
        if (it == fItems.end()) return kStatusItemNotFound;
        WipeSecret(secret);
        it->second->CopyTo(secret);
        return kStatusSuccess;
    }
    int Store(const std::string& service, const std::string& account, const std::string& secret) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        auto it = fItems.find({service, account});
        if (it != fItems.end())
            it->second->Assign(secret);
        else
            fItems.emplace(std::make_pair(service, account), std::make_unique<SecretBytes>(secret));
        return kStatusSuccess;
    }
    int Delete(const std::string& service, const std::string& account) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fItems.erase({service, account}) != 0 ? kStatusSuccess : kStatusItemNotFound;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(fLock);
        fItems.clear();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fItems.size();
    }

private:
    std::mutex fLock;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<SecretBytes>> fItems;
};

InProcessStore& Store()
{
    // Never destroyed: callers may still ask during static destruction.
    static InProcessStore* store = new InProcessStore();
    return *store;
}

std::atomic<Provider*> gProvider{nullptr};

Provider& Current()
{
    Provider* provider = gProvider.load(std::memory_order_acquire);
    return provider != nullptr ? *provider : Store();
}

bool BadNames(const std::string& service, const std::string& account)
{
    return service.empty() || account.empty();
}

} // namespace

Provider* SetProvider(Provider* provider)
{
    return gProvider.exchange(provider, std::memory_order_acq_rel);
}

int FindGenericPassword(const std::string& service, const std::string& account, std::string& secret)
{
    if (BadNames(service, account)) return kStatusParam;
    return Current().Find(service, account, secret);
}

int StoreGenericPassword(const std::string& service, const std::string& account, const std::string& secret)
{
    if (BadNames(service, account)) return kStatusParam;
    return Current().Store(service, account, secret);
}

int DeleteGenericPassword(const std::string& service, const std::string& account)
{
    if (BadNames(service, account)) return kStatusParam;
    return Current().Delete(service, account);
}

void ClearInProcessStore()
{
    Store().Clear();
}

size_t InProcessItemCount()
{
    return Store().Count();
}

void WipeSecret(std::string& secret) noexcept
{
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace Platform::Keychain
