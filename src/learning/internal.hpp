#pragma once
// The package's own steps around a measured move: making and judging one move, getting back
// to a known state after a mishap, and choosing the next probe. Used by the exploration and
// reachable from the tests.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// One measured move.
struct attemptResult {
  bool moved = false;
  Snapshot after;  // the reading after the move key
};

// Selects the plate, presses the move key, waits Settle and reads. On success gives the
// positions carried forward by the measured change and leaves in `snapshot` the reading that
// belongs to them (after the key when something moved, after selecting when nothing did).
Result<std::pair<std::vector<int>, attemptResult>> attempt(const Context& ctx, Cursor& cursor, Snapshot& snapshot,
                                                           knowledge::Move move, const std::vector<int>& before,
                                                           const Options& options, const Logger& log);

// Whether a measured move counts, and why not.
std::pair<bool, std::string> verifyExecuted(const std::vector<int>& before, const std::vector<int>& after,
                                            knowledge::Move move);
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
// The waited-for reading and its positions; re-homes the selection when the puzzle was reset.
Result<std::pair<Snapshot, std::vector<int>>> recoverAfterMishap(const Context& ctx, Cursor& cursor,
                                                                  const Reader& read, const knowledge::Lock& lock,
                                                                  const Options& options, const Logger& log);
// On the start state, plays the stored moves again; when they no longer fit, discards the
// stored rows and gives the positions of a fresh reading.
Result<std::vector<int>> catchUp(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock,
                                 Snapshot& snapshot, const std::vector<int>& positions, const Options& options,
                                 const Logger& log);
// Plays lock.Replay from positions. Gives the positions reached and, on a failure, the
// positions reached by the moves that succeeded together with the error.
std::pair<std::vector<int>, Status> replay(const Context& ctx, Cursor& cursor, const knowledge::Lock& lock,
                                           Snapshot& snapshot, const std::vector<int>& positions,
                                           const Options& options, const Logger& log);

// Probe choice and edge relief.
std::vector<int> edgePlates(const std::vector<int>& positions, const Options& options);
int countEdgePlates(const std::vector<int>& positions, const Options& options);
int margin(int position, int min, int max);
int probeScore(const std::vector<int>& positions, knowledge::Move move, const Options& options, int selected,
               int edgeCount);
std::optional<knowledge::Move> chooseProbeAmong(const knowledge::Lock& lock, const std::vector<int>& positions,
                                                const Options& options, int selected, const std::set<int>& barred,
                                                const std::vector<int>& candidates);
std::vector<int> stuckPlates(const knowledge::Lock& lock, const std::vector<int>& positions, const Options& options);
std::optional<knowledge::Move> clearEdge(const knowledge::Lock& lock, const std::vector<int>& positions,
                                         const Options& options);
std::optional<knowledge::Move> chooseKnownMove(const knowledge::Lock& lock, const std::vector<int>& positions,
                                               const Options& options, const std::set<std::vector<int>>& visited);

}  // namespace tessaro::learning
