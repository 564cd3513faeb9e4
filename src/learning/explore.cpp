// The exploration: measures the missing effect rows by real moves, one probe per pass, and
// copes with refused moves, broken picks, misread frames and plates that cannot be measured.

#include <algorithm>

#include "learning/exploration.hpp"

namespace tessaro::learning {

// The Exploration lives for this one call and keeps references to its arguments, so rows and
// refusals go straight into the caller's lock and stay there even when the returned status is an
// error.
Explored Explore(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock, const Options& options,
                  const Logger& log) {
  return Exploration(ctx, cursor, read, lock, options, log).run();
}

Exploration::Exploration(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock,
                         const Options& options, const Logger& log)
    : ctx_(ctx), cursor_(cursor), read_(read), lock_(lock), options_(options), log_(log) {}

// A failing set-up skips the loop; a failing pass leaves it through the error branch. Either way
// the outcome gathered so far is returned beside the status. Complete is asked of the lock only
// after a regular finish, so an exploration broken off by an error does not set it.
Explored Exploration::run() {
  Status status = setUp();
  while (status) {
    auto flow = pass();
    if (!flow) {
      status = fail(flow.error());
      break;
    }
    if (*flow == Flow::finish) {
      outcome_.Complete = lock_.Complete(options_.Plates);
      break;
    }
  }
  // Before the first usable reading there is nothing to report, and Positions keeps its default.
  if (placed_) outcome_.Positions = positions_;
  return {outcome_, status};
}

Status Exploration::setUp() {
  auto first = read_();
  if (!first) return fail(errorf("m_learning_schloss_ablesen|Schloss ablesen: %w", first.error()));
  // Plates are numbered from 1 to options_.Plates and used as index plus one into rows and
  // positions, so a reading with another count has to end the exploration before anything is
  // computed from it.
  if (static_cast<int>(first->Lock.Plates.size()) != options_.Plates)
    return fail(
        errorf("m_learning_plattenzahl|%d Platten erkannt, erwartet %d", first->Lock.Plates.size(), options_.Plates));
  // Taken before the calibration on purpose: the positions it hands back are compared with these,
  // and a difference means that the lock itself moved while only the selection was being measured.
  positions_ = first->Positions();
  placed_ = true;
  Reading calibrated = cursor_.Calibrate(*first);
  if (!calibrated.status) return calibrated.status;
  snapshot_ = std::move(calibrated.snapshot);
  if (const std::vector<int> now = snapshot_.Positions(); now != positions_)
    return fail(errorf("m_learning_gesprungen|während der Auswahlmessung ist das Schloss von %v auf %v gesprungen",
                       positions_, now));
  // Has to come before the first pass, which asks the lock what is missing and computes risks from
  // the rows it holds.
  dropImpossibleRows();
  // On its start the lock is not where the stored moves led: the rows hold from here as well.
  if (positions_ == lock_.Start) lock_.Replay.clear();
  visited_ = {positions_};
  return {};
}

// Applies the rules for fresh measurements to rows the lock already holds. A row of another length
// is passed over, because breaksRules indexes it by plate number. With three plates, the row {1,
// 0, 2} of plate 1 is dropped, since it would drag plate 3 by two holes.
void Exploration::dropImpossibleRows() {
  for (int p = 1; p <= options_.Plates; ++p) {
    const auto row = lock_.Effect(p);
    if (!row || row->size() != static_cast<std::size_t>(options_.Plates)) continue;
    const Phrase wrong = breaksRules(*row, p);
    if (!wrong) continue;
    say("m_zeile_unmoeglich|Die Zeile von Platte %d kann nicht stimmen: %v", p, *row);
    say("m_learning_neu_messen|%s; sie wird neu gemessen", wrong);
    lock_.DropEffect(p);
  }
}

// A row is written for direction +1, so the plate's own entry must be exactly +1 and the others
// -1, 0 or +1. The first breach found is returned; an empty phrase means that the row passes. The
// row must have at least `plate` entries.
Phrase Exploration::breaksRules(const std::vector<int>& row, int plate) const {
  const int own = row[static_cast<std::size_t>(plate) - 1];
  if (own != 1) return phrase("m_learning_eigene_bewegung|Platte %d selbst bewegt sich um %+d statt um +1", plate, own);
  for (std::size_t i = 0; i < row.size(); ++i)
    if (row[i] < -1 || row[i] > 1)
      return phrase("m_learning_zieht|Platte %d zieht Platte %d um %+d", plate, i + 1, row[i]);
  return {};
}

// A Target of 0 or less means that there is none. The check for empty positions is needed because
// all_of is true on an empty range.
bool Exploration::onTarget() const {
  return options_.Target > 0 && !positions_.empty() &&
         std::all_of(positions_.begin(), positions_.end(), [&](int p) { return p == options_.Target; });
}

// Makes at most one step, a reset, a relief move or a probe, and then returns, so that the stop
// request, the budget and the solved state are checked again before the next key press. The checks
// that end the exploration come before the choice of a move, which could cost a pick.
Result<Exploration::Flow> Exploration::pass() {
  if (auto stopped = ctx_.err()) return fail(*stopped);
  // A budget of 0 or less sets no limit. With a budget of 3, the third counted refusal ends the
  // exploration at the start of the next pass.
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
  if (!missing.empty() && std::all_of(missing.begin(), missing.end(), [&](int p) { return gesperrt_.contains(p); })) {
    say("m_nichts_mehr_messbar|Die Platten %v lassen sich hier nicht messen; der Rest wird mit dem gerechnet, was "
        "gemessen ist",
        missing);
    return Flow::finish;
  }
  // pannen_ grows with mishaps and uncounted measurements and goes back to 0 with a counted one,
  // so it measures a streak. Without a reset key, or with the resets used up, the exploration
  // carries on from where the lock stands. The resets made for a safer probe below draw on the
  // same resets_.
  if (pannen_ >= maxPannen && options_.ResetKey != 0 && resets_ < maxResets) {
    ++resets_;
    say("m_pannen_reset|Dreimal hintereinander schiefgegangen; das Rätsel wird mit %q zurückgesetzt (%d von %d)",
        static_cast<char>(options_.ResetKey), resets_, maxResets);
    TRY(resetPuzzle());
    pannen_ = 0;
    return Flow::next;
  }
  // Built anew in each pass: it gathers the refusals once in its constructor, and the previous
  // pass may have added a refusal or a row.
  const Risks risks(lock_, options_);
  const auto here = bestProbe(risks, positions_, options_, cursor_.Plate(), gesperrt_, missing);
  if (!here) return deadEnd();
  // A probe without risk needs no detour. Once maxReliefs is used up, the risky probe is made at
  // once, which keeps the search for safer states from going on without end.
  if (here->risk > riskEpsilon && reliefs_ < maxReliefs) {
    const bool resetAllowed = options_.ResetKey != 0 && resets_ < maxResets;
    // wear_ makes an expected refusal dearer, so a longer detour pays off on a worn pick than on a
    // fresh one.
    const auto way =
        saferWay(risks, positions_, options_, cursor_.Plate(), gesperrt_, missing, resetAllowed, refusalPrice(wear_));
    // Moves planned for after the reset are not kept; the next pass computes its way again from
    // the positions actually read.
    if (way && way->reset) {
      ++resets_;
      say("m_reset_sicherer|Vom Start aus ist der nächste Test sicherer als von %v; das Rätsel wird mit %q "
          "zurückgesetzt (%d von %d)",
          positions_, static_cast<char>(options_.ResetKey), resets_, maxResets);
      TRY(resetPuzzle());
      return Flow::next;
    }
    std::vector<int> blocking;
    for (const Literal& l : pushes(positions_, here->move, options_)) blocking.push_back(l.plate);
    // Just the first move of the way is made. The next pass plans again from where the lock then
    // stands, so a way of three moves takes three passes and counts three times towards
    // maxReliefs.
    if (way && !way->moves.empty()) {
      ++reliefs_;
      TRY(relief(way->moves.front(), blocking));
      return Flow::next;
    }
    // Reached when there is no way, or when the best one is to probe right here. The insert
    // succeeds once per state, which keeps the line from repeating; the probe below follows in
    // both cases.
    if (withoutRelief_.insert(positions_).second)
      say("m_keine_entlastung|Die Platten %v stehen am Anschlag, und mit dem bisherigen Wissen lässt sich kein "
          "sicherer Zug dagegen rechnen; es wird nichts geraten",
          blocking);
  }
  TRY(probe(here->move, here->risk));
  return Flow::next;
}

// Puts back what belongs to the current stand of the lock, including the barred plates, which may
// be tried again. Rows and refusals in lock_ stay, as do wear_ and pannen_; a caller that acts on
// pannen_ has to zero it itself. The calibration needs a readable frame, hence the waiting before
// it.
Status Exploration::resetPuzzle() {
  TRY(cursor_.Press(options_.ResetKey));
  settleAfterDamage(ctx_, options_);
  snapshot_ = TRY(waitUntilReadable(ctx_, read_, options_));
  Reading calibrated = cursor_.Calibrate(snapshot_);
  if (!calibrated.status) return calibrated.status;
  snapshot_ = std::move(calibrated.snapshot);
  positions_ = snapshot_.Positions();
  visited_ = {positions_};
  ungueltig_.clear();
  gesperrt_.clear();
  // The stored moves lead from the start to where the lock stood; from the start again they
  // would replay a path the lock no longer took.
  lock_.Replay.clear();
  say("m_nach_reset|Nach dem Zurücksetzen steht das Schloss auf %v", positions_);
  return {};
}

// The prediction only picks the log line; the move is made whatever it says. An attempt then ends
// in one of three ways: an error goes to mishap, a refusal to refused, and a real change to
// measure.
Status Exploration::probe(knowledge::Move move, double risk) {
  const Prediction prediction = Simuliere(lock_, positions_, move, options_);
  if (lastRefused_ && lastRefused_->Move == knowledge::Move{move.Plate, -move.Dir} && lastRefused_->State == positions_)
    say("m_gegenrichtung|Platte %d Richtung %+d war blockiert; jetzt sofort %+d - der Rand liegt in der anderen "
        "Richtung",
        move.Plate, -move.Dir, move.Dir);
  else if (!prediction.Risiko.empty())
    say("m_zug_riskant|Testkandidat Platte %d Richtung %+d aus %v: die Wirkung ist ungemessen, und die Platten %v "
        "stehen am Anschlag - sicher ist der Zug damit nicht",
        move.Plate, move.Dir, positions_, prediction.Risiko);
  else
    say("m_messe_jetzt|Platte %d wird gemessen, Richtung %+d (Schloss steht auf %v)", move.Plate, move.Dir,
        positions_);
  // The share as text: a translation on the page keeps a "%%" as it stands.
  if (risk > riskEpsilon)
    say("m_learning_ablehnung|Ablehnung dieses Tests zu %s zu erwarten", format("%.0f %%", 100 * risk));
  // A copy, because attempt overwrites snapshot_, while refusal and the kept frames need the
  // reading from before the move.
  const Snapshot previous = snapshot_;
  auto made = attempt(ctx_, cursor_, snapshot_, move, positions_, options_, log_);
  if (!made) return mishap(move, made.error());
  auto& [next, result] = *made;
  if (refusal(result, previous)) return refused(move, result, previous);
  return measure(move, std::move(next), result, previous);
}

// The failed move teaches nothing: neither a row nor a refusal is stored, and the state is taken
// from the recovered reading. When the recovery fails too, the error names both causes.
Status Exploration::mishap(knowledge::Move move, const Error& err) {
  // A run that is being stopped has had no mishap; recovering would only wait for nothing.
  if (ctx_.done()) return fail(err);
  say("m_zug_schief|Zug auf Platte %d ging schief: %v", move.Plate, err);
  auto recovered = recoverAfterMishap(ctx_, cursor_, read_, lock_, options_, log_);
  if (!recovered) return fail(errorf("m_learning_danach|%v; danach: %w", err, recovered.error()));
  snapshot_ = std::move(recovered->snapshot);
  positions_ = std::move(recovered->positions);
  if (positions_ == lock_.Start) lock_.Replay.clear();
  visited_.insert(positions_);
  ++pannen_;
  return {};
}

Status Exploration::refused(knowledge::Move move, const attemptResult& result, const Snapshot& previous) {
  // Must come before afterRefusal, which replaces positions_: the refusal proves something about
  // the state in which the move was tried.
  lock_.AddBlocked(move, positions_);
  keepFrames(options_, previous, result.after, format("blocked-plate%d-direction%+d", move.Plate, move.Dir));
  say("m_fehlversuch|Platte %d Richtung %+d bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)",
      move.Plate, move.Dir);
  ++outcome_.Blocked;
  // Counted before afterRefusal, which sets wear_ to 0 when the pick broke. The other way round, a
  // new pick would start with one damage.
  ++wear_;
  TRY(afterRefusal(result));
  // The refusal says where the obstacle lies; the next pass weighs the other direction with it.
  lastRefused_ = knowledge::Blocked{move, positions_};
  return {};
}

Status Exploration::afterRefusal(const attemptResult& result) {
  if (result.after.Lock.Active == 0) {
    say("m_dietrich_zerbrochen|Keine Platte mehr ausgewählt: der Dietrich ist zerbrochen, das Rätsel springt zurück");
    wear_ = 0;  // a new pick
  }
  settleAfterDamage(ctx_, options_);
  snapshot_ = TRY(waitUntilReadable(ctx_, read_, options_));
  std::vector<int> now = snapshot_.Positions();
  if (now != positions_) say("m_steht_jetzt|Das Schloss steht jetzt auf %v", now);
  positions_ = std::move(now);
  // Also true when the lock stood on its start before the refusal; the selection is then
  // calibrated again as well.
  if (positions_ == lock_.Start) {
    Reading calibrated = cursor_.Calibrate(snapshot_);
    if (!calibrated.status) return calibrated.status;
    snapshot_ = std::move(calibrated.snapshot);
    // Sprung back to the start: every row and refusal still holds, only the way here is gone.
    lock_.Replay.clear();
  }
  visited_.insert(positions_);
  return {};
}

// Turns the change between two readings into the plate's row. Nothing is stored until the move
// counts and the row has passed doubtfulRow; otherwise notCounted or doubted takes over the new
// positions without a row.
Status Exploration::measure(knowledge::Move move, std::vector<int> after, const attemptResult& result,
                            const Snapshot& previous) {
  const int p = move.Plate;
  auto [counts, reason] = verifyExecuted(positions_, after, move);
  if (counts) {
    say("m_messung_bilanz|Messung Platte %d: vorher %v, nachher %v", p, positions_, after);
    std::vector<int> row(after.size());
    // Multiplying by the direction gives the row for +1 whichever way was probed. From {3, 4, 2}
    // to {2, 5, 2} with direction -1, the differences -1, +1, 0 become the row {1, -1, 0}.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = (after[i] - positions_[i]) * move.Dir;
    if (Phrase wrong = doubtfulRow(row, p)) return doubted(move, after, result, previous, row, wrong);
    lock_.SetEffect(p, row);
    lock_.SetConfirmed(p);
    lock_.AddReplay(move);
    outcome_.Learned.push_back(p);
    visited_.insert(after);
    say("m_platte_gemessen|Platte %d gemessen: wirkt auf %v, Schloss steht auf %v", p, row, after);
    // Moved last, since visited_ and the log line still need `after`.
    positions_ = std::move(after);
    pannen_ = 0;
    return {};
  }
  say("m_messung_ungueltig|Messung Platte %d ungültig: %s. Der Zug gilt als nicht ausgeführt, die Kopplungsmatrix "
      "bleibt unverändert",
      p, reason);
  return notCounted(move, std::move(after), result, previous);
}

// The insert stands last in the condition, so a plate is marked only when another plate's row
// really matches. The row {1, 0, 1} fits plates 1 and 3 alike: if plate 1 has it and plate 3
// measures it too, it is doubted; measured for plate 3 again, the insert fails and the row is
// accepted. The mark belongs to the plate, not to the pair.
Phrase Exploration::doubtfulRow(const std::vector<int>& row, int plate) {
  if (Phrase wrong = breaksRules(row, plate)) return wrong;
  // Two plates with one row are rare; the same row twice is believed.
  for (int q = 1; q <= options_.Plates; ++q)
    if (q != plate && lock_.Effect(q) == row && doubtedOnce_.insert(plate).second)
      return phrase("m_learning_gleiche_zeile|dieselbe Zeile wie Platte %d", q);
  return {};
}

Status Exploration::doubted(knowledge::Move move, std::vector<int> after, const attemptResult& result,
                            const Snapshot& previous, const std::vector<int>& row, const Phrase& wrong) {
  say("m_zeile_unmoeglich|Die Zeile von Platte %d kann nicht stimmen: %v", move.Plate, row);
  say("m_learning_auswahl_neu_messen|%s; die Auswahl wird neu gemessen", wrong);
  say("m_nachmessen|Platte %d wird nachgemessen", move.Plate);
  // Books the measurement as invalid, so a plate whose rows keep being doubted is barred in the
  // end like one whose moves do not count.
  TRY(notCounted(move, std::move(after), result, previous));
  // The selection most likely stood on another plate, or the reading was wrong: both are
  // measured afresh.
  Reading calibrated = cursor_.Calibrate(snapshot_);
  if (!calibrated.status) return calibrated.status;
  snapshot_ = std::move(calibrated.snapshot);
  positions_ = snapshot_.Positions();
  visited_.insert(positions_);
  return {};
}

// The row is discarded but the reading is kept: positions_ follows `after`, because the next move
// has to start from where the lock was read.
Status Exploration::notCounted(knowledge::Move move, std::vector<int> after, const attemptResult& result,
                               const Snapshot& previous) {
  const int p = move.Plate;
  keepFrames(options_, previous, result.after, format("ungueltig-plate%d-direction%+d", p, move.Dir));
  // A plate seen for the first time starts at 0. A counted measurement in between does not lower
  // the number; resetPuzzle clears it. From maxInvalid on, the plate is in gesperrt_ and is passed
  // to the probe choice as barred.
  const int invalid = ++ungueltig_[p];
  if (invalid >= maxInvalid) {
    gesperrt_.insert(p);
    say("m_platte_unmessbar|Platte %d hat %d Messungen geliefert, die nicht ausgeführt waren; sie wird nicht weiter "
        "angefahren und bleibt ungemessen",
        p, invalid);
  }
  visited_.insert(after);
  positions_ = std::move(after);
  ++pannen_;
  return {};
}

}  // namespace tessaro::learning
