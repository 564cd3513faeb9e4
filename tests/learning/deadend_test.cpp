// Edge relief and dead ends inside the exploration: a computed move that takes plates off their
// ends and checks the rows it came from, and the way out when nothing can be probed.

#include <gtest/gtest.h>

#include "play.hpp"

namespace tessaro::learning {
namespace {

using knowledge::Blocked;
using knowledge::Move;
using testing::GameRules;
using testing::Play;
using testing::dragMatrix;
using testing::gameRules;

TEST(EdgeRelief, AMoveAsPredictedEndsThePassBeforeTheNextChecks) {
  // Plate 3 stands on its end with a known row; moving it down puts every pin on the target.
  GameRules r = gameRules({2, 2, 3}, dragMatrix(3, {}), 3);
  Play play(r);
  play.lock.SetEffect(3, {0, 0, 1});
  play.lock.SetConfirmed(3);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.keys(), (std::vector<std::string>{"m_auswahlmessung", "m_auswahl_gemessen", "m_entlastung_plan",
                                                       "m_entlastung_stimmt", "m_schon_geloest"}));
  EXPECT_EQ(play.log.lines[2].text,
            "m_entlastung_plan|Randentlastung für Platte [3]: Platte 3 Richtung -1, aus [2 2 3] wird damit [2 2 2]");
  EXPECT_EQ(play.log.lines[3].text, "m_entlastung_stimmt|Die Randentlastung stimmt: das Schloss steht auf [2 2 2]");
  EXPECT_TRUE(outcome.Solved);
  EXPECT_EQ(play.game.typed, "WWWSWD");
}

TEST(EdgeRelief, DeviationAtAnUncertainRowEndTrustsTheComputation) {
  // Relief of plate 3 from (3, 3, 1): computed (3, 3, 2); both readings after it show plate 2 one
  // hole too far, with an end of its row that the reading could not decide.
  GameRules r = gameRules({3, 3, 1}, dragMatrix(3, {}), 5);
  Play play(r);
  play.lock.SetEffect(3, {0, 0, 1});
  bool misread = false;
  play.game.afterKey = [&](std::uint8_t key) {
    if (key == 'A' && play.game.selected == 3 && !misread) {
      misread = true;
      play.game.nextMisread.push_back({2, 1, -1});
      play.game.nextMisread.push_back({2, 1, -1});
    }
  };
  std::vector<std::string> kept;
  play.options.Keep = [&](const Snapshot&, const Snapshot&, const std::string& label) { kept.push_back(label); };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.only("m_entlastung_zweitblick"),
            "m_entlastung_zweitblick|Nach der Randentlastung steht [3 4 2] da, berechnet war [3 3 2] - es wird noch "
            "einmal abgelesen");
  EXPECT_EQ(play.log.only("m_unsicheres_ende"),
            "m_unsicheres_ende|Der Unterschied zwischen [3 4 2] und [3 3 2] liegt allein an den Platten [2], deren "
            "Reihenende die Bilderkennung nicht entscheiden konnte; es gilt die Rechnung");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0], "entlastung-abweichung-plate3-direction+1");
  EXPECT_TRUE(play.lock.Effect(3)) << "the row stands";
  EXPECT_TRUE(outcome.Complete);
  EXPECT_EQ(play.rows(), r.effects);
  EXPECT_EQ(outcome.Positions, play.game.positions) << "it went on from the computed state";
}

TEST(EdgeRelief, DeviationRefutesAnUnconfirmedRowAndStopsAtAConfirmedOne) {
  struct Case {
    bool confirmed;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.confirmed ? "confirmed" : "unconfirmed");
    // The stored row of plate 3 misses that it drags plate 2.
    GameRules r = gameRules({3, 3, 1}, dragMatrix(3, {{3, 2, 1}}), 5);
    Play play(r);
    play.lock.SetEffect(3, {0, 0, 1});
    if (c.confirmed) play.lock.SetConfirmed(3);
    auto [outcome, status] = play.explore();
    EXPECT_EQ(play.log.count("m_entlastung_zweitblick"), 1);
    EXPECT_EQ(play.log.count("m_unsicheres_ende"), 0);
    if (c.confirmed) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), "die bestätigte Zeile von Platte 3 ergab [3 4 2] statt der berechneten [3 3 2]");
      EXPECT_EQ(play.log.lines.back().text,
                "m_entlastung_abweichung|Nach der Randentlastung steht [3 4 2] da, berechnet war [3 3 2] - hier wird "
                "nicht weiter gemessen");
      EXPECT_EQ(outcome.Positions, (std::vector<int>{3, 4, 2}));
      EXPECT_FALSE(play.lock.Effect(3)) << "refuted by the reading, confirmed or not";
    } else {
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_EQ(play.log.only("m_zeile_widerlegt"),
                "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte 3 sagte [3 3 2] voraus, gelesen wurde [3 4 2] - sie "
                "wird verworfen und neu gemessen");
      EXPECT_TRUE(outcome.Complete);
      EXPECT_EQ(play.rows(), r.effects) << "plate 3 measured again";
      EXPECT_TRUE(play.lock.IsConfirmed(3));
    }
  }
}

