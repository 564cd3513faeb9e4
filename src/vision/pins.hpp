#pragma once
// Brass spots and the chains of evenly spaced spots that the pins of a lock form.

#include <cstdint>
#include <vector>

#include "vision/vision.hpp"

namespace tessaro::vision {

inline constexpr int minPinArea = 120;
inline constexpr int maxPinArea = 1400;
inline constexpr int minPinExtent = 12;
inline constexpr int maxPinExtent = 52;
inline constexpr int maxPinCount = 300;

// One brass-coloured spot.
struct pin {
  Point center;  // region minimum plus the truncated mean of the pixel offsets
  int area = 0;
  int width = 0;
  int height = 0;
  bool operator==(const pin&) const = default;
};

using Chain = std::vector<pin>;

// The thresholds of the brass test: red, green and blue at least, red over green and green over
// blue by more than.
struct BrassTest {
  int minRed, minGreen, minBlue, redOverGreen, greenOverBlue;
  constexpr bool passes(int r, int g, int b) const {
    return r >= minRed && g >= minGreen && b >= minBlue && r > g + redOverGreen && g > b + greenOverBlue;
  }
};
inline constexpr BrassTest standardBrass{75, 50, 25, 8, 12};
std::vector<pin> findPinsTuned(const Image& img, Rect region, const BrassTest& test);
// findPinsTuned with standardBrass.
std::vector<pin> findPins(const Image& img, Rect region);
// The same pins as findPinsTuned, from every minPinExtent-th row of the region: a spot that is
// kept is that high, so it crosses one of them, and each spot met there is taken whole. A frame
// with a few spots costs a twelfth of a scan of every pixel.
std::vector<pin> findPinsSparse(const Image& img, Rect region, const BrassTest& test);
// findPins the sparse way.
std::vector<pin> findPinsFast(const Image& img, Rect region);

// The 4-connected component of set mask flags around the start, as offsets in the order taken
// (breadth first, neighbours left, right, up, down); marks them visited.
std::vector<Point> floodFill(const std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& visited, int width,
                             int height, int startX, int startY);

// The 4-connected spots of set flags in a mask of width × height whose area and extents lie
// within the limits, each centred at origin plus the truncated mean of its offsets.
struct SpotLimits {
  int minArea, maxArea, minExtent, maxExtent;
};
std::vector<pin> spotsIn(const std::vector<std::uint8_t>& mask, int width, int height, Point origin,
                         const SpotLimits& limits);

// Top of the image first (the order among equal rows is left as it was).
void sortPinsByRow(std::vector<pin>& pins);

// Indices of an evenly spaced chain started by (first, second); empty when the pair is unusable.
std::vector<int> growChain(const std::vector<pin>& candidates, int first, int second, int limit, double tolerance);
// Every distinct chain of at least 3 spots, each sorted by row, longest first.
std::vector<Chain> chainCandidates(const std::vector<pin>& candidates, int most, double tolerance);

double chainSpacing(const Chain& chain);
double pinDiameter(const Chain& chain);
// The chain lengthened by pins at its regular step towards `gewuenscht` pins, within the region.
Chain extendChain(const Chain& chain, int gewuenscht, Rect region);

}  // namespace tessaro::vision
