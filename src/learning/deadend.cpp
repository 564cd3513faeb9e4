// Two steps of the exploration's loop: taking plates off their end holes with a move computed
// from the rows already measured (and checking the rows by it), and leaving a state from which
// nothing can be probed.

#include "learning/exploration.hpp"

namespace tessaro::learning {

// Returns plate numbers, not indexes.
std::vector<int> uncertainPlates(const Snapshot& snapshot) {
  std::vector<int> out;
  for (std::size_t i = 0; i < snapshot.Lock.Plates.size(); ++i)
    if (snapshot.Lock.Plates[i].Uncertain != 0) out.push_back(static_cast<int>(i) + 1);
  return out;
}

Result<bool> Exploration::relief(knowledge::Move move, const std::vector<int>& problems) {
  const int plate = move.Plate;
  const int dir = move.Dir;
  const std::vector<int> predicted = Simuliere(lock_, positions_, move, options_).Zustand;
  say("m_entlastung_plan|Randentlastung für Platte %v: Platte %d Richtung %+d, aus %v wird damit %v", problems, plate,
      dir, positions_, predicted);

  const Snapshot before = snapshot_;
  auto made = attempt(ctx_, cursor_, snapshot_, move, positions_, options_, log_);
  if (!made) {
    if (ctx_.done()) return fail(made.error());
    say("m_entlastung_schief|Die Randentlastung ging schief: %v", made.error());
    positions_ = snapshot_.Positions();
    return false;
  }
  auto& [next, result] = *made;
  if (refusal(result, before)) {
    if (result.moved) snapshot_ = before;  // the change was the spring-back, not the move
    lock_.AddBlocked(move, positions_);
    say("m_entlastung_blockiert|Die berechnete Randentlastung Platte %d Richtung %+d hat nichts bewegt - das Wissen "
        "passt hier nicht zum Schloss",
        plate, dir);
    positions_ = snapshot_.Positions();
    ++outcome_.Blocked;
    ++wear_;
    // A refusal that broke the pick left the puzzle on its start.
    if (result.after.Lock.Active == 0) TRY(afterRefusal(result));
    return false;
  }
  if (next == predicted) {
    say("m_entlastung_stimmt|Die Randentlastung stimmt: das Schloss steht auf %v", next);
    visited_.insert(next);
    lock_.AddReplay(move);
    positions_ = std::move(next);
    return true;
  }

  keepFrames(options_, before, snapshot_, format("entlastung-abweichung-plate%d-direction%+d", plate, dir));
  say("m_entlastung_zweitblick|Nach der Randentlastung steht %v da, berechnet war %v - es wird noch einmal abgelesen",
      next, predicted);
  if (auto again = cursor_.Read()) {
    snapshot_ = std::move(*again);
    next = snapshot_.Positions();
  }
  if (next == predicted) {
    visited_.insert(next);
    say("m_entlastung_stimmt|Die Randentlastung stimmt: das Schloss steht auf %v", next);
    positions_ = std::move(next);
    return true;
  }
  if (explainedByUncertainty(predicted, snapshot_)) {
    // The computation wins over a reading the image could not decide.
    say("m_unsicheres_ende|Der Unterschied zwischen %v und %v liegt allein an den Platten %v, deren Reihenende die "
        "Bilderkennung nicht entscheiden konnte; es gilt die Rechnung",
        next, predicted, uncertainPlates(snapshot_));
    positions_ = predicted;
    visited_.insert(predicted);
    return true;
  }
  if (lock_.IsConfirmed(plate)) {
    say("m_entlastung_abweichung|Nach der Randentlastung steht %v da, berechnet war %v - hier wird nicht weiter "
        "gemessen",
        next, predicted);
    positions_ = next;
    // The reading refuted the row, confirmed or not; the next attempt measures it again.
    lock_.DropEffect(plate);
    return fail(errorf("m_learning_zeile_falsch|die bestätigte Zeile von Platte %d ergab %v statt der berechneten %v",
                       plate, next, predicted));
  }
  lock_.DropEffect(plate);
  say("m_zeile_widerlegt|Die ungeprüfte Zeile von Platte %d sagte %v voraus, gelesen wurde %v - sie wird verworfen "
      "und neu gemessen",
      plate, predicted, next);
  visited_.insert(next);
  positions_ = std::move(next);
  ++pannen_;
  return true;
}

Result<Exploration::Flow> Exploration::deadEnd() {
  if (const auto move = chooseKnownMove(lock_, positions_, options_, visited_)) {
    say("m_sackgasse_bekannt|Sackgasse: Platte %d Richtung %+d ist gemessen und führt weiter", move->Plate, move->Dir);
    const Snapshot before = snapshot_;
    auto [next, result] = TRY(attempt(ctx_, cursor_, snapshot_, *move, positions_, options_, log_));
    if (refusal(result, before)) {
      // The row promised a safe move; the refusal refutes it, and the rest still holds.
      if (result.moved) snapshot_ = before;  // the change was the spring-back, not the move
      const std::vector<int> predicted = Simuliere(lock_, positions_, *move, options_).Zustand;
      lock_.AddBlocked(*move, positions_);
      say("m_fehlversuch|Platte %d Richtung %+d bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)",
          move->Plate, move->Dir);
      ++outcome_.Blocked;
      ++wear_;
      lock_.DropEffect(move->Plate);
      say("m_zeile_widerlegt|Die ungeprüfte Zeile von Platte %d sagte %v voraus, gelesen wurde %v - sie wird verworfen "
          "und neu gemessen",
          move->Plate, predicted, positions_);
      TRY(afterRefusal(result));
      return Flow::next;
    }
    visited_.insert(next);
    lock_.AddReplay(*move);
    positions_ = std::move(next);
    return Flow::next;
  }
  if (options_.ResetKey == 0 || resets_ >= maxResets) {
    say("m_kein_zug|Kein prüfbarer Zug mehr und kein bekannter Ausweg; es fehlen die Platten %v",
        lock_.Missing(options_.Plates));
    return Flow::finish;
  }
  ++resets_;
  say("m_sackgasse_reset|Sackgasse bei %v: das Rätsel wird mit %q zurückgesetzt (%d von %d), dann wird weiter gemessen",
      positions_, static_cast<char>(options_.ResetKey), resets_, maxResets);
  TRY(resetPuzzle());
  return Flow::next;
}

}  // namespace tessaro::learning
