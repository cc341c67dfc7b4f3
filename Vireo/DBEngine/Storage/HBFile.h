// One database file of the storage engine: a File that knows its stored layout (the header page
// with its two header blocks, the clean-close marker and change number at offset 2048, where
// page n lies), keeps the file-wide bookkeeping of pages (last page number, free list, mirror
// list), the clean-close state and change number, the encryption information, the pad of a
// temporary file, the redo log, the undo journal that takes a crashed file back to its last
// flush (HBUndoJournal.h) and the position anchored at its root, and is created, opened,
// verified, paused and closed here. The layout code
// reaches the bytes through HBFileIO so that it also runs over bytes held in memory.
//
// Thread-safety: open, create and close run on the thread that owns the file; the page cache's
// cleaner may write pages at the same time, so the flags it reads or sets (clean-close-cleared,
// has-changes, paused, verifying) and the change number are atomic. The free list, last page
// number and mirror list are guarded by the free-list lock under page-level locking, otherwise
// by the file lock or the engine lock that the callers hold. The redo log has a mutex of its own,
// taken by every append and by ResetLogFile. The class statics are safe to use from any thread;
// the hooks are set once by a hosting layer before files are opened.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/BitList.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <sys/types.h>

namespace Vireo {

class HBAbstractKey;
class HBEncryptionInfo;
class HBLogFile;
class HBLogRecord;
class HBPosition;
class HBPad;
class HBUndoJournal;
class HBUndoOverlay;
class Task;
class Thread;

// Error codes of whole-file operations.
constexpr int kHBErrCancelled = 1;
constexpr int kHBErrNotAnchored = 3;
constexpr int kHBErrReadOnly = 6;
constexpr int kHBErrNotClean = 16;
constexpr int kHBErrDamaged = 805;
constexpr int kHBErrOldLayout = 806;
constexpr int kHBErrNotDatabase = 807;
constexpr int kHBErrOldLayoutOpen = 816;
constexpr int kHBErrPageUnreadable = 824;
constexpr int kHBErrEndOfFile = 20401;
constexpr int kHBErrPermission = 20402;
constexpr int kHBErrRemoteCreate = 20403;
constexpr int kHBErrNotOpen = 20404;
constexpr int kHBErrCreateHeader = 20409;
constexpr int kHBErrNoKey = 20414;
constexpr int kHBErrRemoteOpen = 20600;

// Positioned reads and writes of the bytes of one file.
class HBFileIO
{
public:
    virtual ~HBFileIO();
    // Reads up to count bytes; got tells how many arrived (fewer at the end of the file).
    virtual Error ReadAt(uint64_t offset, void* out, size_t count, size_t& got) = 0;
    // Writes all count bytes or reports an error.
    virtual Error WriteAt(uint64_t offset, const void* bytes, size_t count) = 0;
    virtual uint64_t GetSize() = 0;
    // Makes the bytes written so far durable; memory needs nothing.
    virtual Error Sync() { return Error(); }
};

extern const unsigned char kSmallBlkHeader1[19];
extern const unsigned char kSmallBlkHeader2[40];

constexpr size_t kHeaderBlockSize = 512;
constexpr size_t kEncryptionRecordOffset = 48;
constexpr size_t kEncryptionRecordSize = 384;
constexpr uint64_t kCleanCloseOffset = 2048;
constexpr uint64_t kSCNOffset = 2050;
constexpr size_t kCleanCloseBlockSize = 4096;
constexpr unsigned char kCleanCloseMarker = 0xAC;
constexpr unsigned char kOldCleanCloseMarker = 0xA1;
constexpr unsigned char kOldCleanCloseSecond = 0xA8;
constexpr uint32_t kDefaultBlockSize = 4096;
// Bytes of every page taken by the page header.
constexpr uint32_t kPageHeaderSize = 20;
// Bytes of every page of an encrypted file taken by the encryption trailer.
constexpr uint32_t kEncryptionTrailerSize = 32;

// Reads the first 4,096 bytes of the file; bytes beyond a short read are zero.
Error ReadCleanCloseBlock(HBFileIO& io, unsigned char (&block)[kCleanCloseBlockSize]);

// What a verification with statistics reports.
struct HVerifyStats {
    uint32_t fProcessed = 0;
    uint32_t fTotal = 0;
    uint32_t fBad = 0;
};

class HBFile : public File
{
public:
    enum HBType : int { kTypeNone = 0, kTypeUnknown = 2, kTypeOld = 4, kTypeCurrent = 5 };
    // States besides the layout types: constructed, being opened, living on a host.
    static constexpr int kStateConstructed = 0;
    static constexpr int kStateOpening = 1;
    static constexpr int kStateRemote = 3;

