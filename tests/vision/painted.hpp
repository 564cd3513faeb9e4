#pragma once
// A second painter of the game's lock, written without the simulator: the game's geometry with
// its own metal, light, background and noise, so that the reading is also tried on pictures
// whose colours and sizes were not chosen against its numbers. It keeps only the few facts the
// reading relies on: light metal round every hole, dark hole cores, brass pins (red-orange in
// the middle hole), a bluish strip above the selected row, warm white marks, dark background.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/image.hpp"

namespace tessaro::vision::painted {

struct Spec {
  int plates = 5, holes = 7;
  std::vector<int> positions;  // plate order; empty: drawn by lot from the seed
  int active = 1;              // selected plate, 0 none
  int difficulty = 0;
  Rect screen{{0, 0}, {1920, 1080}};
  double scale = 1.0;         // 0: lines/1080 of the screen
  std::optional<Point> pin1;  // plate 1's pin; default: the lock placed in the right 40 %, middle half of the
                              // screen where it fits, else centred
  std::uint64_t seed = 1;
};

struct Painting {
  Image image;
  int plates = 0, holes = 0;
  std::vector<int> positions;
  int active = 0, difficulty = 0;
  double scale = 0;                       // as drawn, after any shrinking to fit
  std::vector<Point> pins;                // plate order
  std::vector<std::vector<Point>> slots;  // hole centres per plate, upper left first
};

namespace detail {

inline constexpr double pinSpacing = 69.4;           // at scale 1
inline constexpr double stepShare = 0.686;           // hole step over pin spacing
inline constexpr double dirX = 0.879, dirY = 0.477;  // along a row, down to the right
// Steps of metal past the farthest an end hole goes: a dark end nearer than 1.3 looks like a hole.
inline constexpr double metalBeyond = 1.4;
inline constexpr double holeRadius = 10, pinRadius = 11, markRadius = 9, markGap = 40;
inline constexpr double tintReach = 23;  // full selection strip above the row's line; it fades out over 2 more
inline constexpr double markClear = 87;  // the top band's metal ends about 72 above its pin across four marks
inline constexpr double lightX = 0.55, lightY = 0.83;  // the way the light falls: from the upper left

// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Rng {
 public:
  // The seed is stirred first, so that neighbouring seeds do not give shifted copies of one sequence.
  explicit Rng(std::uint64_t seed) : state_(stir(seed)) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double range(double a, double b) { return a + (b - a) * unit(); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  double gauss() {  // Box-Muller, both values used
    if (spare_) {
      const double v = *spare_;
      spare_.reset();
      return v;
    }
    const double u = 1 - unit(), a = 6.283185307179586 * unit(), r = std::sqrt(-2 * std::log(u));
    spare_ = r * std::sin(a);
    return r * std::cos(a);
  }

 private:
  static std::uint64_t stir(std::uint64_t z) {
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return z ^ (z >> 33);
  }
  std::uint64_t state_;
  std::optional<double> spare_;
};

inline double hashUnit(std::uint64_t seed, std::int64_t a, std::int64_t b) {
  std::uint64_t z = seed ^ (static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull) ^
                    (static_cast<std::uint64_t>(b) * 0xC2B2AE3D27D4EB4Full);
  z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
  z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<double>((z ^ (z >> 33)) >> 11) * 0x1.0p-53;
}

inline double smooth(double t) { return t * t * (3 - 2 * t); }

// Smooth value noise in [0, 1) over cells of `cell` pixels, its lattice drawn once for the area
// it is asked about (outside it the edge values repeat).
class Noise {
 public:
  Noise(std::uint64_t seed, double cell, double x0, double y0, double x1, double y1)
      : cell_(cell),
        cx_(static_cast<int>(std::floor(x0 / cell)) - 1),
        cy_(static_cast<int>(std::floor(y0 / cell)) - 1) {
    w_ = static_cast<int>(std::floor(x1 / cell)) + 3 - cx_;
    h_ = static_cast<int>(std::floor(y1 / cell)) + 3 - cy_;
    v_.resize(static_cast<std::size_t>(w_) * h_);
    for (int j = 0; j < h_; ++j)
      for (int i = 0; i < w_; ++i) v_[static_cast<std::size_t>(j) * w_ + i] = hashUnit(seed, cx_ + i, cy_ + j);
  }
  double at(double x, double y) const {
    const double fx = x / cell_, fy = y / cell_, x0 = std::floor(fx), y0 = std::floor(fy);
    const int i = static_cast<int>(x0) - cx_, j = static_cast<int>(y0) - cy_;
    const double tx = smooth(fx - x0), ty = smooth(fy - y0);
    const double a = value(i, j), b = value(i + 1, j), c = value(i, j + 1), d = value(i + 1, j + 1);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
  }

