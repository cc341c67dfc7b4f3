// DBCalc: the nodes of a calculation tree. The parser builds a tree, Optimize marks it for
// storing, WriteAsPolish writes it as the stored polish stream (prefix order, big-endian, no
// header: opcode, fixed payload, then the operands, each a whole node), and the polish reader
// (DBCalcSolver::ReadAsPolish) builds it back. A node owns its children; a child pointer may be
// null (a missing operand).
//
// Every pass over a whole tree (destruction, DeepCopy, equality, ForEach, Optimize and the
// polish writer) runs on an explicit work list, so a chain of 100,000 operators costs heap, not
// thread stack.
//
// Node classes and their opcodes: DBOperation (fixed-argument functions and operators, up to six
// children), DBVarArgsOper (variable argument count, at most 1000), DBIf 75, DBCase 76,
// DBChoose 77, DBGetFunction 155, DBLet 223, DBVar 24, DBScopedVar 26, DBEval 220/221,
// DBFunctionCall 27/28, DBPluginOpcodeArg 21, DBPluginFunction 29, DBKeyArg 20, DBListArg 25,
// DBFieldRefArg 22/23, DBDataArg (a value), DBConstantArg (16, 17, 18, 19, 308, 2, 0) and
// DBSymbolArg 11.
//
// Thread-safety: a tree is used by one thread at a time. The random generator (Random,
// SetRandSeed) is process-wide and safe from any thread.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalcOpcodes.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Types.h"
#include "Vireo/Support/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vireo {

class DBCalc;
class DBCalcSolver;
struct DBPluginArgumentSpec;

// Writes a key as its length byte and bytes (at most 5 after the length).
void WriteCalcKey(SwapOStream& out, const HBAbstractKey& key);
// Key assignment through the base (HBSerialKey hides the base's operator=).
inline void AssignCalcKey(HBSerialKey<5>& target, const HBAbstractKey& key)
{
    static_cast<HBAbstractKey&>(target) = key;
}
inline void AssignCalcKey(HBSerialKey<5>& target, const unsigned char* raw)
{
    static_cast<HBAbstractKey&>(target) = raw;
}
class DBDataArg;
class DBFileUser;
class HBPosition;
class SwapIStream;
class SwapOStream;
class Text;
namespace VQL {
class Parameters;
}

// The identity of one plug-in function: the plug-in's four-character id and the function's
// number. Stored as the four id bytes and the number, big-endian.
struct DBPluginOpcode
{
    QuadChar fId;
    int16_t fFunction = 0;

    DBPluginOpcode() noexcept = default;
    DBPluginOpcode(QuadChar id, int16_t function) noexcept : fId(id), fFunction(function) {}

    bool operator==(const DBPluginOpcode& other) const noexcept
    {
        return fId == other.fId && fFunction == other.fFunction;
    }
    bool operator!=(const DBPluginOpcode& other) const noexcept { return !(*this == other); }
    bool operator<(const DBPluginOpcode& other) const noexcept
    {
        if (fId.GetValue() != other.fId.GetValue()) return fId.GetValue() < other.fId.GetValue();
        return fFunction < other.fFunction;
    }

    void WriteAsPolish(SwapOStream& out) const;
    // False (and the stream failed) on a short read.
    bool ReadAsPolish(SwapIStream& in);
};

// A visitor of ForEach. Setting fStop skips everything not yet visited; each node listed in
// fIgnore is skipped once (with its subtree).
class ForeachFunction
{
public:
    virtual ~ForeachFunction() = default;
    virtual void operator()(DBCalc& node) = 0;
    bool ShouldIgnore(const DBCalc* node);

    bool fStop = false;
    std::vector<const DBCalc*> fIgnore;
};

// An operand as the polish writer takes it: the node (null = missing) and whether a missing
// one may be written as the empty byte 00.
struct DBPolishOperand
{
    const DBCalc* fNode;
    bool fMayBeMissing;
};

class DBCalc
{
public:
    // Bits of Optimize's flags.
    static constexpr uint32_t kOptimize_TailPosition = 1;
    static constexpr uint32_t kOptimize_AllValues = 2;

    explicit DBCalc(uint16_t opcode = kCalcOp_Empty) noexcept : fOpcode(opcode) {}
    DBCalc(const DBCalc&) = delete;
    DBCalc& operator=(const DBCalc&) = delete;
    virtual ~DBCalc();

