// DBPrivilegeExtensions: one extended privilege of a file (a keyword such as "qbxdbc" that the
// file's privilege sets hold or not), and DBPrivilegeExtensionsCatalog, the file's extended
// privileges with the nine built-in ones and the cached answer to "does any set hold this?".
//
// Stored form, below the member node (catalog path KPrivilegeExtensions = 23/3): KName the
// keyword (ASCII letters and digits), KDescription text, KStatus the sharing state as a key of one
// one-byte sub-key (0 every set holds it, 1 the sets listed below KItems, 2 none; anything else
// reads as 2), KItems/set-key an empty value per listed set, KCount the integrity mark (MD5 over
// keyword, description, state byte and the listed keys).
//
// Thread-safety: members are used on the session's thread; the catalog's keyword cache is
// guarded by its own mutex.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"

#include <set>
#include <vector>

namespace Vireo {

class CRC;
class DBPrivilegeExtensionsCatalog;

class DBPrivilegeExtensions : public DBCatalogMember
{
public:
    enum SharingState : int32_t { kAllSets = 0, kListedSets = 1, kNoSet = 2 };
    enum BuiltInExtensions : int32_t {
        kWebVane = 0,
        kXDBC = 1,
        kApp = 2,
        kReauthenticate = 3,
        kXML = 4,
        kPHP = 5,
        kExtScriptAccess = 6,
        kURLScript = 7,
        kREST = 8,
        kBuiltInCount = 9
    };
    static const char16_t* const kBuiltInExtensions[kBuiltInCount];
    static constexpr int kErrBadKeyword = 19;

    DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, const HBAbstractKey& key);
    ~DBPrivilegeExtensions() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    Error ValidateName(const unistring& keyword) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    SharingState GetSharingState();
    void SetSharingState(SharingState state);
    // The sets that hold the privilege, in key order (listed sets that still exist).
    void GetPrivilegeSetList(std::vector<HBKey<16>>& keys);
    bool IsPrivilegeSetInList(const HBAbstractKey& setKey);
    bool AnyPrivilegeSetInList();
    void AddPrivilegeSet(const HBAbstractKey& setKey);
    void AddAllPrivilegeSets();
    void RemovePrivilegeSet(const HBAbstractKey& setKey);
    void RemoveAllPrivilegeSets();
    unistring GetDescription();
    void SetDescription(const unistring& text);
    void ComputeCRC(CRC& crc);

private:
    DBPrivilegeExtensionsCatalog& Catalog() const;
    std::vector<HBKey<255>> ListedKeys();
};

class DBPrivilegeExtensionsCatalog : public DBCatalog, public M_DBNameList
{
public:
    explicit DBPrivilegeExtensionsCatalog(const DBFileUser& fileUser);
    explicit DBPrivilegeExtensionsCatalog(const Stores& stores);
    ~DBPrivilegeExtensionsCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    Error Create() override;
    Error Open(bool force) override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    void ClearCachedData() override;
    void ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member) override;

    bool HasBeenTampered();
    // Whether any privilege set of the file holds the keyword (case matters).
    bool IsEnabled(const unistring& keyword);
    bool IsEnabled(int32_t index);
    // Drops the enabled-keyword cache (every change of a member does).
    void InvalidateEnabledCache();
    Stores GetStores() const;

private:
    LongWaitMutex fCacheMutex;
    std::set<std::u16string> fEnabled;
    bool fCacheValid = false;
};

} // namespace Vireo
