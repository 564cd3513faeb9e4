#pragma once
// Reading a picture of a small display enlarged by a factor f above 1: the picture interpolated
// up, the reading's parameters taken up with it, and what the reading saw taken back down, so
// that callers only ever see the picture's own coordinates. Enlarged pixel X stands for the
// picture's point (X + 0.5) / f - 0.5.

#include "vision/vision.hpp"

namespace tessaro::vision {

// `area` of the picture (cut to it) enlarged by f, bilinear; empty when nothing is left.
Image enlarged(const Image& img, double f, Rect area);

// A point of the picture in the enlarged one, and back.
Point enlargedBy(Point p, double f);
Point shrunkBy(Point p, double f);

Config enlargedConfig(const Config& cfg, double f);
// A lock read on the enlarged picture, in the picture's coordinates, and the way back.
Lock lockFromEnlarged(const Lock& lock, double f);
Lock lockToEnlarged(const Lock& lock, double f);

}  // namespace tessaro::vision
