// Member orderings: the name list, the custom order and the digest index.
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/International.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/UnicodeChar.h"

#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Vireo {

namespace {

const International& CatalogCollation()
{
    // Made on first use and kept: keys are built on every name change and lookup.
    static const Locale* const sLocale = new Locale(Locale::kType_Catalog);
    return sLocale->GetInternational();
}

// The member key's code as a length-prefixed string (its sub-key), for ConjoinData.
const unsigned char* SerialCode(const HBAbstractKey& memberKey)
{
    return memberKey.Bytes() + 1;
}

bool IsPlainSubKey(const HBAbstractKey& key)
{
    const unsigned char* b = key.Bytes();
    return b[0] >= 1 && b[1] + 1u == b[0];
}

uint32_t PositionOf(const HBAbstractKey& entry)
{
    const unsigned char* b = entry.Bytes();
    if (b[0] != 5 || b[1] != 4) return 0;
    return (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
}

HBKey<255> Extended(const HBAbstractKey& nameKey, const HBAbstractKey& memberKey)
{
    HBKey<255> entry(nameKey);
    if (IsPlainSubKey(memberKey)) entry.ConjoinData(SerialCode(memberKey));
    return entry;
}

// The member keys of a position's children, in order.
void ChildKeys(HBPosition& position, std::vector<HBKey<255>>& keys)
{
    position.GetBegin();
    HBKey<255> key;
    BlobProxy nothing;
    while (position.GetNext(key, nothing) != HBPosition::kAbsent) keys.push_back(key);
}

// The sequence of per-grapheme collation keys of a text, ignorable graphemes left out.
std::vector<std::string> GraphemeKeys(const unistring& text)
{
    std::vector<std::string> keys;
    const char16_t* begin = text.data();
    const char16_t* end = begin + text.size();
    while (begin != end) {
        const char16_t* next = Unicode::NextGrapheme(begin, end);
        uint8_t key[KeyBuilder::kMaxKeyLength];
        uint8_t length = KeyBuilder::kMaxKeyLength;
        MakeKey(CatalogCollation(), key, length, begin, static_cast<uint32_t>(next - begin), false, 0);
        if (length > 0) keys.emplace_back(reinterpret_cast<const char*>(key), length);
        begin = next;
    }
    return keys;
}

} // namespace

DBMemberOrdering::~DBMemberOrdering() = default;

bool DBMemberOrdering::GetListPos(HBPosition& position, bool create)
{
    if (!fCatalog.GetDataPos(position, GetOrderedListKey(), create && fCatalog.IsOpen())) return false;
    // The hold is given back at once; the position stays anchored on the list.
    fCatalog.Release();
    return true;
}

bool DBMemberOrdering::FindOrderedKey(const HBAbstractKey& memberKey, HBAbstractKey& entryKey)
{
    entryKey.Clear();
    HBPosition list;
    if (!GetListPos(list, false)) return false;
    list.GetBegin();
    HBKey<255> entry, value;
    while (list.GetNext(entry, value, 9) != HBPosition::kAbsent) {
        if (value == memberKey) {
            entryKey = entry;
            return true;
        }
    }
    return false;
}

void DBMemberOrdering::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info)
{
    (void)items;
    info.Log(96, 0, {fCatalog.GetCatalogName(), DBResource::GetResourceString(150, GetKindString(), 1)});
    HBPosition data;
    if (!fCatalog.GetDataPos(data, HBKey<2>(), true)) return;
    data.Delete(GetOrderedListKey());
    data.PutNode(GetOrderedListKey());
    data.Disassociate();
    fCatalog.Release();
    std::unique_ptr<DBCatalog::DBMemberIterator> iterator(fCatalog.MakeIterator(DBCatalog::kOrderKey));
    if (!iterator) return;
    int64_t done = 0;
    while (iterator->Next(1)) {
        if (!task.Continue(++done)) break;
        DBCatalogMember* member = iterator->GetCurrentMember();
        if (member != nullptr) Update(*member, false, &info);
    }
}

// ---------------------------------------------------------------------------------------------
// Name list

const HBAbstractKey& M_DBNameList::GetOrderedListKey() const
{
    return KNameList;
}

