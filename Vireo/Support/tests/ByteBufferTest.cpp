#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Vireo/Support/UniversalPath.h"

using namespace Vireo;

namespace {

const char kTen[] = "0123456789";

// A source of 10 bytes; SizeOf may announce more than it holds.
class TenByteSource : public BufferSwapIStream
{
public:
    explicit TenByteSource(uint32_t announced = 10)
        : BufferSwapIStream(kTen, 10, false), fAnnounced(announced)
    {
    }
    uint32_t SizeOf() const override
    {
        BufferSwapIStream::SizeOf();
        return fAnnounced;
    }

private:
    uint32_t fAnnounced;
};

std::string Bytes(const char* p, unsigned n)
{
    return p ? std::string(p, n) : std::string();
}

// The bytes GetUnitPointerInternal hands out at offset for a request of count.
std::string Window(ByteBuffer& b, unsigned offset, unsigned count)
{
    const char* p = b.GetUnitPointerInternal(offset, count);
    return Bytes(p, count);
}

} // namespace

TEST(ByteBufferTest, WindowSlidesOverSource)
{
    ByteBuffer b(new TenByteSource, 4);
    EXPECT_EQ(b.GetDataSize(), 10u);
    EXPECT_EQ(b.GetWindowLength(), 0u);

    unsigned count = 8;
    const char* p = b.GetUnitPointerInternal(6, count);
    EXPECT_EQ(count, 4u); // the window's capacity, also what is left
    EXPECT_EQ(Bytes(p, count), "6789");
    EXPECT_EQ(b.GetWindowOffset(), 6u);

    count = 2;
    p = b.GetUnitPointerInternal(7, count); // inside the window: no read
    EXPECT_EQ(Bytes(p, count), "78");

    count = 100;
    p = b.GetUnitPointerInternal(1, count);
    EXPECT_EQ(Bytes(p, count), "1234");

    count = 5;
    EXPECT_EQ(b.GetUnitPointerInternal(10, count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 0;
    EXPECT_EQ(b.GetUnitPointerInternal(3, count), nullptr);
}

TEST(ByteBufferTest, SourceWithoutWindowGetsOne)
{
    ByteBuffer b(new TenByteSource, 0);
    EXPECT_EQ(b.GetWindowCapacity(), 0u);
    unsigned count = 3;
    const char* p = b.GetUnitPointerInternal(2, count);
    EXPECT_EQ(Bytes(p, count), "234");
    EXPECT_EQ(b.GetWindowCapacity(), 10u); // min(data size, 65,536)
}

TEST(ByteBufferTest, GetChecksRanges)
{
    ByteBuffer b(new TenByteSource, 4);
    char out[16] = {};
    EXPECT_EQ(b.Get(out, 8, 3).GetCode(), 14);
    EXPECT_EQ(b.Get(out, 3, 0).GetCode(), 0);
    EXPECT_EQ(b.Get(out, 0xFFFFFFF0u, 0x20).GetCode(), 14); // no wrap-around
    ASSERT_EQ(b.Get(out, 2, 7).GetCode(), 0);
    EXPECT_EQ(std::string(out, 7), "2345678");
    EXPECT_EQ(b.GetWindowLength(), 0u); // read straight from the source

    ByteBuffer mem("abcdef", 6, 0);
    ASSERT_EQ(mem.Get(out, 4, 2).GetCode(), 0);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(mem.Get(out, 4, 3).GetCode(), 14);
}

TEST(ByteBufferTest, ShortSourceLowersTheSize)
{
    {
        ByteBuffer b(new TenByteSource(20), 4);
        EXPECT_EQ(b.GetDataSize(), 20u);
        char out[20];
        // Fewer bytes than asked were there: reported, never half-filled success.
        EXPECT_EQ(b.Get(out, 5, 10).GetCode(), 14);
        EXPECT_EQ(b.GetDataSize(), 10u);
    }
    {
        ByteBuffer b(new TenByteSource(20), 4);
        unsigned count = 4;
        EXPECT_EQ(b.GetUnitPointerInternal(15, count), nullptr);
        EXPECT_LE(b.GetDataSize(), 15u);
        EXPECT_EQ(Window(b, 6, 8), "6789");
    }
    {
        ByteBuffer b(new TenByteSource(0xFFFFFFF0u), 4);
        const char* all = b.GetDataPointer();
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(b.GetDataSize(), 10u);
        EXPECT_EQ(Bytes(all, 10), kTen);
        EXPECT_LE(b.GetWindowCapacity(), 16u * 1024 * 1024);
    }
}

TEST(ByteBufferTest, LoadFromStream)
{
    {
        // A window at offset 0 is kept and the rest read after it.
        ByteBuffer b(new TenByteSource, 4);
        unsigned count = 4;
        b.GetUnitPointerInternal(0, count);
        ASSERT_EQ(b.LoadFromStream().GetCode(), 0);
        EXPECT_EQ(b.GetSource(), nullptr);
        EXPECT_EQ(b.GetWindowOffset(), 0u);
        EXPECT_EQ(Bytes(b.GetDataPointer(), b.GetDataSize()), kTen);
    }
    {
        ByteBuffer b(new TenByteSource, 4);
        unsigned count = 4;
        b.GetUnitPointerInternal(5, count);
        ASSERT_EQ(b.LoadFromStream().GetCode(), 0);
        EXPECT_EQ(Bytes(b.GetDataPointer(), b.GetDataSize()), kTen);
    }
    ByteBuffer memory("xy", 2, 0);
    EXPECT_EQ(memory.LoadFromStream().GetCode(), 0);
    ByteBuffer empty;
    EXPECT_EQ(empty.LoadFromStream().GetCode(), 0);
}

TEST(ByteBufferTest, WindowGrowth)
{
    struct Case
    {
        unsigned start, step, request, capacity, stepAfter;
    } cases[] = {
        {0, 1024, 100, 256, 1024},
        {1000, 1024, 1500, 2524, 2048},
        {1000, 1024, 5000, 5000, 4096},
        {1000, 1024, 800, 1000, 1024},
    };
    std::vector<char> fill(1000, 'q');
    for (const auto& c : cases) {
        ByteBuffer b = c.start ? ByteBuffer(fill.data(), c.start, 0) : ByteBuffer();
        ASSERT_EQ(b.GetWindowCapacity(), c.start);
        ASSERT_EQ(b.GetGrowthStep(), c.step);
        ASSERT_EQ(b.ResizeWindow(c.request, ByteBuffer::kKeep).GetCode(), 0);
        EXPECT_EQ(b.GetWindowCapacity(), c.capacity) << c.request;
        EXPECT_EQ(b.GetGrowthStep(), c.stepAfter) << c.request;
        EXPECT_EQ(b.GetDataSize(), c.start); // keep leaves the bytes
    }
    ByteBuffer b(fill.data(), 1000, 0);
    ASSERT_EQ(b.ResizeWindow(10, ByteBuffer::kDiscard).GetCode(), 0);
    EXPECT_EQ(b.GetDataSize(), 0u);
    EXPECT_EQ(b.GetWindowCapacity(), 1000u);
}

TEST(ByteBufferTest, MemoryOwnershipFlags)
{
    char* taken = static_cast<char*>(std::malloc(3));
    std::memcpy(taken, "abc", 3);
    {
        ByteBuffer b(taken, 3, ByteBuffer::kUseMemory); // freed by the buffer
        EXPECT_EQ(b.GetDataPointer(), taken);
    }
    char lent[4] = {'w', 'x', 'y', 'z'};
    {
        ByteBuffer b(lent, 4, ByteBuffer::kUseMemory | ByteBuffer::kBorrowed);
        EXPECT_TRUE(b.IsBorrowed());
        EXPECT_EQ(b.GetDataPointer(), lent);
        // Refilling a borrowed window must not write into the lender's memory.
        ByteBuffer other("12", 2, 0);
        ASSERT_EQ(b.Set(other).GetCode(), 0);
        EXPECT_FALSE(b.IsBorrowed());
        EXPECT_EQ(Bytes(b.GetDataPointer(), b.GetDataSize()), "12");
    }
    EXPECT_EQ(std::string(lent, 4), "wxyz");
    {
        ByteBuffer b(lent, 4, ByteBuffer::kUseMemory | ByteBuffer::kBorrowed);
        RefCountedObjPtr<SwapIStream> source(new TenByteSource);
        b.Reset(source, 2);
        EXPECT_EQ(Window(b, 1, 3), "123");
    }
    EXPECT_EQ(std::string(lent, 4), "wxyz");
    ByteBuffer copied(lent, 4, 0);
    lent[0] = '!';
    EXPECT_EQ(Bytes(copied.GetDataPointer(), 4), "wxyz");
}

TEST(ByteBufferTest, SetAndCopy)
{
    ByteBuffer a("hello world", 11, 0);
    EXPECT_EQ(a.Set(a, 0, 3).GetCode(), 3);
    EXPECT_EQ(a.Set(a).GetCode(), 0);
    EXPECT_EQ(a.GetDataSize(), 11u);

    ByteBuffer part;
    ASSERT_EQ(part.Set(a, 6, 5).GetCode(), 0);
    EXPECT_EQ(Bytes(part.GetDataPointer(), part.GetDataSize()), "world");
    EXPECT_EQ(part.Set(a, 8, 5).GetCode(), 14);
    EXPECT_EQ(part.GetDataSize(), 0u);

    // Copies of a stream-backed buffer share the stream, each with its own window.
    auto* source = new TenByteSource;
    ByteBuffer streamed(source, 4);
    ByteBuffer copy(streamed);
    EXPECT_EQ(copy.GetSource(), source);
    EXPECT_EQ(source->GetReferenceCount(), 2);
    EXPECT_GE(copy.GetWindowCapacity(), 4u);
    EXPECT_EQ(copy.GetDataSize(), 10u);
    EXPECT_EQ(Window(copy, 3, 4), "3456");
    EXPECT_EQ(Window(streamed, 0, 2), "01");

    ByteBuffer assigned;
    assigned = a;
    EXPECT_EQ(Bytes(assigned.GetDataPointer(), assigned.GetDataSize()), "hello world");

    ByteBuffer moved(std::move(streamed));
    EXPECT_EQ(moved.GetSource(), source);
    EXPECT_EQ(streamed.GetSource(), nullptr);
    EXPECT_EQ(streamed.GetDataSize(), 0u);
    EXPECT_EQ(Window(moved, 8, 2), "89");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetSource(), source);
    EXPECT_EQ(source->GetReferenceCount(), 2);
}

TEST(ByteBufferTest, BlobProxies)
{
    {
        unsigned char p[8] = {5, 'a', 'b', 'c', 'd', 'e', 0, 0};
        PStringProxy proxy(p, true, 8);
        EXPECT_EQ(proxy.GetSize(), 5u);
        EXPECT_FALSE(proxy.SetSize(10));
        EXPECT_EQ(p[0], 7);
        EXPECT_EQ(proxy.GetSize(), 7u);
        EXPECT_TRUE(proxy.SetPosition(7));
        EXPECT_TRUE(proxy.SetSize(2));
        EXPECT_EQ(proxy.GetPosition(), 2u);
        PStringProxy unused(p, false, 8);
        EXPECT_EQ(unused.GetSize(), 0u);
        unsigned char lying[4] = {200, 0, 0, 0};
        PStringProxy clamp(lying, true, 4);
        EXPECT_EQ(clamp.GetSize(), 3u);
    }
    {
        char block[4] = {};
        BlobProxy proxy(block, 4);
        EXPECT_FALSE(proxy.Write("123456", 6));
        EXPECT_EQ(std::string(block, 4), "1234");
        EXPECT_EQ(proxy.GetPosition(), 4u);
        EXPECT_FALSE(proxy.SetPosition(5));
        EXPECT_FALSE(proxy.Reserve(1));
        EXPECT_TRUE(proxy.SetPosition(1));
        char out[8];
        unsigned n = 8;
        proxy.Read(out, n);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(std::string(out, 3), "234");
    }
    {
        NullBlobProxy proxy;
        char out[4];
        unsigned n = 4;
        proxy.Read(out, n);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(proxy.Write("ab", 2));
    }
    {
        std::vector<char> v;
        VectorProxy<char> proxy(v);
        EXPECT_TRUE(proxy.Write("abc", 3));
        EXPECT_TRUE(proxy.Reserve(10));
        EXPECT_EQ(v.size(), 13u);
        EXPECT_EQ(proxy.GetPosition(), 3u);
        proxy.Truncate();
        EXPECT_EQ(v.size(), 3u);
        EXPECT_EQ(std::string(v.begin(), v.end()), "abc");
    }
    {
        std::string s = "xy";
        StringProxy<char> proxy(s);
        EXPECT_TRUE(proxy.SetPosition(2));
        EXPECT_TRUE(proxy.Write("z", 1));
        EXPECT_EQ(s, "xyz");
    }
}

TEST(ByteBufferTest, SetAndAppendFromProxies)
{
    std::vector<char> v = {'d', 'a', 't', 'a'};
    VectorProxy<char> proxy(v);
    proxy.SetPosition(2);
    ByteBuffer b;
    ASSERT_EQ(b.Set(proxy).GetCode(), 0); // read from the proxy's start
    EXPECT_EQ(Bytes(b.GetDataPointer(), b.GetDataSize()), "data");

    ByteBuffer streamed(new TenByteSource, 4);
    ASSERT_EQ(streamed.Append(proxy).GetCode(), 0);
    EXPECT_EQ(streamed.GetSource(), nullptr);
    EXPECT_EQ(Bytes(streamed.GetDataPointer(), streamed.GetDataSize()), "0123456789data");

    NullBlobProxy nothing;
    ASSERT_EQ(streamed.Append(nothing).GetCode(), 0);
    EXPECT_EQ(streamed.GetDataSize(), 14u);

    char lent[2] = {'L', 'M'};
    ByteBuffer borrowed(lent, 2, ByteBuffer::kUseMemory | ByteBuffer::kBorrowed);
    ASSERT_EQ(borrowed.Append(proxy).GetCode(), 0);
    EXPECT_EQ(Bytes(borrowed.GetDataPointer(), borrowed.GetDataSize()), "LMdata");
    EXPECT_EQ(std::string(lent, 2), "LM");
}

TEST(ByteBufferTest, DataProviderCallbacks)
{
    auto* copy = new ByteBuffer("provider", 8, 0);
    char out[16] = {};
    EXPECT_EQ(ByteBuffer::ProviderGetBytesAtPosition(copy, out, 3, 100), 5u);
    EXPECT_EQ(std::string(out, 5), "vider");
    EXPECT_EQ(ByteBuffer::ProviderGetBytesAtPosition(copy, out, 8, 1), 0u);
    EXPECT_EQ(ByteBuffer::ProviderGetBytesAtPosition(copy, out, -1, 1), 0u);
    ByteBuffer::ProviderReleaseInfo(copy);
}

TEST(ByteBufferTest, FileBackedBuffer)
{
    char dir[] = "/tmp/bytebufferXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/data.bin";
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content.push_back(static_cast<char>(i * 31 + 7));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    {
        UniversalPath up;
        ASSERT_TRUE(up.SetOSCommandLineFormat(path));
        ByteBuffer b(up, 65536);
        EXPECT_EQ(b.GetDataSize(), content.size());
        unsigned count = 100;
        const char* p = b.GetUnitPointerInternal(250000, count);
        ASSERT_EQ(count, 100u);
        EXPECT_EQ(std::string(p, 100), content.substr(250000, 100));
        char out[10];
        ASSERT_EQ(b.Get(out, 12345, 10).GetCode(), 0);
        EXPECT_EQ(std::string(out, 10), content.substr(12345, 10));
        const char* all = b.GetDataPointer();
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::string(all, b.GetDataSize()), content);
    }
    std::remove(path.c_str());
    rmdir(dir);
}

