// Resolving the names the scanner meets: fields (plain, qualified, bracketed or by keys),
// variables, built-in, custom and plug-in functions and Get selectors; and the name rules
// that depend on the vocabulary (ValidateName, word operators inside names).
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include "Vireo/DBEngine/Calc/DBCalcScanNodes.h"
#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/TextServices.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

inline char16_t Ascii(char16_t c)
{
    return c < 0x80 ? c : Unicode::ConvertToASCII(c);
}

inline bool IsWhite(char16_t c)
{
    const char16_t a = Ascii(c);
    return (a >= 0x0009 && a <= 0x000D) || a == u' ';
}

const Locale& WordLocale()
{
    static const Locale sLocale(Locale::kType_System);
    return sLocale;
}

// Calls visit(start, end) for each word of the name; visit returns false to stop.
template <class Visit> void ForEachWord(const unistring& name, Visit visit)
{
    TextBuffer buffer;
    if (buffer.Set(name.data(), static_cast<unsigned>(name.size())) != 0)
        return;
    TextIterator it(buffer, WordLocale());
    it.GetBegin();
    while (it.GetNextValue())
        while (it.GetNextWord())
            if (!visit(it.fWordStart, it.fWordEnd))
                return;
}

// Where the first name of a word operator occurs in text[start, end), case ignored; end when
// none does. Names without one need no word walk.
uint32_t FirstWordOperatorText(const unistring& text, uint32_t start, uint32_t end)
{
    const std::vector<unistring>& names = DBCalcScan::GetWordOperatorNames();
    for (uint32_t at = start; at < end; ++at) {
        const char16_t c = Unicode::FoldCase(text[at], Unicode::kCaseLower, 0);
        for (const unistring& name : names)
            if (Unicode::FoldCase(name[0], Unicode::kCaseLower, 0) == c && name.size() <= end - at &&
                text.CaseInsensitiveEqual(name, at, name.size()))
                return at;
    }
    return end;
}

bool IsWordOperator(const unistring& text, uint32_t start, uint32_t end)
{
    for (const unistring& name : DBCalcScan::GetWordOperatorNames())
        if (name.size() == end - start && text.CaseInsensitiveEqual(name, start, name.size()))
            return true;
    return false;
}

HBSerialKey<5> UnknownKey()
{
    return HBSerialKey<5>(HBKey<5>(KUnknown));
}

} // namespace

unistring DBCalcScan::NameBefore(uint32_t start)
{
    return fText.substr(start, fPosition - start);
}

bool DBCalcScan::FollowsDoubleColon() const
{
    uint32_t position = fPosition;
    SkipWhite(fText, position);
    return Ascii(At(position)) == u':' && Ascii(At(position + 1)) == u':';
}

void DBCalcScan::SkipDoubleColon()
{
    SkipWhite(fText, fPosition);
    fPosition += 2;
    SkipWhite(fText, fPosition);
}

uint16_t DBCalcScan::ResolveName(DBCalc*& node, uint32_t nameStart, bool isCall, DBScanError& error,
                                 const Key& context, DBBindingEnv* bindings, DBLetVarHelper* letHelper)
{
    unistring name = NameBefore(nameStart);
    if (!fResolveNames) {
        if (DBCatalogMember::IsValidNameLength(name)) {
            node = CalcNodes::MakeSymbol(name, false);
            return kCalcOp_Symbol;
        }
        ScanError::SetCode(error, kErrNameTooLong);
        return kCalcTok_Error;
    }
    if (IsLocalVar(node, name, bindings))
        return kCalcOp_LetVar;
    if (IsScopedVar(node, name))
        return kCalcOp_ScopedVar;
    uint16_t token = 0;
    if (!isCall && IsZeroArgFunction(node, token, name))
        return token;
    if (isCall) {
        ScanError::Set(error, ScanError::Code(error), nameStart, nameStart + static_cast<uint32_t>(name.size()));
        fPosition = nameStart;
        return GetFunctionOpcode(node, name, error);
    }
    GetFieldReference(node, nameStart, token, context, error, letHelper);
    return token;
}

