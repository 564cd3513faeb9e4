// Frames as the game draws them. Every colour and size here is chosen against the numbers the
// reading uses; sim/README.md lists each element with its margins, so change both together.

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/random.hpp"
#include "sim/sim.hpp"

namespace tessaro::sim {

namespace {

constexpr double referenceSpacing = 69.4;
constexpr double stepFactor = 0.686;
constexpr Vec rowDirection{0.879, 0.477};

// Sizes at scale 1, in pixels.
constexpr double holeRadius = 10.0;
constexpr double pinRadius = 11.5;
constexpr double bandGap = 2.0;         // dark line between neighbouring plates
constexpr double bandOverhang = 1.2;    // slot steps of metal beyond the farthest a hole can go (plus the round end)
constexpr double tintReach = 23.5;      // how far above the row's centre line the selection tint goes
constexpr double tintRamp = 2.5;        // slot steps over which the tint fades beyond the end holes
constexpr double markRadius = 9.0;
constexpr double markGap = 40.0;
constexpr double markClearance = 8.0;   // between the marks and the lower edge of the area searched for them

// Colours. Shading is added to all three channels alike, so that the differences between
// channels (what the brass, tint and red tests look at) stay exact.
constexpr Colour background{26, 28, 33, 255};
constexpr Colour metal{150, 148, 145, 255};
constexpr Colour selectedMetal{115, 170, 230, 255};  // 24 brighter than the metal, far bluer
constexpr Colour holeColour{18, 20, 24, 255};
constexpr Colour brass{204, 184, 96, 255};
constexpr Colour sprungOut{222, 104, 52, 255};  // a pin in the middle hole glows red
constexpr Colour markColour{240, 230, 228, 255};
constexpr int metalShade = 6;                  // ± across the band
constexpr int pinHighlight = 12, pinRim = -16;  // added at the centre and at the rim of a pin

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

Colour shaded(Colour c, int k) {
  return {clampByte(c.R + k), clampByte(c.G + k), clampByte(c.B + k), c.A};
}

double dot(Vec a, Vec b) { return a.X * b.X + a.Y * b.Y; }

struct Box {
  int x0, y0, x1, y1;  // inclusive
};

Box boxAround(Vec c, double r, const Rect& clip) {
  return {std::max(clip.Min.X, static_cast<int>(std::floor(c.X - r))),
          std::max(clip.Min.Y, static_cast<int>(std::floor(c.Y - r))),
          std::min(clip.Max.X - 1, static_cast<int>(std::ceil(c.X + r))),
          std::min(clip.Max.Y - 1, static_cast<int>(std::ceil(c.Y + r)))};
}

// A disc of integer sample points (x - cx)² + (y - cy)² <= r²; shade(d²/r²) gives the shading.
template <typename Shade>
void disc(Image& img, Vec c, double r, Colour colour, Shade shade) {
  const Box b = boxAround(c, r, img.bounds());
  const double r2 = r * r;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) {
      const double dx = x - c.X, dy = y - c.Y;
      const double d2 = dx * dx + dy * dy;
      if (d2 <= r2) img.set(x, y, shaded(colour, shade(d2 / r2)));
    }
}

void flatDisc(Image& img, Vec c, double r, Colour colour) {
  disc(img, c, r, colour, [](double) { return 0; });
}

struct Layout {
  Geometry geo;
  double s;
  Vec unit;    // along the row
  Vec upward;  // normal to the row, towards its upper side
  int holes;
  int plates;
};

Layout layoutOf(const Scene& scene, const Look& look) {
  Layout l{Geometry(look, static_cast<int>(scene.rows.size()), scene.holes), look.scale > 0 ? look.scale : 1.0, {}, {},
           scene.holes, static_cast<int>(scene.rows.size())};
  const Vec st = l.geo.step();
  const double len = std::hypot(st.X, st.Y);
  l.unit = {st.X / len, st.Y / len};
  l.upward = {st.Y / len, -st.X / len};
  return l;
}

double bandHalfWidth(const Layout& l) {
  // Neighbouring rows lie spacing × 0.879 apart across the row direction.
  const double across = l.geo.spacing() * std::abs(l.upward.Y);
  return across / 2 - bandGap / 2;
}

// The visible part of a plate: a fixed slot in the lock around the pin, long enough for the
// row in every position, so that a move changes only the holes at the row's two ends and not
// the outline of the metal (whose changed pixels would lie nearer other plates' holes).
struct Band {
  Vec a, b;  // the ends of its centre line
  double w;  // half its width
};

Band bandOf(const Layout& l, int plate) {
  const Point pin = l.geo.pin(plate);
  const Vec st = l.geo.step();
  const double reach = l.holes - 1 + bandOverhang;
  return {{pin.X - reach * st.X, pin.Y - reach * st.Y}, {pin.X + reach * st.X, pin.Y + reach * st.Y}, bandHalfWidth(l)};
}

Colour mixed(Colour a, Colour b, double t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) { return clampByte(static_cast<int>(std::lround(x + t * (y - x)))); };
  return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), a.A};
}

