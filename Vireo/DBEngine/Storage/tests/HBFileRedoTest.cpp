// What a database file writes to its redo log: a record of every page it writes (read back
// against the stored pages), the new length after compaction, container-file changes under the
// hosting hooks, and the log's close with the file; also the root position the file hands out.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HBLogFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestTree.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;
using EngineTest::PathOf;

struct TempFolder : EngineTest::TempFolder
{
    TempFolder() : EngineTest::TempFolder("hbfileredo") {}
};

Bytes ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t ReadBE(const Bytes& b, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

struct Record
{
    uint64_t scn;
    uint32_t value;
    uint16_t type;
    Bytes data;
};

// The records of a closed log, read with our own reader of the stored layout.
std::vector<Record> ReadRecords(const Bytes& log)
{
    std::vector<Record> out;
    size_t at = HBLogFile::kHeaderSize;
    while (at + 16 <= log.size()) {
        Record r;
        r.scn = ReadBE(log, at, 8);
        r.value = static_cast<uint32_t>(ReadBE(log, at + 8, 4));
        const size_t length = ReadBE(log, at + 12, 2);
        r.type = static_cast<uint16_t>(ReadBE(log, at + 14, 2));
        if (at + 16 + length > log.size()) {
            ADD_FAILURE() << "record at " << at << " runs past the end";
            break;
        }
        r.data.assign(log.begin() + static_cast<long>(at + 16),
                      log.begin() + static_cast<long>(at + 16 + length));
        out.push_back(std::move(r));
        at += 16 + length;
    }
    EXPECT_EQ(at, log.size()) << "the log ends with a whole record";
    return out;
}

std::unique_ptr<HBLogFile> NewLog(const std::string& posix)
{
    auto log = std::make_unique<HBLogFile>(PathOf(posix));
    EXPECT_FALSE(log->PlatformCreate());
    EXPECT_FALSE(log->Open(File::kPermission_ReadWrite));
    return log;
}

// A log whose writes all fail: closing it fails.
class FailingLog : public HBLogFile
{
public:
    using HBLogFile::HBLogFile;

protected:
    Error WriteAt(uint64_t, const void*, uint32_t, uint32_t& written) override
    {
        written = 0;
        return Error(20407);
    }
};

bool PutValues(HBFile& file, int from, int to, bool erase = false)
{
    return EngineTest::PutTreeValues(file, 'r', from, to, erase);
}

class HBFileRedoTest : public ::testing::Test
{
protected:
    void SetUp() override { HBEngine::Startup(true, 8192, nullptr, false); }
    void TearDown() override
    {
        HBFile::sIsBackupRCCall = nullptr;
        HBFile::sGetRCRootPathCall = nullptr;
        HBEncryptionHandler::sUserKeyCache.ClearAll();
        HBEngine::Shutdown();
    }

    TempFolder fFolder;
};

} // namespace

TEST_F(HBFileRedoTest, EveryPageWriteIsLoggedAsStored)
{
    struct Case
    {
        const char* name;
        bool encrypted;
    } cases[] = {{"plain", false}, {"encrypted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string posix = fFolder / (std::string(c.name) + ".qbd12");
        const std::string logPath = fFolder / (std::string(c.name) + ".log");
        HBEncryptionInfo info;
        ASSERT_FALSE(info.GenerateWithUserKeyAndType(unistringSecure(u"log key"), 2, 1));
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, c.encrypted ? &info : nullptr));
        std::unique_ptr<HBLogFile> log = NewLog(logPath);
        ASSERT_FALSE(file.ResetLogFile(log));
        EXPECT_EQ(log, nullptr) << "the file took the log";
        ASSERT_TRUE(file.HasLogFile());

        ASSERT_TRUE(PutValues(file, 0, 120));
        ASSERT_FALSE(file.Flush());
        const uint64_t scn = file.GetSCN();
        // Closing the log while the file stays open: not clean.
        std::unique_ptr<HBLogFile> none;
        ASSERT_FALSE(file.ResetLogFile(none));
        EXPECT_FALSE(file.HasLogFile());
        const Bytes stored = ReadAll(posix);
        ASSERT_FALSE(file.Close());

        const Bytes logBytes = ReadAll(logPath);
        ASSERT_GE(logBytes.size(), HBLogFile::kHeaderSize);
        EXPECT_EQ(ReadBE(logBytes, 148, 4), 0u) << "the database file was still open";
        const std::vector<Record> records = ReadRecords(logBytes);
        EXPECT_EQ(ReadBE(logBytes, 144, 4), records.size());
        ASSERT_GE(records.size(), 4u) << "a tree of 120 values spans pages";

        // The last image logged of each page is what the file holds.
        std::map<uint32_t, const Record*> last;
        uint64_t highest = 0;
        for (const Record& r : records) {
            ASSERT_EQ(r.type, 1);
            ASSERT_GE(r.value, 1u);
            ASSERT_LE(r.scn, scn);
            highest = std::max(highest, r.scn);
            last[r.value] = &r;
        }
        EXPECT_EQ(ReadBE(logBytes, 128, 8), highest);
        for (const auto& [page, r] : last) {
            const size_t offset = static_cast<size_t>(page) * 4096;
            ASSERT_LE(offset + 4096, stored.size()) << page;
            const Bytes block(stored.begin() + static_cast<long>(offset),
                              stored.begin() + static_cast<long>(offset + 4096));
            if (c.encrypted) {
                EXPECT_EQ(r->data, block) << "the whole encrypted block of page " << page;
            } else {
                // The header and the used bytes: the block size less the page's free space.
                const size_t freeSpace = ReadBE(block, 14, 2);
                ASSERT_EQ(r->data.size(), 4096 - freeSpace) << page;
                EXPECT_TRUE(std::equal(r->data.begin(), r->data.end(), block.begin())) << page;
            }
        }
    }
}

