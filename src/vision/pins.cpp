// Pin spots and pin chains.

#include "vision/pins.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>

#include "vision/rows.hpp"

namespace tessaro::vision {

namespace {

// Turns pixels into brass spots and spots into chains of evenly spaced pins. A colour test marks
// brass pixels, whose 4-connected components are gathered either by flood-filling a mask
// (findPinsTuned) or by joining horizontal runs (findPinsFast). Both ways apply the same area and
// extent limits and finish in keepLargestByRow, so they have to meet components in the same order
// to agree on ties. chainCandidates then grows chains from pairs of those spots with growChain,
// and extendChain adds pins at the ends of a chain. No state is kept between calls.
bool brass(int r, int g, int b, int minRed, int minGreen, int minBlue, int redOverGreen, int greenOverBlue) {
  return r >= minRed && g >= minGreen && b >= minBlue && r > g + redOverGreen && g > b + greenOverBlue;
}

double distance(Point a, Point b) { return std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y)); }

}  // namespace

std::vector<Point> floodFill(const std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& visited, int width,
                             int height, int startX, int startY) {
  std::vector<Point> out;
  if (startX < 0 || startY < 0 || startX >= width || startY >= height) return out;
  const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x; };
  // The start is taken without a look at its mask flag, so the caller has to pass a set one, as
  // spotsIn does.
  visited[at(startX, startY)] = 1;
  out.push_back({startX, startY});
  // The result is the queue: pixels are appended in the order they are taken.
  for (std::size_t head = 0; head < out.size(); ++head) {
    // A copy, not a reference: push_back below may move the vector's storage.
    const Point p = out[head];
    const Point next[4] = {{p.X - 1, p.Y}, {p.X + 1, p.Y}, {p.X, p.Y - 1}, {p.X, p.Y + 1}};
    for (const Point& n : next) {
      if (n.X < 0 || n.Y < 0 || n.X >= width || n.Y >= height) continue;
      const std::size_t i = at(n.X, n.Y);
      if (visited[i] || !mask[i]) continue;
      // Marked when queued, not when taken, so that a pixel with two queued neighbours is not
      // appended twice.
      visited[i] = 1;
      out.push_back(n);
    }
  }
  return out;
}

std::vector<pin> spotsIn(const std::vector<std::uint8_t>& mask, int width, int height, Point origin,
                         const SpotLimits& limits) {
  std::vector<pin> spots;
  // Shared by all fills of this mask, which is what makes each component turn up once, at the
  // leftmost pixel of its top row.
  std::vector<std::uint8_t> visited(mask.size(), 0);
  for (int y = 0; y < height; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (!mask[rowStart + x] || visited[rowStart + x]) continue;
      const std::vector<Point> comp = floodFill(mask, visited, width, height, x, y);
      const int n = static_cast<int>(comp.size());
      // A component dropped here stays marked as visited, so its other pixels do not start a new
      // fill.
      if (n < limits.minArea || n > limits.maxArea) continue;
      int x0 = comp[0].X, x1 = x0, y0 = comp[0].Y, y1 = y0;
      long long sx = 0, sy = 0;
      for (const Point& p : comp) {
        x0 = std::min(x0, p.X);
        x1 = std::max(x1, p.X);
        y0 = std::min(y0, p.Y);
        y1 = std::max(y1, p.Y);
        sx += p.X;
        sy += p.Y;
      }
      // Extents count both end pixels: columns 4 to 9 are 6 wide.
      const int w = x1 - x0 + 1, h = y1 - y0 + 1;
      if (w < limits.minExtent || w > limits.maxExtent || h < limits.minExtent || h > limits.maxExtent) continue;
      // The mean is truncated while the offsets are still non-negative and the origin added
      // afterwards, so a negative origin does not change the rounding: a sum of 50 over 4 pixels
      // gives offset 12.
      spots.push_back({origin + Point{static_cast<int>(sx / n), static_cast<int>(sy / n)}, n, w, h});
    }
  }
  return spots;
}

void sortPinsByRow(std::vector<pin>& pins) {
  std::stable_sort(pins.begin(), pins.end(), [](const pin& a, const pin& b) { return a.center.Y < b.center.Y; });
}

