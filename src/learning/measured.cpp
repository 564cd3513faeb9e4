// One measured move and the small judgements made around it.

#include <algorithm>
#include <cstdlib>

#include "learning/internal.hpp"

namespace tessaro::learning {

// One plate two or more slots off is enough for true; -1, 0 and +1 pass, and an empty list gives
// false.
bool impossibleJump(const std::vector<vision::PlateDelta>& deltas) {
  return std::any_of(deltas.begin(), deltas.end(), [](const vision::PlateDelta& d) { return std::abs(d.Slots) > 1; });
}

std::vector<int> slotsOf(const std::vector<vision::PlateDelta>& deltas) {
  std::vector<int> out;
  out.reserve(deltas.size());
  for (const auto& d : deltas) out.push_back(d.Slots);
  return out;
}

// Options::Keep may be empty, and calling an empty std::function throws, hence the test.
void keepFrames(const Options& options, const Snapshot& before, const Snapshot& after, const std::string& label) {
  if (options.Keep) options.Keep(before, after, label);
}

// Selects the plate, presses the move key, reads again and adds each plate's shift to `before`.
// `snapshot` goes in and out: after the selection it holds the lock as it stood before the move,
// and it takes the new reading only when a shift was seen. After a refusal the new reading is in
// the result alone.
Result<Attempted> attempt(const Context& ctx, Cursor& cursor, Snapshot& snapshot, knowledge::Move move,
                          const std::vector<int>& before, const Options& options, const Logger& log) {
  const int plate = move.Plate;
  Reading selected = cursor.MoveTo(plate, snapshot);
  if (!selected.status)
    return fail(errorf("m_learning_auswaehlen|Platte %d auswählen: %w", plate, selected.status.error()));
  snapshot = std::move(selected.snapshot);
  // A reference, not a copy: overwriting `snapshot` before the comparisons are done would compare
  // the new reading with itself.
  const Snapshot& current = snapshot;

  const std::uint8_t key = KeyFor(move.Dir);
  if (key == 0) return fail(errorf("m_learning_richtung|ungültige Richtung %d", move.Dir));
  // From here on an error can return although the game has carried out the move; `snapshot` then
  // still shows the state before it.
  TRY(cursor.Press(key));
  TRY(cursor.Settle(ctx, options.Settle));

  auto read = cursor.Read();
  if (!read) return fail(errorf("m_learning_nach_platte_ablesen|nach Platte %d ablesen: %w", plate, read.error()));
  Snapshot after = std::move(*read);

  auto deltas = vision::DeltaByPosition(current.Lock, after.Lock);
  if (!deltas) {
    const Error compared = deltas.error();
    logLine(log, "m_vergleich_wiederholen|Vergleich nach Platte %d: %v - es wird noch einmal abgelesen", plate,
            compared);
    auto again = cursor.Read();
    // The comparison is what went wrong; a failed second look does not change that.
    if (!again) return fail(errorf("m_learning_vergleich|Vergleich nach Platte %d: %w", plate, compared));
    after = std::move(*again);
    deltas = vision::DeltaByPosition(current.Lock, after.Lock);
    if (!deltas) return fail(errorf("m_learning_vergleich|Vergleich nach Platte %d: %w", plate, deltas.error()));
  }

  if (impossibleJump(*deltas)) {
    // A key moves a plate by one hole at most, so a jump of two is a misreading.
    logLine(log, "m_sprung_unmoeglich|Ein Sprung von zwei Slots ist unmöglich (%v) - es wird noch einmal abgelesen",
            slotsOf(*deltas));
    keepFrames(options, current, after, format("sprung-plate%d-direction%+d", plate, move.Dir));
    if (auto second = cursor.Read()) {
      // The second look counts only if one of the two comparisons is free of jumps. Otherwise the
      // first reading and its jump stay; verifyExecuted turns down such a change when given both
      // states.
      if (auto byRow = vision::Delta(current.Lock, second->Lock); byRow && !impossibleJump(*byRow)) {
        after = std::move(*second);
        deltas = std::move(byRow);
      } else if (auto byPos = vision::DeltaByPosition(current.Lock, second->Lock); byPos && !impossibleJump(*byPos)) {
        after = std::move(*second);
        deltas = std::move(byPos);
      }
    }
  }

  const bool moved = std::any_of(deltas->begin(), deltas->end(), [](const vision::PlateDelta& d) { return d.Slots != 0; });
  if (!moved) return Attempted{before, attemptResult{false, std::move(after)}};

  // The sum below indexes the deltas by the plates of `before`, so the counts must agree.
  if (deltas->size() != before.size())
    return fail(errorf("m_learning_plattenzahl_abgelesen|nach Platte %d wurden %d Platten abgelesen, erwartet waren %d",
                       plate, deltas->size(), before.size()));
  std::vector<int> next = before;
  // With `before` at 3, 5, 2 and shifts of +1, 0, -1 the plates come to 4, 5, 1.
  for (std::size_t i = 0; i < next.size(); ++i) next[i] += (*deltas)[i].Slots;
  for (std::size_t i = 0; i < next.size(); ++i)
    if (next[i] < options.Min || next[i] > options.Max)
      return fail(errorf("m_learning_ausserhalb|Platte %d wäre auf %d gelaufen, erlaubt ist %d..%d",
                         static_cast<int>(i) + 1, next[i], options.Min, options.Max));
  // Copy first, then move: the other way round `snapshot` would copy a moved-from reading.
  snapshot = after;
  return Attempted{std::move(next), attemptResult{true, std::move(after)}};
}

// Passes when at least one plate changed and none by more than one slot. Of `move` only the plate
// number is checked, for its range.
Verdict verifyExecuted(const std::vector<int>& before, const std::vector<int>& after, knowledge::Move move) {
  if (before.size() != after.size() || move.Plate < 1 || move.Plate > static_cast<int>(before.size()))
    return {false, phrase("m_learning_zustaende|die Zustände passen nicht zusammen")};
  bool any = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const int change = after[i] - before[i];
    if (std::abs(change) > 1)
      return {false, phrase("m_learning_gewandert|Platte %d ist um %+d Slots gewandert, möglich ist höchstens einer",
                            static_cast<int>(i) + 1, change)};
    any = any || change != 0;
  }
  if (!any)
    return {false, phrase("m_learning_nichts_bewegt|es hat sich nichts bewegt, der Zug wurde also nicht ausgeführt")};
  return {true, {}};
}