    // Opening flags.
    static constexpr uint32_t kOpenVerifyAlways = 0x02;
    static constexpr uint32_t kOpenRefuseUnclean = 0x10;
    static constexpr uint32_t kOpenUnknownMarkerClean = 0x40;
    static constexpr uint32_t kOpenWithoutKey = 0x100;
    static constexpr uint32_t kOpenKeepKeyOnUnclean = 0x200;

    using EncryptionRecord = std::array<unsigned char, kEncryptionRecordSize>;
    using TempKey = HBKey<15>;

    static std::atomic<int32_t> mNextSerialNumber;
    static const unistring kCachePrefixFile;    // "QBS_"
    static const unistring kCacheFileExtension; // ".fch"
    // Lets the first cache file set up in the process clean the caches folder (1 until then).
    static std::atomic<int> sCleanUp;
    // Age in days after which a guest cache file is deleted.
    static constexpr int kCacheFileMaxAgeDays = 21;

    // A closed temporary file, deleted when the object goes.
    HBFile();
    // A closed file at the path.
    explicit HBFile(const UniversalPath& path);
    // A guest's cache file of a file hosted on host (its folder below the caches folder).
    HBFile(const UniversalPath& path, const unistring& hostName);
    // The layout over bytes the caller keeps; such a file is not registered with the engine.
    explicit HBFile(HBFileIO& io);
    HBFile(const HBFile&) = delete;
    HBFile& operator=(const HBFile&) = delete;
    ~HBFile() override;

    // ---- Creating, opening and closing ----
    virtual Error CreateOpen(const mode_t* attributes, const HBEncryptionInfo* encryption);
    virtual Error Open(Permission permission);
    virtual Error ForceOpen(Permission permission);
    virtual Error SetPagedEOF(uint32_t pages, uint32_t blockSize);
    // Appends an end-of-file record (the page count and the change number) to the redo log, if
    // any, and flushes the log.
    virtual void LogPagedEOF(uint32_t pages);
    virtual Error GetPagedEOF(uint32_t& pages, uint32_t blockSize);
    virtual Error Flush();
    virtual Error Close();
    virtual Error Pause();
    virtual void Resume();
    virtual uint32_t GetRemoteHostVersion() const { return 0; }
    void ForceClose(Error why);
    void PrepareForHibernation();
    // Makes position a copy of the file's root position, in every locking mode; a file whose root
    // is not anchored (closed, or opened without its key) gives an unassociated one.
    void GetRootPosition(HBPosition& position) const;
    // Deletes the node (or value) at key below the root; false when nothing was deleted.
    bool DeleteNode(const HBAbstractKey& key);
    Error RequestEncryptionKeyIfNeeded();
    // The password a cache file's keychain item holds: Base64 text of UTF-16 code units in host
    // order. False when the text is not that.
    static bool DecodeKeychainPassword(const unistringSecure& stored, unistringSecure& password);

    void SetOpeningFlags(uint32_t flags);
    uint32_t GetOpeningFlags() const noexcept { return fOpeningFlags; }
    bool isCacheFile() const;

    // The caches folder ("Quillbase"/"DBCache" in the user's caches folder) and a host's folder in
    // it; the host name is made safe to use as one folder name first.
    static Error GetCachesDirectory(Directory& out);
    static Error GetCachesDirectoryForHostedFile(const unistring& hostName, bool create, Directory& out);
    // The one folder name a host name gives: separators, NUL and control characters become "_",
    // leading dots are dropped; "" for a name that leaves nothing usable.
    static unistring SanitizeHostName(const unistring& hostName);
    // Deletes cache files older than the age limit below folder (never following links) and
    // sub-folders left empty other than the current host's. nowSeconds is the Unix time.
    static void CleanCachesDirectory(const Directory& folder, const unistring& currentHost, int64_t nowSeconds);
    // Makes folder the remembered caches folder (tests, and hosts that keep caches elsewhere).
    static void SetCachesDirectory(const Directory& folder);

    // Exchanges the contents of two page numbers and mends every reference to them. When null,
    // compaction uses the page-locked tree's exchange under page-level locking and the
    // file-locked one otherwise; a hook set here (tests, hosts) replaces both.
    using SwapPageNumbersCall = Error (*)(HBFile* file, uint32_t freePage, uint32_t usedPage);
    static SwapPageNumbersCall sSwapPageNumbersCall;