TEST_F(HBFileRedoTest, LogEndsWithTheFile)
{
    struct Case
    {
        const char* name;
        bool force;
        uint32_t clean;
    } cases[] = {{"closed", false, 1}, {"closed by force", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string posix = fFolder / "ends.qbd12";
        const std::string logPath = fFolder / "ends.log";
        std::filesystem::remove(posix);
        std::filesystem::remove(logPath);
        {
            HBFile file(PathOf(posix));
            ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
            std::unique_ptr<HBLogFile> log = NewLog(logPath);
            ASSERT_FALSE(file.ResetLogFile(log));
            ASSERT_TRUE(PutValues(file, 0, 40));
            ASSERT_FALSE(file.Flush());
            if (c.force) {
                file.ForceClose(Error(824));
                EXPECT_TRUE(file.HasLogFile()) << "a forced close leaves the log to the end of the object";
            } else {
                ASSERT_FALSE(file.Close());
                EXPECT_FALSE(file.HasLogFile());
            }
        }
        const Bytes logBytes = ReadAll(logPath);
        ASSERT_GE(logBytes.size(), HBLogFile::kHeaderSize);
        EXPECT_EQ(ReadBE(logBytes, 148, 4), c.clean);
        const std::vector<Record> records = ReadRecords(logBytes);
        EXPECT_EQ(ReadBE(logBytes, 144, 4), records.size()) << "every record reached the log";
        EXPECT_FALSE(records.empty());
    }
}

TEST_F(HBFileRedoTest, CompactionLogsTheNewLength)
{
    struct Case
    {
        const char* name;
        bool throughCluster;
    } cases[] = {{"at close", false}, {"file-wide compaction", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string posix = fFolder / "compact.qbd12";
        const std::string logPath = fFolder / "compact.log";
        std::filesystem::remove(posix);
        std::filesystem::remove(logPath);
        {
            HBFile file(PathOf(posix));
            ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
            ASSERT_TRUE(PutValues(file, 0, 300));
            ASSERT_FALSE(file.Close());
        }
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        std::unique_ptr<HBLogFile> log = NewLog(logPath);
        ASSERT_FALSE(file.ResetLogFile(log));
        ASSERT_TRUE(PutValues(file, 0, 250, true));
        if (c.throughCluster) {
            HBWriteLockHolder hold(&file, false);
            ASSERT_FALSE(HBFileWide::ClusterFile(&file, kClusterCompact, nullptr));
        }
        ASSERT_FALSE(file.Close());
        const uint64_t scn = file.GetSCN();
        const uint64_t pages = std::filesystem::file_size(posix) / 4096;

        const std::vector<Record> records = ReadRecords(ReadAll(logPath));
        std::vector<const Record*> ends;
        for (const Record& r : records)
            if (r.type == 4) ends.push_back(&r);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]->value, pages) << "the page count of the shortened file";
        EXPECT_TRUE(ends[0]->data.empty());
        EXPECT_LE(ends[0]->scn, scn);
        EXPECT_GE(ends[0]->scn, records.front().scn);
    }
}

