#include "Vireo/DBEngine/Schema/DBFontCatalog.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace Vireo {

namespace {

// The family names of an entry's name, split at ",".
std::vector<unistring> SplitNames(const unistring& names)
{
    std::vector<unistring> parts;
    size_t start = 0;
    while (start <= names.size()) {
        size_t comma = names.find(u',', start);
        if (comma == unistring::npos) comma = names.size();
        parts.emplace_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

SystemFontID::CodeSet StoredCodeSet(DBFontEntry& entry)
{
    SystemFontID::CodeSet codeSet = SystemFontID::kCodeSetAny;
    return entry.GetCodeSet(codeSet) ? codeSet : SystemFontID::kCodeSetAny;
}

void Pause(uint32_t milliseconds)
{
    if (milliseconds != 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The pairs of the substitute table, read once per walk.
std::vector<std::pair<unistring, unistring>> ReadSubstituteTable()
{
    std::vector<std::pair<unistring, unistring>> pairs;
    const uint64_t count = DBResource::GetStringCount(DBFontCatalog::kSubstituteTable);
    for (uint64_t i = 1; i <= count; ++i) {
        pairs.emplace_back(DBResource::GetResourceString(DBFontCatalog::kSubstituteTable, i, 1),
                           DBResource::GetResourceString(DBFontCatalog::kSubstituteTable, i, 2));
    }
    return pairs;
}

} // namespace

SystemFontID FindSystemFont(const unistring& name, bool askPlatform)
{
    SystemFontManager* manager = SystemFontManager::sManager;
    if (manager == nullptr || name.empty()) return 0;
    return manager->GetFontByName(name, askPlatform, SystemFontID::kCodeSetAny);
}

// ---------------------------------------------------------------------------------------------
// DBFontCatalog

std::atomic<uint32_t> DBFontCatalog::sOpenRetryDelayMs{250};

DBFontCatalog::DBFontCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KFontList, kCatalogDownloadWhole), M_DBNameList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
}

DBFontCatalog::DBFontCatalog(const Stores& stores)
    : DBCatalog(stores, KFontList, kCatalogDownloadWhole), M_DBNameList(static_cast<DBCatalog&>(*this))
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
}

DBFontCatalog::~DBFontCatalog() = default;

bool DBFontCatalog::KeyToFontId(const HBAbstractKey& key, uint16_t& id)
{
    const unsigned char* bytes = key.Bytes();
    if (key.Length() != 3 || bytes[1] != 2) return false;
    id = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    return true;
}

bool DBFontCatalog::ValidateMemberKey(const HBAbstractKey& key) const
{
    uint16_t id = 0;
    return KeyToFontId(key, id);
}

DBCatalog::DBMemberIterator* DBFontCatalog::MakeIterator(OrderingID id)
{
    if (id == kOrderKey) return new DBKeyIterator<DBFontCatalog, DBFontEntry>(*this);
    return nullptr;
}

DBCatalogMember* DBFontCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBFontEntry(*this, key);
}

void DBFontCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KFontList;
}

Error DBFontCatalog::GenerateMemberKey(HBAbstractKey& key)
{
    if (!IsOpen()) return Error(kErrBadFontRequest);
    uint16_t claimed = 0;
    if (!key.IsEmpty() && !KeyToFontId(key, claimed)) return Error(kErrBadFontRequest);

    HBPosition data;
    if (!SetupNodePos(data, HBKey<4>(GetDataPosKey()))) return Error(kErrBadFontRequest);
    Error result;
    HBKey<16> stored;
    uint16_t last = 0;
    const bool hasLast =
        data.Get(HBKey<3>(KSerNum), stored, stored.Capacity()) == HBPosition::kValue && KeyToFontId(stored, last);
    if (key.IsEmpty()) {
        // Ids are never reused: past 65535 the catalog is full.
        const uint16_t next = hasLast ? static_cast<uint16_t>(last + 1) : 0;
        const HBInt16Key nextKey(next);
        if ((hasLast && last == 0xFFFF) || MemberExists(nextKey)) {
            result = Error(kErrBadFontRequest);
        } else {
            data.Put(HBKey<3>(KSerNum), nextKey);
            key = nextKey;
        }
    } else if (MemberExists(key)) {
        result = Error(kErrBadFontRequest);
    } else if (!hasLast || claimed > last) {
        data.Put(HBKey<3>(KSerNum), HBInt16Key(claimed));
    }
    if (!result) fTouched = true;
    data.Disassociate();
    Release();
    return result;
}