void band(Image& img, const Layout& l, int plate, double row, bool selected) {
  const Band bd = bandOf(l, plate);
  const Vec ab{bd.b.X - bd.a.X, bd.b.Y - bd.a.Y};
  const double abLen2 = dot(ab, ab);
  const double w = bd.w;
  const Vec first = l.geo.hole(plate, 1, row);
  const double stepLen = std::hypot(l.geo.step().X, l.geo.step().Y);
  const double tintTop = tintReach * l.s;
  const Rect& clip = img.bounds();
  const int x0 = std::max(clip.Min.X, static_cast<int>(std::floor(std::min(bd.a.X, bd.b.X) - w)));
  const int x1 = std::min(clip.Max.X - 1, static_cast<int>(std::ceil(std::max(bd.a.X, bd.b.X) + w)));
  const int y0 = std::max(clip.Min.Y, static_cast<int>(std::floor(std::min(bd.a.Y, bd.b.Y) - w)));
  const int y1 = std::min(clip.Max.Y - 1, static_cast<int>(std::ceil(std::max(bd.a.Y, bd.b.Y) + w)));
  // Each row of the band lies within the strip |distance from its centre line| <= w; only that
  // stretch of the row (with a pixel to spare each side) is tested, pixel by pixel as before.
  const double abLen = std::sqrt(abLen2);
  const Vec normal = abLen > 0 ? Vec{-ab.Y / abLen, ab.X / abLen} : Vec{0, 1};
  for (int y = y0; y <= y1; ++y) {
    int rx0 = x0, rx1 = x1;
    if (std::abs(normal.X) > 0.05) {
      const double c = (y - bd.a.Y) * normal.Y;  // (x - a.X) normal.X + c must lie in [-w, w]
      const double ea = (-w - c) / normal.X, eb = (w - c) / normal.X;
      rx0 = std::max(x0, static_cast<int>(std::floor(bd.a.X + std::min(ea, eb))) - 2);
      rx1 = std::min(x1, static_cast<int>(std::ceil(bd.a.X + std::max(ea, eb))) + 2);
    }
    for (int x = rx0; x <= rx1; ++x) {
      const Vec p{x - bd.a.X, y - bd.a.Y};
      const double t = abLen2 > 0 ? std::clamp(dot(p, ab) / abLen2, 0.0, 1.0) : 0.0;
      const Vec d{p.X - t * ab.X, p.Y - t * ab.Y};
      if (dot(d, d) > w * w) continue;
      const double v = dot(p, l.upward);  // distance above the row's centre line
      Colour base = metal;
      if (selected && v > 0 && v <= tintTop) {
        // Full over the row, fading beyond its end holes: a move shifts the fade by one step,
        // which changes no pixel's brightness by more than 24 / 2.5 (well below the 14 that
        // counts as a change), while a change of selection changes them by 24.
        const double u = dot(Vec{x - first.X, y - first.Y}, l.unit) / stepLen;  // in slot steps from hole 1
        const double beyond = u < 0 ? -u : std::max(0.0, u - (l.holes - 1));
        const double weight = std::max(0.0, 1 - beyond / tintRamp);
        if (weight > 0) base = mixed(metal, selectedMetal, weight);
      }
      img.set(x, y, shaded(base, static_cast<int>(std::lround(-metalShade * std::clamp(v / w, -1.0, 1.0)))));
    }
  }
}

// How far the marks' centres stay above the lower edge of the area they are looked for in.
double markRoom(const Layout& l) { return std::floor(markRadius * l.s) + std::ceil(markClearance * l.s) + 1; }

// Over all positions the area's lower edge is highest with the top row pushed up and the bottom
// row down: the marks' centres never stand above this, less their room.
double highestMarkRow(const Layout& l) {
  const double top = l.geo.pin(l.plates).Y;  // the top pin
  const double bottom = l.geo.pin(1).Y;
  const double slide = (l.holes - 1) * l.geo.step().Y;
  return top - slide - (bottom - top + 2 * slide) / 3 - markRoom(l);
}

