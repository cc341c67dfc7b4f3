// Authorised files: entries, tokens, the authorisation hash and its verification.
#include "Vireo/DBEngine/Schema/DBAuthFile.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Schema/DBSecurityStamp.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/UniversalPath.h"

#include <openssl/crypto.h>

#include <cstring>

namespace Vireo {

namespace {

const HBKey<4> kOtherIdKey(static_cast<unsigned char>(10));
const HBKey<4> kDateKey(static_cast<unsigned char>(11));
const HBKey<4> kUserKey(static_cast<unsigned char>(12));
const HBKey<4> kSecretKey(static_cast<unsigned char>(13));

void Big32(unsigned char* bytes, uint32_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

uint32_t FileNumberOf(const DBFileUser* fileUser)
{
    return fileUser != nullptr ? SecurityFileNumber(*fileUser) : 0;
}

// The privileges-available test: a file user ready with its file, local or with its remote
// state loaded.
bool IsReady(const DBFileUser& fileUser)
{
    const DBFile* file = fileUser.GetFile();
    return file != nullptr && fileUser.IsOpen() && !fileUser.IsClosing();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DBAuthFileToken

DBAuthFileToken::~DBAuthFileToken()
{
    OPENSSL_cleanse(fBytes, kLength);
}

void DBAuthFileToken::Generate()
{
    Random_Bytes(fBytes, static_cast<int>(kLength));
}

// ---------------------------------------------------------------------------------------------
// DBAuthFile

DBAuthFile::DBAuthFile(DBAuthFileCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBAuthFile::~DBAuthFile()
{
    if (IsOpen()) Abort();
}

int32_t DBAuthFile::GetType()
{
    unsigned char bytes[2];
    uint32_t length = 0;
    if (!GetMemberData(KType, bytes, length, 2) || length != 2) return 0;
    return (bytes[0] << 8) | bytes[1];
}

void DBAuthFile::SetType(AuthType type)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    SetMemberData(KType, bytes, 2);
}

bool DBAuthFile::GetAuthUUID(UUniqueID& id)
{
    uint32_t length = 0;
    unsigned char bytes[16];
    if (!GetMemberData(kOtherIdKey, bytes, length, 16) || length != 16) return false;
    std::memcpy(id.GetBytes(), bytes, 16);
    return true;
}

void DBAuthFile::SetAuthUUID(const UUniqueID& id)
{
    SetMemberData(kOtherIdKey, id.GetBytes(), 16);
}

unistring DBAuthFile::GetFilenames()
{
    return GetMemberData(KName);
}

void DBAuthFile::SetFilenames(const unistring& text)
{
    DBCatalogMember::SetMemberData(KName, text);
}

unistring DBAuthFile::GetAuthUser()
{
    return GetMemberData(kUserKey);
}

void DBAuthFile::SetAuthUser(const unistring& text)
{
    DBCatalogMember::SetMemberData(kUserKey, text);
}

void DBAuthFile::GetAuthDateKey(HBAbstractKey& key)
{
    HBKey<255> stored;
    DateTime check;
    if (GetMemberData(kDateKey, stored, 32) && ReadSecurityStampKey(stored, check)) {
        key = stored;
        return;
    }
    MakeSecurityStampKey(DefaultSecurityStamp(), key);
}

void DBAuthFile::GetAuthDate(DateTime& date)
{
    HBKey<32> key;
    GetAuthDateKey(key);
    if (!ReadSecurityStampKey(key, date)) date = DefaultSecurityStamp();
}

void DBAuthFile::SetAuthDateToNow()
{
    DateTime now;
    now.Now();
    HBKey<32> key;
    MakeSecurityStampKey(now, key);
    DBCatalogMember::SetMemberData(kDateKey, key);
}

void DBAuthFile::SetAuthHash(const SHA256& hash)
{
    SetMemberData(kSecretKey, hash.GetBytes(), 32);
}

void DBAuthFile::SetAuthToken(const DBAuthFileToken& token)
{
    SetMemberData(kSecretKey, token.GetBytes(), DBAuthFileToken::kLength);
}

bool DBAuthFile::GetSecret(unsigned char* out, uint32_t length)
{
    uint32_t stored = 0;
    unsigned char bytes[DBAuthFileToken::kLength + 1];
    const bool ok = GetMemberData(kSecretKey, bytes, stored, sizeof bytes) && stored == length;
    if (ok) std::memcpy(out, bytes, length);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return ok;
}

void DBAuthFile::ComputeCRC(CRC& crc)
{
    CRCContext md5;
    unsigned char four[4];
    Big32(four, static_cast<DBAuthFileCatalog*>(fCatalog)->GetFileNumber());
    md5.Update(four, 4);
    fKey.UpdateCRC(md5);
    const int32_t type = GetType();
    const unsigned char two[2] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    md5.Update(two, 2);
    UUniqueID other;
    (void)GetAuthUUID(other);
    md5.Update(other.GetBytes(), 16);
    md5.Update(GetFilenames());
    HBKey<32> date;
    GetAuthDateKey(date);
    date.UpdateCRC(md5);
    md5.Update(GetAuthUser());
    unsigned char secret[DBAuthFileToken::kLength] = {};
    if (type == kAuthorised) {
        if (!GetSecret(secret, 32)) std::memset(secret, 0, sizeof secret);
        md5.Update(secret, 32);
    } else if (type == kToken) {
        if (!GetSecret(secret, DBAuthFileToken::kLength)) std::memset(secret, 0, sizeof secret);
        md5.Update(secret, DBAuthFileToken::kLength);
    }
    OPENSSL_cleanse(secret, sizeof secret);
    md5.Finalize(crc);
}

Error DBAuthFile::DoCommitProcessing(InteractiveErrorHandler*)
{
    CRC mark;
    ComputeCRC(mark);
    SetMemberData(KCount, mark.GetBytes(), 16);
    return Error();
}

// ---------------------------------------------------------------------------------------------
// DBAuthFileCatalog

DBAuthFileCatalog::DBAuthFileCatalog(const DBFileUser& fileUser) : DBCatalog(fileUser, KAuthFiles, kCatalogWhole) {}

DBAuthFileCatalog::DBAuthFileCatalog(const Stores& stores) : DBCatalog(stores, KAuthFiles, kCatalogWhole) {}

DBAuthFileCatalog::~DBAuthFileCatalog()
{
    if (IsOpen()) Abort();
}

void DBAuthFileCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KAuthFiles;
}

DBCatalogMember* DBAuthFileCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBAuthFile(*this, key);
}

DBCatalog::DBMemberIterator* DBAuthFileCatalog::MakeIterator(OrderingID id)
{
    if (id == kOrderKey) return new DBKeyIterator<DBAuthFileCatalog, DBAuthFile>(*this);
    return nullptr;
}

DBCatalog::Stores DBAuthFileCatalog::GetStores() const
{
    Stores stores;
    stores.fDatabase = GetDatabaseFile();
    stores.fTemporary = GetTempFile();
    return stores;
}

uint32_t DBAuthFileCatalog::GetFileNumber() const
{
    return SecurityFileNumber(*this);
}

Error DBAuthFileCatalog::Create()
{
    if (Error error = DBCatalog::Create()) return error;
    UUniqueID id;
    id.Generate();
    SetUUID(id);
    SetRequiresAuthorization(false);
    return Error();
}

bool DBAuthFileCatalog::GetUUID(UUniqueID& id)
{
    uint32_t length = 0;
    unsigned char bytes[16];
    if (!GetMemberData(KName, bytes, length, 16) || length != 16) return false;
    std::memcpy(id.GetBytes(), bytes, 16);
    return true;
}

void DBAuthFileCatalog::SetUUID(const UUniqueID& id)
{
    SetMemberData(KName, id.GetBytes(), 16);
}

bool DBAuthFileCatalog::GetRequiresAuthorization()
{
    unsigned char bytes[4];
    uint32_t length = 0;
    if (!GetMemberData(KFlags, bytes, length, 4) || length != 4) return false;
    return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
}

void DBAuthFileCatalog::SetRequiresAuthorization(bool on)
{
    unsigned char bytes[4];
    Big32(bytes, on ? 1 : 0);
    SetMemberData(KFlags, bytes, 4);
}

std::unique_ptr<DBAuthFile> DBAuthFileCatalog::Find(const UUniqueID& id, DBAuthFile::AuthType type)
{
    if (GetMemberCount() == 0) return nullptr;
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        auto entry = std::make_unique<DBAuthFile>(*this, it->GetCurrentKey());
        UUniqueID other;
        if (entry->GetType() == type && entry->GetAuthUUID(other) && other == id) return entry;
    }
    return nullptr;
}

void DBAuthFileCatalog::ComputeHash(const UUniqueID& id, uint32_t fileNumber, const DBAuthFileToken& token, SHA256& out)
{
    SHA256Context context;
    context.Update(id.GetBytes(), 16);
    unsigned char four[4];
    Big32(four, fileNumber);
    context.Update(four, 4);
    context.Update(token.GetBytes(), DBAuthFileToken::kLength);
    UUniqueID own;
    (void)GetUUID(own);
    context.Update(own.GetBytes(), 16);
    context.Finalize(out);
}

Error DBAuthFileCatalog::VerifyAuthorization(const DBFileUser& referencing)
{
    auto refuse = [&]() {
        Error error(kErrNotAuthorised);
        UniversalPath path;
        if (referencing.GetFile() != nullptr) path = referencing.GetFile()->GetPath();
        unistring ownName;
        if (fFileUser != nullptr && fFileUser->GetFile() != nullptr) ownName = fFileUser->GetFile()->GetPath().GetName();
        error.Set(DBFileError(kErrNotAuthorised, Error(kErrNotAuthorised), path.GetType(), path.GetDirectory(),
                              path.GetName(), ownName));
        return error;
    };
    if (fFileUser == nullptr || !IsReady(*fFileUser) || !IsReady(referencing)) return refuse();
    UUniqueID own, other;
    if (GetMemberCount() == 0 || !GetUUID(own)) return refuse();
    DBAuthFileCatalog theirs(referencing);
    if (!theirs.Exists() || !theirs.GetUUID(other)) return refuse();
    std::unique_ptr<DBAuthFile> authorised = Find(other, DBAuthFile::kAuthorised);
    unsigned char expected[32];
    if (authorised == nullptr || !authorised->GetSecret(expected, 32)) return refuse();
    std::unique_ptr<DBAuthFile> tokenEntry = theirs.Find(own, DBAuthFile::kToken);
    DBAuthFileToken token;
    if (tokenEntry == nullptr || !tokenEntry->GetSecret(token.GetBytes(), DBAuthFileToken::kLength)) {
        OPENSSL_cleanse(expected, sizeof expected);
        return refuse();
    }
    SHA256 computed;
    ComputeHash(other, FileNumberOf(&referencing), token, computed);
    const bool match = CRYPTO_memcmp(computed.GetBytes(), expected, 32) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    OPENSSL_cleanse(computed.GetBytes(), 32);
    return match ? Error() : refuse();
}

void DBAuthFileCatalog::ComputeCRC(CRC& crc)
{
    CRCContext md5;
    unsigned char four[4];
    Big32(four, GetFileNumber());
    md5.Update(four, 4);
    UUniqueID own;
    (void)GetUUID(own);
    md5.Update(own.GetBytes(), 16);
    Big32(four, GetRequiresAuthorization() ? 1 : 0);
    md5.Update(four, 4);
    md5.Finalize(crc);
}

Error DBAuthFileCatalog::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = DBCatalog::DoCommitProcessing(handler)) return error;
    CRC mark;
    ComputeCRC(mark);
    SetMemberData(KSummary, mark.GetBytes(), 16);
    return Error();
}

bool DBAuthFileCatalog::GetDBFileVersion(uint16_t& version)
{
    version = 0;
    HBFile* file = GetDatabaseFile();
    if (file == nullptr) return false;
    HBPosition root(file);
    unsigned char bytes[2];
    unsigned size = 0;
    if (root.Get(SecurityPath({&KStatus, &KVersion}), bytes, size, 2) != HBPosition::kValue || size != 2) return false;
    version = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

bool DBAuthFileCatalog::HasBeenTampered()
{
    if (!Exists()) {
        uint16_t version = 0;
        return !(GetDBFileVersion(version) && version < 11);
    }
    unsigned char stored[16];
    uint32_t length = 0;
    if (!GetMemberData(KSummary, stored, length, 16) || length != 16) return true;
    CRC computed;
    ComputeCRC(computed);
    if (std::memcmp(computed.GetBytes(), stored, 16) != 0) return true;
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kOrderKey));
    while (it && it->Next(1)) {
        DBAuthFile entry(*this, it->GetCurrentKey());
        CRC entryMark, entryStored;
        entry.ComputeCRC(entryMark);
        if (entry.GetCRC(entryStored) || !(entryMark == entryStored)) return true;
    }
    return false;
}

} // namespace Vireo
