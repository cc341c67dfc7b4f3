// The size of the long test runs (model runs, crash loops, random sweeps). They run small by
// default, so that every ordinary and CI run stays quick while still taking each path, and at
// full size when VIREO_TEST_SCALE=full (scripts/test full). Read once; thread-safe.
#pragma once

#include <cstdlib>
#include <cstring>

namespace Vireo::TestScale {

inline bool Full()
{
    static const bool full = [] {
        const char* text = std::getenv("VIREO_TEST_SCALE");
        return text != nullptr && std::strcmp(text, "full") == 0;
    }();
    return full;
}

// ciSize for ordinary runs, fullSize under VIREO_TEST_SCALE=full.
template <typename T>
T Sized(T ciSize, T fullSize)
{
    return Full() ? fullSize : ciSize;
}

} // namespace Vireo::TestScale
