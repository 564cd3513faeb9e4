// The exploration: measures the missing effect rows by real moves, one probe per pass, and
// copes with refused moves, broken picks, misread frames and plates that cannot be measured.

#include <algorithm>

#include "learning/exploration.hpp"

namespace tessaro::learning {

// The working state lives for this one call, while rows and blocked moves go straight into the
// caller's lock. What was learned before a failure is therefore kept.
std::pair<Outcome, Status> Explore(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock,
                                   const Options& options, const Logger& log) {
  return Exploration(ctx, cursor, read, lock, options, log).run();
}

// Stores references, not copies, so the arguments have to outlive the object.
Exploration::Exploration(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock,
                         const Options& options, const Logger& log)
    : ctx_(ctx), cursor_(cursor), read_(read), lock_(lock), options_(options), log_(log) {}

// Repeats passes until one finishes or fails. The outcome is returned in both cases, so a failed
// run still reports its learned plates and refusals.
std::pair<Outcome, Status> Exploration::run() {
  Status status = setUp();
  while (status) {
    auto flow = pass();
    if (!flow) {
      status = fail(flow.error());
      break;
    }
    if (*flow == Flow::finish) {
      // Finishing does not mean success: a spent budget or unmeasurable plates also end here, so
      // completeness is asked of the lock.
      outcome_.Complete = lock_.Complete(options_.Plates);
      break;
    }
  }
  // Before the first valid reading positions_ is empty and would be no position to report.
  if (placed_) outcome_.Positions = positions_;
  return {outcome_, status};
}

// The order matters: the plate count is checked before positions are used, and the cursor is
// calibrated before catchUp may move anything.
Status Exploration::setUp() {
  auto first = read_();
  if (!first) return fail(errorf("Schloss ablesen: %w", first.error()));
  if (static_cast<int>(first->Lock.Plates.size()) != options_.Plates)
    return fail(errorf("%d Platten erkannt, erwartet %d", first->Lock.Plates.size(), options_.Plates));
  positions_ = first->Positions();
  // Set this early so that a failed calibration still reports the positions read.
  placed_ = true;
  Reading calibrated = cursor_.Calibrate(*first);
  if (!calibrated.status) return calibrated.status;
  snapshot_ = std::move(calibrated.snapshot);
  // Compares across the whole calibration, catching a jump that the checks on single keys let
  // through.
  if (const std::vector<int> now = snapshot_.Positions(); now != positions_)
    return fail(errorf("während der Auswahlmessung ist das Schloss von %v auf %v gesprungen", positions_, now));
  positions_ = TRY(catchUp(ctx_, cursor_, read_, lock_, snapshot_, positions_, options_, log_));
  // Starts from the state after catching up, the first one this exploration works from.
  visited_ = {positions_};
  return {};
}

bool Exploration::onTarget() const {
  // A target of zero or less switches the check off. The test for empty is needed because all_of
  // is true for an empty range.
  return options_.Target > 0 && !positions_.empty() &&
         std::all_of(positions_.begin(), positions_.end(), [&](int p) { return p == options_.Target; });
}

// Checks the reasons to stop before pressing a key, then does one thing: reset, relief, probe or
// the way out of a dead end. Each of these changes the state, so the next pass decides anew.
Result<Exploration::Flow> Exploration::pass() {
  if (auto stopped = ctx_.err()) return fail(*stopped);
  // Counts the refusals of this run, not the damage stored in the lock; a budget of zero means no
  // limit.
  if (options_.DamageBudget > 0 && outcome_.Blocked >= options_.DamageBudget) {
    say("m_budget|Schadensbudget von %d erreicht, hier wird aufgehört", options_.DamageBudget);
    return Flow::finish;
  }
  if (lock_.Complete(options_.Plates)) return Flow::finish;
  if (onTarget()) {
    say("m_schon_geloest|Alle Platten stehen auf %d; das Rätsel ist gelöst, es wird nicht weiter gemessen",
        options_.Target);
    outcome_.Solved = true;
    return Flow::finish;
  }
  const std::vector<int> missing = lock_.Missing(options_.Plates);
  // With 2 and 4 missing and just 2 given up, measuring goes on with 4; it ends when both are
  // given up.
  if (!missing.empty() && std::all_of(missing.begin(), missing.end(), [&](int p) { return gesperrt_.contains(p); })) {
    say("m_nichts_mehr_messbar|Die Platten %v lassen sich hier nicht messen; der Rest wird mit dem gerechnet, was "
        "gemessen ist",
        missing);
    return Flow::finish;
  }
  // A valid measurement sets the count back to zero, so mishaps spread between good measurements
  // do not add up. Once the resets are used up, exploring goes on without one.
  if (pannen_ >= maxPannen && options_.ResetKey != 0 && resets_ < maxResets) {
    ++resets_;
    say("m_pannen_reset|Dreimal hintereinander schiefgegangen; das Rätsel wird mit %q zurückgesetzt (%d von %d)",
        static_cast<char>(options_.ResetKey), resets_, maxResets);
    TRY(resetPuzzle());
    // Otherwise the next pass would reset again at once.
    pannen_ = 0;
    return Flow::next;
  }
  // Comes before probing, because a plate at its end hole can block the very move a probe needs.
  if (TRY(relief())) return Flow::next;
  if (auto move = chooseProbeAmong(lock_, positions_, options_, cursor_.Plate(), gesperrt_, missing)) {
    TRY(probe(*move));
    return Flow::next;
  }
  return deadEnd();
}

// Presses the reset key, waits for a readable picture and starts the state afresh. Measured rows
// stay, since they describe the lock and not where it stands.
Status Exploration::resetPuzzle() {
  TRY(cursor_.Press(options_.ResetKey));
  settleAfterDamage(ctx_, options_);
  snapshot_ = TRY(waitUntilReadable(ctx_, read_, options_));
  // The selection is placed anew, because the plate counted before the reset may no longer be the
  // selected one.
  Reading calibrated = cursor_.Calibrate(snapshot_);
  if (!calibrated.status) return calibrated.status;
  snapshot_ = std::move(calibrated.snapshot);
  positions_ = snapshot_.Positions();
  visited_ = {positions_};
  // Plates given up earlier get another chance, as they may be measurable from the start state.
  ungueltig_.clear();
  gesperrt_.clear();
  // The stored moves lead from the start to where the lock stood; from the start again they
  // would replay a path the lock no longer took.
  lock_.Replay.clear();
  say("m_nach_reset|Nach dem Zurücksetzen steht das Schloss auf %v", positions_);
  return {};
}

// Makes the move and hands the result on: an error to mishap, a refusal to refused, the rest to
// measure. positions_ keeps the old state until then, because those steps compare with it or store
// it.
Status Exploration::probe(knowledge::Move move) {
  const Prediction prediction = Simuliere(lock_, positions_, move, options_);
  // The risk is logged and does not stop the probe; an unmeasured row cannot be learned without
  // trying.
  if (!prediction.Risiko.empty())
    say("m_zug_riskant|Testkandidat Platte %d Richtung %+d aus %v: die Wirkung ist ungemessen, und die Platten %v "
        "stehen am Anschlag - sicher ist der Zug damit nicht",
        move.Plate, move.Dir, positions_, prediction.Risiko);
  else
    say("m_messe_jetzt|Platte %d wird gemessen, Richtung %+d (Schloss steht auf %v)", move.Plate, move.Dir,
        positions_);
  const Snapshot previous = snapshot_;
  auto made = attempt(ctx_, cursor_, snapshot_, move, positions_, options_, log_);
  if (!made) return mishap(move, made.error());
  auto& [next, result] = *made;
  if (refusal(result, previous)) return refused(move, result, previous);
  return measure(move, std::move(next), result, previous);
}

// Finds out where the lock stands, brings it back up to date and lets the loop go on. If the
// recovery fails too, the error carries both causes.
Status Exploration::mishap(knowledge::Move move, const Error& err) {
  // A run that is being stopped has had no mishap; recovering would only wait for nothing.
  if (ctx_.done()) return fail(err);
  say("m_zug_schief|Zug auf Platte %d ging schief: %v", move.Plate, err);
  auto recovered = recoverAfterMishap(ctx_, cursor_, read_, lock_, options_, log_);
  if (!recovered) return fail(errorf("%v; danach: %w", err, recovered.error()));
  snapshot_ = std::move(recovered->first);
  positions_ = std::move(recovered->second);
  positions_ = TRY(catchUp(ctx_, cursor_, read_, lock_, snapshot_, positions_, options_, log_));
  // Enough of these in a row lead to a reset in pass.
  ++pannen_;
  return {};
}

// Records the refusal, recovers, and tries the opposite direction at once if that is still
// worthwhile.
Status Exploration::refused(knowledge::Move move, const attemptResult& result, const Snapshot& previous) {
  // Comes first, because afterRefusal may change positions_ and the refusal belongs to the state
  // in which it happened.
  lock_.AddBlocked(move, positions_);
  keepFrames(options_, previous, result.after, format("blocked-plate%d-direction%+d", move.Plate, move.Dir));
  say("m_fehlversuch|Platte %d Richtung %+d bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)",
      move.Plate, move.Dir);
  ++outcome_.Blocked;
  TRY(afterRefusal(result));

  // The refusal says the obstacle lies that way; the other direction may well move.
  const knowledge::Move opposite{move.Plate, -move.Dir};
  // Uses the positions after recovery: a plate on 3 refused in direction +1 would go to 2. The
  // second try is dropped when that hole is out of range, known to be blocked there, or the
  // plate's row is already known.
  const int target = positions_[move.Plate - 1] - move.Dir;
  if (target < options_.Min || target > options_.Max || lock_.WasBlocked(opposite, positions_) ||
      lock_.Complete(options_.Plates) || lock_.Effect(move.Plate))
    return {};
  say("m_gegenrichtung|Platte %d Richtung %+d war blockiert; jetzt sofort %+d - der Rand liegt in der anderen Richtung",
      move.Plate, move.Dir, opposite.Dir);
  const Snapshot before = snapshot_;
  auto made = attempt(ctx_, cursor_, snapshot_, opposite, positions_, options_, log_);
  if (!made) {
    // No error and no counted mishap: the first refusal is already recorded, and the next pass
    // goes on from what was read.
    positions_ = snapshot_.Positions();
    return {};
  }
  if (!refusal(made->second, before)) return measure(opposite, std::move(made->first), made->second, before);
  if (made->second.moved) snapshot_ = before;  // the change was the spring-back, not the move
  positions_ = snapshot_.Positions();
  // positions_ was just taken from the restored snapshot, so the state stored is the one in which
  // the move was refused, not the one after a spring-back.
  lock_.AddBlocked(opposite, positions_);
  ++outcome_.Blocked;
  // A second refusal can break the pick as well; the puzzle then stands on its start, not here.
  if (made->second.after.Lock.Active == 0) TRY(afterRefusal(made->second));
  return {};
}

// Waits until the picture can be read again and takes the positions from it, since the lock may
// stand elsewhere than before.
Status Exploration::afterRefusal(const attemptResult& result) {
  if (result.after.Lock.Active == 0)
    say("m_dietrich_zerbrochen|Keine Platte mehr ausgewählt: der Dietrich ist zerbrochen, das Rätsel springt zurück");
  settleAfterDamage(ctx_, options_);
  snapshot_ = TRY(waitUntilReadable(ctx_, read_, options_));
  std::vector<int> now = snapshot_.Positions();
  if (now != positions_) say("m_steht_jetzt|Das Schloss steht jetzt auf %v", now);
  positions_ = std::move(now);
  // On the start the puzzle may have sprung back, and the selection with it, so the plate count is
  // not relied on.
  if (positions_ == lock_.Start) {
    Reading calibrated = cursor_.Calibrate(snapshot_);
    if (!calibrated.status) return calibrated.status;
    snapshot_ = std::move(calibrated.snapshot);
  }
  positions_ = TRY(catchUp(ctx_, cursor_, read_, lock_, snapshot_, positions_, options_, log_));
  return {};
}

// Turns an executed move into a row, or discards the reading when verifyExecuted rejects it. Both
// ways end with positions_ on what was read.
Status Exploration::measure(knowledge::Move move, std::vector<int> after, const attemptResult& result,
                            const Snapshot& previous) {
  const int p = move.Plate;
  auto [counts, reason] = verifyExecuted(positions_, after, move);
  if (counts) {
    say("m_messung_bilanz|Messung Platte %d: vorher %v, nachher %v", p, positions_, after);
    std::vector<int> row(after.size());
    // Rows are stored for direction +1. A move in direction -1 from {3, 4, 2} to {2, 5, 2} gives
    // the differences {-1, 1, 0} and so the row {1, -1, 0}.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = (after[i] - positions_[i]) * move.Dir;
    lock_.SetEffect(p, row);
    lock_.SetConfirmed(p);
    // Replay records the path from the start, so it takes the move just when it counted as
    // executed.
    lock_.AddReplay(move);
    outcome_.Learned.push_back(p);
    visited_.insert(after);
    say("m_platte_gemessen|Platte %d gemessen: wirkt auf %v, Schloss steht auf %v", p, row, after);
    positions_ = std::move(after);
    pannen_ = 0;
    return {};
  }
  say("m_messung_ungueltig|Messung Platte %d ungültig: %s. Der Zug gilt als nicht ausgeführt, die Kopplungsmatrix "
      "bleibt unverändert",
      p, reason);
  keepFrames(options_, previous, result.after, format("ungueltig-plate%d-direction%+d", p, move.Dir));
  // Counted per plate, and cleared by a reset but not by a good measurement of another plate.
  const int invalid = ++ungueltig_[p];
  if (invalid >= maxInvalid) {
    // From now on chooseProbeAmong gets the plate as excluded, which keeps the loop from trying it
    // endlessly.
    gesperrt_.insert(p);
    say("m_platte_unmessbar|Platte %d hat %d Messungen geliefert, die nicht ausgeführt waren; sie wird nicht weiter "
        "angefahren und bleibt ungemessen",
        p, invalid);
  }
  visited_.insert(after);
  // The row is refused, but the reading still tells where the lock stands and the next pass has to
  // start from there.
  positions_ = std::move(after);
  ++pannen_;
  return {};
}

}  // namespace tessaro::learning
