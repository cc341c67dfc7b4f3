// Calculation tree nodes: argument caps, equality, deep copies, visiting order, leftmost and
// rightmost children, Optimize's marks, very long chains and the random generator.
#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBExpressionEnv.h"

#include <gtest/gtest.h>

#include "CalcTestTrees.h"

#include <set>
#include <thread>

using namespace Vireo;
using namespace CalcTreeTest;

namespace {

constexpr uint16_t kSum = 133;
constexpr uint16_t kAbs = 45;
constexpr uint16_t kLookup = 224;
constexpr uint16_t kGetRepetition = 137;

DBCalc* Call(DBCalc* keyNode = nullptr)
{
    return new DBFunctionCall(keyNode ? keyNode : new DBKeyArg(HBSerialKey<5>(7)), false);
}

DBCalc* Plugin(char last, int16_t function, int args)
{
    auto* node = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar('P', 'l', 'g', last), function)));
    for (int i = 0; i < args; ++i)
        node->AddArg(Number(i));
    return node;
}

// A chain of n additions: ((1 + 1) + 1) + ...
DBCalc* Chain(int n)
{
    DBCalc* tree = Number(1);
    for (int i = 0; i < n; ++i)
        tree = new DBOperation(kCalcOp_Add, tree, Number(1));
    return tree;
}

struct Collect : ForeachFunction
{
    std::vector<uint16_t> seen;
    size_t stopAfter = 0;
    void operator()(DBCalc& node) override
    {
        seen.push_back(node.GetOpcode());
        if (stopAfter != 0 && seen.size() == stopAfter) fStop = true;
    }
};

TEST(CalcTree, VarArgsTakeTheThousandthArgumentAndRefuseTheNext)
{
    DBVarArgsOper sum(kSum);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(sum.AddArg(Number(i)));
    Tree extra(Number(1000));
    EXPECT_FALSE(sum.AddArg(extra.get()));
    EXPECT_EQ(sum.GetArgCount(), 1000u);

    DBListArg list;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(list.AddItem(Number(i)));
    EXPECT_FALSE(list.AddItem(extra.get()));
    EXPECT_TRUE(list.AsBool());
    list.Clear();
    EXPECT_FALSE(list.AsBool());
}

TEST(CalcTree, ArityFollowsTheArgumentClass)
{
    struct Case { uint16_t opcode; size_t arity; };
    for (Case c : std::vector<Case>{{34, 0}, {kAbs, 1}, {136, 1}, {42, 2}, {134, 2}, {88, 3}, {97, 4},
                                    {3802, 3}, {3505, 2}, {3200, 1}, {2900, 0}}) {
        DBOperation op(c.opcode);
        EXPECT_EQ(op.GetArity(), c.arity) << c.opcode;
    }
    DBOperation precision(kCalcOp_SetPrecision, Var(1), Number(3));
    EXPECT_EQ(precision.GetArity(), 2u);
}