// The height of the mark row. The reading looks for the marks between 2h and h/3 above the
// topmost hole (h: the height of the holes' box). Where one height suits every position of
// the rows the marks stay there, as in the game; for locks too flat for that they follow the
// rows, just above the lower edge of the area.
int markRowY(const Layout& l, const Scene& scene) {
  const double r = markRadius * l.s;
  const double room = markRoom(l);
  const double top = l.geo.pin(l.plates).Y;
  const double bottom = l.geo.pin(1).Y;
  // The area's upper edge is lowest with the holes' box as flat as it gets.
  const double lowest = highestMarkRow(l);
  const double highest = top - 2 * (bottom - top) + std::ceil(r) + 1;
  if (highest <= lowest) return static_cast<int>(std::floor(lowest));
  int minY = 0, maxY = 0;
  bool any = false;
  for (int p = 1; p <= l.plates; ++p)
    for (int k = 1; k <= l.holes; ++k) {
      const Point c = l.geo.holePoint(p, k, scene.rows[p - 1]);
      minY = any ? std::min(minY, c.Y) : c.Y;
      maxY = any ? std::max(maxY, c.Y) : c.Y;
      any = true;
    }
  const int h = maxY - minY + 1;
  return minY - h / 3 - static_cast<int>(room);
}

// Where the i-th of `count` marks stands across, from the pin column.
double markOffset(const Layout& l, int i, int count) { return std::round((i - (count - 1) / 2.0) * markGap * l.s); }

void marks(Image& img, const Layout& l, const Scene& scene, int count) {
  const int y = markRowY(l, scene);
  const int x = l.geo.pin(1).X;
  for (int i = 0; i < count; ++i) {
    const double cx = x + markOffset(l, i, count);
    flatDisc(img, {cx, static_cast<double>(y)}, markRadius * l.s, markColour);
  }
}

// The area the lock covers (the plates and the marks above), kept free of spots.
Rect lockZone(const Layout& l) {
  Rect zone;
  for (int p = 1; p <= l.plates; ++p) {
    const Band bd = bandOf(l, p);
    for (const Vec e : {bd.a, bd.b}) {
      const Point c{static_cast<int>(std::lround(e.X)), static_cast<int>(std::lround(e.Y))};
      zone = zone.Union(Rect{c, c + Point{1, 1}}.Grow(static_cast<int>(std::ceil(bd.w))));
    }
  }
  if (zone.Empty()) return zone;
  Rect grown = zone.Grow(static_cast<int>(std::ceil(l.geo.spacing() / 2)));
  const double top = l.geo.pin(l.plates).Y, bottom = l.geo.pin(1).Y, slide = (l.holes - 1) * l.geo.step().Y;
  grown.Min.Y = std::min(grown.Min.Y, static_cast<int>(top - slide - (bottom - top + 2 * slide) / 3 -
                                                       (2 * markRadius + markClearance + 20) * l.s));
  return grown;
}

void spots(Image& img, const Layout& l, const Look& look) {
  if (look.spots <= 0) return;
  Random rng(look.seed ^ 0x5EED5B07ull);
  const Rect zone = lockZone(l);
  std::vector<Rect> taken;
  const Rect& screen = img.bounds();
  for (int i = 0; i < look.spots; ++i) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      // Radii from well below to well above a pin's, so that size matters to the reading.
      const int r = 4 + static_cast<int>(rng.below(17));
      if (screen.Dx() <= 2 * r + 2 || screen.Dy() <= 2 * r + 2) break;
      const int x = screen.Min.X + r + 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(screen.Dx() - 2 * r - 2)));
      const int y = screen.Min.Y + r + 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(screen.Dy() - 2 * r - 2)));
      const Rect box = Rect{{x - r, y - r}, {x + r + 1, y + r + 1}};
      if (!box.Intersect(zone).Empty()) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const Rect& t) { return !box.Intersect(t.Grow(12)).Empty(); }))
        continue;
      taken.push_back(box);
      flatDisc(img, {static_cast<double>(x), static_cast<double>(y)}, r, brass);
      break;
    }
  }
}

// h / d and h % d for a divisor fixed for the whole frame: a multiplication by its reciprocal,
// corrected to the exact quotient, is several times cheaper than a 64-bit division per channel.
struct Divider {
  std::uint64_t d, inverse;
  explicit Divider(std::uint64_t divisor) : d(divisor), inverse(~std::uint64_t{0} / divisor) {}
  std::uint64_t divide(std::uint64_t h, std::uint64_t& rest) const {
    std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(h) * inverse) >> 64);
    rest = h - q * d;
    while (rest >= d) {  // the estimate is at most a little low, never high
      ++q;
      rest -= d;
    }
    return q;
  }
};

