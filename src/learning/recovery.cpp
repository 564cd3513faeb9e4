// Getting back to a known state: waiting out the game's animations, waiting for a reading
// that holds still, and playing the stored moves again after the puzzle sprang back.

#include <optional>

#include "learning/internal.hpp"

namespace tessaro::learning {

void settleAfterDamage(const Context& ctx, const Options& options) {
  // A cancelled wait needs no report here: the caller's next wait or check sees it.
  if (options.ResetTime > Duration::zero()) (void)ctx.wait(options.ResetTime);
}

Result<Snapshot> waitUntilReadable(const Context& ctx, const Reader& read, const Options&) {
  const Time deadline = ctx.now() + readableTimeout;
  std::optional<std::vector<int>> previous;
  for (;;) {
    auto snap = read();
    if (!snap) {
      // The limit is on failed readings only; readings that keep changing go on until cancelled.
      if (ctx.now() > deadline)
        return fail(errorf("das Schloss ist seit %s nicht lesbar: %w", readableTimeout, snap.error()));
      TRY(ctx.wait(unreadablePause));
      continue;
    }
    std::vector<int> positions = snap->Positions();
    if (previous && *previous == positions) return std::move(*snap);
    TRY(ctx.wait(confirmPause));
    previous = std::move(positions);
  }
}

Result<std::pair<Snapshot, std::vector<int>>> recoverAfterMishap(const Context& ctx, Cursor& cursor,
                                                                  const Reader& read, const knowledge::Lock& lock,
                                                                  const Options& options, const Logger& log) {
  settleAfterDamage(ctx, options);
  Snapshot snap = TRY(waitUntilReadable(ctx, read, options));
  std::vector<int> positions = snap.Positions();
  logLine(log, "m_nach_zwischenfall|Nach dem Zwischenfall steht das Schloss auf %v", positions);
  if (positions == lock.Start) {
    // The puzzle sprang back, and the game put the selection back with it.
    Reading calibrated = cursor.Calibrate(snap);
    if (!calibrated.status)
      return fail(errorf("nach dem Zwischenfall die Auswahl messen: %w", calibrated.status.error()));
    return std::pair{std::move(calibrated.snapshot), std::move(positions)};
  }
  return std::pair{std::move(snap), std::move(positions)};
}

std::pair<std::vector<int>, Status> replay(const Context& ctx, Cursor& cursor, const knowledge::Lock& lock,
                                           Snapshot& snapshot, const std::vector<int>& positions,
                                           const Options& options, const Logger& log) {
  std::vector<int> at = positions;
  for (std::size_t i = 0; i < lock.Replay.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const knowledge::Move move = lock.Replay[i];
    auto row = lock.Effect(move.Plate);
    if (!row)
      return {at, fail(errorf("Wiederholzug %d betrifft Platte %d, deren Wirkung nicht gespeichert ist", number,
                              move.Plate))};
    // Only an edited file holds a short row; it cannot say where the other plates go.
    if (row->size() < at.size())
      return {at, fail(errorf("Wiederholzug %d: die gespeicherte Zeile von Platte %d hat nur %d Einträge für %d "
                              "Platten; Wissen passt nicht zum Schloss",
                              number, move.Plate, row->size(), at.size()))};
    std::vector<int> expected = at;
    for (std::size_t j = 0; j < expected.size(); ++j) {
      expected[j] += move.Dir * (*row)[j];
      if (expected[j] < options.Min || expected[j] > options.Max)
        return {at, fail(errorf("Wiederholzug %d würde Platte %d über den Rand schieben; Wissen passt nicht zum Schloss",
                                number, static_cast<int>(j) + 1))};
    }
    auto made = attempt(ctx, cursor, snapshot, move, at, options, log);
    if (!made) return {at, fail(made.error())};
    auto& [next, result] = *made;
    if (!result.moved || next != expected)
      return {at, fail(errorf("Wiederholzug %d ergab %v statt %v; das gespeicherte Wissen passt nicht mehr", number,
                              next, expected))};
    at = std::move(next);
  }
  logLine(log, "m_nachgespielt|Nachgespielt, Schloss steht auf %v", at);
  return {at, {}};
}

Result<std::vector<int>> catchUp(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock,
                                 Snapshot& snapshot, const std::vector<int>& positions, const Options& options,
                                 const Logger& log) {
  if (positions != lock.Start || lock.Replay.empty()) return positions;
  logLine(log, "m_nachspielen|Schloss steht auf Start, %d bekannte Züge werden nachgespielt", lock.Replay.size());
  auto [reached, status] = replay(ctx, cursor, lock, snapshot, positions, options, log);
  if (status) return reached;
  // A run that is being stopped has not shown that the stored moves are wrong; keep them.
  if (auto stopped = ctx.err()) return fail(*stopped);
  logLine(log, "m_wiederholweg_falsch|Wiederholweg passt nicht: %v", status.error());
  logLine(log, "m_zeilen_verworfen|Die gemessenen Zeilen werden verworfen und neu gemessen.");
  lock.Discard();
  auto fresh = read();
  if (!fresh) return fail(errorf("nach dem Verwerfen ablesen: %w", fresh.error()));
  snapshot = std::move(*fresh);
  return snapshot.Positions();
}

}  // namespace tessaro::learning
