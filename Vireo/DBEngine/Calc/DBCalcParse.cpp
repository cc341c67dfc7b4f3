// The calculation parser: precedence levels and the rules of the special forms.
#include "Vireo/DBEngine/Calc/DBCalcParse.h"

#include "Vireo/DBEngine/Calc/DBCalcScanNodes.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {

namespace {

void Copy(DBScanError& to, const DBScanError& from)
{
    to.SetScanError(from.GetCode(), from.GetStart(), from.GetEnd());
}

void SetSpan(DBScanError& error, int32_t code, uint32_t start, uint32_t end)
{
    error.SetScanError(code, static_cast<int32_t>(start), static_cast<int32_t>(end < start ? start : end));
}

template <class T> void Drop(T*& node)
{
    delete node;
    node = nullptr;
}

bool IsAggregate(uint16_t opcode)
{
    return (opcode >= kCalcFn_Average && opcode <= kCalcFn_Sum) || opcode == kCalcFn_List ||
           opcode == kCalcFn_Variance || opcode == kCalcFn_VarianceP;
}

bool IsConstantOperator(uint16_t token)
{
    return token == kCalcFn_True || token == kCalcFn_False || token == kCalcFn_Pilcrow || token == kCalcFn_Random ||
           token == kCalcFn_Pi || (token >= 170 && token <= 185) || (token >= 188 && token <= 200) ||
           (token >= kCalcFn_Self && token <= 2907);
}

// The binary levels, loosest first.
enum Level { kOrLevel, kAndLevel, kCompareLevel, kConcatLevel, kAddLevel, kMultLevel, kPowerLevel, kUnaryLevel };

bool IsLevelOperator(int level, uint16_t token)
{
    switch (level) {
    case kOrLevel: return token == kCalcFn_Or || token == kCalcFn_Xor;
    case kAndLevel: return token == kCalcFn_And;
    case kCompareLevel: return token >= kCalcFn_Less && token <= kCalcFn_Greater;
    case kConcatLevel: return token == kCalcFn_Concat;
    case kAddLevel: return token == kCalcOp_Add || token == kCalcFn_Subtract;
    case kMultLevel: return token == kCalcFn_Multiply || token == kCalcFn_Divide;
    case kPowerLevel: return token == kCalcFn_Power;
    default: return false;
    }
}

// The comparison and concatenation levels do not test the stack before their operators.
bool LevelChecksStack(int level)
{
    return level != kCompareLevel && level != kConcatLevel;
}

} // namespace

DBCalcParse::DBCalcParse(const Locale& locale, DBCalcNameSource* names) : DBCalcScan(locale, names) {}

DBCalcParse::~DBCalcParse()
{
    delete fLookNode;
}

void DBCalcParse::GetMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs)
{
    GetCalcMinMaxArgs(opcode, minArgs, maxArgs);
}

bool DBCalcParse::IsFieldLike(const DBCalc* node)
{
    if (node == nullptr)
        return false;
    switch (node->GetOpcode()) {
    case kCalcOp_Field:
    case kCalcOp_LetVar:
    case kCalcOp_ScopedVar:
    case kCalcOp_CustomCall:
    case kCalcOp_CustomTailCall:
    case kCalcOp_If:
    case kCalcOp_Case:
    case kCalcOp_Choose:
    case kCalcFn_Extend:
    case kCalcFn_GetRepetition:
    case kCalcFn_Last:
    case kCalcFn_GetNthRecord:
    case kCalcOp_Evaluate:
    case kCalcOp_GetField:
    case kCalcOp_Let:
    case kCalcOp_Assign:
    case kCalcOp_ScopedRepetition:
        return true;
    default:
        return false;
    }
}

Error DBCalcParse::DoParse(DBCalc*& tree, const Text& text, const Key& context, DBBindingEnv& bindings)
{
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    return DoParse(tree, units, context, bindings);
}

Error DBCalcParse::DoParse(DBCalc*& tree, const unistring& text, const Key& context, DBBindingEnv& bindings)
{
    tree = nullptr;
    DBScanError error;
    Drop(fLookNode);
    fLookToken = 0;
    fLookError = DBScanError();
    fContext = context;
    InitializeScanner(text);
    fExpectGetSelector = false;
    fLastReferenceByKeys = false;
    if (PeekToken(error, &bindings) == kCalcTok_End && error.GetCode() == 0) {
        tree = new DBConstantArg(static_cast<uint16_t>(kCalcOp_Empty));
        return Error();
    }
    DBCalc* root = ParseExpr(error, &bindings);
    if (error.GetCode() == 0 && PeekToken(error, &bindings) != kCalcTok_End)
        SetSpan(error, kErrOperatorExpected, static_cast<uint32_t>(error.GetStart()), GetTextLength());
    fExpectGetSelector = false;
    fResolveNames = true;
    if (error.GetCode() != 0) {
        delete root;
        Drop(fLookNode);
        fLookToken = 0;
        Error result;
        result.Set(error);
        return result;
    }
    tree = root;
    return Error();
}

