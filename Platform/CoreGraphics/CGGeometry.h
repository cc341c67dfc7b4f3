// CGGeometry: the points, sizes and rectangles of our CoreGraphics stand-in, in doubles; a
// rectangle's origin is its lower-left corner, y growing upwards.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>

typedef double CGFloat;

struct CGPoint
{
    CGFloat x;
    CGFloat y;
};

struct CGSize
{
    CGFloat width;
    CGFloat height;
};

struct CGRect
{
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect{{x, y}, {width, height}};
}

inline constexpr CGRect CGRectNull{{0, 0}, {0, 0}};
