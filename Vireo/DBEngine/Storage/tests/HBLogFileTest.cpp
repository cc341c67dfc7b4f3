// The redo log: its stored bytes byte for byte, the 64 KB pieces, short and failing writes
// (through a write seam), and container-file records with their copies.
#include "Vireo/DBEngine/Storage/HBLogFile.h"
#include "Vireo/Support/DateTime.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Vireo;
using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

struct TempFolder : EngineTest::TempFolder {
    TempFolder() : EngineTest::TempFolder("hblogfile") {}
};

using EngineTest::PathOf;

std::string UTF8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

Bytes ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Big-endian writer of the expected bytes, independent of the code under test.
void BE(Bytes& out, uint64_t v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t ReadBE(const Bytes& b, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes StoredRecord(uint64_t scn, uint32_t value, uint16_t type, const Bytes& data)
{
    Bytes out;
    BE(out, scn, 8);
    BE(out, value, 4);
    BE(out, data.size(), 2);
    BE(out, type, 2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

constexpr uint64_t kMaxTestLogBytes = 8u << 20;

// A log whose writes go through a test hook: it may cut a write short or fail it.
class SeamLog : public HBLogFile
{
public:
    using HBLogFile::HBLogFile;
    // Given offset and count: how many bytes to write (the rest is a short write), or -1 to fail.
    std::function<int64_t(uint64_t offset, uint32_t count)> plan;
    int writes = 0;

protected:
    Error WriteAt(uint64_t offset, const void* bytes, uint32_t count, uint32_t& written) override
    {
        ++writes;
        // No test log grows past a few MB, whatever its plan says.
        if (offset + count > kMaxTestLogBytes) {
            written = 0;
            return Error(20407);
        }
        const int64_t allowed = plan ? plan(offset, count) : count;
        if (allowed < 0) {
            written = 0;
            return Error(20407);
        }
        return HBLogFile::WriteAt(offset, bytes, static_cast<uint32_t>(std::min<int64_t>(allowed, count)),
                                  written);
    }
};

template <class Log> void OpenNew(Log& log)
{
    ASSERT_FALSE(log.PlatformCreate());
    ASSERT_FALSE(log.Open(File::kPermission_ReadWrite));
}

} // namespace

TEST(HBLogFileTest, StoredBytesFollowTheLayout)
{
    TempFolder folder;
    const std::string file = folder / "a.log";
    HBLogFile log(PathOf(file));
    OpenNew(log);
    uint8_t block[HBLogFile::kHeaderBlockSize];
    for (unsigned i = 0; i < sizeof block; ++i)
        block[i] = static_cast<uint8_t>(0x80 + i);
    log.SetHeaderBlock(block);
    log.SetSecondNumber(0x0102030405060708ull);
    log.SetThirdNumber(0x1112131415161718ull);
    log.SetSmallNumber(0xABCD);
    ASSERT_FALSE(log.UpdateHeaderToFile());

    const Bytes page = Pattern(2100, 3), big = Pattern(5000, 9);
    ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(0x0A0B0C0D0E0F1011ull, 7, page.data(), 2100)));
    ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(HBLogRecord::kTypePagedEOF, 12, 5)));
    ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(0x20ull, 3, big.data(), 5000)));
    EXPECT_EQ(log.GetRecordCount(), 3u);
    EXPECT_EQ(log.GetHighestSCN(), 0x0A0B0C0D0E0F1011ull);
    const auto before = static_cast<uint64_t>(DateTime::NowAsMicroSecSinceEpoch());
    ASSERT_FALSE(log.Close(true));
    const auto after = static_cast<uint64_t>(DateTime::NowAsMicroSecSinceEpoch());

    const Bytes stored = ReadAll(file);
    ASSERT_EQ(stored.size(), 176u + 2116 + 16 + 4112) << "2,100 bytes give 2,116; 4,096 give 4,112";
    Bytes expected(block, block + sizeof block);
    BE(expected, 0x0A0B0C0D0E0F1011ull, 8);
    BE(expected, 0x0102030405060708ull, 8);
    BE(expected, 3, 4);
    BE(expected, 1, 4);
    BE(expected, 0x1112131415161718ull, 8);
    const uint64_t closeTime = ReadBE(stored, 160, 8);
    EXPECT_GE(closeTime, before);
    EXPECT_LE(closeTime, after);
    BE(expected, closeTime, 8);
    BE(expected, 0xABCD, 2);
    expected.insert(expected.end(), 6, 0);
    const Bytes rec1 = StoredRecord(0x0A0B0C0D0E0F1011ull, 7, 1, page);
    const Bytes rec2 = StoredRecord(5, 12, 4, {});
    const Bytes rec3 = StoredRecord(0x20, 3, 1, Bytes(big.begin(), big.begin() + 4096));
    for (const Bytes* r : {&rec1, &rec2, &rec3})
        expected.insert(expected.end(), r->begin(), r->end());
    EXPECT_EQ(stored, expected);

    // Read back with the bounds-checked reader.
    auto back = HBLogRecord::FromDisk(stored.data() + 176, stored.size() - 176);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSCN(), 0x0A0B0C0D0E0F1011ull);
    EXPECT_EQ(back->GetDataLength(), 2100u);
    EXPECT_EQ(HBLogRecord::FromDisk(stored.data() + 176, 2115), nullptr) << "one byte short";
    Bytes claims = StoredRecord(1, 1, 1, {});
    claims[12] = 0x10, claims[13] = 0x01; // 4,097 bytes of data
    claims.resize(16 + 4097);
    EXPECT_EQ(HBLogRecord::FromDisk(claims.data(), claims.size()), nullptr);
}

