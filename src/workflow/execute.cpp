// Typing a plan into the game: blind with a look at the end, or move by move with a reading
// after each move and a new plan whenever the lock stands otherwise than computed.

#include <algorithm>
#include <cstdlib>

#include "workflow/internal.hpp"

namespace tessaro::workflow {

// Marks a lock that reads otherwise than the plan computed. execute returns it, and
// executeWithReplanning replans on this error alone; all other failures go straight back to the
// caller.
const Error errReplan = errorf("m_workflow_anders_gerechnet|das Schloss steht anders als gerechnet");
const Error errTypingRefused = errorf("m_workflow_nichts_bewegt|ein Zug hat im Bild nichts bewegt");

namespace {

// The first read counts as an attempt and happens even if attempts is 0 or less. With 3 attempts
// there are at most two pauses, and none after the last failure, whose error is what the caller
// gets. A wait that fails ends the retrying at once.
tessaro::Result<Snapshot> readWithRetries(const Context& ctx, const Reader& read, int attempts, Duration pause) {
  auto snap = read();
  for (int i = 1; i < attempts && !snap; ++i) {
    TRY(ctx.wait(pause));
    snap = read();
  }
  return snap;
}

}  // namespace

// The pause is the measured pace plus a quarter of it, or plus blindMargin where that is larger. A
// pace of 200 ms gives 250 ms as long as blindMargin is at most 50 ms. The cap at fixed is applied
// last, so it wins even over minBlindPause: a measurement can shorten the fixed pause but never
// lengthen it.
Duration blindPause(std::optional<Duration> measured, Duration fixed) {
  if (!measured) return fixed;
  const Duration margin = std::max<Duration>(*measured / 4, blindMargin);
  const Duration paced = std::chrono::ceil<std::chrono::milliseconds>(*measured + margin);
  return std::min(std::max(paced, minBlindPause), fixed);
}

tessaro::Result<Snapshot> readQuickly(const Context& ctx, const Reader& read, const Options& options) {
  return readWithRetries(ctx, options.QuickRead ? options.QuickRead : read, quickReadAttempts, quickReadPause);
}

tessaro::Result<Snapshot> readPatiently(const Context& ctx, const Reader& read) {
  return readWithRetries(ctx, read, readAttempts, readPause);
}

// A plate without a known row fails just like one whose row is unconfirmed. With plates at 0 or
// less nothing is checked and the answer is true.
bool allRowsConfirmed(const knowledge::Lock& lock, int plates) {
  for (int p = 1; p <= plates; ++p)
    if (!lock.Effect(p) || !lock.IsConfirmed(p)) return false;
  return true;
}

namespace {

// Presses the key of the move's direction; the plate is already selected.
Status typeMove(learning::Cursor& cursor, const solver::Move& move) {
  const std::uint8_t key = learning::KeyFor(move.Dir);
  if (key == 0) return fail(errorf("m_workflow_richtung|ungültige Richtung %d", move.Dir));
  return cursor.Press(key);
}

// The values are matched by position, so Min, Max and Target must stay in the order in which Model
// takes them.
solver::Model modelFrom(const Options& options, const std::vector<int>& start,
                        const std::vector<std::vector<int>>& matrix, int cursor, std::vector<int> allowed = {}) {
  return solver::Model{options.Min, options.Max, options.Target, start, matrix, cursor, std::move(allowed)};
}

// Puts the cursor's pauses and watch back however typing ends.
class CursorRestore {
 public:
  // The settings are read here, so the object has to be made before the first change to the
  // cursor. It keeps a reference, and the cursor must outlive it.
  explicit CursorRestore(learning::Cursor& cursor)
      : cursor_(cursor), delay_(cursor.Delay()), switchDelay_(cursor.SwitchDelay()), watch_(cursor.Watch()) {}
  ~CursorRestore() {
    if (delay_ > Duration::zero()) cursor_.SetDelay(delay_);
    cursor_.SetSwitchDelay(switchDelay_);
    cursor_.SetWatch(watch_);
  }
  // A copy would write the old settings back a second time, when the copy itself ends.
  CursorRestore(const CursorRestore&) = delete;
  CursorRestore& operator=(const CursorRestore&) = delete;

