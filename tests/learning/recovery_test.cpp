// Waiting for the game, waiting for a reading that holds still, and catching up with the stored
// moves after the puzzle sprang back, all in virtual time.

#include <gtest/gtest.h>

#include "scripted.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;
using knowledge::Move;
using testing::Bench;
using testing::idOf;
using testing::shot;

// Options shared by the tests in this file: positions run from 1 to 5, a reading that has to hold
// still is repeated after 500 ms, and a mishap costs a 2 s wait. Several expected times below are
// sums of these values, so changing one here shifts them.
Options opts() {
  Options o;
  o.Plates = 3;
  o.Min = 1;
  o.Max = 5;
  o.Settle = 500ms;
  o.ResetTime = 2s;
  return o;
}

// ---- settleAfterDamage ----

TEST(SettleAfterDamage, WaitsResetTimeOrNothing) {
  {
    Bench b;
    Options o = opts();
    settleAfterDamage(b.ctx, o);
    EXPECT_EQ(b.clock.elapsed(), 2s);
  }
  // Zero and a negative ResetTime both mean there is nothing to wait for; the virtual clock must
  // not move for either.
  for (Duration none : {Duration(0ms), Duration(-1s)}) {
    Bench b;
    Options o = opts();
    o.ResetTime = none;
    settleAfterDamage(b.ctx, o);
    EXPECT_EQ(b.clock.elapsed(), 0ms);
  }
  {
    Bench b;
    Context cancelled = b.ctx.withCancel();
    // The context is cancelled before the call, so none of the 2 s ResetTime may pass.
    cancelled.cancel();
    settleAfterDamage(cancelled, opts());
    EXPECT_EQ(b.clock.elapsed(), 0ms) << "a cancelled context ends the wait at once";
  }
}

// ---- waitUntilReadable ----

TEST(WaitUntilReadable, TwoEqualReadingsInARow) {
  Bench b;
  b.script.add(shot({2, 3, 4}, 1, 1));
  b.script.add(shot({2, 3, 5}, 1, 2));
  b.script.add(shot({2, 3, 5}, 1, 3));
  b.script.add(shot({2, 3, 5}, 1, 4));
  auto r = waitUntilReadable(b.ctx, b.script.reader(), opts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(*r), 3);
  EXPECT_EQ(b.script.reads, 3);
  EXPECT_EQ(b.clock.elapsed(), 1000ms) << "two pauses of 500 ms";
}

// An unreadable picture does not break the pair: reading 3 is compared with reading 1. The time is
// 500 ms after the good reading plus 700 ms after the failed one, so a failure has its own, longer
// pause.
TEST(WaitUntilReadable, FailedReadingBetweenKeepsThePrevious) {
  Bench b;
  b.script.add(shot({2, 3, 4}, 1, 1));
  b.script.addError("Bild kaputt");
  b.script.add(shot({2, 3, 4}, 1, 3));
  auto r = waitUntilReadable(b.ctx, b.script.reader(), opts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(*r), 3);
  EXPECT_EQ(b.clock.elapsed(), 1200ms);
}

TEST(WaitUntilReadable, GivesUpAfterTwentyFiveSecondsOfFailures) {
  Bench b;
  int reads = 0;
  // Fails on each call, so there is never a good reading to compare with and the time limit has to
  // end the loop.
  Reader broken = [&]() -> Result<Snapshot> {
    ++reads;
    return fail(Error("Bild kaputt"));
  };
  auto r = waitUntilReadable(b.ctx, broken, opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "das Schloss ist seit 25s nicht lesbar: Bild kaputt");
  // The last reading's error stays reachable as the cause, besides being part of the text.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "Bild kaputt");
  // Readings at 0, 0.7, ..., 24.5 s fail within the limit; the one at 25.2 s is past it.
  EXPECT_EQ(reads, 37);
  EXPECT_EQ(b.clock.elapsed(), 25200ms);
}

// The 25 s limit is for failed readings. A lock that is readable but still moving may take longer:
// here 81 pauses of 500 ms, 40.5 s in all, pass before two readings agree.
TEST(WaitUntilReadable, ChangingReadingsAreNotLimited) {
  Bench b;
  int reads = 0;
  // Eighty changing readings (40 s), then the same one twice.
  Reader moving = [&]() -> Result<Snapshot> {
    ++reads;
    // Reads 1 to 80 alternate between 2 and 1, so no two neighbours are equal. Reads 81 and 82
    // both give 5, which makes 82 the id returned.
    const int v = reads <= 80 ? 1 + reads % 2 : 5;
    return shot({v, 3, 3}, 1, reads);
  };
  auto r = waitUntilReadable(b.ctx, moving, opts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(*r), 82);
  EXPECT_EQ(b.clock.elapsed(), 81 * 500ms);
}

