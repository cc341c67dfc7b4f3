// Whole-file page operations of the page tree; see HBFileWide.h.
#include "Vireo/DBEngine/Storage/HBFileWide.h"

#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Task.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vireo {

namespace {

constexpr int kCategoryDAVI = 14;
constexpr uint32_t kTagFileWide = 7;
constexpr uint32_t kBlock = 4096;

std::mutex sListenerMutex;
HBFileWide::ReportListener sListener;

void Report(const std::string& line)
{
    if (gDebugger.IsPrintable(kCategoryDAVI)) gDebugger.PrintLine(kCategoryDAVI, line);
    std::lock_guard<std::mutex> hold(sListenerMutex);
    if (sListener) sListener(line);
}

void Event(uint32_t code, HBFile* file, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    EngineEventSender::Send(code, file, a, b, c);
}

HCacheMgr* Cache()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

std::string PathText(HBFile* file)
{
    std::string out;
    file->GetPath().GetUserEntryFormat().ConvertToStdString(out);
    return out;
}

// One pinned page, unpinned (dirty when asked) at the end of the scope.
class Pinned
{
public:
    Pinned(HBFile* file, uint32_t page, uint32_t flags)
    {
        if (HCacheMgr* cache = Cache()) {
            fCache = cache;
            fFrame = cache->PinPage(kTagFileWide, file, page, flags);
        }
    }
    ~Pinned() { Unpin(); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    explicit operator bool() const { return fFrame != nullptr && fFrame->GetPage() != nullptr; }
    HPage& Page() { return *fFrame->GetPage(); }
    HPgHdr& Header() { return fFrame->GetPage()->Header(); }
    HFrame* Frame() { return fFrame; }
    void SetDirty() { fDirty = true; }
    void Unpin()
    {
        if (fFrame != nullptr) fCache->UnpinPage(kTagFileWide, fFrame, fDirty);
        fFrame = nullptr;
    }

private:
    HCacheMgr* fCache = nullptr;
    HFrame* fFrame = nullptr;
    bool fDirty = false;
};

// The free pages of the file up to last, in increasing order.
std::vector<uint32_t> FreePages(HBFile* file, uint32_t last)
{
    std::vector<uint32_t> pages;
    if (file->GetFreePageCount() == 0) return pages;
    for (uint32_t page = 2; page <= last; ++page) {
        if (file->IsFreePage(page)) pages.push_back(page);
    }
    return pages;
}

// Removes every page number at or above from from the file's free set.
void DropFreeFrom(HBFile* file, uint32_t from)
{
    std::vector<uint32_t> keep;
    uint32_t page = 0;
    while (file->GetFirstFreePageAndRemove(page)) {
        if (page < from) keep.push_back(page);
    }
    for (uint32_t p : keep)
        file->AddFreePageNum(p);
}

void ClearFree(HBFile* file)
{
    uint32_t page = 0;
    while (file->GetFirstFreePageAndRemove(page)) {
    }
}

// Moves used pages from above limit into the free pages at or below limit (lowest first);
// progress counts each move when a task is given.
Error FillFreePagesBelow(HBFile* file, uint32_t limit, uint32_t last, Task* task, int64_t& progress)
{
    HCacheMgr* cache = Cache();
    std::vector<uint32_t> free = FreePages(file, last);
    uint32_t j = limit;
    for (uint32_t f : free) {
        if (f > limit) break;
        do {
            ++j;
        } while (j <= last && file->IsFreePage(j));
        if (j > last) break;
        if (Error error = HBFileWide::SwapPages(file, f, j); error) return error;
        // The set only hands out its lowest page: take pages until f, then put the others back
        // (normally f is the lowest, every lower one having been filled already).
        std::vector<uint32_t> lower;
        uint32_t removed = 0;
        while (file->GetFirstFreePageAndRemove(removed) && removed != f)
            lower.push_back(removed);
        for (uint32_t page : lower)
            file->AddFreePageNum(page);
        file->AddFreePageNum(j);
        {
            // Its old content is about to be cut off: never write it.
            Pinned moved(file, j, kPinFreePageOK | HBEngine::PinLockFor(true));
            if (!moved) return Error(kHBErrPageUnreadable);
            moved.Frame()->ClearDirty();
        }
        (void)cache;
        if (task != nullptr) {
            ++progress;
            if (!task->Continue(progress)) return Error(kHBErrCancelled);
        }
    }
    return Error();
}

Error Compact(HBFile* file, Task* callerTask)
{
    HCacheMgr* cache = Cache();
    if (cache == nullptr) return Error(kHBErrPageUnreadable);
    if (file->GetFreePageCount() == 0) return Error();
    uint32_t last = 0;
    {
        Pinned root(file, 1, HBEngine::PinLockFor(false));
        if (!root) return Error(kHBErrPageUnreadable);
        last = root.Header().fNextPage;
    }
    const uint32_t count = static_cast<uint32_t>(FreePages(file, last).size());
    if (count == 0) return Error();
    if (count >= last) return Error(kHBErrDamaged);

    std::unique_ptr<Task> ownTask;
    Task* task = callerTask;
    int64_t progress = 0;
    if (task == nullptr) {
        ownTask = std::make_unique<Task>(HBFileWide::kTaskCompact, Task::kMode_NotCancellable, 0, count);
        task = ownTask.get();
        task->Begin();
    } else {
        progress = task->GetStoredCurrentValue();
    }

    Error error = FillFreePagesBelow(file, last - count, last, task, progress);
    if (!error) error = cache->FlushFile(file, kFlushLocksHeld);
    if (!error && !task->Continue(progress)) error = Error(kHBErrCancelled);
    if (ownTask != nullptr) task->End();
    if (error) return error;

    const uint32_t again = static_cast<uint32_t>(FreePages(file, last).size());
    if (again == 0) return Error();
    if (again >= last) return Error(kHBErrDamaged);
    const uint32_t newLast = last - again;
    int64_t none = 0;
    if (Error fill = FillFreePagesBelow(file, newLast, last, nullptr, none); fill) return fill;
    for (uint32_t page = newLast + 1; page <= last; ++page)
        cache->Invalidate(file, page, nullptr);
    {
        Pinned root(file, 1, HBEngine::PinLockFor(true));
        if (!root) return Error(kHBErrPageUnreadable);
        root.Header().fPrevPage = 0;
        root.Header().fNextPage = newLast;
        root.SetDirty();
    }
    ClearFree(file);
    file->SetLastPageNum(newLast);
    if (Error flush = cache->FlushFile(file, kFlushLocksHeld); flush) return flush;
    if (Error size = file->SetPagedEOF(newLast + 1, kBlock); size) return size;
    file->LogPagedEOF(newLast + 1);
    if (HBFile* mirror = HBEngine::sEngine->FindMirrorFile(file)) {
        if (mirror->IsOpen()) mirror->SetPagedEOF(newLast + 1, kBlock);
        DropFreeFrom(mirror, newLast + 1);
    }
    return Error();
}

Error Reorder(HBFile* file, Task* callerTask)
{
    uint16_t rootLevel = 0;
    int64_t count = 0;
    {
        Pinned root(file, 1, HBEngine::PinLockFor(false));
        if (!root) return Error(kHBErrPageUnreadable);
        rootLevel = root.Header().fPhysLevel;
        count = file->GetFreePageCount();
        if (rootLevel == 0 || rootLevel > kMaxPageLevels) return Error(kHBErrDamaged);
        const int64_t range = int64_t(root.Header().fNextPage) + count;
        root.Unpin();
        std::unique_ptr<Task> ownTask;
        Task* task = callerTask;
        if (task == nullptr) {
            ownTask = std::make_unique<Task>(HBFileWide::kTaskReorder, Task::kMode_Cancellable, 0, range);
            task = ownTask.get();
        }
        task->Begin();
        Error error = Compact(file, task);
        bool cancelled = false;
        uint32_t n = 2;
        for (int level = int(rootLevel) - 1; !error && !cancelled && level >= 0; --level) {
            uint32_t p = HBFileWide::FirstPage(file, static_cast<unsigned short>(level));
            while (p != 0 && !error && !cancelled) {
                if (p != n) error = HBFileWide::SwapPages(file, n, p);
                if (error) break;
                Pinned placed(file, n, HBEngine::PinLockFor(false));
                if (!placed) {
                    error = Error(kHBErrPageUnreadable);
                    break;
                }
                p = placed.Header().fNextPage;
                placed.Unpin();
                ++n;
                ++count;
                if (!HPosInfo::ContinueTask(task, count)) cancelled = true;
            }
            if (!error && !cancelled && !HPosInfo::ContinueTask(task, count)) cancelled = true;
        }
        if (HCacheMgr* cache = Cache()) {
            const Error flush = cache->FlushFile(file, kFlushLocksHeld);
            if (!error) error = flush;
        }
        if (!error && (cancelled || !HPosInfo::ContinueTask(task, count))) error = Error(kHBErrCancelled);
        task->End();
        return error;
    }
}

} // namespace

void HBFileWide::SetReportListener(ReportListener listener)
{
    std::lock_guard<std::mutex> hold(sListenerMutex);
    sListener = std::move(listener);
}

Error HBFileWide::CreateFile(HBFile* file)
{
    HCacheMgr* cache = Cache();
    if (cache == nullptr || file == nullptr) return Error(kHBErrCreateHeader);
    HFrame* root = nullptr;
    if (Error error = cache->WriteNewPage(file, 1, cache->HashFunc(file, 1), root); error || root == nullptr)
        return error ? error : Error(kHBErrCreateHeader);
    HPgHdr& header = root->GetPage()->Header();
    header.fPrevPage = 0;
    header.fNextPage = 2;
    header.fPhysLevel = 1;
    const bool rootOk = root->GetPage()->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), KBeginH, 2);
    HFrame* data = nullptr;
    Error error = cache->WriteNewPage(file, 2, cache->HashFunc(file, 2), data);
    const bool dataOk = !error && data != nullptr && data->GetPage()->AddHierarchy(HSlotPos(0, 0));
    cache->UnpinPage(kTagFileWide, root, true);
    if (data != nullptr) cache->UnpinPage(kTagFileWide, data, true);
    if (error) return error;
    return rootOk && dataOk ? Error() : Error(kHBErrCreateHeader);
}

