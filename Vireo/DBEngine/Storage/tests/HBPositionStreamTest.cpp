// Value streams over positions on a real database file: the stored forms a byte stream and a
// text stream choose (plain up to 1,000 bytes, nodes with 4-, 8- or 12-byte headers), reading
// back through the streams and through HBPosition, seeking in bytes and in text units, the
// caller's position after Flush, and absent values; each case over the slot operations and with
// page-level locking.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "EngineTestPositions.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::K;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + i / 1000) & 0xFF);
    return s;
}

std::string Raw(HBPosition& pos, const HBAbstractKey& key, unsigned* answer = nullptr)
{
    std::string out;
    StringProxy<char> proxy(out);
    const unsigned a = pos.Get(key, proxy, true);
    if (answer != nullptr) *answer = a;
    return out;
}

std::string Header(HBPosition& pos, const HBAbstractKey& key)
{
    HBPosition node;
    if (node.GetAnchor(pos, key) != 1) return "<no node>";
    return Raw(node, HBKey<2>(KBegin));
}

std::string Be(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        out += std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    return out;
}

std::u16string ReadText(HBUnicodeIStream& in)
{
    return std::u16string(std::istreambuf_iterator<char16_t>(in), std::istreambuf_iterator<char16_t>());
}

} // namespace

// The parameter: whether the engine runs with page-level locking.
class HBPositionStreamTest : public EngineTest::OneFileFixture<::testing::TestWithParam<bool>>
{
protected:
    HBPositionStreamTest() : OneFileFixture("hbstream", "streams.qbd12") {}
};

INSTANTIATE_TEST_SUITE_P(BothAccessMethods, HBPositionStreamTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(HBPositionStreamTest, ByteStreamsStorePlainUpToAThousandBytes)
{
    HBPosition root(fFile);
    struct Case
    {
        size_t length;
        unsigned answer;
        std::string header;
    };
    const Case cases[] = {
        {0, 1, ""}, {999, 1, ""}, {1000, 1, ""}, {1001, 2, Be({1001})}, {7300, 2, Be({7300})}};
    for (const Case& c : cases) {
        const HBKey<255> key = K({"b" + std::to_string(c.length)});
        const std::string value = Pattern(c.length);
        {
            HBCharOStream out(root, key);
            out.write(value.data(), static_cast<std::streamsize>(value.size()));
        }
        unsigned answer = 0;
        Raw(root, key, &answer);
        EXPECT_EQ(answer, c.answer) << c.length;
        if (answer == 2) {
            EXPECT_EQ(Header(root, key), c.header) << c.length;
            HBPosition node;
            ASSERT_EQ(node.GetAnchor(root, key), 1u);
            HBKey<9> last;
            last.SetSerialKeyValue((c.length + 999) / 1000);
            EXPECT_EQ(Raw(node, last).size(), c.length % 1000 == 0 ? 1000 : c.length % 1000);
        }
        HBCharIStream in(root, key);
        ASSERT_TRUE(in.good()) << c.length;
        EXPECT_EQ(in.SizeOf(), c.length);
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(back, value) << c.length;
        // The position reads the same bytes.
        std::string viaPosition;
        StringProxy<char> proxy(viaPosition);
        root.Get(key, proxy, false);
        EXPECT_EQ(viaPosition, value) << c.length;
    }
    // A shorter value over a longer one leaves nothing of the old chunks.
    {
        HBCharOStream out(fFile, K({"b7300"}));
        out << std::string(1500, 'n');
    }
    HBCharIStream in(fFile, K({"b7300"}));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              std::string(1500, 'n'));
    HBCharIStream absent(fFile, K({"absent"}));
    EXPECT_TRUE(absent.fail());

    // A plain entry longer than 1,000 bytes (stored by a slot directly) is read whole.
    std::string wide = Pattern(3000);
    BlobProxy proxy(wide.data(), 3000);
    ASSERT_TRUE(root.GetSlot().S_Put(K({"wide"}), 3000, proxy, false));
    HBCharIStream whole(root, K({"wide"}));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>()), wide);
}

