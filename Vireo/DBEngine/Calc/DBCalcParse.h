// DBCalcParse: the recursive-descent parser of the calculation language. It reads the tokens of
// DBCalcScan with one token of look-ahead and builds a tree of DBCalc nodes through a ladder of
// precedence levels (Or/Xor, And, comparison, &, + -, * /, ^, prefix Not + -, primary; every
// binary operator left-associative) and the rules of the special forms (If, Case, Choose, Let,
// Get, Evaluate, GetField, aggregates, list-based functions, custom and plug-in calls).
//
// A parse yields a whole tree and no error, or no tree and one error carrying a DBScanError
// (code, start, end). Each peek replaces the caller's error code by the scan status of the
// peeked token, so the order of peeks in the rules is part of their behaviour. Depth is limited
// by the thread's stack: every expression, argument and prefix operator tests it and fails with
// error 7 before it runs out.
//
// Thread-safety: a parser is used by one thread at a time; it reads the process-wide name
// tables, which do not change while formulas are parsed.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalcScan.h"

namespace Vireo {

class DBCalcParse : public DBCalcScan
{
public:
    static constexpr int kErrOutOfStack = 7;
    static constexpr int kErrOperatorExpected = 1212;
    static constexpr int kErrListNotAllowed = 1211;
    static constexpr int kErrFieldExpected = 1214;
    static constexpr int kErrBadGetParameter = 1215;
    static constexpr int kErrNotSummary = 1216;
    static constexpr int kErrBadBreakField = 1217;
    static constexpr int kErrSelfNotAllowed = 1225;
    static constexpr uint32_t kOptionNoSummaryChecks = 0x08;

    DBCalcParse(const Locale& locale, DBCalcNameSource* names);
    ~DBCalcParse() override;

    // Parses the whole text in the context of a table occurrence; bindings receive the Let
    // variables while parsing (and are left as given). On success tree is the caller's root; on
    // failure it is null and the error carries the DBScanError.
    Error DoParse(DBCalc*& tree, const unistring& text, const Key& context, DBBindingEnv& bindings);
    Error DoParse(DBCalc*& tree, const Text& text, const Key& context, DBBindingEnv& bindings);

    // The min and max argument counts of an opcode (GetCalcMinMaxArgs).
    static void GetMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs);
    // Whether a node denotes a field rather than a computed value.
    static bool IsFieldLike(const DBCalc* node);

protected:
    uint16_t PeekToken(DBScanError& error, DBBindingEnv* bindings);
    uint16_t TakeToken(DBCalc*& node, DBScanError& error, DBBindingEnv* bindings);
    void Skip(DBScanError& error, DBBindingEnv* bindings);
    bool Expect(uint16_t code, DBScanError& error, DBBindingEnv* bindings);
    void SetArgsError(DBScanError& error, uint16_t expected, DBBindingEnv* bindings);
    bool CheckStack(DBScanError& error);

    DBCalc* ParseExpr(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* ParseBinaryLevel(int level, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_UnaryExpr(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_TrivialExpr(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_GetArgs(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_FixedArgs(uint16_t opcode, unsigned count, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_BinaryField(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_VarArgsOper(uint16_t opcode, DBScanError& error, DBBindingEnv* bindings);
    void Parse_Aggregate(DBVarArgsOper& node, DBScanError& error, DBBindingEnv* bindings);
    void Parse_ListBasedFunction(uint16_t opcode, DBVarArgsOper& node, DBScanError& error,
                                 DBBindingEnv* bindings);
    void Parse_LookupNext(DBVarArgsOper& node, DBScanError& error, DBBindingEnv* bindings);
    void Parse_VarArgsWithMaxLimit(DBVarArgsOper& node, uint16_t opcode, DBScanError& error,
                                   DBBindingEnv* bindings);
    DBCalc* Parse_FunctionCall(DBCalc* keyNode, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Plugin(DBCalc* functionNode, DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_If(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Case(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Choose(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Get(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_GetField(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Evaluate(DBScanError& error, DBBindingEnv* bindings);
    DBCalc* Parse_Let(DBScanError& error, DBBindingEnv* bindings);

    // The start of the next token's text.
    uint32_t NextTokenStart(DBScanError& error, DBBindingEnv* bindings);
    // The end of an argument: the next token's start less the whitespace before it.
    uint32_t ArgumentEnd(DBScanError& error, DBBindingEnv* bindings);

private:
    uint16_t fLookToken = 0;
    DBCalc* fLookNode = nullptr;
    DBScanError fLookError;
    Key fContext;
};

} // namespace Vireo
