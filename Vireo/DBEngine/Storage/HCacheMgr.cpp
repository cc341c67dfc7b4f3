// The page cache: frames, stripes, lookups, pinning, reading and writing single pages, sizing,
// new and freed pages, flushing, dropping and exchanging pages, and the page cleaner.
#include "Vireo/DBEngine/Storage/HCacheMgr.h"

#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPad.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Timer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vireo {

namespace {

constexpr int kCategoryDAVI = 14;
constexpr int kCategoryAlwaysPrint = 2;
constexpr int kErrNoFrame = -1;

void Log(int category, const std::string& text) { Thread::DebugLine(category, text); }

std::string PathText(HBFile* file)
{
    std::ostringstream out;
    if (file != nullptr) out << file->GetPath();
    return out.str();
}

// Force-closes queued while a stripe lock or a flush lock was held run once the lock is gone:
// closing a file drops its frames, which takes the very locks held.
thread_local std::vector<std::pair<HBFile*, Error>> tl_pendingCloses;

void ForceCloseLater(HBFile* file, const Error& why)
{
    if (file == nullptr) return;
    for (const auto& pending : tl_pendingCloses)
        if (pending.first == file) return;
    tl_pendingCloses.emplace_back(file, why);
}

void RunPendingCloses()
{
    while (!tl_pendingCloses.empty()) {
        auto pending = std::move(tl_pendingCloses.back());
        tl_pendingCloses.pop_back();
        if (pending.first->IsOpen()) pending.first->ForceClose(pending.second);
    }
}

// Serialises the first in-use marker write of each file so that no page write of that file can
// overtake it.
Mutex gMarkerLock;

// Under page-level locking an update changes a pinned page under its exclusive frame lock, so a
// write that encodes the page holds the frame lock shared. Called with the frame's stripe locked:
// the lock is only tried there, and when it is busy the stripe is let go for the wait (a frame
// lock is never waited for under a stripe lock) while a pin keeps the frame from being reused.
// True with the frame lock held and the stripe locked again; false (nothing held but the stripe)
// when the frame names another page afterwards.
bool HoldFrameShared(HFrame* frame, std::unique_lock<Mutex>& stripeLock)
{
    if (frame->GetFrameLock().TryReaderGrab()) return true;
    HBFile* const file = frame->GetFile();
    const uint32_t page = frame->GetPageNum();
    frame->Pin(0);
    stripeLock.unlock();
    frame->GetFrameLock().ReaderGrab();
    stripeLock.lock();
    frame->Unpin(0);
    if (frame->GetFile() == file && frame->GetPageNum() == page) return true;
    frame->GetFrameLock().ReaderRelease();
    return false;
}

} // namespace

Mutex HCacheMgr::sCheckPoint;

// ---------------------------------------------------------------------------------------------
// HFrame

HFrame::HFrame(uint32_t index, bool placeholder, HCacheMgr* cache)
    : fPlaceholder(placeholder), fCache(cache), fIndex(index)
{
    if (!placeholder) {
        try {
            fPage = std::make_unique<HPage>(static_cast<uint16_t>(kDefaultBlockSize - kPageHeaderSize));
        } catch (const std::bad_alloc&) {
            fPage.reset();
        }
    }
}

HFrame::~HFrame() = default;

void HFrame::Pin(uint32_t /*tag*/) { fPinCount.fetch_add(1, std::memory_order_acq_rel); }

