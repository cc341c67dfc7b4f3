// A child process writes a database file through the storage engine and is killed at random
// moments; every file left behind must either be marked clean and hold one complete state that
// a clean close finished, or be marked in use so that the next open detects it.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/tests/TestScale.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kValuePages = 6;
const unsigned char kValueKey[] = {1, 'v'};

using EngineTest::PathOf;
using EngineTest::ReadAll;
using EngineTest::WriteAll;

// A plain scratch file spares every child the derivation of a scratch key.
void StartEngine()
{
    static const HBEncryptionInfo plain;
    HBEngine::Startup(true, 4096, &plain, false);
}

void PutValue(unsigned char (&data)[8], uint64_t value)
{
    for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}

uint64_t GetValue(const unsigned char* data)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
    return value;
}

// A clean file: the two pages of a new tree, then kValuePages pages holding the value 0.
void MakeBaseFile(const std::string& posix)
{
    StartEngine();
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        HCacheMgr& cache = HBEngine::sEngine->GetCache();
        for (int i = 0; i < kValuePages; ++i) {
            uint32_t page = 0;
            HFrame* frame = cache.GetNewPage(&file, page);
            ASSERT_NE(frame, nullptr);
            unsigned char data[8];
            PutValue(data, 0);
            BlobProxy proxy(data, 8);
            ASSERT_TRUE(frame->GetPage()->InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), kValueKey, proxy, 8, false));
            cache.UnpinPage(1, frame, true);
        }
        ASSERT_FALSE(file.Close());
    }
    HBEngine::Shutdown();
}

void Report(int fd, uint64_t kind, uint64_t k)
{
    const uint64_t record[2] = {kind, k};
    if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) _exit(3);
}

// The writer: open, stamp every value page with k (flushing half-way), close cleanly, repeat.
[[noreturn]] void WriterChild(const std::string& posix, int reportFd)
{
    HCacheMgr& cache = HBEngine::sEngine->GetCache();
    HBFile file(PathOf(posix));
    // The first open and read touch what the fork left shared, so that the timed part below is
    // the writing itself; they change nothing on disk.
    if (file.Open(File::kPermission_ReadWrite)) _exit(4);
    for (int i = 0; i < kValuePages; ++i) {
        HFrame* frame = cache.PinPage(1, &file, 3 + i, 0);
        if (frame == nullptr) _exit(5);
        cache.UnpinPage(1, frame, false);
    }
    Report(reportFd, 0, 0);
    for (uint64_t k = 1;; ++k) {
        if (k > 1) {
            if (Error error = file.Open(File::kPermission_ReadWrite); error) {
                std::fprintf(stderr, "the writer's open %llu failed with %d\n", static_cast<unsigned long long>(k),
                             error.GetCode());
                _exit(4);
            }
        }
        for (int i = 0; i < kValuePages; ++i) {
            HFrame* frame = cache.PinPage(1, &file, 3 + i, 0);
            if (frame == nullptr) _exit(5);
            unsigned char data[8];
            PutValue(data, k);
            BlobProxy proxy(data, 8);
            frame->GetPage()->ModifyData(HSlotPos(1, 0), proxy, 8);
            cache.UnpinPage(1, frame, true);
            if (i == kValuePages / 2 && file.Flush()) _exit(6);
        }
        Report(reportFd, 1, k);
        if (file.Close()) _exit(7);
        Report(reportFd, 2, k);
    }
}

// A process that starts the engine once (which is slow) and then forks one writer per request,
// reaping each after the test killed it. Writers inherit a running engine without its cleaner
// thread; the long flush delay keeps the cleaner from holding locks across a fork.
[[noreturn]] void WriterFactory(const std::string& posix, int commandFd, int answerFd, int reportFd)
{
    StartEngine();
    HBEngine::sEngine->GetCache().SetFlushDelay(3600);
    for (;;) {
        char command = 0;
        if (read(commandFd, &command, 1) != 1 || command != 'w') _exit(0);
        const pid_t writer = fork();
        if (writer == 0) WriterChild(posix, reportFd);
        const int32_t pid = writer;
        if (write(answerFd, &pid, sizeof pid) != sizeof pid) _exit(8);
        int status = 0;
        if (writer > 0) waitpid(writer, &status, 0);
        const int32_t done = WIFSIGNALED(status) ? 0 : 1000 + WEXITSTATUS(status);
        if (write(answerFd, &done, sizeof done) != sizeof done) _exit(8);
    }
}

bool ReadWithin(int fd, void* out, size_t count, int ms)
{
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, ms) == 1 && read(fd, out, count) == static_cast<ssize_t>(count);
}

} // namespace