    uint16_t GetOpcode() const noexcept { return fOpcode; }
    void SetOpcode(uint16_t opcode) noexcept { fOpcode = opcode; }

    // Same class, same opcode, same contents, children equal in order (at any depth, without
    // recursion). A missing child equals only a missing child at the same place.
    bool operator==(const DBCalc& other) const;
    bool operator!=(const DBCalc& other) const { return !(*this == other); }

    virtual bool IsList() const { return false; }
    virtual bool AsBool() const { return false; }

    // A copy of the whole subtree. Constants come from the solver's pool when one is given.
    DBCalc* DeepCopy(DBCalcSolver* solver = nullptr) const;

    // Evaluation by the SQL engine: the base answers "no value" (300).
    virtual Error Solve(DBDataArg& out, VQL::Parameters* parameters);

    // Moves the non-null children into out (in visiting order) and clears the node's pointers.
    virtual void GetChildren(std::vector<DBCalc*>& out) { (void)out; }

    // Visits this node and its subtree in prefix order (see ForeachFunction); the first form
    // calls the visitor only for nodes whose opcode is listed.
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visitor);
    void ForEach(ForeachFunction& visitor);

    virtual DBCalc* LeftmostChild() const { return nullptr; }
    virtual DBCalc* RightmostChild() const { return nullptr; }

    // Prepares the tree for storing: tail calls become 28, references whose every value is
    // wanted become 23, Evaluate/GetField record the aggregate mark. Changes the tree in place
    // and returns this node.
    DBCalc* Optimize(uint32_t flags);

    // Writes the subtree in polish form. 1224 for a node without a stored form (an opcode
    // without an encoding, a date or container value, a fixed operand missing); the stream
    // then holds a truncated prefix, which the caller must not keep.
    Error WriteAsPolish(SwapOStream& out) const;
    // The constant form of tokenized text: numbers with their format options, text as held;
    // anything else as WriteAsPolish.
    virtual Error WriteConstant(SwapOStream& out) const { return WriteAsPolish(out); }
    // Writes the tree's polish stream as the whole value of key under position.
    Error Write(const HBPosition& position, const HBAbstractKey& key) const;

    // One opcode in its stored form (one byte, a block byte and an offset, or 9B and an
    // offset for Get selectors). False when the opcode has no encoding; nothing is written then.
    static bool WriteOpcode(SwapOStream& out, uint16_t opcode);
    static bool HasOpcodeEncoding(uint16_t opcode) noexcept;

    // The process-wide generator: state * 314159265358979325 + 823543 (mod 2^64) per step.
    static void SetRandSeed(uint64_t seed) noexcept;

    // --- The per-class parts of the iterative passes (used by the passes above) ---

    // The number of child places in visiting order, and each (null when missing).
    virtual size_t ChildCount() const { return 0; }
    virtual DBCalc* Child(size_t index) const
    {
        (void)index;
        return nullptr;
    }
    // The first place ForEach visits (a custom call skips its function node).
    virtual size_t FirstVisitedChild() const { return 0; }
    // A node of the same class and contents whose ChildCount places are all empty; they are
    // filled with SetChild.
    virtual DBCalc* CloneShallow(DBCalcSolver* solver) const = 0;
    virtual void SetChild(size_t index, DBCalc* child)
    {
        (void)index;
        (void)child;
    }
    // Same class and opcode assumed: contents other than children equal.
    virtual bool PayloadEqual(const DBCalc& other) const
    {
        (void)other;
        return true;
    }
    // Applies Optimize's rule to this node and appends (child, flags) for the children it
    // passes flags to.
    virtual void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children);
    // Writes the opcode and payload and lists the operands in stored order.
    virtual Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const;

protected:
    // Deletes every node of the list and of their subtrees, using the list as work list.
    static void DeleteTrees(std::vector<DBCalc*>& work);
    // Used by destructors: detaches this node's children and frees them without recursion.
    void FreeChildren();

    uint16_t fOpcode;
};

// A value: a field's value or an intermediate result, with the field it came from. The data
// is lent, not owned (DBConstantArg owns its own).
class DBDataArg : public DBCalc
{
public:
    explicit DBDataArg(DBData* data = nullptr) noexcept;
    ~DBDataArg() override;

    // The opcode of a value of a data type: text 19, number 16, date/time/timestamp 18,
    // container 308, boolean 17, others 2.
    static uint16_t OpcodeForType(DBDataType type) noexcept;

    DBData* GetData() const noexcept { return fData; }
    void SetData(DBData* data) noexcept { fData = data; }

