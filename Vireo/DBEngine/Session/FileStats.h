// FileStats: the small usage history of a database file: which application versions, operating
// systems and engine builds opened and closed it, with the lowest, highest and last application
// version and engine build seen. Read from two nodes of the file, the current run added, and
// written back when the last file user of a file opened for writing closes.
//
// Stored forms (swap streams: integers big-endian, texts in the stored text form):
//   [KStatus, KFileStats]: last, lowest, highest application version (2 bytes each, the version
//     times 1,000), eight 4-byte values kept as read, the application-versions item, the
//     systems item.
//   [KStatus, KSummary]: last, lowest, highest engine build, development closes (8 bytes each),
//     the engine-builds item.
// A FileStatItem is a ring of 16 counted texts: its current index (1 byte, 255 before the first
// text), then 16 slots of a 4-byte count and a text. Readers take outside bytes: a short or bad
// record leaves that node's items empty (its numbers read before the damage are kept).
//
// Thread-safety: a value used by one thread at a time; Update runs on the closing thread.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Vireo {

class DBFileUser;
class HBFile;
class SwapIStream;
class SwapOStream;

class FileStatItem
{
public:
    static constexpr unsigned kSlots = 16;
    static constexpr uint8_t kNoSlot = 255;

    struct Slot
    {
        uint32_t fCount = 0;
        unistring fText;
        bool operator==(const Slot& other) const = default;
    };

    // Counts the text in its slot, or puts it in the next slot of the ring with count 1; true
    // when a new slot was taken.
    bool Update(const unistring& text);
    // False (and the item emptied) when the record is short or damaged.
    bool Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    void Clear();

    uint8_t GetCurrentIndex() const noexcept { return fCurrent; }
    const Slot& GetSlot(unsigned index) const { return fSlots.at(index); }
    bool operator==(const FileStatItem& other) const = default;

private:
    uint8_t fCurrent = kNoSlot;
    std::array<Slot, kSlots> fSlots{};
};

// What one run of the program adds: its system, application version and engine build.
struct FileStatsRun
{
    unistring fSystem;
    unistring fApplicationVersion;
    uint64_t fEngineBuild = 1;
};

class FileStats
{
public:
    FileStats() = default;

    // The first node's form; false when the numbers or the items did not read whole.
    bool Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    // The second node's form.
    bool ReadLong(SwapIStream& stream);
    void WriteLong(SwapOStream& stream) const;

    // Adds one run.
    void InternalUpdate(const FileStatsRun& run);
    // The whole cycle on a file: read both nodes (missing ones stay new), add the run, write
    // both back.
    static void Update(HBFile& file, const FileStatsRun& run);

    // This program's run: the system's name and release and the installed application version
    // and engine build.
    static FileStatsRun CurrentRun();
    static void SetApplicationVersion(const unistring& version);
    static void SetEngineBuild(uint64_t build);

    uint16_t fLastVersion = 0;
    uint16_t fLowestVersion = 0;
    uint16_t fHighestVersion = 0;
    std::array<uint32_t, 8> fValues{};
    FileStatItem fApplicationVersions;
    FileStatItem fSystems;
    int64_t fLastBuild = 0;
    int64_t fLowestBuild = 0;
    int64_t fHighestBuild = 0;
    int64_t fDevelopmentCloses = 0;
    FileStatItem fEngineBuilds;
};

} // namespace Vireo
