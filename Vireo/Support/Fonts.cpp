#include "Vireo/Support/Fonts.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <tuple>

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFNumber.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreText/CTFont.h"
#include "Vireo/Support/SwapStream.h"

namespace Vireo {

namespace {

std::mutex sInitMutex;

constexpr uint16_t kSuppliedFaces = kFontFaceBold | kFontFaceItalic;

// The language a face covers decides its code set; CJK fonts also cover English, so they go first.
SystemFontID::CodeSet CodeSetOf(const std::vector<std::string>& languages)
{
    auto has = [&](const char* lang) { return std::binary_search(languages.begin(), languages.end(), lang); };
    if (has("ja")) return SystemFontID::kCodeSetJapanese;
    if (has("ko")) return SystemFontID::kCodeSetKorean;
    if (has("zh-tw") || has("zh-hk")) return SystemFontID::kCodeSetTradChinese;
    if (has("zh-cn")) return SystemFontID::kCodeSetSimpChinese;
    if (has("en")) return SystemFontID::kCodeSetRoman;
    if (has("ar")) return SystemFontID::kCodeSetArabic;
    if (has("he")) return SystemFontID::kCodeSetHebrew;
    if (has("el")) return SystemFontID::kCodeSetGreek;
    if (has("ru")) return SystemFontID::kCodeSetCyrillic;
    if (has("th")) return SystemFontID::kCodeSetThai;
    return SystemFontID::kCodeSetAny;
}

unistring ToUnistring(const std::u16string& text)
{
    return unistring(text);
}

} // namespace

// ---- SystemFontID

const SystemFontID::FaceName SystemFontID::kSystemFontFaces[4] = {
    {0, "Regular"},
    {kFontFaceBold, "Bold"},
    {kFontFaceItalic, "Italic"},
    {kFontFaceBold | kFontFaceItalic, "Bold Italic"}};

SystemFontID::SystemFontID(const unistring& name)
{
    SystemFontManager::Init();
    fIndex = SystemFontManager::sManager->GetFontByName(name, true, kCodeSetAny);
}

SystemFontID::SystemFontID(CFNumberRef number)
{
    int64_t value = 0;
    if (number != nullptr && CFNumberGetValue(number, kCFNumberSInt64Type, &value) && value >= 0 &&
        value <= static_cast<int64_t>(UINT32_MAX))
        fIndex = static_cast<uint32_t>(value);
}

CFNumberRef SystemFontID::GetCFNumberCopy() const
{
    const int64_t value = fIndex;
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

const unistring& SystemFontID::GetPostScriptName() const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    return manager ? manager->GetPostScriptName(*this) : Unicode::kEmptyString;
}

const unistring& SystemFontID::GetFamilyName() const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    const SystemFontManager::FontEntry* entry = manager ? manager->FindEntry(*this) : nullptr;
    return entry ? entry->fFamilyName : Unicode::kEmptyString;
}

const unistring& SystemFontID::GetLocalizedStyleName() const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    const SystemFontManager::FontEntry* entry = manager ? manager->FindEntry(*this) : nullptr;
    return entry ? entry->fStyleName : Unicode::kEmptyString;
}

SystemFontID::CodeSet SystemFontID::GetCodeSet() const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    const SystemFontManager::FontEntry* entry = manager ? manager->FindEntry(*this) : nullptr;
    return entry ? entry->fCodeSet : kCodeSetAny;
}

std::string SystemFontID::GetFilePath() const
{
    SystemFontManager::FontEntry entry;
    SystemFontManager* manager = SystemFontManager::sManager;
    return manager && manager->GetFontEntry(*this, entry) ? entry.fFilePath : std::string();
}

int SystemFontID::GetFileIndex() const
{
    SystemFontManager::FontEntry entry;
    SystemFontManager* manager = SystemFontManager::sManager;
    return manager && manager->GetFontEntry(*this, entry) ? entry.fFileIndex : 0;
}

uint16_t SystemFontID::GetFontFace() const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    const SystemFontManager::FontEntry* entry = manager ? manager->FindEntry(*this) : nullptr;
    return entry ? entry->fFace : 0;
}

