#include "Vireo/DBEngine/Storage/HBFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

// The file's bytes in memory; reads may be made to fail or writes to stop after a budget.
class MemoryIO : public HBFileIO
{
public:
    Bytes data;
    bool failReads = false;
    long writeBudget = -1;

    Error ReadAt(uint64_t offset, void* out, size_t count, size_t& got) override
    {
        got = 0;
        if (failReads) return Error(kHBErrPageUnreadable);
        if (offset >= data.size()) return Error();
        got = std::min<size_t>(count, data.size() - offset);
        std::memcpy(out, data.data() + offset, got);
        return Error();
    }
    Error WriteAt(uint64_t offset, const void* bytes, size_t count) override
    {
        if (writeBudget >= 0 && static_cast<long>(count) > writeBudget) return Error(28);
        if (writeBudget >= 0) writeBudget -= static_cast<long>(count);
        if (data.size() < offset + count) data.resize(offset + count);
        std::memcpy(data.data() + offset, bytes, count);
        return Error();
    }
    uint64_t GetSize() override { return data.size(); }
};


Bytes CurrentFile(unsigned char layout, uint32_t blockSize, size_t size)
{
    Bytes file(size, 0);
    std::memcpy(file.data(), kSmallBlkHeader1, 19);
    file[19] = layout;
    file[20] = static_cast<unsigned char>(blockSize >> 24);
    file[21] = static_cast<unsigned char>(blockSize >> 16);
    file[22] = static_cast<unsigned char>(blockSize >> 8);
    file[23] = static_cast<unsigned char>(blockSize);
    return file;
}

} // namespace

TEST(HBFileTest, NewFileGoldenBytes)
{
    MemoryIO io;
    HBFile file(io);
    ASSERT_FALSE(file.CreateSmallBlockHeader(true, 4096));
    ASSERT_EQ(io.data.size(), 12288u);
    const Bytes magic = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                         0x00, 0x02, 0x00, 0x02, 0xC0, 0x44, 0x41, 0x56, 0x49};
    EXPECT_EQ(Bytes(io.data.begin(), io.data.begin() + 19), magic);
    EXPECT_EQ(io.data[19], '7');
    EXPECT_EQ(Bytes(io.data.begin() + 20, io.data.begin() + 24), (Bytes{0x00, 0x00, 0x10, 0x00}));
    const std::string block2 = std::string("\0\0\0\0\0\0\0\x01\0\x1E\0\x0E\0", 13) + "DAVI2125JAN11" +
                               "\xC1\x02\x48\x08" + "Kel 12.0" + "\xC0\xC0";
    ASSERT_EQ(block2.size(), 40u);
    EXPECT_EQ(std::string(io.data.begin() + 512, io.data.begin() + 552), block2);
    for (size_t i = 24; i < 512; ++i) ASSERT_EQ(io.data[i], 0) << i;
    for (size_t i = 552; i < io.data.size(); ++i) ASSERT_EQ(io.data[i], 0) << i;
    EXPECT_EQ(io.data[2048], 0);

    file.SetHBType();
    EXPECT_EQ(file.GetHBType(), HBFile::kTypeCurrent);
    EXPECT_EQ(file.GetBlockSize(), 4096u);
    EXPECT_EQ(file.GetUsableBytes(), 4076);
    EXPECT_EQ(file.PageOffset(1), 4096u);
    EXPECT_EQ(file.PageOffset(7), 7u * 4096);
    EXPECT_EQ(file.GetLastPageNumber(), 2u);
}

TEST(HBFileTest, EncryptedHeader)
{
    MemoryIO io;
    HBFile file(io);
    HBFile::EncryptionRecord record{};
    record[0] = 2;
    record[383] = 0x5A;
    file.SetEncryptionRecord(record);
    ASSERT_FALSE(file.CreateSmallBlockHeader(true, 4096));
    EXPECT_EQ(io.data[19], 'e');
    EXPECT_EQ(io.data[48], 2);
    EXPECT_EQ(io.data[48 + 383], 0x5A);
    HBFile reopened(io);
    reopened.SetHBType();
    EXPECT_EQ(reopened.GetHBType(), HBFile::kTypeCurrent);
    EXPECT_EQ(reopened.GetUsableBytes(), 4044);
    EXPECT_EQ(reopened.GetEncryptionRecord(), record);

    // "e" with a record that is not enabled keeps the plain payload.
    io.data[48] = 0;
    HBFile plain(io);
    plain.SetHBType();
    EXPECT_EQ(plain.GetUsableBytes(), 4076);
}

