#include "Vireo/Support/DiskCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vireo;

namespace {

unistring U(const std::string& s) { return unistring(s.begin(), s.end()); }

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ItemText(CacheItem* item)
{
    ByteBuffer* buffer = item->GetBuffer();
    std::string out(buffer->GetDataSize(), '\0');
    EXPECT_FALSE(buffer->Get(out.data(), 0, static_cast<unsigned>(out.size())));
    return out;
}

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

// Each test gets its own cache root; the category folder lies inside it.
class DiskCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/diskcache.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
        fSavedPath = gSharedCachePath;
        gSharedCachePath = U(fRoot + "/");
        fCategoryText = fRoot + "/cat/";
        fCategory = U(fCategoryText);
    }
    void TearDown() override
    {
        gSharedCachePath = fSavedPath;
        nftw(fRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Adds a copy of text; the item is returned (owned by the caller) when asked for.
    Error Add(DiskCache& cache, const std::string& name, const std::string& text, CacheItemPersistence p,
              CacheItem** item = nullptr, CacheItemLoadRequest request = kCacheLoad_Normal)
    {
        ByteBuffer buffer(text.data(), static_cast<unsigned>(text.size()), 0);
        CacheItem* made = nullptr;
        Error err = cache.AddObjectCopy(&buffer, fCategory, U("sub/"), U(name), p, request, &made);
        if (item)
            *item = made;
        else
            delete made;
        return err;
    }

    // The object's text, or "<none>" when the cache has none; err gets the result.
    std::string Get(DiskCache& cache, const std::string& name, Error* err = nullptr, bool memoryOnly = false,
                    const std::string& checksum = std::string())
    {
        CacheItem* item = nullptr;
        Error e = memoryOnly ? cache.GetObjectFromMemory(fCategory, U("sub/"), U(name), U(checksum), &item)
                             : cache.GetObject(fCategory, U("sub/"), U(name), U(checksum), kCacheLoad_Normal, &item);
        if (err)
            *err = e;
        if (!item)
            return "<none>";
        std::string text = ItemText(item);
        delete item;
        return text;
    }

    std::string FilePath(const std::string& name) const { return fCategoryText + "sub/" + name; }
    unistring Key(const std::string& name) const { return U(FilePath(name)); }

    std::string fRoot;
    std::string fCategoryText;
    unistring fCategory;
    unistring fSavedPath;
};

const std::string kABC = "abc";
// RFC 1321 test vector for "abc".
const char* const kABCDigest = "900150983CD24FB0D6963F7D28E17F72";

} // namespace

TEST_F(DiskCacheTest, EachPersistenceRoundTripsAndPlacesItsFile)
{
    struct Case {
        CacheItemPersistence persistence;
        bool fileAtOnce;
        bool fileAfterDestroy;
    };
    const Case cases[] = {{kCacheItem_MemoryOnly, false, false},
                          {kCacheItem_MemoryThenDisk, false, false},
                          {kCacheItem_OnDisk, true, false},
                          {kCacheItem_PermanentFile, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persistence);
        {
            DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
            CacheItem* item = nullptr;
            ASSERT_FALSE(Add(cache, "a.dat", kABC, c.persistence, &item));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(ItemText(item), kABC);
            EXPECT_EQ(item->GetName(), U("a.dat"));
            delete item;
            EXPECT_EQ(Exists(FilePath("a.dat")), c.fileAtOnce);
            if (c.fileAtOnce) {
                EXPECT_EQ(ReadAll(FilePath("a.dat")), kABC);
                EXPECT_EQ(cache.GetEntryChecksum(Key("a.dat")), U(kABCDigest));
            }
            EXPECT_EQ(Get(cache, "a.dat"), kABC);
            EXPECT_EQ(Get(cache, "missing.dat"), "<none>");
        }
        EXPECT_EQ(Exists(FilePath("a.dat")), c.fileAfterDestroy);
        unlink(FilePath("a.dat").c_str());
    }
}

