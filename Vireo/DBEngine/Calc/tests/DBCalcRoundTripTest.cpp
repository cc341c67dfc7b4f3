// Random well-formed formulas go through every form a formula takes: parsed into a tree,
// written as polish bytes, read back into a tree, printed as text again and parsed again; the
// two parsed trees must be equal.
#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"

#include "Vireo/DBEngine/Calc/DBCalcParse.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace Vireo {
namespace {

using namespace CalcTest;

// A formula of the given depth, fully parenthesized, over the fake catalog's names.
class FormulaMaker
{
public:
    explicit FormulaMaker(uint32_t seed) : fRandom(seed) {}

    std::string Make(int depth)
    {
        if (depth <= 0)
            return Leaf();
        switch (Pick(12)) {
        case 0:
        case 1: {
            static const char* const kOperators[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<",
                                                     "<=", ">", ">=", "and", "or", "xor"};
            return "(" + Make(depth - 1) + " " + kOperators[Pick(15)] + " " + Make(depth - 1) + ")";
        }
        case 2: return "-(" + Make(depth - 1) + ")";
        case 3: return "not (" + Make(depth - 1) + ")";
        case 4: return "Abs(" + Make(depth - 1) + ")";
        case 5: return "Left(" + Make(depth - 1) + "; " + Make(depth - 1) + ")";
        case 6: return "Middle(" + Make(depth - 1) + "; " + Make(depth - 1) + "; " + Leaf() + ")";
        case 7: {
            std::string out = "Sum(" + Field();
            for (int n = Pick(3); n > 0; --n)
                out += "; " + Make(depth - 1);
            return out + ")";
        }
        case 8:
            return "If(" + Make(depth - 1) + "; " + Make(depth - 1) +
                   (Pick(2) ? "; " + Make(depth - 1) : std::string()) + ")";
        case 9: {
            std::string out = "Case(" + Make(depth - 1) + "; " + Make(depth - 1);
            for (int n = Pick(2); n > 0; --n)
                out += "; " + Make(depth - 1) + "; " + Make(depth - 1);
            return out + ")";
        }
        case 10: return "Choose(" + Make(depth - 1) + "; " + Make(depth - 1) + "; " + Make(depth - 1) + ")";
        default: return "Round(" + Make(depth - 1) + "; " + Leaf() + ")";
        }
    }

private:
    int Pick(int n) { return static_cast<int>(fRandom() % static_cast<uint32_t>(n)); }
    std::string Field()
    {
        static const char* const kFields[] = {"Price", "Tax", "First Name", "Lines::Amount", "${Net-Price}",
                                              "Lines::${Price}"};
        return kFields[Pick(6)];
    }
    std::string Leaf()
    {
        switch (Pick(6)) {
        case 0: return std::to_string(Pick(1000));
        case 1: return std::to_string(Pick(100)) + "." + std::to_string(Pick(100) + 1);
        case 2: {
            static const char* const kTexts[] = {"\"\"", "\"abc\"", "\"say \"\"hi\"\"\"", "\"x\xC2\xB6y\""};
            return kTexts[Pick(4)];
        }
        case 3: return "Get(CurrentDate)";
        case 4: return "Pi";
        default: return Field();
        }
    }

    std::mt19937 fRandom;
};

// Formula text of a tree, every operation in parentheses, function names as their aliases.
class Printer
{
public:
    explicit Printer(FakeNames& names) : fScanner(English(), &names) {}