TEST(HBFileTest, LayoutRecognition)
{
    struct Case {
        const char* name;
        Bytes file;
        HBFile::HBType type;
        uint32_t blockSize;
        uint64_t page1;
        int32_t usable;
    };
    std::vector<Case> cases;
    cases.push_back({"short file", Bytes(1000, 0), HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"current", CurrentFile('7', 4096, 12288), HBFile::kTypeCurrent, 4096, 4096, 4076});
    cases.push_back({"current, too short", CurrentFile('7', 4096, 12287), HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"block 8192", CurrentFile('7', 8192, 3 * 8192), HBFile::kTypeCurrent, 8192, 8192, 8172});
    cases.push_back({"block size 0", CurrentFile('7', 0, 12288), HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"block size huge", CurrentFile('7', 0x80000000u, 12288), HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"unknown layout char", CurrentFile('8', 4096, 12288), HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"old with 3", CurrentFile('3', 4096, 2 * 4096 + 2048), HBFile::kTypeOld, 4096, 2048, 4082});
    cases.push_back({"old with 3, short", CurrentFile('3', 4096, 2 * 4096 + 2047), HBFile::kTypeUnknown, 0, 0, 0});
    Bytes legacy(8192, 0);
    legacy[1] = 1;    // non-zero at 0
    legacy[6] = 1;    // 256 at 6
    legacy[11] = 2;   // 0 at 10, 2 at 11
    Bytes k1 = legacy;
    k1[3072 + 10] = 1; // 256 at 10 of the probe
    std::memcpy(&k1[3072 + 17], "DAVI3", 5);
    cases.push_back({"1024-byte blocks", k1, HBFile::kTypeOld, 1024, 2048, 1010});
    Bytes k512 = legacy;
    k512[512 + 6] = 1;
    std::memcpy(&k512[512 + 13], "DAVI2", 5);
    cases.push_back({"512-byte blocks", k512, HBFile::kTypeOld, 512, 0, 502});
    Bytes notLegacy = k512;
    notLegacy[11] = 3;
    cases.push_back({"legacy signature broken", notLegacy, HBFile::kTypeUnknown, 0, 0, 0});
    cases.push_back({"zeros", Bytes(12288, 0), HBFile::kTypeUnknown, 0, 0, 0});

    for (const Case& c : cases) {
        MemoryIO io;
        io.data = c.file;
        HBFile file(io);
        file.SetHBType();
        EXPECT_EQ(file.GetHBType(), c.type) << c.name;
        EXPECT_EQ(file.GetBlockSize(), c.blockSize) << c.name;
        EXPECT_EQ(file.GetPage1Offset(), c.page1) << c.name;
        EXPECT_EQ(file.GetUsableBytes(), c.usable) << c.name;
    }

    MemoryIO unreadable;
    unreadable.data = CurrentFile('7', 4096, 12288);
    unreadable.failReads = true;
    HBFile file(unreadable);
    file.SetHBType();
    EXPECT_EQ(file.GetHBType(), HBFile::kTypeUnknown);
}

TEST(HBFileTest, LegacyPageOffsets)
{
    MemoryIO io;
    io.data = CurrentFile('3', 4096, 3 * 4096);
    HBFile file(io);
    file.SetHBType();
    EXPECT_EQ(file.PageOffset(1), 2048u);
    EXPECT_EQ(file.PageOffset(3), 2048u + 2 * 4096);
}

TEST(HBFileTest, CleanCloseMarkerAndChangeNumber)
{
    MemoryIO io;
    HBFile file(io);
    ASSERT_FALSE(file.CreateSmallBlockHeader(true, 4096));
    const Bytes header(io.data.begin(), io.data.begin() + 1024);
    EXPECT_FALSE(file.ReadCleanCloseAndSCN());

    file.SetSCN(0x0102030405060708ull);
    ASSERT_FALSE(file.WriteCleanCloseAndSCN(true));
    EXPECT_EQ(io.data[2048], 0xAC);
    EXPECT_EQ(Bytes(io.data.begin() + 2050, io.data.begin() + 2058), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(io.data.begin(), io.data.begin() + 1024), header);

    // Marker 0 leaves the stored change number.
    file.SetSCN(99);
    ASSERT_FALSE(file.WriteCleanCloseAndSCN(false));
    EXPECT_EQ(io.data[2048], 0);
    EXPECT_EQ(io.data[2057], 8);

    struct Case {
        unsigned char marker, second;
        bool unknownIsClean;
        uint64_t before;
        bool clean;
        uint64_t after;
    } cases[] = {
        {0xAC, 0, false, 5, true, 0x0102030405060708ull},
        {0xAC, 0, false, 0x0F00000000000000ull, true, 0x0F00000000000000ull}, // never lowered
        {0xA1, 0xA8, false, 5, true, 5},
        {0xA1, 0xA9, false, 5, false, 5},
        {0xA1, 0xA9, true, 5, true, 5},
        {0x00, 0, true, 5, false, 5},
        {0x17, 0, false, 5, false, 5},
        {0x17, 0, true, 5, true, 5},
    };
    for (const Case& c : cases) {
        io.data[2048] = c.marker;
        io.data[2049] = c.second;
        HBFile probe(io);
        probe.SetSCN(c.before);
        EXPECT_EQ(probe.ReadCleanCloseAndSCN(c.unknownIsClean), c.clean) << int(c.marker);
        EXPECT_EQ(probe.GetSCN(), c.after) << int(c.marker);
    }

    // A short file reads as zeros beyond its end.
    MemoryIO tiny;
    tiny.data = Bytes(100, 0xAC);
    HBFile small(tiny);
    EXPECT_FALSE(small.ReadCleanCloseAndSCN());
}

TEST(HBFileTest, FailedWritesAreReported)
{
    for (long budget : {0L, 511L, 1023L, 4000L}) {
        MemoryIO io;
        io.writeBudget = budget;
        HBFile file(io);
        EXPECT_TRUE(file.CreateSmallBlockHeader(true, 4096)) << budget;
    }
    MemoryIO io;
    io.failReads = true;
    HBFile file(io);
    EXPECT_TRUE(file.WriteCleanCloseAndSCN(true));
    EXPECT_TRUE(io.data.empty());
}
