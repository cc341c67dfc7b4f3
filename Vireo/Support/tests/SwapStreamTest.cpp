#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStreamCrypt.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/UniversalPath.h"

#include <unistd.h>

using namespace Vireo;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

template <typename T> std::string Written(const T& value)
{
    StringSwapStream s;
    s.Put(value);
    EXPECT_TRUE(s.SwapOStream::StreamGood());
    return s.str();
}

// A read stream over a copy of the bytes.
struct Reader
{
    explicit Reader(const std::string& bytes)
        : data(bytes), stream(data.data(), static_cast<unsigned>(data.size()), false)
    {
        stream.SetDeleteWhenReleased(false);
    }
    std::string data;
    BufferSwapIStream stream;
};

} // namespace

// Expected bytes from Python's struct.pack with big-endian formats.
TEST(SwapStreamTest, IntegersAreBigEndian)
{
    EXPECT_EQ(Hex(Written(int32_t(16909060))), "01020304");
    EXPECT_EQ(Hex(Written(int64_t(0x0102030405060708))), "0102030405060708");
    EXPECT_EQ(Hex(Written(int16_t(-2))), "fffe");
    EXPECT_EQ(Hex(Written(uint16_t(65535))), "ffff");
    EXPECT_EQ(Hex(Written(int64_t(-1))), "ffffffffffffffff");
    EXPECT_EQ(Hex(Written(int32_t(INT32_MIN))), "80000000");
    EXPECT_EQ(Hex(Written(int8_t(-1))), "ff");
    EXPECT_EQ(Hex(Written(uint64_t(0xFFFFFFFFFFFFFFFEull))), "fffffffffffffffe");
    EXPECT_EQ(Hex(Written(true)), "01");

    StringSwapStream s;
    s.Put(int16_t(-2));
    s.Put(uint32_t(0xDEADBEEF));
    s.Put(int64_t(-1234567890123LL));
    s.Put(uint8_t(200));
    int16_t a = 0;
    uint32_t b = 0;
    int64_t c = 0;
    uint8_t d = 0;
    s.Get(a);
    s.Get(b);
    s.Get(c);
    s.Get(d);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 0xDEADBEEFu);
    EXPECT_EQ(c, -1234567890123LL);
    EXPECT_EQ(d, 200);
    EXPECT_TRUE(s.SwapIStream::StreamGood());
}

