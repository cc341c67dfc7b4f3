// Fuzz target for rebuilding bit lists from their stored form: any bytes as the chunks of a
// stored list. Whatever is read must be a sound set: iteration up and down visits each number
// once in order, every number it visits is set, the counts agree, and the list written back
// reads back equal. A few changes the input's tail asks for must keep those rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Vireo/Support/BitList.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

// Walks the set both ways and checks it against its own answers.
void CheckSound(BitList& list)
{
    const unsigned count = list.GetCount();
    unsigned n = 0;
    unsigned seen = 0;
    bool more = list.GetBegin(n);
    FUZZ_CHECK(more == (count > 0));
    unsigned previous = 0;
    while (more) {
        FUZZ_CHECK(seen == 0 || n > previous);
        FUZZ_CHECK(list.IsSet(n));
        ++seen;
        FUZZ_CHECK(seen <= count);
        previous = n;
        more = list.GetNext(n, n);
    }
    FUZZ_CHECK(seen == count);
    if (count == 0) return;
    unsigned last = 0;
    FUZZ_CHECK(list.GetEnd(last));
    FUZZ_CHECK(last == previous);
    unsigned down = 1;
    for (unsigned m = last; list.GetPrev(m, m);) {
        ++down;
        FUZZ_CHECK(down <= count);
        FUZZ_CHECK(list.IsSet(m));
    }
    FUZZ_CHECK(down == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    BitList list(data, static_cast<int>(size));
    CheckSound(list);

    int length = 0;
    std::unique_ptr<unsigned char[]> stored(list.Serialize(length));
    FUZZ_CHECK(length == static_cast<int>(list.GetChunkCount()) * BitChunk::kStoredSize);
    BitList again(stored.get(), length);
    FUZZ_CHECK(again == list);
    FUZZ_CHECK(again.GetCount() == list.GetCount());

    // The bytes after the whole chunks name numbers to flip, four bytes each.
    const size_t tail = size - size % BitChunk::kStoredSize;
    for (size_t at = tail; at + 4 <= size; at += 4) {
        const unsigned n = unsigned(data[at]) | unsigned(data[at + 1]) << 8 | unsigned(data[at + 2]) << 16 |
                           unsigned(data[at + 3]) << 24;
        const bool was = list.IsSet(n);
        const unsigned before = list.GetCount();
        if (was) {
            FUZZ_CHECK(list.Remove(n) && !list.IsSet(n) && list.GetCount() == before - 1);
        } else {
            FUZZ_CHECK(list.Add(n) && list.IsSet(n) && list.GetCount() == before + 1);
        }
    }
    CheckSound(list);
    return 0;
}
