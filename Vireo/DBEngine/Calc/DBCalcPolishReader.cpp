// Reading polish streams into trees and skipping operands. Both run loops over explicit stacks
// and treat the stream as hostile: a count above 1000 (which no writer produces) is damage and
// fails the stream, and once the stream has failed every further operand reads as missing.
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"

#include <algorithm>
#include <atomic>

namespace Vireo {

namespace {

std::atomic<DBCalcSolver::PluginRegisteredHook> sPluginHook{nullptr};

// Operation codes of the reader (never stored).
enum : uint16_t {
    kReadNext = 501,
    kMakeList = 504,
    kConstructLet = 519,
    kConstructCase = 520,
    kConstructChoose = 521,
    kConstructTailCall = 522,
    kConstructCall = 523,
    kConstructEvaluate = 524,
    kConstructGetField = 525,
    kConstructPlugin = 526,
};

bool IsVarArgsBuildCode(uint16_t op)
{
    return op == 510 || (op >= 512 && op <= 516) || (op >= 529 && op <= 531) || (op >= 2600 && op <= 2609);
}

uint16_t ReadU16(SwapIStream& in)
{
    unsigned char bytes[2] = {};
    if (!in.GetBytes(bytes, 2)) return 0;
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint8_t ReadU8(SwapIStream& in)
{
    unsigned char byte = 0;
    if (!in.GetBytes(&byte, 1)) return 0;
    return byte;
}

// A count from the stream; a count above 1000 is damage and fails the stream (count 0).
uint16_t ReadCount(SwapIStream& in)
{
    uint16_t count = ReadU16(in);
    if (count > kCalcMaxArgs) {
        in.SetFailed();
        return 0;
    }
    return count;
}

// A key of at most five bytes; a longer one fails the stream, an invalid one is KUnknown.
void ReadKey(SwapIStream& in, HBSerialKey<5>& key)
{
    unsigned char raw[6] = {};
    raw[0] = ReadU8(in);
    if (raw[0] > 5) {
        in.SetFailed();
        AssignCalcKey(key, KUnknown);
        return;
    }
    if (raw[0] > 0 && !in.GetBytes(raw + 1, raw[0])) {
        AssignCalcKey(key, KUnknown);
        return;
    }
    if (!HBAbstractKey::IsValid(raw)) {
        AssignCalcKey(key, KUnknown);
        return;
    }
    AssignCalcKey(key, raw);
}

class Reader
{
public:
    Reader(DBFileUser* fileUser, SwapIStream& in, DBPolishEnv& env, DBCalcSolver* solver)
        : fFileUser(fileUser), fIn(in), fEnv(env), fSolver(solver)
    {
    }

    void Run();

private:
    DBConstantArg* NewConstant(uint16_t opcode)
    {
        DBConstantArg* constant = fSolver ? fSolver->GetConstantArg() : new DBConstantArg(opcode, fFileUser);
        if (fSolver) {
            constant->GetOwnData().Clear(kDBType_None);
            constant->SetOpcode(opcode);
        }
        return constant;
    }
    DBCalc* Question()
    {
        DBConstantArg* constant = NewConstant(kCalcOp_UnknownType);
        constant->SetToQuestion();
        constant->SetOpcode(kCalcOp_UnknownType);
        return constant;
    }
    DBCalc* Placeholder() { return NewConstant(kCalcOp_UnknownType); }
    void Push(DBCalc* node) { fEnv.PushNode(node); }
    DBCalc* Pop() { return fEnv.NodeCount() > 0 ? fEnv.PopNode() : nullptr; }
    // n nodes from the top, top first.
    std::vector<DBCalc*> PopMany(size_t n)
    {
        std::vector<DBCalc*> nodes;
        nodes.reserve(n);
        for (size_t i = 0; i < n; ++i)
            nodes.push_back(Pop());
        return nodes;
    }
    void PushReads(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            fEnv.PushOperation(kReadNext);
    }
    static void DeleteAll(std::vector<DBCalc*>& nodes)
    {
        for (DBCalc* node : nodes)
            delete node;
        nodes.clear();
    }

    void GetNextOp();
    void Do(uint16_t op);
    void DefaultReadAsPolish(uint16_t op);
    void BuildVarArgs();
    void ReadPluginIdentity();

    DBFileUser* fFileUser;
    SwapIStream& fIn;
    DBPolishEnv& fEnv;
    DBCalcSolver* fSolver;
};

void Reader::Run()
{
    while (fEnv.HasOperations()) {
        uint16_t top = fEnv.TopOperation();
        size_t needed = static_cast<size_t>(fEnv.TopFrameBase()) + DBCalcSolver::Arity(top);
        if (fEnv.NodeCount() < needed) {
            fEnv.PushOperation(kReadNext);
            continue;
        }
        uint16_t op;
        uint32_t frameBase;
        fEnv.PopOperation(op, frameBase);
        Do(op);
    }
}

void Reader::GetNextOp()
{
    // Once the stream has failed the rest of it is missing.
    uint16_t opcode;
    if (fIn.StreamFailed() || !DBCalcSolver::ReadOpcode(fIn, opcode)) {
        Push(nullptr);
        return;
    }
    fEnv.PushOperation(opcode);
    DBCalcNArgs kind = DBCalcSolver::GetNumberOfArgs(opcode);
    if (opcode == kCalcOp_PluginCall || opcode == kCalcOp_Case || opcode == kCalcOp_Choose ||
        opcode == kCalcOp_Evaluate || opcode == kCalcOp_GetField || (opcode >= 2300 && opcode <= 2555) ||
        kind == kCalcArgs_Variable) {
        fEnv.PushCount(ReadCount(fIn));
        if (opcode == kCalcOp_Evaluate) fEnv.PushCount(ReadCount(fIn));
    }
}

void Reader::ReadPluginIdentity()
{
    DBPluginOpcode identity;
    identity.ReadAsPolish(fIn);
    if (fIn.StreamFailed() || !DBCalcSolver::IsRegisteredPlugin(identity)) {
        Push(nullptr);
        return;
    }
    Push(new DBPluginFunction(new DBPluginOpcodeArg(identity)));
}

void Reader::BuildVarArgs()
{
    uint16_t n;
    fEnv.PopCount(n);
    uint16_t opcode;
    uint32_t frameBase;
    if (!fEnv.PopOperation(opcode, frameBase)) opcode = kCalcOp_UnknownType;
    auto* node = new DBVarArgsOper(opcode);
    for (DBCalc* arg : PopMany(n))
        if (!node->AddArg(arg)) delete arg;
    Push(node);
}

void Reader::Do(uint16_t op)
{
    switch (op) {
    case kReadNext: GetNextOp(); return;
    case kCalcOp_Empty: Push(NewConstant(kCalcOp_Empty)); return;
    case kCalcOp_Symbol: {
        Text name;
        fIn.Get(name);
        bool bracketed = ReadU8(fIn) == 1;
        Push(new DBSymbolArg(name, bracketed));
        return;
    }
    case kCalcOp_Number:
    case kCalcOp_Boolean: {
        FixPt number;
        number.ReadAsPolish(fIn);
        DBConstantArg* constant = NewConstant(op);
        constant->GetOwnData().SetAsNumber(number, kDBType_Number);
        constant->SetOpcode(op);
        Push(constant);
        return;
    }
    case kCalcOp_Text: {
        Text text;
        fIn.Get(text);
        DBConstantArg* constant = NewConstant(kCalcOp_Text);
        constant->GetOwnData().SetAsText(text, fFileUser, kDBType_Text);
        constant->SetOpcode(kCalcOp_Text);
        Push(constant);
        return;
    }
    case kCalcOp_FunctionKey: {
        HBSerialKey<5> key;
        ReadKey(fIn, key);
        Push(new DBKeyArg(key));
        return;
    }
    case kCalcOp_PluginId: ReadPluginIdentity(); return;
    case kCalcOp_Field:
    case kCalcOp_FieldAllValues: {
        uint8_t qualifier = ReadU8(fIn);
        if (qualifier > 5) qualifier = 7;
        HBSerialKey<5> table;
        HBSerialKey<5> field;
        ReadKey(fIn, table);
        ReadKey(fIn, field);
        int16_t repetition = 1;
        if (!fIn.StreamFailed()) repetition = static_cast<int16_t>(ReadU16(fIn));
        if (fIn.StreamFailed()) {
            // A reference cut short names nothing.
            AssignCalcKey(table, KUnknown);
            AssignCalcKey(field, KUnknown);
            repetition = 1;
        }
        auto* ref = new DBFieldRefArg(table, field, repetition);
        ref->SetQualifier(qualifier);
        Push(ref);
        return;
    }
    case kCalcOp_LetVar: Push(new DBVar(ReadU16(fIn))); return;
    case kCalcOp_List: {
        uint16_t n = ReadCount(fIn);
        fEnv.PushCount(n);
        fEnv.PushOperation(kMakeList);
        PushReads(n);
        return;
    }
    case kCalcOp_ScopedVar: {
        unistring name;
        fIn.Get(name);
        Push(new DBScopedVar(name));
        return;
    }
    case kCalcOp_CustomCall:
    case kCalcOp_CustomTailCall: {
        uint16_t n = ReadCount(fIn);
        fEnv.PushCount(n);
        fEnv.PushOperation(op == kCalcOp_CustomCall ? kConstructCall : kConstructTailCall);
        PushReads(n + 1u);
        return;
    }
    case kCalcOp_PluginCall: {
        uint16_t n;
        fEnv.TopCount(n);
        fEnv.PushOperation(kConstructPlugin);
        // The identity node: its opcode byte, then the six bytes.
        ReadU8(fIn);
        ReadPluginIdentity();
        PushReads(n);
        return;
    }
    case kCalcOp_SetPrecision: {
        DBCalc* expression = Pop();
        DBCalc* precision = Pop();
        Push(new DBOperation(op, expression, precision));
        return;
    }
    case kCalcOp_EvaluationError:
    case kCalcOp_IsValid:
    case kCalcOp_IsValidExpression: {
        DBCalc* operand = Pop();
        Push(operand ? static_cast<DBCalc*>(new DBOperation(op, operand)) : Question());
        return;
    }
    case kCalcOp_If: {
        DBCalc* elseBranch = Pop();
        DBCalc* thenBranch = Pop();
        DBCalc* test = Pop();
        if (test && thenBranch && elseBranch) {
            Push(new DBIf(test, thenBranch, elseBranch));
        } else {
            delete test;
            delete thenBranch;
            delete elseBranch;
            Push(nullptr);
        }
        return;
    }
    case kCalcOp_Case: {
        uint16_t n;
        fEnv.TopCount(n);
        fEnv.PushOperation(kConstructCase);
        PushReads(2u * n);
        return;
    }
    case kCalcOp_Choose: {
        uint16_t n;
        fEnv.TopCount(n);
        fEnv.PushOperation(kConstructChoose);
        PushReads(n + 1u);
        return;
    }
    case kCalcOp_Get: Push(new DBGetFunction(static_cast<int16_t>(ReadU8(fIn) + 1000))); return;
    case kCalcOp_Evaluate:
    case kCalcOp_GetField: {
        uint16_t n = 1;
        if (op == kCalcOp_Evaluate) {
            // The flag is on top, the count below it.
            uint16_t flag = 0;
            fEnv.PopCount(flag);
            fEnv.TopCount(n);
            fEnv.PushCount(flag);
        }
        fEnv.PushOperation(op == kCalcOp_Evaluate ? kConstructEvaluate : kConstructGetField);
        PushReads(n);
        return;
    }
    case kCalcOp_Let: {
        uint16_t n = ReadCount(fIn);
        fEnv.PushCount(n);
        fEnv.PushOperation(kConstructLet);
        PushReads(n + 1u);
        return;
    }
    case kCalcOp_Assign: {
        DBCalc* variable = Pop();
        DBCalc* repetition = Pop();
        DBCalc* value = Pop();
        Push(new DBOperation(op, value, repetition, variable));
        return;
    }
    case kCalcOp_ScopedRepetition: {
        DBCalc* variable = Pop();
        DBCalc* repetition = Pop();
        Push(new DBOperation(op, repetition, variable));
        return;
    }
    case kMakeList: {
        uint16_t n;
        fEnv.PopCount(n);
        auto* list = new DBListArg();
        for (DBCalc* item : PopMany(n))
            if (item == nullptr || !list->AddItem(item)) delete item;
        Push(list);
        return;
    }
    case kConstructLet: {
        uint16_t n;
        fEnv.PopCount(n);
        auto* let = new DBLet();
        let->SetBody(Pop());
        std::vector<DBCalc*> bindings = PopMany(n);
        for (size_t i = bindings.size(); i-- > 0;)
            if (bindings[i] != nullptr) let->AddVar(bindings[i]);
        Push(let);
        return;
    }
    case kConstructCase: {
        uint16_t n;
        fEnv.PopCount(n);
        auto* node = new DBCase(n);
        std::vector<DBCalc*> parts = PopMany(2u * n);
        std::reverse(parts.begin(), parts.end());
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i] != nullptr && parts[i + 1] != nullptr) {
                node->AddPair(parts[i], parts[i + 1]);
            } else {
                delete parts[i];
                delete parts[i + 1];
            }
        }
        Push(node);
        return;
    }
    case kConstructChoose: {
        uint16_t n;
        fEnv.PopCount(n);
        std::vector<DBCalc*> choices = PopMany(n);
        DBCalc* selector = fEnv.NodeCount() > 0 ? Pop() : nullptr;
        if (selector == nullptr) {
            DeleteAll(choices);
            Push(nullptr);
            return;
        }
        auto* node = new DBChoose(selector, n);
        for (size_t i = choices.size(); i-- > 0;)
            if (choices[i] != nullptr) node->AddChoice(choices[i]);
        Push(node);
        return;
    }
    case kConstructTailCall:
    case kConstructCall: {
        uint16_t n;
        fEnv.PopCount(n);
        std::vector<DBCalc*> args = PopMany(n);
        DBCalc* key = Pop();
        if (key == nullptr) {
            DeleteAll(args);
            Push(Question());
            return;
        }
        auto* call = new DBFunctionCall(key, op == kConstructTailCall);
        for (DBCalc* arg : args)
            call->AddArg(arg);
        Push(call);
        return;
    }
    case kConstructEvaluate:
    case kConstructGetField: {
        auto* eval = new DBEval(op == kConstructEvaluate ? kCalcOp_Evaluate : kCalcOp_GetField, nullptr);
        uint16_t flag = 0;
        fEnv.PopCount(flag);
        eval->SetAggregate(flag != 0);
        uint16_t n = 1;
        if (op == kConstructEvaluate) fEnv.PopCount(n);
        std::vector<DBCalc*> args = PopMany(n);
        for (size_t i = args.size(); i-- > 0;)
            eval->AddArg(args[i] ? args[i] : Placeholder());
        Push(eval);
        return;
    }
    case kConstructPlugin: {
        uint16_t n;
        fEnv.PopCount(n);
        std::vector<DBCalc*> args = PopMany(n);
        DBCalc* function = Pop();
        auto* plugin = dynamic_cast<DBPluginFunction*>(function);
        if (plugin == nullptr) {
            delete function;
            DeleteAll(args);
            Push(nullptr);
            return;
        }
        for (DBCalc* arg : args)
            plugin->AddArg(arg ? arg : Placeholder());
        Push(plugin);
        return;
    }
    default: break;
    }
    if (IsVarArgsBuildCode(op)) {
        BuildVarArgs();
        return;
    }
    DefaultReadAsPolish(op);
}

