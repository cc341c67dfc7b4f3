// The process-wide name tables of the calculation vocabulary, the plug-in registry, the
// per-file custom-function tables and the name rules (IsIdentifierChar, IsValidName, quoting).
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/UnicodeChar.h"

#include <atomic>
#include <mutex>

namespace Vireo {

DBStrMap<unsigned short>* gFunctionPrototypes = nullptr;
DBStrMap<unsigned short>* gFunctionNames = nullptr;
DBStrMap<unsigned short>* gZeroArgFunctionNames = nullptr;
DBStrMap<unsigned short>* gGetParameterNames = nullptr;
DBStrMap<DBPluginOpcode>* gPluginNames = nullptr;
DBStrMap<DBPluginOpcode>* gPluginPrototypes = nullptr;
DBStrMap<DBPluginOpcode>* gPluginDescriptions = nullptr;
DBStrMap<DBPluginOpcode>* gZeroArgPluginNames = nullptr;
DBStrMap<unsigned short>* gLocalizedGetParameterNames = nullptr;
DBStrMap<unsigned short>* gLocalizedFunctionNames = nullptr;
DBStrMap<DBPluginOpcode>* gLocalizedPluginNames = nullptr;
std::shared_mutex gPluginMapsMutex;
std::map<DBPluginOpcode, DBPluginEntryPoint> gPluginMap;
std::map<DBPluginOpcode, DBPluginArgumentSpec> gPluginSpecMap;

namespace {

// Setup may be reached from every scanner's constructor on any thread: the build runs once
// under the mutex and publishes through the flag, so readers never see half-built maps.
std::mutex sSetupMutex;
std::atomic<bool> sTablesBuilt{false};
std::vector<unistring> sWordOperatorNames;

using OpcodeMap = DBStrMap<unsigned short>;
using PluginMap = DBStrMap<DBPluginOpcode>;

OpcodeMap* NewOpcodeMap() { return new OpcodeMap(DBStrPair<unsigned short>{unistring(), kCalcTok_Error}); }
PluginMap* NewPluginMap() { return new PluginMap(DBStrPair<DBPluginOpcode>{}); }

void SetupGlobalFunctionTables(const unistring& name, uint16_t opcode, const unistring& prototype, bool localized)
{
    // The word operators are found by the zero-argument lookup whatever their class.
    if ((opcode >= kCalcFn_Not && opcode <= kCalcFn_Xor) || GetCalcArgClass(opcode) == kCalcArgs_None0)
        gZeroArgFunctionNames->Add(name, opcode);
    else
        gFunctionNames->Add(name, opcode);
    if (localized)
        gLocalizedFunctionNames->Add(name, opcode);
    if (!prototype.empty())
        gFunctionPrototypes->Add(prototype, opcode);
}

void LoadFunctionRow(uint16_t opcode, uint32_t table, uint16_t base, const unistring& english)
{
    const unistring name = DBResource::GetResourceString(table, opcode - base, 1);
    const unistring prototype = DBResource::GetResourceString(table, opcode - base, 2);
    SetupGlobalFunctionTables(name, opcode, prototype, true);
    if (!english.empty() && english != name)
        SetupGlobalFunctionTables(english, opcode, unistring(), false);
}

void LoadGetFunctionRow(uint16_t selector, const unistring& english)
{
    const unistring name = DBResource::GetResourceString(kGetSelectorTable, selector - 1000u, 1);
    gGetParameterNames->Add(name, selector);
    gLocalizedGetParameterNames->Add(name, selector);
    if (!english.empty() && english != name)
        gGetParameterNames->Add(english, selector);
}

template <class Map> void DeleteMap(Map*& map)
{
    delete map;
    map = nullptr;
}

} // namespace

void DBCalcScan::Setup()
{
    if (sTablesBuilt.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(sSetupMutex);
    if (gFunctionPrototypes != nullptr)
        return;
    gFunctionPrototypes = NewOpcodeMap();
    gFunctionNames = NewOpcodeMap();
    gZeroArgFunctionNames = NewOpcodeMap();
    gGetParameterNames = NewOpcodeMap();
    {
        std::unique_lock<std::shared_mutex> pluginLock(gPluginMapsMutex);
        gPluginNames = NewPluginMap();
        gPluginPrototypes = NewPluginMap();
        gPluginDescriptions = NewPluginMap();
        gZeroArgPluginNames = NewPluginMap();
    }
    gLocalizedGetParameterNames = NewOpcodeMap();
    gLocalizedFunctionNames = NewOpcodeMap();
    {
        std::unique_lock<std::shared_mutex> pluginLock(gPluginMapsMutex);
        gLocalizedPluginNames = NewPluginMap();
    }
    size_t count = 0;
    const DBCalcFunctionRow* rows = GetCalcFunctionRows(count);
    for (size_t i = 0; i < count; ++i)
        LoadFunctionRow(rows[i].fOpcode, rows[i].fTable, rows[i].fBase,
                        rows[i].fEnglish ? unistring(rows[i].fEnglish) : unistring());
    for (uint16_t selector = kCalcFn_FirstGetSelector; selector <= kCalcFn_LastGetSelector; ++selector) {
        const char16_t* english = GetCalcSelectorEnglishName(selector);
        LoadGetFunctionRow(selector, english ? unistring(english) : unistring());
    }
    sWordOperatorNames.clear();
    for (size_t i = 0; i < gZeroArgFunctionNames->Count(); ++i) {
        const DBStrPair<unsigned short>& entry = (*gZeroArgFunctionNames)[i];
        if (entry.fValue >= kCalcFn_Not && entry.fValue <= kCalcFn_Xor && !entry.fName.empty())
            sWordOperatorNames.push_back(entry.fName);
    }
    sTablesBuilt.store(true, std::memory_order_release);
}

const std::vector<unistring>& DBCalcScan::GetWordOperatorNames()
{
    return sWordOperatorNames;
}

void DBCalcScan::UnSetup()
{
    std::lock_guard<std::mutex> lock(sSetupMutex);
    if (gFunctionPrototypes == nullptr)
        return;
    sTablesBuilt.store(false, std::memory_order_release);
    sWordOperatorNames.clear();
    DeleteMap(gFunctionPrototypes);
    DeleteMap(gFunctionNames);
    DeleteMap(gZeroArgFunctionNames);
    DeleteMap(gGetParameterNames);
    std::unique_lock<std::shared_mutex> pluginLock(gPluginMapsMutex);
    DeleteMap(gPluginNames);
    DeleteMap(gPluginPrototypes);
    DeleteMap(gPluginDescriptions);
    DeleteMap(gZeroArgPluginNames);
    DeleteMap(gLocalizedGetParameterNames);
    DeleteMap(gLocalizedFunctionNames);
    DeleteMap(gLocalizedPluginNames);
    gPluginMap.clear();
    gPluginSpecMap.clear();
}

bool DBCalcScan::IsSetUp()
{
    return sTablesBuilt.load(std::memory_order_acquire);
}

bool DBCalcScan::IsRegisteredExternalFunction(QuadChar pluginId, int16_t functionId)
{
    std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
    return gPluginMap.find(DBPluginOpcode(pluginId, functionId)) != gPluginMap.end();
}

void DBCalcScan::RegisterExternalFunction(const DBPluginOpcode& opcode, const unistring& name,
                                          const unistring& prototype, const unistring& description,
                                          bool withParens, bool builtIn, DBPluginEntryPoint entry,
                                          DBPluginArgumentSpec spec)
{
    Setup();
    std::unique_lock<std::shared_mutex> lock(gPluginMapsMutex);
    if (gPluginNames == nullptr)
        return;
    (withParens ? gPluginNames : gZeroArgPluginNames)->Add(name, opcode);
    if (builtIn)
        gLocalizedPluginNames->Add(name, opcode);
    if (!prototype.empty())
        gPluginPrototypes->Add(prototype, opcode);
    if (!description.empty())
        gPluginDescriptions->Add(description, opcode);
    gPluginMap[opcode] = entry;
    gPluginSpecMap[opcode] = spec;
}

void DBCalcScan::UnregisterExternalFunction(const DBPluginOpcode& opcode)
{
    std::unique_lock<std::shared_mutex> lock(gPluginMapsMutex);
    gPluginMap.erase(opcode);
    gPluginSpecMap.erase(opcode);
    for (PluginMap* map : {gPluginNames, gZeroArgPluginNames, gLocalizedPluginNames, gPluginPrototypes,
                           gPluginDescriptions})
        if (map != nullptr)
            while (map->Remove(opcode)) {
            }
}

bool DBCalcScan::GetExternalFunctionSpec(const DBPluginOpcode& opcode, DBPluginArgumentSpec& spec)
{
    std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
    auto it = gPluginSpecMap.find(opcode);
    if (it == gPluginSpecMap.end())
        return false;
    spec = it->second;
    return true;
}

DBPluginEntryPoint DBCalcScan::GetExternalFunctionEntry(const DBPluginOpcode& opcode)
{
    std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
    auto it = gPluginMap.find(opcode);
    return it == gPluginMap.end() ? nullptr : it->second;
}

unistring DBCalcScan::GetFunctionDisplayName(uint16_t opcode)
{
    return gLocalizedFunctionNames ? gLocalizedFunctionNames->FindByValue(opcode).fName : unistring();
}

unistring DBCalcScan::GetSelectorDisplayName(uint16_t selector)
{
    return gLocalizedGetParameterNames ? gLocalizedGetParameterNames->FindByValue(selector).fName : unistring();
}

unistring DBCalcScan::GetPluginDisplayName(const DBPluginOpcode& opcode)
{
    std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
    if (gPluginNames == nullptr)
        return unistring();
    if (opcode.fId == kBuiltInPluginA || opcode.fId == kBuiltInPluginB)
        return gLocalizedPluginNames->FindByValue(opcode).fName;
    unistring name = gPluginNames->FindByValue(opcode).fName;
    if (name.empty())
        name = gZeroArgPluginNames->FindByValue(opcode).fName;
    return name;
}

namespace {
template <class T> bool FindIn(const DBStrMap<T>* map, const unistring& name, T& value)
{
    uint32_t length = 0;
    return map != nullptr && map->FindExact(name, length, value, &DBCalcScan::IsIdentifierChar);
}
} // namespace

bool DBCalcScan::FindZeroArgFunction(const unistring& name, uint16_t& opcode)
{
    return FindIn(gZeroArgFunctionNames, name, opcode);
}

bool DBCalcScan::FindFunction(const unistring& name, uint16_t& opcode)
{
    return FindIn(gFunctionNames, name, opcode);
}

bool DBCalcScan::FindGetSelector(const unistring& name, uint16_t& selector)
{
    return FindIn(gGetParameterNames, name, selector);
}

bool DBCalcScan::FindFunctionPrototype(const unistring& prototype, uint16_t& opcode)
{
    return FindIn(gFunctionPrototypes, prototype, opcode);
}

bool DBCalcScan::IsBuiltinFunctionName(const unistring& name) const
{
    uint16_t opcode = 0;
    if (FindIn(gZeroArgFunctionNames, name, opcode) || FindIn(gGetParameterNames, name, opcode) ||
        FindIn(gFunctionNames, name, opcode))
        return true;
    std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
    DBPluginOpcode plugin;
    return FindIn(gZeroArgPluginNames, name, plugin) || FindIn(gPluginNames, name, plugin);
}

// ---- Custom functions ----

DBCalcParsingInfo::DBCalcParsingInfo()
    : fZeroArgFunctions(DBStrPair<Key>{}), fFunctions(DBStrPair<Key>{})
{
}

void DBCalcParsingInfo::Add(const unistring& name, const Key& key, uint16_t parameterCount)
{
    if (parameterCount == 0) {
        fZeroArgFunctions.Add(name, key);
    } else {
        fFunctions.Add(name, key);
        fParameterCounts[key] = parameterCount;
    }
}

void DBCalcParsingInfo::Remove(const Key& key)
{
    if (fZeroArgFunctions.Remove(key))
        return;
    fFunctions.Remove(key);
    fParameterCounts.erase(key);
}

uint16_t DBCalcParsingInfo::GetParameterCount(const Key& key) const
{
    auto it = fParameterCounts.find(key);
    return it == fParameterCounts.end() ? 0 : it->second;
}

void DBFunctionNameRemap::Add(const unistring& oldName, const Entry& entry)
{
    fEntries.emplace_back(oldName, entry);
}

const DBFunctionNameRemap::Entry* DBFunctionNameRemap::Find(const unistring& name) const
{
    for (const auto& [oldName, entry] : fEntries)
        if (oldName.CaseInsensitiveEqual(name))
            return &entry;
    return nullptr;
}

unistring DBFunctionNameRemap::RemapFunctionName(const unistring& name) const
{
    const Entry* entry = Find(name);
    return entry ? entry->fNewName : name;
}

HBSerialKey<5> DBFunctionNameRemap::GetFunctionKey(const unistring& name) const
{
    const Entry* entry = Find(name);
    if (entry)
        return entry->fKey;
    return HBSerialKey<5>(HBKey<5>(KUnknown));
}

uint16_t DBFunctionNameRemap::GetParameterCount(const unistring& name) const
{
    const Entry* entry = Find(name);
    return entry ? entry->fParameterCount : 0;
}

DBCalcNameSource::~DBCalcNameSource() = default;
void DBCalcNameSource::GetCalcParsingInfo(DBCalcParsingInfo&) {}
bool DBCalcNameSource::HasGlobalAccess() { return true; }
DBCalcNameTranslator::~DBCalcNameTranslator() = default;

// ---- Name rules ----

bool DBCalcScan::IsIdentifierChar(char16_t c)
{
    switch (Unicode::ConvertToASCII(c)) {
    case 0:
    case u'"':
    case u'$':
    case u'&':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'[':
    case u'\\':
    case u']':
    case u'^':
    case u'}':
    case kPilcrow:
    case 0x2260: // ≠
    case 0x2264: // ≤
    case 0x2265: // ≥
        return false;
    default:
        return true;
    }
}

bool DBCalcScan::IsValidName(const unistring& name, bool allowColon)
{
    if (name.empty())
        return false;
    const unsigned firstCategory = Unicode::GetCategory(name[0]);
    if (firstCategory == Unicode::kCat_DecimalDigit || firstCategory == Unicode::kCat_LetterNumber ||
        firstCategory == Unicode::kCat_OtherNumber || Unicode::ConvertToASCII(name[0]) == u'.')
        return false;
    if (IsCalcNameBreak(name[0]) || IsCalcNameBreak(name.back()))
        return false;
    for (size_t i = 0; i < name.size() && name[i] != 0; ++i) {
        if (!IsIdentifierChar(name[i]))
            return false;
        if (name[i] == u':') {
            if (!allowColon)
                return false;
            if (i + 1 < name.size() && name[i + 1] == u':')
                return false;
        }
    }
    return true;
}

void DBCalcScan::QuoteName(unistring& name)
{
    name.insert(0, u"${");
    name.push_back(u'}');
}

bool DBCalcScan::RemoveBrackets(unistring& name)
{
    if (name.size() < 3 || name[0] != u'$' || name[1] != u'{' || name.back() != u'}')
        return false;
    name = name.substr(2, name.size() - 3);
    return true;
}

} // namespace Vireo
