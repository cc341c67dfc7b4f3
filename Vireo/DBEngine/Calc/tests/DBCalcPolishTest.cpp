// The polish form: golden bytes of opcodes and nodes, the writer's refusals, write -> read ->
// write round trips, the reader's handling of damaged, cut and foreign streams, Skip, the
// polish environment and the constant pool.
#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include <gtest/gtest.h>

#include "CalcTestTrees.h"

using namespace Vireo;
using namespace CalcTreeTest;

namespace {

constexpr uint16_t kSum = 133;
constexpr uint16_t kAbs = 45;
constexpr uint16_t kJsonSetElement = 2307;

std::string OpcodeBytes(uint16_t opcode, bool* written = nullptr)
{
    std::ostringstream stream;
    SwapOStream out(&stream);
    bool ok = DBCalc::WriteOpcode(out, opcode);
    if (written != nullptr) *written = ok;
    return stream.str();
}

std::string BareText(const unistring& text)
{
    std::ostringstream stream;
    SwapOStream out(&stream);
    out.Put(text);
    return stream.str();
}

bool RegisteredPlugin(const DBPluginOpcode& opcode)
{
    return opcode.fId == QuadChar('R', 'e', 'g', ' ');
}

DBCalc* Plugin(bool registered, int args)
{
    auto* node = new DBPluginFunction(
        new DBPluginOpcodeArg(DBPluginOpcode(registered ? QuadChar('R', 'e', 'g', ' ') : QuadChar('G', 'o', 'n', 'e'), 3)));
    for (int i = 0; i < args; ++i)
        node->AddArg(Var(static_cast<uint16_t>(i)));
    return node;
}

class CalcPolish : public ::testing::Test
{
protected:
    void SetUp() override { DBCalcSolver::SetPluginRegisteredHook(&RegisteredPlugin); }
    void TearDown() override { DBCalcSolver::SetPluginRegisteredHook(nullptr); }
    DBPolishEnv env;
};

TEST_F(CalcPolish, OpcodesOfEveryBlockHaveTheirGoldenBytes)
{
    struct Case { uint16_t opcode; std::string bytes; };
    for (const Case& c : std::vector<Case>{{37, Bytes({0x25})},
                                           {255, Bytes({0xFF})},
                                           {247, Bytes({0xF7})},
                                           {2000, Bytes({0xF8, 0x00})},
                                           {2301, Bytes({0xF9, 0x01})},
                                           {2907, Bytes({0xFA, 0x07})},
                                           {3210, Bytes({0xFB, 0x0A})},
                                           {3511, Bytes({0xFC, 0x0B})},
                                           {3802, Bytes({0xFD, 0x02})},
                                           {4355, Bytes({0xFE, 0xFF})}}) {
        bool written = false;
        EXPECT_EQ(Hex(OpcodeBytes(c.opcode, &written)), Hex(c.bytes)) << c.opcode;
        EXPECT_TRUE(written);
        BufferSwapIStream in(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), false);
        uint16_t back = 0;
        ASSERT_TRUE(DBCalcSolver::ReadOpcode(in, back));
        EXPECT_EQ(back, c.opcode);
    }
    // No encoding: one-byte values that read as block markers, the gaps between blocks, and
    // Get's form, which no other node may borrow.
    for (uint16_t opcode : {248, 254, 300, 308, 999, 1000, 1002, 1999, 2256, 2299, 4356, 65535}) {
        bool written = true;
        EXPECT_EQ(OpcodeBytes(opcode, &written), "") << opcode;
        EXPECT_FALSE(written) << opcode;
    }
}