// ---- Look-ahead ----

uint16_t DBCalcParse::PeekToken(DBScanError& error, DBBindingEnv* bindings)
{
    if (fLookToken == 0) {
        fLookError = DBScanError();
        fLookToken = DBCalcScan::GetToken(fLookNode, fLookError, fContext, bindings, nullptr);
    }
    if (fLookToken == kCalcFn_Self && !(fOptions & kOptionAllowSelf)) {
        fLookError.SetCode(kErrSelfNotAllowed);
        fLookToken = kCalcTok_Error;
        Drop(fLookNode);
    }
    Copy(error, fLookError);
    return fLookToken;
}

uint16_t DBCalcParse::TakeToken(DBCalc*& node, DBScanError& error, DBBindingEnv* bindings)
{
    PeekToken(error, bindings);
    const uint16_t token = fLookToken;
    node = fLookNode;
    fLookNode = nullptr;
    fLookToken = 0;
    return token;
}

void DBCalcParse::Skip(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* node = nullptr;
    TakeToken(node, error, bindings);
    delete node;
}

bool DBCalcParse::Expect(uint16_t code, DBScanError& error, DBBindingEnv* bindings)
{
    if (error.GetCode() != 0)
        return false;
    DBCalc* node = nullptr;
    const uint16_t token = TakeToken(node, error, bindings);
    if (token == code) {
        delete node;
        return true;
    }
    // Put the token back; a later peek sees it again with its own scan status.
    fLookToken = token;
    fLookNode = node;
    Copy(fLookError, error);
    if (error.GetCode() == 0)
        error.SetCode(kErrBadToken);
    return false;
}

void DBCalcParse::SetArgsError(DBScanError& error, uint16_t expected, DBBindingEnv* bindings)
{
    if (error.GetCode() != 0) {
        if (error.GetCode() == kErrUnexpectedEnd)
            error.SetCode(kErrBadToken);
        return;
    }
    if (Expect(expected, error, bindings))
        return;
    const int32_t remembered = error.GetCode();
    const uint16_t next = PeekToken(error, bindings);
    const bool closing = expected == kCalcTok_CloseParen || expected == kCalcTok_CloseBracket;
    if (next == kCalcTok_End) {
        error.SetCode(expected == kCalcTok_Separator ? kErrTooFewArgs : closing ? kErrOpenBracket : kErrUnexpectedEnd);
        return;
    }
    if (expected == kCalcTok_Separator && (next == kCalcTok_CloseParen || next == kCalcTok_CloseBracket)) {
        error.SetCode(kErrTooFewArgs);
        return;
    }
    if (closing && next == kCalcTok_Separator) {
        error.SetCode(kErrTooManyArgs);
        return;
    }
    if (remembered == kErrBadToken)
        error.SetCode(kErrOperatorExpected);
}

bool DBCalcParse::CheckStack(DBScanError& error)
{
    if (!Thread::CurrentThread()->OutOfStack())
        return true;
    error.SetCode(kErrOutOfStack);
    return false;
}

uint32_t DBCalcParse::NextTokenStart(DBScanError& error, DBBindingEnv* bindings)
{
    const int32_t code = error.GetCode();
    PeekToken(error, bindings);
    const uint32_t start = static_cast<uint32_t>(fLookError.GetStart());
    if (code != 0)
        error.SetCode(code);
    return start;
}

uint32_t DBCalcParse::ArgumentEnd(DBScanError& error, DBBindingEnv* bindings)
{
    const uint32_t next = NextTokenStart(error, bindings);
    return next == 0 ? 0 : next - GetSkipBackAmount(next - 1);
}

// ---- Expressions ----

DBCalc* DBCalcParse::ParseExpr(DBScanError& error, DBBindingEnv* bindings)
{
    if (!CheckStack(error))
        return nullptr;
    return ParseBinaryLevel(kOrLevel, error, bindings);
}

DBCalc* DBCalcParse::ParseBinaryLevel(int level, DBScanError& error, DBBindingEnv* bindings)
{
    if (level == kUnaryLevel)
        return Parse_UnaryExpr(error, bindings);
    DBCalc* left = ParseBinaryLevel(level + 1, error, bindings);
    while (error.GetCode() == 0) {
        if (LevelChecksStack(level) && !CheckStack(error))
            break;
        const uint16_t token = PeekToken(error, bindings);
        if (!IsLevelOperator(level, token))
            break;
        Skip(error, bindings);
        DBCalc* right = ParseBinaryLevel(level + 1, error, bindings);
        if (error.GetCode() != 0) {
            if (error.GetCode() == kErrUnexpectedEnd)
                error.SetCode(kErrBadToken);
            delete right;
            break;
        }
        left = new DBOperation(token, left, right);
    }
    if (error.GetCode() != 0)
        Drop(left);
    return left;
}

