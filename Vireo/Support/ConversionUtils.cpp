#include "Vireo/Support/ConversionUtils.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace Vireo::ConversionUtils {

namespace {

const char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kURLSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of a character of either alphabet, or -1.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

} // namespace

Error ConvertToBase64(const unsigned char* bytes, int length, std::string& output, int& outputLength,
                      bool urlSafe)
{
    outputLength = 0;
    if (length < 0) return Error(14);
    if (bytes == nullptr || length == 0) {
        output.clear();
        return Error();
    }
    const std::size_t added = (static_cast<std::size_t>(length) - 1) / 3 * 4 + 4;
    if (output.size() + added > static_cast<std::size_t>(INT_MAX)) return Error(14);
    const char* alphabet = urlSafe ? kURLSafeAlphabet : kStandardAlphabet;
    try {
        output.reserve(output.size() + added);
        int i = 0;
        for (; i + 3 <= length; i += 3) {
            const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            output.push_back(alphabet[(group >> 18) & 0x3F]);
            output.push_back(alphabet[(group >> 12) & 0x3F]);
            output.push_back(alphabet[(group >> 6) & 0x3F]);
            output.push_back(alphabet[group & 0x3F]);
        }
        const int rest = length - i;
        if (rest > 0) {
            // The missing bytes of the last group count as zero and are never read.
            const unsigned group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
            output.push_back(alphabet[(group >> 18) & 0x3F]);
            output.push_back(alphabet[(group >> 12) & 0x3F]);
            if (rest == 2) output.push_back(alphabet[(group >> 6) & 0x3F]);
            if (!urlSafe) output.append(rest == 1 ? "==" : "=");
        }
    } catch (const std::bad_alloc&) {
        return Error(2);
    }
    outputLength = static_cast<int>(output.size());
    return Error();
}

unsigned char* ConvertFromBase64(const char* text, int length, int& decodedSize)
{
    decodedSize = 0;
    if (length < 0 || length % 4 != 0 || (length > 0 && text == nullptr)) return nullptr;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);

    // "=" may only end the text, once or twice.
    int padding = 0;
    if (length >= 4) {
        if (in[length - 1] == '=') padding = in[length - 2] == '=' ? 2 : 1;
    }
    for (int i = 0; i < length - padding; ++i)
        if (Base64Value(in[i]) < 0) return nullptr;

    const int size = length / 4 * 3 - padding;
    // One byte at least, so that an empty but valid text still gives a block.
    unsigned char* out =
        static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (out == nullptr) return nullptr;

    int o = 0;
    for (int i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        const unsigned c0 = static_cast<unsigned>(Base64Value(in[i]));
        const unsigned c1 = static_cast<unsigned>(Base64Value(in[i + 1]));
        const unsigned c2 = (last && padding == 2) ? 0u : static_cast<unsigned>(Base64Value(in[i + 2]));
        const unsigned c3 = (last && padding >= 1) ? 0u : static_cast<unsigned>(Base64Value(in[i + 3]));
        out[o++] = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
        if (!(last && padding == 2)) out[o++] = static_cast<unsigned char>((c1 << 4) | (c2 >> 2));
        if (!(last && padding >= 1)) out[o++] = static_cast<unsigned char>((c2 << 6) | c3);
    }
    decodedSize = size;
    return out;
}

} // namespace Vireo::ConversionUtils
