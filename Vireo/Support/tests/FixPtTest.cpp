// FixPt: precision rules, rounding, the empty and error values, comparisons, conversions,
// the stored form and the elementary functions' special cases and failure codes.
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/FixPtFunctions.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using Vireo::BufferSwapIStream;
using Vireo::FixPt;
using Vireo::StringSwapStream;

namespace {

FixPt N(const char* text, int precision = 16)
{
    FixPt v(precision);
    v.SetPlain(text);
    return v;
}

std::string Hex(const std::string& bytes)
{
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Stored(const FixPt& v)
{
    StringSwapStream s;
    v.WriteAsPolish(s);
    return s.str();
}

struct Reader
{
    explicit Reader(const std::string& bytes)
        : data(bytes), stream(data.data(), static_cast<unsigned>(data.size()), false)
    {
        stream.SetDeleteWhenReleased(false);
    }
    std::string data;
    BufferSwapIStream stream;
};

std::string Shown(const FixPt& v)
{
    FixPt c(v);
    c.RemoveExtraPrecision();
    return c.GetPlainText();
}

} // namespace

TEST(FixPtTest, PrecisionIsClampedAndKeepsTwoGuardPlaces)
{
    EXPECT_EQ(FixPt(5).GetPrecision(), 16);
    EXPECT_EQ(FixPt(1000).GetPrecision(), 800);
    EXPECT_EQ(FixPt(50).GetPrecision(), 50);
    EXPECT_EQ(FixPt(16).GetTotalPlaces(), 18);
    EXPECT_EQ(FixPt(16).GetFractUsed(), 2);
    EXPECT_EQ(FixPt(800).GetFractUsed(), 90);
    EXPECT_EQ(FixPt(16).GetPlainText(), "0.000000000000000000");
    EXPECT_TRUE(FixPt::kOne == 1);
    EXPECT_TRUE(FixPt::kZero == 0);
    EXPECT_TRUE(FixPt::kNaN.IsError());
    EXPECT_EQ(FixPt::kOne.GetPrecision(), 16);
    EXPECT_EQ(FixPt::kOne.GetPlainText(), "1.000000000000000000");
    FixPt empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetStatus(), FixPt::kEmptyText);
    EXPECT_TRUE(empty.IsZero());
}

TEST(FixPtTest, DefaultPrecisionStaysInline)
{
    // 18 integer digits and 18 places fit the five inline digits: nothing is allocated.
    FixPt a = N("123456789012345678.123456789012345678");
    a.SetPrecision(16);
    FixPt b = N("-987654321.5");
    FixPt r(16);
    a.Add(b, r);
    a.Subtract(b, r);
    FixPt small = N("1234.5");
    small.Multiply(N("2.25"), r);
    a.Divide(b, r);
    EXPECT_EQ(r.GetIntCapacity(), 2);
    EXPECT_EQ(r.GetFractCapacity(), 3);
    EXPECT_EQ(a.GetIntCapacity(), 2);
    EXPECT_EQ(a.GetFractCapacity(), 3);
}

TEST(FixPtTest, ProductsDropRowDigitsBelowTheLastPlace)
{
    // Expected values from tools/gen_fixpt_vectors.py (row_cut_product): each row of the
    // schoolbook product loses its digits below the last fraction digit, keeping their carry,
    // and the sum is cut, not rounded, at P + 2 places.
    struct Case
    {
        const char* a;
        const char* b;
        const char* product;
    };
    const Case cases[] = {
        // The exact product is 0.999999999999999998000000000000000001.
        {"0.999999999999999999", "0.999999999999999999", "0.999999999999999997"},
        {"1.000000001", "0.999999999999999999", "1.000000000999999998"},
        {"0.123456789987654321", "987654321.123456789", "121932632.103337905662094193"},
        {"0.5", "0.000000000000000001", "0.000000000000000000"},
        {"-0.000000000999999999", "0.999999999999999999", "-0.000000000999999998"},
        {"0.999999999999999999", "0.000000000999999999", "0.000000000999999998"},
    };
    // Operands of 18 places at precision 16.
    const auto at16 = [](const char* text) {
        FixPt v = N(text);
        v.SetPrecision(16);
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " * " + c.b);
        FixPt r(16);
        at16(c.a).Multiply(at16(c.b), r);
        EXPECT_EQ(r.GetPlainText(), c.product);
        FixPt in = at16(c.a);
        in *= at16(c.b);
        EXPECT_EQ(in.GetPlainText(), c.product);
    }
}