uint32_t HBFileWide::FirstPage(HBFile* file, unsigned short level)
{
    uint32_t page = 1;
    // A tree has at most 17 physical levels: the bound stops a looping damaged file.
    for (unsigned step = 0; step <= kMaxPageLevels + 1; ++step) {
        Pinned pinned(file, page, HBEngine::PinLockFor(false));
        if (!pinned) return 1;
        const uint16_t physical = pinned.Header().fPhysLevel;
        if (physical == kFreePageLevel || physical <= level) return page;
        const HSlotPos first(1, 0);
        if (pinned.Page().Matrix().Count(1) == 0) return 1;
        uint32_t child = 0;
        if (!HPosInfo::EntryPage(pinned.Page(), first, child) || child == 0) return 1;
        page = child;
    }
    return 1;
}

bool HBFileWide::ModifyIndex(HBFile* file, const HBAbstractKey& key, unsigned level, uint32_t oldPage,
                             uint32_t newPage)
{
    HPosInfo navigator(file);
    if (!navigator.FindIndexEntry(key, level, oldPage)) {
        navigator.DontSavePosition();
        return false;
    }
    HFrame* frame = navigator.GetFrame();
    if (frame == nullptr) {
        navigator.DontSavePosition();
        return false;
    }
    unsigned char number[4] = {static_cast<unsigned char>(newPage >> 24),
                               static_cast<unsigned char>(newPage >> 16),
                               static_cast<unsigned char>(newPage >> 8), static_cast<unsigned char>(newPage)};
    BlobProxy proxy(number, 4);
    frame->GetPage()->ModifyData(navigator.Slot().fCurrentNode, proxy, 4);
    frame->SetDirty();
    navigator.DontSavePosition();
    return true;
}