DBCalc* DBCalcParse::Parse_UnaryExpr(DBScanError& error, DBBindingEnv* bindings)
{
    const uint16_t token = PeekToken(error, bindings);
    if (token == kCalcTok_End) {
        error.SetCode(kErrUnexpectedEnd);
        return nullptr;
    }
    if (token == kCalcTok_Error)
        return nullptr;
    if (token != kCalcFn_Not && token != kCalcOp_Add && token != kCalcFn_Subtract)
        return Parse_TrivialExpr(error, bindings);
    // Each prefix operator recurses once: a long chain must end in error 7, not a crash.
    if (!CheckStack(error))
        return nullptr;
    Skip(error, bindings);
    DBCalc* operand = Parse_UnaryExpr(error, bindings);
    if (error.GetCode() != 0) {
        delete operand;
        return nullptr;
    }
    uint16_t opcode = kCalcOp_Negate;
    if (token == kCalcFn_Not)
        opcode = kCalcFn_Not;
    else if (token == kCalcOp_Add)
        opcode = kCalcFn_GetAsNumber;
    return new DBOperation(opcode, operand);
}

DBCalc* DBCalcParse::Parse_TrivialExpr(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* node = nullptr;
    const uint16_t token = TakeToken(node, error, bindings);
    switch (token) {
    case kCalcOp_Number:
    case kCalcOp_Boolean:
    case kCalcOp_Text:
    case kCalcOp_LetVar:
        return node;
    case kCalcTok_End:
        error.SetCode(kErrUnexpectedEnd);
        return nullptr;
    case kCalcTok_Error:
        delete node;
        return nullptr;
    case kCalcTok_OpenParen: {
        DBCalc* inner = ParseExpr(error, bindings);
        if (error.GetCode() == 0 && !Expect(kCalcTok_CloseParen, error, bindings)) {
            if (error.GetCode() == kErrBadToken)
                error.SetCode(kErrOpenBracket);
        }
        if (error.GetCode() != 0)
            Drop(inner);
        return inner;
    }
    case kCalcOp_Symbol:
        delete node;
        error.SetCode(kErrEmptyName);
        return nullptr;
    case kCalcOp_Field:
    case kCalcOp_ScopedVar: {
        if (PeekToken(error, bindings) != kCalcTok_OpenBracket)
            return node;
        Skip(error, bindings);
        DBCalc* repetition = ParseExpr(error, bindings);
        SetArgsError(error, kCalcTok_CloseBracket, bindings);
        if (error.GetCode() != 0) {
            delete node;
            delete repetition;
            return nullptr;
        }
        if (token == kCalcOp_Field)
            return new DBOperation(kCalcFn_GetRepetition, node, repetition);
        return new DBOperation(kCalcOp_ScopedRepetition, repetition, node);
    }
    case kCalcOp_CustomCall:
        return Parse_FunctionCall(node, error, bindings);
    case kCalcOp_PluginCall:
        return Parse_Plugin(node, error, bindings);
    default:
        break;
    }
    delete node;
    if (IsConstantOperator(token))
        return new DBOperation(token);
    if (PeekToken(error, bindings) == kCalcTok_OpenParen) {
        Skip(error, bindings);
        return Parse_GetArgs(token, error, bindings);
    }
    if (error.GetCode() == 0)
        error.SetCode(kErrBadToken);
    return nullptr;
}

// ---- Function arguments ----

DBCalc* DBCalcParse::Parse_FixedArgs(uint16_t opcode, unsigned count, DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* args[6] = {};
    for (unsigned i = 0; i < count && error.GetCode() == 0; ++i) {
        args[i] = ParseExpr(error, bindings);
        SetArgsError(error, i + 1 < count ? kCalcTok_Separator : kCalcTok_CloseParen, bindings);
    }
    if (error.GetCode() != 0) {
        for (DBCalc* arg : args)
            delete arg;
        return nullptr;
    }
    return new DBOperation(opcode, args[0], args[1], args[2], args[3], args[4], args[5]);
}

