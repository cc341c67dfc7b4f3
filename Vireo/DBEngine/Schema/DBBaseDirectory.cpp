// Base directories of external container storage and their header block.
#include "Vireo/DBEngine/Schema/DBBaseDirectory.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <cstring>
#include <string>

namespace Vireo {

unistring DBBaseDirectoryCatalog::sDefaultRelativePath;

namespace {

constexpr char kHeaderText[8] = {'E', 'A', 'F', 'I', ':', 'R', 'C', '\r'};
constexpr char kTrailerText[8] = {'\r', 'C', 'R', ':', 'I', 'F', 'A', 'E'};

bool IsInt32Key(const HBAbstractKey& key)
{
    const unsigned char* raw = key.Bytes();
    return raw[0] == 5 && raw[1] == 4;
}

uint32_t Int32Of(const HBAbstractKey& key)
{
    const unsigned char* raw = key.Bytes();
    return (static_cast<uint32_t>(raw[2]) << 24) | (static_cast<uint32_t>(raw[3]) << 16) |
           (static_cast<uint32_t>(raw[4]) << 8) | raw[5];
}

bool EndsInSeparator(const unistring& text)
{
    return !text.empty() && (text.back() == u'/' || text.back() == u'\\');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DBBaseDirectoryEntry

DBBaseDirectoryEntry::DBBaseDirectoryEntry(DBBaseDirectoryCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key)
{
}

DBBaseDirectoryEntry::~DBBaseDirectoryEntry()
{
    if (IsOpen()) Abort();
}

DBBaseDirectoryCatalog& DBBaseDirectoryEntry::Catalog() const
{
    return static_cast<DBBaseDirectoryCatalog&>(*fCatalog);
}

Error DBBaseDirectoryEntry::SetName(const unistring& name)
{
    SetMemberData(KName, name);
    return Error();
}

unistring DBBaseDirectoryEntry::GetName()
{
    return GetMemberData(KName);
}

bool DBBaseDirectoryEntry::GetRelative()
{
    unsigned char flags = 0;
    uint32_t length = 0;
    if (!GetMemberData(KFlags, &flags, length, 1) || length != 1) return false;
    return (flags & 1) != 0;
}

void DBBaseDirectoryEntry::SetRelative(bool relative)
{
    const unsigned char flags = relative ? 1 : 0;
    SetMemberData(KFlags, &flags, 1);
}

uint32_t DBBaseDirectoryEntry::GetKeyValue() const
{
    return IsInt32Key(fKey) ? Int32Of(fKey) : 0;
}

Error DBBaseDirectoryEntry::CreateNewEntry(const unistring& path, bool relative, const HBAbstractKey* key)
{
    if (Error error = Create(key)) return error;
    SetName(path);
    SetRelative(relative);
    return Commit(true, nullptr);
}

Error DBBaseDirectoryEntry::GetAbsoluteDirectory(unistring& out)
{
    out.clear();
    unistring path = GetName();
    const bool drive = path.size() > 2 && path[1] == u':' && (path[2] == u'/' || path[2] == u'\\');
    const bool network = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
    if (drive || network) return Error(kErrWindowsPath);
    if (GetRelative()) {
        unistring base = Catalog().GetPathPrefix();
        if (base.empty()) base = Catalog().GetBaseFolder();
        if (!EndsInSeparator(base)) base.push_back(u'/');
        path = base + path;
    }
    if (!EndsInSeparator(path)) path.push_back(u'/');
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    out = path;
    return Error();
}

// ---------------------------------------------------------------------------------------------
// DBBaseDirectoryCatalog

DBBaseDirectoryCatalog::DBBaseDirectoryCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KBaseDirectories, kCatalogWhole | kCatalogDownloadWhole)
{
}

DBBaseDirectoryCatalog::DBBaseDirectoryCatalog(const Stores& stores)
    : DBCatalog(stores, KBaseDirectories, kCatalogWhole | kCatalogDownloadWhole)
{
}

DBBaseDirectoryCatalog::~DBBaseDirectoryCatalog()
{
    if (IsOpen()) Abort();
}

void DBBaseDirectoryCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KBaseDirectories;
}

DBCatalogMember* DBBaseDirectoryCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBBaseDirectoryEntry(*this, key);
}

DBCatalog::DBMemberIterator* DBBaseDirectoryCatalog::MakeIterator(OrderingID id)
{
    if (id == kOrderKey) return new DBKeyIterator<DBBaseDirectoryCatalog, DBBaseDirectoryEntry>(*this);
    return nullptr;
}

bool DBBaseDirectoryCatalog::ValidateMemberKey(const HBAbstractKey& key) const
{
    return key.Length() <= 5 && IsInt32Key(key);
}