Error HBFileWide::SwapPages(HBFile* file, uint32_t a, uint32_t b)
{
    HCacheMgr* cache = Cache();
    if (cache == nullptr || file == nullptr || a < 2 || b < 2) return Error(kHBErrPageUnreadable);
    if (a == b) return Error();
    Pinned pageA(file, a, kPinFreePageOK);
    Pinned pageB(file, b, kPinFreePageOK);
    if (!pageA || !pageB) return Error(kHBErrPageUnreadable);
    struct Side
    {
        Pinned* pinned;
        uint32_t number;
        uint32_t other;
        bool used;
        uint16_t level;
        uint32_t prev;
        uint32_t next;
        HBKey<255> key;
    };
    Side sides[2] = {{&pageA, a, b, false, 0, 0, 0, {}}, {&pageB, b, a, false, 0, 0, 0, {}}};
    for (Side& side : sides) {
        const HPgHdr& header = side.pinned->Header();
        side.used = header.fPhysLevel != kFreePageLevel;
        side.level = header.fPhysLevel;
        // The links as they were: a neighbour's link is rewritten below before it is read.
        side.prev = header.fPrevPage;
        side.next = header.fNextPage;
        if (side.used) side.pinned->Page().FirstLeaf(side.key);
    }
    // The lower physical level first, b first when equal.
    Side* order[2] = {&sides[1], &sides[0]};
    if (sides[0].level < sides[1].level) std::swap(order[0], order[1]);
    for (Side* side : order) {
        if (side->used && !ModifyIndex(file, side->key, side->level + 1u, side->number, side->other))
            return Error(kHBErrDamaged);
    }
    // Level chains: the neighbours of b name a, those of a name b.
    for (int index : {1, 0}) {
        const Side& side = sides[index];
        if (!side.used) continue;
        for (int which = 0; which < 2; ++which) {
            const uint32_t neighbour = which == 0 ? side.prev : side.next;
            if (neighbour == 0) continue;
            HPgHdr* header = nullptr;
            std::unique_ptr<Pinned> held;
            if (neighbour == a) {
                header = &pageA.Header();
            } else if (neighbour == b) {
                header = &pageB.Header();
            } else {
                held = std::make_unique<Pinned>(file, neighbour, 0);
                if (!*held) return Error(kHBErrPageUnreadable);
                header = &held->Header();
                held->SetDirty();
            }
            if (which == 0)
                header->fNextPage = side.other;
            else
                header->fPrevPage = side.other;
        }
    }
    cache->SwapPages(pageA.Frame(), pageB.Frame());
    pageA.SetDirty();
    pageB.SetDirty();
    return Error();
}