TEST(HBLogFileTest, WrittenInPiecesEndingOn64KBBoundaries)
{
    TempFolder folder;
    const std::string file = folder / "b.log";
    HBLogFile log(PathOf(file));
    OpenNew(log);
    // 17 records of 4,100 stored bytes and one of 300: 70,000 bytes after offset 176.
    Bytes all;
    for (int i = 0; i < 18; ++i) {
        const Bytes data = Pattern(i < 17 ? 4084 : 284, static_cast<uint8_t>(i));
        ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(100u + i, i, data.data(), data.size())));
        const Bytes r = StoredRecord(100u + i, static_cast<uint32_t>(i), 1, data);
        all.insert(all.end(), r.begin(), r.end());
    }
    ASSERT_EQ(all.size(), 70000u);
    EXPECT_EQ(std::filesystem::file_size(file), 65536u);
    EXPECT_EQ(log.GetBufferedBytes(), 4640u);
    EXPECT_EQ(log.GetWritePosition(), 65536u);
    ASSERT_FALSE(log.Close(false));
    const Bytes stored = ReadAll(file);
    ASSERT_EQ(stored.size(), 70176u);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), stored.begin() + 176));
    EXPECT_EQ(ReadBE(stored, 144, 4), 18u);
    EXPECT_EQ(ReadBE(stored, 148, 4), 0u) << "closed, but not cleanly";
    EXPECT_EQ(ReadBE(stored, 128, 8), 117u);
}

TEST(HBLogFileTest, ShortWritesGoOnWhereTheyStopped)
{
    TempFolder folder;
    SeamLog log(PathOf(folder / "c.log"));
    OpenNew(log);
    log.plan = [](uint64_t, uint32_t count) { return std::min<int64_t>(count, 1000); };
    Bytes all;
    for (int i = 0; i < 40; ++i) {
        const Bytes data = Pattern(static_cast<size_t>(1000 + i * 77), static_cast<uint8_t>(i));
        ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(i, i, data.data(), data.size())));
        const Bytes r = StoredRecord(static_cast<uint64_t>(i), static_cast<uint32_t>(i), 1, data);
        all.insert(all.end(), r.begin(), r.end());
    }
    // Whole pieces are written, in short steps, and none passes a 64 KB boundary.
    EXPECT_EQ(log.GetWritePosition() % 65536, 0u);
    // Close writes the tail in one step: a short write there is an error.
    log.plan = nullptr;
    ASSERT_FALSE(log.Close(true));
    const Bytes stored = ReadAll(folder / "c.log");
    ASSERT_EQ(stored.size(), 176 + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), stored.begin() + 176));
    EXPECT_EQ(ReadBE(stored, 144, 4), 40u);
}