TEST_F(DiskCacheTest, RepeatedKeyGetsNumberedNames)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    const char* expected[] = {"a.dat", "a_1.dat", "a_2.dat"};
    for (int i = 0; i < 3; ++i) {
        CacheItem* item = nullptr;
        ASSERT_FALSE(Add(cache, "a.dat", "v" + std::to_string(i), kCacheItem_OnDisk, &item));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetName(), U(expected[i]));
        delete item;
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(cache, expected[i]), "v" + std::to_string(i));
    // Only the finished files are in the folder: no temporary names are left behind.
    EXPECT_EQ(FolderNames(fCategoryText + "sub"), (std::set<std::string>{"a.dat", "a_1.dat", "a_2.dat"}));
}

TEST_F(DiskCacheTest, MemoryBudgetDropsLeastRecentlyUsedFirst)
{
    DiskCache cache(250, DiskCache::kUnlimited, 0);
    const std::string block(100, 'x');
    ASSERT_FALSE(Add(cache, "1", block, kCacheItem_MemoryOnly));
    ASSERT_FALSE(Add(cache, "2", block, kCacheItem_MemoryOnly));
    EXPECT_EQ(Get(cache, "1"), block); // now 2 is the oldest
    ASSERT_FALSE(Add(cache, "3", block, kCacheItem_MemoryOnly));
    EXPECT_EQ(Get(cache, "2", nullptr, true), "<none>");
    EXPECT_EQ(Get(cache, "1", nullptr, true), block);
    EXPECT_EQ(Get(cache, "3", nullptr, true), block);
    EXPECT_EQ(cache.GetMemoryUsed(), 200u);

    // One object over the whole budget stays: the list is never emptied for a non-zero limit.
    ASSERT_FALSE(Add(cache, "big", std::string(1000, 'y'), kCacheItem_MemoryOnly));
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    EXPECT_EQ(Get(cache, "big", nullptr, true), std::string(1000, 'y'));
}

TEST_F(DiskCacheTest, MemoryThenDiskObjectIsWrittenOnEvictionAndReadBack)
{
    DiskCache cache(150, DiskCache::kUnlimited, 0);
    const std::string first(100, 'a');
    const std::string second(100, 'b');
    ASSERT_FALSE(Add(cache, "first", first, kCacheItem_MemoryThenDisk));
    EXPECT_FALSE(Exists(FilePath("first")));
    ASSERT_FALSE(Add(cache, "second", second, kCacheItem_MemoryThenDisk));
    EXPECT_EQ(ReadAll(FilePath("first")), first);
    EXPECT_EQ(cache.GetEntryState(Key("first")), kCacheEntry_OnDisk);
    EXPECT_EQ(cache.GetDiskUsed(), 100u);

    EXPECT_EQ(Get(cache, "first", nullptr, true), "<none>");
    EXPECT_EQ(Get(cache, "first"), first);
    EXPECT_EQ(cache.GetEntryState(Key("first")), kCacheEntry_InMemory);
    EXPECT_EQ(cache.GetEntryState(Key("second")), kCacheEntry_OnDisk);
    EXPECT_EQ(Get(cache, "second"), second);
}

TEST_F(DiskCacheTest, DiskBudgetDropsOldestFiles)
{
    DiskCache cache(0, 250, 0);
    const std::string block(100, 'd');
    for (const char* name : {"1", "2", "3", "4"})
        ASSERT_FALSE(Add(cache, name, block, kCacheItem_OnDisk));
    EXPECT_FALSE(Exists(FilePath("1")));
    EXPECT_FALSE(Exists(FilePath("2")));
    EXPECT_TRUE(Exists(FilePath("3")));
    EXPECT_TRUE(Exists(FilePath("4")));
    EXPECT_EQ(cache.GetDiskUsed(), 200u);
    EXPECT_EQ(Get(cache, "1"), "<none>");
    EXPECT_EQ(Get(cache, "4"), block);
}