// Endless movement has no limit of its own, so the context must end it. The clock stops at exactly
// 3 s, the deadline, and the caller gets the context's error.
TEST(WaitUntilReadable, EndsWithTheContext) {
  Bench b;
  Context limited = b.ctx.withTimeout(3s);
  int reads = 0;
  Reader moving = [&]() -> Result<Snapshot> {
    ++reads;
    return shot({1 + reads % 2, 3, 3}, 1, reads);
  };
  auto r = waitUntilReadable(limited, moving, opts());
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errDeadlineExceeded));
  EXPECT_EQ(b.clock.elapsed(), 3s);

  Bench c;
  Context cancelled = c.ctx.withCancel();
  cancelled.cancel();
  // One reading is still taken under a cancelled context, and its failure is not what is reported:
  // the cancellation takes precedence over the picture error.
  c.script.addError("Bild kaputt");
  auto r2 = waitUntilReadable(cancelled, c.script.reader(), opts());
  ASSERT_FALSE(r2);
  EXPECT_TRUE(isError(r2.error(), errCanceled));
  EXPECT_EQ(c.script.reads, 1);
}

// ---- recoverAfterMishap ----

TEST(RecoverAfterMishap, LockWhereTheMoveLeftIt) {
  Bench b;
  Cursor cur = b.calibrated(3, false, {3, 3, 3});
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {3, 3, 3});
  b.script.add(shot({3, 4, 3}, 2, 1));
  b.script.add(shot({3, 4, 3}, 2, 2));
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->first), 2);
  EXPECT_EQ(r->second, (std::vector<int>{3, 4, 3}));
  EXPECT_TRUE(b.keys.pressed.empty()) << "no calibration";
  EXPECT_EQ(cur.Plate(), 2);
  EXPECT_EQ(b.spent(), 2s + 500ms);
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nach_zwischenfall"}));
  EXPECT_EQ(b.log.lines[0].text, "m_nach_zwischenfall|Nach dem Zwischenfall steht das Schloss auf [3 4 3]");
}

// Positions equal to the lock's start mean the puzzle sprang back, so the cursor's idea of the
// selected plate can no longer be relied on and is established again by key presses. Homing takes
// no reading of its own: the snapshot returned is still number 2, the one the wait ended with.
TEST(RecoverAfterMishap, PuzzleBackOnStartRehomesTheSelection) {
  Bench b;
  Cursor cur = b.calibrated(3, false, {3, 3, 3});
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
  b.script.add(shot({2, 4, 3}, 1, 1));
  b.script.add(shot({2, 4, 3}, 1, 2));
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->first), 2);
  EXPECT_EQ(r->second, (std::vector<int>{2, 4, 3}));
  EXPECT_EQ(b.keys.text(), "WWW") << "the direction is known: only home";
  EXPECT_EQ(cur.Plate(), 1);
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nach_zwischenfall", "m_auswahl_anschlag_kurz"}));
}

// Without a known direction, going home is not enough. Three W presses end with plate 3 selected,
// so W leads towards higher plates; S then moves to plate 2 and confirms the opposite direction.
// That is why NextPlateKey is W here, while the calibrated cursors in the other tests go home with
// W.
TEST(RecoverAfterMishap, UnmeasuredCursorIsCalibrated) {
  Bench b;
  Cursor cur = b.cursor(3);
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
  b.script.add(shot({2, 4, 3}, 1, 1));
  b.script.add(shot({2, 4, 3}, 1, 2));
  b.script.add(shot({2, 4, 3}, 3, 3));  // after W at the end stop
  b.script.add(shot({2, 4, 3}, 2, 4));  // after S
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->first), 4) << "the snapshot from the calibration";
  EXPECT_EQ(cur.NextPlateKey(), 'W');
  EXPECT_EQ(b.keys.text(), "WWWS");
}

