/*
 * Checks lock models, starts the plan search and does the small sums on positions and moves. Both
 * Solve overloads only choose the limits and hand over to solveWith, leaving the key width
 * automatic and asking for no statistics. The other functions keep no state between calls: Apply
 * yields a new position list, which stateKey can turn into text and edgePenalty into a cost.
 */
#include "solver/solver.hpp"

#include <cstdint>

#include "core/format.hpp"
#include "solver/search.hpp"

namespace tessaro::solver {

// Returns the first fault found. The order matters: the row count is checked before Effects[r] is
// read, and a row's length before row[c].
Status Validate(const Model& model) {
  const auto n = static_cast<int>(model.Start.size());
  if (n == 0) return fail(errorf("m_solver_keine_platten|keine Platten angegeben"));
  if (model.Min >= model.Max)
    return fail(errorf("m_solver_wertebereich_ungueltig|ungültiger Wertebereich %d..%d", model.Min, model.Max));
  if (model.Target < model.Min || model.Target > model.Max)
    return fail(errorf("m_solver_zielwert_ausserhalb|Zielwert %d liegt nicht zwischen %d und %d", model.Target,
                       model.Min, model.Max));
  if (static_cast<int>(model.Effects.size()) != n)
    return fail(errorf("m_solver_matrix_zeilen|Einflussmatrix hat %d Zeilen, erwartet %d", model.Effects.size(), n));
  for (int r = 0; r < n; ++r) {
    const auto& row = model.Effects[r];
    if (static_cast<int>(row.size()) != n)
      return fail(errorf("m_solver_matrix_spalten|Zeile %d der Einflussmatrix hat %d Spalten, erwartet %d", r + 1,
                         row.size(), n));
    for (int c = 0; c < n; ++c) {
      if (row[c] < -1 || row[c] > 1)
        return fail(errorf("m_solver_einfluss_ungueltig|Einfluss von Platte %d auf %d ist %d, erlaubt sind -1, 0, 1",
                           r + 1, c + 1, row[c]));
    }
  }
  for (int i = 0; i < n; ++i) {
    const int v = model.Start[i];
    if (v < model.Min || v > model.Max)
      return fail(errorf("m_solver_startwert_ausserhalb|Startwert von Platte %d ist %d, erlaubt ist %d..%d", i + 1, v,
                         model.Min, model.Max));
  }
  return {};
}

Result<std::vector<Move>> Solve(const Model& model, const Context& ctx) {
  return solveWith(model, ctx, Limits{}, KeyWidth::automatic, nullptr);
}

Result<std::vector<Move>> Solve(const Model& model, const Context& ctx, std::uint64_t memory) {
  // Only the byte budget changes; plainNodes keeps its default of 524288 stored nodes.
  Limits limits;
  limits.memory = memory;
  return solveWith(model, ctx, limits, KeyWidth::automatic, nullptr);
}

std::string Label(const Move& move) { return std::to_string(move.Plate) + (move.Dir > 0 ? "R" : "L"); }

std::string Sequence(const std::vector<Move>& moves) {
  std::string out;
  for (const auto& m : moves) {
    if (!out.empty()) out += ", ";
    out += Label(m);
  }
  return out;
}

std::optional<std::vector<int>> Apply(const std::vector<int>& state, const std::vector<std::vector<int>>& effects,
                                      int plate, int direction, int min, int max) {
  if (plate < 1 || plate > static_cast<int>(effects.size())) return std::nullopt;
  const auto& row = effects[plate - 1];
  // Works on a copy, so a move refused halfway leaves the caller's state as it was.
  std::vector<int> next(state);
  for (std::size_t i = 0; i < next.size(); ++i) {
    // A short row is outside the contract; its missing entries move nothing.
    const std::int64_t entry = i < row.size() ? row[i] : 0;
    // 64 bits keep the product and the sum from overflowing before the range check. State 3,5 with
    // row 1,-1 and direction -1 becomes 2,6, or nothing when max is 5.
    const std::int64_t v = std::int64_t{next[i]} + std::int64_t{direction} * entry;
    if (v < min || v > max) return std::nullopt;
    next[i] = static_cast<int>(v);
  }
  return next;
}

std::string stateKey(const std::vector<int>& state) {
  std::string key;
  for (std::size_t i = 0; i < state.size(); ++i) {
    // Without the comma, 1,23 and 12,3 would both become 123.
    if (i > 0) key += ',';
    key += std::to_string(state[i]);
  }
  return key;
}

int edgePenalty(const std::vector<int>& state, const Model& model) {
  int count = 0;
  for (int v : state) {
    // With Min 1 and Max 7, state 1,4,7 has two positions at the ends and costs 2 * 45 = 90.
    if (v <= model.Min || v >= model.Max) ++count;
  }
  return randCost * count;
}

}  // namespace tessaro::solver