TEST_P(HBPositionStreamTest, TextStreamsChooseTheirHeader)
{
    HBPosition root(fFile);
    std::u16string greek;
    for (int i = 0; i < 700; ++i)
        greek.push_back(static_cast<char16_t>(0x3B1 + i % 24));
    greek.insert(300, u"\u65E5\u672C");
    struct Case
    {
        std::u16string text;
        unsigned answer;
        size_t headerLength;
    };
    const Case cases[] = {
        {u"abc", 1, 0}, {u"a\nb", 2, 4},         {std::u16string(1200, u'z'), 2, 12},
        {greek, 2, 8},  {u"x\U0001F600y", 2, 8}, {u"", 1, 0},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        const HBKey<255> key = K({"t" + std::to_string(n++)});
        {
            HBUnicodeOStream out(root, key);
            out.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
        }
        unsigned answer = 0;
        const std::string raw = Raw(root, key, &answer);
        EXPECT_EQ(answer, c.answer) << n;
        if (answer == 1) {
            EXPECT_EQ(raw.size(), c.text.size()) << n;
        } else {
            const std::string header = Header(root, key);
            ASSERT_EQ(header.size(), c.headerLength) << n;
            if (c.headerLength >= 8) {
                EXPECT_EQ(header.substr(4, 4), Be({static_cast<uint32_t>(c.text.size())})) << n;
            }
        }
        HBUnicodeIStream in(root, key);
        EXPECT_EQ(in.SizeOf(), c.text.size()) << n;
        EXPECT_TRUE(in.CheckStream()) << n;
        EXPECT_EQ(ReadText(in), c.text) << n;
        // The position's own text form reads it, and writes what the stream reads.
        unistring viaPosition;
        EXPECT_EQ(root.Get(key, viaPosition), 1u);
        EXPECT_EQ(std::u16string(viaPosition), c.text) << n;
        const HBKey<255> other = K({"p" + std::to_string(n)});
        root.Put(other, unistring(c.text));
        EXPECT_EQ(Raw(root, other), raw) << "the same stored bytes, " << n;
        if (answer == 2) {
            EXPECT_EQ(Header(root, other), Header(root, key)) << n;
        }
    }
    // Byte length and character count differ for a text whose SCSU form is longer.
    HBCharIStream bytes(root, K({"t3"}));
    HBUnicodeIStream text(root, K({"t3"}));
    EXPECT_NE(bytes.SizeOf(), text.SizeOf());
    HBUnicodeIStream absent(root, K({"absent"}));
    EXPECT_TRUE(absent.fail());
}

TEST_P(HBPositionStreamTest, SeekingInBytesAndInTextUnits)
{
    HBPosition root(fFile);
    const std::string value = Pattern(7300);
    {
        HBCharOStream out(root, K({"v"}));
        out << value;
    }
    HBCharIStream in(root, K({"v"}));
    struct Seek
    {
        std::streamoff offset;
        std::ios_base::seekdir dir;
        std::streamoff expected; // -1 for a failed seek
    };
    const Seek seeks[] = {
        {4500, std::ios_base::beg, 4500}, // after reading into chunk 5 below
        {2100, std::ios_base::beg, 2100}, // back to chunk 3
        {-5, std::ios_base::end, 7295},   {10, std::ios_base::cur, -1} /* past the end */,
        {0, std::ios_base::beg, 0},       {999, std::ios_base::beg, 999},
        {1000, std::ios_base::beg, 1000}, {7300, std::ios_base::beg, 7300},
    };
    char byte = 0;
    in.seekg(4100);
    ASSERT_TRUE(in.get(byte));
    EXPECT_EQ(byte, value[4100]);
    for (const Seek& s : seeks) {
        in.clear();
        const std::streampos at = in.seekg(s.offset, s.dir).tellg();
        if (s.expected < 0) {
            EXPECT_EQ(at, std::streampos(-1));
            continue;
        }
        EXPECT_EQ(at, std::streampos(s.expected)) << s.offset;
        if (s.expected == static_cast<std::streamoff>(value.size())) {
            EXPECT_FALSE(in.get(byte)) << "the end gives end of stream";
        } else {
            ASSERT_TRUE(in.get(byte)) << s.expected;
            EXPECT_EQ(byte, value[static_cast<size_t>(s.expected)]) << s.expected;
        }
    }

    std::u16string text;
    for (int i = 0; i < 3000; ++i)
        text.push_back(static_cast<char16_t>(i % 7 == 0 ? 0x4E00 + i : u'a' + i % 26));
    {
        HBUnicodeOStream out(root, K({"text"}));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    HBUnicodeIStream units(root, K({"text"}));
    for (std::streamoff target : {2500, 10, 0, 2999, 1234}) {
        units.clear();
        EXPECT_EQ(units.seekg(target).tellg(), std::streampos(target));
        char16_t unit = 0;
        ASSERT_TRUE(units.get(unit)) << target;
        EXPECT_EQ(unit, text[static_cast<size_t>(target)]) << target;
    }
    units.clear();
    EXPECT_EQ(units.seekg(0, std::ios_base::end).tellg(), std::streampos(3000));
    char16_t unit = 0;
    EXPECT_FALSE(units.get(unit));
}

TEST_P(HBPositionStreamTest, FlushPutsTheCallersPositionBack)
{
    HBPosition root(fFile);
    HBPosition caller(fFile, K({"here"}));
    HBKey<255> path;
    {
        HBCharOStream out(&caller, K({"deep", "value"}));
        out << std::string(2500, 'f');
        out.Flush();
        caller.GetAnchorPath(path);
        EXPECT_EQ(path, K({"here"}));
    }
    {
        HBCharOStream out(&caller, K({"other"}));
        out << std::string(2500, 'g');
    }
    caller.GetAnchorPath(path);
    EXPECT_EQ(path, K({"here", "other"})) << "destroyed only: still inside the node";
    HBCharIStream check(root, K({"here", "deep", "value"}));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>()),
              std::string(2500, 'f'));
    // A short value flushed plain does not move the caller's position.
    HBPosition second(fFile, K({"here"}));
    {
        HBCharOStream out(&second, K({"small"}));
        out << "s";
        out.Flush();
    }
    second.GetAnchorPath(path);
    EXPECT_EQ(path, K({"here"}));
    EXPECT_EQ(Raw(second, K({"small"})), "s");
}