Error HBFileWide::ClusterFile(HBFile* file, int32_t kind, Task* task, HPosInfo* navigator)
{
    if (file == nullptr || Cache() == nullptr) return Error(kErrNoPosition);
    if (navigator != nullptr && !navigator->ReestablishCurrent()) return Error(kErrNoPosition);
    if (file->IsReadOnly()) {
        Error error(kHBErrReadOnly);
        const unsigned links = file->GetHardLinkCount();
        if (links > 1) error.Set(ExtendedError(kHBErrReadOnly, static_cast<int>(links)));
        return error;
    }
    if (kind == kClusterCompact) return Compact(file, task);
    if (kind == kClusterReorder) return Reorder(file, task);
    return Error(kErrUnknownKind);
}

Error HBFileWide::VerifyAllPages(HBFile* file, HVerifyStats* stats)
{
    HCacheMgr* cache = Cache();
    if (file == nullptr || cache == nullptr) return Error(kHBErrNotOpen);
    const bool readOnly = file->IsReadOnly();
    const bool verifierApp = ApplicationInfo::GetInstance().GetApplicationType() == 99;
    const bool alwaysFlag = (file->GetOpeningFlags() & HBFile::kOpenVerifyAlways) != 0;
    const std::string path = PathText(file);

    // The file's lock, read or write as the file allows.
    struct Lock
    {
        HBReadLockHolder read;
        HBWriteLockHolder write;
        bool ro;
        HBFile* file;
        void Grab()
        {
            if (ro)
                read.Grab(file, false);
            else
                write.Grab(file, false);
        }
        void Release()
        {
            read.Release();
            write.Release();
        }
    } lock{{}, {}, readOnly, file};

    lock.Grab();
    // Pages are read tolerantly while the file is verifying; cleared on every way out.
    struct Verifying
    {
        HBFile* file;
        explicit Verifying(HBFile* f) : file(f) { file->SetVerifying(true); }
        ~Verifying() { file->SetVerifying(false); }
    } verifying(file);
    // Pages still only in the cache count: without this, a page beyond the stored size would
    // look like a wrong last-page field, and the repair would cut live pages off.
    if (!readOnly) {
        if (Error flush = cache->FlushFile(file, kFlushLocksHeld); flush) {
            lock.Release();
            Report("QBVERIFY: failed verification of '" + path + "', error " +
                   std::to_string(flush.GetCode()));
            Event(94, file, static_cast<uint32_t>(flush.GetCode()));
            return flush;
        }
    }
    uint32_t pages = 0;
    file->GetPagedEOF(pages, kBlock);
    const uint32_t last = pages == 0 ? 0 : pages - 1;
    if (stats != nullptr) {
        stats->fBad = 0;
        stats->fProcessed = 0;
        stats->fTotal = last;
    }
    Report("QBVERIFY: started verification of '" + path +
           "', total blocks to process=" + std::to_string(last));
    Event(stats != nullptr || alwaysFlag ? 90 : 96, file, last);

    Error error;
    bool rootFailed = false;
    {
        Pinned root(file, 1, kPinFreePageOK | kPinTolerant | HBEngine::PinLockFor(true));
        if (!root) {
            Report("QBVERIFY: *ROOT* page could not be pinned");
            Event(61, file, 1, kHBErrPageUnreadable);
            error = Error(kHBErrDamaged);
            rootFailed = true;
        } else if (root.Header().fPhysLevel == kFreePageLevel || root.Page().Matrix().Count(1) == 0) {
            Report("QBVERIFY: *ROOT* page is marked free");
            Event(75, file);
            error = Error(kHBErrDamaged);
            rootFailed = true;
        } else if (root.Header().fNextPage != last) {
            const uint32_t field = root.Header().fNextPage;
            Report("QBVERIFY: Last page #" + std::to_string(field) + " doesn't match EOF page #" +
                   std::to_string(last));
            Event(60, file, field, last);
            if (readOnly) {
                error = Error(kHBErrDamaged);
                rootFailed = true;
            } else {
                root.Header().fNextPage = last;
                root.SetDirty();
            }
        }
    }
    lock.Release();

    Error pageError; // the first page damage, kept when statistics let the walk go on
    bool walked = false;
    bool skipping = false;
    uint64_t maxSCN = 0;
    auto sets = std::make_unique<HPage::HFirstLast>();
    std::unique_ptr<Task> task;
    if (rootFailed) {
        if (stats != nullptr) {
            stats->fBad = 1;
            stats->fProcessed = 1;
        }
    } else {
        task = std::make_unique<Task>(kTaskVerify, Task::kMode_Cancellable, 1, last);
        const unistring message = file->GetPath().GetUserEntryFormat();
        task->Begin(&message);
        walked = true;
        for (uint32_t page = 1; page <= last && !error; ++page) {
            if (!skipping && !task->Continue(page)) {
                const Error cancel = task->GetError() ? task->GetError() : Error(kHBErrCancelled);
                if (stats != nullptr || !(cancel == kHBErrCancelled) || alwaysFlag) {
                    if (cancel == kHBErrCancelled) {
                        Report("QBVERIFY: user abort, aborting rest of verification from page #" +
                               std::to_string(page));
                        if (alwaysFlag) Event(95, file, page);
                    }
                    error = cancel;
                    walked = false;
                    break;
                }
                Report("QBVERIFY: user abort, skipping rest of verification from page #" +
                       std::to_string(page));
                Event(95, file, page);
                skipping = true;
            }
            lock.Grab();
            Error thisPage;
            bool dirty = false;
            {
                const uint32_t flags = kPinFreePageOK | kPinTolerant | (skipping ? kPinNoSlotMatrix : 0u) |
                                      HBEngine::PinLockFor(false);
                Pinned pinned(file, page, flags);
                if (!pinned) {
                    Report("QBVERIFY: Page #" + std::to_string(page) + " could not be pinned");
                    Event(61, file, page, kHBErrPageUnreadable);
                    thisPage = Error(kHBErrDamaged);
                } else {
                    const HPgHdr& header = pinned.Header();
                    maxSCN = std::max(maxSCN, header.GetModCount());
                    if (header.fPhysLevel == kFreePageLevel) {
                        if (!file->IsFreePage(page)) {
                            Report("QBVERIFY FREE: Page #" + std::to_string(page) +
                                   " not present in free list");
                            Event(62, file, page);
                            file->AddFreePageNum(page);
                        }
                    } else if (!skipping) {
                        const bool index = header.fPhysLevel != 0;
                        if (!HPage::VerifyPage(pinned.Frame(), sets.get()) ||
                            (index && !HPage::VerifyIndexPage(pinned.Frame(), sets.get()))) {
                            thisPage = Error(kHBErrDamaged);
                        } else if (verifierApp && !index) {
                            for (int end = 0; end < 2 && !thisPage; ++end) {
                                HBKey<255> key;
                                if (end == 0)
                                    pinned.Page().FirstLeaf(key);
                                else
                                    pinned.Page().LastLeaf(key);
                                HPosInfo navigator(file);
                                uint32_t other = 0;
                                if (navigator.SetToIndexRoot(file, true)) {
                                    navigator.SetCurrent(key, false);
                                    other = navigator.Slot().fCurrentPage;
                                }
                                navigator.DontSavePosition();
                                if (other != page) {
                                    Report(std::string("QBVERIFY DATA: Index does not lead to ") +
                                           (end == 0 ? "first" : "last") + " entry of page #" +
                                           std::to_string(page) + ", instead it goes to page #" +
                                           std::to_string(other));
                                    Event(end == 0 ? 63 : kEngineEventVerifyLastKeyElsewhere, file, page, other);
                                    thisPage = Error(kHBErrDamaged);
                                }
                            }
                        }
                    }
                    dirty = pinned.Frame()->IsDirty();
                }
            }
            const bool led = sets->fSets[HPage::HFirstLast::kIndexedDataPages].IsSet(page);
            if (!dirty && (skipping || (!verifierApp && led))) cache->Invalidate(file, page, nullptr);
            lock.Release();
            if (stats != nullptr) {
                ++stats->fProcessed;
                if (thisPage) {
                    ++stats->fBad;
                    if (!pageError) pageError = thisPage;
                }
            } else if (thisPage) {
                error = thisPage;
            }
        }
        if (skipping) walked = false;
    }

    lock.Grab();
    if (maxSCN > file->GetSCN()) {
        Report("QBVERIFY: reset maxSCN from " + std::to_string(file->GetSCN()) + " to " +
               std::to_string(maxSCN));
        Event(97, file, static_cast<uint32_t>(maxSCN >> 32), static_cast<uint32_t>(maxSCN));
        file->SetSCN(maxSCN);
    }
    if (walked && !error && !pageError && !verifierApp) {
        BitList& indexed = sets->fSets[HPage::HFirstLast::kIndexedDataPages];
        const uint32_t indexedCount = indexed.GetCount();
        const uint32_t freeCount = file->GetFreePageCount();
        if (indexedCount + 1 + freeCount != last) {
            Report("QBVERIFY: indexedCount " + std::to_string(indexedCount) + " plus freeCount " +
                   std::to_string(freeCount) + " = " + std::to_string(indexedCount + freeCount) +
                   " doesn't match page count " + std::to_string(last));
            unsigned first = 0, end = 0;
            if (indexed.GetBegin(first) && indexed.GetEnd(end)) {
                for (uint32_t page = first + 1; page < end; ++page) {
                    if (indexed.IsSet(page) || file->IsFreePage(page)) continue;
                    Report("QBVERIFY: Index does not lead to page #" + std::to_string(page));
                    Event(63, file, page);
                }
            }
            error = Error(kHBErrDamaged);
        }
    }
    lock.Release();
    if (walked && !error && !pageError && (task == nullptr || task->Continue(last))) {
        for (unsigned level = 0; level <= kMaxPageLevels; ++level) {
            if (sets->fSets[level] != sets->fSets[HPage::HFirstLast::kLastSets + level]) {
                Report("QBVERIFY: Next/Prev link mismatch " + std::to_string(level));
                Event(kEngineEventVerifyLinksDisagree, file, 0, level);
                error = Error(kHBErrDamaged);
                break;
            }
        }
    }
    if (task != nullptr) task->End();

    if (stats != nullptr) {
        const Error result = error ? error : pageError;
        if (result == kHBErrCancelled) {
            Report("QBVERIFY: aborted verification of '" + path + "'; found " + std::to_string(stats->fBad) +
                   " bad blocks out of " + std::to_string(stats->fProcessed) + " processed");
            Event(93, file, stats->fBad, stats->fProcessed);
        } else if (result) {
            Report("QBVERIFY: failed verification of '" + path + "', error " +
                   std::to_string(result.GetCode()) + "; found " + std::to_string(stats->fBad) +
                   " bad blocks out of " + std::to_string(stats->fProcessed) + " processed");
            Event(92, file, static_cast<uint32_t>(result.GetCode()), stats->fBad, stats->fProcessed);
        } else {
            Report("QBVERIFY: completed verification of '" + path +
                   "', blocks processed=" + std::to_string(last));
            Event(91, file, last);
        }
        return result;
    }
    if (error) {
        if (!(error == kHBErrCancelled)) {
            Report("QBVERIFY: failed verification of '" + path + "', error " +
                   std::to_string(error.GetCode()));
            Event(94, file, static_cast<uint32_t>(error.GetCode()));
        }
        return error;
    }
    Report("QBVERIFY: completed verification of '" + path + "', blocks processed=" + std::to_string(last));
    Event(91, file, last);
    return Error();
}

} // namespace Vireo
