#include "Vireo/DBEngine/Calc/DBExpressionEnv.h"

namespace Vireo {

void DBDataVect::Clear()
{
    for (DBData* value : *this)
        delete value;
    clear();
}

void DBSelfEvaluator::Set(DBData* value, const DBSelfSpec* spec, DBField* field)
{
    fValue.reset(value ? new DBDataArg(value) : nullptr);
    fSpec = spec;
    fField = field;
}

DBDataArg* DBSelfEvaluator::GetSelfData(const DBExpressionEnv&, Error& error)
{
    error = Error();
    if (fValue) {
        if (fSpec != nullptr) fValue->SetSource(fSpec->fTable, fSpec->fField, fSpec->fRepetition);
        return fValue.get();
    }
    // Reading the field through the record's cursor comes with the cursors; until then a Self
    // without a given value has none.
    return nullptr;
}

DBExpressionEnv::DBExpressionEnv(DBFileUser* fileUser) : fFileUser(fileUser)
{
    AssignCalcKey(fContext, KUnknown);
}

DBExpressionEnv::DBExpressionEnv(const DBExpressionEnv& other)
    : fFileUser(other.fFileUser), fContext(other.fContext), fFirstCursor(other.fFirstCursor),
      fSecondCursor(other.fSecondCursor), fRepetition(other.fRepetition), fAutoExtend(other.fAutoExtend)
{
}

DBExpressionEnv& DBExpressionEnv::operator=(const DBExpressionEnv& other)
{
    if (this != &other) {
        fFileUser = other.fFileUser;
        fContext = other.fContext;
        fFirstCursor = other.fFirstCursor;
        fSecondCursor = other.fSecondCursor;
        fRepetition = other.fRepetition;
        fAutoExtend = other.fAutoExtend;
    }
    return *this;
}

} // namespace Vireo