TEST(HBLogFileTest, AFailedWriteMarksTheLogFailed)
{
    struct Case
    {
        const char* name;
        uint64_t failFrom; // writes at or beyond this offset fail
        uint32_t recordsBeforeFailure;
    } cases[] = {
        {"first piece", 0, 15},      // 15 x 4,100 = 61,500: the 16th reaches the boundary
        {"second piece", 65536, 31}, // the second boundary is reached by the 32nd record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string file = folder / "d.log";
        SeamLog log(PathOf(file));
        OpenNew(log);
        ASSERT_FALSE(log.UpdateHeaderToFile()); // what the creator wrote: no records, not clean
        const Bytes header = ReadAll(file);
        log.plan = [&](uint64_t offset, uint32_t count) -> int64_t {
            return offset >= c.failFrom && offset != 0 ? int64_t(-1) : int64_t(count);
        };
        const Bytes data = Pattern(4084, 1);
        uint32_t added = 0;
        while (added < 100 &&
               log.AddNewRecord(std::make_unique<HBLogRecord>(added + 1, 0, data.data(), data.size())))
            ++added;
        EXPECT_EQ(added, c.recordsBeforeFailure);
        EXPECT_TRUE(log.HasFailed());
        EXPECT_EQ(log.GetRecordCount(), added) << "the failed record is not counted";
        EXPECT_EQ(log.GetHighestSCN(), added);
        // Later records are refused, and not counted either.
        EXPECT_FALSE(log.AddNewRecord(std::make_unique<HBLogRecord>(HBLogRecord::kTypePagedEOF, 3, 999)));
        EXPECT_EQ(log.GetRecordCount(), added);
        EXPECT_EQ(log.GetHighestSCN(), added);
        EXPECT_LT(log.GetBufferedBytes(), 65536u);
        EXPECT_EQ(log.UpdateHeaderToFile().GetCode(), 20407) << "no header may count the lost records";
        const Error closed = log.Close(true);
        EXPECT_EQ(closed.GetCode(), 20407);
        const Bytes stored = ReadAll(file);
        ASSERT_GE(stored.size(), 176u);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), stored.begin())) << "the stored header is kept";
        EXPECT_EQ(ReadBE(stored, 148, 4), 0u);
    }
}

TEST(HBLogFileTest, ShortOrFailedWritesOnClose)
{
    TempFolder folder;
    const std::string file = folder / "e.log";
    SeamLog log(PathOf(file));
    OpenNew(log);
    ASSERT_FALSE(log.UpdateHeaderToFile());
    const Bytes data = Pattern(100, 2);
    ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(9, 0, data.data(), data.size())));
    log.plan = [](uint64_t offset, uint32_t count) { return int64_t(offset == 0 ? count : count / 2); };
    EXPECT_EQ(log.Close(true).GetCode(), HBLogFile::kShortWriteError);
    const Bytes stored = ReadAll(file);
    EXPECT_EQ(ReadBE(stored, 144, 4), 0u) << "the header is not rewritten";
    EXPECT_EQ(ReadBE(stored, 148, 4), 0u);

    // A short header write is -1.
    SeamLog header(PathOf(folder / "f.log"));
    OpenNew(header);
    header.plan = [](uint64_t, uint32_t count) { return int64_t(count) - 1; };
    EXPECT_EQ(header.UpdateHeaderToFile().GetCode(), Error(-1).GetCode());
    header.plan = nullptr;
    EXPECT_FALSE(header.Close(false));
}

TEST(HBLogFileTest, RecordsInDiskFormatAreWrittenTheSame)
{
    const Bytes data = Pattern(10, 5);
    HBLogRecord record(0x1122334455667788ull, 0xA1B2C3D4, data.data(), 10);
    Bytes plain(record.GetStoredSize());
    record.ToDisk(plain.data());
    HBLogRecord::DiskFmtSwap(record);
    EXPECT_TRUE(record.IsInDiskFormat());
    EXPECT_EQ(record.GetSCN(), 0x1122334455667788ull);
    EXPECT_EQ(record.GetValue(), 0xA1B2C3D4u);
    EXPECT_EQ(record.GetDataLength(), 10u);
    EXPECT_EQ(record.GetType(), 1u);
    Bytes swapped(record.GetStoredSize());
    record.ToDisk(swapped.data());
    EXPECT_EQ(swapped, plain);
    EXPECT_EQ(plain, StoredRecord(0x1122334455667788ull, 0xA1B2C3D4, 1, data));
    HBLogRecord::DiskFmtSwap(record);
    EXPECT_FALSE(record.IsInDiskFormat());
}

