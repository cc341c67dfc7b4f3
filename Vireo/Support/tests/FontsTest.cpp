#include "Vireo/Support/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFNumber.h"
#include "Platform/CoreText/CTFont.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

// A registry of our own, so that a test decides which fonts exist.
class TestFontManager : public SystemFontManager
{
public:
    TestFontManager() = default;
};

// Makes a registry the process's one for the life of a test.
class ScopedManager
{
public:
    explicit ScopedManager(SystemFontManager* manager) : fSaved(SystemFontManager::sManager)
    {
        SystemFontManager::sManager = manager;
    }
    ~ScopedManager() { SystemFontManager::sManager = fSaved; }

private:
    SystemFontManager* fSaved;
};

SystemFontManager::FontEntry Font(const char16_t* postScript, const char16_t* family, const char16_t* style,
                                  uint16_t face = 0,
                                  SystemFontID::CodeSet codeSet = SystemFontID::kCodeSetRoman)
{
    SystemFontManager::FontEntry entry;
    entry.fPostScriptName = postScript;
    entry.fFamilyName = family;
    entry.fStyleName = style;
    entry.fFace = face;
    entry.fWeight = (face & kFontFaceBold) ? 200 : 80;
    entry.fCodeSet = codeSet;
    return entry;
}

std::string Utf8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const std::vector<SystemFontManager::FontEntry>& FakeFonts()
{
    static const std::vector<SystemFontManager::FontEntry> fonts = {
        Font(u"Helvetica", u"Helvetica", u"Regular"),
        Font(u"Helvetica-Bold", u"helvetica", u"BOLD", kFontFaceBold),
        Font(u"MS-Mincho", u"MS Mincho", u"Regular", 0, SystemFontID::kCodeSetJapanese),
        Font(u"Helvetica-Oblique", u"Helvetica", u"Oblique", kFontFaceItalic),
        Font(u"Helvetica-BoldOblique", u"Helvetica", u"Bold Oblique", kFontFaceBold | kFontFaceItalic),
        Font(u"Courier", u"Courier", u"Regular"),
    };
    return fonts;
}

class FontsRegistry : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(fManager.AddFonts(FakeFonts()), FakeFonts().size()); }

    SystemFontID Id(const char16_t* postScript) const
    {
        for (uint32_t i = 1; i < fManager.GetFontCount(); ++i) {
            if (fManager.GetPostScriptName(i) == postScript) return i;
        }
        ADD_FAILURE() << "no font " << Utf8(postScript);
        return 0;
    }

    TestFontManager fManager;
};

} // namespace

TEST(FontsMapping, DisplayNamesAreMatchedExactly)
{
    EXPECT_EQ(kQDFontMapping.size(), 61u);
    const struct
    {
        const char16_t* display;
        const char16_t* postScript; // null: not in the map
    } cases[] = {
        {u"\uFF2D\uFF33 明朝", u"MS-Mincho"},
        {u"Osaka\u2212等幅", u"Osaka-Mono"},
        {u"Tahoma Negreta", u"Tahoma-Bold"},
        {u"メイリオ ボールド イタリック", u"Meiryo-BoldItalic"},
        {u"冬青黑体简体中文 W6", u"HiraginoSansGB-W6"},
        {u"MS 明朝", nullptr},     // ASCII letters in place of the fullwidth ones
        {u"Osaka-等幅", nullptr},  // hyphen-minus in place of the minus sign
        {u"tahoma bold", nullptr}, // the map is not case-blind
        {u"Tahoma Bold ", nullptr},
    };
    for (const auto& c : cases) {
        auto found = kQDFontMapping.find(c.display);
        if (c.postScript) {
            ASSERT_NE(found, kQDFontMapping.end()) << Utf8(c.display);
            EXPECT_EQ(found->second, unistring(c.postScript));
        } else {
            EXPECT_EQ(found, kQDFontMapping.end()) << Utf8(c.display);
        }
    }
}

