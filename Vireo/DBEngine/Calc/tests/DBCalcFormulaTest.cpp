// Stored formulas on a real file: the tree and context stored under the formula's node, loaded
// back as a formula object and as a tree, refusals that leave the node as it was, long streams,
// damaged streams and the checksum.
#include "Vireo/DBEngine/Calc/DBCalcFormula.h"
#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestPositions.h"
#include "Vireo/Support/Crypto.h"

#include <gtest/gtest.h>

#include "CalcTestTrees.h"
#include "Vireo/DBEngine/Calc/DBScanError.h"
#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"
#include "Vireo/Support/Text.h"

using namespace Vireo;
using namespace CalcTreeTest;
using EngineTest::K;

namespace {

HBSerialKey<5> Unknown()
{
    HBSerialKey<5> key;
    AssignCalcKey(key, KUnknown);
    return key;
}

class CalcFormulaStore : public EngineTest::OneFileFixture<>
{
protected:
    CalcFormulaStore() : OneFileFixture("calcformula", "formulas.qbd12") {}

    HBPosition Node(const std::string& name)
    {
        HBPosition root(fFile);
        HBPosition node;
        node.PutAnchor(root, K({name}));
        return node;
    }

    static Tree SampleTree()
    {
        auto* sum = new DBVarArgsOper(133);
        sum->AddArg(Field(1));
        sum->AddArg(Field(2, 3));
        auto* caseNode = new DBCase(2);
        caseNode->AddPair(new DBOperation(68, Field(4), Number(1)), sum);
        caseNode->AddPair(new DBConstantArg(true), new DBConstantArg(unistring(u"none")));
        Tree tree(caseNode);
        tree->Optimize(1);
        return tree;
    }
};

TEST_F(CalcFormulaStore, StoredTreeLoadsBackWithItsContext)
{
    HBPosition node = Node("f1");
    Tree tree = SampleTree();
    HBSerialKey<5> context(200u);
    ASSERT_EQ(DBCalcFormula::StoreTree(node, *tree, context).GetCode(), 0);

    HBPosition root(fFile);
    RefCountedObjPtr<DBCalcFormula> formula(DBCalcFormula::Get(nullptr, root, K({"f1"})));
    ASSERT_NE(formula.Get(), nullptr);
    EXPECT_EQ(Hex(formula->GetPolish()), Hex(Polish(*tree)));
    EXPECT_TRUE(formula->GetTableOccurrence() == context);
    EXPECT_TRUE(formula->fEvaluateIfEmpty);
    EXPECT_EQ(formula->fRepetition, 1);

    DBCalcFormula copy(*formula);
    EXPECT_EQ(copy.GetPolish(), formula->GetPolish());
    std::string streamed(copy.GetPolish().size(), '\0');
    ASSERT_TRUE(copy.RewoundStream().GetBytes(streamed.data(), streamed.size()));
    EXPECT_EQ(streamed, formula->GetPolish());

    Tree loaded(DBCalcFormula::LoadCalc(nullptr, node));
    ASSERT_NE(loaded, nullptr);
    // The all-values mark (23) reads back as 22; optimising again restores it.
    EXPECT_NE(Polish(*loaded), formula->GetPolish());
    loaded->Optimize(1);
    EXPECT_EQ(Polish(*loaded), formula->GetPolish());
    EXPECT_EQ(DBCalcFormula::Get(nullptr, root, K({"missing"})), nullptr);
}

TEST_F(CalcFormulaStore, ARefusedTreeLeavesTheNodeAsItWas)
{
    HBPosition node = Node("f2");
    Tree tree = SampleTree();
    ASSERT_EQ(DBCalcFormula::StoreTree(node, *tree, HBSerialKey<5>(200u)).GetCode(), 0);
    std::string before = DBCalcFormula(nullptr, node).GetPolish();
    Tree unstorable(new DBOperation(42, Field(1), nullptr));
    EXPECT_EQ(DBCalcFormula::StoreTree(node, *unstorable, HBSerialKey<5>(201u)).GetCode(), 1224);
    DBCalcFormula after(nullptr, node);
    EXPECT_EQ(after.GetPolish(), before);
    EXPECT_TRUE(after.GetTableOccurrence() == HBSerialKey<5>(200u));
}

TEST_F(CalcFormulaStore, LongStreamsAndDamagedStreams)
{
    HBPosition node = Node("f3");
    DBCalc* chain = Number(0);
    for (int i = 0; i < 2000; ++i)
        chain = new DBOperation(37, chain, Field(static_cast<uint64_t>(i % 100 + 1)));
    Tree tree(chain);
    ASSERT_EQ(DBCalcFormula::StoreTree(node, *tree, Unknown()).GetCode(), 0);
    Tree loaded(DBCalcFormula::LoadCalc(nullptr, node));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(*loaded == *tree);

    // A stream cut short, or one with bytes after its tree, is no tree.
    std::string bytes = Polish(*tree);
    for (const std::string& damaged : {bytes.substr(0, bytes.size() - 3), bytes + Bytes({0x00})}) {
        node.Put(HBAbstractKey(DBCalcFormula::kPolishKey), damaged.data(), static_cast<unsigned>(damaged.size()));
        EXPECT_EQ(DBCalcFormula::LoadCalc(nullptr, node), nullptr);
    }
    node.Delete(HBAbstractKey(DBCalcFormula::kPolishKey));
    EXPECT_EQ(DBCalcFormula::LoadCalc(nullptr, node), nullptr);
    DBCalcFormula empty(nullptr, node);
    EXPECT_TRUE(empty.GetPolish().empty());
}

TEST_F(CalcFormulaStore, MissingOrMalformedContextReadsAsUnknown)
{
    HBPosition node = Node("f4");
    HBSerialKey<5> key(5);
    DBCalcFormula::LoadTableAliasKey(node, key);
    EXPECT_TRUE(key == Unknown());
    node.Put(HBAbstractKey(DBCalcFormula::kAliasKey), "\x03\x09\x09", 3);
    DBCalcFormula::LoadTableAliasKey(node, key);
    EXPECT_TRUE(key == Unknown());
}

TEST_F(CalcFormulaStore, ChecksumCoversPolishAndContext)
{
    Tree tree = SampleTree();
    auto digest = [&](const char* name, uint64_t context) {
        HBPosition node = Node(name);
        EXPECT_EQ(DBCalcFormula::StoreTree(node, *tree, HBSerialKey<5>(context)).GetCode(), 0);
        DBCalcFormula formula(nullptr, node);
        CRCContext crc;
        formula.UpdateCRC(crc);
        CRC result;
        crc.Finalize(result);
        return result.ConvertDataToBase16String();
    };
    EXPECT_EQ(digest("a", 200u), digest("b", 200u));
    EXPECT_NE(digest("a", 200u), digest("c", 201u));
}

Error ScanFailure(int code, int start)
{
    DBScanError detail(code);
    detail.SetScanError(code, start, start + 1);
    Error error;
    error.Set(detail);
    return error;
}

TEST(CalcFormulaQuote, AutoQuoteRuleByMode)
{
    struct Case { Error error; uint32_t flags; bool quote; };
    const std::vector<Case> cases = {
        {ScanFailure(1212, 5), 4, true},      {Error(1), 4, true},
        {ScanFailure(102, 0), 2, true},       {ScanFailure(102, 1), 2, false},
        {ScanFailure(106, 0), 2, true},       {ScanFailure(1204, 0), 2, true},
        {ScanFailure(1218, 3), 2, false},     {Error(102), 2, false},
        {ScanFailure(102, 0), 1, true},       {ScanFailure(1204, 0), 1, false},
        {ScanFailure(1218, 7), 1, true},      {Error(1218), 1, true},
        {ScanFailure(102, 0), 0, false},      {ScanFailure(102, 0), 3, false},
        {Error(), 4, false},                  {ScanFailure(102, 0), 2 | 0x100, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DBCalcFormula::ShouldAutoQuote(c.error, c.flags), c.quote) << c.error.GetCode() << " " << c.flags;
}

class CalcFormulaSet : public CalcFormulaStore
{
protected:
    Error SetText(const std::string& name, const std::u16string& text, uint32_t flags)
    {
        HBPosition root(fFile);
        return DBCalcFormula::Set(root, K({name}), Text(unistring(text)), HBSerialKey<5>(1), &fNames,
                                  Vireo::CalcTest::English(), flags);
    }
    std::string StoredPolish(const std::string& name)
    {
        HBPosition root(fFile);
        RefCountedObjPtr<DBCalcFormula> formula(DBCalcFormula::Get(nullptr, root, K({name})));
        return formula ? formula->GetPolish() : std::string("<none>");
    }
    Vireo::CalcTest::FakeNames fNames;
};

TEST_F(CalcFormulaSet, StoresTheOptimisedTreeAndContext)
{
    ASSERT_EQ(SetText("sum", u"Sum ( Price ; Tax ) + 1", 0).GetCode(), 0);
    auto* sum = new DBVarArgsOper(133);
    sum->AddArg(new DBFieldRefArg(HBSerialKey<5>(1), HBSerialKey<5>(1)));
    sum->AddArg(new DBFieldRefArg(HBSerialKey<5>(1), HBSerialKey<5>(2)));
    Tree expected(new DBOperation(kCalcOp_Add, sum, Number(1)));
    expected->Optimize(1);
    EXPECT_EQ(Hex(StoredPolish("sum")), Hex(Polish(*expected)));
    HBPosition root(fFile);
    RefCountedObjPtr<DBCalcFormula> formula(DBCalcFormula::Get(nullptr, root, K({"sum"})));
    ASSERT_TRUE(formula);
    EXPECT_TRUE(formula->GetTableOccurrence() == HBSerialKey<5>(1));

    // A parse error stores nothing and keeps what was there.
    Error error = SetText("sum", u"Sum ( Price ; ", 0);
    EXPECT_NE(error.GetCode(), 0);
    DBScanError detail;
    EXPECT_TRUE(detail.Retrieve(error));
    EXPECT_EQ(Hex(StoredPolish("sum")), Hex(Polish(*expected)));

    // An empty text deletes the whole node.
    ASSERT_EQ(SetText("sum", u"", 0).GetCode(), 0);
    EXPECT_EQ(StoredPolish("sum"), "<none>");
}

TEST_F(CalcFormulaSet, AutoQuotedTextsAreStoredAsLiterals)
{
    // Mode 4: two words that name no field become the text constant.
    ASSERT_EQ(SetText("words", u"two words", 4).GetCode(), 0);
    EXPECT_EQ(Hex(StoredPolish("words")), Hex(Polish(DBConstantArg(unistring(u"two words")))));
    // Mode 2: an unknown name at offset 0 is quoted; after a leading space it is not.
    ASSERT_EQ(SetText("front", u"Nothing + 1", 2).GetCode(), 0);
    EXPECT_EQ(Hex(StoredPolish("front")), Hex(Polish(DBConstantArg(unistring(u"Nothing + 1")))));
    EXPECT_EQ(SetText("spaced", u" Nothing + 1", 2).GetCode(), 102);
    EXPECT_EQ(StoredPolish("spaced"), "<none>");
    // White space only is the empty constant for Set, and quoted by IsValid.
    ASSERT_EQ(SetText("blank", u"   ", 0).GetCode(), 0);
    EXPECT_EQ(Hex(StoredPolish("blank")), "00");
    Text blank(unistring(u"   "));
    ASSERT_EQ(DBCalcFormula::IsValid(blank, HBSerialKey<5>(1), &fNames, Vireo::CalcTest::English(), 0).GetCode(), 0);
    unistring units;
    blank.GetBuffer().Get(units, 0, blank.GetLength());
    EXPECT_EQ(units, unistring(u"\"   \""));
    Text bad(unistring(u"Nothing"));
    EXPECT_EQ(DBCalcFormula::IsValid(bad, HBSerialKey<5>(1), &fNames, Vireo::CalcTest::English(), 0).GetCode(), 102);
    Text quoted(unistring(u"Nothing"));
    EXPECT_EQ(DBCalcFormula::IsValid(quoted, HBSerialKey<5>(1), &fNames, Vireo::CalcTest::English(), 2).GetCode(), 0);
    quoted.GetBuffer().Get(units, 0, quoted.GetLength());
    EXPECT_EQ(units, unistring(u"\"Nothing\""));
}

} // namespace
