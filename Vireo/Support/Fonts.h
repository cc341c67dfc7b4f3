// Fonts: the process-wide registry of installed fonts (SystemFontManager) with its look-up by name
// and its font menu list; SystemFontID, a font's position in that registry; FontMapper, the
// interface that turns a file's 16-bit font numbers into system fonts and names; and FontMapTable,
// a mapper over a stored table of font numbers.
//
// Thread-safety: the registry's lists are guarded by one reader-writer lock, so look-ups may run on
// any thread while a rebuild adds fonts or replaces the menu list. Entries are never removed, so a
// SystemFontID and a reference to an entry's names stay valid for the life of the process.
// FontMapper and FontMapTable objects are plain values: not to be written while another thread
// reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Vireo/Support/NotificationSubject.h"
#include "Vireo/Support/Unicode.h"

typedef const struct __CTFont* CTFontRef;
typedef const struct __CFNumber* CFNumberRef;
struct CGAffineTransform;

namespace Vireo {

class SwapIStream;
class SwapOStream;

// QuickDraw face bits, as styled text stores them.
enum : uint16_t {
    kFontFaceBold = 0x01,
    kFontFaceItalic = 0x02,
    kFontFaceUnderline = 0x04,
    kFontFaceOutline = 0x08,
    kFontFaceShadow = 0x10,
    kFontFaceCondense = 0x20,
    kFontFaceExtend = 0x40
};

class SystemFontID
{
public:
    // The character set a font serves, as a Mac script code; kCodeSetAny for unknown or any.
    using CodeSet = uint32_t;
    static constexpr CodeSet kCodeSetRoman = 0;
    static constexpr CodeSet kCodeSetJapanese = 1;
    static constexpr CodeSet kCodeSetTradChinese = 2;
    static constexpr CodeSet kCodeSetKorean = 3;
    static constexpr CodeSet kCodeSetArabic = 4;
    static constexpr CodeSet kCodeSetHebrew = 5;
    static constexpr CodeSet kCodeSetGreek = 6;
    static constexpr CodeSet kCodeSetCyrillic = 7;
    static constexpr CodeSet kCodeSetThai = 21;
    static constexpr CodeSet kCodeSetSimpChinese = 25;
    static constexpr CodeSet kCodeSetAny = 254;

    // A face bit and the style name that a font with exactly that face carries.
    struct FaceName
    {
        uint16_t fFace;
        const char* fStyleName;
    };
    // Bold and italic, the faces a font file can supply; the other bits are drawn.
    static const FaceName kSystemFontFaces[4];

    constexpr SystemFontID() noexcept = default;
    constexpr SystemFontID(uint32_t index) noexcept : fIndex(index) {}
    // Keeps a literal 0 an index rather than a null number.
    constexpr SystemFontID(int index) noexcept : fIndex(static_cast<uint32_t>(index)) {}
    // The font of that name as GetFontByName finds it, asking the platform; 0 when none.
    explicit SystemFontID(const unistring& name);
    // The index a number made by GetCFNumberCopy holds; 0 for null or a value out of range.
    explicit SystemFontID(CFNumberRef number);
    // A new number holding the index; the caller releases it.
    CFNumberRef GetCFNumberCopy() const;

    constexpr uint32_t GetIndex() const noexcept { return fIndex; }
    constexpr operator uint32_t() const noexcept { return fIndex; }

    // The entry's names, empty for an index outside the list.
    const unistring& GetPostScriptName() const;
    const unistring& GetFamilyName() const;
    const unistring& GetLocalizedStyleName() const;
    // kCodeSetAny outside the list.
    CodeSet GetCodeSet() const;
    // The font file and the face's index inside it; empty and 0 outside the list.
    std::string GetFilePath() const;
    int GetFileIndex() const;
    // The face bits (bold, italic) the font itself supplies.
    uint16_t GetFontFace() const;

    // A platform font of the best face of this font's family for the face bits; null outside
    // the list. The caller releases it.
    CTFontRef CTFontCreate(double size, const CGAffineTransform* matrix, uint16_t face) const;

private:
    uint32_t fIndex = 0;
};

// A font family in the font menu, or one style inside it.
struct BaseFontStyleEntry
{
    unistring fName;       // the style name
    unistring fSecondName; // the PostScript name
    SystemFontID fID;
};

struct BaseFontMenuEntry
{
    BaseFontMenuEntry() = default;
    BaseFontMenuEntry(const unistring& name, const unistring& secondName, SystemFontID id)
        : fName(name), fSecondName(secondName), fID(id)
    {
    }

    // Menu order: names ignoring case, then exactly, then by id.
    bool operator<(const BaseFontMenuEntry& other) const;

    unistring fName;
    unistring fSecondName;
    SystemFontID fID;
    uint32_t fKind = 0;
    std::vector<BaseFontStyleEntry> fStyles;
};

// A place in the font menu: the family entry and the style inside it.
struct BaseFontMenuLocation
{
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t fFamily = kNone;
    uint32_t fStyle = kNone;

    bool IsValid() const noexcept { return fFamily != kNone; }
    friend bool operator==(const BaseFontMenuLocation&, const BaseFontMenuLocation&) = default;
};

class SystemFontManager : public NotificationSubject
{
public:
    struct FontEntry
    {
        unistring fPostScriptName;
        unistring fFamilyName;
        unistring fStyleName;
        SystemFontID::CodeSet fCodeSet = SystemFontID::kCodeSetAny;
        SystemFontID fID;
        std::string fFilePath;
        int fFileIndex = 0;
        uint16_t fFace = 0;     // kFontFaceBold and kFontFaceItalic as the face supplies them
        int fWeight = 80;       // 80 regular, 200 bold
        int fWidth = 100;       // 100 normal, 75 condensed
        bool fInstalled = true; // false once the font has gone from the machine
    };