void Reader::DefaultReadAsPolish(uint16_t op)
{
    DBCalcNArgs kind = DBCalcSolver::GetNumberOfArgs(op);
    switch (kind) {
    case kCalcArgs_None0: Push(new DBOperation(op)); return;
    case kCalcArgs_One:
    case kCalcArgs_OneField: {
        // A missing operand becomes "?" under the function, which keeps the call visible.
        DBCalc* operand = Pop();
        Push(new DBOperation(op, operand ? operand : Question()));
        return;
    }
    case kCalcArgs_Two:
    case kCalcArgs_TwoField: {
        DBCalc* second = Pop();
        DBCalc* first = Pop();
        if (!first && !second)
            Push(Question());
        else
            Push(new DBOperation(op, first, second));
        return;
    }
    case kCalcArgs_Three:
    case kCalcArgs_Four: {
        size_t n = kind == kCalcArgs_Three ? 3 : 4;
        std::vector<DBCalc*> operands = PopMany(n);
        std::reverse(operands.begin(), operands.end());
        if (std::find(operands.begin(), operands.end(), nullptr) != operands.end()) {
            DeleteAll(operands);
            Push(Question());
            return;
        }
        Push(new DBOperation(op, operands[0], operands[1], operands[2], n == 4 ? operands[3] : nullptr));
        return;
    }
    case kCalcArgs_Variable:
        if (DBCalcSolver::InitForVarArgsSolving(op, fEnv).GetCode() != 0) {
            // The unusable count is dropped so that it cannot be taken by another node.
            uint16_t stale;
            fEnv.PopCount(stale);
        }
        return;
    default:
        // A count read for an unnamed opcode of a counted block is nobody's.
        if (op >= 2300 && op <= 2555) {
            uint16_t stale;
            fEnv.PopCount(stale);
        }
        return;
    }
}

} // namespace