DBCalc* DBCalcParse::Parse_GetArgs(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings)
{
    SetCurrentFunction(opcode);
    switch (GetCalcArgClass(opcode)) {
    case kCalcArgs_One:
        return Parse_FixedArgs(opcode, 1, error, bindings);
    case kCalcArgs_OneField: {
        const uint32_t start = NextTokenStart(error, bindings);
        DBCalc* arg = ParseExpr(error, bindings);
        if (error.GetCode() == 0 && !IsFieldLike(arg))
            SetSpan(error, kErrFieldExpected, start, ArgumentEnd(error, bindings));
        SetArgsError(error, kCalcTok_CloseParen, bindings);
        if (error.GetCode() != 0) {
            delete arg;
            return nullptr;
        }
        return new DBOperation(opcode, arg);
    }
    case kCalcArgs_Two:
        return Parse_FixedArgs(opcode, 2, error, bindings);
    case kCalcArgs_Three:
        return Parse_FixedArgs(opcode, 3, error, bindings);
    case kCalcArgs_Four:
        return Parse_FixedArgs(opcode, 4, error, bindings);
    case kCalcArgs_TwoField:
        return Parse_BinaryField(opcode, error, bindings);
    case kCalcArgs_Variable:
        return Parse_VarArgsOper(opcode, error, bindings);
    case kCalcArgs_Special:
        switch (opcode) {
        case kCalcOp_EvaluationError:
        case kCalcOp_IsValid:
        case kCalcOp_IsValidExpression:
            return Parse_FixedArgs(opcode, 1, error, bindings);
        case kCalcOp_SetPrecision:
            return Parse_FixedArgs(opcode, 2, error, bindings);
        case kCalcOp_If:
            return Parse_If(error, bindings);
        case kCalcOp_Case:
            return Parse_Case(error, bindings);
        case kCalcOp_Choose:
            return Parse_Choose(error, bindings);
        case kCalcOp_Get:
            return Parse_Get(error, bindings);
        case kCalcOp_Evaluate:
            return Parse_Evaluate(error, bindings);
        case kCalcOp_GetField:
            return Parse_GetField(error, bindings);
        case kCalcOp_Let:
            return Parse_Let(error, bindings);
        default:
            break;
        }
        break;
    default:
        break;
    }
    error.SetCode(kErrBadToken);
    return nullptr;
}

DBCalc* DBCalcParse::Parse_BinaryField(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings)
{
    const bool summary = opcode == kCalcFn_GetSummary;
    const bool skipSummaryChecks = (fOptions & kOptionNoSummaryChecks) != 0;
    const uint32_t firstStart = NextTokenStart(error, bindings);
    DBCalc* first = ParseExpr(error, bindings);
    if (error.GetCode() != 0) {
        delete first;
        return nullptr;
    }
    const uint32_t firstEnd = ArgumentEnd(error, bindings);
    if (!IsFieldLike(first)) {
        SetSpan(error, summary ? kErrNotSummary : kErrFieldExpected, firstStart, firstEnd);
        delete first;
        return nullptr;
    }
    const bool firstIsField = first->GetOpcode() == kCalcOp_Field;
    const auto* firstField = firstIsField ? static_cast<const DBFieldRefArg*>(first) : nullptr;
    if (summary && firstIsField && !fLastReferenceByKeys && !skipSummaryChecks &&
        (fNames == nullptr || !fNames->IsSummaryField(firstField->GetTableKey(), firstField->GetFieldKey()))) {
        SetSpan(error, kErrNotSummary, firstStart, firstEnd);
        delete first;
        return nullptr;
    }
    SetArgsError(error, kCalcTok_Separator, bindings);
    const uint32_t secondStart = NextTokenStart(error, bindings);
    DBCalc* second = error.GetCode() == 0 ? ParseExpr(error, bindings) : nullptr;
    const uint32_t secondEnd = error.GetCode() == 0 ? ArgumentEnd(error, bindings) : secondStart;
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() == 0 && summary) {
        if (!IsFieldLike(second)) {
            SetSpan(error, kErrFieldExpected, secondStart, secondEnd);
        } else if (firstIsField && second->GetOpcode() == kCalcOp_Field && !fLastReferenceByKeys &&
                   !skipSummaryChecks) {
            const auto* secondField = static_cast<const DBFieldRefArg*>(second);
            const bool same = secondField->GetTableKey() == firstField->GetTableKey() &&
                              secondField->GetFieldKey() == firstField->GetFieldKey();
            if (!same && fNames != nullptr &&
                fNames->IsSummaryField(secondField->GetTableKey(), secondField->GetFieldKey()))
                SetSpan(error, kErrBadBreakField, secondStart, secondEnd);
        }
    }
    if (error.GetCode() != 0) {
        delete first;
        delete second;
        return nullptr;
    }
    return new DBOperation(opcode, first, second);
}

