#pragma once
// The package's own steps around a measured move: predicting, making and judging one move,
// getting back to a known state after a mishap, and choosing the next probe. Used by the
// exploration and reachable from the tests.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "learning/learning.hpp"

namespace tessaro::learning {

// Writes a keyed line when there is a logger.
template <typename... A>
void logLine(const Logger& log, std::string_view format, const A&... args) {
  if (log) log(format, Args{Arg(args)...});
}

// Selection keys.
std::uint8_t otherSelectKey(std::uint8_t key);
int endPlate(std::uint8_t nextPlateKey, int plates);
// Fails when a selection key moved a pin; a comparison that cannot be made lets it pass.
Status assertNothingMoved(const Snapshot& before, const Snapshot& after, std::string_view keyName);

// What a move will do according to the rows known so far.
struct Prediction {
  bool Bekannt = false;
  std::vector<int> Zustand;  // only when Bekannt and Sicher
  bool Sicher = true;
  std::string Grund;          // why not Sicher
  std::vector<int> Risiko;    // unknown row: the other plates on an end hole
};

Prediction Simuliere(const knowledge::Lock& lock, const std::vector<int>& positions, knowledge::Move move,
                     const Options& options);

// One measured move.
struct attemptResult {
  bool moved = false;
  Snapshot after;  // the reading after the move key
};

struct Attempted {
  // Carried forward by the measured change: the positions before when nothing moved.
  std::vector<int> positions;
  attemptResult result;
};

// Selects the plate, presses the move key, waits Settle and reads. On success gives the
// positions carried forward by the measured change and leaves in `snapshot` the reading that
// belongs to them (after the key when something moved, after selecting when nothing did).
Result<Attempted> attempt(const Context& ctx, Cursor& cursor, Snapshot& snapshot, knowledge::Move move,
                          const std::vector<int>& before, const Options& options, const Logger& log);

// Whether a measured move counts, and why not.
struct Verdict {
  bool counts = false;
  Phrase reason;  // empty when it counts
};
Verdict verifyExecuted(const std::vector<int>& before, const std::vector<int>& after, knowledge::Move move);
// True when every difference from the expected state is one hole at a plate whose row end
// the reading could not decide (and there is at least one).
bool explainedByUncertainty(const std::vector<int>& expected, const Snapshot& snapshot);
void keepFrames(const Options& options, const Snapshot& before, const Snapshot& after, const std::string& label);
// The plates (ascending) whose reading could not decide one end of the hole row.
std::vector<int> uncertainPlates(const Snapshot& snapshot);
bool impossibleJump(const std::vector<vision::PlateDelta>& deltas);
std::vector<int> slotsOf(const std::vector<vision::PlateDelta>& deltas);

// Recovery.
inline constexpr Duration readableTimeout = std::chrono::seconds(25);
inline constexpr Duration unreadablePause = std::chrono::milliseconds(700);
inline constexpr Duration confirmPause = std::chrono::milliseconds(500);

void settleAfterDamage(const Context& ctx, const Options& options);
// Reads until two successive readings give the same positions; gives up after 25 s of
// failed readings.
Result<Snapshot> waitUntilReadable(const Context& ctx, const Reader& read, const Options& options);
struct Recovered {
  Snapshot snapshot;
  std::vector<int> positions;
};
// The waited-for reading and its positions; re-homes the selection when the puzzle was reset.
Result<Recovered> recoverAfterMishap(const Context& ctx, Cursor& cursor, const Reader& read,
                                     const knowledge::Lock& lock, const Options& options, const Logger& log);

// Probe choice and edge relief.
std::vector<int> edgePlates(const std::vector<int>& positions, const Options& options);
int countEdgePlates(const std::vector<int>& positions, const Options& options);
int margin(int position, int min, int max);
int probeScore(const std::vector<int>& positions, knowledge::Move move, const Options& options, int selected,
               int edgeCount);
std::optional<knowledge::Move> chooseProbeAmong(const knowledge::Lock& lock, const std::vector<int>& positions,
                                                const Options& options, int selected, const std::set<int>& barred,
                                                const std::vector<int>& candidates);

// What a refusal proves: the moved plate's row holds `sign` at `plate`, one of the plates on an
// end hole that such an entry would have pushed past it.
struct Literal {
  int plate = 0;
  int sign = 0;
  bool operator==(const Literal&) const = default;
};
// The plates (other than the moved one) on an end hole and the entry of the moved plate's row
// that would push each of them past it.
std::vector<Literal> pushes(const std::vector<int>& positions, knowledge::Move move, const Options& options);
// The stored refusals of a plate's moves, each as the literals one of which holds (newest ten).
std::vector<std::vector<Literal>> refusalsOf(const knowledge::Lock& lock, int plate, const Options& options);
// The share of drags among the measured rows' entries for other plates, a third where none are known.
double dragChance(const knowledge::Lock& lock, const Options& options);

// Refusal chances of moves in one lock, with its refusals gathered once.
class Risks {
 public:
  Risks(const knowledge::Lock& lock, const Options& options);
  // Refused for sure: the row is unknown and a stored refusal's plates all stand on the same ends.
  bool certain(const std::vector<int>& positions, knowledge::Move move) const;
  // The chance that the game refuses the move: 0 or 1 by a measured row; otherwise from the plates
  // on an end hole, the drag chance and what the stored refusals prove.
  double chance(const std::vector<int>& positions, knowledge::Move move) const;
  const knowledge::Lock& lock() const { return lock_; }

 private:
  const knowledge::Lock& lock_;
  const Options& options_;
  double perSign_;
  std::map<int, std::vector<std::vector<Literal>>> refusals_;
};

struct Probe {
  knowledge::Move move;
  double risk = 0;
};
inline constexpr double riskEpsilon = 1e-9;
// The least risky probe among the candidates; between equal risks the one that brings its plate
// nearer the target, then the higher probeScore (a refusal the other way counting 50000).
std::optional<Probe> bestProbe(const Risks& risks, const std::vector<int>& positions, const Options& options,
                               int selected, const std::set<int>& barred, const std::vector<int>& candidates);

// Where a safer probe can be made: measured moves from the positions (or, after a reset, from
// the start), priced by their number plus refusalPrice per expected refusal of the probe there.
// A refusal weighs damagePrice moves on a fresh pick, and as much again for every damage the pick
// has taken since it last broke: on a worn pick a refusal may break it.
inline constexpr double damagePrice = 25;
double refusalPrice(int wear);
inline constexpr double resetPrice = 8;
inline constexpr std::size_t reliefStates = 2000;
inline constexpr int reliefDepth = 6;
struct Way {
  std::vector<knowledge::Move> moves;  // empty: probe where the lock stands (or at the start)
  bool reset = false;
  Probe probe;
  double price = 0;
};
std::optional<Way> saferWay(const Risks& risks, const std::vector<int>& positions, const Options& options,
                            int selected, const std::set<int>& barred, const std::vector<int>& candidates,
                            bool resetAllowed, double refusalPrice = damagePrice);
std::optional<knowledge::Move> chooseKnownMove(const knowledge::Lock& lock, const std::vector<int>& positions,
                                               const Options& options, const std::set<std::vector<int>>& visited);

}  // namespace tessaro::learning
