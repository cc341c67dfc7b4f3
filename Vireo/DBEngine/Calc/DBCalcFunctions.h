// The vocabulary of the calculation language: the token and opcode numbers that the scanner,
// the parser, the trees, the polish form and the solver share, the argument class of every
// opcode (DBCalcNArgs) with the argument counts the parser enforces, and the rows of the
// built-in function and Get-selector names (the fixed English alias of each row; the display
// name comes from the engine string resource, tables 130, 131 and 140-144).
//
// Thread-safety: constant tables, read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Vireo/DBEngine/Calc/DBCalcOpcodes.h"

namespace Vireo {

// Token codes of the scanner that are not opcodes of tree nodes; operator and function tokens
// are the opcodes of the same things (DBCalcOpcode and DBCalcFunctionOpcode).
enum DBCalcToken : uint16_t {
    kCalcTok_End = 1,
    kCalcTok_Error = 2,
    kCalcTok_Separator = 3,
    kCalcTok_OpenParen = 4,
    kCalcTok_CloseParen = 5,
    kCalcTok_OpenBracket = 6,
    kCalcTok_CloseBracket = 7,
    kCalcTok_Whitespace = 12,
    kCalcTok_BlockComment = 13,
    kCalcTok_LineComment = 14,
    kCalcTok_GetSelector = 156, // tokenized text only: a Get selector follows as one byte
};

// Opcodes of the operators and named functions that the scanner, the parser and the tokenized
// text treat specially (every named function has its opcode in the rows below).
enum DBCalcFunctionOpcode : uint16_t {
    kCalcFn_Not = 30,
    kCalcFn_And = 31,
    kCalcFn_Or = 32,
    kCalcFn_Xor = 33,
    kCalcFn_True = 34,
    kCalcFn_False = 35,
    kCalcFn_Pilcrow = 36,
    kCalcFn_Subtract = 38,
    kCalcFn_Multiply = 39,
    kCalcFn_Divide = 40,
    kCalcFn_Power = 41,
    kCalcFn_Random = 49,
    kCalcFn_Less = 65,
    kCalcFn_LessEqual = 66,
    kCalcFn_LessEqualSign = 67,
    kCalcFn_Equal = 68,
    kCalcFn_NotEqual = 69,
    kCalcFn_NotEqualSign = 70,
    kCalcFn_GreaterEqual = 71,
    kCalcFn_GreaterEqualSign = 72,
    kCalcFn_Greater = 73,
    kCalcFn_Concat = 80,
    kCalcFn_LowerFunction = 84,
    kCalcFn_Substitute = 99,
    kCalcFn_GetAsNumber = 104,
    kCalcFn_Average = 127,
    kCalcFn_Sum = 133,
    kCalcFn_GetSummary = 134,
    kCalcFn_List = 135,
    kCalcFn_Extend = 136,
    kCalcFn_GetRepetition = 137,
    kCalcFn_Last = 138,
    kCalcFn_GetNthRecord = 139,
    kCalcFn_NPV = 141,
    kCalcFn_Pi = 151,
    kCalcFn_Variance = 160,
    kCalcFn_VarianceP = 161,
    kCalcFn_ExtendConstant = 175,
    kCalcFn_LowerConstant = 188,
    kCalcFn_Lookup = 224,
    kCalcFn_LookupNext = 225,
    kCalcFn_FirstGetSelector = 1001,
    kCalcFn_LastGetSelector = 1123,
    kCalcFn_ExecuteSQL = 2302,
    kCalcFn_JsonSetElement = 2307,
    kCalcFn_Self = 2900,
    kCalcFn_GetFieldName = 3201,
};

// The argument class of an opcode (kCalcArgs_NotFunction for every opcode that names no function).
DBCalcNArgs GetCalcArgClass(uint16_t opcode) noexcept;
// The number of operands a fixed class implies; 0 for classes 7-9, whose counts vary.
uint16_t GetCalcClassArity(DBCalcNArgs argClass) noexcept;
// The bounds the parser enforces: fixed classes give their arity twice, class 7 its listed
// bounds (a maximum of 0: no upper bound), every other opcode 0 and 0.
void GetCalcMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs) noexcept;

// One row of the function vocabulary: its opcode, the engine string table and the base that
// its entry number is taken from, and the English alias (null when the row has none).
struct DBCalcFunctionRow
{
    uint16_t fOpcode;
    uint32_t fTable;
    uint16_t fBase;
    const char16_t* fEnglish;
};

// The function rows in loading order (table 130, then 140-144).
const DBCalcFunctionRow* GetCalcFunctionRows(size_t& count) noexcept;
// The English alias of Get selector n (1001-1123); null when it has none or n is outside.
const char16_t* GetCalcSelectorEnglishName(uint16_t selector) noexcept;
// Engine string tables of the vocabulary.
constexpr uint32_t kFunctionNameTable = 130;
constexpr uint32_t kGetSelectorTable = 131;

} // namespace Vireo