void noise(Image& img, const Look& look) {
  if (look.noise <= 0) return;
  const int n = look.noise;
  const auto span = static_cast<std::uint64_t>(2 * n + 1);
  const Divider bySpan(span);
  const Rect& b = img.bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    std::uint8_t* px = img.pixel(b.Min.X, y);
    const std::uint64_t rowSeed = mix(look.seed, 0, static_cast<std::uint64_t>(y));
    for (int x = b.Min.X; x < b.Max.X; ++x, px += 4) {
      std::uint64_t h = pixelHash(rowSeed, static_cast<std::uint64_t>(x));
      for (int c = 0; c < 3; ++c) {
        std::uint64_t rest;
        h = bySpan.divide(h, rest);
        px[c] = clampByte(px[c] + static_cast<int>(rest) - n);
      }
    }
  }
}

}  // namespace

Geometry::Geometry(const Look& look, int plates, int holes) : plates_(plates), holes_(holes) {
  const double s = look.scale > 0 ? look.scale : 1.0;
  spacing_ = referenceSpacing * s;
  step_ = {rowDirection.X * stepFactor * spacing_, rowDirection.Y * stepFactor * spacing_};
  if (look.pin) {
    pin1_ = *look.pin;
  } else {
    // Centre what the lock covers: from the marks (or the top plate's metal) down to the
    // bottom plate's metal.
    const double chain = (std::max(plates, 1) - 1) * spacing_;
    const double slide = (std::max(holes, 1) - 1) * step_.Y;
    const double metalEnd = slide + bandOverhang * step_.Y + spacing_ / 2;
    const double up = std::max(chain + slide + (chain + 2 * slide) / 3 + (2 * markRadius + markClearance) * s, chain + metalEnd);
    const double down = metalEnd;
    const Rect& sc = look.screen;
    pin1_ = {sc.Min.X + sc.Dx() / 2, sc.Min.Y + static_cast<int>(std::lround(sc.Dy() / 2.0 + (up - down) / 2))};
  }
}

Point Geometry::pin(int plate) const {
  return {pin1_.X, static_cast<int>(std::lround(pin1_.Y - (plate - 1) * spacing_))};
}

Vec Geometry::hole(int plate, int hole, double row) const {
  const Point p = pin(plate);
  return {p.X + (hole - row) * step_.X, p.Y + (hole - row) * step_.Y};
}

Point Geometry::holePoint(int plate, int hole, double row) const {
  const Vec v = this->hole(plate, hole, row);
  return {static_cast<int>(std::lround(v.X)), static_cast<int>(std::lround(v.Y))};
}

Image render(const Scene& scene, const Look& look) {
  Image img(look.screen, background);
  const Layout l = layoutOf(scene, look);
  if (scene.shown && l.holes > 0) {
    for (int p = 1; p <= l.plates; ++p) band(img, l, p, scene.rows[p - 1], p == scene.active);
    for (int p = 1; p <= l.plates; ++p)
      for (int k = 1; k <= l.holes; ++k) flatDisc(img, l.geo.hole(p, k, scene.rows[p - 1]), holeRadius * l.s, holeColour);
    const int middle = (l.holes + 1) / 2;  // a pin at rest there has sprung out
    for (int p = 1; p <= l.plates; ++p) {
      const Point c = l.geo.pin(p);
      const bool out = scene.rows[p - 1] == middle;
      disc(img, {static_cast<double>(c.X), static_cast<double>(c.Y)}, pinRadius * l.s, out ? sprungOut : brass,
           [](double f) { return static_cast<int>(std::lround(pinHighlight + (pinRim - pinHighlight) * f)); });
    }
    if (look.difficulty >= 1 && l.plates > 0) marks(img, l, scene, std::min(look.difficulty, 4));
  }
  spots(img, l, look);
  noise(img, look);
  // Last, as a capture changes whatever the game drew; its seed is the capture's own, so every
  // frame of a still picture carries the same noise.
  if (!look.capture.identity()) img = captured(img, look.capture);
  return img;
}

