// The usage history of database files; see FileStats.h.
#include "Vireo/DBEngine/Session/FileStats.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/SwapStream.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sys/utsname.h>

namespace Vireo {

namespace {

std::mutex& RunMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

unistring& ApplicationVersion()
{
    static unistring sVersion(u"1.0");
    return sVersion;
}

uint64_t& EngineBuild()
{
    static uint64_t sBuild = 1;
    return sBuild;
}

unistring Decimal(uint64_t value)
{
    unistring text;
    return unistring::NumToString(text, value);
}

// The version text as a number times 1,000, its integer part (0 for text that is no number).
uint16_t VersionTimesThousand(const unistring& text)
{
    std::string bytes;
    if (!text.ConvertToStdString(bytes)) return 0;
    char* end = nullptr;
    const double value = std::strtod(bytes.c_str(), &end);
    if (end == bytes.c_str() || !std::isfinite(value) || value <= 0) return 0;
    const double scaled = std::floor(value * 1000.0);
    return scaled >= 65535.0 ? uint16_t(65535) : static_cast<uint16_t>(scaled);
}

} // namespace

bool FileStatItem::Update(const unistring& text)
{
    for (Slot& slot : fSlots) {
        if (slot.fCount != 0 && slot.fText == text) {
            ++slot.fCount;
            return false;
        }
    }
    fCurrent = (fCurrent == kNoSlot || fCurrent >= kSlots - 1) ? 0 : static_cast<uint8_t>(fCurrent + 1);
    fSlots[fCurrent].fCount = 1;
    fSlots[fCurrent].fText = text;
    return true;
}

void FileStatItem::Clear()
{
    fCurrent = kNoSlot;
    fSlots = {};
}

bool FileStatItem::Read(SwapIStream& stream)
{
    FileStatItem item;
    stream.Get(item.fCurrent);
    for (Slot& slot : item.fSlots) {
        stream.Get(slot.fCount);
        stream.Get(slot.fText);
    }
    // An index past the ring would make the next update write outside it.
    if (stream.StreamFailed() || (item.fCurrent != kNoSlot && item.fCurrent >= kSlots)) {
        Clear();
        return false;
    }
    *this = std::move(item);
    return true;
}

void FileStatItem::Write(SwapOStream& stream) const
{
    stream.Put(fCurrent);
    for (const Slot& slot : fSlots) {
        stream.Put(slot.fCount);
        stream.Put(slot.fText);
    }
}

bool FileStats::Read(SwapIStream& stream)
{
    stream.Get(fLastVersion);
    stream.Get(fLowestVersion);
    stream.Get(fHighestVersion);
    for (uint32_t& value : fValues)
        stream.Get(value);
    if (stream.StreamFailed()) return false;
    const bool versions = fApplicationVersions.Read(stream);
    const bool systems = versions && fSystems.Read(stream);
    if (!systems) {
        fApplicationVersions.Clear();
        fSystems.Clear();
    }
    return systems;
}

void FileStats::Write(SwapOStream& stream) const
{
    stream.Put(fLastVersion);
    stream.Put(fLowestVersion);
    stream.Put(fHighestVersion);
    for (uint32_t value : fValues)
        stream.Put(value);
    fApplicationVersions.Write(stream);
    fSystems.Write(stream);
}

bool FileStats::ReadLong(SwapIStream& stream)
{
    stream.Get(fLastBuild);
    stream.Get(fLowestBuild);
    stream.Get(fHighestBuild);
    stream.Get(fDevelopmentCloses);
    if (stream.StreamFailed()) return false;
    return fEngineBuilds.Read(stream);
}

void FileStats::WriteLong(SwapOStream& stream) const
{
    stream.Put(fLastBuild);
    stream.Put(fLowestBuild);
    stream.Put(fHighestBuild);
    stream.Put(fDevelopmentCloses);
    fEngineBuilds.Write(stream);
}

void FileStats::InternalUpdate(const FileStatsRun& run)
{
    fSystems.Update(run.fSystem);
    fApplicationVersions.Update(run.fApplicationVersion);
    const uint16_t version = VersionTimesThousand(run.fApplicationVersion);
    if (fLastVersion == 0 || version < fLowestVersion) fLowestVersion = version;
    if (fLastVersion == 0 || version > fHighestVersion) fHighestVersion = version;
    fLastVersion = version;

    if (run.fEngineBuild == 1) {
        ++fDevelopmentCloses;
        return;
    }
    const auto build = static_cast<int64_t>(run.fEngineBuild);
    if (fLastBuild == 0 || build < fLowestBuild) fLowestBuild = build;
    if (fLastBuild == 0 || build > fHighestBuild) fHighestBuild = build;
    fLastBuild = build;
    fEngineBuilds.Update(Decimal(run.fEngineBuild));
}

void FileStats::Update(HBFile& file, const FileStatsRun& run)
{
    HBKey<16> statsKey;
    statsKey.Concat(KStatus, KFileStats);
    HBKey<16> summaryKey;
    summaryKey.Concat(KStatus, KSummary);

    FileStats stats;
    HBPosition root(&file);
    if (root.Get(statsKey) != HBPosition::kAbsent) {
        HBCharIStream in(&file, statsKey);
        (void)stats.Read(in);
    }
    if (root.Get(summaryKey) != HBPosition::kAbsent) {
        HBCharIStream in(&file, summaryKey);
        (void)stats.ReadLong(in);
    }
    stats.InternalUpdate(run);
    {
        HBCharOStream out(&file, statsKey);
        SwapOStream swap(&out);
        stats.Write(swap);
        out.Flush();
    }
    {
        HBCharOStream out(&file, summaryKey);
        SwapOStream swap(&out);
        stats.WriteLong(swap);
        out.Flush();
    }
}

FileStatsRun FileStats::CurrentRun()
{
    FileStatsRun run;
    struct utsname names {};
    if (::uname(&names) == 0) {
        unistring platform(names.sysname, Unicode::kEncoding_UTF8);
        unistring release(names.release, Unicode::kEncoding_UTF8);
        run.fSystem = platform + u" " + release;
    }
    std::lock_guard<std::mutex> guard(RunMutex());
    run.fApplicationVersion = ApplicationVersion();
    run.fEngineBuild = EngineBuild();
    return run;
}

void FileStats::SetApplicationVersion(const unistring& version)
{
    std::lock_guard<std::mutex> guard(RunMutex());
    ApplicationVersion() = version;
}

void FileStats::SetEngineBuild(uint64_t build)
{
    std::lock_guard<std::mutex> guard(RunMutex());
    EngineBuild() = build;
}

} // namespace Vireo