std::vector<uint16_t> DBFontCatalog::GetFontIds()
{
    std::vector<uint16_t> ids;
    DBKeyIterator<DBFontCatalog, DBFontEntry> it(*this);
    uint16_t id = 0;
    while (it.Next(1)) {
        if (KeyToFontId(it.GetCurrentKey(), id)) ids.push_back(id);
    }
    return ids;
}

bool DBFontCatalog::SearchForPostScriptName(const unistring& name, uint16_t& id)
{
    DBKeyIterator<DBFontCatalog, DBFontEntry> it(*this);
    while (it.Next(1)) {
        DBFontEntry* entry = it.Current();
        if (entry == nullptr) continue;
        if (entry->GetPostScriptName(true).CaseInsensitiveEqual(name)) {
            id = entry->GetFontId();
            return true;
        }
    }
    return false;
}

bool DBFontCatalog::SearchForNameAndCodeSet(const unistring& name, SystemFontID::CodeSet codeSet, uint16_t& id)
{
    HBKey<16> firstKey;
    if (!GetKeyByName(name, firstKey, true, false)) return false;
    uint16_t firstId = 0;
    if (!KeyToFontId(firstKey, firstId)) return false;

    // From the first entry of the name, along the name order while the names stay the same.
    DBNameIterator<DBFontCatalog, DBFontEntry> it(*this);
    bool reached = false;
    while (it.Next(1)) {
        if (!reached) {
            if (it.GetCurrentKey() != firstKey) continue;
            reached = true;
        }
        DBFontEntry* entry = it.Current();
        if (entry == nullptr) break;
        if (!entry->GetName().CaseInsensitiveEqual(name)) break;
        if (StoredCodeSet(*entry) == codeSet) {
            id = entry->GetFontId();
            return true;
        }
    }
    id = firstId;
    return true;
}

bool DBFontCatalog::SearchForBestMatch(const unistring& name, SystemFontID::CodeSet codeSet, uint16_t& id,
                                       bool create)
{
    if (SearchForPostScriptName(name, id)) return true;

    const SystemFontID system = FindSystemFont(name, false);
    unistring systemPostScript;
    if (system != 0) {
        systemPostScript = system.GetPostScriptName();
        if (!systemPostScript.CaseInsensitiveEqual(name) && SearchForPostScriptName(systemPostScript, id))
            return true;
        if (create) {
            DBFontEntry entry(*this, HBKey<3>(KUnknown));
            if (!entry.CreateNewPostScriptEntry(systemPostScript, system.GetFamilyName())) {
                id = entry.GetFontId();
                return true;
            }
        }
    }

    if (SearchForNameAndCodeSet(name, codeSet, id)) return true;
    if (!create) return false;
    DBFontEntry entry(*this, HBKey<3>(KUnknown));
    if (entry.CreateNewXPALEntry(name, codeSet)) return false;
    id = entry.GetFontId();
    return true;
}

void DBFontCatalog::RecursiveGetSubstituteNames(const unistring& name, std::vector<unistring>& names)
{
    const std::vector<std::pair<unistring, unistring>> table = ReadSubstituteTable();
    // Depth first with an explicit stack: each level remembers the name it walks and the next
    // row to look at. A name already listed is never walked again, so a cycle ends where it
    // closes and the stack never holds more levels than the table has rows.
    std::vector<std::pair<unistring, size_t>> stack;
    stack.emplace_back(name, 0);
    while (!stack.empty()) {
        auto& [walked, row] = stack.back();
        while (row < table.size() && !(!table[row].first.empty() && table[row].first.CaseInsensitiveEqual(walked) &&
                                       !table[row].second.empty() &&
                                       std::find(names.begin(), names.end(), table[row].second) == names.end()))
            ++row;
        if (row == table.size()) {
            stack.pop_back();
            continue;
        }
        const unistring& substitute = table[row].second;
        ++row;
        names.push_back(substitute);
        stack.emplace_back(substitute, 0);
    }
}

void DBFontCatalog::GetSubstituteNames(const unistring& name, std::vector<unistring>& names)
{
    names.clear();
    RecursiveGetSubstituteNames(name, names);
}

// ---------------------------------------------------------------------------------------------
// DBFontEntry

DBFontEntry::DBFontEntry(DBFontCatalog& catalog, uint16_t id) : DBCatalogMember(catalog, HBInt16Key(id)) {}