bool DBCalcScan::GetBrackettedName(unistring& name, DBScanError& error)
{
    if (Ascii(At(fPosition)) != u'$' || Ascii(At(fPosition + 1)) != u'{')
        return false;
    fPosition += 2;
    ScanError::SetStart(error, fPosition);
    const uint32_t start = fPosition;
    if (SkipTill(u'}')) {
        name = fText.substr(start, fPosition - start);
        if (name.empty())
            ScanError::SetCode(error, kErrEmptyName);
        ++fPosition;
    } else {
        name.clear();
        ScanError::SetCode(error, kErrOpenBracket);
        fPosition = static_cast<uint32_t>(fText.size());
    }
    ScanError::SetEnd(error, fPosition);
    return true;
}

bool DBCalcScan::GetIdentifierName(unistring& name, DBScanError& error)
{
    const uint32_t start = fPosition;
    fPosition = NameRunEnd(true);
    while (fPosition > start && IsWhite(fText[fPosition - 1]))
        --fPosition;
    uint32_t cut = 0;
    if (FindWordOperatorCut(start, fPosition, cut))
        fPosition = cut;
    name = fText.substr(start, fPosition - start);
    if (name.empty())
        ScanError::SetCode(error, kErrEmptyName);
    ScanError::SetEnd(error, fPosition);
    return true;
}

bool DBCalcScan::GetBrackettedFieldReference(DBCalc*& node, const Key& context, uint16_t& token,
                                             DBScanError& error, DBBindingEnv* bindings)
{
    unistring name;
    if (!GetBrackettedName(name, error))
        return false;
    if (ScanError::Code(error) != 0) {
        token = kCalcTok_Error;
        return false;
    }
    token = kCalcTok_Error;
    if (FollowsDoubleColon()) {
        Key tableOccurrence;
        const bool found = TableNameFound(name, context, tableOccurrence, error);
        if (found || ScanError::Code(error) == kErrUnrelated) {
            SkipDoubleColon();
            ScanError::SetCode(error, 0);
            unistring field;
            uint8_t qualifier = 6;
            if (GetBrackettedName(field, error))
                qualifier = 7;
            else
                GetIdentifierName(field, error);
            if (field.empty()) {
                ScanError::SetCode(error, kErrFieldNotFound);
            } else if (ScanError::Code(error) == 0 &&
                       FieldNameFound(node, token, error, tableOccurrence, field, qualifier) && !found) {
                // An unrelated table occurrence is reachable only for its global fields.
                if (!fNames->IsGlobalField(tableOccurrence, CalcNodes::FieldKey(node))) {
                    CalcNodes::Delete(node);
                    ScanError::SetCode(error, kErrUnrelated);
                }
            }
        }
    } else {
        if (FieldNameFound(node, token, error, context, name, 1)) {
        } else if (IsLocalVar(node, name, bindings)) {
            token = kCalcOp_LetVar;
            ScanError::SetCode(error, 0);
        } else if (unistring scoped = name; IsScopedVar(node, scoped)) {
            token = kCalcOp_ScopedVar;
            ScanError::SetCode(error, 0);
        } else if (!fResolveNames || fUnresolvedAsSymbols) {
            node = CalcNodes::MakeSymbol(name, true);
            token = kCalcOp_Symbol;
            ScanError::SetCode(error, 0);
        }
    }
    if (ScanError::Code(error) != 0) {
        CalcNodes::Delete(node);
        token = kCalcTok_Error;
    } else if (token == kCalcTok_Error) {
        token = kCalcOp_Field;
    }
    return true;
}

