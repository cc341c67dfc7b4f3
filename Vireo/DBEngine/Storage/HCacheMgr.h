// HCacheMgr: the process-wide page cache of the storage engine. Every page of every open database
// file is pinned through it into a frame (HFrame) that holds the page in memory; the cache reads
// pages on demand (decrypting them and removing the pad), reuses frames in LRU order, writes dirty
// pages back (stored form, pad, encryption), hands out new pages and frees them, flushes files and
// runs the page cleaner thread that writes dirty pages every second (a page still changing waits
// a few seconds, so that it is not written again and again).
//
// Thread-safety: any thread may call any member. The hash buckets, LRU lists, flush lists and free
// placeholders are split into stripes, each guarded by its own lock; a frame's list links and pin
// count belong to its stripe's lock, its dirty and in-flush flags, lock mode, file and page number
// are atomics. Placeholders serialise the reading and writing of one page between threads. Lock
// order: engine, checkpoint or file lock, then one stripe lock (two, lower index first, only in
// SwapPages), and frame locks are never waited for while a stripe lock is held.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vireo {

class HBFile;
class HBPad;
class HCacheMgr;

// Pin flags.
constexpr uint32_t kPinFreePageOK = 0x01;   // a free page is not damage
constexpr uint32_t kPinNoSlotMatrix = 0x02; // keep the stored image, build no slot matrix
constexpr uint32_t kPinTolerant = 0x04;     // read errors neither log nor close the file
constexpr uint32_t kPinCachedOnly = 0x08;   // never read
constexpr uint32_t kPinBeyondEOFOK = 0x10;  // past the end: an empty free page
constexpr uint32_t kPinShared = 0x20;
constexpr uint32_t kPinExclusive = 0x40;
constexpr uint32_t kPinTryExclusive = 0x80;

// FlushFile flags.
constexpr uint32_t kFlushLocksHeld = 0x01;
constexpr uint32_t kFlushDropPages = 0x02;
constexpr uint32_t kFlushDiscard = 0x04;
// After the writes, still under the file's lock, the file's undo journal is committed: what is on
// disk then is what a crash returns to.
constexpr uint32_t kFlushCommit = 0x08;

// PrepareToFlushFrame flags.
constexpr uint32_t kPrepareUnhash = 0x02;
constexpr uint32_t kPrepareDiscard = 0x04;

// Frame lock modes.
constexpr uint32_t kFrameLockNone = 0;
constexpr uint32_t kFrameLockShared = 32;
constexpr uint32_t kFrameLockExclusive = 64;
constexpr uint32_t kFrameLockTryExclusive = 128;

constexpr uint32_t kNoPageNum = 0xFFFFFFFFu;
constexpr uint32_t kCacheBuckets = 65536; // every value of a uint16_t hash index
constexpr uint32_t kMinCacheFrames = 673;
// Each frame is counted as 6 KB of cache.
constexpr uint32_t kFrameKB = 6;
// A file on a volume with this many free bytes or fewer grows at once when a page is added.
constexpr int64_t kLowVolumeSpace = 26214399;
// FindFrame gives up after this many full scans that found nothing reusable.
constexpr uint32_t kMaxFindFrameScans = 1000;
// A page that keeps changing is written by the cleaner once it has been dirty this many rounds.
constexpr uint32_t kMaxCleanRounds = 4;

// One frame of the cache: a page in memory and its place in the hash chains and lists. Frames
// start on a cache line of their own.
class alignas(64) HFrame
{
public:
    HFrame(uint32_t index, bool placeholder, HCacheMgr* cache = nullptr);
    ~HFrame();
    HFrame(const HFrame&) = delete;
    HFrame& operator=(const HFrame&) = delete;

    HPage* GetPage() noexcept { return fPage.get(); }
    const HPage* GetPage() const noexcept { return fPage.get(); }
    uint32_t GetPageNum() const noexcept { return fPageNum.load(std::memory_order_acquire); }
    HBFile* GetFile() const noexcept { return fFile.load(std::memory_order_acquire); }

    // The tag names the calling place; it is not interpreted.
    void Pin(uint32_t tag);
    void Unpin(uint32_t tag);
    int32_t GetPinCount() const noexcept { return fPinCount.load(std::memory_order_acquire); }