// Sizes asked of a fresh proxy: what it answers, where its bytes then live.
TEST(ByteBufferTest, StreamBuffProxyGrowsOnceToTheHeap)
{
    struct Case
    {
        unsigned size;
        bool accepted;
        bool onHeap;
        unsigned sizeAfter;
    };
    const Case cases[] = {
        {0, true, false, 0},      {1, true, false, 1},     {64, true, false, 64},   {65, true, true, 65},
        {1000, true, true, 1000}, {1001, false, false, 0}, {5000, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StreamBuffProxy proxy;
        EXPECT_EQ(proxy.SetSize(c.size), c.accepted);
        EXPECT_EQ(proxy.IsOnHeap(), c.onHeap);
        EXPECT_EQ(proxy.GetSize(), c.sizeAfter);
        EXPECT_EQ(proxy.GetCapacity(), c.onHeap ? 1000u : 64u);
    }
}

TEST(ByteBufferTest, StreamBuffProxyKeepsItsBytesAcrossTheMove)
{
    StreamBuffProxy proxy;
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk.push_back(static_cast<char>('a' + i % 26));

    // Written in pieces across the 64-byte edge: the inline bytes follow to the heap.
    EXPECT_TRUE(proxy.Write(chunk.data(), 60));
    EXPECT_FALSE(proxy.IsOnHeap());
    EXPECT_TRUE(proxy.Write(chunk.data() + 60, 10));
    EXPECT_TRUE(proxy.IsOnHeap());
    EXPECT_TRUE(proxy.Write(chunk.data() + 70, 930));
    EXPECT_EQ(proxy.GetSize(), 1000u);
    EXPECT_EQ(std::string(proxy.GetData(), 1000), chunk);

    // A full chunk takes nothing more; the write reports what it could not store.
    EXPECT_FALSE(proxy.Write("x", 1));
    EXPECT_EQ(proxy.GetPosition(), 1000u);
    EXPECT_FALSE(proxy.SetPosition(1001));

    // Read back through the base, then emptied for the next value without a new block.
    EXPECT_TRUE(proxy.SetPosition(990));
    char out[32];
    unsigned n = sizeof out;
    proxy.Read(out, n);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(out, 10), chunk.substr(990));
    const char* block = proxy.GetData();
    proxy.Reset();
    EXPECT_EQ(proxy.GetSize(), 0u);
    EXPECT_EQ(proxy.GetPosition(), 0u);
    EXPECT_TRUE(proxy.Write(chunk.data(), 500));
    EXPECT_EQ(proxy.GetData(), block);
    EXPECT_EQ(std::string(proxy.GetData(), 500), chunk.substr(0, 500));

    // Shrinking pulls the position back; a byte buffer copies the chunk from its start.
    EXPECT_TRUE(proxy.SetSize(20));
    EXPECT_EQ(proxy.GetPosition(), 20u);
    ByteBuffer buffer;
    EXPECT_EQ(buffer.Set(proxy).GetCode(), 0);
    EXPECT_EQ(Bytes(buffer.GetDataPointer(), buffer.GetDataSize()), chunk.substr(0, 20));
}