void M_DBNameList::MakeNameKey(const unistring& name, HBAbstractKey& key)
{
    // The same bytes as HBAbstractKey::SetTextKeyValue(name, 4, 210), on a collation kept at hand.
    uint8_t sortKey[256];
    uint8_t room = static_cast<uint8_t>(std::min(kNameKeyRoom, key.Capacity()) - 2);
    if (!name.empty())
        MakeKey(CatalogCollation(), sortKey, room, name.data(), static_cast<uint32_t>(name.size()), false, 0);
    else
        room = 0;
    if (room == 0)
        key = KBegin;
    else
        key.Set(sortKey, room);
}

bool M_DBNameList::SameName(const unistring& a, const unistring& b)
{
    uint8_t keyA[KeyBuilder::kMaxKeyLength], keyB[KeyBuilder::kMaxKeyLength];
    uint8_t lengthA = KeyBuilder::kMaxKeyLength, lengthB = KeyBuilder::kMaxKeyLength;
    const bool wholeA = MakeKey(CatalogCollation(), keyA, lengthA, a.data(), static_cast<uint32_t>(a.size()), false, 0);
    const bool wholeB = MakeKey(CatalogCollation(), keyB, lengthB, b.data(), static_cast<uint32_t>(b.size()), false, 0);
    if (wholeA && wholeB) return lengthA == lengthB && std::memcmp(keyA, keyB, lengthA) == 0;
    // Keys too long for one sort key: compared grapheme by grapheme under the same collation.
    return GraphemeKeys(a) == GraphemeKeys(b);
}

bool M_DBNameList::FindEntry(DBCatalogMember& member, HBPosition& list, HBAbstractKey& entry)
{
    const HBAbstractKey& memberKey = member.GetKey();
    // The entry is normally that of the committed name: looked up directly.
    HBKey<255> old;
    MakeNameKey(member.GetCommittedName(), old);
    for (int pass = 0; pass < 2; ++pass) {
        HBKey<255> candidate = pass == 0 ? HBKey<255>(old) : Extended(old, memberKey);
        HBKey<255> value;
        if (list.Get(candidate, value, 9) == HBPosition::kValue && value == memberKey) {
            entry = candidate;
            return true;
        }
    }
    return FindOrderedKey(memberKey, entry);
}

bool M_DBNameList::Update(DBCatalogMember& member, bool deleting, RecoverInfo* info)
{
    HBPosition list;
    if (!GetListPos(list, true)) return false;
    const HBAbstractKey& memberKey = member.GetKey();
    HBKey<255> k;
    unistring name;
    if (!deleting) {
        name = member.GetName();
        MakeNameKey(name, k);
    }
    const HBKey<255> e = k.IsEmpty() ? HBKey<255>(memberKey) : Extended(k, memberKey);
    bool changed = false;
    HBKey<255> o;
    // A new member has no entry yet; a rebuilt list has none either.
    if (!member.IsNew() && info == nullptr && FindEntry(member, list, o)) {
        if (o != k && o != e) {
            list.Delete(o);
            changed = true;
        } else {
            return false;
        }
    }
    if (!deleting) {
        HBKey<255> entry(k);
        if (list.Get(k) != HBPosition::kAbsent) {
            entry = e;
            if (info != nullptr && (fCatalog.GetFlags() & DBCatalog::kCatalogLogDuplicates)) info->Log(62, 0, {name});
        }
        list.Put(entry, memberKey);
        changed = true;
    }
    if (changed) fCatalog.SetTouched();
    return changed;
}

bool M_DBNameList::GetKeyByName(const unistring& name, HBAbstractKey& memberKey, bool ignoreAccess,
                                bool skipFolders)
{
    memberKey = KUnknown;
    HBPosition list;
    if (!GetListPos(list, false)) return false;
    HBKey<255> k;
    MakeNameKey(name, k);
    std::unique_ptr<DBCatalogMember> reader;
    auto accept = [&](const HBAbstractKey& candidate) {
        if (skipFolders && (fCatalog.GetFolderState(candidate) & DBCatalog::kFolderHeader)) return false;
        if (!ignoreAccess && !fCatalog.HasAccessToMember(candidate)) return false;
        // Name keys are cut to 208 bytes: the whole names decide.
        if (!reader) reader.reset(fCatalog.MakeMember(candidate));
        if (!reader) return false;
        reader->SetKey(candidate);
        return SameName(reader->GetName(), name);
    };
    HBKey<255> value;
    if (list.Get(k, value, 9) == HBPosition::kValue && accept(value)) {
        memberKey = value;
        return true;
    }
    // The later members of the name follow the plain entry; walk them from the first key above k.
    std::vector<std::pair<HBKey<255>, HBKey<255>>> group;
    {
        HBPosition walk(list);
        walk.GetBegin();
        HBKey<255> entry;
        // Seek: the first entry at or after k.
        if (walk.Get(k) == HBPosition::kAbsent) {
            walk.GetBegin();
            while (walk.GetNext(entry, value, 9) != HBPosition::kAbsent) {
                if (entry.Compare(k) > 0) {
                    group.emplace_back(entry, value);
                    break;
                }
            }
        }
        while (walk.GetNext(entry, value, 9) != HBPosition::kAbsent) {
            if (entry.Length() <= k.Length()) break;
            group.emplace_back(entry, value);
        }
    }
    for (auto& [entry, candidate] : group) {
        if (entry.Length() <= k.Length()) break;
        const bool exact = entry == Extended(k, candidate);
        if (!exact && !Version12v2HackKeyCompare(k.Bytes(), entry.Bytes(), candidate.Bytes()))
            break;
        if (accept(candidate)) {
            memberKey = candidate;
            return true;
        }
    }
    return false;
}