TEST_F(CalcPolish, NodesHaveTheirGoldenBytes)
{
    struct Case { const char* what; Tree tree; std::string bytes; };
    std::vector<Case> cases;
    cases.push_back({"Get(1002)", Tree(new DBGetFunction(1002)), Bytes({0x9B, 0x02})});
    cases.push_back({"Let variable 3", Tree(Var(3)), Bytes({0x18, 0x00, 0x03})});
    cases.push_back({"empty constant", Tree(new DBConstantArg(kCalcOp_Empty)), Bytes({0x00})});
    auto* sum = new DBVarArgsOper(kSum);
    sum->AddArg(Var(1));
    sum->AddArg(Var(2));
    sum->AddArg(Var(3));
    cases.push_back({"Sum(a;b;c)", Tree(sum), Bytes({0x85, 0x00, 0x03}) + VarBytes(3) + VarBytes(2) + VarBytes(1)});
    auto* caseNode = new DBCase(2);
    caseNode->AddPair(Var(1), Var(2));
    caseNode->AddPair(new DBConstantArg(true), Var(3));
    cases.push_back({"Case(t;r;d)", Tree(caseNode),
                     Bytes({0x4C, 0x00, 0x02}) + VarBytes(1) + VarBytes(2) + Bytes({0x10}) + NumberBytes(1) + VarBytes(3)});
    cases.push_back({"If without else", Tree(new DBIf(Var(1), Var(2), nullptr)),
                     Bytes({0x4B}) + VarBytes(1) + VarBytes(2) + Bytes({0x00})});
    auto* json = new DBVarArgsOper(kJsonSetElement);
    for (uint16_t i = 1; i <= 4; ++i)
        json->AddArg(Var(i));
    cases.push_back({"JsonSetElement(j;k;v;t)", Tree(json),
                     Bytes({0xF9, 0x07, 0x00, 0x04}) + VarBytes(4) + VarBytes(3) + VarBytes(2) + VarBytes(1)});
    auto* field = new DBFieldRefArg(HBSerialKey<5>(0x81), HBSerialKey<5>(3), 2);
    field->SetQualifier(4);
    cases.push_back({"field repetition 2", Tree(field), Bytes({0x16, 0x04, 0x03, 0x02, 0x80, 0x01, 0x02, 0x01, 0x03, 0x00, 0x02})});
    cases.push_back({"SetPrecision(x;3)", Tree(new DBOperation(kCalcOp_SetPrecision, Var(1), Number(3))),
                     Bytes({0x3D, 0x10}) + NumberBytes(3) + VarBytes(1)});
    cases.push_back({"number", Tree(Number(1)), Bytes({0x10}) + NumberBytes(1)});
    cases.push_back({"boolean as number", Tree(new DBConstantArg(true)), Bytes({0x10}) + NumberBytes(1)});
    cases.push_back({"Abs(x)", Tree(new DBOperation(kAbs, Var(1))), Bytes({0x2D}) + VarBytes(1)});
    cases.push_back({"True", Tree(new DBOperation(34)), Bytes({0x22})});
    auto* eval = new DBEval(kCalcOp_Evaluate, Var(1));
    eval->AddArg(Var(2));
    eval->SetAggregate(true);
    cases.push_back({"Evaluate(x;f)", Tree(eval), Bytes({0xDC, 0x00, 0x02, 0x00, 0x01}) + VarBytes(1) + VarBytes(2)});
    cases.push_back({"GetField(x)", Tree(new DBEval(kCalcOp_GetField, Var(1))), Bytes({0xDD, 0x00, 0x00}) + VarBytes(1)});
    auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(5)), true);
    call->AddArg(Var(1));
    call->AddArg(Var(2));
    cases.push_back({"tail call", Tree(call),
                     Bytes({0x1C, 0x00, 0x02, 0x14, 0x02, 0x01, 0x05}) + VarBytes(2) + VarBytes(1)});
    cases.push_back({"plug-in call", Tree(Plugin(true, 2)),
                     Bytes({0x1D, 0x00, 0x02, 0x15, 'R', 'e', 'g', ' ', 0x00, 0x03}) + VarBytes(1) + VarBytes(0)});
    auto* let = new DBLet();
    let->AddVar(Number(1));
    let->SetBody(Var(0));
    cases.push_back({"Let", Tree(let), Bytes({0xDF, 0x00, 0x01, 0x10}) + NumberBytes(1) + VarBytes(0)});
    auto* choose = new DBChoose(Var(0), 2);
    choose->AddChoice(Var(1));
    choose->AddChoice(Var(2));
    cases.push_back({"Choose", Tree(choose), Bytes({0x4D, 0x00, 0x02}) + VarBytes(0) + VarBytes(1) + VarBytes(2)});
    auto* list = new DBListArg();
    list->AddItem(Var(1));
    list->AddItem(Var(2));
    cases.push_back({"list", Tree(list), Bytes({0x19, 0x00, 0x02}) + VarBytes(2) + VarBytes(1)});
    cases.push_back({"assign", Tree(new DBOperation(kCalcOp_Assign, Var(1), Number(1), new DBScopedVar(u"$x"))),
                     Bytes({0xE3}) + VarBytes(1) + Bytes({0x10}) + NumberBytes(1) + Bytes({0x1A}) + BareText(u"$x")});
    for (auto& c : cases) {
        Error error;
        std::string bytes = Polish(*c.tree, &error);
        EXPECT_EQ(error.GetCode(), 0) << c.what;
        EXPECT_EQ(Hex(bytes), Hex(c.bytes)) << c.what;
    }
}

