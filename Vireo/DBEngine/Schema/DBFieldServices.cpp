#include "Vireo/DBEngine/Schema/DBFieldServices.h"

#include "Vireo/DBEngine/Schema/DBField.h"

#include <atomic>
#include <cstring>
#include <string>

namespace Vireo {

namespace {

DBFieldServices& Neutral()
{
    static DBFieldServices services;
    return services;
}

std::atomic<DBFieldServices*> sInstalled{nullptr};

} // namespace

DBFieldServices::~DBFieldServices() = default;

int DBFieldServices::GetFieldAccess(const DBFileUser&, const HBAbstractKey&, const HBAbstractKey&)
{
    return DBFieldDef::kAccess_Modify;
}

bool DBFieldServices::GetFirstTableAliasKey(const DBFileUser*, const HBAbstractKey&, HBSerialKey<5>& alias)
{
    alias = HBSerialKey<5>(HBKey<2>(KUnknown));
    return false;
}

bool DBFieldServices::IsLocalOccurrenceOf(const DBFileUser*, const HBAbstractKey&, const HBAbstractKey&)
{
    return false;
}

unistring DBFieldServices::GetTableAliasName(const DBFileUser*, const HBAbstractKey&) { return unistring(); }

Error DBFieldServices::StoreFormula(DBField& field, const HBAbstractKey& key, const HBAbstractKey& context,
                                    const unistring& text, unsigned, const Locale*)
{
    std::string bytes(reinterpret_cast<const char*>(context.Bytes()), context.Size());
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    field.SetMemberData(key, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Error();
}

Error DBFieldServices::ReadFormula(const DBField& field, const HBAbstractKey& key, HBSerialKey<5>& context,
                                   unistring& text, const Locale*)
{
    text = unistring();
    context = HBSerialKey<5>(HBKey<2>(KUnknown));
    // Formulas are member data of the field; 64 KB is far above any formula the client makes.
    constexpr uint32_t kMax = 1u << 16;
    std::string buffer(kMax, '\0');
    uint32_t length = 0;
    if (!const_cast<DBField&>(field).GetMemberData(key, buffer.data(), length, kMax))
        return Error(DBCatalog::kErrDataMissing);
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    if (length == 0) return Error(); // a cleared formula
    const uint32_t keySize = b[0] + 1u;
    if (keySize > length || keySize > 6 || (length - keySize) % 2 != 0) return Error(DBCatalog::kErrDataMissing);
    HBKey<5> k(b);
    if (k.IsValidSerialKey()) context = HBSerialKey<5>(k);
    std::u16string units;
    for (uint32_t i = keySize; i + 1 < length; i += 2)
        units.push_back(static_cast<char16_t>(b[i] << 8 | b[i + 1]));
    text.assign(units);
    return Error();
}

bool DBFieldServices::ValidFieldName(const DBFileUser*, const unistring& name) { return !name.empty(); }

unistring DBFieldServices::QuoteName(const unistring& name)
{
    unistring quoted(u"${");
    quoted += name;
    quoted += u"}";
    return quoted;
}

unistring DBFieldServices::FieldReference(const DBFileUser* fileUser, const HBAbstractKey& context,
                                          const HBAbstractKey& field, const unistring& fieldName)
{
    (void)field;
    unistring name = ValidFieldName(fileUser, fieldName) ? fieldName : QuoteName(fieldName);
    unistring reference = GetTableAliasName(fileUser, context);
    if (reference.empty()) return name;
    reference += u"::";
    reference += name;
    return reference;
}

DBFieldServices& DBFieldServices::Get()
{
    DBFieldServices* installed = sInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : Neutral();
}

DBFieldServices* DBFieldServices::Install(DBFieldServices* services)
{
    return sInstalled.exchange(services, std::memory_order_acq_rel);
}

} // namespace Vireo
