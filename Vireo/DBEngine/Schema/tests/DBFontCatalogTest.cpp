// The font catalog and mapper on a real database file: ids and their counter, the searches that
// turn names into ids, the substitute walk over a table with cycles, the mapping to system fonts
// (a registry of made-up fonts, and the fonts installed here), the catalog stored and reopened,
// and styled text moved between two files.
#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/DBFontCatalog.h"
#include "Vireo/DBEngine/Schema/DBFontMapper.h"
#include "Vireo/Support/CharacterStyle.h"

#include <string>
#include <vector>

namespace Vireo::CatalogTest {
namespace {

class FakeFontManager : public SystemFontManager
{
public:
    FakeFontManager() = default;
};

// Makes a registry the process's one for the life of a test.
class ScopedFontManager
{
public:
    explicit ScopedFontManager(SystemFontManager* manager) : fSaved(SystemFontManager::sManager)
    {
        SystemFontManager::sManager = manager;
    }
    ~ScopedFontManager() { SystemFontManager::sManager = fSaved; }
    ScopedFontManager(const ScopedFontManager&) = delete;
    ScopedFontManager& operator=(const ScopedFontManager&) = delete;

private:
    SystemFontManager* fSaved;
};

SystemFontManager::FontEntry Font(const char16_t* postScript, const char16_t* family,
                                  SystemFontID::CodeSet codeSet = SystemFontID::kCodeSetRoman)
{
    SystemFontManager::FontEntry entry;
    entry.fPostScriptName = postScript;
    entry.fFamilyName = family;
    entry.fStyleName = u"Regular";
    entry.fCodeSet = codeSet;
    return entry;
}

std::string Utf8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

// Names no installed font carries, so that the platform's look-up never finds them.
const std::vector<SystemFontManager::FontEntry>& FakeFonts()
{
    static const std::vector<SystemFontManager::FontEntry> fonts = {
        Font(u"QuuxSans-Regular", u"Quux Sans"),
        Font(u"QuuxSerif-Regular", u"Quux Serif"),
        Font(u"QuuxMincho", u"Quux Mincho", SystemFontID::kCodeSetJapanese),
    };
    return fonts;
}

// The substitute table of the made-up fonts, with a cycle and a loop onto itself.
const char* const kFakeStrings = "table 129\n"
                                 "1477 Quux Serif\n"
                                 "table 154\n"
                                 "1 Alpha\n1.2 Beta\n"
                                 "2 beta\n2.2 Gamma\n"
                                 "3 Gamma\n3.2 Alpha\n"
                                 "4 Alpha\n4.2 Delta\n"
                                 "5 Self\n5.2 Self\n"
                                 "6 Delta\n6.2 Quux Sans\n"
                                 "7 Gamma\n7.2 Beta\n"
                                 "8 Gone\n8.2 Nowhere\n";

class DBFontCatalogFixture : public EngineTest::EngineFixture<>
{
protected:
    DBFontCatalogFixture() : EngineFixture("fonts") {}
    void SetUp() override
    {
        EngineFixture::SetUp();
        fDatabase = &MakeFile("db.vdb");
        fTemp = &MakeFile("temp.vdb");
        ASSERT_FALSE(HasFailure());
        DBFontCatalog::sOpenRetryDelayMs = 1;
        OpenStrings(kFakeStrings);
        ASSERT_EQ(fManager.AddFonts(FakeFonts()), FakeFonts().size());
        fManager.fDefaultTextFont = Id(u"QuuxSerif-Regular");
        fCatalog = std::make_unique<DBFontCatalog>(Stores());
    }
    void TearDown() override
    {
        fCatalog.reset();
        DBResource::CloseResource();
        DBFontCatalog::sOpenRetryDelayMs = 250;
        EngineFixture::TearDown();
    }
    void OpenStrings(const std::string& source)
    {
        DBResource::CloseResource();
        static int sCount = 0;
        const UniversalPath path = EngineTest::PathOf(fFolder / ("strings" + std::to_string(++sCount) + ".dls"));
        unsigned badLine = 0;
        ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(source, path, badLine)) << "line " << badLine;
        ASSERT_TRUE(DBResource::OpenResourceFile(path));
    }
    DBCatalog::Stores Stores() const
    {
        DBCatalog::Stores stores;
        stores.fDatabase = fDatabase;
        stores.fTemporary = fTemp;
        return stores;
    }
    SystemFontID Id(const char16_t* postScript) const
    {
        for (uint32_t i = 1; i < fManager.GetFontCount(); ++i) {
            if (fManager.GetPostScriptName(i) == postScript) return i;
        }
        ADD_FAILURE() << "no font " << Utf8(postScript);
        return 0;
    }
    // An entry made with the three values as given; its id.
    uint16_t Add(const unistring& family, const unistring& postScript, SystemFontID::CodeSet codeSet)
    {
        DBFontEntry entry(*fCatalog, HBKey<3>(KUnknown));
        EXPECT_FALSE(entry.InternalCreateNewEntry(family, postScript, codeSet)) << Utf8(family);
        return entry.GetFontId();
    }
    struct Stored
    {
        unistring fName;
        unistring fPostScript;
        bool fHasCodeSet = false;
        SystemFontID::CodeSet fCodeSet = 0;
    };
    Stored Read(DBFontCatalog& catalog, uint16_t id)
    {
        DBFontEntry entry(catalog, id);
        Stored stored;
        stored.fName = entry.GetName();
        stored.fPostScript = entry.GetPostScriptName(false);
        stored.fHasCodeSet = entry.GetCodeSet(stored.fCodeSet);
        return stored;
    }