// (1, 4, 7): plate 1 is known (wrongly: it drags plate 3 as well), and every other probe is on
// record as refused here, so the way out of the dead end is plate 1 up.
GameRules staleRecordRules() { return gameRules({1, 4, 7}, dragMatrix(3, {{1, 3, 1}})); }

void staleRecord(Play& play) {
  play.lock.SetEffect(1, {1, 0, 0});
  for (Move m : {Move{2, +1}, Move{2, -1}, Move{3, -1}}) play.lock.Blocked.push_back(Blocked{m, {1, 4, 7}});
}

TEST(DeadEnd, ARefusedMeasuredMoveRefutesItsRowOnceAndForAll) {
  Play play(staleRecordRules());
  staleRecord(play);
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.count("m_sackgasse_bekannt"), 1);
  EXPECT_EQ(play.log.only("m_zeile_widerlegt"),
            "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte 1 sagte [2 4 7] voraus, gelesen wurde [1 4 7] - sie "
            "wird verworfen und neu gemessen");
  EXPECT_FALSE(play.lock.Effect(1));
  EXPECT_EQ(play.game.damage, 1) << "the refused move is never pressed again, not even as a probe";
  EXPECT_EQ(outcome.Blocked, 1);
  EXPECT_EQ(play.lock.Damage, 1);
  ASSERT_EQ(play.lock.Blocked.size(), 4u);
  EXPECT_EQ(play.lock.Blocked.back(), (Blocked{Move{1, +1}, {1, 4, 7}}));
  EXPECT_EQ(play.log.keys().back(), "m_kein_zug") << "nothing else can be probed from the start either";
}

TEST(DeadEnd, ARefusalThatBreaksThePickGoesOnFromTheStart) {
  GameRules r = staleRecordRules();
  r.start = {2, 4, 6};
  r.damagesPerPick = 1;
  Play play(r);
  staleRecord(play);
  play.game.positions = {1, 4, 7};
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.game.breaks, 1);
  EXPECT_EQ(play.log.count("m_zeile_widerlegt"), 1);
  EXPECT_EQ(play.log.count("m_dietrich_zerbrochen"), 1);
  EXPECT_EQ(play.log.only("m_steht_jetzt"), "m_steht_jetzt|Das Schloss steht jetzt auf [2 4 6]");
  EXPECT_TRUE(outcome.Complete);
  EXPECT_EQ(play.rows(), r.effects) << "plate 1 measured again, the others from the start";
  EXPECT_EQ(play.lock.Blocked.size(), 4u) << "the refusals stay through the break";
  EXPECT_EQ(outcome.Positions, play.game.positions);
}

TEST(DeadEnd, FirstDeadEndResetsAndCalibratesWithAFreshVisitedSet) {
  // Nothing to probe in (1, 4, 7) and no known move; after the reset the lock stands on its
  // start (3, 4, 5), where plate 2 can be measured.
  GameRules r = gameRules({3, 4, 5}, dragMatrix(3, {{1, 3, 1}, {2, 1, 1}, {2, 3, 1}, {3, 1, 1}}));
  Play play(r);
  play.game.positions = {1, 4, 7};
  play.lock.SetEffect(1, {1, 0, 1});
  play.lock.SetEffect(3, {1, 0, 1});
  for (Move m : {Move{2, +1}, Move{2, -1}}) play.lock.Blocked.push_back(Blocked{m, {1, 4, 7}});
  std::size_t keysBefore = 0;
  play.game.afterKey = [&](std::uint8_t key) {
    if (key == 'R') keysBefore = play.game.typed.size();
  };
  auto [outcome, status] = play.explore();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(play.log.only("m_sackgasse_reset"),
            "m_sackgasse_reset|Sackgasse bei [1 4 7]: das Rätsel wird mit 'R' zurückgesetzt (1 von 4), dann wird "
            "weiter gemessen");
  EXPECT_EQ(play.log.only("m_nach_reset"), "m_nach_reset|Nach dem Zurücksetzen steht das Schloss auf [3 4 5]");
  // Calibration after the reset runs the selection home (S leads down), then plate 2 is probed.
  EXPECT_EQ(play.game.typedAfter(keysBefore).substr(0, 4), "SSSW");
  EXPECT_TRUE(outcome.Complete);
  EXPECT_EQ(play.lock.Effect(2), (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace tessaro::learning
