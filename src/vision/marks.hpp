#pragma once
// The difficulty marks above the lock, and the drawing steps of the debug overlay.

#include <vector>

#include "vision/vision.hpp"

namespace tessaro::vision {

inline constexpr Colour gelb{255, 220, 0, 255};   // an empty hole
inline constexpr Colour rot{255, 40, 40, 255};    // the pin's hole
inline constexpr Colour gruen{0, 255, 120, 255};  // the row's line
inline constexpr Colour blau{80, 160, 255, 255};  // plate number strokes

Rect headerArea(const Image& img, const Lock& lock);
std::vector<Point> findMarks(const Image& img, Rect area, double scale);
bool isMarkPixel(const Image& img, int x, int y);

void set(Image& img, int x, int y, Colour farbe);
void kreis(Image& img, Point mitte, int radius, Colour farbe);
void linie(Image& img, Point von, Point bis, Colour farbe);

}  // namespace tessaro::vision