    // ---- Stored layout ----
    // Recognises the layout from the file's first bytes and sets type, block size, offset of
    // page 1 and usable bytes per page.
    void SetHBType();
    // Writes both header blocks and, when asked, zeros up to the end of page 2.
    Error CreateSmallBlockHeader(bool zeroFill, uint32_t blockSize);
    // Writes the marker 0xAC with the change number (clean) or the marker 0 (in use), and makes
    // it durable before returning.
    Error WriteCleanCloseAndSCN(bool clean);
    // True when the file was closed cleanly; raises the change number to the stored one.
    bool ReadCleanCloseAndSCN(bool unknownMarkerIsClean = false);

    int GetState() const noexcept { return fState; }
    HBType GetHBType() const noexcept
    {
        return fState == kTypeUnknown || fState == kTypeOld || fState == kTypeCurrent ? HBType(fState) : kTypeNone;
    }
    bool IsLayoutEstablished() const noexcept { return fState == kTypeCurrent; }
    uint32_t GetBlockSize() const noexcept { return fBlockSize; }
    uint64_t GetPage1Offset() const noexcept { return fPage1Offset; }
    int32_t GetUsableBytes() const noexcept { return fUsableBytes; }
    // File offset of page n (n >= 1).
    uint64_t PageOffset(uint32_t page) const noexcept
    {
        return fPage1Offset + static_cast<uint64_t>(page - 1) * fBlockSize;
    }
    // Last page number from the size: pages (page 0 included) minus 1.
    uint32_t GetLastPageNumber();

    // Positioned I/O of the open file; a read past the end gives 20401 with got = bytes read.
    Error Read(uint64_t offset, void* out, uint32_t count, uint32_t& got);
    // A page write: with a redo log, the first logLength bytes (at most 4,096) are appended as a
    // page record before the platform write. This form takes the page number from the offset
    // and the file's current change number.
    Error Write(uint64_t offset, const void* bytes, uint32_t count, uint32_t logLength, uint32_t& written);
    Error Write(const void* bytes, uint32_t count, uint64_t scn, uint32_t page, uint64_t offset, uint32_t& written,
                uint32_t logLength);
    using File::Read;
    using File::Write;

    // ---- Undo journal ----
    // A file open for writing keeps an undo journal (HBUndoJournal.h): every in-place page write
    // first saves the page as the last commit left it, so a crash returns the file to that commit.
    bool HasJournal() const noexcept { return fJournal != nullptr; }
    // A read-only or unlocked open of a file that a crash left with a journal reads the file as
    // its last commit left it, without writing either (HBUndoOverlay).
    bool HasUndoOverlay() const noexcept { return fUndoOverlay != nullptr; }
    // Saves the pages ahead of a batch of writes, with one sync of the journal for all of them.
    Error ProtectPages(const uint32_t* pages, size_t count);
    // Makes the file's writes so far durable and empties the journal: the file as it stands is
    // what a crash returns to. Called with the file's writes complete and its tree whole.
    Error CommitJournal();
    // The page cache counts the pages of this file that it has taken for a write outside the
    // file's lock; a commit waits until none is left.
    void AddWriteInFlight(int delta) noexcept { fWritesInFlight.fetch_add(delta, std::memory_order_acq_rel); }
    int32_t GetWritesInFlight() const noexcept { return fWritesInFlight.load(std::memory_order_acquire); }
    // The journal's counters, for diagnostics and tests: blocks saved and journal syncs.
    uint64_t GetJournalCopies() const noexcept;
    uint64_t GetJournalSyncs() const noexcept;