    std::string Print(const DBCalc* node)
    {
        if (node == nullptr)
            return "?missing";
        const uint16_t opcode = node->GetOpcode();
        switch (opcode) {
        case kCalcOp_Number:
            return Dump(node);
        case kCalcOp_Text: {
            std::string text = Dump(node); // quoted; double the inner quotes, keep ¶ escaped
            std::string inner = text.substr(1, text.size() - 2), out = "\"";
            for (size_t i = 0; i < inner.size(); ++i) {
                if (inner[i] == '"')
                    out += "\"\"";
                else if (inner[i] == '\r')
                    out += "\xC2\xB6";
                else
                    out += inner[i];
            }
            return out + "\"";
        }
        case kCalcOp_Field: {
            const auto* field = static_cast<const DBFieldRefArg*>(node);
            unistring name;
            fScanner.GetQualifiedFieldName(name, field->GetTableKey(), field->GetFieldKey(), field->GetQualifier());
            return Utf8(name);
        }
        case kCalcOp_Get:
            return "Get(" + Utf8(GetCalcSelectorEnglishName(static_cast<const DBGetFunction*>(node)->GetSelector())) +
                   ")";
        case kCalcOp_Negate:
            return "-(" + Print(node->Child(0)) + ")";
        case kCalcFn_Not:
            return "not (" + Print(node->Child(0)) + ")";
        default:
            break;
        }
        if (const char* infix = Infix(opcode))
            return "(" + Print(node->Child(0)) + " " + infix + " " + Print(node->Child(1)) + ")";
        if (node->ChildCount() == 0)
            return Name(opcode);
        std::string out = Name(opcode) + "(";
        for (size_t i = 0; i < node->ChildCount(); ++i) {
            // An If without else reads back with an empty constant (a stored 00) there.
            if (opcode == kCalcOp_If && i == 2 &&
                (node->Child(2) == nullptr || node->Child(2)->GetOpcode() == kCalcOp_Empty))
                break;
            out += (i ? "; " : "") + Print(node->Child(i));
        }
        return out + ")";
    }

private:
    static const char* Infix(uint16_t opcode)
    {
        switch (opcode) {
        case kCalcOp_Add: return "+";
        case kCalcFn_Subtract: return "-";
        case kCalcFn_Multiply: return "*";
        case kCalcFn_Divide: return "/";
        case kCalcFn_Power: return "^";
        case kCalcFn_Concat: return "&";
        case kCalcFn_Equal: return "=";
        case kCalcFn_NotEqual: return "<>";
        case kCalcFn_Less: return "<";
        case kCalcFn_LessEqual: return "<=";
        case kCalcFn_Greater: return ">";
        case kCalcFn_GreaterEqual: return ">=";
        case kCalcFn_And: return "and";
        case kCalcFn_Or: return "or";
        case kCalcFn_Xor: return "xor";
        default: return nullptr;
        }
    }
    static std::string Name(uint16_t opcode)
    {
        size_t count = 0;
        const DBCalcFunctionRow* rows = GetCalcFunctionRows(count);
        for (size_t i = 0; i < count; ++i)
            if (rows[i].fOpcode == opcode && rows[i].fEnglish)
                return Utf8(rows[i].fEnglish);
        return "?" + std::to_string(opcode);
    }

    DBCalcScan fScanner;
};

TEST(CalcRoundTripTest, ParsePolishTreeTextParseGiveEqualTrees)
{
    FakeNames names;
    DBCalcParse parser(English(), &names);
    Printer printer(names);
    const int formulas = 400;
    for (int i = 0; i < formulas; ++i) {
        const std::string text = FormulaMaker(static_cast<uint32_t>(i)).Make(1 + i % 4);
        DBBindingEnv bindings;
        DBCalc* first = nullptr;
        ASSERT_FALSE(parser.DoParse(first, U(text.c_str()), K(1), bindings)) << text;
        std::unique_ptr<DBCalc> parsed(first);

        std::ostringstream bytes;
        {
            SwapOStream out(&bytes);
            ASSERT_FALSE(parsed->WriteAsPolish(out)) << text;
        }
        const std::string polish = bytes.str();
        BufferSwapIStream in(polish.data(), static_cast<unsigned>(polish.size()), false);
        DBPolishEnv env;
        std::unique_ptr<DBCalc> read(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr));
        ASSERT_NE(read, nullptr) << text;

        const std::string printed = printer.Print(read.get());
        DBCalc* second = nullptr;
        ASSERT_FALSE(parser.DoParse(second, U(printed.c_str()), K(1), bindings)) << text << "\n" << printed;
        std::unique_ptr<DBCalc> reparsed(second);
        EXPECT_TRUE(*parsed == *reparsed) << text << "\n" << printed << "\n" << Dump(parsed.get()) << "\n"
                                          << Dump(reparsed.get());
    }
}

} // namespace
} // namespace Vireo