TEST_F(FontsRegistry, FindsFontsByName)
{
    const struct
    {
        const char16_t* name;
        const char16_t* postScript; // empty: id 0
    } cases[] = {
        {u"\uFF2D\uFF33 明朝", u"MS-Mincho"},   // through the display-name map
        {u"ms-mincho", u"MS-Mincho"},           // PostScript name ignoring case
        {u"MS 明朝", u""},                      // not the map's code units
        {u"ms mincho", u"MS-Mincho"},           // a family of the menu list
        {u"Helvetica Bold", u"Helvetica-Bold"}, // family, one space, style; case ignored
        {u"HELVETICA BOLD OBLIQUE", u"Helvetica-BoldOblique"},
        {u"Helvetica  Bold", u""}, // two spaces
        {u"HelveticaBold", u""},
        {u"helvetica", u"Helvetica"},
        {u"Courier", u"Courier"},
        {u"Times", u""},
        {u"", u""},
        {u" ", u""},
    };
    for (const auto& c : cases) {
        const SystemFontID id = fManager.GetFontByName(c.name, false, SystemFontID::kCodeSetAny);
        EXPECT_EQ(fManager.GetPostScriptName(id), unistring(c.postScript)) << Utf8(c.name);
        if (*c.postScript == 0) {
            EXPECT_EQ(id, 0u) << Utf8(c.name);
        }
    }
    // The code set takes no part.
    EXPECT_EQ(fManager.GetFontByName(u"Courier", false, SystemFontID::kCodeSetJapanese), Id(u"Courier"));
}

TEST(FontsEmptyRegistry, EveryNameGivesZero)
{
    TestFontManager manager;
    ScopedManager scope(&manager);
    for (const char16_t* name : {u"", u"\uFF2D\uFF33 明朝", u"DejaVuSans", u"DejaVu Sans", u"sans-serif"}) {
        EXPECT_EQ(manager.GetFontByName(name, false, SystemFontID::kCodeSetAny), 0u);
        EXPECT_EQ(manager.GetFontByName(name, true, SystemFontID::kCodeSetAny), 0u);
    }
    EXPECT_EQ(manager.GetFontCount(), 0u);
    EXPECT_TRUE(manager.GetMenuList().empty());
    EXPECT_EQ(SystemFontID(0).GetCodeSet(), SystemFontID::kCodeSetAny);
    EXPECT_TRUE(SystemFontID(0).GetPostScriptName().empty());
}

TEST_F(FontsRegistry, IdsOutsideTheListHaveNoNames)
{
    ScopedManager scope(&fManager);
    const uint32_t size = fManager.GetFontCount();
    EXPECT_EQ(size, FakeFonts().size() + 1); // entry 0 is never a font
    for (uint32_t index : {0u, size, size + 1, 0xFFFFFFFFu}) {
        const SystemFontID id(index);
        if (index != 0) {
            EXPECT_EQ(&fManager.GetPostScriptName(id), &Unicode::kEmptyString);
        }
        EXPECT_TRUE(id.GetPostScriptName().empty());
        EXPECT_TRUE(id.GetFamilyName().empty());
        EXPECT_TRUE(id.GetFilePath().empty());
        EXPECT_EQ(id.GetCodeSet(), SystemFontID::kCodeSetAny);
        EXPECT_EQ(id.CTFontCreate(12, nullptr, 0), nullptr);
    }
    const SystemFontID mincho = Id(u"MS-Mincho");
    EXPECT_EQ(mincho.GetCodeSet(), SystemFontID::kCodeSetJapanese);
    EXPECT_EQ(mincho.GetFamilyName(), u"MS Mincho");
    EXPECT_EQ(mincho.GetLocalizedStyleName(), u"Regular");
}

