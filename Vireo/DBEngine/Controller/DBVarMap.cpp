// Variable maps and the file user's variables: names, storage, path expansion and hibernation.
#include "Vireo/DBEngine/Controller/DBVarMap.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstring>

namespace Vireo {

namespace {

constexpr char16_t kRepetitionSeparator = u'\\';
constexpr unsigned kMaxTempKeyLength = 31;

unistring TextOf(const DBData& value)
{
    unistring units;
    const TextBuffer& buffer = value.GetAsText().GetBuffer();
    buffer.Get(units, 0, buffer.GetLength());
    return units;
}

} // namespace

bool DBVarMap::VarLessThan::operator()(const unistring& a, const unistring& b) const
{
    return a.CaseInsensitiveCompare(b) < 0;
}

DBVarMap::~DBVarMap()
{
    ClearVariables();
}

DBVarMap::Holder<DBData> DBVarMap::GetVariableValue(const unistring& name) const
{
    std::unique_lock<Mutex> lock(fMutex);
    auto found = fMap.find(name);
    if (found == fMap.end()) return Holder<DBData>();
    return Holder<DBData>(found->second.get(), std::move(lock));
}

DBVarMap::Holder<const DBVarMap::Map> DBVarMap::GetVarMap() const
{
    return Holder<const Map>(&fMap, std::unique_lock<Mutex>(fMutex));
}

bool DBVarMap::SetVariableValue(const unistring& name, std::unique_ptr<DBData>& value, bool validate)
{
    return SetVariableValueImpl(name, value, validate, false);
}

bool DBVarMap::SetVariableValue(const unistring& name, Holder<DBData>& value, bool validate)
{
    const bool held = value.HoldsMutexOf(*this);
    DBData* object = value.get();
    if (object == nullptr) return false;
    if (held) {
        // The object already belongs to this map: it is stored (again) under the name.
        auto found = fMap.find(name);
        if (found != fMap.end() && found->second.get() == object) return true;
        return false;
    }
    auto copy = std::make_unique<DBData>(*object);
    return SetVariableValueImpl(name, copy, validate, false);
}

bool DBVarMap::SetVariableValueImpl(const unistring& name, std::unique_ptr<DBData>& value, bool validate, bool held)
{
    std::unique_lock<Mutex> lock(fMutex, std::defer_lock);
    if (!held) lock.lock();
    unistring key(name);
    if (validate && !ValidVariableName(key)) return false;
    if (value == nullptr) return false;
    (void)value->FullyLoadFromStream();
    fMap[key] = std::move(value);
    return true;
}

bool DBVarMap::DeleteVariable(const unistring& name)
{
    std::lock_guard<Mutex> hold(fMutex);
    return fMap.erase(name) != 0;
}

void DBVarMap::ClearVariables()
{
    Map gone;
    {
        std::lock_guard<Mutex> hold(fMutex);
        gone.swap(fMap);
    }
}

size_t DBVarMap::Count() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fMap.size();
}

bool DBVarMap::IsValidCalcName(const unistring& name)
{
    if (name.empty()) return false;
    if (name[0] >= u'0' && name[0] <= u'9') return false;
    static const std::u16string kReserved = u" \t\r\n+-*/^&=<>()[]{},;:\"$\\|!\u2260\u2264\u2265\u00B6";
    for (char16_t c : name) {
        if (kReserved.find(c) != std::u16string::npos) return false;
    }
    return true;
}

bool DBVarMap::ValidVariableName(unistring& name)
{
    if (name.size() < 2 || name[0] != u'$') return false;
    const size_t prefix = name[1] == u'$' ? 2 : 1;
    const unistring rest = name.substr(prefix);
    if (IsValidCalcName(rest)) return true;
    const size_t open = name.find(u'[');
    if (open == unistring::npos || open <= prefix || name.back() != u']' || open + 2 >= name.size()) return false;
    const unistring base = name.substr(prefix, open - prefix);
    const unistring index = name.substr(open + 1, name.size() - open - 2);
    if (!IsValidCalcName(base) || index.empty()) return false;
    for (char16_t c : index) {
        if (c < u'0' || c > u'9') return false;
    }
    unistring rewritten(name.substr(0, prefix));
    rewritten += base;
    if (index.size() > 1 || index != unistring(u"1")) {
        rewritten.push_back(kRepetitionSeparator);
        rewritten += index;
    }
    name = rewritten;
    return true;
}

// ---- File user ----

