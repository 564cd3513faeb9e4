// Choices made before a key is pressed: which plate to measure next, which computed move
// takes plates off their end holes, and which measured move leads out of a dead end.

#include <algorithm>
#include <cstdlib>

#include "learning/internal.hpp"

namespace tessaro::learning {

namespace {

// Picks the next move from positions and stored knowledge alone, without pressing a key or
// changing the lock. chooseProbeAmong scores moves for the candidate plates by the room they
// leave, while clearEdge and chooseKnownMove search the stored rows for a move whose result can be
// computed. Plates are numbered from 1 and position lists from 0, hence the shifts by one. Having
// no suitable move is an ordinary result, given as an empty optional.
bool onEnd(int position, const Options& options) { return position <= options.Min || position >= options.Max; }

bool inRange(int position, const Options& options) { return position >= options.Min && position <= options.Max; }

}  // namespace

std::vector<int> edgePlates(const std::vector<int>& positions, const Options& options) {
  std::vector<int> out;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (onEnd(positions[i], options)) out.push_back(static_cast<int>(i) + 1);
  return out;
}

int countEdgePlates(const std::vector<int>& positions, const Options& options) {
  return static_cast<int>(edgePlates(positions, options).size());
}

// In a range of 1..7, position 3 gives min(2, 4) = 2; an end gives 0 and a position outside is
// negative.
int margin(int position, int min, int max) { return std::min(position - min, max - position); }

int probeScore(const std::vector<int>& positions, knowledge::Move move, const Options& options, int selected,
               int edgeCount) {
  if (move.Plate < 1 || move.Plate > static_cast<int>(positions.size())) return 0;
  const int before = positions[move.Plate - 1];
  const int after = before + move.Dir;
  // With range 1..7, moving plate 3 from 1 to 2 while plate 1 is selected gives 100 + 10000 - 2 =
  // 10098. Distance thus mainly decides between moves with equal room.
  int score = 100 * margin(after, options.Min, options.Max);
  // Freeing its own plate from an end helps every later probe.
  if (edgeCount >= 1 && onEnd(before, options) && after > options.Min && after < options.Max) score += 10000;
  if (selected >= 1) score -= std::abs(move.Plate - selected);
  return score;
}

std::optional<knowledge::Move> chooseProbeAmong(const knowledge::Lock& lock, const std::vector<int>& positions,
                                                const Options& options, int selected, const std::set<int>& barred,
                                                const std::vector<int>& candidates) {
  const int edges = countEdgePlates(positions, options);
  std::optional<knowledge::Move> best;
  int bestScore = 0;
  for (int plate : candidates) {
    if (barred.contains(plate) || plate < 1 || plate > static_cast<int>(positions.size())) continue;
    for (int dir : {-1, +1}) {
      const knowledge::Move move{plate, dir};
      if (!inRange(positions[plate - 1] + dir, options)) continue;
      if (lock.WasBlocked(move, positions)) continue;
      int score = probeScore(positions, move, options, selected, edges);
      // A refusal one way means the obstacle lies that way.
      if (lock.WasBlocked({plate, -dir}, positions)) score += 50000;
      // The test for an empty best is needed because a score can be zero or negative, as when a
      // move ends on an end hole. Ties keep the earlier candidate, and -1 before +1.
      if (!best || score > bestScore) {
        best = move;
        bestScore = score;
      }
    }
  }
  return best;
}

std::vector<int> stuckPlates(const knowledge::Lock& lock, const std::vector<int>& positions, const Options& options) {
  std::vector<int> out;
  for (int plate : edgePlates(positions, options)) {
    // The direction back inside: +1 from the lower end, -1 from the upper. An end plate with no
    // row and no refusal this way is not stuck, since its own probe can still free it.
    const int away = positions[plate - 1] < options.Max ? +1 : -1;
    if (lock.Effect(plate) || lock.WasBlocked({plate, away}, positions)) out.push_back(plate);
  }
  return out;
}

std::optional<knowledge::Move> clearEdge(const knowledge::Lock& lock, const std::vector<int>& positions,
                                         const Options& options) {
  const std::size_t problems = stuckPlates(lock, positions, options).size();
  if (problems == 0) return std::nullopt;
  for (int plate = 1; plate <= options.Plates; ++plate)
    for (int dir : {+1, -1}) {
      const knowledge::Move move{plate, dir};
      if (lock.WasBlocked(move, positions)) continue;
      const Prediction p = Simuliere(lock, positions, move, options);
      // The order matters: Zustand is filled only when both flags hold. The count must really
      // drop; a move that merely swaps one stuck plate for another is passed over.
      if (p.Bekannt && p.Sicher && stuckPlates(lock, p.Zustand, options).size() < problems) return move;
    }
  return std::nullopt;
}

std::optional<knowledge::Move> chooseKnownMove(const knowledge::Lock& lock, const std::vector<int>& positions,
                                               const Options& options, const std::set<std::vector<int>>& visited) {
  for (int plate = 1; plate <= options.Plates; ++plate) {
    auto row = lock.Effect(plate);
    if (!row || row->size() != positions.size()) continue;
    for (int dir : {+1, -1}) {
      std::vector<int> next = positions;
      bool fits = true;
      for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] += dir * (*row)[i];
        fits = fits && inRange(next[i], options);
      }
      // Skipping visited states keeps the search from walking in circles. The first fitting move
      // wins, by plate number and then +1 before -1.
      if (fits && !visited.contains(next)) return knowledge::Move{plate, dir};
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::learning