void DBCalcSolver::SetPluginRegisteredHook(PluginRegisteredHook hook) noexcept
{
    sPluginHook.store(hook);
}

bool DBCalcSolver::IsRegisteredPlugin(const DBPluginOpcode& opcode) noexcept
{
    PluginRegisteredHook hook = sPluginHook.load();
    if (hook != nullptr) return hook(opcode);
    return DBCalcScan::IsRegisteredExternalFunction(opcode.fId, opcode.fFunction);
}

Error DBCalcSolver::InitForVarArgsSolving(uint16_t opcode, DBPolishEnv& env)
{
    uint16_t n;
    uint16_t build = VarArgsBuildCode(opcode);
    if (!env.TopCount(n) || n == 0 || n > kCalcMaxArgs || build == 0) return Error(0xFFFF);
    env.PushOperation(opcode);
    env.PushOperation(build);
    for (uint16_t i = 0; i < n; ++i)
        env.PushOperation(kReadNext);
    return Error();
}

DBCalc* DBCalcSolver::ReadAsPolish(DBFileUser* fileUser, SwapIStream& in, DBPolishEnv& env, DBBindingEnv* bindings,
                                   DBCalcSolver* solver)
{
    env.Clear(true, nullptr);
    env.EnterFunction(&in, bindings, nullptr);
    Reader reader(fileUser, in, env, solver);
    reader.Run();
    env.ExitFunction(nullptr);
    DBCalc* root = env.NodeCount() > 0 ? env.PopNode() : nullptr;
    if (root == nullptr) return nullptr;
    return root;
}