TEST_F(HBFileRedoTest, FailedLogCloseKeepsTheNewLogWithTheCaller)
{
    const std::string posix = fFolder / "failing.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    auto failing = std::make_unique<FailingLog>(PathOf(fFolder / "failing.log"));
    ASSERT_FALSE(failing->PlatformCreate());
    ASSERT_FALSE(failing->Open(File::kPermission_ReadWrite));
    std::unique_ptr<HBLogFile> first(failing.release());
    ASSERT_FALSE(file.ResetLogFile(first));

    // Page writes go on while the log fails.
    ASSERT_TRUE(PutValues(file, 0, 60));
    EXPECT_FALSE(file.Flush()) << "a failing log never fails the database write";

    std::unique_ptr<HBLogFile> next = NewLog(fFolder / "next.log");
    HBLogFile* nextLog = next.get();
    EXPECT_TRUE(file.ResetLogFile(next));
    EXPECT_EQ(next.get(), nextLog) << "not taken: the caller still owns it";
    EXPECT_FALSE(file.HasLogFile()) << "the old log is closed and gone";
    EXPECT_FALSE(file.ResetLogFile(next)) << "with no old log the new one is taken";
    EXPECT_TRUE(file.HasLogFile());
    ASSERT_FALSE(file.Close());
}