TEST(ByteBufferTest, StreamBuffProxyOverlongWriteFillsWhatFits)
{
    // A value longer than one chunk is refused without touching the inline bytes.
    StreamBuffProxy proxy;
    EXPECT_TRUE(proxy.Write("head", 4));
    std::string big(2000, 'z');
    EXPECT_FALSE(proxy.Write(big.data(), static_cast<unsigned>(big.size())));
    EXPECT_FALSE(proxy.IsOnHeap());
    EXPECT_EQ(proxy.GetSize(), 4u);
    EXPECT_EQ(std::string(proxy.GetData(), 4), "head");
    EXPECT_TRUE(proxy.Reserve(996));
    EXPECT_TRUE(proxy.IsOnHeap());
    EXPECT_EQ(proxy.GetSize(), 1000u);
    EXPECT_EQ(proxy.GetPosition(), 4u);
    EXPECT_EQ(std::string(proxy.GetData(), 4), "head");
    EXPECT_FALSE(proxy.Reserve(997));
}

// What a reader of the provider sees, read in pieces of the given size.
std::string ReadProvider(CGDataProviderRef provider, size_t piece)
{
    std::string all;
    std::vector<char> chunk(piece);
    for (int64_t at = 0;;) {
        size_t got = CGDataProviderGetBytesAtPosition(provider, chunk.data(), at, piece);
        if (got == 0) break;
        all.append(chunk.data(), got);
        at += static_cast<int64_t>(got);
    }
    return all;
}

