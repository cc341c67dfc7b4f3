// Fuzz target for decrypting swap streams: any bytes as the ciphertext of a stored or received
// stream, with the cipher kind and the expected size the input picks, read straight through, by
// seeks the input asks for, through a byte buffer's window, and by the typed reads of swap
// streams. A wrong key or damaged bytes must end in a short or failed stream, never a read
// outside the buffers or an allocation from the expected size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/SwapStreamCrypt.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

const char kKey[] = "a key of the system, 32 bytes!!!";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 16)) return 0;
    // Byte 0: the cipher kind (1 or 2 mostly, anything now and then) and the key length;
    // bytes 1-3: the expected size; byte 3 also the seeks' plan.
    const char cipherType = (data[0] & 0x80) ? static_cast<char>(data[0] & 0x7F) : static_cast<char>(1 + (data[0] & 1));
    const int keyLength = (data[0] & 2) ? 32 : 16;
    unsigned expected = unsigned(data[1]) << 8 | data[2];
    if (data[3] == 0xFF) expected = 0xFFFFFFF0u;
    const uint8_t plan = data[3];
    const char* cipher = reinterpret_cast<const char*>(data) + 4;
    const unsigned cipherSize = static_cast<unsigned>(size - 4);
    ByteBuffer source(cipher, cipherSize, 0);

    std::string straight;
    {
        DecryptSwapIStream in(&source, false, cipherType, kKey, keyLength, expected);
        in.SetDeleteWhenReleased(false);
        char block[1000];
        while (in.read(block, sizeof block) || in.gcount() > 0)
            straight.append(block, static_cast<size_t>(in.gcount()));
        // Plaintext is never longer than the ciphertext, and once read the size is exact.
        FUZZ_CHECK(straight.size() <= cipherSize);
        FUZZ_CHECK(in.SizeOf() == straight.size());
    }
    {
        // Seeks forward and back must give the bytes read straight through.
        DecryptSwapIStream in(&source, false, cipherType, kKey, keyLength, expected);
        in.SetDeleteWhenReleased(false);
        for (int step = 0; step < 6; ++step) {
            const size_t at = (size_t(plan) * 977 * (step + 1) + step * 4099) % (straight.size() + 2);
            in.clear();
            in.seekg(static_cast<std::streamoff>(at));
            char c = 0;
            if (in.get(c)) {
                FUZZ_CHECK(at < straight.size() && c == straight[at]);
            }
        }
    }
    {
        // A byte buffer over the stream, read window by window.
        ByteBuffer lazy(new DecryptSwapIStream(&source, false, cipherType, kKey, keyLength, expected), 1 + plan * 16u);
        std::string windows;
        for (unsigned offset = 0; offset < lazy.GetDataSize();) {
            unsigned count = lazy.GetDataSize() - offset;
            const char* p = lazy.GetUnitPointerInternal(offset, count);
            if (p == nullptr || count == 0) break;
            windows.append(p, count);
            offset += count;
        }
        FUZZ_CHECK(windows.size() <= straight.size() && straight.compare(0, windows.size(), windows) == 0);
    }
    {
        // Typed reads of the plaintext as a swap stream.
        DecryptSwapIStream in(&source, false, cipherType, kKey, keyLength, expected);
        in.SetDeleteWhenReleased(false);
        for (int step = 0; step < 8 && !in.StreamFailed(); ++step) {
            switch ((plan >> (step % 4 * 2)) & 3) {
            case 0: {
                unistring text;
                in.Get(text);
                break;
            }
            case 1: {
                std::string s;
                in.Get(s);
                break;
            }
            case 2: {
                uint32_t n = 0;
                in.Get(n);
                break;
            }
            default:
                in.SkipText();
                break;
            }
        }
    }
    return 0;
}