 private:
  learning::Cursor& cursor_;
  Duration delay_;
  Duration switchDelay_;
  learning::KeyWatch watch_;
};

// The state a plan starts from: its first move undone by its row.
std::vector<int> startOf(const std::vector<solver::Move>& moves, const std::vector<std::vector<int>>& matrix) {
  // A move's State is what the lock should show after it, so the start is found by subtracting the
  // row times the direction. State {4, 3, 5} reached by plate 2 in direction +1 with row {0, 1,
  // -1} gives {4, 2, 6}.
  if (moves.empty()) return {};
  const solver::Move& first = moves.front();
  std::vector<int> start = first.State;
  // Plates count from 1. Without a row for the plate nothing can be undone, and the state after
  // the move is returned unchanged.
  if (first.Plate < 1 || first.Plate > static_cast<int>(matrix.size())) return start;
  const auto& row = matrix[static_cast<std::size_t>(first.Plate) - 1];
  for (std::size_t i = 0; i < start.size() && i < row.size(); ++i) start[i] -= first.Dir * row[i];
  return start;
}

}  // namespace

// An empty reading is never on target, although all_of alone would accept it. Target 4 within 1
// accepts 3 to 5.
bool allOn(const std::vector<int>& positions, int target, int within) {
  return !positions.empty() && std::all_of(positions.begin(), positions.end(),
                                           [&](int p) { return std::abs(p - target) <= within; });
}

// The positions are computed, not read: with the lock gone, every plate is given as standing on
// the target. A negative plate count is raised to 0 before the cast, which would otherwise turn it
// into a huge size.
std::vector<int> chestOpened(const Logger& log, const Options& options) {
  report(log, "m_truhe_offen|Nach dem Eintippen ist kein Schloss mehr im Bild - die Truhe ist offen.");
  return std::vector<int>(static_cast<std::size_t>(std::max(options.Plates, 0)), options.Target);
}

Executed executeBlind(const Context& ctx, learning::Cursor& cursor, const Reader& read,
                      const std::vector<solver::Move>& moves, const std::vector<std::vector<int>>& matrix,
                      const Options& options, const Logger& log, TypingStop* stop) {
  CursorRestore restore(cursor);
  // Blind means no waiting for the picture, not no look at it: one grab after each move key's
  // pause tells a refused move.
  const learning::KeyWatch look = cursor.Watch();
  // Both callbacks are needed to compare the picture before and after a key. They come from the
  // copy in look, so they still work once the cursor's own watch is cleared.
  const bool looking = look.Before && look.Changed;
  const Duration fixed = options.BlindDelay > Duration::zero() ? options.BlindDelay : defaultBlindPause;
  const Duration fixedSwitch = cursor.SwitchDelay() > Duration::zero() ? cursor.SwitchDelay() : fixed;
  // Where the watch measured the game, the plan goes in at the game's own pace; a pause the
  // player set stands as it is.
  const bool paced = cursor.Watch() && options.BlindDelay <= Duration::zero();
  const Duration pause = paced ? blindPause(cursor.MovePace(), fixed) : fixed;
  cursor.SetDelay(pause);
  cursor.SetSwitchDelay(paced ? blindPause(cursor.SelectPace(), fixedSwitch) : fixedSwitch);
  // Typed blind, nothing is looked at between the keys.
  cursor.SetWatch({});
  // The plan starts from the cursor's plate; where the last reading showed the selection there,
  // running it home first would only cost keys.
  if (!cursor.Confirmed())
    if (auto st = cursor.Home(); !st) return {{}, st};

  std::vector<solver::Move> plan = moves;
  std::vector<int> last;
  std::vector<int> start = startOf(moves, matrix);
  // Where keys are looked at, one round is all there is: it succeeds, fails or breaks out below.
  // Otherwise each further round types a plan solved from the positions just read.
  for (int round = 1; round <= maxBlindRounds; ++round) {
    report(log, "m_blind|Blind eintippen: %d Züge, %s (Pause %s)", plan.size(), solver::Sequence(plan), pause);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (auto stopped = ctx.err()) return {last, fail(*stopped)};
      const solver::Move& move = plan[i];
      Status st = cursor.MoveToBlind(move.Plate);
      // This has to come after the plate is selected and before the move key, so that a change of
      // the selection is not taken for the move's effect.
      if (st && looking) look.Before(learning::KeyFor(move.Dir));
      if (st) st = typeMove(cursor, move);
      if (!st) return {last, fail(errorf("m_workflow_zug|Zug %d (%s): %w", i + 1, solver::Label(move), st.error()))};
      if (looking && look.Changed() == false) {
        report(log, "m_blind_abgewiesen|Nach Zug %d (%s) hat sich im Bild nichts bewegt; das Eintippen hält an", i + 1,
               solver::Label(move));
        // The caller gets the move's number from 1, the move, and the state the plan expected
        // before it. If the third move is refused, that is number 3 with the State of the second.
        if (stop) *stop = TypingStop{static_cast<int>(i) + 1, move, i == 0 ? start : plan[i - 1].State};
        auto seen = readPatiently(ctx, read);
        if (seen) last = seen->Positions();
        return {last, fail(errorf("m_workflow_zug|Zug %d (%s): %w", i + 1, solver::Label(move), errTypingRefused))};
      }
    }
    auto seen = readQuickly(ctx, read, options);
    // After the quick attempts a lock that cannot be read counts as gone, which means success.
    // That is why a stopped run has to be told apart first.
    if (!seen) {
      // A run that is being stopped has not seen the chest open.
      if (auto stopped = ctx.err()) return {last, fail(*stopped)};
      return {chestOpened(log, options), {}};
    }
    last = seen->Positions();
    if (allOn(last, options.Target)) {
      report(log, "m_nach_eintippen_ziel|Nach dem Eintippen steht das Schloss auf %v", last);
      return {last, {}};
    }
    report(log, "m_nach_eintippen_daneben|Nach dem Eintippen steht %v, Ziel ist %d - es wird neu gerechnet", last,
           options.Target);
    // Every key was seen to move something, so a row is wrong: typing blind again on it would
    // only miss again.
    if (round == maxBlindRounds || looking) break;
    // The selection is measured on the new snapshot before solving, because the solver takes
    // cursor.Plate() as the plate the new plan starts from.
    if (learning::Reading calibrated = cursor.Calibrate(*seen); !calibrated.status)
      return {last, fail(errorf("m_workflow_auswahl_neu|Auswahl nach dem Eintippen neu messen: %w",
                                calibrated.status.error()))};
    auto replanned = solver::Solve(modelFrom(options, last, matrix, cursor.Plate()), ctx, replanMemory);
    if (!replanned)
      return {last,
              fail(errorf("m_workflow_eintippen_neu_rechnen|nach dem Eintippen neu rechnen: %w", replanned.error()))};
    if (replanned->empty()) return {last, {}};
    plan = std::move(*replanned);
    start = last;
  }
  return {last, fail(errorf("m_workflow_blind_daneben|blind eingetippt, das Schloss steht aber auf %v", last))};
}

