// The solving run on the test game: loading and saving the knowledge, the attempts with their
// typing choice, suspect rows, stale knowledge, and the run environment's defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "session.hpp"

namespace tessaro::workflow {
namespace {

using namespace std::chrono_literals;
using testing::GameRules;
using testing::Session;
using testing::dragMatrix;
using testing::gameRules;
using testing::knownLock;

// Compares whole keys, so "m_blind" is not found in a log that holds only "m_blind_daneben". The
// tests that rule out blind typing depend on this.
bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Selection and reset keys are left out, so a run may type keys and still have a count of 0 here.
int moveKeys(const learning::testing::TestGame& game) { return game.count('A') + game.count('D'); }

// Plate 1 drags plate 2 along, plate 2 pushes plate 3 the other way; (4, 4, 4) is three moves away.
GameRules threePlates() { return gameRules({3, 5, 2}, dragMatrix(3, {{1, 2, 1}, {2, 3, -1}})); }

// ---- the way in ----

TEST(Run, FirstReadingFailsAndNothingIsSaved) {
  Session s(threePlates());
  // One unreadable picture is enough to end the run here, before a key is typed or the knowledge
  // folder is made.
  s.game.failReads = 1;
  auto [result, status] = s.run();
  ASSERT_FALSE(status);
  // The message names the failed step first and then the cause that the reader gave.
  EXPECT_EQ(status.error().message(), "Schloss ablesen: Aufnahme unlesbar");
  EXPECT_TRUE(result.Positions.empty());
  EXPECT_FALSE(std::filesystem::exists(s.options.StoreDir));
  EXPECT_TRUE(s.game.typed.empty());
}

TEST(Run, BrokenKnowledgeFileStopsTheRunAndStaysAsItIs) {
  Session s(threePlates());
  const auto path = knowledge::pathFor(s.options.StoreDir, s.options.LockName);
  // The text breaks off after its opening brace, so the file exists but cannot be parsed.
  writeText(path, "{kaputt");
  auto [result, status] = s.run();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("Wissen laden: ")) << status.error().message();
  // The run must neither replace nor delete a file it could not read.
  EXPECT_EQ(readText(path), "{kaputt");
  // The positions are filled in even though the run fails, because the lock is read before its
  // knowledge is loaded.
  EXPECT_EQ(result.Positions, (std::vector<int>{3, 5, 2}));
  EXPECT_TRUE(s.game.typed.empty());
}

// ---- whole runs ----

TEST(Run, NewLockIsMeasuredSolvedTypedAndForgotten) {
  // From (3, 5, 2), plate 1 forward gives (4, 6, 2). Plate 2 backward twice then gives (4, 5, 3)
  // and (4, 4, 4), as it pushes plate 3 forward each time.
  Session s(threePlates());
  auto [result, status] = s.run();

  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_TRUE(s.game.open);
  EXPECT_EQ(result.Positions, (std::vector<int>{4, 4, 4}));
  // No knowledge was stored beforehand, so all three rows have to be measured in this run.
  EXPECT_EQ(result.Learned.size(), 3u);
  EXPECT_TRUE(result.Missing.empty());
  EXPECT_EQ(result.Blocked, 0);
  ASSERT_FALSE(result.Moves.empty());
  // Each move carries the state expected after it, so the last one must show the target.
  EXPECT_EQ(result.Moves.back().State, (std::vector<int>{4, 4, 4}));
  const auto keys = s.log.keys();
  // The first three lines are checked by index because their order counts: the lock is read, found
  // to be new, and only then measured.
  EXPECT_EQ(s.log.lines[0].text, "m_schloss_gelesen|Schloss gelesen: [3 5 2]");
  EXPECT_EQ(s.log.lines[1].text, "m_neues_schloss|Neues Schloss \"lock-3x7\", Startzustand [3 5 2]");
  EXPECT_EQ(s.log.lines[2].text, "m_messphase|Anlauf 1: die Platten werden durchgemessen");
  for (const char* k : {"m_loesung", "m_tippe_jetzt", "m_blind", "m_nach_eintippen_ziel", "m_fertig"})
    EXPECT_TRUE(contains(keys, k)) << k;
  EXPECT_FALSE(contains(keys, "m_ungeprueftes_wissen")) << "rows measured now are confirmed";
  EXPECT_EQ(s.log.lines.back().text, "m_offen_geloescht|Das Schloss ist offen; das Gemessene dazu ist gelöscht.");
  EXPECT_FALSE(s.stored()) << "an open lock's knowledge is deleted";
}

TEST(Run, LockAlreadyOnTheTarget) {
  struct Case {
    const char* name;
    bool known;  // a complete knowledge file exists
    bool fileAfter;
  };
  // Measuring stops on the target and keeps the knowledge; with every row known the plan is
  // empty, and that counts as open.
  for (const Case c : {Case{"new lock", false, true}, Case{"known lock", true, false}}) {
    SCOPED_TRACE(c.name);
    Session s(gameRules({4, 4, 4}, dragMatrix(3, {{1, 2, 1}})));
    // The file has to be in place before the run, which looks for it at the start.
    if (c.known) {
      ASSERT_TRUE(s.store(knownLock(s.options.LockName, s.game.rules())));
    }
    auto [result, status] = s.run();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(result.Solved);
    // Only move keys are ruled out; selecting plates would not disturb a lock that is on its
    // target.
    EXPECT_EQ(moveKeys(s.game), 0);
    EXPECT_EQ(s.log.only("m_schon_am_ziel"), "m_schon_am_ziel|Schloss steht bereits auf Ziel 4");
    EXPECT_EQ(s.stored().has_value(), c.fileAfter);
  }
}

TEST(Run, ALockThatLeavesThePictureAfterTheProbeThatOpenedItCountsAsOpen) {
  // Plate 3 alone is unmeasured and one hole off; the probe opens the lock, and the game takes it
  // off the screen before the reading after the key (a game quicker than the run, or a busy machine).
  Session s(gameRules({4, 4, 3}, dragMatrix(3, {})));
  knowledge::Lock lock = knownLock(s.options.LockName, s.game.rules());
  // Rows 1 and 2 stay known, which leaves plate 3 as the only one to probe.
  lock.DropEffect(3);
  ASSERT_TRUE(s.store(lock));
  // With no delay the lock is gone at once, so no reading can follow the key that opens it.
  s.game.leaveDelay = 0ms;
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(s.game.open);
  // The single move key is the probe itself, which takes plate 3 from 3 to 4; no plan is typed
  // after it.
  EXPECT_EQ(moveKeys(s.game), 1) << s.game.typed;
  EXPECT_TRUE(result.Solved);
  // With no lock left in the picture, these positions cannot come from a reading; they have to
  // follow from the probe's move.
  EXPECT_EQ(result.Positions, (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(s.log.only("m_truhe_offen"),
            "m_truhe_offen|Nach dem Eintippen ist kein Schloss mehr im Bild - die Truhe ist offen.");
  EXPECT_EQ(s.log.count("m_anlauf_neu"), 0) << "nothing measured is thrown away for a lock that opened";
  EXPECT_FALSE(s.stored()) << "an open lock's knowledge is deleted";
}

TEST(Run, KnownLockIsTypedBlindAndLoadedWithItsDamage) {
  Session s(threePlates());
  knowledge::Lock lock = knownLock(s.options.LockName, s.game.rules());
  // An earlier damage count, which must show up again in the line about the loaded knowledge.
  lock.Damage = 4;
  ASSERT_TRUE(s.store(lock));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(s.log.lines[1].text, "m_wissen_geladen|Wissen zu \"lock-3x7\" geladen: 3 von 3 Platten gemessen, 4 Schäden bisher");
  // Learned holds the rows measured in this run, not those that came from the file.
  EXPECT_TRUE(result.Learned.empty());
  EXPECT_EQ(s.log.count("m_blind"), 1);
  EXPECT_TRUE(result.Solved);
}

TEST(Run, UnconfirmedRowsAreTypedStepByStep) {
  Session s(threePlates());
  // The rows are the same correct ones as in the test before; only the missing confirmation keeps
  // the run from typing blind.
  ASSERT_TRUE(s.store(knownLock(s.options.LockName, s.game.rules(), /*confirmed=*/false)));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_EQ(s.log.only("m_ungeprueftes_wissen"),
            "m_ungeprueftes_wissen|Nicht jede Zeile ist durch eine Gegenprobe bestätigt; die Folge wird Zug für Zug "
            "mit Nachlesen gespielt.");
  EXPECT_EQ(s.log.count("m_blind"), 0);
}

TEST(Run, ConfirmedKnowledgeTypedBlindAndOffTargetGoesOnStepByStepInTheSameAttempt) {
  // From (2, 6, 3) no attempt's measuring happens to end on the target.
  Session s(gameRules({2, 6, 3}, dragMatrix(3, {{1, 2, 1}, {2, 3, -1}})));
  ASSERT_TRUE(s.store(knownLock(s.options.LockName, s.game.rules())));
  // While the plan is typed blind, the move keys do not arrive.
  bool blind = false;
  const learning::Logger inner = s.log.logger();
  const learning::Logger watching = [&](std::string_view format, const Args& args) {
    if (format.starts_with("m_tippe_jetzt|")) blind = true;
    if (format.starts_with("m_blind_daneben|")) blind = false;
    inner(format, args);
  };
  s.game.dropIf = [&](std::uint8_t key) { return blind && (key == 'A' || key == 'D'); };
  auto [result, status] = workflow::Run(s.ctx, s.game.reader(), s.game.presser(), s.options, watching);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  const auto keys = s.attemptKeys(1);
  // Without a watch that tells a change, blind typing has its three rounds.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "m_blind"), maxBlindRounds);
  EXPECT_TRUE(contains(keys, "m_blind_daneben"));
  EXPECT_TRUE(contains(keys, "m_fertig"));
  EXPECT_EQ(s.log.count("m_messphase"), 1);
  EXPECT_FALSE(s.stored());
}

TEST(Run, ABlindPlanRefusedOnAWrongRowIsMeasuredAgainAndNeverTypedAgain) {
  // Every pin must reach the last hole. The stored row of plate 2 misses that it drags plate 1,
  // which stands there already: the plan's one move, 2R, is refused.
  GameRules r = gameRules({7, 6, 7}, dragMatrix(3, {{2, 1, 1}}));
  r.target = 7;
  Session s(r);
  s.options.Target = 7;
  s.options.Watch = testing::pinWatch(s.game, s.clock);
  knowledge::Lock stored = knownLock(s.options.LockName, r);
  stored.SetEffect(2, {0, 1, 0});
  ASSERT_TRUE(s.store(stored));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_TRUE(s.game.open);
  EXPECT_EQ(s.log.count("m_blind_abgewiesen"), 1);
  EXPECT_EQ(s.log.only("m_zeile_widerlegt"),
            "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte 2 sagte [7 7 7] voraus, gelesen wurde [7 6 7] - sie wird "
            "verworfen und neu gemessen");
  EXPECT_EQ(s.log.count("m_blind"), 1) << "after the refusal the plan goes move by move";
  EXPECT_EQ(s.log.count("m_messphase"), 1);
  EXPECT_EQ(s.game.damage, 1) << "the refused move is never pressed again";
  EXPECT_EQ(result.Blocked, 1) << "a refusal while typing counts for the run";
}

TEST(Run, StoredRowsThatBreakTheGamesRulesAreMeasuredAgain) {
  GameRules r = threePlates();
  Session s(r);
  knowledge::Lock stored = knownLock(s.options.LockName, r);
  stored.SetEffect(2, {0, 0, 1});  // plate 2 would not move itself
  ASSERT_TRUE(s.store(stored));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_EQ(s.log.only("m_zeile_unmoeglich"), "m_zeile_unmoeglich|Die Zeile von Platte 2 kann nicht stimmen: [0 0 1]");
  EXPECT_EQ(result.Learned, (std::vector<int>{2}));
}

TEST(Run, TheLastAttemptGoesStepByStep) {
  // Every move key is lost in the first two attempts, which end without a plan.
  Session s(gameRules({2, 6, 3}, dragMatrix(3, {{1, 2, 1}, {2, 3, -1}})));
  ASSERT_TRUE(s.store(knownLock(s.options.LockName, s.game.rules())));
  int attempt = 0;
  const learning::Logger inner = s.log.logger();
  const learning::Logger counting = [&](std::string_view format, const Args& args) {
    if (format.starts_with("m_messphase|")) ++attempt;
    inner(format, args);
  };
  s.game.dropIf = [&](std::uint8_t key) { return attempt <= 2 && (key == 'A' || key == 'D'); };
  auto [result, status] = workflow::Run(s.ctx, s.game.reader(), s.game.presser(), s.options, counting);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(attempt, 3);
  EXPECT_TRUE(result.Solved);
  const auto third = s.attemptKeys(3);
  EXPECT_FALSE(contains(third, "m_blind"));
  EXPECT_TRUE(contains(third, "m_fertig"));
}

TEST(Run, UnreachableMatrixRemeasuresTheSuspectRow) {
  GameRules r = threePlates();
  Session s(r);
  knowledge::Lock lock = knownLock(s.options.LockName, r);
  // The true row is (0, 1, -1). The wrong one equals row 1, so no mix of moves could bring the
  // plates from 3 and 5 to the same hole.
  lock.SetEffect(2, {1, 1, 0});  // wrong: plates 1 and 2 would keep their distance of 2 for ever
  ASSERT_TRUE(s.store(lock));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  ASSERT_GE(s.log.count("m_zeile_verdaechtig"), 1);
  const auto keys = s.attemptKeys(1);
  // Every row came from the file, so a measurement in this attempt can only be a repeated one.
  EXPECT_TRUE(contains(keys, "m_platte_gemessen")) << "a row measured again";
  EXPECT_FALSE(contains(keys, "m_anlauf_neu"));
  // The row is put right within the first attempt; a second measuring phase would mean that the
  // attempt had been given up.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "m_messphase"), 1);
}

TEST(Run, SuspectRowsAreRemeasuredAtMostOncePerPlateInAnAttempt) {
  // Every plate drags every other: the pins keep their distances, and (2, 3, 3) never lines up;
  // one entry changed in any row would make it, so every row is suspect in turn.
  GameRules r = gameRules({2, 3, 3}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 5);
  Session s(r);
  auto [result, status] = s.run();
  // A lock that cannot be solved is an ordinary result, told by Solved, and not an error of the
  // run.
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(result.Solved);
  for (int a = 1; a <= maxAttempts; ++a) {
    const auto keys = s.attemptKeys(a);
    // Three plates give three suspect rows in an attempt. The limit ends the search, as measuring
    // a correct row again changes nothing, and it starts afresh with the next attempt.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "m_zeile_verdaechtig"), 3) << a;
  }
  // Only the beginning is compared, because the positions after the bracket depend on where the
  // last measuring left the plates.
  EXPECT_TRUE(s.log.lines[s.log.lines.size() - 1].text.starts_with(
      "m_aufgegeben|Nach 3 Anlauf/Anläufen aufgegeben - das Ziel ist mit der gemessenen Matrix nicht erreichbar, "
      "eine Zeile muss falsch sein (aus ["))
      << s.log.lines.back().text;
  EXPECT_TRUE(s.stored()) << "an unopened lock keeps its knowledge";
}

TEST(Run, TheDamageBudgetCountsForTheWholeRunAndKeepsWhatWasLearned) {
  Session s(threePlates());
  s.options.DamageBudget = 2;
  s.game.dropIf = [](std::uint8_t key) { return key == 'A' || key == 'D'; };
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << "a spent budget is no error: " << status.error().message();
  EXPECT_FALSE(result.Solved);
  EXPECT_EQ(s.log.count("m_messphase"), 1) << "no further attempt with a fresh budget";
  EXPECT_EQ(s.log.count("m_anlauf_neu"), 0);
  EXPECT_EQ(s.log.lines.back().key(), "m_budget");
  EXPECT_EQ(s.log.count("m_aufgegeben"), 0) << "rows missing are not a wrong row";
  const auto stored = s.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Damage, 2);
  EXPECT_EQ(stored->Blocked.size(), 2u);
  EXPECT_EQ(result.Blocked, 2);
  EXPECT_EQ(result.Missing, (std::vector<int>{1, 2, 3}));
}

TEST(Run, PartialMatrixIsUsedAndItsFailureGivesTheNextAttempt) {
  // Plate 4 cannot be measured (every reading after its moves is a jump of two); it stands off
  // the target, so the first attempt finds no plan without it. (Where the second attempt's
  // measuring happens to leave the lock does not matter here.)
  GameRules r = gameRules({3, 3, 3, 3}, dragMatrix(4, {}));
  Session s(r);
  knowledge::Lock lock = knownLock(s.options.LockName, r);
  lock.DropEffect(4);
  ASSERT_TRUE(s.store(lock));
  s.game.afterKey = [&](std::uint8_t key) {
    if ((key == 'A' || key == 'D') && s.game.selected == 4) {
      const int dir = key == 'A' ? 1 : -1;
      s.game.nextMisread.push_back({4, dir});
      s.game.nextMisread.push_back({4, dir});
    }
  };
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  const auto first = s.attemptKeys(1);
  ASSERT_TRUE(contains(first, "m_teilweise"));
  EXPECT_TRUE(contains(first, "m_nichts_mehr_messbar"));
  bool partial = false, reason = false;
  for (const auto& l : s.log.lines) {
    partial = partial || l.text == "m_teilweise|Es fehlen die Platten [4]; es wird mit den übrigen gerechnet";
    reason = reason || l.text.starts_with("m_anlauf_neu|Anlauf 1 gescheitert: mit den gemessenen Platten ist das Ziel "
                                          "nicht erreichbar, es fehlen die Platten [4] (aus [");
  }
  EXPECT_TRUE(partial);
  EXPECT_TRUE(reason);
  EXPECT_EQ(result.Missing, (std::vector<int>{4}));
}

// ---- stale knowledge ----

TEST(Run, StaleKnowledgeWithTheSameStartIsFoundOutOnTheWay) {
  // Another lock of the same size and start, whose rows and replay are kept in the file.
  GameRules r = threePlates();
  GameRules other = r;
  other.effects = dragMatrix(3, {{1, 3, 1}, {3, 2, -1}});
  Session s(r);
  knowledge::Lock stale = knownLock(s.options.LockName, other);
  stale.Replay = {{1, +1}, {3, -1}};
  ASSERT_TRUE(s.store(stale));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_TRUE(s.game.open);
  EXPECT_GE(s.log.count("m_zeile_widerlegt") + s.log.count("m_nach_eintippen_daneben"), 1)
      << "a wrong row shows when the lock stands otherwise";
  EXPECT_EQ(s.log.count("m_anlauf_neu"), 0);
}

TEST(Run, StaleKnowledgeFromAnotherStartIsCorrectedOnTheWay) {
  GameRules r = threePlates();
  GameRules other = r;
  // The stored start differs from the game's (3, 5, 2), so this time the mix-up shows before any
  // key is typed.
  other.start = {2, 2, 6};
  // Rows 1 and 2 are wrong for this game while row 3, a plate that moves alone, is right. All
  // three are stored as confirmed, so the mark alone does not prove a row.
  other.effects = dragMatrix(3, {{1, 3, 1}, {2, 1, -1}});
  Session s(r);
  ASSERT_TRUE(s.store(knownLock(s.options.LockName, other)));
  auto [result, status] = s.run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_TRUE(s.game.open);
  EXPECT_FALSE(s.stored());
}

// ---- time limit, reset key, environment ----

TEST(Run, TimeLimitEndsTheRunAndKeepsWhatWasMeasured) {
  Session s(threePlates());
  // A child context is cancelled, which leaves the session's own one running.
  Context limited = s.ctx.withCancel();
  s.game.afterKey = [&](std::uint8_t key) {
    // The second move key ends the run. By then the first probe has been read and its row is
    // known, while the second is still under way.
    if ((key == 'A' || key == 'D') && moveKeys(s.game) == 2) limited.cancel();
  };
  auto [result, status] = workflow::Run(limited, s.game.reader(), s.game.presser(), s.options, s.log.logger());
  ASSERT_FALSE(status);
  // The caller must be able to tell a cancelled run from a failed one by the kind of error.
  EXPECT_TRUE(isError(status.error(), errCanceled)) << status.error().message();
  EXPECT_EQ(s.log.count("m_anlauf_neu"), 0) << "no further attempt throws the measurements away";
  EXPECT_EQ(s.log.count("m_messphase"), 1);
  // The knowledge is saved although the run returns an error, so a later run can go on from it.
  const auto stored = s.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Effects.size(), 1u) << "the first measurement is kept";
}

TEST(Run, ResetKeyDefaultsToRAndCanBeSwitchedOff) {
  struct Case {
    const char* name;
    // 0 stands for a key that was not set, for which the run takes R.
    std::uint8_t key;
    bool none;
    std::uint8_t game;  // the game's reset key
    int pressed;        // presses of the game's reset key
  };
  const Case cases[] = {
      {"default", 0, false, 'R', 1},
      {"configured", 'T', false, 'T', 1},
      {"none", 0, true, 'R', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameRules r = gameRules({2, 6, 2}, dragMatrix(3, {}));
    // The game obeys only its own reset key, so the run must press the same one for a reset to
    // happen.
    r.resetKey = c.game;
    Session s(r);
    s.options.ResetKey = c.key;
    s.options.NoResetKey = c.none;
    // Provides the mishap that makes the run want a reset; without one the key would not be
    // pressed in any of the cases.
    s.game.failReadingAfterMoves(3);
    auto [result, status] = s.run();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(result.Solved);
    EXPECT_EQ(s.game.count(static_cast<char>(c.game)), c.pressed);
    // Compared apart from the typed keys: a key may be typed without the game having reset.
    EXPECT_EQ(s.game.resets, c.pressed);
    EXPECT_EQ(s.log.count("m_pannen_reset"), c.pressed);
  }
}

TEST(Run, WithoutResetKeyFailedAttemptsAreStillRepeated) {
  Session s(threePlates());
  s.options.NoResetKey = true;
  s.game.dropIf = [](std::uint8_t key) { return key == 'A' || key == 'D'; };
  auto [result, status] = s.run();
  ASSERT_TRUE(status);
  EXPECT_EQ(s.log.count("m_messphase"), maxAttempts);
  EXPECT_EQ(s.game.count('R'), 0);
}

TEST(Run, EnvironmentDefaults) {
  Session s(threePlates());
  int quick = 0;
  // Counts its calls and passes on the game's normal reading, so the run sees the same picture as
  // through the full reader.
  s.options.QuickRead = [&]() -> tessaro::Result<Snapshot> {
    ++quick;
    return s.game.read();
  };
  // The empty logger is deliberate: a run without one must work just as well.
  auto [result, status] = workflow::Run(s.ctx, s.game.reader(), s.game.presser(), s.options, learning::Logger{});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Solved);
  EXPECT_EQ(quick, 1) << "the look after blind typing";
  // 300 ms after a selection key when SwitchDelay is 0.
  for (std::size_t i = 0; i + 1 < s.game.typed.size(); ++i)
    if (s.game.typed[i] == 'W' && s.game.typed[i + 1] == 'W') {
      // Only two W keys in a row are compared, because the gap after a move key follows other
      // delays.
      EXPECT_EQ(s.game.typedAt[i + 1] - s.game.typedAt[i], 300ms);
    }
}

TEST(Run, ClosingStepReportsFailuresWithoutChangingTheResult) {
  {
    // The knowledge folder cannot be made: a file stands in its place.
    Session s(gameRules({4, 4, 4}, dragMatrix(3, {})));
    // The lock is already on its target, a case in which the knowledge is kept. The run therefore
    // has to save it and meets the file where the folder should be.
    writeText(s.options.StoreDir, "kein Ordner");
    auto [result, status] = s.run();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(result.Solved);
    EXPECT_TRUE(s.log.lines.back().text.starts_with("m_speichern_fehler|Wissen konnte nicht gespeichert werden: "))
        << s.log.lines.back().text;
  }
  {
    // Something that cannot be removed stands where the knowledge file was when the lock opens.
    Session s(threePlates());
    const auto path = knowledge::pathFor(s.options.StoreDir, s.options.LockName);
    s.game.afterKey = [&](std::uint8_t) {
      // Writing a file below this path turns the path itself into a folder that is not empty,
      // which a plain file removal cannot delete. The check for existence keeps later keys from
      // writing it again.
      if (s.game.open && !std::filesystem::exists(path)) writeText(path / "drin", "x");
    };
    auto [result, status] = s.run();
    ASSERT_TRUE(status) << status.error().message();
    // The lock did open, so a failed deletion is only logged and takes nothing from the result.
    EXPECT_TRUE(result.Solved);
    EXPECT_TRUE(s.log.lines.back().text.starts_with("m_loeschen_fehler|Das Gemessene konnte nicht gelöscht werden: "))
        << s.log.lines.back().text;
  }
}

}  // namespace
}  // namespace tessaro::workflow
