// The custom function catalog.
#include "Vireo/DBEngine/Schema/DBFunctionCatalog.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBHeldPosition.h"
#include "Vireo/DBEngine/Schema/DBSchemaServices.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"

#include <atomic>
#include <mutex>

namespace Vireo {

namespace {

// Room of the stored parameter count: 03 02 hi lo.
constexpr unsigned kArityRoom = 4;

} // namespace

// ---------------------------------------------------------------------------------------------
// DBFunction

DBFunction::DBFunction(DBFunctionCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBFunction::DBFunction(DBFileUser& fileUser, const HBAbstractKey& key) : DBFunction(*fileUser.GetFunctionCatalog(), key)
{
}

DBFunction::~DBFunction() = default;

DBFunctionCatalog* DBFunction::GetFunctionCatalog() const
{
    return static_cast<DBFunctionCatalog*>(GetCatalog());
}

QB_XML_Result* DBFunction::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBFunction::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

void DBFunction::ClearCachedData()
{
    DBCatalogMember::ClearCachedData();
}

uint16_t DBFunction::GetArity()
{
    HBKey<8> count;
    if (!GetMemberData(KArity, count, kArityRoom)) return 0;
    if (count.Length() != 3 || count.Bytes()[1] != 2) return 0;
    return static_cast<uint16_t>((count.Bytes()[2] << 8) | count.Bytes()[3]);
}

void DBFunction::SetArity(uint16_t count)
{
    if (count == 0) {
        SetMemberData(KArity, nullptr, 0);
        return;
    }
    const unsigned char raw[4] = {3, 2, static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    HBKey<4> key;
    key = raw;
    SetMemberData(KArity, key);
}

bool DBFunction::GetIsAvailableToUser()
{
    unsigned char byte = 1;
    uint32_t length = 0;
    if (!GetMemberData(KAvailable, &byte, length, 1)) return true;
    return !(length == 1 && byte == 0);
}

void DBFunction::SetIsAvailableToUser(bool available)
{
    if (available) {
        SetMemberData(KAvailable, nullptr, 0);
    } else {
        const unsigned char zero = 0;
        SetMemberData(KAvailable, &zero, 1);
    }
}

bool DBFunction::GetBody(std::string& body)
{
    body.clear();
    DBHeldPosition formula(*this);
    if (!formula.SetupData(KFunction, false)) return false;
    return formula->GetValue(KPolish, body) != HBPosition::kAbsent;
}

void DBFunction::SetBody(const std::string& body)
{
    if (!IsOpen()) return;
    DBHeldPosition formula(*this);
    if (!formula.SetupData(KFunction, true)) return;
    formula->Put(KPolish, body.data(), static_cast<unsigned>(body.size()));
    SetTouched();
}

Error DBFunction::ValidateName(const unistring& name)
{
    if (Error error = NameHasLeadingTrailingSpaces(name)) return error;
    Error result = BasicValidateName(name);
    if (result && result != kErrNameSpaces) return result;
    if (!DBSchemaServices::Get().IsUsableFunctionName(name)) return Error(kErrBadFunctionName);
    DBFunctionCatalog* catalog = GetFunctionCatalog();
    if (catalog != nullptr && !static_cast<M_DBNameList&>(*catalog).IsNameUnique(name, GetKey()))
        return Error(kErrNameTaken);
    return result;
}

Error DBFunction::SetName(const unistring& name)
{
    Error result = ValidateName(name);
    if (result && result != kErrNameSpaces) return result;
    if (Error error = DBCatalogMember::SetName(name); error && error != kErrNameSpaces) return error;
    return result;
}

Error DBFunction::DoDeleteProcessing(InteractiveErrorHandler*)
{
    if (DBFunctionCatalog* catalog = GetFunctionCatalog()) catalog->RemoveFromParsingInfo(GetKey());
    return Error();
}

bool DBFunction::DoRecover(Task& task, RecoverInfo& info)
{
    const uint32_t before = info.fRepairedCount;
    bool changed = DBCatalogMember::DoRecover(task, info);
    if (DBFunctionCatalog* catalog = GetFunctionCatalog()) changed = RecoverName(info, catalog) || changed;
    HBKey<255> path;
    GetKeyPath(path);
    path.Append(KFunction);
    changed = DBSchemaServices::Get().RecoverFormula(GetFileUser(), path) || changed;
    if (changed && info.fRepairedCount == before) ++info.fRepairedCount;
    return changed;
}

// ---------------------------------------------------------------------------------------------
// DBFunctionCatalog

DBFunctionCatalog::DBFunctionCatalog(const DBFileUser& fileUser, const Locale& locale)
    : DBCatalog(fileUser, KGlobalFunctions, kFunctionCatalogFlags), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), fLocale(locale)
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBFunctionCatalog::DBFunctionCatalog(const Stores& stores, const Locale& locale)
    : DBCatalog(stores, KGlobalFunctions, kFunctionCatalogFlags), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), fLocale(locale)
{
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBFunctionCatalog::~DBFunctionCatalog() = default;

QB_XML_Result* DBFunctionCatalog::SerializeToXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

QB_XML_Result* DBFunctionCatalog::DeserializeFromXML(QB_XML_Results&, QB_XML_Result*)
{
    return nullptr;
}

void DBFunctionCatalog::GetCatalogKeyPath(HBAbstractKey& path) const
{
    path = KGlobalFunctions;
}

DBCatalogMember* DBFunctionCatalog::MakeMember(const HBAbstractKey& key)
{
    return new DBFunction(*this, key);
}

DBCatalog::DBMemberIterator* DBFunctionCatalog::MakeIterator(OrderingID id)
{
    if (id == kOrderType || id == 5) id = fLastOrdering;
    switch (id) {
    case kOrderKey: fLastOrdering = id; return new DBKeyIterator<DBFunctionCatalog, DBFunction>(*this);
    case kOrderName: fLastOrdering = id; return new DBNameIterator<DBFunctionCatalog, DBFunction>(*this);
    case kOrderCustom: fLastOrdering = id; return new DBCustomOrderIterator<DBFunctionCatalog, DBFunction>(*this);
    default: return nullptr;
    }
}

void DBFunctionCatalog::ClearCachedData()
{
    std::atomic_store(&fParsingInfo, std::shared_ptr<ParsingInfo>());
    DBCatalog::ClearCachedData();
}

void DBFunctionCatalog::ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member)
{
    std::atomic_store(&fParsingInfo, std::shared_ptr<ParsingInfo>());
    DBCatalog::ClearCachedData(key, member);
}

DBFunctionCatalog::ParsingInfo DBFunctionCatalog::GetCalcParsingInfo()
{
    if (std::shared_ptr<ParsingInfo> cached = std::atomic_load(&fParsingInfo)) return *cached;
    std::lock_guard<Mutex> guard(fParsingInfoMutex);
    std::shared_ptr<ParsingInfo> cached = std::atomic_load(&fParsingInfo);
    if (!cached) {
        cached = std::make_shared<ParsingInfo>();
        const bool fullAccess = HasGlobalAccess();
        DBKeyIterator<DBFunctionCatalog, DBFunction> it(*this);
        while (it.Next(1)) {
            DBFunction* function = it.Current();
            if (function == nullptr) continue;
            if (fullAccess || function->GetIsAvailableToUser())
                cached->Add(function->GetName(), HBSerialKey<5>(function->GetKey()), function->GetArity());
        }
        std::atomic_store(&fParsingInfo, cached);
    }
    return *cached;
}

void DBFunctionCatalog::RemoveFromParsingInfo(const HBAbstractKey&)
{
    // The information is rebuilt from the catalog, which no longer lists the function.
    std::atomic_store(&fParsingInfo, std::shared_ptr<ParsingInfo>());
}

} // namespace Vireo
