// The remote transaction buffer: header image, argument bytes written out by hand from the
// layout, last-in-first-out order, bounds of pops and pushes, and the obscured forms checked
// against OpenSSL's PBKDF2 directly.
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

// A transaction class with nothing to perform: the buffer is what these tests look at.
class BufferTransaction : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    void Perform() override {}
};

CRC MakeKey(uint8_t first)
{
    CRC key;
    for (int i = 0; i < 16; ++i) key.GetBytes()[i] = static_cast<uint8_t>(first + i);
    return key;
}

PasswordHash MakeHash(uint8_t first)
{
    PasswordHash hash(20);
    for (int i = 0; i < 20; ++i) hash.GetBytes()[i] = static_cast<uint8_t>(first + 3 * i);
    return hash;
}

Bytes Content(const RCTransaction& t)
{
    return Bytes(t.GetBuffer(), t.GetBuffer() + t.ContentAvailable());
}

// The arguments after the 20 header bytes.
Bytes Arguments(const RCTransaction& t)
{
    Bytes all = Content(t);
    return Bytes(all.begin() + RCTransaction::kHeaderSize, all.end());
}

// A received request: a header of session 1 followed by the given argument bytes, with room
// for a reply of 256 bytes.
struct Received
{
    explicit Received(const Bytes& arguments, RCConnection* connection = nullptr)
    {
        bytes.assign(RCTransaction::kHeaderSize, 0);
        bytes[11] = 1;
        bytes.insert(bytes.end(), arguments.begin(), arguments.end());
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        bytes.resize(256 + length, 0xEE);
        transaction = std::make_unique<BufferTransaction>(connection, static_cast<uint32_t>(bytes.size()),
                                                          bytes.data(), length, false);
    }
    Bytes bytes;
    std::unique_ptr<BufferTransaction> transaction;
};

unistring U(const char* text) { return unistring(text, Unicode::kEncoding_UTF8); }

} // namespace

TEST(RCTransactionHeader, ImageHoldsEveryFieldBigEndian)
{
    RCConnection connection(7, MakeKey(0), "peer");
    BufferTransaction t(&connection, static_cast<int8_t>(-64), 64, 0x123456789ABCull, 0x01020304u, 0x0A0B0C0Du,
                        0x11223344u);
    t.ResetCallPush();
    const Bytes expected = {0xC0, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x02,
                            0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(Content(t), expected);
    EXPECT_EQ(t.GetTransactionID(), 0x123456789ABCull);
}

TEST(RCTransactionHeader, OnlyTheLow48BitsOfTheIdTravel)
{
    BufferTransaction t(nullptr, 5, 32, 0xFFFF000000000102ull, 1, 0, 0);
    t.ResetCallPush();
    const Bytes expected = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                            0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Content(t), expected);
    EXPECT_EQ(t.GetTransactionID(), 0x102ull);
}

TEST(RCTransactionHeader, WithoutSessionIdsComeFromTheConnection)
{
    RCConnection connection(3, MakeKey(0), "peer");
    BufferTransaction first(&connection, 77, 32);
    BufferTransaction second(&connection, 77, 32);
    EXPECT_EQ(first.GetTransactionID(), 1u);
    EXPECT_EQ(second.GetTransactionID(), 2u);
    EXPECT_EQ(second.GetSessionID(), 0u);
    EXPECT_EQ(second.GetSecondsIdle(), 0u);
    EXPECT_EQ(second.GetHostFileID(), 0u);
    EXPECT_FALSE(second.ValidTransaction());
    // Each transaction holds one reference on its connection while it lives.
    EXPECT_EQ(connection.GetReferenceCount(), 2);
}

TEST(RCTransactionHeader, ConnectionReferenceLastsAsLongAsTheTransaction)
{
    RCConnection connection(3, MakeKey(0), "peer");
    {
        BufferTransaction t(&connection, 1, 32);
        EXPECT_EQ(connection.GetReferenceCount(), 1);
    }
    EXPECT_EQ(connection.GetReferenceCount(), 0);
}

