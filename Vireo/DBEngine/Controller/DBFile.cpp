// The engine's database file: the storage file plus its file users, thumbnail folders, remote
// thumbnail records and the local open. Hosting and the damaged-file log live beside it.
#include "Vireo/DBEngine/Controller/DBFile.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Controller/DBModCounts.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Controller/DamagedFileLog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/DiskCache.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/UniversalPath.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace Vireo {

namespace {

int64_t NowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The name of a file as one folder name of a cache: characters that URLs and shells treat
// specially become "_".
unistring CleanupForURL(unistring text)
{
    for (char16_t& c : text) {
        switch (c) {
        case u'&': case u'<': case u'>': case u'{': case u'}': case u' ': case u'`': case u'^':
        case u'%': case u';': case u'#':
            c = u'_';
            break;
        default:
            break;
        }
    }
    return text;
}

bool Same(const HBAbstractKey& a, const unsigned char* raw)
{
    return a.Length() == raw[0] && std::memcmp(a.Bytes(), raw, a.Size()) == 0;
}

bool Same(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return Same(a, b.Bytes());
}

unistring EngineText(uint32_t table, uint64_t number)
{
    return DBResource::GetResourceString(table, number, 0);
}

// " (n)" for a valid serial key.
bool AppendSerial(const HBAbstractKey& key, unistring& text)
{
    HBKey<> serial(key);
    if (!serial.IsValidSerialKey()) return false;
    const std::string number = "(" + std::to_string(serial.GetSerialKeyValue()) + ")";
    text += unistring(number, Unicode::kEncoding_UTF8);
    return true;
}

} // namespace

DBFile::DBFile(const UniversalPath& path, DBSession& session) : HBFile(path), fSession(&session)
{
    // Thumbnails of a file live under "<cache>/<name>/<digest of the path>/": the name keeps the
    // folder recognisable, the digest keeps two files of the same name apart.
    CRCContext md5;
    unistring entry = path.GetUserEntryFormat();
    entry.push_back(u':');
    md5.Update(entry);
    CRC digest;
    md5.Finalize(digest);
    const unistring digestText = digest.ConvertDataToBase16String();

    UniversalPath named(path);
    named.SetExtension(unistring());
    unistring name = named.GetName();
    UniversalPath::CleanupFileName(name);
    name = CleanupForURL(name);

    unistring prefix = gSharedCachePath;
    if (prefix.empty() || (prefix.back() != u'/' && prefix.back() != u'\\')) prefix.push_back(u'/');
    prefix += name;
    prefix.push_back(u'/');
    prefix += digestText;
    fThumbnailFolder = prefix + unistring(u"/Thumbs/");
    fLocalThumbnailFolder = prefix + unistring(u"/LocalThumbs/");
}

DBFile::~DBFile()
{
    if (gSharedCacheManager != nullptr) gSharedCacheManager->ClearCacheForPath(fLocalThumbnailFolder, true);
}

Error DBFile::Open(Permission permission)
{
    return HBFile::Open(permission);
}

Error DBFile::Open(Permission permission, const unistring& extendedPrivilege,
                   QBCertVerifyCallBackInfo* certificateCheck, bool checkPermittedList)
{
    (void)extendedPrivilege;
    (void)certificateCheck;
    (void)checkPermittedList;
    // A file on a host needs the network layer, which this process does not offer yet.
    if (GetState() == kKindHosted) return Error(20603);
    // The desktop client logs what the verifier finds while it opens a local file.
    const auto type = ApplicationInfo::GetInstance().GetApplicationType();
    std::unique_ptr<DamagedFileLogThread> log;
    if (type >= 0 && type <= 2) {
        log = std::make_unique<DamagedFileLogThread>();
        if (log->Start(false, "DBEngine::DamagedFileLogThread")) log.reset();
    }
    Error error = HBFile::Open(permission);
    if (!error) fIncarnationID = NowMicroseconds();
    if (log != nullptr) {
        log->GetMsgQ()->PostNewMsg(kMsgStop);
        log->Wait();
    }
    return error;
}

Error DBFile::CreateOpen(const mode_t* attributes, const HBEncryptionInfo* encryption)
{
    Error error = HBFile::CreateOpen(attributes, encryption);
    if (!error) fIncarnationID = NowMicroseconds();
    return error;
}

Error DBFile::Close()
{
    Error error = HBFile::Close();
    if (!error) fConnection = nullptr;
    return error;
}

std::shared_ptr<DBFileUser> DBFile::GetFileUserBySession(const DBSession& session) const
{
    const auto users = const_cast<DBSession&>(session).GetFileUserMap().copy_vector();
    for (const auto& weak : users) {
        if (auto user = weak.lock(); user && user->GetFile() == this) return user;
    }
    return nullptr;
}

void DBFile::AddFileUser(DBFileUser& fileUser)
{
    fFileUsers.insert_if_unique(fileUser.GetSharedPtr());
}