TEST(FixPtTest, WideDivisorQuotientTiesRoundAwayFromZero)
{
    // 1.000000000000000001 / 2000000000000000002 is exactly 5 * 10^-19.
    FixPt q(16);
    EXPECT_EQ(N("1.000000000000000001").Divide(N("2000000000000000002"), q), 0u);
    EXPECT_EQ(q.GetPlainText(), "0.000000000000000001");
    EXPECT_EQ(N("-1.000000000000000001").Divide(N("2000000000000000002"), q), 0u);
    EXPECT_EQ(q.GetPlainText(), "-0.000000000000000001");
    EXPECT_EQ(N("6000000000000000007.000000000000000001").Divide(N("2000000000000000002"), q), 0u);
    EXPECT_EQ(q.GetPlainText(), "3.000000000000000001");
    // Just below the tie the quotient rounds down.
    EXPECT_EQ(N("1.000000000000000000").Divide(N("2000000000000000002"), q), 0u);
    EXPECT_EQ(q.GetPlainText(), "0.000000000000000000");
}

TEST(FixPtTest, DivisionRoundsHalfAwayAndRemoveExtraRoundsToP)
{
    FixPt one(16), three(16), two(16), r(16);
    one = 1;
    two = 2;
    three = 3;
    EXPECT_EQ(one.Divide(three, r), 0u);
    EXPECT_EQ(r.GetPlainText(), "0.333333333333333333");
    EXPECT_EQ(Shown(r), "0.3333333333333333");
    EXPECT_EQ(two.Divide(three, r), 0u);
    EXPECT_EQ(r.GetPlainText(), "0.666666666666666667");
    EXPECT_EQ(Shown(r), "0.6666666666666667");
    // The quotient takes the result operand's precision.
    FixPt wide(40);
    EXPECT_EQ(two.Divide(three, wide), 0u);
    EXPECT_EQ(wide.GetPlainText(), "0." + std::string(41, '6') + "7");
    // Ties go away from zero.
    FixPt tie(16);
    EXPECT_EQ(N("-1").Divide(N("8"), tie), 0u);
    EXPECT_EQ(tie.GetPlainText(), "-0.125000000000000000");
    FixPt u(16);
    EXPECT_EQ(N("-7").Divide(3u, u), 0u);
    EXPECT_EQ(u.GetPlainText(), "-2.333333333333333333");
    const std::string big = "9" + std::string(9 * 95, '0');
    EXPECT_EQ(N(big.c_str()).Divide(3u, u), 0u);
    EXPECT_EQ(u.DecimalDigitsLeftOfDecPt(), 9 * 95 + 1);
    EXPECT_EQ(u.GetDigit(95), 3u);
    EXPECT_EQ(N("7").Divide(0u, u), 15u);
    EXPECT_TRUE(u.IsError());
}

TEST(FixPtTest, TextAndDoubleSetThePrecision)
{
    FixPt v(16);
    EXPECT_EQ(v.SetPlain("1.12345678901234567890"), FixPt::kValidNumber);
    EXPECT_EQ(v.GetPrecision(), 20);
    EXPECT_EQ(v.GetPlainText(), "1.1234567890123456789000");
    FixPt d(16);
    d = 0.1;
    EXPECT_EQ(d.GetPrecision(), 20);
    EXPECT_EQ(Shown(d), "0.10000000000000000555");
    d = std::numeric_limits<double>::infinity();
    EXPECT_EQ(d.GetStatus(), FixPt::kNoNumber);
    EXPECT_TRUE(d.IsZero());
    d = std::nan("");
    EXPECT_EQ(d.GetStatus(), FixPt::kNoNumber);
    d = 1e300;
    EXPECT_EQ(d.DecimalDigitsLeftOfDecPt(), 301);
    EXPECT_EQ(d.GetStatus(), FixPt::kValidNumber);
    EXPECT_EQ(v.SetPlain("12abc"), FixPt::kPartialNumber);
    EXPECT_EQ(v.SetPlain("abc"), FixPt::kNoNumber);
    EXPECT_EQ(v.SetPlain(""), FixPt::kEmptyText);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.SetPlain("1e900"), FixPt::kErrorValue);
    EXPECT_TRUE(v.IsError());
}

TEST(FixPtTest, RoundTruncateFloorCeilingSplit)
{
    struct Case
    {
        const char* in;
        int places;
        const char* rounded;
        const char* truncated;
    };
    const Case cases[] = {
        {"2.5", 0, "3", "2"},
        {"-2.5", 0, "-3", "-2"},
        {"1250", -2, "1300", "1200"},
        {"1249", -2, "1200", "1200"},
        {"-2.7", 0, "-3", "-2"},
        {"0.049999999", 1, "0", "0"},
        {"999999999.5", 0, "1000000000", "999999999"},
        {"0.999999999999999999", 9, "1", "0.999999999"},
        {"123456789", -9, "0", "0"},
        {"523456789", -9, "1000000000", "0"},
    };
    for (const Case& c : cases) {
        FixPt r = N(c.in), t = N(c.in);
        r.Round(c.places);
        t.Truncate(c.places);
        EXPECT_TRUE(r == N(c.rounded)) << c.in << " round " << c.places << " gave " << r.GetPlainText();
        EXPECT_TRUE(t == N(c.truncated)) << c.in << " truncate " << c.places << " gave " << t.GetPlainText();
    }
    FixPt f = N("-2.25"), c = N("-2.25"), g = N("2.25"), h = N("2.25");
    f.Floor(false);
    c.Ceiling(false);
    g.Floor(false);
    h.Ceiling(false);
    EXPECT_TRUE(f == N("-3"));
    EXPECT_TRUE(c == N("-2"));
    EXPECT_TRUE(g == N("2"));
    EXPECT_TRUE(h == N("3"));
    FixPt negSmall = N("-0.5");
    negSmall.Ceiling(false);
    EXPECT_EQ(negSmall.Sign(), 0);
    EXPECT_FALSE(negSmall.IsNegative());
    FixPt whole = N("-12.75"), fraction(16);
    whole.Split(fraction);
    EXPECT_TRUE(whole == N("-12"));
    EXPECT_TRUE(fraction == N("-0.75"));
}