TEST_F(DiskCacheTest, ItemKeepsItsEntryUntilReleased)
{
    DiskCache cache(50, DiskCache::kUnlimited, 0);
    CacheItem* item = nullptr;
    ASSERT_FALSE(Add(cache, "kept", std::string(100, 'k'), kCacheItem_OnDisk, &item));
    ASSERT_NE(item, nullptr);
    // In use: neither eviction nor removal takes it yet.
    ASSERT_FALSE(Add(cache, "other", std::string(100, 'o'), kCacheItem_MemoryOnly));
    cache.RemoveObject(fCategory, U("sub/"), U("kept"));
    EXPECT_TRUE(Exists(FilePath("kept")));
    EXPECT_NE(cache.GetEntryState(Key("kept")), kCacheEntry_NoData);
    delete item;
    EXPECT_EQ(cache.GetEntryState(Key("kept")), kCacheEntry_NoData);
    EXPECT_FALSE(Exists(FilePath("kept")));
}

TEST_F(DiskCacheTest, RemovingLastFileRemovesEmptiedFolders)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    ASSERT_FALSE(Add(cache, "deep/er/x", kABC, kCacheItem_OnDisk));
    EXPECT_TRUE(Exists(FilePath("deep/er/x")));
    cache.RemoveObject(fCategory, U("sub/"), U("deep/er/x"));
    EXPECT_FALSE(Exists(fCategoryText));
    EXPECT_TRUE(Exists(fRoot));
}

TEST_F(DiskCacheTest, CorruptOrAlteredFilesAreNeverServed)
{
    struct Case {
        const char* label;
        std::string replacement; // written over the file
        bool remove;
        int code;
    };
    const Case cases[] = {{"same length, other bytes", "abd", false, 824},
                          {"truncated", "ab", false, 20408},
                          {"grown", "abcd", false, 20408},
                          {"deleted", "", true, 20405}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
        ASSERT_FALSE(Add(cache, "v", kABC, kCacheItem_OnDisk));
        if (c.remove)
            unlink(FilePath("v").c_str());
        else
            WriteAll(FilePath("v"), c.replacement);
        Error err;
        // Also when the caller's own expected digest is the right one.
        EXPECT_EQ(Get(cache, "v", &err, false, kABCDigest), "<none>");
        EXPECT_EQ(err.GetCode(), c.code);
        // The entry is discarded with it.
        EXPECT_EQ(cache.GetEntryState(Key("v")), kCacheEntry_NoData);
        unlink(FilePath("v").c_str());
    }
}