TEST_F(FontsRegistry, IdsStayWhenFontsComeAndGo)
{
    const SystemFontID courier = Id(u"Courier");
    const SystemFontID mincho = Id(u"MS-Mincho");
    const unistring& name = fManager.GetPostScriptName(courier);

    std::vector<SystemFontManager::FontEntry> fewer(FakeFonts().begin(), FakeFonts().end() - 1);
    fewer.push_back(Font(u"Optima", u"Optima", u"Regular"));
    EXPECT_EQ(fManager.AddFonts(fewer), 1u);
    EXPECT_EQ(fManager.GetFontByName(u"Courier", false, SystemFontID::kCodeSetAny), 0u);
    EXPECT_EQ(fManager.GetFontByName(u"MS-Mincho", false, SystemFontID::kCodeSetAny), mincho);
    EXPECT_EQ(name, u"Courier"); // a reference handed out earlier still reads its name
    EXPECT_EQ(fManager.SystemIDToMenuLocation(courier), BaseFontMenuLocation{});

    EXPECT_EQ(fManager.AddFonts(FakeFonts()), 0u);
    EXPECT_EQ(fManager.GetFontByName(u"courier", false, SystemFontID::kCodeSetAny), courier);

    // One font listed twice (another file, another case) is one entry, with its first file.
    std::vector<SystemFontManager::FontEntry> twice = FakeFonts();
    twice.push_back(Font(u"Palatino", u"Palatino", u"Regular"));
    twice.back().fFilePath = "/first.ttf";
    twice.push_back(Font(u"PALATINO", u"Palatino", u"Regular"));
    twice.back().fFilePath = "/second.ttf";
    EXPECT_EQ(fManager.AddFonts(twice), 1u);
    const SystemFontID palatino = fManager.GetFontByName(u"palatino", false, SystemFontID::kCodeSetAny);
    SystemFontManager::FontEntry entry;
    ASSERT_TRUE(fManager.GetFontEntry(palatino, entry));
    EXPECT_EQ(entry.fPostScriptName, u"Palatino");
    EXPECT_EQ(entry.fFilePath, "/first.ttf");
    EXPECT_EQ(fManager.GetFontCount(), FakeFonts().size() + 3); // entry 0, Optima, Palatino
    EXPECT_EQ(fManager.GetFontByName(u"Optima", false, SystemFontID::kCodeSetAny), 0u);
}

TEST_F(FontsRegistry, MenuListGroupsFamilies)
{
    const std::vector<BaseFontMenuEntry> menu = fManager.GetMenuList();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].fName, u"Courier");
    EXPECT_EQ(menu[1].fName, u"Helvetica");
    EXPECT_EQ(menu[2].fName, u"MS Mincho");
    EXPECT_TRUE(std::is_sorted(menu.begin(), menu.end()));
    EXPECT_EQ(menu[1].fID, Id(u"Helvetica"));
    EXPECT_EQ(menu[1].fKind, 0u);
    ASSERT_EQ(menu[1].fStyles.size(), 4u);
    const char16_t* order[] = {u"Helvetica", u"Helvetica-Bold", u"Helvetica-Oblique",
                               u"Helvetica-BoldOblique"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(menu[1].fStyles[i].fSecondName, unistring(order[i]));

    for (uint32_t index = 1; index < fManager.GetFontCount(); ++index) {
        const BaseFontMenuLocation where = fManager.SystemIDToMenuLocation(index);
        ASSERT_TRUE(where.IsValid());
        EXPECT_EQ(fManager.MenuLocationToSystemID(where), index);
    }
    EXPECT_FALSE(fManager.SystemIDToMenuLocation(0).IsValid());
    EXPECT_EQ(fManager.MenuLocationToSystemID({3, 0}), 0u);
    EXPECT_EQ(fManager.MenuLocationToSystemID({1, 4}), 0u);
    EXPECT_EQ(fManager.MenuLocationToSystemID({1, BaseFontMenuLocation::kNone}), Id(u"Helvetica"));
}

TEST_F(FontsRegistry, MapsFacesToTheBestFontOfTheFamily)
{
    const struct
    {
        const char16_t* start;
        uint16_t face;
        bool synthesize;
        const char16_t* expected;
        uint16_t rest;
    } cases[] = {
        {u"Helvetica", kFontFaceBold, true, u"Helvetica-Bold", 0},
        {u"Helvetica", kFontFaceBold | kFontFaceItalic | kFontFaceUnderline, true, u"Helvetica-BoldOblique",
         kFontFaceUnderline},
        {u"Helvetica-Bold", 0, true, u"Helvetica", 0},
        {u"Helvetica-BoldOblique", kFontFaceItalic, false, u"Helvetica-Oblique", 0},
        {u"Courier", kFontFaceBold | kFontFaceShadow, true, u"Courier", kFontFaceBold | kFontFaceShadow},
        {u"Courier", kFontFaceBold | kFontFaceShadow, false, u"Courier", kFontFaceShadow},
    };
    for (const auto& c : cases) {
        SystemFontID best;
        uint16_t rest = 0xFFFF;
        ASSERT_TRUE(fManager.MapToBestSystem(Id(c.start), c.face, best, rest, c.synthesize)) << Utf8(c.start);
        EXPECT_EQ(fManager.GetPostScriptName(best), unistring(c.expected)) << Utf8(c.start) << " " << c.face;
        EXPECT_EQ(rest, c.rest) << Utf8(c.start) << " " << c.face;
    }
    SystemFontID best = 5;
    uint16_t rest = 0;
    EXPECT_FALSE(fManager.MapToBestSystem(fManager.GetFontCount(), kFontFaceBold, best, rest, true));
    EXPECT_EQ(best, 0u);
    EXPECT_EQ(rest, kFontFaceBold);
}