 private:
  double value(int i, int j) const {
    return v_[static_cast<std::size_t>(std::clamp(j, 0, h_ - 1)) * w_ + std::clamp(i, 0, w_ - 1)];
  }
  double cell_;
  int cx_, cy_, w_ = 0, h_ = 0;
  std::vector<double> v_;
};

// The lock's sizes at one scale, relative to plate 1's pin.
struct Shape {
  int plates = 0, holes = 0;
  double s = 1, spacing = 0, step = 0;
  double halfLength = 0, halfWidth = 0;  // a band round its pin, along and across the row

  double pinDy(int i) const { return -std::round(i * spacing); }          // plate i + 1's pin, whole pixels
  double firstHole(int position) const { return (1 - position) * step; }  // hole 1 along the row from the pin
};

inline Shape shapeOf(int plates, int holes, double s) {
  Shape sh{plates, holes, s, pinSpacing * s, stepShare * pinSpacing * s};
  sh.halfLength = (holes - 1 + metalBeyond) * sh.step;
  sh.halfWidth = 30.5 * s - 1;  // bands lie 61·s apart across the row: a 2 pixel gap
  return sh;
}

// The marks' height, relative to plate 1's pin. The reading looks for them between 2h and h/3
// above the topmost hole (h the height of the box of all hole centres). Where one height lies
// in that window for every position of the rows, the marks stay there; else they follow the box.
struct MarkRow {
  bool fixed = false;
  double y = 0;      // the fixed height, else the highest they ever stand
  double room = 0;   // centre to the window's edge: the disc and a margin
  double clear = 0;  // lowest height clear of the top band
};

inline double windowBottom(double minY, double maxY) { return minY - std::floor((maxY - minY + 1) / 3); }
inline double windowTop(double minY, double maxY) { return minY - 2 * (maxY - minY + 1); }

inline MarkRow markRowOf(const Shape& sh) {
  MarkRow m;
  m.room = markRadius * sh.s + 3;
  const double slide = (sh.holes - 1) * sh.step * dirY, top = sh.pinDy(sh.plates - 1);
  m.clear = top - markClear * sh.s;
  // The window's lower edge is highest with the top row slid right and the bottom row left;
  // its upper edge lowest with the rows as level as they can get (a bound: rows move in whole steps).
  m.y = std::min(windowBottom(top - slide, slide) - m.room, m.clear);
  const double level = std::max(top, -slide);
  m.fixed = m.y >= windowTop(top, level + slide) + m.room;
  return m;
}

inline double markY(const Shape& sh, const MarkRow& m, const std::vector<int>& positions) {
  if (m.fixed) return m.y;
  double minY = 1e18, maxY = -1e18;
  for (int i = 0; i < sh.plates; ++i) {
    const double first = sh.pinDy(i) + sh.firstHole(positions[i]) * dirY;
    minY = std::min(minY, first);
    maxY = std::max(maxY, first + (sh.holes - 1) * sh.step * dirY);
  }
  return std::min(windowBottom(std::round(minY), std::round(maxY)) - m.room, m.clear);
}

struct Box {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

// What the lock covers in any position of its rows, relative to plate 1's pin, with room for four marks.
inline Box extentOf(const Shape& sh) {
  Box b;
  for (int i = 0; i < sh.plates; ++i)
    for (const double a : {-1.0, 1.0})
      for (const double c : {-1.0, 1.0})
        b.add(a * sh.halfLength * dirX + c * sh.halfWidth * dirY,
              sh.pinDy(i) + a * sh.halfLength * dirY - c * sh.halfWidth * dirX);
  const MarkRow m = markRowOf(sh);
  const double across = 1.5 * markGap * sh.s + markRadius * sh.s + 3;
  b.add(-across, m.y - markRadius * sh.s - 2);
  b.add(across, m.y);
  return b;
}

inline Rect searchRegion(Rect screen) {
  const int w = screen.Dx(), h = screen.Dy();
  return {{screen.Min.X + w * 60 / 100, screen.Min.Y + h * 25 / 100}, {screen.Max.X, screen.Min.Y + h * 75 / 100}};
}

// Where plate 1's pin may stand so that every pin lies in the search region and the whole lock
// on the screen (Max exclusive; empty along an axis where there is no such place).
inline Rect placements(const Shape& sh, Rect screen) {
  const Rect region = searchRegion(screen);
  const Box b = extentOf(sh);
  const double pinR = pinRadius * sh.s + 2, chain = -sh.pinDy(sh.plates - 1);
  return {{static_cast<int>(std::ceil(std::max(screen.Min.X - b.x0, region.Min.X + pinR))),
           static_cast<int>(std::ceil(std::max(screen.Min.Y - b.y0, region.Min.Y + chain + pinR)))},
          {static_cast<int>(std::floor(std::min(screen.Max.X - 1 - b.x1, region.Max.X - 1 - pinR))) + 1,
           static_cast<int>(std::floor(std::min(screen.Max.Y - 1 - b.y1, region.Max.Y - 1 - pinR))) + 1}};
}

// The scale the lock is drawn at: the given one, or lines/1080, made smaller in hundredths
// until its pins fit the search region with the whole lock on the screen, or failing that
// until the lock fits the screen at all (it is then centred).
inline double drawnScale(const Spec& spec) {
  const double s0 = spec.scale > 0 ? spec.scale : spec.screen.Dy() / 1080.0;
  if (spec.pin1) return s0;
  for (int k = 100; k > 40; --k) {
    const double s = s0 * k / 100;
    if (!placements(shapeOf(spec.plates, spec.holes, s), spec.screen).Empty()) return s;
  }
  for (int k = 100; k > 40; --k) {
    const double s = s0 * k / 100;
    const Box b = extentOf(shapeOf(spec.plates, spec.holes, s));
    if (b.x1 - b.x0 + 4 <= spec.screen.Dx() && b.y1 - b.y0 + 4 <= spec.screen.Dy()) return s;
  }
  return s0 * 0.4;
}

inline Point defaultPin(const Shape& sh, Rect screen) {
  const Rect region = searchRegion(screen), room = placements(sh, screen);
  const Box b = extentOf(sh);
  const double chain = -sh.pinDy(sh.plates - 1);
  auto place = [](double want, int lo, int hi, double centred) {
    return lo < hi ? std::clamp(static_cast<int>(std::lround(want)), lo, hi - 1)
                   : static_cast<int>(std::lround(centred));
  };
  return {place((region.Min.X + region.Max.X) / 2.0, room.Min.X, room.Max.X,
                (screen.Min.X + screen.Max.X) / 2.0 - (b.x0 + b.x1) / 2),
          place((region.Min.Y + region.Max.Y) / 2.0 + chain / 2, room.Min.Y, room.Max.Y,
                (screen.Min.Y + screen.Max.Y) / 2.0 - (b.y0 + b.y1) / 2)};
}

struct RGBf {
  float r = 0, g = 0, b = 0;
};
inline RGBf operator+(RGBf a, RGBf b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline RGBf operator*(RGBf a, double k) {
  const auto f = static_cast<float>(k);
  return {a.r * f, a.g * f, a.b * f};
}
inline RGBf mix(RGBf a, RGBf b, double t) { return a * (1 - t) + b * t; }
inline RGBf rgb(double r, double g, double b) {
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}
inline RGBf grey(double l) {
  const auto f = static_cast<float>(l);
  return {f, f, f};
}

// One lock's own look, drawn from its seed.
struct Look {
  RGBf background, metalTint, hole, brass, sprung, mark, selection;
  double metal = 150, gradient = 0, streaks = 4, sheen = 8, sheenAngle = 0, vignette = 8, noise = 2.5;
  std::uint64_t texture = 0;
};

inline Look lookOf(Rng& rng) {
  Look k;
  const RGBf backgrounds[] = {{22, 26, 34}, {17, 29, 31}, {29, 23, 31}, {27, 27, 27}, {30, 27, 25}};
  k.background = backgrounds[rng.below(5)];
  k.metal = rng.range(144, 157);
  const double redGreen = rng.range(-1, 3), greenBlue = rng.range(-1, 3);  // slightly warm steel at most
  k.metalTint = rgb(redGreen, 0, -greenBlue);
  k.gradient = rng.range(-8, 8);
  k.streaks = rng.range(4, 7);
  k.sheen = rng.range(6, 12);
  k.sheenAngle = rng.range(0.3, 1.3);
  k.vignette = rng.range(5, 10);
  k.hole = grey(rng.range(11, 19)) + RGBf{0, 1, 3};
  // Drawn one by one: the order in which a call's arguments are evaluated is not fixed.
  const double red = rng.range(188, 204), green = red - rng.range(20, 24), blueBrass = green - rng.range(72, 84);
  k.brass = rgb(red, green, blueBrass);
  const double glowRed = rng.range(216, 232), glowGreen = rng.range(102, 118), glowBlue = rng.range(52, 64);
  k.sprung = rgb(glowRed, glowGreen, glowBlue);
  const double white = rng.range(233, 244), mg = white - rng.range(8, 12), mb = mg - rng.range(0, 6);
  k.mark = rgb(white, mg, mb);
  // The selection: bluer by `blue` and brighter by `gain`, leaning to cyan or to violet.
  const double blue = rng.range(26, 44), gain = rng.range(15, 24), lean = rng.range(-4, 6);
  const double mid = gain - lean / 3;
  k.selection = rgb(mid - blue / 2, mid + lean, mid + blue / 2);
  k.noise = rng.range(2, 3);
  k.texture = rng.next();
  return k;
}

// RGB floats over the screen, blended shape by shape, quantised with noise at the end.
class Canvas {
 public:
  explicit Canvas(Rect bounds)
      : bounds_(bounds), px_(static_cast<std::size_t>(std::max(bounds.Dx(), 0)) * std::max(bounds.Dy(), 0)) {}
  const Rect& bounds() const { return bounds_; }
  RGBf& at(int x, int y) {
    return px_[static_cast<std::size_t>(y - bounds_.Min.Y) * bounds_.Dx() + (x - bounds_.Min.X)];
  }
  void blend(int x, int y, RGBf c, double alpha) {
    RGBf& p = at(x, y);
    p = mix(p, c, std::clamp(alpha, 0.0, 1.0));
  }
  // Calls f(x, y) for the pixels within rx across and ry down of (cx, cy), cut to the canvas.
  template <typename F>
  void around(double cx, double cy, double rx, double ry, F f) {
    const int x0 = std::max(bounds_.Min.X, static_cast<int>(std::floor(cx - rx)));
    const int x1 = std::min(bounds_.Max.X - 1, static_cast<int>(std::ceil(cx + rx)));
    const int y0 = std::max(bounds_.Min.Y, static_cast<int>(std::floor(cy - ry)));
    const int y1 = std::min(bounds_.Max.Y - 1, static_cast<int>(std::ceil(cy + ry)));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) f(x, y);
  }
  // Gaussian noise per channel: drawn from a table of Gaussian numbers by random index, which
  // costs a fraction of a fresh draw per channel and is as Gaussian.
  Image finish(Rng& rng, double sigma) {
    std::vector<double> table(4096);
    for (double& v : table) v = sigma * rng.gauss();
    Image img(bounds_);
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = bounds_.Min.Y; y < bounds_.Max.Y; ++y) {
      std::uint8_t* out = img.pixel(bounds_.Min.X, y);
      for (int x = bounds_.Min.X; x < bounds_.Max.X; ++x, out += 4) {
        const RGBf c = at(x, y);
        const std::uint64_t r = rng.next();
        out[0] = byte(c.r + table[r & 4095]);
        out[1] = byte(c.g + table[(r >> 12) & 4095]);
        out[2] = byte(c.b + table[(r >> 24) & 4095]);
        out[3] = 255;
      }
    }
    return img;
  }

