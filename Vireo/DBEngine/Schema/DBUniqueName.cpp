// Member names: the checks a name must pass, the cleaning of names from other sources, unique
// names and the names of catalogs.
#include "Vireo/DBEngine/Schema/DBUniqueName.h"

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

constexpr unsigned kMakeNameRounds = 100000;

Error BadName(bool withCount)
{
    Error error(DBCatalogMember::kErrBadName);
    if (withCount) {
        ErrorCount count;
        count.SetCode(DBCatalogMember::kErrBadName);
        count.SetOrdinal(static_cast<int32_t>(DBCatalogMember::kMaxNameLen));
        count.SetValue(static_cast<int32_t>(DBCatalogMember::kMaxNameLen));
        error.Set(count);
    }
    return error;
}

size_t Graphemes(const unistring& name)
{
    const char16_t* begin = name.data();
    const char16_t* end = begin + name.size();
    return Unicode::CountGraphemes(begin, end);
}

} // namespace

bool DBCatalogMember::IsValidNameLength(const unistring& name)
{
    const size_t count = Graphemes(name);
    return count >= 1 && count <= kMaxNameLen;
}

Error DBCatalogMember::BasicValidateName(const unistring& name)
{
    if (!IsValidNameLength(name)) return BadName(true);
    for (char16_t unit : name)
        if (unit <= 31) return BadName(false);
    return Error();
}

Error DBCatalogMember::NameHasLeadingTrailingSpaces(const unistring& name)
{
    if (!name.empty() && (Unicode::IsLeadingTrailingSpace(name, false) || Unicode::IsLeadingTrailingSpace(name, true)))
        return Error(kErrNameSpaces);
    return Error();
}

Error DBCatalogMember::CleanNameForConversion(unistring& name, bool strip)
{
    Error result;
    for (char16_t& unit : name) {
        if (unit <= 31) {
            unit = u' ';
            result = Error(kErrBadName);
        }
    }
    if (strip) {
        Unicode::StripLeadingSpaces(name);
        Unicode::StripTrailingSpaces(name);
    }
    if (Graphemes(name) > kMaxNameLen) {
        unistring cut;
        Unicode::TruncateGraphemes(cut, name, kMaxNameLen, Unicode::kTruncateNoMark);
        name = cut;
    }
    if (name.empty()) name = DBResource::GetResourceString(129, 159, 1);
    return result;
}

void DBUniqueName::RequestNewName(unistring& name)
{
    name = DBResource::GetResourceString(129, 105, 1);
}

void DBUniqueName::MakeName(unistring& name, bool useSuffixText, bool truncate)
{
    unistring pattern;
    if (useSuffixText) pattern = DBResource::GetResourceString(129, 103, 1);
    if (pattern.empty()) pattern.push_back(u' ');
    const size_t max = fMaxLength;
    if (truncate && name.size() > max) name.resize(max);
    size_t n = name.size();
    unsigned attempt = 0;
    // Bounded, so that a name list that accepts nothing cannot hold the caller forever.
    for (unsigned round = 0; round < kMakeNameRounds && !IsUniqueName(name); ++round) {
        const uint32_t g = name.FindLastPattern(pattern);
        size_t numberAt = 0;
        uint64_t base = 0;
        bool found = false;
        if (g != 0xFFFFFFFFu) {
            const size_t after = static_cast<size_t>(g) + pattern.size();
            if (after == name.size()) {
                numberAt = after;
                found = true;
            } else {
                uint64_t value = 0;
                bool digits = true;
                for (size_t i = after; i < name.size() && digits; ++i) {
                    const int digit = Unicode::GetNumericValue(name[i]);
                    digits = digit >= 0 && value < 100000000000000000ULL;
                    if (digits) value = value * 10 + static_cast<uint64_t>(digit);
                }
                if (digits && value != 0) {
                    numberAt = after;
                    base = value;
                    found = true;
                }
            }
        }
        bool addNumber = true;
        if (!found) {
            name += pattern;
            numberAt = name.size();
            base = 0;
            addNumber = !useSuffixText;
        }
        if (addNumber) {
            unistring number;
            unistring::NumToString(number, base != 0 ? base + 1 : 2);
            if (attempt < 99) {
                name.resize(numberAt);
                name += number;
                ++attempt;
            } else {
                attempt = 0;
                if (n > max / 2) {
                    n /= 2;
                    name.resize(std::min(n, name.size()));
                    name += number;
                }
            }
        }
        if (name.size() > max) {
            if (truncate) {
                n = n > 0 ? n - 1 : 0;
                name.resize(std::min(n, max));
            } else {
                RequestNewName(name);
            }
        }
    }
}

DBCatalogUniqueName::DBCatalogUniqueName(uint16_t maxLength, M_DBNameList* list1, const HBAbstractKey* exclude1,
                                         M_DBNameList* list2, const HBAbstractKey* exclude2)
    : DBUniqueName(maxLength), fList1(list1), fList2(list2)
{
    if (exclude1 != nullptr) fExclude1 = *exclude1;
    if (exclude2 != nullptr) fExclude2 = *exclude2;
}

bool DBCatalogUniqueName::IsUniqueName(const unistring& name)
{
    if (fList1 != nullptr && !fList1->IsNameUnique(name, fExclude1)) return false;
    if (fList2 != nullptr && !fList2->IsNameUnique(name, fExclude2)) return false;
    return true;
}

} // namespace Vireo
