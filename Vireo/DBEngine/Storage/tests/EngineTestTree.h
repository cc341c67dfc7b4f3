// Test helpers for the tests that fill a file's tree through the page navigator: numbered keys
// and 200-byte values stored or deleted in ranges.
#pragma once

#include <cstdio>
#include <cstring>

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

namespace Vireo::EngineTest {

// The one-sub-key key of prefix + n in six digits.
inline HBKey<255> TreeKey(char prefix, int n)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%c%06d", prefix, n);
    unsigned char raw[20] = {static_cast<unsigned char>(length + 1), static_cast<unsigned char>(length)};
    std::memcpy(raw + 2, text, static_cast<size_t>(length));
    return HBKey<255>(raw);
}

// Stores (or deletes) the keys prefix + [from, to) with 200-byte values filled with n's low byte.
inline bool PutTreeValues(HBFile& file, char prefix, int from, int to, bool erase)
{
    HBWriteLockHolder hold(&file, false);
    HPosInfo navigator(&file);
    for (int n = from; n < to; ++n) {
        if (!navigator.SetToIndexRoot(&file, true)) return false;
        if (erase) {
            if (!navigator.DeleteAt(TreeKey(prefix, n))) return false;
            continue;
        }
        unsigned char data[200];
        std::memset(data, n & 0xFF, sizeof data);
        BlobProxy proxy(data, sizeof data);
        if (!navigator.SetPath(TreeKey(prefix, n), proxy, sizeof data, HPosInfo::kSetPathInsert)) return false;
    }
    navigator.DontSavePosition();
    return true;
}

} // namespace Vireo::EngineTest