DBCalc* DBCalcParse::Parse_VarArgsOper(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings)
{
    auto* node = new DBVarArgsOper(opcode);
    if (IsAggregate(opcode))
        Parse_Aggregate(*node, error, bindings);
    else if (opcode == kCalcFn_Substitute || opcode == kCalcFn_JsonSetElement)
        Parse_ListBasedFunction(opcode, *node, error, bindings);
    else if (opcode == kCalcFn_LookupNext)
        Parse_LookupNext(*node, error, bindings);
    else
        Parse_VarArgsWithMaxLimit(*node, opcode, error, bindings);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

namespace {
// Adds an argument; past the 1000th the argument is deleted and the call fails with 1202.
template <class Node> bool AddOrRefuse(Node& node, DBCalc* arg, DBScanError& error)
{
    if (node.AddArg(arg))
        return true;
    delete arg;
    if (error.GetCode() == 0)
        error.SetCode(DBCalcScan::kErrTooManyArgs);
    return false;
}
} // namespace

void DBCalcParse::Parse_Aggregate(DBVarArgsOper& node, DBScanError& error, DBBindingEnv* bindings)
{
    uint32_t firstStart = 0;
    uint32_t firstEnd = 0;
    for (;;) {
        const uint32_t start = NextTokenStart(error, bindings);
        DBCalc* arg = ParseExpr(error, bindings);
        const bool good = error.GetCode() == 0;
        const uint32_t end = good ? ArgumentEnd(error, bindings) : start;
        if (node.GetArgCount() == 0) {
            firstStart = start;
            firstEnd = end;
        }
        if (!AddOrRefuse(node, arg, error) || !good)
            return;
        SetArgsError(error, kCalcTok_Separator, bindings);
        if (error.GetCode() != 0) {
            const int32_t code = error.GetCode();
            const uint16_t next = PeekToken(error, bindings);
            if (next == kCalcTok_End)
                SetSpan(error, kErrOpenBracket, start, end);
            else if (next != kCalcTok_CloseParen)
                SetSpan(error, kErrBadToken, start, end);
            else if (code != kErrTooFewArgs)
                error.SetCode(code);
        }
        if (error.GetCode() != 0 || PeekToken(error, bindings) == kCalcTok_CloseParen)
            break;
    }
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() == 0 && node.GetArgCount() == 1 && !IsFieldLike(node.GetArg(0)))
        SetSpan(error, kErrFieldExpected, firstStart, firstEnd);
}

void DBCalcParse::Parse_ListBasedFunction(uint16_t opcode, DBVarArgsOper& node, DBScanError& error,
                                          DBBindingEnv* bindings)
{
    const unsigned groupSize = opcode == kCalcFn_Substitute ? 2 : 3;
    const unsigned plainArity = groupSize + 1;
    enum { kUndecided, kPlain, kList } mode = kUndecided;
    if (PeekToken(error, bindings) == kCalcTok_OpenBracket) {
        error.SetCode(kErrListNotAllowed);
        return;
    }
    DBCalc* first = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_Separator, bindings);
    if (!AddOrRefuse(node, first, error) || error.GetCode() != 0)
        return;
    for (;;) {
        const uint16_t token = PeekToken(error, bindings);
        if (token == kCalcTok_CloseParen) {
            Skip(error, bindings);
            error.SetCode(kErrBadToken);
            return;
        }
        if (token == kCalcTok_OpenBracket) {
            Skip(error, bindings);
            if (mode == kPlain) {
                error.SetCode(kErrListNotAllowed);
                return;
            }
            auto* list = new DBListArg();
            for (unsigned i = 0; i < groupSize && error.GetCode() == 0; ++i) {
                DBCalc* item = ParseExpr(error, bindings);
                if (!list->AddItem(item))
                    delete item;
                SetArgsError(error, i + 1 < groupSize ? kCalcTok_Separator : kCalcTok_CloseBracket, bindings);
            }
            if (!AddOrRefuse(node, list, error) || error.GetCode() != 0)
                return;
            mode = kList;
            const uint16_t next = PeekToken(error, bindings);
            if (next == kCalcTok_End) {
                SetArgsError(error, node.GetArgCount() < 2 ? kCalcTok_Separator : kCalcTok_CloseParen, bindings);
                return;
            }
            if (next == kCalcTok_CloseParen) {
                if (node.GetArgCount() > 1)
                    Skip(error, bindings);
                else
                    SetArgsError(error, kCalcTok_Separator, bindings);
                return;
            }
            Skip(error, bindings);
            if (next != kCalcTok_Separator) {
                error.SetCode(kErrOpenBracket);
                return;
            }
            continue;
        }
        if (mode == kList) {
            Skip(error, bindings);
            error.SetCode(kErrListNotAllowed);
            return;
        }
        DBCalc* arg = ParseExpr(error, bindings);
        const bool last = node.GetArgCount() + 1 == plainArity;
        SetArgsError(error, last ? kCalcTok_CloseParen : kCalcTok_Separator, bindings);
        if (!AddOrRefuse(node, arg, error) || error.GetCode() != 0 || last)
            return;
        mode = kPlain;
    }
}

