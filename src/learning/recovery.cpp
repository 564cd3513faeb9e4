// Getting back to a known state: waiting out the game's animations and waiting for a reading
// that holds still.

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
        return fail(
            errorf("m_learning_unlesbar_seit|das Schloss ist seit %s nicht lesbar: %w", readableTimeout, snap.error()));
      TRY(ctx.wait(unreadablePause));
      continue;
    }
    std::vector<int> positions = snap->Positions();
    if (previous && *previous == positions) return std::move(*snap);
    TRY(ctx.wait(confirmPause));
    previous = std::move(positions);
  }
}

Result<Recovered> recoverAfterMishap(const Context& ctx, Cursor& cursor, const Reader& read,
                                     const knowledge::Lock& lock, const Options& options, const Logger& log) {
  settleAfterDamage(ctx, options);
  Snapshot snap = TRY(waitUntilReadable(ctx, read, options));
  std::vector<int> positions = snap.Positions();
  logLine(log, "m_nach_zwischenfall|Nach dem Zwischenfall steht das Schloss auf %v", positions);
  if (positions == lock.Start) {
    // The puzzle sprang back, and the game put the selection back with it.
    Reading calibrated = cursor.Calibrate(snap);
    if (!calibrated.status)
      return fail(errorf("m_learning_zwischenfall_auswahl|nach dem Zwischenfall die Auswahl messen: %w",
                         calibrated.status.error()));
    return Recovered{std::move(calibrated.snapshot), std::move(positions)};
  }
  return Recovered{std::move(snap), std::move(positions)};
}

}  // namespace tessaro::learning
