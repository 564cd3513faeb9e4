#pragma once
// A small lock-picking game for whole explorations and runs without the reading pipeline: the
// keys act on a drag matrix by the game's rules, and every reading is a hand-made snapshot of
// the current state (scripted.hpp), lit on the selected plate so that the cursor's frame
// comparison sees the selection move.
//
// Rules as in the game: W and S move the selection with end stops; A moves the selected plate
// by +1, D by -1, dragging the others by the matrix; a move that would push any plate past an
// end moves nothing and damages the pick; after damagesPerPick damages the pick breaks, the
// puzzle springs back to its start with the selection on startActive and no plate shown selected
// until the next W or S. The reset key restores positions and selection. Every pin on the target
// opens the lock, which leaves the picture leaveDelay after the opening move.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "scripted.hpp"

namespace tessaro::learning::testing {

struct GameRules {
  int holes = 5;
  std::vector<int> start;
  std::vector<std::vector<int>> effects;  // effects[p-1][i]: how plate i+1 follows a move of plate p by +1
  int target = 0;                         // 0: the middle hole
  bool wUp = true;                        // W leads to higher plate numbers
  int startActive = 1;
  int damagesPerPick = 3;  // 0: the pick never breaks
  std::uint8_t resetKey = 'R';

  int plates() const { return static_cast<int>(start.size()); }
  int targetHole() const { return target > 0 ? target : (holes + 1) / 2; }
};

// Independent plates except for the drags given as {plate, other, amount}.
inline std::vector<std::vector<int>> dragMatrix(int plates, const std::vector<std::vector<int>>& drags) {
  std::vector<std::vector<int>> m(plates, std::vector<int>(plates, 0));
  for (int i = 0; i < plates; ++i) m[i][i] = 1;
  for (const auto& d : drags) m[d[0] - 1][d[1] - 1] = d[2];
  return m;
}

inline GameRules gameRules(std::vector<int> start, std::vector<std::vector<int>> effects, int holes = 7) {
  GameRules r;
  r.holes = holes;
  r.start = std::move(start);
  r.effects = std::move(effects);
  return r;
}

class TestGame {
 public:
  TestGame(GameRules rules, VirtualClock& clock) : rules_(std::move(rules)), clock_(clock) {
    positions = rules_.start;
    selected = rules_.startActive;
  }

  Presser presser() {
    return [this](std::uint8_t key) -> Status {
      if (dropKeys > 0 || (dropIf && dropIf(key))) {
        if (dropKeys > 0) --dropKeys;
        ++dropped;
        return {};
      }
      press(key);
      if (afterKey) afterKey(key);
      return {};
    };
  }

  Reader reader() {
    return [this]() -> Result<Snapshot> { return read(); };
  }

  Result<Snapshot> read() {
    ++reads;
    if (open && clock_.now() - openedAt >= leaveDelay) return fail(Error("kein Schloss im Bild"));
    if (failReads > 0) {
      --failReads;
      return fail(Error("Aufnahme unlesbar"));
    }
    std::vector<int> shown_at = positions;
    for (std::size_t i = 0; i < displaced.size() && i < shown_at.size(); ++i) shown_at[i] += displaced[i];
    Shape shape;
    shape.holes = rules_.holes;
    shape.uncertain = uncertain;
    if (!nextMisread.empty()) {
      const Misread m = nextMisread.front();
      nextMisread.pop_front();
      shown_at[m.plate - 1] += m.slots;
      if (m.uncertain != 0) {
        shape.uncertain.resize(positions.size(), 0);
        shape.uncertain[m.plate - 1] = m.uncertain;
      }
    }
    Snapshot s = shot(shown_at, shown ? selected : 0, reads, shape);
    if (tamper) tamper(s);
    return s;
  }

  void press(std::uint8_t key) {
    typed.push_back(static_cast<char>(key));
    typedAt.push_back(clock_.elapsed());
    if (open) return;
    const int n = rules_.plates();
    if (key == 'W' || key == 'S') {
      const int toward = (key == 'W') == rules_.wUp ? 1 : -1;
      shown = true;
      selected = std::clamp(selected + toward, 1, n);
    } else if (key == 'A' || key == 'D') {
      if (shown) move(key == 'A' ? 1 : -1);
    } else if (key == rules_.resetKey) {
      ++resets;
      positions = rules_.start;
      selected = rules_.startActive;
      shown = true;
    }
  }

  // Keys typed, as text ("WWWSA..."), and the virtual time each arrived at.
  std::string typed;
  std::vector<Duration> typedAt;
  std::string typedAfter(std::size_t from) const { return typed.substr(std::min(from, typed.size())); }
  int count(char key) const { return static_cast<int>(std::count(typed.begin(), typed.end(), key)); }

  const GameRules& rules() const { return rules_; }

  std::vector<int> positions;
  int selected = 1;
  bool shown = true;
  bool open = false;
  Time openedAt{};
  int pickDamage = 0;
  int damage = 0;
  int breaks = 0;
  int resets = 0;
  int reads = 0;

  // Faults and peculiarities of the picture.
  int dropKeys = 0;                          // that many keys never arrive
  std::function<bool(std::uint8_t)> dropIf;  // nor do the keys it picks
  int dropped = 0;
  std::vector<int> displaced;                // per plate: every reading shows the row this far off
  int failReads = 0;                         // that many readings fail
  // The next readings show a plate's row displaced by whole holes, and may mark its end uncertain.
  struct Misread {
    int plate = 1;
    int slots = 1;
    int uncertain = 0;
  };
  std::deque<Misread> nextMisread;
  std::vector<int> uncertain;                // per plate, the reading's Uncertain mark
  std::function<void(Snapshot&)> tamper;     // changes every reading
  std::function<void(std::uint8_t)> afterKey;
  // The reading after each of the next `moves` move keys fails (once each).
  void failReadingAfterMoves(int moves) {
    afterKey = [this, left = moves](std::uint8_t key) mutable {
      if ((key == 'A' || key == 'D') && left > 0) {
        --left;
        failReads = 1;
      }
    };
  }
  Duration leaveDelay = std::chrono::milliseconds(1500);

 private:
  void move(int dir) {
    const int n = rules_.plates();
    std::vector<int> next = positions;
    for (int i = 0; i < n; ++i) next[i] += dir * rules_.effects[selected - 1][i];
    if (std::any_of(next.begin(), next.end(), [&](int p) { return p < 1 || p > rules_.holes; })) {
      ++damage;
      ++pickDamage;
      if (rules_.damagesPerPick > 0 && pickDamage >= rules_.damagesPerPick) {
        ++breaks;
        pickDamage = 0;
        positions = rules_.start;
        selected = rules_.startActive;
        shown = false;
      }
      return;
    }
    positions = std::move(next);
    if (std::all_of(positions.begin(), positions.end(), [&](int p) { return p == rules_.targetHole(); })) {
      open = true;
      openedAt = clock_.now();
    }
  }

  GameRules rules_;
  VirtualClock& clock_;
};

}  // namespace tessaro::learning::testing