TEST(HBLogFileTest, ContainerRecordTexts)
{
    HBLogRecord record(77, u"/Volumes/Store/", u"db/", u"Secure/", u"sub/photo.jpg",
                       HBLogRecord::kTypeRemoteStore);
    unistring texts[5];
    ASSERT_TRUE(record.GetRemoteContainerFileInfo(texts));
    EXPECT_EQ(texts[0], u"/Volumes/Store/");
    EXPECT_EQ(texts[1], u"db/");
    EXPECT_EQ(texts[2], u"Secure/");
    EXPECT_EQ(texts[3], u"sub/photo.jpg");
    // A hexadecimal identifier, "_", and only the base name of text 4.
    ASSERT_GT(texts[4].size(), 10u);
    const size_t underscore = texts[4].find(u'_');
    ASSERT_NE(underscore, unistring::npos);
    EXPECT_EQ(texts[4].substr(underscore + 1), u"photo.jpg");
    for (size_t i = 0; i < underscore; ++i)
        EXPECT_TRUE(texts[4][i] < 128 && std::isxdigit(static_cast<int>(texts[4][i]))) << i;
    // The data is the five UTF-8 texts, each ended by a zero byte.
    const std::string joined = "/Volumes/Store/\0db/\0Secure/\0sub/photo.jpg\0"s;
    ASSERT_GE(record.GetDataLength(), joined.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.GetData()), joined.size()), joined);
    EXPECT_EQ(record.GetData()[record.GetDataLength() - 1], 0);

    // Non-ASCII texts round-trip.
    HBLogRecord accents(1, u"/D\u00E9p\u00F4t/", u"\u65E5\u672C/", u"", u"x.png",
                        HBLogRecord::kTypeRemoteDelete);
    ASSERT_TRUE(accents.GetRemoteContainerFileInfo(texts));
    EXPECT_EQ(texts[0], u"/D\u00E9p\u00F4t/");
    EXPECT_EQ(texts[1], u"\u65E5\u672C/");
    EXPECT_EQ(texts[2], u"");

    // Not a container record; texts that do not fit; a text without its zero byte.
    const Bytes page = Pattern(16, 1);
    EXPECT_FALSE(HBLogRecord(1, 2, page.data(), 16).GetRemoteContainerFileInfo(texts));
    EXPECT_FALSE(HBLogRecord(HBLogRecord::kTypePagedEOF, 2, 3).GetRemoteContainerFileInfo(texts));
    HBLogRecord tooLong(1, unistring(std::u16string(5000, u'r')), u"a", u"b", u"c",
                        HBLogRecord::kTypeRemoteStore);
    EXPECT_EQ(tooLong.GetDataLength(), 0u);
    EXPECT_FALSE(tooLong.GetRemoteContainerFileInfo(texts));
    HBLogRecord fourFit(1, unistring(std::u16string(4080, u'r')), u"a", u"b", u"c",
                        HBLogRecord::kTypeRemoteStore);
    EXPECT_EQ(fourFit.GetDataLength(), 4081u + 2 + 2 + 2) << "the unique name no longer fits";
    EXPECT_FALSE(fourFit.GetRemoteContainerFileInfo(texts));
    Bytes damaged = StoredRecord(1, 0, 2, {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e'});
    auto unterminated = HBLogRecord::FromDisk(damaged.data(), damaged.size());
    ASSERT_NE(unterminated, nullptr);
    EXPECT_FALSE(unterminated->GetRemoteContainerFileInfo(texts));
    Bytes badUTF8 = StoredRecord(1, 0, 3, {'a', 0, 0xC3, 0, 'c', 0, 'd', 0, 'e', 0});
    EXPECT_FALSE(HBLogRecord::FromDisk(badUTF8.data(), badUTF8.size())->GetRemoteContainerFileInfo(texts));
}

TEST(HBLogFileTest, ContainerFilesAreCopiedUnderAPlainName)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "store/db");
    {
        std::ofstream(folder / "store/db/photo.jpg") << "JPEGDATA";
    }
    HBLogFile log(PathOf(folder / "g.log"));
    OpenNew(log);
    log.SetContainerFolder(PathOf(folder / "containers", true));
    const unistring root(folder.path + "/", Unicode::kEncoding_UTF8);

    ASSERT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(5, root, u"store/", u"db/", u"photo.jpg",
                                                               HBLogRecord::kTypeRemoteStore)));
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "containers"))
        copies.push_back(entry.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].substr(copies[0].find('_')), "_photo.jpg");
    EXPECT_EQ(ReadAll(folder / "containers/" + copies[0]), (Bytes{'J', 'P', 'E', 'G', 'D', 'A', 'T', 'A'}));
    EXPECT_EQ(log.GetRecordCount(), 1u);

    // A missing source: the record is neither written nor counted.
    const uint64_t buffered = log.GetBufferedBytes();
    EXPECT_FALSE(log.AddNewRecord(std::make_unique<HBLogRecord>(9, root, u"store/", u"db/", u"gone.jpg",
                                                                HBLogRecord::kTypeRemoteStore)));
    EXPECT_EQ(log.GetRecordCount(), 1u);
    EXPECT_EQ(log.GetHighestSCN(), 5u);
    EXPECT_EQ(log.GetBufferedBytes(), buffered);
    EXPECT_FALSE(log.HasFailed()) << "a missing container file does not fail the log";
    // Deletions copy nothing.
    EXPECT_TRUE(log.AddNewRecord(std::make_unique<HBLogRecord>(10, root, u"store/", u"db/", u"gone.jpg",
                                                               HBLogRecord::kTypeRemoteDelete)));

    // A record read from elsewhere whose unique name leaves the folder is refused.
    const std::string rootText = folder.path + "/";
    for (const std::string name : {"../escape.jpg", "..", "a/b.jpg", "x..y"}) {
        SCOPED_TRACE(name);
        Bytes data(rootText.begin(), rootText.end());
        for (const char* part : {"store/", "db/", "photo.jpg"}) {
            data.push_back(0);
            data.insert(data.end(), part, part + std::strlen(part));
        }
        data.push_back(0);
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
        const Bytes stored = StoredRecord(3, 0, 2, data);
        auto hostile = HBLogRecord::FromDisk(stored.data(), stored.size());
        ASSERT_NE(hostile, nullptr);
        unistring texts[5];
        ASSERT_TRUE(hostile->GetRemoteContainerFileInfo(texts));
        EXPECT_FALSE(log.CopyRemoteContainerFile(*hostile));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "escape.jpg"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "containers"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(log.Close(true));
}

