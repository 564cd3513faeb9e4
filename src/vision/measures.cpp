// Hole and colour measures.

#include "vision/measures.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessaro::vision {

namespace {

// Judges whether a spot looks like a hole: enough of a ring around it must be light, and the score
// is then the share of dark pixels in its core. The scale sets the radii through metricsFor, the
// pixel offsets for each size come from a shared cache, and the recenter functions try every point
// of a window for the best score. Scores read either the image or a LumaPlane; an on-demand plane
// needs ready() for the rows concerned first. Separate colour averages measure the strip beside a
// row and the redness of a pin.
int sized(double base, double scale, int least) {
  // Sizes beyond any screen are held, so that a wild scale cannot overflow the rounding.
  const double s = std::isfinite(scale) ? std::clamp(scale, 0.0, 1000.0) : 0.0;
  return std::max(least, static_cast<int>(std::lround(base * s)));
}

// Offsets are produced row by row with x rising. The run building below depends on that order, as
// it only joins a pixel to the run just before it.
diskOffsets buildOffsets(const metrics& m) {
  diskOffsets d;
  const int cr = m.coreRadius;
  for (int y = -cr; y <= cr; ++y)
    for (int x = -cr; x <= cr; ++x)
      if (x * x + y * y <= cr * cr) d.core.push_back({x, y});
  const int ri = m.ringInner, ro = m.ringOuter;
  for (int y = -ro; y <= ro; ++y)
    for (int x = -ro; x <= ro; ++x) {
      const int r2 = x * x + y * y;
      if (r2 >= ri * ri && r2 <= ro * ro) d.ring.push_back({x, y});
    }
  // A ring row that crosses the inner gap yields two runs, because the x values are not adjacent
  // there.
  auto runsOf = [](const std::vector<Point>& points) {
    std::vector<diskOffsets::Run> runs;
    for (const Point& p : points) {
      if (!runs.empty() && runs.back().y == p.Y && runs.back().x1 + 1 == p.X)
        ++runs.back().x1;
      else
        runs.push_back({p.Y, p.X, p.X});
    }
    return runs;
  };
  d.coreRuns = runsOf(d.core);
  d.ringRuns = runsOf(d.ring);
  return d;
}

// The plain mean of three bytes is at most 255, so fillRow can store it in one byte.
int pixelLuminance(const std::uint8_t* p) { return (p[0] + p[1] + p[2]) / 3; }

// The score itself, over any reader of (luminance, inside). The ring stops as soon as the
// light share cannot be reached any more, which makes spots on the background cheap.
template <typename Read>
int score(const diskOffsets& d, Point c, Read read) {
  const int ringSize = static_cast<int>(d.ring.size());
  if (ringSize == 0) return 0;
  int light = 0;
  int remaining = ringSize;
  // With 400 ring pixels, 88 must be light. If none of the first 313 is, the 87 left cannot reach
  // that and the score is 0. Pixels outside the image read as 0 and so count as not light.
  for (const Point& o : d.ring) {
    --remaining;
    if (read(c.X + o.X, c.Y + o.Y).value > lightRing) ++light;
    if ((light + remaining) * 100 < lightSharePct * ringSize) return 0;
  }
  if (light * 100 / ringSize < lightSharePct) return 0;
  int inside = 0;
  int dark = 0;
  for (const Point& o : d.core) {
    const auto [lum, in] = read(c.X + o.X, c.Y + o.Y);
    // Core pixels outside the image are left out rather than counted as dark, or the border would
    // look like a hole. At least half the core must be inside: of 113 pixels with 60 inside and 45
    // of those dark, the score is 4500 / 60 = 75.
    if (!in) continue;
    ++inside;
    if (lum < darkCore) ++dark;
  }
  const int coreSize = static_cast<int>(d.core.size());
  if (inside == 0 || 2 * inside < coreSize) return 0;
  return dark * 100 / inside;
}

int reachOf(const metrics& m) { return std::max(m.coreRadius, m.ringOuter); }

template <typename Scorer>
Centre searchBest(Point around, int window, Scorer scoreAt) {
  // Scores start at 0, so -1 lets the first point tried win. Equal scores keep the earlier point,
  // scanning rows from the top and each from the left. When everything scores 0, At is therefore
  // the window's top left corner, not `around`, and callers need to look at Score before using it.
  Centre best{around, -1};
  for (int dy = -window; dy <= window; ++dy)
    for (int dx = -window; dx <= window; ++dx) {
      const Point p{around.X + dx, around.Y + dy};
      const int s = scoreAt(p);
      if (s > best.Score) best = {p, s};
    }
  return best;
}

// The cache is keyed by the point alone, so one cache may serve only one picture and one set of
// radii. A null cache means every point is scored afresh.
template <typename Scorer>
Centre searchCached(Point around, int window, ScoreCache* cache, Scorer scoreAt) {
  return searchBest(around, window, [&](Point p) {
    if (cache) {
      if (auto it = cache->find(p); it != cache->end()) return it->second;
    }
    const int s = scoreAt(p);
    if (cache) cache->emplace(p, s);
    return s;
  });
}

// The mean of red minus green over a square of 2 * half + 1 pixels a side. Pixels outside the
// image are black, add 0 and still count in n, which pulls the mean towards 0 at the border.
int redExcess(const Image& img, Point c, int half) {
  long long sum = 0;
  for (int dy = -half; dy <= half; ++dy)
    for (int dx = -half; dx <= half; ++dx) {
      const RGB px = colourAt(img, c.X + dx, c.Y + dy);
      sum += px.R - px.G;
    }
  const long long n = static_cast<long long>(2 * half + 1) * (2 * half + 1);
  return static_cast<int>(sum / n);
}

}  // namespace

