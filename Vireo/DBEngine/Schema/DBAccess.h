// DBAccess: what one file user may do with the records of one table: a row level for create,
// view, edit and delete (no, yes, or limited by a row-access calculation), the calculations of
// the limited levels, and the table's default field access. Record cursors, finds and the SQL
// engine ask it before they show, change, create or delete a record.
//
// Stored form (the access record, 2 bytes under KType of a table access node or of a privilege
// set's node): byte 0 holds the create, view, edit and delete levels in bits 7-6, 5-4, 3-2, 1-0;
// byte 1 holds the default field access in bits 1-0 and keeps bits 7-2 as found. A missing record
// reads as 00 01: no rights, field access 1 (none). Calculations sit under sub-keys 6-9 of the
// same node, as text.
//
// Row-access calculations are solved by the calculation engine through DBAccessCalculator; while
// one is solved the thread is marked as evaluating access (EvaluatingScope), so that the
// calculation reads data with full access, and every access test on that thread passes.
//
// Thread-safety: an object belongs to its caller. The evaluating mark is per thread; the
// calculator is installed at start-up.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class CRCContext;
class DBCursor;
class DBFileUser;
class HBPosition;

// The record a row-access test asks about.
struct DBAccessRecord
{
    const DBFileUser* fFileUser = nullptr;
    HBKey<16> fTableKey;
    HBKey<16> fRecordKey;
    const DBCursor* fCursor = nullptr;
};

// The calculation engine's side of row access: solving a row-access calculation for a record and
// telling whether one uses a field.
class DBAccessCalculator
{
public:
    virtual ~DBAccessCalculator() = default;
    // The calculation's truth value for the record, or an error (which denies access).
    virtual Error Solve(const unistring& calculation, const DBAccessRecord& record, bool& result) = 0;
    virtual bool UsesField(const unistring& calculation, const HBAbstractKey& tableKey,
                           const HBAbstractKey& fieldKey) = 0;

    // The installed calculator, or null (every limited level is then denied).
    static DBAccessCalculator* Get();
    // Installs calculator (null: none) and returns the one installed before.
    static DBAccessCalculator* Install(DBAccessCalculator* calculator);
};

// Field access levels.
enum DBAccessLevel : int32_t {
    kAccessUnknown = 0,
    kAccessNone = 1,
    kAccessViewOnly = 2,
    kAccessModifiable = 3,
};

class DBAccess
{
public:
    enum RowLevel : int32_t { kRowNo = 0, kRowYes = 1, kRowLimited = 2 };
    enum Selector : int32_t { kCreate = 0, kView = 1, kEdit = 2, kDelete = 3 };
    static constexpr int kSelectorCount = 4;

    // While alive, the thread counts as evaluating a row-access calculation (full access).
    class EvaluatingScope
    {
    public:
        EvaluatingScope();
        ~EvaluatingScope();
        EvaluatingScope(const EvaluatingScope&) = delete;
        EvaluatingScope& operator=(const EvaluatingScope&) = delete;
    };
    static bool IsEvaluatingAccess();

    // Fresh: all levels 0, no calculations, field access 1, no file user.
    DBAccess();
    // The access of the file user's privilege set to the table: temporary tables and KUnknown
    // give full rights; a file user without a privilege set gets the fresh object.
    DBAccess(const DBFileUser& fileUser, const HBAbstractKey& tableKey);
    DBAccess(const DBAccess& other) = default;
    DBAccess& operator=(const DBAccess& other) = default;

    void InitMembers();
    void DisposeMembers();

    bool HasRowAccess(Selector selector, const DBAccessRecord* record) const;
    static bool HasGlobalAccess(const DBFileUser* fileUser);
    RowLevel GetRowAccessLevel(Selector selector) const;
    bool HasAnyAccess() const;

    // Reads the access record and calculations of the node at position; the file user is none.
    void Load(HBPosition& position);
    // Writes the access record (calculations are written with SetCalculation).
    void Save(HBPosition& position) const;
    void UpdateCRC(CRCContext& context) const;

    // The two stored bytes, and the object from them.
    void Pack(unsigned char (&bytes)[2]) const;
    void Unpack(const unsigned char (&bytes)[2]);

    RowLevel GetLevel(Selector selector) const noexcept { return fLevels[selector]; }
    void SetLevel(Selector selector, RowLevel level) noexcept { fLevels[selector] = level; }
    const unistring& GetCalculation(Selector selector) const noexcept { return fCalcs[selector]; }
    void SetCalculation(Selector selector, const unistring& text) { fCalcs[selector] = text; }
    DBAccessLevel GetDefaultFieldAccess() const noexcept { return fFieldAccess; }
    void SetDefaultFieldAccess(DBAccessLevel level) noexcept { fFieldAccess = level; }
    const DBFileUser* GetFileUser() const noexcept { return fFileUser; }
    void SetFileUser(const DBFileUser* fileUser) noexcept { fFileUser = fileUser; }

private:
    RowLevel fLevels[kSelectorCount] = {kRowNo, kRowNo, kRowNo, kRowNo};
    unistring fCalcs[kSelectorCount];
    DBAccessLevel fFieldAccess = kAccessNone;
    uint8_t fKeptBits = 0; // bits 7-2 of byte 1, rewritten as found
    const DBFileUser* fFileUser = nullptr;
};

} // namespace Vireo
