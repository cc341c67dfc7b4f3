#include "Vireo/DBEngine/Schema/DBField.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"
#include "Vireo/DBEngine/Schema/DBFieldCatalog.h"
#include "Vireo/DBEngine/Schema/DBFieldServices.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResource.h"

#include <cstring>
#include <mutex>
#include <string>

namespace Vireo {

namespace {

constexpr uint32_t Bit(unsigned n) { return 1u << n; }

const DBFileUser* FileUserOf(const DBField& field) { return field.GetFileUser(); }

bool HasFullAccess(const DBFileUser* fileUser)
{
    return fileUser == nullptr || DBCatalogStores::HasGlobalAccess(*fileUser);
}

// A file user with a usable file: open, and its host connection up when it has one. A catalog
// on bare stores has its database file.
bool HasUsableFile(const DBField& field)
{
    const DBCatalog* catalog = field.GetCatalog();
    if (catalog == nullptr) return false;
    const DBFileUser* fileUser = catalog->GetFileUser();
    if (fileUser == nullptr) return catalog->GetDatabaseFile() != nullptr;
    return fileUser->GetFile() != nullptr && fileUser->IsConnected();
}

} // namespace

DBField::DBField(DBFieldCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

DBField::DBField(const DBField& other)
    : DBSchemaMember(other), fLoaded(other.fLoaded), fLoadedGeneration(other.fLoadedGeneration),
      fDefinition(other.fDefinition)
{
}

DBField::~DBField() = default;

DBFieldCatalog* DBField::GetFieldCatalog() const { return static_cast<DBFieldCatalog*>(GetCatalog()); }

bool DBField::IsCatalogOpen() const
{
    const DBCatalog* catalog = GetCatalog();
    return catalog != nullptr && catalog->IsOpen();
}

bool DBField::IsExternalTable() const
{
    const DBFieldCatalog* catalog = GetFieldCatalog();
    return catalog != nullptr && catalog->IsExternal();
}

HBSerialKey<5> DBField::GetTableKey() const
{
    const DBFieldCatalog* catalog = GetFieldCatalog();
    return catalog != nullptr ? catalog->GetTableKey() : HBSerialKey<5>(HBKey<2>(KUnknown));
}

void DBField::ClearCachedData()
{
    fLoaded = false;
    DBSchemaMember::ClearCachedData();
}

// ---- Stored records ----

bool DBField::ReadRecord(const HBAbstractKey& key, unsigned char* buffer, uint32_t size) const
{
    uint32_t length = 0;
    // One byte of room more than the record: a longer value must not pass as the record.
    std::string bytes(size + 1, '\0');
    if (!const_cast<DBField*>(this)->GetMemberData(key, bytes.data(), length, size + 1)) return false;
    if (length != size) return false;
    std::memcpy(buffer, bytes.data(), size);
    return true;
}

void DBField::WriteRecord(const HBAbstractKey& key, const unsigned char* bytes, uint32_t size, bool force)
{
    if (IsOpen()) {
        SetMemberData(key, bytes, size);
        return;
    }
    if (!force) return;
    HBPosition position;
    if (!SetupNodePos(position, HBKey<2>())) return;
    position.Put(key, bytes, size);
    Release();
}

const DBField::FieldDefinition& DBField::GetFieldDefinition() const
{
    DBFieldCatalog* catalog = GetFieldCatalog();
    if (catalog != nullptr) {
        catalog->CheckPrivilegeIdentity();
        // A cleared cache (privilege change, login, schema change) drops what this object loaded.
        if (fLoaded && fLoadedGeneration != catalog->GetCacheGeneration()) fLoaded = false;
    }
    if (fLoaded) return fDefinition;
    const DBFileUser* fileUser = FileUserOf(*this);
    const bool spoofed = fileUser != nullptr && fileUser->IsUserSpoofed();
    const bool open = IsOpen() || IsCatalogOpen();
    if (catalog != nullptr) fLoadedGeneration = catalog->GetCacheGeneration();
    if (catalog != nullptr && !spoofed && !open && catalog->GetCachedDefinition(GetKey(), fDefinition)) {
        fLoaded = true;
        return fDefinition;
    }
    unsigned char bytes[FieldDefinition::kSize];
    if (ReadRecord(KType, bytes, FieldDefinition::kSize))
        fDefinition.Decode(bytes, FieldDefinition::kSize);
    else
        fDefinition.Decode(nullptr, 0); // defaults, access byte 1
    fLoaded = true;
    if (!open && catalog != nullptr) {
        if (!HasFullAccess(fileUser) && fileUser != nullptr)
            fDefinition.access = static_cast<uint8_t>(
                DBFieldServices::Get().GetFieldAccess(*fileUser, catalog->GetTableKey(), GetKey()));
        if (!spoofed) catalog->PutCachedDefinition(GetKey(), fDefinition);
    }
    return fDefinition;
}

void DBField::PutFieldDefinition(bool force)
{
    const bool open = IsOpen();
    if (open || force) {
        unsigned char bytes[FieldDefinition::kSize];
        fDefinition.Encode(bytes);
        WriteRecord(KType, bytes, FieldDefinition::kSize, true);
    }
    DBFieldCatalog* catalog = GetFieldCatalog();
    if (open) {
        SetTouched();
        if (catalog != nullptr) catalog->ClearCachedData(GetKey(), this);
    } else if (force && catalog != nullptr) {
        catalog->ClearCachedData(GetKey(), this);
    }
    if (catalog != nullptr) fLoadedGeneration = catalog->GetCacheGeneration();
}

uint16_t DBField::GetMaxRepetitions() const
{
    const FieldDefinition& def = GetFieldDefinition();
    if (def.fieldType != kFieldType_Summary) return def.maxRepetitions;
    if (GetKey().GetSerialKeyValue() > kLastTableAliasKey) return def.maxRepetitions;
    SummaryDef summary;
    if (GetSummaryDef(summary) && (summary.flags & SummaryDef::kByRepetition) != 0 &&
        !summary.summarized.IsTableKnown() && GetFieldCatalog() != nullptr) {
        // The summarized field is asked in turn; a summary of itself would never end.
        if (summary.summarized.GetFieldKey() == GetKey()) return 1;
        DBField summarized(*GetFieldCatalog(), summary.summarized.GetFieldKey());
        if (summarized.GetFieldType() == kFieldType_Summary) return 1;
        return summarized.GetMaxRepetitions();
    }
    return 1;
}

Locale::Type DBField::GetIndexLanguage() const
{
    GetFieldDefinition();
    if (fDefinition.indexLanguage == 0)
        fDefinition.indexLanguage = DBFileUser::GetLocale(FileUserOf(*this)).GetInternational().GetCountryCode();
    return static_cast<Locale::Type>(fDefinition.indexLanguage);
}

DBField::IndexChoice DBField::GetIndexingChoice() const
{
    const uint32_t o = GetOptions();
    if ((o & kIndexBits) == 0) return kIndex_None;
    if ((GetDataType() != kDBType_Text && (o & kIndexFlavor0) != 0) ||
        ((o & kIndexFlavor0) != 0 && (o & kIndexFlavor1) != 0 && GetIndexLanguage() != Locale::kType_Japanese) ||
        (o & kIndexBits) == kIndexBits)
        return kIndex_All;
    return kIndex_Minimal;
}

bool DBField::IsIndexable() const
{
    if (GetDataType() == kDBType_Container || GetFieldType() == kFieldType_Summary) return false;
    return (GetOptions() & (kGlobalStorage | kUnstored | kNoAutoIndex)) == 0;
}

bool DBField::IsShadow() const { return IsExternalTable() && (GetOptions() & kSupplemental) == 0; }

bool DBField::IsValid(EntryVariable v) const
{
    if (GetFieldType() != kFieldType_Normal) return false;
    switch (GetDataType()) {
    case kDBType_Text:
    case kDBType_Number: return v <= kEntry_ModifierAccountName;
    case kDBType_Date: return v == kEntry_CreationDate || v == kEntry_ModificationDate;
    case kDBType_Time: return v == kEntry_CreationTime || v == kEntry_ModificationTime;
    case kDBType_TimeStamp: return v == kEntry_CreationTimeStamp || v == kEntry_ModificationTimeStamp;
    default: return false;
    }
}

bool DBField::GetSummaryDef(SummaryDef& summary) const
{
    unsigned char bytes[SummaryDef::kSize];
    if (GetFieldType() == kFieldType_Summary && ReadRecord(KSummary, bytes, SummaryDef::kSize))
        return summary.Decode(bytes, SummaryDef::kSize);
    summary = SummaryDef();
    return false;
}

bool DBField::GetLookupDef(LookupDef& lookup) const
{
    unsigned char bytes[LookupDef::kSize];
    if (ReadRecord(KLookup, bytes, LookupDef::kSize)) return lookup.Decode(bytes, LookupDef::kSize);
    lookup = LookupDef();
    return false;
}

DBField::AuxFieldDefinition DBField::ReadAux(bool& found) const
{
    AuxFieldDefinition aux;
    unsigned char bytes[AuxFieldDefinition::kSize];
    found = ReadRecord(KEntry, bytes, AuxFieldDefinition::kSize) && aux.Decode(bytes, AuxFieldDefinition::kSize);
    return aux;
}

bool DBField::GetValidValueListKey(HBAbstractKey& key) const
{
    bool found = false;
    AuxFieldDefinition aux = ReadAux(found);
    key = aux.valueList;
    return found && aux.valueList != HBKey<2>(KUnknown);
}

bool DBField::GetYomiganaInput(YomiganaInput& kind, HBAbstractKey& source) const
{
    bool found = false;
    AuxFieldDefinition aux = ReadAux(found);
    kind = static_cast<YomiganaInput>(aux.yomigana);
    source = aux.furiganaSource;
    return found;
}

const HBAbstractKey& DBField::GetCalculationKey(CalculationSelector selector)
{
    static const HBKey<2> unknown(KUnknown);
    switch (selector) {
    case kCalc_Field:
    case kCalc_AutoEnter: return KFormula;
    case kCalc_Validation: return KValidateFormula;
    case kCalc_Storage: return KStorageFormula;
    default: return unknown;
    }
}

Error DBField::GetCalculationText(CalculationSelector selector, HBSerialKey<5>& context, unistring& text,
                                  const Locale* locale) const
{
    text.clear();
    context = HBSerialKey<5>(HBKey<2>(KUnknown));
    const HBAbstractKey& key = GetCalculationKey(selector);
    if (key == HBKey<2>(KUnknown) || GetCatalog() == nullptr) return Error();
    DBFieldServices& services = DBFieldServices::Get();
    Error error = services.ReadFormula(*this, key, context, text, locale);
    if (error == DBCatalog::kErrDataMissing) {
        text.clear();
        context = HBSerialKey<5>(HBKey<2>(KUnknown));
        if (selector == kCalc_Storage) return error;
        error = Error();
    }
    const HBSerialKey<5> table = GetTableKey();
    const DBFileUser* fileUser = FileUserOf(*this);
    if (context == HBKey<2>(KUnknown)) {
        services.GetFirstTableAliasKey(fileUser, table, context);
    } else if (!services.IsLocalOccurrenceOf(fileUser, context, table)) {
        context = HBSerialKey<5>(HBKey<2>(KUnknown));
    }
    return error;
}

DBField::AccessLevel DBField::GetAccessLevel() const
{
    if (!HasUsableFile(*this)) return kAccess_Unknown;
    const HBSerialKey<5> table = GetTableKey();
    if (IsTempTableKey(table)) return kAccess_Modify;
    const FieldDefinition& def = GetFieldDefinition();
    const DBFileUser* fileUser = FileUserOf(*this);
    if (!HasFullAccess(fileUser)) {
        if (def.access == kAccess_Unknown && fileUser != nullptr)
            fDefinition.access =
                static_cast<uint8_t>(DBFieldServices::Get().GetFieldAccess(*fileUser, table, GetKey()));
        if (fDefinition.access != kAccess_Modify && fDefinition.access != kAccess_Unknown)
            return static_cast<AccessLevel>(fDefinition.access);
    }
    return (def.options & kReadOnly) != 0 ? kAccess_ReadOnly : kAccess_Modify;
}

Error DBField::GetAccessError(Error error) const
{
    if (!HasUsableFile(*this)) return Error(kErrNoFile);
    DBFieldCatalog* catalog = GetFieldCatalog();
    if (catalog == nullptr || !catalog->Exists()) return Error(kErrTableMissing);
    if (!const_cast<DBField*>(this)->Exists()) return Error(kErrFieldMissing);
    if (GetAccessLevel() == kAccess_None) return Error(kErrNoAccess);
    return error;
}

// ---- Changing the definition ----

void DBField::SetFieldType(FieldType type)
{
    GetFieldDefinition();
    fDefinition.fieldType = type;
    PutFieldDefinition(false);
}

void DBField::SetDataType(DBDataType type)
{
    GetFieldDefinition();
    fDefinition.dataType = static_cast<uint8_t>(type);
    PutFieldDefinition(false);
}

void DBField::SetMaxRepetitions(uint16_t repetitions)
{
    GetFieldDefinition();
    // Repetitions are numbered by a signed 16-bit value; the client caps them far below.
    if (repetitions == 0) repetitions = 1;
    if (repetitions > kMaxRepetitionsLimit) repetitions = kMaxRepetitionsLimit;
    fDefinition.maxRepetitions = repetitions;
    PutFieldDefinition(false);
}

void DBField::SetIndexLanguage(Locale::Type language)
{
    GetFieldDefinition();
    fDefinition.indexLanguage = language;
    PutFieldDefinition(false);
}

void DBField::SetOptions(uint32_t options)
{
    GetFieldDefinition();
    fDefinition.options = options;
    PutFieldDefinition(false);
}

void DBField::SetValidationOptions(uint32_t validation)
{
    GetFieldDefinition();
    fDefinition.validation = validation;
    PutFieldDefinition(false);
}

void DBField::SetValidMaxDataLength(uint32_t length)
{
    GetFieldDefinition();
    fDefinition.maxDataLength = length;
    PutFieldDefinition(false);
}

void DBField::SetSerialIncrement(uint32_t increment)
{
    GetFieldDefinition();
    fDefinition.serialIncrement = increment;
    PutFieldDefinition(false);
}

void DBField::SetEntryVariable(EntryVariable variable)
{
    GetFieldDefinition();
    fDefinition.entryVariable = variable;
    PutFieldDefinition(false);
}

void DBField::SetIndexingChoice(IndexChoice choice)
{
    GetFieldDefinition();
    uint32_t o = fDefinition.options & 0x47FFFFFFu;
    if (choice == kIndex_Minimal) o |= 0x80000000u;
    else if (choice == kIndex_All) o |= 0xB8000000u;
    fDefinition.options = o;
    PutFieldDefinition(false);
}

void DBField::OverrideOptions(uint32_t options, bool force)
{
    GetFieldDefinition();
    DBFieldCatalog* catalog = GetFieldCatalog();
    if (force || IsCatalogOpen()) {
        const uint32_t storage = kGlobalStorage | kUnstored;
        if ((options & storage) != 0 && (fDefinition.options & storage) == 0) {
            if (catalog != nullptr)
                catalog->PutDeferredOps(*this, (catalog->GetDeferredOps(*this) & ~0x31u) | 0x21u);
            options &= ~static_cast<uint32_t>(kIndexBits);
        }
        fDefinition.options = options;
        PutFieldDefinition(true);
    } else {
        fDefinition.options = options;
        PutFieldDefinition(false);
    }
}

void DBField::SetValidValueListKey(const HBAbstractKey& key)
{
    if (!IsOpen()) return;
    bool found = false;
    AuxFieldDefinition aux = ReadAux(found);
    aux.valueList = HBSerialKey<5>(key);
    unsigned char bytes[AuxFieldDefinition::kSize];
    aux.Encode(bytes);
    SetMemberData(KEntry, bytes, AuxFieldDefinition::kSize);
}

void DBField::SetYomiganaInput(YomiganaInput kind, const HBAbstractKey& source)
{
    if (!IsOpen()) return;
    bool found = false;
    AuxFieldDefinition aux = ReadAux(found);
    aux.yomigana = static_cast<uint8_t>(kind);
    aux.furiganaSource = HBSerialKey<5>(source);
    unsigned char bytes[AuxFieldDefinition::kSize];
    aux.Encode(bytes);
    SetMemberData(KEntry, bytes, AuxFieldDefinition::kSize);
}

void DBField::SetSummaryDef(const SummaryDef& summary)
{
    if (!IsOpen()) return;
    unsigned char bytes[SummaryDef::kSize];
    summary.Encode(bytes);
    SetMemberData(KSummary, bytes, SummaryDef::kSize);
}

void DBField::SetLookupDef(const LookupDef& lookup)
{
    if (!IsOpen()) return;
    unsigned char bytes[LookupDef::kSize];
    lookup.Encode(bytes);
    SetMemberData(KLookup, bytes, LookupDef::kSize);
}

void DBField::SetValidRangeValues(const unistring& low, const unistring& high)
{
    if (!IsOpen()) return;
    SetMemberData(KMinValue, low);
    SetMemberData(KMaxValue, high);
}

Error DBField::SetCalculation(CalculationSelector selector, const HBAbstractKey& context, const unistring& text,
                              unsigned flags, const Locale* locale)
{
    if (!IsOpen()) return Error(DBCatalog::kErrCatalogNotOpen);
    const HBAbstractKey& key = GetCalculationKey(selector);
    if (key == HBKey<2>(KUnknown)) return Error(DBCatalog::kErrCatalogNotOpen);
    Error error;
    if (selector == kCalc_Storage && text.empty()) {
        // An empty value marks a storage calculation that was cleared.
        HBPosition position;
        if (!SetupNodePos(position, HBKey<2>())) return Error(DBCatalog::kErrCatalogNotOpen);
        position.Put(key, "", 0);
        Release();
    } else {
        error = DBFieldServices::Get().StoreFormula(*this, key, context, text, flags, locale);
    }
    SetTouched();
    return error;
}

bool DBField::NormalizeOptions()
{
    const FieldDefinition before = GetFieldDefinition();
    uint32_t o = before.options, v = before.validation;
    auto clear = [](uint32_t& word, std::initializer_list<unsigned> bits) {
        for (unsigned b : bits) word &= ~Bit(b);
    };
    const bool external = IsExternalTable();
    switch (before.dataType) {
    case kDBType_Text:
        if (GetIndexLanguage() != Locale::kType_Japanese) clear(o, {27, 28});
        clear(o, {12});
        break;
    case kDBType_Number: clear(o, {27, 28, 29, 12}); break;
    case kDBType_Date:
    case kDBType_TimeStamp:
        clear(v, {12, 14});
        clear(o, {1, 27, 28, 29, 12});
        break;
    case kDBType_Time:
        clear(v, {12, 13});
        clear(o, {1, 27, 28, 29, 12});
        break;
    case kDBType_Container:
        clear(v, {4, 5, 6, 8, 12, 13, 14});
        clear(o, {0, 1, 2, 6, 27, 28, 29, 30, 31});
        if (before.fieldType != kFieldType_Normal) clear(o, {12});
        break;
    default: clear(o, {12}); break;
    }
    const uint32_t checks = Bit(0) | Bit(3) | Bit(4) | Bit(5) | Bit(6) | Bit(8) | Bit(9) | Bit(12) | Bit(13) | Bit(14);
    if ((v & checks) == 0) clear(v, {7});
    switch (before.fieldType) {
    case kFieldType_Summary:
        o &= 0x06FCF2A0u;
        if (external) o |= 0x01040000u;
        v = 0;
        break;
    case kFieldType_Calculation:
        o &= 0xFEFFF2A0u;
        if (external) o |= 0x01060000u;
        v = 0;
        break;
    case kFieldType_Normal:
        clear(o, {17, 24});
        if ((o & Bit(3)) == 0) clear(o, {5});
        if (external) o |= Bit(18);
        else clear(o, {11, 17, 24});
        break;
    default: break;
    }
    if ((o & Bit(0)) != 0 && !IsValid(static_cast<EntryVariable>(before.entryVariable))) clear(o, {0, 8});
    if ((o & (Bit(16) | Bit(17))) != 0 || external) {
        clear(o, {27, 28, 29, 31});
        if ((o & Bit(16)) != 0) clear(o, {17});
    }
    bool changed = false;
    if (o != before.options) {
        fDefinition.options = o;
        PutFieldDefinition(false);
        changed = true;
    }
    if (v != before.validation) {
        fDefinition.validation = v;
        PutFieldDefinition(false);
        changed = true;
    }
    return changed;
}

// ---- Names and deletion ----

Error DBField::ValidateName(const unistring& name)
{
    Error error = DBCatalogMember::NameHasLeadingTrailingSpaces(name);
    if (error && error != kErrNameSpaces) return error;
    if (error) return error;
    error = DBCatalogMember::BasicValidateName(name);
    if (error && error != kErrNameSpaces) return error;
    DBFieldCatalog* catalog = GetFieldCatalog();
    if (catalog != nullptr && !static_cast<M_DBNameList&>(*catalog).IsNameUnique(name, GetKey()))
        return Error(kErrNameTaken);
    if (!DBFieldServices::Get().ValidFieldName(GetFileUser(), name)) return Error(kErrNameSpaces);
    return error;
}

Error DBField::Delete(InteractiveErrorHandler* handler)
{
    Error error = DBSchemaMember::Delete(handler);
    if (DBFieldCatalog* catalog = GetFieldCatalog()) catalog->ClearCachedData(GetKey(), this);
    fLoaded = false;
    return error;
}

// ---- Summaries ----

DBDataType DBField::GetSummaryResultType(const SummaryDef& summary, DBFieldCatalog& catalog, DBDataType known)
{
    switch (summary.kind) {
    case SummaryDef::kCount:
    case SummaryDef::kStdDeviation:
    case SummaryDef::kFraction: return kDBType_Number;
    case SummaryDef::kList: return kDBType_Text;
    default: break;
    }
    DBDataType type = known;
    if (type == kDBType_None && !summary.summarized.IsTableKnown() && summary.summarized.IsFieldKnown())
        type = DBField(catalog, summary.summarized.GetFieldKey()).GetDataType();
    if (summary.kind == SummaryDef::kTotal && (type == kDBType_Date || type == kDBType_TimeStamp))
        return kDBType_Number;
    return type;
}

Error DBField::ValidateSummarizedField(const SummaryDef& summary, const DBField& field)
{
    const FieldType type = field.GetFieldType();
    const DBDataType data = field.GetDataType();
    if (type == kFieldType_Undefined || type == kFieldType_Summary || data == kDBType_None)
        return Error(kErrSummaryField);
    if (data == kDBType_Text && summary.kind != SummaryDef::kCount && summary.kind != SummaryDef::kList)
        return Error(kErrSummaryKind);
    if (data == kDBType_Container && summary.kind != SummaryDef::kCount) return Error(kErrSummaryKind);
    return Error();
}

Error DBField::ValidateAuxField(const SummaryDef& summary, const DBField& field)
{
    const FieldType type = field.GetFieldType();
    const DBDataType data = field.GetDataType();
    if (type == kFieldType_Undefined || type == kFieldType_Summary || data == kDBType_None)
        return Error(kErrSummaryField);
    if (data == kDBType_Text || data == kDBType_Container) {
        if (summary.kind == SummaryDef::kFraction && data == kDBType_Container) return Error(kErrSummaryField);
        if (summary.kind == SummaryDef::kAverage) return Error(kErrSummaryKind);
    }
    return Error();
}

} // namespace Vireo
