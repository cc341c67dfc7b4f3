#include "Platform/Darwin/MachTime.h"

#include <ctime>

namespace Darwin {

uint64_t AbsoluteTime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

int GetTimebaseInfo(TimebaseInfo* info) noexcept
{
    if (info == nullptr)
        return 4;
    info->numer = 1;
    info->denom = 1;
    return 0;
}

} // namespace Darwin
