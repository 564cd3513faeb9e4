// The exploration on a small game in virtual time: set-up, the main loop's stop conditions,
// refused moves and broken picks, measurements that do not count, mishaps and resets.

#include <gtest/gtest.h>

#include "play.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;
using knowledge::Move;
using testing::GameRules;
using testing::Play;
using testing::dragMatrix;
using testing::optionsFor;
using testing::gameRules;
using testing::shot;

// ---- set-up ----

TEST(ExploreSetUp, FailuresBeforeTheLoop) {
  using testing::Bench;
  using testing::Shape;
  // Holds one set-up failure: the readings to script, the exact error text and the positions the
  // outcome must still report. Those positions are empty when no usable first reading exists, and
  // equal the first reading once it was accepted.
  struct Case {
    const char* name;
    std::function<void(testing::Script&)> script;
    std::string error;
    std::vector<int> positions;
  };
  Shape between;
  between.offset = {0, 0, 0.5};  // plate 3 caught between two holes: the row comparison fails
  // The three failures sit progressively later in the set-up: the first reading fails, then it
  // returns 2 plates where 3 are expected, then the lock changes under the selection check. An
  // early stop therefore shows in the error text as well as in the positions.
  const std::vector<Case> cases = {
      {"no reading", [](testing::Script& s) { s.addError("Aufnahme leer"); }, "Schloss ablesen: Aufnahme leer", {}},
      {"wrong plate count", [](testing::Script& s) { s.add(shot({2, 4}, 1)); }, "2 Platten erkannt, erwartet 3", {}},
      {"jump during calibration",
       [&](testing::Script& s) {
         // The first reading is accepted as (2, 4, 3). The two that follow show plate 3 on 4
         // instead of 3, and calibration must move the selection without moving a plate, so this
         // counts as a jump.
         s.add(shot({2, 4, 3}, 1));
         s.add(shot({2, 4, 4}, 3, 0, between));
         s.add(shot({2, 4, 4}, 2, 0, between));
       },
       "während der Auswahlmessung ist das Schloss von [2 4 3] auf [2 4 4] gesprungen",
       {2, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    c.script(b.script);
    Cursor cursor = b.cursor(3);
    Options o = optionsFor(gameRules({2, 4, 3}, dragMatrix(3, {})));
    knowledge::Lock lock = knowledge::NewLock("spiel", {2, 4, 3});
    auto [outcome, status] = Explore(b.ctx, cursor, b.script.reader(), lock, o, b.log.logger());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(outcome.Positions, c.positions);
    EXPECT_FALSE(outcome.Complete);
  }
}

// Calls Explore directly because an empty Logger has to be passed in place of the bench's own. The
// run still has to measure plates, so it passes through the places that would log.
TEST(ExploreSetUp, MissingLoggerIsAllowed) {
  Play play(gameRules({3, 4, 5}, dragMatrix(3, {{1, 2, 1}})));
  auto [outcome, status] = Explore(play.ctx, play.cursor, play.game.reader(), play.lock, play.options, Logger{});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(outcome.Complete);
}

// ---- stop conditions ----

TEST(Explore, CompleteLockStopsInTheFirstPass) {
  // All three rows are stored before the start. The matrix is indexed from 0 and plates from 1,
  // hence p - 1. With nothing left to measure, Learned stays empty and no A or D may be typed.
  GameRules r = gameRules({2, 4, 3}, dragMatrix(3, {{1, 3, -1}}));
  Play play(r);
  for (int p = 1; p <= 3; ++p) play.lock.SetEffect(p, r.effects[p - 1]);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(outcome.Complete);
  EXPECT_FALSE(outcome.Solved);
  EXPECT_TRUE(outcome.Learned.empty());
  EXPECT_EQ(outcome.Positions, (std::vector<int>{2, 4, 3}));
  EXPECT_EQ(play.game.typed, "WWWS") << "only the calibration";
}

TEST(Explore, LockOnTheTargetIsSolvedWithoutAMove) {
  // No row is known here, so Complete must stay false while Solved is true: the two flags are
  // independent, and standing on the target ends the run before any plate is tried.
  Play play(gameRules({4, 4, 4}, dragMatrix(3, {{2, 1, 1}})));
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(outcome.Solved);
  EXPECT_FALSE(outcome.Complete);
  EXPECT_EQ(play.game.typed, "WWWS");
  EXPECT_EQ(play.log.only("m_schon_geloest"),
            "m_schon_geloest|Alle Platten stehen auf 4; das Rätsel ist gelöst, es wird nicht weiter gemessen");
}

TEST(Explore, TargetZeroSwitchesTheSolvedTestOff) {
  Play play(gameRules({4, 4, 4}, dragMatrix(3, {{2, 1, 1}})));
  // Same start as the test above, where every plate already stands on 4. With Target 0 that no
  // longer ends the run, so the rows are measured and the flags come out the other way round.
  play.options.Target = 0;
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(outcome.Solved);
  EXPECT_TRUE(outcome.Complete);
}

TEST(Explore, MeasuresEveryRowOfTheGame) {
  GameRules r = gameRules({3, 5, 3}, dragMatrix(3, {{1, 2, 1}, {2, 3, -1}, {3, 1, -1}}));
  r.target = 6;  // away from the start, so that measuring does not stop on the way
  Play play(r);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(outcome.Complete);
  EXPECT_EQ(play.rows(), r.effects);
  for (int p = 1; p <= 3; ++p) EXPECT_TRUE(play.lock.IsConfirmed(p)) << p;
  ASSERT_EQ(play.lock.Replay.size(), 3u);
  EXPECT_EQ(outcome.Learned.size(), 3u);
  EXPECT_EQ(outcome.Blocked, 0);
  EXPECT_EQ(outcome.Positions, play.game.positions) << "the believed positions follow the game";
  EXPECT_EQ(play.log.count("m_platte_gemessen"), 3);
  EXPECT_EQ(play.log.count("m_messung_bilanz"), 3);
  EXPECT_EQ(play.log.count("m_keine_entlastung") + play.log.count("m_entlastung_plan"), 0)
      << "no plate stood on an end hole";
  // Nothing risks a refusal: the first probe brings a plate nearer the target, plate 1 up from (3, 5, 3).
  EXPECT_EQ(play.log.lines.at(2).text, "m_messe_jetzt|Platte 1 wird gemessen, Richtung +1 (Schloss steht auf [3 5 3])");
}

TEST(Explore, StopsWhenTheDamageBudgetIsSpent) {
  // Plate 2 drags plate 3 and plate 3 drags plate 2: each first probe is refused.
  GameRules r = gameRules({3, 5, 1}, dragMatrix(3, {{2, 3, 1}, {3, 2, 1}}), 5);
  // With five holes, plate 2 on 5 can only go down, which takes plate 3 from 1 to 0. Plate 3 on 1
  // can only go up, which takes plate 2 from 5 to 6. Neither has an opposite direction left to
  // try, so the two refusals use up the budget of 2.
  Play play(r);
  play.options.DamageBudget = 2;
  play.lock.Damage = 5;  // refusals of earlier explorations do not count
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(outcome.Blocked, 2);
  EXPECT_FALSE(outcome.Complete);
  // The stored damage goes on counting across explorations, 5 + 2 = 7, while the budget is
  // compared with the refusals of this run. Comparing it with the stored total would have ended
  // the run before its first probe.
  EXPECT_EQ(play.lock.Damage, 7);
  EXPECT_EQ(play.game.damage, 2);
  EXPECT_EQ(play.log.only("m_budget"), "m_budget|Schadensbudget von 2 erreicht, hier wird aufgehört");
  EXPECT_EQ(play.log.keys().back(), "m_budget");
}

// ---- refused moves ----

// Plates 1 and 3 stand on their ends and no known move takes them off; plate 2 drags both and
// is refused either way.
GameRules refusedBothWays() {
  // Traced from (1, 4, 7): plate 2 down gives (0, 3, 6) and up gives (2, 5, 8), both outside 1..7.
  // Plate 1 up would take plate 3 to 8, and plate 3 down would take plate 1 to 0, so the position
  // has no legal move at all.
  return gameRules({1, 4, 7}, dragMatrix(3, {{1, 3, 1}, {2, 1, 1}, {2, 3, 1}, {3, 1, 1}}));
}

// Stores the true rows of plates 1 and 3, which leaves plate 2 as the single plate to measure.
// Because both rows are known, the exploration can calculate that neither plate offers a way out
// instead of trying it.
void knowTheEnds(Play& play) {
  play.lock.SetEffect(1, {1, 0, 1});
  play.lock.SetEffect(3, {1, 0, 1});
}

TEST(Explore, RefusedProbeAndRefusedOppositeThenDeadEnds) {
  Play play(refusedBothWays());
  knowTheEnds(play);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(outcome.Blocked, 2);
  EXPECT_EQ(play.lock.Damage, 2);
  ASSERT_EQ(play.lock.Blocked.size(), 2u);
  EXPECT_EQ(play.lock.Blocked[0], (knowledge::Blocked{Move{2, -1}, {1, 4, 7}}));
  EXPECT_EQ(play.lock.Blocked[1], (knowledge::Blocked{Move{2, +1}, {1, 4, 7}}));
  EXPECT_EQ(play.log.count("m_fehlversuch"), 2);
  EXPECT_EQ(play.log.first("m_fehlversuch"),
            "m_fehlversuch|Platte 2 Richtung -1 bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)");
  EXPECT_EQ(play.log.only("m_gegenrichtung"),
            "m_gegenrichtung|Platte 2 Richtung -1 war blockiert; jetzt sofort +1 - der Rand liegt in der anderen "
            "Richtung");
  // No relief is known for (1, 4, 7); that is said once, although the resets come back to it.
  EXPECT_EQ(play.log.only("m_keine_entlastung"),
            "m_keine_entlastung|Die Platten [1 3] stehen am Anschlag, und mit dem bisherigen Wissen lässt sich kein "
            "sicherer Zug dagegen rechnen; es wird nichts geraten");
  // Each dead end resets the puzzle, four times; then the exploration gives up.
  EXPECT_EQ(play.log.count("m_sackgasse_reset"), maxResets);
  EXPECT_EQ(play.log.lines[0].key(), "m_auswahlmessung");
  bool first = false;
  for (const auto& l : play.log.lines)
    if (l.text == "m_sackgasse_reset|Sackgasse bei [1 4 7]: das Rätsel wird mit 'R' zurückgesetzt (1 von 4), dann "
                  "wird weiter gemessen")
      first = true;
  EXPECT_TRUE(first);
  EXPECT_EQ(play.game.resets, 4);
  EXPECT_EQ(play.log.count("m_nach_reset"), 4);
  EXPECT_EQ(play.log.keys().back(), "m_kein_zug");
  EXPECT_EQ(play.log.lines.back().text,
            "m_kein_zug|Kein prüfbarer Zug mehr und kein bekannter Ausweg; es fehlen die Platten [2]");
  EXPECT_FALSE(outcome.Complete);
}

TEST(Explore, WithoutResetKeyADeadEndFinishes) {
  Play play(refusedBothWays());
  knowTheEnds(play);
  // Key 0 switches resetting off. The dead end is the same as above, but the run has to finish at
  // the first one, without typing R and without an error.
  play.options.ResetKey = 0;
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.game.resets, 0);
  EXPECT_EQ(play.game.count('R'), 0);
  EXPECT_EQ(play.log.count("m_sackgasse_reset"), 0);
  EXPECT_EQ(play.log.keys().back(), "m_kein_zug");
  EXPECT_FALSE(outcome.Complete);
}

TEST(Explore, RefusedOppositeThatBreaksThePickStartsOverFromTheStart) {
  // As above, but the second refusal breaks the pick, and the puzzle springs back to (2, 4, 6).
  GameRules r = refusedBothWays();
  r.start = {2, 4, 6};
  r.damagesPerPick = 2;
  Play play(r);
  knowTheEnds(play);
  // With resetting off, the breaking pick is the one thing that can bring the puzzle back to its
  // start, so a success here cannot come from a dead-end reset.
  play.options.ResetKey = 0;
  // Moves the game away from its start after the bench was built. Both directions of plate 2 are
  // refused here, and the second refusal reaches the limit of two damages per pick.
  play.game.positions = {1, 4, 7};
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.game.breaks, 1);
  EXPECT_EQ(play.log.count("m_dietrich_zerbrochen"), 1);
  EXPECT_EQ(play.log.only("m_steht_jetzt"), "m_steht_jetzt|Das Schloss steht jetzt auf [2 4 6]");
  EXPECT_TRUE(outcome.Complete) << "plate 2 can be measured from the start";
  // From (2, 4, 6) plate 2 has room both ways: down gives (1, 3, 5), up gives (3, 5, 7). The
  // refusals stored for (1, 4, 7) must not bar the plate at this other position.
  EXPECT_EQ(play.lock.Effect(2), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(outcome.Positions, play.game.positions);
}

// Every probe from the start (1, 1, 7) drags another plate past its end, and each refusal breaks
// the pick, so the puzzle springs back to where it was.
GameRules everyProbeRefused() {
  GameRules r = gameRules({1, 1, 7}, dragMatrix(3, {{1, 2, -1}, {2, 1, -1}, {3, 2, 1}}));
  r.damagesPerPick = 1;
  return r;
}

TEST(Explore, BrokenPicksKeepWhatTheRefusalsProvedAndRefuseNothingTwice) {
  Play play(everyProbeRefused());
  play.lock.SetEffect(2, {-1, 1, 0});  // a row measured before stays through the breaks
  play.lock.SetConfirmed(2);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  // 1 +1 and 3 -1 are refused once each; after each break the same probe from the same start is
  // certain to be refused and never pressed again; 2 is known and would push plate 1 past.
  EXPECT_EQ(play.game.breaks, 2);
  EXPECT_EQ(play.game.damage, 2);
  EXPECT_EQ(outcome.Blocked, 2);
  EXPECT_EQ(play.log.count("m_dietrich_zerbrochen"), 2);
  ASSERT_EQ(play.lock.Blocked.size(), 2u);
  EXPECT_NE(play.lock.Blocked[0].Move, play.lock.Blocked[1].Move);
  EXPECT_EQ(play.lock.Blocked[0].State, (std::vector<int>{1, 1, 7}));
  EXPECT_EQ(play.lock.Effect(2), (std::vector<int>{-1, 1, 0}));
  EXPECT_TRUE(play.lock.IsConfirmed(2));
  EXPECT_EQ(play.log.keys().back(), "m_kein_zug");
  EXPECT_FALSE(outcome.Complete);
}

TEST(Explore, BrokenPickWaitsTheResetTime) {
  Play play(everyProbeRefused());
  play.options.ResetTime = 7s;
  Duration brokeAt{};
  Duration nextKeyAt{};
  play.game.afterKey = [&](std::uint8_t) {
    if (play.game.breaks == 1 && brokeAt == Duration{}) {
      brokeAt = play.clock.elapsed();
    } else if (brokeAt != Duration{} && nextKeyAt == Duration{}) {
      nextKeyAt = play.clock.elapsed();
    }
  };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  // After the key: the cursor's pause (120 ms), the reset time, two readings 500 ms apart.
  // After the key: the cursor's pause, the settle wait, the reset time, two readings 500 ms apart;
  // then Home's first selection key.
  EXPECT_EQ(nextKeyAt - brokeAt, 120ms + 500ms + 7s + 500ms);
}

// ---- measurements that do not count ----

TEST(Explore, ThreeInvalidMeasurementsBarAPlate) {
  GameRules r;
  r.holes = 7;
  r.start = {4, 4, 4, 3};
  r.target = 1;
  r.effects = dragMatrix(4, {});
  Play play(r);
  for (int p = 1; p <= 3; ++p) play.lock.SetEffect(p, r.effects[p - 1]);
  // Every move of plate 4 is misread by one more hole in both readings after the key.
  play.game.afterKey = [&](std::uint8_t key) {
    if ((key == 'A' || key == 'D') && play.game.selected == 4) {
      const int dir = key == 'A' ? 1 : -1;
      play.game.nextMisread.push_back({4, dir});
      play.game.nextMisread.push_back({4, dir});
    }
  };
  std::vector<std::string> kept;
  play.options.Keep = [&](const Snapshot&, const Snapshot&, const std::string& label) { kept.push_back(label); };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.count("m_messung_ungueltig"), 3);
  EXPECT_EQ(play.log.count("m_sprung_unmoeglich"), 3);
  EXPECT_EQ(play.log.only("m_platte_unmessbar"),
            "m_platte_unmessbar|Platte 4 hat 3 Messungen geliefert, die nicht ausgeführt waren; sie wird nicht weiter "
            "angefahren und bleibt ungemessen");
  EXPECT_EQ(play.log.lines.back().text,
            "m_nichts_mehr_messbar|Die Platten [4] lassen sich hier nicht messen; der Rest wird mit dem gerechnet, "
            "was gemessen ist");
  EXPECT_FALSE(outcome.Complete);
  EXPECT_FALSE(play.lock.Effect(4)) << "a jump of two holes is no row";
  EXPECT_TRUE(outcome.Learned.empty());
  EXPECT_EQ(play.log.count("m_pannen_reset"), 0) << "the barred plate ends the exploration before a reset";
  ASSERT_EQ(kept.size(), 6u);
  // Down first: the target is the lowest hole.
  EXPECT_EQ(kept[0], "sprung-plate4-direction-1");
  EXPECT_EQ(kept[1], "ungueltig-plate4-direction-1");
  EXPECT_EQ(kept[3], "ungueltig-plate4-direction+1");
  EXPECT_EQ(play.log.lines[play.log.lines.size() - 2].key(), "m_platte_unmessbar");
}

