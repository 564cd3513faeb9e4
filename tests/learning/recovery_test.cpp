// Waiting for the game and waiting for a reading that holds still, in virtual time.

#include <gtest/gtest.h>

#include "learning/internal.hpp"
#include "scripted.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;
using knowledge::Move;
using testing::Bench;
using testing::idOf;
using testing::shot;

// The waiting times expected below are built from these values: Settle is the pause after a
// successful reading, ResetTime the wait after a mishap. Changing either one shifts every expected
// time that includes it.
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
  // Zero and a negative time are both accepted and mean no wait at all; the virtual clock must not
  // move, least of all backwards.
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
    cancelled.cancel();
    settleAfterDamage(cancelled, opts());
    EXPECT_EQ(b.clock.elapsed(), 0ms) << "a cancelled context ends the wait at once";
  }
}

// ---- waitUntilReadable ----

TEST(WaitUntilReadable, TwoEqualReadingsInARow) {
  Bench b;
  // The second reading differs from the first on plate 3, so it becomes the one to compare with.
  // The third equals it and ends the wait, which leaves the fourth unread. The id shows that the
  // later reading of the equal pair is handed back.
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

TEST(WaitUntilReadable, FailedReadingBetweenKeepsThePrevious) {
  Bench b;
  // The third reading is compared with the first, across the failure. The time adds up as 500 ms
  // after the good reading and 700 ms after the failed one.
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
  Reader broken = [&]() -> Result<Snapshot> {
    ++reads;
    return fail(Error("Bild kaputt"));
  };
  // The limit is checked when a reading fails, so the wait ends past 25 s and not on it: 36 pauses
  // of 700 ms make 25200 ms. The last reading's error stays reachable as the cause of the new one.
  auto r = waitUntilReadable(b.ctx, broken, opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "das Schloss ist seit 25s nicht lesbar: Bild kaputt");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "Bild kaputt");
  // Readings at 0, 0.7, ..., 24.5 s fail within the limit; the one at 25.2 s is past it.
  EXPECT_EQ(reads, 37);
  EXPECT_EQ(b.clock.elapsed(), 25200ms);
}

TEST(WaitUntilReadable, ChangingReadingsAreNotLimited) {
  Bench b;
  int reads = 0;
  // Eighty changing readings (40 s), then the same one twice.
  Reader moving = [&]() -> Result<Snapshot> {
    ++reads;
    // Readings 1 to 80 alternate between 2 and 1 on plate 1, so no two neighbours are equal.
    // Readings 81 and 82 both give 5 and end the wait after 81 pauses, 40.5 s, well past the limit
    // that applies to failures.
    const int v = reads <= 80 ? 1 + reads % 2 : 5;
    return shot({v, 3, 3}, 1, reads);
  };
  auto r = waitUntilReadable(b.ctx, moving, opts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(*r), 82);
  EXPECT_EQ(b.clock.elapsed(), 81 * 500ms);
}

TEST(WaitUntilReadable, EndsWithTheContext) {
  Bench b;
  // Plate 1 alternates between 2 and 1 without end, so only the deadline can stop this wait. It
  // stops at exactly 3 s.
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

  // Even with a cancelled context one reading is made. Its failure must not hide the cancellation,
  // which is the error handed back.
  Bench c;
  Context cancelled = c.ctx.withCancel();
  cancelled.cancel();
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
  // The lock's start differs from the readings on plate 2, so the lock does not count as reset.
  // The selection is then taken from the reading, plate 2, without pressing a key.
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {3, 3, 3});
  b.script.add(shot({3, 4, 3}, 2, 1));
  b.script.add(shot({3, 4, 3}, 2, 2));
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->snapshot), 2);
  EXPECT_EQ(r->positions, (std::vector<int>{3, 4, 3}));
  EXPECT_TRUE(b.keys.pressed.empty()) << "no calibration";
  EXPECT_EQ(cur.Plate(), 2);
  // ResetTime passes first, then one Settle pause between the two equal readings.
  EXPECT_EQ(b.spent(), 2s + 500ms);
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nach_zwischenfall"}));
  EXPECT_EQ(b.log.lines[0].text, "m_nach_zwischenfall|Nach dem Zwischenfall steht das Schloss auf [3 4 3]");
}

TEST(RecoverAfterMishap, PuzzleBackOnStartRehomesTheSelection) {
  Bench b;
  Cursor cur = b.calibrated(3, false, {3, 3, 3});
  // Here the start equals what the readings show, so the lock counts as reset and the selection
  // has to be brought home. Three W presses, one for each plate, end on plate 1, and the snapshot
  // is still the second one because homing hands back no newer reading.
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
  b.script.add(shot({2, 4, 3}, 1, 1));
  b.script.add(shot({2, 4, 3}, 1, 2));
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->snapshot), 2);
  EXPECT_EQ(r->positions, (std::vector<int>{2, 4, 3}));
  EXPECT_EQ(b.keys.text(), "WWW") << "the direction is known: only home";
  EXPECT_EQ(cur.Plate(), 1);
  EXPECT_EQ(b.log.keys(), (std::vector<std::string>{"m_nach_zwischenfall", "m_auswahl_anschlag_kurz"}));
}

TEST(RecoverAfterMishap, UnmeasuredCursorIsCalibrated) {
  Bench b;
  // Without a known direction the cursor needs two more readings. After three W the selection
  // stands on plate 3, and S takes it back to plate 2, so W is the key towards higher plate
  // numbers.
  Cursor cur = b.cursor(3);
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {2, 4, 3});
  b.script.add(shot({2, 4, 3}, 1, 1));
  b.script.add(shot({2, 4, 3}, 1, 2));
  b.script.add(shot({2, 4, 3}, 3, 3));  // after W at the end stop
  b.script.add(shot({2, 4, 3}, 2, 4));  // after S
  auto r = recoverAfterMishap(b.ctx, cur, b.script.reader(), lock, opts(), b.log.logger());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(idOf(r->snapshot), 4) << "the snapshot from the calibration";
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
    // The readings match the start, so homing is due and its first key already fails. The key's
    // error comes back with the step it happened in put before it.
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
    // One reading is enough, since the cancelled wait ends before a second. The log stays empty
    // because the position message is written only once a reading has held still.
    b.script.add(shot({2, 4, 3}, 1, 1));
    auto r = recoverAfterMishap(cancelled, cur, b.script.reader(), lock, opts(), b.log.logger());
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), errCanceled)) << "the wait's error, unchanged";
    EXPECT_TRUE(b.log.lines.empty());
  }
}

}  // namespace
}  // namespace tessaro::learning
