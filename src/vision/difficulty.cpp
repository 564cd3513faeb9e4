// Difficulty marks.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vision/marks.hpp"
#include "vision/pins.hpp"
#include "vision/enlarge.hpp"
#include "vision/reduce.hpp"
#include "vision/rows.hpp"
#include "vision/tone.hpp"

namespace tessaro::vision {

namespace {

// Counts the light marks above a lock and returns the longest evenly spaced row of them as a
// level, or 0 when there is none or the row is too long. ReadDifficulty first calls itself on a
// resized or toned picture until the lock asks for no further conversion. Only then does findMarks
// mask the mark-coloured pixels of headerArea and filter the spots by size and shape, after which
// the rows are counted.
constexpr int maxLevel = 4;

// A light, slightly warm white.
bool markColour(int r, int g, int b) { return r >= 191 && g >= 161 && b >= 151 && g <= r && g >= b - 12; }

}  // namespace

// The area is sized by the height of the box around the hole centres. A box from (100, 400) to
// (300, 490) has h = 90 and gives x from -80 to 390 and y from 220 to 370, before the cut to the
// image. Without holes the result is empty.
Rect headerArea(const Image& img, const Lock& lock) {
  Rect box;
  for (const Plate& p : lock.Plates)
    for (const Point& c : p.Slots) box = box.Union(Rect{c, c + Point{1, 1}});
  if (box.Empty()) return box;
  const int h = box.Dy();
  const Rect area{{box.Min.X - 2 * h, box.Min.Y - 2 * h}, {box.Max.X + h, box.Min.Y - h / 3}};
  return area.Intersect(img.bounds());
}

bool isMarkPixel(const Image& img, int x, int y) {
  const RGB c = colourAt(img, x, y);
  return markColour(c.R, c.G, c.B);
}

std::vector<Point> findMarks(const Image& img, Rect area, double scale) {
  std::vector<Point> marks;
  if (area.Empty()) return marks;
  // Sizes beyond any screen are held so that a wild scale cannot overflow them.
  const double s = scale > 0 && std::isfinite(scale) ? std::min(scale, 100.0) : 1.0;
  // Areas grow with the square of the scale, extents linearly: at scale 2 a spot needs 280 to 5600
  // pixels and extents of 20 to 92.
  const int minArea = truncInt(70 * s * s), maxArea = truncInt(1400 * s * s);
  const int minExtent = truncInt(10 * s), maxExtent = truncInt(46 * s);
  const int width = area.Dx(), height = area.Dy();
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> mask(size, 0);
  // The test of isMarkPixel on the stored bytes row by row; outside the image nothing is a mark.
  const Rect inside = area.Intersect(img.bounds());
  for (int y = inside.Min.Y; y < inside.Max.Y; ++y) {
    const std::uint8_t* px = img.pixel(inside.Min.X, y);
    // Mask coordinates stay relative to area.Min even where the image cuts the area, because
    // spotsIn is given that same origin.
    std::uint8_t* m = mask.data() + static_cast<std::size_t>(y - area.Min.Y) * width + (inside.Min.X - area.Min.X);
    for (int x = 0; x < inside.Dx(); ++x, px += 4) m[x] = markColour(px[0], px[1], px[2]) ? 1 : 0;
  }
  for (const pin& spot : spotsIn(mask, width, height, area.Min, {minArea, maxArea, minExtent, maxExtent})) {
    // Only roughly square spots count: 20 by 30 gives 0.67 and stays, 20 by 40 gives 0.5 and is
    // dropped.
    const double ratio = static_cast<double>(spot.width) / spot.height;
    if (ratio >= 0.6 && ratio <= 1.5) marks.push_back(spot.center);
  }
  return marks;
}

int ReadDifficulty(const Image& img, const Lock& lock) {
  if (lock.Plates.empty()) return 0;
  const Rect area = headerArea(img, lock);
  if (area.Empty()) return 0;
  // On the picture the lock was read on: its size and its levels.
  if (const int r = lock.Reduction; r > 1) return ReadDifficulty(reduced(img, r, area.Grow(r)), lockToReduced(lock, r));
  if (const double e = lock.Enlargement; e > 1) return ReadDifficulty(enlarged(img, e, area.Grow(2)), lockToEnlarged(lock, e));
  if (lock.Levels.Changed()) {
    // The levels are cleared in the copy so that the nested call does not tone the picture again.
    Lock plain = lock;
    plain.Levels = {};
    return ReadDifficulty(toned(img, lock.Levels, area.Grow(2)), plain);
  }
  std::vector<Point> marks = findMarks(img, area, lock.Scale);
  if (marks.empty()) return 0;
  // The row count below needs the marks from left to right, so that no gap is negative.
  std::stable_sort(marks.begin(), marks.end(), [](Point a, Point b) { return a.X < b.X; });
  // The lock's own scale as it stands, even when it is not positive.
  const int sameRow = truncInt(18 * lock.Scale), firstGap = truncInt(90 * lock.Scale),
            gapSlack = truncInt(12 * lock.Scale);
  int longest = 1;
  for (std::size_t start = 0; start < marks.size(); ++start) {
    int count = 1;
    int spacing = 0;  // unset
    Point prev = marks[start];
    for (std::size_t j = start + 1; j < marks.size(); ++j) {
      const Point m = marks[j];
      // Heights are compared with the starting mark, not the previous one, so a row cannot drift
      // up or down step by step.
      if (std::abs(m.Y - marks[start].Y) > sameRow) break;
      const int gap = m.X - prev.X;
      // The first gap sets the spacing for the rest of the row. At scale 1, marks at X 100, 140,
      // 185 and 250 have gaps 40, 45 and 65; the last differs from 40 by more than 12, so the
      // count ends at 3.
      if (spacing == 0) {
        if (gap > firstGap) break;
        spacing = gap;
      } else if (std::abs(gap - spacing) > gapSlack) {
        break;
      }
      ++count;
      prev = m;
    }
    longest = std::max(longest, count);
  }
  // A longer row is taken as no reading at all rather than held at maxLevel.
  return longest > maxLevel ? 0 : longest;
}

}  // namespace tessaro::vision