void DBFileUser::ExpandVariables(UniversalPathList& paths)
{
    unistring text;
    UniversalPathListToUnistring(paths, text, unistring(u"\r"));
    size_t start = 0;
    bool replaced = false;
    while (start < text.size()) {
        const size_t dollar = text.find(u'$', start);
        if (dollar == unistring::npos) break;
        const bool atBoundary = dollar == 0 || text[dollar - 1] == u'\r' || text[dollar - 1] == u'/' ||
                                text[dollar - 1] == u':';
        if (!atBoundary) {
            ++start;
            continue;
        }
        size_t end = text.find_first_of(u"/:\r", dollar);
        if (end == unistring::npos) end = text.size();
        const unistring name = text.substr(dollar, end - dollar);
        if (name.size() < 2) {
            start += name.size();
            continue;
        }
        DBVarMap* map = name.size() >= 3 && name[1] == u'$' ? GetGlobalVars() : GetScopedVars();
        unistring value;
        bool found = false;
        if (map != nullptr) {
            auto held = map->GetVariableValue(name);
            if (held) {
                value = TextOf(*held);
                found = true;
            }
        }
        if (found) {
            text.replace(dollar, name.size(), value);
            start += value.size();
            replaced = true;
        } else {
            start += name.size();
        }
    }
    if (replaced) {
        UniversalPathList expanded;
        if (UnistringToUniversalPathList(text, expanded, unistring(u"\r"))) paths.swap(expanded);
    }
}

DBVarMap* DBFileUser::GetGlobalVars()
{
    return &fGlobalVars;
}

DBVarMap* DBFileUser::GetScopedVars()
{
    return &fScopedVars;
}

void DBFileUser::StreamOutVarMap(SwapOStream& stream, DBFileUser& fileUser, const DBVarMap& map)
{
    HBFile* working = fileUser.GetTempFile();
    HBKey<> itemsPath;
    itemsPath.Concat(KHibernation, KItems);
    auto held = map.GetVarMap();
    for (const auto& entry : *held) {
        const DBData& value = *entry.second;
        HBFile::TempKey tempKey;
        if (working != nullptr) {
            working->GetNextTempKey(tempKey);
            HBPosition items(working, itemsPath);
            DBData copy(value);
            HBKey<3> unknown(KUnknown);
            (void)copy.Save(&fileUser, items, tempKey, value.GetDeclaredType(), unknown, nullptr);
        }
        stream.Put(entry.first);
        stream.Put(static_cast<uint8_t>(value.GetDeclaredType()));
        const unsigned length = tempKey.Length() <= kMaxTempKeyLength ? tempKey.Length() : 0;
        stream.Put(static_cast<uint8_t>(length));
        if (length != 0) {
            for (unsigned i = 0; i < length; ++i)
                stream.Put(static_cast<uint8_t>(tempKey.Bytes()[1 + i]));
        }
    }
    stream.Put(unistring());
}

void DBFileUser::StreamInVarMap(SwapIStream& stream, DBFileUser& fileUser, DBVarMap& map)
{
    HBFile* working = fileUser.GetTempFile();
    HBKey<> itemsPath;
    itemsPath.Concat(KHibernation, KItems);
    HBPosition items;
    if (working != nullptr) items = HBPosition(working, itemsPath);
    for (;;) {
        unistring name;
        stream.Get(name);
        if (stream.StreamFailed() || name.empty()) return;
        uint8_t type = 0;
        uint8_t length = 0;
        stream.Get(type);
        stream.Get(length);
        // The key's length is checked against its holder before any byte of it is read.
        if (stream.StreamFailed() || length > kMaxTempKeyLength) return;
        unsigned char raw[1 + kMaxTempKeyLength] = {};
        raw[0] = length;
        stream.Get(raw + 1, length);
        if (stream.StreamFailed()) return;
        auto value = std::make_unique<DBData>();
        if (working != nullptr && HBAbstractKey::IsValid(raw)) {
            HBKey<kMaxTempKeyLength> key(raw);
            HBKey<3> unknown(KUnknown);
            (void)value->Load(&fileUser, items, key, static_cast<DBDataType>(type), 65535, unknown);
        }
        (void)map.SetVariableValue(name, value, false);
    }
}

Error DBFileUser::SaveForHibernation(SwapOStream& stream)
{
    StreamOutVarMap(stream, *this, fGlobalVars);
    StreamOutVarMap(stream, *this, fScopedVars);
    return Error();
}

Error DBFileUser::RestoreFromHibernation(SwapIStream& stream)
{
    StreamInVarMap(stream, *this, fGlobalVars);
    StreamInVarMap(stream, *this, fScopedVars);
    return Error();
}

} // namespace Vireo
