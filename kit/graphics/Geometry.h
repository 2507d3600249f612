/*
 * Plain value types for 2-D geometry in doubles: points, sizes, rectangles built from them, edge
 * insets, and a 2x3 affine transform. Rect stores its origin and size as given. Its min and max
 * accessors order the two edges, so bounds and containment still work when a width or height is
 * negative. Every type compares member by member with a defaulted ==.
 */
#pragma once

#include <algorithm>
#include <cmath>

namespace kit {

struct Point {
    double x { 0 };
    double y { 0 };
    bool operator==(const Point&) const = default;
};

struct Size {
    double width { 0 };
    double height { 0 };
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height)
        : origin { x, y }
        , size { width, height }
    {
    }
    Rect(Point o, Size s)
        : origin(o)
        , size(s)
    {
    }

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // Takes the min or max of the two edges, so a negative size still gives ordered bounds.
    // Rect(10, 0, -4, 5) spans x from 6 to 10.
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    // Uses the raw origin and size, which gives the same centre for negative sizes: 10 + -4 / 2 =
    // 8.
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    // Half-open: the min edges are inside and the max edges are not, so two rects that share an
    // edge never both contain a point on it.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // A side that is zero or negative makes the rect empty, even when a flipped rect has ordered
    // minX...maxX bounds.
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Positive dx and dy shrink the rect from both sides. Insetting by more than half a side gives
    // a negative size, which isEmpty reports as empty.
    Rect insetBy(double dx, double dy) const { return { origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy }; }
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top { 0 };
    double left { 0 };
    double bottom { 0 };
    double right { 0 };
    bool operator==(const EdgeInsets&) const = default;
};

// An affine transform [a b; c d] + (tx, ty), applied as x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a { 1 };
    double b { 0 };
    double c { 0 };
    double d { 1 };
    double tx { 0 };
    double ty { 0 };

    static AffineTransform identity() { return {}; }
    static AffineTransform scale(double sx, double sy) { return { sx, 0, 0, sy, 0, 0 }; }
    static AffineTransform translation(double x, double y) { return { 1, 0, 0, 1, x, y }; }

    // Exact equality with the default members, so a composed transform that lands on 0.9999999
    // does not count as identity.
    bool isIdentity() const { return *this == AffineTransform {}; }
    Point apply(Point p) const { return { a * p.x + c * p.y + tx, b * p.x + d * p.y + ty }; }
    // The transform that undoes this one; identity when it cannot be inverted.
    AffineTransform inverted() const
    {
        // The determinant of the linear part. It is zero exactly when the transform squashes the
        // plane onto a line or a point.
        const double det = a * d - b * c;
        // A singular transform such as scale(0, 1) has no inverse, and identity is returned in its
        // place.
        if (det == 0)
            return {};
        // The 2x2 inverse of the linear part, then the translation mapped back through it.
        // Example: translation(3, 4) has det = 1 and tx' = (0 * 4 - 1 * 3) / 1 = -3, so it inverts
        // to translation(-3, -4).
        return { d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det };
    }
    bool operator==(const AffineTransform&) const = default;
};

}