TEST(SwapStreamTest, ShortReadFailsAndZeroes)
{
    Reader r(Unhex("0102"));
    int32_t v = 77;
    r.stream.Get(v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(r.stream.StreamFailed());
    // Later reads give nothing.
    uint8_t b = 9;
    r.stream.Get(b);
    EXPECT_EQ(b, 0);
}

TEST(SwapStreamTest, CoordinatesAreBigEndianFloats)
{
    // (value, bytes, value read back), from struct.pack('>f') and struct.unpack('>f').
    struct Case
    {
        double value;
        const char* hex;
        double back;
    } cases[] = {
        {1.5, "3fc00000", 1.5},
        {0.1, "3dcccccd", 0.10000000149011612},
        {72.0, "42900000", 72.0},
        {-2.5, "c0200000", -2.5},
        {0.0, "00000000", 0.0},
        {28.346456692913385, "41e2c58b", 28.34645652770996},
        {32768.0, "47000000", 32768.0},
        {1.0 / 3.0, "3eaaaaab", 0.3333333432674408},
        {3.4028234663852886e38, "7f7fffff", 3.4028234663852886e38},
        {1e-46, "00000000", 0.0},
        {1e-45, "00000001", 1.401298464324817e-45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string bytes = Written(Coord(c.value));
        EXPECT_EQ(Hex(bytes), c.hex);
        Reader r(bytes);
        Coord back;
        r.stream.Get(back);
        EXPECT_EQ(static_cast<double>(back), c.back);
        EXPECT_FALSE(r.stream.StreamFailed());
    }
    EXPECT_EQ(Hex(Written(Coord(-0.0))), "80000000");

    StringSwapStream s;
    s.Put<Coord>(0.1);
    Coord c;
    s.Get(c);
    EXPECT_NE(static_cast<double>(c), 0.1);
    EXPECT_EQ(static_cast<double>(c), static_cast<double>(0.1f));
}

TEST(SwapStreamTest, CoordinateAggregatesInFieldOrder)
{
    CoordRect rect(1.5, -2.5, 72.0, 0.0);
    EXPECT_EQ(Hex(Written(rect)), "3fc00000c020000042900000"
                                  "00000000");
    Reader r(Written(rect));
    CoordRect back;
    r.stream.Get(back);
    EXPECT_EQ(back, rect);
    EXPECT_EQ(Hex(Written(CoordPoint(1.5, 72))), "3fc0000042900000");
}

TEST(SwapStreamTest, EightBitStrings)
{
    EXPECT_EQ(Hex(Written(std::string("hi"))), "000000026869");
    EXPECT_EQ(Hex(Written(std::string())), "00000000");

    std::string big(5000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    StringSwapStream s;
    s.Put(big);
    s.Put(uint8_t(42));
    std::string back = "previous";
    s.Get(back);
    EXPECT_EQ(back, big);
    uint8_t after = 0;
    s.Get(after);
    EXPECT_EQ(after, 42);

    // A length far beyond the bytes present: fails with what was there, never reserves it.
    Reader r(Unhex("ffffffff616263"));
    std::string out;
    r.stream.Get(out);
    EXPECT_TRUE(r.stream.StreamFailed());
    EXPECT_EQ(out, "abc");
    EXPECT_LT(out.capacity(), 4096u);
}

TEST(SwapStreamTest, PascalStrings)
{
    {
        Reader r(Unhex("0a") + "0123456789" + "Z");
        unsigned char p[5] = {};
        r.stream.Get(p, 5);
        EXPECT_EQ(p[0], 4);
        EXPECT_EQ(std::memcmp(p + 1, "0123", 4), 0);
        EXPECT_TRUE(r.stream.StreamFailed());
        // The six other bytes were skipped before the stream was failed.
        r.stream.clear();
        EXPECT_EQ(r.stream.get(), 'Z');
    }
    {
        Reader r(Unhex("03") + "abc");
        unsigned char p[4] = {};
        r.stream.Get(p, 4);
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(std::memcmp(p + 1, "abc", 3), 0);
        EXPECT_FALSE(r.stream.StreamFailed());
    }
    {
        Reader r(Unhex("09") + "abc");
        unsigned char p[16] = {};
        r.stream.Get(p, 16);
        EXPECT_TRUE(r.stream.StreamFailed());
        EXPECT_EQ(p[0], 3);
    }
    {
        unsigned char p[] = {3, 'x', 'y', 'z'};
        StringSwapStream s;
        s.PutPascalString(p);
        EXPECT_EQ(Hex(s.str()), "0378797a");
    }
}

TEST(SwapStreamTest, TextCountForms)
{
    struct Case
    {
        uint32_t count;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "8080"},
        {16383, "bfff"},
        {16384, "c24000"},
        {65535, "c2ffff"},
        {65536, "c400010000"},
        {70000, "c400011170"},
        {0xFFFFFFFFu, "c4ffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        StringSwapStream s;
        s.PutTextCount(c.count);
        EXPECT_EQ(Hex(s.str()), c.hex);
        uint32_t back = 0;
        EXPECT_TRUE(s.GetTextCount(back));
        EXPECT_EQ(back, c.count);
    }
    for (int first : {0xC0, 0xC1, 0xC3, 0xC5, 0xD0, 0xFF}) {
        Reader r(std::string(1, static_cast<char>(first)) + std::string(8, '\0'));
        uint32_t back = 0;
        EXPECT_FALSE(r.stream.GetTextCount(back)) << first;
        EXPECT_TRUE(r.stream.StreamFailed());
    }
    Reader truncated(Unhex("c401"));
    uint32_t back = 0;
    EXPECT_FALSE(truncated.stream.GetTextCount(back));
}

TEST(SwapStreamTest, TextGoldenBytes)
{
    // The count is plain; only the compressed bytes carry the mask.
    EXPECT_EQ(Hex(Written(unistring(u"abc"))), "03c4c7c6");
    EXPECT_EQ(Hex(Written(unistring())), "00");
    EXPECT_EQ(Hex(Written(unistring(u"\x0416"
                                    u"a\x00E9"))),
              "03b733c4b54c");
    EXPECT_EQ(Hex(Written(unistring(u"\x4E00"))), "01abeba5");
}

TEST(SwapStreamTest, TextsRoundTripAcrossCountForms)
{
    std::mt19937 rng(42);
    for (unsigned length : {0u, 1u, 127u, 128u, 300u, 16383u, 16384u, 65536u, 70000u}) {
        unistring text;
        for (unsigned i = 0; i < length; ++i) {
            unsigned kind = rng() % 5;
            if (kind == 0)
                text.push_back(static_cast<char16_t>(0x4E00 + rng() % 0x5000));
            else if (kind == 1 && i + 1 < length) {
                text.push_back(static_cast<char16_t>(0xD800 + rng() % 0x400));
                text.push_back(static_cast<char16_t>(0xDC00 + rng() % 0x400));
                ++i;
            } else if (kind == 2)
                text.push_back(static_cast<char16_t>(0x400 + rng() % 0x100));
            else
                text.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
        }
        StringSwapStream s;
        s.Put(text);
        s.Put(uint32_t(0xCAFEF00D));
        s.Put(unistring(u"tail"));
        unistring back, tail;
        uint32_t marker = 0;
        s.Get(back);
        s.Get(marker);
        s.Get(tail);
        EXPECT_TRUE(s.SwapIStream::StreamGood()) << length;
        EXPECT_EQ(back, text) << length;
        EXPECT_EQ(marker, 0xCAFEF00Du);
        EXPECT_EQ(tail, unistring(u"tail"));
    }
}

TEST(SwapStreamTest, CorruptTextsFailTheStream)
{
    std::string good = Written(unistring(u"hello \x0416 world"));
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 2)},
        {"count larger than the bytes", Unhex("c47fffffff") + good.substr(1)},
        {"invalid count byte", Unhex("c3") + good.substr(1)},
        {"reserved tag", Unhex("02") + std::string(1, char(0x0C ^ SCSU::kMask)) + "a"},
        {"ends inside a quoted unit", Unhex("01") + std::string(1, char(0x0E ^ SCSU::kMask))},
        {"count beyond any text", Unhex("c4ffffffff") + good.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        unistring out;
        r.stream.Get(out);
        EXPECT_TRUE(r.stream.StreamFailed());
        EXPECT_LE(out.capacity(), 70000u);
        uint32_t after = 5;
        r.stream.Get(after);
        EXPECT_EQ(after, 0u);
    }
}

TEST(SwapStreamTest, SkipTextAndStyleBlocks)
{
    StringSwapStream s;
    s.Put(unistring(u"first"));
    s.Put(uint8_t(0)); // flags: no styles
    s.Put(unistring(u"second"));
    s.Put(uint8_t(3)); // both run lists
    s.Put(uint32_t(4));
    s.Put(uint32_t(0xFFFFFFFF));
    s.Put(uint16_t(0xBEEF));
    s.Put(unistring(u"last")); // no flags byte at the end of the stream
    s.SkipText();
    s.SkipText();
    uint16_t marker = 0;
    s.Get(marker);
    EXPECT_EQ(marker, 0xBEEF);
    s.SkipText();
    EXPECT_FALSE(s.SwapIStream::StreamFailed());

    // A style block longer than the stream fails it.
    StringSwapStream t;
    t.Put(unistring(u"x"));
    t.Put(uint8_t(1));
    t.Put(uint32_t(1000));
    t.SkipText();
    EXPECT_TRUE(t.SwapIStream::StreamFailed());
}

TEST(SwapStreamTest, BufferStreamSeekingAndSize)
{
    char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    BufferSwapIStream s(data, 10, false);
    s.SetDeleteWhenReleased(false);
    char buf[4];
    s.read(buf, 4);
    EXPECT_EQ(s.SizeOf(), 10u);
    EXPECT_EQ(s.tellg(), 0);
    EXPECT_EQ(s.get(), 0);

    s.seekg(10);
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(s.tellg(), 10);
    s.seekg(11);
    EXPECT_TRUE(s.fail());
    s.clear();
    s.seekg(-3, std::ios_base::end);
    EXPECT_EQ(s.get(), 7);
    s.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(s.fail());

    char* owned = static_cast<char*>(std::malloc(3));
    std::memcpy(owned, "xyz", 3);
    s.ResetBuffer(owned, 3, true);
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(s.get(), 'x');
    EXPECT_EQ(s.SizeOf(), 3u);
    // Installing the same owned block again keeps it alive.
    s.ResetBuffer(owned, 3, true);
    EXPECT_EQ(s.get(), 'x');
}

TEST(SwapStreamTest, StreamsLiveAsLongAsTheirLastReference)
{
    char* owned = static_cast<char*>(std::malloc(4));
    std::memcpy(owned, "\x00\x00\x00\x07", 4);
    auto* raw = new BufferSwapIStream(owned, 4, true);
    EXPECT_EQ(raw->GetReferenceCount(), 0);
    RefCountedObjPtr<SwapIStream> first(raw);
    {
        RefCountedObjPtr<SwapIStream> second = first;
        EXPECT_EQ(raw->GetReferenceCount(), 2);
    }
    uint32_t v = 0;
    first->Get(v);
    EXPECT_EQ(v, 7u);
    first = nullptr; // deletes the stream and frees its block (a leak shows under the sanitizer)
}

TEST(SwapStreamTest, StringSwapStreamReadsBackFromStart)
{
    StringSwapStream s(std::string("\x00\x05", 2));
    s.Put(uint16_t(6));
    uint16_t a = 0, b = 0;
    s.Get(a);
    s.Get(b);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(s.SizeOf(), 4u);
}

TEST(SwapStreamTest, HostileBytesNeverCrash)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        Reader r(bytes);
        for (int k = 0; k < 4 && !r.stream.StreamFailed(); ++k) {
            unistring t;
            std::string s;
            unsigned char p[8];
            switch (rng() % 4) {
            case 0:
                r.stream.Get(t);
                break;
            case 1:
                r.stream.Get(s);
                break;
            case 2:
                r.stream.Get(p, sizeof p);
                break;
            default:
                r.stream.SkipText();
                break;
            }
        }
    }
}