TEST_F(CalcPolish, TextConstantsReplaceTypedLineBreaksOnlyInPolish)
{
    DBConstantArg text(unistring(u"a\uE004b"));
    DBConstantArg plain(unistring(u"a b"));
    EXPECT_EQ(Polish(text), Polish(plain));
    std::ostringstream stream;
    SwapOStream out(&stream);
    ASSERT_EQ(text.WriteConstant(out).GetCode(), 0);
    EXPECT_NE(stream.str(), Polish(plain));
    Tree back = Read(Polish(text), env);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == plain);
}

TEST_F(CalcPolish, WriteConstantAddsTheFormatOptionsOfNumbers)
{
    DBConstantArg number(5, 16);
    number.SetFormatOptions(64);
    std::ostringstream stream;
    SwapOStream out(&stream);
    ASSERT_EQ(number.WriteConstant(out).GetCode(), 0);
    EXPECT_EQ(Hex(stream.str()), Hex(Bytes({0x10}) + NumberBytes(5) + Bytes({0x00, 0x40})));
}

TEST_F(CalcPolish, TreesWithoutAStoredFormAreRefused)
{
    struct Case { const char* what; Tree tree; };
    std::vector<Case> cases;
    cases.push_back({"opcode without an encoding", Tree(new DBOperation(300))});
    cases.push_back({"opcode in the gap between blocks", Tree(new DBOperation(2260, Var(1)))});
    cases.push_back({"missing fixed operand", Tree(new DBOperation(42, Var(1), nullptr))});
    cases.push_back({"missing first operand", Tree(new DBOperation(42, nullptr, Var(1)))});
    cases.push_back({"missing operand deep inside", Tree(new DBIf(Var(0), new DBOperation(kAbs, new DBOperation(42, Var(1), nullptr)), Var(2)))});
    cases.push_back({"class 7 as a fixed operation", Tree(new DBOperation(kSum, Var(1)))});
    cases.push_back({"date constant", Tree(new DBConstantArg(kCalcOp_DateTime))});
    cases.push_back({"container constant", Tree(new DBConstantArg(kCalcOp_Container))});
    cases.push_back({"Get selector past one byte", Tree(new DBGetFunction(1300))});
    cases.push_back({"Get selector 1000", Tree(new DBGetFunction(1000))});
    cases.push_back({"If without a then-branch", Tree(new DBIf(Var(0), nullptr, nullptr))});
    cases.push_back({"Choose without a selector", Tree(new DBChoose(nullptr, 0))});
    cases.push_back({"call without its function", Tree(new DBFunctionCall(nullptr, false))});
    cases.push_back({"plug-in call without its identity", Tree(new DBPluginFunction(nullptr))});
    auto* let = new DBLet();
    let->AddVar(Number(1));
    cases.push_back({"Let without a body", Tree(let)});
    cases.push_back({"Evaluate without an expression", Tree(new DBEval(kCalcOp_Evaluate, nullptr))});
    auto* list = new DBListArg();
    list->AddItem(nullptr);
    cases.push_back({"list with a missing item", Tree(list)});
    for (auto& c : cases) {
        Error error;
        Polish(*c.tree, &error);
        EXPECT_EQ(error.GetCode(), 1224) << c.what;
    }
}

