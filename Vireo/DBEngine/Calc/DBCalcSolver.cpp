#include "Vireo/DBEngine/Calc/DBCalcSolver.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/Support/SwapStream.h"

#include <array>
#include <typeinfo>

namespace Vireo {

namespace {

// The argument classes of opcodes 0-299 and of the later function blocks.
struct ClassTable
{
    std::array<uint8_t, 400> fLow{};

    ClassTable()
    {
        fLow.fill(kCalcArgs_NotFunction);
        auto set = [this](std::initializer_list<int> ops, DBCalcNArgs kind) {
            for (int op : ops)
                fLow[static_cast<size_t>(op)] = static_cast<uint8_t>(kind);
        };
        auto range = [this](int from, int to, DBCalcNArgs kind) {
            for (int op = from; op <= to; ++op)
                fLow[static_cast<size_t>(op)] = static_cast<uint8_t>(kind);
        };
        // Structural codes.
        range(16, 21, kCalcArgs_None0);
        set({0, 22, 23, 24, 25, 26, 27, 28, 227, 228}, kCalcArgs_Special);
        set({29}, kCalcArgs_Variable);
        set({300, 301, 308}, kCalcArgs_None0);
        range(302, 307, kCalcArgs_Special);
        // Operators: ¶, the binary arithmetic and comparison operators, &, and negation.
        set({36}, kCalcArgs_None0);
        range(37, 41, kCalcArgs_Two);
        range(65, 73, kCalcArgs_Two);
        set({80}, kCalcArgs_Two);
        set({44}, kCalcArgs_One);
        // Named functions.
        set({34, 35, 49, 151}, kCalcArgs_None0);
        range(170, 185, kCalcArgs_None0);
        range(188, 200, kCalcArgs_None0);
        set({30, 45, 46, 47, 48, 51, 52, 54, 55, 56, 57, 58, 62, 78, 82, 83, 84, 85, 86, 100, 148, 149, 150,
             152, 153, 154, 157, 158, 187, 226, 230, 231, 233, 235},
            kCalcArgs_One);
        range(104, 110, kCalcArgs_One);
        range(113, 119, kCalcArgs_One);
        range(121, 124, kCalcArgs_One);
        range(237, 242, kCalcArgs_One);
        set({136, 138}, kCalcArgs_OneField);
        set({31, 32, 33, 42, 43, 50, 53, 60, 63, 81, 87, 89, 90, 92, 93, 95, 96, 101, 102, 111, 120, 126, 232, 234},
            kCalcArgs_Two);
        range(163, 166, kCalcArgs_Two);
        set({134, 137, 139, 141}, kCalcArgs_TwoField);
        set({88, 91, 94, 112, 125, 140, 142, 143, 167, 236, 243}, kCalcArgs_Three);
        set({97, 98}, kCalcArgs_Four);
        range(127, 133, kCalcArgs_Variable);
        set({135, 160, 161, 59, 168, 186, 224, 169, 99, 225, 162}, kCalcArgs_Variable);
        set({61, 74, 75, 76, 77, 79, 155, 220, 221, 222, 223}, kCalcArgs_Special);
    }
};

const ClassTable& Classes()
{
    static const ClassTable table;
    return table;
}

} // namespace

DBCalcNArgs DBCalcSolver::GetNumberOfArgs(uint16_t opcode) noexcept
{
    if (opcode < 400) return static_cast<DBCalcNArgs>(Classes().fLow[opcode]);
    if (opcode >= 2300 && opcode <= 2309) return kCalcArgs_Variable;
    if (opcode >= 2900 && opcode <= 2907) return kCalcArgs_None0;
    if (opcode >= 3200 && opcode <= 3210) return kCalcArgs_One;
    if (opcode >= 3500 && opcode <= 3511) return kCalcArgs_Two;
    if (opcode >= 3800 && opcode <= 3802) return kCalcArgs_Three;
    return kCalcArgs_NotFunction;
}

int DBCalcSolver::Arity(DBCalcNArgs kind) noexcept
{
    static constexpr int kArity[] = {0, 1, 1, 2, 2, 3, 4};
    int k = static_cast<int>(kind);
    return k >= 0 && k <= 6 ? kArity[k] : -1;
}

unsigned DBCalcSolver::Arity(uint16_t opcode) noexcept
{
    switch (opcode) {
    case 0:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 76:
    case 77:
    case 155:
    case 220:
    case 221:
    case 223:
    case 501: return 0;
    case 31:
    case 32:
    case 33:
    case 61:
    case 228: return 2;
    case 74:
    case 79:
    case 222:
    case 503: return 1;
    case 75:
    case 227: return 3;
    default: break;
    }
    int arity = Arity(GetNumberOfArgs(opcode));
    return arity < 0 ? 0 : static_cast<unsigned>(arity);
}

unsigned DBCalcSolver::ArgsNeeded(uint16_t opcode) noexcept
{
    switch (opcode) {
    case 0:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 74:
    case 79:
    case 155:
    case 223:
    case 500:
    case 501:
    case 502:
    case 511: return 0;
    case 31:
    case 32:
    case 33:
    case 61:
    case 75:
    case 76:
    case 77:
    case 220:
    case 221:
    case 222:
    case 228:
    case 503: return 1;
    case 227: return 2;
    default: break;
    }
    int arity = Arity(GetNumberOfArgs(opcode));
    return arity < 0 ? 0 : static_cast<unsigned>(arity);
}

DBCalcSolver::DBCalcSolver(const DBFileUser* fileUser) : fFileUser(const_cast<DBFileUser*>(fileUser)) {}

DBCalcSolver::~DBCalcSolver()
{
    fReadEnv.Clear(false, nullptr);
    fSolveEnv.Clear(false, nullptr);
    for (DBConstantArg* constant : fPool)
        delete constant;
}

DBConstantArg* DBCalcSolver::GetConstantArg()
{
    if (fPool.empty()) return new DBConstantArg(kCalcOp_Text, fFileUser);
    DBConstantArg* constant = fPool.back();
    fPool.pop_back();
    constant->SetOpcode(kCalcOp_Text);
    constant->GetOwnData().SetFileUser(fFileUser);
    return constant;
}

void DBCalcSolver::FreeArg(DBCalc* node)
{
    if (node == nullptr) return;
    uint16_t op = node->GetOpcode();
    if (op >= kCalcOp_Number && op <= kCalcOp_Text && fPool.size() < kMaxPooledConstants &&
        typeid(*node) == typeid(DBConstantArg)) {
        auto* constant = static_cast<DBConstantArg*>(node);
        constant->ResetForPool();
        fPool.push_back(constant);
        return;
    }
    delete node;
}

void DBCalcSolver::Clear()
{
    fSolveEnv.Clear(true, this);
    fReadEnv.Clear(true, this);
}

bool DBCalcSolver::ReadOpcode(SwapIStream& in, uint16_t& opcode)
{
    unsigned char bytes[2] = {};
    if (!in.GetBytes(bytes, 1)) {
        opcode = 0;
        return false;
    }
    if (bytes[0] < 0xF8 || bytes[0] == 0xFF) {
        opcode = bytes[0];
        return true;
    }
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    if (!in.GetBytes(bytes + 1, 1)) {
        opcode = 0;
        return false;
    }
    opcode = static_cast<uint16_t>(kBlocks[bytes[0] - 0xF8] + bytes[1]);
    return true;
}

uint16_t DBCalcSolver::VarArgsBuildCode(uint16_t opcode) noexcept
{
    switch (opcode) {
    case 127:
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 135:
    case 160:
    case 161: return 510;
    case 99: return 512;
    case 59: return 513;
    case 162: return 514;
    case 224: return 515;
    case 225: return 516;
    case 168: return 529;
    case 169: return 530;
    case 186: return 531;
    default: break;
    }
    if (opcode >= 2300 && opcode <= 2309) return static_cast<uint16_t>(opcode + 300);
    return 0;
}

} // namespace Vireo
