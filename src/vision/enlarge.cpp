/*
 * Interpolates a cut-out of a picture to a new size and carries settings and readings between the
 * two coordinate systems. Sampling positions and weights are worked out once per column and once
 * per row; each output row then blends two picture rows that were already interpolated across. The
 * image and the point mappings share one pixel-centre rule, so a hole found in one picture lands
 * on the same spot in the other. Changing that rule in one place means changing it in all.
 */
#include "vision/enlarge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::vision {

namespace {

// Where each enlarged column (or row) samples the picture: the two neighbours and the second's
// weight in 256ths.
struct Tap {
  int first, second, weight;
};

// Entries cover enlarged pixels from to to - 1, and samples are clamped to lo and hi - 1 so that
// edges repeat the border pixel. With f = 2, X = 3 samples 1.25: pixels 1 and 2, weight 64. X = 0
// would sample -0.25 and is held at 0.
std::vector<Tap> taps(int from, int to, int lo, int hi, double f) {
  std::vector<Tap> out;
  out.reserve(static_cast<std::size_t>(std::max(to - from, 0)));
  for (int X = from; X < to; ++X) {
    const double u = std::clamp((X + 0.5) / f - 0.5, static_cast<double>(lo), static_cast<double>(hi - 1));
    const int a = static_cast<int>(std::floor(u));
    const int w = static_cast<int>(std::lround((u - a) * 256));
    out.push_back({a, std::min(a + 1, hi - 1), w});
  }
  return out;
}

int roundInt(double v) { return static_cast<int>(std::lround(v)); }

// Takes both factor and f because the point maps do their own multiplying or dividing: going down,
// factor is 1 / f while shrunkBy still gets f. Only points are rounded; scale and step stay
// fractional.
Lock mapped(const Lock& lock, double factor, Point (*map)(Point, double), double f) {
  Lock out = lock;
  out.Scale = lock.Scale * factor;
  out.Step = {lock.Step.X * factor, lock.Step.Y * factor};
  for (Plate& p : out.Plates) {
    p.Pin = map(p.Pin, f);
    for (Point& s : p.Slots) s = map(s, f);
  }
  return out;
}

}  // namespace

Image enlarged(const Image& img, double f, Rect area) {
  area = area.Intersect(img.bounds());
  if (area.Empty() || !(f > 0)) return Image();
  // Rounded outward so no edge pixel is lost: columns 3 to 5 at f = 1.5 become 4 to 8. The result
  // keeps these bounds, so mapped points index it without an offset.
  const Rect out{{static_cast<int>(std::floor(area.Min.X * f)), static_cast<int>(std::floor(area.Min.Y * f))},
                 {static_cast<int>(std::ceil(area.Max.X * f)), static_cast<int>(std::ceil(area.Max.Y * f))}};
  Image big(out);
  const std::vector<Tap> cols = taps(out.Min.X, out.Max.X, area.Min.X, area.Max.X, f);
  const std::vector<Tap> rows = taps(out.Min.Y, out.Max.Y, area.Min.Y, area.Max.Y, f);
  // Picture rows interpolated across, two at a time: rows only grow, so the older one goes.
  std::vector<std::uint16_t> lines[2] = {std::vector<std::uint16_t>(4 * cols.size()),
                                         std::vector<std::uint16_t>(4 * cols.size())};
  int held[2] = {area.Min.Y - 2, area.Min.Y - 2};
  auto line = [&](int y) -> const std::vector<std::uint16_t>& {
    for (int k = 0; k < 2; ++k)
      if (held[k] == y) return lines[k];
    // The smaller row number goes. When the second row of a tap is fetched, the first is already
    // held and is the newer one, so the reference to it stays good.
    const int k = held[0] < held[1] ? 0 : 1;
    const std::uint8_t* src = img.pixel(area.Min.X, y);
    std::vector<std::uint16_t>& to = lines[k];
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const std::uint8_t* a = src + 4 * static_cast<std::ptrdiff_t>(cols[i].first - area.Min.X);
      const std::uint8_t* b = src + 4 * static_cast<std::ptrdiff_t>(cols[i].second - area.Min.X);
      const int w = cols[i].weight;
      // The weights add up to 256, so the largest value is 255 * 256 = 65280 and fits 16 bits.
      // Dividing is left to the second pass, which rounds once.
      for (int c = 0; c < 4; ++c) to[4 * i + c] = static_cast<std::uint16_t>(a[c] * (256 - w) + b[c] * w);
    }
    held[k] = y;
    return to;
  };
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const Tap& t = rows[j];
    const std::vector<std::uint16_t>& upper = line(t.first);
    const std::vector<std::uint16_t>& lower = line(t.second);
    std::uint8_t* o = big.pixel(out.Min.X, out.Min.Y + static_cast<int>(j));
    const std::uint32_t w = static_cast<std::uint32_t>(t.weight);
    for (std::size_t i = 0; i < upper.size(); ++i)
      o[i] = static_cast<std::uint8_t>((upper[i] * (256 - w) + lower[i] * w + 32768u) >> 16);
  }
  return big;
}

// For f above 1 the way there and back returns the same point, as the rounding error shrinks below
// half a pixel: 10 at f = 2 goes to 21, and 21 comes back as 10.25, so 10.
Point enlargedBy(Point p, double f) { return {roundInt((p.X + 0.5) * f - 0.5), roundInt((p.Y + 0.5) * f - 0.5)}; }
Point shrunkBy(Point p, double f) { return {roundInt((p.X + 0.5) / f - 0.5), roundInt((p.Y + 0.5) / f - 0.5)}; }

Config enlargedConfig(const Config& cfg, double f) {
  Config out = cfg;
  // The step and region are already taken up, so the factor must not be applied to them again.
  out.Enlargement = 1;
  out.Step = {cfg.Step.X * f, cfg.Step.Y * f};
  if (!cfg.Region.Empty())
    out.Region = Rect{{static_cast<int>(std::floor(cfg.Region.Min.X * f)), static_cast<int>(std::floor(cfg.Region.Min.Y * f))},
                      {static_cast<int>(std::ceil(cfg.Region.Max.X * f)), static_cast<int>(std::ceil(cfg.Region.Max.Y * f))}};
  return out;
}

Lock lockFromEnlarged(const Lock& lock, double f) {
  Lock out = mapped(lock, 1.0 / f, shrunkBy, f);
  out.Enlargement = f;
  return out;
}

Lock lockToEnlarged(const Lock& lock, double f) {
  Lock out = mapped(lock, f, enlargedBy, f);
  out.Enlargement = 1;
  return out;
}

}  // namespace tessaro::vision