namespace {

// At most maxPinCount spots, the largest, top of the image first.
std::vector<pin> keepLargestByRow(std::vector<pin> pins) {
  if (pins.size() > static_cast<std::size_t>(maxPinCount)) {
    // Area decides only who survives the cut; among equal areas the spot met earlier in the scan
    // stays. Row order is restored below.
    std::stable_sort(pins.begin(), pins.end(), [](const pin& a, const pin& b) { return a.area > b.area; });
    pins.resize(maxPinCount);
  }
  sortPinsByRow(pins);
  return pins;
}

}  // namespace

// Builds one flag per pixel of the region and lets spotsIn collect the components. The region may
// reach beyond the image; centres come out in image coordinates because region.Min is passed as
// the origin.
std::vector<pin> findPinsTuned(const Image& img, Rect region, int minRed, int minGreen, int minBlue, int redOverGreen,
                               int greenOverBlue) {
  std::vector<pin> pins;
  if (region.Empty()) return pins;
  const int width = region.Dx(), height = region.Dy();
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Pixels outside the image read as black; with the usual thresholds black is never brass.
  const std::uint8_t outside = brass(0, 0, 0, minRed, minGreen, minBlue, redOverGreen, greenOverBlue) ? 1 : 0;
  std::vector<std::uint8_t> mask(size, outside);
  const Rect inside = region.Intersect(img.bounds());
  for (int y = inside.Min.Y; y < inside.Max.Y; ++y) {
    const std::uint8_t* px = img.pixel(inside.Min.X, y);
    // The mask is indexed from the region's corner, not the image's: with region.Min.X at -5 and
    // the image starting at 0, the first image pixel of a row goes to mask column 5.
    std::uint8_t* m = mask.data() + static_cast<std::size_t>(y - region.Min.Y) * width + (inside.Min.X - region.Min.X);
    for (int x = 0; x < inside.Dx(); ++x, px += 4)
      m[x] = brass(px[0], px[1], px[2], minRed, minGreen, minBlue, redOverGreen, greenOverBlue) ? 1 : 0;
  }
  pins = spotsIn(mask, width, height, region.Min, {minPinArea, maxPinArea, minPinExtent, maxPinExtent});
  return keepLargestByRow(std::move(pins));
}

// With these thresholds (90, 80, 60) is brass, since 90 > 88 and 80 > 72, while a grey never is,
// as red must exceed green by more than 8. findPinsFast repeats the five numbers; change both
// together or the two finders part ways.
std::vector<pin> findPins(const Image& img, Rect region) { return findPinsTuned(img, region, 75, 50, 25, 8, 12); }