TEST(CalcTree, EqualityComparesClassOpcodeContentsAndChildren)
{
    struct Pair { const char* what; Tree a; Tree b; bool equal; };
    std::vector<Pair> cases;
    cases.push_back({"same sum", Tree(new DBOperation(kCalcOp_Add, Number(1), Field(5))),
                     Tree(new DBOperation(kCalcOp_Add, Number(1), Field(5))), true});
    cases.push_back({"other number", Tree(new DBOperation(kCalcOp_Add, Number(1), Field(5))),
                     Tree(new DBOperation(kCalcOp_Add, Number(2), Field(5))), false});
    cases.push_back({"other repetition", Tree(Field(5, 1)), Tree(Field(5, 2)), false});
    cases.push_back({"other table", Tree(Field(5, 1, 0x81)), Tree(Field(5, 1, 0x82)), false});
    cases.push_back({"var vs number", Tree(Var(1)), Tree(Number(1)), false});
    cases.push_back({"if without else", Tree(new DBIf(Var(0), Var(1), nullptr)),
                     Tree(new DBIf(Var(0), Var(1), nullptr)), true});
    cases.push_back({"if else missing on one side", Tree(new DBIf(Var(0), Var(1), nullptr)),
                     Tree(new DBIf(Var(0), Var(1), Var(2))), false});
    cases.push_back({"different plug-in functions", Tree(Plugin('A', 1, 1)), Tree(Plugin('B', 1, 1)), false});
    cases.push_back({"different plug-in numbers", Tree(Plugin('A', 1, 1)), Tree(Plugin('A', 2, 1)), false});
    cases.push_back({"plug-in argument counts", Tree(Plugin('A', 1, 1)), Tree(Plugin('A', 1, 2)), false});
    cases.push_back({"same plug-in call", Tree(Plugin('A', 1, 2)), Tree(Plugin('A', 1, 2)), true});
    cases.push_back({"get selectors", Tree(new DBGetFunction(1002)), Tree(new DBGetFunction(1003)), false});
    cases.push_back({"scoped names", Tree(new DBScopedVar(u"$a")), Tree(new DBScopedVar(u"$A")), false});
    cases.push_back({"text", Tree(new DBConstantArg(unistring(u"abc"))), Tree(new DBConstantArg(unistring(u"abc"))),
                     true});
    cases.push_back({"text differs", Tree(new DBConstantArg(unistring(u"abc"))),
                     Tree(new DBConstantArg(unistring(u"abd"))), false});
    auto evalA = std::make_unique<DBEval>(kCalcOp_Evaluate, Var(1));
    auto evalB = std::make_unique<DBEval>(kCalcOp_Evaluate, Var(1));
    evalB->SetAggregate(true);
    cases.push_back({"evaluate aggregate flag", std::move(evalA), std::move(evalB), false});
    for (auto& c : cases) {
        EXPECT_EQ(*c.a == *c.b, c.equal) << c.what;
        EXPECT_EQ(*c.b == *c.a, c.equal) << c.what;
        EXPECT_TRUE(*c.a == *c.a) << c.what;
    }
}

TEST(CalcTree, DeepCopyIsEqualAndIndependent)
{
    auto* let = new DBLet();
    let->AddVar(Number(1), u"x");
    let->AddVar(new DBOperation(kCalcOp_Add, Var(0), Number(1)), u"y");
    let->SetBody(new DBIf(Var(1), Call(), nullptr));
    auto* cases = new DBCase(2);
    cases->AddPair(Field(3), new DBConstantArg(unistring(u"t")));
    cases->AddPair(new DBConstantArg(true), let);
    auto* choose = new DBChoose(Var(0), 2);
    choose->AddChoice(cases);
    choose->AddChoice(new DBListArg());
    Tree tree(choose);
    Tree copy(tree->DeepCopy());
    EXPECT_TRUE(*copy == *tree);
    EXPECT_NE(copy.get(), tree.get());
    const auto* letCopy = static_cast<const DBLet*>(static_cast<DBCase*>(static_cast<DBChoose*>(copy.get())->GetChoice(0))->GetResult(1));
    EXPECT_EQ(letCopy->GetBindings().GetName(1), unistring(u"y"));
    // A copied call loses its tail mark; Optimize gives it again.
    DBFunctionCall tail(new DBKeyArg(HBSerialKey<5>(7)), true);
    Tree tailCopy(tail.DeepCopy());
    EXPECT_EQ(tailCopy->GetOpcode(), kCalcOp_CustomCall);
}