namespace {
class CountingObserver : public NotificationObserver
{
public:
    void Update(NotificationSubject*, void*) override { ++fCount; }
    std::atomic<int> fCount{0};
};
} // namespace

TEST_F(FontsRegistry, AsyncMenuRebuildNotifiesAndRunsDone)
{
    CountingObserver observer;
    fManager.Register(&observer, true, nullptr);
    std::promise<void> done;
    fManager.RebuildMenuListAsync([&] { done.set_value(); });
    fManager.WaitUntilMenuListIsBuilt();
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(observer.fCount.load(), 1);
    EXPECT_EQ(fManager.GetMenuList().size(), 3u);
    // Rebuilds while look-ups run: both see whole lists.
    for (int i = 0; i < 3; ++i) {
        fManager.RebuildMenuListAsync(nullptr);
        EXPECT_EQ(fManager.GetFontByName(u"ms mincho", false, SystemFontID::kCodeSetAny), Id(u"MS-Mincho"));
    }
    fManager.WaitUntilMenuListIsBuilt();
    EXPECT_EQ(observer.fCount.load(), 4);
    fManager.UnRegister(&observer);
}

TEST(FontsMapper, BaseMapsNothing)
{
    FontMapper mapper;
    for (uint16_t number : {uint16_t(0), uint16_t(1), uint16_t(0xFFFF)}) {
        EXPECT_EQ(mapper.MapToSystem(number), 0u);
        EXPECT_TRUE(mapper.GetFamilyName(number).empty());
        EXPECT_TRUE(mapper.GetPostScriptName(number).empty());
    }
    EXPECT_EQ(mapper.MapFromSystem(0), 0u);
    EXPECT_EQ(mapper.MapFromSystem(7), 0u);
}

TEST_F(FontsRegistry, MapTableNumbersFonts)
{
    ScopedManager scope(&fManager);
    FontMapTable table;
    EXPECT_EQ(table.MapFromSystem(Id(u"Helvetica-Bold")), 1u);
    EXPECT_EQ(table.MapFromSystem(Id(u"Courier")), 2u);
    EXPECT_EQ(table.MapFromSystem(Id(u"Helvetica-Bold")), 1u);
    EXPECT_TRUE(table.SetRow(4, u"Optima", u"Optima"));
    EXPECT_FALSE(table.SetRow(0, u"Optima", u"Optima"));
    EXPECT_EQ(table.MapFromSystem(Id(u"MS-Mincho")), 3u);
    EXPECT_EQ(table.MapFromSystem(Id(u"Helvetica")), 5u);
    EXPECT_EQ(table.MapFromSystem(0), 0u);
    EXPECT_EQ(table.MapFromSystem(fManager.GetFontCount()), 0u);
    EXPECT_EQ(table.GetFamilyName(1), u"helvetica");
    EXPECT_EQ(table.GetPostScriptName(3), u"MS-Mincho");
    EXPECT_TRUE(table.GetPostScriptName(6).empty());

    for (uint16_t number : {1, 2, 3, 5}) {
        const SystemFontID id = table.MapToSystem(number);
        EXPECT_EQ(table.MapFromSystem(id), number);
    }
    EXPECT_EQ(table.MapToSystem(9), 0u);
    // A missing face falls back to its family's plainest face.
    table.SetRow(6, u"Helvetica-Narrow", u"Helvetica");
    EXPECT_EQ(table.MapToSystem(6), Id(u"Helvetica"));
}