TEST(FixPtTest, FlooredQuotientAndRemainder)
{
    struct Case
    {
        const char* a;
        const char* b;
        const char* div;
        const char* mod;
    };
    const Case cases[] = {
        {"-7", "2", "-4", "1"}, {"7", "-3", "-3", "-2"},  {"-7", "3", "-3", "2"},      {"7", "3", "2", "1"},
        {"-6", "3", "-2", "0"}, {"7.5", "2", "3", "1.5"}, {"-7.5", "-2", "3", "-1.5"},
    };
    for (const Case& c : cases) {
        FixPt d(16), m(16);
        EXPECT_EQ(N(c.a).Div(N(c.b), d), 0u);
        EXPECT_EQ(N(c.a).Mod(N(c.b), m), 0u);
        EXPECT_TRUE(d == N(c.div)) << c.a << " div " << c.b << " gave " << d.GetPlainText();
        EXPECT_TRUE(m == N(c.mod)) << c.a << " mod " << c.b << " gave " << m.GetPlainText();
    }
    // A quotient just below a whole number floors to the number below it.
    FixPt d(16);
    EXPECT_EQ(N("2.999999999999999999").Div(N("1.000000000000000001"), d), 0u);
    EXPECT_TRUE(d == N("2"));
    FixPt m(16);
    EXPECT_EQ(N("7").Mod(N("0"), m), 0u);
    EXPECT_TRUE(m == N("7"));
    FixPt untouched = N("42");
    EXPECT_EQ(N("7").Mod(FixPt(), untouched), 15u);
    EXPECT_TRUE(untouched == N("42"));
    FixPt q(16);
    EXPECT_EQ(N("7").Div(N("0"), q), 15u);
    EXPECT_TRUE(q.IsError());
}

TEST(FixPtTest, ErrorValueIsContagiousAndLimitsHold)
{
    FixPt r(16);
    N("1").Add(FixPt::kNaN, r);
    EXPECT_TRUE(r.IsError());
    FixPt::kNaN.Multiply(N("2"), r);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(FixPt::kNaN.Divide(N("2"), r), 0u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("1").Divide(N("0"), r), 15u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("1").Divide(FixPt(), r), 15u);
    // 90 integer digits: more than products and quotients take.
    const std::string big = "1" + std::string(9 * 89, '0');
    FixPt huge = N(big.c_str());
    EXPECT_EQ(huge.GetIntUsed(), 90);
    huge.Multiply(N("2"), r);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(huge.Divide(N("2"), r), 14u);
    EXPECT_TRUE(r.IsError());
    // Sums have no such limit.
    huge.Add(huge, r);
    EXPECT_FALSE(r.IsError());
    EXPECT_TRUE(FixPt::kNaN == FixPt::kNaN);
    EXPECT_FALSE(FixPt::kNaN == FixPt::kZero);
    EXPECT_FALSE(FixPt::kNaN < FixPt::kZero);
    EXPECT_FALSE(FixPt::kZero < FixPt::kNaN);
    EXPECT_FALSE(FixPt::kNaN == 0);
}

TEST(FixPtTest, SignsZeroAndComparisons)
{
    FixPt a(16);
    a = 5;
    FixPt r(16);
    N("-5").Add(a, r);
    EXPECT_EQ(r.Sign(), 0);
    EXPECT_FALSE(r.IsNegative());
    EXPECT_TRUE(r == 0);
    EXPECT_TRUE(N("-3") < N("2"));
    EXPECT_TRUE(N("-3") < N("-2"));
    EXPECT_FALSE(N("-2") < N("-3"));
    EXPECT_TRUE(N("0.000000000000000001") < N("0.000000000000000002"));
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(N("-1") < 0);
    EXPECT_TRUE(N("1.5") < 2);
    EXPECT_TRUE(N("1000000000000") == N("1000000000000.000", 30));
    EXPECT_FALSE(FixPt() == 0);
    FixPt x = N("10");
    x -= 12;
    EXPECT_TRUE(x == -2);
    x += 2000000000;
    EXPECT_TRUE(x == 1999999998);
    x.Sub(2000000000u);
    EXPECT_TRUE(x == -2);
    x.Add(3u);
    EXPECT_TRUE(x == 1);
    // In-place addition of a same-signed number keeps the left operand's status.
    FixPt partial(16);
    partial.SetPlain("12abc");
    partial += N("1");
    EXPECT_EQ(partial.GetStatus(), FixPt::kPartialNumber);
    EXPECT_TRUE(partial == 13);
}

