// Fuzz target for the operation tracer's configuration: any bytes as the text of the tracer's
// configuration file. Sections and keys are read within their bounds; every key taken must be
// a sound, non-empty key that the tracer can match against (a key always contains itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBOpTracer.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    HBOpTracer tracer("/nonexistent-folder");
    const bool any = tracer.ParseConfig(in);
    FUZZ_CHECK(any == (!tracer.GetPatterns(kDAVITraceDelete).empty() || !tracer.GetPatterns(kDAVITracePut).empty()));
    for (int32_t operation : {kDAVITraceCopy, kDAVITraceDelete, kDAVITracePut}) {
        const auto& patterns = tracer.GetPatterns(operation);
        FUZZ_CHECK(patterns.size() <= HBOpTracer::kMaxPatterns);
        for (const HBKey<255>& pattern : patterns) {
            FUZZ_CHECK(pattern.Length() > 0 && pattern.Length() <= 255);
            FUZZ_CHECK(pattern.Contains(pattern));
        }
    }
    return 0;
}