CTFontRef SystemFontID::CTFontCreate(double size, const CGAffineTransform* matrix, uint16_t face) const
{
    SystemFontManager* manager = SystemFontManager::sManager;
    SystemFontID best;
    uint16_t rest = 0;
    if (!manager || !manager->MapToBestSystem(*this, face, best, rest, true)) return nullptr;
    CFStringRef name = best.GetPostScriptName().ConvertToCFString();
    if (!name) return nullptr;
    CTFontRef font = CTFontCreateWithNameAndOptions(name, size, matrix, kCTFontOptionsPreventAutoActivation);
    CFRelease(name);
    return font;
}

// ---- Menu entries

bool BaseFontMenuEntry::operator<(const BaseFontMenuEntry& other) const
{
    if (int c = fName.CaseInsensitiveCompare(other.fName)) return c < 0;
    if (fName != other.fName) return fName < other.fName;
    return fID.GetIndex() < other.fID.GetIndex();
}

// ---- SystemFontManager

SystemFontManager* SystemFontManager::sManager = nullptr;

SystemFontManager::SystemFontManager() = default;

SystemFontManager::~SystemFontManager()
{
    WaitUntilMenuListIsBuilt();
    for (FontEntry* entry : fFontList)
        delete entry;
}

void SystemFontManager::Init()
{
    // Two first callers on different threads must not both make an instance.
    std::lock_guard<std::mutex> lock(sInitMutex);
    if (!sManager) sManager = new SystemFontManager;
}

const SystemFontManager::FontEntry* SystemFontManager::FindEntry(SystemFontID id) const
{
    // Entries are never deleted nor their names changed, so the pointer outlives the lock.
    std::shared_lock<std::shared_mutex> lock(fListLock);
    return id.GetIndex() < fFontList.size() ? fFontList[id.GetIndex()] : nullptr;
}

bool SystemFontManager::GetFontEntry(SystemFontID id, FontEntry& out) const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    if (id.GetIndex() >= fFontList.size()) return false;
    out = *fFontList[id.GetIndex()];
    return true;
}

uint32_t SystemFontManager::GetFontCount() const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    return static_cast<uint32_t>(fFontList.size());
}

const unistring& SystemFontManager::GetPostScriptName(SystemFontID id) const
{
    const FontEntry* entry = FindEntry(id);
    return entry ? entry->fPostScriptName : Unicode::kEmptyString;
}

SystemFontID SystemFontManager::FindPostScriptName(const unistring& key) const
{
    for (const FontEntry* entry : fFontList) {
        if (entry->fInstalled && key.CaseInsensitiveEqual(entry->fPostScriptName)) return entry->fID;
    }
    return 0;
}

SystemFontID SystemFontManager::FindInLists(const unistring& name) const
{
    unistring key = name;
    if (auto mapped = kQDFontMapping.find(name); mapped != kQDFontMapping.end()) key = mapped->second;

    // The first entry of that PostScript name decides; its id 0 passes on to the next step.
    for (const FontEntry* entry : fFontList) {
        if (entry->fInstalled && key.CaseInsensitiveEqual(entry->fPostScriptName)) {
            if (entry->fID != 0) return entry->fID;
            break;
        }
    }
    for (const BaseFontMenuEntry& entry : fMenuList) {
        if (name.CaseInsensitiveEqual(entry.fName)) {
            if (entry.fID != 0) return entry.fID;
            break;
        }
    }
    // "Family Style", with exactly one space between them.
    for (const FontEntry* entry : fFontList) {
        if (!entry->fInstalled) continue;
        const size_t familyLength = entry->fFamilyName.size();
        if (key.size() == familyLength + 1 + entry->fStyleName.size() && key[familyLength] == u' ' &&
            key.CaseInsensitiveBeginsWith(entry->fFamilyName) &&
            key.CaseInsensitiveEndsWith(entry->fStyleName))
            return entry->fID;
    }
    return 0;
}

SystemFontID SystemFontManager::GetFontByName(const unistring& name, bool askPlatform,
                                              SystemFontID::CodeSet /*codeSet*/) const
{
    {
        std::shared_lock<std::shared_mutex> lock(fListLock);
        if (SystemFontID found = FindInLists(name); found != 0) return found;
        if (!askPlatform || fFontList.empty()) return 0;
    }

    // The platform may know the font under another name (a full or localised name).
    CFStringRef cfName = name.ConvertToCFString();
    if (!cfName) return 0;
    CTFontRef font =
        CTFontCreateWithNameAndOptions(cfName, 0.0, nullptr, kCTFontOptionsPreventAutoActivation);
    CFRelease(cfName);
    if (!font) return 0;
    CFStringRef cfPostScript = CTFontCopyPostScriptName(font);
    CFRelease(font);
    unistring postScript(cfPostScript);
    if (cfPostScript) CFRelease(cfPostScript);
    if (postScript.empty() || postScript[0] == u'.') return 0; // hidden system fonts

    std::shared_lock<std::shared_mutex> lock(fListLock);
    return FindPostScriptName(postScript);
}

