#include "Vireo/Support/Coordinate.h"

#include <climits>
#include <cmath>

namespace Vireo {

int Coord::AsInt() const noexcept
{
    // std::round rounds half away from zero; clamp so that a huge or NaN value cannot make
    // the conversion undefined.
    double r = std::round(fValue);
    if (std::isnan(r)) return 0;
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

Coord& Coord::RoundToInt() noexcept
{
    fValue = std::round(fValue);
    return *this;
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineScale(const CoordPoint& scale)
{
    return Coord3x3Matrix(scale.h, 0, 0, 0, scale.v, 0);
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineScale(const Coord& scale)
{
    return Coord3x3Matrix(scale, 0, 0, 0, scale, 0);
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineRotation(const Coord& radians)
{
    double c = std::cos(radians);
    double s = std::sin(radians);
    return Coord3x3Matrix(c, -s, 0, s, c, 0);
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineRotationAboutPoint(const Coord& radians, const CoordPoint& center)
{
    Coord3x3Matrix toOrigin = CreateAffineTranslation(CoordPoint(-center.h, -center.v));
    Coord3x3Matrix back = CreateAffineTranslation(center);
    return back * CreateAffineRotation(radians) * toOrigin;
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineTranslation(const CoordPoint& offset)
{
    return Coord3x3Matrix(1, 0, offset.h, 0, 1, offset.v);
}

void Coord3x3Matrix::setAffineTranslation(const CoordPoint& offset)
{
    m[2] = offset.h;
    m[5] = offset.v;
}

CoordPoint Coord3x3Matrix::Apply(const CoordPoint& p) const noexcept
{
    return CoordPoint(m[0] * p.h + m[1] * p.v + m[2], m[3] * p.h + m[4] * p.v + m[5]);
}

Coord3x3Matrix Coord3x3Matrix::Inverse() const
{
    double det = m[0] * m[4] - m[1] * m[3];
    if (det == 0.0 || !std::isfinite(det)) return kZero;
    double a = m[4] / det;
    double b = -m[1] / det;
    double d = -m[3] / det;
    double e = m[0] / det;
    return Coord3x3Matrix(a, b, -(a * m[2] + b * m[5]), d, e, -(d * m[2] + e * m[5]));
}

Coord3x3Matrix Coord3x3Matrix::operator*(const Coord3x3Matrix& o) const
{
    // Rows of this times columns of o, with the implicit third row 0, 0, 1.
    return Coord3x3Matrix(m[0] * o.m[0] + m[1] * o.m[3], m[0] * o.m[1] + m[1] * o.m[4],
                          m[0] * o.m[2] + m[1] * o.m[5] + m[2], m[3] * o.m[0] + m[4] * o.m[3],
                          m[3] * o.m[1] + m[4] * o.m[4], m[3] * o.m[2] + m[4] * o.m[5] + m[5]);
}

bool Coord3x3Matrix::operator==(const Coord3x3Matrix& o) const noexcept
{
    for (int i = 0; i < 6; ++i)
        if (m[i] != o.m[i]) return false;
    return true;
}

} // namespace Vireo