    // Marks the page changed and stamps it with its file's next change number.
    void SetDirty();
    void ClearDirty();
    bool IsDirty() const noexcept { return fDirty.load(std::memory_order_acquire) != 0; }
    bool IsInFlush() const noexcept { return fInFlush.load(std::memory_order_acquire) != 0; }
    uint64_t GetSCN() const noexcept;

    bool IsPlaceholder() const noexcept { return fPlaceholder; }
    uint16_t GetHashIndex() const noexcept { return fHashIndex; }
    uint32_t GetIndex() const noexcept { return fIndex; }
    SharingLock& GetFrameLock() noexcept { return fFrameLock; }
    uint32_t GetLockMode() const noexcept { return fLockMode.load(std::memory_order_acquire); }
    void SetLockMode(uint32_t mode) noexcept { fLockMode.store(mode, std::memory_order_release); }

private:
    friend class HCacheMgr;

    // What every lookup, pin and unpin reads comes first, in the frame's first cache line.
    std::atomic<HBFile*> fFile{nullptr};
    std::atomic<uint32_t> fPageNum{kNoPageNum};
    std::atomic<int32_t> fPinCount{0};
    HFrame* fHashNext = nullptr;
    HFrame* fLRUNext = nullptr;
    HFrame* fLRUPrev = nullptr;
    std::unique_ptr<HPage> fPage;
    uint16_t fHashIndex = 0;
    std::atomic<uint8_t> fDirty{0};
    std::atomic<uint8_t> fInFlush{0};
    bool fOnFlushList = false;
    bool fInLRUList = false;
    bool fPlaceholder;
    std::atomic<uint32_t> fLockMode{kFrameLockNone};
    // The stripe's count of moves to the LRU tail when this frame last moved there.
    uint32_t fLRUStamp = 0;

    HCacheMgr* fCache;
    HFrame* fFlushNext = nullptr;
    HFrame* fFlushPrev = nullptr;
    uint32_t fIndex;
    // Cleaner rounds (HCacheMgr::CleanPages) when the page became dirty and when it last changed.
    std::atomic<uint32_t> fDirtyRound{0};
    std::atomic<uint32_t> fChangeRound{0};
    SharingLock fFrameLock;

public:
    // Page-level locking: the next frame of a sub-transaction at the same level and the page's
    // first key taken when the frame joined it.
    HFrame* fSubTransNext = nullptr;
    HBKey<255> fCachedFirstKey;
};

class HCacheMgr
{
public:
    // What a page write needs once its frame has been let go.
    struct FlushFrameArgs {
        HBFile* fFile = nullptr;
        uint32_t fPageNum = kNoPageNum;
        uint64_t fSCN = 0;
        uint16_t fFreeSpace = 0;
    };

    // Milliseconds of a monotonic clock; the cleaner's flush delay is measured on it.
    using Clock = std::function<uint64_t()>;

    // Background thread that writes the dirty pages every second, at most once per flush delay.
    class PageCleanerThread : public Thread
    {
    public:
        static constexpr int32_t kMsgStopCleaner = 0;
        static constexpr int32_t kMsgTick = 1;

        explicit PageCleanerThread(HCacheMgr& cache) : fCache(cache) {}
        const char* GetName() const override { return "PageCleanerThread"; }
        void Main() override;
        // Messages handled so far (ticks, stops and ignored codes).
        uint64_t GetHandledCount() const noexcept { return fHandled.load(std::memory_order_acquire); }
        uint64_t GetFlushCount() const noexcept { return fFlushes.load(std::memory_order_acquire); }

    private:
        void HandleTick();

        HCacheMgr& fCache;
        uint32_t fLastFlushMs = 0;
        std::atomic<uint64_t> fHandled{0};
        std::atomic<uint64_t> fFlushes{0};
    };

    // The engine lock is taken where the engine serialises tree work (neither per-file nor
    // page-level locking); null when the cache runs without an engine.
    HCacheMgr(uint32_t sizeKB, bool perFileLocking, bool pageLevelLocking = false, Mutex* engineLock = nullptr);
    ~HCacheMgr();
    HCacheMgr(const HCacheMgr&) = delete;
    HCacheMgr& operator=(const HCacheMgr&) = delete;

    uint32_t SetCacheSize(uint32_t kb);
    uint32_t GetCacheSize();

    HFrame* PinPage(uint32_t tag, HBFile* file, uint32_t page, uint32_t flags, HFrame* hint = nullptr);
    void UnpinPage(uint32_t tag, HFrame* frame, bool setDirty);

