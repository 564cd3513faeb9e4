#pragma once
// Reading a picture of a large display at a whole reduction: the picture box-filtered by r, the
// reading's parameters taken down to it, and what the reading saw taken back up, so that callers
// only ever see the picture's own coordinates. Reduced pixel (x, y) stands for the r × r block
// whose top-left pixel is (r·x, r·y).

#include "vision/vision.hpp"

namespace tessaro::vision {

// The mean of every whole block inside both `area` and the picture (channels rounded).
Image reduced(const Image& img, int r, Rect area);

// A point of the picture and the block that holds it, and back to the block's middle.
Point reducedPoint(Point p, int r);
Point enlargedPoint(Point p, int r);

// The parameters for reading the reduced picture (the region grown to whole blocks).
Config reducedConfig(const Config& cfg, int r);
// A lock read at reduction r, in the picture's coordinates, and the way back.
Lock enlargedLock(const Lock& lock, int r);
Lock reducedLock(const Lock& lock, int r);

}  // namespace tessaro::vision
