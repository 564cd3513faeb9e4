// The debug overlay: what a reading saw, drawn onto a copy of the frame.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vision/marks.hpp"

namespace tessaro::vision {

void set(Image& img, int x, int y, Colour farbe) { img.set(x, y, farbe); }  // only inside the bounds

void kreis(Image& img, Point mitte, int radius, Colour farbe) {
  // 90 dots, one every 4 degrees: enough to see, and the frame shows through.
  for (int deg = 0; deg < 360; deg += 4) {
    const double a = deg * std::numbers::pi / 180;
    set(img, mitte.X + static_cast<int>(std::cos(a) * radius), mitte.Y + static_cast<int>(std::sin(a) * radius), farbe);
  }
}

void linie(Image& img, Point von, Point bis, Colour farbe) {
  const long long dx = bis.X - von.X, dy = bis.Y - von.Y;
  const long long steps = std::max(std::llabs(dx), std::llabs(dy));
  if (steps == 0) return;
  for (long long i = 0; i <= steps; ++i)
    set(img, von.X + static_cast<int>(i * dx / steps), von.Y + static_cast<int>(i * dy / steps), farbe);
}

Image Overlay(const Image& img, const Lock& lock) {
  Image out = img;  // the frame's bounds and pixels, unblended
  // A lock read at a reduction is drawn as large as the frame shows it, with lines as thick.
  const int k = std::max(lock.Reduction, 1);
  for (const Plate& p : lock.Plates) {
    if (p.Slots.empty()) continue;
    const Point first = p.Slots.front();
    for (int t = 0; t < k; ++t) linie(out, first + Point{0, t}, p.Slots.back() + Point{0, t}, gruen);
    for (std::size_t h = 0; h < p.Slots.size(); ++h) {
      const bool pinHole = static_cast<int>(h) + 1 == p.Position;
      for (int t = 0; t < k; ++t) {
        kreis(out, p.Slots[h], 9 * k + t, pinHole ? rot : gelb);
        if (pinHole) kreis(out, p.Slots[h], 12 * k + t, rot);
      }
    }
    for (int n = 0; n < p.Index; ++n) {
      const int x = first.X - (5 * n + 22) * k;
      for (int t = 0; t < k; ++t) linie(out, {x + t, first.Y - 5 * k}, {x + t, first.Y + 5 * k}, blau);
    }
  }
  return out;
}

}  // namespace tessaro::vision
