#include "Vireo/DBEngine/Storage/HBEncryption.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/UniversalPath.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace Vireo {

namespace {

constexpr int kErrNoKeyData = 10;
constexpr int kErrCancelled = 1;
constexpr int kErrDamaged = 805;
constexpr int kErrPageUnreadable = 824;
constexpr int kErrNoFittingKey = 20414;
// A provider that offers endless attempts must not hold an open forever.
constexpr int kMaxKeyAttempts = 100;

// Offsets of the stored record.
constexpr size_t kRecKind = 0;
constexpr size_t kRecDerivation = 1;
constexpr size_t kRecHint = 2;
constexpr size_t kRecSalt = 202;
constexpr size_t kRecCheck = 218;
constexpr size_t kRecSharedId = 250;

// Bytes of PBKDF2 output taken per key block; only the first 32 of each are used.
constexpr size_t kKeyStride = 37;

bool DefaultRandom(uint8_t* bytes, size_t count)
{
    if (count > INT_MAX) return false;
    return RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

std::atomic<HBEncryptionRandomSource> sRandomSource{&DefaultRandom};

// Key bytes the cipher and the tag use for a kind; 0 for a kind that names no cipher.
int KeyLengthFor(uint8_t kind)
{
    if (kind == kHBEncryptionAES128) return 16;
    if (kind == kHBEncryptionAES256) return 32;
    return 0;
}

bool BlockSizeFits(const uint8_t* block, uint32_t blockSize)
{
    // The cipher takes its length as an int.
    return block != nullptr && blockSize > kHBPageTrailerSize && blockSize <= INT_MAX &&
           (blockSize - kHBPageTrailerSize) % 16 == 0;
}

// The first 16 bytes of HMAC-SHA256 over the ciphertext and vector.
bool ComputeTag(const HBEncryptionInfo& desc, int keyLength, const uint8_t* block, uint32_t blockSize,
                uint8_t (&tag)[kHBPageTagSize])
{
    uint8_t full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = HMAC(EVP_sha256(), desc.GetAuthenticationKeyBlock().GetBytes(), keyLength, block,
                         blockSize - kHBPageTagSize, full, &length) != nullptr &&
                    length >= kHBPageTagSize;
    if (ok) std::memcpy(tag, full, kHBPageTagSize);
    OPENSSL_cleanse(full, sizeof full);
    return ok;
}

// At most `limit` units, never ending on the first half of a surrogate pair.
unistring CutUnits(const unistring& text, size_t limit)
{
    if (text.size() <= limit) return text;
    size_t count = limit;
    if (count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) --count;
    return unistring(text.substr(0, count));
}

void WriteUnits(uint8_t* out, const unistring& text, size_t limit)
{
    const size_t count = std::min(text.size(), limit);
    if (count != 0) std::memcpy(out, text.data(), count * sizeof(char16_t));
}

unistring ReadUnits(const uint8_t* in, size_t limit)
{
    unistring text;
    for (size_t i = 0; i < limit; ++i) {
        char16_t unit;
        std::memcpy(&unit, in + i * sizeof(char16_t), sizeof unit);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

bool IsAllZero(const uint8_t* id)
{
    for (size_t i = 0; i < kHBFileIdSize; ++i)
        if (id[i] != 0) return false;
    return true;
}

void WipeVector(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeEntry(HBEncryptionUserKeyCache::UserKeyEntry& entry)
{
    WipeVector(entry.obscured);
    entry.length = 0;
}

} // namespace

// ---- Key storage provider stand-in ----

HBEncryptionMemoryKeyStorage::~HBEncryptionMemoryKeyStorage() = default;

bool HBEncryptionMemoryKeyStorage::SetValue(const unistring& name, const unistring& value, bool)
{
    std::lock_guard<Mutex> hold(fLock);
    fValues[name] = unistringSecure(value);
    return true;
}

bool HBEncryptionMemoryKeyStorage::GetValue(const unistring& name, unistring& value, bool)
{
    std::lock_guard<Mutex> hold(fLock);
    auto found = fValues.find(name);
    if (found == fValues.end()) return false;
    value = found->second;
    return true;
}

bool HBEncryptionMemoryKeyStorage::DeleteKey(const unistring& name, bool)
{
    std::lock_guard<Mutex> hold(fLock);
    return fValues.erase(name) != 0;
}

// ---- Key and check-value blocks ----

HBEncryptionKeyBlock::HBEncryptionKeyBlock() noexcept
{
    Wipe();
}

HBEncryptionKeyBlock::HBEncryptionKeyBlock(const HBEncryptionKeyBlock& other) noexcept
{
    std::memcpy(fBytes, other.fBytes, kSize);
}

HBEncryptionKeyBlock& HBEncryptionKeyBlock::operator=(const HBEncryptionKeyBlock& other) noexcept
{
    if (this != &other) {
        Wipe();
        std::memcpy(fBytes, other.fBytes, kSize);
    }
    return *this;
}

HBEncryptionKeyBlock::~HBEncryptionKeyBlock()
{
    Wipe();
}

void HBEncryptionKeyBlock::Wipe() noexcept
{
    OPENSSL_cleanse(fBytes, kSize);
}

void HBEncryptionKeyBlock::ComputeEncryptionKey(const unistring& userKey, const uint8_t* salt,
                                                uint32_t saltLength, uint8_t derivation,
                                                HBEncryptionKeyBlock* const* blocks, size_t count)
{
    if (blocks == nullptr) return;
    for (size_t i = 0; i < count; ++i)
        if (blocks[i] != nullptr) blocks[i]->Wipe();
    if (derivation != kHBDerivationPBKDF2 || count == 0) return;
    PasswordHash output(static_cast<unsigned>(kKeyStride * count));
    PasswordHash::ComputePasswordHash(userKey, salt, saltLength, nullptr, 0, kHBKeyIterations, output,
                                      PasswordHash::kHashSHA1);
    for (size_t i = 0; i < count; ++i)
        if (blocks[i] != nullptr) std::memcpy(blocks[i]->fBytes, output.GetBytes() + kKeyStride * i, kSize);
}

HBEncryptionChecksumBlock::HBEncryptionChecksumBlock() noexcept
{
    Wipe();
}

HBEncryptionChecksumBlock::HBEncryptionChecksumBlock(const HBEncryptionChecksumBlock& other) noexcept
{
    std::memcpy(fBytes, other.fBytes, kSize);
}

HBEncryptionChecksumBlock&
HBEncryptionChecksumBlock::operator=(const HBEncryptionChecksumBlock& other) noexcept
{
    if (this != &other) {
        Wipe();
        std::memcpy(fBytes, other.fBytes, kSize);
    }
    return *this;
}

HBEncryptionChecksumBlock::~HBEncryptionChecksumBlock()
{
    Wipe();
}

void HBEncryptionChecksumBlock::Wipe() noexcept
{
    OPENSSL_cleanse(fBytes, kSize);
}

bool HBEncryptionChecksumBlock::Matches(const HBEncryptionChecksumBlock& other) const noexcept
{
    return CRYPTO_memcmp(fBytes, other.fBytes, kSize) == 0;
}

void HBEncryptionChecksumBlock::ComputeEncryptionChecksum(const unistring& userKey, const uint8_t* salt,
                                                          uint32_t saltLength, uint8_t derivation,
                                                          HBEncryptionChecksumBlock& block)
{
    block.Wipe();
    if (derivation != kHBDerivationPBKDF2) return;
    PasswordHash output(static_cast<unsigned>(kSize));
    PasswordHash::ComputePasswordHash(userKey, salt, saltLength, nullptr, 0, kHBChecksumIterations, output,
                                      PasswordHash::kHashSHA1);
    std::memcpy(block.fBytes, output.GetBytes(), kSize);
}

// ---- Description ----

HBEncryptionInfo::HBEncryptionInfo() = default;

HBEncryptionInfo::HBEncryptionInfo(const HBEncryptionInfo& other)
{
    CopyFromOther(other);
}

HBEncryptionInfo& HBEncryptionInfo::operator=(const HBEncryptionInfo& other)
{
    CopyFromOther(other);
    return *this;
}

HBEncryptionInfo::~HBEncryptionInfo()
{
    OPENSSL_cleanse(fSalt, sizeof fSalt);
}

void HBEncryptionInfo::CopyFromOther(const HBEncryptionInfo& other)
{
    if (this == &other) return;
    fKind.store(other.GetKind(), std::memory_order_release);
    fDerivation = other.fDerivation;
    fEncryptionKey = other.fEncryptionKey;
    fAuthenticationKey = other.fAuthenticationKey;
    std::memcpy(fSalt, other.fSalt, sizeof fSalt);
    fCheckValue = other.fCheckValue;
    fHint = other.fHint;
    fSharedId = other.fSharedId;
    fKeyName = other.fKeyName;
}

void HBEncryptionInfo::SetHint(const unistring& hint)
{
    fHint = CutUnits(hint, kHBMaxHintUnits);
}

void HBEncryptionInfo::SetSharedId(const unistring& sharedId)
{
    fSharedId = CutUnits(sharedId, kHBMaxSharedIdUnits);
}

Error HBEncryptionInfo::GenerateWithUserKeyAndType(const unistringSecure& userKey, uint8_t kind,
                                                   uint8_t derivation)
{
    if (kind > kHBEncryptionAES256) return Error(-1);
    fKind.store(kind, std::memory_order_release);
    fDerivation = derivation;
    UUniqueID id;
    id.Generate();
    std::memcpy(fSalt, id.GetBytes(), sizeof fSalt);
    GenerateEncryptionKeyBlocks(userKey);
    HBEncryptionChecksumBlock::ComputeEncryptionChecksum(userKey, fSalt, sizeof fSalt, fDerivation,
                                                         fCheckValue);
    fHint.clear();
    fSharedId.clear();
    return Error();
}

void HBEncryptionInfo::GenerateEncryptionKeyBlocks(const unistringSecure& userKey)
{
    HBEncryptionKeyBlock* blocks[2] = {&fEncryptionKey, &fAuthenticationKey};
    HBEncryptionKeyBlock::ComputeEncryptionKey(userKey, fSalt, sizeof fSalt, fDerivation, blocks, 2);
}

bool HBEncryptionInfo::CheckEncryptionWithUserKey(const unistringSecure& userKey) const
{
    if (!IsEnabled()) return true;
    HBEncryptionChecksumBlock computed;
    HBEncryptionChecksumBlock::ComputeEncryptionChecksum(userKey, fSalt, sizeof fSalt, fDerivation, computed);
    return computed.Matches(fCheckValue);
}

void HBEncryptionInfo::ToDiskFormat(uint8_t (&record)[kHBEncryptionRecordSize]) const
{
    std::memset(record, 0, sizeof record);
    record[kRecKind] = GetKind();
    record[kRecDerivation] = fDerivation;
    WriteUnits(record + kRecHint, CutUnits(fHint, kHBMaxHintUnits), kHBMaxHintUnits);
    std::memcpy(record + kRecSalt, fSalt, sizeof fSalt);
    std::memcpy(record + kRecCheck, fCheckValue.GetBytes(), HBEncryptionChecksumBlock::kSize);
    WriteUnits(record + kRecSharedId, CutUnits(fSharedId, kHBMaxSharedIdUnits), kHBMaxSharedIdUnits);
}

Error HBEncryptionInfo::FromDiskFormat(const uint8_t (&record)[kHBEncryptionRecordSize])
{
    const uint8_t kind = record[kRecKind];
    if (kind > kHBEncryptionAES256) return Error(kErrDamaged);
    fKind.store(kind, std::memory_order_release);
    fDerivation = record[kRecDerivation];
    fHint = ReadUnits(record + kRecHint, kHBMaxHintUnits);
    std::memcpy(fSalt, record + kRecSalt, sizeof fSalt);
    fCheckValue.Wipe();
    std::memcpy(fCheckValue.GetBytes(), record + kRecCheck, HBEncryptionChecksumBlock::kSize);
    fSharedId = ReadUnits(record + kRecSharedId, kHBMaxSharedIdUnits);
    return Error();
}

// ---- User-key cache ----

HBEncryptionUserKeyCache::HBEncryptionUserKeyCache() : fObscuringKey(20) {}

const PasswordHash& HBEncryptionUserKeyCache::ObscuringKey() const
{
    // Made on first use rather than during static construction, when the clock and the text
    // tables of the support library may not be ready in a statically linked program.
    std::call_once(fObscuringKeyMade, [this] {
        unistringSecure seed(UUniqueID::GenerateAsHex(false));
        const uint8_t salt = static_cast<uint8_t>((MicroTick::CurrentMicroSec() / 1000) & 0xFF);
        PasswordHash::ComputePasswordHash(seed, &salt, 1, nullptr, 0, 1, fObscuringKey,
                                          PasswordHash::kHashSHA1);
    });
    return fObscuringKey;
}

HBEncryptionUserKeyCache::~HBEncryptionUserKeyCache()
{
    ClearAll();
}

void HBEncryptionUserKeyCache::Obscure(uint8_t* bytes, size_t length, const uint8_t* fileId) const
{
    if (length == 0 || length > INT_MAX) return;
    Encrypt_ObscureBytes(bytes, static_cast<int>(length), fileId, static_cast<int>(kHBFileIdSize),
                         ObscuringKey());
}

bool HBEncryptionUserKeyCache::GetCachedUserKeyList(const unistring& fileName, const uint8_t* fileId,
                                                    std::vector<unistringSecure>& keys)
{
    for (auto& key : keys)
        key.SecureClear();
    keys.clear();
    static const uint8_t kZeroId[kHBFileIdSize] = {};
    if (fileId == nullptr) fileId = kZeroId;
    const bool anyId = IsAllZero(fileId);

    std::lock_guard<Mutex> hold(fLock);
    auto found = fEntries.find(fileName);
    if (found == fEntries.end()) return false;
    for (const UserKeyEntry& entry : found->second) {
        if (!anyId && std::memcmp(entry.fileId, fileId, kHBFileIdSize) != 0) continue;
        std::vector<uint8_t> plain(entry.obscured);
        Obscure(plain.data(), plain.size(), entry.fileId);
        unistringSecure key;
        key.resize(plain.size() / sizeof(char16_t));
        if (!key.empty()) std::memcpy(key.data(), plain.data(), key.size() * sizeof(char16_t));
        WipeVector(plain);
        keys.push_back(std::move(key));
        if (!anyId) break;
    }
    return !keys.empty();
}

void HBEncryptionUserKeyCache::AddRefForCachedUserKey(const unistring& fileName, const uint8_t* fileId,
                                                      const unistringSecure& key)
{
    static const uint8_t kZeroId[kHBFileIdSize] = {};
    if (fileId == nullptr) fileId = kZeroId;
    std::vector<uint8_t> obscured(key.size() * sizeof(char16_t));
    if (!obscured.empty()) std::memcpy(obscured.data(), key.data(), obscured.size());
    Obscure(obscured.data(), obscured.size(), fileId);

    std::lock_guard<Mutex> hold(fLock);
    std::vector<UserKeyEntry>& list = fEntries[fileName];
    for (UserKeyEntry& entry : list) {
        if (std::memcmp(entry.fileId, fileId, kHBFileIdSize) != 0) continue;
        if (entry.obscured.size() == obscured.size() &&
            (obscured.empty() ||
             CRYPTO_memcmp(entry.obscured.data(), obscured.data(), obscured.size()) == 0)) {
            ++entry.refCount;
            WipeVector(obscured);
        } else {
            WipeEntry(entry);
            entry.obscured = std::move(obscured);
            entry.length = static_cast<uint32_t>(entry.obscured.size());
            entry.refCount = 1;
        }
        return;
    }
    UserKeyEntry entry;
    std::memcpy(entry.fileId, fileId, kHBFileIdSize);
    entry.length = static_cast<uint32_t>(obscured.size());
    entry.obscured = std::move(obscured);
    entry.refCount = 1;
    list.push_back(std::move(entry));
}

void HBEncryptionUserKeyCache::RemoveRefForCachedUserKey(const unistring& fileName, const uint8_t* fileId)
{
    static const uint8_t kZeroId[kHBFileIdSize] = {};
    if (fileId == nullptr) fileId = kZeroId;
    const bool anyId = IsAllZero(fileId);

    std::lock_guard<Mutex> hold(fLock);
    auto found = fEntries.find(fileName);
    if (found == fEntries.end()) return;
    std::vector<UserKeyEntry>& list = found->second;
    for (size_t i = 0; i < list.size();) {
        UserKeyEntry& entry = list[i];
        if (!anyId && std::memcmp(entry.fileId, fileId, kHBFileIdSize) != 0) {
            ++i;
            continue;
        }
        if (entry.refCount >= 2) {
            --entry.refCount;
            ++i;
        } else {
            WipeEntry(entry);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!anyId) break;
    }
    if (list.empty()) fEntries.erase(found);
}

void HBEncryptionUserKeyCache::ClearAll()
{
    std::lock_guard<Mutex> hold(fLock);
    for (auto& [name, list] : fEntries)
        for (UserKeyEntry& entry : list)
            WipeEntry(entry);
    fEntries.clear();
}

uint32_t HBEncryptionUserKeyCache::GetRefCount(const unistring& fileName, const uint8_t* fileId)
{
    std::lock_guard<Mutex> hold(fLock);
    auto found = fEntries.find(fileName);
    if (found == fEntries.end() || fileId == nullptr) return 0;
    for (const UserKeyEntry& entry : found->second)
        if (std::memcmp(entry.fileId, fileId, kHBFileIdSize) == 0) return entry.refCount;
    return 0;
}

std::vector<uint8_t> HBEncryptionUserKeyCache::GetStoredBytes(const unistring& fileName,
                                                              const uint8_t* fileId)
{
    std::lock_guard<Mutex> hold(fLock);
    auto found = fEntries.find(fileName);
    if (found == fEntries.end() || fileId == nullptr) return {};
    for (const UserKeyEntry& entry : found->second)
        if (std::memcmp(entry.fileId, fileId, kHBFileIdSize) == 0) return entry.obscured;
    return {};
}

// ---- Key storage ----

std::atomic<KeyStorageProviderInterface*> HBEncryptionKeyStorage::sKeyStorageProviderInterface{nullptr};

unistring HBEncryptionKeyStorage::ItemName(const uint8_t* fileId)
{
    UUniqueID id;
    if (fileId != nullptr) std::memcpy(id.GetBytes(), fileId, kHBFileIdSize);
    unistring name;
    id.ConvertToHex(name, false);
    return name;
}

Error HBEncryptionKeyStorage::ReadItem(const uint8_t* fileId, unistringSecure& key)
{
    key.SecureClear();
    KeyStorageProviderInterface* provider = sKeyStorageProviderInterface.load(std::memory_order_acquire);
    if (provider == nullptr || fileId == nullptr) return Error(kErrNoKeyData);
    if (!provider->GetValue(ItemName(fileId), key, false)) {
        key.SecureClear();
        return Error(kErrNoKeyData);
    }
    return Error();
}

Error HBEncryptionKeyStorage::WriteItem(const uint8_t* fileId, const unistringSecure& key)
{
    KeyStorageProviderInterface* provider = sKeyStorageProviderInterface.load(std::memory_order_acquire);
    if (provider == nullptr || fileId == nullptr) return Error(-1);
    return provider->SetValue(ItemName(fileId), key, false) ? Error() : Error(-1);
}

// ---- Handler ----

HBEncryptionUserKeyCache HBEncryptionHandler::sUserKeyCache;
std::atomic<HBFileEncryptionKeyCallback> HBEncryptionHandler::sFileEncryptionKeyCallback{nullptr};
std::atomic<void*> HBEncryptionHandler::sFileEncryptionKeyCallbackCtx{nullptr};
std::atomic<HBFileEncryptionKeyStoragePathCallback>
    HBEncryptionHandler::sFileEncryptionKeyStoragePathCallback{nullptr};
std::atomic<void*> HBEncryptionHandler::sFileEncryptionKeyStoragePathCallbackCtx{nullptr};

Error HBEncryptionHandler::EncryptPage(uint8_t kind, uint8_t* block, uint32_t blockSize, uint32_t,
                                       const HBEncryptionInfo& desc, const uint8_t*)
{
    const int keyLength = KeyLengthFor(kind);
    if (keyLength == 0 || !BlockSizeFits(block, blockSize)) return Error(-1);
    const uint32_t dataLength = blockSize - kHBPageTrailerSize;

    // The page is encrypted into a copy so that a failure leaves the caller's image intact.
    std::vector<uint8_t> out(blockSize);
    uint8_t* iv = out.data() + dataLength;
    if (!sRandomSource.load(std::memory_order_acquire)(iv, kHBPageIVSize)) return Error(-1);
    if (Encrypt_With_AES(static_cast<char>(kind), out.data(), block, static_cast<int>(dataLength),
                         desc.GetEncryptionKeyBlock().GetBytes(), keyLength, iv))
        return Error(-1);
    uint8_t tag[kHBPageTagSize];
    if (!ComputeTag(desc, keyLength, out.data(), blockSize, tag)) return Error(-1);
    std::memcpy(out.data() + blockSize - kHBPageTagSize, tag, sizeof tag);
    std::memcpy(block, out.data(), blockSize);
    return Error();
}

Error HBEncryptionHandler::DecryptPage(uint8_t kind, uint8_t* block, uint32_t blockSize, uint32_t,
                                       const HBEncryptionInfo& desc, const uint8_t*)
{
    const int keyLength = KeyLengthFor(kind);
    if (keyLength == 0 || !BlockSizeFits(block, blockSize)) return Error(-1);
    const uint32_t dataLength = blockSize - kHBPageTrailerSize;

    uint8_t tag[kHBPageTagSize];
    if (!ComputeTag(desc, keyLength, block, blockSize, tag)) return Error(-1);
    if (CRYPTO_memcmp(tag, block + blockSize - kHBPageTagSize, kHBPageTagSize) != 0)
        return Error(kErrPageUnreadable);

    std::vector<uint8_t> plain(dataLength);
    Error error = Decrypt_With_AES(static_cast<char>(kind), plain.data(), block, static_cast<int>(dataLength),
                                   desc.GetEncryptionKeyBlock().GetBytes(), keyLength, block + dataLength);
    if (!error) std::memcpy(block, plain.data(), dataLength);
    OPENSSL_cleanse(plain.data(), plain.size());
    return error;
}

Error HBEncryptionHandler::GetEncryptionKeyForFile(HBFile* file, int attempt, unistringSecure& key,
                                                   bool& keepAsking, bool& remember)
{
    keepAsking = false;
    remember = false;
    HBFileEncryptionKeyCallback callback = sFileEncryptionKeyCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return Error(-1);
    return callback(file, attempt, key, keepAsking, remember,
                    sFileEncryptionKeyCallbackCtx.load(std::memory_order_acquire));
}

void HBEncryptionHandler::SetFileEncryptionKeyCallback(HBFileEncryptionKeyCallback callback, void* context)
{
    sFileEncryptionKeyCallbackCtx.store(context, std::memory_order_release);
    sFileEncryptionKeyCallback.store(callback, std::memory_order_release);
}

void HBEncryptionHandler::SetFileEncryptionKeyStoragePathCallback(
    HBFileEncryptionKeyStoragePathCallback callback, void* context)
{
    sFileEncryptionKeyStoragePathCallbackCtx.store(context, std::memory_order_release);
    sFileEncryptionKeyStoragePathCallback.store(callback, std::memory_order_release);
}

Error HBEncryptionHandler::GetFileEncryptionKeyStoragePath(UniversalPath& folder)
{
    HBFileEncryptionKeyStoragePathCallback callback =
        sFileEncryptionKeyStoragePathCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return Error(-1);
    return callback(folder, sFileEncryptionKeyStoragePathCallbackCtx.load(std::memory_order_acquire));
}

Error HBEncryptionHandler::FindUserKey(HBFile* file, const HBEncryptionInfo& desc, const unistring& keyName,
                                       bool useKeyStorage, unistringSecure& key, bool& remember)
{
    key.SecureClear();
    remember = false;
    if (!desc.IsEnabled()) return Error();

    std::vector<unistringSecure> cached;
    sUserKeyCache.GetCachedUserKeyList(keyName, nullptr, cached);
    for (unistringSecure& candidate : cached) {
        if (desc.CheckEncryptionWithUserKey(candidate)) {
            key = candidate;
            for (auto& other : cached)
                other.SecureClear();
            return Error();
        }
        candidate.SecureClear();
    }

    if (useKeyStorage) {
        unistringSecure stored;
        if (!HBEncryptionKeyStorage::ReadItem(desc.GetFileId(), stored) && !stored.empty() &&
            desc.CheckEncryptionWithUserKey(stored)) {
            key = stored;
            return Error();
        }
    }

    for (int attempt = 0; attempt < kMaxKeyAttempts; ++attempt) {
        unistringSecure offered;
        bool keepAsking = false;
        bool keep = false;
        Error error = GetEncryptionKeyForFile(file, attempt, offered, keepAsking, keep);
        if (error == kErrCancelled) return Error(kErrCancelled);
        if (!error && desc.CheckEncryptionWithUserKey(offered)) {
            key = offered;
            remember = keep;
            return Error();
        }
        if (!keepAsking) break;
    }
    return Error(kErrNoFittingKey);
}

void HBEncryptionHandler::ObscureRCHeaderInfo(uint8_t*, uint32_t, const uint8_t*) {}

HBEncryptionRandomSource HBEncryptionHandler::SetRandomSource(HBEncryptionRandomSource source)
{
    return sRandomSource.exchange(source != nullptr ? source : &DefaultRandom, std::memory_order_acq_rel);
}

// ---- Whole-file copies ----

namespace {

// A key offered for one open: one reference in the process's key cache, dropped again after.
class OfferedKey
{
public:
    OfferedKey(const unistring& name, const uint8_t* fileId, const unistringSecure& key) : fName(name)
    {
        std::memcpy(fFileId, fileId, kHBFileIdSize);
        HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(fName, fFileId, key);
    }
    ~OfferedKey() { HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(fName, fFileId); }
    OfferedKey(const OfferedKey&) = delete;
    OfferedKey& operator=(const OfferedKey&) = delete;

private:
    unistring fName;
    uint8_t fFileId[kHBFileIdSize];
};

// The destination file while it is being written: unless kept, closed and deleted on the way out.
class PartialTarget
{
public:
    explicit PartialTarget(const UniversalPath& path) : fFile(path) {}
    ~PartialTarget()
    {
        if (fKeep) return;
        if (fFile.IsOpen()) fFile.Close();
        if (fCreated) {
            File leftover(fFile.GetPath());
            leftover.Delete();
        }
    }
    PartialTarget(const PartialTarget&) = delete;
    PartialTarget& operator=(const PartialTarget&) = delete;

    HBFile fFile;
    bool fCreated = false;
    bool fKeep = false;
};

bool SamePlatformFile(const UniversalPath& a, const UniversalPath& b)
{
    const std::string pa = a.GetOSCommandLineFormat(), pb = b.GetOSCommandLineFormat();
    if (pa.empty() || pb.empty()) return a == b;
    if (pa == pb) return true;
    struct stat sa, sb;
    return stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The code with a detail attached whose ordinal is the underlying error's code.
Error WithDetail(int code, const Error& detail)
{
    Error error;
    error.Set(ExtendedError(code, detail.GetCode()));
    return error;
}

} // namespace

Error HBEncryptionHandler::EncryptDecryptFile(const UniversalPath& source, const unistringSecure* sourceKey,
                                              const UniversalPath& destination, uint8_t targetKind,
                                              const unistringSecure& passcode, const unistring& hint,
                                              const unistring& sharedId, Task* task)
{
    if (HBEngine::sEngine == nullptr) return Error(-1);
    if (targetKind > kHBEncryptionAES256) return Error(-1);
    // A file under an empty passcode could never be opened again: no key source offers one.
    if (targetKind != kHBEncryptionNone && passcode.empty()) return Error(-1);
    if (SamePlatformFile(source, destination)) return Error(kErrSamePath);
    if (File::Exists(destination)) return ConvertUnixError(EEXIST, 0);

    HBFile from(source);
    std::unique_ptr<OfferedKey> offered;
    if (sourceKey != nullptr && !sourceKey->empty()) {
        HBEncryptionInfo stored;
        if (!HBEncryptionInfoFileReader::ReadInfo(source, stored) && stored.IsEnabled() &&
            stored.CheckEncryptionWithUserKey(*sourceKey))
            offered = std::make_unique<OfferedKey>(from.GetBaseName(), stored.GetFileId(), *sourceKey);
    }
    // A shared lock keeps writers of other processes out while the tree is read; the source is
    // never written through this object.
    if (Error error = from.Open(File::kPermission_Read); error) {
        if (error == kErrCancelled) return error;
        return WithDetail(kErrSourceNotOpened, error);
    }
    offered.reset(); // the open holds its own reference now

    HBEncryptionInfo target;
    if (targetKind != kHBEncryptionNone) {
        if (Error error = target.GenerateWithUserKeyAndType(passcode, targetKind, kHBDerivationPBKDF2); error) {
            from.Close();
            return error;
        }
        target.SetHint(hint);
        target.SetSharedId(sharedId);
    }

    Error error;
    {
        PartialTarget to(destination);
        error = to.fFile.CreateOpen(nullptr, targetKind != kHBEncryptionNone ? &target : nullptr);
        to.fCreated = !error || File::Exists(destination);
        std::unique_ptr<Task> ownTask;
        if (!error && task == nullptr) {
            ownTask = std::make_unique<Task>(kTaskEncryptDecryptFile, Task::kMode_Cancellable, 0, 1);
            task = ownTask.get();
            task->Begin();
        }
        if (!error) {
            HBPosition read, write;
            from.GetRootPosition(read);
            to.fFile.GetRootPosition(write);
            if (read.GetState() != HBPosition::kAssociated || write.GetState() != HBPosition::kAssociated) {
                // A root that cannot be anchored (a tree out of reach) leaves nothing to copy.
                error = Error(kHBErrNotAnchored);
            } else {
                // Node by node rather than page by page: a plain page holds 32 bytes more than an
                // encrypted one, and a fresh tree also leaves the source's free pages behind.
                const HBKey<2> whole;
                const bool copied = write.CopyFrom(read, whole, whole, 0, task);
                const bool goOn = task->Continue(copied ? 1 : task->GetStoredCurrentValue());
                if (!goOn)
                    error = Error(kErrCancelled);
                else if (!copied)
                    error = Error(kErrDamaged);
            }
        }
        if (!error) error = to.fFile.Flush();
        if (!error) error = to.fFile.Close();
        if (ownTask != nullptr) ownTask->End();
        to.fKeep = !error;
    }
    from.Close();
    return error;
}

Error HBEncryptionHandler::EncryptDecryptFile(const UniversalPath& source, const UniversalPath* secondPath,
                                              const UniversalPath& destination, const HBEncryptionInfo& sourceInfo,
                                              const uint8_t* sourceId, uint8_t sourceType, uint8_t targetType,
                                              const unistringSecure& passcode, const unistring& hint,
                                              const unistring& sharedId, bool /*keepExternalContainers*/,
                                              uint32_t /*blockSize*/, uint64_t /*firstBlockOffset*/)
{
    if (secondPath != nullptr) return Error(-1);
    // The caller read the source's description before; a file changed since is not copied.
    HBEncryptionInfo stored;
    if (Error error = HBEncryptionInfoFileReader::ReadInfo(source, stored); error) return error;
    const bool encrypted = sourceType != kHBEncryptionNone && sourceType != 255;
    if (encrypted != stored.IsEnabled() || (encrypted && sourceType != stored.GetKind()) ||
        (encrypted && sourceId != nullptr && std::memcmp(sourceId, stored.GetFileId(), kHBFileIdSize) != 0) ||
        (encrypted && std::memcmp(sourceInfo.GetFileId(), stored.GetFileId(), kHBFileIdSize) != 0))
        return Error(kHBErrNotDatabase);
    return EncryptDecryptFile(source, nullptr, destination, targetType, passcode, hint, sharedId, nullptr);
}

} // namespace Vireo
