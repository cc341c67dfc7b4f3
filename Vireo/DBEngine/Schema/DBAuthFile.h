// DBAuthFile and DBAuthFileCatalog: the files a protected file authorises to use it through file
// references, and the tokens an authorised file holds for the protected files it may open.
//
// Stored form (catalog path KAuthFiles = 23/4). Catalog data node: KName the file's 16-byte
// identifier, KFlags requires-authorisation (4 bytes big-endian, non-zero = on), KSummary the
// catalog's mark (MD5 over file number, identifier and the 0/1 switch). Entry: KType 2 bytes
// (0: a file this file authorises, 1: a token for a protected file), 10 the other file's
// identifier (16 bytes), KName text, 11 the authorisation date (date-time key), 12 text, 13 the
// expected hash (32 bytes, type 0) or the token (64 bytes, type 1), KCount the entry's mark.
// Hash: HMAC-SHA256 under the support library's key over the referencing file's identifier, its
// file number (4 bytes big-endian), the token and the protected file's own identifier.
//
// Thread-safety: used on the thread of the session that opens or edits the files.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/Support/Crypto.h"

#include <memory>

namespace Vireo {

class DBAuthFileCatalog;
class DateTime;

// 64 unpredictable bytes, wiped when released.
class DBAuthFileToken
{
public:
    static constexpr unsigned kLength = 64;
    DBAuthFileToken() = default;
    DBAuthFileToken(const DBAuthFileToken&) = delete;
    DBAuthFileToken& operator=(const DBAuthFileToken&) = delete;
    ~DBAuthFileToken();
    void Generate();
    unsigned char* GetBytes() noexcept { return fBytes; }
    const unsigned char* GetBytes() const noexcept { return fBytes; }

private:
    unsigned char fBytes[kLength] = {};
};

class DBAuthFile : public DBCatalogMember
{
public:
    enum AuthType : uint16_t { kAuthorised = 0, kToken = 1 };

    DBAuthFile(DBAuthFileCatalog& catalog, const HBAbstractKey& key);
    ~DBAuthFile() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    void ComputeCRC(CRC& crc);
    void GetAuthDateKey(HBAbstractKey& key);
    int32_t GetType();
    void SetType(AuthType type);
    bool GetAuthUUID(UUniqueID& id);
    void SetAuthUUID(const UUniqueID& id);
    unistring GetFilenames();
    void SetFilenames(const unistring& text);
    unistring GetAuthUser();
    void SetAuthUser(const unistring& text);
    void GetAuthDate(DateTime& date);
    void SetAuthDateToNow();
    void SetAuthHash(const SHA256& hash);
    void SetAuthToken(const DBAuthFileToken& token);
    // The bytes under sub-key 13 when exactly length bytes are stored.
    bool GetSecret(unsigned char* out, uint32_t length);
};

class DBAuthFileCatalog : public DBCatalog
{
public:
    static constexpr int kErrNotAuthorised = 825;

    explicit DBAuthFileCatalog(const DBFileUser& fileUser);
    explicit DBAuthFileCatalog(const Stores& stores);
    ~DBAuthFileCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    Error Create() override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    bool GetUUID(UUniqueID& id);
    void SetUUID(const UUniqueID& id);
    bool GetRequiresAuthorization();
    void SetRequiresAuthorization(bool on);
    // A new entry object (the caller owns it), or null.
    std::unique_ptr<DBAuthFile> Find(const UUniqueID& id, DBAuthFile::AuthType type);
    // 0, or 825 with a file error naming the referencing file and this file.
    Error VerifyAuthorization(const DBFileUser& referencing);
    void ComputeHash(const UUniqueID& id, uint32_t fileNumber, const DBAuthFileToken& token, SHA256& out);
    void ComputeCRC(CRC& crc);
    bool HasBeenTampered();
    bool GetDBFileVersion(uint16_t& version);
    Stores GetStores() const;
    // The open file's number (0 without one).
    uint32_t GetFileNumber() const;
};

} // namespace Vireo
