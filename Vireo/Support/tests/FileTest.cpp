// Files: reads and writes, descriptor locks within and across processes, errno codes of real
// failures, buffered writes, copies, renames, links and temporary files.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/UniversalPathUnix.h"

using namespace Vireo;
namespace fs = std::filesystem;

namespace {

unistring U(const std::string& utf8)
{
    unistring out;
    PathPlatform::FromUTF8(utf8, out);
    return out;
}

// Each test works in a fresh folder of its own.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vireo-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(fRoot, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(fRoot, ec);
    }

    std::string Posix(const std::string& name) const { return fRoot + "/" + name; }
    UniversalPath PathOf(const std::string& name) const
    {
        UniversalPath path;
        path.SetCommandLineFormat(U(Posix(name)), false);
        return path;
    }
    void WriteText(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(Posix(name), std::ios::binary) << bytes;
    }
    std::string ReadText(const std::string& name) const
    {
        std::ifstream in(Posix(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string fRoot;
};

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

} // namespace

TEST_F(FileTest, ReadsAndWritesAtOffsetsAndReportsTheEnd)
{
    File file(PathOf("data.bin"));
    ASSERT_FALSE(file.PlatformCreate());
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    EXPECT_EQ(file.Open(File::kPermission_Read).GetCode(), 20407);
    uint64_t n = 0;
    ASSERT_FALSE(file.Write("hello world", 11, 0, n));
    EXPECT_EQ(n, 11u);
    ASSERT_FALSE(file.Write("W", 1, 6, n));

    char buffer[32] = {};
    ASSERT_FALSE(file.Read(buffer, 5, 6, n));
    EXPECT_EQ(std::string(buffer, n), "World");
    int64_t position = 0;
    ASSERT_FALSE(file.PlatformGetSeek(position));
    EXPECT_EQ(position, 11);

    // Past the end: the bytes that exist, then 20401; at the end: nothing and 20401.
    Error err = file.Read(buffer, 10, 8, n);
    EXPECT_EQ(err.GetCode(), 20401);
    EXPECT_EQ(std::string(buffer, n), "rld");
    err = file.Read(buffer, 4, 11, n);
    EXPECT_EQ(err.GetCode(), 20401);
    EXPECT_EQ(n, 0u);

    uint64_t size = 0;
    ASSERT_FALSE(file.PlatformGetEOF(&size));
    EXPECT_EQ(size, 11u);
    ASSERT_FALSE(file.PlatformSetEOF(4));
    ASSERT_FALSE(file.PlatformGetEOF(&size));
    EXPECT_EQ(size, 4u);
    ASSERT_FALSE(file.Flush());
    ASSERT_FALSE(file.Close());
    EXPECT_EQ(file.Close().GetCode(), 20404);
    EXPECT_EQ(file.Read(buffer, 1, 0, n).GetCode(), 20404);
    EXPECT_EQ(file.Write(buffer, 1, 0, n).GetCode(), 20404);
    EXPECT_EQ(file.Flush().GetCode(), 20404);
    EXPECT_EQ(ReadText("data.bin"), "hell");
    ASSERT_FALSE(File::GetFileSize(PathOf("data.bin"), size));
    EXPECT_EQ(size, 4u);
}

TEST_F(FileTest, ByteCountersCountCompleteTransfersOnly)
{
    WriteText("c.bin", "abcdef");
    File file(PathOf("c.bin"));
    file.SetCountBytes(true);
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    char buffer[8];
    uint64_t n;
    file.Read(buffer, 4, 0, n);
    file.Read(buffer, 8, 0, n); // short: not counted
    file.Write("xy", 2, 6, n);
    EXPECT_EQ(file.GetBytesRead(), 4u);
    EXPECT_EQ(file.GetBytesWritten(), 2u);
}

TEST_F(FileTest, LocksConflictBetweenOpensOfOneProcess)
{
    WriteText("locked.db", "x");
    struct Case {
        File::Permission first, second;
        int expected;
    };
    const Case cases[] = {
        {File::kPermission_Read, File::kPermission_Read, 0},
        {File::kPermission_Read, File::kPermission_ReadAlt, 0},
        {File::kPermission_Read, File::kPermission_Write, 20402},
        {File::kPermission_Read, File::kPermission_ReadWrite, 20402},
        {File::kPermission_ReadWrite, File::kPermission_Read, 20402},
        {File::kPermission_ReadWrite, File::kPermission_ReadWriteAlt, 20402},
        {File::kPermission_Write, File::kPermission_Write, 20402},
        {File::kPermission_ReadWrite, File::kPermission_ReadUnlocked, 0},
        {File::kPermission_ReadWrite, File::kPermission_ReadWriteUnlocked, 0},
        {File::kPermission_ReadWriteUnlocked, File::kPermission_ReadWrite, 0},
        {File::kPermission_ReadUnlocked, File::kPermission_Write, 0},
        {static_cast<File::Permission>(42), File::kPermission_ReadWrite, 0},
    };
    for (const Case& c : cases) {
        File a(PathOf("locked.db")), b(PathOf("locked.db"));
        ASSERT_FALSE(a.Open(c.first)) << c.first;
        EXPECT_EQ(b.Open(c.second).GetCode(), c.expected) << c.first << " then " << c.second;
        EXPECT_EQ(b.IsOpen(), c.expected == 0);
        a.Close();
        // Once the first is closed, its lock is gone.
        if (b.IsOpen())
            b.Close();
        EXPECT_FALSE(b.Open(c.second)) << c.second;
    }
    File reader(PathOf("locked.db"));
    ASSERT_FALSE(reader.Open(File::kPermission_Read));
    EXPECT_TRUE(reader.IsReadOnly());
    uint64_t n;
    EXPECT_NE(reader.Write("z", 1, 0, n).GetCode(), 0);
}

TEST_F(FileTest, LocksConflictWithAForkedChild)
{
    WriteText("shared.db", "x");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the exclusive lock through its own open and holds it until told.
        File file(PathOf("shared.db"));
        char byte = file.Open(File::kPermission_ReadWrite) ? 'E' : 'L';
        if (write(toParent[1], &byte, 1) != 1)
            _exit(3);
        if (read(toChild[0], &byte, 1) != 1)
            _exit(4);
        _exit(file.Close() ? 5 : 0);
    }
    char byte = 0;
    ASSERT_EQ(read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'L');
    File mine(PathOf("shared.db"));
    EXPECT_EQ(mine.Open(File::kPermission_Read).GetCode(), 20402);
    EXPECT_EQ(mine.Open(File::kPermission_ReadWrite).GetCode(), 20402);
    EXPECT_EQ(mine.PlatformCreate().GetCode(), 20402);
    EXPECT_FALSE(mine.Open(File::kPermission_ReadUnlocked));
    mine.Close();
    byte = 'g';
    ASSERT_EQ(write(toChild[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's lock went with it.
    EXPECT_FALSE(mine.Open(File::kPermission_ReadWrite));
    EXPECT_EQ(ReadText("shared.db"), "x");
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

TEST_F(FileTest, ChildCannotLockWhatTheParentHolds)
{
    WriteText("parent.db", "x");
    File mine(PathOf("parent.db"));
    ASSERT_FALSE(mine.Open(File::kPermission_ReadWrite));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        File theirs(PathOf("parent.db"));
        const int read = theirs.Open(File::kPermission_Read).GetCode();
        File unlocked(PathOf("parent.db"));
        const int plain = unlocked.Open(File::kPermission_ReadUnlocked).GetCode();
        _exit(read == 20402 && plain == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTest, CreateLeavesALockedFileWhole)
{
    WriteText("busy.db", "precious");
    File holder(PathOf("busy.db"));
    ASSERT_FALSE(holder.Open(File::kPermission_Read));
    File again(PathOf("busy.db"));
    EXPECT_EQ(again.PlatformCreate().GetCode(), 20402);
    EXPECT_EQ(ReadText("busy.db"), "precious");
    holder.Close();
    ASSERT_FALSE(again.PlatformCreate());
    EXPECT_EQ(ReadText("busy.db"), "");
    const mode_t mode = 0600;
    File made(PathOf("made.db"));
    ASSERT_FALSE(made.PlatformCreate(&mode));
    struct stat status;
    ASSERT_EQ(stat(Posix("made.db").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(made.IsOpen());
}

TEST_F(FileTest, ErrnoTableBySymbolicName)
{
    const std::pair<int, int> table[] = {
        {0, 0},          {EPERM, 20402},  {ENOENT, 20405},      {EIO, 20410},       {ENXIO, 20402},
        {EBADF, 20405},  {ENOMEM, 2},     {EACCES, 20402},      {EEXIST, 20406},    {EXDEV, 20417},
        {ENOTDIR, 20403}, {EISDIR, 20412}, {EINVAL, 20405},     {ENFILE, 20413},    {EMFILE, 20402},
        {EFBIG, 20409},  {ENOSPC, 809},   {EROFS, 20402},       {EPIPE, 20410},     {EAGAIN, 20408},
        {ENOTSUP, 20411}, {ENOBUFS, 2},   {ENAMETOOLONG, 20403}, {ENOTEMPTY, 20501}, {EDQUOT, 20409},
        {ELOOP, 65535},  {ETIMEDOUT, 65535}, {12345, 65535},     {-1, 65535}};
    for (const auto& [err, code] : table)
        EXPECT_EQ(ConvertUnixError(err).GetCode(), code) << err;

    const Error detailed = ConvertUnixError(ENOSPC, 4096);
    EXPECT_EQ(detailed.GetCode(), 809);
    ErrorDetail detail;
    ASSERT_TRUE(detail.Retrieve(detailed));
    EXPECT_EQ(detail.GetOrdinal(), ENOSPC);
    EXPECT_EQ(detail.GetDetail(), 4096);
    EXPECT_EQ(detail.GetCode(), 809);
    EXPECT_EQ(ConvertUnixError(0, 5).GetIndex(), 0);
}

TEST_F(FileTest, RealFailuresGiveTheirCodes)
{
    WriteText("plain", "x");
    fs::create_directory(Posix("folder"));
    struct Case {
        std::string name;
        File::Permission permission;
        int code;
    };
    const Case cases[] = {
        {"missing", File::kPermission_Read, 20405},
        {"nowhere/missing", File::kPermission_Read, 20405},
        {"plain/below", File::kPermission_Read, 20403},
        {std::string(300, 'n'), File::kPermission_Read, 20403},
        {"folder", File::kPermission_ReadWrite, 20412},
    };
    for (const Case& c : cases) {
        File file(PathOf(c.name));
        const Error err = file.Open(c.permission);
        EXPECT_EQ(err.GetCode(), c.code) << c.name.substr(0, 20);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetDescriptor(), -1);
    }
    if (geteuid() != 0) {
        chmod(Posix("plain").c_str(), 0);
        File denied(PathOf("plain"));
        EXPECT_EQ(denied.Open(File::kPermission_Read).GetCode(), 20402);
    }
    // A full device: the write fails, says so, and reports no bytes.
    UniversalPath full;
    ASSERT_TRUE(full.SetCommandLineFormat(u"/dev/full"));
    File device(full);
    if (!device.Open(File::kPermission_ReadWriteUnlocked)) {
        uint64_t n = 99;
        EXPECT_EQ(device.Write("abc", 3, 0, n).GetCode(), 809);
        EXPECT_EQ(n, 0u);
        // Buffered bytes that cannot be written are an error of Flush and of Close, not lost quietly.
        ASSERT_FALSE(device.BufferedWrite("abc", 3));
        EXPECT_EQ(device.Flush().GetCode(), 809);
        ASSERT_FALSE(device.BufferedWrite("abc", 3));
        EXPECT_EQ(device.Close().GetCode(), 809);
        EXPECT_FALSE(device.IsOpen());
    }
}

TEST_F(FileTest, FoldersAreNotFiles)
{
    fs::create_directory(Posix("folder"));
    uint64_t size = 0;
    EXPECT_EQ(File::GetFileSize(PathOf("folder"), size).GetCode(), 20405);
    EXPECT_FALSE(File::Exists(PathOf("folder")));
    EXPECT_EQ(File(PathOf("folder")).GetHardLinkCount(), 0u);
    EXPECT_FALSE(File::Exists(PathOf("missing")));
    WriteText("f", "abc");
    EXPECT_TRUE(File::Exists(PathOf("f")));
    EXPECT_EQ(File(PathOf("f")).GetHardLinkCount(), 1u);
    struct stat status;
    ASSERT_EQ(stat(Posix("f").c_str(), &status), 0);
    EXPECT_EQ(File(PathOf("f")).GetFileIdentifier(), static_cast<int64_t>(status.st_ino));
    EXPECT_EQ(File(PathOf("missing")).GetFileIdentifier(), -1);
    timespec modified{};
    ASSERT_FALSE(File(PathOf("f")).PlatformGetFileTimes(nullptr, &modified));
    EXPECT_EQ(modified.tv_sec, status.st_mtim.tv_sec);
    // As local timestamps: 2016-03-04 12:30:15.25 UTC read back through the C library's local time.
    const timespec set[2] = {{1457094615, 250000000}, {1457094615, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, Posix("f").c_str(), set, 0), 0);
    DateTime accessed, changed;
    ASSERT_FALSE(File(PathOf("f")).GetFileTimes(&accessed, &changed));
    struct tm local;
    const time_t when = 1457094615;
    localtime_r(&when, &local);
    EXPECT_EQ(changed.year, local.tm_year + 1900);
    EXPECT_EQ(changed.day, local.tm_mday);
    EXPECT_EQ(changed.GetHour(), local.tm_hour);
    EXPECT_EQ(changed.GetMinute(), 30);
    EXPECT_EQ(changed.GetSec(), 15);
    EXPECT_EQ(changed.GetUSec(), 250000);
    EXPECT_EQ(changed.utcOffset, local.tm_gmtoff / 60);
    EXPECT_TRUE(changed.IsValidTimeStamp());
    EXPECT_EQ(accessed, changed);
    EXPECT_EQ(File(PathOf("missing")).GetFileTimes(nullptr, &changed).GetCode(), 20405);
}

TEST_F(FileTest, DeleteAndRenameNeedAClosedFile)
{
    WriteText("a.txt", "A");
    File file(PathOf("a.txt"));
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    EXPECT_EQ(file.Delete().GetCode(), 20404);
    EXPECT_EQ(file.Rename(u"b.txt").GetCode(), 20404);
    EXPECT_TRUE(fs::exists(Posix("a.txt")));
    file.Close();
    ASSERT_FALSE(file.Rename(u"b.txt"));
    EXPECT_EQ(file.GetPath().GetName(), u"b.txt");
    EXPECT_EQ(ReadText("b.txt"), "A");
    ASSERT_FALSE(file.Delete());
    EXPECT_FALSE(fs::exists(Posix("b.txt")));
    EXPECT_EQ(file.Delete().GetCode(), 20405);
    File fork(PathOf("x"), File::kResourceFork);
    EXPECT_EQ(fork.Rename(u"y").GetCode(), 65535);
}

TEST_F(FileTest, RenameFileOrDirectoryNeverReplacesUnlessAsked)
{
    WriteText("one", "1");
    WriteText("two", "2");
    EXPECT_EQ(RenameFileOrDirectory(PathOf("one"), u"two", false).GetCode(), 20406);
    EXPECT_EQ(ReadText("two"), "2");
    ASSERT_FALSE(RenameFileOrDirectory(PathOf("one"), u"two", true));
    EXPECT_EQ(ReadText("two"), "1");
    EXPECT_FALSE(fs::exists(Posix("one")));
    fs::create_directory(Posix("dir"));
    UniversalPath folder;
    folder.SetCommandLineFormat(U(Posix("dir")), true);
    ASSERT_FALSE(RenameFileOrDirectory(folder, u"dir2", false));
    EXPECT_TRUE(fs::is_directory(Posix("dir2")));
    EXPECT_EQ(RenameFileOrDirectory(PathOf("missing"), u"z", false).GetCode(), 20405);
}

TEST_F(FileTest, BufferedWritesGoOutInWholeBlocks)
{
    const std::string data = RandomBytes(10000, 7);
    File file(PathOf("buffered"));
    ASSERT_FALSE(file.PlatformCreate());
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    ASSERT_FALSE(file.BufferedWrite(data.data(), data.size()));
    // 4,096 bytes through the buffer, 4,096 directly, 1,808 still buffered.
    EXPECT_EQ(fs::file_size(Posix("buffered")), 8192u);
    ASSERT_FALSE(file.FlushBuffer());
    EXPECT_EQ(fs::file_size(Posix("buffered")), 10000u);
    ASSERT_FALSE(file.BufferedWrite("tail", 4));
    ASSERT_FALSE(file.Close());
    EXPECT_EQ(ReadText("buffered"), data + "tail");

    // Small pieces in order make the same file.
    File pieces(PathOf("pieces"));
    ASSERT_FALSE(pieces.PlatformCreate());
    ASSERT_FALSE(pieces.Open(File::kPermission_Write));
    for (size_t at = 0; at < data.size(); at += 333)
        ASSERT_FALSE(pieces.BufferedWrite(data.data() + at, std::min<size_t>(333, data.size() - at)));
    ASSERT_FALSE(pieces.Flush());
    EXPECT_EQ(ReadText("pieces"), data);
    ASSERT_FALSE(pieces.Close());

    File closed(PathOf("pieces"));
    EXPECT_EQ(closed.BufferedWrite("x", 1).GetCode(), 20404);
    EXPECT_EQ(closed.FlushBuffer().GetCode(), 20404);
}

TEST_F(FileTest, BufferedWriteReportsAFailedBlock)
{
    WriteText("ro", "");
    File file(PathOf("ro"));
    ASSERT_FALSE(file.Open(File::kPermission_ReadUnlocked));
    const std::string data(5000, 'x');
    EXPECT_NE(file.BufferedWrite(data.data(), data.size()).GetCode(), 0);
}

TEST_F(FileTest, CopiesDataAndMetadata)
{
    const std::string data = RandomBytes(200000, 11);
    WriteText("source", data);
    WriteText("target", RandomBytes(300000, 12)); // longer before: must end where the source ends
    chmod(Posix("source").c_str(), 0640);
    for (uint32_t chunk : {1000u, 4096u, 70000u, File::kDefaultCopyBufferSize}) {
        File source(PathOf("source")), target(PathOf("target"));
        ASSERT_FALSE(source.Copy(target, chunk)) << chunk;
        EXPECT_EQ(ReadText("target"), data) << chunk;
        EXPECT_FALSE(source.IsOpen());
        EXPECT_FALSE(target.IsOpen());
    }
    struct stat a, b;
    ASSERT_EQ(stat(Posix("source").c_str(), &a), 0);
    ASSERT_EQ(stat(Posix("target").c_str(), &b), 0);
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);

    // A transformer sees every chunk.
    struct Invert : FileCopyTransformer {
        uint64_t seen = 0;
        void Transform(uint8_t* bytes, uint64_t length, uint64_t offset) override
        {
            EXPECT_EQ(offset, seen);
            for (uint64_t i = 0; i < length; ++i)
                bytes[i] = static_cast<uint8_t>(~bytes[i]);
            seen += length;
        }
    } invert;
    File source(PathOf("source")), inverted(PathOf("inverted"));
    ASSERT_FALSE(source.CopyData(inverted, 65536, &invert));
    EXPECT_EQ(invert.seen, data.size());
    const std::string got = ReadText("inverted");
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(static_cast<uint8_t>(got[12345]), static_cast<uint8_t>(~data[12345]));

    File open(PathOf("target"));
    ASSERT_FALSE(open.Open(File::kPermission_ReadUnlocked));
    EXPECT_EQ(source.CopyData(open, 4096).GetCode(), 20407);
    File missing(PathOf("missing"));
    EXPECT_EQ(missing.Copy(inverted).GetCode(), 20405);
}

TEST_F(FileTest, PathCopiesReplaceAtomically)
{
    WriteText("src", "new contents");
    WriteText("dst", "old");
    EXPECT_EQ(PathOf("src").CopyTo(PathOf("dst"), false).GetCode(), 20406);
    EXPECT_EQ(ReadText("dst"), "old");
    ASSERT_FALSE(PathOf("src").CopyTo(PathOf("dst"), true));
    EXPECT_EQ(ReadText("dst"), "new contents");
    ASSERT_FALSE(PathOf("src").CopyTo(PathOf("fresh"), false));
    EXPECT_EQ(ReadText("fresh"), "new contents");
    // Nothing is left beside the copies.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(fRoot)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u);
    // A destination whose name is as long as names go is replaced all the same.
    const std::string longName(250, 'L');
    WriteText(longName, "old");
    ASSERT_FALSE(PathOf("src").CopyTo(PathOf(longName), true));
    EXPECT_EQ(ReadText(longName), "new contents");
}

TEST_F(FileTest, LinksResolveRelativeToTheirFolder)
{
    fs::create_directories(Posix("sub"));
    WriteText("sub/target.txt", "through the link");
    ASSERT_EQ(symlink("sub/target.txt", Posix("link").c_str()), 0);
    // Another working folder must not change what a relative link names.
    const fs::path before = fs::current_path();
    fs::current_path("/");
    File file(PathOf("link"));
    UniversalPath resolved;
    bool isLink = false;
    ASSERT_FALSE(file.GetResolvedPath(resolved, isLink));
    EXPECT_TRUE(isLink);
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    EXPECT_TRUE(file.IsLink());
    EXPECT_EQ(file.GetPath().GetName(), u"target.txt");
    char buffer[64];
    uint64_t n = 0;
    file.Read(buffer, sizeof(buffer), 0, n);
    EXPECT_EQ(std::string(buffer, n), "through the link");
    file.Close();
    EXPECT_FALSE(file.IsLink());
    fs::current_path(before);

    File plain(PathOf("sub/target.txt"));
    ASSERT_FALSE(plain.GetResolvedPath(resolved, isLink));
    EXPECT_FALSE(isLink);
    EXPECT_EQ(resolved, plain.GetPath());
    File missing(PathOf("nothing"));
    EXPECT_EQ(missing.GetResolvedPath(resolved, isLink).GetCode(), 20405);
}

TEST_F(FileTest, DeletingALinkToAFolderLeavesTheFolder)
{
    fs::create_directories(Posix("real/inner"));
    WriteText("real/inner/keep.txt", "keep");
    ASSERT_EQ(symlink(Posix("real").c_str(), Posix("alias").c_str()), 0);
    UniversalPath alias;
    alias.SetCommandLineFormat(U(Posix("alias")), false);
    ASSERT_FALSE(alias.Delete());
    EXPECT_FALSE(fs::is_symlink(Posix("alias")));
    EXPECT_EQ(ReadText("real/inner/keep.txt"), "keep");
}

TEST_F(FileTest, TemporaryFilesAreNamedAndRemoved)
{
    std::string posix;
    {
        File temp(u".txt");
        EXPECT_EQ(temp.GetKind(), File::kKind_Temporary);
        const unistring name = temp.GetPath().GetName();
        const unistring expected = U("QBTEMPQB" + std::to_string(getpid()) + "_");
        ASSERT_EQ(name.compare(0, expected.size(), expected), 0);
        ASSERT_TRUE(name.size() > expected.size() + 4);
        EXPECT_EQ(name.substr(name.size() - 4), u".txt");
        for (size_t i = expected.size(); i < name.size() - 4; ++i)
            EXPECT_TRUE(name[i] >= u'0' && name[i] <= u'9');
        EXPECT_EQ(temp.GetPath().GetDirectory(), Directory::GetTemporaryDirectory()->GetPath().GetDirectory());
        posix = temp.GetPath().GetOSCommandLineFormat();
        EXPECT_TRUE(fs::exists(posix));
        EXPECT_FALSE(temp.IsOpen());

        File second(u"");
        EXPECT_EQ(second.GetPath().GetExtension(), u".tmp");
        EXPECT_NE(second.GetPath().GetName(), name);
        // The counter rises by one for each name.
        auto counter = [&](const unistring& n) {
            const size_t from = expected.size();
            const size_t to = n.find(u'.', from);
            return std::stoul(std::string(n.begin() + from, n.begin() + to));
        };
        EXPECT_GT(counter(second.GetPath().GetName()), counter(name));
    }
    EXPECT_FALSE(fs::exists(posix));
    EXPECT_FALSE(File::SkipTempFolderCleanup()); // the first temporary file switched it off
}

TEST_F(FileTest, CleanupDeletesOnlyAbandonedTemporaryFiles)
{
    const std::string mine = "QBTEMPQB" + std::to_string(getpid()) + "_900.tmp";
    const std::string dead = "QBTEMPQB999999999_1.tmp";      // beyond any process id
    const std::string deadLocked = "QBTEMPQB999999998_2.tmp";
    for (const std::string& name : {mine, dead, deadLocked, std::string("QBTEMPQB"), std::string("other.tmp"),
                                    std::string(".QBTEMPQB999999999_3.tmp")})
        WriteText(name, "x");
    fs::create_directory(Posix("QBTEMPQB999999999_4.dir"));
    File holder(PathOf(deadLocked));
    ASSERT_FALSE(holder.Open(File::kPermission_Read));

    UniversalPath folderPath;
    folderPath.SetCommandLineFormat(U(fRoot), true);
    QBTempFileDeleteFunctor cleaner;
    ASSERT_FALSE(Directory(folderPath).ProcessFiles(cleaner, 1));
    cleaner.DeleteFiles();
    EXPECT_TRUE(fs::exists(Posix(mine)));
    EXPECT_FALSE(fs::exists(Posix(dead)));
    EXPECT_TRUE(fs::exists(Posix(deadLocked)));
    EXPECT_TRUE(fs::exists(Posix("QBTEMPQB")));
    EXPECT_TRUE(fs::exists(Posix("other.tmp")));
    EXPECT_TRUE(fs::exists(Posix(".QBTEMPQB999999999_3.tmp")));
    EXPECT_TRUE(fs::exists(Posix("QBTEMPQB999999999_4.dir")));
    EXPECT_TRUE(cleaner.GetList().empty());
}

namespace {
uint32_t gFakeSeconds = 1000;
uint32_t FakeClock()
{
    return gFakeSeconds;
}
} // namespace

TEST_F(FileTest, FreeSpaceIsMeasuredRarelyWhenPlentiful)
{
    WriteText("f", "x");
    File::SetFreeSpaceClockForTesting(&FakeClock);
    File file(PathOf("f"));
    gFakeSeconds = 1000;
    const int64_t first = file.GetFreeSpaceOnVol();
    EXPECT_GT(first, 0);
    EXPECT_EQ(file.GetFreeSpaceMeasurementCount(), 1u);
    gFakeSeconds = 1014;
    file.GetFreeSpaceOnVol();
    EXPECT_EQ(file.GetFreeSpaceMeasurementCount(), 1u);
    gFakeSeconds = 1000 + 901;
    file.GetFreeSpaceOnVol();
    EXPECT_EQ(file.GetFreeSpaceMeasurementCount(), 2u);
    // A clock that went backwards measures again.
    gFakeSeconds = 10;
    file.GetFreeSpaceOnVol();
    EXPECT_EQ(file.GetFreeSpaceMeasurementCount(), 3u);
    File remote(PathOf("f"));
    remote.SetKind(File::kKind_Remote);
    EXPECT_EQ(remote.GetFreeSpaceOnVol(), File::sFreeSpaceForMinCheck);
    EXPECT_EQ(remote.GetFreeSpaceMeasurementCount(), 0u);
    File::SetFreeSpaceClockForTesting(nullptr);
}

TEST_F(FileTest, FindFileByTypeAndExtension)
{
    WriteText("Sales.qbd12", "x");
    UniversalPath base;
    base.SetCommandLineFormat(U(fRoot), true);
    const UniversalPathList candidates = {UniversalPath(u"image", u"", u"Sales.qbd12"),
                                          UniversalPath(u"file", u"", u"Missing"),
                                          UniversalPath(u"filemac", u"", u"Sales")};
    const unistring type = u"file", ext = u".qbd12";
    UniversalPath found;
    ASSERT_TRUE(FindFile(candidates, base, found, false, &type, &ext, nullptr, nullptr));
    EXPECT_EQ(found.GetName(), u"Sales.qbd12");
    EXPECT_TRUE(found.IsAbsolute());
    EXPECT_FALSE(FindFile(candidates, base, found, false, &type, nullptr, nullptr, nullptr));
    EXPECT_TRUE(found.IsEmpty());
    ASSERT_TRUE(FindFile(candidates, base, found, true, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ(found.GetName(), u"Missing");
    auto always = [](const UniversalPath&, void* context, bool) {
        ++*static_cast<int*>(context);
        return true;
    };
    int calls = 0;
    ASSERT_TRUE(FindFile(candidates, base, found, false, nullptr, nullptr, always, &calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(StripPrefixPlatform(u"FileMac"), u"file");
    EXPECT_EQ(StripPrefixPlatform(u"qbnet"), u"qbnet");
}

TEST_F(FileTest, HardLinkedServerBackups)
{
    fs::create_directories(Posix("Backups/Nightly_2016-03-04_1230/db"));
    fs::create_directories(Posix("Backups/Nightly_2016-03-05_1230/db"));
    fs::create_directories(Posix("Backups/Other_2016-03-06_1230/db"));
    WriteText("Backups/Nightly_2016-03-04_1230/db/a.qbd", "x");
    WriteText("Backups/Nightly_2016-03-04_1230/db/b.qbd", "y");
    WriteText("Backups/Nightly_2016-03-05_1230/db/b.qbd", "y");
    ASSERT_EQ(link(Posix("Backups/Nightly_2016-03-04_1230/db/a.qbd").c_str(),
                   Posix("Backups/Nightly_2016-03-05_1230/db/a.qbd").c_str()),
              0);
    EXPECT_TRUE(File(PathOf("Backups/Nightly_2016-03-05_1230/db/a.qbd")).IsHardLinkedServerBackup());
    EXPECT_FALSE(File(PathOf("Backups/Nightly_2016-03-05_1230/db/b.qbd")).IsHardLinkedServerBackup());
    // A second link outside any backup set is not a backup.
    ASSERT_EQ(link(Posix("Backups/Nightly_2016-03-04_1230/db/b.qbd").c_str(), Posix("loose.qbd").c_str()), 0);
    EXPECT_FALSE(File(PathOf("loose.qbd")).IsHardLinkedServerBackup());

    std::map<unistring, UniversalPath> sets;
    UniversalPath backups;
    backups.SetCommandLineFormat(U(Posix("Backups")), true);
    backups.GetBackupPaths(u"Nightly", sets);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets.begin()->first, u"2016-03-04_1230");
    std::map<DateTime, UniversalPath> dated;
    backups.GetBackupPaths(u"Nightly", dated);
    ASSERT_EQ(dated.size(), 2u);
    EXPECT_EQ(dated.begin()->first.day, 4);
    EXPECT_EQ(dated.begin()->second, sets.begin()->second);
    backups.GetBackupPaths(u"", sets);
    EXPECT_TRUE(sets.empty());
}

TEST_F(FileTest, LockedFilesCannotBeWritten)
{
    WriteText("doc", "x");
    File file(PathOf("doc"));
    ASSERT_FALSE(file.SetLocked(true));
    struct stat status;
    ASSERT_EQ(stat(Posix("doc").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    ASSERT_FALSE(file.SetLocked(false));
    ASSERT_EQ(stat(Posix("doc").c_str(), &status), 0);
    EXPECT_NE(status.st_mode & S_IWUSR, 0u);
    bool remote = true;
    ASSERT_FALSE(file.PlatformIsOnRemoteVolume(remote));
    EXPECT_GT(File::SetOpenFileLimitToMaximum(), -1);
}

namespace {
// Stops every task once it has reached a value.
class StopAt : public TaskHandler {
public:
    explicit StopAt(int64_t limit) : fLimit(limit) {}
    bool Continue(Task& task) override { return task.GetStoredCurrentValue() < fLimit; }

private:
    int64_t fLimit;
};
} // namespace

TEST_F(FileTest, CancelledCopyStopsAndCutsTheDestination)
{
    WriteText("big", RandomBytes(300000, 5));
    WriteText("dest", RandomBytes(400000, 6));
    StopAt handler(65536);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* previous = thread->GetTaskHandler();
    thread->SetTaskHandler(&handler);
    File source(PathOf("big")), target(PathOf("dest"));
    const Error err = source.CopyData(target, 65536);
    thread->SetTaskHandler(previous);
    EXPECT_EQ(err.GetCode(), 1);
    EXPECT_EQ(fs::file_size(Posix("dest")), 65536u);
    EXPECT_EQ(ReadText("dest"), ReadText("big").substr(0, 65536));
    EXPECT_FALSE(source.IsOpen());
    EXPECT_FALSE(target.IsOpen());
}

TEST_F(FileTest, ConcurrentTemporaryFilesAndLinkResolution)
{
    WriteText("target", "t");
    ASSERT_EQ(symlink("target", Posix("link").c_str()), 0);
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<int> links(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                File temp(u".cc");
                names[t].push_back(temp.GetPath().GetOSCommandLineFormat());
                File::ClearResolvedPathCache();
                File link(PathOf("link"));
                UniversalPath resolved;
                bool isLink = false;
                if (!link.GetResolvedPath(resolved, isLink) && isLink && resolved.GetName() == u"target")
                    ++links[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> unique;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(links[t], kEach);
        for (const std::string& name : names[t]) {
            EXPECT_FALSE(fs::exists(name)); // each was removed with its object
            unique.insert(name);
        }
    }
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(FileTest, RoleMembersOfTheClient)
{
    // MakeDupFileName picks the first name nothing in the folder uses.
    WriteText("Report.txt", "1");
    WriteText("Report 2.txt", "2");
    UniversalPath dup = PathOf("Report.txt");
    MakeDupFileName(dup, u"");
    EXPECT_EQ(dup.GetName(), u"Report 3.txt");
    UniversalPath fresh = PathOf("Report.txt");
    MakeDupFileName(fresh, u"Summary");
    EXPECT_EQ(fresh.GetName(), u"Summary.txt");

    // CopyIfNewer copies only onto a missing or older destination.
    WriteText("new", "fresh");
    WriteText("old", "stale");
    const timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Posix("old").c_str(), past, 0), 0);
    File source(PathOf("new")), older(PathOf("old")), missing(PathOf("none"));
    ASSERT_FALSE(source.CopyIfNewer(older));
    EXPECT_EQ(ReadText("old"), "fresh");
    WriteText("old", "kept");
    ASSERT_FALSE(source.CopyIfNewer(older)); // now the destination is not older
    EXPECT_EQ(ReadText("old"), "kept");
    ASSERT_FALSE(source.CopyIfNewer(missing));
    EXPECT_EQ(ReadText("none"), "fresh");

    // FindAndCreateFile makes the first usable candidate when none exists.
    UniversalPath base;
    base.SetCommandLineFormat(U(fRoot), true);
    const unistring ext = u".cfg";
    UniversalPath found;
    ASSERT_TRUE(FindAndCreateFile({UniversalPath(u"qbnet", u"", u"x"), UniversalPath(u"file", u"", u"settings")}, base,
                                  found, false, nullptr, &ext, nullptr, nullptr, true));
    EXPECT_EQ(found.GetName(), u"settings.cfg");
    EXPECT_TRUE(fs::exists(Posix("settings.cfg")));
    EXPECT_FALSE(FindAndCreateFile({UniversalPath(u"file", u"", u"other")}, base, found, false, nullptr, nullptr,
                                   nullptr, nullptr, false));
    EXPECT_TRUE(File(UniversalPath(u"qbnet", u"", u"db")).TrySetRemotePath(u"host"));
    EXPECT_FALSE(File(PathOf("x")).TrySetRemotePath(u"host"));
}
