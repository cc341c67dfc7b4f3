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
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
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

class CalcFormulaText : public CalcFormulaSet
{
protected:
    // The stored text read back: its error, the text and the context.
    Error GetText(const std::string& name, unistring& text, HBSerialKey<5>* context = nullptr)
    {
        HBPosition root(fFile);
        Text out;
        HBSerialKey<5> key(9u);
        Error error = DBCalcFormula::Get(root, K({name}), out, key, &fNames, Vireo::CalcTest::English());
        out.GetBuffer().Get(text, 0, out.GetLength());
        if (context != nullptr) *context = key;
        return error;
    }
    std::string StoredText(const std::string& name)
    {
        HBPosition root(fFile);
        HBPosition node;
        std::string bytes;
        if (node.GetAnchor(root, K({name})) != 1 || node.GetValue(HBAbstractKey(DBCalcFormula::kFormulaKey), bytes) == 0)
            return "<none>";
        return bytes;
    }
    void PutText(const std::string& name, const std::string& bytes)
    {
        HBPosition node = Node(name);
        node.Put(HBAbstractKey(DBCalcFormula::kFormulaKey), bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    bool Uses(const std::string& name, std::vector<HBSerialKey<5>> tables, const HBSerialKey<5>& field)
    {
        HBPosition root(fFile);
        return DBCalcFormula::UsesField(root, K({name}), tables, field);
    }
    static std::string KeyBytes(const HBSerialKey<5>& key)
    {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Size());
    }
};

TEST_F(CalcFormulaText, StoredTextShowsTodaysNames)
{
    const std::u16string typed = u"Price + Tax * 2 // note";
    ASSERT_EQ(SetText("f", typed, 0).GetCode(), 0);
    unistring text;
    HBSerialKey<5> context;
    ASSERT_EQ(GetText("f", text, &context).GetCode(), 0);
    EXPECT_EQ(text, typed);
    EXPECT_TRUE(context == HBSerialKey<5>(1));

    fNames.fTables[1].fFields[1].fName = u"Unit Cost";
    ASSERT_EQ(GetText("f", text).GetCode(), 0);
    EXPECT_EQ(text, u"Unit Cost + Tax * 2 // note");
    // A name that no longer validates comes back bracketed.
    fNames.fTables[1].fFields[2].fName = u"Tax-Rate";
    ASSERT_EQ(GetText("f", text).GetCode(), 0);
    EXPECT_EQ(text, u"Unit Cost + ${Tax-Rate} * 2 // note");

    // Storing again replaces the text; an auto-quoted text reads back as the literal.
    ASSERT_EQ(SetText("f", u"two words", 4).GetCode(), 0);
    ASSERT_EQ(GetText("f", text).GetCode(), 0);
    EXPECT_EQ(text, u"\"two words\"");
}

TEST_F(CalcFormulaText, MissingTextIsError10)
{
    unistring text = u"old";
    HBSerialKey<5> context(7u);
    EXPECT_EQ(GetText("absent", text, &context).GetCode(), 10);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(context == Unknown());
    // A node holding only a polish stream has no text to show.
    HBPosition node = Node("polishOnly");
    ASSERT_EQ(DBCalcFormula::StoreTree(node, *Tree(Number(1)), HBSerialKey<5>(1)).GetCode(), 0);
    EXPECT_EQ(GetText("polishOnly", text, &context).GetCode(), 10);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(context == Unknown());
    // The empty text deletes the node, text included.
    ASSERT_EQ(SetText("gone", u"Price", 0).GetCode(), 0);
    ASSERT_EQ(SetText("gone", u"", 0).GetCode(), 0);
    EXPECT_EQ(GetText("gone", text).GetCode(), 10);
}

TEST_F(CalcFormulaText, DamagedTextKeepsWhatCameBefore)
{
    const std::u16string typed = u"( \"a b\" & Price & $x & Name ) /* c */ + 1.5 // end";
    ASSERT_EQ(SetText("whole", typed, 0).GetCode(), 0);
    const std::string stream = StoredText("whole");
    unistring full;
    ASSERT_EQ(GetText("whole", full).GetCode(), 0);
    ASSERT_EQ(full, typed);
    // Every cut of the stream, and every byte of it changed, reads back and ends; a cut gives
    // a leading part of the text.
    for (size_t length = 0; length < stream.size(); ++length) {
        PutText("cut", stream.substr(0, length));
        unistring text;
        GetText("cut", text);
        EXPECT_EQ(full.compare(0, text.size(), text), 0) << length;
        EXPECT_LE(text.size(), full.size());
        Uses("cut", {HBSerialKey<5>(1)}, HBSerialKey<5>(4));
    }
    for (size_t at = 0; at < stream.size(); ++at)
        for (int value : {0x00, 0x16, 0x80, 0xF9, 0xFF}) {
            std::string damaged = stream;
            damaged[at] = static_cast<char>(value);
            PutText("flip", damaged);
            unistring text;
            GetText("flip", text);
            Uses("flip", {HBSerialKey<5>(1)}, Unknown());
            RecoverInfo info;
            HBPosition root(fFile);
            DBCalcFormula::Recover(root, K({"flip"}), info);
            GetText("flip", text);
        }
}

TEST_F(CalcFormulaText, UsesFieldThroughListedOccurrences)
{
    ASSERT_EQ(SetText("refs", u"Price + Lines::Amount", 0).GetCode(), 0);
    ASSERT_EQ(SetText("let", u"Let ( Price = 2 ; Price * 3 )", 0).GetCode(), 0);
    ASSERT_EQ(SetText("quoted", u"Price and more", 4).GetCode(), 0);
    const HBSerialKey<5> contacts(1), lines(2), price(1), amount(1), name(4);
    struct Case { const char* formula; std::vector<HBSerialKey<5>> tables; HBSerialKey<5> field; bool uses; };
    const std::vector<Case> cases = {
        {"refs", {contacts}, price, true},
        {"refs", {contacts}, name, false},
        {"refs", {lines}, amount, true},
        {"refs", {lines}, HBSerialKey<5>(3), false},
        {"refs", {HBSerialKey<5>(3), lines}, amount, true},
        {"refs", {contacts}, Unknown(), true},
        {"refs", {HBSerialKey<5>(3)}, Unknown(), false},
        {"refs", {}, price, false},
        {"let", {contacts}, price, false},
        {"let", {contacts}, Unknown(), false},
        {"quoted", {contacts}, Unknown(), false},
        {"absent", {contacts}, Unknown(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Uses(c.formula, c.tables, c.field), c.uses) << c.formula << " " << c.tables.size();
}

TEST_F(CalcFormulaText, RecoverRepairsDamagedTokens)
{
    const std::string k1 = KeyBytes(HBSerialKey<5>(1)), k4 = KeyBytes(HBSerialKey<5>(4));
    const std::string kU = KeyBytes(Unknown()), bad = Bytes({0x02, 0x05, 0x00});
    const std::string rep = Bytes({0x00, 0x01});
    const std::string plugin = "\x15QBXX" + Bytes({0x00, 0x01});
    const std::string number = "\x10" + NumberBytes(3);
    struct Case
    {
        const char* what;
        std::string in;
        std::string out; // empty: left as it was
        std::vector<uint32_t> log;
    };
    const std::vector<Case> cases = {
        {"clean", Bytes({0x25, 0x26, 0x9B, 0x04, 0x9C, 0x02, 0x05, 0xF9, 0x02}), "", {}},
        {"qualifier above 7", "\x16\x09" + k1 + k4 + rep, "\x16\x07" + k1 + k4 + rep, {118, 99}},
        {"bad context", Bytes({0x16, 0x00}) + bad + k4 + rep, Bytes({0x16, 0x00}) + kU + k4 + rep, {111, 99}},
        {"bad field", Bytes({0x17, 0x02}) + k1 + bad + rep, Bytes({0x17, 0x02}) + k1 + kU + rep, {112, 99}},
        {"custom call without 20", "\x1B\x15" + k1, "\x1B\x14" + k1, {128, 99}},
        {"custom call bad key", "\x1B\x14" + bad + "\x25", "\x1B\x14" + kU + "\x25", {123, 99}},
        {"key of impossible length", "\x25\x14\x09" + std::string("abcdefghi") + "\x25", "\x25\x14" + kU, {123, 99}},
        {"plug-in count", Bytes({0x1D, 0x04, 0x00}) + plugin, Bytes({0x1D, 0x00, 0x00}) + plugin, {117, 99}},
        {"number without format", "\x25" + number + Bytes({0x00}), "\x25" + number + Bytes({0x00, 0x00}), {113, 99}},
        {"field cut short", Bytes({0x25, 0x16, 0x00}) + k1, "\x25", {99}},
        {"escape byte at the end", "\x25\xF9", "\x25", {99}},
        {"selector cut short", "\x9B\x9C", "\x9B", {99}},
        {"gives up at 200", "\x16\x09" + k1 + k4 + rep + "\xC8", "", {}},
        {"gives up at 219", "\x1B\x15" + k1 + "\x25\xDB\x25", "", {}},
    };
    for (const Case& c : cases) {
        PutText("r", c.in);
        RecoverInfo info;
        HBPosition root(fFile);
        EXPECT_EQ(DBCalcFormula::Recover(root, K({"r"}), info), !c.out.empty()) << c.what;
        EXPECT_EQ(Hex(StoredText("r")), Hex(c.out.empty() ? c.in : c.out)) << c.what;
        std::vector<uint32_t> logged;
        for (const RecoverInfo::Entry& entry : info.GetEntries()) logged.push_back(entry.fMessage);
        EXPECT_EQ(logged, c.log) << c.what;
        if (!info.GetEntries().empty()) {
            EXPECT_EQ(info.GetEntries().back().fCode, 8477) << c.what;
            EXPECT_EQ(info.GetEntries().front().fTable, 151u) << c.what;
        }
    }

    // A stored formula comes through unchanged; no node or no text is nothing to repair.
    ASSERT_EQ(SetText("real", u"Let ( x = \"a\" ; Left ( Price ; 2.5 ) & $y ) // z", 0).GetCode(), 0);
    const std::string stored = StoredText("real");
    RecoverInfo info;
    HBPosition root(fFile);
    EXPECT_FALSE(DBCalcFormula::Recover(root, K({"real"}), info));
    EXPECT_FALSE(DBCalcFormula::Recover(root, K({"absent"}), info));
    HBPosition node = Node("noText");
    EXPECT_FALSE(DBCalcFormula::Recover(root, K({"noText"}), info));
    EXPECT_TRUE(info.GetEntries().empty());
    std::istringstream in(stored);
    SwapIStream source(&in);
    std::ostringstream copy;
    SwapOStream out(&copy);
    EXPECT_FALSE(DBCalcFormula::RecoverText(source, out, info));
    EXPECT_EQ(Hex(copy.str()), Hex(stored));
}

TEST_F(CalcFormulaText, RecoverFieldRepairsAndRefusesCutReferences)
{
    const std::string k1 = KeyBytes(HBSerialKey<5>(1)), kU = KeyBytes(Unknown());
    const std::string bad = Bytes({0x02, 0x05, 0x00});
    auto run = [](const std::string& bytes, std::string& written, RecoverInfo& info) {
        std::istringstream in(bytes);
        SwapIStream source(&in);
        std::ostringstream copy;
        SwapOStream out(&copy);
        const bool repaired = DBCalcFormula::RecoverField(source, out, info);
        written = copy.str();
        return repaired;
    };
    RecoverInfo info;
    std::string written;
    EXPECT_FALSE(run("\x05" + k1 + k1 + Bytes({0, 2}), written, info));
    EXPECT_EQ(Hex(written), Hex("\x05" + k1 + k1 + Bytes({0, 2})));
    EXPECT_TRUE(run("\xFF" + bad + bad + Bytes({0, 2}), written, info));
    EXPECT_EQ(Hex(written), Hex("\x07" + kU + kU + Bytes({0, 2})));
    EXPECT_EQ(info.Count(118) + info.Count(111) + info.Count(112), 3u);
    for (size_t length = 0; length < 1 + 2 * k1.size() + 2; ++length) {
        EXPECT_TRUE(run(("\x01" + k1 + k1 + Bytes({0, 2})).substr(0, length), written, info)) << length;
        EXPECT_TRUE(written.empty()) << length;
    }
}

} // namespace
