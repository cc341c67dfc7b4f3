// Coord: the scalar of every geometric quantity (positions, sizes, indents, tab stops, page
// sizes), in typographic points, and the small aggregates built from it. In memory a
// coordinate is a double; every stored form writes it as a 32-bit float (see SwapStream.h).
//
// Thread-safety: plain values; the constants are immutable and safe to read from any thread.
#pragma once

namespace Vireo {

class Coord
{
public:
    constexpr Coord() noexcept = default;
    constexpr Coord(double value) noexcept : fValue(value) {}
    constexpr operator double() const noexcept { return fValue; }

    constexpr Coord& operator+=(double d) noexcept
    {
        fValue += d;
        return *this;
    }
    constexpr Coord& operator-=(double d) noexcept
    {
        fValue -= d;
        return *this;
    }
    constexpr Coord& operator*=(double d) noexcept
    {
        fValue *= d;
        return *this;
    }
    constexpr Coord& operator/=(double d) noexcept
    {
        fValue /= d;
        return *this;
    }
    constexpr Coord operator-() const noexcept { return Coord(-fValue); }

    // Rounded half away from zero.
    int AsInt() const noexcept;
    // Replaces the value by its rounding half away from zero (so -0.4 becomes -0).
    Coord& RoundToInt() noexcept;

    static const Coord kNegativeOne;
    static const Coord kZero;
    static const Coord kOneHalf;
    static const Coord kOneQuarter;
    static const Coord kOne;
    static const Coord kTwo;
    static const Coord kOneHundred;
    static const Coord kMaximum;
    static const Coord kPi;
    static const Coord kTwoPi;
    static const Coord kQuarterPi;
    static const Coord kHalfPi;
    static const Coord kThreeHalvesPi;
    static const Coord kSquareRootOfTwo;
    static const Coord kPointsPerInch;
    static const Coord kPointsPerCM;

private:
    double fValue = 0.0;
};

inline constexpr Coord Coord::kNegativeOne{-1.0};
inline constexpr Coord Coord::kZero{0.0};
inline constexpr Coord Coord::kOneHalf{0.5};
inline constexpr Coord Coord::kOneQuarter{0.25};
inline constexpr Coord Coord::kOne{1.0};
inline constexpr Coord Coord::kTwo{2.0};
inline constexpr Coord Coord::kOneHundred{100.0};
inline constexpr Coord Coord::kMaximum{32768.0};
inline constexpr Coord Coord::kPi{3.141592653589793};
inline constexpr Coord Coord::kTwoPi{6.283185307179586};
inline constexpr Coord Coord::kQuarterPi{0.7853981633974483};
inline constexpr Coord Coord::kHalfPi{1.5707963267948966};
inline constexpr Coord Coord::kThreeHalvesPi{4.71238898038469};
inline constexpr Coord Coord::kSquareRootOfTwo{1.4142135623730951};
inline constexpr Coord Coord::kPointsPerInch{72.0};
inline constexpr Coord Coord::kPointsPerCM{72.0 / 2.54};

struct CoordPoint
{
    Coord h;
    Coord v;

    constexpr CoordPoint() noexcept = default;
    constexpr CoordPoint(Coord horizontal, Coord vertical) noexcept : h(horizontal), v(vertical) {}

    constexpr bool operator==(const CoordPoint& o) const noexcept { return h == o.h && v == o.v; }
    constexpr CoordPoint operator+(const CoordPoint& o) const noexcept { return {h + o.h, v + o.v}; }
    constexpr CoordPoint operator-(const CoordPoint& o) const noexcept { return {h - o.h, v - o.v}; }

    static const CoordPoint kZero;
    static const CoordPoint kNegativeOne;
};

inline constexpr CoordPoint CoordPoint::kZero{0.0, 0.0};
inline constexpr CoordPoint CoordPoint::kNegativeOne{-1.0, -1.0};

struct CoordSize
{
    Coord width;
    Coord height;

    constexpr CoordSize() noexcept = default;
    constexpr CoordSize(Coord w, Coord ht) noexcept : width(w), height(ht) {}

    constexpr bool operator==(const CoordSize& o) const noexcept
    {
        return width == o.width && height == o.height;
    }