bool DBCalcScan::GetFieldReferenceFromKeys(DBCalc*& node, const Key& context, uint16_t& token, DBScanError& error)
{
    fLastReferenceByKeys = false;
    if (At(fPosition) != kKeyFormMarker)
        return false;
    ++fPosition;
    token = kCalcTok_Error;
    uint64_t values[2] = {0, 0};
    static constexpr char16_t kAfter[2] = {u'|', u')'};
    static constexpr int kMissing[2] = {kErrTooFewArgs, kErrTooManyArgs};
    if (Ascii(At(fPosition)) != u'(') {
        ScanError::SetCode(error, kErrBadToken);
        ScanError::SetEnd(error, fPosition);
        return true;
    }
    ++fPosition;
    for (int i = 0; i < 2; ++i) {
        FixPt number;
        bool exponent = false;
        ScanError::SetCode(error, 0);
        if (!ReadNumber(number, exponent, error)) {
            // A missing number is an error of its own, never a reference with success.
            ScanError::SetCode(error, kErrBadToken);
            ScanError::SetEnd(error, fPosition);
            return true;
        }
        if (ScanError::Code(error) != 0)
            return true;
        // Keys are whole serial numbers; anything else cannot name a field.
        if (number.IsNegative() || !number.IsWholeNumber() || number.DecimalDigitsLeftOfDecPt() > 10 ||
            number.AsLongLong() > 0xFFFFFFFFLL) {
            ScanError::SetCode(error, kErrBadNumber);
            return true;
        }
        values[i] = static_cast<uint64_t>(number.AsLongLong());
        if (Ascii(At(fPosition)) != kAfter[i]) {
            ScanError::SetCode(error, kMissing[i]);
            ScanError::SetEnd(error, fPosition);
            return true;
        }
        ++fPosition;
    }
    const Key tableOccurrence(values[0]);
    const Key field(values[1]);
    node = CalcNodes::MakeFieldRef(tableOccurrence, field, tableOccurrence != context ? 4 : 0);
    token = kCalcOp_Field;
    fLastReferenceByKeys = true;
    ScanError::SetEnd(error, fPosition);
    return true;
}

void DBCalcScan::GetFieldReference(DBCalc*& node, uint32_t nameStart, uint16_t& token, const Key& context,
                                   DBScanError& error, DBLetVarHelper* letHelper)
{
    unistring name = NameBefore(nameStart);
    token = kCalcTok_Error;
    bool asSymbol = false;
    if (FollowsDoubleColon()) {
        const uint8_t base = RemoveBrackets(name) ? 6 : 4;
        Key tableOccurrence;
        const bool found = TableNameFound(name, context, tableOccurrence, error);
        if (found || ScanError::Code(error) == kErrUnrelated) {
            SkipDoubleColon();
            ScanError::SetCode(error, 0);
            unistring field;
            uint8_t qualifier = base;
            if (GetBrackettedName(field, error))
                qualifier = base + 1;
            else
                GetIdentifierName(field, error);
            if (field.empty()) {
                ScanError::SetCode(error, kErrFieldNotFound);
            } else if (ScanError::Code(error) == 0 &&
                       FieldNameFound(node, token, error, tableOccurrence, field, qualifier) && !found) {
                const bool reachable = (base == 4 && (fTranslator != nullptr || (fOptions & kOptionUnrelatedFields) ||
                                                      fCurrentFunction == kCalcFn_GetFieldName)) ||
                                       fNames->IsGlobalField(tableOccurrence, CalcNodes::FieldKey(node));
                if (!reachable) {
                    CalcNodes::Delete(node);
                    token = kCalcTok_Error;
                    ScanError::SetCode(error, kErrUnrelated);
                }
            }
        }
    } else {
        const uint8_t qualifier = RemoveBrackets(name) ? 1 : 0;
        if (letHelper != nullptr && letHelper->Innermost().GetState() != 0 &&
            letHelper->Innermost().IsLetLocalVar(IsNextNonSpaceChar(u'='), name))
            asSymbol = true;
        else
            FieldNameFound(node, token, error, context, name, qualifier);
        if ((asSymbol || token != kCalcOp_Field) && fUnresolvedAsSymbols) {
            CalcNodes::Delete(node);
            node = CalcNodes::MakeSymbol(name, false);
            token = kCalcOp_Symbol;
            ScanError::SetCode(error, 0);
            return;
        }
    }
    if (ScanError::Code(error) != 0) {
        CalcNodes::Delete(node);
        token = kCalcTok_Error;
    }
}

