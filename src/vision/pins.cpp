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

// Finds connected brass-coloured spots in an image region and links them into evenly spaced
// chains. Spots come from one of two finders: one flood-fills a mask of the whole region, the
// other probes spaced rows and grows each component run by run. Both end in the same cap and row
// sort. chainCandidates then grows a chain from ordered pairs of those spots and sorts each by
// row, so that chainSpacing and extendChain can take front and back as its two ends. Working
// arrays are local to each call, so no state is kept between calls.
double distance(Point a, Point b) { return std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y)); }

}  // namespace

// Both vectors must hold width × height flags. The start is checked against the bounds only: it is
// taken even where its mask flag is clear or it was visited before, so callers test that first.
std::vector<Point> floodFill(const std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& visited, int width,
                             int height, int startX, int startY) {
  std::vector<Point> out;
  if (startX < 0 || startY < 0 || startX >= width || startY >= height) return out;
  const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x; };
  visited[at(startX, startY)] = 1;
  out.push_back({startX, startY});
  // The result is the queue: pixels are appended in the order they are taken.
  for (std::size_t head = 0; head < out.size(); ++head) {
    // A copy, because push_back below may reallocate the vector and leave a reference dangling.
    const Point p = out[head];
    const Point next[4] = {{p.X - 1, p.Y}, {p.X + 1, p.Y}, {p.X, p.Y - 1}, {p.X, p.Y + 1}};
    for (const Point& n : next) {
      // Must come before the index is computed: x = -1 would otherwise address the last pixel of
      // the row above.
      if (n.X < 0 || n.Y < 0 || n.X >= width || n.Y >= height) continue;
      const std::size_t i = at(n.X, n.Y);
      if (visited[i] || !mask[i]) continue;
      // Marked when queued, not when taken, so that a pixel reachable from two neighbours enters
      // the queue once.
      visited[i] = 1;
      out.push_back(n);
    }
  }
  return out;
}

// The row-by-row scan lists components by their topmost, then leftmost pixel. findPinsSparse sorts
// its finds to reproduce this order.
std::vector<pin> spotsIn(const std::vector<std::uint8_t>& mask, int width, int height, Point origin,
                         const SpotLimits& limits) {
  std::vector<pin> spots;
  std::vector<std::uint8_t> visited(mask.size(), 0);
  for (int y = 0; y < height; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (!mask[rowStart + x] || visited[rowStart + x]) continue;
      const std::vector<Point> comp = floodFill(mask, visited, width, height, x, y);
      const int n = static_cast<int>(comp.size());
      // A rejected component stays marked in visited, so its other pixels do not start it again.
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
      const int w = x1 - x0 + 1, h = y1 - y0 + 1;
      if (w < limits.minExtent || w > limits.maxExtent || h < limits.minExtent || h > limits.maxExtent) continue;
      // Offsets x of 3, 4 and 4 sum to 11 and give 11 / 3 = 3. They count from the mask's corner
      // and are not negative, so the division rounds down even where origin is negative.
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
    // Stable, so among equal areas at the cut the spot found earlier stays. The two finders
    // therefore agree only if they deliver their spots in the same order.
    std::stable_sort(pins.begin(), pins.end(), [](const pin& a, const pin& b) { return a.area > b.area; });
    pins.resize(maxPinCount);
  }
  sortPinsByRow(pins);
  return pins;
}

}  // namespace

std::vector<pin> findPinsTuned(const Image& img, Rect region, const BrassTest& t) {
  std::vector<pin> pins;
  if (region.Empty()) return pins;
  const int width = region.Dx(), height = region.Dy();
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Pixels outside the image read as black; with the usual thresholds black is never brass.
  const std::uint8_t outside = t.passes(0, 0, 0) ? 1 : 0;
  std::vector<std::uint8_t> mask(size, outside);
  const Rect inside = region.Intersect(img.bounds());
  for (int y = inside.Min.Y; y < inside.Max.Y; ++y) {
    const std::uint8_t* px = img.pixel(inside.Min.X, y);
    // Skips the part of the region left of and above the image: with the region starting at x = -5
    // and the image at 0, writing begins at mask column 5 and the five before it keep the outside
    // value.
    std::uint8_t* m = mask.data() + static_cast<std::size_t>(y - region.Min.Y) * width + (inside.Min.X - region.Min.X);
    for (int x = 0; x < inside.Dx(); ++x, px += 4)
      m[x] = t.passes(px[0], px[1], px[2]) ? 1 : 0;
  }
  pins = spotsIn(mask, width, height, region.Min, {minPinArea, maxPinArea, minPinExtent, maxPinExtent});
  return keepLargestByRow(std::move(pins));
}

std::vector<pin> findPins(const Image& img, Rect region) { return findPinsTuned(img, region, standardBrass); }

std::vector<pin> findPinsFast(const Image& img, Rect region) { return findPinsSparse(img, region, standardBrass); }