namespace {

// What a 4-connected component of brass pixels adds up to, gathered at its earliest run.
struct Spot {
  // A count of 0 also marks a spot whose bounds have not been set yet.
  long long count = 0, sumX = 0, sumY = 0;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Follows parents to the root and halves the path on the way. Since joins link the larger index to
// the smaller, the root is the smallest index of its set. With parents 0, 0, 1, 2, a search from 3
// sets parent[3] to 1, then stands on 1 and ends at 0.
int rootOf(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

std::vector<pin> findPinsFast(const Image& img, Rect region) {
  struct Run {
    int y, x0, x1;  // offsets from the region's minimum, x1 inclusive
  };
  std::vector<pin> pins;
  if (region.Empty()) return pins;
  const Rect inside = region.Intersect(img.bounds());  // black, outside the image, is never brass
  std::vector<Run> runs;
  std::vector<int> parent;
  // Holds a single row and is rewritten for each, so its size follows the width, not the area.
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(std::max(inside.Dx(), 0)) + 1, 0);
  std::size_t prevBegin = 0, prevEnd = 0;
  for (int y = inside.Min.Y; y < inside.Max.Y; ++y) {
    const std::uint8_t* px = img.pixel(inside.Min.X, y);
    bool any = false;
    for (int x = 0; x < inside.Dx(); ++x, px += 4) {
      const bool b = brass(px[0], px[1], px[2], 75, 50, 25, 8, 12);
      flags[x] = b;
      any |= b;
    }
    const std::size_t begin = runs.size();
    if (any) {
      const int dx = inside.Min.X - region.Min.X, dy = y - region.Min.Y;
      for (int x = 0; x < inside.Dx();) {
        if (!flags[x]) {
          ++x;
          continue;
        }
        int end = x;
        while (end + 1 < inside.Dx() && flags[end + 1]) ++end;
        runs.push_back({dy, x + dx, end + dx});
        parent.push_back(static_cast<int>(runs.size()) - 1);
        x = end + 1;
      }
      // Join each run to the runs of the row above that it touches; the earliest run of a
      // component stays its root, so components keep the order in which a scan meets them.
      std::size_t p = prevBegin;
      // Runs lie left to right in both rows, so p never has to go back. The inner loop uses its
      // own q because a wide run above may touch several runs below. Touching means sharing a
      // column, which is 4-connectivity: 3 to 5 above meets 5 to 8 below, but not 6 to 8.
      for (std::size_t c = begin; c < runs.size(); ++c) {
        while (p < prevEnd && runs[p].x1 < runs[c].x0) ++p;
        for (std::size_t q = p; q < prevEnd && runs[q].x0 <= runs[c].x1; ++q) {
          const int a = rootOf(parent, static_cast<int>(q)), b = rootOf(parent, static_cast<int>(c));
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
      }
    }
    // Updated for rows without brass too: the range is then empty, which keeps runs below a gap
    // from joining runs above it.
    prevBegin = begin;
    prevEnd = runs.size();
  }
  std::vector<Spot> spots(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    Spot& s = spots[rootOf(parent, static_cast<int>(i))];
    const long long len = r.x1 - r.x0 + 1;
    // The bounds need a real run to start from; the default 0 would otherwise win every minimum.
    if (s.count == 0) {
      s.x0 = r.x0;
      s.x1 = r.x1;
      s.y0 = s.y1 = r.y;
    }
    s.count += len;
    // Sum of consecutive columns without a loop: 3 to 6 gives 9 * 4 / 2 = 18. The product is
    // always even, so the division loses nothing.
    s.sumX += (static_cast<long long>(r.x0) + r.x1) * len / 2;
    s.sumY += static_cast<long long>(r.y) * len;
    s.x0 = std::min(s.x0, r.x0);
    s.x1 = std::max(s.x1, r.x1);
    s.y0 = std::min(s.y0, r.y);
    s.y1 = std::max(s.y1, r.y);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (parent[i] != static_cast<int>(i)) continue;  // roots in scan order
    const Spot& s = spots[i];
    if (s.count < minPinArea || s.count > maxPinArea) continue;
    const int w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
    if (w < minPinExtent || w > maxPinExtent || h < minPinExtent || h > maxPinExtent) continue;
    // Truncated before region.Min is added, as in spotsIn, so that both finders give equal
    // centres.
    pins.push_back({region.Min + Point{static_cast<int>(s.sumX / s.count), static_cast<int>(s.sumY / s.count)},
                    static_cast<int>(s.count), w, h});
  }
  return keepLargestByRow(std::move(pins));
}

// Predicts the next centre one step beyond the last, takes the nearest unused candidate within
// reach, and corrects the step before going on. The result is in the order of growth, not sorted
// by row, and may be just the starting pair when nothing follows.
std::vector<int> growChain(const std::vector<pin>& candidates, int first, int second, int limit, double tolerance) {
  const int n = static_cast<int>(candidates.size());
  if (first < 0 || second < 0 || first >= n || second >= n || first == second) return {};
  const Point a = candidates[first].center, b = candidates[second].center;
  Vec2 step{static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y)};
  const double spacing = length(step);
  if (spacing < 20 || spacing > 400) return {};
  // A pair 100 apart with tolerance 0.22 accepts centres less than 22 from the predicted point.
  const double reach = spacing * tolerance;  // the first pair's spacing throughout
  std::vector<int> chain{first, second};
  while (static_cast<int>(chain.size()) < limit) {
    const Point last = candidates[chain.back()].center;
    const double px = last.X + step.X, py = last.Y + step.Y;
    int best = -1;
    double bestDist = 0;
    for (int i = 0; i < n; ++i) {
      if (std::find(chain.begin(), chain.end(), i) != chain.end()) continue;
      const Point c = candidates[i].center;
      const double d = std::hypot(c.X - px, c.Y - py);
      // The strict comparison leaves equal distances to the lower index, so the result is
      // repeatable.
      if (d < reach && (best < 0 || d < bestDist)) {
        best = i;
        bestDist = d;
      }
    }
    if (best < 0) break;
    chain.push_back(best);
    const Point c = candidates[best].center;
    const double k = static_cast<double>(chain.size() - 1);
    // The mean step from the first pin to the newest, so one misplaced centre does not steer the
    // chain alone: x positions 0, 100, 210 give 105 and predict 315.
    step = {(c.X - a.X) / k, (c.Y - a.Y) / k};
  }
  return chain;
}

// Tries every ordered pair as a start, since the direction of growth can change which spots are
// reached. The work rises steeply with the number of spots: 300 of them make 89,700 pairs, each
// growth scanning the whole list.
std::vector<Chain> chainCandidates(const std::vector<pin>& candidates, int most, double tolerance) {
  const int n = static_cast<int>(candidates.size());
  // A limit under 3 would stop every chain short of the length required below.
  const int limit = std::max(most, 3);
  std::set<std::vector<int>> seen;
  std::vector<Chain> chains;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      std::vector<int> grown = growChain(candidates, i, j, limit, tolerance);
      if (grown.size() < 3) continue;
      std::vector<int> key = grown;
      std::sort(key.begin(), key.end());
      // The key is the sorted set of indices, so the same spots reached from another end or pair
      // count once.
      if (!seen.insert(std::move(key)).second) continue;
      Chain chain;
      chain.reserve(grown.size());
      for (int k : grown) chain.push_back(candidates[k]);
      // chainSpacing and extendChain take front and back as the two ends of the chain.
      sortPinsByRow(chain);
      chains.push_back(std::move(chain));
    }
  // readWith tries chains from the front and stops early, so the longest have to come first.
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.size() > b.size(); });
  return chains;
}