TEST(CalcTree, ForEachVisitsInOrderHonouringIgnoreAndStop)
{
    // If(Var0; Sum(Var1; Var2); Call(Var3)): the call's key node is not visited.
    auto* sum = new DBVarArgsOper(kSum);
    sum->AddArg(Var(1));
    sum->AddArg(Var(2));
    auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(9)), false);
    call->AddArg(Var(3));
    DBIf tree(Var(0), sum, call);

    Collect all;
    tree.ForEach(all);
    EXPECT_EQ(all.seen, (std::vector<uint16_t>{75, 24, kSum, 24, 24, 27, 24}));

    Collect ignoring;
    ignoring.fIgnore.push_back(sum);
    tree.ForEach(ignoring);
    EXPECT_EQ(ignoring.seen, (std::vector<uint16_t>{75, 24, 27, 24}));
    EXPECT_TRUE(ignoring.fIgnore.empty());

    Collect stopping;
    stopping.stopAfter = 3;
    tree.ForEach(stopping);
    EXPECT_EQ(stopping.seen.size(), 3u);

    Collect vars;
    tree.ForEach(std::vector<uint16_t>{kSum, 27}, vars);
    EXPECT_EQ(vars.seen, (std::vector<uint16_t>{kSum, 27}));
    Collect none;
    tree.ForEach(std::vector<uint16_t>{}, none);
    EXPECT_TRUE(none.seen.empty());
}

TEST(CalcTree, LeftmostAndRightmostChildren)
{
    DBIf withElse(Var(0), Var(1), Var(2));
    DBIf withoutElse(Var(0), Var(1), nullptr);
    EXPECT_EQ(withElse.LeftmostChild(), withElse.GetTest());
    EXPECT_EQ(withElse.RightmostChild(), withElse.GetElse());
    EXPECT_EQ(withoutElse.RightmostChild(), withoutElse.GetThen());

    DBCase cases(2);
    EXPECT_EQ(cases.RightmostChild(), nullptr);
    cases.AddPair(Var(0), Var(1));
    cases.AddPair(Var(2), nullptr);
    EXPECT_EQ(cases.LeftmostChild(), cases.GetTest(0));
    EXPECT_EQ(cases.RightmostChild(), cases.GetTest(1));

    DBLet let;
    DBCalc* body = Var(5);
    let.SetBody(body);
    EXPECT_EQ(let.LeftmostChild(), body);
    EXPECT_EQ(let.RightmostChild(), body);

    DBOperation constant(34);
    EXPECT_EQ(constant.RightmostChild(), nullptr);
    DBOperation add(kCalcOp_Add, Var(0), Var(1));
    EXPECT_EQ(add.RightmostChild(), add.GetArg(1));
    DBFunctionCall call(new DBKeyArg(HBSerialKey<5>(9)), false);
    EXPECT_EQ(call.LeftmostChild(), nullptr);
    Tree leaf(Var(0));
    EXPECT_EQ(leaf->LeftmostChild(), nullptr);
}

TEST(CalcTree, OptimizeMarksAggregateArgumentsAndTailCalls)
{
    // If(c; Sum(f) + Call(); g): the summed field gets 23, the plain one keeps 22; a call in
    // a top-level branch is a tail call, one inside another function's argument is not.
    auto* sum = new DBVarArgsOper(kSum);
    DBCalc* summed = Field(1);
    sum->AddArg(summed);
    DBCalc* nestedCall = Call();
    DBCalc* plain = Field(2);
    auto* tailCall = Call();
    auto* inner = new DBCase(2);
    inner->AddPair(Var(0), tailCall);
    inner->AddPair(new DBConstantArg(true), new DBOperation(kCalcOp_Add, sum, nestedCall));
    auto* evaluate = new DBEval(kCalcOp_Evaluate, Field(9));
    auto* aggregate = new DBVarArgsOper(133);
    aggregate->AddArg(evaluate);
    auto* lookup = new DBVarArgsOper(kLookup);
    DBCalc* lookedUp = Field(4);
    DBCalc* failValue = Field(5);
    lookup->AddArg(lookedUp);
    lookup->AddArg(failValue);
    auto* repetition = new DBOperation(kGetRepetition, Field(6), Field(7));
    auto* list = new DBVarArgsOper(135);
    list->AddArg(lookup);
    list->AddArg(repetition);
    auto* let = new DBLet();
    let->AddVar(Call());
    let->SetBody(inner);
    DBIf tree(new DBOperation(kCalcOp_Add, aggregate, list), let, plain);

    EXPECT_EQ(tree.Optimize(DBCalc::kOptimize_TailPosition), &tree);
    EXPECT_EQ(summed->GetOpcode(), kCalcOp_FieldAllValues);
    EXPECT_EQ(plain->GetOpcode(), kCalcOp_Field);
    EXPECT_EQ(tailCall->GetOpcode(), kCalcOp_CustomTailCall);
    EXPECT_EQ(nestedCall->GetOpcode(), kCalcOp_CustomCall);
    EXPECT_EQ(let->GetBindings().GetVar(0)->GetOpcode(), kCalcOp_CustomCall);
    EXPECT_TRUE(evaluate->IsAggregate());
    EXPECT_EQ(evaluate->GetArg(0)->GetOpcode(), kCalcOp_Field);
    // Inside List, Lookup's first argument wants all values; with two arguments the second is
    // optimised without the mark.
    EXPECT_EQ(lookedUp->GetOpcode(), kCalcOp_FieldAllValues);
    EXPECT_EQ(failValue->GetOpcode(), kCalcOp_Field);
    EXPECT_EQ(repetition->GetArg(0)->GetOpcode(), kCalcOp_FieldAllValues);
    EXPECT_EQ(repetition->GetArg(1)->GetOpcode(), kCalcOp_Field);
}

