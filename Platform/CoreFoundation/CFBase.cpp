// Reference counting of the CF objects of the stand-in.
#include "Platform/CoreFoundation/CFBase.h"

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf != nullptr)
        static_cast<const __CFType*>(cf)->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (cf == nullptr)
        return;
    auto* object = const_cast<__CFType*>(static_cast<const __CFType*>(cf));
    // The release that frees must see every write made through the other references.
    if (object->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    return cf == nullptr ? 0 : static_cast<const __CFType*>(cf)->retainCount.load(std::memory_order_relaxed);
}
