// Folders: construction, creation, deletion, walks, enumeration, standard folders and the
// free functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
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

std::string Utf8(const unistring& text)
{
    std::string out;
    PathPlatform::ToUTF8(text, out);
    return out;
}

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vireo-dir-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(fRoot, ec);
    }

    std::string Posix(const std::string& name) const { return name.empty() ? fRoot : fRoot + "/" + name; }
    Directory Folder(const std::string& name) const
    {
        UniversalPath path;
        path.SetCommandLineFormat(U(Posix(name)), true);
        return Directory(path);
    }
    void Touch(const std::string& name) const { std::ofstream(Posix(name)) << "x"; }

    std::string fRoot;
};

// Records what a walk hands to the handler.
class Recorder : public ForEachFileFunctor {
public:
    explicit Recorder(FilterType filter = kAllEntries, uint32_t flags = 0, std::string stopAt = std::string())
        : ForEachFileFunctor(filter, flags), fStopAt(std::move(stopAt))
    {
    }
    bool operator()(const UniversalPath& path) override
    {
        const std::string name = Name(path);
        fSeen.push_back(name);
        return name != fStopAt;
    }
    bool operator()(const UniversalPath& path, const struct stat& status) override
    {
        ++fWithStatus;
        EXPECT_NE(status.st_mode, 0u);
        return (*this)(path);
    }
    using ForEachFileFunctor::operator();

    static std::string Name(const UniversalPath& path)
    {
        if (!path.GetName().empty())
            return Utf8(path.GetName());
        return Utf8(path.GetPathElement(path.CountPathElements() - 1)) + "/";
    }
    std::vector<std::string> Sorted() const
    {
        std::vector<std::string> s = fSeen;
        std::sort(s.begin(), s.end());
        return s;
    }

    std::vector<std::string> fSeen;
    int fWithStatus = 0;
    std::string fStopAt;
};

} // namespace

TEST_F(DirectoryTest, ConstructionNamesTheFolder)
{
    const Directory fromFile(UniversalPath(u"filemac", U("\xee\x80\x80HD\xee\x80\x80" "a\xee\x80\x80"), u"x.txt"));
    EXPECT_EQ(fromFile.GetPath().GetType(), u"filemac");
    EXPECT_TRUE(fromFile.GetPath().GetName().empty());
    EXPECT_EQ(fromFile.GetChildName(), u"a");
    EXPECT_EQ(fromFile.MakeUniversalPath(u"y").GetName(), u"y");
    EXPECT_EQ(Directory(UniversalPath(u"image", U("a\xee\x80\x80"), u"p.png")).GetPath().GetType(), u"file");
    EXPECT_EQ(Directory(UniversalPath(u"FileWin", U("a\xee\x80\x80"), u"")).GetPath().GetType(), u"FileWin");
    EXPECT_TRUE(Directory(UniversalPath()).IsEmptyPath());
    EXPECT_TRUE(Directory(UniversalPath()).GetChildName().empty());
}