TEST(FixPtTest, ResultMayBeAnOperand)
{
    FixPt a = N("1.5");
    a.Add(a, a);
    EXPECT_TRUE(a == N("3"));
    a.Multiply(a, a);
    EXPECT_TRUE(a == N("9"));
    EXPECT_EQ(a.Divide(a, a), 0u);
    EXPECT_TRUE(a == N("1"));
    FixPt b = N("4");
    b.Subtract(b, b);
    EXPECT_TRUE(b == 0);
    FixPt c = N("2.5");
    c *= c;
    EXPECT_TRUE(c == N("6.25"));
    c /= N("2");
    EXPECT_TRUE(c == N("3.125"));
    c %= N("1");
    EXPECT_TRUE(c == N("0.125"));
}

TEST(FixPtTest, PrecisionOfResults)
{
    FixPt a = N("1", 30), b = N("3", 16), r(16);
    a.Add(b, r);
    EXPECT_EQ(r.GetPrecision(), 30);
    a.Multiply(b, r);
    EXPECT_EQ(r.GetPrecision(), 30);
    FixPt q(16);
    a.Divide(b, q);
    EXPECT_EQ(q.GetPrecision(), 16);
    FixPt x = N("1.23456789012345678");
    x.SetPrecision(17);
    EXPECT_EQ(x.GetPlainText(), "1.2345678901234567800");
    FixPt exact = N("0.123456789123456789", 30);
    exact.SetPrecisionExact(16);
    EXPECT_EQ(exact.GetFractUsed(), 2);
    EXPECT_EQ(exact.GetFractCapacity(), 3);
    EXPECT_TRUE(exact == N("0.1234567891234568"));
    FixPt big(100);
    big.SetExtraPrecision(5);
    EXPECT_EQ(big.GetTotalPlaces(), 105);
    EXPECT_EQ(big.RemoveExtraPrecision(), 5);
    EXPECT_EQ(big.GetTotalPlaces(), 100);
}

TEST(FixPtTest, DecimalShiftsAndDigits)
{
    FixPt v = N("123.456");
    v.Mult10(4);
    EXPECT_TRUE(v == N("1234560"));
    v.Div10(10);
    EXPECT_TRUE(v == N("0.000123456"));
    v.Div10(-3);
    EXPECT_TRUE(v == N("0.000123456"));
    FixPt cut = N("0.000000000000000009");
    cut.SetPrecision(16);
    cut.Div10(1);
    EXPECT_TRUE(cut.IsZero());
    EXPECT_EQ(N("123.456").GetDecimalDigit(2), 1u);
    EXPECT_EQ(N("123.456").GetDecimalDigit(-3), 6u);
    EXPECT_EQ(N("1234567890.5").GetDigit(1), 1u);
    EXPECT_EQ(N("1234567890.5").GetDigit(0), 234567890u);
    EXPECT_EQ(N("1234567890.5").GetDigit(-1), 500000000u);
    EXPECT_EQ(N("123.4500").DecimalDigitsLeftOfDecPt(), 3);
    EXPECT_EQ(N("123.4500").DecimalDigitsRightOfDecPt(), 2);
    EXPECT_EQ(N("0.0045").FirstDecimalDigitRightOfDecPt(), 3);
    EXPECT_EQ(N("0").DecimalDigitsLeftOfDecPt(), 0);
}

TEST(FixPtTest, ConversionsOut)
{
    EXPECT_EQ(N("12.9").AsLongLong(), 12);
    EXPECT_EQ(N("-12.9").AsLongLong(), -12);
    EXPECT_EQ(N("9223372036854775807").AsLongLong(), std::numeric_limits<long long>::max());
    EXPECT_EQ(N("99999999999999999999999").AsLongLong(), std::numeric_limits<long long>::max());
    EXPECT_EQ(N("-99999999999999999999999").AsLongLong(), std::numeric_limits<long long>::min());
    EXPECT_DOUBLE_EQ(N("-1234.5").AsFloat(), -1234.5);
    EXPECT_DOUBLE_EQ(N("0.1").AsFloat(), 0.1);
    EXPECT_DOUBLE_EQ(N("1e30").AsFloat(), 1e30);
    EXPECT_EQ(FixPt::kNaN.AsFloat(), 0.0);
    FixPt v(16);
    v = -1234567890123456789ll;
    EXPECT_EQ(v.AsLongLong(), -1234567890123456789ll);
    v = std::numeric_limits<unsigned long long>::max();
    EXPECT_TRUE(v == N("18446744073709551615"));
}