namespace {

// AES-CBC with PKCS #7 padding straight through OpenSSL, the independent reference for the
// streams: key zero-padded to 32 bytes, the cipher's built-in vector.
std::string OpenSSLCrypt(bool encrypt, int type, const std::string& key, const std::string& input)
{
    unsigned char k[32] = {};
    std::memcpy(k, key.data(), std::min<size_t>(key.size(), 32));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = type == 1 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, k, kDefaultAESInitVector, encrypt ? 1 : 0), 1);
    std::string out(input.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                               reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(input.size())),
              1);
    int ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok == 1 ? n1 + n2 : n1);
    return out;
}

std::string ReadAll(std::istream& in)
{
    std::string out;
    char block[1000];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        out.append(block, static_cast<size_t>(in.gcount()));
    return out;
}

std::string Patterned(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

} // namespace

TEST(SwapStreamTest, AESStreamsMatchOpenSSL)
{
    const std::string key = "a key of the system, 32 bytes!!!";
    for (int type : {1, 2}) {
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 8192u, 10000u}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " size " << n);
            const std::string plain = Patterned(n);
            // An empty source gives an empty stream: no cipher is started without bytes.
            const std::string expected = n == 0 ? std::string() : OpenSSLCrypt(true, type, key, plain);

            ByteBuffer plainBuffer(plain.data(), static_cast<unsigned>(plain.size()), 0);
            EncryptSwapIStream enc(&plainBuffer, false, static_cast<char>(type), key.data(), 32,
                                   static_cast<unsigned>(n + 16));
            enc.SetDeleteWhenReleased(false);
            EXPECT_EQ(enc.SizeOf(), n + 16);
            const std::string cipher = ReadAll(enc);
            EXPECT_EQ(cipher, expected);
            EXPECT_EQ(enc.SizeOf(), expected.size());

            auto* cipherBuffer = new ByteBuffer(cipher.data(), static_cast<unsigned>(cipher.size()), 0);
            DecryptSwapIStream dec(cipherBuffer, true, static_cast<char>(type), key.data(), 32,
                                   static_cast<unsigned>(n));
            dec.SetDeleteWhenReleased(false);
            EXPECT_EQ(ReadAll(dec), plain);
            EXPECT_EQ(dec.SizeOf(), n);
        }
    }
}

