// Fuzz target for the 8-bit decoders and encoders: the first byte picks the encoding, the rest is
// the text. Decoding must never fail on content, consume more than it was given or leave a
// result outside Normalization Form C, and whatever it gives must encode without error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unicode/unorm2.h>

#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/Unicode.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    unistring::SetupEncodingTable();
    const auto encoding = static_cast<Unicode::Encoding>(data[0] % 44); // a few past the last too
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto count = static_cast<unsigned>(size - 1);

    unsigned length = 0, consumed = 0;
    if (Unicode::ConvertToUTF16(nullptr, &length, bytes, count, &consumed, encoding) != 0 || consumed > count)
        std::abort();
    std::u16string text(length, u'\0');
    unsigned written = length;
    if (Unicode::ConvertToUTF16(text.data(), &written, bytes, count, &consumed, encoding) != 0 || written != length)
        std::abort();
    if (count - consumed > 3)
        std::abort(); // only a tail of up to three bytes may be left for the next read

    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    if (U_SUCCESS(err)
        && !unorm2_isNormalized(nfc, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                &err))
        std::abort();

    // The decoded text, and the raw bytes read as UTF-16 units, both encode.
    unsigned needed = 0;
    if (Unicode::ConvertFromUTF16(nullptr, &needed, text.data(), length, encoding) != 0)
        std::abort();
    std::string out(needed, '\0');
    unsigned produced = needed;
    if (Unicode::ConvertFromUTF16(out.data(), &produced, text.data(), length, encoding) != 0 || produced != needed)
        std::abort();
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    if (char* c = Unicode::GetCString(units.data(), static_cast<unsigned>(units.size()), encoding))
        delete[] c;
    else if (!units.empty())
        std::abort();
    return 0;
}