 private:
  Rect bounds_;
  std::vector<RGBf> px_;
};

// Signed distance from a rounded rectangle round the origin (half sizes a, b, corner radius c),
// negative inside, and the outward normal of its nearest edge.
struct Edge {
  double d, nu, nv;
};
inline Edge roundedBox(double u, double v, double a, double b, double c) {
  const double qx = std::abs(u) - a + c, qy = std::abs(v) - b + c;
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0), out = std::hypot(ox, oy);
  Edge e{out + std::min(std::max(qx, qy), 0.0) - c, 0, 0};
  if (out > 0) {
    e.nu = std::copysign(ox / out, u);
    e.nv = std::copysign(oy / out, v);
  } else if (qx > qy) {
    e.nu = std::copysign(1.0, u);
  } else {
    e.nv = std::copysign(1.0, v);
  }
  return e;
}

struct Scene {
  Shape sh;
  Point pin1;
  std::vector<int> positions;
  int active = 0, difficulty = 0;
  std::vector<Point> pins;
  double cx = 0, cy = 0, radius = 1;  // the lock's middle and reach, for the light
};

inline void background(Canvas& cv, const Scene& sc, const Look& k) {
  const Rect b = cv.bounds();
  const double spread = 0.7 * std::max(b.Dy(), 400);
  const Noise clouds(k.texture, 140, b.Min.X, b.Min.Y, b.Max.X, b.Max.Y);
  const Noise grain(k.texture + 1, 23, b.Min.X, b.Min.Y, b.Max.X, b.Max.Y);
  std::vector<double> across(static_cast<std::size_t>(b.Dx()));  // the glow is a product of two bells
  for (int x = b.Min.X; x < b.Max.X; ++x) across[x - b.Min.X] = std::exp(-std::pow((x - sc.cx) / spread, 2));
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    const double down = std::exp(-std::pow(1.3 * (y - sc.cy) / spread, 2));
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const double glow = 0.5 + 0.7 * across[x - b.Min.X] * down;
      const double texture = 0.45 * (clouds.at(x, y) - 0.5) + 0.15 * (grain.at(x, y) - 0.5);
      cv.at(x, y) = k.background * std::max(0.3, glow + texture);
    }
  }
}