TEST(HBLogFileTest, PlainFileNames)
{
    struct Case
    {
        std::u16string name;
        bool plain;
    } cases[] = {
        {u"0A1B_photo.jpg", true},
        {u"a.b.c", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"a..b", false},
        {u"a/b", false},
        {u"/abs", false},
        {std::u16string(u"a\0b", 3), false},
        {u"a\uE000b", false},
        {u"\uE001", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HBLogFile::IsPlainFileName(unistring(c.name)), c.plain);
}

TEST(HBLogFileTest, HookTakesOverTheCopy)
{
    TempFolder folder;
    {
        std::ofstream(folder / "src.bin") << "x";
    }
    HBLogFile log(PathOf(folder / "h.log"));
    OpenNew(log);
    log.SetContainerFolder(PathOf(folder / "containers", true));
    static std::vector<std::string> calls;
    calls.clear();
    HBLogFile::sProcessRemoteContainerFileForFileBox = [](Error&, const UniversalPath& logPath,
                                                          const UniversalPath& source, uint64_t scn) {
        calls.push_back(UTF8(logPath.GetCommandLineFormat()) + "|" + UTF8(source.GetCommandLineFormat()) +
                        "|" + std::to_string(scn));
        return scn != 13;
    };
    const unistring root(folder.path + "/", Unicode::kEncoding_UTF8);
    EXPECT_TRUE(log.AddNewRecord(
        std::make_unique<HBLogRecord>(12, root, u"", u"", u"src.bin", HBLogRecord::kTypeRemoteStore)));
    EXPECT_FALSE(log.AddNewRecord(
        std::make_unique<HBLogRecord>(13, root, u"", u"", u"src.bin", HBLogRecord::kTypeRemoteStore)));
    HBLogFile::sProcessRemoteContainerFileForFileBox = nullptr;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], folder / "h.log" + "|" + folder / "src.bin" + "|12");
    EXPECT_FALSE(std::filesystem::exists(folder / "containers"));
    EXPECT_EQ(log.GetRecordCount(), 1u);
    EXPECT_FALSE(log.Close(true));
}
