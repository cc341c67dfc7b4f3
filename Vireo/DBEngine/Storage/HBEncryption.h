// Encryption at rest of database files: the description of how a file is encrypted
// (HBEncryptionInfo) with its stored 384-byte record, the key and check-value blocks derived from
// a user key, the page cipher (HBEncryptionHandler: AES-CBC with a fresh vector per write and a
// truncated HMAC-SHA256 tag), the per-process cache of user keys kept obscured in memory, and the
// key storage reached through a provider interface.
//
// Thread-safety: an HBEncryptionInfo is a value owned by one file; its kind is atomic and its key
// blocks do not change while the file is open, so EncryptPage and DecryptPage may run on any
// thread at once. HBEncryptionUserKeyCache guards its map with its own mutex. The handler's
// callbacks and the key-storage provider are process-wide pointers set once at start-up.
#pragma once

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Vireo {

class HBFile;
class Task;
class UniversalPath;

// Encryption kinds of a description.
constexpr uint8_t kHBEncryptionNone = 0;
constexpr uint8_t kHBEncryptionAES128 = 1;
constexpr uint8_t kHBEncryptionAES256 = 2;
// The one derivation that makes key material; any other leaves it zero.
constexpr uint8_t kHBDerivationPBKDF2 = 1;

constexpr size_t kHBEncryptionRecordSize = 384;
constexpr size_t kHBFileIdSize = 16;
// Bytes at the end of every encrypted block: the vector, then the tag.
constexpr uint32_t kHBPageTrailerSize = 32;
constexpr uint32_t kHBPageIVSize = 16;
constexpr uint32_t kHBPageTagSize = 16;
// Longest texts the record holds, in UTF-16 units.
constexpr size_t kHBMaxHintUnits = 100;
constexpr size_t kHBMaxSharedIdUnits = 32;
// Key-derivation work factors; they are part of the stored format.
constexpr int kHBKeyIterations = 18000;
constexpr int kHBChecksumIterations = 20000;

// The process-wide store of small secret values, as the security subsystem offers it.
class KeyStorageProviderInterface
{
public:
    virtual ~KeyStorageProviderInterface() = default;
    virtual bool SetValue(const unistring& name, const unistring& value, bool encryptName) = 0;
    virtual bool GetValue(const unistring& name, unistring& value, bool encryptName) = 0;
    virtual bool DeleteKey(const unistring& name, bool encryptName) = 0;
};

// A stand-in provider that keeps its values in this process only, in wiping storage.
class HBEncryptionMemoryKeyStorage : public KeyStorageProviderInterface
{
public:
    ~HBEncryptionMemoryKeyStorage() override;
    bool SetValue(const unistring& name, const unistring& value, bool encryptName) override;
    bool GetValue(const unistring& name, unistring& value, bool encryptName) override;
    bool DeleteKey(const unistring& name, bool encryptName) override;

private:
    Mutex fLock;
    std::map<unistring, unistringSecure> fValues;
};

// 32 bytes of key material, wiped when made, before each refill and when destroyed.
class HBEncryptionKeyBlock
{
public:
    static constexpr size_t kSize = 32;

    HBEncryptionKeyBlock() noexcept;
    HBEncryptionKeyBlock(const HBEncryptionKeyBlock& other) noexcept;
    HBEncryptionKeyBlock& operator=(const HBEncryptionKeyBlock& other) noexcept;
    ~HBEncryptionKeyBlock();

    void Wipe() noexcept;
    const uint8_t* GetBytes() const noexcept { return fBytes; }
    uint8_t* GetBytes() noexcept { return fBytes; }

    // Zeroes every block; with derivation 1 fills block i from bytes 37*i .. 37*i+31 of
    // PBKDF2-HMAC-SHA1 (18,000 iterations) over the hash-decomposed user key and the salt.
    static void ComputeEncryptionKey(const unistring& userKey, const uint8_t* salt, uint32_t saltLength,
                                     uint8_t derivation, HBEncryptionKeyBlock* const* blocks, size_t count);

private:
    uint8_t fBytes[kSize];
};

// 32 bytes that prove a user key right without being able to decrypt anything.
class HBEncryptionChecksumBlock
{
public:
    static constexpr size_t kSize = 32;

    HBEncryptionChecksumBlock() noexcept;
    HBEncryptionChecksumBlock(const HBEncryptionChecksumBlock& other) noexcept;
    HBEncryptionChecksumBlock& operator=(const HBEncryptionChecksumBlock& other) noexcept;
    ~HBEncryptionChecksumBlock();

    void Wipe() noexcept;
    const uint8_t* GetBytes() const noexcept { return fBytes; }
    uint8_t* GetBytes() noexcept { return fBytes; }
    // Compares in constant time.
    bool Matches(const HBEncryptionChecksumBlock& other) const noexcept;

    // Zeroes the block; with derivation 1 fills it by PBKDF2-HMAC-SHA1 (20,000 iterations).
    static void ComputeEncryptionChecksum(const unistring& userKey, const uint8_t* salt, uint32_t saltLength,
                                          uint8_t derivation, HBEncryptionChecksumBlock& block);

private:
    uint8_t fBytes[kSize];
};

// How one file is encrypted; the default value describes a plain file.
class HBEncryptionInfo
{
public:
    HBEncryptionInfo();
    HBEncryptionInfo(const HBEncryptionInfo& other);
    HBEncryptionInfo& operator=(const HBEncryptionInfo& other);
    ~HBEncryptionInfo();
    void CopyFromOther(const HBEncryptionInfo& other);

    uint8_t GetKind() const noexcept { return fKind.load(std::memory_order_acquire); }
    bool IsEnabled() const noexcept { return GetKind() != kHBEncryptionNone; }
    uint8_t GetDerivation() const noexcept { return fDerivation; }
    // The 16-byte salt, which is also the file's encryption identity.
    const uint8_t* GetFileId() const noexcept { return fSalt; }
    const HBEncryptionChecksumBlock& GetCheckValue() const noexcept { return fCheckValue; }
    const HBEncryptionKeyBlock& GetEncryptionKeyBlock() const noexcept { return fEncryptionKey; }
    const HBEncryptionKeyBlock& GetAuthenticationKeyBlock() const noexcept { return fAuthenticationKey; }

    const unistring& GetHint() const noexcept { return fHint; }
    const unistring& GetSharedId() const noexcept { return fSharedId; }
    // Longer texts are cut to what the record holds (never inside a surrogate pair).
    void SetHint(const unistring& hint);
    void SetSharedId(const unistring& sharedId);

    // The name under which this file's user key is cached (the file's name).
    const unistring& GetKeyName() const noexcept { return fKeyName; }
    void SetKeyName(const unistring& name) { fKeyName = name; }

    // A new file's description: kind 1 or 2 (0 makes a plain one), a fresh salt, key blocks and
    // check value from the user key; the texts become empty. -1 for an unknown kind.
    Error GenerateWithUserKeyAndType(const unistringSecure& userKey, uint8_t kind, uint8_t derivation);
    void GenerateEncryptionKeyBlocks(const unistringSecure& userKey);
    // True for a plain description, else whether the key reproduces the check value.
    bool CheckEncryptionWithUserKey(const unistringSecure& userKey) const;

    void ToDiskFormat(uint8_t (&record)[kHBEncryptionRecordSize]) const;
    // Leaves the key blocks as they are; an unknown kind gives 805 and changes nothing.
    Error FromDiskFormat(const uint8_t (&record)[kHBEncryptionRecordSize]);

private:
    std::atomic<uint8_t> fKind{kHBEncryptionNone};
    uint8_t fDerivation = 0;
    HBEncryptionKeyBlock fEncryptionKey;
    HBEncryptionKeyBlock fAuthenticationKey;
    uint8_t fSalt[kHBFileIdSize] = {};
    HBEncryptionChecksumBlock fCheckValue;
    unistring fHint;
    unistring fSharedId;
    unistring fKeyName;
};

// User keys of open files, per file name, kept obscured under a key that never leaves the process.
class HBEncryptionUserKeyCache
{
public:
    struct UserKeyEntry
    {
        uint8_t fileId[kHBFileIdSize] = {};
        uint32_t length = 0;           // bytes of the obscured key
        std::vector<uint8_t> obscured; // the key's UTF-16 units, obscured
        uint32_t refCount = 0;
    };

    HBEncryptionUserKeyCache();
    ~HBEncryptionUserKeyCache();
    HBEncryptionUserKeyCache(const HBEncryptionUserKeyCache&) = delete;
    HBEncryptionUserKeyCache& operator=(const HBEncryptionUserKeyCache&) = delete;

    // Empties the list, then adds the keys of every entry of the name (all-zero id) or of the
    // first entry with the id. True when the list is not empty.
    bool GetCachedUserKeyList(const unistring& fileName, const uint8_t* fileId,
                              std::vector<unistringSecure>& keys);
    void AddRefForCachedUserKey(const unistring& fileName, const uint8_t* fileId, const unistringSecure& key);
    void RemoveRefForCachedUserKey(const unistring& fileName, const uint8_t* fileId);
    void ClearAll();

    // For tests and diagnostics: the reference count of the first entry with the id (0 if none),
    // and a copy of its stored (obscured) bytes.
    uint32_t GetRefCount(const unistring& fileName, const uint8_t* fileId);
    std::vector<uint8_t> GetStoredBytes(const unistring& fileName, const uint8_t* fileId);

private:
    void Obscure(uint8_t* bytes, size_t length, const uint8_t* fileId) const;
    const PasswordHash& ObscuringKey() const;

    Mutex fLock;
    std::map<unistring, std::vector<UserKeyEntry>> fEntries;
    // 20 bytes made once from a random id; never leaves the process.
    mutable PasswordHash fObscuringKey;
    mutable std::once_flag fObscuringKeyMade;
};

// User keys kept in the process's key storage, named by the file id in hexadecimal.
class HBEncryptionKeyStorage
{
public:
    static std::atomic<KeyStorageProviderInterface*> sKeyStorageProviderInterface;

    // 0 with the key, or 10 when there is no provider or no such item.
    static Error ReadItem(const uint8_t* fileId, unistringSecure& key);
    // 0 when stored, -1 when there is no provider or it refused.
    static Error WriteItem(const uint8_t* fileId, const unistringSecure& key);
    static unistring ItemName(const uint8_t* fileId);
};

// Reads the encryption fields of a database file's header without opening the file as a database.
struct HBEncryptionInfoFileReader
{
    static constexpr uint8_t kTypeUnreadable = 255;
    // The kind stored in the header: 0 for a plain file, 255 when no kind could be read.
    static uint8_t GetEncryptionType(const UniversalPath& path);
    static uint8_t GetEncryptionType(const UniversalPath* path);
    // An empty text for a plain file; 807 when the file is not a database file.
    static Error GetHint(const UniversalPath& path, unistring& hint);
    static Error GetSharedID(const UniversalPath& path, unistring& sharedId);
    // The whole record of the file; a plain file gives the description of a plain file.
    static Error ReadInfo(const UniversalPath& path, HBEncryptionInfo& info);
};

// The application's key provider: attempt 0, 1, ... for a file; 0 with a key, 1 when cancelled.
using HBFileEncryptionKeyCallback = Error (*)(HBFile* file, int attempt, unistringSecure& key,
                                              bool& keepAsking, bool& remember, void* context);
// Names the folder of the key storage.
using HBFileEncryptionKeyStoragePathCallback = Error (*)(UniversalPath& folder, void* context);
// Strong random bytes; false when none are available.
using HBEncryptionRandomSource = bool (*)(uint8_t* bytes, size_t count);

struct HBEncryptionHandler
{
    static HBEncryptionUserKeyCache sUserKeyCache;
    static std::atomic<HBFileEncryptionKeyCallback> sFileEncryptionKeyCallback;
    static std::atomic<void*> sFileEncryptionKeyCallbackCtx;
    static std::atomic<HBFileEncryptionKeyStoragePathCallback> sFileEncryptionKeyStoragePathCallback;
    static std::atomic<void*> sFileEncryptionKeyStoragePathCallbackCtx;

    // In place. A block of n bytes: AES-CBC over 0..n-33, random vector at n-32, tag at n-16.
    // -1 (block unchanged) for a bad kind or size, no random bytes, or a cipher failure.
    static Error EncryptPage(uint8_t kind, uint8_t* block, uint32_t blockSize, uint32_t page,
                             const HBEncryptionInfo& desc, const uint8_t* fileId);
    // In place. 824 (block unchanged) when the tag does not match; -1 for a bad kind or size.
    static Error DecryptPage(uint8_t kind, uint8_t* block, uint32_t blockSize, uint32_t page,
                             const HBEncryptionInfo& desc, const uint8_t* fileId);

    // Asks the application's key callback; -1 without one.
    static Error GetEncryptionKeyForFile(HBFile* file, int attempt, unistringSecure& key, bool& keepAsking,
                                         bool& remember);
    static void SetFileEncryptionKeyCallback(HBFileEncryptionKeyCallback callback, void* context);
    static void SetFileEncryptionKeyStoragePathCallback(HBFileEncryptionKeyStoragePathCallback callback,
                                                        void* context);
    // Asks the key-storage path callback; -1 without one.
    static Error GetFileEncryptionKeyStoragePath(UniversalPath& folder);

    // Finds a user key that opens the description, trying in turn the keys cached under the
    // name, the key storage (when asked), then the key callback with attempts 0, 1, ... while it
    // offers another (at most 100); every key is checked and a wrong one moves on to the next
    // source. 0 with the key; 1 when the user cancelled; 20414 when no source had a fitting key.
    static Error FindUserKey(HBFile* file, const HBEncryptionInfo& desc, const unistring& keyName,
                             bool useKeyStorage, unistringSecure& key, bool& remember);

    // ---- Whole-file copies ----
    static constexpr int32_t kTaskEncryptDecryptFile = 116;
    // The source could not be opened; the attached detail (code 802) carries the open's own
    // error as its ordinal (20414: no key fits).
    static constexpr int kErrSourceNotOpened = 802;
    // Source and destination are the same file.
    static constexpr int kErrSamePath = 800;

    // Writes a copy of the database file at source to destination, a file that must not exist
    // yet: encrypted under passcode with kind 1 or 2 (a new salt, the hint and the shared
    // identifier), or plain with kind 0. The source is opened read-only with the keys the usual
    // sources give (key cache, key callback); sourceKey, when given and right, is offered first.
    // The tree is copied node by node into the new file's own pages, under a cancellable task
    // (kind 116; the caller's, or one of our own). The source is never written. A cancel gives
    // 1; on any error what was written of the destination is deleted.
    static Error EncryptDecryptFile(const UniversalPath& source, const unistringSecure* sourceKey,
                                    const UniversalPath& destination, uint8_t targetKind,
                                    const unistringSecure& passcode, const unistring& hint,
                                    const unistring& sharedId, Task* task = nullptr);
    // The form the client calls: the source's description as the caller read it (its kind and
    // identifier must still match the file's, else 807), no second path (a linked second file is
    // not supported: -1), target kind 0 or 2. The block size and offset of page 1 the caller read
    // are not needed: the open reads them again. External container data stays with the caller,
    // whatever keepExternalContainers says.
    static Error EncryptDecryptFile(const UniversalPath& source, const UniversalPath* secondPath,
                                    const UniversalPath& destination, const HBEncryptionInfo& sourceInfo,
                                    const uint8_t* sourceId, uint8_t sourceType, uint8_t targetType,
                                    const unistringSecure& passcode, const unistring& hint,
                                    const unistring& sharedId, bool keepExternalContainers, uint32_t blockSize,
                                    uint64_t firstBlockOffset);

    // Header blocks of linked files are kept as they are.
    static void ObscureRCHeaderInfo(uint8_t* buffer, uint32_t length, const uint8_t* fileId);

    // Replaces the random source (tests); returns the previous one. Null restores the default.
    static HBEncryptionRandomSource SetRandomSource(HBEncryptionRandomSource source);
};

} // namespace Vireo