TEST(FixPtTest, ScientificShape)
{
    EXPECT_TRUE(N("1000000000").ShouldUseScientific());
    EXPECT_TRUE(N("12000000000").ShouldUseScientific());
    EXPECT_FALSE(N("1234567890").ShouldUseScientific());
    EXPECT_FALSE(N("0.000000001").ShouldUseScientific());
    EXPECT_TRUE(N("0.0000000001").ShouldUseScientific());
    EXPECT_FALSE(N("0").ShouldUseScientific());
    FixPt v = N("12000000000");
    int e = 0;
    v.ConvertToScientific(e);
    EXPECT_EQ(e, 10);
    EXPECT_TRUE(v == N("1.2"));
    FixPt s = N("0.00000000012");
    s.ConvertToScientific(e);
    EXPECT_EQ(e, -10);
    EXPECT_TRUE(s == N("1.2"));
}

TEST(FixPtTest, StoredFormGoldenBytes)
{
    EXPECT_EQ(Hex(Stored(N("-12.5"))), "02 FF FF 00 10 00 00 00 0C 1D CD 65 00 00 00 00 00");
    EXPECT_EQ(Hex(Stored(FixPt())), "00");
    EXPECT_EQ(Hex(Stored(FixPt::kNaN)), "01");
    EXPECT_EQ(Hex(Stored(N("1000000000.000000001"))),
              "02 00 02 00 10 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00");
    // Three items in a row, each read back and skipped exactly.
    const std::string bytes =
        Stored(N("-12.5")) + Stored(FixPt()) + Stored(FixPt::kNaN) + Stored(N("7", 400));
    {
        Reader r(bytes);
        FixPt a, b, c, d;
        a.ReadAsPolish(r.stream);
        b.ReadAsPolish(r.stream);
        c.ReadAsPolish(r.stream);
        d.ReadAsPolish(r.stream);
        EXPECT_TRUE(a == N("-12.5"));
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_TRUE(c.IsError());
        EXPECT_TRUE(d == N("7"));
        EXPECT_EQ(d.GetPrecision(), 400);
        EXPECT_FALSE(r.stream.StreamFailed());
    }
    {
        Reader r(bytes);
        for (int i = 0; i < 3; ++i)
            FixPt::SkipAsPolish(r.stream);
        FixPt d;
        d.ReadAsPolish(r.stream);
        EXPECT_TRUE(d == N("7"));
    }
}

TEST(FixPtTest, StoredFormRoundTripsAtEveryPrecision)
{
    for (int p : {16, 17, 25, 50, 400, 798, 800}) {
        FixPt v(p);
        v.SetPlain("-98765432109876543210987654321.01234567890123456789");
        v.SetPrecision(p);
        FixPt third(p);
        N("1").Divide(N("3"), third);
        FixPt sum(p);
        v.Add(third, sum);
        Reader r(Stored(sum));
        FixPt back;
        back.ReadAsPolish(r.stream);
        EXPECT_TRUE(back == sum) << p;
        EXPECT_EQ(back.GetPrecision(), p);
        EXPECT_EQ(back.GetPlainText(), sum.GetPlainText());
    }
}

TEST(FixPtTest, CorruptStoredFormGivesTheErrorValue)
{
    const std::string good = Stored(N("-12.5"));
    for (size_t cut = 1; cut < good.size(); ++cut) {
        Reader r(good.substr(0, cut));
        FixPt v;
        v.ReadAsPolish(r.stream);
        EXPECT_TRUE(v.IsError()) << cut;
        EXPECT_TRUE(r.stream.StreamFailed()) << cut;
    }
    // A digit of 10^9 or more is not a digit.
    Reader bad(Unhex("02 00 01 00 10 3B 9A CA 00 00 00 00 00 00 00 00 00"));
    FixPt v;
    v.ReadAsPolish(bad.stream);
    EXPECT_TRUE(v.IsError());
    // An out-of-range precision is clamped, and as many digits as that precision needs read.
    Reader wide(Unhex("02 00 01 7F FF 00 00 00 05") + std::string(4 * 90, '\0'));
    FixPt w;
    w.ReadAsPolish(wide.stream);
    EXPECT_TRUE(w == N("5"));
    EXPECT_EQ(w.GetPrecision(), 800);
}

