// Page verification (VerifyPage, VerifySlotMatrix, VerifyIndexPage) and the page dump; see
// HPage.h. The checks read pages only: every finding is a false result, a "DAVI" line and,
// where the code lists one, an engine event.
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Machines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace Vireo {

namespace {

constexpr int kDebugDAVI = 14;
constexpr int32_t kVerifierAppType = 99;
constexpr size_t kVerifyMessageSize = 256;
// Tag of the pins the checks take.
constexpr uint32_t kVerifyPinTag = 0x56524659; // 'VRFY'

inline bool IsBegin(const HPage& page, HSlotPos pos)
{
    return page.IsMarker(pos) && page.Data()[page.Matrix().Get(pos).fDataOffset] == kBeginHierarchyFlag;
}

inline bool IsEnd(const HPage& page, HSlotPos pos)
{
    return page.IsMarker(pos) && page.Data()[page.Matrix().Get(pos).fDataOffset] == kEndHierarchyFlag;
}

// printf into the caller's buffer (when there is one); message points to it.
bool Fail(const char*& message, char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

bool Fail(const char*& message, char* buffer, size_t size, const char* format, ...)
{
    message = nullptr;
    if (buffer != nullptr && size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, size, format, args);
        va_end(args);
        message = buffer;
    }
    return false;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...)
{
    char buffer[kVerifyMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string KeyText(const HBAbstractKey& key)
{
    std::ostringstream text;
    text << key;
    return text.str();
}

// The page number an index entry carries: 4 bytes big-endian; none reads as 0.
uint32_t EntryPage(const HPage& page, HSlotPos pos)
{
    std::vector<unsigned char> data;
    VectorProxy<unsigned char> proxy(data);
    page.GetSlotData(pos, proxy);
    if (data.size() < 4) return 0;
    return (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
}

// Releases a pinned page on every way out.
class PinnedPage
{
public:
    PinnedPage(HPage::HVerifyContext& context, uint32_t page) : fContext(context), fPage(context.Pin(page)) {}
    ~PinnedPage()
    {
        if (fPage != nullptr) fContext.Unpin(fPage);
    }
    PinnedPage(const PinnedPage&) = delete;
    PinnedPage& operator=(const PinnedPage&) = delete;
    const HPage* operator->() const { return fPage; }
    const HPage* Get() const { return fPage; }
    bool IsFree() const { return fPage != nullptr && fPage->Header().fPhysLevel == kFreePageLevel; }

private:
    HPage::HVerifyContext& fContext;
    const HPage* fPage;
};

// The context of a frame: its file, the engine's page cache, engine events and the debug log.
class FrameContext : public HPage::HVerifyContext
{
public:
    explicit FrameContext(HFrame* frame) : fFile(frame->GetFile()) {}
    ~FrameContext() override
    {
        for (HFrame* frame : fPinned)
            Cache()->UnpinPage(kVerifyPinTag, frame, false);
    }

    uint32_t GetBlockSize() const override { return fFile != nullptr ? fFile->GetBlockSize() : 4096; }
    bool IsFreePage(uint32_t page) override { return fFile != nullptr && fFile->IsFreePage(page); }
    const HPage* Pin(uint32_t page) override
    {
        HCacheMgr* cache = Cache();
        if (cache == nullptr || fFile == nullptr || page == 0) return nullptr;
        HFrame* frame =
            cache->PinPage(kVerifyPinTag, fFile, page, kPinFreePageOK | kPinTolerant | HBEngine::PinLockFor(false));
        if (frame == nullptr) return nullptr;
        if (frame->GetPage() == nullptr) {
            cache->UnpinPage(kVerifyPinTag, frame, false);
            return nullptr;
        }
        fPinned.push_back(frame);
        return frame->GetPage();
    }
    void Unpin(const HPage* page) override
    {
        for (size_t i = 0; i < fPinned.size(); ++i) {
            if (fPinned[i]->GetPage() != page) continue;
            Cache()->UnpinPage(kVerifyPinTag, fPinned[i], false);
            fPinned.erase(fPinned.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    void Drop(uint32_t page) override
    {
        if (HCacheMgr* cache = Cache()) cache->Invalidate(fFile, page, nullptr);
    }
    void Event(uint32_t code, uint32_t a, uint32_t b) override
    {
        EngineEventSender::Send(code, fFile, a, b, 0);
    }
    void Log(const std::string& line) override { gDebugger.PrintLine(kDebugDAVI, line); }
    void Dump(const HPage& page, uint32_t pageNum, const char* title) override
    {
        page.PrintPage(fFile, pageNum, title);
    }
    bool IsVerifierApp() const override
    {
        return ApplicationInfo::GetInstance().GetApplicationType() == kVerifierAppType;
    }

private:
    static HCacheMgr* Cache()
    {
        return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
    }

    HBFile* fFile;
    std::vector<HFrame*> fPinned;
};

} // namespace

HPage::HVerifyContext::~HVerifyContext() = default;

// ---------------------------------------------------------------------------------------------
// VerifySlotMatrix

bool HPage::VerifySlotMatrix(HFrame* frame, const char*& message, char* buffer, size_t size)
{
    message = nullptr;
    if (frame == nullptr || frame->GetPage() == nullptr) return true;
    const HBFile* file = frame->GetFile();
    return frame->GetPage()->VerifySlotMatrix(file != nullptr ? file->GetBlockSize() : 4096, message, buffer,
                                              size);
}

bool HPage::VerifySlotMatrix(uint32_t blockSize, const char*& message, char* buffer, size_t size) const
{
    message = nullptr;
    const unsigned maxLevel = fMatrix.MaxLevel();
    unsigned char scratchA[4], scratchB[4];
    auto pos = [](unsigned level, unsigned index) {
        return HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(index));
    };
    auto lv = [](unsigned level) { return static_cast<unsigned short>(level); };
    // The begin/end marker rule between two neighbouring slots of one level.
    auto badTransition = [this](HSlotPos prev, HSlotPos cur) {
        return (IsEnd(*this, prev) && !IsBegin(*this, cur)) || (IsBegin(*this, cur) && !IsEnd(*this, prev));
    };
    auto offsetOff = [&](HSlotPos p) { return fMatrix.Get(p).fDataOffset > blockSize; };

    for (unsigned level = 1; level + 1 <= maxLevel; ++level) {
        const unsigned count = fMatrix.Count(level);
        if (count == 0) return Fail(message, buffer, size, "Empty level: (%hu)", lv(level));
        if (HasChildren(pos(level, 0)) && fMatrix.Count(level + 1) == 0)
            return Fail(message, buffer, size, "No first leaf on page: (%hu,0)", lv(level));
        bool sawChildren = false;
        unsigned lastParent = 0;
        for (unsigned i = 0; i < count; ++i) {
            const HSlotPos p = pos(level, i);
            const HSlot& slot = fMatrix.Get(p);
            const bool children = HasChildren(p);
            const auto idx = static_cast<unsigned short>(i);
            if (!sawChildren && children && slot.fChild != 0)
                return Fail(message, buffer, size, "Extra node between levels: (%hu,%hu)", lv(level), idx);
            if (i > 0 && badTransition(pos(level, i - 1), p))
                return Fail(message, buffer, size, "Bad BH/EH transition at: (%hu,%hu)", lv(level), idx);
            if (children && HasData(p))
                return Fail(message, buffer, size, "Can't have both data and children at: (%hu,%hu)",
                            lv(level), idx);
            if (children && sawChildren) {
                const uint16_t previous = fMatrix.Get(pos(level, lastParent)).fChild;
                if (slot.fChild < previous)
                    return Fail(message, buffer, size, "Child node not increasing: (%hu,%hu)", lv(level),
                                idx);
                if (slot.fChild == previous)
                    return Fail(message, buffer, size, "A child node is shared by two parents: (%hu,%hu)",
                                lv(level), idx);
            }
            if (offsetOff(p))
                return Fail(message, buffer, size, "Data offset points off the page at: (%hu,%hu)", lv(level),
                            idx);
            if (GetBufferSize(p) == 0)
                return Fail(message, buffer, size, "Data too large at: (%hu,%hu)", lv(level), idx);
            const unsigned char flag = fData[slot.fDataOffset];
            if (!IsMarker(p) && ((flag >> 3) & 3) == 3 && fData[slot.fDataOffset + 1u] >= 220)
                return Fail(message, buffer, size, "Key too large at: (%hu,%hu)", lv(level), idx);
            if (IsIndexPage() && IsMarker(p))
                return Fail(message, buffer, size, "BH/EH node in the index: (%hu,%hu)", lv(level), idx);
            if (!IsIndexPage() && i > 0 && !IsBegin(*this, p) &&
                CmpDaviKey(SubKeyOf(pos(level, i - 1), scratchA), SubKeyOf(p, scratchB)) >= 0)
                return Fail(message, buffer, size, "Keys out of order at: (%hu,%hu)", lv(level), idx);
            if (children) {
                sawChildren = true;
                lastParent = i;
            }
        }
        if (!sawChildren)
            return Fail(message, buffer, size, "Non-Last level has no children: (%hu)", lv(level));
    }

    if (maxLevel >= 1) {
        const unsigned count = fMatrix.Count(maxLevel);
        if (count == 0) return Fail(message, buffer, size, "Empty level: (%hu)", lv(maxLevel));
        for (unsigned i = 0; i < count; ++i) {
            const HSlotPos p = pos(maxLevel, i);
            const auto idx = static_cast<unsigned short>(i);
            if (i > 0 && badTransition(pos(maxLevel, i - 1), p))
                return Fail(message, buffer, size, "Bad BH/EH transition at: (%hu,%hu)", lv(maxLevel), idx);
            if (HasChildren(p))
                return Fail(message, buffer, size, "Lowest level node has a child at: (%hu,%hu)",
                            lv(maxLevel), idx);
            if (offsetOff(p))
                return Fail(message, buffer, size, "Data offset points off the page at: (%hu,%hu)",
                            lv(maxLevel), idx);
        }
    }

    int freeSpace = fCapacity;
    for (unsigned level = 1; level <= maxLevel; ++level) {
        for (unsigned i = 0; i < fMatrix.Count(level); ++i) {
            const unsigned bufferSize = GetBufferSize(pos(level, i));
            freeSpace -= static_cast<int>(bufferSize);
            if (freeSpace < 0)
                return Fail(message, buffer, size,
                            "Calculated free space as %d after last buffer of %u at: (%hu,%hu)", freeSpace,
                            bufferSize, lv(level), static_cast<unsigned short>(i));
        }
    }
    if (freeSpace != fHeader.fFreeSpace)
        return Fail(message, buffer, size, "FreeSpace of %hu is incorrect, should be %hu",
                    static_cast<unsigned short>(fHeader.fFreeSpace), static_cast<unsigned short>(freeSpace));
    return true;
}

// ---------------------------------------------------------------------------------------------
// VerifyPage

bool HPage::VerifyPage(HFrame* frame, HFirstLast* sets)
{
    if (frame == nullptr || frame->GetPage() == nullptr) return true;
    FrameContext context(frame);
    return frame->GetPage()->VerifyPage(frame->GetPageNum(), context, sets);
}

bool HPage::VerifyPage(uint32_t pageNum, HVerifyContext& context, HFirstLast* sets) const
{
    const uint16_t level = fHeader.fPhysLevel;
    if (level == kFreePageLevel) return true;
    std::string message;
    char buffer[kVerifyMessageSize] = {};

    auto check = [&]() -> bool {
        if (pageNum == 0) {
            message = "Invalid page number";
            context.Event(kEventPageZero, 0, 0);
            return false;
        }
        if (level > kMaxPageLevels) {
            message = Format("Invalid physical level %u", unsigned(level));
            context.Event(kEventBadLevel, pageNum, level);
            return false;
        }
        const uint32_t prev = fHeader.fPrevPage, next = fHeader.fNextPage;
        if (pageNum != 1) {
            if (prev == pageNum || prev == 1 || prev == 0xFFFFFFFFu) {
                message = Format("Invalid prev page link %u", prev);
                context.Event(kEventBadPrevLink, pageNum, prev);
                return false;
            }
            if (sets != nullptr) {
                const uint32_t number = prev != 0 ? prev : pageNum;
                BitList& set = sets->fSets[prev != 0 ? HFirstLast::kLastSets + level : level];
                if (!set.Add(number)) {
                    message =
                        Format("Duplicate prev page link of page %u at level %u", number, unsigned(level));
                    context.Event(kEventBadPrevLink, pageNum, number);
                    return false;
                }
            }
            if (next == pageNum || next == 1 || next == 0xFFFFFFFFu) {
                message = Format("Invalid next page link %u", next);
                context.Event(kEventBadNextLink, pageNum, next);
                return false;
            }
            if (sets != nullptr) {
                const uint32_t number = next != 0 ? next : pageNum;
                BitList& set = sets->fSets[next != 0 ? level : HFirstLast::kLastSets + level];
                if (!set.Add(number)) {
                    message =
                        Format("Duplicate next page link of page %u at level %u", number, unsigned(level));
                    context.Event(kEventBadNextLink, pageNum, number);
                    return false;
                }
            }
        }
        if (context.IsFreePage(pageNum)) {
            message = "Page is incorrectly on the free list";
            context.Event(kEventOnFreeList, pageNum, 0);
            return false;
        }
        const char* slotMessage = nullptr;
        if (!VerifySlotMatrix(context.GetBlockSize(), slotMessage, buffer, sizeof buffer)) {
            if (slotMessage != nullptr) message = slotMessage;
            context.Event(kEventBadSlotMatrix, pageNum, 0);
            return false;
        }
        if (context.IsVerifierApp() && pageNum != 1) return CheckNeighbours(pageNum, context, message);
        return true;
    };
    if (check()) return true;
    if (message.empty()) message = "Unknown error";
    if (message.size() > kVerifyMessageSize - 1) message.resize(kVerifyMessageSize - 1);
    context.Log("VERIFY PAGE: #" + std::to_string(pageNum) + " " + message);
    return false;
}

bool HPage::CheckNeighbours(uint32_t pageNum, HVerifyContext& context, std::string& message) const
{
    const uint16_t level = fHeader.fPhysLevel;
    if (fHeader.fPrevPage != 0) {
        PinnedPage prev(context, fHeader.fPrevPage);
        if (prev.Get() == nullptr) {
            message = Format("Prev link %u points to bad page", fHeader.fPrevPage);
            return false;
        }
        if (prev.IsFree()) {
            message = "Prev link points to free page";
            return false;
        }
        if (prev->Header().fNextPage != pageNum) {
            message = Format("Prev page %u not doubly linked, its next is %u", fHeader.fPrevPage,
                             prev->Header().fNextPage);
            return false;
        }
        if (prev->Header().fPhysLevel != level) {
            message = Format("Prev page %u at level %u instead of level %u", fHeader.fPrevPage,
                             unsigned(prev->Header().fPhysLevel), unsigned(level));
            return false;
        }
    }
    if (fHeader.fNextPage == 0) return true;
    PinnedPage next(context, fHeader.fNextPage);
    if (next.Get() == nullptr) {
        message = Format("Next link %u points to bad page", fHeader.fNextPage);
        return false;
    }
    if (next.IsFree()) {
        message = "Next link points to free page";
        return false;
    }
    if (next->Header().fPrevPage != pageNum) {
        message = Format("Next page %u not doubly linked, its prev is %u", fHeader.fNextPage,
                         next->Header().fPrevPage);
        return false;
    }
    if (next->Header().fPhysLevel != level) {
        message = Format("Next page %u at level %u instead of level %u", fHeader.fNextPage,
                         unsigned(next->Header().fPhysLevel), unsigned(level));
        return false;
    }
    if (level != 0) return true;
    unsigned char scratchA[4], scratchB[4];
    for (unsigned k = 1; k <= kMaxPageLevels && fMatrix.Count(k) > 0 && next->Matrix().Count(k) > 0; ++k) {
        const HSlotPos last = LastSlotAtLevel(k);
        const HSlotPos first = next->FirstSlotAtLevel(k);
        if (IsContinued(last) != next->IsContinuation(first)) {
            message = Format("Lack of BH/EH continuity with next page %u at level %u", fHeader.fNextPage, k);
            return false;
        }
        if (IsMarker(last) || next->IsMarker(first)) continue;
        if (CmpDaviKey(SubKeyOf(last, scratchA), next->SubKeyOf(first, scratchB)) > 0) {
            message = Format("Lack of key continuity with next page %u at level %u", fHeader.fNextPage, k);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VerifyIndexPage

bool HPage::VerifyIndexPage(HFrame* frame, HFirstLast* sets)
{
    if (frame == nullptr || frame->GetPage() == nullptr) return true;
    FrameContext context(frame);
    return frame->GetPage()->VerifyIndexPage(frame->GetPageNum(), context, sets);
}

bool HPage::VerifyIndexPage(uint32_t pageNum, HVerifyContext& context, HFirstLast* sets) const
{
    if (!IsIndexPage()) return true;
    const std::string self = std::to_string(pageNum);
    bool ok = true;
    HBKey<255> entryPath, firstPath, prevPath;
    // Checks one entry with its data page pinned; false ends the whole check.
    auto checkEntry = [&](HSlotPos leaf, uint32_t target) -> bool {
        const std::string targetText = std::to_string(target);
        PinnedPage data(context, target);
        if (data.Get() == nullptr) {
            context.Log("VERIFY INDEX: Index page #" + self + " points to missing data page #" + targetText);
            context.Event(kEventIndexMissingPage, pageNum, target);
            return false;
        }
        if (data.IsFree()) {
            context.Log("VERIFY INDEX: Index page #" + self + " pointing to free page #" + targetText);
            return false;
        }
        FullPath(leaf, entryPath);
        data->FirstLeaf(firstPath);
        prevPath.Clear();
        const uint32_t prevLink = data->Header().fPrevPage;
        bool matches = false;
        bool prevRead = false;
        const HPage* prevPage = nullptr;
        std::unique_ptr<PinnedPage> prev; // released with the entry's data page
        const int c = CompareFullKeys(entryPath.Bytes(), firstPath.Bytes());
        if (c == 0) {
            matches = true;
        } else if (c < 0) {
            if (prevLink != 0) {
                prev = std::make_unique<PinnedPage>(context, prevLink);
                if (prev->Get() == nullptr) {
                    context.Log("VERIFY INDEX: Data page #" + targetText + " has missing previous page #" +
                                std::to_string(prevLink));
                    context.Event(kEventIndexMissingPrev, target, prevLink);
                    return false;
                }
                if (prev->IsFree()) {
                    context.Log("VERIFY INDEX: Data page #" + targetText + "'s previous page #" +
                                std::to_string(prevLink) + " is free.");
                    return false;
                }
                prevRead = true;
                prevPage = prev->Get();
                prevPage->LastLeaf(prevPath);
                matches = CompareFullKeys(entryPath.Bytes(), prevPath.Bytes()) > 0;
            }
        } else {
            HBKey<255> parentOfBegin(firstPath);
            if (firstPath.Length() + 2 <= 255) {
                AppendSubkey(parentOfBegin.Bytes(), KBeginH);
                if (CompareFullKeys(entryPath.Bytes(), parentOfBegin.Bytes()) == 0) {
                    matches = true;
                    context.Log("VERIFY INDEX: Data page #" + targetText +
                                " has the parent of begin hierarchy issue (you can safely ignore this).");
                    context.Event(kEventIndexBeginParent, target, 0);
                }
            }
        }
        if (matches) {
            if (sets != nullptr && !sets->fSets[HFirstLast::kIndexedDataPages].Add(target)) {
                context.Log("VERIFY INDEX: Index entry in page #" + self +
                            " duplicates an index entry to data page #" + targetText);
                context.Event(kEventIndexDuplicate, pageNum, target);
                ok = false;
            }
        } else {
            context.Log("VERIFY INDEX: Index entry in page #" + self +
                        " doesn't match first leaf of data page #" + targetText);
            context.Log("Index Path: " + KeyText(entryPath));
            context.Log("Data Path: " + KeyText(firstPath));
            context.Log("Prev Page Data Path: " + KeyText(prevPath));
            context.Event(kEventIndexMismatch, pageNum, target);
            context.Dump(*this, pageNum, "Index page is:");
            context.Dump(*data.Get(), target, "Data page is:");
            if (prevRead) context.Dump(*prevPage, prevLink, "Previous page is:");
            ok = false;
        }
        return true;
    };
    for (HSlotPos leaf = FirstLeaf(); fMatrix.IsValid(leaf); leaf = FindNextLeaf(leaf)) {
        const uint32_t target = EntryPage(*this, leaf);
        if (!checkEntry(leaf, target)) return false;
        // Released by now: a full verification does not fill the cache with data pages.
        if (!context.IsVerifierApp() && target < pageNum) context.Drop(target);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Page dump

std::vector<std::string> HPage::DumpMessages(const void* file, uint32_t pageNum, const char* title) const
{
    std::vector<std::string> messages;
    messages.push_back(std::string("---- ") + (title != nullptr ? title : "") + ":\n");
    std::ostringstream head;
    head << "File: " << file << "\n"
         << "Page: " << pageNum << "\n"
         << "Prev: " << fHeader.fPrevPage << "   Next: " << fHeader.fNextPage << "\n"
         << "Physical Level: " << fHeader.fPhysLevel << "\n"
         << "Free Space: " << fHeader.fFreeSpace << "\n"
         << "Mod Count: " << fHeader.GetModCount() << "\n";
    messages.push_back(head.str());
    if (fHeader.fPhysLevel == kFreePageLevel) {
        messages.emplace_back("--FREE PAGE--");
        return messages;
    }
    const bool index = IsIndexPage();
    messages.emplace_back(index ? "   Slot No\t Slot Type\t Child\t    SubKey\t  Page No\n"
                                : "   Slot No\t Slot Type\t Child\t    SubKey\t  Data Offset\t  Data Len\n");
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned maxLevel = fMatrix.MaxLevel();
    unsigned char scratch[4];
    for (unsigned k = 1; k <= maxLevel; ++k) {
        for (unsigned i = 0; i < fMatrix.Count(k); ++i) {
            const HSlotPos pos(static_cast<uint16_t>(k), static_cast<uint16_t>(i));
            const HSlot& slot = fMatrix.Get(pos);
            std::ostringstream line;
            if (IsBegin(*this, pos)) messages.emplace_back("\n");
            line << "  \t(" << k << "," << i << ")\t " << std::string(2 * k, ' ');
            line << (IsBegin(*this, pos) ? "BeginH\t\t " : IsEnd(*this, pos) ? "EndH  \t\t " : "Norm  \t\t ");
            if (HasChildren(pos))
                line << " (" << k + 1 << "," << slot.fChild << ")\t ";
            else
                line << "none\t ";
            const unsigned char* sub = SubKeyOf(pos, scratch);
            if (sub[0] == 0) {
                line << (sub[1] == 0x01 ? "BH" : sub[1] == 0xFF ? "EH" : "*");
            } else {
                for (unsigned j = 1; j <= sub[0]; ++j)
                    line << kHex[sub[j] >> 4] << kHex[sub[j] & 0x0F];
            }
            line << "\t\t ";
            if (index) {
                if (HasData(pos)) line << EntryPage(*this, pos);
            } else {
                line << slot.fDataOffset << "\t    0x" << std::hex << GetBufferSize(pos) << std::dec << "\t ";
            }
            line << "\n";
            messages.push_back(line.str());
        }
    }
    return messages;
}

void HPage::PrintPage(HBFile* file, uint32_t pageNum, const char* title) const
{
    if (!gDebugger.IsPrintable(Debug::kAlwaysPrint)) return;
    const std::vector<std::string> messages = DumpMessages(file, pageNum, title);
    for (size_t i = 0; i < messages.size(); ++i) {
        auto* msg = new DebugStreamMsg();
        if (i == 0) msg->GetStream() << gDebugger.MessagePrefixUTF8();
        msg->GetStream() << messages[i];
        gDebugger.Out(msg);
    }
}

} // namespace Vireo