    HFrame* GetNewPage(HBFile* file, uint32_t& page);
    Error WriteNewPage(HBFile* file, uint32_t page, uint16_t hashIndex, HFrame*& out);
    void FreePage(HFrame* frame);
    Error FlushFile(HBFile* file, uint32_t flags);
    void FlushPages(uint32_t count);
    void Invalidate(HBFile* file, uint32_t page, Thread* thread);
    void SwapPages(HFrame* a, HFrame* b);
    // One round of the cleaner without a flush delay: writes the dirty pages that have rested,
    // unchanged since the round before, and those dirty for kMaxCleanRounds rounds or more; a
    // page still being changed waits, so that a busy page is not written again every second.
    // Under page-level locking it writes every dirty page (FlushPages(0)).
    void CleanPages();
    uint32_t GetCleanRound() const noexcept { return fCleanRound.load(std::memory_order_acquire); }
    void SetFlushDelay(uint32_t seconds) noexcept { fFlushDelay.store(seconds, std::memory_order_release); }
    uint32_t GetFlushDelay() const noexcept { return fFlushDelay.load(std::memory_order_acquire); }
    void FlushEntireCache() { FlushPages(0); }

    uint16_t HashFunc(const HBFile* file, uint32_t page) const noexcept;
    uint32_t GetStripeCount() const noexcept { return fStripeCount; }
    uint32_t StripeOf(uint16_t hashIndex) const noexcept { return hashIndex % fStripeCount; }
    uint32_t GetDirtyCount() const noexcept { return fDirtyCount.load(std::memory_order_acquire); }
    uint32_t GetFrameCount();
    bool IsPerFileLocking() const noexcept { return fPerFileLocking; }
    bool IsPageLevelLocking() const noexcept { return fPageLevelLocking; }

    // Counters of block reads and page writes through the files, for diagnostics.
    uint64_t GetReadCount() const noexcept { return fReads.load(std::memory_order_acquire); }
    uint64_t GetWriteCount() const noexcept { return fWrites.load(std::memory_order_acquire); }

    // The cleaner's clock (milliseconds); tests replace it. Null restores the monotonic clock.
    void SetClock(Clock clock);
    uint64_t NowMs();
    PageCleanerThread* GetCleaner() noexcept { return fCleaner.get(); }
    // Called on the writing thread right before each page block is written to its file.
    using WriteObserver = std::function<void(HBFile* file, uint32_t page)>;
    void SetWriteObserver(WriteObserver observer);
    // Called on the reading thread right before each page block is read from its file.
    void SetReadObserver(WriteObserver observer);
    // How often a thread waited for a page that another thread was reading or writing.
    uint64_t GetPlaceholderWaitCount() const noexcept { return fPlaceholderWaits.load(std::memory_order_acquire); }

    // A requested size cut to the memory cap (in MB; 0 = no cap).
    static uint32_t CapCacheKB(uint32_t kb, uint64_t capMB) noexcept;
    // The memory cap in MB: 90 % of the smaller of physical memory and the process's memory limit.
    static uint64_t MemoryCapMB();
    // The process's cgroup memory limit in bytes, 0 when none is set or it cannot be read.
    static uint64_t CgroupMemoryLimit();
    // A cgroup limit file's text in bytes; 0 for "max", the v1 "no limit" value or anything else.
    static uint64_t ParseMemoryLimit(const std::string& text);

    // Held by FlushPages under per-file locking.
    static Mutex sCheckPoint;

    // The pad window XOR-ed with page p of a file with a pad, or null without a pad.
    static const uint8_t* PadWindow(const HBPad* pad, uint32_t page) noexcept;

private:
    friend class HFrame;

    struct Stripe {
        Mutex fLock;
        HFrame* fLRUHead = nullptr;
        HFrame* fLRUTail = nullptr;
        HFrame* fFlushHead = nullptr;
        HFrame* fFlushTail = nullptr;
        HFrame* fFreePlaceholders = nullptr;
        uint32_t fLRUCount = 0; // frames in the LRU list
        uint32_t fLRUMoves = 0; // moves to the LRU tail so far (wraps)
    };

    Stripe& StripeFor(uint16_t hashIndex) noexcept { return fStripes[hashIndex % fStripeCount]; }

