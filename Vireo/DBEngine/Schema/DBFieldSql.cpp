// The SQL engine's column set-up of a field: type, size and scale, the auto-entered variable and
// the DEFAULT value. A column with a scale gets a rounding auto-enter calculation; its DEFAULT
// value enters that calculation only as a literal.
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBField.h"
#include "Vireo/DBEngine/Schema/DBFieldCatalog.h"
#include "Vireo/DBEngine/Schema/DBFieldServices.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResource.h"

namespace Vireo {

namespace {

// Calculation function names of engine string table 130.
constexpr uint32_t kFunctionNames = 130;
constexpr uint64_t kRoundName = 53;
constexpr uint64_t kIfName = 75;
constexpr uint64_t kIsEmptyName = 78;

constexpr uint32_t kSqlAutoEnterMask = DBFieldDef::kAutoEnterVariable | DBFieldDef::kAutoEnterData |
                                       DBFieldDef::kAutoEnterCalc | DBFieldDef::kEvaluateWhenEmpty; // 0x2D

// A decimal number: optional sign, digits with at most one point, an optional exponent.
bool IsDecimalNumber(const unistring& text)
{
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (text[i] >= u'0' && text[i] <= u'9') ++digits;
        else if (text[i] == u'.' && !point) point = true;
        else break;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
        size_t exponent = 0;
        for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) ++exponent;
        if (exponent == 0) return false;
    }
    return i == n;
}

} // namespace

unistring MakeSqlDefaultLiteral(const unistring& constant)
{
    if (IsDecimalNumber(constant)) return constant;
    unistring literal(u"\"");
    for (char16_t c : constant) {
        if (c == u'"' || c == u'\\') literal.push_back(u'\\');
        literal.push_back(c);
    }
    literal.push_back(u'"');
    return literal;
}

bool MakeSqlScaleCalc(const DBFileUser* fileUser, const HBSerialKey<5>& context, const HBSerialKey<5>& field,
                      const unistring& fieldName, unistring& formula, const unistring& constant, int scale)
{
    const unistring round = DBResource::GetResourceString(kFunctionNames, kRoundName, 1);
    const unistring reference = DBFieldServices::Get().FieldReference(fileUser, context, field, fieldName);
    unistring digits;
    unistring::Internal<int>::NumToString(digits, scale);
    formula = round;
    formula += u"(";
    formula += reference;
    formula += u";";
    formula += digits;
    formula += u")";
    if (!constant.empty()) {
        unistring wrapped = DBResource::GetResourceString(kFunctionNames, kIfName, 1);
        wrapped += u"(";
        wrapped += DBResource::GetResourceString(kFunctionNames, kIsEmptyName, 1);
        wrapped += u"(";
        wrapped += reference;
        wrapped += u");";
        wrapped += constant;
        wrapped += u";";
        wrapped += formula;
        wrapped += u")";
        formula = wrapped;
    }
    return !round.empty();
}

void DBField::SetSqlDataType(DBDataType type, int size, int scale)
{
    GetFieldDefinition();
    fDefinition.fieldType = kFieldType_Normal;
    PutFieldDefinition(false);
    if (type == kDBType_Boolean) type = kDBType_Number;
    fDefinition.dataType = static_cast<uint8_t>(type);
    PutFieldDefinition(false);
    switch (type) {
    case kDBType_Text:
        if (size >= 1) {
            fDefinition.indexLanguage = Locale::kType_Unicode_Raw;
            fDefinition.validation |= kValidateMaxLength | kValidateAlways;
            fDefinition.maxDataLength = static_cast<uint32_t>(size);
            PutFieldDefinition(false);
        }
        return;
    case kDBType_Time:
        fDefinition.validation |= kValidateTime | kValidateAlways;
        PutFieldDefinition(false);
        return;
    case kDBType_Date:
    case kDBType_TimeStamp:
        fDefinition.validation |= kValidateDate | kValidateAlways;
        PutFieldDefinition(false);
        return;
    case kDBType_Number: break;
    default: return;
    }
    fDefinition.validation |= kValidateNumber | kValidateAlways;
    PutFieldDefinition(false);
    if (scale < 0) return;
    HBSerialKey<5> context;
    DBFieldServices::Get().GetFirstTableAliasKey(GetFileUser(), GetTableKey(), context);
    unistring formula;
    if (!MakeSqlScaleCalc(GetFileUser(), context, HBSerialKey<5>(GetKey()), GetName(), formula, unistring(), scale))
        return;
    fDefinition.options |= kAutoEnterCalc | kCalcReplacesValue;
    PutFieldDefinition(false);
    (void)SetCalculation(kCalc_AutoEnter, context, formula, 0, nullptr);
}

int DBField::GetSqlScale() const
{
    const FieldDefinition& def = GetFieldDefinition();
    if (def.dataType != kDBType_Number) return -1;
    if ((def.options & (kAutoEnterCalc | kCalcReplacesValue)) != (kAutoEnterCalc | kCalcReplacesValue)) return -1;
    if ((def.validation & (kValidateAlways | kValidateNumber)) != (kValidateAlways | kValidateNumber)) return -1;
    HBSerialKey<5> context;
    unistring text;
    if (GetCalculationText(kCalc_AutoEnter, context, text) || text.empty()) return -1;
    size_t cut = 1;
    for (size_t i = text.size() - 1; i >= 1; --i) {
        if (text[i] == u';') {
            cut = i + 1;
            break;
        }
    }
    return static_cast<int>(unistring(text.substr(cut)).StringToNum());
}

void DBField::SetSqlEntryVariable(EntryVariable variable)
{
    GetFieldDefinition();
    fDefinition.entryVariable = variable;
    fDefinition.options = (fDefinition.options & ~kSqlAutoEnterMask) | kAutoEnterVariable;
    PutFieldDefinition(false);
}

void DBField::SetSqlEntryConstant(const unistring& constant)
{
    HBSerialKey<5> context;
    unistring current;
    const int scale = GetSqlScale();
    if (scale >= 0 && !GetCalculationText(kCalc_AutoEnter, context, current)) {
        unistring formula;
        // The DEFAULT text goes into the calculation only as a literal: it can neither add code
        // nor move the rounding's ";" that GetSqlScale reads back.
        const unistring literal = constant.empty() ? unistring() : MakeSqlDefaultLiteral(constant);
        if (MakeSqlScaleCalc(GetFileUser(), context, HBSerialKey<5>(GetKey()), GetName(), formula, literal, scale)) {
            (void)SetCalculation(kCalc_AutoEnter, context, formula, 0, nullptr);
            GetFieldDefinition();
            fDefinition.options |= kEvaluateWhenEmpty;
            PutFieldDefinition(false);
        }
        return;
    }
    GetFieldDefinition();
    if (!constant.empty()) {
        SetMemberData(KAutoValue, constant);
        fDefinition.options = (fDefinition.options & ~kSqlAutoEnterMask) | kAutoEnterData;
    } else {
        fDefinition.options &= ~kSqlAutoEnterMask;
    }
    PutFieldDefinition(false);
}

} // namespace Vireo
