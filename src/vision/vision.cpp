#include "vision/vision.hpp"

#include <algorithm>

#include "vision/rows.hpp"

namespace tessaro::vision {

RGB colourAt(const Image& img, int x, int y) {
  // Frames keep premultiplied 8-bit channels, so the stored bytes are the colour whatever the
  // alpha (a 16-bit premultiplied read shifted back by 8 gives the same bytes).
  const std::uint8_t* p = img.pixel(x, y);
  if (!p) return {};
  return {p[0], p[1], p[2]};
}

int luminance(const Image& img, int x, int y) {
  const RGB c = colourAt(img, x, y);
  return (c.R + c.G + c.B) / 3;
}

Vec2 Lock::SlotStep() const {
  if (Step.X != 0 || Step.Y != 0) return Step;  // NaN compares unequal to 0: counts as given
  const double pitch = slotStepFactor * referencePinSpacing * Scale;
  return {slotDirection.X * pitch, slotDirection.Y * pitch};
}

int ReductionFor(int lines) {
  // The reading is made for about 1080 lines; the nearest whole factor brings a picture there.
  return std::max(1, (lines + referenceLines / 2) / referenceLines);
}

double EnlargementFor(int lines) {
  // A picture a little below the reference reads as it stands; far below, the lock is brought to
  // the size the reading's numbers are made for (no more than three times, a window's least).
  constexpr int enlargeBelow = 1000;
  if (lines <= 0 || lines >= enlargeBelow) return 1;
  return std::min(static_cast<double>(referenceLines) / lines, 3.0);
}

std::vector<int> Lock::Positions() const {
  std::vector<int> out;
  out.reserve(Plates.size());
  for (const Plate& p : Plates) out.push_back(p.Position);
  return out;
}

}  // namespace tessaro::vision