std::vector<pin> findPinsSparse(const Image& img, Rect region, const BrassTest& t) {
  std::vector<pin> pins;
  // Black, the colour outside the image, is never brass with the thresholds of the reading;
  // thresholds that take it are left to the mask of the whole region.
  if (t.passes(0, 0, 0)) return findPinsTuned(img, region, t);
  // Clipping loses nothing here: pixels outside the image are not brass, so no spot reaches beyond
  // this rectangle.
  const Rect inside = region.Intersect(img.bounds());
  if (inside.Empty()) return pins;
  const int w = inside.Dx(), h = inside.Dy();
  // One bit per pixel, rounded up to whole words: a width of 100 takes 163 / 64 = 2 words per row.
  const std::size_t words = (static_cast<std::size_t>(w) + 63) / 64;
  std::vector<std::uint64_t> seen(words * static_cast<std::size_t>(h), 0);
  const std::uint8_t* origin = img.pixel(inside.Min.X, inside.Min.Y);
  const std::size_t stride = img.stride();
  // x and y from here on are offsets in `inside`.
  auto isBrass = [&](int x, int y) {
    const std::uint8_t* p = origin + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x);
    return t.passes(p[0], p[1], p[2]);
  };
  auto wasSeen = [&](int x, int y) {
    return (seen[static_cast<std::size_t>(y) * words + x / 64] >> (x % 64)) & 1;
  };
  auto markRun = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) seen[static_cast<std::size_t>(y) * words + x / 64] |= std::uint64_t{1} << (x % 64);
  };
  struct Found {
    int topY, topX;  // its first pixel in row order: components are listed in that order
    pin spot;
  };
  std::vector<Found> found;
  std::vector<Point> seeds;
  const Point shift = inside.Min - region.Min;  // the spot's offsets count from the region's minimum
  // A kept spot is at least minPinExtent rows high, so it crosses one of these rows; the whole
  // component is then taken row run by row run, as in a scan of every row.
  for (int gy = minPinExtent - 1; gy < h; gy += minPinExtent)
    for (int gx = 0; gx < w; ++gx) {
      if (!isBrass(gx, gy) || wasSeen(gx, gy)) continue;
      long long count = 0, sumX = 0, sumY = 0;
      int x0 = gx, x1 = gx, y0 = gy, y1 = gy, topY = gy, topX = gx;
      seeds.assign(1, Point{gx, gy});
      while (!seeds.empty()) {
        const Point s = seeds.back();
        seeds.pop_back();
        // A run can be seeded more than once, for instance by two runs of the next row that both
        // touch it. Without this test its pixels would be counted again.
        if (wasSeen(s.X, s.Y)) continue;
        int l = s.X, r = s.X;
        while (l > 0 && isBrass(l - 1, s.Y)) --l;
        while (r + 1 < w && isBrass(r + 1, s.Y)) ++r;
        // Runs are marked whole, so testing any single pixel tells whether its run was counted.
        markRun(l, r, s.Y);
        const long long len = r - l + 1;
        count += len;
        // The sum of consecutive integers: columns 4 to 7 give (4 + 7) * 4 / 2 = 22. The halving
        // is exact, since an odd length makes the sum of the two ends even.
        sumX += (static_cast<long long>(l + shift.X) + (r + shift.X)) * len / 2;
        sumY += static_cast<long long>(s.Y + shift.Y) * len;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
        y0 = std::min(y0, s.Y);
        y1 = std::max(y1, s.Y);
        if (s.Y < topY || (s.Y == topY && l < topX)) {
          topY = s.Y;
          topX = l;
        }
        for (const int ny : {s.Y - 1, s.Y + 1}) {
          if (ny < 0 || ny >= h) continue;
          // Only columns l to r touch this run under 4-connectivity. A neighbouring run may reach
          // past them; it is widened to its full length when its seed is taken.
          for (int x = l; x <= r; ++x) {
            if (!isBrass(x, ny)) continue;
            if (!wasSeen(x, ny)) seeds.push_back({x, ny});
            while (x + 1 <= r && isBrass(x + 1, ny)) ++x;  // one seed per run
          }
        }
      }
      const int sw = x1 - x0 + 1, sh = y1 - y0 + 1;
      // The same limits that findPinsTuned hands to spotsIn; they must change together.
      if (count < minPinArea || count > maxPinArea) continue;
      if (sw < minPinExtent || sw > maxPinExtent || sh < minPinExtent || sh > maxPinExtent) continue;
      found.push_back({topY, topX,
                       {region.Min + Point{static_cast<int>(sumX / count), static_cast<int>(sumY / count)},
                        static_cast<int>(count), sw, sh}});
    }
  // Probing finds components by the probed row they cross, not by their first pixel, so the order
  // of spotsIn is restored for the ties in keepLargestByRow. Two components cannot share a first
  // pixel, so an unstable sort suffices.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.topY != b.topY ? a.topY < b.topY : a.topX < b.topX; });
  pins.reserve(found.size());
  for (const Found& f : found) pins.push_back(f.spot);
  return keepLargestByRow(std::move(pins));
}