TEST(SwapStreamTest, DecryptStreamSeeksAndFeedsAByteBuffer)
{
    const std::string key = "sixteen byte key";
    const std::string plain = Patterned(10000);
    const std::string cipher = OpenSSLCrypt(true, 1, key, plain);
    ByteBuffer cipherBuffer(cipher.data(), static_cast<unsigned>(cipher.size()), 0);
    {
        DecryptSwapIStream dec(&cipherBuffer, false, 1, key.data(), 16, 10000);
        dec.SetDeleteWhenReleased(false);
        char c = 0;
        dec.seekg(9000);
        ASSERT_TRUE(dec.get(c));
        EXPECT_EQ(c, plain[9000]);
        dec.seekg(5); // behind the current area: restarts from the beginning
        ASSERT_TRUE(dec.get(c));
        EXPECT_EQ(c, plain[5]);
        dec.seekg(3, std::ios_base::cur);
        ASSERT_TRUE(dec.get(c));
        EXPECT_EQ(c, plain[9]);
        dec.seekg(10000);
        EXPECT_FALSE(dec.fail());
        EXPECT_FALSE(dec.get(c));
        dec.clear();
        dec.seekg(10001);
        EXPECT_TRUE(dec.fail());
    }
    {
        // A byte buffer over the decrypting stream reads the plaintext window by window.
        ByteBuffer lazy(new DecryptSwapIStream(&cipherBuffer, false, 1, key.data(), 16, 10000), 1000);
        EXPECT_EQ(lazy.GetDataSize(), 10000u);
        std::string got;
        for (unsigned offset = 0; offset < 10000;) {
            unsigned count = 10000;
            const char* p = lazy.GetUnitPointerInternal(offset, count);
            ASSERT_NE(p, nullptr);
            got.append(p, count);
            offset += count;
        }
        EXPECT_EQ(got, plain);
        const char* all = lazy.GetDataPointer();
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::string(all, lazy.GetDataSize()), plain);
    }
}