TEST_F(HBFileRedoTest, ContainerChangesAreLoggedRelativeToTheirRoot)
{
    namespace fs = std::filesystem;
    const std::string folder = fFolder.path + "/db";
    fs::create_directories(folder + "/Files/pics");
    {
        std::ofstream(folder + "/Files/pics/cat.jpg") << "meow";
    }
    const std::string elsewhere = fFolder.path + "/remote";
    fs::create_directories(elsewhere + "/pics");
    {
        std::ofstream(elsewhere + "/pics/dog.jpg") << "woof";
    }

    static std::string sRoot;
    static bool sBackup;
    struct Case
    {
        const char* name;
        bool withLog;
        std::string path;
        std::string text3, text4;
        uint32_t flags;
        int backupHook; // -1 none, else what it answers
        std::string rootHook;
        bool result;
        uint16_t type; // 0: nothing logged
        std::string root, relative;
    } cases[] = {
        {"no log", false, folder + "/Files/", "pics/", "cat.jpg", 0, -1, "", true, 0, "", ""},
        {"stored", true, folder + "/Files/", "pics/", "cat.jpg", 0, -1, "", true, 2, folder + "/", "Files/"},
        {"deleted", true, folder + "/Files/", "pics/", "gone.jpg", 1, -1, "", true, 3, folder + "/",
         "Files/"},
        {"backup call", true, folder + "/Files/", "pics/", "cat.jpg", 0, 1, "", true, 2, folder + "/",
         "Files/"},
        {"not a backup call", true, folder + "/Files/", "pics/", "cat.jpg", 0, 0, "", true, 0, "", ""},
        {"outside the root", true, elsewhere + "/", "pics/", "dog.jpg", 0, -1, "", false, 0, "", ""},
        {"root inside the path", true, "/x" + folder + "/Files/", "pics/", "cat.jpg", 1, -1, "", false, 0, "",
         ""},
        {"root twice", true, folder + "/Files" + folder + "/", "pics/", "cat.jpg", 1, -1, "", false, 0, "",
         ""},
        {"hooked root", true, elsewhere + "/pics/", "", "dog.jpg", 0, -1, elsewhere + "/", true, 2,
         elsewhere + "/", "pics/"},
        {"missing container file", true, folder + "/Files/", "pics/", "none.jpg", 0, -1, "", false, 0, "",
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string posix = folder + "/file" + std::to_string(n) + ".qbd12";
        const std::string logPath = fFolder / ("c" + std::to_string(n) + ".log");
        ++n;
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        if (c.withLog) {
            std::unique_ptr<HBLogFile> log = NewLog(logPath);
            log->SetContainerFolder(PathOf(fFolder.path + "/copies/", true));
            ASSERT_FALSE(file.ResetLogFile(log));
        }
        sBackup = c.backupHook == 1;
        sRoot = c.rootHook;
        HBFile::sIsBackupRCCall = c.backupHook < 0 ? nullptr : +[](const HBFile*) { return sBackup; };
        HBFile::sGetRCRootPathCall = c.rootHook.empty() ? nullptr : +[](const HBFile*) {
            return unistring(sRoot, Unicode::kEncoding_UTF8);
        };
        EXPECT_EQ(file.AddRedoLogForRemoteStorageChange(unistring(c.path, Unicode::kEncoding_UTF8),
                                                        unistring(c.text3, Unicode::kEncoding_UTF8),
                                                        unistring(c.text4, Unicode::kEncoding_UTF8), c.flags),
                  c.result);
        std::unique_ptr<HBLogFile> none;
        ASSERT_FALSE(file.ResetLogFile(none));
        ASSERT_FALSE(file.Close());
        if (!c.withLog) continue;
        std::vector<Record> containers;
        for (Record& r : ReadRecords(ReadAll(logPath)))
            if (r.type == 2 || r.type == 3) containers.push_back(r);
        if (c.type == 0) {
            EXPECT_TRUE(containers.empty());
            continue;
        }
        ASSERT_EQ(containers.size(), 1u);
        EXPECT_EQ(containers[0].type, c.type);
        // The five texts, each ended by a zero byte.
        std::vector<std::string> texts;
        std::string current;
        for (uint8_t b : containers[0].data) {
            if (b == 0) {
                texts.push_back(current);
                current.clear();
            } else {
                current.push_back(static_cast<char>(b));
            }
        }
        ASSERT_EQ(texts.size(), 5u);
        EXPECT_EQ(texts[0], c.root);
        EXPECT_EQ(texts[1], c.relative);
        EXPECT_EQ(texts[2], c.text3);
        EXPECT_EQ(texts[3], c.text4);
        if (c.type == 2) {
            EXPECT_TRUE(fs::exists(fFolder.path + "/copies/" + texts[4])) << "the container file was copied";
        }
    }
}

TEST_F(HBFileRedoTest, RootPositionLivesWithTheOpenFile)
{
    const std::string posix = fFolder / "root.qbd12";
    HBFile file(PathOf(posix));
    HBPosition position;
    file.GetRootPosition(position);
    EXPECT_EQ(position.GetState(), HBPosition::kNotAssociated) << "never opened";

    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    file.GetRootPosition(position);
    ASSERT_EQ(position.GetState(), HBPosition::kAssociated);
    const HBKey<255> key = EngineTest::KeyOf({"name"});
    position.Put(key, unistring(u"first"));
    // A copy moved elsewhere leaves the file's own position at the root.
    ASSERT_TRUE(position.SetAnchor(position, EngineTest::KeyOf({"below"})));
    HBPosition again;
    file.GetRootPosition(again);
    unistring text;
    EXPECT_EQ(again.Get(key, text), HBPosition::kValue);
    EXPECT_EQ(std::u16string(text), u"first");
    ASSERT_FALSE(file.Close());

    file.GetRootPosition(again);
    EXPECT_EQ(again.GetState(), HBPosition::kNotAssociated) << "released at close";
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    file.GetRootPosition(again);
    ASSERT_EQ(again.GetState(), HBPosition::kAssociated);
    EXPECT_EQ(again.Get(key, text), HBPosition::kValue);
    EXPECT_EQ(std::u16string(text), u"first");
    ASSERT_FALSE(file.Close());
}

namespace {

class LocksHBFileRedoTest : public HBFileRedoTest
{
};

} // namespace

// Logs are swapped while another thread writes pages: every log holds whole records, and
// together they hold a record for every page the file has.
TEST_F(LocksHBFileRedoTest, LogsSwappedWhilePagesAreWritten)
{
    const std::string posix = fFolder / "busy.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    constexpr int kLogs = 12;
    std::unique_ptr<HBLogFile> first = NewLog(fFolder / "busy0.log");
    ASSERT_FALSE(file.ResetLogFile(first));

    std::atomic<bool> done{false};
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        for (int round = 0; round < 40; ++round) {
            if (!PutValues(file, round * 10, round * 10 + 10) || file.Flush()) writerOk = false;
        }
        done = true;
    });
    for (int i = 1; i < kLogs; ++i) {
        std::unique_ptr<HBLogFile> next = NewLog(fFolder / ("busy" + std::to_string(i) + ".log"));
        EXPECT_FALSE(file.ResetLogFile(next));
    }
    writer.join();
    EXPECT_TRUE(writerOk);
    EXPECT_TRUE(done);
    ASSERT_FALSE(file.Close());

    std::set<uint32_t> pagesLogged;
    for (int i = 0; i < kLogs; ++i) {
        const Bytes log = ReadAll(fFolder / ("busy" + std::to_string(i) + ".log"));
        ASSERT_GE(log.size(), HBLogFile::kHeaderSize) << i;
        EXPECT_EQ(ReadBE(log, 148, 4), i + 1 == kLogs ? 1u : 0u) << "only the last log saw the file close";
        const std::vector<Record> records = ReadRecords(log);
        EXPECT_EQ(ReadBE(log, 144, 4), records.size()) << i;
        for (const Record& r : records)
            if (r.type == 1) pagesLogged.insert(r.value);
    }
    const uint32_t pages = static_cast<uint32_t>(std::filesystem::file_size(posix) / 4096);
    for (uint32_t page = 1; page < pages; ++page)
        EXPECT_EQ(pagesLogged.count(page), 1u) << "page " << page << " was written, so it was logged";
}