    FakeFontManager fManager;
    ScopedFontManager fScoped{&fManager};
    HBFile* fDatabase = nullptr;
    HBFile* fTemp = nullptr;
    std::unique_ptr<DBFontCatalog> fCatalog;
};

TEST_F(DBFontCatalogFixture, IdsCountFromZeroAndClaimsRaiseTheLastId)
{
    EXPECT_EQ(Add(u"A", u"", 0), 0);
    EXPECT_EQ(Add(u"B", u"", 0), 1);
    ASSERT_FALSE(fCatalog->Open(false));
    HBKey<16> claim(HBInt16Key(40));
    EXPECT_FALSE(fCatalog->GenerateMemberKey(claim));
    HBKey<16> taken(HBInt16Key(1));
    EXPECT_EQ(fCatalog->GenerateMemberKey(taken).GetCode(), 65535) << "an id in use";
    HBKey<16> lower(HBInt16Key(7));
    EXPECT_FALSE(fCatalog->GenerateMemberKey(lower)) << "a free id below the last one";
    HBKey<16> next;
    ASSERT_FALSE(fCatalog->GenerateMemberKey(next));
    EXPECT_EQ(next, HBKey<16>(HBInt16Key(41)));
    // Not font keys: a serial, a four-byte number, two sub-keys.
    HBKey<16> serial(HBSerialKey<5>(3));
    HBKey<16> wide(HBInt32Key(3));
    HBKey<16> path(HBInt16Key(3));
    path.Append(HBInt16Key(4));
    for (HBKey<16>* bad : {&serial, &wide, &path}) {
        EXPECT_EQ(fCatalog->GenerateMemberKey(*bad).GetCode(), 65535) << *bad;
        EXPECT_FALSE(fCatalog->ValidateMemberKey(*bad));
    }
    fCatalog->Abort();
    HBKey<16> closed;
    EXPECT_EQ(fCatalog->GenerateMemberKey(closed).GetCode(), 65535) << "only while open";
    EXPECT_EQ(fCatalog->GetFontIds(), (std::vector<uint16_t>{0, 1}));
}

TEST_F(DBFontCatalogFixture, TheLastIdIsNeverFollowedByAReusedOne)
{
    ASSERT_FALSE(fCatalog->Open(false));
    HBKey<16> last(HBInt16Key(0xFFFF));
    ASSERT_FALSE(fCatalog->GenerateMemberKey(last));
    HBKey<16> next;
    EXPECT_EQ(fCatalog->GenerateMemberKey(next).GetCode(), 65535) << "ids do not wrap to 0";
    fCatalog->Abort();
}

TEST_F(DBFontCatalogFixture, EntriesAreNeverDeletedNorDuplicated)
{
    const uint16_t id = Add(u"Osaka", u"", SystemFontID::kCodeSetJapanese);
    DBFontEntry entry(*fCatalog, id);
    EXPECT_EQ(entry.Delete(nullptr).GetCode(), 65535);
    EXPECT_EQ(Read(*fCatalog, id).fName, u"Osaka");

    // The same three values again: 12. A different code set or case is another font.
    DBFontEntry twin(*fCatalog, HBKey<3>(KUnknown));
    EXPECT_EQ(twin.InternalCreateNewEntry(u"Osaka", u"", SystemFontID::kCodeSetJapanese).GetCode(), 12);
    Add(u"Osaka", u"", SystemFontID::kCodeSetRoman);
    Add(u"osaka", u"", SystemFontID::kCodeSetJapanese);
    EXPECT_EQ(fCatalog->GetFontIds().size(), 3u);
}

TEST_F(DBFontCatalogFixture, SearchesFindAndMakeEntries)
{
    // Entries already there: a system font by PostScript name, two of one family in two code
    // sets, a family list.
    const uint16_t quux = Add(u"Quux Sans", u"QuuxSans-Regular", SystemFontID::kCodeSetAny); // 0
    const uint16_t osakaJ = Add(u"Osaka", u"", SystemFontID::kCodeSetJapanese);                 // 1
    const uint16_t osakaR = Add(u"Osaka", u"", SystemFontID::kCodeSetRoman);                    // 2
    const uint16_t list = Add(u"Quux Serif,Lost", u"", SystemFontID::kCodeSetRoman);            // 3
    ASSERT_EQ(fCatalog->GetFontIds().size(), 4u);

    struct Case
    {
        const char16_t* name;
        SystemFontID::CodeSet codeSet;
        bool create;
        bool found;
        int id; // -1: a new entry
    };
    const Case cases[] = {
        {u"quuxsans-regular", 0, false, true, quux},  // PostScript name, ignoring case
        {u"Quux Sans", 0, false, true, quux},         // the system font's PostScript name
        {u"QuuxSerif-Regular,Lost", 0, false, true, list}, // the composed PostScript name
        // An unknown family stands for its own PostScript name: the first in key order.
        {u"Osaka", SystemFontID::kCodeSetRoman, false, true, osakaJ},
        {u"Nowhere", 0, false, false, 0},
        {u"Nowhere", 0, true, true, -1},
        {u"Nowhere", 0, false, true, 4}, // found by name now
        {u"Quux Mincho", SystemFontID::kCodeSetJapanese, false, false, 0},
        {u"Quux Mincho", SystemFontID::kCodeSetJapanese, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        uint16_t id = 0xABCD;
        const size_t before = fCatalog->GetFontIds().size();
        EXPECT_EQ(fCatalog->SearchForBestMatch(c.name, c.codeSet, id, c.create), c.found);
        if (c.id >= 0 && c.found) {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(fCatalog->GetFontIds().size(), before + (c.id < 0 ? 1 : 0));
    }
    // By name and code set: the entry of the code set, else the first of the name.
    const struct
    {
        const char16_t* name;
        SystemFontID::CodeSet codeSet;
        bool found;
        uint16_t id;
    } byName[] = {
        {u"Osaka", SystemFontID::kCodeSetRoman, true, osakaR},
        {u"OSAKA", SystemFontID::kCodeSetJapanese, true, osakaJ},
        {u"osaka", SystemFontID::kCodeSetKorean, true, osakaJ},
        {u"Quux Serif", 0, false, 0}, // only inside a list of names
    };
    for (const auto& c : byName) {
        SCOPED_TRACE(Utf8(c.name));
        uint16_t id = 0xABCD;
        EXPECT_EQ(fCatalog->SearchForNameAndCodeSet(c.name, c.codeSet, id), c.found);
        if (c.found) {
            EXPECT_EQ(id, c.id);
        }
    }
    // An entry of an unknown font keeps the name and code set; one of a system font takes its
    // names and the code set "any".
    const Stored nowhere = Read(*fCatalog, 4);
    EXPECT_EQ(nowhere.fName, u"Nowhere");
    EXPECT_EQ(nowhere.fPostScript, u"");
    EXPECT_TRUE(nowhere.fHasCodeSet);
    EXPECT_EQ(nowhere.fCodeSet, 0u);
    const Stored mincho = Read(*fCatalog, 5);
    EXPECT_EQ(mincho.fName, u"Quux Mincho");
    EXPECT_EQ(mincho.fPostScript, u"QuuxMincho");
    EXPECT_EQ(mincho.fCodeSet, SystemFontID::kCodeSetAny);
}

TEST_F(DBFontCatalogFixture, SubstitutesAreWalkedDepthFirstAndCyclesEnd)
{
    struct Case
    {
        const char16_t* name;
        std::vector<unistring> substitutes;
    };
    const Case cases[] = {
        {u"Alpha", {u"Beta", u"Gamma", u"Alpha", u"Delta", u"Quux Sans"}},
        {u"ALPHA", {u"Beta", u"Gamma", u"Alpha", u"Delta", u"Quux Sans"}},
        {u"Gamma", {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Quux Sans"}},
        {u"Self", {u"Self"}},
        {u"Delta", {u"Quux Sans"}},
        {u"Nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        std::vector<unistring> names{u"left over"};
        DBFontCatalog::GetSubstituteNames(c.name, names);
        EXPECT_EQ(names, c.substitutes);
    }
}

TEST_F(DBFontCatalogFixture, ALongChainOfSubstitutesIsWalkedWhole)
{
    // Every name leads to the next and the last back to the first: one walk lists them all once.
    std::string source = "table 154\n";
    const int kCount = 3000;
    for (int i = 1; i <= kCount; ++i) {
        source += std::to_string(i) + " F" + std::to_string(i) + "\n";
        source += std::to_string(i) + ".2 F" + std::to_string(i % kCount + 1) + "\n";
    }
    OpenStrings(source);
    std::vector<unistring> names;
    DBFontCatalog::GetSubstituteNames(u"F1", names);
    ASSERT_EQ(names.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(names.front(), u"F2");
    EXPECT_EQ(names.back(), u"F1");
}

TEST_F(DBFontCatalogFixture, MapperSaysHowEachEntryFoundItsFont)
{
    const uint16_t match = Add(u"Quux Sans", u"", SystemFontID::kCodeSetAny);
    const uint16_t substitute = Add(u"Alpha", u"", 0);            // Alpha → ... → Delta → Quux Sans
    const uint16_t second = Add(u"Lost,Quux Serif", u"", 0);      // the second family matches
    const uint16_t missing = Add(u"Gone", u"", 0);                // its substitute is missing too
    const uint16_t postScript = Add(u"Whatever", u"QuuxMincho", 0); // the PostScript name first
    DBFontMapper mapper(*fCatalog);
    struct Case
    {
        uint16_t id;
        const char16_t* postScript;
        const char* how;
    };
    const Case cases[] = {
        {match, u"QuuxSans-Regular", "MATCH"},
        {substitute, u"QuuxSans-Regular", "SUBSTITUTE"},
        {second, u"QuuxSerif-Regular", "MATCH"},
        {missing, u"QuuxSerif-Regular", "MISSING"}, // the default font
        {postScript, u"QuuxMincho", "MATCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mapper.MapToSystem(c.id), Id(c.postScript));
        const FontMappingResults* results = mapper.GetMappingResults(c.id);
        ASSERT_NE(results, nullptr);
        EXPECT_STREQ(results->fHow, c.how);
    }
    // The first entry mapped to a font answers for it.
    EXPECT_EQ(mapper.MapFromSystem(Id(u"QuuxSans-Regular")), match);
    EXPECT_EQ(mapper.GetFamilyName(second), u"Lost,Quux Serif");
    EXPECT_EQ(mapper.GetPostScriptName(missing), u"Gone");
    EXPECT_EQ(mapper.MapToSystem(999), Id(u"QuuxSerif-Regular")) << "an id the file lacks";
}

TEST_F(DBFontCatalogFixture, MapFromSystemAddsTheFontOnceAndTheCacheFollowsTheCatalog)
{
    DBFontMapper mapper(*fCatalog);
    EXPECT_EQ(mapper.MapFromSystem(0), 0) << "no font, an empty catalog";
    const uint16_t mincho = mapper.MapFromSystem(Id(u"QuuxMincho"));
    EXPECT_EQ(mapper.MapFromSystem(Id(u"QuuxMincho")), mincho);
    EXPECT_EQ(fCatalog->GetFontIds(), (std::vector<uint16_t>{mincho}));
    const Stored stored = Read(*fCatalog, mincho);
    EXPECT_EQ(stored.fName, u"Quux Mincho");
    EXPECT_EQ(stored.fPostScript, u"QuuxMincho");
    EXPECT_EQ(stored.fCodeSet, SystemFontID::kCodeSetJapanese);

    // An entry another object adds is mapped at the next miss.
    const uint16_t serif = Add(u"Quux Serif", u"", 0);
    EXPECT_EQ(mapper.MapToSystem(serif), Id(u"QuuxSerif-Regular"));
    EXPECT_EQ(mapper.MapFromSystem(Id(u"QuuxSerif-Regular")), serif);
}

TEST_F(DBFontCatalogFixture, TheCatalogIsStoredAndReadBackAfterReopening)
{
    const uint16_t a = Add(u"Quux Sans", u"QuuxSans-Regular", SystemFontID::kCodeSetAny);
    const uint16_t b = Add(u"Osaka", u"", SystemFontID::kCodeSetJapanese);
    fCatalog.reset();
    Reopen(*fDatabase);
    Reopen(*fTemp);

    // The stored bytes: the last id under the data node, an entry's code set as one byte.
    HBPosition root(fDatabase);
    HBKey<255> path;
    path.Concat(KFontList, KIndex, HBKey<3>(KSerNum));
    HBKey<16> last;
    ASSERT_EQ(root.Get(path, last, last.Capacity()), HBPosition::kValue);
    const unsigned char lastBytes[] = {3, 2, 0, 1};
    EXPECT_EQ(last, HBKey<16>(lastBytes));
    path.Concat(KFontList, KItems, HBInt16Key(b), KStatus);
    HBKey<16> status;
    ASSERT_EQ(root.Get(path, status, status.Capacity()), HBPosition::kValue);
    const unsigned char statusBytes[] = {2, 1, 1};
    EXPECT_EQ(status, HBKey<16>(statusBytes));
    root.Disassociate();

    fCatalog = std::make_unique<DBFontCatalog>(Stores());
    EXPECT_EQ(fCatalog->GetFontIds(), (std::vector<uint16_t>{a, b}));
    const Stored first = Read(*fCatalog, a);
    EXPECT_EQ(first.fName, u"Quux Sans");
    EXPECT_EQ(first.fPostScript, u"QuuxSans-Regular");
    EXPECT_EQ(first.fCodeSet, SystemFontID::kCodeSetAny);
    uint16_t id = 0;
    EXPECT_TRUE(fCatalog->SearchForNameAndCodeSet(u"osaka", SystemFontID::kCodeSetJapanese, id));
    EXPECT_EQ(id, b);
    EXPECT_EQ(Add(u"Next", u"", 0), 2) << "the counter survives";
}

TEST_F(DBFontCatalogFixture, StyledTextKeepsItsFontBetweenFiles)
{
    HBFile& otherDatabase = MakeFile("other.vdb");
    HBFile& otherTemp = MakeFile("othertemp.vdb");
    DBCatalog::Stores stores;
    stores.fDatabase = &otherDatabase;
    stores.fTemporary = &otherTemp;
    DBFontCatalog target(stores);
    {
        DBFontEntry filler(target, HBKey<3>(KUnknown));
        ASSERT_FALSE(filler.InternalCreateNewEntry(u"Other", u"", 0));
    }
    const uint16_t serif = Add(u"Quux Serif", u"", 0);
    const uint16_t sans = Add(u"Quux Sans", u"", 0);
    DBFontMapper from(*fCatalog), to(target);
    DBFontStyleTranslator translator(from, to);

    CharacterStyle style;
    style.fMask = CharacterStyle::Mask::kFont;
    style.fFont = sans;
    translator.Translate(style);
    EXPECT_EQ(to.MapToSystem(style.fFont), Id(u"QuuxSans-Regular"));
    EXPECT_EQ(DBFontEntry(target, style.fFont).GetName(), u"Quux Sans");
    const uint16_t once = style.fFont;
    style.fFont = sans;
    translator.Translate(style);
    EXPECT_EQ(style.fFont, once) << "the font is added to the target once";

    CharacterStyle noFont;
    noFont.fMask = CharacterStyle::Mask::kSize;
    noFont.fFont = serif;
    translator.Translate(noFont);
    EXPECT_EQ(noFont.fFont, serif) << "a style without a font is left alone";
}

// The fonts installed on this machine: the common families reach the Liberation fonts.
class DBFontInstalledFixture : public DBFontCatalogFixture
{
protected:
    void SetUp() override
    {
        DBFontCatalogFixture::SetUp();
        DBResource::CloseResource();
        OpenShippedStrings(fFolder);
        fInstalled = std::make_unique<FakeFontManager>();
        fInstalled->RebuildFontList();
        fScopedInstalled = std::make_unique<ScopedFontManager>(fInstalled.get());
        DBFontManager::InitDefaults(*fInstalled);
    }
    void TearDown() override
    {
        fScopedInstalled.reset();
        DBFontCatalogFixture::TearDown();
    }

    std::unique_ptr<FakeFontManager> fInstalled;
    std::unique_ptr<ScopedFontManager> fScopedInstalled;
};

TEST_F(DBFontInstalledFixture, CommonFamiliesMapToLiberationFonts)
{
    if (fInstalled->GetFontByName(u"LiberationSans", false, SystemFontID::kCodeSetAny) == 0)
        GTEST_SKIP() << "the Liberation fonts are not installed";
    EXPECT_NE(fInstalled->fDefaultTextFont, 0u);
    EXPECT_NE(fInstalled->fDefaultUIFont, 0u);
    EXPECT_EQ(fInstalled->fDefaultTextSize, 12u);

    struct Case
    {
        const char16_t* family;
        const char16_t* postScript;
        const char* how;
    };
    const Case cases[] = {
        {u"Arial", u"LiberationSans", "SUBSTITUTE"},
        {u"Helvetica", u"LiberationSans", "SUBSTITUTE"},
        {u"Times New Roman", u"LiberationSerif", "SUBSTITUTE"},
        {u"Times", u"LiberationSerif", "SUBSTITUTE"},
        {u"Courier", u"LiberationMono", "SUBSTITUTE"},
        {u"Liberation Serif", u"LiberationSerif", "MATCH"},
        {u"Zyzzyva Display", nullptr, "SYSTEM"}, // the platform's nearest font
    };
    std::vector<uint16_t> ids;
    for (const Case& c : cases) ids.push_back(Add(c.family, u"", 0));
    DBFontMapper mapper(*fCatalog);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(Utf8(cases[i].family));
        const SystemFontID font = mapper.MapToSystem(ids[i]);
        EXPECT_NE(font, 0u);
        if (cases[i].postScript != nullptr) {
            EXPECT_EQ(font.GetPostScriptName(), cases[i].postScript);
        }
        ASSERT_NE(mapper.GetMappingResults(ids[i]), nullptr);
        EXPECT_STREQ(mapper.GetMappingResults(ids[i])->fHow, cases[i].how);
    }
    // A search for an installed font by family makes an entry with its real names.
    uint16_t id = 0;
    ASSERT_TRUE(fCatalog->SearchForBestMatch(u"Liberation Mono", 0, id, true));
    EXPECT_EQ(Read(*fCatalog, id).fPostScript, u"LiberationMono");
}

} // namespace
} // namespace Vireo::CatalogTest