TEST(RecoverAfterMishap, Failures) {
  {
    Bench b;
    Cursor cur = b.calibrated(3, false, {3, 3, 3});
    knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
    b.script.add(shot({2, 4, 3}, 1, 1));
    b.script.add(shot({2, 4, 3}, 1, 2));
    // The first key of the homing fails. The two readings before it succeed, so the error must
    // name the measuring of the selection and not the reading.
    b.keys.failAt = 1;
    auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nach dem Zwischenfall die Auswahl messen: Taste kam nicht an");
  }
  {
    Bench b;
    Cursor cur = b.calibrated(3, false, {3, 3, 3});
    knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
    Context cancelled = b.ctx.withCancel();
    cancelled.cancel();
    // A single shot is enough: the cancelled context ends the wait for a second one. Nothing is
    // logged, because the position line needs a finished reading.
    b.script.add(shot({2, 4, 3}, 1, 1));
    auto r = recoverAfterMishap(cancelled, cur, b.script.reader(), lock, opts(), b.log.logger());
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), errCanceled)) << "the wait's error, unchanged";
    EXPECT_TRUE(b.log.lines.empty());
  }
}

// ---- catchUp and replay ----

// Three plates of five holes on the start (3, 3, 3). Plate 1 drags plate 3 the other way; plate 2
// moves alone. The cursor stands on plate 2, S leads upward.
struct CatchUpBench : Bench {
  // These members are handed to catchUp, which changes some of them in place, so the tests look at
  // lock and snap afterwards. The Bench base is built first, which lets calibrated() use it in the
  // initialiser of cur.
  Options options = opts();
  knowledge::Lock lock = storedLock();
  Cursor cur = calibrated(3, false, {3, 3, 3});
  Snapshot snap = shot({3, 3, 3}, 2, 1);

  // Static, so a test can build an untouched copy and compare the whole record with the one
  // catchUp worked on. Plate 3 has no row, and the refused move of plate 3 goes with a Damage of
  // 1, which later tests expect to stay.
  static knowledge::Lock storedLock() {
    knowledge::Lock lock = knowledge::NewLock("lock-3x5", {3, 3, 3});
    lock.SetEffect(1, {1, 0, -1});
    lock.SetEffect(2, {0, 1, 0});
    lock.SetConfirmed(1);
    lock.SetConfirmed(2);
    lock.AddReplay({1, +1});
    lock.AddReplay({2, -1});
    lock.AddBlocked({3, +1}, {3, 3, 3});
    return lock;
  }
  // The two stored moves as the game shows them: select plate 1, A; select plate 2, D.
  void scriptBothMoves() {
    // Each replayed move uses two readings, one after selecting the plate and one after the move
    // key. Ids 10 to 13 show how far a test got.
    script.add(shot({3, 3, 3}, 1, 10));
    script.add(shot({4, 3, 2}, 1, 11));
    script.add(shot({4, 3, 2}, 2, 12));
    script.add(shot({4, 2, 2}, 2, 13));
  }
  auto catchUpFrom(std::vector<int> positions) {
    return catchUp(ctx, cur, script.reader(), lock, snap, positions, options, log.logger());
  }
};

// Catching up needs both the lock on its start and stored moves. If either is missing, the
// positions come back as given and this counts as success.
TEST(CatchUp, NotOnStartOrNothingStoredChangesNothing) {
  {
    CatchUpBench b;
    auto r = b.catchUpFrom({3, 4, 3});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{3, 4, 3}));
    EXPECT_EQ(b.lock, CatchUpBench::storedLock());
  }
  {
    CatchUpBench b;
    auto r = b.catchUpFrom({3, 3});  // another length is not the start either
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{3, 3}));
  }
  {
    CatchUpBench b;
    b.lock.Replay.clear();
    auto r = b.catchUpFrom({3, 3, 3});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{3, 3, 3}));
  }
}

// The same two conditions seen from outside: no log line, no key, no reading, and the snapshot
// keeps its id 1.
TEST(CatchUp, NothingHappensAwayFromStart) {
  CatchUpBench b;
  ASSERT_TRUE(b.catchUpFrom({3, 4, 3}));
  b.lock.Replay.clear();
  ASSERT_TRUE(b.catchUpFrom({3, 3, 3}));
  EXPECT_TRUE(b.log.lines.empty());
  EXPECT_TRUE(b.keys.pressed.empty());
  EXPECT_EQ(b.script.reads, 0);
  EXPECT_EQ(idOf(b.snap), 1);
}