Error DBBaseDirectoryCatalog::GenerateMemberKey(HBAbstractKey& key)
{
    if (!IsOpen()) return Error(kErrKeyTaken);
    DBNodePosition data(*this);
    if (!data.Setup(KIndex)) return Error(kErrKeyTaken);
    HBKey<255> counter;
    const bool haveCounter = data->Get(HBKey<3>(KSerNum), counter, 16) == HBPosition::kValue && IsInt32Key(counter);
    if (key.IsEmpty() || key == HBKey<3>(KNull) || key == HBKey<3>(KUnknown)) {
        const uint32_t next = haveCounter ? Int32Of(counter) + 1 : 0;
        HBInt32Key made(next);
        data->Put(HBKey<3>(KSerNum), made);
        key = made;
        fTouched = true;
        return Error();
    }
    if (!ValidateMemberKey(key) || MemberExists(key)) return Error(kErrKeyTaken);
    if (!haveCounter || Int32Of(counter) < Int32Of(key)) data->Put(HBKey<3>(KSerNum), key);
    fTouched = true;
    return Error();
}

std::vector<HBKey<16>> DBBaseDirectoryCatalog::GetEntryKeys()
{
    std::vector<HBKey<16>> keys;
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) keys.emplace_back(it->GetCurrentKey());
    return keys;
}

std::unique_ptr<DBBaseDirectoryEntry> DBBaseDirectoryCatalog::Find(uint32_t number)
{
    for (const HBKey<16>& key : GetEntryKeys())
        if (IsInt32Key(key) && Int32Of(key) == number) return std::make_unique<DBBaseDirectoryEntry>(*this, key);
    return nullptr;
}

bool DBBaseDirectoryCatalog::GetKeyByName(const unistring& name, HBAbstractKey& key)
{
    for (const HBKey<16>& entryKey : GetEntryKeys()) {
        DBBaseDirectoryEntry entry(*this, entryKey);
        if (entry.GetName().CaseInsensitiveEqual(name)) {
            key = entryKey;
            return true;
        }
    }
    return false;
}

unistring DBBaseDirectoryCatalog::GetBaseFolder()
{
    if (!fBaseFolder.empty()) return fBaseFolder;
    UniversalPath base;
    const DBFile* open = fFileUser != nullptr ? fFileUser->GetFile() : nullptr;
    const bool original = fCopyMode == 1 || (fCopyMode == 2 && !fOpenFile);
    if (original) {
        base = fPathToOriginal;
    } else if (open != nullptr) {
        base = open->GetPath();
    } else if (const HBFile* file = GetDatabaseFile()) {
        base = file->GetPath();
    }
    base.SetName(unistring());
    unistring folder = base.GetCommandLineFormat();
    if (!EndsInSeparator(folder)) folder.push_back(u'/');
    return folder;
}

Error DBBaseDirectoryCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler)
{
    Error error = DBCatalog::Commit(abortOnError, handler);
    if (!error) {
        error = SaveThumbnailSettings();
        SerializeIntoHeader();
    }
    return error;
}

Error DBBaseDirectoryCatalog::SaveThumbnailSettings()
{
    if (fPendingThumbnails != nullptr && fFileUser != nullptr) {
        auto* fileUser = const_cast<DBFileUser*>(fFileUser);
        fileUser->GetPreferences().fThumbnailOptions = fPendingThumbnails->fThumbnailOptions;
        fileUser->SavePreferences();
    }
    fPendingThumbnails.reset();
    return Error();
}

bool DBBaseDirectoryCatalog::GetGenerateThumbnails()
{
    if (fPendingThumbnails != nullptr) return (fPendingThumbnails->fThumbnailOptions & 1) != 0;
    if (fFileUser == nullptr) return false;
    return (const_cast<DBFileUser*>(fFileUser)->GetPreferences().fThumbnailOptions & 1) != 0;
}

bool DBBaseDirectoryCatalog::GetThumbnailsAreTemporary()
{
    if (fPendingThumbnails != nullptr) return (fPendingThumbnails->fThumbnailOptions & 2) == 0;
    if (fFileUser == nullptr) return true;
    return (const_cast<DBFileUser*>(fFileUser)->GetPreferences().fThumbnailOptions & 2) == 0;
}

void DBBaseDirectoryCatalog::SetGenerateThumbnails(bool generate)
{
    if (fPendingThumbnails == nullptr) {
        fPendingThumbnails = std::make_unique<DocumentPrefs>();
        if (fFileUser != nullptr) *fPendingThumbnails = const_cast<DBFileUser*>(fFileUser)->GetPreferences();
    }
    fPendingThumbnails->fThumbnailOptions =
        static_cast<uint16_t>(generate ? (fPendingThumbnails->fThumbnailOptions | 1) : (fPendingThumbnails->fThumbnailOptions & ~1));
}