TEST(FontsMapTable, StoredFormIsExact)
{
    FontMapTable table;
    table.SetRow(7, u"DejaVuSans-Bold", u"DejaVu Sans");
    table.SetRow(1, u"Helvetica", u"");
    StringSwapStream out;
    table.Write(out);
    // Each name is in the text form of the swap streams: its unit count, then its packed bytes.
    auto text = [](const char16_t* name) {
        StringSwapStream form;
        form.Put(unistring(name));
        return Hex(form.str());
    };
    const std::string golden = "0002"
                               "0001" +
                               text(u"Helvetica") + "00" + "0007" + text(u"DejaVuSans-Bold") +
                               text(u"DejaVu Sans");
    EXPECT_EQ(golden, "0002"
                      "0001"
                      "09edc0c9d3c0d1ccc6c4"
                      "00"
                      "0007"
                      "0fe1c0cfc4f3d0f6c4cbd688e7cac9c1"
                      "0be1c0cfc4f3d085f6c4cbd6");
    EXPECT_EQ(Hex(out.str()), golden);

    FontMapTable back;
    StringSwapStream in(Unhex(golden));
    ASSERT_TRUE(back.Read(in));
    ASSERT_EQ(back.GetRows().size(), 2u);
    EXPECT_EQ(back.GetPostScriptName(7), u"DejaVuSans-Bold");
    EXPECT_EQ(back.GetFamilyName(7), u"DejaVu Sans");
    EXPECT_EQ(back.GetPostScriptName(1), u"Helvetica");

    // Non-ASCII names go through the text form and come back whole.
    table.SetRow(300, u"\uFF2D\uFF33 明朝", u"ヒラギノ角ゴ Pro W3");
    StringSwapStream round;
    table.Write(round);
    FontMapTable again;
    ASSERT_TRUE(again.Read(round));
    EXPECT_EQ(again.GetPostScriptName(300), u"\uFF2D\uFF33 明朝");
    EXPECT_EQ(again.GetFamilyName(300), u"ヒラギノ角ゴ Pro W3");

    StringSwapStream empty;
    FontMapTable().Write(empty);
    EXPECT_EQ(Hex(empty.str()), "0000");
}

TEST(FontsMapTable, HostileInputLeavesTheTable)
{
    auto text = [](const char16_t* name) {
        StringSwapStream form;
        form.Put(unistring(name));
        return form.str();
    };
    const std::string good = Unhex("0002"
                                   "0001") +
                             text(u"A") + text(u"B") + Unhex("0007") + text(u"C") + text(u"");
    std::vector<std::string> bad;
    for (size_t n = 0; n < good.size(); ++n)
        bad.push_back(good.substr(0, n)); // every truncation
    bad.push_back(Unhex("ffff"));         // a count with no rows
    bad.push_back(Unhex("0001"
                        "0000") +
                  text(u"A") + text(u"B")); // number 0
    bad.push_back(Unhex("0002"
                        "0007") +
                  text(u"A") + text(u"") + Unhex("0001") + text(u"B") + text(u"")); // descending
    bad.push_back(Unhex("0002"
                        "0007") +
                  text(u"A") + text(u"") + Unhex("0007") + text(u"B") + text(u"")); // repeated
    bad.push_back(Unhex("0001"
                        "0001"
                        "c4ffffffff") +
                  text(u"A")); // a text count past the end
    bad.push_back(Unhex("0001"
                        "0001"
                        "ff")); // no valid text count
    for (const std::string& bytes : bad) {
        FontMapTable table;
        table.SetRow(3, u"Keep", u"Keep");
        StringSwapStream in(bytes);
        EXPECT_FALSE(table.Read(in)) << Hex(bytes);
        ASSERT_EQ(table.GetRows().size(), 1u) << Hex(bytes);
        EXPECT_EQ(table.GetPostScriptName(3), u"Keep");
    }
    FontMapTable table;
    StringSwapStream in(good);
    ASSERT_TRUE(table.Read(in));
    EXPECT_EQ(table.GetPostScriptName(7), u"C");
}

// ---- Against the installed fonts, as fontconfig itself reports them.

namespace {

struct FcFace
{
    std::string postScript, family, style, file;
};

std::string FcString(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    return FcPatternGetString(pattern, object, 0, &value) == FcResultMatch ? reinterpret_cast<char*>(value)
                                                                           : "";
}

std::vector<FcFace> DejaVuFaces()
{
    std::vector<FcFace> faces;
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcFace face{FcString(set->fonts[i], FC_POSTSCRIPT_NAME), FcString(set->fonts[i], FC_FAMILY),
                    FcString(set->fonts[i], FC_STYLE), FcString(set->fonts[i], FC_FILE)};
        if (face.postScript.rfind("DejaVu", 0) == 0) faces.push_back(face);
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return faces;
}

// The PostScript name of fontconfig's best face for a family name.
std::string FcBestMatch(const char* family)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string name = match ? FcString(match, FC_POSTSCRIPT_NAME) : "";
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return name;
}