TEST(ByteBufferTest, DataProviderReadsItsOwnCopy)
{
    // Memory lent by a caller: the provider keeps reading what was there when it was made.
    char lent[] = "borrowed bytes";
    ByteBuffer borrowed(lent, 14, ByteBuffer::kUseMemory | ByteBuffer::kBorrowed);
    CGDataProviderRef fromBorrowed = borrowed.CreateCGDataProvider();
    ASSERT_NE(fromBorrowed, nullptr);
    std::memset(lent, 'x', 14);
    EXPECT_EQ(CGDataProviderGetSize(fromBorrowed), 14);
    EXPECT_EQ(ReadProvider(fromBorrowed, 3), "borrowed bytes");
    char one = 0;
    EXPECT_EQ(CGDataProviderGetBytesAtPosition(fromBorrowed, &one, 14, 1), 0u);
    EXPECT_EQ(CGDataProviderGetBytesAtPosition(fromBorrowed, &one, 13, 5), 1u);
    EXPECT_EQ(one, 's');

    // A buffer over a stream shares it; the provider outlives the buffer it was made from.
    CGDataProviderRef fromStream;
    {
        ByteBuffer windowed(new TenByteSource, 4);
        EXPECT_EQ(Window(windowed, 6, 8), "6789");
        fromStream = windowed.CreateCGDataProvider();
        ASSERT_NE(fromStream, nullptr);
    }
    EXPECT_EQ(CGDataProviderGetSize(fromStream), 10);
    for (size_t piece : {1u, 3u, 10u, 64u})
        EXPECT_EQ(ReadProvider(fromStream, piece), kTen) << piece;

    // A source shorter than it announced: reads end where its bytes do.
    ByteBuffer shortSource(new TenByteSource(25), 0);
    CGDataProviderRef fromShort = shortSource.CreateCGDataProvider();
    ASSERT_NE(fromShort, nullptr);
    EXPECT_EQ(CGDataProviderGetSize(fromShort), 25);
    EXPECT_EQ(ReadProvider(fromShort, 4), kTen);

    ByteBuffer empty;
    CGDataProviderRef fromEmpty = empty.CreateCGDataProvider();
    ASSERT_NE(fromEmpty, nullptr);
    EXPECT_EQ(CGDataProviderGetSize(fromEmpty), 0);
    EXPECT_EQ(ReadProvider(fromEmpty, 4), "");

    // Releasing the providers deletes their copies (the leak checker would tell otherwise).
    CGDataProviderRelease(fromBorrowed);
    CGDataProviderRelease(fromStream);
    CGDataProviderRelease(fromShort);
    CGDataProviderRelease(fromEmpty);
}
