// Test helpers for the serialised node stream: packing a position's subtree in pieces, the offsets
// of a stream's buffers, unpacking cut at given offsets, node buffers that wrongly carry data, and a
// small tree with its exact stream. Stateless; safe from any thread that may use the position.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include "EngineTestPositions.h"

namespace Vireo::EngineTest {

using Stream = std::vector<unsigned char>;

// Packs pos's anchor in pieces of at most room bytes; the pieces joined.
inline Stream PackAll(HBPosition& pos, unsigned room, size_t* pieces = nullptr)
{
    Stream all;
    std::vector<unsigned char> buffer(room);
    pos.GetBegin();
    short depth = 0;
    size_t count = 0;
    for (unsigned guard = 0; guard < 1000000; ++guard) {
        unsigned used = 0;
        const bool complete = DAVISlot::S_SlotPack(buffer.data(), &used, room, &depth, &pos);
        all.insert(all.end(), buffer.begin(), buffer.begin() + used);
        ++count;
        if (complete) {
            EXPECT_EQ(depth, 0);
            break;
        }
        if (used == 0) {
            ADD_FAILURE() << "room " << room << " too small for the next buffer";
            break;
        }
    }
    if (pieces != nullptr) *pieces = count;
    return all;
}

// Offsets at which the buffers of a stream begin (and its end).
inline std::vector<unsigned> Boundaries(const Stream& stream)
{
    std::vector<unsigned> out;
    unsigned p = 0;
    while (p < stream.size()) {
        out.push_back(p);
        const unsigned char flag = stream[p];
        if (flag == 0x80 || flag == 0x40) {
            ++p;
            continue;
        }
        unsigned q = p + 1;
        const unsigned form = (flag >> 3) & 3;
        q += form < 3 ? form + 1 : stream[q] + 1u;
        const unsigned code = flag & 7;
        static const unsigned fixed[6] = {0, 1, 2, 4, 6, 8};
        unsigned length = code < 6 ? fixed[code] : 0;
        if (code == 6) length = stream[q++];
        if (code == 7) {
            length = (unsigned(stream[q]) << 8) | stream[q + 1];
            q += 2;
        }
        p = q + length;
    }
    out.push_back(p);
    return out;
}

// The sub-keys (as text) of node buffers of a stream that carry data: a node never does.
inline std::string NodesWithData(const Stream& stream)
{
    std::string out;
    const std::vector<unsigned> bounds = Boundaries(stream);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const unsigned char flag = stream[bounds[i]];
        if (flag == 0x80 || flag == 0x40 || (flag & 0x20) == 0 || (flag & 7) == 0) continue;
        const unsigned form = (flag >> 3) & 3;
        const unsigned length = form < 3 ? form + 1 : stream[bounds[i] + 1];
        const unsigned at = bounds[i] + 1 + (form < 3 ? 0 : 1);
        out += std::string(reinterpret_cast<const char*>(stream.data() + at), length) + ";";
    }
    return out;
}

struct Unpacked
{
    bool complete = false;
    bool damaged = false;
};

// Unpacks the stream into pos's anchor in pieces ending at each cut and at the stream's end; stops
// at the first damaged piece.
inline Unpacked UnpackPieces(HBPosition& pos, const Stream& stream, const std::vector<unsigned>& cuts)
{
    Unpacked result;
    HBKey<255> path;
    unsigned from = 0;
    std::vector<unsigned> ends(cuts);
    ends.push_back(static_cast<unsigned>(stream.size()));
    for (unsigned to : ends) {
        if (to <= from) continue;
        result.complete = DAVISlot::S_SlotUnpack(stream.data(), from, to, path, &pos, &result.damaged);
        if (result.damaged) break;
        from = to;
    }
    return result;
}

// Whether the pieces unpacked whole and undamaged.
inline bool Unpack(HBPosition& pos, const Stream& stream, const std::vector<unsigned>& cuts)
{
    const Unpacked result = UnpackPieces(pos, stream, cuts);
    return result.complete && !result.damaged;
}

// A value, a node with a value and a long value, and a short value, below pos's anchor.
inline void WriteSmallTree(HBPosition& pos)
{
    Write(pos, K({"a"}), "xy");
    Write(pos, K({"bb", "c"}), "");
    Write(pos, K({"bb", "long"}), std::string(300, 'q'));
    Write(pos, K({"d"}), std::string(3, 'v'));
}

// The exact stream of the small tree.
inline Stream SmallTreeStream()
{
    Stream expected = {0x80, 0x02, 'a', 'x', 'y', 0x28, 'b', 'b',  0x80, 0x00,
                       'c',  0x1F, 4,   'l', 'o', 'n',  'g', 0x01, 0x2C};
    expected.insert(expected.end(), 300, 'q');
    for (int b : {0x40, 0x06, int('d'), 3, int('v'), int('v'), int('v'), 0x40})
        expected.push_back(static_cast<unsigned char>(b));
    return expected;
}

// A new empty node packs as its two markers, and the small tree written below pos packs whole as
// its exact stream.
inline void ExpectEmptyAndSmallTreeStreams(HBFile& file, HBPosition& pos)
{
    HBPosition empty(&file, K({"empty"}));
    EXPECT_EQ(PackAll(empty, 64), (Stream{0x80, 0x40}));
    WriteSmallTree(pos);
    EXPECT_EQ(PackAll(pos, 4096), SmallTreeStream());
}

} // namespace Vireo::EngineTest