class FontsInstalled : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sInstalled = new TestFontManager;
        sInstalled->RebuildFontList();
    }
    static void TearDownTestSuite()
    {
        delete sInstalled;
        sInstalled = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(DejaVuFaces().empty()) << "fonts-dejavu-core is not installed"; }

    SystemFontID Find(const std::string& name, bool askPlatform) const
    {
        return sInstalled->GetFontByName(unistring(name, Unicode::kEncoding_UTF8), askPlatform,
                                         SystemFontID::kCodeSetAny);
    }

    static TestFontManager* sInstalled;
};

TestFontManager* FontsInstalled::sInstalled = nullptr;

} // namespace

TEST_F(FontsInstalled, FindsEveryFaceByPostScriptAndFullName)
{
    ScopedManager scope(sInstalled);
    for (const FcFace& face : DejaVuFaces()) {
        const SystemFontID id = Find(face.postScript, false);
        ASSERT_NE(id, 0u) << face.postScript;
        EXPECT_EQ(Utf8(id.GetPostScriptName()), face.postScript);
        EXPECT_EQ(Utf8(id.GetFamilyName()), face.family);
        EXPECT_EQ(Utf8(id.GetLocalizedStyleName()), face.style);
        EXPECT_EQ(id.GetFilePath(), face.file);

        std::string lower = face.postScript;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Find(lower, false), id) << lower;

        const SystemFontID byName = Find(face.family + " " + face.style, false);
        ASSERT_NE(byName, 0u) << face.family << " " << face.style;
        EXPECT_EQ(Utf8(byName.GetFamilyName()), face.family);
        EXPECT_EQ(Utf8(byName.GetLocalizedStyleName()), face.style);
    }
    EXPECT_EQ(Find("DejaVuSans", false).GetCodeSet(), SystemFontID::kCodeSetRoman);
}

TEST_F(FontsInstalled, AsksThePlatformOnlyWhenAllowed)
{
    ScopedManager scope(sInstalled);
    // Names only fontconfig resolves: an alias, and a font that is not installed.
    for (const char* name : {"sans-serif", "monospace", "No Such Font Xyzzy"}) {
        EXPECT_EQ(Find(name, false), 0u) << name;
        const SystemFontID id = Find(name, true);
        EXPECT_EQ(Utf8(id.GetPostScriptName()), FcBestMatch(name)) << name;
    }
}

TEST_F(FontsInstalled, FamiliesAndFacesMatchTheFiles)
{
    ScopedManager scope(sInstalled);
    const struct
    {
        const char* start;
        uint16_t face;
        const char* expected;
    } cases[] = {
        {"DejaVuSans", kFontFaceBold, "DejaVuSans-Bold"},
        {"DejaVuSans-Bold", 0, "DejaVuSans"},
        {"DejaVuSansCondensed", kFontFaceBold | kFontFaceItalic, "DejaVuSansCondensed-BoldOblique"},
        {"DejaVuSerif", kFontFaceItalic, "DejaVuSerif-Italic"},
        {"DejaVuSansMono-Oblique", kFontFaceBold, "DejaVuSansMono-Bold"},
    };
    for (const auto& c : cases) {
        const SystemFontID start = Find(c.start, false);
        CTFontRef font = start.CTFontCreate(14, nullptr, c.face);
        ASSERT_NE(font, nullptr) << c.start;
        CFStringRef name = CTFontCopyPostScriptName(font);
        EXPECT_EQ(Utf8(unistring(name)), c.expected) << c.start;
        EXPECT_EQ(CTFontGetSize(font), 14.0);
        CFRelease(name);
        CFRelease(font);
    }
    // A family name finds the family's plain face through the menu list.
    EXPECT_EQ(Utf8(SystemFontID(unistring(u"DejaVu Sans Mono")).GetPostScriptName()), "DejaVuSansMono");
    EXPECT_EQ(Utf8(SystemFontID(unistring(u"dejavu serif")).GetPostScriptName()), "DejaVuSerif");
}

