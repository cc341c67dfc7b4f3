// Catalog recovery: the key list, member count, serial counter, stored flags and orderings of a
// damaged catalog, then each member's own checks; every repair is logged.
#include "Vireo/DBEngine/Schema/DBCatalog.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBUniqueName.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Task.h"

#include <memory>
#include <vector>

namespace Vireo {

namespace {

HBKey<255> Join(const HBAbstractKey& a, const HBAbstractKey& b)
{
    HBKey<255> path(a);
    if (a.Length() + b.Length() <= 255) path.Append(b);
    return path;
}

bool RootOf(HBFile* file, HBPosition& root)
{
    if (file == nullptr || !file->IsOpen()) return false;
    root.SetAnchorToRoot(file);
    return root.IsValid(true);
}

unistring KeyText(const HBAbstractKey& key)
{
    unistring text;
    if (key.IsValidSerialKey()) return unistring::NumToString(text, key.GetSerialKeyValue());
    const unsigned char* b = key.Bytes();
    if (b[0] == 5 && b[1] == 4) return unistring::NumToString(text, (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5]);
    if (b[0] == 3 && b[1] == 2) return unistring::NumToString(text, static_cast<uint16_t>((b[2] << 8) | b[3]));
    text.ConvertFromStdString(key.InternalKeyToText());
    return text;
}

// A modification count that is a node, or a value that is no serial key, becomes 1.
bool RepairModCount(HBPosition& node, RecoverInfo& info)
{
    HBKey<255> count;
    const unsigned answer = node.Get(KModCount, count, 0);
    if (answer == HBPosition::kAbsent) return false;
    if (answer == HBPosition::kValue && (count.IsEmpty() || count.IsValidSerialKey())) return false;
    node.Delete(KModCount);
    node.Put(KModCount, HBKey<3>(HBSerialKey<5>(1)));
    info.Log(101, 8478);
    return true;
}

} // namespace

bool DBCatalog::Recover(Task& task, int nameId, RecoverInfo& info)
{
    unistring text;
    if (nameId != 0) text = DBResource::GetResourceString(129, static_cast<uint64_t>(nameId), 1);
    return Recover(task, text, info);
}

bool DBCatalog::Recover(Task& task, const unistring& text, RecoverInfo& info)
{
    if (!text.empty()) task.Reset(0, 0, 0, &text);
    HBPosition database, temp;
    if (!RootOf(GetDatabaseFile(), database) || !RootOf(GetTempFile(), temp)) return false;
    HBKey<255> path;
    GetCatalogKeyPath(path);
    if (database.Get(path) != HBPosition::kNode) return false;
    bool repaired = false;
    info.Log(7, 0, {GetCatalogName()});
    temp.CopyFrom(database, path, path, 0, nullptr);
    temp.Delete(Join(path, KModified));

    HBPosition items, data;
    uint32_t counted = 0;
    if (task.Continue(0) && items.GetAnchor(temp, Join(path, KItems)) != HBPosition::kAbsent &&
        data.GetAnchor(temp, Join(path, KIndex)) != HBPosition::kAbsent) {
        const bool keyList = !(fFlags & kCatalogWhole);
        if (keyList) {
            data.Delete(KList);
            data.PutNode(KList);
            repaired = true;
        }
        std::vector<HBKey<255>> keys;
        {
            items.GetBegin();
            HBKey<255> key;
            BlobProxy nothing;
            while (items.GetNext(key, nothing) != HBPosition::kAbsent) keys.push_back(key);
        }
        HBKey<255> last;
        for (const HBKey<255>& key : keys) {
            if (ValidateMemberKey(key)) {
                ++counted;
                last = key;
                if (keyList) data.Put(Join(KList, key), nullptr, 0);
            } else {
                items.Delete(key);
                info.Log(82, 8468);
                repaired = true;
            }
        }
        uint32_t stored = 0;
        data.GetSwapped(KCount, stored);
        if (stored != counted) {
            unistring a, b;
            info.Log(86, 0, {unistring::NumToString(a, stored), unistring::NumToString(b, counted), GetCatalogName()});
            repaired = true;
        }
        const unsigned char bytes[4] = {static_cast<unsigned char>(counted >> 24), static_cast<unsigned char>(counted >> 16),
                                        static_cast<unsigned char>(counted >> 8), static_cast<unsigned char>(counted)};
        data.Put(KCount, bytes, 4);
        // Keys are never handed out twice: the counter is kept when it is valid and high enough.
        HBKey<255> counter;
        const bool have = data.Get(HBKey<3>(KSerNum), counter, 0) == HBPosition::kValue;
        const bool valid = have && ValidateMemberKey(counter);
        if (!valid || (!last.IsEmpty() && counter.GetSerialKeyValue() < last.GetSerialKeyValue())) {
            if (last.IsEmpty()) {
                if (have || data.Get(HBKey<3>(KSerNum)) != HBPosition::kAbsent) {
                    data.Delete(HBKey<3>(KSerNum));
                    repaired = true;
                }
            } else {
                data.Delete(HBKey<3>(KSerNum));
                data.Put(HBKey<3>(KSerNum), last);
                repaired = true;
            }
        }
        uint64_t flags = 0;
        unsigned char flagBytes[8];
        unsigned size = 0;
        if (data.Get(KCatalogFlags, flagBytes, size, sizeof flagBytes) == HBPosition::kValue) {
            for (unsigned i = 0; i < size; ++i) flags = (flags << 8) | flagBytes[i];
            flags &= ~uint64_t(1);
            if (flags < 2) {
                data.Delete(KCatalogFlags);
            } else {
                unsigned char out[8];
                for (int i = 7; i >= 0; --i, flags >>= 8) out[i] = static_cast<unsigned char>(flags);
                data.Put(KCatalogFlags, out, 8);
            }
            fStoredFlagsLoaded = false;
            repaired = true;
        }
    }
    items.Disassociate();
    data.Disassociate();

    const AccessMode savedMode = GetAccessMode();
    SetAccessMode(kAccessCacheOnly);
    if (!Open(true)) {
        HBPosition itemsInTemp;
        itemsInTemp.GetAnchor(temp, Join(path, KItems));
        for (DBMemberOrdering* ordering : fOrderings) {
            if (!task.Continue(0)) break;
            ordering->MixInRecover(task, itemsInTemp, info);
            repaired = true;
        }
        if (DoRecover(task, info)) repaired = true;
        task.Reset(0, counted, 0);
        std::unique_ptr<DBMemberIterator> iterator(MakeIterator(kOrderKey));
        int64_t done = 0;
        while (iterator && iterator->Next(1)) {
            if (!task.Continue(++done)) break;
            std::unique_ptr<DBCatalogMember> member(MakeMember(iterator->GetCurrentKey()));
            if (!member || member->Open(true)) continue;
            if (member->DoRecover(task, info)) {
                member->Commit(true, nullptr);
                info.Log(98, 8476);
                repaired = true;
            } else {
                member->Abort();
            }
        }
        DoPostMemberRecover(task, info);
    }
    if (dynamic_cast<DBSchemaCatalog*>(this) == nullptr) {
        Commit(true, nullptr);
        database.CopyFrom(temp, path, path, 0, nullptr);
        // The counts cached for this file user stay out of the database file.
        database.Delete(Join(path, KCachedCount));
        database.Delete(Join(path, KCachedCountIgnoreFolders));
        database.Delete(Join(path, KCachedCountValid));
        SetAccessMode(savedMode == kAccessCacheOnly ? kAccessDefault : savedMode);
    }
    return repaired;
}

bool DBCatalog::DoRecover(Task&, RecoverInfo& info)
{
    HBPosition data;
    if (!GetDataPos(data, HBKey<2>(), false)) return false;
    const bool repaired = RepairModCount(data, info);
    data.Disassociate();
    Release();
    if (repaired) ++info.fRepairedCount;
    return repaired;
}

bool DBCatalogMember::DoRecover(Task&, RecoverInfo& info)
{
    if (fCatalog == nullptr) return false;
    bool repaired = false;
    HBKey<255> catalogPath;
    fCatalog->GetCatalogKeyPath(catalogPath);
    if (catalogPath != KRelationCatalog) {
        // Account names never reach the log.
        const bool hidden = catalogPath == KUserAccounts || catalogPath == KAuthFiles;
        info.Log(53, 0, {fCatalog->GetCatalogName(), hidden ? DBResource::GetResourceString(129, 55, 1) : GetName(),
                         KeyText(fKey)});
    }
    {
        HBPosition node;
        if (SetupNodePos(node, HBKey<2>())) {
            if (RepairModCount(node, info)) {
                repaired = true;
                fTouched = true;
            }
            node.Disassociate();
            Release();
        }
    }
    const uint64_t state = GetFolderState();
    if ((state & DBCatalog::kFolderHeader) && (state & DBCatalog::kFolderEnd)) {
        SetFolderState(GetName() == FolderEndName ? state & ~DBCatalog::kFolderHeader : state & ~DBCatalog::kFolderEnd);
        repaired = true;
    }
    if ((GetFolderState() & DBCatalog::kFolderEnd) && GetName().empty()) {
        SetMemberData(KName, FolderEndName);
        repaired = true;
    }
    if (GetMemberFlags() & DBCatalog::kMemberCheckedOut) {
        SetMemberFlags(GetMemberFlags() & ~DBCatalog::kMemberCheckedOut);
        repaired = true;
    }
    if (repaired) ++info.fRepairedCount;
    return repaired;
}

bool DBCatalogMember::RecoverName(RecoverInfo&, M_DBNameList* names)
{
    if (!GetName().empty()) return false;
    unistring name = DBResource::GetResourceString(129, 104, 1);
    if (SetName(name) == kErrNameTaken) {
        DBCatalogUniqueName unique(static_cast<uint16_t>(kMaxNameLen), names, nullptr);
        unique.MakeName(name, false, false);
        SetName(name);
    }
    return true;
}

} // namespace Vireo