bool M_DBNameList::IsNameUnique(const unistring& name, const HBAbstractKey& ownKey)
{
    HBKey<255> found;
    if (!GetKeyByName(name, found, true, false)) return true;
    return found == ownKey;
}

// ---------------------------------------------------------------------------------------------
// Custom order

const HBAbstractKey& M_DBCustomList::GetOrderedListKey() const
{
    return KCustomList;
}

uint32_t M_DBCustomList::GetLastPosition()
{
    HBPosition list;
    if (!GetListPos(list, false)) return 0;
    list.GetEnd();
    HBKey<255> entry, value;
    while (list.GetPrev(entry, value, 9) != HBPosition::kAbsent) {
        if (entry.Length() == 5 && entry.Bytes()[1] == 4) return PositionOf(entry);
    }
    return 0;
}

bool M_DBCustomList::Update(DBCatalogMember& member, bool deleting, RecoverInfo* info)
{
    const HBAbstractKey& memberKey = member.GetKey();
    HBKey<255> entry;
    // A member already listed stays where it is: only a deletion, a new member or a rebuild has
    // to look its entry up.
    bool found = false;
    if (deleting || info != nullptr || !member.IsNew()) {
        if (!deleting && info == nullptr) return false;
        found = FindOrderedKey(memberKey, entry);
    }
    HBPosition list;
    if (!GetListPos(list, true)) return false;
    if (found && deleting) {
        uint32_t position = PositionOf(entry);
        list.Delete(entry);
        for (;;) {
            HBKey<255> value;
            HBInt32Key next(position + 1);
            if (list.Get(next, value, 9) != HBPosition::kValue) break;
            list.Put(HBInt32Key(position), value);
            list.Delete(next);
            ++position;
        }
        fCatalog.SetTouched();
        return true;
    }
    if (!found && !deleting) {
        const uint32_t position = GetLastPosition() + 1;
        list.Put(HBInt32Key(position), memberKey);
        if (member.IsNew() && fInsertionOffset < 0) ShiftItemPosition(position, fInsertionOffset);
        fCatalog.SetTouched();
        return true;
    }
    return false;
}

void M_DBCustomList::ShiftItemPosition(uint32_t position, int32_t delta)
{
    if (delta == 0) return;
    HBPosition list;
    if (!GetListPos(list, true)) return;
    HBKey<255> moving;
    if (list.Get(HBInt32Key(position), moving, 9) != HBPosition::kValue) return;
    const int32_t step = delta > 0 ? 1 : -1;
    int64_t place = position;
    const uint32_t count = static_cast<uint32_t>(delta > 0 ? delta : -static_cast<int64_t>(delta));
    for (uint32_t i = 1; i <= count; ++i) {
        const int64_t from = static_cast<int64_t>(position) + step * static_cast<int64_t>(i);
        if (from < 1 || from > UINT32_MAX) break;
        HBKey<255> value;
        if (list.Get(HBInt32Key(static_cast<uint32_t>(from)), value, 9) != HBPosition::kValue) break;
        list.Put(HBInt32Key(static_cast<uint32_t>(from - step)), value);
        place = from;
    }
    list.Put(HBInt32Key(static_cast<uint32_t>(place)), moving);
    fCatalog.SetTouched();
}

void M_DBCustomList::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info)
{
    info.Log(96, 0, {fCatalog.GetCatalogName(), DBResource::GetResourceString(150, 1, 1)});
    if (!MixInRecover_RemoveMissing(task, items)) return;
    if (!MixInRecover_Pack(task)) return;
    MixInRecover_AddMissing(task);
}