TEST(FixPtTest, StoredDigitCountsAreNotTrustedAhead)
{
    // Counts of 32,767 and -32,768 integer digits with only a few behind them: the error value.
    for (const char* head : {"02 7F FF 00 10", "02 80 00 00 10"}) {
        Reader r(Unhex(head) + std::string(4 * 5, '\0'));
        FixPt v;
        v.ReadAsPolish(r.stream);
        EXPECT_TRUE(v.IsError()) << head;
        EXPECT_TRUE(r.stream.StreamFailed()) << head;
    }
    // A long integer part that is really there reads back whole, with what follows intact.
    std::string digits = Unhex("02 01 2C 00 10");
    for (int i = 0; i < 300; ++i)
        digits += Unhex(i == 0 ? "00 00 00 07" : "00 00 00 00");
    digits += std::string(4 * 2, '\0') + Unhex("01");
    Reader r(digits);
    FixPt v;
    v.ReadAsPolish(r.stream);
    EXPECT_FALSE(r.stream.StreamFailed());
    EXPECT_EQ(v.GetIntUsed(), 300);
    EXPECT_EQ(v.DecimalDigitsLeftOfDecPt(), 1 + 9 * 299);
    FixPt after;
    after.ReadAsPolish(r.stream);
    EXPECT_TRUE(after.IsError());
    EXPECT_FALSE(r.stream.StreamFailed());
}

