#include "Platform/CoreFoundation/CFNumber.h"

#include <cstdint>
#include <cstring>
#include <limits>

struct __CFNumber : __CFType {
    int64_t value = 0;
};

namespace {

bool Is32(CFNumberType type)
{
    return type == kCFNumberSInt32Type || type == kCFNumberIntType;
}

bool Is64(CFNumberType type)
{
    return type == kCFNumberSInt64Type || type == kCFNumberLongLongType;
}

} // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr)
{
    if (valuePtr == nullptr || (!Is32(type) && !Is64(type))) return nullptr;
    auto* number = new __CFNumber;
    if (Is32(type)) {
        int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        number->value = v;
    } else {
        std::memcpy(&number->value, valuePtr, sizeof number->value);
    }
    return number;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr)
{
    if (number == nullptr || valuePtr == nullptr) return false;
    if (Is64(type)) {
        std::memcpy(valuePtr, &number->value, sizeof number->value);
        return true;
    }
    if (!Is32(type)) return false;
    int64_t v = number->value;
    bool exact = true;
    if (v > std::numeric_limits<int32_t>::max()) {
        v = std::numeric_limits<int32_t>::max();
        exact = false;
    } else if (v < std::numeric_limits<int32_t>::min()) {
        v = std::numeric_limits<int32_t>::min();
        exact = false;
    }
    const int32_t narrow = static_cast<int32_t>(v);
    std::memcpy(valuePtr, &narrow, sizeof narrow);
    return exact;
}