TEST(Explore, AMeasuredRowThatBreaksTheRulesIsMeasuredAgain) {
  // Plate 1 drags plate 2. The reading after plate 1's first move shows plate 1 where it was:
  // a row in which a plate does not move itself is a misreading, never stored.
  GameRules r = gameRules({3, 3, 3}, dragMatrix(3, {{1, 2, 1}}));
  Play play(r);
  bool misread = false;
  play.game.afterKey = [&](std::uint8_t key) {
    if ((key == 'A' || key == 'D') && play.game.selected == 1 && !misread) {
      misread = true;
      play.game.nextMisread.push_back({1, key == 'A' ? -1 : 1});
    }
  };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.count("m_zeile_unmoeglich"), 1);
  EXPECT_EQ(play.log.count("m_nachmessen"), 1);
  EXPECT_TRUE(outcome.Complete);
  EXPECT_EQ(play.rows(), r.effects) << "measured again, right";
  EXPECT_EQ(outcome.Positions, play.game.positions);
}

// ---- mishaps ----

TEST(Explore, ThreeMishapsInARowResetThePuzzleAtMostFourTimes) {
  GameRules r = gameRules({4, 4, 4}, dragMatrix(3, {}));
  // The plates start on 4, so the target is moved to 7; otherwise the run could end as solved
  // before a reading fails.
  r.target = 7;
  Play play(r);
  // Fifteen is 4 * 3 + 3. The first twelve failures use up the four resets, and the last three
  // form one more run of three that must not cause a fifth.
  play.game.failReadingAfterMoves(15);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.count("m_zug_schief"), 15);
  EXPECT_EQ(play.log.count("m_pannen_reset"), maxResets);
  EXPECT_EQ(play.game.resets, maxResets);
  std::vector<std::string> resets;
  for (const auto& l : play.log.lines)
    if (l.key() == "m_pannen_reset") resets.push_back(l.text);
  EXPECT_EQ(resets.front(),
            "m_pannen_reset|Dreimal hintereinander schiefgegangen; das Rätsel wird mit 'R' zurückgesetzt (1 von 4)");
  EXPECT_EQ(resets.back(),
            "m_pannen_reset|Dreimal hintereinander schiefgegangen; das Rätsel wird mit 'R' zurückgesetzt (4 von 4)");
  EXPECT_TRUE(outcome.Complete) << "the readings came back after fifteen failures";
  EXPECT_EQ(play.rows(), r.effects);
}

