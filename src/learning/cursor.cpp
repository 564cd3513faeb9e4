// The selection cursor: measures which selection key leads upward, keeps track of the
// selected plate and owns the pause after every key.

#include <algorithm>
#include <cstdlib>

#include "learning/internal.hpp"

namespace tessaro::learning {

namespace {

Error notMeasured() { return errorf("m_learning_nicht_gemessen|die Auswahl ist nicht gemessen; Calibrate fehlt"); }

}  // namespace

// An empty logger is replaced by one that does nothing, so log_ can be called without a check.
Cursor::Cursor(int plates, Presser press, Reader read, Duration delay, Logger log, Clock& clock)
    : plates_(plates),
      press_(std::move(press)),
      read_(std::move(read)),
      delay_(delay),
      log_(log ? std::move(log) : Logger([](std::string_view, const Args&) {})),
      clock_(&clock) {}

Cursor NewCursor(int plates, Presser press, Reader read, Duration delay, Logger log, Clock& clock) {
  return Cursor(plates, std::move(press), std::move(read), delay, std::move(log), clock);
}

// Zero or negative values are ignored and the current delay stays.
void Cursor::SetDelay(Duration d) {
  if (d > Duration::zero()) delay_ = d;
}

// A positive switchDelay_ applies to the selection keys only; other keys, and selection keys
// without it, use delay_.
Duration Cursor::pauseAfter(std::uint8_t key) const {
  if (IsSelectKey(key) && switchDelay_ > Duration::zero()) return switchDelay_;
  return delay_;
}

Status Cursor::Press(std::uint8_t key) {
  const Duration pause = pauseAfter(key);
  // Cleared first, so that a key that fails does not leave the previous key's result behind.
  settled_ = false;
  const bool watched = watch_ && pause > Duration::zero();
  if (watched) watch_.Before(key);
  TRY(press_(key));
  // The last picture no longer proves where the selection stands; only a later Observe can set
  // this again.
  confirmed_ = false;
  if (!watched) {
    if (pause > Duration::zero()) clock_->sleep(pause);
    return {};
  }
  // Takes the place of the sleep. No value leaves settled_ false, and Settle then waits its full
  // time.
  const std::optional<Duration> took = watch_.After(pause);
  settled_ = took.has_value();
  // Only the keys blind typing sends count towards its pace; a reset slides every plate home.
  const auto keepSlowest = [&](std::optional<Duration>& pace) { pace = std::max(pace.value_or(*took), *took); };
  if (took && IsSelectKey(key)) keepSlowest(selectPace_);
  if (took && (key == keyForward || key == keyBackward)) keepSlowest(movePace_);
  return {};
}

// After a watched key that came to rest no wait is needed, but a cancelled context must still end
// the run.
Status Cursor::Settle(const Context& ctx, Duration settle) {
  if (settled_) {
    if (auto stopped = ctx.err()) return fail(*stopped);
    return {};
  }
  if (settle > Duration::zero()) return ctx.wait(settle);
  return {};
}

Result<Snapshot> Cursor::Read() {
  auto snap = read_();
  if (snap) Observe(*snap);
  return snap;
}

// Needs a picture that shows the selection, a known plate_, and agreement between the two.
void Cursor::Observe(const Snapshot& snapshot) {
  confirmed_ = seesSelection_ && plate_ >= 1 && snapshot.Lock.Active == plate_;
}

// Reads through read_ and not Read, because plate_ is not yet updated for this key; the caller
// calls Observe once it is.
Reading Cursor::pressAndRead(std::uint8_t key) {
  if (auto st = Press(key); !st) return {Snapshot{}, st};
  auto snap = read_();
  if (!snap) return {Snapshot{}, fail(errorf("m_learning_nach_taste_ablesen|nach %q ablesen: %w", key, snap.error()))};
  return {std::move(*snap), {}};
}

Status Cursor::Home() {
  if (nextPlateKey_ == 0) return fail(notMeasured());
  const std::uint8_t down = otherSelectKey(nextPlateKey_);
  // At most plates_ - 1 steps lead to plate 1, so one press is spare. This relies on the selection
  // stopping at the end instead of wrapping round.
  for (int i = 0; i < plates_; ++i) TRY(Press(down));
  plate_ = 1;
  return {};
}

// Reports moved plates by number, so index 0 of the deltas is plate 1.
Status assertNothingMoved(const Snapshot& before, const Snapshot& after, std::string_view keyName) {
  // A comparison that cannot be made (a plate caught between two holes) proves nothing.
  auto deltas = vision::Delta(before.Lock, after.Lock);
  if (!deltas) return {};
  std::vector<int> moved;
  for (std::size_t i = 0; i < deltas->size(); ++i)
    if ((*deltas)[i].Slots != 0) moved.push_back(static_cast<int>(i) + 1);
  if (!moved.empty())
    return fail(
        errorf("m_learning_auswahl_bewegt|%s hat die Platten %v bewegt; die Auswahltasten sollten nichts bewegen",
               keyName, moved));
  return {};
}

void Cursor::logMeasured() const {
  logLine(log_,
          "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte %d, %q führt zu grösseren Plattennummern, "
          "Auswahl steht jetzt auf %d",
          endPlate(nextPlateKey_, plates_), static_cast<char>(nextPlateKey_), plate_);
}

// No value means the highlight could not decide and the end stops must; a Reading ends the
// calibration, with success or with an error. latest is advanced with each picture, so Calibrate
// carries on from the newest one.
std::optional<Reading> Cursor::calibrateByHighlight(Snapshot& latest) {
  const int seen = latest.Lock.Active;
  if (!seesSelection_ || seen < 1 || seen > plates_ || plates_ < 2) return std::nullopt;
  for (const std::uint8_t key : {keyW, keyS}) {
    Reading after = pressAndRead(key);
    if (!after.status) return Reading{latest, after.status};
    if (auto st = assertNothingMoved(latest, after.snapshot, key == keyW ? "W" : "S"); !st)
      return Reading{std::move(after.snapshot), st};
    latest = std::move(after.snapshot);
    const int now = latest.Lock.Active;
    if (now >= 1 && (now == seen + 1 || now == seen - 1)) {
      // If the selection stood on 3 and W shows 2, W counts down, so S becomes the key to higher
      // numbers and plate_ is 2.
      nextPlateKey_ = now > seen ? key : otherSelectKey(key);
      plate_ = now;
      logMeasured();
      Observe(latest);
      return Reading{latest, {}};
    }
    // Standing still is an end stop only at an end; anywhere else the key got lost, or the
    // highlight does not tell, and the end stops have to.
    if (now != seen || (seen != 1 && seen != plates_)) return std::nullopt;
  }
  return std::nullopt;
}

Reading Cursor::Calibrate(const Snapshot& before) {
  if (nextPlateKey_ != 0) {
    if (seesSelection_ && before.Lock.Active >= 1 && before.Lock.Active <= plates_) {
      // The picture shows where the selection stands; no key is needed.
      plate_ = before.Lock.Active;
      logMeasured();
      Observe(before);
      return {before, {}};
    }
    logLine(log_, "m_auswahl_anschlag_kurz|Die Auswahl wird an den Anschlag gefahren; die Richtung ist bekannt");
    // No new picture is taken: the snapshot returned dates from before the homing.
    return {before, Home()};
  }
  Snapshot start = before;
  if (auto seen = calibrateByHighlight(start)) return std::move(*seen);
  // Runs the selection against one end, as yet unknown which. The single S that follows steps away
  // from it, and the plates that change in the picture tell the end.
  for (int i = 0; i < plates_; ++i)
    if (auto st = Press(keyW); !st) return {start, st};
  auto atEnd = read_();
  if (!atEnd)
    return {start,
            fail(errorf("m_learning_anschlag_ablesen|nach dem Anfahren des Anschlags ablesen: %w", atEnd.error()))};
  if (auto st = assertNothingMoved(start, *atEnd, "W"); !st) return {std::move(*atEnd), st};
  Reading afterS = pressAndRead(keyS);
  if (!afterS.status) return {std::move(*atEnd), afterS.status};
  if (auto st = assertNothingMoved(*atEnd, afterS.snapshot, "S"); !st) return {std::move(afterS.snapshot), st};
  auto counts = vision::PlateChange(atEnd->Frame, afterS.snapshot.Frame, atEnd->Lock);
  if (!counts) return {std::move(afterS.snapshot), fail(counts.error())};
  const std::vector<int> stirred = vision::StirredPlates(*counts);
  logLine(log_, "m_auswahlmessung|Auswahlmessung: geänderte Bildpunkte je Platte %v, gerührt haben %v", *counts,
          stirred);
  if (stirred.empty())
    return {std::move(afterS.snapshot),
            fail(errorf("m_learning_nichts_geruehrt|nach %d mal W und einem S hat sich an keiner Platte etwas "
                        "gerührt (%v); die Auswahltasten kommen im Spiel nicht an (Spiel im Vordergrund? sonst "
                        "-scancodes)",
                        plates_, *counts))};
  // Taking these as lowest and highest requires StirredPlates to list the plates in ascending
  // order.
  const int first = stirred.front();
  const int last = stirred.back();
  // With 7 plates, {1, 2} means the low end, {6, 7} the high end, and {3, 4} neither. With 3
  // plates, a lone plate 2 could belong to both ends and also falls through to the error.
  if (last <= 2 && first < plates_ - 1) {
    // W ran the selection against plate 1, and S stepped up from there.
    nextPlateKey_ = keyS;
    plate_ = 2;
  } else if (last > 2 && first >= plates_ - 1) {
    // W stopped at the highest plate and S stepped down by one.
    nextPlateKey_ = keyW;
    plate_ = plates_ - 1;
  } else {
    return {std::move(afterS.snapshot),
            fail(errorf("m_learning_kein_ende|nach dem Anschlag haben sich die Platten %v gerührt; das liegt an "
                        "keinem der beiden Enden (%v)",
                        stirred, *counts))};
  }
  logMeasured();
  Observe(afterS.snapshot);
  return {std::move(afterS.snapshot), {}};
}

Status Cursor::checkTarget(int target) const {
  if (target < 1 || target > plates_) return fail(errorf("m_learning_keine_platte|Platte %d gibt es nicht", target));
  // Zero in either field means unknown; Calibrate has to run first.
  if (plate_ == 0 || nextPlateKey_ == 0) return fail(notMeasured());
  return {};
}

// From plate 2 to 5 this gives three presses of nextPlateKey_, from 5 to 2 three of the other key.
Cursor::Steps Cursor::stepsTo(int target) const {
  const std::uint8_t key = target > plate_ ? nextPlateKey_ : otherSelectKey(nextPlateKey_);
  return {key, std::abs(target - plate_)};
}

Reading Cursor::MoveTo(int target, const Snapshot& current) {
  if (auto st = checkTarget(target); !st) return {current, st};
  if (target == plate_) return {current, {}};
  const auto [key, steps] = stepsTo(target);
  for (int i = 0; i < steps; ++i)
    if (auto st = Press(key); !st) return {current, st};
  auto after = read_();
  if (!after)
    return {current, fail(errorf("m_learning_schritte_ablesen|nach %d mal %q ablesen: %w", steps, key, after.error()))};
  auto counts = vision::PlateChange(current.Frame, after->Frame, current.Lock);
  if (!counts) return {std::move(*after), fail(counts.error())};
  const std::vector<int> stirred = vision::StirredPlates(*counts);
  const int old = plate_;
  // Only the plate left and the plate reached may have changed. Going from 2 to 5, {2, 5} or {5}
  // confirms, while {2, 4} shows that a press got lost. No change at all proves nothing.
  const bool confirmed = !stirred.empty() && std::all_of(stirred.begin(), stirred.end(), [&](int p) {
                           return p == old || p == target;
                         });
  if (confirmed) {
    plate_ = target;
    Observe(*after);
    return {std::move(*after), {}};
  }
  logLine(log_, "m_auswahl_anschlag|Die Auswahl steht nicht auf %d (gerührt: %v, %v); sie wird am Anschlag neu gesetzt",
          old, stirred, *counts);
  return homeAndMoveTo(target);
}

Reading Cursor::homeAndMoveTo(int target) {
  if (auto st = Home(); !st) return {Snapshot{}, st};
  for (int i = 1; i < target; ++i)
    if (auto st = Press(nextPlateKey_); !st) return {Snapshot{}, st};
  // Set before Read, because Observe compares the picture with plate_.
  plate_ = target;
  auto snap = Read();
  if (!snap)
    return {Snapshot{},
            fail(errorf("m_learning_neusetzen_ablesen|nach dem Neusetzen der Auswahl ablesen: %w", snap.error()))};
  return {std::move(*snap), {}};
}

// Takes no picture: plate_ is assumed from the presses sent, and confirmed_ stays false after them
// until a snapshot is observed.
Status Cursor::MoveToBlind(int target) {
  TRY(checkTarget(target));
  const auto [key, steps] = stepsTo(target);
  for (int i = 0; i < steps; ++i) TRY(Press(key));
  plate_ = target;
  return {};
}

std::uint8_t otherSelectKey(std::uint8_t key) { return key == keyW ? keyS : keyW; }

// Gives the plate W runs against: plate 1 if S leads upward, otherwise the highest.
int endPlate(std::uint8_t nextPlateKey, int plates) { return nextPlateKey == keyS ? 1 : plates; }

std::uint8_t KeyFor(int direction) {
  if (direction == 1) return keyForward;
  if (direction == -1) return keyBackward;
  // Zero stands for no key, for any direction other than 1 and -1.
  return 0;
}

}  // namespace tessaro::learning