bool DBFile::DoesSupportCacheTempFile() const
{
    // Cache files only serve files on a host, which this process cannot open yet.
    return IsHosted() && fIncarnationID != 0;
}

std::shared_ptr<NetHostInternalFileUser> DBFile::GetNetHostFileUserPtr() const
{
    return fNetHostFileUser;
}

std::shared_ptr<DBFileUser> DBFile::GetNetHostFileUserPtr(int32_t fileID)
{
    (void)fileID;
    // No host session exists in this process yet.
    return nullptr;
}

void DBFile::SetNetHostFileUser(std::shared_ptr<NetHostInternalFileUser> fileUser)
{
    fNetHostFileUser = std::move(fileUser);
}

const Locale& DBFile::GetLocale() const
{
    return DBFileUser::GetLocale(nullptr);
}

void DBFile::SetRemoteDocThumbnail(ThumbnailSize size, const DBFileThumbnailInfo& info)
{
    // Stored for small, large and mini in that order.
    switch (size) {
    case kThumbnailSmall: fRemoteThumbnails[0] = info; break;
    case kThumbnailLarge: fRemoteThumbnails[1] = info; break;
    case kThumbnailMini: fRemoteThumbnails[2] = info; break;
    default: break;
    }
}

bool DBFile::GetRemoteDocThumbnail(ThumbnailSize size, DBFileThumbnailInfo& info) const
{
    switch (size) {
    case kThumbnailSmall: info = fRemoteThumbnails[0]; break;
    case kThumbnailLarge: info = fRemoteThumbnails[1]; break;
    case kThumbnailMini: info = fRemoteThumbnails[2]; break;
    default: info = DBFileThumbnailInfo(); break;
    }
    return info.IsPresent();
}

bool DBFile::DumpKey(const HBAbstractKey& key, unistring& text) const
{
    constexpr uint32_t kEngineTable = 151;
    constexpr uint32_t kSchemaTable = 149;
    const std::vector<HBKey<>> parts = SubKeysOf(key);
    if (parts.empty()) return false;
    const HBAbstractKey& first = parts[0];

    if (Same(first, KStatus) || Same(first, KBegin)) {
        text = EngineText(kEngineTable, 46);
        return true;
    }
    if (Same(first, KGlobal)) {
        text = EngineText(kEngineTable, 51);
        return true;
    }
    if (Same(first, KAccess)) {
        text = EngineText(kEngineTable, 45);
        return true;
    }

    // Schema areas: the area's text, and the item's serial number when the key names one.
    struct Area {
        const HBAbstractKey* fKey;
        uint64_t fText;
    };
    const Area areas[] = {
        {&KLayoutDefs, 1},     {&KScriptDefs, 2},       {&KValueLists, 3},  {&KFontList, 4},
        {&KLibrary, 9},        {&KFileReferences, 10},  {&KCustomMenuSets, 11}, {&KCustomMenus, 12},
        {&KGlobalFunctions, 17}, {&KThemeDefs, 18},     {&KBaseDirectories, 19},
    };
    size_t itemLevel = 0;
    uint64_t areaText = 0;
    for (const Area& area : areas) {
        if (Same(first, *area.fKey)) {
            areaText = area.fText;
            itemLevel = 1;
            break;
        }
    }
    if (areaText == 0 && Same(first, KCatalog)) {
        itemLevel = 2;
        areaText = 6;
        if (parts.size() > 1 && Same(parts[1], KAliases)) areaText = 7;
        else if (parts.size() > 1 && Same(parts[1], KRelations)) areaText = 8;
    }
    if (areaText != 0) {
        text = EngineText(kSchemaTable, areaText);
        if (parts.size() > itemLevel + 1 && Same(parts[itemLevel], KItems)) AppendSerial(parts[itemLevel + 1], text);
        return true;
    }

    // A base table: its text and number, then what lies below it.
    if (IsBaseTableKey(first) && HBKey<>(first).IsValidSerialKey()) {
        text = EngineText(kSchemaTable, 6);
        AppendSerial(first, text);
        if (parts.size() > 1) {
            struct Below {
                const HBAbstractKey* fKey;
                uint64_t fText;
            };
            const Below below[] = {{&KCatalog, 47}, {&KLibrary, 48}, {&KIndex, 49},
                                   {&KItems, 50},   {&KGlobal, 51},  {&KMasterList, 52}};
            for (const Below& entry : below) {
                if (Same(parts[1], *entry.fKey)) {
                    text.push_back(u' ');
                    text += EngineText(kEngineTable, entry.fText);
                    break;
                }
            }
        }
        return true;
    }
    return false;
}

void DBFile::RemoveEmptyThumbnailDirectories()
{
    if (fThumbnailFolder.empty()) return;
    UniversalPath path;
    path.SetCommandLineFormat(fThumbnailFolder, true);
    Directory folder(path);
    folder.SetToParent(); // the digest folder
    if (folder.Delete()) return;
    folder.SetToParent(); // the file-name folder
    (void)folder.Delete();
}

} // namespace Vireo