void HFrame::Unpin(uint32_t /*tag*/)
{
    int32_t count = fPinCount.load(std::memory_order_acquire);
    while (count > 0 && !fPinCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

uint64_t HFrame::GetSCN() const noexcept { return fPage ? fPage->GetSCN() : 0; }

void HFrame::SetDirty()
{
    HBFile* file = GetFile();
    const uint32_t round = fCache != nullptr ? fCache->GetCleanRound() : 0;
    fChangeRound.store(round, std::memory_order_relaxed);
    if (fDirty.exchange(1, std::memory_order_acq_rel) == 0) {
        fDirtyRound.store(round, std::memory_order_relaxed);
        if (fCache != nullptr) fCache->IncrementDirtyCount();
        if (file != nullptr) file->MarkHasChanges();
    }
    if (!fPage) return;
    HPgHdr& header = fPage->Header();
    if (file != nullptr) {
        const uint64_t scn = file->IncrementSCN();
        header.SetModCount(scn);
        if (file->IsPaused()) {
            std::ostringstream text;
            text << "***Incremented to SCN " << scn << " on paused file " << PathText(file);
            Log(kCategoryDAVI, text.str());
        }
    } else {
        if (++header.fModCountLow == 0) {
            header.fModCountLow = 1;
            ++header.fModCountHigh;
        }
    }
}

void HFrame::ClearDirty()
{
    if (fDirty.exchange(0, std::memory_order_acq_rel) != 0 && fCache != nullptr) fCache->DecrementDirtyCount();
}

// ---------------------------------------------------------------------------------------------
// Construction and sizing

HCacheMgr::HCacheMgr(uint32_t sizeKB, bool perFileLocking, bool pageLevelLocking, Mutex* engineLock)
    : fStripeCount(static_cast<uint32_t>(std::max<int32_t>(Machine::sCPU, 1)) + 1),
      fStripes(new Stripe[fStripeCount]),
      fBuckets(new HFrame*[kCacheBuckets]()),
      fPerFileLocking(perFileLocking),
      fPageLevelLocking(pageLevelLocking),
      fEngineLock(engineLock)
{
    fFrames.reserve(kMinCacheFrames);
    for (uint32_t i = 0; i < kMinCacheFrames; ++i) {
        auto* frame = new HFrame(i, false, this);
        frame->fHashIndex = static_cast<uint16_t>(fNextNewHash);
        fNextNewHash = (fNextNewHash + 1) % fStripeCount;
        AddToHeadOfLRUList(frame);
        fFrames.push_back(frame);
    }
    SetCacheSize(sizeKB);
    fCleaner = std::make_unique<PageCleanerThread>(*this);
    if (fCleaner->Start(false)) {
        Log(kCategoryAlwaysPrint, "***PageCleanerThread could not be started");
        fCleaner.reset();
    }
}

HCacheMgr::~HCacheMgr()
{
    FlushPages(0);
    if (fCleaner) {
        fCleaner->GetMsgQ()->PostNewMsg(PageCleanerThread::kMsgStopCleaner);
        fCleaner->Wait();
        fCleaner.reset();
    }
    for (uint32_t i = 0; i < fStripeCount; ++i) {
        HFrame* placeholder = fStripes[i].fFreePlaceholders;
        while (placeholder != nullptr) {
            HFrame* next = placeholder->fHashNext;
            delete placeholder;
            placeholder = next;
        }
        fStripes[i].fFreePlaceholders = nullptr;
    }
    for (HFrame* frame : fFrames) delete frame;
    fFrames.clear();
}

uint64_t HCacheMgr::CgroupMemoryLimit()
{
    auto parse = [](const std::string& path) -> uint64_t {
        std::ifstream in(path);
        std::string text;
        if (!in || !(in >> text)) return 0;
        return ParseMemoryLimit(text);
    };
    // cgroup v2: the process's own group, then the root of the mounted hierarchy.
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (groups && std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) {
            const std::string group = line.substr(3);
            if (!group.empty() && group != "/") {
                if (uint64_t limit = parse("/sys/fs/cgroup" + group + "/memory.max"); limit != 0) return limit;
            }
        }
    }
    if (uint64_t limit = parse("/sys/fs/cgroup/memory.max"); limit != 0) return limit;
    return parse("/sys/fs/cgroup/memory/memory.limit_in_bytes");
}

uint64_t HCacheMgr::ParseMemoryLimit(const std::string& text)
{
    if (text.empty() || text.size() > 20) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0; // "max" and anything unreadable: no limit
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    // cgroup v1 writes "no limit" as a page-rounded 2^63 - 1.
    if (value >= (uint64_t(1) << 62)) return 0;
    return value;
}

uint64_t HCacheMgr::MemoryCapMB()
{
    uint64_t memoryMB = Machine::GetPhysicalMemorySize();
    const uint64_t limitMB = CgroupMemoryLimit() / (1024 * 1024);
    if (limitMB != 0 && (memoryMB == 0 || limitMB < memoryMB)) memoryMB = limitMB;
    return memoryMB * 9 / 10;
}

uint32_t HCacheMgr::CapCacheKB(uint32_t kb, uint64_t capMB) noexcept
{
    if (capMB != 0 && capMB - 1 < kb / 1024) return static_cast<uint32_t>(std::min<uint64_t>(capMB * 1024, UINT32_MAX));
    return kb;
}

uint32_t HCacheMgr::SetCacheSize(uint32_t kb)
{
    kb = CapCacheKB(kb, MemoryCapMB());
    const uint32_t target = std::max(kb / kFrameKB, kMinCacheFrames);

    std::unique_lock<Mutex> engine;
    if (!fPerFileLocking && !fPageLevelLocking && fEngineLock != nullptr) engine = std::unique_lock<Mutex>(*fEngineLock);

    std::lock_guard<Mutex> size(fSizeLock);
    if (target > fFrames.size()) {
        try {
            fFrames.reserve(target);
        } catch (const std::bad_alloc&) {
        }
        while (fFrames.size() < target) {
            HFrame* frame = nullptr;
            try {
                frame = new HFrame(static_cast<uint32_t>(fFrames.size()), false, this);
                if (!frame->GetPage()) {
                    delete frame;
                    break;
                }
                fFrames.push_back(frame);
            } catch (const std::bad_alloc&) {
                delete frame;
                break;
            }
            frame->fHashIndex = static_cast<uint16_t>(fNextNewHash);
            fNextNewHash = (fNextNewHash + 1) % fStripeCount;
            Stripe& stripe = StripeFor(frame->fHashIndex);
            std::lock_guard<Mutex> lock(stripe.fLock);
            AddToHeadOfLRUList(frame);
        }
    } else {
        // Room for every frame that may be retired, so that retiring one never fails halfway.
        bool room = true;
        try {
            fRetiredFrames.reserve(fRetiredFrames.size() + (fFrames.size() - target));
        } catch (const std::bad_alloc&) {
            room = false;
        }
        while (room && fFrames.size() > target) {
            HFrame* frame = FindFrame(0);
            if (frame == nullptr) break;
            const uint32_t index = frame->fIndex;
            HFrame* last = fFrames.back();
            fFrames[index] = last;
            last->fIndex = index;
            fFrames.pop_back();
            frame->fPage.reset();
            fRetiredFrames.emplace_back(frame); // room reserved above: cannot throw
        }
    }
    const uint32_t result = static_cast<uint32_t>(fFrames.size()) * kFrameKB;
    engine = {};
    RunPendingCloses();
    return result;
}

uint32_t HCacheMgr::GetCacheSize()
{
    std::lock_guard<Mutex> size(fSizeLock);
    return static_cast<uint32_t>(fFrames.size()) * kFrameKB;
}

uint32_t HCacheMgr::GetFrameCount()
{
    std::lock_guard<Mutex> size(fSizeLock);
    return static_cast<uint32_t>(fFrames.size());
}

void HCacheMgr::SetClock(Clock clock)
{
    std::lock_guard<Mutex> lock(fHookLock);
    fClock = std::move(clock);
}

uint64_t HCacheMgr::NowMs()
{
    {
        std::lock_guard<Mutex> lock(fHookLock);
        if (fClock) return fClock();
    }
    return MicroTick::CurrentMicroSec() / 1000;
}

void HCacheMgr::SetWriteObserver(WriteObserver observer)
{
    std::lock_guard<Mutex> lock(fHookLock);
    fWriteObserver = std::move(observer);
}

void HCacheMgr::SetReadObserver(WriteObserver observer)
{
    std::lock_guard<Mutex> lock(fHookLock);
    fReadObserver = std::move(observer);
}

// ---------------------------------------------------------------------------------------------
// Lists (the frame's stripe locked)

void HCacheMgr::AddToHeadOfLRUList(HFrame* frame)
{
    Stripe& stripe = StripeFor(frame->fHashIndex);
    if (frame->fInLRUList && stripe.fLRUHead == frame) return; // already there
    if (frame->fInLRUList) UnlinkFromLRUList(frame);
    frame->fLRUPrev = nullptr;
    frame->fLRUNext = stripe.fLRUHead;
    if (stripe.fLRUHead != nullptr) stripe.fLRUHead->fLRUPrev = frame;
    else stripe.fLRUTail = frame;
    stripe.fLRUHead = frame;
    frame->fInLRUList = true;
    ++stripe.fLRUCount;
    // Counts as long unused: its next unpin moves it to the tail.
    frame->fLRUStamp = stripe.fLRUMoves - stripe.fLRUCount;
}

void HCacheMgr::AddToEndOfLRUList(HFrame* frame)
{
    Stripe& stripe = StripeFor(frame->fHashIndex);
    // Repeated reads of one page unpin the tail frame again and again: nothing to relink.
    if (frame->fInLRUList && stripe.fLRUTail == frame) return;
    if (frame->fInLRUList) UnlinkFromLRUList(frame);
    frame->fLRUNext = nullptr;
    frame->fLRUPrev = stripe.fLRUTail;
    if (stripe.fLRUTail != nullptr) stripe.fLRUTail->fLRUNext = frame;
    else stripe.fLRUHead = frame;
    stripe.fLRUTail = frame;
    frame->fInLRUList = true;
    ++stripe.fLRUCount;
    frame->fLRUStamp = ++stripe.fLRUMoves;
}

void HCacheMgr::UnlinkFromLRUList(HFrame* frame)
{
    if (!frame->fInLRUList) return;
    Stripe& stripe = StripeFor(frame->fHashIndex);
    if (frame->fLRUPrev != nullptr) frame->fLRUPrev->fLRUNext = frame->fLRUNext;
    else stripe.fLRUHead = frame->fLRUNext;
    if (frame->fLRUNext != nullptr) frame->fLRUNext->fLRUPrev = frame->fLRUPrev;
    else stripe.fLRUTail = frame->fLRUPrev;
    frame->fLRUNext = frame->fLRUPrev = nullptr;
    frame->fInLRUList = false;
    --stripe.fLRUCount;
}

void HCacheMgr::AddToEndOfFlushList(HFrame* frame)
{
    if (frame->fOnFlushList) return;
    Stripe& stripe = StripeFor(frame->fHashIndex);
    frame->fFlushNext = nullptr;
    frame->fFlushPrev = stripe.fFlushTail;
    if (stripe.fFlushTail != nullptr) stripe.fFlushTail->fFlushNext = frame;
    else stripe.fFlushHead = frame;
    stripe.fFlushTail = frame;
    frame->fOnFlushList = true;
}

void HCacheMgr::UnlinkFromFlushList(HFrame* frame)
{
    if (!frame->fOnFlushList) return;
    Stripe& stripe = StripeFor(frame->fHashIndex);
    if (frame->fFlushPrev != nullptr) frame->fFlushPrev->fFlushNext = frame->fFlushNext;
    else stripe.fFlushHead = frame->fFlushNext;
    if (frame->fFlushNext != nullptr) frame->fFlushNext->fFlushPrev = frame->fFlushPrev;
    else stripe.fFlushTail = frame->fFlushPrev;
    frame->fFlushNext = frame->fFlushPrev = nullptr;
    frame->fOnFlushList = false;
}

// ---------------------------------------------------------------------------------------------
// Hashing and lookups

uint16_t HCacheMgr::HashFunc(const HBFile* file, uint32_t page) const noexcept
{
    const auto identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
    return static_cast<uint16_t>(((identity >> 6) + page) & (kCacheBuckets - 1));
}

HFrame* HCacheMgr::Find(HBFile* file, uint32_t page, uint16_t hashIndex, bool pin, uint32_t tag, HFrame* hint,
                        bool* insert, bool stripeLocked, HFrame* release)
{
    Stripe& stripe = StripeFor(hashIndex);
    if (!stripeLocked) stripe.fLock.lock();
    HFrame* found = nullptr;
    // A frame holding (file, page) is hashed in this very stripe, so the hint is safe to test here.
    if (hint != nullptr && !hint->fPlaceholder && hint->GetFile() == file && hint->GetPageNum() == page) {
        found = hint;
    } else {
        for (HFrame* frame = fBuckets[hashIndex]; frame != nullptr; frame = frame->fHashNext) {
            if (frame->GetFile() == file && frame->GetPageNum() == page) {
                found = frame;
                break;
            }
        }
    }
    if (found != nullptr) {
        if (insert != nullptr) *insert = false;
    } else if (insert != nullptr && *insert) {
        found = InsertTempCB(file, page, hashIndex);
    } else if (insert != nullptr) {
        *insert = false;
    }
    if (found != nullptr && pin) found->Pin(tag);
    if (release != nullptr) ReleasePlaceholder(release);
    if (!stripeLocked) stripe.fLock.unlock();
    return found;
}

void HCacheMgr::ReleasePlaceholder(HFrame* placeholder)
{
    placeholder->Unpin(0);
    if (placeholder->GetPinCount() == 0 && placeholder->GetPageNum() == kNoPageNum) {
        Stripe& stripe = StripeFor(placeholder->fHashIndex);
        placeholder->fHashNext = stripe.fFreePlaceholders;
        stripe.fFreePlaceholders = placeholder;
    }
}

HFrame* HCacheMgr::InsertTempCB(HBFile* file, uint32_t page, uint16_t hashIndex)
{
    Stripe& stripe = StripeFor(hashIndex);
    HFrame* placeholder = stripe.fFreePlaceholders;
    if (placeholder != nullptr) {
        stripe.fFreePlaceholders = placeholder->fHashNext;
    } else {
        placeholder = new HFrame(0, true, this);
    }
    placeholder->fHashNext = nullptr;
    HashPage(placeholder, file, page, hashIndex, true, nullptr, false);
    // Nobody else holds a free placeholder's lock, so this does not wait.
    placeholder->fFrameLock.WriterGrab();
    return placeholder;
}

void HCacheMgr::HashPage(HFrame* frame, HBFile* file, uint32_t page, uint16_t hashIndex, bool stripeLocked,
                         HFrame* unhash, bool pin)
{
    Stripe& stripe = StripeFor(hashIndex);
    if (!stripeLocked) stripe.fLock.lock();
    frame->fHashIndex = hashIndex;
    frame->fFile.store(file, std::memory_order_release);
    frame->fPageNum.store(page, std::memory_order_release);
    if (unhash != nullptr) UnhashPage(unhash, true, true);
    frame->fHashNext = fBuckets[hashIndex];
    fBuckets[hashIndex] = frame;
    if (pin) frame->Pin(0);
    if (!stripeLocked) stripe.fLock.unlock();
}

void HCacheMgr::UnhashPage(HFrame* frame, bool stripeLocked, bool clearFile)
{
    Stripe& stripe = StripeFor(frame->fHashIndex);
    if (!stripeLocked) stripe.fLock.lock();
    bool found = false;
    for (HFrame** link = &fBuckets[frame->fHashIndex]; *link != nullptr; link = &(*link)->fHashNext) {
        if (*link == frame) {
            *link = frame->fHashNext;
            frame->fHashNext = nullptr;
            found = true;
            break;
        }
    }
    if (found && clearFile) frame->fFile.store(nullptr, std::memory_order_release);
    if (!found && frame->GetPageNum() != kNoPageNum) {
        std::ostringstream text;
        text << "***UnhashPage could not find page " << frame->GetPageNum() << " in file " << PathText(frame->GetFile());
        Log(kCategoryDAVI, text.str());
    }
    if (frame->fPlaceholder) {
        frame->fFile.store(nullptr, std::memory_order_release);
        frame->fPageNum.store(kNoPageNum, std::memory_order_release);
        ReleasePlaceholder(frame);
        // Wakes every thread waiting for the page this placeholder stood for.
        frame->fFrameLock.WriterRelease();
    }
    if (!stripeLocked) stripe.fLock.unlock();
}

// ---------------------------------------------------------------------------------------------
// Choosing a frame to reuse

HFrame* HCacheMgr::FindFrame(uint16_t newHashIndex)
{
    uint32_t scans = 1;
    uint64_t tried = 0;
    HBFile* markerFailed = nullptr;
    for (;;) {
        const uint32_t start = static_cast<uint32_t>(fScanCounter.fetch_add(1, std::memory_order_acq_rel) % fStripeCount);
        for (uint32_t k = 0; k < fStripeCount; ++k) {
            Stripe& stripe = fStripes[(start + k) % fStripeCount];
            std::unique_lock<Mutex> lock(stripe.fLock);
            HFrame* taken = nullptr;
            for (HFrame* frame = stripe.fLRUHead; frame != nullptr; frame = frame->fLRUNext) {
                if (frame->GetPinCount() != 0) {
                    ++tried;
                    continue;
                }
                if (frame->GetPageNum() == kNoPageNum || frame->fOnFlushList || !frame->IsInFlush()) {
                    taken = frame;
                    break;
                }
                ++tried;
            }
            if (taken == nullptr) continue;

            // The first page write of a file must wait for its in-use marker; writing that marker
            // needs no stripe lock, so it is done before the frame is taken.
            // A file whose marker could not be written loses the page (it is closed by force).
            HBFile* file = taken->GetFile();
            if (taken->GetPageNum() != kNoPageNum && taken->IsDirty() && file != nullptr && file != markerFailed &&
                !file->IsReadOnly() && !file->IsCleanCloseCleared()) {
                lock.unlock();
                if (Error error = MarkFileInUse(file); error) {
                    ForceCloseLater(file, error);
                    markerFailed = file;
                }
                k = fStripeCount; // scan again from a fresh stripe
                break;
            }

            UnlinkFromFlushList(taken);
            UnlinkFromLRUList(taken);
            taken->fInFlush.store(0, std::memory_order_release);
            if (taken->GetPageNum() == kNoPageNum) {
                taken->ClearDirty();
                taken->fFile.store(nullptr, std::memory_order_release);
                taken->fHashIndex = newHashIndex;
                return taken;
            }
            const FlushFrameArgs args = ArgsOf(taken);
            const uint16_t oldHash = taken->fHashIndex;
            const bool wasDirty = taken->IsDirty();
            const bool prepared = PrepareToFlushFrame(taken, kPrepareUnhash, true);
            if (!wasDirty || !prepared) {
                taken->fHashIndex = newHashIndex;
                return taken;
            }
            HFrame* placeholder = nullptr;
            if (fPerFileLocking || fPageLevelLocking) {
                placeholder = InsertTempCB(args.fFile, args.fPageNum, oldHash);
                placeholder->Pin(0);
            }
            // Written outside the file's lock: a commit of the file waits for it.
            args.fFile->AddWriteInFlight(1);
            lock.unlock();
            FlushFrameToFile(args);
            args.fFile->AddWriteInFlight(-1);
            if (placeholder != nullptr) UnhashPage(placeholder, false, true);
            taken->fHashIndex = newHashIndex;
            return taken;
        }
        if (scans % 1000 == 0) {
            std::ostringstream text;
            text << "FindFrame: scansTried " << scans << ", framesTried in those scans " << tried;
            Log(kCategoryDAVI, text.str());
            tried = 0;
        }
        if (scans >= kMaxFindFrameScans) {
            std::ostringstream text;
            text << "***FindFrame: no reusable frame after " << scans << " scans; every frame is pinned";
            Log(kCategoryAlwaysPrint, text.str());
            return nullptr;
        }
        ++scans;
        // Give the threads holding the frames a chance to let them go.
        if (scans < 16) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------------------------------------
// Pinning and unpinning

void HCacheMgr::ReleaseFrameLock(HFrame* frame, uint32_t mode)
{
    if (mode == kFrameLockShared) frame->fFrameLock.ReaderRelease();
    else if (mode == kFrameLockExclusive || mode == kFrameLockTryExclusive) frame->fFrameLock.WriterRelease();
}

HFrame* HCacheMgr::PinPage(uint32_t tag, HBFile* file, uint32_t page, uint32_t flags, HFrame* hint)
{
    const uint16_t hashIndex = HashFunc(file, page);
    const bool placeholders = (flags & kPinCachedOnly) == 0 && (fPerFileLocking || fPageLevelLocking);
    HFrame* release = nullptr;
    for (;;) {
        bool insert = placeholders;
        HFrame* frame = Find(file, page, hashIndex, true, tag, hint, &insert, false, release);
        release = nullptr;
        if (frame != nullptr && frame->fPlaceholder && !insert) {
            // Another thread reads or writes this page: wait until it is done, then look again.
            fPlaceholderWaits.fetch_add(1, std::memory_order_acq_rel);
            frame->fFrameLock.ReaderGrab();
            frame->fFrameLock.ReaderRelease();
            release = frame;
            continue;
        }
        if (frame == nullptr && (flags & kPinCachedOnly) != 0) return nullptr;

        if (frame == nullptr || frame->fPlaceholder) {
            HFrame* own = frame;
            HFrame* fresh = FindFrame(hashIndex);
            if (fresh == nullptr) {
                if (own != nullptr) UnhashPage(own, false, true);
                RunPendingCloses();
                return nullptr;
            }
            const Error error = ReadPage(fresh, file, page, flags);
            if (!error) {
                HashPage(fresh, file, page, hashIndex, false, own, false);
                fresh->Pin(tag);
                frame = fresh;
            } else if (error == kHBErrEndOfFile && (flags & kPinBeyondEOFOK) != 0) {
                HPage* image = fresh->GetPage();
                image->Empty();
                image->Header().SetModCount(0);
                image->Header().fPhysLevel = kFreePageLevel;
                fresh->fFile.store(file, std::memory_order_release);
                fresh->fPageNum.store(kNoPageNum, std::memory_order_release);
                fresh->SetLockMode(kFrameLockNone);
                fresh->Pin(tag);
                if (own != nullptr) UnhashPage(own, false, true);
                RunPendingCloses();
                return fresh;
            } else {
                if (own != nullptr) UnhashPage(own, false, true);
                // The frame read nothing worth keeping; it is reused first.
                {
                    std::lock_guard<Mutex> lock(StripeFor(fresh->fHashIndex).fLock);
                    AddToHeadOfLRUList(fresh);
                }
                RunPendingCloses();
                return nullptr;
            }
        }

        // Closes queued by this pin run before any frame lock is taken: a close waits for frames.
        RunPendingCloses();
        uint32_t mode = kFrameLockNone;
        if (flags & kPinShared) {
            frame->fFrameLock.ReaderGrab();
            mode = kFrameLockShared;
        } else if (flags & kPinExclusive) {
            frame->fFrameLock.WriterGrab();
            mode = kFrameLockExclusive;
        } else if (flags & kPinTryExclusive) {
            if (!frame->fFrameLock.TryWriterGrab()) {
                UnpinInternal(frame, tag);
                return nullptr;
            }
            mode = kFrameLockExclusive;
        }
        frame->SetLockMode(mode);
        // The frame may have been dropped or reused while this thread waited for its lock.
        if (mode != kFrameLockNone && (frame->GetFile() != file || frame->GetPageNum() != page)) {
            UnpinInternal(frame, tag);
            ReleaseFrameLock(frame, mode);
            hint = nullptr;
            continue;
        }
        return frame;
    }
}

void HCacheMgr::UnpinInternal(HFrame* frame, uint32_t tag)
{
    std::lock_guard<Mutex> lock(StripeFor(frame->fHashIndex).fLock);
    frame->Unpin(tag);
}

void HCacheMgr::UnpinPage(uint32_t tag, HFrame* frame, bool setDirty)
{
    if (frame == nullptr) return;
    if (setDirty) frame->SetDirty();
    Stripe& stripe = StripeFor(frame->fHashIndex);
    std::lock_guard<Mutex> lock(stripe.fLock);
    if (frame->IsDirty() && !frame->fOnFlushList && !frame->IsInFlush()) AddToEndOfFlushList(frame);
    // A frame among the newest quarter of its list stays where it is: fewer than a quarter of
    // the list's frames went to the tail after it. Relinking it would touch its two neighbours,
    // two more frames to fetch from memory on every unpin of a hot page.
    if (!frame->fInLRUList || stripe.fLRUMoves - frame->fLRUStamp >= stripe.fLRUCount / 4)
        AddToEndOfLRUList(frame);
    frame->Unpin(tag);
    ReleaseFrameLock(frame, frame->GetLockMode());
}

// ---------------------------------------------------------------------------------------------
// Reading

const uint8_t* HCacheMgr::PadWindow(const HBPad* pad, uint32_t page) noexcept
{
    return pad != nullptr ? pad->GetWindow(page) : nullptr;
}

bool HCacheMgr::FitPageToFile(HFrame* frame, HBFile* file)
{
    const uint32_t blockSize = file->GetBlockSize();
    const int32_t usable = file->GetUsableBytes();
    if (blockSize > FourKBuffer::kSize || usable <= 0 || static_cast<uint32_t>(usable) + kPageHeaderSize > blockSize)
        return false;
    if (frame->fPage && frame->fPage->GetCapacity() == usable) return true;
    try {
        frame->fPage = std::make_unique<HPage>(static_cast<uint16_t>(usable));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Failures close the file by force once the caller has let go of its placeholder: closing drops
// the file's frames and would wait for that placeholder.
Error HCacheMgr::ReadPage(HFrame* frame, HBFile* file, uint32_t page, uint32_t flags)
{
    if (file == nullptr) return Error(kErrNoFrame);
    const bool tolerant = (flags & kPinTolerant) != 0 || file->IsVerifying();
    if (frame == nullptr || page == 0 || !frame->fPage) {
        if (!tolerant) {
            Log(kCategoryAlwaysPrint, "***ReadPage invalid pageNum (if 0) or frame nullptr: " + std::to_string(page));
            ForceCloseLater(file, Error(kErrNoFrame));
        }
        return Error(kErrNoFrame);
    }
    const uint32_t blockSize = file->GetBlockSize();
    uint32_t got = 0;
    Error error;
    unsigned char* block = ThreadBuffer();
    if (!FitPageToFile(frame, file)) {
        error = Error(kHBErrPageUnreadable);
    } else {
        WriteObserver observer;
        {
            std::lock_guard<Mutex> lock(fHookLock);
            observer = fReadObserver;
        }
        if (observer) observer(file, page);
        const uint64_t offset = static_cast<uint64_t>(page - 1) * blockSize + file->GetPage1Offset();
        error = file->Read(offset, block, blockSize, got);
        fReads.fetch_add(1, std::memory_order_acq_rel);
        if (!error && got != blockSize) error = Error(kHBErrEndOfFile);
        if (!error && file->IsEncryptionEnabled()) {
            HBEncryptionInfo& info = file->GetEncryptionInfo();
            error = HBEncryptionHandler::DecryptPage(info.GetKind(), block, blockSize, page, info, info.GetFileId());
        }
    }
    if (error) {
        if (!tolerant && !(error == kHBErrEndOfFile && (flags & kPinBeyondEOFOK) != 0)) {
            std::ostringstream text;
            text << "***ReadPage read error: " << static_cast<int16_t>(error.GetCode()) << ", pageNum: " << page
                 << ", count: " << got;
            Log(kCategoryAlwaysPrint, text.str());
            ForceCloseLater(file, error);
        }
        return error;
    }

    if (const HBPad* pad = file->GetPad()) {
        const uint8_t* window = pad->GetWindow(page);
        for (uint32_t i = 0; i < blockSize; ++i) block[i] ^= window[i];
    }
    HPage& image = *frame->fPage;
    image.Matrix().Clear();
    image.Header().FromDisk(block);
    std::memcpy(image.Data(), block + kPageHeaderSize, image.GetCapacity());
    if (image.Header().GetModCount() == 0) image.Header().fModCountLow = 1;

    if (!tolerant && (flags & kPinFreePageOK) == 0 && image.Header().fPhysLevel == kFreePageLevel) {
        Log(kCategoryAlwaysPrint, "***ReadPage unexpected free page, pageNum: " + std::to_string(page));
        ForceCloseLater(file, Error(kHBErrPageUnreadable));
        return Error(kHBErrPageUnreadable);
    }
    // Callers that take a free page read the header themselves (the open, verification).
    const uint16_t level = image.Header().fPhysLevel;
    if (!tolerant && (flags & kPinFreePageOK) == 0 && level != kFreePageLevel && level > kMaxPageLevels) {
        Log(kCategoryAlwaysPrint, "***ReadPage invalid page level, pageNum: " + std::to_string(page));
        ForceCloseLater(file, Error(kHBErrPageUnreadable));
        return Error(kHBErrPageUnreadable);
    }
    // The node tree is checked whole (order of keys, markers, sizes): a page read is trusted after.
    const char* message = nullptr;
    if ((flags & kPinNoSlotMatrix) == 0 &&
        (!image.FromDiskFmt(tolerant) ||
         (!tolerant && level != kFreePageLevel && !image.VerifySlotMatrix(blockSize, message, nullptr, 0)))) {
        if (!tolerant) {
            Log(kCategoryAlwaysPrint, "***ReadPage invalid slot table, pageNum: " + std::to_string(page));
            ForceCloseLater(file, Error(kHBErrPageUnreadable));
        }
        return Error(kHBErrPageUnreadable);
    }
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Writing

unsigned char* HCacheMgr::ThreadBuffer()
{
    return Thread::CurrentThread()->GetThreadStorage<FourKBuffer>()->Bytes();
}

HCacheMgr::FlushFrameArgs HCacheMgr::ArgsOf(const HFrame* frame)
{
    FlushFrameArgs args;
    args.fFile = frame->GetFile();
    args.fPageNum = frame->GetPageNum();
    if (frame->fPage) {
        args.fSCN = frame->fPage->GetSCN();
        args.fFreeSpace = frame->fPage->Header().fFreeSpace;
    }
    return args;
}

HBFile* HCacheMgr::MirrorOf(HBFile* file)
{
    HBEngine* engine = HBEngine::sEngine;
    return engine != nullptr ? engine->FindMirrorFile(file) : nullptr;
}

Error HCacheMgr::MarkFileInUse(HBFile* file)
{
    if (file->IsReadOnly() || file->IsCleanCloseCleared()) return Error();
    std::lock_guard<Mutex> lock(gMarkerLock);
    if (file->IsCleanCloseCleared()) return Error();
    // The marker is durable before the flag says so: no page of the file is written before it.
    if (Error error = file->WriteCleanCloseAndSCN(false); error) {
        std::ostringstream text;
        text << "***Could not mark file in use: " << static_cast<int16_t>(error.GetCode()) << ", file: " << PathText(file);
        Log(kCategoryAlwaysPrint, text.str());
        return error;
    }
    file->MarkCleanCloseCleared();
    file->MarkHasChanges();
    return Error();
}

bool HCacheMgr::WritePageToTempBuf(HFrame* frame, HBFile* file, unsigned char* buffer)
{
    if (frame == nullptr || file == nullptr || !file->IsLayoutEstablished() || !frame->fPage || !file->IsOpen())
        return false;
    const uint32_t page = frame->GetPageNum();
    if (page == kNoPageNum || page == 0) return false;
    if (Error error = MarkFileInUse(file); error) {
        ForceCloseLater(file, error);
        return false;
    }
    const uint32_t blockSize = file->GetBlockSize();
    const HPage& image = *frame->fPage;
    const uint32_t capacity = image.GetCapacity();
    if (blockSize > FourKBuffer::kSize || capacity + kPageHeaderSize > blockSize) return false;
    const uint32_t freeSpace = std::min<uint32_t>(image.Header().fFreeSpace, capacity);
    const uint32_t tail = capacity - freeSpace + kPageHeaderSize;

    // The stored tail after the used bytes is always zero before the pad and encryption.
    std::memset(buffer, 0, blockSize);
    const HBPad* pad = file->GetPad();
    if (pad == nullptr) {
        image.ToDiskFmt(buffer);
    } else {
        const uint8_t* window = pad->GetWindow(page);
        uint32_t xorLength = blockSize;
        if (freeSpace > 0) {
            // Bytes tail..r get the window's own bytes, so they read as zero once XOR-ed.
            xorLength = std::min<uint32_t>((tail + 15) / 16 * 16, blockSize);
            std::memcpy(buffer + tail, window + tail, xorLength - tail);
        }
        image.ToDiskFmt(buffer);
        for (uint32_t i = 0; i < xorLength; ++i) buffer[i] ^= window[i];
    }

    if (HBFile* mirror = MirrorOf(file)) {
        if (mirror->IsMirrorCopyInProgress()) {
            mirror->AddPageToMirrorList(page);
        } else if (Error error = MarkFileInUse(mirror); error) {
            ForceCloseLater(mirror, error);
        }
    }
    return true;
}

bool HCacheMgr::PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool stripeLocked)
{
    HBFile* file = frame->GetFile();
    if (file == nullptr) return false;
    bool prepared = false;
    if (frame->IsDirty()) {
        if ((flags & kPrepareDiscard) == 0) prepared = WritePageToTempBuf(frame, file, ThreadBuffer());
        frame->ClearDirty();
    }
    if (flags & kPrepareUnhash) {
        UnhashPage(frame, stripeLocked, true);
        frame->fPageNum.store(kNoPageNum, std::memory_order_release);
    }
    return prepared;
}

Error HCacheMgr::FlushFrameToFileInternal(HBFile* file, unsigned char* block, uint32_t page, uint64_t /*scn*/,
                                          uint16_t freeSpace, bool alreadyEncrypted)
{
    const uint32_t blockSize = file->GetBlockSize();
    uint32_t written = 0xEFEEDBADu;
    Error error;
    const bool encrypted = file->IsEncryptionEnabled();
    if (encrypted && !alreadyEncrypted) {
        HBEncryptionInfo& info = file->GetEncryptionInfo();
        error = HBEncryptionHandler::EncryptPage(info.GetKind(), block, blockSize, page, info, info.GetFileId());
    }
    if (!error) {
        WriteObserver observer;
        {
            std::lock_guard<Mutex> lock(fHookLock);
            observer = fWriteObserver;
        }
        if (observer) observer(file, page);
        const uint32_t logLength = encrypted ? blockSize : blockSize - std::min<uint32_t>(freeSpace, blockSize);
        const uint64_t offset = static_cast<uint64_t>(page - 1) * blockSize + file->GetPage1Offset();
        error = file->Write(offset, block, blockSize, logLength, written);
        fWrites.fetch_add(1, std::memory_order_acq_rel);
    }
    if (error) {
        std::ostringstream text;
        text << "***FlushFrameToFileInternal error: " << static_cast<int16_t>(error.GetCode()) << ", pageNum: " << page
             << ", count: " << written;
        Log(kCategoryAlwaysPrint, text.str());
        ForceCloseLater(file, error);
    }
    return error;
}

void HCacheMgr::FlushFrameToFile(const FlushFrameArgs& args)
{
    HBFile* file = args.fFile;
    if (file == nullptr || args.fPageNum == kNoPageNum || args.fPageNum == 0) return;
    unsigned char* block = ThreadBuffer();
    if (FlushFrameToFileInternal(file, block, args.fPageNum, args.fSCN, args.fFreeSpace, false)) return;
    HBFile* mirror = MirrorOf(file);
    if (mirror == nullptr || mirror->IsMirrorCopyInProgress()) return;
    const bool sourceEncrypted = file->IsEncryptionEnabled();
    const bool mirrorEncrypted = mirror->IsEncryptionEnabled();
    bool alreadyEncrypted = false;
    if (sourceEncrypted && mirrorEncrypted) {
        HBEncryptionInfo& source = file->GetEncryptionInfo();
        HBEncryptionInfo& target = mirror->GetEncryptionInfo();
        if (std::memcmp(source.GetFileId(), target.GetFileId(), 16) == 0) {
            alreadyEncrypted = true;
        } else if (HBEncryptionHandler::DecryptPage(source.GetKind(), block, file->GetBlockSize(), args.fPageNum,
                                                    source, source.GetFileId())) {
            return;
        }
    } else if (sourceEncrypted) {
        // An unencrypted mirror of an encrypted source gets the encrypted block as it is.
        alreadyEncrypted = true;
    }
    FlushFrameToFileInternal(mirror, block, args.fPageNum, args.fSCN, args.fFreeSpace, alreadyEncrypted);
}

// ---------------------------------------------------------------------------------------------
// New and freed pages

Error HCacheMgr::WriteNewPage(HBFile* file, uint32_t page, uint16_t hashIndex, HFrame*& out)
{
    out = nullptr;
    HFrame* frame = FindFrame(hashIndex);
    if (frame == nullptr) return Error(kErrNoFrame);
    frame->fPageNum.store(kNoPageNum, std::memory_order_release);
    frame->SetLockMode(kFrameLockNone);
    if (!FitPageToFile(frame, file)) {
        std::lock_guard<Mutex> lock(StripeFor(frame->fHashIndex).fLock);
        AddToHeadOfLRUList(frame);
        return Error(kHBErrPageUnreadable);
    }
    HPage& image = *frame->fPage;
    image.Empty();
    image.Header().fModCountHigh = 0;
    image.Header().fModCountLow = 1;
    if (HBFile* old = frame->GetFile(); old != nullptr && old != file) {
        std::ostringstream text;
        text << "**WriteNewPage would have dirtied old fileptr " << std::hex << reinterpret_cast<uintptr_t>(old);
        Log(kCategoryDAVI, text.str());
    }
    HashPage(frame, file, page, hashIndex, false, nullptr, true);
    frame->SetDirty();
    out = frame;
    RunPendingCloses();
    return Error();
}

HFrame* HCacheMgr::GetNewPage(HBFile* file, uint32_t& page)
{
    if (file == nullptr) return nullptr;
    HFrame* frame = nullptr;
    bool reusedCached = false;
    bool atEnd = false;
    uint32_t number = 0;
    if (file->GetFirstFreePageAndRemove(number)) {
        const uint16_t hashIndex = HashFunc(file, number);
        HFrame* release = nullptr;
        for (;;) {
            frame = Find(file, number, hashIndex, true, 3, nullptr, nullptr, false, release);
            release = nullptr;
            if (frame == nullptr || !frame->fPlaceholder) break;
            Log(kCategoryDAVI, "GetNewPage:Free page being flushed by FindFrame");
            frame->fFrameLock.ReaderGrab();
            frame->fFrameLock.ReaderRelease();
            release = frame;
        }
        if (frame != nullptr) {
            reusedCached = true;
        } else if (WriteNewPage(file, number, hashIndex, frame)) {
            file->AddFreePageNum(number);
            RunPendingCloses();
            return nullptr;
        }
    } else {
        uint32_t last = 0;
        HFrame* root = nullptr;
        if (fPageLevelLocking) {
            last = file->GetLastPageNumAndInc(true);
        } else {
            root = PinPage(3, file, 1, 0);
            if (root == nullptr) return nullptr;
            last = root->GetPage()->Header().fNextPage;
        }
        if (static_cast<int32_t>(last) < 0) {
            if (root != nullptr) UnpinPage(3, root, false);
            return nullptr;
        }
        number = last + 1;
        const Error error = WriteNewPage(file, number, HashFunc(file, number), frame);
        if (root != nullptr) {
            if (!error) ++root->GetPage()->Header().fNextPage;
            UnpinPage(3, root, !error);
        }
        if (error) {
            RunPendingCloses();
            return nullptr;
        }
        atEnd = true;
    }

    if (atEnd && file->GetFreeSpaceOnVol() <= kLowVolumeSpace) {
        if (Error error = file->SetPagedEOF(number + 1, file->GetBlockSize()); error) {
            std::ostringstream text;
            text << "***GetNewPage set EOF failed, to pageNum: " << number + 1 << ", pageSize: " << file->GetBlockSize();
            Log(kCategoryAlwaysPrint, text.str());
            file->ForceClose(error);
            UnpinPage(3911, frame, false);
            RunPendingCloses();
            return nullptr;
        }
    }
    if (fPageLevelLocking) {
        frame->fFrameLock.WriterGrab();
        frame->SetLockMode(kFrameLockExclusive);
    }
    if (reusedCached) frame->GetPage()->Empty();
    page = number;
    RunPendingCloses();
    return frame;
}

void HCacheMgr::FreePage(HFrame* frame)
{
    if (frame == nullptr) return;
    if (HPage* image = frame->GetPage()) {
        image->Empty();
        image->Header().fPhysLevel = kFreePageLevel;
    }
    if (HBFile* file = frame->GetFile(); file != nullptr && frame->GetPageNum() != kNoPageNum)
        file->AddFreePageNum(frame->GetPageNum());
    UnpinPage(9, frame, true);
}

// ---------------------------------------------------------------------------------------------
// Flushing

Error HCacheMgr::FlushFile(HBFile* file, uint32_t flags)
{
    if (file == nullptr) return Error(kErrNoFrame);
    const bool discard = (flags & kFlushDiscard) != 0;
    std::unique_lock<LongWaitMutex> fileLock;
    std::unique_lock<Mutex> engineLock;
    if ((flags & kFlushLocksHeld) == 0 && !fPageLevelLocking) {
        if (fPerFileLocking) fileLock = std::unique_lock<LongWaitMutex>(file->GetFileLock());
        else if (fEngineLock != nullptr) engineLock = std::unique_lock<Mutex>(*fEngineLock);
    }

    // Collect the file's frames from every flush list. They are written in page order: a file
    // that grew is then extended front to back, which the file system lays out in one run.
    std::vector<HFrame*> frames;
    for (uint32_t i = 0; i < fStripeCount; ++i) {
        Stripe& stripe = fStripes[i];
        std::lock_guard<Mutex> lock(stripe.fLock);
        HFrame* frame = stripe.fFlushHead;
        while (frame != nullptr) {
            HFrame* next = frame->fFlushNext;
            if (frame->GetFile() == file) {
                UnlinkFromFlushList(frame);
                frame->fInFlush.store(1, std::memory_order_release);
                frames.push_back(frame);
            }
            frame = next;
        }
    }
    std::sort(frames.begin(), frames.end(),
              [](const HFrame* a, const HFrame* b) { return a->GetPageNum() < b->GetPageNum(); });
    if (!discard) ProtectBatch(file, frames);
    for (HFrame* frame : frames) {
        if (fPageLevelLocking) frame->fFrameLock.ReaderGrab();
        const FlushFrameArgs args = ArgsOf(frame);
        bool prepared = false;
        if (frame->IsInFlush() && frame->GetFile() == file)
            prepared = PrepareToFlushFrame(frame, discard ? kPrepareDiscard : 0, false);
        frame->fInFlush.store(0, std::memory_order_release);
        if (prepared && !discard) FlushFrameToFile(args);
        if (fPageLevelLocking) frame->fFrameLock.ReaderRelease();
    }

    if (flags & kFlushDropPages) {
        bool markerFailed = false;
        // One lock per stripe for all of its buckets rather than one per bucket.
        for (uint32_t first = 0; first < fStripeCount; ++first) {
            std::unique_lock<Mutex> lock(fStripes[first].fLock);
            for (uint32_t bucket = first; bucket < kCacheBuckets; bucket += fStripeCount) {
                HFrame* frame = fBuckets[bucket];
                while (frame != nullptr) {
                    HFrame* next = frame->fHashNext;
                    if (frame->GetFile() != file) {
                        frame = next;
                        continue;
                    }
                    if (frame->fPlaceholder) {
                        Log(kCategoryDAVI, "FlushFile:frm is being flushed by FindFrame:" +
                                               std::to_string(frame->GetPageNum()));
                        frame->Pin(1034);
                        lock.unlock();
                        frame->fFrameLock.ReaderGrab();
                        frame->fFrameLock.ReaderRelease();
                        lock.lock();
                        ReleasePlaceholder(frame);
                        frame = fBuckets[bucket];
                        continue;
                    }
                    if (frame->IsDirty() && !discard && !markerFailed && !file->IsReadOnly() &&
                        !file->IsCleanCloseCleared()) {
                        lock.unlock();
                        if (Error error = MarkFileInUse(file); error) {
                            ForceCloseLater(file, error);
                            markerFailed = true;
                        }
                        lock.lock();
                        frame = fBuckets[bucket];
                        continue;
                    }
                    if (frame->IsDirty()) {
                        if (fPageLevelLocking && !discard) {
                            if (!HoldFrameShared(frame, lock)) {
                                frame = fBuckets[bucket];
                                continue;
                            }
                            next = frame->fHashNext; // the chain may have changed during a wait
                        }
                        const FlushFrameArgs args = ArgsOf(frame);
                        const bool prepared = PrepareToFlushFrame(frame, discard ? kPrepareDiscard : 0, true);
                        if (fPageLevelLocking && !discard) frame->fFrameLock.ReaderRelease();
                        if (prepared && !discard) FlushFrameToFile(args);
                    }
                    UnhashPage(frame, true, true);
                    frame->fPageNum.store(kNoPageNum, std::memory_order_release);
                    frame->fInFlush.store(0, std::memory_order_release);
                    UnlinkFromFlushList(frame);
                    AddToHeadOfLRUList(frame);
                    frame = next;
                }
            }
        }
    }

    Error result;
    if ((flags & kFlushCommit) != 0 && !discard && file->IsOpen()) {
        // Still under the file's lock, so that no change slips in between the writes and the commit.
        result = file->CommitJournal();
        fileLock = {};
        engineLock = {};
    } else {
        fileLock = {};
        engineLock = {};
        // The plain file flush: HBFile::Flush itself comes here.
        result = file->IsOpen() ? file->File::Flush() : Error();
    }
    RunPendingCloses();
    return result;
}

void HCacheMgr::FlushPages(uint32_t count)
{
    std::unique_lock<Mutex> outer;
    if (fPerFileLocking) outer = std::unique_lock<Mutex>(sCheckPoint);
    else if (!fPageLevelLocking && fEngineLock != nullptr) outer = std::unique_lock<Mutex>(*fEngineLock);

    int64_t remaining = count != 0 ? count : GetDirtyCount();
    if (remaining == 0) return;
    if (count == 0) ProtectFlushLists();
    for (;;) {
        bool took = false;
        for (uint32_t i = 0; i < fStripeCount; ++i) {
            Stripe& stripe = fStripes[i];
            std::unique_lock<Mutex> lock(stripe.fLock);
            HFrame* frame = stripe.fFlushHead;
            if (frame == nullptr) continue;
            took = true;
            HBFile* file = frame->GetFile();
            if (file == nullptr || frame->GetPageNum() == kNoPageNum) {
                // Nothing to write (an empty page past the end of a file): it only leaves the list.
                --remaining;
                UnlinkFromFlushList(frame);
                frame->ClearDirty();
                continue;
            }
            // File lock before stripe and frame locks, the engine's lock order. The frame leaves
            // its list only under the file's lock, so that a flush of the file, which holds that
            // lock, never misses a page taken here but not yet written.
            std::unique_lock<LongWaitMutex> fileLock;
            if (fPerFileLocking) {
                lock.unlock();
                fileLock = std::unique_lock<LongWaitMutex>(file->GetFileLock());
                lock.lock();
                if (stripe.fFlushHead != frame || frame->GetFile() != file) continue; // written meanwhile
            }
            --remaining;
            TakeForFlush(frame);
            file->AddWriteInFlight(1);
            lock.unlock();
            if (fPageLevelLocking) frame->fFrameLock.ReaderGrab();
            WriteTakenFrame(frame, file);
            if (fPageLevelLocking) frame->fFrameLock.ReaderRelease();
            file->AddWriteInFlight(-1);
        }
        if (!took || remaining == 0) break;
    }
    outer = {};
    RunPendingCloses();
}

void HCacheMgr::TakeForFlush(HFrame* frame)
{
    frame->fInFlush.store(1, std::memory_order_release);
    UnlinkFromFlushList(frame);
}

void HCacheMgr::WriteTakenFrame(HFrame* frame, HBFile* file)
{
    const FlushFrameArgs args = ArgsOf(frame);
    if (!frame->IsInFlush() || frame->GetFile() != file) {
        // Dropped from the cache or reused meanwhile.
    } else if (frame->IsDirty()) {
        const bool prepared = PrepareToFlushFrame(frame, 0, false);
        frame->fInFlush.store(0, std::memory_order_release);
        if (prepared && frame->GetFile() != nullptr) FlushFrameToFile(args);
    } else {
        frame->fInFlush.store(0, std::memory_order_release);
    }
}

void HCacheMgr::ProtectFlushLists()
{
    // Pages of files that keep an undo journal, file by file in the order first met.
    std::vector<std::pair<HBFile*, std::vector<uint32_t>>> perFile;
    for (uint32_t i = 0; i < fStripeCount; ++i) {
        Stripe& stripe = fStripes[i];
        std::lock_guard<Mutex> lock(stripe.fLock);
        for (HFrame* frame = stripe.fFlushHead; frame != nullptr; frame = frame->fFlushNext) {
            HBFile* file = frame->GetFile();
            const uint32_t page = frame->GetPageNum();
            if (file == nullptr || page == kNoPageNum || !frame->IsDirty() || !file->HasJournal()) continue;
            auto entry = std::find_if(perFile.begin(), perFile.end(), [file](const auto& e) { return e.first == file; });
            if (entry == perFile.end()) entry = perFile.insert(perFile.end(), {file, {}});
            entry->second.push_back(page);
        }
    }
    for (auto& [file, pages] : perFile) file->ProtectPages(pages.data(), pages.size());
}

void HCacheMgr::ProtectBatch(HBFile* file, const std::vector<HFrame*>& frames)
{
    if (!file->HasJournal() || frames.empty()) return;
    std::vector<uint32_t> pages;
    pages.reserve(frames.size());
    for (const HFrame* frame : frames)
        if (frame->IsDirty() && frame->GetFile() == file && frame->GetPageNum() != kNoPageNum)
            pages.push_back(frame->GetPageNum());
    // A failure here only costs the batch its shared sync: each write saves its page again.
    file->ProtectPages(pages.data(), pages.size());
}

bool HCacheMgr::HasRested(const HFrame* frame, uint32_t now) noexcept
{
    // Unsigned differences: the round counter may wrap.
    return now - frame->fChangeRound.load(std::memory_order_relaxed) >= 2 ||
           now - frame->fDirtyRound.load(std::memory_order_relaxed) >= kMaxCleanRounds;
}

void HCacheMgr::CleanPages()
{
    if (fPageLevelLocking) {
        // Frames are written under their own locks there, one at a time as FlushPages does.
        fCleanRound.fetch_add(1, std::memory_order_acq_rel);
        FlushPages(0);
        return;
    }
    std::unique_lock<Mutex> outer;
    if (fPerFileLocking) outer = std::unique_lock<Mutex>(sCheckPoint);
    else if (fEngineLock != nullptr) outer = std::unique_lock<Mutex>(*fEngineLock);
    const uint32_t now = fCleanRound.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (GetDirtyCount() == 0) return;

    // Stripe by stripe: the file of the first page that has rested, then, under that file's
    // lock, every rested page of the file in the stripe is taken off the list and written. Taking
    // pages only under their file's lock means a flush of the file, which holds that lock, never
    // misses a page the cleaner has taken but not yet written; other threads wait for at most one
    // stripe's share of a file's writes.
    std::vector<HFrame*> batch;
    for (uint32_t i = 0; i < fStripeCount; ++i) {
        Stripe& stripe = fStripes[i];
        for (;;) {
            HBFile* file = nullptr;
            {
                std::lock_guard<Mutex> lock(stripe.fLock);
                for (HFrame* frame = stripe.fFlushHead; frame != nullptr && file == nullptr;) {
                    HFrame* next = frame->fFlushNext;
                    if (frame->GetFile() == nullptr || frame->GetPageNum() == kNoPageNum) {
                        // Nothing to write (an empty page past the end of a file): it only leaves the list.
                        UnlinkFromFlushList(frame);
                        frame->ClearDirty();
                    } else if (HasRested(frame, now)) {
                        file = frame->GetFile();
                    }
                    frame = next;
                }
            }
            if (file == nullptr) break;
            std::unique_lock<LongWaitMutex> fileLock;
            if (fPerFileLocking) fileLock = std::unique_lock<LongWaitMutex>(file->GetFileLock());
            batch.clear();
            {
                std::lock_guard<Mutex> lock(stripe.fLock);
                for (HFrame* frame = stripe.fFlushHead; frame != nullptr;) {
                    HFrame* next = frame->fFlushNext;
                    const bool rested = frame->GetPageNum() != kNoPageNum && HasRested(frame, now);
                    if (frame->GetFile() == file && rested) {
                        TakeForFlush(frame);
                        batch.push_back(frame);
                    }
                    frame = next;
                }
                file->AddWriteInFlight(static_cast<int>(batch.size()));
            }
            ProtectBatch(file, batch);
            for (HFrame* frame : batch) WriteTakenFrame(frame, file);
            file->AddWriteInFlight(-static_cast<int>(batch.size()));
        }
    }
    outer = {};
    RunPendingCloses();
}

void HCacheMgr::Invalidate(HBFile* file, uint32_t page, Thread* /*thread*/)
{
    const uint16_t hashIndex = HashFunc(file, page);
    Stripe& stripe = StripeFor(hashIndex);
    std::unique_lock<Mutex> lock(stripe.fLock);
    HFrame* frame = nullptr;
    bool markerTried = false;
    for (;;) {
        frame = Find(file, page, hashIndex, false, 0, nullptr, nullptr, true, nullptr);
        if (frame == nullptr || frame->fPlaceholder) {
            lock.unlock();
            RunPendingCloses();
            return;
        }
        if (fPageLevelLocking && !HoldFrameShared(frame, lock)) continue;
        if (!markerTried && frame->IsDirty() && !file->IsReadOnly() && !file->IsCleanCloseCleared()) {
            markerTried = true;
            lock.unlock();
            if (fPageLevelLocking) frame->fFrameLock.ReaderRelease();
            if (Error error = MarkFileInUse(file); error) ForceCloseLater(file, error);
            lock.lock();
            continue;
        }
        break;
    }
    const FlushFrameArgs args = ArgsOf(frame);
    UnlinkFromFlushList(frame);
    const bool prepared = PrepareToFlushFrame(frame, kPrepareUnhash, true);
    frame->fInFlush.store(0, std::memory_order_release);
    if (fPageLevelLocking) frame->fFrameLock.ReaderRelease();
    AddToHeadOfLRUList(frame);
    // Until the write lands, a placeholder keeps other threads from reading the old block.
    HFrame* placeholder = nullptr;
    if (prepared && (fPerFileLocking || fPageLevelLocking)) {
        placeholder = InsertTempCB(file, page, hashIndex);
        placeholder->Pin(0);
    }
    if (prepared) file->AddWriteInFlight(1);
    lock.unlock();
    if (prepared) {
        FlushFrameToFile(args);
        file->AddWriteInFlight(-1);
    }
    if (placeholder != nullptr) UnhashPage(placeholder, false, true);
    RunPendingCloses();
}

void HCacheMgr::SwapPages(HFrame* a, HFrame* b)
{
    if (a == nullptr || b == nullptr || a == b) return;
    const uint32_t stripeA = StripeOf(a->fHashIndex);
    const uint32_t stripeB = StripeOf(b->fHashIndex);
    const uint32_t low = std::min(stripeA, stripeB);
    const uint32_t high = std::max(stripeA, stripeB);
    fStripes[low].fLock.lock();
    if (high != low) fStripes[high].fLock.lock();
    if (stripeA != stripeB) {
        UnlinkFromLRUList(a);
        UnlinkFromFlushList(a);
        UnlinkFromLRUList(b);
        UnlinkFromFlushList(b);
    }
    HBFile* fileA = a->GetFile();
    HBFile* fileB = b->GetFile();
    const uint32_t pageA = a->GetPageNum();
    const uint32_t pageB = b->GetPageNum();
    const bool differ = fileA != fileB;
    UnhashPage(a, true, differ);
    UnhashPage(b, true, differ);
    HashPage(a, fileB, pageB, HashFunc(fileB, pageB), true, nullptr, false);
    HashPage(b, fileA, pageA, HashFunc(fileA, pageA), true, nullptr, false);
    a->SetDirty();
    b->SetDirty();
    if (high != low) fStripes[high].fLock.unlock();
    fStripes[low].fLock.unlock();
}

// ---------------------------------------------------------------------------------------------
// The page cleaner

void HCacheMgr::PageCleanerThread::Main()
{
    std::shared_ptr<MsgQ> queue = GetMsgQ();
    Timer timer(1, kMsgTick, queue);
    for (;;) {
        // Without the timer check thread no tick arrives; the timed wait stands in for it.
        Msg* msg = queue->GetMsgTimed(1500);
        const int32_t code = msg != nullptr ? msg->GetMsgCode() : kMsgTick;
        delete msg;
        if (code == kMsgStopCleaner) {
            timer.Cancel();
            fHandled.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        if (code == kMsgTick) {
            HandleTick();
            timer.SetTilTriggerTime(1);
        } else {
            Log(kCategoryDAVI, "**PageCleanerThread ignoring invalid msgCode " + std::to_string(code));
        }
        fHandled.fetch_add(1, std::memory_order_acq_rel);
    }
}

void HCacheMgr::PageCleanerThread::HandleTick()
{
    const uint32_t delay = fCache.GetFlushDelay();
    const auto now = static_cast<uint32_t>(fCache.NowMs());
    if (delay != 0 && (now - fLastFlushMs) / 1000 < delay) return;
    // Every second, only the pages that have rested; after a longer delay, every dirty page.
    if (delay == 0) fCache.CleanPages();
    else fCache.FlushPages(0);
    fLastFlushMs = static_cast<uint32_t>(fCache.NowMs());
    fFlushes.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace Vireo