bool DBCalcScan::TableNameFound(const unistring& name, const Key& context, Key& tableOccurrence,
                                DBScanError& error) const
{
    ScanError::SetCode(error, 0);
    tableOccurrence = context;
    if (name.empty() || fNames == nullptr) {
        ScanError::SetCode(error, kErrTableNotFound);
        return false;
    }
    const unistring lookup = fTranslator ? fTranslator->TranslateTableName(name) : name;
    Key found;
    if (!fNames->FindTableOccurrence(lookup, fLookupOption, found)) {
        ScanError::SetCode(error, kErrTableNotFound);
        return false;
    }
    tableOccurrence = found;
    if (context != UnknownKey() && context != found && !fNames->IsRelated(context, found)) {
        ScanError::SetCode(error, kErrUnrelated);
        return false;
    }
    return true;
}

bool DBCalcScan::FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error, const Key& tableOccurrence,
                                const unistring& name, uint8_t qualifier) const
{
    token = kCalcTok_Error;
    if (fNames == nullptr) {
        ScanError::SetCode(error, kErrNoCatalog);
        return false;
    }
    if (!fNames->HasFieldCatalog(tableOccurrence)) {
        ScanError::SetCode(error, kErrTableNotFound);
        return false;
    }
    const unistring lookup = fTranslator ? fTranslator->TranslateFieldName(tableOccurrence, name) : name;
    Key field;
    if (!fNames->FindField(tableOccurrence, lookup, fLookupOption, field)) {
        ScanError::SetCode(error, kErrFieldNotFound);
        return false;
    }
    CalcNodes::Delete(node);
    node = CalcNodes::MakeFieldRef(tableOccurrence, field, qualifier);
    token = kCalcOp_Field;
    ScanError::SetCode(error, 0);
    return true;
}

bool DBCalcScan::IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* bindings) const
{
    CalcNodes::Delete(node);
    uint16_t number = 0;
    if (bindings == nullptr || !CalcNodes::LookupVarNo(*bindings, name, number))
        return false;
    node = CalcNodes::MakeVar(number);
    return true;
}

bool DBCalcScan::IsScopedVar(DBCalc*& node, unistring& name)
{
    if (name.empty() || Ascii(name[0]) != u'$')
        return false;
    CalcNodes::Delete(node);
    node = CalcNodes::MakeScopedVar(name);
    name = CalcNodes::ScopedVarName(node);
    return true;
}

bool DBCalcScan::IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& written)
{
    token = 0;
    CalcNodes::Delete(node);
    const unistring name = fRemap ? fRemap->RemapFunctionName(written) : written;
    uint32_t length = 0;
    Key key;
    if (fCustomFunctions.fZeroArgFunctions.FindExact(name, length, key, &IsIdentifierChar)) {
        node = CalcNodes::MakeKey(key);
        token = kCalcOp_CustomCall;
        return true;
    }
    uint16_t opcode = 0;
    if (FindZeroArgFunction(name, opcode)) {
        token = opcode;
        return true;
    }
    {
        std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
        DBPluginOpcode plugin;
        if (gZeroArgPluginNames && gZeroArgPluginNames->FindExact(name, length, plugin, &IsIdentifierChar)) {
            node = CalcNodes::MakePluginFunction(plugin);
            token = kCalcOp_PluginCall;
            return true;
        }
    }
    if (fExpectGetSelector && FindGetSelector(name, opcode)) {
        token = opcode;
        return true;
    }
    if (fRemap != nullptr) {
        const Key remapped = fRemap->GetFunctionKey(written);
        if (remapped != UnknownKey() && fRemap->GetParameterCount(written) == 0) {
            node = CalcNodes::MakeKey(remapped);
            token = kCalcOp_CustomCall;
            fCustomFunctions.Add(name, remapped, 0);
            return true;
        }
    }
    return false;
}