// Computes a move without pressing a key. Zustand is filled only when the plate's row is stored
// and every plate stays within Min..Max; without a usable row, Risiko names the plates that could
// be pushed out instead.
Prediction Simuliere(const knowledge::Lock& lock, const std::vector<int>& positions, knowledge::Move move,
                     const Options& options) {
  Prediction p;
  const int n = static_cast<int>(positions.size());
  if (move.Plate >= 1 && move.Plate <= n) {
    // The moved plate itself goes by Dir, so this limit can be tested even before its row is
    // measured.
    const int own = positions[move.Plate - 1] + move.Dir;
    if (own < options.Min || own > options.Max) {
      p.Sicher = false;
      p.Grund = format("Platte %d selbst liefe auf %d", move.Plate, own);
      return p;
    }
  }
  // A row of another length counts as unmeasured. Entries hold for direction +1 and are multiplied
  // by Dir: positions 3, 6 with row 1, -1 and Dir -1 give 2, 7, which fails at plate 2 if Max is
  // 6.
  if (auto row = lock.Effect(move.Plate); row && static_cast<int>(row->size()) == n) {
    p.Bekannt = true;
    p.Zustand.resize(positions.size());
    for (int i = 0; i < n; ++i) {
      const int v = positions[i] + move.Dir * (*row)[i];
      if (v < options.Min || v > options.Max) {
        p.Sicher = false;
        p.Grund = format("Platte %d würde Position %d erreichen", i + 1, v);
        p.Zustand.clear();
        return p;
      }
      p.Zustand[i] = v;
    }
    return p;
  }
  // An unknown entry may have either sign, so plates on both ends count whatever the direction.
  for (int i = 0; i < n; ++i)
    if (i + 1 != move.Plate && (positions[i] <= options.Min || positions[i] >= options.Max)) p.Risiko.push_back(i + 1);
  return p;
}

// True only if the states differ and each differing plate is off by exactly one and was read as
// uncertain. Expected 3, 4 and read 3, 5 passes if plate 2 is uncertain; 3, 6 does not, nor do
// equal states.
bool explainedByUncertainty(const std::vector<int>& expected, const Snapshot& snapshot) {
  const std::vector<int> read = snapshot.Positions();
  if (read.size() != expected.size()) return false;
  int differing = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == expected[i]) continue;
    if (std::abs(read[i] - expected[i]) != 1 || snapshot.Lock.Plates[i].Uncertain == 0) return false;
    ++differing;
  }
  return differing > 0;
}

}  // namespace tessaro::learning
