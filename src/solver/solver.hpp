#pragma once
// The solver: the cheapest edge-safe plan that brings every pin of a lock onto the target,
// and the reachability checks that tell a wrong influence row from an unlucky lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace tessaro::solver {

// What a plan costs: every move, every plate the selection travels, every plate left on an end hole.
// A selection key costs the game one picture against a move's slide, and both the wait for the
// picture at rest: about two fifths of a move's time.
inline constexpr int moveCost = 20;
inline constexpr int stepCost = 8;
inline constexpr int randCost = 45;

// A lock as the solver sees it. Plates and positions count from 1; Start[i] and Effects[i]
// belong to plate i + 1. Effects[p - 1][i] is the change of plate i + 1 when plate p moves in
// direction +1 (a move in direction -1 changes by the negated entry).
struct Model {
  int Min = 0;
  int Max = 0;
  int Target = 0;
  std::vector<int> Start;
  std::vector<std::vector<int>> Effects;
  int StartCursor = 0;        // plate the selection stands on, 0 when unknown
  std::vector<int> Allowed;   // plates the plan may move; empty allows all
};

// One step of a plan: the plate moved, the direction, and all positions after the move.
struct Move {
  int Plate = 0;
  int Dir = 0;
  std::vector<int> State;

  friend bool operator==(const Move&, const Move&) = default;
};

Status Validate(const Model& model);

// The cheapest edge-safe plan, or the validation error, or "keine randsichere Lösung gefunden".
// Among plans of equal cost the choice is fixed, so the same model always gives the same plan.
// Every search here ends early with ctx's error once ctx ends, and with "zu wenig Speicher
// für die Suche nach einem Plan" rather than outgrow its memory budget.
Result<std::vector<Move>> Solve(const Model& model, const Context& ctx = Context::background());
// The same search within `memory` bytes of tables and queues: a re-plan on rows that may be wrong
// must not search for minutes.
Result<std::vector<Move>> Solve(const Model& model, const Context& ctx, std::uint64_t memory);

// "3R" for direction +1, "3L" otherwise.
std::string Label(const Move& move);
// The labels joined by ", ".
std::string Sequence(const std::vector<Move>& moves);

// The state after moving one plate (1-based) in a direction, or nothing when a position would
// leave min..max.
std::optional<std::vector<int>> Apply(const std::vector<int>& state, const std::vector<std::vector<int>>& effects,
                                      int plate, int direction, int min, int max);

// Whether edge-safe moves of any plates lead from Start to the target (cursor and Allowed ignored).
Result<bool> Reachable(const Model& model, const Context& ctx = Context::background());
// Plates (ascending) whose row, changed in a single entry, would make the target reachable. A
// row whose changes cannot all be decided within the memory budget counts as suspect.
Result<std::vector<int>> Suspects(const Model& model, const Context& ctx = Context::background());

}  // namespace tessaro::solver