// Along the band from its pin (u) and across it, upwards (v).
inline void bandCoordinates(const Scene& sc, int i, int x, int y, double& u, double& v) {
  const double rx = x - sc.pin1.X, ry = y - (sc.pin1.Y + sc.sh.pinDy(i));
  u = rx * dirX + ry * dirY;
  v = rx * dirY - ry * dirX;
}

template <typename F>
void overBand(Canvas& cv, const Scene& sc, int i, double margin, F f) {
  const Shape& sh = sc.sh;
  cv.around(sc.pin1.X, sc.pin1.Y + sh.pinDy(i), sh.halfLength * dirX + sh.halfWidth * dirY + margin,
            sh.halfLength * dirY + sh.halfWidth * dirX + margin, [&](int x, int y) {
              double u, v;
              bandCoordinates(sc, i, x, y, u, v);
              f(x, y, u, v, roundedBox(u, v, sh.halfLength, sh.halfWidth, 7 * sh.s));
            });
}

// The soft shadow the plates cast on the background, under every plate before any metal.
inline void shadows(Canvas& cv, const Scene& sc) {
  const double reach = 10 * sc.sh.s;
  for (int i = 0; i < sc.sh.plates; ++i)
    overBand(cv, sc, i, reach, [&](int x, int y, double, double, Edge e) {
      if (e.d <= 0 || e.d >= reach) return;
      const double t = 1 - e.d / reach;
      cv.at(x, y) = cv.at(x, y) * (1 - 0.45 * t * t);
    });
}