    // The source field: KUnknown table when the value is computed.
    const HBSerialKey<5>& GetSourceTable() const noexcept { return fSourceTable; }
    const HBSerialKey<5>& GetSourceField() const noexcept { return fSourceField; }
    int16_t GetSourceRepetition() const noexcept { return fSourceRepetition; }
    void SetSource(const HBAbstractKey& table, const HBAbstractKey& field, int16_t repetition);
    void SetSourceTable(const HBAbstractKey& table) { AssignCalcKey(fSourceTable, table); }

    virtual uint16_t GetFormatOptions() const { return 0; }

    // Copies the data into the held value; the source table becomes KUnknown.
    void SetValue(const DBData& data);
    // Copies data, source and kind.
    void SetValue(const DBDataArg& other);
    // The invalid number "?".
    void SetToQuestion();

    // A number in [0, 1) with 53 random bits, from the process-wide generator.
    static double Random() noexcept;

    Error Solve(DBDataArg& out, VQL::Parameters* parameters) override;
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;

protected:
    DBData* fData;
    HBSerialKey<5> fSourceTable;
    HBSerialKey<5> fSourceField;
    int16_t fSourceRepetition = 1;
};

// A constant: owns its value and the number's format options.
class DBConstantArg : public DBDataArg
{
public:
    // Empty data (kind from the opcode); no file user unless given.
    explicit DBConstantArg(uint16_t opcode = kCalcOp_Empty, DBFileUser* fileUser = nullptr);
    DBConstantArg(int value, int precision);
    explicit DBConstantArg(const FixPt& number);
    DBConstantArg(const DateTime& value, DBDataType type);
    explicit DBConstantArg(bool value);
    explicit DBConstantArg(const unistring& text);
    explicit DBConstantArg(const Text& text);
    explicit DBConstantArg(const DBDataArg& arg);
    explicit DBConstantArg(const DBData& data);
    ~DBConstantArg() override;

    DBData& GetOwnData() noexcept { return fOwnData; }
    const DBData& GetOwnData() const noexcept { return fOwnData; }
    uint16_t GetFormatOptions() const override { return fFormatOptions; }
    void SetFormatOptions(uint16_t options) noexcept { fFormatOptions = options; }
    // Back to an empty text value for reuse from a solver's pool.
    void ResetForPool();

    bool AsBool() const override;
    Error WriteConstant(SwapOStream& out) const override;
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

protected:
    DBData fOwnData;
    uint16_t fFormatOptions = 0;
};

// A name taken as text (a Let variable's name, a name in tokenized text), with whether it was
// written as ${name}.
class DBSymbolArg : public DBConstantArg
{
public:
    explicit DBSymbolArg(const unistring& name, bool bracketed = false);
    DBSymbolArg(const Text& name, bool bracketed);

    unistring GetName() const;
    bool IsBracketed() const noexcept { return fBracketed; }
    void SetBracketed(bool bracketed) noexcept { fBracketed = bracketed; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;
    Error WriteConstant(SwapOStream& out) const override { return WriteAsPolish(out); }

private:
    bool fBracketed;
};

// A fixed-argument function or operator: up to six children, as many in use as the opcode's
// argument class takes.
class DBOperation : public DBCalc
{
public:
    static constexpr size_t kMaxChildren = 6;

    // The arity is that of the opcode's argument class (0-4), or of the special form (61 and
    // 228 take 2, 227 takes 3, 74, 79 and 222 take 1); for any other opcode it is the number of
    // children up to the last given one.
    explicit DBOperation(uint16_t opcode, DBCalc* a = nullptr, DBCalc* b = nullptr, DBCalc* c = nullptr,
                         DBCalc* d = nullptr, DBCalc* e = nullptr, DBCalc* f = nullptr);
    ~DBOperation() override;

    size_t GetArity() const noexcept { return fArity; }
    DBCalc* GetArg(size_t index) const { return index < kMaxChildren ? fArgs[index] : nullptr; }
    // Replaces a child (the old one is the caller's).
    void SetArg(size_t index, DBCalc* child);

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fArgs[0]; }
    DBCalc* RightmostChild() const override { return fArity == 0 ? nullptr : fArgs[fArity - 1]; }
    size_t ChildCount() const override { return fArity; }
    DBCalc* Child(size_t index) const override { return GetArg(index); }
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void SetChild(size_t index, DBCalc* child) override { SetArg(index, child); }
    bool PayloadEqual(const DBCalc& other) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    DBCalc* fArgs[kMaxChildren] = {};
    uint8_t fArity = 0;
};

