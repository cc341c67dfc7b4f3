#include "Vireo/DBEngine/Schema/DBFontMapper.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreText/CTFont.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/CharacterStyle.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace Vireo {

namespace {

std::vector<unistring> SplitNames(const unistring& names)
{
    std::vector<unistring> parts;
    size_t start = 0;
    while (start <= names.size()) {
        size_t comma = names.find(u',', start);
        if (comma == unistring::npos) comma = names.size();
        parts.emplace_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

SystemFontID DefaultFont()
{
    SystemFontManager* manager = SystemFontManager::sManager;
    return manager != nullptr ? SystemFontID(manager->fDefaultTextFont) : SystemFontID();
}

std::mutex& InitMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DBFontMapper

DBFontMapper::DBFontMapper(const DBFileUser& fileUser)
    : fOwnCatalog(std::make_unique<DBFontCatalog>(fileUser)), fCatalog(fOwnCatalog.get())
{
    fIdCache.max_load_factor(1.0f);
    fIdCache.reserve(16);
    fSystemCache.max_load_factor(1.0f);
    fSystemCache.reserve(16);
}

DBFontMapper::DBFontMapper(DBFontCatalog& catalog) : fCatalog(&catalog)
{
    fIdCache.max_load_factor(1.0f);
    fIdCache.reserve(16);
    fSystemCache.max_load_factor(1.0f);
    fSystemCache.reserve(16);
}

DBFontMapper::~DBFontMapper() = default;

const FontMappingResults* DBFontMapper::GetMappingResults(uint16_t fontNumber) const
{
    auto found = fIdCache.find(fontNumber);
    return found != fIdCache.end() ? &found->second : nullptr;
}

FontMappingResults DBFontMapper::MapEntry(DBFontEntry& entry)
{
    FontMappingResults results;
    results.fName = entry.GetName();
    std::vector<unistring> candidates = SplitNames(results.fName);
    if (unistring postScript = entry.GetPostScriptName(true); !postScript.empty())
        candidates.insert(candidates.begin(), postScript);

    std::vector<unistring> substitutes;
    for (const unistring& candidate : candidates) {
        if (SystemFontID font = FindSystemFont(candidate, false); font != 0) {
            results.fFont = font;
            results.fHow = "MATCH";
            return results;
        }
        DBFontCatalog::GetSubstituteNames(candidate, substitutes);
        for (const unistring& substitute : substitutes) {
            if (SystemFontID font = FindSystemFont(substitute, false); font != 0) {
                results.fFont = font;
                results.fHow = "SUBSTITUTE";
                return results;
            }
        }
    }
    for (const unistring& candidate : candidates) {
        if (SystemFontID font = FindSystemFont(candidate, true); font != 0) {
            results.fFont = font;
            results.fHow = "SYSTEM";
            return results;
        }
    }
    results.fFont = DefaultFont();
    results.fHow = "MISSING";
    return results;
}

void DBFontMapper::UpdateCache()
{
    const HBKey<10> modCount = fCatalog->GetModCount();
    if (!fIdCache.empty() && fModCountValid && modCount == fCatalogModCount) return;
    DBKeyIterator<DBFontCatalog, DBFontEntry> it(*fCatalog);
    uint16_t id = 0;
    while (it.Next(1)) {
        if (!DBFontCatalog::KeyToFontId(it.GetCurrentKey(), id) || fIdCache.count(id) != 0) continue;
        DBFontEntry* entry = it.Current();
        if (entry == nullptr) continue;
        FontMappingResults results = MapEntry(*entry);
        fSystemCache.try_emplace(results.fFont.GetIndex(), id);
        fIdCache.emplace(id, std::move(results));
    }
    fCatalogModCount = modCount;
    fModCountValid = true;
}

SystemFontID DBFontMapper::MapToSystem(uint16_t fontNumber)
{
    if (const FontMappingResults* results = GetMappingResults(fontNumber)) return results->fFont;
    UpdateCache();
    if (const FontMappingResults* results = GetMappingResults(fontNumber)) return results->fFont;
    return DefaultFont();
}

Error DBFontMapper::AddSystemFont(SystemFontID font)
{
    Error error;
    for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        error = fCatalog->Open(false);
        if (error != DBCatalog::kErrLockBusy) break;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(DBFontCatalog::sOpenRetryDelayMs.load(std::memory_order_relaxed)));
    }
    if (error) return error;
    DBFontEntry entry(*fCatalog, HBKey<3>(KUnknown));
    error = entry.Create(nullptr);
    if (!error) {
        entry.SetName(font.GetFamilyName());
        if (!font.GetPostScriptName().empty()) entry.SetMemberData(KDescription, font.GetPostScriptName());
        entry.SetCodeSet(font.GetCodeSet());
        error = entry.Commit(true, nullptr);
    }
    if (!error) error = fCatalog->Commit(true, nullptr);
    if (error) fCatalog->Abort();
    return error;
}

uint16_t DBFontMapper::MapFromSystem(SystemFontID font)
{
    auto found = fSystemCache.find(font.GetIndex());
    if (found != fSystemCache.end()) return found->second;
    UpdateCache();
    found = fSystemCache.find(font.GetIndex());
    if (found != fSystemCache.end()) return found->second;

    // A font outside the registry has no names to store.
    if (font != 0 && SystemFontManager::sManager != nullptr && SystemFontManager::sManager->FindEntry(font) &&
        !AddSystemFont(font)) {
        UpdateCache();
        found = fSystemCache.find(font.GetIndex());
        if (found != fSystemCache.end()) return found->second;
    }
    const std::vector<uint16_t> ids = fCatalog->GetFontIds();
    return ids.empty() ? 0 : ids.front();
}

unistring DBFontMapper::GetFamilyName(uint16_t fontNumber)
{
    DBFontEntry entry(*fCatalog, fontNumber);
    return entry.GetMemberData(KName);
}

unistring DBFontMapper::GetPostScriptName(uint16_t fontNumber)
{
    DBFontEntry entry(*fCatalog, fontNumber);
    unistring name = entry.GetPostScriptName(true);
    if (name.empty()) name = MapToSystem(fontNumber).GetPostScriptName();
    return name;
}

// ---------------------------------------------------------------------------------------------
// DBFontStyleTranslator

void DBFontStyleTranslator::Translate(CharacterStyle& style)
{
    if (!style.fMask.Has(CharacterStyle::Mask::kFont)) return;
    style.fFont = fTarget.MapFromSystem(fSource.MapToSystem(style.fFont));
}

// ---------------------------------------------------------------------------------------------
// DBFontManager

void DBFontManager::Init()
{
    {
        std::lock_guard<std::mutex> hold(InitMutex());
        if (SystemFontManager::sManager == nullptr) SystemFontManager::sManager = new DBFontManager;
    }
    SystemFontManager::Init();
    SystemFontManager& manager = *SystemFontManager::sManager;
    std::lock_guard<std::mutex> hold(InitMutex());
    if (manager.GetFontCount() == 0) manager.RebuildFontList();
    InitDefaults(manager);
}

void DBFontManager::InitDefaults(SystemFontManager& manager)
{
    if (manager.fDefaultTextFont != 0 && manager.fDefaultUIFont != 0) return;
    const unistring arial(u"Arial");

    SystemFontID font;
    const unistring& defaultName = DBResource::GetCachedResourceString(129, kDefaultFontString, 1);
    if (!defaultName.empty()) font = manager.GetFontByName(defaultName, true, SystemFontID::kCodeSetAny);
    if (font == 0) font = manager.GetFontByName(arial, true, SystemFontID::kCodeSetAny);
    manager.fDefaultTextFont = font;

    const long long size = DBResource::GetCachedResourceString(129, kDefaultSizeString, 1).StringToNum();
    manager.fDefaultTextSize = size > 0 && size < 0x10000 ? static_cast<uint32_t>(size) : 0;

    unistring interfaceName;
    if (CTFontRef ui = CTFontCreateUIFontForLanguage(kCTFontUIFontSystem, 0.0, nullptr)) {
        if (CFStringRef postScript = CTFontCopyPostScriptName(ui)) {
            interfaceName = unistring(postScript);
            CFRelease(postScript);
        }
        CFRelease(ui);
    }
    if (interfaceName.empty()) interfaceName = arial;
    SystemFontID interfaceFont = manager.GetFontByName(interfaceName, true, SystemFontID::kCodeSetAny);
    manager.fDefaultUIFont = interfaceFont != 0 ? interfaceFont : font;

    const long long interfaceSize =
        DBResource::GetCachedResourceString(129, kInterfaceSizeString, 1).StringToNum();
    if (auto* engine = dynamic_cast<DBFontManager*>(&manager))
        engine->fDefaultInterfaceSize =
            interfaceSize > 0 && interfaceSize < 0x10000 ? static_cast<uint32_t>(interfaceSize) : 0;
}

} // namespace Vireo
