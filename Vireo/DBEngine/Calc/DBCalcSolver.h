// DBCalcSolver: the parts of the solver that are not evaluation: operand classes and counts of
// opcodes, the pool of reusable constants, reading a polish stream into a tree (ReadAsPolish,
// without recursion, on a DBPolishEnv) and Skip, which passes over whole operands of a stream.
// Readers treat the stream as hostile: at the first failed read the rest of the stream counts
// as missing, and the loop always ends.
//
// Thread-safety: a solver and its environments are used by one thread at a time.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class DBConstantArg;
class DBFileUser;
class SwapIStream;

class DBCalcSolver
{
public:
    static constexpr size_t kMaxPooledConstants = 100;

    explicit DBCalcSolver(const DBFileUser* fileUser = nullptr);
    DBCalcSolver(const DBCalcSolver&) = delete;
    DBCalcSolver& operator=(const DBCalcSolver&) = delete;
    ~DBCalcSolver();

    DBFileUser* GetFileUser() const noexcept { return fFileUser; }

    // --- Operand classes ---

    // The argument class of an opcode (named functions and the structural codes).
    static DBCalcNArgs GetNumberOfArgs(uint16_t opcode) noexcept;
    // 0, 1, 1, 2, 2, 3, 4 for the classes 0-6; -1 for the others.
    static int Arity(DBCalcNArgs kind) noexcept;
    // The operands the reader must have built before it performs the opcode.
    static unsigned Arity(uint16_t opcode) noexcept;
    // The operand values the solver must hold before it performs the opcode.
    static unsigned ArgsNeeded(uint16_t opcode) noexcept;

    // --- Constant pool ---

    // A text constant (opcode 19) from the pool, or a new one for the solver's file user.
    DBConstantArg* GetConstantArg();
    // Takes a node back: a constant (16-19) joins the pool while it holds fewer than 100;
    // anything else is deleted with its subtree.
    void FreeArg(DBCalc* node);
    size_t PooledConstants() const noexcept { return fPool.size(); }

    // --- Polish streams ---

    // Reads one opcode; false (opcode 0) when the stream failed.
    static bool ReadOpcode(SwapIStream& in, uint16_t& opcode);
    // Rebuilds the tree of a polish stream; null for an empty stream. Never fails: what cannot
    // be built becomes a missing operand or a "?" constant. Constants come from the solver's
    // pool when one is given.
    static DBCalc* ReadAsPolish(DBFileUser* fileUser, SwapIStream& in, DBPolishEnv& env, DBBindingEnv* bindings,
                                DBCalcSolver* solver);
    // Passes over count whole operands of in. False when the stream failed first.
    static bool Skip(SwapIStream& in, int count);
    // Passes over operands of the stream of the first environment's top frame.
    bool Skip(int count);

    DBPolishEnv& GetSolveEnv() noexcept { return fSolveEnv; }
    DBPolishEnv& GetReadEnv() noexcept { return fReadEnv; }

    // Whether a plug-in function is registered: by the hook when one is installed (tests),
    // otherwise by the scanner's plug-in tables.
    using PluginRegisteredHook = bool (*)(const DBPluginOpcode& opcode);
    static void SetPluginRegisteredHook(PluginRegisteredHook hook) noexcept;
    static bool IsRegisteredPlugin(const DBPluginOpcode& opcode) noexcept;

    // Clears both environments (nodes to the pool) and forgets the stream.
    void Clear();

    // The build code that the reader and the solver push for a variable-argument opcode
    // (510, 512-516, 529-531, 2600-2609; 0 when it has none).
    static uint16_t VarArgsBuildCode(uint16_t opcode) noexcept;
    // Pushes a variable-argument opcode, its build code and one read per argument, from the
    // count on top of the count stack. 0xFFFF (nothing pushed) when that count is 0 or above
    // 1000.
    static Error InitForVarArgsSolving(uint16_t opcode, DBPolishEnv& env);

private:
    DBFileUser* fFileUser;
    DBPolishEnv fSolveEnv;
    DBPolishEnv fReadEnv;
    std::vector<DBConstantArg*> fPool;
};

} // namespace Vireo
