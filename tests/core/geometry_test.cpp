/*
 * Pins the arithmetic of rectangles whose first corner belongs to them and whose second does not.
 * Width and height are therefore plain differences, and neighbours that touch share no pixel. The
 * tests also settle how empty rectangles behave when intersected, joined, shrunk or tested for
 * containment.
 */
#include <gtest/gtest.h>

#include "core/core.hpp"

namespace tessaro {
namespace {

TEST(Rect, MinInclusiveMaxExclusive) {
  const Rect r = Rect::of(10, 20, 0, 0);  // corners given the other way round
  EXPECT_EQ(r, (Rect{{0, 0}, {10, 20}}));
  EXPECT_TRUE((Point{0, 0}).In(r));
  EXPECT_TRUE((Point{9, 19}).In(r));
  EXPECT_FALSE((Point{10, 5}).In(r));
  EXPECT_FALSE((Point{5, 20}).In(r));
  EXPECT_EQ(r.Dx(), 10);
  EXPECT_EQ(r.Dy(), 20);
}

TEST(Rect, EmptyIntersectUnion) {
  const Rect a{{0, 0}, {10, 10}};
  const Rect b{{5, 5}, {20, 20}};
  const Rect apart{{30, 30}, {40, 40}};
  const Rect flat{{3, 3}, {8, 3}};
  EXPECT_TRUE(flat.Empty());
  EXPECT_TRUE(Rect{}.Empty());
  EXPECT_FALSE(a.Empty());
  EXPECT_EQ(a.Intersect(b), (Rect{{5, 5}, {10, 10}}));
  // Without overlap the result is the zero rectangle, not one turned inside out from (30,30) to
  // (10,10).
  EXPECT_EQ(a.Intersect(apart), Rect{});
  EXPECT_TRUE(a.Intersect(Rect{{10, 0}, {20, 10}}).Empty());  // touching edges share no pixel
  EXPECT_EQ(a.Union(b), (Rect{{0, 0}, {20, 20}}));
  EXPECT_EQ(a.Union(flat), a);
  EXPECT_EQ(flat.Union(a), a);
}

TEST(Rect, GrowAndIn) {
  const Rect a{{10, 10}, {20, 30}};
  EXPECT_EQ(a.Grow(5), (Rect{{5, 5}, {25, 35}}));
  EXPECT_EQ(a.Grow(-2), (Rect{{12, 12}, {18, 28}}));
  // Taking 6 from both sides of a width of 10 leaves less than nothing, which must count as empty.
  EXPECT_TRUE(a.Grow(-6).Empty());
  EXPECT_TRUE(a.Grow(-2).In(a));
  EXPECT_FALSE(a.Grow(1).In(a));
  EXPECT_TRUE(a.In(a));
  EXPECT_TRUE((Rect{{100, 100}, {100, 200}}).In(a));  // empty lies in everything
  EXPECT_EQ(a.Add({1, -1}), (Rect{{11, 9}, {21, 29}}));
}

}  // namespace
}  // namespace tessaro