TEST(FixPtTest, ExpAndLogarithmSpecialCases)
{
    FixPt r(16);
    EXPECT_EQ(N("0").Exp(r), 0u);
    EXPECT_EQ(r.GetPlainText(), "1.000000000000000000");
    EXPECT_EQ(N("1").Exp(r), 0u);
    EXPECT_EQ(r.GetPlainText(), "2.718281828459045235");
    EXPECT_EQ(Shown(r), "2.7182818284590452");
    EXPECT_EQ(N("-5000").Exp(r), 0u);
    EXPECT_TRUE(r.IsZero());
    EXPECT_FALSE(r.IsError());
    EXPECT_EQ(N("5000.5").Exp(r), 14u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(FixPt::kNaN.Exp(r), 0u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("1").Ln(r), 0u);
    EXPECT_TRUE(r.IsZero());
    EXPECT_EQ(N("10").Ln(r), 0u);
    EXPECT_EQ(Shown(r), "2.3025850929940457");
    EXPECT_EQ(N("0").Ln(r), 14u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("-1").Ln(r), 14u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("-1").Log(r), 14u);
    EXPECT_EQ(N("1000").Log(r), 0u);
    EXPECT_EQ(Shown(r), "3.0000000000000000");
    EXPECT_EQ(N("8").Lg(r), 0u);
    EXPECT_EQ(Shown(r), "3.0000000000000000");
    // The result operand may be the argument.
    FixPt x = N("2");
    EXPECT_EQ(x.Exp(x), 0u);
    EXPECT_EQ(Shown(x), "7.3890560989306502");
}

TEST(FixPtTest, PowerSpecialCases)
{
    struct Case
    {
        const char* x;
        const char* y;
        unsigned code;
        const char* shown; // at precision 16 without guard places; "?" for the error value
    };
    const Case cases[] = {
        {"2", "10", 0, "1024.0000000000000000"},
        {"2", "-2", 0, "0.2500000000000000"},
        {"4", "0.5", 0, "2.0000000000000000"},
        {"0", "0", 0, "1.0000000000000000"},
        {"5", "0", 0, "1.0000000000000000"},
        {"0", "0.5", 0, "0.0000000000000000"},
        {"-2", "3", 0, "-8.0000000000000000"},
        {"-8", "0.3333333333333333", 14, "?"},
        {"0", "-1", 15, "0.0000000000000000"},
        {"10", "406", 14, "?"},
        {"10", "-406", 0, "0.0000000000000000"},
        {"0.001", "-200", 14, "?"},
        {"0.5", "-50", 0, "1125899906842624.0000000000000000"},
    };
    for (const Case& c : cases) {
        FixPt r(16);
        EXPECT_EQ(N(c.x).Power(N(c.y), r), c.code) << c.x << "^" << c.y;
        EXPECT_EQ(Shown(r), c.shown) << c.x << "^" << c.y;
    }
    const std::string big = "1" + std::string(9 * 45, '0');
    FixPt r(16);
    EXPECT_EQ(N(big.c_str()).Power(N("1"), r), 14u);
    // A small base under a negative exponent keeps all its digits.
    EXPECT_EQ(N("0.001").Power(N("-100"), r), 0u);
    EXPECT_TRUE(r == N("1e300"));
    EXPECT_EQ(N("0.3").Power(N("-30"), r), 0u);
    EXPECT_EQ(r.GetPlainText(), "4856935749618861.137906242664974575");
}

TEST(FixPtTest, FallingFactorialAndFinance)
{
    FixPt r(16);
    EXPECT_EQ(N("5").FallFact(N("2"), r), 0u);
    EXPECT_TRUE(r == 20);
    EXPECT_EQ(N("5").FallFact(N("0"), r), 0u);
    EXPECT_TRUE(r == 1);
    EXPECT_EQ(N("5").FallFact(N("6"), r), 14u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("5.5").FallFact(N("2"), r), 14u);
    EXPECT_EQ(N("-5").FallFact(N("2"), r), 14u);
    EXPECT_EQ(N("1000000000000").FallFact(N("40"), r), 14u);
    EXPECT_EQ(N("1000000000000").FallFact(N("3"), r), 0u);
    EXPECT_TRUE(r == N("999999999997000000000002000000000000"));
    EXPECT_EQ(N("1000").Pmt(N("0"), N("4"), r), 0u);
    EXPECT_TRUE(r == 250);
    EXPECT_EQ(N("100").Fv(N("0"), N("12"), r), 0u);
    EXPECT_TRUE(r == 1200);
    EXPECT_EQ(N("100").Fv(FixPt(), N("12"), r), 0u);
    EXPECT_TRUE(r == 1200);
    EXPECT_EQ(N("0").FmAnnuity(N("7.5"), r), 0u);
    EXPECT_TRUE(r == N("7.5"));
    EXPECT_EQ(N("100").Pmt(N("0"), N("0"), r), 15u);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(N("100").Pv(FixPt::kNaN, N("3"), r), 0u);
    EXPECT_TRUE(r.IsError());
}

TEST(FixPtTest, PiAndTrigonometry)
{
    FixPt pi(16);
    FixPt::Pi(pi);
    EXPECT_EQ(pi.GetPlainText(), "3.141592653589793238");
    EXPECT_EQ(N("1000").Mod2Pi(), 1000.0);
    EXPECT_EQ(N("-1000").Mod2Pi(), -1000.0);
    FixPt twoPi(40);
    FixPt::Pi(twoPi);
    FixPt scaled(40), expected(40);
    twoPi.Multiply(318u, scaled);
    N("1001").Subtract(scaled, expected);
    EXPECT_NEAR(N("1001").Mod2Pi(), expected.AsFloat(), 1e-13);
    EXPECT_NEAR(N("-1001").Mod2Pi(), 2 * M_PI - expected.AsFloat(), 1e-12);
    EXPECT_NEAR(N("0.5").Sin(), std::sin(0.5), 1e-15);
    EXPECT_NEAR(N("1").ATan2(N("1")), M_PI / 4, 1e-15);
}

TEST(FixPtTest, QuotientAndRemainderRebuildTheDividend)
{
    // a = floor(a / b) * b + (a mod b), exactly, with 0 <= |remainder| < |b| and the sign of b.
    std::mt19937 rng(7);
    auto random = [&](int digits, int places) {
        std::string s = rng() % 2 ? "-" : "";
        for (int i = 0; i < digits; ++i)
            s.push_back(static_cast<char>('0' + rng() % 10));
        s += ".";
        for (int i = 0; i < places; ++i)
            s.push_back(static_cast<char>('0' + rng() % 10));
        return s;
    };
    for (int i = 0; i < 300; ++i) {
        const int p = i % 3 == 0 ? 16 : (i % 3 == 1 ? 60 : 300);
        FixPt a(p), b(p);
        a.SetPlain(random(1 + static_cast<int>(rng() % 60), static_cast<int>(rng() % (p + 2))));
        b.SetPlain(random(1 + static_cast<int>(rng() % 30), static_cast<int>(rng() % (p + 2))));
        a.SetPrecision(p);
        b.SetPrecision(p);
        if (b.IsZero()) continue;
        FixPt q(p), m(p), back(p), sum(p);
        ASSERT_EQ(a.Div(b, q), 0u);
        ASSERT_EQ(a.Mod(b, m), 0u);
        EXPECT_TRUE(q.IsWholeNumber());
        q.Multiply(b, back);
        back.Add(m, sum);
        EXPECT_TRUE(sum == a) << a.GetPlainText() << " / " << b.GetPlainText();
        FixPt absM(m), absB(b);
        if (absM.IsNegative()) absM.Negate();
        if (absB.IsNegative()) absB.Negate();
        EXPECT_TRUE(absM < absB);
        EXPECT_TRUE(m.IsZero() || m.IsNegative() == b.IsNegative());
    }
}

TEST(FixPtTest, MagnitudeHelpers)
{
    FixPt a = N("-5.25");
    a.AddMagnitude(N("1.5"));
    EXPECT_TRUE(a == N("-6.75"));
    a.SubMagnitude(N("10"));
    EXPECT_TRUE(a == N("-3.25"));
    FixPt c = N("999999999.999999999");
    c.Carry(-1, 1);
    EXPECT_TRUE(c == N("1000000000"));
    c.Borrow(0, 1);
    EXPECT_TRUE(c == N("999999999"));
    FixPt d(16);
    d.SetDigit(3, 7);
    EXPECT_EQ(d.GetIntUsed(), 4);
    EXPECT_EQ(d.DecimalDigitsLeftOfDecPt(), 28);
    d.SetDigit(-5, 1); // beyond the fraction digits in use: ignored
    EXPECT_EQ(d.GetDigit(-5), 0u);
    FixPt t(16);
    N("1").DivideTo(4u, 0, t);
    EXPECT_TRUE(t == N("0.25"));
    N("1").DivideTo(4u, -1, t);
    EXPECT_TRUE(t == N("0.00000000025"));
}

TEST(FixPtTest, RandomStoredBytesNeverGiveAMalformedNumber)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(1 + rng() % 64, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        if (i % 2 == 0) bytes[0] = 2;
        if (i % 4 == 0 && bytes.size() > 4) {
            bytes[1] = 0;
            bytes[3] = 0; // small counts, so many reads are complete
        }
        Reader r(bytes);
        FixPt v;
        v.ReadAsPolish(r.stream);
        if (v.IsError() || v.IsEmpty()) continue;
        // Whatever was read is a proper number: it survives its own stored form unchanged.
        Reader again(Stored(v));
        FixPt w;
        w.ReadAsPolish(again.stream);
        EXPECT_TRUE(w == v);
        EXPECT_FALSE(w.IsError());
        for (int k = -v.GetFractUsed(); k < v.GetIntUsed(); ++k)
            EXPECT_LT(v.GetDigit(k), FixPt::kBase);
    }
}