// Each reading serves twice: it checks the move just typed and tells the cursor where the
// selection stands for the next one. The positions returned are the last ones read, also on
// failure.
Executed execute(const Context& ctx, learning::Cursor& cursor, const Reader& read, const std::vector<solver::Move>& moves,
                 knowledge::Lock& lock, const Options& options, const Logger& log) {
  // The read comes before the check for an empty plan, so an unreadable lock is an error even when
  // there is nothing to type.
  auto first = read();
  if (!first) return {{}, fail(errorf("m_workflow_erster_zug|vor dem ersten Zug ablesen: %w", first.error()))};
  if (moves.empty()) return {{}, {}};
  Snapshot previous = std::move(*first);
  std::vector<int> last = previous.Positions();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const solver::Move& move = moves[i];
    const int number = static_cast<int>(i) + 1;
    if (auto stopped = ctx.err()) return {last, fail(*stopped)};
    learning::Reading selected = cursor.MoveTo(move.Plate, previous);
    Status st = selected.status;
    if (st) st = typeMove(cursor, move);
    if (!st) return {last, fail(errorf("m_workflow_zug|Zug %d (%s): %w", number, solver::Label(move), st.error()))};
    // The picture must come to rest before it is read, or a plate still moving would look like a
    // wrong prediction.
    if (auto waited = cursor.Settle(ctx, options.Settle); !waited) return {last, waited};
    auto snap = readPatiently(ctx, read);
    if (!snap)
      return {last, fail(errorf("m_workflow_nachlesen|Zug %d (%s) nachlesen: %w", number, solver::Label(move),
                                snap.error()))};
    const std::vector<int> actual = snap->Positions();
    last = actual;
    // The whole lock is compared, not just the moved plate, since a move can shift others with it.
    if (actual != move.State) {
      if (options.Keep) options.Keep(previous, *snap, format("mismatch-move%d-plate%d", number, move.Plate));
      if (lock.Effect(move.Plate)) {
        // The row has to go before returning: executeWithReplanning builds its next matrix from
        // this same lock and would otherwise plan with the refuted row again.
        lock.DropEffect(move.Plate);
        report(log,
               "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte %d sagte %v voraus, gelesen wurde %v - sie wird "
               "verworfen und neu gemessen",
               move.Plate, move.State, actual);
      }
      report(log, "m_zug_abweichung|Zug %d (%s) ergab %v statt %v, es wird neu gerechnet", number,
             solver::Label(move), actual, move.State);
      return {actual, fail(errReplan)};
    }
    previous = std::move(*snap);
  }
  return {last, {}};
}

// The matrix passed in is not used; each new plan takes its rows from the lock, which execute may
// have changed.
Executed executeWithReplanning(const Context& ctx, learning::Cursor& cursor, const Reader& read,
                               const std::vector<solver::Move>& moves, const std::vector<std::vector<int>>&,
                               knowledge::Lock& lock, const Options& options, const Logger& log) {
  std::vector<solver::Move> plan = moves;
  for (int round = 0;; ++round) {
    auto [final, status] = execute(ctx, cursor, read, plan, lock, options, log);
    if (status) return {final, status};
    // Round 0 types the given plan, so with maxReplans at 3 up to four plans are typed before the
    // mismatch is handed back.
    if (!isError(status.error(), errReplan) || round >= maxReplans) return {final, status};
    // The row execute dropped is no longer used.
    auto [matrix, allowed] = lock.PartialMatrix(options.Plates);
    auto replanned =
        solver::Solve(modelFrom(options, final, matrix, cursor.Plate(), std::move(allowed)), ctx, replanMemory);
    if (!replanned)
      return {final, fail(errorf("m_workflow_nach_neurechnen|nach dem Neurechnen: %w", replanned.error()))};
    // No moves are left from the positions just read, so the deviation ends as a success.
    if (replanned->empty()) return {final, {}};
    plan = std::move(*replanned);
    report(log, "m_neu_gerechnet|Neu gerechnet ab %v: %d Züge, %s", final, plan.size(), solver::Sequence(plan));
  }
}

}  // namespace tessaro::workflow
