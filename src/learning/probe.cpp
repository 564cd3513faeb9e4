// Choices made before a key is pressed: which plate to measure next, which computed move
// takes plates off their end holes, and which measured move leads out of a dead end.

#include <algorithm>
#include <cstdlib>

#include "learning/internal.hpp"

namespace tessaro::learning {

namespace {

// Positions beyond the range count as on an end too.
bool onEnd(int position, const Options& options) { return position <= options.Min || position >= options.Max; }

bool inRange(int position, const Options& options) { return position >= options.Min && position <= options.Max; }

}  // namespace

// Gives plate numbers, counted from 1, in ascending order.
std::vector<int> edgePlates(const std::vector<int>& positions, const Options& options) {
  std::vector<int> out;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (onEnd(positions[i], options)) out.push_back(static_cast<int>(i) + 1);
  return out;
}

int countEdgePlates(const std::vector<int>& positions, const Options& options) {
  return static_cast<int>(edgePlates(positions, options).size());
}

// Holes to the nearer end: in 0..6 position 5 gives 1, an end hole 0, and a position outside a
// negative number.
int margin(int position, int min, int max) { return std::min(position - min, max - position); }

// Higher is better. In 0..6, moving plate 4 from 0 to 1 with plate 1 selected scores 100 for the
// margin, 10000 for leaving the end and -3 for the way to the plate: 10097.
int probeScore(const std::vector<int>& positions, knowledge::Move move, const Options& options, int selected,
               int edgeCount) {
  if (move.Plate < 1 || move.Plate > static_cast<int>(positions.size())) return 0;
  const int before = positions[move.Plate - 1];
  const int after = before + move.Dir;
  int score = 100 * margin(after, options.Min, options.Max);
  // Freeing its own plate from an end helps every later probe.
  if (edgeCount >= 1 && onEnd(before, options) && after > options.Min && after < options.Max) score += 10000;
  // One point per plate of distance mostly just breaks ties, as a hole of margin is worth 100. A
  // `selected` below 1 leaves the distance out.
  if (selected >= 1) score -= std::abs(move.Plate - selected);
  return score;
}

// Compares both directions of each candidate by risk, then by nearness to the target, then by
// score. Moves already refused in this very state, or certain to be refused, are not offered even
// if nothing else is left.
std::optional<Probe> bestProbe(const Risks& risks, const std::vector<int>& positions, const Options& options,
                               int selected, const std::set<int>& barred, const std::vector<int>& candidates) {
  const int edges = countEdgePlates(positions, options);
  std::optional<Probe> best;
  int bestScore = 0;
  bool bestCloser = false;
  for (int plate : candidates) {
    if (barred.contains(plate) || plate < 1 || plate > static_cast<int>(positions.size())) continue;
    for (int dir : {-1, +1}) {
      const knowledge::Move move{plate, dir};
      const int before = positions[plate - 1];
      if (!inRange(before + dir, options)) continue;
      if (risks.lock().WasBlocked(move, positions) || risks.certain(positions, move)) continue;
      const double risk = risks.chance(positions, move);
      int score = probeScore(positions, move, options, selected, edges);
      // A refusal one way means the obstacle lies that way.
      if (risks.lock().WasBlocked({plate, -dir}, positions)) score += 50000;
      // Between equal risks, a probe that also brings its plate nearer the target saves a move later.
      const bool closer = options.Target > 0 && std::abs(before + dir - options.Target) < std::abs(before - options.Target);
      // A risk of 0.3 beats 0.5 whatever the rest says. Within riskEpsilon a closer move beats one
      // that is not, and only between two alike does the score decide. It must be strictly higher,
      // so the earlier candidate stays on a tie. Without a target no move is closer.
      const bool better = !best || risk < best->risk - riskEpsilon ||
                          (risk <= best->risk + riskEpsilon &&
                           (closer != bestCloser ? closer : score > bestScore));
      if (better) {
        best = Probe{move, risk};
        bestScore = score;
        bestCloser = closer;
      }
    }
  }
  return best;
}

// Builds the risks anew from `lock`, so refusals stored since the last call count.
std::optional<knowledge::Move> chooseProbeAmong(const knowledge::Lock& lock, const std::vector<int>& positions,
                                                const Options& options, int selected, const std::set<int>& barred,
                                                const std::vector<int>& candidates) {
  const auto best = bestProbe(Risks(lock, options), positions, options, selected, barred, candidates);
  if (!best) return std::nullopt;
  return best->move;
}

// Grows with wear: at 2 a refusal costs three times damagePrice, and a negative wear counts as 0.
double refusalPrice(int wear) { return damagePrice * (1 + std::max(wear, 0)); }

// Looks for measured moves to make before a probe, so that the probe runs less risk. Each move
// costs 1, a reset resetPrice, and the probe its risk times `refusalPrice`, here the parameter
// that hides the function above. Nothing comes back when no state reached has a probe to offer.
std::optional<Way> saferWay(const Risks& risks, const std::vector<int>& positions, const Options& options,
                            int selected, const std::set<int>& barred, const std::vector<int>& candidates,
                            bool resetAllowed, double refusalPrice) {
  const knowledge::Lock& lock = risks.lock();
  std::optional<Way> best;
  // Breadth first over the states the measured rows lead to safely; the first of equal prices wins.
  const auto search = [&](const std::vector<int>& from, bool reset) {
    struct Node {
      std::vector<int> state;
      std::vector<knowledge::Move> way;
    };
    std::vector<Node> queue{{from, {}}};
    std::set<std::vector<int>> seen{from};
    const double offset = reset ? resetPrice : 0;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      // A copy, because the push_back below may reallocate the queue and leave a reference
      // dangling.
      const Node node = queue[next];
      const double walked = offset + static_cast<double>(node.way.size());
      // Every state further out costs at least its moves.
      if (best && walked >= best->price) break;
      // The last move of the way leaves its plate selected. Straight after a reset 0 is passed,
      // which keeps the distance out of the score.
      const int at = node.way.empty() ? (reset ? 0 : selected) : node.way.back().Plate;
      if (auto probe = bestProbe(risks, node.state, options, at, barred, candidates)) {
        // At a refusal price of 20, two moves and a risk of 0.25 cost 2 + 5 = 7, less than the 10
        // of probing at once at 0.5.
        const double price = walked + refusalPrice * probe->risk;
        if (!best || price < best->price - riskEpsilon) best = Way{node.way, reset, *probe, price};
      }
      // States at the depth limit have been probed above but are not expanded further.
      if (static_cast<int>(node.way.size()) >= reliefDepth) continue;
      for (int plate = 1; plate <= options.Plates; ++plate)
        for (int dir : {+1, -1}) {
          const knowledge::Move move{plate, dir};
          const Prediction p = Simuliere(lock, node.state, move, options);
          // Must come before `seen` is asked, since Zustand holds a state only for a known move
          // that stays in range.
          if (!p.Bekannt || !p.Sicher || lock.WasBlocked(move, node.state)) continue;
          if (queue.size() >= reliefStates || !seen.insert(p.Zustand).second) continue;
          Node child{p.Zustand, node.way};
          child.way.push_back(move);
          queue.push_back(std::move(child));
        }
    }
  };
  // Both searches share `best`, so the price found without a reset cuts the second one short.
  search(positions, false);
  if (resetAllowed && positions != lock.Start && static_cast<int>(lock.Start.size()) == options.Plates)
    search(lock.Start, true);
  return best;
}

// Takes the first measured move, by plate number and +1 before -1, that keeps all plates in range
// and leads to a state not in `visited`. The set is only read here: a state the caller does not
// add can be offered again.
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
      if (fits && !visited.contains(next)) return knowledge::Move{plate, dir};
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::learning
