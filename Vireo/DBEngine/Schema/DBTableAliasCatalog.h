// The table occurrence catalog, at KTableAliasCatalog: the named uses of base tables (of this
// file, another file or an external source) that formulas, layouts, relationships and finds
// name, their boxes in the relationships graph, their links, and the path table of the graph.
//
// Stored form, below an occurrence's node: KName the name; KType the definition record (count
// byte and bytes of the base-file key, then of the base-table key, each at most 5 bytes; the box
// as four big-endian 32-bit floats; field-list height, view state and colour 0xRRGGBBAA as
// big-endian 32-bit numbers; at most 40 bytes); KRelations one entry per relationship touching
// the occurrence: key = the occurrence at the other end, value = the relationship key.
// Below the catalog's data node: KSerNum the last occurrence key issued; KGlobal the path table:
// node KGlobal/A holds, for every occurrence X reachable from A, the entry X = the first
// relationship on the path from A to X.
//
// Occurrence keys are one-sub-key serials 1,065,088 to 2,113,663 (first code byte 0xD0-0xDF);
// the generator issues 1,065,089 first and never moves its counter back. The graph is a forest;
// walks over a stored path table are bounded by the number of occurrences, so a cycle in damaged
// data ends with an error instead of a hang.
//
// Thread-safety: as every catalog; the definition cache is guarded by its own lock.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Schema/DBTableCatalog.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vireo {

class DBTableAliasCatalog;

class DBTableAlias : public DBSchemaMember
{
public:
    static constexpr int kErrTempTableKey = 8300;
    static constexpr int kErrHasLinks = 13;
    static constexpr uint32_t kDefaultColor = 0x777777FF;
    // Longest definition record.
    static constexpr uint32_t kMaxDefinitionBytes = 40;

    struct Definition
    {
        Definition();
        bool operator==(const Definition& other) const;

        HBKey<5> fBaseFile;  // KLocalToFile
        HBKey<5> fBaseTable; // KUnknown
        double fLeft = 0, fTop = 0, fWidth = 0, fHeight = 0;
        uint32_t fFieldListHeight = 0;
        uint32_t fViewState = 0;
        uint32_t fColor = kDefaultColor;

        // The stored record; false (and the defaults) when bytes do not hold a whole record.
        std::string Write() const;
        bool Read(const void* bytes, size_t length);
    };

    DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key);
    // On the file user's own occurrence catalog.
    DBTableAlias(DBFileUser& fileUser, const HBAbstractKey& key);
    ~DBTableAlias() override;

    void SetKey(const HBAbstractKey& key) override;
    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* CallSerializeToXML(QB_XML_Results& results, QB_XML_Result* result,
                                      ObjectTransferServicesBase* transfer) override;
    QB_XML_Result* CallDeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result,
                                          ObjectTransferServicesBase* transfer) override;
    void ClearCachedData() override;
    Error Create(const HBAbstractKey* key) override;
    Error SetName(const unistring& name) override;
    Error ValidateName(const unistring& name) override;
    Error Validate(InteractiveErrorHandler* handler) override;
    Error Delete(InteractiveErrorHandler* handler) override;
    unistring GetName() override;
    Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // Creates the occurrence (KNull asks for a generated key) and sets its base table and file.
    Error Create(const HBAbstractKey& baseFile, const HBAbstractKey& baseTable, const HBAbstractKey& key);
    void SetBaseTableKey(const HBAbstractKey& table);
    void SetBaseTableFile(const HBAbstractKey& file);
    const Definition& GetDefinition();
    // Only while open.
    void PutDefinition(const Definition& definition);
    void SetViewAttributes(double left, double top, double width, double height, uint32_t fieldListHeight,
                           uint32_t viewState, uint32_t color);
    // The file user that holds the base table; null when it cannot be reached.
    DBFileUser* GetBaseTableFile();
    bool IsForeignTable(bool noOpen);
    bool HasCascade();

    // Links to other occurrences (KRelations).
    void AddLink(const HBAbstractKey& other, const HBAbstractKey& relation);
    bool DeleteLink(const HBAbstractKey& other);
    bool HasRelated();
    bool IsRelated(const HBAbstractKey& other);
    bool GetLink(const HBAbstractKey& other, HBAbstractKey& relation);

    static bool IsBaseTable(const HBAbstractKey& key);

    DBTableAliasCatalog* GetTableAliasCatalog() const;

private:
    bool fDefinitionLoaded = false;
    Definition fDefinition;
};

class DBTableAliasCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList
{
public:
    static constexpr uint32_t kTableAliasCatalogFlags = 0x11;
    static constexpr int kErrKeysExhausted = 8204;
    static constexpr int kErrNoPathTable = -1;
    // A path-table walk that does not end within the number of stored nodes: damaged data.
    static constexpr int kErrPathTableDamaged = 10;
    static constexpr uint64_t kFirstIssuedTableAliasKey = kFirstTableAliasKey + 1;
    static constexpr uint32_t kMsgRecoverAliases = 65;

    explicit DBTableAliasCatalog(const DBFileUser& fileUser, DBSchema* schema = nullptr);
    ~DBTableAliasCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* CallSerializeToXML(QB_XML_Results& results, QB_XML_Result* result,
                                      ObjectTransferServicesBase* transfer) override;
    QB_XML_Result* CallDeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result,
                                          ObjectTransferServicesBase* transfer) override;
    void ClearCachedData() override;
    void ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member) override;
    bool HasAccessControl() const override { return true; }
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    bool ValidateMemberKey(const HBAbstractKey& key) const override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    Error GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    DBMemberIterator* MakeTableIterator(OrderingID id) { return MakeIterator(id); }

    // The first occurrence in key order of that table in that file; KUnknown when none.
    void GetFirstTableAliasKey(const DBFileUser& fileUser, const HBAbstractKey& table, HBAbstractKey& alias);
    // Every occurrence of the local table, in key order.
    void GetAllLocalTableAliases(const HBAbstractKey& table, std::vector<HBSerialKey<5>>& aliases);
    DBFileUser* GetBaseFileUser(const HBAbstractKey& key);
    void GetBaseTableKey(const HBAbstractKey& key, HBAbstractKey& table);

    // The path table.
    bool GetNextRelation(const HBAbstractKey& from, const HBAbstractKey& to, HBAbstractKey& relation);
    // The occurrences on the path from one to the other, both included; false (list unchanged)
    // when there is none or the stored table does not lead there.
    bool GetRelatedTableList(const HBAbstractKey& from, const HBAbstractKey& to, std::vector<HBSerialKey<5>>& list);
    Error ConnectAliases(const HBAbstractKey& first, const HBAbstractKey& second, const HBAbstractKey& relation);
    void DisconnectAliases(const HBAbstractKey& first, const HBAbstractKey& second);

    static bool IsTableAliasKey(const HBAbstractKey& key);

    // The definition cache (used by DBTableAlias).
    bool GetCachedDefinition(const HBAbstractKey& key, DBTableAlias::Definition& definition);
    void CacheDefinition(const HBAbstractKey& key, const DBTableAlias::Definition& definition);
    void DropCachedDefinition(const HBAbstractKey& key);

private:
    struct KeyHash
    {
        size_t operator()(const std::string& bytes) const noexcept { return std::hash<std::string>()(bytes); }
    };
    LongWaitMutex fCacheMutex;
    std::unordered_map<std::string, DBTableAlias::Definition, KeyHash> fDefinitions;
};

} // namespace Vireo