uint32_t SystemFontManager::RebuildFontList()
{
    std::vector<FontEntry> installed;
    for (const CTFontFaceDescription& face : CTFontCopyAvailableFaces()) {
        FontEntry entry;
        entry.fPostScriptName = ToUnistring(face.postScriptName);
        entry.fFamilyName = ToUnistring(face.familyName);
        entry.fStyleName = ToUnistring(face.styleName);
        entry.fCodeSet = CodeSetOf(face.languages);
        entry.fFilePath = face.filePath;
        entry.fFileIndex = face.fileIndex;
        entry.fWeight = face.weight;
        entry.fWidth = face.width;
        entry.fFace = static_cast<uint16_t>((face.weight >= 180 ? kFontFaceBold : 0) |
                                            (face.slant > 0 ? kFontFaceItalic : 0));
        installed.push_back(std::move(entry));
    }
    return AddFonts(installed);
}

uint32_t SystemFontManager::AddFonts(const std::vector<FontEntry>& installed)
{
    uint32_t added = 0;
    {
        std::unique_lock<std::shared_mutex> lock(fListLock);
        // Entry 0 stays unused: id 0 is what a failed look-up gives.
        if (fFontList.empty()) {
            auto* none = new FontEntry;
            none->fInstalled = false;
            fFontList.push_back(none);
        }
        std::vector<bool> seen(fFontList.size(), false);
        seen[0] = true;
        // PostScript names ignoring case, to their entries.
        std::map<unistring, size_t> known;
        auto keyOf = [](const unistring& name) {
            unistring key = name;
            key.Lowercase();
            return key;
        };
        for (size_t i = 1; i < fFontList.size(); ++i)
            known.emplace(keyOf(fFontList[i]->fPostScriptName), i);
        for (const FontEntry& font : installed) {
            if (font.fPostScriptName.empty()) continue;
            auto [where, isNew] = known.try_emplace(keyOf(font.fPostScriptName), fFontList.size());
            if (!isNew) {
                // The names stay: callers may hold references to them. A font listed twice keeps
                // its first file.
                const size_t index = where->second;
                if (index >= seen.size() || seen[index]) continue;
                seen[index] = true;
                fFontList[index]->fFilePath = font.fFilePath;
                fFontList[index]->fFileIndex = font.fFileIndex;
                fFontList[index]->fInstalled = true;
                continue;
            }
            auto* entry = new FontEntry(font);
            entry->fID = static_cast<uint32_t>(fFontList.size());
            entry->fInstalled = true;
            fFontList.push_back(entry);
            ++added;
        }
        for (size_t i = 1; i < seen.size(); ++i) {
            if (!seen[i]) fFontList[i]->fInstalled = false;
        }
        fMenuList = BuildMenuList();
    }
    Notify();
    return added;
}

std::vector<BaseFontMenuEntry> SystemFontManager::BuildMenuList() const
{
    std::vector<BaseFontMenuEntry> menu;
    std::map<unistring, size_t> families;
    for (const FontEntry* entry : fFontList) {
        if (!entry->fInstalled || entry->fFamilyName.empty()) continue;
        unistring key = entry->fFamilyName;
        key.Lowercase();
        auto [where, isNew] = families.try_emplace(std::move(key), menu.size());
        if (isNew) menu.emplace_back(entry->fFamilyName, entry->fPostScriptName, entry->fID);
        BaseFontMenuEntry& family = menu[where->second];
        family.fStyles.push_back({entry->fStyleName, entry->fPostScriptName, entry->fID});
    }
    for (BaseFontMenuEntry& family : menu) {
        // The plainest face of the family stands for it: styles run from plain to bold italic,
        // each from normal width and weight outwards.
        auto rank = [this](const BaseFontStyleEntry& style) {
            const FontEntry* entry = fFontList[style.fID.GetIndex()];
            const int usualWeight = (entry->fFace & kFontFaceBold) ? 200 : 80;
            return std::tuple(entry->fFace, std::abs(entry->fWidth - 100),
                              std::abs(entry->fWeight - usualWeight));
        };
        std::stable_sort(family.fStyles.begin(), family.fStyles.end(), [&](const auto& a, const auto& b) {
            if (rank(a) != rank(b)) return rank(a) < rank(b);
            return a.fName < b.fName;
        });
        family.fID = family.fStyles.front().fID;
        family.fSecondName = family.fStyles.front().fSecondName;
    }
    std::sort(menu.begin(), menu.end());
    return menu;
}

