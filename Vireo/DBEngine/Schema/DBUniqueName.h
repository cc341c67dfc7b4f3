// Unique names: DBUniqueName makes a name unique by adding a number, or a suffix text and a
// number, shortening it to its maximum length (UTF-16 code units) as needed; DBCatalogUniqueName
// asks up to two name lists of catalogs whether a name is free there, each ignoring one member.
// Uniqueness is by the catalog collation, as the name lists decide it.
//
// Thread-safety: an object is used by one thread.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class M_DBNameList;

class DBUniqueName
{
public:
    explicit DBUniqueName(uint16_t maxLength) : fMaxLength(maxLength) {}
    virtual ~DBUniqueName() = default;

    // Gives a name that is too long without truncation another one (the engine's default).
    virtual void RequestNewName(unistring& name);
    virtual bool IsUniqueName(const unistring& name) = 0;

    // Changes name until IsUniqueName accepts it: "Field" → "Field 2", "Field 7" → "Field 8";
    // with the suffix text, first the name and the suffix alone.
    void MakeName(unistring& name, bool useSuffixText, bool truncate);

    uint16_t GetMaxLength() const noexcept { return fMaxLength; }

private:
    uint16_t fMaxLength;
};

class DBCatalogUniqueName : public DBUniqueName
{
public:
    DBCatalogUniqueName(uint16_t maxLength, M_DBNameList* list1, const HBAbstractKey* exclude1,
                        M_DBNameList* list2 = nullptr, const HBAbstractKey* exclude2 = nullptr);
    bool IsUniqueName(const unistring& name) override;

private:
    M_DBNameList* fList1;
    HBKey<16> fExclude1;
    M_DBNameList* fList2;
    HBKey<16> fExclude2;
};

} // namespace Vireo
