// DBTempTableMgr: temporary tables, tables that live only in a file user's storage file (for
// the intermediate results of SQL queries and the building of value lists). Their ids are the
// table serials whose code is 4 bytes long, 2,113,664 to 270,549,119; each table is the node
// under its id at the root of the storage file, with the sub-keys of a base table below it.
//
// Thread-safety: creation and destruction of the nodes run under the file user's temporary-table
// mutex, so that two threads never pick the same id.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class DBFileUser;

class DBTempTableMgr
{
public:
    static constexpr uint32_t kFirstId = 2113664;
    static constexpr uint32_t kLastId = 270549119;
    static constexpr int kErrNoTempTableId = 8204;

    // A free id with its node made, in out; KUnknown and 8204 when every id is taken.
    static Error CreateTempTable(DBFileUser& user, HBAbstractKey& out);
    static void DestroyTempTable(DBFileUser& user, const HBAbstractKey& table);
    static void ClearTempTable(DBFileUser& user, const HBAbstractKey& table);
    static bool TableExists(const DBFileUser& user, const HBAbstractKey& table);
};

} // namespace Vireo