TEST(HBFileCrashTest, KilledWriterLeavesNothingUndetected)
{
    ASSERT_EQ(HBEngine::sEngine, nullptr) << "the engine's threads must not be running across fork";
    char pattern[] = "/tmp/hbcrashXXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string base = folder + "/base.qbd12";
    const std::string posix = folder + "/run.qbd12";
    MakeBaseFile(base);
    ASSERT_EQ(HBEngine::sEngine, nullptr);
    const Bytes baseBytes = ReadAll(base);
    ASSERT_EQ(baseBytes.size(), static_cast<size_t>(3 + kValuePages) * 4096);
    ASSERT_EQ(baseBytes[2048], 0xAC);

    int commandPipe[2], answerPipe[2], reportPipe[2];
    ASSERT_EQ(pipe(commandPipe), 0);
    ASSERT_EQ(pipe(answerPipe), 0);
    ASSERT_EQ(pipe(reportPipe), 0);
    const pid_t factory = fork();
    ASSERT_GE(factory, 0);
    if (factory == 0) {
        close(commandPipe[1]);
        close(answerPipe[0]);
        close(reportPipe[0]);
        WriterFactory(posix, commandPipe[0], answerPipe[1], reportPipe[1]);
    }
    close(commandPipe[0]);
    close(answerPipe[1]);
    close(reportPipe[1]);
    fcntl(reportPipe[0], F_SETFL, O_NONBLOCK);

    std::mt19937 random(20261217);
    int runs = 0, clean = 0, unclean = 0, progressed = 0, stalled = 0;
    // 100 runs (2000 at full scale); each writer is killed 0-25 ms after it has started.
    const int kRuns = TestScale::Sized(100, 2000);
    while (runs < kRuns) {
        ++runs;
        // A fresh copy of the base file: an undo journal that the last writer left belongs to the
        // file this one replaces.
        std::filesystem::remove(posix + "-undo");
        WriteAll(posix, baseBytes);
        ASSERT_EQ(write(commandPipe[1], "w", 1), 1);
        int32_t writer = 0;
        ASSERT_TRUE(ReadWithin(answerPipe[0], &writer, sizeof writer, 20000)) << "run " << runs;
        ASSERT_GT(writer, 0);
        // Wait (bounded) until the writer runs, then let it write for a random while.
        uint64_t record[2] = {9, 0};
        pollfd ready{reportPipe[0], POLLIN, 0};
        if (poll(&ready, 1, 5000) == 1 && read(reportPipe[0], record, sizeof record) == sizeof record &&
            record[0] == 0) {
            usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 25000)(random)));
        } else {
            ++stalled;
        }
        kill(writer, SIGKILL); // fails only when the writer is gone already, which "done" reports
        int32_t done = -1;
        ASSERT_TRUE(ReadWithin(answerPipe[0], &done, sizeof done, 20000)) << "run " << runs;
        ASSERT_EQ(done, 0) << "run " << runs << ": the writer failed by itself";

        uint64_t closing = 0, closed = 0;
        while (read(reportPipe[0], record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
            if (record[0] == 1) closing = record[1];
            if (record[0] == 2) closed = record[1];
        }
        if (closing > 0) ++progressed;

        const Bytes bytes = ReadAll(posix);
        ASSERT_EQ(bytes.size() % 4096, 0u) << "run " << runs;
        ASSERT_GE(bytes.size(), baseBytes.size()) << "run " << runs;
        if (bytes[2048] == 0) {
            ++unclean;
            continue;
        }
        ASSERT_EQ(bytes[2048], 0xAC) << "run " << runs;
        ++clean;
        // Marked clean: one complete state that a clean close wrote, and a change number no
        // page is ahead of.
        uint64_t fileSCN = 0;
        for (int i = 0; i < 8; ++i) fileSCN = (fileSCN << 8) | bytes[2050 + i];
        std::vector<uint64_t> values;
        for (uint32_t p = 1; p < bytes.size() / 4096; ++p) {
            HPage page(4076);
            ASSERT_FALSE(page.ReadDiskImage(bytes.data() + p * 4096, 4096, false)) << "run " << runs << " page " << p;
            EXPECT_LE(page.GetSCN(), fileSCN) << "run " << runs << " page " << p;
            if (p >= 3 && p < 3 + kValuePages) {
                unsigned char data[8] = {};
                BlobProxy proxy(data, 8);
                page.GetSlotData(HSlotPos(1, 0), proxy);
                values.push_back(GetValue(data));
            }
        }
        ASSERT_EQ(values.size(), static_cast<size_t>(kValuePages));
        for (uint64_t v : values) ASSERT_EQ(v, values[0]) << "run " << runs << ": a torn state marked clean";
        EXPECT_TRUE(values[0] == closed || values[0] == closing)
            << "run " << runs << ": clean file holds " << values[0] << ", closes begun " << closing << ", finished "
            << closed;

        // The engine agrees: the file opens clean with flag 0x10 when it is marked clean.
        if (runs % 50 == 0) {
            StartEngine();
            {
                HBFile file(PathOf(posix));
                file.SetOpeningFlags(HBFile::kOpenRefuseUnclean);
                EXPECT_FALSE(file.Open(File::kPermission_Read)) << "run " << runs;
                file.Close();
            }
            HBEngine::Shutdown();
        }
    }
    close(commandPipe[1]);
    int status = 0;
    waitpid(factory, &status, 0);
    close(answerPipe[0]);
    close(reportPipe[0]);
    std::filesystem::remove_all(folder);
    RecordProperty("stalled", stalled);
    RecordProperty("clean", clean);
    RecordProperty("unclean", unclean);
    RecordProperty("progressed", progressed);
    EXPECT_EQ(clean + unclean, runs);
    EXPECT_LE(stalled, 2) << "writers that never started";
    std::printf("crash runs %d: %d clean, %d marked in use, %d reached a close, %d stalled\n", runs, clean, unclean,
                progressed, stalled);
}
