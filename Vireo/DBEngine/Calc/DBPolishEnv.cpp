#include "Vireo/DBEngine/Calc/DBPolishEnv.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"

namespace Vireo {

DBPolishEnv::DBPolishEnv()
{
    Clear(true, nullptr);
}

DBPolishEnv::~DBPolishEnv()
{
    Clear(false, nullptr);
}

void DBPolishEnv::Clear(bool reinitialise, DBCalcSolver* solver)
{
    for (DBCalc* node : fNodes) {
        if (solver != nullptr)
            solver->FreeArg(node);
        else
            delete node;
    }
    fNodes.clear();
    delete fSpareBindings;
    fSpareBindings = nullptr;
    // Frames that own their bindings (custom function bodies) free them; a top-level frame's
    // bindings are its caller's.
    for (size_t i = fStreams.size(); i-- > 0;) {
        if (fFunctions[i] != nullptr && fBindings[i] != nullptr) {
            fBindings[i]->Clear(solver);
            delete fBindings[i];
        }
    }
    fStreams.clear();
    fBindings.clear();
    fFunctions.clear();
    fFrameBases.clear();
    fCounts.clear();
    fOperations.clear();
    fFrameDepths.clear();
    fPrecisions.clear();
    fErrors.clear();
    fFramesEntered = 0;
    if (reinitialise) {
        fFrameBases.push_back(1);
        fNodes.push_back(nullptr);
        fPrecisions.push_back(kDefaultPrecision);
    }
}

void DBPolishEnv::EnterFunction(SwapIStream* stream, DBBindingEnv* bindings, DBFunction* function)
{
    fStreams.push_back(stream);
    fBindings.push_back(bindings);
    fFunctions.push_back(function);
    fFrameDepths.push_back(static_cast<uint32_t>(fOperations.size()));
    PushOperation(501);
    ++fFramesEntered;
}

unsigned DBPolishEnv::CountsHeldBy(uint16_t op) noexcept
{
    switch (op) {
    case 76:
    case 77:
    case 221:
    case 500:
    case 502:
    case 504:
    case 505:
    case 506:
    case 509:
    case 510:
    case 512:
    case 513:
    case 514:
    case 515:
    case 516:
    case 529:
    case 530:
    case 531: return 1;
    case 220: return 2;
    default: return op >= 2600 && op <= 2609 ? 1 : 0;
    }
}

void DBPolishEnv::ExitFunction(DBCalcSolver* solver)
{
    if (fStreams.empty()) return;
    DBBindingEnv* bindings = fBindings.back();
    DBFunction* function = fFunctions.back();
    fBindings.pop_back();
    fFunctions.pop_back();
    fStreams.pop_back();
    if (function != nullptr) FreeBindEnv(bindings, solver);
    uint32_t depth = fFrameDepths.back();
    fFrameDepths.pop_back();
    while (fOperations.size() > depth) {
        uint16_t op = fOperations.back();
        fOperations.pop_back();
        fFrameBases.pop_back();
        for (unsigned n = CountsHeldBy(op); n > 0 && !fCounts.empty(); --n)
            fCounts.pop_back();
        if (op == 511 && !fPrecisions.empty()) fPrecisions.pop_back();
    }
}

DBBindingEnv* DBPolishEnv::NewBindEnv() const
{
    if (fSpareBindings != nullptr) {
        DBBindingEnv* spare = fSpareBindings;
        fSpareBindings = nullptr;
        return spare;
    }
    return new DBBindingEnv();
}

void DBPolishEnv::FreeBindEnv(DBBindingEnv* bindings, DBCalcSolver* solver) const
{
    if (bindings == nullptr) return;
    bindings->Clear(solver);
    if (fSpareBindings == nullptr)
        fSpareBindings = bindings;
    else
        delete bindings;
}

bool DBPolishEnv::PopOperation(uint16_t& op, uint32_t& frameBase)
{
    if (fOperations.empty()) {
        op = 0;
        frameBase = 0;
        return false;
    }
    op = fOperations.back();
    fOperations.pop_back();
    frameBase = fFrameBases.back();
    fFrameBases.pop_back();
    return true;
}

bool DBPolishEnv::PopCount(uint16_t& count)
{
    if (fCounts.empty()) {
        count = 0;
        return false;
    }
    count = fCounts.back();
    fCounts.pop_back();
    return true;
}

bool DBPolishEnv::TopCount(uint16_t& count) const
{
    if (fCounts.empty()) {
        count = 0;
        return false;
    }
    count = fCounts.back();
    return true;
}

DBCalc* DBPolishEnv::PopNode()
{
    if (fNodes.empty()) return nullptr;
    DBCalc* node = fNodes.back();
    fNodes.pop_back();
    return node;
}

bool DBPolishEnv::PopPrecision(int32_t& precision)
{
    if (fPrecisions.empty()) {
        precision = kDefaultPrecision;
        return false;
    }
    precision = fPrecisions.back();
    fPrecisions.pop_back();
    return true;
}

} // namespace Vireo