// Shared by the nodes that hold an argument list.
class DBArgListCalc : public DBCalc
{
public:
    using DBCalc::DBCalc;
    ~DBArgListCalc() override;

    size_t GetArgCount() const noexcept { return fArgs.size(); }
    DBCalc* GetArg(size_t index) const { return index < fArgs.size() ? fArgs[index] : nullptr; }
    const std::vector<DBCalc*>& GetArgs() const noexcept { return fArgs; }

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fArgs.empty() ? nullptr : fArgs.front(); }
    DBCalc* RightmostChild() const override { return fArgs.empty() ? nullptr : fArgs.back(); }
    size_t ChildCount() const override { return fArgs.size(); }
    DBCalc* Child(size_t index) const override { return GetArg(index); }
    void SetChild(size_t index, DBCalc* child) override;

protected:
    std::vector<DBCalc*> fArgs;
};

// A function with a variable number of arguments (Sum, Substitute, ...), at most 1000.
class DBVarArgsOper : public DBArgListCalc
{
public:
    explicit DBVarArgsOper(uint16_t opcode) noexcept : DBArgListCalc(opcode) {}
    // False, taking nothing, when the list holds 1000 arguments already. A null argument is
    // kept as a missing one.
    bool AddArg(DBCalc* arg);

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;
};

// An item list (25).
class DBListArg : public DBArgListCalc
{
public:
    DBListArg() noexcept : DBArgListCalc(kCalcOp_List) {}
    // False, taking nothing, when the list holds 1000 items.
    bool AddItem(DBCalc* item);
    void Clear();

    bool IsList() const override { return true; }
    bool AsBool() const override { return !fArgs.empty(); }
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;
};

// Evaluate (220) or GetField (221): the expression first, then Evaluate's trigger fields.
class DBEval : public DBArgListCalc
{
public:
    DBEval(uint16_t opcode, DBCalc* first);
    // A null argument is ignored; false (taking nothing) at 1000 arguments.
    bool AddArg(DBCalc* arg);
    bool IsAggregate() const noexcept { return fAggregate; }
    void SetAggregate(bool aggregate) noexcept { fAggregate = aggregate; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    bool fAggregate = false;
};

// A custom function call: child 0 is the function's key node (DBKeyArg), the arguments follow.
class DBFunctionCall : public DBArgListCalc
{
public:
    DBFunctionCall(DBCalc* function, bool tail);
    DBCalc* GetFunction() const noexcept { return fArgs[0]; }
    // The argument's index (0-based), or -1 (taking nothing) at 1000 arguments.
    int AddArg(DBCalc* arg);
    size_t GetCallArgCount() const noexcept { return fArgs.size() - 1; }
    DBCalc* GetCallArg(size_t index) const { return GetArg(index + 1); }

    size_t FirstVisitedChild() const override { return 1; }
    DBCalc* LeftmostChild() const override { return fArgs.size() > 1 ? fArgs[1] : nullptr; }
    DBCalc* RightmostChild() const override { return fArgs.size() > 1 ? fArgs.back() : nullptr; }
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;
};

// The identity of a plug-in function as a node (21).
class DBPluginOpcodeArg : public DBCalc
{
public:
    explicit DBPluginOpcodeArg(const DBPluginOpcode& opcode) noexcept
        : DBCalc(kCalcOp_PluginId), fPluginOpcode(opcode)
    {
    }
    const DBPluginOpcode& GetPluginOpcode() const noexcept { return fPluginOpcode; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    DBPluginOpcode fPluginOpcode;
};

// A plug-in function call (29): child 0 is its DBPluginOpcodeArg, the arguments follow.
class DBPluginFunction : public DBArgListCalc
{
public:
    explicit DBPluginFunction(DBPluginOpcodeArg* identity);
    DBPluginOpcodeArg* GetIdentity() const noexcept { return static_cast<DBPluginOpcodeArg*>(fArgs[0]); }
    // False (taking nothing) at 1000 arguments; a null argument is kept as missing.
    bool AddArg(DBCalc* arg);
    size_t GetCallArgCount() const noexcept { return fArgs.size() - 1; }
    DBCalc* GetCallArg(size_t index) const { return GetArg(index + 1); }
    // The registered function's argument bounds; false (both -1) when it is not registered.
    bool GetArgumentSpec(DBPluginArgumentSpec& spec) const;