Rect lockArea(const Look& look, int plates, int holes) {
  Scene scene;
  scene.holes = holes;
  scene.rows.assign(static_cast<std::size_t>(std::max(plates, 0)), 1.0);  // the metal does not move with the rows
  const Layout l = layoutOf(scene, look);
  // The pixels within [x0, x1] × [y0, y1].
  auto covering = [](double x0, double y0, double x1, double y1) {
    return Rect{{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))},
                {static_cast<int>(std::floor(x1)) + 1, static_cast<int>(std::floor(y1)) + 1}};
  };
  Rect area;
  if (l.holes <= 0) return area;
  for (int p = 1; p <= l.plates; ++p) {
    const Band bd = bandOf(l, p);
    area = area.Union(covering(std::min(bd.a.X, bd.b.X) - bd.w, std::min(bd.a.Y, bd.b.Y) - bd.w,
                               std::max(bd.a.X, bd.b.X) + bd.w, std::max(bd.a.Y, bd.b.Y) + bd.w));
  }
  if (look.difficulty >= 1 && l.plates > 0) {
    const int count = std::min(look.difficulty, 4);
    const double r = std::ceil(markRadius * l.s);
    const double across = markOffset(l, count - 1, count) + r;
    const int x = l.geo.pin(1).X;
    // The highest the marks reach: where they follow the holes their row stands up to a pixel
    // above the fixed one, and lower down they lie over the lock, between this and the metal.
    const double top = std::floor(highestMarkRow(l)) - 1 - r;
    area = area.Union(covering(x - across, top, x + across, top + 2 * r));
  }
  return area;
}

namespace {

// The game draws its lock in proportion to the screen's height; its scale for a screen is that
// proportion to the whole (halves up), never below 1.
int gameScale(int lines) { return std::max(1, (lines + 540) / 1080); }
int gameScale(double scale) { return std::max(1, static_cast<int>(std::floor(scale + 0.5))); }

// Whether the lock at `scale`, with room for four marks and a margin, fits a screen of `size` in
// the default placement.
bool fitsOn(Point size, int plates, int holes, double scale) {
  constexpr double margin = 8;  // background kept round the lock, at scale 1
  Look look;
  look.scale = scale;
  look.difficulty = 4;  // the widest row of marks, so that the screen does not depend on the difficulty
  // The default placement is fixed to the screen's centre, to the pixel on a screen of even size,
  // so the lock reaches as far from the centre of any such screen as from the default one's.
  const Rect area = lockArea(look, plates, holes);
  const Point centre{look.screen.Min.X + look.screen.Dx() / 2, look.screen.Min.Y + look.screen.Dy() / 2};
  const int m = static_cast<int>(std::ceil(margin * scale));
  const Point half{std::max(centre.X - area.Min.X, area.Max.X - centre.X) + m,
                   std::max(centre.Y - area.Min.Y, area.Max.Y - centre.Y) + m};
  return 2 * half.X <= size.X && 2 * half.Y <= size.Y;
}

}  // namespace

ScreenFit screenFor(int plates, int holes, double scale) {
  // Common screens, smallest first; the default comes first, so a lock that fits it keeps its picture.
  constexpr Point common[] = {{1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600},
                              {3840, 2160}, {5120, 2880}, {7680, 4320}};
  const double s = scale > 0 ? scale : 1.0;
  const int wanted = gameScale(s);
  std::vector<Point> candidates;
  for (const Point size : common)
    if (gameScale(size.Y) == wanted) candidates.push_back(size);
  // Beyond the common screens, the one the game would draw at that scale: the default one enlarged.
  if (candidates.empty()) candidates.push_back({1920 * wanted, 1080 * wanted});
  for (const Point size : candidates)
    if (fitsOn(size, plates, holes, s)) return {Rect{{0, 0}, size}, s};
  // On none of them: the tallest, with the lock drawn smaller in hundredths until it fits.
  const Point tallest = candidates.back();
  int hundredths = static_cast<int>(std::ceil(s * 100 - 1e-6)) - 1;
  for (; hundredths > 1; --hundredths)
    if (fitsOn(tallest, plates, holes, hundredths / 100.0)) break;
  return {Rect{{0, 0}, tallest}, std::max(hundredths, 1) / 100.0};
}

Truth truthOf(const Scene& scene, const Look& look) {
  Truth t;
  const Layout l = layoutOf(scene, look);
  t.plates = l.plates;
  t.holes = l.holes;
  t.active = scene.shown ? scene.active : 0;
  t.difficulty = look.difficulty;
  t.scale = l.s;
  t.shown = scene.shown;
  t.step = l.geo.step();
  for (int p = 1; p <= l.plates; ++p) {
    const double row = scene.rows[p - 1];
    t.positions.push_back(static_cast<int>(std::lround(row)));
    t.pins.push_back(l.geo.pin(p));
    std::vector<Point> holes;
    for (int k = 1; k <= l.holes; ++k) holes.push_back(l.geo.holePoint(p, k, row));
    t.slots.push_back(std::move(holes));
  }
  return t;
}

}  // namespace tessaro::sim
