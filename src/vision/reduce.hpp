#pragma once
// Reading a picture of a large display at a whole reduction: the picture box-filtered by r, the
// reading's parameters taken down to it, and what the reading saw taken back up, so that callers
// only ever see the picture's own coordinates. Reduced pixel (x, y) stands for the r × r block
// whose top-left pixel is (r·x, r·y).

#include "vision/vision.hpp"

namespace tessaro::vision {

// The mean of every whole block inside both `area` and the picture (channels rounded).
Image reduced(const Image& img, int r, Rect area);
// The ways the reduction by 2 may go, by what the processor offers; each gives the same picture,
// and `reduced` takes the best one there is. A way the build or the processor lacks falls to
// the next below.
enum class PairWay { plain, sse2, ssse3, avx2 };
Image reducedByTwo(const Image& img, Rect area, PairWay way);

// A point of the picture and the block that holds it, and back to the block's middle.
Point reducedPoint(Point p, int r);
Point enlargedPoint(Point p, int r);

// The parameters for reading the reduced picture (the region grown to whole blocks).
Config reducedConfig(const Config& cfg, int r);
// A lock read at reduction r, in the picture's coordinates, and the way back.
Lock lockFromReduced(const Lock& lock, int r);
Lock lockToReduced(const Lock& lock, int r);

}  // namespace tessaro::vision
