#pragma once
// Small hand-drawn locks for the reading's edge cases: plates on plain metal (so that nothing
// beyond a row's ends looks like a hole), each with its own row length, pin place and kind
// of pin, at scale 1 unless said otherwise.

#include <cmath>
#include <vector>

#include "vision/vision.hpp"

namespace tessaro::vision::synth {

inline constexpr Colour metal{150, 148, 145, 255};
inline constexpr Colour hole{18, 20, 24, 255};
inline constexpr Colour brass{204, 184, 96, 255};
inline constexpr Colour sprung{222, 104, 52, 255};
inline constexpr Colour reddish{150, 125, 140, 255};  // red enough for a pin, not sprung out, never brass
inline constexpr Colour selected{115, 170, 230, 255};

enum class PinKind { Brass, Seated, Reddish, Filled, None };

struct PlateSpec {
  int holes = 7;
  int position = 1;  // the pin's hole, 1-based
  PinKind pin = PinKind::Brass;
  int shiftX = 0;  // the whole plate moved sideways (its pin off the chain's line)
};

inline void disc(Image& img, double cx, double cy, double r, Colour c) {
  for (int y = static_cast<int>(std::floor(cy - r)); y <= static_cast<int>(std::ceil(cy + r)); ++y)
    for (int x = static_cast<int>(std::floor(cx - r)); x <= static_cast<int>(std::ceil(cx + r)); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img.set(x, y, c);
}

struct Drawn {
  Image image;
  std::vector<Point> pins;  // plate order, the lowest first
  Vec2 step;
};

// Plates from the bottom up; plate 1's pin at `first`, each next one 69.4 × scale higher.
// A step other than the usual one turns and stretches the rows.
inline Drawn draw(const std::vector<PlateSpec>& plates, int active = 0, Rect bounds = Rect{{0, 0}, {900, 900}},
                  Point first = {450, 700}, double scale = 1.0, Vec2 step = {}) {
  Drawn d;
  d.image = Image(bounds, metal);
  const double spacing = 69.4 * scale;
  d.step = step.X != 0 || step.Y != 0 ? step : Vec2{0.879 * 0.686 * spacing, 0.477 * 0.686 * spacing};
  const double len = std::hypot(d.step.X, d.step.Y);
  const Vec2 up{d.step.Y / len, -d.step.X / len};
  for (std::size_t i = 0; i < plates.size(); ++i) {
    const PlateSpec& p = plates[i];
    const Point pin{first.X + p.shiftX, first.Y - static_cast<int>(std::lround(i * spacing))};
    d.pins.push_back(pin);
    auto holeAt = [&](int k) {
      return Vec2{pin.X + (k - p.position) * d.step.X, pin.Y + (k - p.position) * d.step.Y};
    };
    if (static_cast<int>(i) + 1 == active) {
      // The selection tint just above the row, over its whole length.
      const Vec2 a = holeAt(1);
      for (int y = pin.Y - 400; y <= pin.Y + 400; ++y)
        for (int x = pin.X - 500; x <= pin.X + 500; ++x) {
          const double rx = x - a.X, ry = y - a.Y;
          const double u = (rx * d.step.X + ry * d.step.Y) / (len * len);
          const double v = rx * up.X + ry * up.Y;
          if (v > 0 && v <= 23.5 * scale && u >= -0.5 && u <= p.holes - 0.5) d.image.set(x, y, selected);
        }
    }
    for (int k = 1; k <= p.holes; ++k) {
      const Vec2 c = holeAt(k);
      disc(d.image, c.X, c.Y, 10 * scale, hole);
    }
    switch (p.pin) {
      case PinKind::Brass: disc(d.image, pin.X, pin.Y, 11.5 * scale, brass); break;
      case PinKind::Seated: disc(d.image, pin.X, pin.Y, 11.5 * scale, sprung); break;
      case PinKind::Reddish: disc(d.image, pin.X, pin.Y, 11.5 * scale, reddish); break;
      case PinKind::Filled: disc(d.image, pin.X, pin.Y, 11.5 * scale, metal); break;
      case PinKind::None: break;
    }
  }
  return d;
}

}  // namespace tessaro::vision::synth
