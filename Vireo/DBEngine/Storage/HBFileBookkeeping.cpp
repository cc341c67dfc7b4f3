// Page bookkeeping of database files: free list, last page number, mirror list, the free-list
// scan, compaction, temporary keys, the root-page test and whole-file verification; see HBFile.h.
#include "Vireo/DBEngine/Storage/HBFile.h"

#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/Task.h"

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace Vireo {

namespace {

constexpr int kCategoryDAVI = 14;
constexpr int32_t kTaskFreeListScan = 6;
constexpr int32_t kTaskVerify = 7;
constexpr int32_t kTaskCompaction = 113;
constexpr uint32_t kTagBookkeeping = 3;

void DebugLine(int category, const std::string& text)
{
    if (gDebugger.IsPrintable(category)) gDebugger.PrintLine(category, text);
}

bool PageLevelLocking()
{
    return HBEngine::sEngine != nullptr && HBEngine::sEngine->IsPageLevelLocking();
}

HCacheMgr* Cache()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

// Takes the free-list lock only where the engine needs it: under page-level locking.
class FreeListGuard
{
public:
    explicit FreeListGuard(Mutex& lock, bool take = true) : fLock(take && PageLevelLocking() ? &lock : nullptr)
    {
        if (fLock != nullptr) fLock->Grab();
    }
    ~FreeListGuard()
    {
        if (fLock != nullptr) fLock->Release();
    }
    FreeListGuard(const FreeListGuard&) = delete;
    FreeListGuard& operator=(const FreeListGuard&) = delete;

private:
    Mutex* fLock;
};

// Pins one page and unpins it at the end of the scope.
class PinnedPage
{
public:
    PinnedPage(HBFile* file, uint32_t page, uint32_t flags)
    {
        if (HCacheMgr* cache = Cache()) {
            fCache = cache;
            fFrame = cache->PinPage(kTagBookkeeping, file, page, flags);
        }
    }
    ~PinnedPage() { Unpin(); }
    PinnedPage(const PinnedPage&) = delete;
    PinnedPage& operator=(const PinnedPage&) = delete;

    explicit operator bool() const { return fFrame != nullptr && fFrame->GetPage() != nullptr; }
    HPage& Page() { return *fFrame->GetPage(); }
    HFrame* Frame() { return fFrame; }
    void SetDirty() { fDirty = true; }
    void Unpin()
    {
        if (fFrame != nullptr) fCache->UnpinPage(kTagBookkeeping, fFrame, fDirty);
        fFrame = nullptr;
    }

private:
    HCacheMgr* fCache = nullptr;
    HFrame* fFrame = nullptr;
    bool fDirty = false;
};

// The data page the tree's search for key ends on, from the root; 0 when the search fails.
uint32_t PageOfKey(HBFile* file, const HBAbstractKey& key)
{
    HPosSlot slot;
    slot.fFile = file;
    slot.fAnchorNode = HSlotPos(0, 0);
    slot.fCurrentNode = HSlotPos();
    AppendSubkey(slot.fCurrentKey.Bytes(), KBeginH);
    HBPlusTree tree(file);
    bool isValue = false;
    NullBlobProxy none;
    if (!tree.SearchKey(slot, key, &isValue, none)) return 0;
    return slot.fCurrentPage;
}

// The page exchange of compaction under page-level locking: the tree pins both pages and their
// parents and neighbours itself. A refused exchange means a page it needed could not be pinned.
Error SwapThroughTree(HBFile* file, uint32_t freePage, uint32_t usedPage)
{
    HBPlusTree tree(file);
    return tree.SwapPageNumbers(freePage, usedPage) ? Error() : Error(kHBErrPageUnreadable);
}

} // namespace

// ---- Free list, last page number, mirror list ----

void HBFile::AddFreePageNum(uint32_t page)
{
    FreeListGuard hold(fFreeListLock);
    fFreePages.Add(page);
}

void HBFile::RemoveFreePageNum(uint32_t page)
{
    FreeListGuard hold(fFreeListLock);
    fFreePages.Remove(page);
}

bool HBFile::GetFirstFreePageAndRemove(uint32_t& page)
{
    FreeListGuard hold(fFreeListLock);
    unsigned first = 0;
    if (!fFreePages.GetBegin(first)) return false;
    fFreePages.Remove(first);
    page = first;
    return true;
}

bool HBFile::IsFreePage(uint32_t page)
{
    FreeListGuard hold(fFreeListLock);
    return fFreePages.IsSet(page);
}

uint32_t HBFile::GetFreePageCount()
{
    FreeListGuard hold(fFreeListLock);
    return fFreePages.GetCount();
}

uint32_t HBFile::GetLastPageNumAndInc(bool lock)
{
    FreeListGuard hold(fFreeListLock, lock);
    return fLastPageNum++;
}

void HBFile::SetMirrorList(bool keep)
{
    FreeListGuard hold(fFreeListLock);
    if (keep && fMirrorPages == nullptr) fMirrorPages = std::make_unique<BitList>();
    if (!keep) fMirrorPages.reset();
}

void HBFile::AddPageToMirrorList(uint32_t page)
{
    FreeListGuard hold(fFreeListLock);
    if (fMirrorPages != nullptr) fMirrorPages->Add(page);
}

bool HBFile::IsInMirrorList(uint32_t page)
{
    FreeListGuard hold(fFreeListLock);
    return fMirrorPages != nullptr && fMirrorPages->IsSet(page);
}

// ---- Temporary keys ----

void HBFile::GetNextTempKey(TempKey& key)
{
    std::lock_guard<Mutex> hold(fTempKeyMutex);
    key = fTempKey;
    fTempKey.IncrementSerialKey(1);
    // Keys of more than 8 bytes would outgrow the scratch paths: start again at 1.
    if (key.Length() > 8 && fTempKey.Length() > 8) fTempKey.SetSerialKeyValue(1);
}

void HBFile::SetNextTempKeyForTesting(uint64_t serial)
{
    std::lock_guard<Mutex> hold(fTempKeyMutex);
    fTempKey.SetSerialKeyValue(serial);
}

// ---- Free-list scan ----

void HBFile::ScanForFreeList()
{
    if (fState != kTypeCurrent || Cache() == nullptr) return;
    uint32_t pages = 0;
    if (GetPagedEOF(pages, kDefaultBlockSize) || pages < 2) return;
    const uint32_t last = pages - 1;
    {
        HBWriteLockHolder hold;
        if (!PageLevelLocking()) hold.Grab(this, false);
        PinnedPage root(this, 1, HBEngine::PinLockFor(true));
        if (!root) return;
        if (root.Page().Header().fNextPage != last && !IsReadOnly()) {
            root.Page().Header().fNextPage = last;
            root.SetDirty();
        }
    }
    {
        FreeListGuard guard(fFreeListLock);
        fLastPageNum = last;
    }
    Task task(kTaskFreeListScan, Task::kMode_Cancellable, 2, last);
    task.Begin();
    for (uint32_t page = 2; page <= last; ++page) {
        if (!task.Continue(page)) break;
        HBReadLockHolder hold;
        if (!PageLevelLocking()) hold.Grab(this, false);
        bool free = false;
        {
            PinnedPage pinned(this, page, kPinFreePageOK | kPinTolerant | HBEngine::PinLockFor(false));
            if (!pinned) continue;
            free = pinned.Page().Header().fPhysLevel == kFreePageLevel;
            if (pinned.Frame()->IsDirty()) continue;
        }
        if (free) AddFreePageNum(page);
        Cache()->Invalidate(this, page, nullptr);
    }
    task.End();
}

// ---- Compaction ----

Error HBFile::RemoveFreeBlocks()
{
    if (!fRootAnchored || fState != kTypeCurrent) return Error(kHBErrNotAnchored);
    if (PageLevelLocking()) return RemoveFreeBlocksWithPageLocks(nullptr);
    // The slot path compacts through the navigator, which keeps the root position's place.
    if (fRootPosition == nullptr) return Error(kHBErrNotAnchored);
    return fRootPosition->GetSlot().S_DetachFreeList();
}

Error HBFile::RemoveFreeBlocksWithPageLocks(Task* task)
{
    if (IsReadOnly()) {
        Error error(kHBErrReadOnly);
        const unsigned links = GetHardLinkCount();
        if (links > 1) error.Set(ExtendedError(kHBErrReadOnly, static_cast<int>(links)));
        return error;
    }
    return CompactPages(task);
}

Error HBFile::CompactPages(Task* callerTask)
{
    HCacheMgr* cache = Cache();
    if (cache == nullptr) return Error(kHBErrNotAnchored);
    HBWriteLockHolder hold;
    if (!PageLevelLocking()) hold.Grab(this, false);

    // The last page number: the file's counter under page-level locking, else the root's field.
    uint32_t last = fLastPageNum;
    {
        PinnedPage root(this, 1, HBEngine::PinLockFor(true));
        if (!root) return Error(kHBErrPageUnreadable);
        if (!PageLevelLocking()) last = root.Page().Header().fNextPage;
        if (GetFreePageCount() == 0) {
            if (PageLevelLocking() && root.Page().Header().fNextPage != fLastPageNum) {
                root.Page().Header().fNextPage = fLastPageNum;
                root.Page().Header().fPrevPage = 0;
                root.SetDirty();
            }
            root.Unpin();
            return FlushFileThroughCache(hold.GetFile() != nullptr ? kFlushLocksHeld : 0u);
        }
    }
    if (last < 2) return Error(kHBErrDamaged);

    // Free pages beyond the last page are stale entries; they are not part of the file.
    std::vector<uint32_t> free;
    {
        FreeListGuard guard(fFreeListLock);
        unsigned n = 0;
        for (bool more = fFreePages.GetBegin(n); more; more = fFreePages.GetNext(n, n)) {
            if (n >= 2 && n <= last) free.push_back(n);
        }
    }
    const uint32_t count = static_cast<uint32_t>(free.size());
    uint32_t newLast = last - std::min(count, last - 2);

    std::unique_ptr<Task> ownTask;
    Task* task = callerTask;
    int64_t progressBase = 0;
    if (task == nullptr) {
        ownTask = std::make_unique<Task>(kTaskCompaction, Task::kMode_Cancellable, 0, count);
        task = ownTask.get();
        task->Begin();
    } else {
        progressBase = task->GetStoredCurrentValue();
    }

    Error error;
    std::set<uint32_t> freeSet(free.begin(), free.end());
    const SwapPageNumbersCall swap = sSwapPageNumbersCall != nullptr ? sSwapPageNumbersCall
                                     : PageLevelLocking()            ? SwapThroughTree
                                                                     : HBFileWide::SwapPages;
    if (swap != nullptr) {
        // Move the content of the highest used pages into the lowest free ones.
        uint32_t candidate = newLast;
        int64_t done = 0;
        for (uint32_t freePage : free) {
            if (freePage > newLast) break;
            uint32_t used = candidate + 1;
            while (used <= last && freeSet.count(used) != 0) ++used;
            if (used > last) break;
            candidate = used;
            if (!task->Continue(progressBase + done)) {
                error = Error(kHBErrCancelled);
                break;
            }
            if (Error swapError = swap(this, freePage, used); swapError) {
                error = swapError;
                break;
            }
            freeSet.erase(freePage);
            freeSet.insert(used);
            {
                FreeListGuard guard(fFreeListLock);
                fFreePages.Remove(freePage);
                fFreePages.Add(used);
            }
            PinnedPage moved(this, used, kPinFreePageOK | HBEngine::PinLockFor(true));
            if (!moved) {
                error = Error(kHBErrPageUnreadable);
                break;
            }
            // It is about to be cut off: never write it.
            moved.Frame()->ClearDirty();
            ++done;
        }
    } else {
        // Without the tree's page exchange only a run of free pages at the end can go.
        newLast = last;
        while (newLast > 2 && freeSet.count(newLast) != 0) --newLast;
    }

    if (!error) error = FlushFileThroughCache(hold.GetFile() != nullptr ? kFlushLocksHeld : 0u);
    if (!error && ownTask != nullptr && !task->Continue(count)) error = Error(kHBErrCancelled);
    if (!error && newLast < last) {
        for (uint32_t page = newLast + 1; page <= last; ++page) cache->Invalidate(this, page, nullptr);
        {
            FreeListGuard guard(fFreeListLock);
            fLastPageNum = newLast;
            for (uint32_t page = newLast + 1; page <= last; ++page) fFreePages.Remove(page);
            if (swap != nullptr) fFreePages.Clear();
        }
        {
            PinnedPage root(this, 1, HBEngine::PinLockFor(true));
            if (!root) {
                error = Error(kHBErrPageUnreadable);
            } else {
                root.Page().Header().fPrevPage = 0;
                root.Page().Header().fNextPage = newLast;
                root.SetDirty();
            }
        }
        if (!error) error = FlushFileThroughCache(hold.GetFile() != nullptr ? kFlushLocksHeld : 0u);
        if (!error && !File::IsOpen()) error = Error(kHBErrPageUnreadable);
        if (!error) error = SetPagedEOF(newLast + 1, kDefaultBlockSize);
        if (!error) LogPagedEOF(newLast + 1);
        if (!error) {
            if (HBFile* mirror = HBEngine::sEngine->FindMirrorFile(this)) {
                if (mirror->File::IsOpen()) mirror->SetPagedEOF(newLast + 1, kDefaultBlockSize);
                FreeListGuard guard(mirror->fFreeListLock);
                if (mirror->fMirrorPages != nullptr) {
                    unsigned n = 0;
                    while (mirror->fMirrorPages->GetEnd(n) && n >= newLast + 1) mirror->fMirrorPages->Remove(n);
                }
            }
        }
    } else if (!error && newLast == last && PageLevelLocking()) {
        FreeListGuard guard(fFreeListLock);
        fLastPageNum = last;
    }
    if (ownTask != nullptr) task->End();
    return error;
}

// ---- Root-page test ----

bool HBFile::IsRootPageSane()
{
    if (fState != kTypeCurrent || !File::IsOpen()) return false;
    uint32_t pages = 0;
    if (GetPagedEOF(pages, kDefaultBlockSize)) return false;
    PinnedPage root(this, 1, kPinTolerant | HBEngine::PinLockFor(false));
    if (!root) return false;
    const HPgHdr& header = root.Page().Header();
    const char* message = nullptr;
    return header.fPhysLevel >= 1 && header.fPhysLevel <= kMaxPageLevels &&
           header.fFreeSpace <= static_cast<uint32_t>(fUsableBytes) && pages == header.fNextPage + 1 &&
           header.fPrevPage < pages && HPage::VerifySlotMatrix(root.Frame(), message, nullptr, 0);
}

// ---- Verification ----

Error HBFile::Verify(HVerifyStats* stats)
{
    if (!fRootAnchored || fState != kTypeCurrent || Cache() == nullptr) return Error(kHBErrNotDatabase);
    // Without page locks the slot path walks the pages under the file's lock.
    if (!PageLevelLocking() && fRootPosition != nullptr) return fRootPosition->GetSlot().S_Verify(stats);
    HCacheMgr& cache = *Cache();
    const std::string name = [this] {
        std::string out;
        fBaseName.ConvertToStdString(out);
        return out;
    }();
    // Pages still in the cache count: the page count comes from the file's size.
    if (Error flushError = Flush(); flushError) return flushError;
    fVerifying = true;
    uint32_t pages = 0;
    GetPagedEOF(pages, kDefaultBlockSize);
    const uint32_t last = pages == 0 ? 0 : pages - 1;
    if (stats != nullptr) {
        *stats = HVerifyStats();
        stats->fTotal = last;
    }
    DebugLine(kCategoryDAVI,
              "QBVERIFY: started verification of '" + name + "', total blocks to process=" + std::to_string(last));
    PostEvent(stats != nullptr || (fOpeningFlags & kOpenVerifyAlways) != 0 ? 90 : 96, last, 0, 0);

    HBWriteLockHolder hold;
    if (!PageLevelLocking()) hold.Grab(this, false);
    Error error;
    bool cancelled = false;
    uint64_t maxSCN = 0;
    // Pages that begin, end or are linked at each level, and pages that index entries lead to.
    auto sets = std::make_unique<HPage::HFirstLast>();
    const bool verifierApp = ApplicationInfo::GetInstance().GetApplicationType() == 99;

    {
        PinnedPage root(this, 1, kPinFreePageOK | kPinTolerant | HBEngine::PinLockFor(true));
        if (!root) {
            DebugLine(kCategoryDAVI, "QBVERIFY: *ROOT* page could not be pinned");
            PostEvent(61, 1, kHBErrPageUnreadable, 0);
            error = Error(kHBErrDamaged);
        } else if (root.Page().Header().fPhysLevel == kFreePageLevel || root.Page().Matrix().Count(1) == 0) {
            DebugLine(kCategoryDAVI, "QBVERIFY: *ROOT* page is marked free");
            PostEvent(75, 1, 0, 0);
            error = Error(kHBErrDamaged);
        } else if (root.Page().Header().fNextPage != last) {
            DebugLine(kCategoryDAVI, "QBVERIFY: Last page #" + std::to_string(root.Page().Header().fNextPage) +
                                         " doesn't match EOF page #" + std::to_string(last));
            PostEvent(60, root.Page().Header().fNextPage, last, 0);
            if (IsReadOnly()) {
                error = Error(kHBErrDamaged);
            } else {
                root.Page().Header().fNextPage = last;
                root.SetDirty();
            }
        }
    }

    if (!error) {
        Task task(kTaskVerify, Task::kMode_Cancellable, 0, last);
        task.Begin();
        for (uint32_t page = 1; page <= last; ++page) {
            if (!task.Continue(page)) {
                const Error cancel = task.GetError() ? task.GetError() : Error(kHBErrCancelled);
                if (stats != nullptr || !(cancel == kHBErrCancelled) || (fOpeningFlags & kOpenVerifyAlways) != 0) {
                    DebugLine(kCategoryDAVI,
                              "QBVERIFY: user abort, aborting rest of verification from page #" + std::to_string(page));
                    error = cancel;
                    cancelled = true;
                } else {
                    DebugLine(kCategoryDAVI,
                              "QBVERIFY: user abort, skipping rest of verification from page #" + std::to_string(page));
                    PostEvent(95, page, 0, 0);
                }
                break;
            }
            Error pageError;
            bool dropPage = IsReadOnly();
            // The stand-alone verifier also searches the tree for a data page's first and last
            // keys, once the page is unpinned: the search pins pages of its own.
            bool searchKeys = false;
            HBKey<255> edgeKeys[2];
            {
                PinnedPage pinned(this, page, kPinFreePageOK | kPinTolerant | HBEngine::PinLockFor(false));
                if (!pinned) {
                    DebugLine(kCategoryDAVI, "QBVERIFY: Page #" + std::to_string(page) + " could not be pinned");
                    PostEvent(61, page, kHBErrPageUnreadable, 0);
                    pageError = Error(kHBErrDamaged);
                } else {
                    const HPgHdr& header = pinned.Page().Header();
                    maxSCN = std::max(maxSCN, header.GetModCount());
                    if (header.fPhysLevel == kFreePageLevel) {
                        if (!IsFreePage(page)) {
                            DebugLine(kCategoryDAVI,
                                      "QBVERIFY FREE: Page #" + std::to_string(page) + " not present in free list");
                            PostEvent(62, page, 0, 0);
                            AddFreePageNum(page);
                        }
                    } else {
                        const bool index = header.fPhysLevel != 0;
                        if (!HPage::VerifyPage(pinned.Frame(), sets.get()) ||
                            (index && !HPage::VerifyIndexPage(pinned.Frame(), sets.get()))) {
                            pageError = Error(kHBErrDamaged);
                        } else if (verifierApp && !index && PageLevelLocking()) {
                            pinned.Page().FirstLeaf(edgeKeys[0]);
                            pinned.Page().LastLeaf(edgeKeys[1]);
                            searchKeys = true;
                        }
                    }
                    if (pinned.Frame()->IsDirty()) dropPage = false;
                }
            }
            for (int end = 0; searchKeys && end < 2 && !pageError; ++end) {
                const uint32_t other = PageOfKey(this, edgeKeys[end]);
                if (other == page) continue;
                DebugLine(kCategoryDAVI, std::string("QBVERIFY DATA: Index does not lead to ") +
                                             (end == 0 ? "first" : "last") + " entry of page #" + std::to_string(page) +
                                             ", instead it goes to page #" + std::to_string(other));
                PostEvent(end == 0 ? 63 : kEngineEventVerifyLastKeyElsewhere, page, other, 0);
                pageError = Error(kHBErrDamaged);
            }
            if (dropPage) cache.Invalidate(this, page, nullptr);
            if (stats != nullptr) {
                ++stats->fProcessed;
                if (pageError) {
                    ++stats->fBad;
                    if (!error) error = pageError;
                }
            } else if (pageError) {
                error = pageError;
                break;
            }
        }
        task.End();
    }

    if (maxSCN > GetSCN()) {
        DebugLine(kCategoryDAVI, "QBVERIFY: reset maxSCN from " + std::to_string(GetSCN()) + " to " + std::to_string(maxSCN));
        PostEvent(97, static_cast<uint32_t>(maxSCN >> 32), static_cast<uint32_t>(maxSCN), 0);
        FreeListGuard guard(fFreeListLock);
        SetSCN(maxSCN);
    }

    if (!error && !cancelled && !verifierApp) {
        BitList& indexed = sets->fSets[HPage::HFirstLast::kIndexedDataPages];
        const uint32_t indexedCount = indexed.GetCount();
        const uint32_t freeCount = GetFreePageCount();
        if (indexedCount + 1 + freeCount != last) {
            DebugLine(kCategoryDAVI, "QBVERIFY: indexedCount " + std::to_string(indexedCount) + " plus freeCount " +
                                         std::to_string(freeCount) + " = " + std::to_string(indexedCount + freeCount) +
                                         " doesn't match page count " + std::to_string(last));
            unsigned first = 0, end = 0;
            if (indexed.GetBegin(first) && indexed.GetEnd(end)) {
                for (uint32_t page = first + 1; page < end; ++page) {
                    if (indexed.IsSet(page) || IsFreePage(page)) continue;
                    DebugLine(kCategoryDAVI, "QBVERIFY: Index does not lead to page #" + std::to_string(page));
                    PostEvent(63, page, 0, 0);
                }
            }
            error = Error(kHBErrDamaged);
        }
    }
    if (!error && !cancelled) {
        for (unsigned level = 0; level <= kMaxPageLevels; ++level) {
            if (sets->fSets[level] != sets->fSets[HPage::HFirstLast::kLastSets + level]) {
                DebugLine(kCategoryDAVI, "QBVERIFY: Next/Prev link mismatch " + std::to_string(level));
                PostEvent(kEngineEventVerifyLinksDisagree, 0, level, 0);
                error = Error(kHBErrDamaged);
                break;
            }
        }
    }

    if (stats != nullptr && error) {
        if (error == kHBErrCancelled) {
            DebugLine(kCategoryDAVI, "QBVERIFY: aborted verification of '" + name + "'; found " +
                                         std::to_string(stats->fBad) + " bad blocks out of " +
                                         std::to_string(stats->fProcessed) + " processed");
            PostEvent(93, stats->fBad, stats->fProcessed, 0);
        } else {
            DebugLine(kCategoryDAVI, "QBVERIFY: failed verification of '" + name + "', error " +
                                         std::to_string(error.GetCode()) + "; found " + std::to_string(stats->fBad) +
                                         " bad blocks out of " + std::to_string(stats->fProcessed) + " processed");
            PostEvent(92, error.GetCode(), stats->fBad, stats->fProcessed);
        }
    } else if (error) {
        if (!(error == kHBErrCancelled)) {
            DebugLine(kCategoryDAVI,
                      "QBVERIFY: failed verification of '" + name + "', error " + std::to_string(error.GetCode()));
            PostEvent(94, error.GetCode(), 0, 0);
        }
    } else {
        DebugLine(kCategoryDAVI,
                  "QBVERIFY: completed verification of '" + name + "', blocks processed=" + std::to_string(last));
        PostEvent(91, last, 0, 0);
    }
    fVerifying = false;
    return error;
}

} // namespace Vireo
