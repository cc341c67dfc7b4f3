// Tokenized formula text: writing the scanner's tokens with references by key, and rebuilding
// the text from them with the names of today.
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include "Vireo/DBEngine/Calc/DBCalcScanNodes.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"

namespace Vireo {

namespace {

constexpr uint32_t kEngineStrings = 129;
constexpr uint64_t kNoAccessString = 55;
constexpr uint64_t kMissingTableString = 59;
constexpr uint64_t kMissingFieldString = 60;
constexpr uint64_t kMissingFunctionString = 62;
constexpr uint64_t kHiddenFunctionString = 102;

void PutU8(SwapOStream& out, unsigned value)
{
    const unsigned char byte = static_cast<unsigned char>(value);
    out.PutBytes(&byte, 1);
}

bool GetU8(SwapIStream& in, uint8_t& value)
{
    return in.GetBytes(&value, 1);
}

bool GetU16(SwapIStream& in, uint16_t& value)
{
    unsigned char bytes[2];
    if (!in.GetBytes(bytes, 2))
        return false;
    value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

// A key as the polish form holds it: a length byte (at most 5) and the bytes.
bool GetKey(SwapIStream& in, HBSerialKey<5>& key)
{
    uint8_t length = 0;
    if (!GetU8(in, length) || length > 5)
        return false;
    unsigned char bytes[6] = {};
    bytes[0] = length;
    if (length != 0 && !in.GetBytes(bytes + 1, length))
        return false;
    key = HBSerialKey<5>(HBKey<5>(bytes));
    return true;
}

bool GetTextPayload(SwapIStream& in, unistring& out)
{
    Text text;
    in.Get(text);
    if (!in.StreamGood())
        return false;
    text.GetBuffer().Get(out, 0, text.GetLength());
    return true;
}

// A field reference's payload: qualifier, table-occurrence key, field key, repetition.
struct FieldPayload
{
    uint8_t fQualifier = 0;
    HBSerialKey<5> fTable;
    HBSerialKey<5> fField;
    uint16_t fRepetition = 1;
};

bool GetFieldPayload(SwapIStream& in, FieldPayload& field)
{
    if (!GetU8(in, field.fQualifier) || !GetKey(in, field.fTable) || !GetKey(in, field.fField) ||
        !GetU16(in, field.fRepetition))
        return false;
    // A key that is no valid serial key names nothing.
    for (HBSerialKey<5>* key : {&field.fTable, &field.fField})
        if (!key->IsValidSerialKey())
            *key = HBSerialKey<5>(HBKey<5>(KUnknown));
    return true;
}

unistring EngineString(uint64_t number)
{
    return DBResource::GetResourceString(kEngineStrings, number, 1);
}

// The literal form of a text constant: quotes and pilcrows escaped, a carriage return shown as
// "¶", a line break typed inside the constant kept as a line break.
unistring LiteralText(const unistring& value)
{
    char16_t sentinel = 0xFDD0;
    while (sentinel <= 0xFDEF && value.find(sentinel) != unistring::npos)
        ++sentinel;
    unistring marked = value;
    if (sentinel <= 0xFDEF)
        for (char16_t& c : marked)
            if (c == DBCalcScan::kTypedLineBreak)
                c = sentinel;
    Text text(marked);
    text.MakeLiteral(false);
    unistring out;
    text.GetBuffer().Get(out, 0, text.GetLength());
    if (sentinel <= 0xFDEF)
        for (char16_t& c : out)
            if (c == sentinel)
                c = u'\r';
    return u"\"" + out + u"\"";
}

} // namespace

void DBCalcScan::PutOpcode(SwapOStream& out, uint16_t code)
{
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    for (size_t i = 0; i < 7; ++i)
        if (code >= kBlocks[i] && code <= kBlocks[i] + 255) {
            PutU8(out, 0xF8 + static_cast<unsigned>(i));
            PutU8(out, code - kBlocks[i]);
            return;
        }
    PutU8(out, code & 0xFF);
}

bool DBCalcScan::GetNextOpcode(SwapIStream& in, uint16_t& code)
{
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    uint8_t byte = 0;
    if (!GetU8(in, byte))
        return false;
    if (byte >= 0xF8 && byte <= 0xFE) {
        uint8_t offset = 0;
        if (!GetU8(in, offset))
            return false;
        code = static_cast<uint16_t>(kBlocks[byte - 0xF8] + offset);
        return true;
    }
    code = byte;
    return true;
}

Error DBCalcScan::Tokenize(SwapOStream& out, const Text* text, const Key& context)
{
    unistring units;
    if (text != nullptr)
        text->GetBuffer().Get(units, 0, text->GetLength());
    return Tokenize(out, units, context);
}

Error DBCalcScan::Tokenize(SwapOStream& out, const unistring& text, const Key& context)
{
    InitializeScanner(text);
    fResolveNames = true;
    fKeepTrivia = true;
    fUnresolvedAsSymbols = true;
    fExpectGetSelector = false;
    fCurrentFunction = kCalcFn_GetFieldName;
    DBLetVarHelper letHelper;
    Error result;
    for (;;) {
        DBScanError error;
        DBCalc* node = nullptr;
        const uint16_t token = GetToken(node, error, context, nullptr, &letHelper);
        std::unique_ptr<DBCalc> owned(node);
        if (token == kCalcTok_End) {
            fUnresolvedAsSymbols = false;
            return result;
        }
        if (token == kCalcTok_Error || error.GetCode() != 0) {
            fUnresolvedAsSymbols = false;
            return Error(kErrTokenize);
        }
        Error written;
        switch (token) {
        case kCalcOp_Symbol:
        case kCalcOp_ScopedVar:
            written = node->WriteAsPolish(out);
            break;
        case kCalcTok_Whitespace:
        case kCalcTok_BlockComment:
        case kCalcTok_LineComment:
            PutU8(out, token);
            written = node->WriteConstant(out);
            break;
        case kCalcOp_CustomCall:
            PutU8(out, token);
            written = node->WriteAsPolish(out);
            break;
        case kCalcOp_Number:
        case kCalcOp_Boolean:
        case kCalcOp_Text:
        case kCalcOp_Field:
        case kCalcOp_FieldAllValues:
            written = node->WriteConstant(out);
            break;
        case kCalcOp_PluginCall: {
            PutU8(out, kCalcOp_PluginCall);
            PutU8(out, 0);
            PutU8(out, 0);
            PutU8(out, kCalcOp_PluginId);
            static_cast<DBPluginFunction*>(node)->GetIdentity()->GetPluginOpcode().WriteAsPolish(out);
            break;
        }
        case kCalcOp_Get:
            fExpectGetSelector = true;
            PutU8(out, kCalcOp_Get);
            break;
        default:
            letHelper.ProcessToken(token);
            if (token < kCalcFn_FirstGetSelector) {
                PutU8(out, token);
            } else if (token < 2000 || token > 4355) {
                PutU8(out, kCalcTok_GetSelector);
                PutU8(out, token - 1000);
                fExpectGetSelector = false;
            } else {
                PutOpcode(out, token);
            }
            break;
        }
        if (written.GetCode() != 0 && result.GetCode() == 0)
            result = written;
    }
}

Error DBCalcScan::UnTokenize(unistring& out, SwapIStream& in) const
{
    out.clear();
    DBAppendStringsFunctor functor(out);
    return UnTokenizeToFunctor(in, functor);
}

Error DBCalcScan::UnTokenize(Text& out, SwapIStream& in) const
{
    unistring units;
    const Error error = UnTokenize(units, in);
    out.Set(units.data(), static_cast<unsigned>(units.size()));
    return error;
}

Error DBCalcScan::UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor) const
{
    static const Error kDamaged(0xFFFF);
    uint16_t code = 0;
    while (GetNextOpcode(in, code)) {
        switch (code) {
        case kCalcTok_Error:
            return Error(kErrBadNumber);
        case kCalcTok_Separator:
            functor(code, u";", nullptr);
            break;
        case kCalcTok_OpenParen: functor(code, u"(", nullptr); break;
        case kCalcTok_CloseParen: functor(code, u")", nullptr); break;
        case kCalcTok_OpenBracket: functor(code, u"[", nullptr); break;
        case kCalcTok_CloseBracket: functor(code, u"]", nullptr); break;
        case kCalcFn_Pilcrow: functor(code, unistring(1, kPilcrow), nullptr); break;
        case kCalcOp_Add: functor(code, u"+", nullptr); break;
        case kCalcFn_Subtract:
        case kCalcOp_Negate: functor(code, u"-", nullptr); break;
        case kCalcFn_Multiply: functor(code, u"*", nullptr); break;
        case kCalcFn_Divide: functor(code, u"/", nullptr); break;
        case kCalcFn_Power: functor(code, u"^", nullptr); break;
        case kCalcFn_Less: functor(code, u"<", nullptr); break;
        case kCalcFn_LessEqual: functor(code, u"<=", nullptr); break;
        case kCalcFn_LessEqualSign: functor(code, u"\u2264", nullptr); break;
        case kCalcFn_Equal: functor(code, u"=", nullptr); break;
        case kCalcFn_NotEqual: functor(code, u"<>", nullptr); break;
        case kCalcFn_NotEqualSign: functor(code, u"\u2260", nullptr); break;
        case kCalcFn_GreaterEqual: functor(code, u">=", nullptr); break;
        case kCalcFn_GreaterEqualSign: functor(code, u"\u2265", nullptr); break;
        case kCalcFn_Greater: functor(code, u">", nullptr); break;
        case kCalcFn_Concat: functor(code, u"&", nullptr); break;
        case kCalcOp_Symbol: {
            unistring name;
            uint8_t bracketed = 0;
            if (!GetTextPayload(in, name) || !GetU8(in, bracketed))
                return kDamaged;
            DBSymbolArg node(name, bracketed != 0);
            if (bracketed != 0)
                QuoteName(name);
            functor(code, name, &node);
            break;
        }
        case kCalcTok_Whitespace:
        case kCalcTok_BlockComment:
        case kCalcTok_LineComment: {
            uint8_t textCode = 0;
            unistring body;
            if (!GetU8(in, textCode) || textCode != kCalcOp_Text || !GetTextPayload(in, body))
                return kDamaged;
            DBConstantArg node(body);
            if (code == kCalcTok_BlockComment)
                body = u"/*" + body + u"*/";
            else if (code == kCalcTok_LineComment)
                body = u"//" + body;
            functor(code, body, &node);
            break;
        }
        case kCalcOp_Number:
        case kCalcOp_Boolean: {
            FixPt number;
            number.ReadAsPolish(in);
            uint16_t options = 0;
            if (!in.StreamGood() || !GetU16(in, options))
                return kDamaged;
            DBConstantArg node(number);
            node.SetFormatOptions(options);
            unistring text;
            number.GetFormattedText(options, 0, fLocale, text);
            functor(code, text, &node);
            break;
        }
        case kCalcOp_Text: {
            unistring value;
            if (!GetTextPayload(in, value))
                return kDamaged;
            DBConstantArg node(value);
            functor(code, LiteralText(value), &node);
            break;
        }
        case kCalcOp_Field:
        case kCalcOp_FieldAllValues: {
            FieldPayload field;
            if (!GetFieldPayload(in, field))
                return kDamaged;
            unistring name;
            GetQualifiedFieldName(name, field.fTable, field.fField, std::min<uint8_t>(field.fQualifier, 7));
            functor(code, name, field.fTable, field.fField, field.fRepetition);
            break;
        }
        case kCalcOp_ScopedVar: {
            unistring name;
            in.Get(name);
            if (!in.StreamGood())
                return kDamaged;
            DBScopedVar node(name);
            functor(code, name, &node);
            break;
        }
        case kCalcOp_CustomCall: {
            uint8_t keyCode = 0;
            Key key;
            if (!GetU8(in, keyCode) || keyCode != kCalcOp_FunctionKey || !GetKey(in, key))
                return kDamaged;
            unistring name = fCustomFunctions.fFunctions.FindByValue(key).fName;
            if (name.empty())
                name = fCustomFunctions.fZeroArgFunctions.FindByValue(key).fName;
            if (name.empty())
                name = EngineString(fNames != nullptr && fNames->HasGlobalAccess() ? kMissingFunctionString
                                                                                  : kHiddenFunctionString);
            DBKeyArg node(key);
            functor(code, name, &node);
            break;
        }
        case kCalcOp_PluginCall: {
            uint8_t bytes[3] = {};
            DBPluginOpcode plugin;
            if (!in.GetBytes(bytes, 3) || bytes[2] != kCalcOp_PluginId || !plugin.ReadAsPolish(in))
                return kDamaged;
            unistring name = GetPluginDisplayName(plugin);
            if (name.empty())
                name = EngineString(kMissingFunctionString);
            DBPluginOpcodeArg node(plugin);
            functor(code, name, &node);
            break;
        }
        case kCalcTok_GetSelector: {
            uint8_t selector = 0;
            if (!GetU8(in, selector))
                return kDamaged;
            unistring name = GetSelectorDisplayName(static_cast<uint16_t>(selector + 1000));
            if (name.empty())
                name = EngineString(kMissingFunctionString);
            functor(static_cast<uint16_t>(selector + 1000), name, nullptr);
            break;
        }
        default: {
            unistring name = GetFunctionDisplayName(code);
            if (name.empty())
                name = EngineString(kMissingFunctionString);
            functor(code, name, nullptr);
            break;
        }
        }
    }
    return Error();
}

void DBCalcScan::GetQualifiedFieldName(unistring& out, const Key& tableOccurrence, const Key& field,
                                       uint8_t qualifier) const
{
    out.clear();
    if (fNames == nullptr)
        return;
    using State = DBCalcNameSource::NameState;
    if (qualifier & 0x4) {
        unistring name;
        switch (fNames->GetTableOccurrenceName(tableOccurrence, name)) {
        case State::kNoAccess: out = EngineString(kNoAccessString); break;
        case State::kMissing: out = EngineString(kMissingTableString); break;
        case State::kFound:
            if ((qualifier & 0x2) || !ValidateName(name, false))
                QuoteName(name);
            out = name;
            break;
        }
        out += u"::";
    }
    unistring name;
    switch (fNames->GetFieldName(tableOccurrence, field, name)) {
    case State::kNoAccess: out += EngineString(kNoAccessString); break;
    case State::kMissing: out += EngineString(kMissingFieldString); break;
    case State::kFound:
        if ((qualifier & 0x1) || !ValidateName(name, true))
            QuoteName(name);
        out += name;
        break;
    }
}

bool DBCalcScan::UsesField(SwapIStream& in, const std::vector<Key>& tableOccurrences, const Key& field,
                           DBPolishEnv&)
{
    const Key unknown{HBKey<5>(KUnknown)};
    uint16_t code = 0;
    while (GetNextOpcode(in, code)) {
        bool good = true;
        switch (code) {
        case kCalcOp_Symbol: {
            unistring name;
            uint8_t bracketed = 0;
            good = GetTextPayload(in, name) && GetU8(in, bracketed);
            break;
        }
        case kCalcTok_Whitespace:
        case kCalcTok_BlockComment:
        case kCalcTok_LineComment: {
            uint8_t textCode = 0;
            unistring body;
            good = GetU8(in, textCode) && GetTextPayload(in, body);
            break;
        }
        case kCalcOp_Text: {
            unistring body;
            good = GetTextPayload(in, body);
            break;
        }
        case kCalcOp_Number:
        case kCalcOp_Boolean: {
            FixPt number;
            number.ReadAsPolish(in);
            uint16_t options = 0;
            good = in.StreamGood() && GetU16(in, options);
            break;
        }
        case kCalcOp_ScopedVar: {
            unistring name;
            in.Get(name);
            good = in.StreamGood();
            break;
        }
        case kCalcOp_CustomCall: {
            uint8_t keyCode = 0;
            Key key;
            good = GetU8(in, keyCode) && GetKey(in, key);
            break;
        }
        case kCalcOp_PluginCall: {
            uint8_t bytes[3];
            DBPluginOpcode plugin;
            good = in.GetBytes(bytes, 3) && plugin.ReadAsPolish(in);
            break;
        }
        case kCalcTok_GetSelector: {
            uint8_t selector = 0;
            good = GetU8(in, selector);
            break;
        }
        case kCalcOp_Field:
        case kCalcOp_FieldAllValues: {
            FieldPayload reference;
            good = GetFieldPayload(in, reference);
            if (good && (field == unknown || field == reference.fField))
                for (const Key& tableOccurrence : tableOccurrences)
                    if (tableOccurrence == reference.fTable)
                        return true;
            break;
        }
        default:
            break;
        }
        if (!good)
            return false;
    }
    return false;
}

} // namespace Vireo
