#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"

#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFixture.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Vireo {
namespace {

using namespace CalcTest;
using EngineTest::EngineFixture;
using EngineTest::PathOf;

// Records each token as (code, text).
class Recorder : public DBUnTokenizeFunctor
{
public:
    void operator()(uint16_t code, const unistring& text, const DBCalc*) override { fTokens.emplace_back(code, text); }
    void operator()(uint16_t code, const unistring& text, const HBSerialKey<5>&, const HBSerialKey<5>&,
                    uint16_t) override
    {
        fTokens.emplace_back(code, text);
    }
    std::vector<std::pair<uint16_t, unistring>> fTokens;
};

// The engine string resource built from the shipped source, so that rebuilt text shows the
// display names; the name tables are built again over it.
class CalcTokenizeTest : public EngineFixture<>
{
protected:
    CalcTokenizeTest() : EngineFixture<>("CalcTokenizeTest") {}
    void SetUp() override
    {
        EngineFixture<>::SetUp();
        DBResource::CloseResource();
        std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/data/strings/QBStrs.txt", std::ios::binary);
        std::ostringstream source;
        source << in.rdbuf();
        unsigned badLine = 0;
        const UniversalPath path = PathOf(fFolder / "QBStrs.dls");
        ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(source.str(), path, badLine)) << badLine;
        ASSERT_TRUE(DBResource::OpenResourceFile(path));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
    }
    void TearDown() override
    {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        DBCalcScan::Setup();
        EngineFixture<>::TearDown();
    }

    std::string Tokenize(const unistring& text, Error* error = nullptr)
    {
        DBCalcScan scanner(English(), &fNames);
        std::ostringstream bytes;
        SwapOStream out(&bytes);
        const Error result = scanner.Tokenize(out, text, K(1));
        if (error != nullptr)
            *error = result;
        return bytes.str();
    }

    unistring Rebuild(const std::string& stream, Error* error = nullptr, const Locale& locale = English())
    {
        DBCalcScan scanner(locale, &fNames);
        std::istringstream bytes(stream);
        SwapIStream in(&bytes);
        unistring text;
        const Error result = scanner.UnTokenize(text, in);
        if (error != nullptr)
            *error = result;
        return text;
    }

    FakeNames fNames;
};

TEST_F(CalcTokenizeTest, StreamOfAFormulaAndItsRebuildAfterARename)
{
    const std::string stream = Tokenize(u"Left ( Name ; 3 ) // first");
    ASSERT_FALSE(stream.empty());
    Recorder recorder;
    {
        DBCalcScan scanner(English(), &fNames);
        std::istringstream bytes(stream);
        SwapIStream in(&bytes);
        ASSERT_FALSE(scanner.UnTokenizeToFunctor(in, recorder));
    }
    std::vector<uint16_t> codes;
    for (const auto& [code, text] : recorder.fTokens)
        codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<uint16_t>{87, 12, 4, 12, 22, 12, 3, 12, 16, 12, 5, 12, 14}));
    EXPECT_EQ(recorder.fTokens.back().second, u"// first");
    // The bytes: Left's code first; the field as 22, qualifier 0 and the keys of Name.
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 87);
    std::ostringstream field;
    {
        SwapOStream out(&field);
        DBFieldRefArg reference(K(1), K(4));
        ASSERT_FALSE(reference.WriteAsPolish(out));
    }
    EXPECT_NE(stream.find(field.str()), std::string::npos);
    EXPECT_EQ(field.str().substr(0, 2), std::string("\x16\x00", 2));
    EXPECT_EQ(Rebuild(stream), u"Left ( Name ; 3 ) // first");
    fNames.fTables[1].fFields[4].fName = u"Full Name";
    EXPECT_EQ(Rebuild(stream), u"Left ( Full Name ; 3 ) // first");
    fNames.fTables[1].fFields[4].fName = u"Net-Price";
    EXPECT_EQ(Rebuild(stream), u"Left ( ${Net-Price} ; 3 ) // first");
    fNames.fTables[1].fFields.erase(4);
    EXPECT_EQ(Rebuild(stream), u"Left ( <Field Missing> ; 3 ) // first");
}

