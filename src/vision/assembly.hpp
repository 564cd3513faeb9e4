#pragma once
// From one chain of pins to a seen lock: one row per pin, all of one length, the selected
// plate, and the plates the chain missed at either end.

#include <utility>
#include <vector>

#include "vision/pins.hpp"
#include "vision/rows.hpp"

namespace tessaro::vision {

inline constexpr int minPlates = 3;

Result<Lock> buildLock(const Sicht& img, const Chain& chain, const Config& cfg);
Result<Lock> buildWithStep(const Sicht& img, const Chain& chain, const Config& cfg, Vec2 step);
int activePlate(const std::vector<Plate>& plates);
struct RowRun {
  int from = 0, to = 0;  // [from, to)
  bool operator==(const RowRun&) const = default;
};
// The first longest stretch of consecutive rows of exactly `slots` holes.
RowRun longestRun(const std::vector<Row>& rows, int slots);

}  // namespace tessaro::vision
