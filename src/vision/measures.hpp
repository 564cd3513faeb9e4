#pragma once
// The small image questions of the reading: is there a hole here, where exactly is it, how
// bright and blue is the strip beside a row, how red is a pin. Every size comes from the scale.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vision/vision.hpp"

namespace tessaro::vision {

inline constexpr int holeThreshold = 55;  // a (recentred) score from here up is a hole
inline constexpr int lightRing = 95;      // a ring pixel brighter than this is metal
inline constexpr int lightSharePct = 22;  // share of the ring that must be metal
inline constexpr int darkCore = 58;       // a core pixel darker than this is hole
inline constexpr int seatedMargin = 32;   // seatedMargin1 from here up: a sprung-out pin
// The selected plate's tint must reach tintFloor and lead every other plate by tintMargin.
inline constexpr int tintFloor = -2;
inline constexpr int tintMargin = 3;

struct RGB {
  int R = 0;
  int G = 0;
  int B = 0;
  bool operator==(const RGB&) const = default;
};

// Pixel reads every measure uses; black outside the image.
RGB colourAt(const Image& img, int x, int y);
int luminance(const Image& img, int x, int y);

struct metrics {
  int coreRadius = 0;
  int ringInner = 0;
  int ringOuter = 0;
  int searchWindow = 0;
  int gridWindow = 0;
  bool operator==(const metrics&) const = default;
};

metrics metricsFor(double scale);

struct diskOffsets {
  std::vector<Point> core;  // x² + y² <= coreRadius², rows top down
  std::vector<Point> ring;  // ringInner² <= x² + y² <= ringOuter²
  // The same pixels as runs within one row (y, first x, last x), for reads from a plane.
  struct Run {
    int y, x0, x1;
  };
  std::vector<Run> coreRuns, ringRuns;
};

// Offsets per size, built once per process and shared by all threads; entries are never
// changed or removed, so a reference stays valid.
class OffsetCache {
 public:
  const diskOffsets& get(const metrics& m);
  std::size_t size() const;

 private:
  using Key = std::tuple<int, int, int>;  // coreRadius, ringInner, ringOuter
  mutable std::shared_mutex mutex_;
  std::map<Key, std::unique_ptr<const diskOffsets>> entries_;
};
OffsetCache& offsetCache();
const diskOffsets& diskOffsetsFor(const metrics& m);

struct Luminance {
  int value = 0;
  bool inside = false;  // (x, y) lies in the image; outside, value is 0
  bool operator==(const Luminance&) const = default;
};
Luminance luminanceIm(const Image& img, int x, int y);

// The luminance of an area computed once, for the thousands of hole scores of one reading.
// Reads outside the area fall back to the image, so every result equals the plain one.
// The image must outlive the plane. An on-demand plane computes a row when ready() first asks
// for it (a reading touches a small part of a large frame); reading a row that was not made
// ready is not allowed, and such a plane belongs to one thread.
class LumaPlane {
 public:
  enum class Rows { All, OnDemand };
  LumaPlane(const Image& img, Rect area, Rows rows = Rows::All);
  const Image& image() const { return *img_; }
  const Rect& area() const { return area_; }
  void ready(int y0, int y1) const {
    if (done_.empty()) return;
    for (int y = std::max(y0, area_.Min.Y); y <= std::min(y1, area_.Max.Y - 1); ++y)
      if (!done_[y - area_.Min.Y]) fillRow(y);
  }
  Luminance at(int x, int y) const {
    if (Point{x, y}.In(area_)) return {lum_[index(x, y)], true};
    return luminanceIm(*img_, x, y);
  }
  // Only inside area().
  const std::uint8_t* row(int y) const { return lum_.get() + index(area_.Min.X, y); }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y - area_.Min.Y) * static_cast<std::size_t>(area_.Dx()) +
           static_cast<std::size_t>(x - area_.Min.X);
  }
  void fillRow(int y) const;
  const Image* img_;
  Rect area_;
  std::unique_ptr<std::uint8_t[]> lum_;  // not cleared first: every row is written before it is read
  mutable std::vector<std::uint8_t> done_;  // per row, for an on-demand plane
};

struct PointHash {
  std::size_t operator()(Point p) const noexcept {
    return std::hash<long long>()((static_cast<long long>(p.X) << 32) ^ static_cast<unsigned>(p.Y));
  }
};
using ScoreCache = std::unordered_map<Point, int, PointHash>;

// 0 to 100: the share of dark core pixels, when enough of the ring around them is light.
int holeScore(const Image& img, Point centre, const metrics& m);
int holeScore(const LumaPlane& plane, Point centre, const metrics& m);

struct Centre {
  Point At;
  int Score = 0;
  bool operator==(const Centre&) const = default;
};
// The best hole centre within searchWindow of around.
Centre recenter(const Image& img, Point around, const metrics& m);
Centre recenter(const LumaPlane& plane, Point around, const metrics& m);
// The same within `window`, looking scores up in (and adding them to) the caller's cache.
Centre recenterCached(const Image& img, Point around, const metrics& m, int window, ScoreCache* cache);
Centre recenterCached(const LumaPlane& plane, Point around, const metrics& m, int window, ScoreCache* cache);

struct Side {
  int Brightness = 0;
  int Tint = 0;  // blue minus red
  bool operator==(const Side&) const = default;
};
// The strip just above a row.
Side upperSide(const Image& img, const std::vector<Point>& slots, Vec2 step);
inline int barBrightness(const Image& img, const std::vector<Point>& slots, Vec2 step) {
  return upperSide(img, slots, step).Brightness;
}
inline int plateTint(const Image& img, const std::vector<Point>& slots, Vec2 step) {
  return upperSide(img, slots, step).Tint;
}

int pinSharpness(const Image& img, Point centre);
int seatedMargin1(const Image& img, Point centre, const metrics& m);
inline bool pinIsSeated(const Image& img, Point centre, const metrics& m) {
  return seatedMargin1(img, centre, m) >= seatedMargin;
}

struct NearestPlate {
  int index = 0;  // 0-based
  double distance = 0;
};
// The plate owning the hole centre nearest to (x, y), and that distance.
NearestPlate nearestPlate(const Lock& lock, int x, int y);

}  // namespace tessaro::vision