// A reset puts the lock back on its start, so the stored moves start again there: played from
// the start, the moves made before the reset would take a path the lock no longer took.
TEST(Explore, AResetStartsTheReplayListAgain) {
  GameRules r = gameRules({4, 4, 4}, dragMatrix(3, {{1, 2, 1}}));
  r.target = 7;
  Play play(r);
  // The first move key measures a plate; the readings after the next three fail.
  int moveKeys = 0;
  play.game.afterKey = [&](std::uint8_t key) {
    // The counter rises on every A or D but on no other key, so selection keys and R do not shift
    // it. Move keys 2, 3 and 4 each lose one reading, which makes exactly three mishaps in a row.
    if ((key == 'A' || key == 'D') && ++moveKeys >= 2 && moveKeys <= 4) play.game.failReads = 1;
  };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(play.log.count("m_pannen_reset"), 1);
  EXPECT_TRUE(outcome.Complete);
  // Counts the plates measured after the reset by starting again at its log line. With three
  // plates and one measured before, two remain.
  std::size_t sinceReset = 0;
  for (const auto& l : play.log.lines) {
    if (l.key() == "m_nach_reset") sinceReset = 0;
    if (l.key() == "m_platte_gemessen") ++sinceReset;
  }
  ASSERT_LT(sinceReset, outcome.Learned.size()) << "a plate was measured before the reset";
  std::vector<int> replayed;
  for (const knowledge::Move& m : play.lock.Replay) replayed.push_back(m.Plate);
  // Learned covers the whole run and Replay the part since the reset, so the replay list must
  // equal the last sinceReset entries of Learned, in the same order.
  EXPECT_EQ(replayed, std::vector<int>(outcome.Learned.end() - sinceReset, outcome.Learned.end()));
  EXPECT_EQ(play.rows(), r.effects) << "the rows measured before the reset stay";
}

