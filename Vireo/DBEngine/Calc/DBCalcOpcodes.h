// Opcodes of the calculation trees that are not named functions: the value kinds, references,
// variables, calls and the control forms the tree classes carry, plus the argument classes
// (DBCalcNArgs) that say how many operands an opcode takes. Named function opcodes (30-243,
// 2300-3802) and their names live with the function name tables.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

namespace Vireo {

enum DBCalcOpcode : uint16_t {
    kCalcOp_Empty = 0,           // the empty constant; also a missing operand in polish streams
    kCalcOp_UnknownType = 2,     // a value of another type (and the error token of the scanner)
    kCalcOp_Symbol = 11,         // a name taken as text
    kCalcOp_Number = 16,
    kCalcOp_Boolean = 17,        // stored as 16
    kCalcOp_DateTime = 18,       // date, time or timestamp value; no stored form
    kCalcOp_Text = 19,
    kCalcOp_FunctionKey = 20,    // custom function catalog key
    kCalcOp_PluginId = 21,       // plug-in function identity
    kCalcOp_Field = 22,
    kCalcOp_FieldAllValues = 23, // a field reference whose every value is wanted
    kCalcOp_LetVar = 24,
    kCalcOp_List = 25,
    kCalcOp_ScopedVar = 26,      // $name or $$name
    kCalcOp_CustomCall = 27,
    kCalcOp_CustomTailCall = 28,
    kCalcOp_PluginCall = 29,
    kCalcOp_Add = 37,
    kCalcOp_Negate = 44,
    kCalcOp_SetPrecision = 61,
    kCalcOp_EvaluationError = 74,
    kCalcOp_If = 75,
    kCalcOp_Case = 76,
    kCalcOp_Choose = 77,
    kCalcOp_IsValid = 79,
    kCalcOp_Get = 155,
    kCalcOp_Evaluate = 220,
    kCalcOp_GetField = 221,
    kCalcOp_IsValidExpression = 222,
    kCalcOp_Let = 223,
    kCalcOp_Assign = 227,        // value, repetition, variable
    kCalcOp_ScopedRepetition = 228,
    kCalcOp_NoValue = 300,       // the SQL engine's "no value"
    kCalcOp_Container = 308,
    kCalcOp_GetSelectorBase = 1000,
};

// The argument class of an opcode.
enum DBCalcNArgs : int {
    kCalcArgs_None0 = 0,       // used without arguments
    kCalcArgs_One = 1,
    kCalcArgs_OneField = 2,    // one field-like argument
    kCalcArgs_Two = 3,
    kCalcArgs_TwoField = 4,    // two, the first field-like
    kCalcArgs_Three = 5,
    kCalcArgs_Four = 6,
    kCalcArgs_Variable = 7,
    kCalcArgs_Special = 8,     // parsed by its own rule
    kCalcArgs_NotFunction = 9,
};

// At most this many arguments in one call, list or count.
constexpr unsigned kCalcMaxArgs = 1000;

} // namespace Vireo
