// Rows and the mapping between record ids and their keys; see DBRow.h.
#include "Vireo/DBEngine/Query/DBRow.h"

namespace Vireo {

RecordId RidFromKey(const HBAbstractKey& key)
{
    if (key == HBKey<2>(KBegin)) return kRidBegin;
    if (!key.IsValidSerialKey()) return kRidEnd;
    const RecordId id = key.GetSerialKeyValue();
    return id > kRidMax ? kRidEnd : id;
}

void RidToKey(RecordId id, HBAbstractKey& key)
{
    if (id > kRidMax) {
        key = KEnd;
        return;
    }
    HBKey<9> serial;
    serial.SetSerialKeyValue(id);
    key = serial;
}

DBRow& DBRow::operator=(const DBRow& other)
{
    if (this == &other) return *this;
    fId = other.fId;
    fOffset = other.fOffset;
    fPath = other.fPath ? std::make_unique<HBKey<255>>(*other.fPath) : nullptr;
    fStepLevel = other.fStepLevel;
    fGroupLevel = other.fGroupLevel;
    fIndexKind = other.fIndexKind;
    return *this;
}

void DBRow::Set(RecordId id, int64_t offset)
{
    if (id != fId) fPath.reset();
    fId = id;
    fOffset = offset;
}

HBAbstractKey& DBRow::MakePath()
{
    if (!fPath) fPath = std::make_unique<HBKey<255>>();
    return *fPath;
}

} // namespace Vireo
