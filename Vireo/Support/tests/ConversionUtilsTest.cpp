#include "Vireo/Support/ConversionUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Vireo {
namespace {

std::string Encode(const std::string& bytes, bool urlSafe, std::string output = std::string())
{
    int length = -1;
    const Error error =
        ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<int>(bytes.size()), output, length, urlSafe);
    EXPECT_EQ(error.GetCode(), 0);
    EXPECT_EQ(length, static_cast<int>(output.size()));
    return output;
}

// Decodes from a heap copy of exactly the given characters, so that a read past the end shows.
bool Decode(const std::string& text, std::string& bytes)
{
    char* exact = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(exact, text.data(), text.size());
    int size = -1;
    unsigned char* decoded = ConversionUtils::ConvertFromBase64(exact, static_cast<int>(text.size()), size);
    std::free(exact);
    if (decoded == nullptr) {
        EXPECT_EQ(size, 0) << text;
        return false;
    }
    bytes.assign(reinterpret_cast<char*>(decoded), static_cast<std::size_t>(size));
    std::free(decoded);
    return true;
}

// RFC 4648, section 10.
TEST(ConversionUtilsTest, Base64Rfc4648Vectors)
{
    const struct
    {
        const char* bytes;
        const char* standard;
        const char* urlSafe;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes, false), c.standard);
        EXPECT_EQ(Encode(c.bytes, true), c.urlSafe);
        std::string decoded = "junk";
        ASSERT_TRUE(Decode(c.standard, decoded)) << c.standard;
        EXPECT_EQ(decoded, c.bytes);
    }
}

TEST(ConversionUtilsTest, Base64AlphabetsAndAppending)
{
    const std::string bytes("\xFB\xFF\xBF\x3E", 4);
    EXPECT_EQ(Encode(bytes, false), "+/+/Pg==");
    EXPECT_EQ(Encode(bytes, true), "-_-_Pg");
    std::string decoded;
    ASSERT_TRUE(Decode("-_+/Pg==", decoded)); // the alphabets mix
    EXPECT_EQ(decoded, bytes);

    // Encoding appends, and the length counts what was there; nothing to encode clears.
    EXPECT_EQ(Encode("f", false, "ab"), "abZg==");
    EXPECT_EQ(Encode("", false, "ab"), "");

    std::string output;
    int length = 0;
    EXPECT_EQ(
        ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>("x"), -1, output, length)
            .GetCode(),
        14);

    // Every byte value survives a round trip.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    ASSERT_TRUE(Decode(Encode(all, false), decoded));
    EXPECT_EQ(decoded, all);
}

TEST(ConversionUtilsTest, Base64RefusesMalformedText)
{
    const char* const bad[] = {
        "Zg=",      "Zg",   "Z",      "Zm9vY", "Zm9vYg=",                    // not whole groups of four
        "Zg==Zg==", "Zm=v", "Z===",   "====",  "=Zg=",           "Zm9v=A==", // padding not only at the end
        "Zm9v!A==", " Zg=", "Zg==\n", "Zm9\0", "Zm9v\xC3\xA9Zg", // characters outside the alphabets
    };
    for (const char* text : bad) {
        std::string decoded;
        EXPECT_FALSE(Decode(std::string(text, text == std::string("Zm9\0") ? 4 : std::strlen(text)), decoded))
            << text;
    }
    int size = 5;
    EXPECT_EQ(ConversionUtils::ConvertFromBase64(nullptr, 4, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(ConversionUtils::ConvertFromBase64("Zg==", -4, size), nullptr);

    // An empty text is valid and decodes to nothing.
    unsigned char* empty = ConversionUtils::ConvertFromBase64("", 0, size);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0);
    std::free(empty);
}

} // namespace
} // namespace Vireo