TEST_F(DiskCacheTest, ExpectedChecksumMustMatch)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    ASSERT_FALSE(Add(cache, "v", kABC, kCacheItem_OnDisk));
    Error err;
    EXPECT_EQ(Get(cache, "v", &err, false, kABCDigest), kABC);
    EXPECT_FALSE(err);
    EXPECT_EQ(Get(cache, "v", &err, false, "00000000000000000000000000000000"), "<none>");
    EXPECT_EQ(err.GetCode(), 824);

    EXPECT_FALSE(cache.CheckObjectFileData(fCategory, U("sub/"), U("v"), U(kABCDigest)));
    EXPECT_EQ(cache.CheckObjectFileData(fCategory, U("sub/"), U("v"), U("FF")).GetCode(), 824);
    EXPECT_EQ(cache.CheckObjectFileData(fCategory, U("sub/"), U("none"), U(kABCDigest)).GetCode(), 10);
    unsigned size = 0;
    EXPECT_FALSE(cache.GetObjectFileSize(fCategory, U("sub/"), U("v"), size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(cache.GetObjectFileSize(fCategory, U("sub/"), U("none"), size).GetCode(), 10);
}

TEST_F(DiskCacheTest, FileFoundOnDiskIsServedAsPermanent)
{
    mkdir(fCategoryText.c_str(), 0700);
    mkdir((fCategoryText + "sub").c_str(), 0700);
    WriteAll(FilePath("found"), "hello");
    {
        DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
        EXPECT_EQ(Get(cache, "found"), "hello");
        EXPECT_EQ(cache.GetDiskUsed(), 0u);
    }
    EXPECT_TRUE(Exists(FilePath("found")));
}

TEST_F(DiskCacheTest, HostileKeysAreRefused)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    struct Case {
        unistring category, subPath, name;
    };
    unistring withNul = U("a");
    withNul.push_back(u'\0');
    withNul += U("b");
    const Case cases[] = {{fCategory, U("../"), U("escape")},
                          {fCategory, U("sub/"), U("../../escape")},
                          {fCategory, U("sub/"), withNul},
                          {U("relative/"), U("sub/"), U("x")},
                          {unistring(), U("sub/"), U("x")},
                          {fCategory, U("sub/"), unistring()},
                          {fCategory, U("sub/"), U("dir/")}};
    for (const Case& c : cases) {
        ByteBuffer* buffer = new ByteBuffer(kABC.data(), 3, 0);
        CacheItem* item = nullptr;
        EXPECT_EQ(cache.AddObject(buffer, c.category, c.subPath, c.name, kCacheItem_OnDisk, kCacheLoad_Normal, &item)
                      .GetCode(),
                  65535);
        EXPECT_EQ(item, nullptr);
        delete buffer; // a failed add leaves the buffer with the caller
        EXPECT_FALSE(cache.GetObject(c.category, c.subPath, c.name, unistring(), kCacheLoad_Normal, &item));
        EXPECT_EQ(item, nullptr);
    }
    EXPECT_EQ(cache.AddObject(nullptr, fCategory, U("s/"), U("x"), kCacheItem_MemoryOnly, kCacheLoad_Normal, nullptr)
                  .GetCode(),
              65535);
    EXPECT_FALSE(Exists(fRoot + "/escape"));
    EXPECT_EQ(cache.GetEntryCount(), 0u);
}

TEST_F(DiskCacheTest, AddObjectTakesTheBufferOver)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    for (CacheItemPersistence p : {kCacheItem_MemoryOnly, kCacheItem_OnDisk, kCacheItem_PermanentFile}) {
        const std::string name = "own" + std::to_string(p);
        CacheItem* item = nullptr;
        ASSERT_FALSE(cache.AddObject(new ByteBuffer(kABC.data(), 3, 0), fCategory, U("sub/"), U(name), p,
                                     kCacheLoad_DontKeepInMemory, &item));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ItemText(item), kABC);
        delete item;
        EXPECT_EQ(Get(cache, name), kABC);
    }
}

