#include "Vireo/Support/RefCountedObj.h"

namespace Vireo {

void RefCountedObj::DestroyObject()
{
    delete this;
}

int32_t RefCountedObj::AddReference() noexcept
{
    return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t RefCountedObj::RemoveReference()
{
    const int32_t count = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        // Only the caller that turns the flag from 1 to 0 destroys, so a count that touches
        // zero twice (a reference added back and dropped again) cannot delete twice.
        uint8_t expected = 1;
        if (fDeleteWhenReleased.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
            DestroyObject();
    }
    return count;
}

} // namespace Vireo
