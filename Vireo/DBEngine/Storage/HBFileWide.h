// Operations of the page tree that work on a whole database file rather than on one path:
// making the two pages of a new tree, finding the first page of a level, exchanging two page
// numbers, compacting and reordering a file, and verifying every page with its events and
// "QBVERIFY" lines. They serve the engine when page-level locking is off.
//
// Thread-safety: CreateFile, SwapPages, ModifyIndex, FirstPage and ClusterFile run under the
// file's write lock (or the engine lock) held by the caller. VerifyAllPages takes and releases
// the file's lock around each page itself. The report listener is process-wide and is set while
// no verification runs (tests).
#pragma once

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Vireo {

class HPosInfo;
class Task;

enum HClusterKind : int32_t {
    kClusterCompact = 0, // move used pages from the end into free pages and cut the file
    kClusterReorder = 1, // compact, then number the pages level by level in key order
};

class HBFileWide
{
public:
    static constexpr int32_t kTaskCompact = 113;
    static constexpr int32_t kTaskReorder = 114;
    static constexpr int32_t kTaskVerify = 7;
    static constexpr int kErrNoPosition = 0xFFFF;
    static constexpr int kErrUnknownKind = 3;

    // Writes page 1 (root index page: KBeginH -> 2, last page 2) and page 2 (the root
    // hierarchy's markers) of a new tree.
    static Error CreateFile(HBFile* file);
    // The first page of the tree at a physical level; 1 when a page cannot be pinned.
    static uint32_t FirstPage(HBFile* file, unsigned short level);
    // Exchanges the contents of pages a and b, keeping the index and the level chains right.
    static Error SwapPages(HBFile* file, uint32_t a, uint32_t b);
    // Re-points the index entry at level that names oldPage (found by key, that page's first
    // key) to newPage; false when no such entry exists.
    static bool ModifyIndex(HBFile* file, const HBAbstractKey& key, unsigned level, uint32_t oldPage,
                            uint32_t newPage);
    // Compaction (kind 0) or reordering (kind 1); other kinds give 3. With a navigator, its
    // position must be re-established first (0xFFFF otherwise).
    static Error ClusterFile(HBFile* file, int32_t kind, Task* task, HPosInfo* navigator = nullptr);
    // Checks every page; 805 on damage, 1 when cancelled.
    static Error VerifyAllPages(HBFile* file, HVerifyStats* stats);

    // Receives every "QBVERIFY" line as well as the debug log (null: the log only).
    using ReportListener = std::function<void(const std::string& line)>;
    static void SetReportListener(ReportListener listener);
};

} // namespace Vireo
