// DBFontMapper: a file's font ids to the fonts installed on this machine and back. Each entry of
// the file's font catalog is mapped once to a system font, by its PostScript or family names, then
// by their substitutes, then by the platform's nearest match, and last to the default font; the
// answers are cached until the catalog's modification count changes. A system font the file does
// not know yet is added to its catalog.
//
// DBFontStyleTranslator moves styled text between files: a font id of the source file becomes the
// id of the same system font in the target file. DBFontManager is the engine's system font
// manager, the process-wide registry with the engine's default fonts.
//
// Thread-safety: a mapper's caches have no lock; one mapper is used by one thread at a time.
// DBFontManager::Init may be called from any thread.
#pragma once

#include "Vireo/DBEngine/Schema/DBFontCatalog.h"
#include "Vireo/Support/Fonts.h"
#include "Vireo/Support/ParagraphStyle.h"

#include <memory>
#include <unordered_map>

namespace Vireo {

class CharacterStyle;
class DBFileUser;

// How an entry found its system font.
struct FontMappingResults
{
    SystemFontID fFont;
    const char* fHow = "ERROR"; // "MATCH", "SUBSTITUTE", "SYSTEM", "MISSING" or "ERROR"
    unistring fName;             // the entry's name
};

class DBFontMapper : public FontMapper
{
public:
    static constexpr uint32_t kOpenAttempts = 3;

    // The mapper of a file user, over a font catalog of its own on that file user.
    explicit DBFontMapper(const DBFileUser& fileUser);
    // A mapper over a catalog someone else keeps alive (a file on its own, tests).
    explicit DBFontMapper(DBFontCatalog& catalog);
    ~DBFontMapper() override;
    DBFontMapper(const DBFontMapper&) = delete;
    DBFontMapper& operator=(const DBFontMapper&) = delete;

    // The system font of the id; the default font for an id the catalog lacks.
    SystemFontID MapToSystem(uint16_t fontNumber) override;
    // The id of the first entry mapped to the font, adding an entry for it when none is; the
    // first id of the catalog (0 when empty) when none can be added.
    uint16_t MapFromSystem(SystemFontID id) override;
    unistring GetFamilyName(uint16_t fontNumber) override;
    // The entry's composed PostScript name, else that of the system font it maps to.
    unistring GetPostScriptName(uint16_t fontNumber) override;

    // Maps the entries not mapped yet, unless the catalog is unchanged since the last time.
    void UpdateCache();
    // The cached answer for an id (after UpdateCache); null when not cached.
    const FontMappingResults* GetMappingResults(uint16_t fontNumber) const;

    DBFontCatalog& GetCatalog() const noexcept { return *fCatalog; }

private:
    FontMappingResults MapEntry(DBFontEntry& entry);
    Error AddSystemFont(SystemFontID font);

    std::unique_ptr<DBFontCatalog> fOwnCatalog;
    DBFontCatalog* fCatalog = nullptr;
    HBKey<10> fCatalogModCount;
    bool fModCountValid = false;
    std::unordered_map<uint16_t, FontMappingResults> fIdCache;
    std::unordered_map<uint32_t, uint16_t> fSystemCache;
};

class DBFontStyleTranslator : public StyleTranslator
{
public:
    DBFontStyleTranslator(DBFontMapper& source, DBFontMapper& target) : fSource(source), fTarget(target) {}
    // A style that sets a font gets the target's id of the source id's system font.
    void Translate(CharacterStyle& style) override;
    void Translate(ParagraphStyle&) override {}

private:
    DBFontMapper& fSource;
    DBFontMapper& fTarget;
};

class DBFontManager : public SystemFontManager
{
public:
    // Strings of table 129: the default font's name, the default text size and the interface
    // text size.
    static constexpr uint64_t kDefaultFontString = 1477;
    static constexpr uint64_t kDefaultSizeString = 1478;
    static constexpr uint64_t kInterfaceSizeString = 1474;

    // Installs the engine's manager as the process's one when there is none, reads the installed
    // fonts when the list is empty and sets the defaults.
    static void Init();
    // The default font (fDefaultTextFont), the interface font (fDefaultUIFont) and the two sizes;
    // nothing when both fonts are already set.
    static void InitDefaults(SystemFontManager& manager);

    uint32_t fDefaultInterfaceSize = 0;

protected:
    DBFontManager() = default;
};

} // namespace Vireo