uint16_t DBCalcScan::GetFunctionOpcode(DBCalc*& node, const unistring& written, DBScanError& error)
{
    CalcNodes::Delete(node);
    const unistring name = fRemap ? fRemap->RemapFunctionName(written) : written;
    const uint32_t writtenEnd = fPosition + static_cast<uint32_t>(written.size());
    uint32_t length = 0;
    uint16_t opcode = 0;
    if (FindFunction(name, opcode) || FindZeroArgFunction(name, opcode)) {
        fPosition = writtenEnd;
        return opcode;
    }
    Key key;
    if (fCustomFunctions.fFunctions.FindExact(name, length, key, &IsIdentifierChar) ||
        fCustomFunctions.fZeroArgFunctions.FindExact(name, length, key, &IsIdentifierChar)) {
        node = CalcNodes::MakeKey(key);
        fPosition = writtenEnd;
        return kCalcOp_CustomCall;
    }
    {
        std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
        DBPluginOpcode plugin;
        if ((gPluginNames && gPluginNames->FindExact(name, length, plugin, &IsIdentifierChar)) ||
            (gZeroArgPluginNames && gZeroArgPluginNames->FindExact(name, length, plugin, &IsIdentifierChar))) {
            node = CalcNodes::MakePluginFunction(plugin);
            fPosition = writtenEnd;
            return kCalcOp_PluginCall;
        }
    }
    if (fRemap != nullptr) {
        const Key remapped = fRemap->GetFunctionKey(written);
        if (remapped != UnknownKey()) {
            node = CalcNodes::MakeKey(remapped);
            fCustomFunctions.Add(name, remapped, fRemap->GetParameterCount(written));
            fPosition = writtenEnd;
            return kCalcOp_CustomCall;
        }
    }
    fPosition = writtenEnd;
    ScanError::SetCode(error, kErrNoFunction);
    return kCalcTok_Error;
}

bool DBCalcScan::IsZeroArgFunctionName(const unistring& name, uint16_t& opcode, bool includeCustom) const
{
    if (FindZeroArgFunction(name, opcode))
        return true;
    uint32_t length = 0;
    {
        std::shared_lock<std::shared_mutex> lock(gPluginMapsMutex);
        DBPluginOpcode plugin;
        if (gZeroArgPluginNames && gZeroArgPluginNames->FindExact(name, length, plugin, &IsIdentifierChar)) {
            opcode = kCalcOp_PluginCall;
            return true;
        }
    }
    Key key;
    if (includeCustom && fCustomFunctions.fZeroArgFunctions.FindExact(name, length, key, &IsIdentifierChar)) {
        opcode = kCalcOp_CustomCall;
        return true;
    }
    return false;
}

bool DBCalcScan::FindWordOperatorCut(uint32_t start, uint32_t end, uint32_t& cut)
{
    if (FirstWordOperatorText(fText, start, end) >= end)
        return false;
    if (!fWordBuffer) {
        fWordBuffer = std::make_unique<TextBuffer>();
        if (fWordBuffer->Set(fText.data(), static_cast<unsigned>(fText.size())) != 0) {
            fWordBuffer.reset();
            return false;
        }
    }
    const International& language = WordLocale().GetInternational();
    uint32_t position = start;
    uint32_t previousEnd = start;
    while (position < end) {
        unsigned begin = 0;
        if (!TextServices::FindNextWordBegin(*fWordBuffer, position, begin, language) || begin >= end)
            return false;
        unsigned last = 0;
        const bool hasEnd = TextServices::FindNextWordEnd(*fWordBuffer, begin, last, language);
        const uint32_t wordEnd = hasEnd ? std::min<uint32_t>(last + 1, end) : end;
        if (wordEnd > begin && IsWordOperator(fText, begin, wordEnd)) {
            // The operator as the first word is a token of its own.
            cut = previousEnd == start ? wordEnd : previousEnd;
            return true;
        }
        previousEnd = std::max(wordEnd, previousEnd);
        position = wordEnd > begin ? wordEnd : begin + 1;
    }
    return false;
}