inline void plate(Canvas& cv, const Scene& sc, const Look& k, int i) {
  const Shape& sh = sc.sh;
  const double s = sh.s, first = sh.firstHole(sc.positions[i]);
  const double sheenX = std::cos(k.sheenAngle), sheenY = std::sin(k.sheenAngle);
  const double sheenAt = sc.cx * sheenX + sc.cy * sheenY - 0.25 * sc.radius;
  const std::uint64_t grain = k.texture + 101 * static_cast<std::uint64_t>(i + 1);
  const double own = 8 * (hashUnit(grain, 0, 0) - 0.5);  // each plate its own piece of metal
  const double L = sh.halfLength + 60, W = sh.halfWidth + 60;
  const Noise fine(grain, 0.77, 0, -W, 0, W), coarse(grain + 3, 6, 0, -W, 0, W), patches(grain + 7, 45, -L, -W, L, W);
  overBand(cv, sc, i, 1, [&](int x, int y, double u, double v, Edge e) {
    const double cover = std::clamp(0.5 - e.d, 0.0, 1.0);
    if (cover <= 0) return;
    // Light: a gradient along the band, a rounded face, a broad sheen across the lock, darker
    // towards the lock's edges, and brushed lines along the rows.
    double lum = k.metal + own + k.gradient * u / sh.halfLength + 5 * (1 - std::pow(v / sh.halfWidth, 2)) - 2;
    const double w = (x * sheenX + y * sheenY - sheenAt) / (110 * s);
    lum += k.sheen * std::exp(-w * w);
    const double rx = (x - sc.cx) / sc.radius, ry = (y - sc.cy) / sc.radius;
    lum -= k.vignette * (rx * rx + ry * ry);
    lum += k.streaks * ((fine.at(0, v) - 0.5) * (0.6 + 0.8 * patches.at(u, v)) + 0.7 * (coarse.at(0, v) - 0.5));
    // Bevelled edges: lit where they face the light, shaded where they face away.
    if (e.d > -4 * s) {
      const double nx = e.nu * dirX + e.nv * dirY, ny = e.nu * dirY - e.nv * dirX;
      const double facing = -(nx * lightX + ny * lightY);
      lum += facing * (facing > 0 ? 16 : 26) * std::clamp(1 + e.d / (4 * s), 0.0, 1.0);
    }
    lum = std::clamp(lum, 118.0, 182.0);
    RGBf c = grey(lum) + k.metalTint;
    if (i + 1 == sc.active) {
      // The selection glows in a strip above the row, over its length, fading beyond its ends.
      const double t = (u - first) / sh.step;
      const double along = std::clamp(1 - (std::max(-0.5 - t, t - (sh.holes - 0.5))) / 1.5, 0.0, 1.0);
      const double across =
          std::clamp((v + 1) / 2, 0.0, 1.0) * std::clamp((tintReach * s + 2 * s - v) / (2 * s), 0.0, 1.0);
      c = c + k.selection * (along * across);
    }
    // The hole nearest along the row: dark, its lower right inner wall catching a little light.
    const int n = std::clamp(static_cast<int>(std::lround((u - first) / sh.step)), 0, sh.holes - 1);
    const double du = u - (first + n * sh.step), rr = std::sqrt(du * du + v * v), R = holeRadius * s;
    if (rr < R + 2 * s + 1) {
      const double contour = std::clamp(1 - std::abs(rr - R - 0.5) / (1.3 * s), 0.0, 1.0);
      c = c * (1 - 0.22 * contour);
      const double dx = du * dirX + v * dirY, dy = du * dirY - v * dirX;
      const double wall = std::clamp((rr - (R - 2.8 * s)) / (2.8 * s), 0.0, 1.0);
      const double lit = rr > 0 ? std::max(0.0, (dx * lightX + dy * lightY) / rr) : 0;
      const RGBf inside = k.hole + grey(44 * wall * lit);
      c = mix(c, inside, std::clamp(R + 0.5 - rr, 0.0, 1.0));
    }
    cv.blend(x, y, c, cover);
  });
}

