// DBPolishEnv: the explicit stacks on which polish streams are read into trees
// (DBCalcSolver::ReadAsPolish) and solved: operations with their frame bases, counts, nodes
// (null = missing), one stream and binding environment per entered frame, the precisions, and
// a spare binding environment for reuse. After construction and after Clear(true) it holds the
// frame base 1, one null node and the precision 16.
//
// Thread-safety: one environment serves one thread at a time.
#pragma once

#include "Vireo/Support/Errors.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class DBBindingEnv;
class DBCalc;
class DBCalcSolver;
class DBFunction;
class SwapIStream;

class DBPolishEnv
{
public:
    static constexpr int32_t kDefaultPrecision = 16;

    DBPolishEnv();
    DBPolishEnv(const DBPolishEnv&) = delete;
    DBPolishEnv& operator=(const DBPolishEnv&) = delete;
    ~DBPolishEnv();

    // Frees every node (to the solver's pool when one is given), every frame's own binding
    // environment and the spare, and empties every stack; with reinitialise, back to the
    // constructed state.
    void Clear(bool reinitialise, DBCalcSolver* solver);

    // Enters a frame reading stream with bindings (the caller's unless function is given, in
    // which case the frame owns them); pushes 501 (read the next opcode).
    void EnterFunction(SwapIStream* stream, DBBindingEnv* bindings, DBFunction* function);
    // Leaves the top frame, dropping the operations (and the counts they hold) pushed since.
    void ExitFunction(DBCalcSolver* solver);

    DBBindingEnv* NewBindEnv() const;
    void FreeBindEnv(DBBindingEnv* bindings, DBCalcSolver* solver) const;

    // --- Stacks (used at their ends) ---
    void PushOperation(uint16_t op) { PushOperation(op, static_cast<uint32_t>(fNodes.size())); }
    void PushOperation(uint16_t op, uint32_t frameBase)
    {
        fOperations.push_back(op);
        fFrameBases.push_back(frameBase);
    }
    // False when empty.
    bool PopOperation(uint16_t& op, uint32_t& frameBase);
    bool HasOperations() const noexcept { return !fOperations.empty(); }
    size_t OperationCount() const noexcept { return fOperations.size(); }
    uint16_t TopOperation() const noexcept { return fOperations.empty() ? 0 : fOperations.back(); }
    uint32_t TopFrameBase() const noexcept { return fFrameBases.empty() ? 0 : fFrameBases.back(); }

    void PushCount(uint16_t count) { fCounts.push_back(count); }
    // False (count 0) when empty.
    bool PopCount(uint16_t& count);
    bool TopCount(uint16_t& count) const;
    size_t CountCount() const noexcept { return fCounts.size(); }

    void PushNode(DBCalc* node) { fNodes.push_back(node); }
    // The top node, or null when the stack is empty.
    DBCalc* PopNode();
    size_t NodeCount() const noexcept { return fNodes.size(); }

    SwapIStream* CurrentStream() const noexcept { return fStreams.empty() ? nullptr : fStreams.back(); }
    DBBindingEnv* CurrentBindings() const noexcept { return fBindings.empty() ? nullptr : fBindings.back(); }
    size_t FrameCount() const noexcept { return fStreams.size(); }
    uint32_t FramesEntered() const noexcept { return fFramesEntered; }

    void PushPrecision(int32_t precision) { fPrecisions.push_back(precision); }
    bool PopPrecision(int32_t& precision);
    int32_t CurrentPrecision() const noexcept { return fPrecisions.empty() ? kDefaultPrecision : fPrecisions.back(); }

    std::vector<Error>& Errors() noexcept { return fErrors; }

    // The number of counts an operation holds on the count stack (for ExitFunction).
    static unsigned CountsHeldBy(uint16_t op) noexcept;

private:
    std::vector<uint32_t> fFrameBases;
    std::vector<uint16_t> fCounts;
    std::vector<uint16_t> fOperations;
    std::vector<DBCalc*> fNodes;
    std::vector<SwapIStream*> fStreams;
    std::vector<DBBindingEnv*> fBindings;
    std::vector<DBFunction*> fFunctions;
    std::vector<uint32_t> fFrameDepths;
    std::vector<int32_t> fPrecisions;
    std::vector<Error> fErrors;
    uint32_t fFramesEntered = 0;
    mutable DBBindingEnv* fSpareBindings = nullptr;
};

} // namespace Vireo