std::vector<BaseFontMenuEntry> SystemFontManager::GetMenuList() const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    return fMenuList;
}

void SystemFontManager::RebuildMenuListAsync(std::function<void()> done)
{
    std::lock_guard<std::mutex> lock(fRebuildLock);
    if (fMenuListBuilt.valid()) fMenuListBuilt.wait();
    fMenuListBuilt = std::async(std::launch::async, [this, done = std::move(done)] {
        std::vector<BaseFontMenuEntry> menu;
        {
            std::shared_lock<std::shared_mutex> listLock(fListLock);
            menu = BuildMenuList();
        }
        {
            std::unique_lock<std::shared_mutex> listLock(fListLock);
            fMenuList = std::move(menu);
        }
        Notify();
        if (done) done();
    });
}

void SystemFontManager::WaitUntilMenuListIsBuilt()
{
    std::lock_guard<std::mutex> lock(fRebuildLock);
    if (fMenuListBuilt.valid()) fMenuListBuilt.wait();
}

BaseFontMenuLocation SystemFontManager::SystemIDToMenuLocation(SystemFontID id) const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    if (id == 0) return {};
    for (size_t f = 0; f < fMenuList.size(); ++f) {
        const auto& styles = fMenuList[f].fStyles;
        for (size_t s = 0; s < styles.size(); ++s) {
            if (styles[s].fID == id) return {static_cast<uint32_t>(f), static_cast<uint32_t>(s)};
        }
    }
    return {};
}

SystemFontID SystemFontManager::MenuLocationToSystemID(const BaseFontMenuLocation& location) const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    if (location.fFamily >= fMenuList.size()) return 0;
    const BaseFontMenuEntry& family = fMenuList[location.fFamily];
    if (location.fStyle == BaseFontMenuLocation::kNone) return family.fID;
    return location.fStyle < family.fStyles.size() ? family.fStyles[location.fStyle].fID : SystemFontID(0);
}

bool SystemFontManager::MapToBestSystem(SystemFontID id, uint16_t face, SystemFontID& outID,
                                        uint16_t& outFace, bool synthesize) const
{
    std::shared_lock<std::shared_mutex> lock(fListLock);
    outID = 0;
    outFace = face;
    if (id == 0 || id.GetIndex() >= fFontList.size()) return false;
    const FontEntry* start = fFontList[id.GetIndex()];
    const uint16_t wanted = face & kSuppliedFaces;

    // A face adding no unwanted bold or italic beats one that does; then the most
    // wanted bits win, then the width nearest the font asked for, then the usual weight.
    auto score = [&](const FontEntry* entry) {
        const int extra = std::popcount(static_cast<unsigned>(entry->fFace & ~wanted & kSuppliedFaces));
        const int hits = std::popcount(static_cast<unsigned>(entry->fFace & wanted));
        const int usualWeight = (entry->fFace & kFontFaceBold) ? 200 : 80;
        return std::tuple(extra == 0, hits, -extra, -std::abs(entry->fWidth - start->fWidth),
                          -std::abs(entry->fWeight - usualWeight), entry == start);
    };
    const FontEntry* best = start;
    auto bestScore = score(start);
    for (const FontEntry* entry : fFontList) {
        if (!entry->fInstalled || entry == start ||
            !entry->fFamilyName.CaseInsensitiveEqual(start->fFamilyName))
            continue;
        if (auto s = score(entry); s > bestScore) {
            best = entry;
            bestScore = s;
        }
    }
    outID = best->fID;
    const uint16_t missing = wanted & ~best->fFace;
    outFace = static_cast<uint16_t>((face & ~kSuppliedFaces) | (synthesize ? missing : 0));
    return true;
}

// ---- The display-name map