TEST(SwapStreamTest, DecryptWithWrongKeyIsShorter)
{
    const std::string plain = Patterned(100);
    const std::string cipher = OpenSSLCrypt(true, 1, "right key 16 byt", plain);
    ByteBuffer cipherBuffer(cipher.data(), static_cast<unsigned>(cipher.size()), 0);
    DecryptSwapIStream dec(&cipherBuffer, false, 1, "wrong key 16 byt", 16, 100);
    dec.SetDeleteWhenReleased(false);
    std::string out = ReadAll(dec);
    EXPECT_LT(out.size(), plain.size());
    EXPECT_EQ(dec.SizeOf(), out.size());

    // An expected size far beyond the real plaintext costs nothing when loaded.
    ByteBuffer huge(new DecryptSwapIStream(&cipherBuffer, false, 1, "right key 16 byt", 16, 0xFFFFFFF0u), 0);
    ASSERT_NE(huge.GetDataPointer(), nullptr);
    EXPECT_EQ(huge.GetDataSize(), 100u);
}

namespace {

// A file in a fresh folder, removed afterwards.
struct TempFile
{
    TempFile(const std::string& content)
    {
        char templ[] = "/tmp/swapstreamXXXXXX";
        EXPECT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        path = dir + "/stream.bin";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        EXPECT_TRUE(universal.SetOSCommandLineFormat(path));
    }
    ~TempFile()
    {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
    UniversalPath universal;
};

} // namespace

TEST(SwapStreamTest, FileStreamReadsInBlocksAndSeeks)
{
    const std::string content = Patterned(1000);
    TempFile file(content);
    // A block size that does not divide the file: reads and seeks cross block ends.
    FileSwapIStreamPersistent s(file.universal, 7);
    s.SetDeleteWhenReleased(false);
    ASSERT_NE(s.GetFile(), nullptr);
    EXPECT_EQ(s.SizeOf(), 1000u);
    EXPECT_EQ(ReadAll(s), content);

    s.clear();
    s.seekg(3); // inside the block at hand or not: either way the byte at 3
    EXPECT_EQ(s.get(), static_cast<unsigned char>(content[3]));
    s.seekg(995);
    char five[5];
    ASSERT_TRUE(s.read(five, 5));
    EXPECT_EQ(std::string(five, 5), content.substr(995));
    s.seekg(-10, std::ios_base::end);
    EXPECT_EQ(s.tellg(), 990);
    EXPECT_EQ(s.get(), static_cast<unsigned char>(content[990]));
    s.seekg(2, std::ios_base::cur);
    EXPECT_EQ(s.get(), static_cast<unsigned char>(content[993]));
    s.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(s.fail());

    // Stored forms read through the file stream like any other.
    StringSwapStream out;
    out.Put(unistring(u"text in a file \x0416\x4E00\x4E01\x4E02"));
    out.Put(uint32_t(99));
    TempFile stored(out.str());
    FileSwapIStreamPersistent in(stored.universal, 4);
    in.SetDeleteWhenReleased(false);
    unistring text;
    uint32_t v = 0;
    in.Get(text);
    in.Get(v);
    EXPECT_EQ(text, unistring(u"text in a file \x0416\x4E00\x4E01\x4E02"));
    EXPECT_EQ(v, 99u);
}

TEST(SwapStreamTest, FileStreamOnMissingFile)
{
    UniversalPath missing;
    ASSERT_TRUE(missing.SetOSCommandLineFormat("/tmp/no-such-folder-for-swapstream/none.bin"));
    FileSwapIStreamPersistent s(missing, 64);
    s.SetDeleteWhenReleased(false);
    EXPECT_EQ(s.SizeOf(), 0u);
    uint32_t v = 5;
    s.Get(v);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(s.StreamFailed());

    TempFile file("abc");
    s.ResetFile(file.universal, 64);
    EXPECT_EQ(s.SizeOf(), 3u);
    EXPECT_EQ(ReadAll(s), "abc");
}

namespace {

// A UTF-16 source handing out at most three units per refill, so bulk reads must refill.
class ChunkedUnits : public BasicStreamBufShim<char16_t>
{
public:
    explicit ChunkedUnits(std::u16string text) : fText(std::move(text)) { setg(nullptr, nullptr, nullptr); }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        size_t start = egptr() == nullptr ? 0 : static_cast<size_t>(egptr() - fText.data());
        if (start >= fText.size()) return traits_type::eof();
        size_t n = std::min<size_t>(3, fText.size() - start);
        char16_t* base = fText.data() + start;
        setg(base, base, base + n);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        off_type here = gptr() == nullptr ? 0 : gptr() - fText.data();
        off_type target = (dir == std::ios_base::beg   ? 0
                           : dir == std::ios_base::cur ? here
                                                       : off_type(fText.size())) +
                          off;
        if (target < 0 || target > off_type(fText.size())) return pos_type(off_type(-1));
        char16_t* at = fText.data() + target;
        setg(at, at, at);
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::u16string fText;
};

class UnitStream : public IUnicodeStreamShim
{
public:
    explicit UnitStream(const std::u16string& text) : IUnicodeStreamShim(nullptr), fBuffer(text)
    {
        rdbuf(&fBuffer);
    }

private:
    ChunkedUnits fBuffer;
};

} // namespace

TEST(SwapStreamTest, UnicodeStreamShim)
{
    UnitStream s(u"0123456789abcdef");
    s.SetDeleteWhenReleased(false);
    char16_t first[2];
    s.read(first, 2);
    EXPECT_EQ(s.SizeOf(), 16u);
    EXPECT_EQ(s.tellg(), 0);
    char16_t all[16];
    ASSERT_TRUE(s.read(all, 16)); // crosses several refills
    EXPECT_EQ(std::u16string(all, 16), u"0123456789abcdef");
    EXPECT_FALSE(s.read(all, 1));
}

namespace {

// Bytes that can be read but not positioned, like a pipe.
class SeeklessBuffer : public std::streambuf
{
public:
    explicit SeeklessBuffer(std::string bytes) : fBytes(std::move(bytes))
    {
        setg(fBytes.data(), fBytes.data(), fBytes.data() + fBytes.size());
    }

private:
    std::string fBytes;
};

class SeeklessUnits : public std::basic_streambuf<char16_t>
{
public:
    explicit SeeklessUnits(std::u16string units) : fUnits(std::move(units))
    {
        setg(fUnits.data(), fUnits.data(), fUnits.data() + fUnits.size());
    }

private:
    std::u16string fUnits;
};

} // namespace

TEST(SwapStreamTest, SizeOfAnUnseekableStreamLeavesTheReadAlone)
{
    SeeklessBuffer bytes(std::string("\x01\x02\x03\x04\x05\x06", 6));
    std::istream in(&bytes);
    SwapIStream s(&in);
    s.SetDeleteWhenReleased(false);
    uint16_t first = 0;
    s.Get(first);
    EXPECT_EQ(first, 0x0102);
    EXPECT_EQ(s.SizeOf(), 0u);
    EXPECT_TRUE(s.StreamGood());
    uint32_t rest = 0;
    s.Get(rest);
    EXPECT_EQ(rest, 0x03040506u);
    EXPECT_FALSE(s.StreamFailed());
    // At its end the stream still answers 0 and keeps its end-of-file state.
    uint8_t beyond = 0;
    s.Get(beyond);
    EXPECT_TRUE(s.StreamFailed());
    EXPECT_EQ(s.SizeOf(), 0u);

    // A stream that can seek answers even when it stands at its end, and starts over.
    Reader r(Unhex("0102030405"));
    uint64_t tooLong = 0;
    r.stream.Get(tooLong);
    EXPECT_TRUE(r.stream.StreamFailed());
    r.stream.clear();
    char beyondEnd[8];
    r.stream.read(beyondEnd, sizeof beyondEnd);
    EXPECT_TRUE(r.stream.eof());
    r.stream.clear(std::ios_base::eofbit);
    EXPECT_EQ(r.stream.SizeOf(), 5u);
    EXPECT_TRUE(r.stream.StreamGood());
    uint8_t firstByte = 0;
    r.stream.Get(firstByte);
    EXPECT_EQ(firstByte, 1);

    SeeklessUnits units(u"abcdef");
    IUnicodeStreamShim shim(&units);
    shim.SetDeleteWhenReleased(false);
    char16_t two[2];
    shim.read(two, 2);
    EXPECT_EQ(shim.SizeOf(), 0u);
    EXPECT_TRUE(shim.good());
    char16_t next[4];
    ASSERT_TRUE(shim.read(next, 4));
    EXPECT_EQ(std::u16string(next, 4), u"cdef");
}

namespace {

// «ab» with its first unit bold: the text form, flags 01, the block length and the runs.
const char kStyledAB[] = "02c4c7"
                         "01"
                         "00000042"
                         "00000002"
                         "0000000000000001"
                         "0000000100000000"
                         "00000002"
                         "000000010000000d000000000000000c000000ff00"
                         "000000010000000d001000000100000c000000ff00";

Text BoldAB()
{
    Text t(unistring(u"ab"));
    CharacterStyle bold;
    bold.fFace = BaseCharacterStyle::kFace_Bold;
    bold.fMask = BaseCharacterStyle::Mask::kBold;
    t.SetStyle(bold, Text::kSetStyle_Apply, 0, 1);
    return t;
}

unistring UnitsOf(const TextBuffer& b)
{
    unistring out;
    b.Get(out, 0, b.GetLength());
    return out;
}

unsigned FaceAt(const Text& t, unsigned pos)
{
    CharacterStyle s;
    t.GetStyle(s, pos);
    return s.fFace;
}

} // namespace

TEST(SwapStreamTest, StyledTextAndTextBufferForms)
{
    EXPECT_EQ(Hex(Written(Text(unistring(u"ab")))), "02c4c700");
    EXPECT_EQ(Hex(Written(Text())), "0000");
    TextBuffer empty;
    EXPECT_EQ(Hex(Written(empty)), "0000");
    TextBuffer ab;
    ab.Set(u"ab", 2);
    EXPECT_EQ(Hex(Written(ab)), "02c4c700");
    EXPECT_EQ(Hex(Written(BoldAB())), kStyledAB);

    // Records of every kind in one stream, read back in turn.
    StringSwapStream s;
    s.Put(BoldAB());
    s.Put(ab);
    s.Put(unistring(u"plain"));
    s.Put(BoldAB());
    s.Put(uint16_t(0xBEEF));
    Text styled;
    s.Get(styled);
    EXPECT_EQ(UnitsOf(styled.GetBuffer()), unistring(u"ab"));
    EXPECT_EQ(FaceAt(styled, 0), unsigned(BaseCharacterStyle::kFace_Bold));
    EXPECT_EQ(FaceAt(styled, 1), 0u);
    Text fromBuffer = BoldAB();
    s.Get(fromBuffer);
    EXPECT_EQ(UnitsOf(fromBuffer.GetBuffer()), unistring(u"ab"));
    EXPECT_EQ(fromBuffer.CountCharacterStyleRuns(), 0u);
    unistring plain;
    s.Get(plain);
    EXPECT_EQ(plain, unistring(u"plain"));
    // A buffer reads a styled record and drops its runs.
    TextBuffer dropped;
    s.Get(dropped);
    EXPECT_EQ(UnitsOf(dropped), unistring(u"ab"));
    uint16_t tail = 0;
    s.Get(tail);
    EXPECT_EQ(tail, 0xBEEF);
    EXPECT_TRUE(s.SwapIStream::StreamGood());
}

TEST(SwapStreamTest, StyleBlockLongerThanItsRunsIsSkipped)
{
    // The block announces three bytes more than the runs take; both readers land after them.
    std::string record = Unhex(kStyledAB);
    record[7] = static_cast<char>(0x45);
    record += "xyz";
    record += Unhex("02c4c700");
    for (bool asText : {true, false}) {
        Reader r(record);
        if (asText) {
            Text t;
            r.stream.Get(t);
            EXPECT_EQ(FaceAt(t, 0), unsigned(BaseCharacterStyle::kFace_Bold));
        } else {
            TextBuffer b;
            r.stream.Get(b);
            EXPECT_EQ(UnitsOf(b), unistring(u"ab"));
        }
        Text next;
        r.stream.Get(next);
        EXPECT_EQ(UnitsOf(next.GetBuffer()), unistring(u"ab")) << asText;
        EXPECT_FALSE(r.stream.StreamFailed()) << asText;
    }
}

TEST(SwapStreamTest, DamagedStyledRecordsFailCleanly)
{
    StringSwapStream source;
    Text many(unistring(u"first line\rsecond \u0416\u4E00 line\rthird"));
    CharacterStyle big;
    big.fSize = 30;
    big.fMask = BaseCharacterStyle::Mask::kSize;
    many.SetStyle(big, Text::kSetStyle_Apply, 3, 12);
    source.Put(many);
    const std::string good = source.str();

    // Every truncation fails the stream and leaves the text empty, never half-read; only a
    // record that ends right after its characters is whole (a missing flags byte means none).
    const unistring chars(u"first line\rsecond \u0416\u4E00 line\rthird");
    const size_t textForm = Written(chars).size();
    for (size_t cut = 0; cut + 1 < good.size(); ++cut) {
        if (cut == textForm) {
            Reader r(good.substr(0, cut));
            Text t;
            r.stream.Get(t);
            EXPECT_FALSE(r.stream.StreamFailed());
            EXPECT_EQ(UnitsOf(t.GetBuffer()), chars);
            EXPECT_EQ(t.CountCharacterStyleRuns(), 0u);
            continue;
        }
        Reader r(good.substr(0, cut));
        Text t = BoldAB();
        r.stream.Get(t);
        EXPECT_TRUE(r.stream.StreamFailed()) << cut;
        EXPECT_EQ(t.GetLength(), 0u) << cut;
        EXPECT_EQ(t.CountCharacterStyleRuns(), 0u) << cut;
        TextBuffer b;
        b.Set(u"old", 3);
        Reader rb(good.substr(0, cut));
        rb.stream.Get(b);
        // A cut inside the style block is as damaged for a buffer, which would only skip it.
        EXPECT_TRUE(rb.stream.StreamFailed()) << cut;
        EXPECT_EQ(b.GetLength(), 0u) << cut;
    }

    // Damaged bytes: a read either fails or yields a text of at most the units the record holds.
    std::mt19937 rng(31);
    for (int i = 0; i < 400; ++i) {
        std::string bytes = good;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        Reader r(bytes);
        Text t;
        r.stream.Get(t);
        if (r.stream.StreamFailed()) {
            EXPECT_EQ(t.GetLength(), 0u) << i;
        } else {
            EXPECT_LE(t.GetLength(), 2 * bytes.size()) << i;
            for (unsigned pos = 0; pos < t.GetLength(); ++pos)
                FaceAt(t, pos);
        }
    }

    // A block length far beyond the bytes there: failed, without taking room for it.
    std::string hostile = Unhex("02c4c701ffffff00") + std::string(64, '\0');
    Reader r(hostile);
    Text t;
    r.stream.Get(t);
    EXPECT_TRUE(r.stream.StreamFailed());
    EXPECT_EQ(t.GetLength(), 0u);
}
