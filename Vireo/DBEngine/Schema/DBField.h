// DBField: one field of a table, a member of the table's field catalog (DBFieldCatalog). It reads
// and writes the field's stored definition (DBFieldDef.h: KType, KEntry, KSummary, KLookup), answers
// questions about the field's kind, type and options, keeps its formulas through the calculation
// services, tells a user's access to the field and sets a field up for an SQL column.
//
// Node: T / KCatalog / KItems / F (the working copy below KModified while open). Besides the
// records: KName, KLookupValue, KAutoValue, KMessage, KMinValue, KMaxValue (member data texts),
// KFormula, KValidateFormula, KStorageFormula (formulas) and KDataModCount.
//
// The definition is loaded once per object and shared through the catalog's definition cache;
// byte 2 of the in-memory record caches the user's access level. A loaded definition is dropped
// whenever the catalog's cache is cleared (privilege changes and logins clear it), so that a
// field object never answers with an access level of an earlier privilege set.
//
// Thread-safety: one field object is used by one thread at a time; the catalog's cache is shared
// under its own mutex.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBFieldDef.h"
#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/Support/Locale.h"

#include <cstdint>

namespace Vireo {

class DBFieldCatalog;

class DBField : public DBSchemaMember, public DBFieldDef
{
public:
    // Field-level errors.
    static constexpr int kErrNoFile = 100;
    static constexpr int kErrFieldMissing = 102;
    static constexpr int kErrTableMissing = 106;
    static constexpr int kErrNoAccess = 202;
    static constexpr int kErrSummaryField = 1220;
    static constexpr int kErrSummaryKind = 1221;

    DBField(DBFieldCatalog& catalog, const HBAbstractKey& key);
    // Copies the loaded definition, not the cached calculations.
    DBField(const DBField& other);
    ~DBField() override;

    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    void ClearCachedData() override;
    Error ValidateName(const unistring& name) override;
    Error Delete(InteractiveErrorHandler* handler) override;

    DBFieldCatalog* GetFieldCatalog() const;

    // ---- Reading the definition ----
    const FieldDefinition& GetFieldDefinition() const;
    FieldType GetFieldType() const { return static_cast<FieldType>(GetFieldDefinition().fieldType); }
    DBDataType GetDataType() const { return static_cast<DBDataType>(GetFieldDefinition().dataType); }
    uint32_t GetOptions() const { return GetFieldDefinition().options; }
    uint32_t GetValidationOptions() const { return GetFieldDefinition().validation; }
    EntryVariable GetEntryVariable() const { return static_cast<EntryVariable>(GetFieldDefinition().entryVariable); }
    uint32_t GetSerialIncrement() const { return GetFieldDefinition().serialIncrement; }
    uint32_t GetValidMaxDataLength() const { return GetFieldDefinition().maxDataLength; }
    bool IsGlobal() const { return (GetOptions() & kGlobalStorage) != 0; }
    uint16_t GetMaxRepetitions() const;
    Locale::Type GetIndexLanguage() const;
    IndexChoice GetIndexingChoice() const;
    bool IsIndexable() const;
    bool IsShadow() const;
    bool IsValid(EntryVariable variable) const;
    bool GetSummaryDef(SummaryDef& summary) const;
    bool GetLookupDef(LookupDef& lookup) const;
    bool GetValidValueListKey(HBAbstractKey& key) const;
    bool GetYomiganaInput(YomiganaInput& kind, HBAbstractKey& source) const;
    Error GetCalculationText(CalculationSelector selector, HBSerialKey<5>& context, unistring& text,
                             const Locale* locale = nullptr) const;
    AccessLevel GetAccessLevel() const;
    Error GetAccessError(Error error) const;
    // The member-data key of a selector's formula (KUnknown for none).
    static const HBAbstractKey& GetCalculationKey(CalculationSelector selector);

    // ---- Changing the definition ----
    void SetFieldType(FieldType type);
    void SetDataType(DBDataType type);
    void SetMaxRepetitions(uint16_t repetitions);
    void SetIndexLanguage(Locale::Type language);
    void SetOptions(uint32_t options);
    void SetValidationOptions(uint32_t validation);
    void SetValidMaxDataLength(uint32_t length);
    void SetSerialIncrement(uint32_t increment);
    void SetEntryVariable(EntryVariable variable);
    void SetIndexingChoice(IndexChoice choice);
    void OverrideOptions(uint32_t options, bool force);
    void PutFieldDefinition(bool force);
    void SetValidValueListKey(const HBAbstractKey& key);
    void SetYomiganaInput(YomiganaInput kind, const HBAbstractKey& source);
    void SetSummaryDef(const SummaryDef& summary);
    void SetLookupDef(const LookupDef& lookup);
    void SetValidRangeValues(const unistring& low, const unistring& high);
    Error SetCalculation(CalculationSelector selector, const HBAbstractKey& context, const unistring& text,
                         unsigned flags, const Locale* locale = nullptr);
    // True when anything changed and was stored.
    bool NormalizeOptions();

    // ---- Summary checks ----
    static DBDataType GetSummaryResultType(const SummaryDef& summary, DBFieldCatalog& catalog, DBDataType known);
    static Error ValidateSummarizedField(const SummaryDef& summary, const DBField& field);
    static Error ValidateAuxField(const SummaryDef& summary, const DBField& field);

    // ---- SQL columns ----
    void SetSqlDataType(DBDataType type, int size, int scale);
    int GetSqlScale() const;
    void SetSqlEntryVariable(EntryVariable variable);
    // The SQL DEFAULT text: a number literal or a quoted text literal, never calculation code.
    void SetSqlEntryConstant(const unistring& constant);

private:
    bool IsCatalogOpen() const;
    bool IsExternalTable() const;
    HBSerialKey<5> GetTableKey() const;
    bool ReadRecord(const HBAbstractKey& key, unsigned char* buffer, uint32_t size) const;
    void WriteRecord(const HBAbstractKey& key, const unsigned char* bytes, uint32_t size, bool force);
    AuxFieldDefinition ReadAux(bool& found) const;

    mutable bool fLoaded = false;
    mutable uint64_t fLoadedGeneration = 0;
    mutable FieldDefinition fDefinition;
};

// Builds the rounding formula of an SQL column with a scale, optionally with a default constant
// (already a literal of the calculation language). False when the rounding function's name is
// unknown; the formula is built in every case.
bool MakeSqlScaleCalc(const DBFileUser* fileUser, const HBSerialKey<5>& context, const HBSerialKey<5>& field,
                      const unistring& fieldName, unistring& formula, const unistring& constant, int scale);

// The calculation literal of an SQL DEFAULT text: a decimal number as it is, anything else as a
// quoted text with its quotes and backslashes escaped.
unistring MakeSqlDefaultLiteral(const unistring& constant);

} // namespace Vireo