TEST_F(CalcPolish, WriteReadWriteGivesTheSameBytes)
{
    std::vector<Tree> trees;
    auto* sum = new DBVarArgsOper(kSum);
    sum->AddArg(Field(1));
    sum->AddArg(nullptr);
    sum->AddArg(new DBConstantArg(unistring(u"text \u00e9\u4e2d")));
    auto* caseNode = new DBCase(2);
    caseNode->AddPair(new DBOperation(65, Field(2), Number(3)), sum);
    caseNode->AddPair(new DBConstantArg(true), new DBGetFunction(1123));
    auto* let = new DBLet();
    let->AddVar(new DBIf(Var(0), new DBScopedVar(u"$$global"), Number(-7)));
    let->AddVar(new DBOperation(kCalcOp_SetPrecision, new DBOperation(kAbs, Var(0)), Number(20)));
    auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(300)), true);
    call->AddArg(Var(1));
    call->AddArg(caseNode);
    let->SetBody(call);
    trees.emplace_back(let);
    auto* eval = new DBEval(kCalcOp_Evaluate, new DBConstantArg(unistring(u"1+1")));
    eval->AddArg(Field(4, 3));
    auto* choose = new DBChoose(eval, 3);
    choose->AddChoice(new DBEval(kCalcOp_GetField, Field(5)));
    choose->AddChoice(new DBOperation(kCalcOp_ScopedRepetition, Number(2), new DBScopedVar(u"$v")));
    auto* plugin = static_cast<DBPluginFunction*>(Plugin(true, 2));
    plugin->AddArg(nullptr);
    choose->AddChoice(plugin);
    trees.emplace_back(choose);
    trees.emplace_back(new DBOperation(97, Var(1), Var(2), Var(3), Var(4)));
    trees.emplace_back(new DBOperation(kCalcOp_EvaluationError, new DBOperation(2900)));
    trees.emplace_back(new DBOperation(3802, new DBSymbolArg(u"name", true), Var(2), new DBOperation(151)));
    for (auto& tree : trees) {
        std::string first = Polish(*tree);
        Tree back = Read(first, env);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Hex(Polish(*back)), Hex(first));
    }
}

TEST_F(CalcPolish, ReadingBackNormalisesBooleansQualifiersAndAllValueReferences)
{
    auto* sum = new DBVarArgsOper(kSum);
    DBCalc* ref = Field(1);
    static_cast<DBFieldRefArg*>(ref)->SetQualifier(6);
    sum->AddArg(ref);
    auto* caseNode = new DBCase(1);
    caseNode->AddPair(new DBConstantArg(true), sum);
    Tree tree(caseNode);
    tree->Optimize(1);
    ASSERT_EQ(ref->GetOpcode(), kCalcOp_FieldAllValues);
    std::string first = Polish(*tree);
    Tree back = Read(first, env);
    ASSERT_NE(back, nullptr);
    auto* backCase = static_cast<DBCase*>(back.get());
    EXPECT_EQ(backCase->GetTest(0)->GetOpcode(), kCalcOp_Number);
    auto* backRef = static_cast<DBFieldRefArg*>(static_cast<DBVarArgsOper*>(backCase->GetResult(0))->GetArg(0));
    EXPECT_EQ(backRef->GetOpcode(), kCalcOp_Field);
    EXPECT_EQ(backRef->GetQualifier(), 7);
    std::string second = Polish(*back);
    // Opcode 23 -> 22 and qualifier 6 -> 7; everything else the same.
    std::string expected = first;
    size_t at = first.find(Bytes({0x17, 0x06}));
    ASSERT_NE(at, std::string::npos);
    expected[at] = 0x16;
    expected[at + 1] = 0x07;
    EXPECT_EQ(Hex(second), Hex(expected));
}

