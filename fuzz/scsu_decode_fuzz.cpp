// Fuzz target for the compressed text decoder and for reading texts from swap streams: stored
// and received bytes are hostile, so neither may read out of bounds, allocate from an
// unchecked count, or accept a text that does not re-encode to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

void CheckRoundTrip(const unistring& text)
{
    SCSUCompressFromUnistring encoder(text);
    std::ostringstream bytes;
    encoder.CompressNextBytes2Stream(bytes);
    if (encoder.GetError()) std::abort();
    unistring back;
    SCSUExpandToUnistring decoder(back);
    const std::string& s = bytes.str();
    if (!decoder.NextBytes(s.data(), static_cast<unsigned>(s.size())) || !decoder.Finish() || back != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    // The decoder on its own: whatever it accepts must survive our encoder unchanged.
    {
        unistring text;
        SCSUExpandToUnistring decoder(text);
        if (decoder.NextBytes(bytes, static_cast<unsigned>(size)) && decoder.Finish()) CheckRoundTrip(text);
    }

    // The first byte picks a sequence of stored-form reads over the rest.
    if (size == 0) return 0;
    const uint8_t plan = data[0];
    BufferSwapIStream stream(bytes + 1, static_cast<unsigned>(size - 1), false);
    stream.SetDeleteWhenReleased(false);
    for (int step = 0; step < 16 && !stream.StreamFailed(); ++step) {
        switch ((plan >> (step % 4 * 2)) & 3) {
        case 0: {
            unistring text;
            stream.Get(text);
            if (!stream.StreamFailed()) CheckRoundTrip(text);
            break;
        }
        case 1:
            stream.SkipText();
            break;
        case 2: {
            std::string s;
            stream.Get(s);
            break;
        }
        default: {
            unsigned char p[32];
            stream.Get(p, sizeof p);
            break;
        }
        }
    }
    return 0;
}
