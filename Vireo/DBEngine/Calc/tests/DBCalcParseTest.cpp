#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"

#include "Vireo/DBEngine/Calc/DBCalcParse.h"

#include <gtest/gtest.h>

namespace Vireo {
namespace {

using namespace CalcTest;

class CalcParseTest : public ::testing::Test
{
protected:
    // The tree's dump, or "!code[start,end]" for a failed parse.
    std::string Parse(const unistring& text, uint32_t options = 0)
    {
        DBCalcParse parser(English(), &fNames);
        parser.SetOptions(options);
        DBBindingEnv bindings;
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, text, K(1), bindings);
        EXPECT_EQ(bindings.GetCount(), 0u);
        if (error.GetCode() != 0) {
            EXPECT_EQ(tree, nullptr);
            DBScanError detail;
            EXPECT_TRUE(detail.Retrieve(error));
            EXPECT_EQ(detail.GetCode(), error.GetCode());
            return "!" + std::to_string(detail.GetCode()) + "[" + std::to_string(detail.GetStart()) + "," +
                   std::to_string(detail.GetEnd()) + "]";
        }
        std::string out = tree->GetOpcode() == kCalcOp_Add && text.size() > 10000 ? "(37 long)" : Dump(tree);
        delete tree;
        return out;
    }

