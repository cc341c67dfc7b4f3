// File statistics readers: any bytes read as either node's form either fail or give values that
// write and read back to the same bytes; an update after any read stays inside the ring.
#include "Vireo/DBEngine/Session/FileStats.h"
#include "Vireo/Support/SwapStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int form = 0; form < 2; ++form) {
        FileStats stats;
        StringSwapStream in(bytes);
        const bool ok = form == 0 ? stats.Read(in) : stats.ReadLong(in);
        if (ok) {
            StringSwapStream out;
            if (form == 0)
                stats.Write(out);
            else
                stats.WriteLong(out);
            FileStats again;
            StringSwapStream in2(out.str());
            if (!(form == 0 ? again.Read(in2) : again.ReadLong(in2))) std::abort();
            StringSwapStream out2;
            if (form == 0)
                again.Write(out2);
            else
                again.WriteLong(out2);
            if (out2.str() != out.str()) std::abort();
        }
        FileStatsRun run;
        run.fSystem = u"fuzz";
        run.fApplicationVersion = u"1.0";
        run.fEngineBuild = 7;
        stats.InternalUpdate(run);
        if (stats.fSystems.GetCurrentIndex() >= FileStatItem::kSlots) std::abort();
    }
    return 0;
}
