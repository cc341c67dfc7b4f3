#include "Vireo/Support/Coordinate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

TEST(CoordinateTest, RoundingHalfAwayFromZero)
{
    struct Case
    {
        double value;
        int asInt;
    } cases[] = {
        {2.5, 3},         {-2.5, -3},
        {2.4999, 2},      {-2.4999, -2},
        {0.5, 1},         {-0.5, -1},
        {0.0, 0},         {1e12, INT_MAX},
        {-1e12, INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Coord(c.value).AsInt(), c.asInt) << c.value;

    Coord c(-0.4);
    c.RoundToInt();
    EXPECT_EQ(static_cast<double>(c), 0.0);
    EXPECT_TRUE(std::signbit(static_cast<double>(c)));
    Coord d(7.5);
    EXPECT_EQ(static_cast<double>(d.RoundToInt()), 8.0);
}

TEST(CoordinateTest, Constants)
{
    EXPECT_EQ(static_cast<double>(Coord::kPointsPerCM), 28.346456692913385);
    EXPECT_EQ(static_cast<double>(Coord::kPi), M_PI);
    EXPECT_EQ(static_cast<double>(Coord::kTwoPi), 2 * M_PI);
    EXPECT_EQ(static_cast<double>(Coord::kHalfPi), M_PI_2);
    EXPECT_EQ(static_cast<double>(Coord::kQuarterPi), M_PI_4);
    EXPECT_EQ(static_cast<double>(Coord::kThreeHalvesPi), 3 * M_PI / 2);
    EXPECT_EQ(static_cast<double>(Coord::kSquareRootOfTwo), std::sqrt(2.0));
    EXPECT_EQ(static_cast<double>(Coord::kMaximum), 32768.0);
    EXPECT_EQ(CoordRect::kMax, CoordRect(0, 0, 32768, 32768));
    EXPECT_EQ(CoordRect::kUnit.Right(), 1.0);
    EXPECT_EQ(CoordPoint::kNegativeOne, CoordPoint(-1, -1));
    EXPECT_EQ(Coord3x3Matrix::kIdentity, Coord3x3Matrix(1, 0, 0, 0, 1, 0));
}

TEST(CoordinateTest, ArithmeticIsThatOfDouble)
{
    Coord a = 1.5;
    Coord b = 2;
    EXPECT_EQ(a + b, 3.5);
    EXPECT_TRUE(a < b);
    a += 0.25;
    a *= 2;
    EXPECT_EQ(static_cast<double>(a), 3.5);
    EXPECT_EQ(static_cast<double>(-a), -3.5);
}

TEST(CoordinateTest, AffineTransforms)
{
    const CoordPoint p(3, 4);
    EXPECT_EQ(Coord3x3Matrix::CreateAffineTranslation(CoordPoint(10, 20)).Apply(p), CoordPoint(13, 24));
    EXPECT_EQ(Coord3x3Matrix::CreateAffineScale(CoordPoint(2, 3)).Apply(p), CoordPoint(6, 12));
    EXPECT_EQ(Coord3x3Matrix::CreateAffineScale(Coord(2)).Apply(p), CoordPoint(6, 8));

    CoordPoint r = Coord3x3Matrix::CreateAffineRotation(Coord::kHalfPi).Apply(CoordPoint(1, 0));
    EXPECT_NEAR(r.h, 0.0, 1e-12);
    EXPECT_NEAR(r.v, 1.0, 1e-12);
    CoordPoint about =
        Coord3x3Matrix::CreateAffineRotationAboutPoint(Coord::kPi, CoordPoint(1, 1)).Apply(CoordPoint(2, 1));
    EXPECT_NEAR(about.h, 0.0, 1e-12);
    EXPECT_NEAR(about.v, 1.0, 1e-12);

    // b is applied first, then a.
    Coord3x3Matrix a = Coord3x3Matrix::CreateAffineTranslation(CoordPoint(1, 0));
    Coord3x3Matrix b = Coord3x3Matrix::CreateAffineScale(Coord(2));
    EXPECT_EQ((a * b).Apply(p), CoordPoint(7, 8));
    EXPECT_NE(a * b, b * a);

    Coord3x3Matrix m(2, 1, 5, -1, 3, 7);
    Coord3x3Matrix product = m * m.Inverse();
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(product.m[i], Coord3x3Matrix::kIdentity.m[i], 1e-12);
    EXPECT_EQ(Coord3x3Matrix(1, 2, 0, 2, 4, 0).Inverse(), Coord3x3Matrix::kZero);

    Coord3x3Matrix t = Coord3x3Matrix::kIdentity;
    t.setAffineTranslation(CoordPoint(5, 6));
    EXPECT_EQ(t.m[2], 5.0);
    EXPECT_EQ(t.m[5], 6.0);
}

TEST(CoordinateTest, StoredAsNearestFloat)
{
    StringSwapStream s;
    s.Put(Coord(0.1));
    s.Put(Coord(1.5));
    Coord a, b;
    s.Get(a);
    s.Get(b);
    EXPECT_EQ(static_cast<double>(a), 0.100000001490116119384765625);
    EXPECT_EQ(static_cast<double>(b), 1.5);
}
