// DBFieldServices: what field definitions ask of their neighbours — the privilege sets (a user's
// access to a field), the table occurrences (a table's first occurrence, an occurrence's table
// and name) and the calculation engine (storing and reading formulas, field names as the
// calculation scanner sees them). The process installs one implementation; until one is
// installed the neutral answers below apply: full access, no table occurrences, formulas kept as
// their plain text with their context key, every non-empty name valid.
//
// Stored form of the neutral formula: the context occurrence key (length byte and bytes), then
// the formula text as UTF-16 big-endian units.
//
// Thread-safety: the installed pointer is read and swapped atomically; an implementation must be
// callable from any thread and must outlive its installation.
#pragma once

#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class DBField;
class DBFileUser;
class Locale;

class DBFieldServices
{
public:
    virtual ~DBFieldServices();

    // ---- Privileges ----
    // 1 no access, 2 read only, 3 modifiable, for a user without full access.
    virtual int GetFieldAccess(const DBFileUser& fileUser, const HBAbstractKey& table, const HBAbstractKey& field);

    // ---- Table occurrences ----
    // The first occurrence of a table in the file user's file; false when none is known.
    virtual bool GetFirstTableAliasKey(const DBFileUser* fileUser, const HBAbstractKey& table, HBSerialKey<5>& alias);
    // Whether alias is an occurrence of table in the same file.
    virtual bool IsLocalOccurrenceOf(const DBFileUser* fileUser, const HBAbstractKey& alias, const HBAbstractKey& table);
    virtual unistring GetTableAliasName(const DBFileUser* fileUser, const HBAbstractKey& alias);

    // ---- Calculations ----
    // Compiles and stores text as the formula under key of the field (open for editing).
    virtual Error StoreFormula(DBField& field, const HBAbstractKey& key, const HBAbstractKey& context,
                               const unistring& text, unsigned flags, const Locale* locale);
    // The formula under key: its context occurrence and its text; 10 when nothing is stored.
    virtual Error ReadFormula(const DBField& field, const HBAbstractKey& key, HBSerialKey<5>& context,
                              unistring& text, const Locale* locale);
    virtual bool ValidFieldName(const DBFileUser* fileUser, const unistring& name);
    virtual unistring QuoteName(const unistring& name);
    // The text that names the field through the context occurrence inside a formula.
    virtual unistring FieldReference(const DBFileUser* fileUser, const HBAbstractKey& context,
                                     const HBAbstractKey& field, const unistring& fieldName);

    // The installed services (the neutral ones when none is installed); Install(nullptr)
    // restores the neutral ones. Returns the previous installation.
    static DBFieldServices& Get();
    static DBFieldServices* Install(DBFieldServices* services);
};

} // namespace Vireo