TEST_F(CalcPolish, ReaderEdgeCases)
{
    // 00 is the empty constant; an empty stream is no tree.
    Tree empty = Read(Bytes({0x00}), env);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetOpcode(), kCalcOp_Empty);
    EXPECT_EQ(Read("", env), nullptr);

    // SetPrecision(x; 3) comes back as (x, 3); Sum(a; b; c) in the order a, b, c.
    Tree precision = Read(Bytes({0x3D, 0x10}) + NumberBytes(3) + VarBytes(1), env);
    ASSERT_NE(precision, nullptr);
    Tree expectedPrecision(new DBOperation(kCalcOp_SetPrecision, Var(1), Number(3)));
    EXPECT_TRUE(*precision == *expectedPrecision);
    Tree sum = Read(Bytes({0x85, 0x00, 0x03}) + VarBytes(3) + VarBytes(2) + VarBytes(1), env);
    ASSERT_NE(sum, nullptr);
    auto* args = static_cast<DBVarArgsOper*>(sum.get());
    ASSERT_EQ(args->GetArgCount(), 3u);
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<DBVar*>(args->GetArg(i))->GetNumber(), i + 1);

    // A Case pair whose result calls an unregistered plug-in is left out.
    Tree unregistered(Plugin(false, 1));
    auto* caseNode = new DBCase(2);
    caseNode->AddPair(Var(1), Var(2));
    caseNode->AddPair(Var(3), Plugin(true, 1));
    std::string caseBytes = Polish(*Tree(caseNode));
    std::string registeredCall = Polish(*Tree(Plugin(true, 1)));
    std::string goneCall = Polish(*unregistered);
    caseBytes.replace(caseBytes.find(registeredCall), registeredCall.size(), goneCall);
    Tree readCase = Read(caseBytes, env);
    ASSERT_NE(readCase, nullptr);
    EXPECT_EQ(static_cast<DBCase*>(readCase.get())->GetPairCount(), 1u);

    // Abs over an unregistered plug-in call is Abs over "?".
    Tree abs = Read(Bytes({0x2D}) + goneCall, env);
    ASSERT_NE(abs, nullptr);
    auto* operand = static_cast<DBConstantArg*>(static_cast<DBOperation*>(abs.get())->GetArg(0));
    EXPECT_EQ(operand->GetOpcode(), kCalcOp_UnknownType);
    EXPECT_EQ(operand->GetOwnData().GetAsNumber().GetStatus(), FixPt::kErrorValue);

    // An unknown opcode in the middle builds nothing: Abs takes the node after it.
    Tree skipped = Read(Bytes({0x2D, 0x0C}) + VarBytes(4), env);
    ASSERT_NE(skipped, nullptr);
    Tree expectedAbs(new DBOperation(kAbs, Var(4)));
    EXPECT_TRUE(*skipped == *expectedAbs);
}

TEST_F(CalcPolish, CutStreamsEndWithMissingOperandsAtEveryLength)
{
    auto* let = new DBLet();
    let->AddVar(new DBConstantArg(unistring(u"some text")));
    auto* sum = new DBVarArgsOper(kSum);
    sum->AddArg(Field(1, 2));
    sum->AddArg(new DBIf(Var(0), Number(12345), new DBConstantArg(kCalcOp_Empty)));
    auto* caseNode = new DBCase(1);
    caseNode->AddPair(Var(0), new DBGetFunction(1004));
    sum->AddArg(caseNode);
    auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(9)), false);
    call->AddArg(sum);
    let->SetBody(call);
    Tree tree(let);
    std::string bytes = Polish(*tree);
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::string cut = bytes.substr(0, n);
        Tree back = Read(cut, env);
        BufferSwapIStream in(cut.data(), static_cast<unsigned>(cut.size()), false);
        EXPECT_FALSE(DBCalcSolver::Skip(in, 1)) << n;
        if (back) {
            // Whatever came back is a tree the writer accepts or refuses, never a crash.
            Error error;
            Polish(*back, &error);
        }
    }
    Tree whole = Read(bytes, env);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(*whole == *tree);
}

