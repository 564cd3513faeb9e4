// Which plates changed between two frames.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/format.hpp"
#include "vision/measures.hpp"
#include "vision/enlarge.hpp"
#include "vision/reduce.hpp"
#include "vision/tone.hpp"

namespace tessaro::vision {

namespace {
constexpr int changeThreshold = 14;
constexpr int hueChangeThreshold = 4 * changeThreshold;  // of blue minus red
constexpr int stirredFloor = 25;
}  // namespace

NearestPlate nearestPlate(const Lock& lock, int x, int y) {
  int best = 0;
  double bestDist = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < lock.Plates.size(); ++i)
    for (const Point& c : lock.Plates[i].Slots) {
      const double d = std::hypot(static_cast<double>(x - c.X), static_cast<double>(y - c.Y));
      if (d < bestDist) {
        bestDist = d;
        best = static_cast<int>(i);
      }
    }
  return {best, bestDist};
}

namespace {

// The smallest rectangle that holds every hole centre.
Rect holeBox(const Lock& lock) {
  Rect box;
  for (const Plate& p : lock.Plates)
    for (const Point& c : p.Slots) box = box.Union(Rect{c, c + Point{1, 1}});
  return box;
}

Result<std::vector<int>> countChanges(const Image& before, const Image& after, const Lock& lock, double pitch) {
  const double reach = 1.1 * pitch;
  const int margin = static_cast<int>(std::ceil(reach));
  const Rect area = holeBox(lock).Grow(margin).Intersect(before.bounds()).Intersect(after.bounds());
  if (area.Empty())
    return fail(errorf("m_vision_schlossbereich_ausserhalb|Schlossbereich liegt ausserhalb der Aufnahme"));
  std::vector<int> counts(lock.Plates.size(), 0);
  // Every second pixel each way is enough to see a plate move or light up.
  for (int y = area.Min.Y; y < area.Max.Y; y += 2)
    for (int x = area.Min.X; x < area.Max.X; x += 2) {
      const RGB a = colourAt(before, x, y), b = colourAt(after, x, y);
      const int light = std::abs((a.R + a.G + a.B) / 3 - (b.R + b.G + b.B) / 3);
      // A highlight may change the hue far more than the brightness.
      const int hue = std::abs((a.B - a.R) - (b.B - b.R));
      if (light <= changeThreshold && hue <= hueChangeThreshold) continue;
      const auto [plate, dist] = nearestPlate(lock, x, y);
      if (dist <= reach) ++counts[plate];
    }
  return counts;
}

}  // namespace

Result<std::vector<int>> PlateChange(const Image& before, const Image& after, const Lock& lock) {
  if (lock.Plates.empty()) return fail(errorf("m_vision_kein_schloss_vergleich|kein Schloss zum Vergleichen"));
  const Vec2 step = lock.SlotStep();
  const double pitch = std::hypot(step.X, step.Y);
  if (!(pitch > 0)) return fail(errorf("m_vision_slot_abstand|Slot-Abstand nicht messbar"));
  // Compared where the lock was read (its size and its levels), so that a move counts as many
  // pixels as at the reference size and the threshold means what it means there.
  const Rect area = holeBox(lock).Grow(static_cast<int>(std::ceil(1.1 * pitch)) + 2 * std::max(lock.Reduction, 1));
  Image b, a;
  Lock there = lock;
  if (const int r = lock.Reduction; r > 1) {
    b = reduced(before, r, area);
    a = reduced(after, r, area);
    there = lockToReduced(lock, r);
  } else if (const double e = lock.Enlargement; e > 1) {
    b = enlarged(before, e, area);
    a = enlarged(after, e, area);
    there = lockToEnlarged(lock, e);
  } else if (!lock.Levels.Changed()) {
    return countChanges(before, after, lock, pitch);
  } else {
    b = before;
    a = after;
  }
  if (lock.Levels.Changed()) {
    b = toned(b, lock.Levels, b.bounds());
    a = toned(a, lock.Levels, a.bounds());
  }
  const Vec2 thereStep = there.SlotStep();
  return countChanges(b, a, there, std::hypot(thereStep.X, thereStep.Y));
}

std::vector<int> StirredPlates(const std::vector<int>& counts) {
  int first = -1, second = -1;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int c = counts[i];
    if (first < 0 || c > counts[first]) {
      second = first;
      first = static_cast<int>(i);
    } else if (second < 0 || c > counts[second]) {
      second = static_cast<int>(i);
    }
  }
  if (first < 0 || counts[first] < stirredFloor) return {};
  std::vector<int> out{first + 1};
  if (second >= 0 && counts[second] >= stirredFloor && 3 * counts[second] >= counts[first]) out.push_back(second + 1);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tessaro::vision