bool DBCalcSolver::Skip(SwapIStream& in, int count)
{
    int64_t remaining = count;
    while (remaining > 0 && !in.StreamFailed()) {
        uint16_t opcode;
        if (!ReadOpcode(in, opcode)) break;
        switch (opcode) {
        case kCalcOp_Empty: --remaining; break;
        case kCalcOp_Number:
        case kCalcOp_Boolean:
            FixPt::SkipAsPolish(in);
            --remaining;
            break;
        case kCalcOp_Text:
            in.SkipText();
            --remaining;
            break;
        case kCalcOp_FunctionKey: {
            HBSerialKey<5> key;
            ReadKey(in, key);
            --remaining;
            break;
        }
        case kCalcOp_Field:
        case kCalcOp_FieldAllValues: {
            HBSerialKey<5> key;
            ReadU8(in);
            ReadKey(in, key);
            ReadKey(in, key);
            ReadU16(in);
            --remaining;
            break;
        }
        case kCalcOp_LetVar:
            ReadU16(in);
            --remaining;
            break;
        case kCalcOp_List: remaining += static_cast<int64_t>(ReadCount(in)) - 1; break;
        case kCalcOp_ScopedVar: {
            unistring name;
            in.Get(name);
            --remaining;
            break;
        }
        case kCalcOp_CustomCall:
        case kCalcOp_CustomTailCall:
        case kCalcOp_Choose:
        case kCalcOp_Let: remaining += ReadCount(in); break;
        case kCalcOp_PluginCall: {
            int64_t c = ReadCount(in);
            ReadU8(in);
            DBPluginOpcode identity;
            identity.ReadAsPolish(in);
            remaining += c - 1;
            break;
        }
        case kCalcOp_SetPrecision:
        case kCalcOp_ScopedRepetition: remaining += 1; break;
        case kCalcOp_EvaluationError:
        case kCalcOp_IsValid:
        case kCalcOp_IsValidExpression: break;
        case kCalcOp_If:
        case kCalcOp_Assign: remaining += 2; break;
        case kCalcOp_Case: remaining += 2 * static_cast<int64_t>(ReadCount(in)) - 1; break;
        case kCalcOp_Get:
            ReadU8(in);
            --remaining;
            break;
        case kCalcOp_Evaluate: {
            int64_t c = ReadCount(in);
            ReadU16(in);
            remaining += c - 1;
            break;
        }
        case kCalcOp_GetField: ReadU16(in); break;
        default:
            switch (GetNumberOfArgs(opcode)) {
            case kCalcArgs_One:
            case kCalcArgs_OneField: break;
            case kCalcArgs_Two:
            case kCalcArgs_TwoField: remaining += 1; break;
            case kCalcArgs_Three: remaining += 2; break;
            case kCalcArgs_Four: remaining += 3; break;
            case kCalcArgs_Variable: remaining += static_cast<int64_t>(ReadCount(in)) - 1; break;
            default: --remaining; break;
            }
        }
    }
    return !in.StreamFailed();
}

} // namespace Vireo
