// Fuzz target for the stored record of styled text: the characters, the flags byte and the run
// lists come from disk or the network, so a damaged record must fail cleanly (an empty text and a
// failed stream), and whatever is accepted must be written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    StringSwapStream in(std::string(reinterpret_cast<const char*>(data), size));
    Text text;
    const Error err = text.GetFrom(in);
    if (err != 0) {
        if (text.GetLength() != 0) std::abort();
        return 0;
    }
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());

    StringSwapStream out;
    if (!text.PutTo(out)) std::abort();
    Text back;
    if (back.GetFrom(out) != 0) std::abort();
    unistring backUnits;
    back.GetBuffer().Get(backUnits, 0, back.GetLength());
    if (backUnits != units) std::abort();
    if (back.GetStoredStyleFlags() != text.GetStoredStyleFlags()) std::abort();
    return 0;
}