// Predicts the next centre one step beyond the last pin, takes the nearest unused candidate there
// and repeats until none is near enough or limit is reached. It grows only onward from second, and
// a usable pair that finds no third pin comes back as just the two.
std::vector<int> growChain(const std::vector<pin>& candidates, int first, int second, int limit, double tolerance) {
  const int n = static_cast<int>(candidates.size());
  if (first < 0 || second < 0 || first >= n || second >= n || first == second) return {};
  const Point a = candidates[first].center, b = candidates[second].center;
  Vec2 step{static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y)};
  const double spacing = length(step);
  if (spacing < 20 || spacing > 400) return {};
  // With a spacing of 50 and a tolerance of 0.22, a candidate must lie less than 11 pixels from
  // the predicted centre.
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
      // The strict comparison gives equal distances to the lower index.
      if (d < reach && (best < 0 || d < bestDist)) {
        best = i;
        bestDist = d;
      }
    }
    if (best < 0) break;
    chain.push_back(best);
    const Point c = candidates[best].center;
    const double k = static_cast<double>(chain.size() - 1);
    // The step becomes the average from the first pin to the newest, so one pin's pixel error does
    // not steer the chain. With a first pin at y = 100 and a third at 204, k is 2 and the vertical
    // step 52.
    step = {(c.X - a.X) / k, (c.Y - a.Y) / k};
  }
  return chain;
}

std::vector<Chain> chainCandidates(const std::vector<pin>& candidates, int most, double tolerance) {
  const int n = static_cast<int>(candidates.size());
  const int limit = std::max(most, 3);
  std::set<std::vector<int>> seen;
  std::vector<Chain> chains;
  // Both orders of a pair are tried, because growth runs one way only.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      std::vector<int> grown = growChain(candidates, i, j, limit, tolerance);
      if (grown.size() < 3) continue;
      // Sorted indices identify a chain whatever its direction: 4, 2, 7 and 7, 2, 4 share the key
      // 2, 4, 7. grown keeps its own order, as the key is a copy.
      std::vector<int> key = grown;
      std::sort(key.begin(), key.end());
      if (!seen.insert(std::move(key)).second) continue;
      Chain chain;
      chain.reserve(grown.size());
      for (int k : grown) chain.push_back(candidates[k]);
      sortPinsByRow(chain);
      chains.push_back(std::move(chain));
    }
  // Chains of equal length stay in the order their pairs were tried. readWith builds locks from
  // only the first few usable ones, so this order affects its result.
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.size() > b.size(); });
  return chains;
}

// The mean gap between the end pins: five pins spanning 200 pixels have four gaps of 50. Fewer
// than two pins give 0.
double chainSpacing(const Chain& chain) {
  if (chain.size() < 2) return 0;
  return distance(chain.front().center, chain.back().center) / static_cast<double>(chain.size() - 1);
}

// The diameter of a circle with the mean spot area: an area of 314 gives about 20. The floor of 1
// lets readWith divide by the result.
double pinDiameter(const Chain& chain) {
  if (chain.empty()) return 1;
  double sum = 0;
  for (const pin& p : chain) sum += p.area;
  const double mean = sum / static_cast<double>(chain.size());
  return std::max(1.0, 2 * std::sqrt(mean / std::numbers::pi));
}

// All or nothing: the result has the full number of pins asked for, or is the chain as it came.
// Chains already long enough, or with fewer than two pins to take a step from, come back
// unchanged.
Chain extendChain(const Chain& chain, int gewuenscht, Rect region) {
  const int n = static_cast<int>(chain.size());
  if (gewuenscht <= 0 || n >= gewuenscht || n < 2) return chain;
  const Point first = chain.front().center, last = chain.back().center;
  const Vec2 step{(last.X - first.X) / static_cast<double>(n - 1), (last.Y - first.Y) / static_cast<double>(n - 1)};
  const double len = length(step);
  if (!(len > 0)) return chain;
  for (int i = 1; i < n; ++i) {
    const Point d = chain[i].center - chain[i - 1].center;
    // Each gap may differ from the mean step by at most 0.3 of its length, 15 pixels for a step of
    // 50. An uneven chain gives no reliable place for further pins.
    if (std::hypot(d.X - step.X, d.Y - step.Y) > 0.3 * len) return chain;
  }
  long long area = 0, width = 0, height = 0;
  for (const pin& p : chain) {
    area += p.area;
    width += p.width;
    height += p.height;
  }
  // Added pins carry the mean area and extents, so pinDiameter hardly changes for the longer
  // chain.
  const pin model{{}, static_cast<int>(area / n), static_cast<int>(width / n), static_cast<int>(height / n)};
  const Point jump = roundVec(step);
  Chain out = chain;
  while (static_cast<int>(out.size()) < gewuenscht) {
    pin added = model;
    // Upwards first, downwards only once the next place above leaves the region. With the front at
    // y = 60, a jump of 50 down the image and the region starting at 0, one pin goes in at 10; the
    // next would be at -40, so the rest go below.
    if (const Point above = out.front().center - jump; above.In(region)) {
      added.center = above;
      out.insert(out.begin(), added);
    } else if (const Point below = out.back().center + jump; below.In(region)) {
      added.center = below;
      out.push_back(added);
    } else {
      // No room at either end: pins already added to out are dropped with it.
      return chain;
    }
  }
  return out;
}

}  // namespace tessaro::vision
