#include "vision/reduce.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessaro::vision {

namespace {

int floorDiv(int a, int r) { return a >= 0 ? a / r : -((-a + r - 1) / r); }
int ceilDiv(int a, int r) { return -floorDiv(-a, r); }

Vec2 times(Vec2 v, double f) { return {v.X * f, v.Y * f}; }

Lock mapped(const Lock& lock, double factor, Point (*map)(Point, int), int r) {
  Lock out = lock;
  out.Scale = lock.Scale * factor;
  out.Step = times(lock.Step, factor);
  for (Plate& p : out.Plates) {
    p.Pin = map(p.Pin, r);
    for (Point& s : p.Slots) s = map(s, r);
  }
  return out;
}

}  // namespace

Image reduced(const Image& img, int r, Rect area) {
  area = area.Intersect(img.bounds());
  const Rect out{{ceilDiv(area.Min.X, r), ceilDiv(area.Min.Y, r)}, {floorDiv(area.Max.X, r), floorDiv(area.Max.Y, r)}};
  if (out.Empty()) return Image();
  Image small(out);
  const int w = out.Dx();
  const std::uint32_t n = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(r);
  std::vector<std::uint32_t> sums(4 * static_cast<std::size_t>(w));
  for (int y = out.Min.Y; y < out.Max.Y; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < r; ++dy) {
      const std::uint8_t* row = img.pixel(out.Min.X * r, y * r + dy);
      for (int x = 0; x < w; ++x) {
        std::uint32_t* s = sums.data() + 4 * static_cast<std::size_t>(x);
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x) * static_cast<std::size_t>(r);
        for (int dx = 0; dx < r; ++dx, p += 4) {
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
          s[3] += p[3];
        }
      }
    }
    std::uint8_t* o = small.pixel(out.Min.X, y);
    for (std::size_t i = 0; i < sums.size(); ++i) o[i] = static_cast<std::uint8_t>((sums[i] + n / 2) / n);
  }
  return small;
}

Point reducedPoint(Point p, int r) { return {floorDiv(p.X, r), floorDiv(p.Y, r)}; }
Point enlargedPoint(Point p, int r) { return {p.X * r + r / 2, p.Y * r + r / 2}; }

Config reducedConfig(const Config& cfg, int r) {
  Config out = cfg;
  out.Reduction = 1;
  out.Step = times(cfg.Step, 1.0 / r);
  if (!cfg.Region.Empty())
    out.Region = Rect{reducedPoint(cfg.Region.Min, r), {ceilDiv(cfg.Region.Max.X, r), ceilDiv(cfg.Region.Max.Y, r)}};
  return out;
}

Lock enlargedLock(const Lock& lock, int r) {
  Lock out = mapped(lock, r, enlargedPoint, r);
  out.Reduction = r;
  return out;
}

Lock reducedLock(const Lock& lock, int r) {
  Lock out = mapped(lock, 1.0 / r, reducedPoint, r);
  out.Reduction = 1;
  return out;
}

}  // namespace tessaro::vision