TEST_F(CalcTokenizeTest, CodesOfTheLaterBlocksAndGet)
{
    EXPECT_EQ(Tokenize(u"ExecuteSQL()"), std::string("\xF9\x02\x04\x05", 4));
    EXPECT_EQ(Tokenize(u"GetFieldName()"), std::string("\xFB\x01\x04\x05", 4));
    EXPECT_EQ(Tokenize(u"Get(CurrentDate)"), std::string("\x9B\x04\x9C\x02\x05", 5));
    EXPECT_EQ(Rebuild(std::string("\x9B\x04\x9C\x02\x05", 5)), u"Get(currentDate)");
    EXPECT_EQ(Rebuild(std::string("\xF9\x02\x04\x05", 4)), u"ExecuteSQL()");
    for (uint16_t code : {2000, 2255, 2300, 3155, 3210, 3802, 4100, 4355, 30, 255, 2256, 4356}) {
        std::ostringstream bytes;
        SwapOStream out(&bytes);
        DBCalcScan::PutOpcode(out, code);
        std::istringstream back(bytes.str());
        SwapIStream in(&back);
        uint16_t read = 0;
        ASSERT_TRUE(DBCalcScan::GetNextOpcode(in, read));
        EXPECT_EQ(read, (code >= 2256 && code <= 2299) || code > 4355 ? (code & 0xFF) : code) << code;
        EXPECT_FALSE(DBCalcScan::GetNextOpcode(in, read));
    }
}

TEST_F(CalcTokenizeTest, RebuiltTextKeepsItsForms)
{
    const char16_t* kept[] = {
        u"Lines::Amount + Lines::${Amount} + ${Lines}::Amount + ${Lines}::${Amount}",
        u"\"a\\\"b\" & \"c\\d\" & \"x\u00B6y\" & \"e\\\u00B6f\"",
        u"/* block /* nested */ */ 12 + .5",
        u"Let ( [ Price = 2 ; x = Price * 3 ] ; x )",
        u"$x & $$y & ${Net-Price}",
        u"Sum ( Lines::Amount ) \u2264 3",
        u"Case ( Price ; 1 ; 2 ) \u2260 4",
    };
    for (const char16_t* text : kept) {
        Error error;
        const std::string stream = Tokenize(text, &error);
        EXPECT_FALSE(error) << Utf8(text);
        EXPECT_EQ(Rebuild(stream), text);
    }
    // Texts and numbers come back in their literal forms.
    const std::pair<const char16_t*, const char16_t*> normalized[] = {
        {u"\"a\"\"b\"", u"\"a\\\"b\""},
        {u"1.5E-3 + 0.50", u"1.5e-3 + .5"},
        {u"\"c\\\\d\"", u"\"c\\d\""},
    };
    for (const auto& [text, rebuilt] : normalized)
        EXPECT_EQ(Rebuild(Tokenize(text)), rebuilt) << Utf8(text);
    // A line break typed inside a text constant comes back as a line break.
    EXPECT_EQ(Rebuild(Tokenize(u"\"a\rb\"")), u"\"a\rb\"");
}

TEST_F(CalcTokenizeTest, LetVariablesAreSymbols)
{
    const std::string stream = Tokenize(u"Let ( [ Price = 2 ; x = Price * 3 ] ; x )");
    std::vector<FakeNames::Field> none;
    // No field reference is stored: renaming Price changes nothing.
    fNames.fTables[1].fFields[1].fName = u"Cost";
    EXPECT_EQ(Rebuild(stream), u"Let ( [ Price = 2 ; x = Price * 3 ] ; x )");
    std::istringstream bytes(stream);
    SwapIStream in(&bytes);
    DBPolishEnv env;
    EXPECT_FALSE(DBCalcScan::UsesField(in, {K(1)}, K(1), env));
}