// A pin: a brass disc with a drop shadow, shaded as a low dome with a highlight; a sprung-out
// pin glows red-orange and lights the metal round it a little.
inline void pin(Canvas& cv, const Scene& sc, const Look& k, int i) {
  const double s = sc.sh.s, R = pinRadius * s;
  const Point p = sc.pins[i];
  const bool sprung = sc.positions[i] == (sc.sh.holes + 1) / 2;
  const double ox = 1.6 * s, oy = 2.2 * s;
  cv.around(p.X, p.Y, R + 8 * s, R + 8 * s, [&](int x, int y) {
    const double d = std::hypot(x - p.X - ox, y - p.Y - oy) - R;
    const double shade = 0.4 * std::clamp(1 - (d + 1) / (3 * s + 1), 0.0, 1.0);
    cv.at(x, y) = cv.at(x, y) * (1 - shade);
    if (sprung) {
      const double g = std::hypot(x - p.X, y - p.Y) - R;
      if (g > 0) cv.blend(x, y, k.sprung, 0.12 * std::clamp(1 - g / (6 * s), 0.0, 1.0));
    }
  });
  const double lx = -0.42, ly = -0.59, lz = 0.69;  // towards the light, z towards the viewer
  const double hx = lx, hy = ly, hz = lz + 1, hn = std::sqrt(hx * hx + hy * hy + hz * hz);
  cv.around(p.X, p.Y, R + 1, R + 1, [&](int x, int y) {
    const double dx = x - p.X, dy = y - p.Y, r = std::hypot(dx, dy);
    const double cover = std::clamp(R + 0.5 - r, 0.0, 1.0);
    if (cover <= 0) return;
    const double nx = dx / R, ny = dy / R, nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
    const double lambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
    const double highlight = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hn), 30);
    const double edge = std::clamp((r / R - 0.8) / 0.2, 0.0, 1.0);
    RGBf c;
    if (sprung)
      c = k.sprung * ((0.86 + 0.2 * lambert) * (1 - 0.08 * edge)) + RGBf{30, 26, 18} * highlight;
    else
      c = k.brass * ((0.74 + 0.34 * lambert) * (1 - 0.12 * edge)) + RGBf{36, 32, 20} * highlight;
    cv.blend(x, y, c, cover);
  });
}