TEST(CalcTree, AHundredThousandTermChainCostsNoStack)
{
    Tree chain(Chain(100000));
    Tree copy(chain->DeepCopy());
    EXPECT_TRUE(*chain == *copy);
    static_cast<DBOperation*>(copy.get())->GetArg(1)->SetOpcode(kCalcOp_Empty);
    EXPECT_FALSE(*chain == *copy);
    EXPECT_EQ(chain->Optimize(1), chain.get());
    Collect count;
    chain->ForEach(count);
    EXPECT_EQ(count.seen.size(), 200001u);

    Error error;
    std::string bytes = Polish(*chain, &error);
    EXPECT_EQ(error.GetCode(), 0);
    EXPECT_EQ(bytes.substr(0, 3), Bytes({37, 37, 37}));
    DBPolishEnv env;
    Tree back = Read(bytes, env);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == *chain);
    EXPECT_EQ(Polish(*back), bytes);
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    EXPECT_TRUE(DBCalcSolver::Skip(in, 1));
    unsigned char after = 0;
    EXPECT_FALSE(in.GetBytes(&after, 1)); // the whole stream was one operand
}

TEST(CalcTree, DeepNestingOfEveryContainerKindIsFreedWithoutRecursion)
{
    DBCalc* tree = Var(0);
    for (int i = 0; i < 30000; ++i) {
        switch (i % 5) {
        case 0: tree = new DBIf(Var(1), tree, nullptr); break;
        case 1: {
            auto* sum = new DBVarArgsOper(kSum);
            sum->AddArg(tree);
            tree = sum;
            break;
        }
        case 2: {
            auto* let = new DBLet();
            let->AddVar(tree);
            let->SetBody(Var(0));
            tree = let;
            break;
        }
        case 3: {
            auto* cases = new DBCase(1);
            cases->AddPair(Var(1), tree);
            tree = cases;
            break;
        }
        default: tree = new DBOperation(kAbs, tree); break;
        }
    }
    Tree root(tree);
    Tree copy(root->DeepCopy());
    EXPECT_TRUE(*root == *copy);
    std::string bytes = Polish(*root);
    DBPolishEnv env;
    Tree back = Read(bytes, env);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Polish(*back), bytes);
}

