// DBFontCatalog: the fonts a database file's styled text refers to. Text stores a 16-bit font id
// local to its file; the catalog gives each id its family name, PostScript name and code set, and
// turns a font name into an id, making the entry on demand. Entries are never deleted, so an id,
// once handed out, names the same font for the life of the file. DBFontEntry is one entry.
//
// Stored form, below KFontList: the data node holds at KSerNum the last id handed out as a 2-byte
// big-endian sub-key; entry N lives at KItems/N (N one 2-byte big-endian sub-key) with KName (the
// family name, possibly a comma-separated list of families), KDescription (the PostScript name,
// absent when unknown) and KStatus (the code set, one sub-key of one byte). Orderings: the key
// list and the name list.
//
// The substitute names come from string table 154 of the engine's strings: string i's part 1 is a
// font name, part 2 a font to use in its place.
//
// Thread-safety: as every catalog, one object is used by one thread at a time; the catalog
// framework serialises changes between objects and sessions.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/Support/Fonts.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vireo {

class DBFontEntry;

class DBFontCatalog : public DBCatalog, public M_DBNameList
{
public:
    // Error codes of the catalog: a second entry identical to another, and a refused key request
    // or deletion.
    static constexpr int kErrDuplicateFont = 12;
    static constexpr int kErrBadFontRequest = -1;
    // The string table of substitute names.
    static constexpr uint32_t kSubstituteTable = 154;
    // Opening the catalog to add an entry is tried this many times, this far apart.
    static constexpr int kOpenAttempts = 3;
    static std::atomic<uint32_t> sOpenRetryDelayMs; // 250; tests shorten it

    explicit DBFontCatalog(const DBFileUser& fileUser);
    // The catalog of a file on its own (tools, tests): no locks.
    explicit DBFontCatalog(const Stores& stores);
    ~DBFontCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    // One sub-key of two bytes.
    bool ValidateMemberKey(const HBAbstractKey& key) const override;
    // The key order only.
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Only while open: an empty key takes the last id + 1 (0 for the first), a given id is
    // claimed when free and raises the last id. A taken or malformed key, or the ids used up,
    // fail with kErrBadFontRequest.
    Error GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // The id of the font named by name: an entry of that PostScript name, an entry of the
    // system font of that name, one made from that system font (with create), an entry of that
    // family name and code set, or one made from the name (with create). False when none.
    bool SearchForBestMatch(const unistring& name, SystemFontID::CodeSet codeSet, uint16_t& id, bool create);
    // The first entry in key order whose composed PostScript name equals name ignoring case.
    bool SearchForPostScriptName(const unistring& name, uint16_t& id);
    // The entries of that name (ignoring case) in name order: the first of that code set (an
    // entry without one counts as any), else the first of the name.
    bool SearchForNameAndCodeSet(const unistring& name, SystemFontID::CodeSet codeSet, uint16_t& id);

    // The ids of every entry, in key order.
    std::vector<uint16_t> GetFontIds();

    // Every substitute reachable from name through the table, depth first, each once; a cycle
    // in the table ends where it closes.
    static void RecursiveGetSubstituteNames(const unistring& name, std::vector<unistring>& names);
    static void GetSubstituteNames(const unistring& name, std::vector<unistring>& names);

    // The id held by a font key; false for a key that is not one.
    static bool KeyToFontId(const HBAbstractKey& key, uint16_t& id);
};

class DBFontEntry : public DBCatalogMember
{
public:
    DBFontEntry(DBFontCatalog& catalog, uint16_t id);
    // On any key, as the catalog's iterators make their member objects.
    DBFontEntry(DBFontCatalog& catalog, const HBAbstractKey& key);

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    // Writes the name as it is: font names are whatever the fonts call themselves.
    Error SetName(const unistring& name) override;
    // Font entries are never removed: always kErrBadFontRequest.
    Error Delete(InteractiveErrorHandler* handler) override;
    // kErrDuplicateFont when another entry has the same name, composed PostScript name and
    // code set.
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    uint16_t GetFontId() const;
    // True with the stored code set when KStatus holds one sub-key of one byte.
    bool GetCodeSet(SystemFontID::CodeSet& codeSet);
    // The stored PostScript name; with compose, when none is stored, the PostScript names of the
    // system fonts of the entry's families (a family the system lacks stands for itself), joined
    // by ",".
    unistring GetPostScriptName(bool compose);

    // New entries (the entry object receives the new id): from a PostScript name and family, in
    // code set any; from a name and code set; from the three values as given.
    Error CreateNewPostScriptEntry(const unistring& postScriptName, const unistring& familyName);
    Error CreateNewXPALEntry(const unistring& name, SystemFontID::CodeSet codeSet);
    Error InternalCreateNewEntry(const unistring& family, const unistring& postScript,
                                 SystemFontID::CodeSet codeSet);

    // Writes the code set while the entry is open.
    void SetCodeSet(SystemFontID::CodeSet codeSet);

    DBFontCatalog* GetFontCatalog() const { return static_cast<DBFontCatalog*>(GetCatalog()); }
};

// The system font of that name (askPlatform as SystemFontManager::GetFontByName), 0 without a
// system font manager.
SystemFontID FindSystemFont(const unistring& name, bool askPlatform);

} // namespace Vireo