DBFontEntry::DBFontEntry(DBFontCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

uint16_t DBFontEntry::GetFontId() const
{
    uint16_t id = 0;
    DBFontCatalog::KeyToFontId(GetKey(), id);
    return id;
}

Error DBFontEntry::SetName(const unistring& name)
{
    SetMemberData(KName, name);
    return Error();
}

Error DBFontEntry::Delete(InteractiveErrorHandler*)
{
    return Error(DBFontCatalog::kErrBadFontRequest);
}

Error DBFontEntry::DoCommitProcessing(InteractiveErrorHandler* handler)
{
    if (Error error = DBCatalogMember::DoCommitProcessing(handler)) return error;
    DBFontCatalog* catalog = GetFontCatalog();
    if (catalog == nullptr) return Error();
    const unistring name = GetName();
    const unistring postScript = GetPostScriptName(true);
    SystemFontID::CodeSet codeSet = 0;
    const bool hasCodeSet = GetCodeSet(codeSet);

    DBKeyIterator<DBFontCatalog, DBFontEntry> it(*catalog);
    while (it.Next(1)) {
        if (it.GetCurrentKey() == GetKey()) continue;
        DBFontEntry* other = it.Current();
        if (other == nullptr || other->GetName() != name) continue;
        SystemFontID::CodeSet otherCodeSet = 0;
        const bool otherHasCodeSet = other->GetCodeSet(otherCodeSet);
        if (otherHasCodeSet != hasCodeSet || (hasCodeSet && otherCodeSet != codeSet)) continue;
        if (other->GetPostScriptName(true) == postScript) return Error(DBFontCatalog::kErrDuplicateFont);
    }
    return Error();
}

bool DBFontEntry::GetCodeSet(SystemFontID::CodeSet& codeSet)
{
    HBKey<16> value;
    if (!GetMemberData(KStatus, value, value.Capacity())) return false;
    if (value.Length() != 2 || value.Bytes()[1] != 1) return false;
    codeSet = value.Bytes()[2];
    return true;
}

void DBFontEntry::SetCodeSet(SystemFontID::CodeSet codeSet)
{
    // One byte holds every code set; anything wider is unknown.
    const unsigned char stored = codeSet <= 0xFF ? static_cast<unsigned char>(codeSet) : SystemFontID::kCodeSetAny;
    SetMemberData(KStatus, HBKey<2>(stored));
}

unistring DBFontEntry::GetPostScriptName(bool compose)
{
    unistring postScript = GetMemberData(KDescription);
    if (!postScript.empty() || !compose) return postScript;
    bool first = true;
    for (const unistring& family : SplitNames(GetName())) {
        if (!first) postScript += u',';
        first = false;
        const SystemFontID system = FindSystemFont(family, false);
        postScript += system != 0 ? system.GetPostScriptName() : family;
    }
    return postScript;
}

Error DBFontEntry::CreateNewPostScriptEntry(const unistring& postScriptName, const unistring& familyName)
{
    unistring family = familyName.empty() ? postScriptName : familyName;
    unistring postScript = postScriptName;
    if (const SystemFontID system = FindSystemFont(postScriptName, false); system != 0) {
        family = system.GetFamilyName();
        postScript = system.GetPostScriptName();
    }
    return InternalCreateNewEntry(family, postScript, SystemFontID::kCodeSetAny);
}

Error DBFontEntry::CreateNewXPALEntry(const unistring& name, SystemFontID::CodeSet codeSet)
{
    unistring family = name;
    unistring postScript;
    if (const SystemFontID system = FindSystemFont(name, false); system != 0) {
        const SystemFontID::CodeSet systemCodeSet = system.GetCodeSet();
        if (codeSet == SystemFontID::kCodeSetAny || systemCodeSet == SystemFontID::kCodeSetAny ||
            systemCodeSet == codeSet) {
            family = system.GetFamilyName();
            postScript = system.GetPostScriptName();
            codeSet = systemCodeSet;
        }
    }
    return InternalCreateNewEntry(family, postScript, codeSet);
}

Error DBFontEntry::InternalCreateNewEntry(const unistring& family, const unistring& postScript,
                                          SystemFontID::CodeSet codeSet)
{
    DBFontCatalog* catalog = GetFontCatalog();
    if (catalog == nullptr) return Error(DBCatalog::kErrDataMissing);
    bool opened = false;
    if (!catalog->IsOpen()) {
        Error error;
        for (int attempt = 0; attempt < DBFontCatalog::kOpenAttempts; ++attempt) {
            if (attempt > 0) Pause(DBFontCatalog::sOpenRetryDelayMs.load(std::memory_order_relaxed));
            error = catalog->Open(false);
            if (!error) break;
        }
        if (error) return error;
        opened = true;
    }
    Error error = Create(nullptr);
    if (!error) {
        SetCodeSet(codeSet);
        if (!postScript.empty()) SetMemberData(KDescription, postScript);
        SetName(family);
        // Commit aborts the entry when it fails.
        error = Commit(true, nullptr);
    }
    if (opened) {
        if (error)
            catalog->Abort();
        else
            error = catalog->Commit(true, nullptr);
    }
    return error;
}

} // namespace Vireo