void DBBaseDirectoryCatalog::SetThumbnailsAreTemporary(bool temporary)
{
    if (fPendingThumbnails == nullptr) {
        fPendingThumbnails = std::make_unique<DocumentPrefs>();
        if (fFileUser != nullptr) *fPendingThumbnails = const_cast<DBFileUser*>(fFileUser)->GetPreferences();
    }
    fPendingThumbnails->fThumbnailOptions = static_cast<uint16_t>(
        temporary ? (fPendingThumbnails->fThumbnailOptions & ~2) : (fPendingThumbnails->fThumbnailOptions | 2));
}

void DBBaseDirectoryCatalog::SerializeIntoHeader()
{
    DBBaseDirectoryFileHeaderUtility utility(*this);
    utility.ResetAndRecompute();
    (void)utility.SerializeIntoHeader();
}

// ---------------------------------------------------------------------------------------------
// DBBaseDirectoryFileHeaderUtility

uint32_t DBBaseDirectoryFileHeaderUtility::GetSizeOfThisWhenSerialized(const unistring& text)
{
    std::string bytes;
    text.ConvertToStdString(bytes);
    return static_cast<uint32_t>(bytes.size());
}

void DBBaseDirectoryFileHeaderUtility::ResetAndRecompute()
{
    fCapacity = kLineCapacity;
    fNeeded = 0;
    for (const HBKey<16>& key : fCatalog.GetEntryKeys()) {
        DBBaseDirectoryEntry entry(fCatalog, key);
        fNeeded += GetSizeOfThisWhenSerialized(entry.GetName()) + 3;
    }
}

bool DBBaseDirectoryFileHeaderUtility::StuffIntoEAFIBlock(unsigned char* block, uint32_t capacity, uint32_t& position,
                                                         const unistring& text)
{
    std::string bytes;
    text.ConvertToStdString(bytes);
    if (capacity < 8 || position + bytes.size() >= capacity - 8) return false;
    std::memcpy(block + position, bytes.data(), bytes.size());
    position += static_cast<uint32_t>(bytes.size());
    return true;
}

Error DBBaseDirectoryFileHeaderUtility::BuildBlock(unsigned char (&block)[kBlockSize])
{
    std::memcpy(block, kHeaderText, 8);
    std::memset(block + 8, ' ', kLineCapacity);
    std::memcpy(block + 1016, kTrailerText, 8);
    if (fCapacity != kLineCapacity) return Error(kErrNotReset);
    uint32_t position = 8;
    for (const HBKey<16>& key : fCatalog.GetEntryKeys()) {
        DBBaseDirectoryEntry entry(fCatalog, key);
        unistring line(entry.GetRelative() ? u"R," : u"A,");
        line += entry.GetName();
        line.push_back(u'\r');
        // A list that does not fit is never written short: readers would lose folders silently.
        if (!StuffIntoEAFIBlock(block, kBlockSize, position, line)) return Error(kErrTooLong);
    }
    return Error();
}

Error DBBaseDirectoryFileHeaderUtility::SerializeIntoHeader()
{
    HBFile* file = fCatalog.GetDatabaseFile();
    if (file == nullptr || !file->IsOpen()) return Error();
    (void)file->Flush();
    if (file->IsReadOnly()) return Error();
    unsigned char block[kBlockSize];
    if (Error error = BuildBlock(block)) return error;
    if (file->HasKey()) HBEncryptionHandler::ObscureRCHeaderInfo(block, kBlockSize, nullptr);
    uint64_t written = 0;
    return file->File::Write(block, kBlockSize, kBlockOffset, written);
}

bool DBBaseDirectoryFileHeaderUtility::ReadFile(const unsigned char* block, uint32_t length,
                                                std::vector<std::pair<bool, unistring>>& entries)
{
    entries.clear();
    if (block == nullptr || length != kBlockSize) return false;
    if (std::memcmp(block, kHeaderText, 8) != 0 || std::memcmp(block + 1016, kTrailerText, 8) != 0) return false;
    uint32_t position = 8;
    while (position + 2 < 1016 && (block[position] == 'R' || block[position] == 'A') && block[position + 1] == ',') {
        const bool relative = block[position] == 'R';
        uint32_t end = position + 2;
        while (end < 1016 && block[end] != '\r') ++end;
        if (end >= 1016) return false;
        unistring path;
        path.ConvertFromStdString(std::string(reinterpret_cast<const char*>(block + position + 2), end - position - 2));
        entries.emplace_back(relative, path);
        position = end + 1;
    }
    for (; position < 1016; ++position)
        if (block[position] != ' ') return false;
    return true;
}

} // namespace Vireo