// A long value whose chunks do not add up to its header is damage, read through a position or a
// stream: the answer is nothing (or a bad stream), never the value padded with zeros, and the file
// closes as for any damaged page. Chunks past the header's length are left unread as before.
TEST_P(HBPositionStreamTest, DamagedChunksAreReportedNeverPadded)
{
    enum Harm { kDropChunk, kShortenChunk, kChunkBecomesNode, kDropAll, kExtraChunk };
    struct Case
    {
        const char* name;
        Harm harm;
        uint64_t chunk;
        bool damaged;
    };
    const Case cases[] = {
        {"last chunk missing", kDropChunk, 3, true},    {"middle chunk missing", kDropChunk, 2, true},
        {"first chunk missing", kDropChunk, 1, true},   {"short middle chunk", kShortenChunk, 2, true},
        {"short last chunk", kShortenChunk, 3, true},   {"chunk is a node", kChunkBecomesNode, 2, true},
        {"no chunk at all", kDropAll, 0, true},         {"chunk past the end", kExtraChunk, 4, false},
    };
    const std::string value = Pattern(3000);
    const HBKey<255> key = K({"long"});
    int n = 0;
    for (const Case& c : cases) {
        // One file read through a position, one through a stream: a damaged read closes its file.
        for (const bool viaStream : {false, true}) {
            HBFile& file = MakeFile("damaged" + std::to_string(n++) + ".qbd12");
            HBPosition root(&file);
            root.Put(key, value.data(), static_cast<unsigned>(value.size()));
            HBPosition node;
            ASSERT_EQ(node.GetAnchor(root, key), 1u) << c.name;
            HBKey<9> chunk;
            chunk.SetSerialKeyValue(c.chunk);
            switch (c.harm) {
            case kDropChunk: ASSERT_TRUE(node.Delete(chunk)) << c.name; break;
            case kShortenChunk: node.Put(chunk, value.data(), 500); break;
            case kChunkBecomesNode:
                ASSERT_TRUE(node.Delete(chunk)) << c.name;
                node.PutNode(chunk);
                break;
            case kDropAll:
                for (uint64_t i = 1; i <= 3; ++i) {
                    chunk.SetSerialKeyValue(i);
                    ASSERT_TRUE(node.Delete(chunk)) << c.name;
                }
                break;
            case kExtraChunk: node.Put(chunk, "tail", 4); break;
            }
            if (viaStream) {
                HBCharIStream in(root, key);
                const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(in.bad(), c.damaged) << c.name;
                EXPECT_EQ(in.Buffer().IsDamaged(), c.damaged) << c.name;
                if (!c.damaged) {
                    EXPECT_EQ(back, value) << c.name;
                }
            } else {
                std::vector<char> buffer(4000, 'x');
                unsigned size = 1;
                const unsigned answer = root.Get(key, buffer.data(), size, 4000);
                EXPECT_EQ(answer, c.damaged ? HBPosition::kAbsent : HBPosition::kNode) << c.name;
                EXPECT_EQ(size, c.damaged ? 0u : 3000u) << c.name;
                if (!c.damaged) {
                    EXPECT_EQ(std::string(buffer.data(), 3000), value) << c.name;
                }
            }
            EXPECT_EQ(file.IsForceClosed(), c.damaged) << c.name << (viaStream ? " (stream)" : "");
        }
    }
}