TEST_F(DirectoryTest, CreatesOneLevelOrAll)
{
    Directory a = Folder("a");
    EXPECT_FALSE(a.Exists());
    ASSERT_FALSE(a.Create());
    EXPECT_TRUE(a.Exists());
    struct stat status;
    ASSERT_EQ(stat(Posix("a").c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0775u & ~static_cast<unsigned>(mask));
    EXPECT_EQ(a.Create().GetCode(), 20406);
    EXPECT_EQ(Folder("x/y").Create().GetCode(), 20405);

    ASSERT_FALSE(Folder("p/q/r").CreateIfNotExists(true));
    EXPECT_TRUE(fs::is_directory(Posix("p/q/r")));
    EXPECT_FALSE(Folder("p/q/r").CreateIfNotExists(false));
    EXPECT_EQ(Folder("m/n").CreateIfNotExists(false).GetCode(), 20405);

    Directory deep = Folder("d1/d2/d3");
    deep.SetMode(0700);
    ASSERT_FALSE(deep.CreateAll());
    EXPECT_TRUE(fs::is_directory(Posix("d1/d2/d3")));
    EXPECT_EQ(Directory().CreateAll().GetCode(), 20403);

    Directory base = Folder("base");
    UniversalPath relative;
    relative.SetUserEntryFormat(u"file:one/two/");
    ASSERT_FALSE(base.CreateRelativePath(relative));
    EXPECT_TRUE(fs::is_directory(Posix("base/one/two")));
    EXPECT_EQ(base.GetChildName(), u"two"); // ends up naming the deepest folder
    UniversalPath absolute;
    absolute.SetCommandLineFormat(U(Posix("z")), true);
    EXPECT_EQ(Folder("base").CreateRelativePath(absolute).GetCode(), 20403);
}

TEST_F(DirectoryTest, DeleteCountsALoneFinderFileAsEmpty)
{
    fs::create_directories(Posix("only"));
    Touch("only/.DS_Store");
    ASSERT_FALSE(Folder("only").Delete());
    EXPECT_FALSE(fs::exists(Posix("only")));

    fs::create_directories(Posix("two"));
    Touch("two/.DS_Store");
    Touch("two/other");
    EXPECT_EQ(Folder("two").Delete().GetCode(), 20501);
    EXPECT_TRUE(fs::exists(Posix("two/.DS_Store")));

    fs::create_directories(Posix("store/.DS_Store")); // a folder of that name is not the Finder's file
    EXPECT_EQ(Folder("store").Delete().GetCode(), 20501);
    EXPECT_EQ(Folder("missing").Delete().GetCode(), 20405);
}

TEST_F(DirectoryTest, DeleteAllRemovesATreeButNotWhatLinksPointTo)
{
    fs::create_directories(Posix("tree/a/b/c"));
    fs::create_directories(Posix("tree/.hidden"));
    for (const char* f : {"tree/f", "tree/.h", "tree/a/f", "tree/a/b/.g", "tree/a/b/c/f", "tree/.hidden/x"})
        Touch(f);
    fs::create_directories(Posix("outside"));
    Touch("outside/keep");
    ASSERT_EQ(symlink(Posix("outside").c_str(), Posix("tree/a/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Posix("tree/dangling").c_str()), 0);

    ASSERT_FALSE(Folder("tree").DeleteAll());
    EXPECT_FALSE(fs::exists(Posix("tree")));
    EXPECT_TRUE(fs::exists(Posix("outside/keep")));

    // A link to a folder is removed itself.
    ASSERT_EQ(symlink(Posix("outside").c_str(), Posix("alias").c_str()), 0);
    ASSERT_FALSE(Folder("alias").DeleteAll());
    EXPECT_FALSE(fs::is_symlink(Posix("alias")));
    EXPECT_TRUE(fs::exists(Posix("outside/keep")));
    EXPECT_EQ(Folder("missing").DeleteAll().GetCode(), 20500);
}

TEST_F(DirectoryTest, DeleteAllReportsWhatItCannotRemove)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(Posix("t/locked"));
    Touch("t/locked/f");
    Touch("t/g");
    chmod(Posix("t/locked").c_str(), 0500);
    EXPECT_EQ(Folder("t").DeleteAll().GetCode(), 20402);
    EXPECT_FALSE(fs::exists(Posix("t/g"))); // the rest was still deleted
    chmod(Posix("t/locked").c_str(), 0700);
}

TEST_F(DirectoryTest, WalksToTheAskedDepth)
{
    fs::create_directories(Posix("w/a/b/c"));
    Touch("w/top");
    Touch("w/.hidden");
    Touch("w/a/mid");
    Touch("w/a/b/low");

    Recorder one;
    ASSERT_FALSE(Folder("w").ProcessFiles(one, 1));
    EXPECT_EQ(one.Sorted(), (std::vector<std::string>{"a/", "top"}));

    Recorder two;
    ASSERT_FALSE(Folder("w").ProcessFiles(two, 2));
    EXPECT_EQ(two.Sorted(), (std::vector<std::string>{"a/", "b/", "mid", "top"}));

    Recorder all(ForEachFileFunctor::kAllEntries, ForEachFileFunctor::kFlag_IncludeHidden);
    ASSERT_FALSE(Folder("w").ProcessFiles(all, 100));
    EXPECT_EQ(all.Sorted(), (std::vector<std::string>{".hidden", "a/", "b/", "c/", "low", "mid", "top"}));

    Recorder files(ForEachFileFunctor::kFilesOnly, ForEachFileFunctor::kFlag_WantStatus);
    ASSERT_FALSE(Folder("w").ProcessFiles(files, 100));
    EXPECT_EQ(files.Sorted(), (std::vector<std::string>{"top"})); // folders filtered out are not entered
    EXPECT_EQ(files.fWithStatus, 1);

    Recorder none;
    EXPECT_EQ(Folder("w").ProcessFiles(none, 101).GetCode(), 65535);
    EXPECT_TRUE(none.fSeen.empty());
    EXPECT_EQ(Folder("nothing").ProcessFiles(none, 1).GetCode(), 20500);

    // Stopping ends the folder being read, not the walk of the folder around it.
    fs::create_directories(Posix("s/sub"));
    Touch("s/sub/x");
    Touch("s/sub/y");
    Touch("s/z");
    Recorder stop(ForEachFileFunctor::kAllEntries, 0, "x");
    ASSERT_FALSE(Folder("s").ProcessFiles(stop, 2));
    std::vector<std::string> seen = stop.Sorted();
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "z") != seen.end());
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "sub/") != seen.end());

    // Entries come back as folder paths (empty names) and file paths, each under this folder.
    UniversalPathList list;
    ASSERT_FALSE(Folder("w").EnumerateContents(list, ForEachFileFunctor::kAllEntries));
    ASSERT_EQ(list.size(), 2u);
    for (const UniversalPath& p : list) {
        EXPECT_TRUE(Folder("w").IsMyChild(p));
        EXPECT_EQ(p.GetType(), u"filemac");
    }
}

