// DBPrivileges: one privilege set of a file (what an account may do: file options, row and field
// access per table, access to layouts, scripts and value lists, password rules), and
// DBPrivilegesCatalog, the file's sets with the three built-in ones.
//
// Stored form, below the member node of a set (catalog path KPrivileges = 23/2):
//   KName text (custom sets), KDescription text,
//   10: file options, 2 bytes big-endian, stored XOR 0x6000;
//   12: password lifetime in days, 13: minimum password length, 2 bytes big-endian each;
//   KType: the default table access record (DBAccess), 6-9 its calculations;
//   KItems/table: a table's own access node (KType record, 6-9 calculations), and below its
//   KItems/field one byte of field access;
//   9/kind: one byte, the kind's packed quad; 9/kind/member: one byte, one member's quad
//   (q0 bits 1-0, q1 3-2, q2 5-4, q3 7-6; default 1, 1, 1, 3);
//   KCount: the integrity mark (MD5, ComputeCRC).
// Built-in sets: [Full Access] (KIndex), [Data Entry Only] (KType), [Read-Only Access]
// (KCatalog); they cannot be opened for change (217), [Full Access] cannot be duplicated (8402),
// and no set that an account names can be deleted (8401).
//
// Thread-safety: objects belong to one file user and are used on its session's thread.
#pragma once

#include "Vireo/DBEngine/Schema/DBAccess.h"
#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"

#include <cstdint>

namespace Vireo {

class CRC;
class DBPrivilegesCatalog;

class DBPrivileges : public DBCatalogMember
{
public:
    static constexpr int kErrNoFullAccess = 207;
    static constexpr int kErrBuiltInSet = 217;
    static constexpr int kErrSetInUse = 8401;
    static constexpr int kErrCannotDuplicate = 8402;
    static constexpr int kErrOptionConflict = 8403;
    static constexpr uint16_t kStoredOptionsXor = 0x6000;

    // File option bits.
    static constexpr uint16_t kOptionValueLists = 0x0001;
    static constexpr uint16_t kOptionChangePassword = 0x0004;
    static constexpr uint16_t kOptionExtendedPrivileges = 0x0008;
    static constexpr uint16_t kOptionPrint = 0x0100;
    static constexpr uint16_t kOptionScriptingDictionary = 0x0200;
    static constexpr uint16_t kOptionScripts = 0x0800;
    static constexpr uint16_t kOptionLayouts = 0x1000;
    static constexpr uint16_t kOptionEditingMenus = 0x2000;
    static constexpr uint16_t kOptionQuickFind = 0x4000;

    // Four 2-bit access levels in one byte.
    struct AccessQuad
    {
        uint8_t q[4] = {1, 1, 1, 3};
        uint8_t Pack() const noexcept
        {
            return static_cast<uint8_t>((q[0] & 3) | ((q[1] & 3) << 2) | ((q[2] & 3) << 4) | ((q[3] & 3) << 6));
        }
        static AccessQuad Unpack(uint8_t byte) noexcept
        {
            AccessQuad quad;
            for (int i = 0; i < 4; ++i) quad.q[i] = static_cast<uint8_t>((byte >> (2 * i)) & 3);
            return quad;
        }
        static AccessQuad Make(uint8_t a, uint8_t b, uint8_t c, uint8_t d) noexcept
        {
            AccessQuad quad;
            quad.q[0] = a, quad.q[1] = b, quad.q[2] = c, quad.q[3] = d;
            return quad;
        }
        friend bool operator==(const AccessQuad& a, const AccessQuad& b) noexcept { return a.Pack() == b.Pack(); }
    };

    DBPrivileges(DBPrivilegesCatalog& catalog, const HBAbstractKey& key);
    ~DBPrivileges() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    void ClearCachedData() override;
    Error ValidateName(const unistring& name) override;
    Error Validate(InteractiveErrorHandler* handler) override;
    Error Open(bool force) override;
    Error Delete(InteractiveErrorHandler* handler) override;
    Error Duplicate(const DBCatalogMember& source) override;
    unistring GetName() override;
    Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // The effective file options (cached after the first read).
    uint16_t GetFileOptions();
    void SetFileOptions(uint16_t options);
    uint16_t GetPasswordLifetime();
    void SetPasswordLifetime(uint16_t days);
    uint16_t GetMinimumPasswordLength();
    void SetMinimumPasswordLength(uint16_t length);
    unistring GetDescription();
    void SetDescription(const unistring& text);

    void GetTableAccess(const HBAbstractKey& tableKey, DBAccess& access);
    // Writes the table's access record and its calculations (levels 2 only).
    void SetTableAccess(const HBAbstractKey& tableKey, const DBAccess& access);
    void GetDefaultTableAccess(DBAccess& access);
    // Only while the set is open for change.
    void SetDefaultTableAccess(const DBAccess& access);
    void ResetAllTableAccess();
    bool AllTableAccessDefaulted();

    DBAccessLevel GetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey);
    void SetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, DBAccessLevel level);
    void ResetAllFieldAccess(const HBAbstractKey& tableKey);
    bool AllFieldAccessDefaulted();

    AccessQuad GetApplicationAccess(const HBAbstractKey& kindKey, AccessQuad defaultQuad);
    AccessQuad GetApplicationAccess(const HBAbstractKey& kindKey, const HBAbstractKey& memberKey);
    // key: a kind key, or a kind key followed by a member key.
    void SetApplicationAccess(const HBAbstractKey& key, AccessQuad quad);

    // An empty table key means the default table access.
    void SetCalculation(const HBAbstractKey& tableKey, DBAccess::Selector selector, const unistring& text);
    unistring GetCalculationText(const HBAbstractKey& tableKey, DBAccess::Selector selector);
    void StripAllCalculationText();
    bool CalculationUsesField(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey);

    // Walks in key order, after the given key (start with an empty key).
    bool GetNextTableKey(HBAbstractKey& tableKey);
    bool GetNextField(const HBAbstractKey& tableKey, HBAbstractKey& fieldKey);
    bool GetNextApplicationAccess(HBAbstractKey& key);

    unistring GetNameNonLocalized();
    void ComputeCRC(CRC& crc);
    // Lets the catalog open a built-in set while it creates it.
    void SetBuiltInPermit(bool permit) noexcept { fBuiltInPermit = permit; }
    bool IsBuiltIn() const;

private:
    uint16_t GetNumber(const HBAbstractKey& key);
    void SetNumber(const HBAbstractKey& key, uint16_t value);
    DBPrivilegesCatalog& Catalog() const;

    bool fOptionsCached = false;
    uint16_t fOptions = 0;
    bool fBuiltInPermit = false;
};

class DBPrivilegesCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList, public M_DBCrcIndex
{
public:
    explicit DBPrivilegesCatalog(const DBFileUser& fileUser);
    // A catalog of no file user (tools, tests): it has full access.
    explicit DBPrivilegesCatalog(const Stores& stores);
    ~DBPrivilegesCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }

    Error Create() override;
    Error Open(bool force) override;
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    bool HasBeenTampered();
    // The first set (key order) one of whose row-access calculations uses the field; KUnknown if none.
    void FindFieldReference(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, HBAbstractKey& out);
    // Full access: no file user, or the file user's.
    bool HasFullAccess() const;
    // The files of a catalog of no file user (the file user's otherwise).
    Stores GetStores() const;
    // Every set's key, in key order.
    void GetKeys(std::vector<HBKey<16>>& keys);
};

} // namespace Vireo
