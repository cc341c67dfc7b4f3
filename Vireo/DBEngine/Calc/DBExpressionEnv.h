// The record context of a calculation: DBExpressionEnv holds the file user, the context table
// occurrence, the cursors on the current records, the repetition being computed and the value
// of Self (DBSelfEvaluator); the solver derives from it. DBDataVect is the list of owned values
// handed to a plug-in function.
//
// Thread-safety: an environment, its binding lists and its values belong to one solve on one
// thread.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <memory>
#include <vector>

namespace Vireo {

class DBCursor;
class DBField;
class DBFileUser;

// Owned values; Clear deletes them.
class DBDataVect : public std::vector<DBData*>
{
public:
    DBDataVect() = default;
    DBDataVect(const DBDataVect&) = delete;
    DBDataVect& operator=(const DBDataVect&) = delete;
    ~DBDataVect() { Clear(); }
    void Clear();
};

// The field address of Self: table occurrence, field and repetition.
struct DBSelfSpec
{
    HBSerialKey<5> fTable;
    HBSerialKey<5> fField;
    int16_t fRepetition = 1;
};

class DBExpressionEnv;

class DBSelfEvaluator
{
public:
    DBSelfEvaluator() = default;
    DBSelfEvaluator(const DBSelfEvaluator&) = delete;
    DBSelfEvaluator& operator=(const DBSelfEvaluator&) = delete;
    ~DBSelfEvaluator() = default;

    // Drops a held value; with a value, holds a node over it (the data itself, not a copy).
    void Set(DBData* value, const DBSelfSpec* spec, DBField* field);
    // The Self value with its source set from the spec, or null when there is none to give.
    DBDataArg* GetSelfData(const DBExpressionEnv& env, Error& error);

    const DBSelfSpec* GetSpec() const noexcept { return fSpec; }
    DBField* GetField() const noexcept { return fField; }
    void SetFileUser(DBFileUser* fileUser, const HBAbstractKey& table)
    {
        fFileUser = fileUser;
        AssignCalcKey(fTable, table);
    }

private:
    std::unique_ptr<DBDataArg> fValue;
    const DBSelfSpec* fSpec = nullptr;
    DBField* fField = nullptr;
    DBFileUser* fFileUser = nullptr;
    HBSerialKey<5> fTable;
};

class DBExpressionEnv
{
public:
    explicit DBExpressionEnv(DBFileUser* fileUser = nullptr);
    DBExpressionEnv(const DBExpressionEnv& other);
    DBExpressionEnv& operator=(const DBExpressionEnv& other);
    ~DBExpressionEnv() = default;

    DBFileUser* GetFileUser() const noexcept { return fFileUser; }
    const HBSerialKey<5>& GetContext() const noexcept { return fContext; }
    void SetContext(const HBAbstractKey& context) { AssignCalcKey(fContext, context); }
    DBCursor* GetFirstCursor() const noexcept { return fFirstCursor; }
    DBCursor* GetSecondCursor() const noexcept { return fSecondCursor; }
    void SetCursors(DBCursor* first, DBCursor* second) noexcept
    {
        fFirstCursor = first;
        fSecondCursor = second;
    }
    int16_t GetRepetition() const noexcept { return fRepetition; }
    void SetRepetition(int16_t repetition) noexcept { fRepetition = repetition; }
    bool GetAutoExtend() const noexcept { return fAutoExtend; }
    void SetAutoExtend(bool autoExtend) noexcept { fAutoExtend = autoExtend; }
    DBSelfEvaluator& GetSelfEvaluator() noexcept { return fSelf; }

protected:
    DBFileUser* fFileUser;
    HBSerialKey<5> fContext;
    DBCursor* fFirstCursor = nullptr;
    DBCursor* fSecondCursor = nullptr;
    int16_t fRepetition = 1;
    bool fAutoExtend = false;
    // Not copied with the environment: a held Self value belongs to its own solve.
    DBSelfEvaluator fSelf;
};

} // namespace Vireo