// Sums and differences of operands with the same places take a flat path; the in-place
// operators still take the digit-by-digit one, so the two must agree on every digit and sign,
// whatever the lengths, signs, carries and borrows, and when the result is an operand.
TEST(FixPtTest, SamePlacesSumsMatchTheGeneralPath)
{
    std::mt19937 rng(7);
    const auto operand = [&](int precision) {
        std::string s = (rng() % 2) != 0 ? "-" : "";
        const int intDigits = static_cast<int>(rng() % 40);
        for (int i = 0; i < intDigits; ++i)
            s.push_back(static_cast<char>('0' + (rng() % 3 == 0 ? 9 : rng() % 10)));
        if (intDigits == 0) s.push_back('0');
        s.push_back('.');
        const int places = static_cast<int>(rng() % static_cast<unsigned>(precision + 3));
        for (int i = 0; i < places; ++i)
            s.push_back(static_cast<char>('0' + (rng() % 3 == 0 ? 9 : rng() % 10)));
        FixPt v(precision);
        v.SetPlain(s);
        v.SetPrecision(precision);
        return v;
    };
    for (int precision : {16, 17, 25, 50, 100, 800}) {
        for (int round = 0; round < 200; ++round) {
            const FixPt a = operand(precision);
            const FixPt b = round % 5 == 0 ? a : operand(precision);
            FixPt sum(16), expectedSum(a);
            a.Add(b, sum);
            expectedSum += b;
            EXPECT_EQ(sum.GetPlainText(), expectedSum.GetPlainText()) << a.GetPlainText() << " + " << b.GetPlainText();
            EXPECT_EQ(sum.GetPrecision(), precision);
            FixPt difference(16), expectedDifference(a);
            a.Subtract(b, difference);
            expectedDifference -= b;
            EXPECT_EQ(difference.GetPlainText(), expectedDifference.GetPlainText())
                << a.GetPlainText() << " - " << b.GetPlainText();
            EXPECT_EQ(difference.IsNegative(), expectedDifference.IsNegative());
            FixPt inPlace(a);
            inPlace.Subtract(b, inPlace);
            EXPECT_EQ(inPlace.GetPlainText(), expectedDifference.GetPlainText());
            FixPt second(b);
            a.Add(second, second);
            EXPECT_EQ(second.GetPlainText(), expectedSum.GetPlainText());
        }
    }
}

// Products of small operands take a path over the inline digits; an operand with more fraction
// digits in use (zeros, so the same value) sends the same product through the general path, and
// the two must agree.
TEST(FixPtTest, InlineProductsMatchTheGeneralPath)
{
    std::mt19937 rng(11);
    const auto operand = [&](int precision) {
        std::string s = (rng() % 2) != 0 ? "-" : "";
        const int intDigits = static_cast<int>(rng() % 19);
        for (int i = 0; i < intDigits; ++i)
            s.push_back(static_cast<char>('0' + (rng() % 3 == 0 ? 9 : rng() % 10)));
        if (intDigits == 0) s.push_back('0');
        s.push_back('.');
        const int places = static_cast<int>(rng() % static_cast<unsigned>(precision + 3));
        for (int i = 0; i < places; ++i)
            s.push_back(static_cast<char>('0' + (rng() % 3 == 0 ? 9 : rng() % 10)));
        FixPt v(precision);
        v.SetPlain(s);
        v.SetPrecision(precision);
        return v;
    };
    for (int precision : {16, 20, 25}) {
        for (int round = 0; round < 300; ++round) {
            const FixPt a = operand(precision);
            const FixPt b = round % 7 == 0 ? a : operand(precision);
            FixPt inlineResult(16);
            a.Multiply(b, inlineResult);
            FixPt wide(a);
            wide.SetFractUsed(6);
            FixPt general(16);
            wide.Multiply(b, general);
            EXPECT_EQ(inlineResult.GetPlainText(), general.GetPlainText())
                << a.GetPlainText() << " * " << b.GetPlainText();
            EXPECT_EQ(inlineResult.IsNegative(), general.IsNegative());
        }
    }
}
