/*
 * Computes the rectangles behind the pixel geometry, each returned as a new value while the
 * operands stay unchanged.
 */
#include "core/geometry.hpp"

#include <algorithm>

namespace tessaro {

Rect Rect::of(int x0, int y0, int x1, int y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {{x0, y0}, {x1, y1}};
}

Rect Rect::Intersect(const Rect& o) const {
  Rect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)}, {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
  // Edges 0..5 and 5..9 meet as 5..5, which is empty; returning zero makes every such result
  // compare equal.
  if (r.Empty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  if (Empty()) return o;
  if (o.Empty()) return *this;
  return {{std::min(Min.X, o.Min.X), std::min(Min.Y, o.Min.Y)}, {std::max(Max.X, o.Max.X), std::max(Max.Y, o.Max.Y)}};
}

Rect Rect::Grow(int n) const {
  Rect r{{Min.X - n, Min.Y - n}, {Max.X + n, Max.Y + n}};
  // Shrinking past the middle leaves the centre line rather than an inverted rectangle.
  if (r.Min.X > r.Max.X) r.Min.X = r.Max.X = (Min.X + Max.X) / 2;
  // Each axis collapses separately: 0..10 with n = -8 gives 8..2, which becomes 5..5.
  if (r.Min.Y > r.Max.Y) r.Min.Y = r.Max.Y = (Min.Y + Max.Y) / 2;
  return r;
}

bool Rect::In(const Rect& o) const {
  if (Empty()) return true;
  return o.Min.X <= Min.X && Max.X <= o.Max.X && o.Min.Y <= Min.Y && Max.Y <= o.Max.Y;
}

}  // namespace tessaro