    static const CoordSize kZero;
};

inline constexpr CoordSize CoordSize::kZero{0.0, 0.0};

// The rectangle spans from origin to origin + size on each axis.
struct CoordRect
{
    CoordPoint origin;
    CoordSize size;

    constexpr CoordRect() noexcept = default;
    constexpr CoordRect(Coord h, Coord v, Coord width, Coord height) noexcept
        : origin(h, v), size(width, height)
    {
    }
    constexpr CoordRect(const CoordPoint& o, const CoordSize& s) noexcept : origin(o), size(s) {}

    constexpr bool operator==(const CoordRect& o) const noexcept
    {
        return origin == o.origin && size == o.size;
    }

    constexpr Coord Left() const noexcept { return origin.h; }
    constexpr Coord Top() const noexcept { return origin.v; }
    constexpr Coord Right() const noexcept { return origin.h + size.width; }
    constexpr Coord Bottom() const noexcept { return origin.v + size.height; }
    constexpr bool IsEmpty() const noexcept { return !(size.width > 0.0) || !(size.height > 0.0); }
    // Points on the right and bottom edges are outside, so adjacent rectangles do not share one.
    constexpr bool Contains(const CoordPoint& p) const noexcept
    {
        return p.h >= Left() && p.h < Right() && p.v >= Top() && p.v < Bottom();
    }

    static const CoordRect kZero;
    static const CoordRect kUnit;
    static const CoordRect kMax;
};

inline constexpr CoordRect CoordRect::kZero{0.0, 0.0, 0.0, 0.0};
inline constexpr CoordRect CoordRect::kUnit{0.0, 0.0, 1.0, 1.0};
inline constexpr CoordRect CoordRect::kMax{0.0, 0.0, 32768.0, 32768.0};

struct Coord3DVector
{
    Coord x;
    Coord y;
    Coord z;

    constexpr Coord3DVector() noexcept = default;
    constexpr Coord3DVector(Coord a, Coord b, Coord c) noexcept : x(a), y(b), z(c) {}

    constexpr bool operator==(const Coord3DVector& o) const noexcept
    {
        return x == o.x && y == o.y && z == o.z;
    }

    static const Coord3DVector kZero;
};

inline constexpr Coord3DVector Coord3DVector::kZero{0.0, 0.0, 0.0};

// An affine transform: the first two rows of a 3 x 3 matrix (the third is 0, 0, 1).
// (x, y) maps to (m0*x + m1*y + m2, m3*x + m4*y + m5). Angles are in radians, counter-
// clockwise for a y axis pointing up; a * b applies b first, then a.
class Coord3x3Matrix
{
public:
    double m[6] = {0, 0, 0, 0, 0, 0};

    constexpr Coord3x3Matrix() noexcept = default;
    constexpr Coord3x3Matrix(double m0, double m1, double m2, double m3, double m4, double m5) noexcept
        : m{m0, m1, m2, m3, m4, m5}
    {
    }

    static Coord3x3Matrix CreateAffineScale(const CoordPoint& scale);
    static Coord3x3Matrix CreateAffineScale(const Coord& scale);
    static Coord3x3Matrix CreateAffineRotation(const Coord& radians);
    static Coord3x3Matrix CreateAffineRotationAboutPoint(const Coord& radians, const CoordPoint& center);
    static Coord3x3Matrix CreateAffineTranslation(const CoordPoint& offset);
    void setAffineTranslation(const CoordPoint& offset);

    CoordPoint Apply(const CoordPoint& p) const noexcept;
    // The inverse transform; a singular matrix gives kZero.
    Coord3x3Matrix Inverse() const;

    Coord3x3Matrix operator*(const Coord3x3Matrix& other) const;
    bool operator==(const Coord3x3Matrix& other) const noexcept;
    bool operator!=(const Coord3x3Matrix& other) const noexcept { return !(*this == other); }

    static const Coord3x3Matrix kZero;
    static const Coord3x3Matrix kIdentity;
};

inline constexpr Coord3x3Matrix Coord3x3Matrix::kZero{0, 0, 0, 0, 0, 0};
inline constexpr Coord3x3Matrix Coord3x3Matrix::kIdentity{1, 0, 0, 0, 1, 0};

} // namespace Vireo
