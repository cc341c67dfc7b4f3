// DBFieldCatalog: the catalog of one table's fields. On top of the catalog framework it keeps a
// shared cache of field definitions, the deferred operations that a schema change leaves for the
// table updater, the table lock that a committing schema change holds over the table's records,
// the list of indexed fields, the by-field-type ordering and cached answers about the table's
// fields.
//
// Stored form, T being the table's serial key: T / KCatalog the catalog node; T / KCatalog /
// KItems / F a field (DBField.h); T / KCatalog / KIndex the data node with KDeferred / F (the
// field's deferred operations, 32 bits big-endian, absent = 0) and KTypeList / O (the by-type
// ordering: O is one sub-key of (field type x 256 + data type x 4 + global) as 16 bits
// big-endian followed by the name's English collation key, at most 210 bytes in all; the value
// is F). The table lock (type 9) is taken on T / KItems.
//
// Thread-safety: the definition cache is guarded by a mutex, the indexed-fields list by a
// sharing lock; the property word is atomic. Everything else follows the catalog framework: one
// catalog object is used by one thread at a time.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBField.h"
#include "Vireo/DBEngine/Schema/DBFieldDef.h"
#include "Vireo/DBEngine/Schema/DBFieldServices.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/Support/Mutex.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Vireo {

class DBField;
class DBLockMgr;
class DBLockUser;

class M_DBFieldTypeList : public DBMemberOrdering
{
public:
    using DBMemberOrdering::DBMemberOrdering;
    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(DBCatalogMember& member, bool deleting, RecoverInfo* info) override;
    // The ordering key of a field: type, data type, global flag, then the name's sort key.
    static void MakeTypeKey(uint8_t fieldType, uint8_t dataType, bool global, const unistring& name,
                            HBAbstractKey& key);
};

class DBFieldCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList, public M_DBFieldTypeList
{
public:
    // Catalog flags of every field catalog.
    static constexpr uint32_t kFieldCatalogFlags = 17;
    // The first serial a field of an external table gets is above this.
    static constexpr uint64_t kExternalFirstSerial = 8320;
    // Lock types, wait arguments and unlock flags of the table lock.
    static constexpr uint32_t kTableLockType = 9;
    static constexpr uint32_t kTableLockWaitType = 12;
    static constexpr uint32_t kTableLockWait = 2;
    static constexpr int kErrRecordsInUse = 303;
    static constexpr int kErrTryAgain = 16;

    // Property word bits.
    enum Properties : uint32_t {
        kPropComputed = 0x1,
        kPropContainer = 0x2,
        kPropCreation = 0x4,
        kPropModification = 0x8,
        kPropRequired = 0x10,
        kPropAlwaysValidate = 0x20,
        kPropReadOnlyField = 0x40,
        kPropReadOnlyKnown = 0x80,
        kPropCreationPure = 0x100,
        kPropSummaryDepends = 0x200,
        kPropSerialField = 0x400,
        kPropSerialKnown = 0x800,
    };