bool DBCalcScan::ContainsLogicalOperator(const unistring& name, uint32_t& offset) const
{
    if (FirstWordOperatorText(name, 0, static_cast<uint32_t>(name.size())) >= name.size())
        return false;
    uint32_t at = 0;
    bool found = false;
    ForEachWord(name, [&](uint32_t start, uint32_t end) {
        uint16_t opcode = 0;
        if (IsZeroArgFunctionName(name.substr(start, end - start), opcode, true) && opcode >= kCalcFn_Not &&
            opcode <= kCalcFn_Xor) {
            if (at == 0)
                at = end;
            found = true;
            return false;
        }
        at = end;
        return true;
    });
    if (found)
        offset = at;
    return found;
}

bool DBCalcScan::HasZeroArgFunctionName(const unistring& name, bool includeCustom) const
{
    bool found = false;
    ForEachWord(name, [&](uint32_t start, uint32_t end) {
        uint16_t opcode = 0;
        if (IsZeroArgFunctionName(name.substr(start, end - start), opcode, includeCustom) &&
            ((start == 0 && end == name.size()) || (opcode >= kCalcFn_Not && opcode <= kCalcFn_Xor))) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

bool DBCalcScan::ValidateName(const unistring& name, bool allowColon) const
{
    return IsValidName(name, allowColon) && !HasZeroArgFunctionName(name, true);
}

bool DBCalcScan::ValidFieldName(DBCalcNameSource* names, const Locale& locale, const unistring& name)
{
    DBCalcScan scanner(locale, names);
    return scanner.ValidateName(name, true);
}

bool DBCalcScan::ValidTableName(DBCalcNameSource* names, const Locale& locale, const unistring& name)
{
    DBCalcScan scanner(locale, names);
    return scanner.ValidateName(name, false);
}

unistring DBCalcScan::MakeFieldReferenceKeys(const Key& tableOccurrence, const Key& field)
{
    unistring out;
    out.push_back(kKeyFormMarker);
    out.push_back(u'(');
    unistring number;
    out += unistring::Internal<uint64_t>::NumToString(number, tableOccurrence.GetSerialKeyValue());
    out.push_back(u'|');
    number.clear();
    out += unistring::Internal<uint64_t>::NumToString(number, field.GetSerialKeyValue());
    out.push_back(u')');
    return out;
}

bool DBCalcScan::ContainsVariables(const unistring& text)
{
    // A "$" variable outside text constants, or a call of Let, makes the formula depend on
    // variables.
    bool inText = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = Ascii(text[i]);
        if (c == u'"') {
            inText = !inText;
            continue;
        }
        if (inText)
            continue;
        if (c == u'$' && Ascii(i + 1 < text.size() ? text[i + 1] : u'\0') != u'{')
            return true;
        if ((i == 0 || !IsIdentifierChar(text[i - 1]) || IsWhite(text[i - 1])) &&
            text.CaseInsensitiveEqual(unistring(u"let"), i, 3)) {
            size_t after = i + 3;
            while (after < text.size() && IsWhite(text[after]))
                ++after;
            if (after < text.size() && Ascii(text[after]) == u'(')
                return true;
        }
    }
    return false;
}

} // namespace Vireo