void DBCalcParse::Parse_LookupNext(DBVarArgsOper& node, DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* first = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_Separator, bindings);
    if (!AddOrRefuse(node, first, error) || error.GetCode() != 0)
        return;
    DBCalc* second = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    AddOrRefuse(node, second, error);
}

void DBCalcParse::Parse_VarArgsWithMaxLimit(DBVarArgsOper& node, uint16_t opcode, DBScanError& error,
                                            DBBindingEnv* bindings)
{
    uint16_t minArgs = 0;
    uint16_t maxArgs = 0;
    GetMinMaxArgs(opcode, minArgs, maxArgs);
    const size_t limit = maxArgs == 0 ? kCalcMaxArgs : maxArgs;
    while (node.GetArgCount() < limit) {
        if (PeekToken(error, bindings) == kCalcTok_OpenBracket) {
            error.SetCode(kErrBadToken);
            return;
        }
        const size_t before = node.GetArgCount();
        DBCalc* arg = ParseExpr(error, bindings);
        if (!AddOrRefuse(node, arg, error) || error.GetCode() != 0)
            return;
        if (before + 1 < limit && PeekToken(error, bindings) == kCalcTok_Separator) {
            Skip(error, bindings);
            continue;
        }
        SetArgsError(error, kCalcTok_CloseParen, bindings);
        break;
    }
    if (error.GetCode() == 0 && node.GetArgCount() < minArgs)
        SetArgsError(error, kCalcTok_Separator, bindings);
}

DBCalc* DBCalcParse::Parse_FunctionCall(DBCalc* keyNode, DBScanError& error, DBBindingEnv* bindings)
{
    const auto* key = static_cast<const DBKeyArg*>(keyNode);
    const uint16_t parameters = fCustomFunctions.GetParameterCount(key->GetKey());
    auto* call = new DBFunctionCall(keyNode, false);
    if (PeekToken(error, bindings) == kCalcTok_OpenParen) {
        Skip(error, bindings);
        while (error.GetCode() == 0 && PeekToken(error, bindings) != kCalcTok_CloseParen) {
            DBCalc* arg = ParseExpr(error, bindings);
            if (call->AddArg(arg) < 0) {
                delete arg;
                if (error.GetCode() == 0)
                    error.SetCode(kErrTooManyArgs);
                break;
            }
            if (error.GetCode() != 0)
                break;
            if (call->GetCallArgCount() > parameters) {
                error.SetCode(kErrTooManyArgs);
                break;
            }
            if (PeekToken(error, bindings) != kCalcTok_CloseParen)
                SetArgsError(error, kCalcTok_Separator, bindings);
        }
        if (error.GetCode() == 0)
            Skip(error, bindings);
    }
    if (error.GetCode() == 0 && call->GetCallArgCount() != parameters)
        error.SetCode(kErrTooFewArgs);
    if (error.GetCode() != 0) {
        delete call;
        return nullptr;
    }
    return call;
}

DBCalc* DBCalcParse::Parse_Plugin(DBCalc* functionNode, DBScanError& error, DBBindingEnv* bindings)
{
    auto* function = static_cast<DBPluginFunction*>(functionNode);
    DBPluginArgumentSpec spec;
    if (!GetExternalFunctionSpec(function->GetIdentity()->GetPluginOpcode(), spec)) {
        error.SetCode(kErrNoFunction);
        delete function;
        return nullptr;
    }
    if (spec.fMinArgs < 0 || spec.fMaxArgs == 0 || PeekToken(error, bindings) != kCalcTok_OpenParen)
        return function;
    Skip(error, bindings);
    for (;;) {
        DBCalc* arg = ParseExpr(error, bindings);
        if (!AddOrRefuse(*function, arg, error) || error.GetCode() != 0)
            break;
        if ((spec.fMaxArgs > 0 && function->GetCallArgCount() >= static_cast<size_t>(spec.fMaxArgs)) ||
            PeekToken(error, bindings) == kCalcTok_CloseParen)
            break;
        SetArgsError(error, kCalcTok_Separator, bindings);
        if (error.GetCode() != 0)
            break;
    }
    const size_t count = function->GetCallArgCount();
    if (error.GetCode() == 0 && count < static_cast<size_t>(spec.fMinArgs))
        error.SetCode(kErrTooFewArgs);
    else if (error.GetCode() == kErrTooFewArgs && count > static_cast<size_t>(spec.fMinArgs) && spec.fMaxArgs < 0)
        error.SetCode(0);
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete function;
        return nullptr;
    }
    return function;
}

