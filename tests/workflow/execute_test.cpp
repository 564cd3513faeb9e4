// Plan execution on the test game: blind typing with its rounds, step by step with re-planning,
// and the reading helpers, all in virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "session.hpp"

namespace tessaro::workflow {
namespace {

using namespace std::chrono_literals;
using testing::GameRules;
using testing::Session;
using testing::Typing;
using testing::dragMatrix;
using testing::gameRules;

// Plays plans against a simulated game and checks the positions reported, the keys sent, the log
// lines and the exact pauses between them. The game follows the matrix handed to gameRules, while
// a plan is computed from what the lock's knowledge claims, so a test provokes a deviation by
// letting the two differ, or by dropping keys, failing readings or shifting what a reading shows.
// Hooks such as dropIf and afterKey run inside the game as keys arrive and must be set before the
// execution call. Blind typing looks only after a whole round unless a watch is set on the cursor;
// step-by-step execution compares a reading with the prediction after each move.
learning::Snapshot plain(const std::vector<int>& positions) { return learning::testing::shot(positions, 1); }

// ---- reading ----

TEST(ReadQuickly, UsesQuickReadWhenGivenAndReadsTwiceAtMost) {
  struct Case {
    const char* name;
    bool quick;        // Options.QuickRead given
    int failures;      // readings that fail before one succeeds
    bool ok;
    int reads;
    Duration waited;
  };
  // "second reading" has one failure to spend: reading 1 fails, 1200 ms pass, reading 2 succeeds.
  // "both fail" offers five failures, but only two are used, and no pause follows the second one.
  const Case cases[] = {
      {"first reading", false, 0, true, 1, 0ms},
      {"second reading", false, 1, true, 2, 1200ms},
      {"both fail", false, 5, false, 2, 1200ms},
      {"quick reader", true, 1, true, 2, 1200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    Context ctx = Context::background(clock);
    int normal = 0, quick = 0, left = c.failures;
    // Both readers draw on the same budget of failures but count separately, which shows which of
    // them was called. The parameter has to be a reference: the returned lambda outlives this
    // call, and a counter taken by value would be gone by the time the reader runs.
    auto counting = [&](int& counter) {
      return [&]() -> tessaro::Result<Snapshot> {
        ++counter;
        if (left > 0) {
          --left;
          return fail(errorf("Aufnahme %d kaputt", counter));
        }
        return plain({1, 2, 3});
      };
    };
    Options o;
    if (c.quick) o.QuickRead = counting(quick);
    auto r = readQuickly(ctx, counting(normal), o);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "Aufnahme 2 kaputt") << "the last error";
    }
    EXPECT_EQ(c.quick ? quick : normal, c.reads);
    EXPECT_EQ(c.quick ? normal : quick, 0);
    EXPECT_EQ(clock.elapsed(), c.waited);
  }
}

TEST(ReadPatiently, SixReadingsSevenHundredMillisecondsApart) {
  // Zero failures, some, and as many as there are attempts. Three failures mean four readings and
  // three pauses; six mean six readings but only five pauses, because nothing is waited for after
  // the last attempt.
  for (int failures : {0, 3, 6}) {
    SCOPED_TRACE(failures);
    VirtualClock clock;
    Context ctx = Context::background(clock);
    int reads = 0;
    auto reader = [&]() -> tessaro::Result<Snapshot> {
      ++reads;
      if (reads <= failures) return fail(errorf("Aufnahme %d kaputt", reads));
      return plain({1, 2, 3});
    };
    auto r = readPatiently(ctx, reader);
    EXPECT_EQ(r.has_value(), failures < readAttempts);
    EXPECT_EQ(reads, std::min(failures + 1, readAttempts));
    EXPECT_EQ(clock.elapsed(), std::min(failures, readAttempts - 1) * readPause);
    if (!r) {
      EXPECT_EQ(r.error().message(), "Aufnahme 6 kaputt");
    }
  }
}

TEST(ReadingHelpers, EndWithTheContextDuringThePause) {
  VirtualClock clock;
  // The limit of 500 ms is shorter than the 1200 ms pause of readQuickly, so time runs out between
  // two readings. The caller must then get the context's error and not the reading error that led
  // to the pause.
  Context ctx = Context::background(clock).withTimeout(500ms);
  auto broken = []() -> tessaro::Result<Snapshot> { return fail(Error("Aufnahme kaputt")); };
  auto quick = readQuickly(ctx, broken, Options{});
  ASSERT_FALSE(quick);
  EXPECT_TRUE(isError(quick.error(), errDeadlineExceeded));
  // The same context is used again, so its deadline has already passed when this call begins.
  auto patient = readPatiently(ctx, broken);
  ASSERT_FALSE(patient);
  EXPECT_TRUE(isError(patient.error(), errDeadlineExceeded));
}

TEST(AllRowsConfirmed, EveryPlateNeedsARowAndItsConfirmation) {
  knowledge::Lock lock = knowledge::NewLock("l", {1, 2, 3});
  for (int p = 1; p <= 3; ++p) {
    // Rows of zeros are enough here: the check asks whether a row and its confirmation exist, not
    // what the row says.
    lock.SetEffect(p, {0, 0, 0});
    lock.SetConfirmed(p);
  }
  EXPECT_TRUE(allRowsConfirmed(lock, 3));
  // Asking for fewer plates than the lock knows is fine; the row of plate 3 does not disturb the
  // answer for two.
  EXPECT_TRUE(allRowsConfirmed(lock, 2));
  EXPECT_FALSE(allRowsConfirmed(lock, 4)) << "plate 4 has no row";
  knowledge::Lock unconfirmed = lock;
  unconfirmed.Confirmed["2"] = false;
  EXPECT_FALSE(allRowsConfirmed(unconfirmed, 3));
  knowledge::Lock confirmedOnly = lock;
  confirmedOnly.Effects.erase("3");
  EXPECT_FALSE(allRowsConfirmed(confirmedOnly, 3)) << "a confirmation without a row";
}

// ---- blind typing ----

TEST(ExecuteBlind, ReachesTheTargetWithShortPauses) {
  Typing t(gameRules({3, 5, 4}, dragMatrix(3, {{1, 2, 1}})));
  const auto moves = t.plan(t.matrix());
  ASSERT_FALSE(moves.empty());
  auto [final, status] = executeBlind(t.ctx, t.cursor, t.game.reader(), moves, t.matrix(), t.options, t.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(final, (std::vector<int>{4, 4, 4}));
  EXPECT_TRUE(t.game.open);
  EXPECT_EQ(t.log.only("m_nach_eintippen_ziel"), "m_nach_eintippen_ziel|Nach dem Eintippen steht das Schloss auf [4 4 4]");
  EXPECT_EQ(t.log.lines.front().text,
            "m_blind|Blind eintippen: " + std::to_string(moves.size()) + " Züge, " + solver::Sequence(moves) +
                " (Pause 250ms)");
  // With BlindDelay and SwitchDelay 0: 250 ms after a move key, 300 ms after a selection key.
  const std::size_t from = t.typedBefore;
  // A pause is the difference between two neighbouring keys, so the last key has none to check.
  // Writing i + 1 < size() instead of i < size() - 1 keeps the unsigned arithmetic from wrapping
  // when nothing was typed.
  for (std::size_t i = from; i + 1 < t.game.typed.size(); ++i) {
    const char key = t.game.typed[i];
    const Duration pause = t.game.typedAt[i + 1] - t.game.typedAt[i];
    EXPECT_EQ(pause, (key == 'W' || key == 'S') ? 300ms : 250ms) << "after key " << i << " " << key;
  }
  // Blind typing changes the delay of a cursor that the caller goes on using, so the earlier value
  // has to be restored before it returns.
  EXPECT_EQ(t.cursor.Delay(), 350ms) << "the key delay is back";
}

TEST(ExecuteBlind, ThePauseFollowsTheGamesMeasuredPace) {
  struct Case {
    std::optional<Duration> measured;
    Duration fixed;
    Duration pause;
  };
  // The fixed pause is the ceiling and also the answer when nothing was measured: 400 ms measured
  // still gives 250 ms. Below it the pause keeps a margin over the measured pace: 160 ms gives 200
  // ms, 100 ms gives 130 ms, and as little as 8 ms still gives 80 ms. With 40 ms measured and a
  // fixed pause of 60 ms the ceiling decides.
  for (const Case c : {Case{std::nullopt, 250ms, 250ms}, Case{160ms, 250ms, 200ms}, Case{161ms, 250ms, 202ms},
                       Case{8ms, 300ms, 80ms}, Case{100ms, 300ms, 130ms}, Case{400ms, 250ms, 250ms},
                       Case{40ms, 60ms, 60ms}}) {
    EXPECT_EQ(blindPause(c.measured, c.fixed), c.pause)
        << (c.measured ? formatDuration(*c.measured) : std::string("none")) << " / " << formatDuration(c.fixed);
  }
}

TEST(ExecuteBlind, StartsFromTheSelectionTheLastReadingShowed) {
  for (const bool sees : {false, true}) {
    SCOPED_TRACE(sees ? "the selection seen" : "the selection not seen");
    Typing t(gameRules({3, 5, 4}, dragMatrix(3, {{1, 2, 1}})));
    t.cursor.SetSeesSelection(sees);
    auto seen = t.game.read();
    ASSERT_TRUE(seen.has_value());
    t.cursor.Observe(*seen);
    ASSERT_EQ(t.cursor.Confirmed(), sees);
    // Taken before the typing, which moves the selection; afterwards Plate() would no longer tell
    // where the run began.
    const int from = t.cursor.Plate();
    const auto moves = t.plan(t.matrix());
    auto [final, status] = executeBlind(t.ctx, t.cursor, t.game.reader(), moves, t.matrix(), t.options, t.log.logger());
    ASSERT_TRUE(status) << status.error().message();
    // The plan's own selection keys from where typing starts; unseen, the selection first runs
    // home past the end stop (one key per plate) and starts from plate 1.
    const auto travel = [&](int start) {
      // Sums the distance between the plates of consecutive moves. For moves on plates 2, 2, 1
      // starting at plate 1 that is 1 + 0 + 1 = 2 selection keys; with the selection unseen, the
      // three keys of the run home come on top, making 5.
      int keys = 0;
      for (const solver::Move& m : moves) {
        keys += std::abs(m.Plate - start);
        start = m.Plate;
      }
      return keys;
    };
    const std::string typed = t.typedSince();
    const auto selections = std::count_if(typed.begin(), typed.end(), [](char k) { return k == 'W' || k == 'S'; });
    EXPECT_EQ(selections, sees ? travel(from) : 3 + travel(1)) << typed << " from plate " << from;
  }
}

TEST(ExecuteBlind, LockGoneAfterTypingCountsAsOpen) {
  Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
  // With no delay the lock has left the picture by the time of the look after typing. There are no
  // positions to read then, so the ones returned have to be filled in from the target.
  t.game.leaveDelay = 0ms;
  auto [final, status] =
      executeBlind(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(), t.options, t.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(final, (std::vector<int>{4, 4, 4})) << "every position reported as the target";
  EXPECT_EQ(t.log.only("m_truhe_offen"),
            "m_truhe_offen|Nach dem Eintippen ist kein Schloss mehr im Bild - die Truhe ist offen.");
}

TEST(ExecuteBlind, OneStepOffIsCalibratedAndRetyped) {
  Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
  bool droppedOne = false;
  // Swallows exactly one move key and lets selection keys through, so the selection stays where
  // the cursor believes it is and only one plate ends up a hole off.
  t.game.dropIf = [&](std::uint8_t key) {
    if (droppedOne || (key != 'A' && key != 'D')) return false;
    droppedOne = true;
    return true;
  };
  auto [final, status] =
      executeBlind(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(), t.options, t.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(final, (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(t.log.keys(),
            (std::vector<std::string>{"m_blind", "m_nach_eintippen_daneben", "m_auswahl_anschlag_kurz", "m_blind",
                                      "m_nach_eintippen_ziel"}));
  // The lost key is the first move, plate 2 from 5 to 4; plate 1 still goes from 3 to 4, which
  // gives [4 5 4]. The second round is planned from this reading and not from the original start.
  EXPECT_EQ(t.log.lines[1].text,
            "m_nach_eintippen_daneben|Nach dem Eintippen steht [4 5 4], Ziel ist 4 - es wird neu gerechnet");
}

TEST(ExecuteBlind, GivesUpAfterThreeRounds) {
  Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
  // No move ever arrives, so each round ends on the starting positions and the loop can only end
  // through its limit.
  t.game.dropIf = [](std::uint8_t key) { return key == 'A' || key == 'D'; };
  auto [final, status] =
      executeBlind(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(), t.options, t.log.logger());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "blind eingetippt, das Schloss steht aber auf [3 5 4]");
  EXPECT_EQ(final, (std::vector<int>{3, 5, 4}));
  EXPECT_EQ(t.log.count("m_blind"), maxBlindRounds);
  EXPECT_EQ(t.log.count("m_nach_eintippen_daneben"), maxBlindRounds);
  EXPECT_EQ(t.log.count("m_auswahl_anschlag_kurz"), maxBlindRounds - 1) << "no calibration after the last round";
}

TEST(ExecuteBlind, AMoveKeyThatChangesNothingStopsTheTypingAtOnce) {
  // The plan believes plate 1 moves alone; it drags plate 3, which stands on its end, so the
  // game refuses the first move. The rest of the plan is never typed.
  Typing t(gameRules({3, 4, 7}, dragMatrix(3, {{1, 3, 1}})));
  t.cursor.SetWatch(testing::pinWatch(t.game, t.clock));
  // Each move carries the state expected after it, here without any drag: 1R gives (4, 4, 7), then
  // plate 3 goes to 6 and 5. In the game 1R would also push plate 3 from 7 to 8, beyond the last
  // hole. Where the plan would end does not matter, since its first key already stops it.
  const std::vector<solver::Move> plan = {{1, +1, {4, 4, 7}}, {3, -1, {4, 4, 6}}, {3, -1, {4, 4, 5}}};
  TypingStop stop;
  auto [final, status] =
      executeBlind(t.ctx, t.cursor, t.game.reader(), plan, dragMatrix(3, {}), t.options, t.log.logger(), &stop);
  ASSERT_FALSE(status);
  EXPECT_TRUE(isError(status.error(), errTypingRefused)) << status.error().message();
  EXPECT_EQ(status.error().message(), "Zug 1 (1R): ein Zug hat im Bild nichts bewegt");
  EXPECT_EQ(t.game.damage, 1);
  const std::string typed = t.typedSince();
  EXPECT_EQ(std::count_if(typed.begin(), typed.end(), [](char k) { return k == 'A' || k == 'D'; }), 1) << typed;
  EXPECT_EQ(stop.number, 1);
  // The caller gets the number of the refused move and the positions it started from, which is
  // what it takes to tell which row was contradicted.
  EXPECT_EQ(stop.before, (std::vector<int>{3, 4, 7}));
  EXPECT_EQ(final, (std::vector<int>{3, 4, 7})) << "read after the stop";
  EXPECT_EQ(t.log.only("m_blind_abgewiesen"),
            "m_blind_abgewiesen|Nach Zug 1 (1R) hat sich im Bild nichts bewegt; das Eintippen hält an");
}

TEST(ExecuteBlind, OffTargetWithEveryKeySeenIsNotTypedBlindAgain) {
  // Every key moved something, so a row must be wrong: a second blind round would miss again.
  Typing t(gameRules({3, 5, 4}, dragMatrix(3, {{1, 2, 1}})));
  // The watch makes the difference to the test with the dropped key: both end on [4 5 4], but
  // there the loss went unnoticed and another round was worthwhile.
  t.cursor.SetWatch(testing::pinWatch(t.game, t.clock));
  // Planned without the drag, the moves are 1R and 2L. In the game 1R also lifts plate 2, which
  // cancels 2L, so plate 2 stays on 5 in whichever order they are typed.
  auto [final, status] = executeBlind(t.ctx, t.cursor, t.game.reader(), t.plan(dragMatrix(3, {})), dragMatrix(3, {}),
                                      t.options, t.log.logger());
  ASSERT_FALSE(status);
  // Missing the target must stay distinguishable from a refused move, since a caller can pin a
  // refusal on one move but not a miss.
  EXPECT_FALSE(isError(status.error(), errTypingRefused));
  EXPECT_EQ(t.log.count("m_blind"), 1);
  EXPECT_EQ(t.log.count("m_nach_eintippen_daneben"), 1);
}

TEST(ExecuteBlind, FailuresOfTheCursorAndTheContext) {
  {
    // A cursor whose direction was never measured cannot run home.
    Session s(gameRules({3, 5, 4}, dragMatrix(3, {})));
    // Built directly with NewCursor and never calibrated, unlike the cursor that Typing supplies.
    learning::Cursor raw = learning::NewCursor(3, s.game.presser(), s.game.reader(), 350ms, {}, s.clock);
    auto [final, status] = executeBlind(s.ctx, raw, s.game.reader(), {solver::Move{1, 1, {4, 5, 4}}},
                                        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, s.options, s.log.logger());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "die Auswahl ist nicht gemessen; Calibrate fehlt");
    EXPECT_TRUE(final.empty());
  }
  {
    Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
    // Direction 0 is neither +1 nor -1. The label in the message still says 1L, so the letter
    // alone does not show that the direction is unusable.
    auto [final, status] = executeBlind(t.ctx, t.cursor, t.game.reader(), {solver::Move{1, 0, {4, 5, 4}}},
                                        t.matrix(), t.options, t.log.logger());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Zug 1 (1L): ungültige Richtung 0");
  }
  {
    Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
    Context cancelled = t.ctx.withCancel();
    cancelled.cancel();
    auto [final, status] =
        executeBlind(cancelled, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(), t.options, t.log.logger());
    ASSERT_FALSE(status);
    EXPECT_TRUE(isError(status.error(), errCanceled));
    EXPECT_EQ(t.game.count('A') + t.game.count('D'), 0);
  }
  {
    // A run stopped while it waits for the last look has not seen the chest open.
    Typing t(gameRules({3, 5, 4}, dragMatrix(3, {})));
    t.game.leaveDelay = 0ms;
    Context stopped = t.ctx.withCancel();
    // Cancels on the very key that opens the lock. Everything is typed by then and the lock is
    // gone from the picture, so only the context's error keeps this from being reported as an open
    // chest.
    t.game.afterKey = [&](std::uint8_t) {
      if (t.game.open) stopped.cancel();
    };
    auto [final, status] =
        executeBlind(stopped, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(), t.options, t.log.logger());
    ASSERT_FALSE(status);
    EXPECT_TRUE(isError(status.error(), errCanceled)) << status.error().message();
    EXPECT_EQ(t.log.count("m_truhe_offen"), 0);
  }
}

// ---- step by step ----

TEST(Execute, PlanAsPredictedReadsOnceBeforeAndOnceAfterEachMove) {
  Typing t(gameRules({3, 5, 3}, dragMatrix(3, {{1, 2, 1}})));
  const auto moves = t.plan(t.matrix());
  ASSERT_GE(moves.size(), 2u);
  int reads = 0;
  auto counting = [&]() -> tessaro::Result<Snapshot> {
    ++reads;
    return t.game.read();
  };
  auto [final, status] = execute(t.ctx, t.cursor, counting, moves, t.lock, t.options, t.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(final, (std::vector<int>{4, 4, 4}));
  // One reading before the first move, then one per move, which also serves as the starting point
  // of the next. From (3, 5, 3) at least four moves are needed (1R, 2L twice, 3R), which makes
  // five readings.
  EXPECT_EQ(reads, 1 + static_cast<int>(moves.size()));
  EXPECT_TRUE(t.log.lines.empty());
  EXPECT_TRUE(t.lock.Complete(3));
}

TEST(Execute, EmptyPlanReadsAndGivesNoPositions) {
  Typing t(gameRules({4, 4, 4}, dragMatrix(3, {})));
  auto [final, status] = execute(t.ctx, t.cursor, t.game.reader(), {}, t.lock, t.options, t.log.logger());
  ASSERT_TRUE(status);
  EXPECT_TRUE(final.empty());
  // A single failure is enough to end the call, which shows two things: an empty plan still reads
  // the lock, and this first reading is not repeated.
  t.game.failReads = 1;
  auto [none, failed] = execute(t.ctx, t.cursor, t.game.reader(), {}, t.lock, t.options, t.log.logger());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "vor dem ersten Zug ablesen: Aufnahme unlesbar");
}

TEST(Execute, ReadingAfterAMoveFailsSixTimes) {
  Typing t(gameRules({3, 5, 3}, dragMatrix(3, {})));
  const auto moves = t.plan(t.matrix());
  t.game.afterKey = [&](std::uint8_t key) {
    // Refilled after each move key with exactly as many failures as there are attempts; with one
    // fewer, the last attempt would succeed and the run would go on.
    if (key == 'A' || key == 'D') t.game.failReads = readAttempts;
  };
  auto [final, status] = execute(t.ctx, t.cursor, t.game.reader(), moves, t.lock, t.options, t.log.logger());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Zug 1 (" + solver::Label(moves[0]) + ") nachlesen: Aufnahme unlesbar");
  EXPECT_EQ(final, (std::vector<int>{3, 5, 3})) << "the positions of the last reading";
}

TEST(ExecuteWithReplanning, DeviationDropsTheRowAndPlansAroundThePlate) {
  // The knowledge misses that plate 1 drags plate 3; the plan is 2R, 1R from (3, 3, 4).
  Typing t(gameRules({3, 3, 4}, dragMatrix(3, {{1, 3, 1}})));
  // Has to come before the plan is made, because the matrix is taken from this knowledge. With the
  // drag known, 1R would leave plate 3 on 5 and the plan would need a third move.
  t.lock.SetEffect(1, {1, 0, 0});
  const auto moves = t.plan(t.matrix());
  ASSERT_EQ(solver::Sequence(moves), "2R, 1R");
  std::vector<std::pair<std::string, std::vector<int>>> kept;
  t.options.Keep = [&](const Snapshot& before, const Snapshot& after, const std::string& label) {
    // 2R went as predicted, from (3, 3, 4) to (3, 4, 4), so the pair that is kept starts there and
    // not at the beginning of the plan.
    EXPECT_EQ(before.Positions(), (std::vector<int>{3, 4, 4}));
    kept.emplace_back(label, after.Positions());
  };
  auto [final, status] =
      executeWithReplanning(t.ctx, t.cursor, t.game.reader(), moves, t.matrix(), t.lock, t.options, t.log.logger());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(final, (std::vector<int>{4, 4, 4}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, "mismatch-move2-plate1");
  EXPECT_EQ(kept[0].second, (std::vector<int>{4, 4, 5}));
  EXPECT_FALSE(t.lock.Effect(1));
  EXPECT_EQ(t.log.keys(), (std::vector<std::string>{"m_zeile_widerlegt", "m_zug_abweichung", "m_neu_gerechnet"}));
  EXPECT_EQ(t.log.lines[0].text,
            "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte 1 sagte [4 4 4] voraus, gelesen wurde [4 4 5] - sie "
            "wird verworfen und neu gemessen");
  EXPECT_EQ(t.log.lines[1].text, "m_zug_abweichung|Zug 2 (1R) ergab [4 4 5] statt [4 4 4], es wird neu gerechnet");
  // Without its row, plate 1 can no longer be planned with. It already stands on 4, so 3L alone
  // finishes.
  EXPECT_EQ(t.log.lines[2].text, "m_neu_gerechnet|Neu gerechnet ab [4 4 5]: 1 Züge, 3L") << "plate 1 is avoided";
}

TEST(ExecuteWithReplanning, NineDeviationsEndWithReplanError) {
  // Twelve independent plates; every reading after a move shows the plate below the moved one a
  // hole further up than it stands, so each plan goes wrong at its first move.
  GameRules r = gameRules(std::vector<int>(12, 4), dragMatrix(12, {}));
  r.start[11] = 5;
  r.target = 1;  // the game never opens; the run aims at 4
  Typing t(r);
  t.options.Target = 4;
  t.game.displaced.assign(12, 0);
  t.game.afterKey = [&](std::uint8_t key) {
    // Plates count from 1 and displaced from 0, so selected - 2 is the entry of the plate below
    // the moved one. Plate 1 has none below it, hence the guard. Moving plate 12 from 5 to 4 makes
    // plate 11 read 5, the next plan moves plate 11 and makes plate 10 read 5, and so on
    // downwards.
    if ((key == 'A' || key == 'D') && t.game.selected >= 2) ++t.game.displaced[t.game.selected - 2];
  };
  auto [final, status] = executeWithReplanning(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(),
                                               t.lock, t.options, t.log.logger());
  ASSERT_FALSE(status);
  EXPECT_TRUE(isError(status.error(), errReplan));
  EXPECT_EQ(status.error().message(), "das Schloss steht anders als gerechnet");
  // The first plan and each replanned one deviate once. Every deviation costs the moved plate its
  // row, from plate 12 down to plate 4, so nine rows are gone while plates 1 to 3 keep theirs: the
  // limit ends the run, not a lack of usable plates.
  EXPECT_EQ(t.log.count("m_zug_abweichung"), 1 + maxReplans);
  EXPECT_EQ(t.log.count("m_neu_gerechnet"), maxReplans);
  EXPECT_EQ(t.lock.Missing(12), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_FALSE(final.empty());
}

TEST(ExecuteWithReplanning, OtherErrorsAndEmptyPlansEndAtOnce) {
  {
    Typing t(gameRules({3, 5, 3}, dragMatrix(3, {})));
    // Only a deviation leads to a new plan; a failed reading is passed on unchanged.
    t.game.failReads = 1;
    auto [final, status] = executeWithReplanning(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(),
                                                 t.lock, t.options, t.log.logger());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "vor dem ersten Zug ablesen: Aufnahme unlesbar");
  }
  {
    // Plate 3 does not move in the game, and the plan needs it: without its row no plan is left.
    Typing t(gameRules({4, 4, 3}, dragMatrix(3, {})));
    // 3R is swallowed, so the reading stays (4, 4, 3) where (4, 4, 4) was predicted. That costs
    // plate 3 its row, and no other plate can move it.
    t.game.dropIf = [&](std::uint8_t key) { return (key == 'A' || key == 'D') && t.game.selected == 3; };
    auto [final, status] = executeWithReplanning(t.ctx, t.cursor, t.game.reader(), t.plan(t.matrix()), t.matrix(),
                                                 t.lock, t.options, t.log.logger());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "nach dem Neurechnen: keine randsichere Lösung gefunden");
    EXPECT_EQ(final, (std::vector<int>{4, 4, 3}));
  }
  {
    // A deviation that lands on the target leaves an empty plan: done.
    Typing t(gameRules({3, 4, 4}, dragMatrix(3, {})));
    // The predicted state is wrong on purpose: 1R really leads from (3, 4, 4) to (4, 4, 4), not to
    // (4, 5, 4).
    std::vector<solver::Move> wrong{solver::Move{1, 1, {4, 5, 4}}};
    auto [final, status] =
        executeWithReplanning(t.ctx, t.cursor, t.game.reader(), wrong, t.matrix(), t.lock, t.options, t.log.logger());
    ASSERT_TRUE(status) << status.error().message();
    // Unlike execute with an empty plan, which returns no positions, this has to return the ones
    // read at the deviation.
    EXPECT_EQ(final, (std::vector<int>{4, 4, 4}));
  }
}

}  // namespace
}  // namespace tessaro::workflow