TEST_F(FontsInstalled, StandInFindsFontsByName)
{
    const struct
    {
        const char16_t* name;
        std::string expected;
    } cases[] = {
        {u"DejaVuSansMono-Bold", "DejaVuSansMono-Bold"},                   // PostScript name
        {u"DejaVu Serif Condensed Italic", "DejaVuSerifCondensed-Italic"}, // full name
        {u"DejaVu Serif", "DejaVuSerif"},                                  // family: its plain face
        {u"", FcBestMatch("")},                                            // nothing named: the default font
        {u"No Such Font Xyzzy", FcBestMatch("No Such Font Xyzzy")},
    };
    for (const auto& c : cases) {
        CFStringRef name = unistring(c.name).ConvertToCFString();
        const CGAffineTransform skew{1, 0, 0.2, 1, 0, 0};
        CTFontRef font = CTFontCreateWithNameAndOptions(name, 0, &skew, kCTFontOptionsPreventAutoActivation);
        CFRelease(name);
        ASSERT_NE(font, nullptr) << Utf8(c.name);
        CFStringRef postScript = CTFontCopyPostScriptName(font);
        EXPECT_EQ(Utf8(unistring(postScript)), c.expected) << Utf8(c.name);
        EXPECT_EQ(CTFontGetSize(font), 12.0);
        EXPECT_EQ(CTFontGetMatrix(font).c, 0.2);
        EXPECT_EQ(CFGetRetainCount(font), 1);
        CFRelease(postScript);
        CFRelease(font);
    }
    EXPECT_EQ(CTFontCreateWithName(nullptr, 12, nullptr), nullptr);
    EXPECT_EQ(CTFontCopyPostScriptName(nullptr), nullptr);
}

TEST_F(FontsInstalled, MapTableFallsBackForMissingFonts)
{
    ScopedManager scope(sInstalled);
    FontMapTable table;
    table.SetRow(1, u"DejaVuSans-Bold", u"DejaVu Sans");
    table.SetRow(2, u"DejaVuSans-Heavy", u"DejaVu Sans"); // a face this machine lacks
    table.SetRow(3, u"Nowhere-Bold", u"Nowhere");         // a family it lacks
    EXPECT_EQ(Utf8(table.MapToSystem(1).GetPostScriptName()), "DejaVuSans-Bold");
    EXPECT_EQ(Utf8(table.MapToSystem(2).GetPostScriptName()), "DejaVuSans");
    EXPECT_EQ(Utf8(table.MapToSystem(3).GetPostScriptName()), FcBestMatch("Nowhere-Bold"));
    // The names stay those of the file, whatever font stands in.
    EXPECT_EQ(table.GetPostScriptName(3), u"Nowhere-Bold");
}

TEST(FontsRegistryInit, MakesOneInstanceAndKeepsAnInstalledOne)
{
    {
        ScopedManager scope(nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] { SystemFontManager::Init(); });
        for (auto& thread : threads)
            thread.join();
        std::unique_ptr<SystemFontManager> made(SystemFontManager::sManager);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetFontCount(), 0u);
        EXPECT_TRUE(made->GetMenuList().empty());
        SystemFontManager::Init();
        EXPECT_EQ(SystemFontManager::sManager, made.get());
    }
    TestFontManager own;
    ScopedManager scope(&own);
    SystemFontManager::Init();
    EXPECT_EQ(SystemFontManager::sManager, &own);
}

TEST(FontsIdNumbers, CoreFoundationNumbersCarryTheIndex)
{
    for (uint32_t index : {0u, 1u, 70000u, UINT32_MAX}) {
        CFNumberRef number = SystemFontID(index).GetCFNumberCopy();
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(SystemFontID(number).GetIndex(), index);
        CFRelease(number);
    }
    // Values that are no index give 0.
    EXPECT_EQ(SystemFontID(static_cast<CFNumberRef>(nullptr)).GetIndex(), 0u);
    const int64_t negative = -5;
    CFNumberRef bad = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &negative);
    EXPECT_EQ(SystemFontID(bad).GetIndex(), 0u);
    // A 32-bit read of a 64-bit value that does not fit says so.
    int32_t narrow = 0;
    const int64_t big = int64_t(1) << 40;
    CFNumberRef wide = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &big);
    EXPECT_FALSE(CFNumberGetValue(wide, kCFNumberSInt32Type, &narrow));
    EXPECT_EQ(narrow, INT32_MAX);
    CFRelease(wide);
    CFRelease(bad);
}