metrics metricsFor(double scale) {
  return {sized(6, scale, 2), sized(15, scale, 5), sized(20, scale, 7), sized(7, scale, 2), sized(4, scale, 2)};
}

const diskOffsets& OffsetCache::get(const metrics& m) {
  // The two window sizes are not part of the key because buildOffsets does not use them.
  const Key key{m.coreRadius, m.ringInner, m.ringOuter};
  {
    std::shared_lock lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return *it->second;
  }
  // Built outside the lock; when two threads race, the first stored set stays (both are equal)
  // so that references already handed out remain valid.
  auto built = std::make_unique<const diskOffsets>(buildOffsets(m));
  std::unique_lock lock(mutex_);
  auto [it, inserted] = entries_.emplace(key, std::move(built));
  return *it->second;
}

std::size_t OffsetCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

OffsetCache& offsetCache() {
  static OffsetCache cache;
  return cache;
}

const diskOffsets& diskOffsetsFor(const metrics& m) {
  // Most threads score at one size for a long time: remember the last entry and skip the lock.
  thread_local metrics lastSize{-1, -1, -1, -1, -1};
  // Keeping a bare pointer across calls relies on the cache never removing or replacing an entry.
  thread_local const diskOffsets* last = nullptr;
  if (last && lastSize.coreRadius == m.coreRadius && lastSize.ringInner == m.ringInner &&
      lastSize.ringOuter == m.ringOuter)
    return *last;
  last = &offsetCache().get(m);
  lastSize = m;
  return *last;
}

Luminance luminanceIm(const Image& img, int x, int y) {
  const std::uint8_t* p = img.pixel(x, y);
  if (!p) return {0, false};
  return {pixelLuminance(p), true};
}

// With Rows::All the whole area is filled here and done_ stays empty, which ready() takes as
// nothing left to do. On demand, done_ gets one zero per row and fillRow sets it to 1 later.
LumaPlane::LumaPlane(const Image& img, Rect area, Rows rows) : img_(&img), area_(area.Intersect(img.bounds())) {
  const std::size_t size = static_cast<std::size_t>(area_.Dx()) * static_cast<std::size_t>(std::max(area_.Dy(), 0));
  lum_.reset(new std::uint8_t[size]);
  if (rows == Rows::OnDemand) {
    done_.assign(static_cast<std::size_t>(std::max(area_.Dy(), 0)), 0);
    return;
  }
  for (int y = area_.Min.Y; y < area_.Max.Y; ++y) fillRow(y);
}

// Writes to the buffer and to done_ although it is const, without any lock; this is why an
// on-demand plane must stay within one thread.
void LumaPlane::fillRow(int y) const {
  const std::uint8_t* src = img_->pixel(area_.Min.X, y);
  std::uint8_t* dst = lum_.get() + index(area_.Min.X, y);
  for (int x = 0; x < area_.Dx(); ++x) dst[x] = static_cast<std::uint8_t>(pixelLuminance(src + 4 * x));
  if (!done_.empty()) done_[y - area_.Min.Y] = 1;
}

int holeScore(const Image& img, Point centre, const metrics& m) {
  return score(diskOffsetsFor(m), centre, [&](int x, int y) { return luminanceIm(img, x, y); });
}