TEST_F(DirectoryTest, EnumerationFiltersAndAppends)
{
    fs::create_directories(Posix("e/f1"));
    fs::create_directories(Posix("e/f2"));
    fs::create_directories(Posix("e/.hf"));
    Touch("e/file");
    UniversalPathList list;
    ASSERT_FALSE(Folder("e").EnumerateContents(list, ForEachFileFunctor::kFoldersOnly));
    ASSERT_EQ(list.size(), 2u);
    for (const UniversalPath& p : list) {
        EXPECT_TRUE(p.GetName().empty());
        EXPECT_TRUE(p.isFolder());
    }
    ASSERT_FALSE(Folder("e").EnumerateContents(list, ForEachFileFunctor::kFoldersOnly));
    EXPECT_EQ(list.size(), 4u);
    UniversalPathList files;
    ASSERT_FALSE(Folder("e").EnumerateContents(files, ForEachFileFunctor::kFilesOnly));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].GetName(), u"file");
}

TEST_F(DirectoryTest, ExtensionFunctors)
{
    fs::create_directories(Posix("x/sub"));
    for (const char* f : {"x/a.qbd12", "x/b.QBD12", "x/c.txt", "x/noext", "x/sub/d.qbd12"})
        Touch(f);
    UniversalPathList list;
    BuildPathListExtensionFunctor byExt(u".qbd12", false, list);
    ASSERT_FALSE(Folder("x").ProcessFiles(byExt, 2));
    ASSERT_EQ(list.size(), 1u); // case matters; files only, so the subfolder is not entered
    EXPECT_EQ(list[0].GetName(), u"a.qbd12");

    list.clear();
    BuildPathListExtensionFunctor withFolders(u".qbd12", true, list);
    ASSERT_FALSE(Folder("x").ProcessFiles(withFolders, 2));
    std::vector<std::string> names;
    for (const UniversalPath& p : list)
        names.push_back(Utf8(p.GetName()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.qbd12", "d.qbd12"}));

    list.clear();
    BuildPathListExtensionFunctor none(u"", false, list);
    ASSERT_FALSE(Folder("x").ProcessFiles(none, 1));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetName(), u"noext");
}

TEST_F(DirectoryTest, EmptinessIgnoresHiddenEntries)
{
    fs::create_directories(Posix("h"));
    EXPECT_TRUE(Folder("h").IsEmpty());
    Touch("h/.hidden");
    EXPECT_TRUE(Folder("h").IsEmpty());
    Touch("h/seen");
    EXPECT_FALSE(Folder("h").IsEmpty());
    EXPECT_TRUE(Folder("missing").IsEmpty());
}

TEST_F(DirectoryTest, RenameKeepsTheNewName)
{
    fs::create_directories(Posix("old"));
    fs::create_directories(Posix("taken"));
    Directory folder = Folder("old");
    EXPECT_EQ(folder.Rename(u"taken").GetCode(), 20406);
    ASSERT_FALSE(folder.Rename(u"new"));
    EXPECT_EQ(folder.GetChildName(), u"new");
    EXPECT_TRUE(folder.Exists());
    EXPECT_FALSE(fs::exists(Posix("old")));
}

TEST_F(DirectoryTest, PathsExistDeleteAndMove)
{
    fs::create_directories(Posix("src/inner"));
    Touch("src/inner/f");
    Touch("file.txt");
    UniversalPath folderAsName;
    folderAsName.SetCommandLineFormat(U(Posix("src")), false); // a folder named like a file
    bool isDirectory = false;
    EXPECT_TRUE(folderAsName.Exists(isDirectory));
    EXPECT_TRUE(isDirectory);
    UniversalPath file;
    file.SetCommandLineFormat(U(Posix("file.txt")), false);
    EXPECT_TRUE(file.Exists(isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_FALSE(UniversalPath(u"file", u"", u"x").Exists(isDirectory));

    // Moving into a folder that does not exist yet creates it (one level).
    ASSERT_FALSE(file.MoveTo(Folder("dest")));
    EXPECT_TRUE(fs::exists(Posix("dest/file.txt")));
    // A folder moves as a whole and replaces an item of its name.
    fs::create_directories(Posix("dest/src"));
    Touch("dest/src/old");
    ASSERT_FALSE(folderAsName.MoveTo(Folder("dest")));
    EXPECT_TRUE(fs::exists(Posix("dest/src/inner/f")));
    EXPECT_FALSE(fs::exists(Posix("dest/src/old")));
    EXPECT_EQ(file.MoveTo(Folder("no/such")).GetCode(), 20405);

    UniversalPath moved;
    moved.SetCommandLineFormat(U(Posix("dest/src")), true);
    ASSERT_FALSE(moved.Delete());
    EXPECT_FALSE(fs::exists(Posix("dest/src")));
    EXPECT_FALSE(moved.Delete()); // nothing there: fine
    int64_t bytes = 0;
    ASSERT_FALSE(moved.FreeSpaceOnVol(bytes)); // falls back to the parent folder
    EXPECT_GT(bytes, 0);
}

TEST_F(DirectoryTest, StandardFolders)
{
    for (int type : {10, 11, 12}) {
        Directory* folder = Directory::GetDirectory(static_cast<Directory::DirectoryType>(type));
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->IsEmptyPath());
    }
    EXPECT_EQ(Directory::GetDirectory(static_cast<Directory::DirectoryType>(14)), nullptr);
    Directory* home = Directory::GetDirectory(Directory::kHomeDirectory);
    EXPECT_EQ(home, Directory::GetDirectory(Directory::kHomeDirectory));
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
        std::string expected = env;
        if (expected.back() != '/')
            expected += '/';
        EXPECT_EQ(home->GetPath().GetOSCommandLineFormat(), expected);
    }
    EXPECT_EQ(home->GetPath().GetType(), u"filemac");

    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    const std::string exeFolder = fs::path(std::string(exe, static_cast<size_t>(n))).parent_path().string() + "/";
    EXPECT_EQ(Directory::GetDirectory(Directory::kExecutableDirectory)->GetPath().GetOSCommandLineFormat(), exeFolder);
    EXPECT_EQ(Directory::GetDirectory(Directory::kApplicationDirectory)->GetPath().GetOSCommandLineFormat(), exeFolder);
    EXPECT_FALSE(IsAppStore());
    int language = 7;
    Directory* localized = Directory::GetLocalizedDirectory(language, false);
    int other = 9;
    EXPECT_EQ(Directory::GetLocalizedDirectory(other, false), localized);
    EXPECT_EQ(other, language);

    Directory* root = Directory::GetDirectory(Directory::kRootDirectory);
    EXPECT_EQ(root->GetPath().GetOSCommandLineFormat(), "/");
    EXPECT_EQ(root->GetPath().CountPathElements(), 2u);

    // Two threads asking at once get the one object.
    std::atomic<Directory*> seen[2] = {};
    std::thread t1([&] { seen[0] = Directory::GetDirectory(Directory::kCachesDirectory); });
    std::thread t2([&] { seen[1] = Directory::GetDirectory(Directory::kCachesDirectory); });
    t1.join();
    t2.join();
    EXPECT_EQ(seen[0].load(), seen[1].load());

    Directory* temp = Directory::GetTemporaryDirectory();
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(temp->Exists());
    EXPECT_EQ(temp, Directory::GetTemporaryDirectory());
}

TEST_F(DirectoryTest, CreateOrVerifyFoldersAlongAPath)
{
    UniversalPath path;
    ASSERT_FALSE(CreateOrVerifyDirectoriesForPath(U(Posix("a/b/c.txt")), false, path));
    EXPECT_FALSE(fs::exists(Posix("a")));
    EXPECT_EQ(path.GetName(), u"c.txt");
    EXPECT_EQ(path.GetOSCommandLineFormat(), Posix("a/b/c.txt"));
    UniversalPath created;
    ASSERT_FALSE(CreateOrVerifyDirectoriesForPath(U(Posix("a/b/c.txt")), true, created));
    EXPECT_TRUE(fs::is_directory(Posix("a/b")));
    EXPECT_FALSE(fs::exists(Posix("a/b/c.txt")));
    EXPECT_EQ(created, path);
    Touch("blocker");
    EXPECT_EQ(CreateOrVerifyDirectoriesForPath(U(Posix("blocker/x/y")), true, created).GetCode(), 20406);
    EXPECT_TRUE(created.IsEmpty());

    // The root of a path on a mounted volume is that volume, which must exist.
    PathPlatform::SetMountPointsForTesting(std::vector<std::string>{"/", Posix("vol"), "/no/such/volume"});
    struct Restore {
        ~Restore() { PathPlatform::SetMountPointsForTesting(std::nullopt); }
    } restore;
    fs::create_directories(Posix("vol"));
    ASSERT_FALSE(CreateOrVerifyDirectoriesForPath(U(Posix("vol/d/e.txt")), true, created));
    EXPECT_TRUE(fs::is_directory(Posix("vol/d")));
    EXPECT_EQ(created.GetPathElement(1), u"vol");
    EXPECT_EQ(CreateOrVerifyDirectoriesForPath(u"/no/such/volume/a/b.txt", true, created).GetCode(), 20500);
}

TEST(DirectoryFunctions, SpaceAndDigest)
{
    EXPECT_EQ(GetAvailableSpaceOnVolume(u""), -1);
    EXPECT_EQ(GetAvailableSpaceOnVolume(u"/no/such/place"), -1);
    EXPECT_GT(GetAvailableSpaceOnVolume(u"/"), 0);

    // Python: hashlib.md5(text.encode('utf-16-be')).hexdigest()
    const std::pair<std::u16string, std::string> vectors[] = {
        {u"abc", "fc48464a2559ee604be70382c39c6687"},
        {u"", "d41d8cd98f00b204e9800998ecf8427e"},
        {u"Gr\u00f6\u00dfe \u20ac", "5a433891aca033bc502e8c9d213dc1ea"}};
    for (const auto& [text, hex] : vectors) {
        uint8_t digest[16];
        unistringMD5(text, digest);
        std::string got;
        for (uint8_t b : digest) {
            static const char kHex[] = "0123456789abcdef";
            got += kHex[b >> 4];
            got += kHex[b & 15];
        }
        EXPECT_EQ(got, hex);
    }
}
