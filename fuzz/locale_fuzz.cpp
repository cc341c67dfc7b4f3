// Fuzz target for reading stored locales: the stored form comes from database files and remote
// calls, so any bytes must give a usable locale, and what that locale writes must read back to
// the very same stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StringSwapStream input(std::string(reinterpret_cast<const char*>(data), size));
    const Locale locale(input);
    const International& intl = locale.GetInternational();
    for (int d = 1; d <= 7; ++d)
        (void)intl.GetDayName(d);
    (void)intl.GetEquivalenceString();

    StringSwapStream first;
    locale.Write(first);
    const Locale again(first);
    StringSwapStream second;
    again.Write(second);
    if (first.str() != second.str() || !(again == locale))
        std::abort();
    return 0;
}