inline void marks(Canvas& cv, const Scene& sc, const Look& k) {
  const int n = std::clamp(sc.difficulty, 0, 4);
  if (n == 0) return;
  const double s = sc.sh.s, R = markRadius * s;
  const double y = sc.pin1.Y + markY(sc.sh, markRowOf(sc.sh), sc.positions);
  for (int m = 0; m < n; ++m) {
    const double x = sc.pin1.X + (m - (n - 1) / 2.0) * markGap * s;
    cv.around(x, y, R + 5 * s, R + 5 * s, [&](int px, int py) {
      const double d = std::hypot(px - x - 1.2 * s, py - y - 1.8 * s) - R;
      cv.at(px, py) = cv.at(px, py) * (1 - 0.45 * std::clamp(1 - (d + 1) / (3 * s + 1), 0.0, 1.0));
    });
    cv.around(x, y, R + 1, R + 1, [&](int px, int py) {
      const double dx = px - x, dy = py - y, r = std::hypot(dx, dy);
      const double cover = std::clamp(R + 0.5 - r, 0.0, 1.0);
      if (cover <= 0) return;
      const double f = 0.95 + 0.05 * std::clamp(-(dx * lightX + dy * lightY) / R, -1.0, 1.0);
      cv.blend(px, py, k.mark * f, cover);
    });
  }
}

}  // namespace detail