bool M_DBCustomList::MixInRecover_RemoveMissing(Task& task, HBPosition& items)
{
    HBPosition list;
    if (!GetListPos(list, true)) return true;
    std::vector<HBKey<255>> entries;
    ChildKeys(list, entries);
    int64_t done = 0;
    for (const HBKey<255>& entry : entries) {
        if (!task.Continue(++done)) return false;
        HBKey<255> value;
        const bool positionKey = entry.Length() == 5 && entry.Bytes()[1] == 4;
        const bool valid = positionKey && list.Get(entry, value, 9) == HBPosition::kValue &&
                           fCatalog.ValidateMemberKey(value) && items.Get(value) != HBPosition::kAbsent;
        if (!valid) list.Delete(entry);
    }
    return true;
}

bool M_DBCustomList::MixInRecover_Pack(Task& task)
{
    HBPosition list;
    if (!GetListPos(list, true)) return true;
    std::vector<HBKey<255>> entries;
    ChildKeys(list, entries);
    std::vector<HBKey<255>> values;
    for (const HBKey<255>& entry : entries) {
        HBKey<255> value;
        list.Get(entry, value, 9);
        values.push_back(value);
    }
    if (!task.Continue(0)) return false;
    list.DeleteBelow();
    uint32_t position = 0;
    for (const HBKey<255>& value : values) list.Put(HBInt32Key(++position), value);
    return true;
}

bool M_DBCustomList::MixInRecover_AddMissing(Task& task)
{
    HBPosition list;
    if (!GetListPos(list, true)) return true;
    std::unordered_set<HBKey<255>, HBAbstractKeyHash> listed;
    {
        std::vector<HBKey<255>> entries;
        ChildKeys(list, entries);
        for (const HBKey<255>& entry : entries) {
            HBKey<255> value;
            if (list.Get(entry, value, 9) == HBPosition::kValue) listed.insert(value);
        }
    }
    std::unique_ptr<DBCatalog::DBMemberIterator> iterator(fCatalog.MakeIterator(DBCatalog::kOrderKey));
    if (!iterator) return true;
    uint32_t last = GetLastPosition();
    int64_t done = 0;
    while (iterator->Next(1)) {
        if (!task.Continue(++done)) return false;
        const HBAbstractKey& key = iterator->GetCurrentKey();
        if (listed.count(HBKey<255>(key)) != 0) continue;
        list.Put(HBInt32Key(++last), key);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Digest index

const HBAbstractKey& M_DBCrcIndex::GetOrderedListKey() const
{
    return KGlobal;
}

bool M_DBCrcIndex::Update(DBCatalogMember& member, bool deleting, RecoverInfo* info)
{
    (void)info;
    HBPosition list;
    if (!GetListPos(list, true)) return false;
    const HBAbstractKey& memberKey = member.GetKey();
    bool changed = false;
    if (!member.IsNew()) {
        std::vector<HBKey<255>> digests;
        ChildKeys(list, digests);
        for (const HBKey<255>& digest : digests) {
            HBPosition node;
            if (node.GetAnchor(list, digest) == HBPosition::kAbsent) continue;
            if (node.Get(memberKey) == HBPosition::kAbsent) continue;
            node.Delete(memberKey);
            node.GetBegin();
            HBKey<255> other;
            BlobProxy nothing;
            if (node.GetNext(other, nothing) == HBPosition::kAbsent) list.Delete(digest);
            changed = true;
            break;
        }
    }
    if (!deleting) {
        CRC crc;
        if (!member.GetCRC(crc)) {
            HBKey<255> entry;
            entry.Set(crc.GetBytes(), 16);
            entry.Append(memberKey);
            list.Put(entry, nullptr, 0);
            changed = true;
        }
    }
    if (changed) fCatalog.SetTouched();
    return changed;
}

void M_DBCrcIndex::FindByCRC(const CRC& crc, std::vector<HBKey<16>>& memberKeys)
{
    memberKeys.clear();
    HBPosition list;
    if (!GetListPos(list, false)) return;
    HBKey<255> digest;
    digest.Set(crc.GetBytes(), 16);
    HBPosition node;
    if (node.GetAnchor(list, digest) == HBPosition::kAbsent) return;
    std::vector<HBKey<255>> keys;
    ChildKeys(node, keys);
    for (const HBKey<255>& key : keys) memberKeys.emplace_back(key);
}

} // namespace Vireo
