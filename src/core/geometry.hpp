#pragma once
// Pixel geometry: x to the right, y downward. A rectangle includes Min and excludes Max
// and is empty when its width or height is not positive.

namespace tessaro {

struct Rect;

struct Point {
  int X = 0;
  int Y = 0;

  Point operator+(Point o) const { return {X + o.X, Y + o.Y}; }
  Point operator-(Point o) const { return {X - o.X, Y - o.Y}; }
  bool operator==(const Point&) const = default;
  bool In(const Rect& r) const;
};

struct Rect {
  Point Min;
  Point Max;

  // The rectangle with the given corners, swapped where needed so that Min <= Max.
  static Rect of(int x0, int y0, int x1, int y1);

  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // The common part; the zero rectangle when they do not overlap.
  Rect Intersect(const Rect& o) const;
  // The smallest rectangle holding both; an empty one adds nothing.
  Rect Union(const Rect& o) const;
  // Grown by n on every side (shrunk for negative n; collapses to its centre).
  Rect Grow(int n) const;
  // True when every point of this lies in o; an empty rectangle lies in every rectangle.
  bool In(const Rect& o) const;
  Rect Add(Point p) const { return {Min + p, Max + p}; }
  bool operator==(const Rect&) const = default;
};

inline bool Point::In(const Rect& r) const {
  return r.Min.X <= X && X < r.Max.X && r.Min.Y <= Y && Y < r.Max.Y;
}

}  // namespace tessaro
