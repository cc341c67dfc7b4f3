#include "Vireo/DBEngine/Schema/DBFieldError.h"

#include "Vireo/DBEngine/Schema/DBField.h"
#include "Vireo/DBEngine/Schema/DBFieldServices.h"
#include "Vireo/DBEngine/Schema/DBResource.h"

namespace Vireo {

namespace {

constexpr uint32_t kErrorTexts = 129;

// Codes with a text of their own in table 129.
int ErrorTextIndex(int code)
{
    switch (code) {
    case 200:
    case 202: return 55;
    case 100: return 56;
    case 114:
    case 117: return 57;
    case 416: return 58;
    case 106: return 59;
    case 102: return 60;
    case 107:
    case 8206: return 61;
    case 1224: return 62;
    case 105: return 63;
    case 108: return 64;
    case 103:
    case 407: return 65;
    case 1413:
    case 20603: return 66;
    case 309: return 70;
    default: return 0;
    }
}

} // namespace

unistring DBError::GetErrorString(bool* known) const
{
    const int code = GetCode();
    if (known != nullptr) *known = true;
    if (const int index = ErrorTextIndex(code)) return DBResource::GetResourceString(kErrorTexts, index, 1);
    switch (code) {
    case 8311: return unistring(u"The cursor is already open.");
    case 8312: return unistring(u"The cursor is not open.");
    case 8313: return unistring(u"The cursor has already been declared.");
    case 8314: return unistring(u"The cursor is missing.");
    case 1408:
    case 8309:
    case 8310: {
        ErrorString detail;
        return detail.Retrieve(*this) ? detail.GetText() : unistring();
    }
    case 0:
    case 8:
    case 101: return unistring();
    default:
        if (known != nullptr) *known = false;
        return unistring();
    }
}

bool DBError::IsConnectionEncryptionError(const Error& error)
{
    const int code = error.GetCode();
    return code == 20630 || code == 20631 || code == 20632 || code == 20633 || code == 1636;
}

DBFieldError::DBFieldError(int code, const DBFileUser& fileUser, const DBFieldSpec& spec)
    : fFileUser(&fileUser), fSpec(spec)
{
    SetCode(code);
}

DBFieldError::~DBFieldError() = default;

DBFieldError* DBFieldError::MakePtr() const { return new DBFieldError(*this); }

void ProcessFieldError(const DBFileUser& fileUser, const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                       Error& error)
{
    if (error && error.GetExtendedError() == nullptr) error.Set(DBFieldError(error.GetCode(), fileUser, spec));
    if (handler != nullptr) handler->Process(error);
}

unistring GetFieldSpecName(const DBFieldSpec& spec, const DBField& field, unsigned flags)
{
    DBFieldServices& services = DBFieldServices::Get();
    const DBFileUser* fileUser = field.GetFileUser();
    auto quoted = [&](const unistring& name) {
        return (flags & kFieldNameQuote) != 0 && !services.ValidFieldName(fileUser, name) ? services.QuoteName(name)
                                                                                            : name;
    };
    unistring result;
    if ((flags & kFieldNameNoOccurrence) == 0 && spec.IsTableAlias()) {
        const unistring occurrence = services.GetTableAliasName(fileUser, spec.GetTableKey());
        if (!occurrence.empty()) {
            result = quoted(occurrence);
            result += u"::";
        }
    }
    const unistring name = const_cast<DBField&>(field).GetName();
    if (!name.empty() && ((flags & kFieldNameCheckAccess) == 0 || field.GetAccessLevel() != DBFieldDef::kAccess_None)) {
        result += quoted(name);
        if (spec.GetRepetition() > 1) {
            unistring digits;
            unistring::Internal<int>::NumToString(digits, spec.GetRepetition());
            result += u"[";
            result += digits;
            result += u"]";
        }
        return result;
    }
    if (name.empty() && (flags & kFieldNameCheckAccess) == 0) return unistring();
    result += DBError(field.GetAccessError(Error(0xFFFF))).GetErrorString();
    return result;
}

} // namespace Vireo