// Row 1 times +1 turns (3, 3, 3) into (4, 3, 2), and row 2 times -1 turns that into (4, 2, 2). W
// selects plate 1 and A moves it by +1, S selects plate 2 and D moves it by -1. The caller's
// snapshot ends up as the last reading, 13.
TEST(CatchUp, ReplaysStoredMoves) {
  CatchUpBench b;
  b.scriptBothMoves();
  auto r = b.catchUpFrom({3, 3, 3});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<int>{4, 2, 2}));
  EXPECT_EQ(idOf(b.snap), 13);
  EXPECT_EQ(b.keys.text(), "WASD");
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nachspielen", "m_nachgespielt"}));
  EXPECT_EQ(b.log.lines[0].text, "m_nachspielen|Schloss steht auf Start, 2 bekannte Züge werden nachgespielt");
  EXPECT_EQ(b.log.lines[1].text, "m_nachgespielt|Nachgespielt, Schloss steht auf [4 2 2]");
  EXPECT_EQ(b.lock, CatchUpBench::storedLock()) << "a good replay changes nothing stored";
}

// A replay that does not fit is no error for the caller. The rows, the replay path and the
// refusals are dropped, one more reading supplies the positions and the snapshot, and exploring
// can go on from there. Damage and the confirmed marks survive.
TEST(CatchUp, RefusedReplayMoveDiscardsAndReadsAfresh) {
  CatchUpBench b;
  b.script.add(shot({3, 3, 3}, 1, 10));
  b.script.add(shot({3, 3, 3}, 1, 11));  // A moved nothing
  b.script.add(shot({3, 3, 3}, 1, 12));  // the fresh reading
  auto r = b.catchUpFrom({3, 3, 3});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(idOf(b.snap), 12);
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nachspielen", "m_wiederholweg_falsch", "m_zeilen_verworfen"}));
  EXPECT_EQ(b.log.lines[1].text,
            "m_wiederholweg_falsch|Wiederholweg passt nicht: Wiederholzug 1 ergab [3 3 3] statt [4 3 2]; das "
            "gespeicherte Wissen passt nicht mehr");
  EXPECT_EQ(b.log.lines[2].text, "m_zeilen_verworfen|Die gemessenen Zeilen werden verworfen und neu gemessen.");
  EXPECT_TRUE(b.lock.Effects.empty());
  EXPECT_TRUE(b.lock.Replay.empty());
  EXPECT_TRUE(b.lock.Blocked.empty());
  EXPECT_EQ(b.lock.Damage, 1) << "the refused replay move is not recorded; the old damage stays";
  EXPECT_TRUE(b.lock.IsConfirmed(1));
}

TEST(CatchUp, ReadFailureAfterDiscard) {
  CatchUpBench b;
  b.lock.SetEffect(1, {1, 0});  // a short row: replay fails before any key
  // No key is pressed and no reading taken during the replay, so this error meets the fresh
  // reading after the discard. The rows are already gone by then and stay gone.
  b.script.addError("Bild kaputt");
  auto r = b.catchUpFrom({3, 3, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nach dem Verwerfen ablesen: Bild kaputt");
  EXPECT_TRUE(b.lock.Effects.empty());
}

// A cancelled run says nothing about whether the stored rows are right. The cancellation must
// therefore be passed on before the discard, or stopping the program would throw away good
// measurements.
TEST(CatchUp, CancelledReplayKeepsTheStoredRows) {
  CatchUpBench b;
  Context cancelled = b.ctx.withCancel();
  b.script.add(shot({3, 3, 3}, 1, 10));
  cancelled.cancel();
  auto r = catchUp(cancelled, b.cur, b.script.reader(), b.lock, b.snap, {3, 3, 3}, b.options, b.log.logger());
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errCanceled));
  EXPECT_EQ(b.lock, CatchUpBench::storedLock());
  EXPECT_EQ(b.log.count("m_zeilen_verworfen"), 0);
}

