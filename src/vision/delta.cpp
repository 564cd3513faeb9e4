// Per-plate moves between two readings.

#include <cmath>

#include "core/format.hpp"
#include "vision/vision.hpp"

namespace tessaro::vision {

// Turns two readings into one move per plate, pairing plates by their index, so both readings must
// hold the same number of them. Delta works geometrically: it projects the movement of a plate's
// first hole onto the row direction and rejects the whole comparison when a plate stands between
// two holes. DeltaByPosition compares pin positions alone and can explain one miscounted hole at
// the first end.
Result<std::vector<PlateDelta>> Delta(const Lock& before, const Lock& after) {
  if (before.Plates.size() != after.Plates.size())
    return fail(errorf("m_vision_plattenzahl_vorher_nachher|%d Platten vorher, %d nachher", before.Plates.size(),
                       after.Plates.size()));
  const Vec2 step = before.SlotStep();
  const double pitch = std::hypot(step.X, step.Y);
  if (!(pitch > 0)) return fail(errorf("m_vision_slot_abstand|Slot-Abstand nicht messbar"));
  std::vector<PlateDelta> out;
  out.reserve(before.Plates.size());
  for (std::size_t i = 0; i < before.Plates.size(); ++i) {
    const Plate& b = before.Plates[i];
    const Plate& a = after.Plates[i];
    const int number = static_cast<int>(i) + 1;
    if (b.Slots.empty() || a.Slots.empty())
      return fail(errorf("m_vision_platte_ohne_lochreihe|Platte %d ohne Lochreihe", number));
    const double moveX = a.Slots.front().X - b.Slots.front().X;
    const double moveY = a.Slots.front().Y - b.Slots.front().Y;
    // The dot product divided by the squared pitch gives the move in slots; movement across the
    // row adds nothing. With step (30, 40) the pitch is 50, and a move of (30, 40) gives 2500 /
    // 2500 = 1.
    const double shift = (moveX * step.X + moveY * step.Y) / (pitch * pitch);
    const double residual = std::abs(shift - std::round(shift));
    // A shift of 1.25 leaves 0.25 and passes, 1.4 leaves 0.4 and ends the call without any deltas.
    if (residual > 0.3)
      return fail(errorf("m_vision_platte_versetzt|Platte %d steht um %.2f Slots versetzt und damit zwischen zwei "
                         "Löchern; die Aufnahme taugt nicht",
                         number, shift));
    out.push_back({a.Position - b.Position, shift, residual, false});
  }
  return out;
}

Result<std::vector<PlateDelta>> DeltaByPosition(const Lock& before, const Lock& after) {
  if (before.Plates.size() != after.Plates.size())
    return fail(errorf("m_vision_plattenzahl_vorher_nachher|%d Platten vorher, %d nachher", before.Plates.size(),
                       after.Plates.size()));
  std::vector<PlateDelta> out;
  out.reserve(before.Plates.size());
  for (std::size_t i = 0; i < before.Plates.size(); ++i) {
    const Plate& b = before.Plates[i];
    const Plate& a = after.Plates[i];
    const int slots = a.Position - b.Position;
    if (slots >= -1 && slots <= 1) {
      out.push_back({slots, 0, 0, false});
      continue;
    }
    // A jump beyond one hole is put down, where the row ends allow it, to a hole missed or
    // added at the first end in one of the readings.
    int correction = 0;
    // With a position difference of -2 and only the earlier reading uncertain at its first end,
    // the result is -1, flagged as corrected. Uncertainty in both readings cancels out, and a jump
    // still beyond one hole is passed on uncorrected.
    if (b.Uncertain < 0) correction += 1;
    if (a.Uncertain < 0) correction -= 1;
    const int corrected = slots + correction;
    if (corrected >= -1 && corrected <= 1)
      out.push_back({corrected, 0, 0, true});
    else
      out.push_back({slots, 0, 0, false});
  }
  return out;
}

}  // namespace tessaro::vision
