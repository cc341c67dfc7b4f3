#include "Vireo/DBEngine/Calc/DBScanError.h"

namespace Vireo {

DBScanError::~DBScanError() = default;

DBScanError* DBScanError::MakePtr() const
{
    return new DBScanError(*this);
}

bool DBScanError::Retrieve(const Error& error)
{
    const DBScanError* attached = dynamic_cast<const DBScanError*>(error.GetExtendedError());
    if (attached == nullptr)
        return false;
    fCode = attached->fCode;
    fOrdinal = attached->fOrdinal;
    fStart = attached->fStart;
    fEnd = attached->fEnd;
    return true;
}

} // namespace Vireo