TEST(Explore, WithoutResetKeyMishapsNeverReset) {
  GameRules r = gameRules({4, 4, 4}, dragMatrix(3, {}));
  r.target = 7;
  Play play(r);
  play.options.ResetKey = 0;
  // Six failures make two full runs of three, each of which would reset the puzzle if a reset key
  // were set.
  play.game.failReadingAfterMoves(6);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.count("m_zug_schief"), 6);
  EXPECT_EQ(play.game.count('R'), 0);
  EXPECT_TRUE(outcome.Complete);
}

TEST(Explore, FailedRecoveryStopsWithBothErrors) {
  GameRules r = gameRules({4, 4, 4}, dragMatrix(3, {}));
  r.target = 7;
  Play play(r);
  play.game.afterKey = [&](std::uint8_t key) {
    // The first move key makes the next 1000 readings fail, more than the recovery takes before it
    // gives up. The message must then name the reading that failed first and the recovery that
    // failed after it.
    if (key == 'A' || key == 'D') play.game.failReads = 1000;
  };
  auto [outcome, status] = play.explore();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "nach Platte 2 ablesen: Aufnahme unlesbar; danach: das Schloss ist seit 25s nicht lesbar: Aufnahme "
            "unlesbar");
  EXPECT_EQ(outcome.Positions, (std::vector<int>{4, 4, 4})) << "the positions so far";
}

TEST(Explore, CancellationStopsAtOnceWithoutAMishap) {
  GameRules r = gameRules({4, 4, 4}, dragMatrix(3, {}));
  r.target = 7;
  Play play(r);
  // Explore is called directly so that it gets this context. The key hook cancels it on the first
  // move key, in the middle of a measurement.
  Context cancellable = play.ctx.withCancel();
  play.game.afterKey = [&](std::uint8_t key) {
    if (key == 'A' || key == 'D') cancellable.cancel();
  };
  auto [outcome, status] = Explore(cancellable, play.cursor, play.game.reader(), play.lock, play.options,
                                   play.log.logger());
  ASSERT_FALSE(status);
  EXPECT_TRUE(isError(status.error(), errCanceled)) << status.error().message();
  EXPECT_EQ(play.log.count("m_zug_schief"), 0);
  EXPECT_EQ(outcome.Positions, (std::vector<int>{4, 4, 4}));
  // One move key in total shows that cancellation was not treated as a failed measurement to be
  // repeated. The positions stay at the last accepted reading.
  EXPECT_EQ(play.game.count('A') + play.game.count('D'), 1);
}

}  // namespace
}  // namespace tessaro::learning
