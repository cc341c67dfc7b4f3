// The table catalog: the base tables of one database file, at KTableCatalog. A DBTable is a light
// handle on one member: a local table whose records live in this file, or a shadow table standing
// for a table of an external SQL source (its file reference is not KLocalToFile). Every table
// also owns the node under the file root named by its key (fields, records, indexes, globals).
//
// Stored form, below the member node: KName the name; KFileReferences the file-reference key of
// the table's source (absent: KLocalToFile); KShadowTables the identity stream of a shadow table.
// Below the catalog's data node, KSerNum holds the last table key issued.
//
// Table keys are one-sub-key serials 128 to 1,065,087 (first code byte 0x80-0xCF); the generator
// issues 129 first and wraps from 1,065,087 back to 129, skipping keys in use.
//
// Removing tables: the catalog's commit first takes, for each removed table, its field
// catalog's table lock and the type-11 table lock; only when every lock is granted is the catalog
// committed, and only after that commit succeeded are the removed tables' records deleted and
// their users told (1025). A refused lock fails the commit with the first error and leaves every
// table and its records in place.
//
// Thread-safety: as every catalog: one object per thread; key generation and existence tests run
// under the framework's node positions.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/RefCountedObj.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vireo {

class DBTableCatalog;
class SwapIStream;
class SwapOStream;

// The identity of a table's source: what tells two tables apart across files and data sources.
class DBTableIdentity : public RefCountedObj
{
public:
    // Room of a stored key: a count byte and at most 5 key bytes.
    static constexpr unsigned kMaxKeyBytes = 6;

    explicit DBTableIdentity(const HBAbstractKey& fileRefKey) : fFileRefKey(fileRefKey) {}
    ~DBTableIdentity() override;

    virtual bool operator==(const DBTableIdentity& other) const = 0;
    // False when the stream fails or holds a key of more than 6 bytes.
    virtual bool ReadFromStream(SwapIStream& stream) = 0;
    virtual bool WriteToStream(SwapOStream& stream) const = 0;

    const HBAbstractKey& GetFileRefKey() const noexcept { return fFileRefKey; }

protected:
    HBSerialKey<5> fFileRefKey;
};

class DBTable : public DBSchemaMember
{
public:
    // Errors.
    static constexpr int kErrTempTableKey = 8300;
    static constexpr int kErrNoSchema = -1;

    // The identity of a local table: its file reference and its table key.
    class QuillbaseTableIdentity : public DBTableIdentity
    {
    public:
        QuillbaseTableIdentity(const HBAbstractKey& fileRefKey, const HBAbstractKey& tableKey);
        bool operator==(const DBTableIdentity& other) const override;
        // The table key as stored: its count byte and its bytes.
        bool ReadFromStream(SwapIStream& stream) override;
        bool WriteToStream(SwapOStream& stream) const override;
        const HBAbstractKey& GetTableKey() const noexcept { return fTableKey; }

    private:
        HBSerialKey<5> fTableKey;
    };

    DBTable(DBTableCatalog& catalog, const HBAbstractKey& key);
    // On the file user's own table catalog.
    DBTable(DBFileUser& fileUser, const HBAbstractKey& key);
    ~DBTable() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* CallSerializeToXML(QB_XML_Results& results, QB_XML_Result* result,
                                      ObjectTransferServicesBase* transfer) override;
    QB_XML_Result* CallDeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result,
                                          ObjectTransferServicesBase* transfer) override;
    Error ValidateName(const unistring& name) override;
    Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // The stored file reference, KLocalToFile when none is stored.
    void GetFileRefKey(HBAbstractKey& key);
    void SetFileRefKey(const HBAbstractKey& key);
    bool IsShadowTable();
    // Null when the identity cannot be formed (no data source, unreadable identity stream).
    RefCountedObjPtr<DBTableIdentity> GetTableIdentity();

    DBTableCatalog* GetTableCatalog() const;
};

// Accepts the tables of one source.
class DBTableFilter : public DBCatalog::DBMemberFilter
{
public:
    DBTableFilter(DBCatalog& catalog, const HBAbstractKey& fileRefKey);
    bool MemberSatisfiesFilter(const HBAbstractKey& key) override;

private:
    HBSerialKey<5> fFileRefKey;
};

class DBTableCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList
{
public:
    // Flags: members made only while open, duplicates logged in recovery.
    static constexpr uint32_t kTableCatalogFlags = 0x11;
    static constexpr int kErrKeysExhausted = 8204;
    static constexpr uint64_t kFirstIssuedTableKey = kFirstTableKey + 1;
    // Recovery log messages of string table 151.
    static constexpr uint32_t kMsgTableNodeMissing = 81;
    static constexpr int32_t kCodeTableNodeMissing = 8467;
    static constexpr uint32_t kMsgTableAdded = 88;
    static constexpr int32_t kCodeTableAdded = 8473;
    // Notification code that tells a table's users its records were deleted.
    static constexpr uint32_t kTableDeletedNotification = 1025;

    using TypedIterator = DBMemberTypedIterator<DBTable>;

    // The last key of the range the generator issues (kLastTableKey; lowered by tests that
    // exhaust the range).
    static std::atomic<uint64_t> sLastTableKey;

    explicit DBTableCatalog(const DBFileUser& fileUser, DBSchema* schema = nullptr);
    ~DBTableCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    bool HasAccessControl() const override { return true; }
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    bool ValidateMemberKey(const HBAbstractKey& key) const override;
    Error Validate(InteractiveErrorHandler* handler) override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    Error GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // The framework's commit, then the deletion of the removed tables' records once it succeeded;
    // the table locks taken for the commit are released in every case.
    Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;

    // Null for an ordering other than key, name or custom order; restricted to one source when
    // fileRefKey is not KNull.
    DBMemberIterator* MakeTableIterator(OrderingID id, const HBAbstractKey& fileRefKey);
    bool TableExists(const HBAbstractKey& table);

    // A valid serial key with a first code byte 0x80-0xCF, or KUnknown.
    static bool IsValidTableKey(const HBAbstractKey& key);

private:
    // Removed tables of the running commit, with what was taken for each.
    struct PendingDeletion
    {
        HBSerialKey<5> fTable;
        bool fTableLocked = false;
        bool fLockedForDeletion = false;
        uint64_t fIdentifier = 0;
    };
    // Keys of the committed catalog that this (edited) catalog lacks, and the reverse.
    void CompareWithCommitted(std::vector<HBSerialKey<5>>& removed, std::vector<HBSerialKey<5>>& added);
    void ReleasePending();

    std::vector<PendingDeletion> fPending;
};

} // namespace Vireo
