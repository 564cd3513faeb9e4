#pragma once
// A lock whose target the rows' combinations allow but the box shuts off: the target on the
// first hole, and every row raising one plate and lowering the next (the last one closes the
// ring), so no move leaves the target while the other states hang together.

#include <vector>

#include "solver/solver.hpp"

namespace tessaro::solver::testing {

inline Model walledOffTarget(int plates, int holes, int start) {
  Model m{.Min = 1, .Max = holes, .Target = 1, .Start = std::vector<int>(plates, start), .Effects = {}};
  m.Effects.assign(plates, std::vector<int>(plates, 0));
  for (int p = 0; p + 1 < plates; ++p) {
    m.Effects[p][p] = 1;
    m.Effects[p][p + 1] = -1;
  }
  m.Effects[plates - 1][plates - 1] = 1;
  m.Effects[plates - 1][0] = 1;
  m.Effects[plates - 1][1] = -1;
  return m;
}

}  // namespace tessaro::solver::testing
