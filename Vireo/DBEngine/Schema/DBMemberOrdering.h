// Member orderings: the ordered lists a catalog keeps beside its members, each one node under the
// catalog's data node (P/KIndex) named by its list key, and each a mix-in base of the concrete
// catalog, updated whenever a member is added, changed or deleted.
//
// Stored forms: M_DBNameList at KNameList, entry key = the member's name key (the collation sort
// key of its name under the catalog collation, one sub-key of at most 208 bytes; KBegin for an
// empty or ignorable name), extended by the member's serial code bytes for a later member of the
// same name; value = the member key. M_DBCustomList at KCustomList, entry key = the position
// 1, 2, 3, ... as a 4-byte big-endian key; value = the member key. M_DBCrcIndex at KGlobal, entry
// = two sub-keys (the member's 16-byte digest, the member key) with an empty value.
//
// Name keys are cut, so two different long names may share one; every answer by name is
// confirmed by comparing the whole names under the same collation.
//
// Thread-safety: orderings change only inside an open catalog (or while its data node is
// locked), on the catalog's thread.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"

namespace Vireo {

class DBMemberOrdering
{
public:
    class DBOrderedListIterator;

    explicit DBMemberOrdering(DBCatalog& catalog) : fCatalog(catalog) {}
    DBMemberOrdering(const DBMemberOrdering&) = delete;
    DBMemberOrdering& operator=(const DBMemberOrdering&) = delete;
    virtual ~DBMemberOrdering();

    virtual const HBAbstractKey& GetOrderedListKey() const = 0;
    // Replaces the list with one rebuilt from the members in key order.
    virtual void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info);
    // Brings the member's entry up to date; true when the list changed.
    virtual bool Update(DBCatalogMember& member, bool deleting, RecoverInfo* info) = 0;
    // The engine string of table 150 that names the ordering's kind in the recovery log.
    virtual uint32_t GetKindString() const { return 2; }

    // Scans the list for the entry whose value is memberKey.
    bool FindOrderedKey(const HBAbstractKey& memberKey, HBAbstractKey& entryKey);
    DBCatalog& GetCatalog() const noexcept { return fCatalog; }

protected:
    // The list node at the catalog's data node, made while the catalog is open.
    bool GetListPos(HBPosition& position, bool create);

    DBCatalog& fCatalog;
};

class M_DBNameList : public DBMemberOrdering
{
public:
    // Room of a name key: one sub-key of at most 208 bytes.
    static constexpr unsigned kNameKeyRoom = 210;

    using DBMemberOrdering::DBMemberOrdering;

    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(DBCatalogMember& member, bool deleting, RecoverInfo* info) override;
    virtual bool IsNameUnique(const unistring& name, const HBAbstractKey& ownKey);

    // The first member with that name the file user may see (any member with ignoreAccess),
    // passing over folder headers with skipFolders; KUnknown and false when none.
    bool GetKeyByName(const unistring& name, HBAbstractKey& memberKey, bool ignoreAccess, bool skipFolders);

    // The name key of a text under the catalog collation.
    static void MakeNameKey(const unistring& name, HBAbstractKey& key);
    // Whether two names are the same name for the catalog, compared whole.
    static bool SameName(const unistring& a, const unistring& b);

private:
    // The entry o of memberKey, found by its committed name first and by a scan otherwise.
    bool FindEntry(DBCatalogMember& member, HBPosition& list, HBAbstractKey& entry);
};

class M_DBCustomList : public DBMemberOrdering
{
public:
    using DBMemberOrdering::DBMemberOrdering;

    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(DBCatalogMember& member, bool deleting, RecoverInfo* info) override;
    uint32_t GetKindString() const override { return 1; }
    void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) override;
    // Moves the entry at position by delta places.
    void ShiftItemPosition(uint32_t position, int32_t delta);
    bool MixInRecover_RemoveMissing(Task& task, HBPosition& items);
    bool MixInRecover_Pack(Task& task);
    bool MixInRecover_AddMissing(Task& task);

    // A member created while this is negative moves that many places towards the front.
    int32_t GetInsertionOffset() const noexcept { return fInsertionOffset; }
    void SetInsertionOffset(int32_t offset) noexcept { fInsertionOffset = offset; }
    // The number of entries (the last position).
    uint32_t GetLastPosition();

private:
    int32_t fInsertionOffset = 0;
};

class M_DBCrcIndex : public DBMemberOrdering
{
public:
    using DBMemberOrdering::DBMemberOrdering;

    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(DBCatalogMember& member, bool deleting, RecoverInfo* info) override;
    uint32_t GetKindString() const override { return 0; }
    // The members whose digest is crc, in key order.
    void FindByCRC(const CRC& crc, std::vector<HBKey<16>>& memberKeys);
};

} // namespace Vireo
