/*
 * Works out what a lock allows, purely on lists of pin positions. A move adds one row of the
 * effects matrix, times a direction, to the positions, and it stands only if each result is still
 * a hole. The lock generator and the playing Game share the two helpers for this, so a generated
 * start obeys the same limits as play. Keys enter a Game through one method, which counts them and
 * then changes the selection or tries a move.
 */
#include <algorithm>

#include "core/format.hpp"
#include "sim/random.hpp"
#include "sim/sim.hpp"

namespace tessaro::sim {

// Returns the first fault found. The order matters: the plate count comes from the start list, and
// a row's length is checked before its entries are read. Target 0 passes because it stands for the
// middle hole.
Status Rules::check() const {
  const int n = plates();
  if (n < 1) return fail(errorf("ein Schloss braucht mindestens eine Platte"));
  if (holes < 2) return fail(errorf("eine Platte braucht mindestens zwei Löcher, nicht %d", holes));
  for (int i = 0; i < n; ++i)
    if (start[i] < 1 || start[i] > holes)
      return fail(errorf("Platte %d steht auf %d, erlaubt sind 1 bis %d", i + 1, start[i], holes));
  if (static_cast<int>(effects.size()) != n) return fail(errorf("%d Wirkungszeilen für %d Platten", effects.size(), n));
  for (int i = 0; i < n; ++i) {
    if (static_cast<int>(effects[i].size()) != n)
      return fail(errorf("Wirkungszeile %d hat %d Einträge statt %d", i + 1, effects[i].size(), n));
    for (int j = 0; j < n; ++j) {
      const int e = effects[i][j];
      if (i == j && e != 1) return fail(errorf("Platte %d bewegt sich selbst um %d statt um 1", i + 1, e));
      if (e < -1 || e > 1) return fail(errorf("Platte %d zieht Platte %d um %d, erlaubt sind -1, 0 und 1", i + 1, j + 1, e));
    }
  }
  if (target < 0 || target > holes) return fail(errorf("Ziel %d liegt nicht in 1 bis %d", target, holes));
  if (startActive < 1 || startActive > n) return fail(errorf("Startauswahl %d gibt es nicht", startActive));
  if (damagesPerPick < 0) return fail(errorf("Schäden je Dietrich %d ist negativ", damagesPerPick));
  return {};
}

namespace {

// Needs an effect for each position. Positions 4, 4, 4 with effects 1, -1, 0 and direction -1
// become 3, 5, 4.
std::vector<int> applied(const std::vector<int>& positions, const std::vector<int>& effect, int direction) {
  std::vector<int> out = positions;
  for (std::size_t j = 0; j < out.size(); ++j) out[j] += direction * effect[j];
  return out;
}

bool inside(const std::vector<int>& positions, int holes) {
  return std::all_of(positions.begin(), positions.end(), [&](int p) { return p >= 1 && p <= holes; });
}

}  // namespace

Rules randomRules(int plates, int holes, std::uint64_t seed) {
  Rules r;
  plates = std::max(plates, 1);
  r.holes = std::max(holes, 2);
  Random rng(seed);
  r.effects.assign(plates, std::vector<int>(plates, 0));
  for (int i = 0; i < plates; ++i)
    for (int j = 0; j < plates; ++j) {
      if (i == j) {
        r.effects[i][j] = 1;
        continue;
      }
      // Mostly independent plates, as in the game; about a third drag a neighbour along.
      const int roll = static_cast<int>(rng.below(6));
      r.effects[i][j] = roll == 0 ? -1 : roll == 1 ? 1 : 0;
    }
  r.wLeadsUp = rng.below(2) == 0;
  r.startActive = 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(plates)));
  // Walk away from the target by edge-safe moves: every move can be undone, so the walk back
  // is an edge-safe way to the target.
  std::vector<int> pos(plates, r.targetHole());
  // Blocked steps count too, and a walk can end where it began, so it is repeated while all pins
  // stand on the target, at most 100 times. With five plates a walk has 15 to 18 steps.
  for (int attempt = 0; attempt < 100 && pos == std::vector<int>(plates, r.targetHole()); ++attempt) {
    const int steps = 3 * plates + static_cast<int>(rng.below(4));
    for (int k = 0; k < steps; ++k) {
      const int p = static_cast<int>(rng.below(static_cast<std::uint64_t>(plates)));
      const int d = rng.below(2) == 0 ? 1 : -1;
      std::vector<int> next = applied(pos, r.effects[p], d);
      if (inside(next, r.holes)) pos = std::move(next);
    }
  }
  r.start = pos;
  return r;
}

Game::Game(Rules rules) : rules_(std::move(rules)) {
  const int n = rules_.plates();
  // Raised before the clamp below, since std::clamp needs an upper bound not smaller than the
  // lower one.
  rules_.holes = std::max(rules_.holes, 1);
  rules_.effects.resize(n);
  for (int i = 0; i < n; ++i) {
    rules_.effects[i].resize(n, 0);
    rules_.effects[i][i] = 1;
  }
  for (int& p : rules_.start) p = std::clamp(p, 1, rules_.holes);
  rules_.startActive = std::clamp(rules_.startActive, 1, std::max(n, 1));
  // A lock that starts on its target is not open yet: only a move opens it.
  restart();
}

// Leaves the pick's damage alone: after two refused moves and a reset, one more refusal still
// breaks a pick that bears three. The callers decide whether a plate is shown selected.
void Game::restart() {
  positions_ = rules_.start;
  selected_ = rules_.startActive;
}

Game::Outcome Game::press(std::uint8_t key) {
  ++counters_.keys;
  if (open_ || rules_.plates() == 0) return Outcome::Ignored;
  const int n = rules_.plates();
  if (key == keyW || key == keyS) {
    // W steps up when wLeadsUp is true, S when it is false.
    const int toward = (key == keyW) == rules_.wLeadsUp ? 1 : -1;
    const bool wasShown = shown_;
    shown_ = true;
    const int next = selected_ + toward;
    // After a break the first W or S also brings the selection back, so even at the end of the
    // plates it reports Selected, not EndStop.
    if (next < 1 || next > n) return wasShown ? Outcome::EndStop : Outcome::Selected;
    selected_ = next;
    return Outcome::Selected;
  }
  if (key == keyA) return move(1);
  if (key == keyD) return move(-1);
  if (key == rules_.resetKey) {
    restart();
    shown_ = true;
    return Outcome::Reset;
  }
  return Outcome::Ignored;
}

Game::Outcome Game::move(int direction) {
  // With no plate shown selected after a break, the move keys have nothing to act on.
  if (!shown_) return Outcome::Ignored;
  std::vector<int> next = applied(positions_, rules_.effects[selected_ - 1], direction);
  // One pin leaving its row refuses the whole move; positions_ stays as it was.
  if (!inside(next, rules_.holes)) {
    ++counters_.damage;
    ++pickDamage_;
    if (rules_.damagesPerPick > 0 && pickDamage_ >= rules_.damagesPerPick) {
      ++counters_.breaks;
      pickDamage_ = 0;
      restart();
      // A and D now do nothing and cost no damage until W, S or the reset key shows a plate again.
      shown_ = false;
      return Outcome::Broke;
    }
    return Outcome::Refused;
  }
  positions_ = std::move(next);
  if (std::all_of(positions_.begin(), positions_.end(), [&](int p) { return p == rules_.targetHole(); })) {
    open_ = true;
    ++counters_.opened;
    return Outcome::Opened;
  }
  return Outcome::Moved;
}

}  // namespace tessaro::sim
