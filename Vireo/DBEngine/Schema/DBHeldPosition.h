// DBHeldPosition: a position anchored below a catalog or member node for one scope, releasing
// the hold SetupNodePos or GetDataPos took when it goes.
//
// Thread-safety: one object per thread, as the catalog object it holds.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"

namespace Vireo {

class DBHeldPosition
{
public:
    explicit DBHeldPosition(DBCatalogCommon& object) : fObject(object) {}
    DBHeldPosition(const DBHeldPosition&) = delete;
    DBHeldPosition& operator=(const DBHeldPosition&) = delete;
    ~DBHeldPosition() { Drop(); }

    // Below the object's node.
    bool Setup(const HBAbstractKey& key)
    {
        Drop();
        return fHeld = fObject.SetupNodePos(fPosition, key);
    }
    // Below the object's data node, made while open when create is set.
    bool SetupData(const HBAbstractKey& key, bool create)
    {
        Drop();
        return fHeld = fObject.GetDataPos(fPosition, key, create);
    }
    void Drop()
    {
        if (fHeld) {
            fPosition.Disassociate();
            fObject.Release();
            fHeld = false;
        }
    }
    bool IsHeld() const noexcept { return fHeld; }
    HBPosition& operator*() { return fPosition; }
    HBPosition* operator->() { return &fPosition; }

private:
    DBCatalogCommon& fObject;
    HBPosition fPosition;
    bool fHeld = false;
};

} // namespace Vireo