TEST(RCTransactionHeader, ResetCallPushStartsTheRequestAgain)
{
    BufferTransaction t(nullptr, 9, 64, 1, 2, 3, 4);
    t.ResetCallPush();
    t.Push(uint32_t(0xDEADBEEF));
    t.SetHostFileID(0x0102);
    t.ResetCallPush();
    ASSERT_EQ(t.ContentAvailable(), 20u);
    EXPECT_EQ(t.GetBuffer()[14], 0x01);
    EXPECT_EQ(t.GetBuffer()[15], 0x02);
}

TEST(RCTransactionHeader, ReceivedBytesAreDecoded)
{
    Bytes bytes = {0xB8, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00,
                   0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x3C, 0xAA};
    BufferTransaction t(nullptr, 64, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    EXPECT_EQ(t.GetOpcode(), -72);
    EXPECT_EQ(t.GetSecondByte(), 7);
    EXPECT_EQ(t.GetTransactionID(), 0x100000002ull);
    EXPECT_EQ(t.GetSessionID(), 256u);
    EXPECT_EQ(t.GetHostFileID(), 5u);
    EXPECT_EQ(t.GetSecondsIdle(), 60u);
    EXPECT_EQ(t.ContentAvailable(), 21u);
    EXPECT_FALSE(t.OwnsBuffer());
}

TEST(RCTransactionHeader, ShortReceivedBytesDecodeAsFarAsTheyGo)
{
    Bytes bytes = {0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00};
    BufferTransaction t(nullptr, 10, bytes.data(), 10, false);
    EXPECT_EQ(t.GetOpcode(), 78);
    EXPECT_EQ(t.GetTransactionID(), 9u);
    EXPECT_EQ(t.GetSessionID(), 0u);
    // No argument area: every pop fails and nothing of the short header is taken as argument.
    uint8_t b = 0xFF;
    t.Pop(b);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(t.PopFailed());
    EXPECT_EQ(t.ContentAvailable(), 10u);
}

TEST(RCTransactionHeader, PreparedImageKeepsItsOwnSecondByte)
{
    uint8_t* image = new uint8_t[6]{0xFE, 42, 1, 2, 3, 4};
    BufferTransaction t(nullptr, 6, image);
    EXPECT_EQ(t.GetOpcode(), -2);
    EXPECT_EQ(t.GetSecondByte(), 42);
    EXPECT_EQ(t.GetSessionID(), 0u);
    EXPECT_EQ(t.ContentAvailable(), 6u);
    EXPECT_TRUE(t.OwnsBuffer());
}

// Each push on its own after the header, and the bytes it must leave there.
TEST(RCTransactionArguments, PushedBytesMatchTheLayout)
{
    struct Case
    {
        const char* name;
        std::function<void(RCTransaction&)> push;
        Bytes expected;
    };
    const unsigned char key3[] = {3, 'k', 'e', 'y'};
    const unsigned char key0[] = {0};
    const Case cases[] = {
        {"byte", [](RCTransaction& t) { t.Push(uint8_t(0x7F)); }, {0x7F}},
        {"signed byte", [](RCTransaction& t) { t.Push(int8_t(-1)); }, {0xFF}},
        {"flag true", [](RCTransaction& t) { t.Push(true); }, {0x01}},
        {"flag false", [](RCTransaction& t) { t.Push(false); }, {0x00}},
        {"int16", [](RCTransaction& t) { t.Push(int16_t(-2)); }, {0xFF, 0xFE}},
        {"uint16", [](RCTransaction& t) { t.Push(uint16_t(0xABCD)); }, {0xAB, 0xCD}},
        {"character", [](RCTransaction& t) { t.Push(char16_t(0x00E9)); }, {0x00, 0xE9}},
        {"int32", [](RCTransaction& t) { t.Push(int32_t(-2)); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"uint32", [](RCTransaction& t) { t.Push(uint32_t(0x01020304)); }, {0x01, 0x02, 0x03, 0x04}},
        {"int64", [](RCTransaction& t) { t.Push(int64_t(-1)); }, Bytes(8, 0xFF)},
        {"uint64", [](RCTransaction& t) { t.Push(uint64_t(0x0102030405060708ull)); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {"raw block", [](RCTransaction& t) { t.Push("\x01\x02\x03", 3); }, {0x01, 0x02, 0x03}},
        {"short byte string", [&](RCTransaction& t) { t.Push(key3); }, {'k', 'e', 'y', 0x03}},
        {"short byte string of count 0", [&](RCTransaction& t) { t.Push(key0); }, {0x00}},
        // The compressed form masks each byte with A5: a b c are 61 62 63 in single-byte mode.
        {"string", [](RCTransaction& t) { t.Push(U("abc")); }, {0xC4, 0xC7, 0xC6, 0x00, 0x00, 0x00, 0x03}},
        {"empty string", [](RCTransaction& t) { t.Push(U("")); }, {0x00, 0x00, 0x00, 0x00}},
        {"string with limit", [](RCTransaction& t) { t.Push(U("abc"), 2); }, {0xC4, 0xC7, 0x00, 0x00, 0x00, 0x02}},
        {"styled text", [](RCTransaction& t) { t.Push(Text(U("abc"))); }, {0xC4, 0xC7, 0xC6, 0x00, 0x00, 0x00, 0x03}},
        {"obscured empty string", [](RCTransaction& t) { t.PushEncrypt(U(""), MakeHash(1)); }, {0x00, 0x00, 0x00, 0x00}},
        {"obscured empty block", [](RCTransaction& t) { t.PushEncrypt("", 0, MakeHash(1)); }, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferTransaction t(nullptr, 1, 64, 1, 1, 0, 0);
        t.ResetCallPush();
        c.push(t);
        EXPECT_FALSE(t.PushOverflowed());
        EXPECT_EQ(Arguments(t), c.expected);
    }
}

TEST(RCTransactionArguments, PopsComeBackInReverseOrder)
{
    RCConnection connection(12, MakeKey(9), "peer");
    const PasswordHash hash = MakeHash(5);
    const unsigned char key[] = {2, 0x10, 0x20};
    const uint8_t block[] = {9, 8, 7, 6, 5};
    const unistring text = U("Grüße, Ελλάδα 日本 \xF0\x9F\x98\x80");

    BufferTransaction t(&connection, 60, 4096, 1, 1, 0, 0);
    t.ResetCallPush();
    t.Push(uint8_t(200));
    t.Push(true);
    t.Push(int16_t(-300));
    t.Push(char16_t(0x263A));
    t.Push(int32_t(-70000));
    t.Push(uint64_t(0x8000000000000001ull));
    t.Push(block, 5);
    t.Push(key);
    t.Push(text);
    t.PushEncrypt(text, hash);
    t.PushEncrypt(block, 5, hash);
    ASSERT_FALSE(t.PushOverflowed());

    const uint8_t* obscured = nullptr;
    uint16_t obscuredCount = 0;
    t.PopEncrypt(obscured, obscuredCount, hash);
    ASSERT_EQ(obscuredCount, 5);
    EXPECT_EQ(Bytes(obscured, obscured + 5), Bytes(block, block + 5));
    unistring secret;
    t.PopEncrypt(secret, hash);
    EXPECT_EQ(secret, text);
    unistring plain;
    t.Pop(plain);
    EXPECT_EQ(plain, text);
    unsigned char keyBack[256];
    t.Pop(keyBack);
    EXPECT_EQ(Bytes(keyBack, keyBack + 3), Bytes(key, key + 3));
    uint8_t blockBack[5];
    t.Pop(blockBack, 5);
    EXPECT_EQ(Bytes(blockBack, blockBack + 5), Bytes(block, block + 5));
    uint64_t u64 = 0;
    t.Pop(u64);
    EXPECT_EQ(u64, 0x8000000000000001ull);
    int32_t i32 = 0;
    t.Pop(i32);
    EXPECT_EQ(i32, -70000);
    char16_t unit = 0;
    t.Pop(unit);
    EXPECT_EQ(unit, 0x263A);
    int16_t i16 = 0;
    t.Pop(i16);
    EXPECT_EQ(i16, -300);
    bool flag = false;
    t.Pop(flag);
    EXPECT_TRUE(flag);
    uint8_t byte = 0;
    t.Pop(byte);
    EXPECT_EQ(byte, 200);

    // Everything popped: the header is left and is never popped as an argument.
    EXPECT_FALSE(t.PopFailed());
    EXPECT_EQ(t.ContentAvailable(), 20u);
    t.Pop(byte);
    EXPECT_TRUE(t.PopFailed());
    EXPECT_EQ(t.ContentAvailable(), 20u);
}

TEST(RCTransactionArguments, KeysTravelAsShortByteStrings)
{
    HBKey<255> key;
    const unsigned char sub[] = {'a', 'b'};
    key.Append(sub, 2);
    Received r({});
    r.transaction->ResetPerformPush();
    r.transaction->Push(key);
    HBKey<255> back;
    r.transaction->Pop(back);
    EXPECT_FALSE(r.transaction->PopFailed());
    EXPECT_TRUE(back == key);

    // A string longer than the destination key holds is refused, not cut or taken as another key.
    HBKey<255> longKey;
    for (int i = 0; i < 20; ++i) longKey.Append(sub, 2);
    r.transaction->ResetPerformPush();
    r.transaction->Push(longKey);
    HBKey<8> small;
    small.Append(sub, 2);
    r.transaction->Pop(small);
    EXPECT_TRUE(r.transaction->PopFailed());
    EXPECT_TRUE(small.IsEmpty());
}

// Pops from argument areas that are too short or whose counts lie: the named value, what is left
// of the argument area, and a failed pop every time.
TEST(RCTransactionArguments, ShortOrLyingArgumentsFailThePop)
{
    struct Case
    {
        const char* name;
        Bytes arguments;
        std::function<Bytes(RCTransaction&)> pop; // the value popped, as bytes
        Bytes expected;
        uint32_t argumentsLeft;
    };
    auto number32 = [](RCTransaction& t) {
        uint32_t v = 0xFFFFFFFF;
        t.Pop(v);
        return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    auto string = [](RCTransaction& t) {
        unistring s = u"stale";
        t.Pop(s);
        return Bytes(s.size(), 1);
    };
    auto key = [](RCTransaction& t) {
        unsigned char k[256];
        std::memset(k, 0xEE, sizeof k);
        t.Pop(k);
        return Bytes(k, k + 1 + k[0]);
    };
    auto block = [](RCTransaction& t) {
        uint8_t b[4];
        std::memset(b, 0xEE, sizeof b);
        t.Pop(b, 4);
        return Bytes(b, b + 4);
    };
    auto obscuredBlock = [](RCTransaction& t) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>("x");
        uint16_t n = 7;
        t.PopEncrypt(p, n, MakeHash(1));
        return Bytes{uint8_t(p == nullptr), uint8_t(n)};
    };
    const Case cases[] = {
        {"32-bit from two bytes", {0xAB, 0xCD}, number32, {0xAB, 0xCD, 0x00, 0x00}, 0},
        {"32-bit from nothing", {}, number32, {0, 0, 0, 0}, 0},
        {"byte from nothing", {}, [](RCTransaction& t) { uint8_t b = 9; t.Pop(b); return Bytes{b}; }, {0}, 0},
        {"flag from nothing", {}, [](RCTransaction& t) { bool f = true; t.Pop(f); return Bytes{uint8_t(f)}; }, {0}, 0},
        {"raw block from two bytes", {0x11, 0x22}, block, {0x11, 0x22, 0x00, 0x00}, 0},
        {"short byte string missing bytes", {0x11, 0x22, 0x05}, key, {0x05, 0x11, 0x22, 0, 0, 0}, 0},
        {"string count larger than its bytes", {0xC4, 0x00, 0x00, 0x00, 0x02}, string, {}, 0},
        {"string count of 4 GB", {0xFF, 0xFF, 0xFF, 0xFF}, string, {}, 0},
        {"string count cut short", {0x00, 0x03}, string, {}, 0},
        {"string that does not expand", {0xA5 ^ 0x0E, 0x00, 0x00, 0x00, 0x01}, string, {}, 0},
        {"obscured block count larger than its bytes", {0x01, 0x02, 0x00, 0x09}, obscuredBlock, {1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received r(c.arguments);
        EXPECT_EQ(c.pop(*r.transaction), c.expected);
        EXPECT_TRUE(r.transaction->PopFailed());
        EXPECT_EQ(r.transaction->PopError(), RCTransaction::kErrorRemoteCallFailed);
        EXPECT_EQ(r.transaction->ContentAvailable(), RCTransaction::kHeaderSize + c.argumentsLeft);
        // The header of the request is untouched by the failed pop.
        EXPECT_EQ(r.transaction->GetBuffer()[11], 1);
    }
}

TEST(RCTransactionArguments, PopPtrNeverReachesBelowTheArguments)
{
    Received r({1, 2, 3});
    EXPECT_EQ(r.transaction->PopPtr(4), nullptr);
    EXPECT_TRUE(r.transaction->PopFailed());
    Received ok({1, 2, 3});
    const uint8_t* p = ok.transaction->PopPtr(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(ok.transaction->ContentAvailable(), 21u);
    EXPECT_FALSE(ok.transaction->PopFailed());
}

TEST(RCTransactionArguments, PushesNeverPassTheCapacity)
{
    struct Case
    {
        const char* name;
        std::function<bool(RCTransaction&)> push;
    };
    const Case cases[] = {
        {"32-bit", [](RCTransaction& t) { return t.Push(uint32_t(1)); }},
        {"raw block", [](RCTransaction& t) { return t.Push("abcd", 4); }},
        {"string", [](RCTransaction& t) { return t.Push(U("abc")); }},
        {"obscured string", [](RCTransaction& t) { return t.PushEncrypt(U("a"), MakeHash(2)); }},
        {"obscured block", [](RCTransaction& t) { return t.PushEncrypt("ab", 2, MakeHash(2)); }},
        {"short byte string", [](RCTransaction& t) { const unsigned char k[] = {3, 1, 2, 3}; return t.Push(k); }},
        {"space in place", [](RCTransaction& t) { return t.PushPtr(4) != nullptr; }},
        {"counted in place", [](RCTransaction& t) { return t.PushLen(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the header and three bytes, each filled with a guard value.
        uint8_t* bytes = new uint8_t[24];
        std::memset(bytes, 0x5A, 24);
        BufferTransaction t(nullptr, 23, bytes);
        t.ResetCallPush();
        EXPECT_FALSE(c.push(t));
        EXPECT_TRUE(t.PushOverflowed());
        EXPECT_EQ(t.ContentAvailable(), 20u);
        for (int i = 20; i < 24; ++i) EXPECT_EQ(bytes[i], 0x5A);
    }
    BufferTransaction tiny(nullptr, 1, 10, 1, 1, 0, 0);
    tiny.ResetCallPush();
    EXPECT_TRUE(tiny.PushOverflowed());
    EXPECT_EQ(tiny.ContentAvailable(), 0u);

    BufferTransaction big(nullptr, 1, 70000, 1, 1, 0, 0);
    big.ResetCallPush();
    const Bytes block(65536, 1);
    EXPECT_FALSE(big.PushEncrypt(block.data(), 65536, MakeHash(2)));
    EXPECT_TRUE(big.PushOverflowed());
}

TEST(RCTransactionStrings, LimitCutsWithoutLosingTheText)
{
    struct Case
    {
        const char* name;
        unistring text;
        uint32_t limit;
    };
    const Case cases[] = {
        {"ASCII", U("abcdef"), 4},
        {"Cyrillic needs a window byte", U("Привет, мир"), 8},
        {"Han in Unicode mode", U("日本語のテキスト"), 7},
        {"a surrogate pair at the cut", U("ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 4},
        {"limit larger than the text", U("Grüße"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferTransaction t(nullptr, 1, 512, 1, 1, 0, 0);
        t.ResetCallPush();
        t.Push(c.text, c.limit);
        uint32_t count = 0;
        std::memcpy(&count, t.GetBuffer() + t.ContentAvailable() - 4, 4);
        count = __builtin_bswap32(count);
        EXPECT_LE(count, c.limit);
        EXPECT_EQ(count + 24, t.ContentAvailable());
        unistring back;
        t.Pop(back);
        EXPECT_FALSE(t.PopFailed());
        EXPECT_FALSE(back.empty());
        EXPECT_LE(back.size(), c.limit);
        EXPECT_EQ(c.text.compare(0, back.size(), back), 0) << "not a leading part of the text";
        if (!back.empty()) {
            EXPECT_FALSE(back.back() >= 0xD800 && back.back() <= 0xDBFF);
        }
    }
}

// The obscured bytes are the plain compressed bytes XORed with PBKDF2-HMAC-SHA1 of the password
// hash, salted with the connection key, one iteration (computed here with OpenSSL directly).
TEST(RCTransactionObscured, BytesAreTheKeyStreamOverThePlainForm)
{
    RCConnection connection(4, MakeKey(0x40), "peer");
    const PasswordHash hash = MakeHash(0x11);
    const unistring text = U("secret password");

    BufferTransaction plain(&connection, 80, 256, 1, 1, 0, 0);
    plain.ResetCallPush();
    plain.Push(text);
    BufferTransaction hidden(&connection, 80, 256, 1, 1, 0, 0);
    hidden.ResetCallPush();
    hidden.PushEncrypt(text, hash);

    const Bytes p = Arguments(plain), h = Arguments(hidden);
    ASSERT_EQ(p.size(), h.size());
    const size_t n = p.size() - 4;
    Bytes stream(n);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(hash.GetBytes()), 20,
                                     connection.GetConnectionKey().GetBytes(), 16, 1, static_cast<int>(n),
                                     stream.data()),
              1);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(h[i], p[i] ^ stream[i]) << i;
    // The count stays in the clear.
    EXPECT_TRUE(std::equal(p.end() - 4, p.end(), h.end() - 4));
}

TEST(RCTransactionObscured, RestoringNeedsTheSameHashAndConnectionKey)
{
    RCConnection connection(4, MakeKey(0x40), "peer");
    RCConnection otherConnection(4, MakeKey(0x41), "peer");
    const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case
    {
        const char* name;
        RCConnection* popConnection;
        PasswordHash hash;
        bool same;
    };
    const Case cases[] = {
        {"same hash and key", &connection, MakeHash(1), true},
        {"another hash", &connection, MakeHash(2), false},
        {"another connection key", &otherConnection, MakeHash(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferTransaction sender(&connection, 80, 256, 1, 1, 0, 0);
        sender.ResetCallPush();
        sender.PushEncrypt(block.data(), static_cast<uint32_t>(block.size()), MakeHash(1));
        // The receiver's copy, as the peer gets it.
        Bytes wire = Content(sender);
        BufferTransaction receiver(c.popConnection, static_cast<uint32_t>(wire.size()), wire.data(),
                                   static_cast<uint32_t>(wire.size()), false);
        const uint8_t* bytes = nullptr;
        uint16_t n = 0;
        receiver.PopEncrypt(bytes, n, c.hash);
        ASSERT_EQ(n, block.size());
        // The block is restored in place, inside the buffer.
        EXPECT_EQ(bytes, wire.data() + 20);
        EXPECT_EQ(Bytes(bytes, bytes + n) == block, c.same);
    }
}

TEST(RCTransactionStrings, StyledTextPopsItsCharacters)
{
    Received r({});
    r.transaction->ResetPerformPush();
    r.transaction->Push(U("Zeile eins\rZeile zwei"));
    Text text;
    r.transaction->Pop(text);
    EXPECT_FALSE(r.transaction->PopFailed());
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    EXPECT_EQ(units, U("Zeile eins\rZeile zwei"));
}