inline Painting paint(const Spec& spec) {
  using namespace detail;
  Rng rng(spec.seed ^ 0x9A1A7EDull);
  Painting out;
  out.plates = std::max(spec.plates, 1);
  out.holes = std::max(spec.holes, 2);
  out.active = std::clamp(spec.active, 0, out.plates);
  out.difficulty = std::clamp(spec.difficulty, 0, 4);
  out.positions = spec.positions;
  out.positions.resize(out.plates, 0);
  for (int i = 0; i < out.plates; ++i)
    out.positions[i] = spec.positions.empty() ? 1 + rng.below(out.holes) : std::clamp(out.positions[i], 1, out.holes);
  Spec fitted = spec;
  fitted.plates = out.plates;
  fitted.holes = out.holes;
  out.scale = drawnScale(fitted);

  Scene sc;
  sc.sh = shapeOf(out.plates, out.holes, out.scale);
  sc.pin1 = spec.pin1 ? *spec.pin1 : defaultPin(sc.sh, spec.screen);
  sc.positions = out.positions;
  sc.active = out.active;
  sc.difficulty = out.difficulty;
  for (int i = 0; i < out.plates; ++i) {
    const Point p{sc.pin1.X, sc.pin1.Y + static_cast<int>(sc.sh.pinDy(i))};
    sc.pins.push_back(p);
    std::vector<Point> row;
    for (int h = 1; h <= out.holes; ++h) {
      const double u = sc.sh.firstHole(out.positions[i]) + (h - 1) * sc.sh.step;
      row.push_back({p.X + static_cast<int>(std::lround(u * dirX)), p.Y + static_cast<int>(std::lround(u * dirY))});
    }
    out.slots.push_back(std::move(row));
  }
  out.pins = sc.pins;
  const Box b = extentOf(sc.sh);
  sc.cx = sc.pin1.X + (b.x0 + b.x1) / 2;
  sc.cy = sc.pin1.Y + (b.y0 + b.y1) / 2;
  sc.radius = std::max(1.0, std::hypot(b.x1 - b.x0, b.y1 - b.y0) / 2);

  const Look look = lookOf(rng);
  Canvas cv(spec.screen);
  background(cv, sc, look);
  shadows(cv, sc);
  for (int i = 0; i < out.plates; ++i) plate(cv, sc, look, i);
  for (int i = 0; i < out.plates; ++i) pin(cv, sc, look, i);
  marks(cv, sc, look);
  out.image = cv.finish(rng, look.noise);
  return out;
}

// Varied locks on one screen at its lines/1080: 4 × 5 to 7 × 9 (both extremes first), rows
// anywhere (often a sprung-out pin, often a row at an end), every selection and none,
// difficulty 0 to 4, half placed as the game places them, half anywhere in the search region.
inline std::vector<Spec> gallery(Rect screen, int count, std::uint64_t seed) {
  detail::Rng rng(seed ^ 0x6A11E47ull);
  std::vector<Spec> out;
  for (int i = 0; i < count; ++i) {
    Spec sp;
    sp.screen = screen;
    sp.plates = i == 0 ? 4 : i == 1 ? 7 : 4 + rng.below(4);
    sp.holes = i == 0 ? 5 : i == 1 ? 9 : 5 + rng.below(5);
    for (int p = 0; p < sp.plates; ++p) sp.positions.push_back(1 + rng.below(sp.holes));
    if (rng.below(2) == 0) sp.positions[rng.below(sp.plates)] = (sp.holes + 1) / 2;
    if (rng.below(3) == 0) sp.positions[rng.below(sp.plates)] = rng.below(2) == 0 ? 1 : sp.holes;
    sp.active = i % 4 == 3 ? 0 : 1 + rng.below(sp.plates);
    sp.difficulty = i % 5;
    sp.seed = rng.next();
    sp.scale = 0;
    if (i % 2 == 0) {
      sp.scale = detail::drawnScale(sp);
      const Rect room = detail::placements(detail::shapeOf(sp.plates, sp.holes, sp.scale), screen);
      if (!room.Empty()) sp.pin1 = Point{room.Min.X + rng.below(room.Dx()), room.Min.Y + rng.below(room.Dy())};
    }
    out.push_back(std::move(sp));
  }
  return out;
}

}  // namespace tessaro::vision::painted