// End-to-end distance over the number of gaps: five pins with ends 400 apart give 100. Fewer than
// two pins give 0.
double chainSpacing(const Chain& chain) {
  if (chain.size() < 2) return 0;
  return distance(chain.front().center, chain.back().center) / static_cast<double>(chain.size() - 1);
}

// Diameter of the circle with the chain's mean area: 314 gives about 20. At least 1, also for an
// empty chain, because readWith divides by it.
double pinDiameter(const Chain& chain) {
  if (chain.empty()) return 1;
  double sum = 0;
  for (const pin& p : chain) sum += p.area;
  const double mean = sum / static_cast<double>(chain.size());
  return std::max(1.0, 2 * std::sqrt(mean / std::numbers::pi));
}

// All or nothing: the result has exactly `gewuenscht` pins, or it is the chain as passed in. The
// chain must be sorted by row, as chainCandidates leaves it.
Chain extendChain(const Chain& chain, int gewuenscht, Rect region) {
  const int n = static_cast<int>(chain.size());
  if (gewuenscht <= 0 || n >= gewuenscht || n < 2) return chain;
  const Point first = chain.front().center, last = chain.back().center;
  const Vec2 step{(last.X - first.X) / static_cast<double>(n - 1), (last.Y - first.Y) / static_cast<double>(n - 1)};
  const double len = length(step);
  if (!(len > 0)) return chain;
  for (int i = 1; i < n; ++i) {
    const Point d = chain[i].center - chain[i - 1].center;
    // A gap may differ from the mean step by at most 30% of its length, 30 for a step of 100; a
    // less even chain gives no reliable place for further pins.
    if (std::hypot(d.X - step.X, d.Y - step.Y) > 0.3 * len) return chain;
  }
  long long area = 0, width = 0, height = 0;
  for (const pin& p : chain) {
    area += p.area;
    width += p.width;
    height += p.height;
  }
  // Added pins take the mean area and extents, so pinDiameter stays about the same; their centre
  // is set below.
  const pin model{{}, static_cast<int>(area / n), static_cast<int>(width / n), static_cast<int>(height / n)};
  const Point jump = roundVec(step);
  Chain out = chain;
  while (static_cast<int>(out.size()) < gewuenscht) {
    pin added = model;
    // The upper end is tried first on every pass, so pins go below only once the next place above
    // lies outside the region.
    if (const Point above = out.front().center - jump; above.In(region)) {
      added.center = above;
      out.insert(out.begin(), added);
    } else if (const Point below = out.back().center + jump; below.In(region)) {
      added.center = below;
      out.push_back(added);
    } else {
      // Neither end has room, so the pins already added to out are dropped as well.
      return chain;
    }
  }
  return out;
}

}  // namespace tessaro::vision
