// The custom function catalog, at KGlobalFunctions: formulas stored under a name with a number of
// parameters that every formula of the file may call. The formula scanner takes the names, keys
// and parameter counts the current account may use from the catalog's parsing information; the
// solver reads a called function's stored body through the member.
//
// Stored form, below a function's node: KName the name; KArity the parameter count as a two-byte
// key value (03 02 hi lo; absent: 0); KFunction the stored formula, its body in polish form under
// KPolish; KAvailable the single byte 0 when accounts without full access may not use it (absent
// or any other value: available).
//
// Thread-safety: as every catalog for members; the parsing information is shared between
// threads: its cache pointer is read and stored atomically and built once under a mutex, and
// every caller gets a copy.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Vireo {

class DBFunctionCatalog;

class DBFunction : public DBCatalogMember
{
public:
    static constexpr int kErrBadFunctionName = 1300;

    DBFunction(DBFunctionCatalog& catalog, const HBAbstractKey& key);
    // On the file user's own function catalog.
    DBFunction(DBFileUser& fileUser, const HBAbstractKey& key);
    ~DBFunction() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    void ClearCachedData() override;
    Error SetName(const unistring& name) override;
    Error ValidateName(const unistring& name) override;
    Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

    uint16_t GetArity();
    // Only while open: 0 removes the stored count.
    void SetArity(uint16_t count);
    bool GetIsAvailableToUser();
    void SetIsAvailableToUser(bool available);
    // The stored body (polish form), read whole; false when the member's node cannot be reached.
    bool GetBody(std::string& body);
    // Only while open.
    void SetBody(const std::string& body);

    DBFunctionCatalog* GetFunctionCatalog() const;
};

class DBFunctionCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList
{
public:
    static constexpr uint32_t kFunctionCatalogFlags = 0x12;

    // What the formula scanner needs of the catalog.
    using ParsingInfo = DBCalcParsingInfo;

    DBFunctionCatalog(const DBFileUser& fileUser, const Locale& locale);
    // A catalog on bare stores (tools, tests): every function is available.
    DBFunctionCatalog(const Stores& stores, const Locale& locale);
    ~DBFunctionCatalog() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) override;
    QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) override;
    void ClearCachedData() override;
    void ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member) override;
    bool HasAccessControl() const override { return false; }
    DBMemberIterator* MakeIterator(OrderingID id) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // A copy of the current parsing information, built when the cache is empty.
    ParsingInfo GetCalcParsingInfo();
    // Drops a deleted function from the cached information.
    void RemoveFromParsingInfo(const HBAbstractKey& key);
    const Locale& GetLocale() const noexcept { return fLocale; }

private:
    Locale fLocale;
    OrderingID fLastOrdering = kOrderKey;
    std::shared_ptr<ParsingInfo> fParsingInfo;
    Mutex fParsingInfoMutex;
};

} // namespace Vireo
