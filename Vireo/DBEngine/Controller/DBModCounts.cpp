// Modification-count comparison and the file user's notification and resynchronization from it.
#include "Vireo/DBEngine/Controller/DBModCounts.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/ByteBuffer.h"

#include <cstring>
#include <string>
#include <vector>

namespace Vireo {

namespace {


bool Same(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Bytes(), b.Bytes(), a.Size()) == 0;
}

bool IsBaseTable(const HBAbstractKey& subKey)
{
    return IsBaseTableKey(subKey);
}

// A library item: KLibrary, KItems, item; or base table, KLibrary, KItems, item.
bool IsLibraryItemKey(const std::vector<HBKey<>>& parts)
{
    if (parts.size() == 3) return Same(parts[0], KLibrary) && Same(parts[1], KItems);
    if (parts.size() == 4)
        return IsBaseTable(parts[0]) && Same(parts[1], KLibrary) && Same(parts[2], KItems);
    return false;
}

struct Child {
    HBKey<> fKey;
    unsigned fKind = 0;
    std::string fValue;
};

std::vector<Child> ChildrenOf(HBPosition& position)
{
    std::vector<Child> children;
    position.GetBegin();
    HBKey<> key;
    for (;;) {
        std::string value;
        StringProxy<char> proxy(value);
        const unsigned kind = position.GetNext(key, proxy);
        if (kind == HBPosition::kAbsent) break;
        children.push_back(Child{key, kind, value});
    }
    return children;
}

void PutVerdict(HBPosition& tree, const HBAbstractKey& key, const unsigned char* verdict)
{
    (void)tree.Delete(key);
    tree.Put(key, HBKey<3>(verdict));
}

} // namespace

std::vector<HBKey<>> SubKeysOf(const HBAbstractKey& key)
{
    std::vector<HBKey<>> out;
    const unsigned char* raw = key.Bytes();
    const unsigned length = key.Length();
    unsigned offset = 1;
    while (offset <= length) {
        const unsigned size = raw[offset];
        if (offset + size > length) break; // a sub-key running past the key's end ends the walk
        unsigned char one[256] = {};
        one[0] = static_cast<unsigned char>(1 + size);
        std::memcpy(one + 1, raw + offset, 1 + size);
        out.emplace_back(one);
        offset += 1 + size;
    }
    return out;
}

std::atomic<DBModCounts::Sender> DBModCounts::sSender{nullptr};

void DBModCounts::Send(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code)
{
    if (Sender sender = sSender.load(std::memory_order_acquire)) sender(fileUser, key, code);
}

bool DBModCounts::IsLockAllMembersCatalogKey(const HBAbstractKey& key)
{
    if (Same(key, KAuthFiles) || Same(key, KTableCatalog) || Same(key, KTableAliasCatalog) || Same(key, KRelationCatalog))
        return true;
    const auto parts = SubKeysOf(key);
    return parts.size() == 2 && Same(parts[1], KCatalog) && IsBaseTable(parts[0]);
}

bool DBModCounts::IsSchemaKeyPrefix(const HBAbstractKey& key)
{
    const auto parts = SubKeysOf(key);
    if (parts.size() < 2) return false;
    if (Same(parts[0], KCatalog)) return true;
    return parts.size() >= 3 && Same(parts[1], KCatalog) && IsBaseTable(parts[0]);
}

bool DBModCounts::IsRecordKey(const HBAbstractKey& key)
{
    const auto parts = SubKeysOf(key);
    return parts.size() == 3 && Same(parts[1], KItems) && IsBaseTable(parts[0]);
}