// One way for a replay to fail. prepare changes the stored record or scripts the readings;
// wantPositions are the last positions reached as predicted, and wantKeys the keys sent up to the
// stop.
struct ReplayCase {
  std::string name;
  std::function<void(CatchUpBench&)> prepare;
  std::string wantError;
  std::vector<int> wantPositions;
  std::string wantKeys;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplayCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class ReplayFailures : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayFailures, StopAtTheMoveAndKeepWhatWasReached) {
  const ReplayCase& tc = GetParam();
  CatchUpBench b;
  tc.prepare(b);
  // Calls replay directly, without catchUp around it, so there is no discard and no fresh reading.
  // The positions are returned together with the failed status and stay meaningful.
  auto [positions, status] = replay(b.ctx, b.cur, b.lock, b.snap, {3, 3, 3}, b.options, b.log.logger());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), tc.wantError);
  EXPECT_EQ(positions, tc.wantPositions);
  EXPECT_EQ(b.keys.text(), tc.wantKeys);
  EXPECT_EQ(b.log.count("m_nachgespielt"), 0);
  EXPECT_EQ(b.lock.Damage, 1) << "replay records nothing";
}

// Short, empty and over-the-edge rows are found before a key is sent, so the lock stays on the
// start; in the last of these plate 3 would go from 3 to 0, below Min. The case names become test
// names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayFailures,
    ::testing::Values(
        ReplayCase{"RowLostOnTheSecondMove",
                   [](CatchUpBench& b) {
                     // Rows are checked move by move, not all in advance: plate 1 is moved before
                     // the missing row of plate 2 is noticed.
                     b.lock.DropEffect(2);
                     b.script.add(shot({3, 3, 3}, 1, 10));
                     b.script.add(shot({4, 3, 2}, 1, 11));
                   },
                   "Wiederholzug 2 betrifft Platte 2, deren Wirkung nicht gespeichert ist", {4, 3, 2}, "WA"},
        ReplayCase{"ShortRow", [](CatchUpBench& b) { b.lock.SetEffect(1, {1, 0}); },
                   "Wiederholzug 1: die gespeicherte Zeile von Platte 1 hat nur 2 Einträge für 3 Platten; Wissen passt "
                   "nicht zum Schloss",
                   {3, 3, 3}, ""},
        ReplayCase{"EmptyRow", [](CatchUpBench& b) { b.lock.SetEffect(1, {}); },
                   "Wiederholzug 1: die gespeicherte Zeile von Platte 1 hat nur 0 Einträge für 3 Platten; Wissen passt "
                   "nicht zum Schloss",
                   {3, 3, 3}, ""},
        ReplayCase{"OverTheEdge", [](CatchUpBench& b) { b.lock.SetEffect(1, {1, 0, -3}); },
                   "Wiederholzug 1 würde Platte 3 über den Rand schieben; Wissen passt nicht zum Schloss", {3, 3, 3},
                   ""},
        ReplayCase{"SecondMoveDiffers",
                   [](CatchUpBench& b) {
                     b.script.add(shot({3, 3, 3}, 1, 10));
                     b.script.add(shot({4, 3, 2}, 1, 11));
                     b.script.add(shot({4, 3, 2}, 2, 12));
                     // Plate 3 reads 3 where 2 was predicted. The positions returned are those
                     // after move 1, not this contradicting reading.
                     b.script.add(shot({4, 2, 3}, 2, 13));
                   },
                   "Wiederholzug 2 ergab [4 2 3] statt [4 2 2]; das gespeicherte Wissen passt nicht mehr", {4, 3, 2},
                   "WASD"},
        ReplayCase{"AttemptFails",
                   [](CatchUpBench& b) {
                     b.script.add(shot({3, 3, 3}, 1, 10));
                     // The selection is read well, but the reading after A fails. The key has been
                     // sent, yet the move is not counted, so the positions remain those before it.
                     b.script.addError("Bild kaputt");
                   },
                   "nach Platte 1 ablesen: Bild kaputt", {3, 3, 3}, "WA"}),
    [](const auto& info) { return info.param.name; });

// In contrast to a short row, a row with more entries than plates is accepted and the surplus
// ignored: with three plates the fourth entry has no effect, and the result is the same as with
// the stored row.
TEST(Replay, LongerRowReadsOnlyItsFirstEntries) {
  CatchUpBench b;
  b.lock.SetEffect(2, {0, 1, 0, 0});
  b.scriptBothMoves();
  auto [positions, status] = replay(b.ctx, b.cur, b.lock, b.snap, {3, 3, 3}, b.options, b.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(positions, (std::vector<int>{4, 2, 2}));
}

}  // namespace
}  // namespace tessaro::learning