TEST(CalcTree, RandomIsReproducibleFromSeedZero)
{
    // The generator by hand: two steps per value, 21 bits of the first and 32 of the second.
    auto step = [](uint64_t s) { return s * 314159265358979325ull + 823543ull; };
    uint64_t state = step(step(0));
    std::vector<double> expected;
    for (int i = 0; i < 3; ++i) {
        uint64_t first = step(state);
        uint64_t second = step(first);
        state = second;
        expected.push_back(static_cast<double>(((first >> 32) & 0x1FFFFF) << 32 | second >> 32) / 9007199254740992.0);
    }
    DBCalc::SetRandSeed(0);
    for (double value : expected) {
        double r = DBDataArg::Random();
        EXPECT_EQ(r, value);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
    DBCalc::SetRandSeed(0);
    EXPECT_EQ(DBDataArg::Random(), expected[0]);
}

TEST(ThreadCalcRandom, ThreadsDrawDistinctValuesOfOneSequence)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 2000;
    DBCalc::SetRandSeed(12345);
    std::vector<std::vector<double>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[static_cast<size_t>(t)].push_back(DBDataArg::Random());
        });
    for (auto& thread : threads)
        thread.join();
    std::multiset<double> all;
    for (auto& values : drawn)
        all.insert(values.begin(), values.end());
    DBCalc::SetRandSeed(12345);
    std::multiset<double> sequential;
    for (int i = 0; i < kThreads * kDraws; ++i)
        sequential.insert(DBDataArg::Random());
    EXPECT_EQ(all, sequential);
}

TEST(CalcTree, BindingLookupFindsTheNewestNameWithFolding)
{
    DBBindingEnv bindings;
    bindings.AddVar(Number(1), u"total");
    bindings.AddVar(Number(2), u"other");
    EXPECT_EQ(bindings.AddVar(Number(3), u"TOTAL"), 2);
    uint16_t number = 99;
    ASSERT_TRUE(bindings.LookupVarNo(u"Total", number));
    EXPECT_EQ(number, 2);
    EXPECT_FALSE(bindings.LookupVarNo(u"tota", number));
    bindings.ExitScope(1, nullptr);
    ASSERT_TRUE(bindings.LookupVarNo(u"total", number));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(bindings.GetCount(), 1u);
}

TEST(CalcTree, SolveAnswersNoValueForTheBaseAndCopiesValues)
{
    DBData data;
    DBDataArg out(&data);
    DBVar var(1);
    EXPECT_EQ(var.Solve(out, nullptr).GetCode(), 0);
    EXPECT_EQ(out.GetOpcode(), kCalcOp_NoValue);
    DBConstantArg text(unistring(u"abc"));
    text.SetSource(HBSerialKey<5>(0x81), HBSerialKey<5>(3), 2);
    EXPECT_EQ(text.Solve(out, nullptr).GetCode(), 0);
    EXPECT_EQ(out.GetOpcode(), kCalcOp_Text);
    EXPECT_EQ(out.GetSourceRepetition(), 2);
    EXPECT_TRUE(out.GetSourceField() == HBSerialKey<5>(3));
}

} // namespace

namespace {

TEST(CalcTree, SelfEvaluatorAndEnvironment)
{
    DBExpressionEnv env;
    EXPECT_EQ(env.GetRepetition(), 1);
    DBSelfEvaluator& self = env.GetSelfEvaluator();
    Error error(5);
    EXPECT_EQ(self.GetSelfData(env, error), nullptr);
    EXPECT_EQ(error.GetCode(), 0);
    DBData value;
    value.SetAsNumber(FixPt::kOne, kDBType_Number);
    DBSelfSpec spec{HBSerialKey<5>(0x81), HBSerialKey<5>(4), 3};
    self.Set(&value, &spec, nullptr);
    DBDataArg* held = self.GetSelfData(env, error);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetData(), &value);
    EXPECT_EQ(held->GetOpcode(), kCalcOp_Number);
    EXPECT_EQ(held->GetSourceRepetition(), 3);
    EXPECT_TRUE(held->GetSourceField() == HBSerialKey<5>(4));
    self.Set(nullptr, nullptr, nullptr);
    EXPECT_EQ(self.GetSelfData(env, error), nullptr);

    DBDataVect values;
    values.push_back(new DBData());
    values.push_back(new DBData());
    values.Clear();
    EXPECT_TRUE(values.empty());
}

} // namespace
