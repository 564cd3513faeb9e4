#pragma once
// A seen lock made from the simulator's truth, for measures that need a reading before the
// reading pipeline itself is there.

#include "sim/sim.hpp"
#include "vision/vision.hpp"

namespace tessaro::vision {

inline Lock lockFromTruth(const sim::Truth& t) {
  Lock lock;
  lock.Scale = t.scale;
  lock.Slots = t.holes;
  lock.Active = t.active;
  for (int i = 0; i < t.plates; ++i) {
    Plate p;
    p.Index = i + 1;
    p.Position = t.positions[i];
    p.Pin = t.pins[i];
    p.Slots = t.slots[i];
    lock.Plates.push_back(p);
  }
  return lock;
}

inline sim::Scene sceneOf(std::vector<double> rows, int holes = 7, int active = 0) {
  sim::Scene s;
  s.holes = holes;
  s.rows = std::move(rows);
  s.active = active;
  return s;
}

}  // namespace tessaro::vision
