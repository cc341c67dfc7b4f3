#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"

#include "Vireo/DBEngine/Calc/DBCalcScanNodes.h"

#include <gtest/gtest.h>

namespace Vireo {
namespace {

using namespace CalcTest;

struct ScanOptions
{
    bool fKeepTrivia = false;
    bool fSymbols = false;
    bool fExpectGet = false;
    bool fResolve = true;
    uint32_t fOptions = 0;
    uint16_t fFunction = 0;
    Key fContext = K(1);
};

// Every token of the text as "code[start,end]", with its node's dump after ":" and a scan
// error's code after "!"; scanning stops after an error or the end.
std::string Scan(DBCalcScan& scanner, const unistring& text, const ScanOptions& options = {})
{
    scanner.InitializeScanner(text);
    scanner.SetKeepTrivia(options.fKeepTrivia);
    scanner.SetUnresolvedAsSymbols(options.fSymbols);
    scanner.SetExpectGetSelector(options.fExpectGet);
    scanner.SetResolveNames(options.fResolve);
    scanner.SetOptions(options.fOptions);
    scanner.SetCurrentFunction(options.fFunction);
    std::string out;
    for (int guard = 0; guard < 100; ++guard) {
        DBScanError error;
        DBCalc* node = nullptr;
        const uint16_t token = scanner.GetToken(node, error, options.fContext, nullptr, nullptr);
        if (!out.empty())
            out += " ";
        out += std::to_string(token) + "[" + std::to_string(error.GetStart()) + "," + std::to_string(error.GetEnd()) +
               "]";
        if (node != nullptr)
            out += ":" + Dump(node);
        if (error.GetCode() != 0)
            out += "!" + std::to_string(error.GetCode());
        delete node;
        if (token == kCalcTok_End || token == kCalcTok_Error || error.GetCode() != 0)
            break;
    }
    return out;
}

class CalcScanTest : public ::testing::Test
{
protected:
    FakeNames fNames;
};

struct ScanCase
{
    const char* fText;
    const char* fExpected;
};

TEST_F(CalcScanTest, PunctuationTextAndNumbers)
{
    const ScanCase cases[] = {
        {"", "1[0,0]"},
        {"  \t ", "1[0,4]"},
        {"Price<>Tax", "22[0,5]:F1.1/0 69[5,7] 22[7,10]:F1.2/0 1[10,10]"},
        {"1<>2", "16[0,1]:1 69[1,3] 16[3,4]:2 1[4,4]"},
        {"1< >2", "16[0,1]:1 65[1,2] 73[3,4] 16[4,5]:2 1[5,5]"},
        {"1<=2>=3", "16[0,1]:1 66[1,3] 16[3,4]:2 71[4,6] 16[6,7]:3 1[7,7]"},
        {"1\xE2\x89\xA4" "2\xE2\x89\xA0" "3\xE2\x89\xA5" "4", "16[0,1]:1 67[1,2] 16[2,3]:2 70[3,4] 16[4,5]:3 72[5,6] 16[6,7]:4 1[7,7]"},
                {"(1)[2]+-*/^&\xC2\xB6;", "4[0,1] 16[1,2]:1 5[2,3] 6[3,4] 16[4,5]:2 7[5,6] 37[6,7] 38[7,8] 39[8,9] 40[9,10] "
                                  "41[10,11] 80[11,12] 36[12,13] 3[13,14] 1[14,14]"},
        {"\"ab\"\"c\"", "19[0,7]:\"ab\"c\" 1[7,7]"},
        {"\"a\\\"b\\\\c\\\xC2\xB6" "d\\x\"", "19[0,14]:\"a\"b\\c\xC2\xB6" "d\\x\" 1[14,14]"},
        {"\"a\xC2\xB6" "b\"", "19[0,5]:\"a\rb\" 1[5,5]"},
        {"\"a\rb\"", "19[0,5]:\"a\xEE\x80\x84" "b\" 1[5,5]"},
        {"\"open", "2[0,5]!1206"},
        {"1.5E-3", "16[0,6]:0.0015 1[6,6]"},
        {"1.5.3", "16[0,3]:1.5 16[3,5]:0.3 1[5,5]"},
        {".5", "16[0,2]:0.5 1[2,2]"},
        {"E5", "2[0,2]!102"},
        {"1e", "2[0,2]!1218"},
        {"-2", "38[0,1] 16[1,2]:2 1[2,2]"},
        {"\xEF\xBC\x91\xEF\xBC\x8B" "2", "16[0,1]:1 37[1,2] 16[2,3]:2 1[3,3]"},
    };
    DBCalcScan scanner(English(), &fNames);
    for (const ScanCase& c : cases)
        EXPECT_EQ(Scan(scanner, U(c.fText)), c.fExpected) << c.fText;
    // "=" and a combining long solidus (kept apart: UTF-8 input would be composed to "≠").
    EXPECT_EQ(Scan(scanner, u"1=\u03382"), "16[0,1]:1 70[1,3] 16[3,4]:2 1[4,4]");
}

TEST_F(CalcScanTest, NumbersKeepHowTheyWereWritten)
{
    DBCalcScan scanner(English(), &fNames);
    for (const auto& [text, options] : {std::pair{u"12", 32}, {u"1.5E-3", 64}, {u"2e5", 64}, {u".5", 32}}) {
        scanner.InitializeScanner(unistring(text));
        DBScanError error;
        DBCalc* node = nullptr;
        ASSERT_EQ(scanner.GetToken(node, error, K(1), nullptr, nullptr), kCalcOp_Number);
        EXPECT_EQ(static_cast<DBConstantArg*>(node)->GetFormatOptions(), options) << Utf8(text);
        delete node;
    }
}

TEST_F(CalcScanTest, CommentsAndTrivia)
{
    DBCalcScan scanner(English(), &fNames);
    ScanOptions trivia;
    trivia.fKeepTrivia = true;
    EXPECT_EQ(Scan(scanner, u"Price/* x /* y */ z */Tax"), "22[0,5]:F1.1/0 22[22,25]:F1.2/0 1[25,25]");
    EXPECT_EQ(Scan(scanner, u"Price/* x /* y */ z */Tax", trivia),
              "22[0,5]:F1.1/0 13[5,22]:\" x /* y */ z \" 22[22,25]:F1.2/0 1[25,25]");
    EXPECT_EQ(Scan(scanner, u"/* open"), "2[0,7]!1205");
    EXPECT_EQ(Scan(scanner, u"// note\r1", trivia), "14[0,8]:\" note\r\" 16[8,9]:1 1[9,9]");
    // A line feed does not end a line comment.
    EXPECT_EQ(Scan(scanner, u"// note\n1"), "1[9,9]");
    EXPECT_EQ(Scan(scanner, u"1 /**/ 2", trivia), "16[0,1]:1 12[1,2]:\" \" 12[6,7]:\" \" 16[7,8]:2 1[8,8]");
    // Whitespace before the end is not a token of its own.
    EXPECT_EQ(Scan(scanner, u" 1 ", trivia), "12[0,1]:\" \" 16[1,2]:1 1[2,3]");
}

TEST_F(CalcScanTest, NameResolution)
{
    ScanOptions symbols;
    symbols.fSymbols = true;
    ScanOptions selectors;
    selectors.fExpectGet = true;
    ScanOptions unrelatedOption;
    unrelatedOption.fOptions = DBCalcScan::kOptionUnrelatedFields;
    ScanOptions inGetFieldName;
    inGetFieldName.fFunction = kCalcFn_GetFieldName;
    ScanOptions noResolve;
    noResolve.fResolve = false;
    struct Case
    {
        const char* fText;
        ScanOptions fOptions;
        const char* fExpected;
    };
    const Case cases[] = {
        {"First Name", {}, "22[0,10]:F1.3/0 1[10,10]"},
        {"first name ", {}, "22[0,10]:F1.3/0 1[10,11]"},
        {"${First Name}", {}, "22[2,13]:F1.3/1 1[13,13]"},
        {"${Net-Price}", {}, "22[2,12]:F1.5/1 1[12,12]"},
        {"Lines::Amount", {}, "22[0,13]:F2.1/4 1[13,13]"},
        {"Lines::${Amount}", {}, "22[9,16]:F2.1/5 1[16,16]"},
        {"${Lines}::Amount", {}, "22[2,16]:F2.1/6 1[16,16]"},
        {"${Lines}::${Amount}", {}, "22[12,19]:F2.1/7 1[19,19]"},
        {"Price and Tax", {}, "22[0,5]:F1.1/0 31[6,9] 22[10,13]:F1.2/0 1[13,13]"},
        {"Price or Not Tax", {}, "22[0,5]:F1.1/0 32[6,8] 30[9,12] 22[13,16]:F1.2/0 1[16,16]"},
        {"Pi", {}, "151[0,2] 1[2,2]"},
        {"Pi(", {}, "151[0,2] 4[2,3] 1[3,3]"},
        {"Left (", {}, "87[0,4] 4[5,6] 1[6,6]"},
        {"Lower", {}, "188[0,5] 1[5,5]"},
        {"Lower(", {}, "84[0,5] 4[5,6] 1[6,6]"},
        {"$x", {}, "26[0,2]:$x 1[2,2]"},
        {"$$x", {}, "26[0,3]:$$x 1[3,3]"},
        {"CurrentDate", selectors, "1002[0,11] 1[11,11]"},
        {"CurrentDate", {}, "2[0,11]!102"},
        {"Foo(1)", {}, "2[0,3]!1208"},
        {"Foo", {}, "2[0,3]!102"},
        {"Foo", symbols, "11[0,3]:S:Foo 1[3,3]"},
        {"Foo", noResolve, "11[0,3]:S:Foo 1[3,3]"},
        {"Nowhere::Amount", {}, "2[0,7]!106"},
        {"Lines::Nothing", {}, "2[0,14]!102"},
        {"Lines::", {}, "2[0,7]!102"},
        {"Hidden::Amount", {}, "2[0,14]!106"},
        {"Elsewhere::Field", {}, "2[0,16]!103"},
        {"Other::Field", {}, "199[0,5] 2[5,5]!1204"},
        {"Elsewhere::Shared", {}, "22[0,17]:F3.2/4 1[17,17]"},
        {"Elsewhere::Field", unrelatedOption, "22[0,16]:F3.1/4 1[16,16]"},
        {"Elsewhere::Field", inGetFieldName, "22[0,16]:F3.1/4 1[16,16]"},
        {"${Elsewhere}::Field", inGetFieldName, "2[2,19]!103"},
        {"${Elsewhere}::Shared", {}, "22[2,20]:F3.2/6 1[20,20]"},
        {"${Nothing}", symbols, "11[2,10]:S:Nothing 1[10,10]"},
        {"${Nothing}", {}, "2[2,10]!102"},
        {"${open", {}, "26[6,6]:${open!1207"},
        {"${}", {}, "26[3,3]:${}!1209"},
        {"\xEE\x80\x83(12|34)", {}, "22[0,8]:F12.34/4 1[8,8]"},
        {"\xEE\x80\x83(1|4)", {}, "22[0,6]:F1.4/0 1[6,6]"},
        {"\xEE\x80\x83(12|34", {}, "2[0,7]!1202"},
        {"\xEE\x80\x83(12)", {}, "2[0,4]!1201"},
        {"\xEE\x80\x83" "12|34)", {}, "2[0,1]!1204"},
        {"\xEE\x80\x83(|34)", {}, "2[0,2]!1204"},
        {"\xEE\x80\x83(1e|34)", {}, "2[0,4]!1218"},
        {"\xEE\x80\x83(1.5|34)", {}, "2[0,5]!1218"},
    };
    DBCalcScan scanner(English(), &fNames);
    for (const Case& c : cases)
        EXPECT_EQ(Scan(scanner, U(c.fText), c.fOptions), c.fExpected) << c.fText;
}

TEST_F(CalcScanTest, CustomFunctionsAndBuiltIns)
{
    fNames.AddFunction(u"Pi", 9, 0);     // named like a built-in constant
    fNames.AddFunction(u"Rate", 10, 0);
    fNames.AddFunction(u"Twice", 11, 1);
    DBCalcScan scanner(English(), &fNames);
    EXPECT_EQ(Scan(scanner, u"Pi"), "27[0,2]:K9 1[2,2]");       // custom wins without parentheses
    EXPECT_EQ(Scan(scanner, u"Pi(1)"), "151[0,2] 4[2,3] 16[3,4]:1 5[4,5] 1[5,5]"); // built-in wins with
    EXPECT_EQ(Scan(scanner, u"Twice(1)"), "27[0,5]:K11 4[5,6] 16[6,7]:1 5[7,8] 1[8,8]");
    EXPECT_EQ(Scan(scanner, u"rate"), "27[0,4]:K10 1[4,4]");
}

TEST_F(CalcScanTest, SeparatorFollowsTheLocale)
{
    // One language whose list separator is the comma, one whose is the semicolon.
    const Locale* comma = nullptr;
    const Locale* semicolon = nullptr; // with a period as decimal point
    std::vector<Locale> locales;
    locales.reserve(64);
    for (int type = Locale::kType_Catalan; type <= Locale::kType_Korean; ++type) {
        locales.emplace_back(static_cast<Locale::Type>(type));
        const char16_t separator = locales.back().GetInternational().GetGeneralSeparator();
        if (separator == u',' && comma == nullptr)
            comma = &locales.back();
        if (separator == u';' && semicolon == nullptr && locales.back().GetInternational().GetDecimalPoint() != u',')
            semicolon = &locales.back();
    }
    ASSERT_NE(comma, nullptr);
    DBCalcScan commaScanner(*comma, &fNames);
    EXPECT_EQ(Scan(commaScanner, u"Price,Tax;1"), "22[0,5]:F1.1/0 3[5,6] 22[6,9]:F1.2/0 3[9,10] 16[10,11]:1 1[11,11]");
    if (semicolon != nullptr) {
        DBCalcScan semicolonScanner(*semicolon, &fNames);
        EXPECT_EQ(Scan(semicolonScanner, u"Price,Tax"), "22[0,5]:F1.1/0 2[5,5]!1204");
    }
}

TEST_F(CalcScanTest, NameRules)
{
    struct Case
    {
        const char16_t* fName;
        bool fField;
        bool fTable;
    };
    fNames.AddFunction(u"Rate", 10, 0);
    const Case cases[] = {
        {u"1st Quarter", false, false}, {u".hidden", false, false},   {u" Lead", false, false},
        {u"Trail ", false, false},      {u"", false, false},          {u"Net Price", true, true},
        {u"Net-Price", false, false},   {u"Price$", false, false},    {u"Total;", false, false},
        {u"Amount (USD)", false, false}, {u"Ratio:Total", true, false}, {u"Ratio::Total", false, false},
        {u"Pi", false, false},          {u"True", false, false},      {u"Bold", false, false},
        {u"True Value", true, true},    {u"Not Done", false, false},  {u"Price and Tax", false, false},
        {u"Sum", true, true},           {u"Get", true, true},         {u"Rate", false, false},
        {u"Rate Card", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DBCalcScan::ValidFieldName(&fNames, English(), c.fName), c.fField) << Utf8(c.fName);
        EXPECT_EQ(DBCalcScan::ValidTableName(&fNames, English(), c.fName), c.fTable) << Utf8(c.fName);
    }
    EXPECT_TRUE(DBCalcScan::IsValidName(u"Rate", false)); // only custom functions make it invalid
    unistring quoted = u"Net-Price";
    DBCalcScan::QuoteName(quoted);
    EXPECT_EQ(quoted, u"${Net-Price}");
    DBCalcScan scanner(English(), &fNames);
    EXPECT_EQ(Scan(scanner, quoted), "22[2,12]:F1.5/1 1[12,12]");
    EXPECT_TRUE(DBCalcScan::RemoveBrackets(quoted));
    EXPECT_EQ(quoted, u"Net-Price");
    EXPECT_FALSE(DBCalcScan::RemoveBrackets(quoted));
    const unistring keys = DBCalcScan::MakeFieldReferenceKeys(K(12), K(34));
    EXPECT_EQ(keys, unistring(u"\xE003(12|34)"));
}

TEST_F(CalcScanTest, VariablesInFormulaText)
{
    EXPECT_TRUE(DBCalcScan::ContainsVariables(u"$x + 1"));
    EXPECT_TRUE(DBCalcScan::ContainsVariables(u"Let ( x = 1 ; x )"));
    EXPECT_FALSE(DBCalcScan::ContainsVariables(u"\"$x\" & Price"));
    EXPECT_FALSE(DBCalcScan::ContainsVariables(u"Outlet + 1"));
}

TEST_F(CalcScanTest, HelpersOfThePosition)
{
    DBCalcScan scanner(English(), &fNames);
    scanner.InitializeScanner(unistring(u"ab  ; c"));
    EXPECT_EQ(scanner.GetSkipBackAmount(3), 2u);
    EXPECT_EQ(scanner.GetSkipBackAmount(1), 0u);
    EXPECT_EQ(scanner.GetSkipBackAmount(20), 0u);
    EXPECT_FALSE(scanner.IsNextNonSpaceChar(u';'));
    EXPECT_TRUE(scanner.SkipTill(u';'));
    EXPECT_EQ(scanner.GetPosition(), 4u);
    EXPECT_TRUE(scanner.IsNextNonSpaceChar(u';'));
    EXPECT_FALSE(scanner.SkipTill(u'#'));
    DBCalcScan noText(English(), &fNames);
    DBScanError error(55);
    DBCalc* node = nullptr;
    EXPECT_EQ(noText.GetToken(node, error, K(1), nullptr, nullptr), kCalcTok_End);
    EXPECT_EQ(error.GetCode(), 55); // untouched
}

} // namespace
} // namespace Vireo