int holeScore(const LumaPlane& plane, Point centre, const metrics& m) {
  const diskOffsets& d = diskOffsetsFor(m);
  const int r = reachOf(m);
  const Rect& a = plane.area();
  // The upper corner is exclusive, hence r + 1: with r = 20 around (100, 100) the disk covers 80
  // to 120 and the rectangle ends at 121.
  if (Rect{centre - Point{r, r}, centre + Point{r + 1, r + 1}}.In(a)) {
    // The whole disk lies in the plane: no bounds to check, and whole runs of a row at a time.
    // The counts do not depend on the order of the pixels, and the early stop only cuts
    // short what would end below the light share anyway, so the result is the plain one.
    const std::uint8_t* base = plane.row(centre.Y) + (centre.X - a.Min.X);
    const std::ptrdiff_t stride = a.Dx();
    const int ringSize = static_cast<int>(d.ring.size());
    if (ringSize == 0) return 0;
    int light = 0;
    int remaining = ringSize;
    for (const diskOffsets::Run& run : d.ringRuns) {
      const std::uint8_t* px = base + static_cast<std::ptrdiff_t>(run.y) * stride;
      int n = 0;
      for (int x = run.x0; x <= run.x1; ++x) n += px[x] > lightRing;
      light += n;
      remaining -= run.x1 - run.x0 + 1;
      if ((light + remaining) * 100 < lightSharePct * ringSize) return 0;
    }
    if (light * 100 / ringSize < lightSharePct) return 0;
    int dark = 0;
    for (const diskOffsets::Run& run : d.coreRuns) {
      const std::uint8_t* px = base + static_cast<std::ptrdiff_t>(run.y) * stride;
      for (int x = run.x0; x <= run.x1; ++x) dark += px[x] < darkCore;
    }
    const int coreSize = static_cast<int>(d.core.size());
    if (coreSize == 0) return 0;
    return dark * 100 / coreSize;  // every core pixel lies inside
  }
  // Near the edge of the area each pixel is checked on its own, and at() reads the image for those
  // outside the plane.
  return score(d, centre, [&](int x, int y) { return plane.at(x, y); });
}

Centre recenter(const Image& img, Point around, const metrics& m) {
  return searchBest(around, m.searchWindow, [&](Point p) { return holeScore(img, p, m); });
}

Centre recenter(const LumaPlane& plane, Point around, const metrics& m) {
  return searchBest(around, m.searchWindow, [&](Point p) { return holeScore(plane, p, m); });
}

Centre recenterCached(const Image& img, Point around, const metrics& m, int window, ScoreCache* cache) {
  return searchCached(around, window, cache, [&](Point p) { return holeScore(img, p, m); });
}

Centre recenterCached(const LumaPlane& plane, Point around, const metrics& m, int window, ScoreCache* cache) {
  return searchCached(around, window, cache, [&](Point p) { return holeScore(plane, p, m); });
}

// Samples three points per hole, at 0.3, 0.45 and 0.6 of the pitch along the normal. With step
// (30, 40) the normal is (0.8, -0.6), so the first sample lies at (12, -9) from the hole. Fewer
// than two holes or a step without length gives a zero Side, which also keeps count above 0 in the
// divisions.
Side upperSide(const Image& img, const std::vector<Point>& slots, Vec2 step) {
  const double len = std::hypot(step.X, step.Y);
  if (slots.size() < 2 || !(len > 0)) return {};
  // (stepY, -stepX) points to the upper side of a row that runs down to the right.
  const double nx = step.Y / len, ny = -step.X / len;
  long long r = 0, g = 0, b = 0, count = 0;
  for (const Point& hole : slots)
    for (const double f : {0.3, 0.45, 0.6}) {
      const int x = hole.X + static_cast<int>(std::lround(f * len * nx));
      const int y = hole.Y + static_cast<int>(std::lround(f * len * ny));
      const RGB c = colourAt(img, x, y);
      r += c.R;
      g += c.G;
      b += c.B;
      ++count;
    }
  return {static_cast<int>((r + g + b) / (3 * count)), static_cast<int>((b - r) / count)};
}

int pinSharpness(const Image& img, Point centre) { return std::max(0, redExcess(img, centre, 3)); }

// Slides a 9 by 9 square vertically and keeps the highest red excess, never below 0. The search
// goes further up than down: with a core radius of 6 it runs from 12 pixels above the centre to 6
// below. pinIsSeated compares the result with seatedMargin.
int seatedMargin1(const Image& img, Point centre, const metrics& m) {
  const int reach = std::max(4, 2 * m.coreRadius);
  int best = 0;
  for (int v = -reach; v <= m.coreRadius; ++v) best = std::max(best, redExcess(img, {centre.X, centre.Y + v}, 4));
  return best;
}

}  // namespace tessaro::vision
