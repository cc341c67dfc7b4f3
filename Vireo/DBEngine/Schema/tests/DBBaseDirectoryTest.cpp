// Base directories on bare stores: entry keys from 0 and claimed keys, path resolution (relative
// to the file's folder or a prefix, absolute, Windows paths refused), and the 1 KiB header block
// at offset 3072 byte for byte, with lists that fit exactly and lists that do not (511, nothing
// written).
#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/DBBaseDirectory.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <string>

namespace Vireo::CatalogTest {
namespace {

class BaseDirectoryTest : public CatalogFixture
{
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        fDirectories = std::make_unique<DBBaseDirectoryCatalog>(Stores());
        ASSERT_FALSE(fDirectories->Create());
        ASSERT_FALSE(fDirectories->Commit(true, nullptr));
    }
    void TearDown() override
    {
        fDirectories.reset();
        CatalogFixture::TearDown();
    }
    HBKey<16> AddEntry(const unistring& path, bool relative, const HBAbstractKey* key = nullptr)
    {
        EXPECT_FALSE(fDirectories->Open(false));
        DBBaseDirectoryEntry entry(*fDirectories, HBKey<3>(KUnknown));
        EXPECT_FALSE(entry.Create(key));
        entry.SetName(path);
        entry.SetRelative(relative);
        EXPECT_FALSE(entry.Commit(true, nullptr));
        EXPECT_FALSE(fDirectories->Commit(true, nullptr));
        return HBKey<16>(entry.GetKey());
    }
    std::string Block()
    {
        std::string bytes(1024, '\0');
        uint64_t got = 0;
        EXPECT_FALSE(fDatabase->File::Read(bytes.data(), 1024, DBBaseDirectoryFileHeaderUtility::kBlockOffset, got));
        return bytes;
    }
    std::unique_ptr<DBBaseDirectoryCatalog> fDirectories;
};

TEST_F(BaseDirectoryTest, EntryKeysStartAtZeroAndFollowClaims)
{
    EXPECT_EQ(AddEntry(u"first", false), HBInt32Key(0));
    const HBInt32Key seven(7);
    EXPECT_EQ(AddEntry(u"seventh", false, &seven), HBInt32Key(7));
    EXPECT_EQ(AddEntry(u"next", false), HBInt32Key(8));
    ASSERT_NE(fDirectories->Find(7), nullptr);
    EXPECT_EQ(fDirectories->Find(7)->GetName(), u"seventh");
    EXPECT_EQ(fDirectories->Find(3), nullptr);
    HBKey<16> found;
    EXPECT_TRUE(fDirectories->GetKeyByName(u"NEXT", found));
    EXPECT_EQ(found, HBInt32Key(8));
    // A claimed key that is taken gives -1.
    ASSERT_FALSE(fDirectories->Open(false));
    DBBaseDirectoryEntry again(*fDirectories, HBKey<3>(KUnknown));
    EXPECT_EQ(again.Create(&seven).GetCode(), 0xFFFF);
    fDirectories->Abort();
}

TEST_F(BaseDirectoryTest, PathsResolveToAbsoluteFolders)
{
    fDirectories->SetBaseFolder(u"/Volumes/Data/DB/");
    struct Case
    {
        const char16_t* path;
        bool relative;
        const char16_t* expected;
        int code;
    };
    const Case cases[] = {
        {u"Files/Images", true, u"/Volumes/Data/DB/Files/Images/", 0},
        {u"/Volumes/Store", false, u"/Volumes/Store/", 0},
        {u"/Volumes/Store/", false, u"/Volumes/Store/", 0},
        {u"C:\\Store", false, u"", 826},
        {u"\\\\server\\share", false, u"", 826},
        {u"Back\\Slashes", true, u"/Volumes/Data/DB/Back/Slashes/", 0},
    };
    for (const Case& c : cases) {
        const HBKey<16> key = AddEntry(c.path, c.relative);
        DBBaseDirectoryEntry entry(*fDirectories, key);
        unistring out;
        EXPECT_EQ(entry.GetAbsoluteDirectory(out).GetCode(), c.code);
        EXPECT_EQ(out, unistring(c.expected));
    }
    fDirectories->InitPathPrefix(u"/prefix");
    const HBKey<16> key = AddEntry(u"Files", true);
    unistring out;
    DBBaseDirectoryEntry entry(*fDirectories, key);
    EXPECT_FALSE(entry.GetAbsoluteDirectory(out));
    EXPECT_EQ(out, u"/prefix/Files/");
}

TEST_F(BaseDirectoryTest, HeaderBlockBytes)
{
    std::string empty = Block();
    EXPECT_EQ(empty.substr(0, 8), "EAFI:RC\r");
    EXPECT_EQ(empty.substr(8, 1008), std::string(1008, ' '));
    EXPECT_EQ(empty.substr(1016), "\rCR:IFAE");
    AddEntry(u"Files", true);
    AddEntry(u"/Volumes/St\u00f6re", false);
    const std::string block = Block();
    const std::string lines = "R,Files\rA,/Volumes/St\xc3\xb6re\r";
    EXPECT_EQ(block.substr(8, lines.size()), lines);
    EXPECT_EQ(block.substr(8 + lines.size(), 1008 - lines.size()), std::string(1008 - lines.size(), ' '));
    std::vector<std::pair<bool, unistring>> entries;
    ASSERT_TRUE(DBBaseDirectoryFileHeaderUtility::ReadFile(reinterpret_cast<const unsigned char*>(block.data()), 1024, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].first);
    EXPECT_EQ(entries[1].second, u"/Volumes/St\u00f6re");
}

TEST_F(BaseDirectoryTest, ListsThatDoNotFitAreNeverWrittenShort)
{
    // Lines of 1,007 bytes in all fit (the byte at 1015 stays a space).
    AddEntry(unistring(500, u'a'), false);           // 503 bytes with "A," and the return
    AddEntry(unistring(501, u'b'), false);           // 504 bytes
    std::string block = Block();
    EXPECT_EQ(block[8 + 1006], '\r');
    EXPECT_EQ(block[1015], ' ');
    // One byte more does not fit: nothing is written (the earlier block stays) and 511 is told.
    ASSERT_FALSE(fDirectories->Open(false));
    {
        DBBaseDirectoryEntry entry(*fDirectories, HBInt32Key(1));
        ASSERT_FALSE(entry.Open(false));
        entry.SetName(unistring(502, u'c'));
        ASSERT_FALSE(entry.Commit(true, nullptr));
    }
    ASSERT_FALSE(fDirectories->Commit(true, nullptr));
    DBBaseDirectoryFileHeaderUtility utility(*fDirectories);
    utility.ResetAndRecompute();
    EXPECT_EQ(utility.GetNeeded(), 1008u);
    unsigned char bytes[1024];
    EXPECT_EQ(utility.BuildBlock(bytes).GetCode(), DBBaseDirectoryFileHeaderUtility::kErrTooLong);
    EXPECT_EQ(Block(), block);
    // A utility that was not reset writes nothing.
    DBBaseDirectoryFileHeaderUtility fresh(*fDirectories);
    EXPECT_EQ(fresh.BuildBlock(bytes).GetCode(), DBBaseDirectoryFileHeaderUtility::kErrNotReset);
}

} // namespace
} // namespace Vireo::CatalogTest