bool ExactTextLess::operator()(const unistring& a, const unistring& b) const
{
    return Unicode::StringCompare(a.c_str(), b.c_str()) < 0;
}

const std::map<unistring, unistring, ExactTextLess> kQDFontMapping = {
    {u"儷宋 Pro", u"LiSongPro"},
    {u"儷黑 Pro", u"LiHeiPro"},
    {u"新細明體", u"PMingLiU"},
    {u"細明體", u"MingLiU"},
    {u"細明體_HKSCS", u"Ming-Lt-HKSCS-UNI-H"},
    {u"华文仿宋", u"STFangsong"},
    {u"华文宋体", u"STSong"},
    {u"华文楷体", u"STKaiti"},
    {u"华文细黑", u"STXihei"},
    {u"华文黑体", u"STHeiti"},
    {u"宋体", u"SimSun"},
    {u"黑体", u"SimHei"},
    {u"Osaka\u2212等幅", u"Osaka-Mono"},
    {u"ヒラギノ丸ゴ Pro W4", u"HiraMaruPro-W4"},
    {u"ヒラギノ丸ゴ ProN W4", u"HiraMaruProN-W4"},
    {u"ヒラギノ明朝 Pro W3", u"HiraMinPro-W3"},
    {u"ヒラギノ明朝 Pro W6", u"HiraMinPro-W6"},
    {u"ヒラギノ明朝 ProN W3", u"HiraMinProN-W3"},
    {u"ヒラギノ明朝 ProN W6", u"HiraMinProN-W6"},
    {u"ヒラギノ角ゴ Pro W3", u"HiraKakuPro-W3"},
    {u"ヒラギノ角ゴ Pro W6", u"HiraKakuPro-W6"},
    {u"ヒラギノ角ゴ ProN W3", u"HiraKakuProN-W3"},
    {u"ヒラギノ角ゴ ProN W6", u"HiraKakuProN-W6"},
    {u"ヒラギノ角ゴ Std W8", u"HiraKakuStd-W8"},
    {u"ヒラギノ角ゴ StdN W8", u"HiraKakuStdN-W8"},
    {u"メイリオ", u"Meiryo"},
    {u"メイリオ イタリック", u"Meiryo-Italic"},
    {u"メイリオ ボールド", u"Meiryo-Bold"},
    {u"メイリオ ボールド イタリック", u"Meiryo-BoldItalic"},
    {u"\uFF2D\uFF33 ゴシック", u"MS-Gothic"},
    {u"\uFF2D\uFF33 明朝", u"MS-Mincho"},
    {u"\uFF2D\uFF33 \uFF30ゴシック", u"MS-PGothic"},
    {u"\uFF2D\uFF33 \uFF30明朝", u"MS-PMincho"},
    {u"Apple SD 산돌고딕 Neo 강한볼드체", u"AppleSDGothicNeo-ExtraBold"},
    {u"Apple SD 산돌고딕 Neo 무거운", u"AppleSDGothicNeo-Heavy"},
    {u"Apple SD 산돌고딕 Neo 볼드체", u"AppleSDGothicNeo-Bold"},
    {u"Apple SD 산돌고딕 Neo 세미볼드체", u"AppleSDGothicNeo-SemiBold"},
    {u"Apple SD 산돌고딕 Neo 아주옅은체", u"AppleSDGothicNeo-UltraLight"},
    {u"Apple SD 산돌고딕 Neo 얇은체", u"AppleSDGothicNeo-Thin"},
    {u"Apple SD 산돌고딕 Neo 옅은체", u"AppleSDGothicNeo-Light"},
    {u"Apple SD 산돌고딕 Neo 일반체", u"AppleSDGothicNeo-Regular"},
    {u"Apple SD 산돌고딕 Neo 중간체", u"AppleSDGothicNeo-Medium"},
    {u"PC명조", u"JCsmPC"},
    {u"굴림", u"Gulim"},
    {u"궁서체", u"JCkg"},
    {u"나눔고딕", u"NanumGothic"},
    {u"나눔고딕 Bold", u"NanumGothicBold"},
    {u"나눔고딕 ExtraBold", u"NanumGothicExtraBold"},
    {u"나눔명조", u"NanumMyeongjo"},
    {u"나눔명조 Bold", u"NanumMyeongjoBold"},
    {u"나눔명조 ExtraBold", u"NanumMyeongjoExtraBold"},
    {u"나눔손글씨 붓", u"NanumBrush"},
    {u"나눔손글씨 펜", u"NanumPen"},
    {u"바탕", u"Batang"},
    {u"필기체", u"JCfg"},
    {u"헤드라인A", u"JCHEadA"},
    {u"冬青黑体简体中文 W3", u"HiraginoSansGB-W3"},
    {u"冬青黑体简体中文 W6", u"HiraginoSansGB-W6"},
    {u"Tahoma Bold", u"Tahoma-Bold"},
    {u"Tahoma Negreta", u"Tahoma-Bold"},
    {u"Tahoma Normal", u"Tahoma"},
};