    // ---- Change number and state flags ----
    uint64_t GetSCN() const noexcept { return fSCN.load(std::memory_order_acquire); }
    void SetSCN(uint64_t scn) noexcept { fSCN.store(scn, std::memory_order_release); }
    // Atomic; returns the new value.
    uint64_t IncrementSCN() noexcept { return fSCN.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Each true when this call set the flag.
    bool MarkHasChanges() noexcept;
    bool MarkCleanCloseCleared() noexcept;
    bool HasChanges() const noexcept { return fHasChanges.load(std::memory_order_acquire); }
    bool IsCleanCloseCleared() const noexcept { return fCleanCloseCleared.load(std::memory_order_acquire); }
    bool IsClean() const noexcept { return fClean; }
    bool IsPaused() const noexcept { return fPaused.load(std::memory_order_acquire); }
    bool IsVerifying() const noexcept { return fVerifying.load(std::memory_order_acquire); }
    // Set while a whole-file verification walks the pages: the cache then reads tolerantly.
    void SetVerifying(bool on) noexcept { fVerifying.store(on, std::memory_order_release); }
    bool IsMirrorCopyInProgress() const noexcept { return fCopyInProgress; }
    bool IsSequentialFill() const noexcept { return fSequentialFill; }
    // Data-page splits then cut at the insert position and full pages no longer lend to their
    // right neighbour, which suits keys that arrive in ascending order. Nothing in the engine
    // sets it; hosts may.
    // Set it while no update of the file runs.
    void SetSequentialFill(bool on) noexcept { fSequentialFill = on; }
    bool IsRootAnchored() const noexcept { return fRootAnchored; }
    bool HasKey() const noexcept { return fHasKey; }
    // Closed by force (a page that could not be read or written) since the last open.
    bool IsForceClosed() const noexcept { return fForceClosed.load(std::memory_order_acquire); }
    int32_t GetFileNumber() const noexcept { return fFileNumber; }
    const unistring& GetBaseName() const noexcept { return fBaseName; }
    LongWaitMutex& GetFileLock() noexcept { return fFileLock; }
    Mutex& GetFreeListLock() noexcept { return fFreeListLock; }
    Semaphore& GetIndexScanSemaphore() noexcept { return fIndexScanSemaphore; }

    // ---- Encryption ----
    // The 384-byte encryption record; the file counts as encrypted when its kind byte is set.
    const EncryptionRecord& GetEncryptionRecord() const noexcept { return fEncryptionRecord; }
    void SetEncryptionRecord(const EncryptionRecord& record) noexcept { fEncryptionRecord = record; }
    bool IsEncryptionEnabled() const noexcept { return fEncryptionRecord[0] != 0; }
    HBEncryptionInfo& GetEncryptionInfo();

    // ---- Pad of a temporary file ----
    const HBPad* GetPad() const noexcept { return fPad.get(); }
    // Replaces (and destroys) the previous pad.
    void SetCryptPad(std::unique_ptr<HBPad> pad);

    // ---- Page bookkeeping ----
    void AddFreePageNum(uint32_t page);
    // Takes the page out of the free list (the page exchange of compaction).
    void RemoveFreePageNum(uint32_t page);
    bool GetFirstFreePageAndRemove(uint32_t& page);
    bool IsFreePage(uint32_t page);
    uint32_t GetFreePageCount();
    // The last page number, then raised by one (under the free-list lock when lock is true).
    uint32_t GetLastPageNumAndInc(bool lock);
    uint32_t GetLastPageNum() const noexcept { return fLastPageNum; }
    void SetLastPageNum(uint32_t page) noexcept { fLastPageNum = page; }
    void AddPageToMirrorList(uint32_t page);
    // Starts (or ends) keeping the list of pages written while this mirror is filled.
    void SetMirrorList(bool keep);
    bool IsInMirrorList(uint32_t page);
    void ScanForFreeList();
    Error RemoveFreeBlocks();
    Error RemoveFreeBlocksWithPageLocks(Task* task);
    bool IsRootPageSane();
    Error Verify(HVerifyStats* stats);

    // ---- Redo log ----
    // Closes the current log (cleanly when this file is no longer open) and, when that worked,
    // takes newLog (which may be null). On failure the old log is released all the same (it is
    // closed) and newLog stays with the caller.
    Error ResetLogFile(std::unique_ptr<HBLogFile>& newLog);
    bool HasLogFile();
    // Logs a container file stored (flags bit 0 clear) or deleted (bit 0 set) in external
    // storage. True when nothing had to be logged, else whether the record was appended.
    bool AddRedoLogForRemoteStorageChange(const unistring& path, const unistring& newText, const unistring& oldText,
                                          uint32_t flags);
    // Set by a hosting layer: whether the current remote call is a backup's (false: nothing is
    // logged), and the root folder of external storage in command-line form (empty: the file's
    // own folder).
    using IsBackupRCCall = bool (*)(const HBFile* file);
    using GetRCRootPathCall = unistring (*)(const HBFile* file);
    static std::atomic<IsBackupRCCall> sIsBackupRCCall;
    static std::atomic<GetRCRootPathCall> sGetRCRootPathCall;

    // ---- Temporary keys and locks ----
    void GetNextTempKey(TempKey& key);
    // Takes the locks for an operation that reads one file and writes the other.
    static void ReadWriteGrab(HBFile* file, HBFile* other, Thread* thread);

    int64_t GetFreeSpaceOnVol()
    {
        const auto standIn = sFreeSpaceForTesting.load(std::memory_order_acquire);
        return standIn != nullptr ? standIn(*this) : File::GetFreeSpaceOnVol();
    }
    // Tests stand in for the volume's free space; null gives the volume's own back.
    static void SetFreeSpaceForTesting(int64_t (*freeSpace)(const HBFile&)) noexcept
    {
        sFreeSpaceForTesting.store(freeSpace, std::memory_order_release);
    }
    // Tests set the next temporary key's serial.
    void SetNextTempKeyForTesting(uint64_t serial);

protected:
    class FileIO;
    friend class FileIO;

    void InitFields();
    void Register();
    // The page cache writes and drops the file's frames (or drops them without writing).
    void DropFramesFromCache(bool write);
    // The cache's FlushFile for this file; its closing call of Flush becomes the platform flush.
    Error FlushFileThroughCache(uint32_t flags);
    // Makes page 1 (root, entry to page 2) and page 2 (empty data page) of a new tree.
    Error CreateFirstPages();
    void DropUserKeyReference();
    // Anchors (or releases) the root position together with the anchored flag.
    void AnchorRoot();
    void ReleaseRoot();
    // Appends a record when the file has a log; a failed append is the log's own business.
    void AppendLogRecord(std::unique_ptr<HBLogRecord> record, bool flush);
    Error OpenInternal(Permission permission, bool forced);
    Error WriteMarkerAfterRemoval(bool removed);
    // The platform path of the file, or "" when it has none.
    std::string PosixPath() const;
    // Rolls back a journal left by a crash (writable opens of a file with a platform path).
    Error RollBackJournal();
    // Starts journaling this open file (writable, with a platform path, not temporary).
    void StartJournal(bool writable);
    // After a clean end: the journal goes; a file closed by force keeps it for the next open.
    void EndJournal(bool committed);
    // For an open that may not roll back: lays a crashed writer's journal over the file's reads.
    Error LoadUndoOverlay(Permission permission);
    // Compacts under the free-list lock rules of the current locking mode.
    Error CompactPages(Task* task);
    void PostEvent(uint32_t code, uint32_t a, uint32_t b, uint32_t c);
    static uint32_t IndexScanPermits();

    std::unique_ptr<FileIO> fOwnIO;
    HBFileIO* fIO = nullptr;
    int32_t fState = kStateConstructed;
    int32_t fFileNumber = 0;
    uint64_t fPage1Offset = 0;
    uint32_t fBlockSize = 0;
    int32_t fUsableBytes = 0;
    EncryptionRecord fEncryptionRecord{};
    HBEncryptionInfo* fEncryptionInfo = nullptr;
    LongWaitMutex fFileLock;
    Mutex fFreeListLock;
    std::unique_ptr<HBPad> fPad;
    bool fClean = true;
    std::atomic<bool> fCleanCloseCleared{false};
    uint32_t fOpeningFlags = 0;
    uint64_t fOpeningCounters[2] = {0, 0};
    std::atomic<bool> fVerifying{false};
    bool fSequentialFill = false;
    BitList fFreePages;
    uint32_t fLastPageNum = 0xFFFFFFFFu;
    std::unique_ptr<BitList> fMirrorPages;
    bool fCopyInProgress = false;
    std::atomic<bool> fPaused{false};
    std::atomic<bool> fHasChanges{false};
    std::atomic<uint64_t> fSCN{0};
    // The tree is reachable; the root position is anchored with it wherever positions work.
    bool fRootAnchored = false;
    std::unique_ptr<HBPosition> fRootPosition;
    bool fHasKey = false;
    // After a forced close the old descriptor number stays taken (pointing at a read-only
    // /dev/null) until the object goes, so that a write racing the close fails instead of
    // reaching another file that reused the number.
    int fParkedDescriptor = -1;
    // Closed by force since the last open: its redo log is not closed as clean. Set by whichever
    // thread hit the failing page, read by any.
    std::atomic<bool> fForceClosed{false};
    // This file holds a reference on its user key in the process's key cache.
    bool fKeyReferenced = false;
    bool fRegistered = false;
    Mutex fTempKeyMutex;
    TempKey fTempKey;
    static inline std::atomic<int64_t (*)(const HBFile&)> sFreeSpaceForTesting{nullptr};
    unistring fBaseName;
    unistring fHostName;
    Semaphore fIndexScanSemaphore{IndexScanPermits()};
    Mutex fLogMutex;
    std::unique_ptr<HBLogFile> fLogFile;
    // The last error of a header read, kept to tell a refused read from a foreign file.
    Error fHeaderReadError;
    // Set while the file is open for writing; written by the opening and closing thread only.
    std::unique_ptr<HBUndoJournal> fJournal;
    // Set by the opening thread of a read-only open; read by any thread while the file is open.
    std::unique_ptr<HBUndoOverlay> fUndoOverlay;
    std::atomic<int32_t> fWritesInFlight{0};
};

// Writes a path in its user-entry form.
std::ostream& operator<<(std::ostream& stream, const UniversalPath& path);

} // namespace Vireo