    DBCalc* LeftmostChild() const override { return fArgs.size() > 1 ? fArgs[1] : nullptr; }
    DBCalc* RightmostChild() const override { return fArgs.size() > 1 ? fArgs.back() : nullptr; }
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;
};

// If (75): test, then-branch, else-branch (may be missing).
class DBIf : public DBCalc
{
public:
    DBIf(DBCalc* test, DBCalc* thenBranch, DBCalc* elseBranch) noexcept;
    ~DBIf() override;

    DBCalc* GetTest() const noexcept { return fParts[0]; }
    DBCalc* GetThen() const noexcept { return fParts[1]; }
    DBCalc* GetElse() const noexcept { return fParts[2]; }

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fParts[0]; }
    DBCalc* RightmostChild() const override { return fParts[2] ? fParts[2] : fParts[1]; }
    size_t ChildCount() const override { return 3; }
    DBCalc* Child(size_t index) const override { return index < 3 ? fParts[index] : nullptr; }
    void SetChild(size_t index, DBCalc* child) override
    {
        if (index < 3) fParts[index] = child;
    }
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    DBCalc* fParts[3];
};

// Case (76): pairs of test and result; the parser adds the default as a pair with the test
// True (a boolean constant 1).
class DBCase : public DBCalc
{
public:
    explicit DBCase(size_t pairs = 0);
    ~DBCase() override;

    // False (taking nothing) at 1000 pairs.
    bool AddPair(DBCalc* test, DBCalc* result);
    size_t GetPairCount() const noexcept { return fTests.size(); }
    DBCalc* GetTest(size_t index) const { return index < fTests.size() ? fTests[index] : nullptr; }
    DBCalc* GetResult(size_t index) const { return index < fResults.size() ? fResults[index] : nullptr; }

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fTests.empty() ? nullptr : fTests.front(); }
    DBCalc* RightmostChild() const override;
    size_t ChildCount() const override { return fTests.size() * 2; }
    DBCalc* Child(size_t index) const override
    {
        return (index & 1) == 0 ? GetTest(index / 2) : GetResult(index / 2);
    }
    void SetChild(size_t index, DBCalc* child) override;
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    std::vector<DBCalc*> fTests;
    std::vector<DBCalc*> fResults;
};

// Choose (77): the selector, then the choices.
class DBChoose : public DBCalc
{
public:
    DBChoose(DBCalc* selector, size_t choices);
    ~DBChoose() override;

    // False (taking nothing) at 1000 choices.
    bool AddChoice(DBCalc* choice);
    DBCalc* GetSelector() const noexcept { return fSelector; }
    size_t GetChoiceCount() const noexcept { return fChoices.size(); }
    DBCalc* GetChoice(size_t index) const { return index < fChoices.size() ? fChoices[index] : nullptr; }

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fSelector; }
    DBCalc* RightmostChild() const override { return fChoices.empty() ? nullptr : fChoices.back(); }
    size_t ChildCount() const override { return fChoices.size() + 1; }
    DBCalc* Child(size_t index) const override { return index == 0 ? fSelector : GetChoice(index - 1); }
    void SetChild(size_t index, DBCalc* child) override;
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    DBCalc* fSelector;
    std::vector<DBCalc*> fChoices;
};

// Get (155) with its selector number (1001 onward).
class DBGetFunction : public DBCalc
{
public:
    explicit DBGetFunction(int16_t selector) noexcept : DBCalc(kCalcOp_Get), fSelector(selector) {}
    int16_t GetSelector() const noexcept { return fSelector; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    int16_t fSelector;
};

// Let variables and custom-function parameters: owned value nodes, a variable's number being
// its index. While a tree is parsed each variable also carries its name, for LookupVarNo.
class DBBindingEnv
{
public:
    DBBindingEnv() = default;
    DBBindingEnv(const DBBindingEnv&) = delete;
    DBBindingEnv& operator=(const DBBindingEnv&) = delete;
    ~DBBindingEnv();

    // Appends the node; its number (the count before appending).
    uint16_t AddVar(DBCalc* node, const unistring& name = unistring());
    // From the newest variable to the oldest, the first whose name equals the given one with
    // full folding.
    bool LookupVarNo(const unistring& name, uint16_t& number) const;
    // Drops the variables beyond the first count, newest first: to the solver's pool when one
    // is given, else deleted.
    void ExitScope(size_t count, DBCalcSolver* solver);
    // Drops every variable, oldest first.
    void Clear(DBCalcSolver* solver);