DBCalc* DBCalcParse::Parse_If(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* test = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_Separator, bindings);
    DBCalc* thenBranch = error.GetCode() == 0 ? ParseExpr(error, bindings) : nullptr;
    DBCalc* elseBranch = nullptr;
    if (error.GetCode() == 0 && PeekToken(error, bindings) == kCalcTok_Separator) {
        Skip(error, bindings);
        elseBranch = ParseExpr(error, bindings);
    }
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete test;
        delete thenBranch;
        delete elseBranch;
        return nullptr;
    }
    return new DBIf(test, thenBranch, elseBranch);
}

DBCalc* DBCalcParse::Parse_Case(DBScanError& error, DBBindingEnv* bindings)
{
    auto* node = new DBCase(4);
    auto addPair = [&](DBCalc* test, DBCalc* result) {
        if (!node->AddPair(test, result)) {
            delete test;
            delete result;
            if (error.GetCode() == 0)
                error.SetCode(kErrTooManyArgs);
        }
    };
    for (;;) {
        DBCalc* test = ParseExpr(error, bindings);
        const bool testGood = error.GetCode() == 0;
        SetArgsError(error, kCalcTok_Separator, bindings);
        if (error.GetCode() != 0) {
            if (!testGood || node->GetPairCount() == 0) {
                delete test;
                break;
            }
            if (error.GetCode() == kErrTooFewArgs) {
                // The test was followed by ")": it is the default result.
                error.SetCode(0);
                addPair(new DBConstantArg(true), test);
            } else {
                addPair(test, nullptr);
                break;
            }
        } else {
            DBCalc* result = ParseExpr(error, bindings);
            if (error.GetCode() == 0 && PeekToken(error, bindings) == kCalcTok_CloseParen) {
                addPair(test, result);
                break;
            }
            SetArgsError(error, kCalcTok_CloseParen, bindings);
            if (error.GetCode() == kErrTooManyArgs) {
                error.SetCode(0);
                Skip(error, bindings);
            }
            addPair(test, result);
        }
        if (error.GetCode() != 0 || PeekToken(error, bindings) == kCalcTok_CloseParen)
            break;
    }
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Choose(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* selector = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_Separator, bindings);
    if (error.GetCode() != 0) {
        delete selector;
        return nullptr;
    }
    auto* node = new DBChoose(selector, 4);
    for (;;) {
        DBCalc* choice = ParseExpr(error, bindings);
        const bool good = error.GetCode() == 0;
        SetArgsError(error, kCalcTok_Separator, bindings);
        if (good && error.GetCode() != 0) {
            // A code set by the separator test stays unless ")" legitimately follows.
            const int32_t code = error.GetCode();
            const uint16_t next = PeekToken(error, bindings);
            if (next == kCalcTok_End)
                error.SetCode(kErrOpenBracket);
            else if (!(next == kCalcTok_CloseParen && code == kErrTooFewArgs))
                error.SetCode(code);
        }
        if (!node->AddChoice(choice)) {
            delete choice;
            if (error.GetCode() == 0)
                error.SetCode(kErrTooManyArgs);
        }
        if (error.GetCode() != 0 || PeekToken(error, bindings) == kCalcTok_CloseParen)
            break;
    }
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Get(DBScanError& error, DBBindingEnv* bindings)
{
    SetExpectGetSelector(true);
    uint16_t selector = PeekToken(error, bindings);
    if (selector == kCalcTok_End || selector == kCalcTok_CloseParen) {
        error.SetCode(kErrBadToken);
    } else if (selector < kCalcFn_FirstGetSelector || selector > kCalcFn_LastGetSelector) {
        error.SetCode(kErrBadGetParameter);
    } else {
        Skip(error, bindings);
        DBCalc* node = nullptr;
        const uint16_t next = TakeToken(node, error, bindings);
        delete node;
        if (next == kCalcTok_End)
            error.SetCode(kErrOpenBracket);
        else if (next == kCalcTok_Separator)
            error.SetCode(kErrTooManyArgs);
        else if (next != kCalcTok_CloseParen && error.GetCode() == 0)
            error.SetCode(kErrBadGetParameter);
    }
    SetExpectGetSelector(false);
    if (error.GetCode() != 0)
        return nullptr;
    return new DBGetFunction(static_cast<int16_t>(selector));
}

DBCalc* DBCalcParse::Parse_GetField(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* arg = ParseExpr(error, bindings);
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete arg;
        return nullptr;
    }
    return new DBEval(kCalcOp_GetField, arg);
}