    // Observers are notified after the font list or the menu list changes; the data they get is
    // that of their registration.

    ~SystemFontManager() override;

    // Creates the instance with empty lists when there is none; a subclass may install its own
    // instance in sManager first.
    static void Init();
    static SystemFontManager* sManager;

    // The named font, 0 when none: a display name of kQDFontMapping becomes its PostScript name;
    // then the PostScript names, the menu's family names and "family style" are tried, ignoring
    // case, and last, when allowed, the platform's own look-up. The code set takes no part.
    SystemFontID GetFontByName(const unistring& name, bool askPlatform, SystemFontID::CodeSet codeSet) const;
    // The entry's PostScript name, or Unicode::kEmptyString outside the list.
    const unistring& GetPostScriptName(SystemFontID id) const;
    // The entry, or null outside the list; entries live as long as the registry. Its names, code
    // set and face never change; read its other fields through GetFontEntry.
    const FontEntry* FindEntry(SystemFontID id) const;
    // A copy of the entry; false outside the list.
    bool GetFontEntry(SystemFontID id, FontEntry& out) const;
    // The list's size, the unused entry 0 included.
    uint32_t GetFontCount() const;

    // Reads the installed fonts from the platform: fonts not yet listed are added, fonts that
    // went away keep their entries, marked as no longer installed. Then rebuilds the menu list
    // and notifies. Returns the number of fonts added.
    uint32_t RebuildFontList();
    // The same from a given description of the installed fonts.
    uint32_t AddFonts(const std::vector<FontEntry>& installed);

    // A copy of the menu list as it stands.
    std::vector<BaseFontMenuEntry> GetMenuList() const;
    // Rebuilds the menu list from the font list on another thread, installs it, notifies and then
    // runs done there. A rebuild already running is waited for first.
    void RebuildMenuListAsync(std::function<void()> done);
    void WaitUntilMenuListIsBuilt();

    BaseFontMenuLocation SystemIDToMenuLocation(SystemFontID id) const;
    // 0 for a location outside the menu list.
    SystemFontID MenuLocationToSystemID(const BaseFontMenuLocation& location) const;

    // The font of id's family that best supplies the face's bold and italic bits, and the face
    // bits left for drawing. With synthesize false, bits the family cannot supply are dropped
    // from outFace. False (outputs 0 and the face) when id is outside the list.
    bool MapToBestSystem(SystemFontID id, uint16_t face, SystemFontID& outID, uint16_t& outFace,
                         bool synthesize) const;

    // Filled by the engine's subclass.
    uint32_t fDefaultUIFont = 0;
    uint32_t fDefaultTextFont = 0;
    uint32_t fDefaultTextSize = 0;

protected:
    SystemFontManager();

    // The name look-up over the lists; the caller holds fListLock.
    SystemFontID FindInLists(const unistring& name) const;
    SystemFontID FindPostScriptName(const unistring& key) const;
    std::vector<BaseFontMenuEntry> BuildMenuList() const;

    mutable std::shared_mutex fListLock;
    std::vector<FontEntry*> fFontList;
    std::vector<BaseFontMenuEntry> fMenuList;
    std::mutex fRebuildLock; // guards fMenuListBuilt
    std::future<void> fMenuListBuilt;
};

// Orders texts by exact comparison of their UTF-16 units.
struct ExactTextLess
{
    bool operator()(const unistring& a, const unistring& b) const;
};

// The display names of fonts that the platform lists under their PostScript names.
extern const std::map<unistring, unistring, ExactTextLess> kQDFontMapping;

class FontMapper
{
public:
    virtual ~FontMapper() = default;
    virtual SystemFontID MapToSystem(uint16_t fontNumber);
    virtual uint16_t MapFromSystem(SystemFontID id);
    virtual unistring GetFamilyName(uint16_t fontNumber);
    virtual unistring GetPostScriptName(uint16_t fontNumber);
};

// A mapper over a table of font numbers, each with the PostScript and family names of its font.
// Its stored form: a big-endian 16-bit row count, then per row in ascending number order the
// 16-bit number, the PostScript name and the family name, both in the text form.
class FontMapTable : public FontMapper
{
public:
    struct Row
    {
        unistring fPostScriptName;
        unistring fFamilyName;
    };

    SystemFontID MapToSystem(uint16_t fontNumber) override;
    // The number of the row naming the font, adding a row with the next free number when none
    // does; 0 for a font outside the registry or when every number is taken.
    uint16_t MapFromSystem(SystemFontID id) override;
    unistring GetFamilyName(uint16_t fontNumber) override;
    unistring GetPostScriptName(uint16_t fontNumber) override;

    // Number 0 stands for no font and is refused.
    bool SetRow(uint16_t fontNumber, const unistring& postScriptName, const unistring& familyName);
    const std::map<uint16_t, Row>& GetRows() const { return fRows; }
    void Clear() { fRows.clear(); }

    void Write(SwapOStream& out) const;
    // Replaces the table; on bad input (short, a number 0, numbers not ascending) the table is
    // left as it was, the stream failed and false returned.
    bool Read(SwapIStream& in);

private:
    std::map<uint16_t, Row> fRows;
};

} // namespace Vireo