TEST_F(CalcPolish, CountsAboveAThousandAreDamage)
{
    // A list claiming 65,535 items: the stream is failed at the count, nothing more is read.
    Tree list = Read(Bytes({0x19, 0xFF, 0xFF}) + VarBytes(1), env);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<DBListArg*>(list.get())->GetArgCount(), 0u);
    Tree sum = Read(Bytes({0x85, 0x03, 0xE9}) + VarBytes(1), env);
    EXPECT_EQ(sum, nullptr);
    // Nested claims end quickly: each count fails the stream at once.
    std::string nested;
    for (int i = 0; i < 2000; ++i)
        nested += Bytes({0x19, 0x03, 0xE8});
    Tree deep = Read(nested, env);
    ASSERT_NE(deep, nullptr);
    BufferSwapIStream in(nested.data(), static_cast<unsigned>(nested.size()), false);
    EXPECT_FALSE(DBCalcSolver::Skip(in, 1));
}

TEST_F(CalcPolish, SkipPassesWholeOperands)
{
    auto* caseNode = new DBCase(2);
    caseNode->AddPair(Var(1), Var(2));
    caseNode->AddPair(Var(3), Var(4));
    auto* sum = new DBVarArgsOper(kSum);
    sum->AddArg(Var(1));
    sum->AddArg(Number(2));
    std::vector<Tree> trees;
    trees.emplace_back(new DBIf(Var(0), Field(3), new DBConstantArg(unistring(u"e"))));
    trees.emplace_back(sum);
    trees.emplace_back(caseNode);
    trees.emplace_back(new DBEval(kCalcOp_GetField, Field(1)));
    trees.emplace_back(Plugin(true, 2));
    trees.emplace_back(new DBOperation(kCalcOp_Assign, Var(1), Number(1), new DBScopedVar(u"$x")));
    trees.emplace_back(new DBOperation(97, Var(1), Var(2), Var(3), Var(4)));
    for (auto& tree : trees) {
        std::string bytes = Polish(*tree) + Bytes({0xAB});
        BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
        ASSERT_TRUE(DBCalcSolver::Skip(in, 1));
        unsigned char marker = 0;
        ASSERT_TRUE(in.GetBytes(&marker, 1));
        EXPECT_EQ(marker, 0xAB);
    }
    // A symbol and a lone plug-in identity pass as one byte, by their class.
    std::string symbol = Bytes({0x0B, 0x15, 0xAB});
    BufferSwapIStream in(symbol.data(), static_cast<unsigned>(symbol.size()), false);
    ASSERT_TRUE(DBCalcSolver::Skip(in, 2));
    unsigned char marker = 0;
    ASSERT_TRUE(in.GetBytes(&marker, 1));
    EXPECT_EQ(marker, 0xAB);
}

