// Helpers of the security catalogs.
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

std::vector<HBKey<255>> SecurityChildKeys(HBPosition& position, const HBAbstractKey& path)
{
    std::vector<HBKey<255>> keys;
    HBPosition below;
    if (path.IsEmpty()) {
        below = position;
    } else if (position.Get(path) != HBPosition::kNode || below.GetAnchor(position, path) == HBPosition::kAbsent) {
        return keys;
    }
    below.GetBegin();
    HBKey<255> key;
    NullBlobProxy nothing;
    while (below.GetNext(key, nothing) != HBPosition::kAbsent) keys.push_back(key);
    below.Disassociate();
    return keys;
}

bool SecurityGetBytes(HBPosition& position, const HBAbstractKey& key, std::string& bytes, size_t maxLength)
{
    bytes.clear();
    if (position.GetValue(key, bytes) != HBPosition::kValue || bytes.size() > maxLength) {
        bytes.clear();
        return false;
    }
    return true;
}

namespace {

// The first n sub-keys of key.
HBKey<255> Prefix(const HBAbstractKey& key, unsigned n)
{
    HBKey<255> prefix;
    for (unsigned i = 1; i <= n; ++i) {
        HBKey<255> sub;
        key.Extract(sub, i);
        prefix.Append(sub);
    }
    return prefix;
}

} // namespace

void SecurityPutNodes(HBPosition& position, const HBAbstractKey& path)
{
    const unsigned count = path.SubKeyCount();
    for (unsigned n = 1; n <= count; ++n) {
        const HBKey<255> prefix = Prefix(path, n);
        if (position.Get(prefix) == HBPosition::kAbsent) position.PutNode(prefix);
    }
}

namespace {

void PutParents(HBPosition& position, const HBAbstractKey& key)
{
    const unsigned count = key.SubKeyCount();
    if (count < 2) return;
    SecurityPutNodes(position, Prefix(key, count - 1));
}

} // namespace

void SecurityPut(HBPosition& position, const HBAbstractKey& key, const void* bytes, unsigned length)
{
    PutParents(position, key);
    position.Put(key, bytes, length);
}

void SecurityPut(HBPosition& position, const HBAbstractKey& key, const unistring& text)
{
    PutParents(position, key);
    position.Put(key, text);
}

namespace {

// The number under KStatus/KModified of a file, 0 without one.
uint32_t StoredFileNumber(HBFile* file)
{
    if (file == nullptr) return 0;
    HBPosition root(file);
    uint32_t number = 0;
    if (!root.GetSwapped(SecurityPath({&KStatus, &KModified}), number)) return 0;
    return number;
}

} // namespace

uint32_t SecurityFileNumber(const DBFileUser& fileUser)
{
    const DBFile* file = fileUser.GetFile();
    return file != nullptr ? file->GetFileModifiedCount() : 0;
}

uint32_t SecurityFileNumber(const DBCatalog& catalog)
{
    if (const DBFileUser* fileUser = catalog.GetFileUser()) return SecurityFileNumber(*fileUser);
    return StoredFileNumber(catalog.GetDatabaseFile());
}

void SecurityUpdatePrefix(const DBCatalog& catalog, CRCContext& md5)
{
    HBFile* file = catalog.GetDatabaseFile();
    if (file == nullptr) return;
    HBPosition root(file);
    unsigned char version[2];
    unsigned size = 0;
    if (root.Get(SecurityPath({&KStatus, &KVersion}), version, size, 2) != HBPosition::kValue || size != 2) return;
    if (((version[0] << 8) | version[1]) <= 10) return;
    unsigned char id[16];
    size = 0;
    if (root.Get(SecurityPath({&KAuthFiles, &KIndex, &KName}), id, size, 16) == HBPosition::kValue && size == 16)
        md5.Update(id, 16);
    const uint32_t number = SecurityFileNumber(catalog);
    const unsigned char bytes[4] = {static_cast<unsigned char>(number >> 24), static_cast<unsigned char>(number >> 16),
                                    static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
    md5.Update(bytes, 4);
}

} // namespace Vireo