bool DBModCounts::RecursiveCompareModCounts(const HBPosition& reference, HBPosition& tree, const HBAbstractKey& prefix,
                                            bool presenceOnly)
{
    bool allMatched = true;
    HBPosition referenceRoot(reference);
    for (const Child& child : ChildrenOf(tree)) {
        HBKey<> full;
        full.Concat(prefix, child.fKey);
        if (child.fKind == HBPosition::kNode) {
            HBPosition below;
            if (below.GetAnchor(tree, child.fKey) != HBPosition::kAbsent &&
                RecursiveCompareModCounts(reference, below, full, presenceOnly)) {
                (void)tree.Delete(child.fKey);
            } else {
                if (IsLockAllMembersCatalogKey(full)) PutVerdict(tree, child.fKey, KOne.Bytes());
                allMatched = false;
            }
            continue;
        }
        if (referenceRoot.Get(full) != HBPosition::kAbsent) {
            if (presenceOnly) {
                PutVerdict(tree, child.fKey, KOne.Bytes());
                allMatched = false;
                continue;
            }
            std::string count;
            bool comparable = true;
            if (IsLibraryItemKey(SubKeysOf(full))) {
                HBKey<> countKey;
                countKey.Concat(full, KCount);
                comparable = child.fValue.size() == kModCountSize &&
                             referenceRoot.GetValue(countKey, count) == HBPosition::kValue;
            } else {
                HBKey<> countKey;
                countKey.Concat(full, KModCount);
                if (referenceRoot.GetValue(countKey, count) == HBPosition::kAbsent) count.assign(kModCountSize, '\0');
            }
            if (comparable && count.size() == kModCountSize && child.fValue.size() == kModCountSize &&
                count == child.fValue) {
                (void)tree.Delete(child.fKey);
            } else {
                PutVerdict(tree, child.fKey, KOne.Bytes());
                allMatched = false;
            }
            continue;
        }
        if (IsRecordKey(full)) {
            (void)tree.Delete(child.fKey);
        } else {
            PutVerdict(tree, child.fKey, KUnknown);
            allMatched = false;
        }
    }
    return allMatched;
}

// ---- File user ----

bool DBFileUser::RecursiveNotifyChange(DBFileUser& fileUser, HBPosition& verdicts, const HBAbstractKey& prefix)
{
    bool schemaChanged = false;
    for (const Child& child : ChildrenOf(verdicts)) {
        HBKey<> full;
        full.Concat(prefix, child.fKey);
        if (DBModCounts::IsLockAllMembersCatalogKey(full)) {
            DBModCounts::Send(fileUser, full, DBModCounts::kMsgCatalogChanged);
            schemaChanged = schemaChanged || DBModCounts::IsSchemaKeyPrefix(full);
        } else if (child.fKind == HBPosition::kNode) {
            HBPosition below;
            if (below.GetAnchor(verdicts, child.fKey) != HBPosition::kAbsent)
                schemaChanged = RecursiveNotifyChange(fileUser, below, full) || schemaChanged;
        } else if (DBModCounts::IsRecordKey(full)) {
            DBModCounts::Send(fileUser, full, DBModCounts::kMsgRecordChanged);
        } else {
            const bool gone = child.fValue.size() + 1 == sizeof(KUnknown) &&
                              std::memcmp(child.fValue.data(), KUnknown + 1, child.fValue.size()) == 0;
            DBModCounts::Send(fileUser, full, gone ? DBModCounts::kMsgKeyGone : DBModCounts::kMsgCatalogChanged);
            schemaChanged = schemaChanged || DBModCounts::IsSchemaKeyPrefix(full);
        }
    }
    return schemaChanged;
}

Error DBFileUser::ResyncTempFile()
{
    if (fWorkingFile == nullptr) return Error();
    // The counts are gathered into a temporary tree of the working file.
    HBFile::TempKey tempKey;
    fWorkingFile->GetNextTempKey(tempKey);
    HBKey<> treeKey;
    treeKey.Concat(HBKey<4>(KTemp), tempKey);
    HBPosition workingRoot(fWorkingFile);
    HBPosition tree(fWorkingFile, treeKey);
    (void)GatherModCounts(tree);

    if (fFile != nullptr && fFile->IsLocal()) {
        HBPosition reference(fFile);
        (void)DBModCounts::RecursiveCompareModCounts(reference, tree, HBKey<>(KNull), false);
    }
    // A hosted file compares on its host, which this process does not reach yet.

    if (RecursiveNotifyChange(*this, tree, HBKey<>(KNull)))
        DBModCounts::Send(*this, HBKey<>(KNull), DBModCounts::kMsgSchemaChanged);

    HBKey<> accounts;
    accounts.Concat(KUserAccounts, KIndex);
    HBPosition verdicts(tree);
    if (verdicts.Get(accounts) != HBPosition::kAbsent) (void)workingRoot.Delete(accounts);

    (void)workingRoot.Delete(treeKey);
    StartPreferencesReload();
    return Error();
}

} // namespace Vireo
