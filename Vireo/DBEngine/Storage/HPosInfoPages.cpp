// Page operations on pinned frames with the navigator told about each change.
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"

namespace Vireo {

namespace {

constexpr uint32_t kFrameOpsTag = 14;

} // namespace

void HPageFrameOps::DeleteNode(HFrame* frame, HSlotPos pos, HPosInfo* nav, uint16_t level)
{
    if (frame == nullptr || frame->GetPage() == nullptr) return;
    if (nav != nullptr) nav->AdjustDelNodes(frame, pos, pos, level);
    frame->GetPage()->DeleteNode(pos);
    frame->SetDirty();
}

void HPageFrameOps::DeleteSection(HFrame* frame, HSlotPos first, HSlotPos last, HPosInfo* nav, uint16_t level)
{
    if (frame == nullptr || frame->GetPage() == nullptr) return;
    HPage& page = *frame->GetPage();
    HDeleteRange range;
    page.DeleteSection(first, last, range);
    if (nav != nullptr) nav->AdjustDelNodes(frame, range, level);
    page.ProcessDelete(range);
    frame->SetDirty();
}

HFrame* HPageFrameOps::SplitPage(HFrame* frame, HPosInfo& nav)
{
    if (frame == nullptr || frame->GetPage() == nullptr || HBEngine::sEngine == nullptr) return nullptr;
    HCacheMgr& cache = HBEngine::sEngine->GetCache();
    HBFile* file = frame->GetFile();
    HPage& page = *frame->GetPage();
    uint32_t rightNumber = 0;
    HFrame* right = cache.GetNewPage(file, rightNumber);
    if (right == nullptr || right->GetPage() == nullptr) {
        if (right != nullptr) cache.FreePage(right);
        return nullptr;
    }
    HFrame* next = nullptr;
    if (const uint32_t nextNumber = page.Header().fNextPage; nextNumber != 0) {
        next = cache.PinPage(kFrameOpsTag, file, nextNumber, 0);
        if (next == nullptr) {
            cache.FreePage(right);
            return nullptr;
        }
    }
    const HSlotPos insertPos = nav.fFrame == frame ? nav.fWork->fCurrentNode : HSlotPos();
    right->GetPage()->Empty();
    HSlotPos split;
    if (!page.SplitPage(insertPos, *right->GetPage(), frame->GetPageNum(), rightNumber,
                        file != nullptr && file->IsSequentialFill(), split)) {
        cache.FreePage(right);
        if (next != nullptr) cache.UnpinPage(kFrameOpsTag, next, false);
        return nullptr;
    }
    right->GetPage()->Header().fPhysLevel = page.Header().fPhysLevel;
    if (next != nullptr) {
        next->GetPage()->Header().fPrevPage = rightNumber;
        cache.UnpinPage(kFrameOpsTag, next, true);
    }
    frame->SetDirty();
    right->SetDirty();
    nav.AdjustSplit(right, nullptr);
    return right;
}

bool HPageFrameOps::MergePage(HFrame* left, HFrame* right, HPosInfo* nav)
{
    if (left == nullptr || right == nullptr || left->GetPage() == nullptr || right->GetPage() == nullptr) return false;
    if (!left->GetPage()->MergePage(*right->GetPage())) return false;
    if (nav != nullptr) nav->AdjustMerge(right, left);
    left->SetDirty();
    return true;
}

bool HPageFrameOps::ShareToLeft(HFrame* left, HFrame* frame, HSlotPos insertPos, HPosInfo* nav)
{
    if (left == nullptr || frame == nullptr || left->GetPage() == nullptr || frame->GetPage() == nullptr) return false;
    uint16_t before[kMaxPageLevels + 1] = {};
    uint16_t moved[kMaxPageLevels + 1] = {};
    uint16_t overlap = 0;
    if (!frame->GetPage()->ShareToLeft(*left->GetPage(), insertPos, before, moved, overlap)) return false;
    left->SetDirty();
    frame->SetDirty();
    if (nav != nullptr) nav->AdjustShareToLeft(left, before, moved, overlap);
    return true;
}

} // namespace Vireo