// ---- FontMapper

SystemFontID FontMapper::MapToSystem(uint16_t)
{
    return 0;
}

uint16_t FontMapper::MapFromSystem(SystemFontID)
{
    return 0;
}

unistring FontMapper::GetFamilyName(uint16_t)
{
    return unistring();
}

unistring FontMapper::GetPostScriptName(uint16_t)
{
    return unistring();
}

// ---- FontMapTable

SystemFontID FontMapTable::MapToSystem(uint16_t fontNumber)
{
    auto row = fRows.find(fontNumber);
    if (row == fRows.end()) return 0;
    SystemFontManager::Init();
    const SystemFontManager& manager = *SystemFontManager::sManager;
    const SystemFontID::CodeSet any = SystemFontID::kCodeSetAny;
    // The font itself, else another face of its family, else whatever the platform offers for it.
    if (SystemFontID id = manager.GetFontByName(row->second.fPostScriptName, false, any); id != 0) return id;
    if (!row->second.fFamilyName.empty()) {
        if (SystemFontID id = manager.GetFontByName(row->second.fFamilyName, false, any); id != 0) return id;
    }
    return manager.GetFontByName(row->second.fPostScriptName, true, any);
}

uint16_t FontMapTable::MapFromSystem(SystemFontID id)
{
    SystemFontManager::FontEntry entry;
    if (id == 0 || !SystemFontManager::sManager || !SystemFontManager::sManager->GetFontEntry(id, entry) ||
        entry.fPostScriptName.empty())
        return 0;
    for (const auto& [number, row] : fRows) {
        if (row.fPostScriptName.CaseInsensitiveEqual(entry.fPostScriptName)) return number;
    }
    uint16_t number = 1;
    for (const auto& taken : fRows) {
        if (taken.first != number) break;
        if (number == 0xFFFF) return 0;
        ++number;
    }
    fRows[number] = Row{entry.fPostScriptName, entry.fFamilyName};
    return number;
}

unistring FontMapTable::GetFamilyName(uint16_t fontNumber)
{
    auto row = fRows.find(fontNumber);
    return row == fRows.end() ? unistring() : row->second.fFamilyName;
}

unistring FontMapTable::GetPostScriptName(uint16_t fontNumber)
{
    auto row = fRows.find(fontNumber);
    return row == fRows.end() ? unistring() : row->second.fPostScriptName;
}

bool FontMapTable::SetRow(uint16_t fontNumber, const unistring& postScriptName, const unistring& familyName)
{
    if (fontNumber == 0) return false;
    fRows[fontNumber] = Row{postScriptName, familyName};
    return true;
}

void FontMapTable::Write(SwapOStream& out) const
{
    out.Put(static_cast<uint16_t>(fRows.size()));
    for (const auto& [number, row] : fRows) {
        out.Put(number);
        out.Put(row.fPostScriptName);
        out.Put(row.fFamilyName);
    }
}

bool FontMapTable::Read(SwapIStream& in)
{
    uint16_t count = 0;
    in.Get(count);
    std::map<uint16_t, Row> rows;
    uint32_t previous = 0;
    // Rows are read one by one, so a large count in short input costs nothing before it fails.
    for (uint32_t i = 0; i < count && !in.StreamFailed(); ++i) {
        uint16_t number = 0;
        Row row;
        in.Get(number);
        in.Get(row.fPostScriptName);
        in.Get(row.fFamilyName);
        if (in.StreamFailed()) break;
        if (number <= previous) {
            in.SetFailed();
            break;
        }
        previous = number;
        rows.emplace_hint(rows.end(), number, std::move(row));
    }
    if (in.StreamFailed()) return false;
    fRows = std::move(rows);
    return true;
}

} // namespace Vireo
