// The permitted-host list reader: any bytes either parse or are refused, as a whole signed file
// and as the entry lines behind a valid signature; what parses serialises and parses back alike.
#include "Vireo/DBEngine/Session/DBPermittedListManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const std::string raw(reinterpret_cast<const char*>(data), size);
    DBPermittedListManager::Entries entries;
    (void)DBPermittedListManager::Parse(raw, kKey, sizeof kKey, entries);
    if (DBPermittedListManager::ParseEntries(raw, entries)) {
        const std::string again = DBPermittedListManager::Serialize(entries, kKey, sizeof kKey);
        DBPermittedListManager::Entries back;
        if (!DBPermittedListManager::Parse(again, kKey, sizeof kKey, back) || back != entries) std::abort();
    }
    return 0;
}
