// FixPt against reference results from Python's decimal module (tools/gen_fixpt_vectors.py):
// exact sums, cut products, half-up quotients, floored quotients and remainders at precisions
// 16 to 800, and the elementary functions within a few units of the last guard place.
#include "Vireo/Support/FixPt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Vireo::FixPt;

namespace {

struct Vector
{
    int line = 0;
    std::string op;
    int precision = 16;
    std::vector<std::string> args; // operands, then the expected result
};

std::vector<Vector> LoadVectors()
{
    std::vector<Vector> out;
    std::ifstream in(std::string(VIREO_TEST_DATA_DIR) + "/fixpt_vectors.txt");
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Vector v;
        v.line = line;
        fields >> v.op >> v.precision;
        std::string a;
        while (fields >> a)
            v.args.push_back(a);
        out.push_back(std::move(v));
    }
    return out;
}

const std::vector<Vector>& Vectors()
{
    static const std::vector<Vector> vectors = LoadVectors();
    return vectors;
}

// An operand at precision p holding up to p + 2 places.
FixPt Operand(const std::string& text, int p)
{
    FixPt v(p);
    EXPECT_EQ(v.SetPlain(text), FixPt::kValidNumber) << text;
    v.SetPrecision(p);
    return v;
}

// |a - b| within `units` units of the last guard place of precision p.
::testing::AssertionResult Near(const FixPt& a, const std::string& expected, int p, int units)
{
    FixPt e(p);
    e.SetPlain(expected);
    e.SetPrecision(std::max(p, 16));
    FixPt diff(p);
    a.Subtract(e, diff);
    if (diff.IsNegative()) diff.Negate();
    FixPt tol(p);
    tol = units;
    tol.Div10(p + 2);
    if (!(tol < diff)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << a.GetPlainText() << "\nwant " << expected;
}

} // namespace

TEST(FixPtVectorsTest, FileIsThere)
{
    EXPECT_GT(Vectors().size(), 1000u);
}

TEST(FixPtVectorsTest, ArithmeticMatchesDecimal)
{
    std::map<std::string, int> seen;
    for (const Vector& v : Vectors()) {
        static const std::set<std::string> kOps{"add", "sub", "mul", "div", "idiv", "mod", "cmp"};
        if (!kOps.count(v.op)) continue;
        ++seen[v.op];
        const int p = v.precision;
        const FixPt a = Operand(v.args[0], p);
        const FixPt b = Operand(v.args[1], p);
        const std::string& want = v.args[2];
        FixPt r(p);
        SCOPED_TRACE("line " + std::to_string(v.line) + ": " + v.op + " " + v.args[0] + " " + v.args[1]);
        if (v.op == "add") {
            a.Add(b, r);
            EXPECT_EQ(r.GetPlainText(), want);
            FixPt c(a);
            c += b;
            EXPECT_EQ(c.GetPlainText(), want);
        } else if (v.op == "sub") {
            a.Subtract(b, r);
            EXPECT_EQ(r.GetPlainText(), want);
            FixPt c(a);
            c -= b;
            EXPECT_EQ(c.GetPlainText(), want);
        } else if (v.op == "mul") {
            a.Multiply(b, r);
            EXPECT_EQ(r.GetPlainText(), want);
            FixPt c(a);
            c *= b;
            EXPECT_EQ(c.GetPlainText(), want);
        } else if (v.op == "div") {
            EXPECT_EQ(a.Divide(b, r), FixPt::kOK);
            EXPECT_EQ(r.GetPlainText(), want);
        } else if (v.op == "idiv") {
            EXPECT_EQ(a.Div(b, r), FixPt::kOK);
            EXPECT_TRUE(r == Operand(want, p)) << r.GetPlainText() << " want " << want;
        } else if (v.op == "mod") {
            EXPECT_EQ(a.Mod(b, r), FixPt::kOK);
            EXPECT_EQ(r.GetPlainText(), want);
        } else if (v.op == "cmp") {
            const int c = std::stoi(want);
            EXPECT_EQ(a < b, c < 0);
            EXPECT_EQ(b<a, c> 0);
            EXPECT_EQ(a == b, c == 0);
        }
    }
    EXPECT_GT(seen["div"], 100);
    EXPECT_GT(seen["mul"], 100);
}

TEST(FixPtVectorsTest, FunctionsMatchDecimal)
{
    int count = 0;
    for (const Vector& v : Vectors()) {
        const int p = v.precision;
        SCOPED_TRACE("line " + std::to_string(v.line) + ": " + v.op + " " + v.args[0]);
        FixPt r(p);
        unsigned code = 0;
        if (v.op == "exp") {
            code = Operand(v.args[0], p).Exp(r);
        } else if (v.op == "ln") {
            code = Operand(v.args[0], p).Ln(r);
        } else if (v.op == "log10") {
            code = Operand(v.args[0], p).Log(r);
        } else if (v.op == "lg") {
            code = Operand(v.args[0], p).Lg(r);
        } else if (v.op == "pow") {
            code = Operand(v.args[0], p).Power(Operand(v.args[1], p), r);
        } else if (v.op == "sqrt") {
            FixPt half(p);
            half.SetPlain("0.5");
            code = Operand(v.args[0], p).Power(half, r);
        } else if (v.op == "compound") {
            code = Operand(v.args[0], p).FmCompound(Operand(v.args[1], p), r);
        } else if (v.op == "annuity") {
            code = Operand(v.args[0], p).FmAnnuity(Operand(v.args[1], p), r);
        } else if (v.op == "fv") {
            code = Operand(v.args[0], p).Fv(Operand(v.args[1], p), Operand(v.args[2], p), r);
        } else if (v.op == "pmt") {
            code = Operand(v.args[0], p).Pmt(Operand(v.args[1], p), Operand(v.args[2], p), r);
        } else if (v.op == "pv") {
            code = Operand(v.args[0], p).Pv(Operand(v.args[1], p), Operand(v.args[2], p), r);
        } else if (v.op == "pi") {
            FixPt::Pi(r);
            EXPECT_EQ(r.GetPlainText(), v.args[0]);
            ++count;
            continue;
        } else {
            continue;
        }
        ++count;
        EXPECT_EQ(code, FixPt::kOK);
        EXPECT_EQ(r.GetPrecision(), p);
        EXPECT_TRUE(Near(r, v.args.back(), p, 3));
    }
    EXPECT_GT(count, 200);
}

TEST(FixPtVectorsTest, TrigonometryMatchesDoubleReference)
{
    int count = 0;
    for (const Vector& v : Vectors()) {
        double got = 0;
        FixPt x(16);
        x.SetPlain(v.args[0]);
        if (v.op == "mod2pi")
            got = x.Mod2Pi();
        else if (v.op == "sin")
            got = x.Sin();
        else if (v.op == "cos")
            got = x.Cos();
        else if (v.op == "tan")
            got = x.Tan();
        else if (v.op == "atan")
            got = x.ATan();
        else if (v.op == "asin")
            got = x.ASin();
        else if (v.op == "acos")
            got = x.ACos();
        else
            continue;
        ++count;
        const double want = std::stod(v.args[1]);
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)))
            << "line " << v.line << ": " << v.op << " " << v.args[0];
    }
    EXPECT_GT(count, 50);
}