DBCalc* DBCalcParse::Parse_Evaluate(DBScanError& error, DBBindingEnv* bindings)
{
    DBCalc* expression = ParseExpr(error, bindings);
    auto* node = new DBEval(kCalcOp_Evaluate, expression);
    if (error.GetCode() == 0 && PeekToken(error, bindings) == kCalcTok_Separator) {
        Skip(error, bindings);
        const bool list = PeekToken(error, bindings) == kCalcTok_OpenBracket;
        if (list)
            Skip(error, bindings);
        while (error.GetCode() == 0) {
            DBCalc* field = nullptr;
            const uint16_t token = TakeToken(field, error, bindings);
            if (token == kCalcOp_Field) {
                if (!node->AddArg(field)) {
                    delete field;
                    error.SetCode(kErrTooManyArgs);
                }
            } else {
                delete field;
                if (token == kCalcTok_CloseBracket && list)
                    break;
                if (token != kCalcTok_Separator || !list) {
                    if (error.GetCode() == 0)
                        error.SetCode(kErrBadToken);
                }
            }
            if (!list)
                break;
        }
    }
    SetArgsError(error, kCalcTok_CloseParen, bindings);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Let(DBScanError& error, DBBindingEnv* bindings)
{
    DBBindingEnv local;
    DBBindingEnv& env = bindings ? *bindings : local;
    const size_t scopeStart = env.GetCount();
    auto* let = new DBLet();
    SetResolveNames(false);
    DBCalc* name = nullptr;
    uint16_t token = TakeToken(name, error, &env);
    const bool bracketed = token == kCalcTok_OpenBracket;
    bool empty = false;
    if (bracketed) {
        if (PeekToken(error, &env) == kCalcTok_CloseBracket) {
            Skip(error, &env);
            empty = true;
        } else {
            token = TakeToken(name, error, &env);
        }
    }
    while (!empty && error.GetCode() == 0) {
        SetResolveNames(true);
        if (token != kCalcOp_Symbol) {
            if (token != kCalcTok_Error)
                error.SetCode(bracketed ? kErrListNotAllowed : kErrBadToken);
            Drop(name);
            break;
        }
        unistring varName = static_cast<DBSymbolArg*>(name)->GetName();
        DBCalc* scoped = nullptr;
        unistring scopedName = varName;
        const bool isScoped = IsScopedVar(scoped, scopedName);
        DBCalc* repetition = nullptr;
        if (isScoped && PeekToken(error, &env) == kCalcTok_OpenBracket) {
            Skip(error, &env);
            repetition = ParseExpr(error, &env);
            if (error.GetCode() == 0 && !Expect(kCalcTok_CloseBracket, error, &env) &&
                error.GetCode() == kErrBadToken)
                error.SetCode(kErrOpenBracket);
        }
        DBCalc* value = nullptr;
        if (Expect(kCalcFn_Equal, error, &env))
            value = ParseExpr(error, &env);
        if (error.GetCode() != 0) {
            delete name;
            delete scoped;
            delete repetition;
            delete value;
            name = nullptr;
            break;
        }
        uint16_t existing = 0;
        const bool definedHere = !isScoped && env.LookupVarNo(varName, existing) && existing >= scopeStart;
        if (isScoped) {
            delete name;
            env.AddVar(new DBConstantArg(unistring()));
            let->AddVar(new DBOperation(kCalcOp_Assign, value, repetition ? repetition : new DBConstantArg(1, 16),
                                        scoped));
        } else if (definedHere) {
            // Every binding adds one variable, so numbers stay scope start plus position.
            delete name;
            env.AddVar(new DBConstantArg(unistring()));
            let->AddVar(new DBOperation(kCalcOp_Assign, value, new DBConstantArg(1, 16), new DBVar(existing)));
        } else {
            env.AddVar(name, varName);
            let->AddVar(value, varName);
        }
        name = nullptr;
        if (!bracketed)
            break;
        DBCalc* separator = nullptr;
        token = TakeToken(separator, error, &env);
        delete separator;
        if (token == kCalcTok_CloseBracket)
            break;
        if (token != kCalcTok_Separator) {
            if (error.GetCode() == 0)
                error.SetCode(kErrBadToken);
            break;
        }
        SetResolveNames(false);
        token = TakeToken(name, error, &env);
    }
    SetResolveNames(true);
    delete name;
    SetArgsError(error, kCalcTok_Separator, &env);
    DBCalc* body = error.GetCode() == 0 ? ParseExpr(error, &env) : nullptr;
    SetArgsError(error, kCalcTok_CloseParen, &env);
    env.ExitScope(scopeStart, nullptr);
    if (error.GetCode() != 0) {
        delete body;
        delete let;
        return nullptr;
    }
    let->SetBody(body);
    return let;
}

} // namespace Vireo