    size_t GetCount() const noexcept { return fVars.size(); }
    DBCalc* GetVar(size_t number) const { return number < fVars.size() ? fVars[number] : nullptr; }
    const unistring& GetName(size_t number) const;
    // Replaces a variable's node (the old one is the caller's).
    void SetVar(size_t number, DBCalc* node);
    // Moves every node into out and empties the list.
    void TakeAll(std::vector<DBCalc*>& out);

private:
    std::vector<DBCalc*> fVars;
    std::vector<unistring> fNames;
};

// Let (223): variable expressions, then the body.
class DBLet : public DBCalc
{
public:
    DBLet() noexcept : DBCalc(kCalcOp_Let) {}
    ~DBLet() override;

    // The new variable's number.
    uint16_t AddVar(DBCalc* value, const unistring& name = unistring()) { return fBindings.AddVar(value, name); }
    void SetBody(DBCalc* body) noexcept { fBody = body; }
    DBCalc* GetBody() const noexcept { return fBody; }
    DBBindingEnv& GetBindings() noexcept { return fBindings; }
    const DBBindingEnv& GetBindings() const noexcept { return fBindings; }

    void GetChildren(std::vector<DBCalc*>& out) override;
    DBCalc* LeftmostChild() const override { return fBindings.GetCount() ? fBindings.GetVar(0) : fBody; }
    DBCalc* RightmostChild() const override { return fBody; }
    size_t ChildCount() const override { return fBindings.GetCount() + 1; }
    DBCalc* Child(size_t index) const override
    {
        return index < fBindings.GetCount() ? fBindings.GetVar(index) : fBody;
    }
    void SetChild(size_t index, DBCalc* child) override;
    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    DBBindingEnv fBindings;
    DBCalc* fBody = nullptr;
};

// A Let variable (24) by number.
class DBVar : public DBCalc
{
public:
    explicit DBVar(uint16_t number) noexcept : DBCalc(kCalcOp_LetVar), fNumber(number) {}
    uint16_t GetNumber() const noexcept { return fNumber; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    uint16_t fNumber;
};

// A script variable ($name or $$name, 26) by name.
class DBScopedVar : public DBCalc
{
public:
    explicit DBScopedVar(const unistring& name) : DBCalc(kCalcOp_ScopedVar), fName(name) {}
    const unistring& GetName() const noexcept { return fName; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    unistring fName;
};

// A catalog key naming a schema object (20: a custom function).
class DBKeyArg : public DBCalc
{
public:
    explicit DBKeyArg(const HBAbstractKey& key) : DBCalc(kCalcOp_FunctionKey), fKey(key) {}
    const HBSerialKey<5>& GetKey() const noexcept { return fKey; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    HBSerialKey<5> fKey;
};

// A field reference (22, or 23 for all values): table occurrence, field, repetition, and how
// it was written (qualifier bits: 1 field name as ${...}, 2 table name as ${...}, 4 qualified).
class DBFieldRefArg : public DBCalc
{
public:
    static constexpr uint8_t kQualifier_BracketedField = 1;
    static constexpr uint8_t kQualifier_BracketedTable = 2;
    static constexpr uint8_t kQualifier_TableQualified = 4;

    DBFieldRefArg(const HBAbstractKey& table, const HBAbstractKey& field, int16_t repetition = 1);

    const HBSerialKey<5>& GetTableKey() const noexcept { return fTable; }
    const HBSerialKey<5>& GetFieldKey() const noexcept { return fField; }
    int16_t GetRepetition() const noexcept { return fRepetition; }
    void SetTableKey(const HBAbstractKey& table) { AssignCalcKey(fTable, table); }
    void SetFieldKey(const HBAbstractKey& field) { AssignCalcKey(fField, field); }
    void SetRepetition(int16_t repetition) noexcept { fRepetition = repetition; }
    uint8_t GetQualifier() const noexcept { return fQualifier; }
    void SetQualifier(uint8_t qualifier) noexcept { fQualifier = qualifier; }

    DBCalc* CloneShallow(DBCalcSolver* solver) const override;
    bool PayloadEqual(const DBCalc& other) const override;
    void OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children) override;
    Error WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const override;

private:
    HBSerialKey<5> fTable;
    HBSerialKey<5> fField;
    int16_t fRepetition;
    uint8_t fQualifier = 0;
};


} // namespace Vireo
