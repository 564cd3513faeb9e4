// What a refused move proves, and how likely an unmeasured move is to be refused. A move is
// refused when its row drags a plate that stands on an end hole further out; so a refusal says
// that the moved plate's row had the pushing sign at one of the plates on an end hole then.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>

#include "learning/internal.hpp"

namespace tessaro::learning {

namespace {

bool usableRow(const knowledge::Lock& lock, int plate, std::size_t plates) {
  const auto row = lock.Effect(plate);
  return row && row->size() == plates;
}

// The chance that none of the literals holds, each entry of the unknown row being -1 or +1 with
// `perSign` and 0 otherwise, entries independent of each other.
double noneHolds(const std::vector<Literal>& literals, double perSign) {
  std::map<int, int> signs;  // plate -> bit 1 for -1, bit 2 for +1
  for (const Literal& l : literals) signs[l.plate] |= l.sign < 0 ? 1 : 2;
  double p = 1;
  for (const auto& [plate, bits] : signs) p *= 1 - perSign * (bits == 3 ? 2 : 1);
  return p;
}

bool contains(const std::vector<Literal>& set, const Literal& l) {
  return std::find(set.begin(), set.end(), l) != set.end();
}

}  // namespace

std::vector<Literal> pushes(const std::vector<int>& positions, knowledge::Move move, const Options& options) {
  std::vector<Literal> out;
  if (move.Dir != 1 && move.Dir != -1) return out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const int plate = static_cast<int>(i) + 1;
    if (plate == move.Plate) continue;
    // Dragged by d * entry: below Min it takes entry -d, beyond Max entry +d.
    if (positions[i] <= options.Min) out.push_back({plate, -move.Dir});
    else if (positions[i] >= options.Max) out.push_back({plate, move.Dir});
  }
  return out;
}

bool Explainable(const knowledge::Blocked& refusal, const Options& options) {
  return !pushes(refusal.State, refusal.Move, options).empty();
}

std::vector<std::vector<Literal>> refusalsOf(const knowledge::Lock& lock, int plate, const Options& options) {
  std::vector<std::vector<Literal>> out;
  for (const knowledge::Blocked& b : lock.Blocked) {
    if (b.Move.Plate != plate || static_cast<int>(b.State.size()) != options.Plates || !Explainable(b, options)) continue;
    std::vector<Literal> clause = pushes(b.State, b.Move, options);
    if (std::find(out.begin(), out.end(), clause) == out.end()) out.push_back(std::move(clause));
  }
  // Each refusal says one of its literals holds; the newest few are plenty.
  constexpr std::size_t kept = 10;
  if (out.size() > kept) out.erase(out.begin(), out.end() - kept);
  return out;
}

double dragChance(const knowledge::Lock& lock, const Options& options) {
  // A prior of a third (one entry in six for each sign) weighs as much as one row of six plates.
  double drags = 2, entries = 6;
  for (int p = 1; p <= options.Plates; ++p) {
    if (!usableRow(lock, p, static_cast<std::size_t>(options.Plates))) continue;
    const auto row = *lock.Effect(p);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (static_cast<int>(i) + 1 == p) continue;
      entries += 1;
      drags += row[i] != 0 ? 1 : 0;
    }
  }
  return drags / entries;
}

Risks::Risks(const knowledge::Lock& lock, const Options& options)
    : lock_(lock), options_(options), perSign_(std::clamp(dragChance(lock, options), 0.0, 1.0) / 2) {
  for (int p = 1; p <= options.Plates; ++p) refusals_[p] = refusalsOf(lock, p, options);
}

bool Risks::certain(const std::vector<int>& positions, knowledge::Move move) const {
  if (usableRow(lock_, move.Plate, positions.size())) return false;  // the row itself tells
  const auto found = refusals_.find(move.Plate);
  if (found == refusals_.end()) return false;
  const std::vector<Literal> now = pushes(positions, move, options_);
  for (const auto& clause : found->second)
    if (std::all_of(clause.begin(), clause.end(), [&](const Literal& l) { return contains(now, l); })) return true;
  return false;
}

double Risks::chance(const std::vector<int>& positions, knowledge::Move move) const {
  if (usableRow(lock_, move.Plate, positions.size())) return Simuliere(lock_, positions, move, options_).Sicher ? 0 : 1;
  const std::vector<Literal> danger = pushes(positions, move, options_);
  if (danger.empty()) return 0;
  static const std::vector<std::vector<Literal>> none;
  const auto found = refusals_.find(move.Plate);
  const auto& known = found == refusals_.end() ? none : found->second;
  if (known.empty()) return 1 - noneHolds(danger, perSign_);
  // P(no danger | every refusal explained), by inclusion and exclusion over the refusals.
  double safe = 0, explained = 0;
  for (unsigned subset = 0; subset < (1u << known.size()); ++subset) {
    std::vector<Literal> held;
    for (std::size_t k = 0; k < known.size(); ++k)
      if (subset & (1u << k)) held.insert(held.end(), known[k].begin(), known[k].end());
    const double sign = std::popcount(subset) % 2 == 0 ? 1 : -1;
    explained += sign * noneHolds(held, perSign_);
    held.insert(held.end(), danger.begin(), danger.end());
    safe += sign * noneHolds(held, perSign_);
  }
  if (explained <= 1e-12) return 1;  // refusals that no row explains: expect the worst
  return std::clamp(1 - safe / explained, 0.0, 1.0);
}

}  // namespace tessaro::learning