TEST_F(DiskCacheTest, FoldersAreOwnerOnly)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    ASSERT_FALSE(Add(cache, "x", kABC, kCacheItem_OnDisk));
    for (const std::string& folder : {fCategoryText, fCategoryText + "sub"}) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << folder;
    }
    struct stat st;
    ASSERT_EQ(stat(FilePath("x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(DiskCacheTest, ClearingACategoryDropsItsEntriesAndFolder)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    ASSERT_FALSE(Add(cache, "a", kABC, kCacheItem_OnDisk));
    ASSERT_FALSE(Add(cache, "b", kABC, kCacheItem_PermanentFile));
    CacheItem* held = nullptr;
    ASSERT_FALSE(Add(cache, "c", kABC, kCacheItem_MemoryOnly, &held));
    cache.ClearCacheForPath(fCategory, true);
    EXPECT_FALSE(Exists(fCategoryText));
    EXPECT_EQ(cache.GetEntryCount(), 1u); // the held one stays, memory-only
    EXPECT_EQ(Get(cache, "c", nullptr, true), kABC);
    delete held;
}

TEST_F(DiskCacheTest, LargeObjectsRoundTrip)
{
    DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
    std::string big(5 * 1048576 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + (i >> 12));
    ASSERT_FALSE(Add(cache, "big", big, kCacheItem_OnDisk));
    EXPECT_EQ(ReadAll(FilePath("big")), big);
    EXPECT_EQ(Get(cache, "big"), big);
}

TEST_F(DiskCacheTest, ManyThreadsShareOneCache)
{
    DiskCache cache(4000, 8000, 0);
    const CacheItemPersistence kinds[] = {kCacheItem_MemoryOnly, kCacheItem_MemoryThenDisk, kCacheItem_OnDisk,
                                          kCacheItem_PermanentFile};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const int k = (t * 7 + i) % 12;
                const std::string name = "k" + std::to_string(k);
                // Every object's bytes say which key they were added under.
                const std::string text(200 + k, static_cast<char>('a' + k));
                CacheItem* item = nullptr;
                ByteBuffer buffer(text.data(), static_cast<unsigned>(text.size()), 0);
                if (i % 3 == 0)
                    cache.AddObjectCopy(&buffer, fCategory, U("sub/"), U(name), kinds[k % 4], kCacheLoad_Normal,
                                        &item);
                else if (i % 3 == 1)
                    cache.GetObject(fCategory, U("sub/"), U(name), unistring(), kCacheLoad_Normal, &item);
                else
                    cache.RemoveObject(fCategory, U("sub/"), U(name));
                if (item) {
                    const std::string got = ItemText(item);
                    if (got.empty() || got[0] != text[0] || got.size() != text.size())
                        ++wrong;
                    delete item;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    cache.PurgeCacheEntries();
    EXPECT_LE(cache.GetMemoryUsed(), 4000u);
}

TEST_F(DiskCacheTest, TooLittleFreeSpaceWritesNothing)
{
    // No volume has this much free: every write is refused with 809 and leaves no file.
    DiskCache cache(150, DiskCache::kUnlimited, uint64_t(1) << 62);
    Error err = Add(cache, "d", kABC, kCacheItem_OnDisk);
    EXPECT_EQ(err.GetCode(), 809);
    EXPECT_FALSE(Exists(FilePath("d")));
    EXPECT_EQ(cache.GetEntryCount(), 0u);

    // A memory-then-disk object that cannot be written on eviction is dropped instead.
    ASSERT_FALSE(Add(cache, "m1", std::string(100, '1'), kCacheItem_MemoryThenDisk));
    ASSERT_FALSE(Add(cache, "m2", std::string(100, '2'), kCacheItem_MemoryThenDisk));
    EXPECT_EQ(Get(cache, "m1"), "<none>");
    EXPECT_FALSE(Exists(FilePath("m1")));
    EXPECT_EQ(Get(cache, "m2"), std::string(100, '2'));
}

TEST_F(DiskCacheTest, DestroyingDeletesEvictedFilesButKeepsPermanentOnes)
{
    {
        DiskCache cache(150, DiskCache::kUnlimited, 0);
        ASSERT_FALSE(Add(cache, "m", std::string(100, 'm'), kCacheItem_MemoryThenDisk));
        ASSERT_FALSE(Add(cache, "d", std::string(100, 'd'), kCacheItem_OnDisk));
        ASSERT_FALSE(Add(cache, "p", std::string(100, 'p'), kCacheItem_PermanentFile));
        EXPECT_TRUE(Exists(FilePath("m")));
        EXPECT_TRUE(Exists(FilePath("d")));
    }
    EXPECT_FALSE(Exists(FilePath("m")));
    EXPECT_FALSE(Exists(FilePath("d")));
    EXPECT_EQ(ReadAll(FilePath("p")), std::string(100, 'p'));
}

TEST_F(DiskCacheTest, SharedCacheLivesInTheUsersCachesFolder)
{
    // In a child process: the standard folders are fixed once per process, and this one must
    // not keep pointing at a folder the test deletes.
    const std::string root = fRoot;
    auto run = [root]() -> int {
        setenv("XDG_CACHE_HOME", root.c_str(), 1);
        if (CreateSharedCacheManager() || gSharedCacheManager == nullptr)
            return 1;
        const std::string folder = root + "/Quillbase/ContainerCache";
        if (gSharedCachePath != U(folder + "/"))
            return 2;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0)
            return 3;
        DisposeSharedCacheManager();
        return gSharedCacheManager == nullptr ? 0 : 4;
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(run()), ::testing::ExitedWithCode(0), "");
}