    DBFieldCatalog(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool external);
    // A catalog of no file user on bare stores (tools, recovery, tests): full access, no table lock.
    DBFieldCatalog(const Stores& stores, const HBSerialKey<5>& table, bool external);
    ~DBFieldCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* CallSerializeToXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*) override
    {
        return nullptr;
    }
    QB_XML_Result* CallDeserializeFromXML(QB_XML_Results&, QB_XML_Result*, ObjectTransferServicesBase*) override
    {
        return nullptr;
    }

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    Error Create() override;
    bool HasAccessControl() const override { return true; }
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    Error Open(bool force) override;
    Error Validate(InteractiveErrorHandler* handler) override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
    Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    bool UpdateCatalog(DBCatalogMember& member, bool removing) override;
    bool IsCurrent(HBFile*, HBPosition&, const HBAbstractKey&, const HBAbstractKey*) override { return false; }
    void ClearCachedData() override;
    void ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member) override;

    // Presents the by-field-type ordering (KTypeList) as fields.
    class ByFieldType : public DBTypedListIterator<DBFieldCatalog, DBField, DBMemberOrdering::DBOrderedListIterator>
    {
    public:
        explicit ByFieldType(DBFieldCatalog& catalog, DBMemberIterator::IteratorPosition position = DBMemberIterator::kBeginning)
            : DBTypedListIterator(catalog, position, KTypeList)
        {
        }
    };

    // The keys of every field in creation (key) order.
    std::vector<HBSerialKey<5>> FieldKeys();

    const HBSerialKey<5>& GetTableKey() const noexcept { return fTable; }
    bool IsExternal() const noexcept { return fExternal; }
    // Tables of the four-byte class work in private access mode.
    bool IsPrivateTable() const noexcept { return fPrivateTable; }

    // ---- Definition cache ----
    // Copies the cached record of the field; false when none is cached.
    bool GetCachedDefinition(const HBAbstractKey& field, DBFieldDef::FieldDefinition& definition) const;
    void PutCachedDefinition(const HBAbstractKey& field, const DBFieldDef::FieldDefinition& definition) const;
    // Changes whenever the cache is cleared; field objects reload when it moved.
    uint64_t GetCacheGeneration() const noexcept { return fGeneration.load(std::memory_order_acquire); }
    // Clears the cache when the file user's privileges differ from those the cache was filled
    // under (a privilege change or a new login).
    void CheckPrivilegeIdentity() const;

    // ---- Deferred operations ----
    uint32_t GetDeferredOps(const DBField& field) const;
    void PutDeferredOps(const DBField& field, uint32_t ops);
    bool HasDeferredItems(uint32_t mask) const;

    // ---- Table lock ----
    Error GrabTableLock(InteractiveErrorHandler* handler);
    void ReleaseTableLock();
    bool IsTableLockHeld() const noexcept { return fTableLockHeld; }
    // The lock request with its retry through the handler: type 9; on 8003 and with a handler,
    // a type-12 lock while the handler is asked, retrying type 9 for every answer 16; a
    // remaining 8003 becomes 303.
    static Error LockTable(DBLockMgr& manager, const DBLockUser& owner, const DBLockPathRef& path,
                           InteractiveErrorHandler* handler);

    // ---- Indexed fields and cached answers ----
    // Holds the list's read lock until ReleaseIndexedFieldsList.
    const std::vector<HBSerialKey<5>>& GrabIndexedFieldsList() const;
    void ReleaseIndexedFieldsList() const;
    bool Test(uint32_t mask) const;
    bool HasUnmodifiableField() const;
    bool HasAutoEnterSerialField() const;
    // Anchors position at key below the table's direct dependency lists (T / KCatalog / KIndex /
    // KDependencies); false when they do not exist.
    bool GetDependencyListPos(HBPosition& position, const HBAbstractKey& key) const;

    // Rebuilds the dependency lists of the file user's file. The rebuild runs with full
    // privileges granted for its length only and restored on every path; its error is returned.
    using DependencyRebuilder = std::function<Error(DBFileUser&)>;
    static Error RebuildDependencyLists(DBFileUser& fileUser);
    // The rebuild step (the dependency builder's), installed by the process; none: nothing to do.
    static void SetDependencyRebuilder(DependencyRebuilder rebuilder);

    // The field catalogs of a file user's tables are made through this (the file user keeps them).
    static DBFieldCatalog* GetFieldCatalog(const DBFileUser& fileUser, const HBAbstractKey& table);

private:
    void Init();
    uint64_t PrivilegeIdentity() const;
    bool ComputeSingle(uint32_t bit, uint32_t known, uint32_t optionBit) const;

    HBSerialKey<5> fTable;
    bool fExternal = false;
    bool fPrivateTable = false;
    bool fTableLockHeld = false;

    mutable LongWaitMutex fMapMutex;
    mutable std::unordered_map<HBKey<5>, std::array<unsigned char, DBFieldDef::FieldDefinition::kSize>, HBAbstractKeyHash> fDefinitions;
    mutable std::atomic<uint64_t> fGeneration{1};
    mutable std::atomic<uint64_t> fIdentity{0};
    mutable std::atomic<uint32_t> fProperties{0};

    mutable std::shared_mutex fIndexedMutex;
    mutable std::vector<HBSerialKey<5>> fIndexed;
    mutable bool fIndexedValid = false;
};

} // namespace Vireo
