// Fuzz target for the polish form of stored formulas: the tree reader (with and without a
// solver's constant pool) and Skip over hostile bytes. Both must end, stay in bounds and free
// everything. A tree that comes back and that the writer accepts must write bytes that read
// back to an equal tree and write again unchanged, and Skip must pass those bytes whole.
// Plug-in ids whose first character is even count as registered, so both reader paths run.
#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/Support/SwapStream.h"

#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

bool EvenPlugins(const DBPluginOpcode& opcode)
{
    return (opcode.fId.GetByte(0) & 1) == 0;
}

// Every node, including the function nodes of calls, which ForEach leaves out.
bool Contains(const DBCalc& tree, uint16_t opcode)
{
    std::vector<const DBCalc*> work{&tree};
    while (!work.empty()) {
        const DBCalc* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (node->GetOpcode() == opcode) return true;
        for (size_t i = 0; i < node->ChildCount(); ++i)
            work.push_back(node->Child(i));
    }
    return false;
}

std::string Write(const DBCalc& tree, bool& ok)
{
    std::ostringstream stream;
    SwapOStream out(&stream);
    ok = tree.WriteAsPolish(out).GetCode() == 0;
    return stream.str();
}

std::unique_ptr<DBCalc> Read(const std::string& bytes, DBPolishEnv& env, DBCalcSolver* solver)
{
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    return std::unique_ptr<DBCalc>(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, solver));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    DBCalcSolver::SetPluginRegisteredHook(&EvenPlugins);
    const std::string input(reinterpret_cast<const char*>(data), size);

    {
        BufferSwapIStream in(input.data(), static_cast<unsigned>(input.size()), false);
        DBCalcSolver::Skip(in, 1 + static_cast<int>(size % 3));
    }

    DBPolishEnv env;
    DBCalcSolver solver;
    std::unique_ptr<DBCalc> tree = Read(input, env, (size & 1) ? &solver : nullptr);
    if (tree) {
        // A copy is equal but for the tail mark of custom calls, which Optimize gives again.
        std::unique_ptr<DBCalc> copy(tree->DeepCopy());
        FUZZ_CHECK(Contains(*tree, kCalcOp_CustomTailCall) || *copy == *tree);
        bool ok = false;
        std::string first = Write(*tree, ok);
        if (ok) {
            std::unique_ptr<DBCalc> back = Read(first, env, nullptr);
            FUZZ_CHECK(back != nullptr);
            bool again = false;
            std::string second = Write(*back, again);
            FUZZ_CHECK(again);
            FUZZ_CHECK(second == first);
            // Symbols belong to tokenized text; Skip passes them as one byte by their class.
            if (!Contains(*tree, kCalcOp_Symbol)) {
                BufferSwapIStream in(first.data(), static_cast<unsigned>(first.size()), false);
                FUZZ_CHECK(DBCalcSolver::Skip(in, 1));
                unsigned char extra = 0;
                FUZZ_CHECK(!in.GetBytes(&extra, 1));
            }
        }
        tree->Optimize(static_cast<uint32_t>(size & 3));
        solver.FreeArg(tree.release());
    }
    env.Clear(true, &solver);
    DBCalcSolver::SetPluginRegisteredHook(nullptr);
    return 0;
}
