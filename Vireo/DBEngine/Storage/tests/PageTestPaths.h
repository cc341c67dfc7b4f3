// Test helpers for building pages from paths of sub-key contents, the way the navigator inserts
// them: descend, insert what is missing, and give every new inner node its hierarchy.
#pragma once

#include <vector>

#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"

namespace Vireo::PageTest {

using Bytes = std::vector<unsigned char>;
using Path = std::vector<Bytes>;

// A sub-key: its length byte and content.
inline Bytes Sub(const Bytes& content)
{
    Bytes s{static_cast<unsigned char>(content.size())};
    s.insert(s.end(), content.begin(), content.end());
    return s;
}

inline bool InsertPath(HPage& page, const Path& path, Bytes data)
{
    HSlotPos parent(0, 0);
    for (size_t i = 0; i < path.size(); ++i) {
        const bool last = i + 1 == path.size();
        Bytes sub = Sub(path[i]);
        HSlotPos pos = parent;
        if (page.DescendSlot(sub.data(), pos)) {
            parent = pos;
            continue;
        }
        VectorProxy<unsigned char> proxy(data);
        NullBlobProxy none;
        if (!page.InsertNode(pos, parent, sub.data(), last ? static_cast<BlobProxy&>(proxy) : none,
                             last ? static_cast<unsigned>(data.size()) : 0, !last))
            return false;
        if (!last && !page.AddHierarchy(pos)) return false;
        parent = pos;
    }
    return true;
}

// The slot of the path's last node; an empty position when the page lacks it.
inline HSlotPos Locate(const HPage& page, const Path& path)
{
    HSlotPos pos(0, 0);
    for (const Bytes& c : path) {
        Bytes sub = Sub(c);
        if (!page.DescendSlot(sub.data(), pos)) return HSlotPos();
    }
    return pos;
}

} // namespace Vireo::PageTest
