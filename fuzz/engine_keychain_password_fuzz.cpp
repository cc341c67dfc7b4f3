// Fuzz target for the password of a guest's cache file as its keychain item holds it: any bytes
// as the stored secret, read by the keychain look-up (UTF-8 text) and decoded (Base64 of UTF-16
// units), and any units straight into the decoder. Whatever the item holds must give a password
// or a refusal, never a read past the text; an accepted password must encode back to the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/ConversionUtils.h"
#include "Vireo/Support/PasswordKeychain.h"
#include "Platform/Security/Keychain.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

// What the decoder accepted, encoded as the keychain would hold it.
std::string Encoded(const unistringSecure& password)
{
    std::string text;
    int length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
    FUZZ_CHECK(!ConversionUtils::ConvertToBase64(bytes, static_cast<int>(password.size() * 2), text, length, false));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    const std::string secret(reinterpret_cast<const char*>(data), size);

    // Through the keychain: the item's bytes as the look-up hands them over.
    const unistring name(u"fuzz.fch");
    if (!secret.empty() &&
        ::Platform::Keychain::StoreGenericPassword(PasswordKeychain::ServiceName(PasswordKeychain::kFacilityCacheFile),
                                                   "fuzz.fch", secret) == 0) {
        unistringSecure stored;
        if (PasswordKeychain::LookupEARPassword(PasswordKeychain::kFacilityCacheFile, name, stored) == 0) {
            unistringSecure password;
            if (HBFile::DecodeKeychainPassword(stored, password)) {
                FUZZ_CHECK(!password.empty());
                // Whole groups of four only: the decoded units encode to text of the same length.
                std::string storedText;
                FUZZ_CHECK(stored.ConvertToStdString(storedText));
                FUZZ_CHECK(Encoded(password).size() == storedText.size());
            }
        }
        FUZZ_CHECK(PasswordKeychain::DeletePassword(PasswordKeychain::kFacilityCacheFile, name) == 0);
    }

    // Straight into the decoder: the input's bytes as units.
    unistringSecure units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    unistringSecure password;
    if (HBFile::DecodeKeychainPassword(units, password)) FUZZ_CHECK(!password.empty() && password.size() <= units.size());

    // And the Base64 reader below it.
    int decoded = 0;
    unsigned char* bytes = ConversionUtils::ConvertFromBase64(secret.data(), static_cast<int>(secret.size()), decoded);
    if (bytes == nullptr) {
        FUZZ_CHECK(decoded == 0);
    } else if (decoded > 0) {
        std::string back;
        int length = 0;
        FUZZ_CHECK(!ConversionUtils::ConvertToBase64(bytes, decoded, back, length, false));
        FUZZ_CHECK(back.size() == secret.size());
    }
    std::free(bytes);
    return 0;
}
