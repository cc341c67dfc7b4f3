// DBBaseDirectoryCatalog: the folders under which container data kept outside the database file
// lives (DBBaseDirectoryEntry: a path, absolute or relative to the database file's folder), their
// resolution to absolute folders, the thumbnail options of external storage, and the 1 KiB header
// block that lists them in the database file (DBBaseDirectoryFileHeaderUtility).
//
// Stored form (catalog path KBaseDirectories = 38): the data node's KSerNum holds the entry-key
// counter (a 32-bit integer key); entry keys are 32-bit integer keys 0, 1, 2, ... never reused;
// an entry holds KName (its path) and KFlags (1 byte, bit 0: relative).
// Header block: 1,024 bytes at offset 3072 of the database file: "EAFI:RC\r", lines "R,path\r" or
// "A,path\r" (UTF-8) from offset 8 while a line ends below offset 1016, spaces up to offset 1015,
// then "\rCR:IFAE"; obscured with the file's encryption when the file is encrypted.
//
// Thread-safety: the catalog belongs to one file user and is used on its session's thread.
#pragma once

#include "Vireo/DBEngine/Controller/DocumentPrefs.h"
#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/Support/UniversalPath.h"

#include <memory>
#include <vector>

namespace Vireo {

class DBBaseDirectoryCatalog;

class DBBaseDirectoryEntry : public DBCatalogMember
{
public:
    static constexpr int kErrWindowsPath = 826;

    DBBaseDirectoryEntry(DBBaseDirectoryCatalog& catalog, const HBAbstractKey& key);
    ~DBBaseDirectoryEntry() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    // The path is written as given, without the framework's name rules.
    Error SetName(const unistring& name) override;
    unistring GetName() override;
    Error DoCommitProcessing(InteractiveErrorHandler*) override { return Error(); }

    // The folder as an absolute path ending in "/"; 826 for a Windows drive or network path.
    Error GetAbsoluteDirectory(unistring& out);
    bool GetRelative();
    void SetRelative(bool relative);
    uint32_t GetKeyValue() const;
    // Creates, fills and commits a new entry with the given key (or the next one for none).
    Error CreateNewEntry(const unistring& path, bool relative, const HBAbstractKey* key);
    Error DeleteEntry(InteractiveErrorHandler* handler) { return Delete(handler); }

private:
    DBBaseDirectoryCatalog& Catalog() const;
};

class DBBaseDirectoryCatalog : public DBCatalog
{
public:
    explicit DBBaseDirectoryCatalog(const DBFileUser& fileUser);
    explicit DBBaseDirectoryCatalog(const Stores& stores);
    ~DBBaseDirectoryCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    bool ValidateMemberKey(const HBAbstractKey& key) const override;
    Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    Error GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // The first entry (key order) whose key value is number, or null.
    virtual std::unique_ptr<DBBaseDirectoryEntry> Find(uint32_t number);
    // The first entry whose path equals name without regard to case.
    bool GetKeyByName(const unistring& name, HBAbstractKey& key);
    // Every entry key, in key order.
    std::vector<HBKey<16>> GetEntryKeys();

    Error SaveThumbnailSettings();
    bool GetGenerateThumbnails();
    bool GetThumbnailsAreTemporary();
    void SetGenerateThumbnails(bool generate);
    void SetThumbnailsAreTemporary(bool temporary);

    void InitPathPrefix(const unistring& prefix) { fPathPrefix = prefix; }
    const unistring& GetPathPrefix() const noexcept { return fPathPrefix; }
    int32_t GetCopyMode() const noexcept { return fCopyMode; }
    void SetCopyMode(int32_t mode) noexcept { fCopyMode = mode; }
    void SetOpenFileFlag(bool open) noexcept { fOpenFile = open; }
    UniversalPath GetPathToOriginal() const { return fPathToOriginal; }
    void SetPathToOriginal(const UniversalPath& path) { fPathToOriginal = path; }
    // The folder relative entries resolve against when no prefix is set (tests and tools set it
    // for a catalog of no file user).
    void SetBaseFolder(const unistring& folder) { fBaseFolder = folder; }
    // Writes the header block; errors are not reported.
    void SerializeIntoHeader();
    // The folder relative entries resolve against, in the platform's form, ending in "/".
    unistring GetBaseFolder();

    static unistring sDefaultRelativePath;

private:
    unistring fPathPrefix;
    int32_t fCopyMode = 0;
    bool fOpenFile = false;
    UniversalPath fPathToOriginal;
    unistring fBaseFolder;
    std::unique_ptr<DocumentPrefs> fPendingThumbnails;
};

// Builds and writes the header block of a catalog's entries.
class DBBaseDirectoryFileHeaderUtility
{
public:
    static constexpr uint64_t kBlockOffset = 3072;
    static constexpr uint32_t kBlockSize = 1024;
    static constexpr uint32_t kLineCapacity = 1008;
    static constexpr int kErrNotReset = 2;
    static constexpr int kErrTooLong = 511;

    explicit DBBaseDirectoryFileHeaderUtility(DBBaseDirectoryCatalog& catalog) : fCatalog(catalog) {}

    void ResetAndRecompute();
    static uint32_t GetSizeOfThisWhenSerialized(const unistring& text);
    // Copies text's UTF-8 at position when it ends below capacity - 8; false (nothing copied) else.
    static bool StuffIntoEAFIBlock(unsigned char* block, uint32_t capacity, uint32_t& position, const unistring& text);
    // The block of the catalog's entries: 0, 2 (not reset) or 511 (a line left out).
    Error BuildBlock(unsigned char (&block)[kBlockSize]);
    // Builds the block and writes it into the catalog's database file.
    Error SerializeIntoHeader();
    // Reads a header block back: the entries as (relative, path); false when the block is not one.
    static bool ReadFile(const unsigned char* block, uint32_t length, std::vector<std::pair<bool, unistring>>& entries);

    uint32_t GetCapacity() const noexcept { return fCapacity; }
    uint32_t GetNeeded() const noexcept { return fNeeded; }

private:
    DBBaseDirectoryCatalog& fCatalog;
    uint32_t fCapacity = 0;
    uint32_t fNeeded = 0;
};

} // namespace Vireo
