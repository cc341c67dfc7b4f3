// Small helpers shared by the security catalogs (accounts, privilege sets, extended privileges,
// authorised files): a held position on a member's node, key paths built from sub-keys, and the
// walk of the keys below a node.
//
// Thread-safety: as the catalog objects they are used with.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Vireo {

class CRCContext;
class DBFileUser;

// A position on an object's node (or a node below it), held while alive.
class DBNodePosition
{
public:
    explicit DBNodePosition(DBCatalogCommon& object) : fObject(object) {}
    ~DBNodePosition()
    {
        if (fHeld) {
            fPosition.Disassociate();
            fObject.Release();
        }
    }
    DBNodePosition(const DBNodePosition&) = delete;
    DBNodePosition& operator=(const DBNodePosition&) = delete;
    bool Setup(const HBAbstractKey& key) { return fHeld = fObject.SetupNodePos(fPosition, key); }
    bool Setup() { return Setup(HBKey<2>()); }
    HBPosition& operator*() { return fPosition; }
    HBPosition* operator->() { return &fPosition; }

private:
    DBCatalogCommon& fObject;
    HBPosition fPosition;
    bool fHeld = false;
};

// The sub-keys joined into one path.
inline HBKey<255> SecurityPath(std::initializer_list<const HBAbstractKey*> parts)
{
    HBKey<255> path;
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

// The keys directly below path (relative to position), in key order.
std::vector<HBKey<255>> SecurityChildKeys(HBPosition& position, const HBAbstractKey& path);
// The bytes of the value at key, when it is a value of at most maxLength bytes.
bool SecurityGetBytes(HBPosition& position, const HBAbstractKey& key, std::string& bytes, size_t maxLength);
// Puts a value, making the parent nodes of key that are missing.
void SecurityPut(HBPosition& position, const HBAbstractKey& key, const void* bytes, unsigned length);
void SecurityPut(HBPosition& position, const HBAbstractKey& key, const unistring& text);
// The file number the integrity marks and authorisation hashes mix in: the number kept in the
// file's status node (KStatus/KModified), as the open file read it.
uint32_t SecurityFileNumber(const DBCatalog& catalog);
uint32_t SecurityFileNumber(const DBFileUser& fileUser);
// The prefix of an account's mark: for files of format version above 10, the file's identifier
// (when its authorised-file catalog holds one) and its file number, big-endian.
void SecurityUpdatePrefix(const DBCatalog& catalog, CRCContext& md5);
// Makes the nodes along path.
void SecurityPutNodes(HBPosition& position, const HBAbstractKey& path);

} // namespace Vireo