TEST(CalcPolishPlugins, RegisteredPluginsComeFromTheScannerTables)
{
    DBCalcScan::Setup();
    const DBPluginOpcode opcode(QuadChar('T', 'e', 's', 't'), 7);
    auto* call = new DBPluginFunction(new DBPluginOpcodeArg(opcode));
    call->AddArg(Var(1));
    Tree tree(call);
    DBPluginArgumentSpec spec;
    EXPECT_FALSE(call->GetArgumentSpec(spec));
    EXPECT_EQ(spec.fMinArgs, -1);
    EXPECT_EQ(spec.fMaxArgs, -1);
    std::string bytes = Polish(*tree);
    DBPolishEnv env;
    EXPECT_EQ(Read(bytes, env), nullptr);

    DBPluginArgumentSpec bounds;
    bounds.fMinArgs = 1;
    bounds.fMaxArgs = 2;
    DBCalcScan::RegisterExternalFunction(opcode, u"TestPlugin", u"TestPlugin ( x )", u"", true, false, nullptr, bounds);
    ASSERT_TRUE(call->GetArgumentSpec(spec));
    EXPECT_EQ(spec.fMinArgs, 1);
    EXPECT_EQ(spec.fMaxArgs, 2);
    Tree back = Read(bytes, env);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == *tree);
    DBCalcScan::UnregisterExternalFunction(opcode);
    EXPECT_EQ(Read(bytes, env), nullptr);
}

TEST(CalcPolishEnv, ClearAndFramesKeepTheStacksInStep)
{
    DBPolishEnv env;
    EXPECT_EQ(env.NodeCount(), 1u);
    EXPECT_EQ(env.CurrentPrecision(), 16);
    env.Clear(true, nullptr);
    EXPECT_EQ(env.NodeCount(), 1u);
    EXPECT_FALSE(env.HasOperations());
    EXPECT_EQ(env.CountCount(), 0u);

    StringSwapStream stream;
    env.PushOperation(600);
    env.PushCount(9);
    env.EnterFunction(&stream, nullptr, nullptr);
    EXPECT_EQ(env.TopOperation(), 501);
    env.PushCount(5);
    env.PushCount(1);
    env.PushOperation(220);
    env.PushCount(2);
    env.PushOperation(76);
    env.PushNode(new DBVar(1));
    env.ExitFunction(nullptr);
    EXPECT_EQ(env.OperationCount(), 1u);
    EXPECT_EQ(env.TopOperation(), 600);
    EXPECT_EQ(env.CountCount(), 1u); // 76 held one count, 220 two
    EXPECT_EQ(env.FramesEntered(), 1u);
    env.ExitFunction(nullptr); // no frame: nothing happens
    EXPECT_EQ(env.OperationCount(), 1u);
    env.Clear(true, nullptr); // frees the node left on the stack
    EXPECT_EQ(env.NodeCount(), 1u);
}

TEST(CalcPolishEnv, ThePoolKeepsAtMostAHundredConstants)
{
    DBCalcSolver solver;
    for (int i = 0; i < 150; ++i)
        solver.FreeArg(new DBConstantArg(i, 16));
    EXPECT_EQ(solver.PooledConstants(), DBCalcSolver::kMaxPooledConstants);
    // Not a constant of the pool's class, or not a constant's opcode: deleted.
    solver.FreeArg(new DBSymbolArg(u"x"));
    solver.FreeArg(new DBVar(1));
    solver.FreeArg(nullptr);
    DBConstantArg* constant = solver.GetConstantArg();
    EXPECT_EQ(constant->GetOpcode(), kCalcOp_Text);
    EXPECT_TRUE(constant->GetOwnData().IsEmpty());
    EXPECT_EQ(solver.PooledConstants(), 99u);
    delete constant;
    EXPECT_EQ(DBCalcSolver::ArgsNeeded(75), 1u);
    EXPECT_EQ(DBCalcSolver::ArgsNeeded(227), 2u);
    EXPECT_EQ(DBCalcSolver::Arity(static_cast<uint16_t>(75)), 3u);
    EXPECT_EQ(DBCalcSolver::Arity(static_cast<uint16_t>(31)), 2u);
    EXPECT_EQ(DBCalcSolver::GetNumberOfArgs(11), kCalcArgs_NotFunction);
    EXPECT_EQ(DBCalcSolver::GetNumberOfArgs(29), kCalcArgs_Variable);
    EXPECT_EQ(DBCalcSolver::GetNumberOfArgs(305), kCalcArgs_Special);
}

} // namespace
