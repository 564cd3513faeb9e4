#pragma once
// The solver's own business: the text key, the edge penalty, and a way for tests and the
// benchmark to pick the key width and look at what a search cost.

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "solver/solver.hpp"

namespace tessaro::solver {

// Positions joined by "," (3,5,1): equal exactly for equal states.
std::string stateKey(const std::vector<int>& state);

// randCost for every position on or beyond Min or Max.
int edgePenalty(const std::vector<int>& state, const Model& model);

// How a search keys its nodes. A (state, selected plate) pair is packed into one integer when
// it fits; otherwise the search falls back to keying by the list of positions.
enum class KeyWidth {
  automatic,  // the narrowest that fits
  narrow,     // 64-bit word (at most 56 bits used; the rest holds the predecessor)
  wide,       // 128-bit word
  general,    // list of positions
};

// What one search may spend. The node budget keeps the plans of the plain cheapest-first
// search wherever it finishes quickly; beyond it a search guided by the net moves still
// needed finds a plan of the same cost through far fewer nodes. Both count nodes, not time,
// so a plan never depends on the machine's speed.
struct Limits {
  std::uint64_t plainNodes = std::uint64_t{1} << 19;  // stored nodes of the plain search
  std::uint64_t memory = std::uint64_t{1} << 30;      // bytes of tables and queues of any search
};

struct SolveStats {
  KeyWidth width = KeyWidth::automatic;  // the width actually used
  bool guided = false;                   // the plain search passed its budget; the guided one planned
  int keyBits = 0;                       // bits of a packed node key (0 for general)
  bool wideCosts = false;                // costs did not fit 32 bits and the search ran again with 64
  std::uint64_t expanded = 0;            // nodes taken from the queue and expanded
  std::uint64_t stored = 0;              // distinct (state, selected plate) nodes with a known cost
  std::uint64_t pushed = 0;              // queue insertions
  std::uint64_t stale = 0;               // queue items dropped because a cheaper one came first
  std::uint64_t probes = 0;              // hash slots inspected beyond the first (packed keys only)
  std::uint64_t tableBytes = 0;          // node table at the end: capacity times slot size
  std::uint64_t queueBytes = 0;          // queue at the end: capacity times item size
  std::uint64_t peakBytes = 0;           // largest table plus queue plus rehash scratch seen
};

// Solve with chosen limits and key width (a width too narrow for the model falls back to a
// wider one). stats may be null. Plans are the same for every width.
Result<std::vector<Move>> solveWith(const Model& model, const Context& ctx, const Limits& limits, KeyWidth width,
                                    SolveStats* stats);

struct ReachStats {
  bool lattice = false;        // decided by the rows' integer combinations alone
  std::uint64_t states = 0;    // states seen from both ends
  std::uint64_t peakBytes = 0;
};

// Reachable with chosen limits; stats may be null.
Result<bool> reachableWith(const Model& model, const Context& ctx, const Limits& limits, ReachStats* stats);
Result<std::vector<int>> suspectsWith(const Model& model, const Context& ctx, const Limits& limits);

Error outOfMemory();

}  // namespace tessaro::solver