TEST_F(CalcTokenizeTest, UsesField)
{
    const std::string stream = Tokenize(u"Price + Lines::Amount");
    auto uses = [&](std::vector<Key> tables, Key field) {
        std::istringstream bytes(stream);
        SwapIStream in(&bytes);
        DBPolishEnv env;
        return DBCalcScan::UsesField(in, tables, field, env);
    };
    EXPECT_TRUE(uses({K(1)}, K(1)));
    EXPECT_FALSE(uses({K(1)}, K(2)));
    EXPECT_TRUE(uses({K(2)}, K(1)));
    EXPECT_TRUE(uses({K(2)}, Unknown()));
    EXPECT_FALSE(uses({K(3)}, Unknown()));
    EXPECT_FALSE(uses({}, Unknown()));
    // A cut stream answers from what is there and ends.
    std::istringstream cut(stream.substr(0, 3));
    SwapIStream in(&cut);
    DBPolishEnv env;
    EXPECT_FALSE(DBCalcScan::UsesField(in, {K(1)}, K(1), env));
}

TEST_F(CalcTokenizeTest, ErrorsAndDamage)
{
    Error error;
    const std::string partial = Tokenize(u"1 + \"open", &error);
    EXPECT_EQ(error.GetCode(), DBCalcScan::kErrTokenize);
    EXPECT_EQ(Rebuild(partial), u"1 + ");
    // Unknown names are kept as symbols.
    EXPECT_EQ(Rebuild(Tokenize(u"Nobody + 1", &error)), u"Nobody + 1");
    EXPECT_FALSE(error);
    EXPECT_EQ(Rebuild(std::string("\x10\x02", 2) + "\x02", &error).size(), 0u);
    EXPECT_EQ(Rebuild(std::string("\x02", 1), &error), u"");
    EXPECT_EQ(error.GetCode(), DBCalcScan::kErrBadNumber);
    // Every truncation of a stream ends, with the text before the damage.
    const std::string stream = Tokenize(u"Left ( Name ; 3 ) & \"text\" & Lines::Amount // c");
    for (size_t length = 0; length <= stream.size(); ++length)
        (void)Rebuild(stream.substr(0, length), &error);
    EXPECT_EQ(Rebuild(stream.substr(0, stream.size() - 2), &error).substr(0, 6), u"Left (");
    EXPECT_EQ(error.GetCode(), 0xFFFF);
}

} // namespace
} // namespace Vireo

namespace Vireo {
namespace {

// With the string resource open the display names and prototypes come from it.
TEST_F(CalcTokenizeTest, NamesFromTheStringResource)
{
    uint16_t opcode = 0;
    ASSERT_TRUE(DBCalcScan::FindFunctionPrototype(u"Abs ( value )", opcode));
    EXPECT_EQ(opcode, 45);
    EXPECT_FALSE(DBCalcScan::FindFunctionPrototype(u"Abs", opcode));
    EXPECT_EQ(DBCalcScan::GetFunctionDisplayName(84), u"Lower");
    EXPECT_EQ(DBCalcScan::GetFunctionDisplayName(188), u"Lower");
    EXPECT_EQ(gLocalizedFunctionNames->FindByValue(188).fValue, 188);
    EXPECT_EQ(DBCalcScan::GetSelectorDisplayName(1002), u"currentDate");
    // The rows without an English alias are known by their resource names only.
    ASSERT_TRUE(DBCalcScan::FindFunction(u"GetLiveText", opcode));
    EXPECT_EQ(opcode, 2300);
    ASSERT_TRUE(DBCalcScan::FindGetSelector(u"SystemAppearance", opcode));
    EXPECT_EQ(opcode, 1114);
}

} // namespace
} // namespace Vireo