    HFrame* Find(HBFile* file, uint32_t page, uint16_t hashIndex, bool pin, uint32_t tag, HFrame* hint,
                 bool* insert, bool stripeLocked, HFrame* release);
    void HashPage(HFrame* frame, HBFile* file, uint32_t page, uint16_t hashIndex, bool stripeLocked,
                  HFrame* unhash, bool pin);
    void UnhashPage(HFrame* frame, bool stripeLocked, bool clearFile);
    HFrame* InsertTempCB(HBFile* file, uint32_t page, uint16_t hashIndex);
    HFrame* FindFrame(uint16_t newHashIndex);
    Error ReadPage(HFrame* frame, HBFile* file, uint32_t page, uint32_t flags);
    // Gives the frame's page the file's data-area capacity; false when the file's layout does
    // not fit a frame.
    bool FitPageToFile(HFrame* frame, HBFile* file);
    // True when the stored form of the page is in buffer, ready to be written.
    bool WritePageToTempBuf(HFrame* frame, HBFile* file, unsigned char* buffer);
    // Writes (and syncs) the file's in-use marker once before its first page write.
    Error MarkFileInUse(HBFile* file);
    // True when a page write was prepared in the thread's buffer.
    bool PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool stripeLocked);
    void FlushFrameToFile(const FlushFrameArgs& args);
    Error FlushFrameToFileInternal(HBFile* file, unsigned char* block, uint32_t page, uint64_t scn,
                                   uint16_t freeSpace, bool alreadyEncrypted);
    void UnpinInternal(HFrame* frame, uint32_t tag);
    void ReleasePlaceholder(HFrame* placeholder); // stripe locked
    void ReleaseFrameLock(HFrame* frame, uint32_t mode);
    static FlushFrameArgs ArgsOf(const HFrame* frame);
    HBFile* MirrorOf(HBFile* file);

    // Whether the cleaner's round now writes the dirty frame.
    static bool HasRested(const HFrame* frame, uint32_t now) noexcept;
    // Takes the frame off its flush list for a write (stripe locked).
    void TakeForFlush(HFrame* frame);
    // Writes a frame taken for a flush unless it was dropped or reused meanwhile (the file's or
    // the frame's lock held as FlushPages holds them).
    void WriteTakenFrame(HFrame* frame, HBFile* file);
    // Saves the pages of a batch in the file's undo journal with one sync, ahead of their writes.
    void ProtectBatch(HBFile* file, const std::vector<HFrame*>& frames);
    // The same for every dirty page on the flush lists, one sync per file, ahead of a full flush.
    void ProtectFlushLists();

    void AddToHeadOfLRUList(HFrame* frame);
    void AddToEndOfLRUList(HFrame* frame);
    void UnlinkFromLRUList(HFrame* frame);
    void AddToEndOfFlushList(HFrame* frame);
    void UnlinkFromFlushList(HFrame* frame);
    void IncrementDirtyCount() noexcept { fDirtyCount.fetch_add(1, std::memory_order_acq_rel); }
    void DecrementDirtyCount() noexcept { fDirtyCount.fetch_sub(1, std::memory_order_acq_rel); }
    unsigned char* ThreadBuffer();

    std::unique_ptr<PageCleanerThread> fCleaner;
    std::vector<HFrame*> fFrames;
    // Frames taken out by shrinking. Callers may still hold one as a hint for a later pin, so the
    // frame object lives on (without its page buffer, naming no page) until the cache goes.
    std::vector<std::unique_ptr<HFrame>> fRetiredFrames;
    std::atomic<uint32_t> fDirtyCount{0};
    std::atomic<uint32_t> fFlushDelay{0};
    std::atomic<uint32_t> fCleanRound{0};
    uint32_t fStripeCount;
    std::unique_ptr<Stripe[]> fStripes;
    std::unique_ptr<HFrame*[]> fBuckets;
    std::atomic<uint64_t> fScanCounter{0};
    uint32_t fNextNewHash = 0;
    bool fPerFileLocking;
    bool fPageLevelLocking;
    Mutex* fEngineLock;
    Mutex fSizeLock;
    std::atomic<uint64_t> fReads{0};
    std::atomic<uint64_t> fWrites{0};
    Mutex fHookLock;
    Clock fClock;
    WriteObserver fWriteObserver;
    WriteObserver fReadObserver;
    std::atomic<uint64_t> fPlaceholderWaits{0};
};

} // namespace Vireo