    FakeNames fNames;
};

struct ParseCase
{
    const char* fText;
    const char* fExpected;
};


TEST_F(CalcParseTest, Precedence)
{
    const ParseCase cases[] = {
        {"2^3^2", "(41 (41 2 3) 2)"},
        {"-2^2", "(41 (44 2) 2)"},
        {"Price = Tax = Amount", "(68 (68 F1.1/0 F1.2/0) F1.7/0)"},
        {"Price or Tax and Amount", "(32 F1.1/0 (31 F1.2/0 F1.7/0))"},
        {"Price xor Tax or Amount", "(32 (33 F1.1/0 F1.2/0) F1.7/0)"},
        {"+Price", "(104 F1.1/0)"},
        {"Not Price = Tax", "(68 (30 F1.1/0) F1.2/0)"},
        {"1 + 2 * 3 - 4 / 5", "(38 (37 1 (39 2 3)) (40 4 5))"},
        {"1 & 2 < 3 & 4", "(65 (80 1 2) (80 3 4))"},
        {"(1 + 2) * 3", "(39 (37 1 2) 3)"},
        {"- - 1", "(44 (44 1))"},
        {"True and Pi", "(31 (34) (151))"},
        {"\"a\" & \xC2\xB6", "(80 \"a\" (36))"},
        {"Lines::Amount[2]", "(137 F2.1/4 2)"},
        {"$x[3]", "(228 3 $x)"},
        {"Abs(-1)", "(45 (44 1))"},
        {"Left(Name; 3)", "(87 F1.4/0 3)"},
        {"Middle(Name; 2; 3)", "(88 F1.4/0 2 3)"},
        {"Position(Name; \"a\"; 1; 1)", "(97 F1.4/0 \"a\" 1 1)"},
        {"SetPrecision(1/3; 20)", "(61 (40 1 3) 20)"},
        {"IsValid(Price)", "(79 F1.1/0)"},
        {"Last(Lines::Amount)", "(138 F2.1/4)"},
        {"GetRepetition(Price; 2)", "(137 F1.1/0 2)"},
        {"GetSummary(Total; Name)", "(134 F1.6/0 F1.4/0)"},
        {"GetSummary(Total; Total)", "(134 F1.6/0 F1.6/0)"},
        {"Round(Price; 2)", "(50 F1.1/0 2)"},
        {"Factorial(5)", "(59 5)"},
        {"Factorial(5; 2)", "(59 5 2)"},
        {"ExecuteSQL(\"q\"; \"\"; \"\"; 1; 2)", "(2302 \"q\" \"\" \"\" 1 2)"},
        {"Lookup(Lines::Amount)", "(224 F2.1/4)"},
        {"LookupNext(Lines::Amount; 1)", "(225 F2.1/4 1)"},
        {"Evaluate(\"1\")", "(220 \"1\")"},
        {"Evaluate(\"1\"; [Price; Tax])", "(220 \"1\" F1.1/0 F1.2/0)"},
        {"Evaluate(\"1\"; Price)", "(220 \"1\" F1.1/0)"},
        {"GetField(\"Price\")", "(221 \"Price\")"},
        {"Choose(1; \"a\"; \"b\")", "(77 1 \"a\" \"b\")"},
        {"If(Price; 1; 2)", "(75 F1.1/0 1 2)"},
        {"If(Price; 1)", "(75 F1.1/0 1 _)"},
        {"Case(Price; 1; Tax; 2)", "(76 F1.1/0 1 F1.2/0 2)"},
        {"Case(Price; 1; 2)", "(76 F1.1/0 1 true 2)"},
        {"Case(Price; 1;)", "(76 F1.1/0 1)"},
        {"Get(CurrentDate)", "G1002"},
        {"Let(x = 1; x + 1)", "(223 1 (37 V0 1))"},
        {"Let([x = 1; y = x * 2]; x + y)", "(223 1 (39 V0 2) (37 V0 V1))"},
        {"Let([x = 1; x = x + 1]; x)", "(223 1 (227 (37 V0 1) 1 V0) V0)"},
        {"Let([Price = 2; x = Price * 3]; x)", "(223 2 (39 V0 3) V1)"},
        {"Let([$v = 1; $w[2] = 3]; $v)", "(223 (227 1 1 $v) (227 3 2 $w) $v)"},
        {"Let([]; 1)", "(223 1)"},
        {"Let(x = 1; Let(x = 2; x) + x)", "(223 1 (37 (223 2 V1) V0))"},
        {"Sum(Price)", "(133 F1.1/0)"},
        {"Sum(Price;)", "(133 F1.1/0)"},
        {"Sum(Price + 1; Tax)", "(133 (37 F1.1/0 1) F1.2/0)"},
        {"Substitute(Name; \"a\"; \"b\")", "(99 F1.4/0 \"a\" \"b\")"},
        {"Substitute(Name; [\"a\"; \"b\"]; [\"c\"; \"d\"])", "(99 F1.4/0 (25 \"a\" \"b\") (25 \"c\" \"d\"))"},
        {"JsonSetElement(\"{}\"; [\"a\"; 1; 2])", "(2307 \"{}\" (25 \"a\" 1 2))"},
        {"JsonSetElement(\"{}\"; \"a\"; 1; 2)", "(2307 \"{}\" \"a\" 1 2)"},
        {"", "empty"},
        {"  /* nothing */ // here", "empty"},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(Parse(U(c.fText)), c.fExpected) << c.fText;
}

TEST_F(CalcParseTest, ErrorsAndTheirSpans)
{
    const ParseCase cases[] = {
        {"1 2", "!1212[2,3]"},
        {"1 2   ", "!1212[2,6]"},
        {"1 +", "!1204[3,3]"},
        {"-", "!1203[1,1]"},
        {"(1", "!1207[2,2]"},
        {"(1 2)", "!1207[3,4]"},
        {"Foo", "!102[0,3]"},
        {"Foo(1)", "!1208[0,3]"},
        {"\"open", "!1206[0,5]"},
        {"1 + /* open", "!1205[4,11]"},
        {"Abs", "!102[0,3]"},
        {"Abs;", "!102[0,3]"},
        {"Abs(1; 2)", "!1202[5,6]"},
        {"Left(1)", "!1201[6,7]"},
        {"Abs(1", "!1207[5,5]"},
        {"Abs(1 2)", "!1212[6,7]"},
        {"Sum(Price + 1)", "!1214[4,13]"},
        {"Sum( Price + 1 )", "!1214[5,14]"},
        {"Sum(Price; Tax", "!1207[11,14]"},
        {"Sum(Price 1)", "!102[4,11]"},
        {"Sum(Price \"a\")", "!1204[4,9]"},
        {"Extend(1 + 2)", "!1214[7,12]"},
        {"GetRepetition(1; 2)", "!1214[14,15]"},
        {"GetSummary(Price; Name)", "!1216[11,16]"},
        {"GetSummary(1; Name)", "!1216[11,12]"},
        {"GetSummary(Total; Lines::Line Total)", "!1217[18,35]"},
        {"GetSummary(Total; 1)", "!1214[18,19]"},
        {"If(Price)", "!1201[8,9]"},
        {"If(Price; 1; 2; 3)", "!1202[14,15]"},
        {"Case(Price)", "!1201[10,11]"},
        {"Choose(1; 2", "!1207[11,11]"},
        {"Choose(1; 2 3)", "!1212[12,13]"},
        {"Substitute(Name; [\"a\"; \"b\"]; \"c\")", "!1211[29,32]"},
        {"Substitute([\"a\"; \"b\"])", "!1211[11,12]"},
        {"Substitute(Name; \"a\"; [\"b\"; \"c\"])", "!1211[22,23]"},
        {"Substitute(Name; \"a\";)", "!1204[21,22]"},
        {"Get(foo)", "!1215[4,7]"},
        {"Get(CurrentDate; 1)", "!1202[15,16]"},
        {"Get(CurrentDate", "!1207[15,15]"},
        {"Get()", "!1204[4,5]"},
        {"Let(1; 2)", "!1204[4,5]"},
        {"Let([1 = 2]; 3)", "!1211[5,6]"},
        {"Let([x = 1 y = 2]; x)", "!102[11,12]"},
        {"Let([x = 1 \"y\"]; x)", "!1204[11,14]"},
        {"Self", "!1225[0,4]"},
        {"Price + Self", "!1225[8,12]"},
        {"Rate", "!102[0,4]"},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(Parse(U(c.fText)), c.fExpected) << c.fText;
    EXPECT_EQ(Parse(u"Self", DBCalcScan::kOptionAllowSelf), "(2900)");
}

TEST_F(CalcParseTest, CustomAndPluginFunctions)
{
    fNames.AddFunction(u"Rate", 10, 0);
    fNames.AddFunction(u"Twice", 11, 1);
    fNames.AddFunction(u"Pair", 12, 2);
    EXPECT_EQ(Parse(u"Rate"), "(27 K10)");
    EXPECT_EQ(Parse(u"Rate()"), "(27 K10)");
    EXPECT_EQ(Parse(u"Twice(2)"), "(27 K11 2)");
    EXPECT_EQ(Parse(u"Pair(1; 2)"), "(27 K12 1 2)");
    EXPECT_EQ(Parse(u"Pair(1)"), "!1201[6,7]");
    EXPECT_EQ(Parse(u"Twice(1; 2)"), "!1202[10,11]");
    const DBPluginOpcode plugin(QuadChar('T', 's', 't', '1'), 3);
    DBCalcScan::RegisterExternalFunction(plugin, u"PlugTwo", u"", u"", true, false, nullptr,
                                         DBPluginArgumentSpec{1, 2});
    const DBPluginOpcode unspecified(QuadChar('T', 's', 't', '2'), 4);
    DBCalcScan::RegisterExternalFunction(unspecified, u"PlugGone", u"", u"", true, false, nullptr,
                                         DBPluginArgumentSpec{});
    DBCalcScan::UnregisterExternalFunction(unspecified);
    DBCalcScan::RegisterExternalFunction(unspecified, u"PlugGone", u"", u"", true, false, nullptr,
                                         DBPluginArgumentSpec{});
    gPluginSpecMap.erase(unspecified); // a name without a specification
    EXPECT_EQ(Parse(u"PlugTwo(1; 2)"), "(29 (21) 1 2)");
    EXPECT_EQ(Parse(u"PlugTwo()"), "!1204[9,9]");
    EXPECT_EQ(Parse(u"PlugGone(1)"), "!1208[0,8]");
    DBCalcScan::UnregisterExternalFunction(plugin);
    DBCalcScan::UnregisterExternalFunction(unspecified);
}

TEST_F(CalcParseTest, ArgumentCap)
{
    std::u16string text = u"Sum(";
    for (int i = 0; i < 999; ++i)
        text += u"1;";
    EXPECT_EQ(Parse(text + u"Price)").substr(0, 5), "(133 ");
    EXPECT_EQ(Parse(text + u"1; Price)").substr(0, 6), "!1202[");
    std::u16string choose = u"Choose(0";
    for (int i = 0; i < 1001; ++i)
        choose += u";1";
    EXPECT_EQ(Parse(choose + u")").substr(0, 6), "!1202[");
}

// Nesting is bounded by the stack, which every level tests: deep formulas fail with error 7
// and leave nothing behind (the leak checker watches).
TEST_F(CalcParseTest, DeepFormulasEndWithOutOfStack)
{
    const size_t depth = 200000;
    EXPECT_EQ(Parse(std::u16string(depth, u'(') + u"1" + std::u16string(depth, u')')).substr(0, 3), "!7[");
    EXPECT_EQ(Parse(std::u16string(depth, u'-') + u"1").substr(0, 3), "!7[");
    EXPECT_EQ(Parse(std::u16string(depth, u'+') + u"1").substr(0, 3), "!7[");
    std::u16string nots;
    for (size_t i = 0; i < depth / 4; ++i)
        nots += u"not ";
    EXPECT_EQ(Parse(nots + u"1").substr(0, 3), "!7[");
    std::u16string calls;
    for (size_t i = 0; i < depth / 4; ++i)
        calls += u"Abs(";
    EXPECT_EQ(Parse(calls + u"1" + std::u16string(depth / 4, u')')).substr(0, 3), "!7[");
    // A long flat chain is no problem.
    std::u16string chain = u"1";
    for (int i = 0; i < 100000; ++i)
        chain += u"+1";
    EXPECT_EQ(Parse(chain).substr(0, 4), "(37 ");
}

} // namespace
} // namespace Vireo
