// One measured move against scripted readings, and the judgements made around a move.

#include <gtest/gtest.h>

#include "learning/internal.hpp"
#include "scripted.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;
using knowledge::Move;
using testing::Bench;
using testing::idOf;
using testing::Shape;
using testing::shot;

// Settle is set here because the timing tests add it up. Fields not named keep their defaults, so
// Keep stays unset until a test fills it.
Options opts(int plates = 3, int max = 7) {
  Options o;
  o.Plates = plates;
  o.Min = 1;
  o.Max = max;
  o.Settle = 500ms;
  return o;
}

// One call of Keep, with the snapshots reduced to their ids. The defaulted equality lets a test
// compare a whole vector of calls at once.
struct Kept {
  int before;
  int after;
  std::string label;
  bool operator==(const Kept&) const = default;
};

// A scripted game on three plates whose cursor stands on plate 2 (S leads upward).
struct MoveBench : Bench {
  Options options = opts();
  std::vector<Kept> kept;
  // The cursor believes in plate 2, and the snapshot below shows plate 2 lit under id 1. The two
  // must agree, or a move on plate 2 would no longer cost exactly one key and one reading.
  Cursor cur = calibrated(3, false, {3, 3, 3});
  Snapshot snap = shot({3, 3, 3}, 2, 1);

  // The lambda holds this bench's address, so a copied bench would go on recording into the first
  // one's list. Build each bench in place.
  MoveBench() {
    options.Keep = [this](const Snapshot& b, const Snapshot& a, const std::string& label) {
      kept.push_back({idOf(b), idOf(a), label});
    };
  }
  // Cursor and snapshot are passed as the bench's own members and attempt updates them, so a
  // second run goes on from the first one's plate and reading. The believed positions are not kept
  // here; each run takes them as an argument.
  auto run(Move m, std::vector<int> before = {3, 3, 3}) {
    return attempt(ctx, cur, snap, m, before, options, log.logger());
  }
};

// Plate 2 is already selected, so A alone is pressed. Reading 10 equals snapshot 1 on every plate,
// which counts as refused: the result carries reading 10, while the snapshot is replaced only when
// something moved.
TEST(Attempt, RefusedMoveKeepsPositionsAndTheSelectingReading) {
  MoveBench b;
  b.script.add(shot({3, 3, 3}, 2, 10));
  auto r = b.run({2, +1});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->positions, (std::vector<int>{3, 3, 3}));
  EXPECT_FALSE(r->result.moved);
  EXPECT_EQ(idOf(r->result.after), 10);
  EXPECT_EQ(idOf(b.snap), 1) << "the snapshot stays the reading after selecting";
  EXPECT_EQ(b.keys.text(), "A");
  EXPECT_EQ(b.spent(), 120ms + 500ms) << "the key's pause, then the settle wait";
  EXPECT_TRUE(b.log.lines.empty());
}

// Selecting plate 3 takes a reading of its own, and that one becomes the snapshot the move is
// compared with. The refusal then leaves it at 10, not at 1 and not at 11.
TEST(Attempt, RefusedMoveOnAnotherPlateKeepsTheMoveToReading) {
  MoveBench b;
  b.script.add(shot({3, 3, 3}, 3, 10));  // after S: plate 3 lit
  b.script.add(shot({3, 3, 3}, 3, 11));  // after D: nothing moved
  auto r = b.run({3, -1});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->result.moved);
  EXPECT_EQ(idOf(b.snap), 10);
  EXPECT_EQ(idOf(r->result.after), 11);
  EXPECT_EQ(b.keys.text(), "SD");
  EXPECT_EQ(b.cur.Plate(), 3);
}

// The images change from 3 3 3 to 3 4 2, a difference of 0, +1, -1. Added to the believed 5 3 3
// this gives 5 4 2, so plate 1 keeps its 5 although both images show 3.
TEST(Attempt, MoveCarriesPositionsForwardByTheMeasuredChange) {
  MoveBench b;
  b.script.add(shot({3, 3, 3}, 3, 10));
  b.script.add(shot({3, 4, 2}, 3, 11));
  // The believed state differs from the image on plate 1: it is carried forward, not re-read.
  auto r = b.run({3, -1}, {5, 3, 3});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->positions, (std::vector<int>{5, 4, 2}));
  EXPECT_TRUE(r->result.moved);
  EXPECT_EQ(idOf(b.snap), 11);
  EXPECT_EQ(idOf(r->result.after), 11);
  EXPECT_EQ(b.keys.text(), "SD");
}

struct JumpCase {
  std::string name;
  Move move;
  std::vector<int> first;                // read after the key
  std::optional<std::vector<int>> second;  // the second look; nullopt: it fails
  Shape secondShape;
  int max;
  std::vector<int> want;  // empty: an error
  int wantAfter;          // id of the reading in force
  std::string wantError;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JumpCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class AttemptJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(AttemptJump, ReadsAgainOnce) {
  const JumpCase& tc = GetParam();
  MoveBench b;
  b.options.Max = tc.max;
  // A plate other than 2 must first be selected, which uses up one reading. It gets id 1 like the
  // bench's own snapshot, so the expected "before" frame is 1 in either case.
  if (tc.move.Plate != 2) b.script.add(shot({3, 3, 3}, tc.move.Plate, 1));
  b.script.add(shot(tc.first, tc.move.Plate, 10));
  if (tc.second) b.script.add(shot(*tc.second, tc.move.Plate, 11, tc.secondShape));
  else b.script.addError("Bild kaputt");
  const int readsBefore = b.script.reads;
  auto r = b.run(tc.move);
  EXPECT_EQ(b.script.reads - readsBefore, (tc.move.Plate != 2 ? 1 : 0) + 2) << "one extra reading";
  ASSERT_EQ(b.log.count("m_sprung_unmoeglich"), 1);
  ASSERT_EQ(b.kept.size(), 1u);
  // The kept pair is the reading before the move and the first, jumping one. The second look, id
  // 11, is not handed over, even where it ends up as the reading in force.
  EXPECT_EQ(b.kept[0], (Kept{1, 10, format("sprung-plate%d-direction%+d", tc.move.Plate, tc.move.Dir)}));
  if (tc.want.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), tc.wantError);
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->positions, tc.want);
  EXPECT_EQ(idOf(r->result.after), tc.wantAfter);
  EXPECT_EQ(idOf(b.snap), tc.wantAfter);
}

// Plates count from 1 and the vector from 0. The -1 says that the plate's true position may be one
// hole lower than the one read.
Shape firstEndDoubtful(int plate) {
  Shape s;
  s.uncertain.assign(3, 0);
  s.uncertain[plate - 1] = -1;
  return s;
}

// Each case reads a jump of two first. A second look wins only if it is clean or its doubt
// explains a hole: 5 read with -1 gives 4, id 11. Otherwise the first stays in force with id 10,
// and attempt still returns 3 5 3 as a success; refusing such a pair is verifyExecuted's part.
// With the end at 4, the same 5 becomes an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptJump,
    ::testing::Values(
        JumpCase{"CleanSecondReplacesFirst", {2, +1}, {3, 5, 3}, std::vector<int>{3, 4, 3}, {}, 7, {3, 4, 3}, 11, ""},
        JumpCase{"StillTwoKeepsFirst", {2, +1}, {3, 5, 3}, std::vector<int>{3, 5, 3}, {}, 7, {3, 5, 3}, 10, ""},
        JumpCase{"StillTwoAndPastTheEnd", {2, +1}, {3, 5, 3}, std::vector<int>{3, 5, 3}, {}, 4, {}, 0,
                 "Platte 2 wäre auf 5 gelaufen, erlaubt ist 1..4"},
        JumpCase{"FailedSecondKeepsFirst", {2, +1}, {3, 5, 3}, std::nullopt, {}, 7, {3, 5, 3}, 10, ""},
        // The second reading still jumps by its pins, but its first row end is doubtful, which
        // explains one of the two holes.
        JumpCase{"SecondExplainedByDoubtfulEnd", {2, +1}, {3, 5, 3}, std::vector<int>{3, 5, 3},
                 firstEndDoubtful(2), 7, {3, 4, 3}, 11, ""},
        JumpCase{"PlateThreeBackwards", {3, -1}, {3, 3, 1}, std::vector<int>{3, 3, 2}, {}, 7, {3, 3, 2}, 11, ""}),
    [](const auto& info) { return info.param.name; });

// Both moves need a selection, so the "before" frames are the readings after selecting, 5 and 12.
// The second move starts from 3 3 2, the state the clean reading 11 left behind.
TEST(Attempt, JumpFramesAreKeptUnderPlateAndSignedDirection) {
  MoveBench b;
  b.script.add(shot({3, 3, 3}, 3, 5));
  b.script.add(shot({3, 3, 1}, 3, 10));
  b.script.add(shot({3, 3, 2}, 3, 11));
  ASSERT_TRUE(b.run({3, -1}));
  b.script.add(shot({3, 3, 2}, 2, 12));
  b.script.add(shot({3, 5, 2}, 2, 13));
  b.script.add(shot({3, 4, 2}, 2, 14));
  ASSERT_TRUE(b.run({2, +1}, {3, 3, 2}));
  EXPECT_EQ(b.kept, (std::vector<Kept>{{5, 10, "sprung-plate3-direction-1"}, {12, 13, "sprung-plate2-direction+1"}}));
}

TEST(Attempt, JumpLineShowsTheSlots) {
  MoveBench b;
  b.script.add(shot({3, 5, 2}, 2, 10));
  b.script.add(shot({3, 4, 2}, 2, 11));
  ASSERT_TRUE(b.run({2, +1}));
  EXPECT_EQ(b.log.only("m_sprung_unmoeglich"),
            "m_sprung_unmoeglich|Ein Sprung von zwei Slots ist unmöglich ([0 2 -1]) - es wird noch einmal abgelesen");
}

// Two plates cannot be compared with three, so there is no difference to judge yet. One further
// reading is taken, and it replaces the incomplete one as snapshot.
TEST(Attempt, ComparisonFailureIsReadAgain) {
  MoveBench b;
  b.script.add(shot({3, 4}, 2, 10));  // a plate lost in the reading
  b.script.add(shot({3, 4, 3}, 2, 11));
  auto r = b.run({2, +1});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->positions, (std::vector<int>{3, 4, 3}));
  EXPECT_EQ(idOf(b.snap), 11);
  EXPECT_EQ(b.log.only("m_vergleich_wiederholen"),
            "m_vergleich_wiederholen|Vergleich nach Platte 2: 3 Platten vorher, 2 nachher - es wird noch einmal "
            "abgelesen");
}

// The failed second reading does not hide the first problem: the message names the comparison, and
// its bare error stays reachable as the cause.
TEST(Attempt, ComparisonFailureThenFailedReadReportsTheComparison) {
  MoveBench b;
  b.script.add(shot({3, 4}, 2, 10));
  b.script.addError("Bild kaputt");
  auto r = b.run({2, +1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Vergleich nach Platte 2: 3 Platten vorher, 2 nachher");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "3 Platten vorher, 2 nachher");
}

// The plate counts of the two readings differ on purpose, 2 and then 4. The message shows 4, so it
// is the later comparison that is reported.
TEST(Attempt, ComparisonFailsTwice) {
  MoveBench b;
  b.script.add(shot({3, 4}, 2, 10));
  b.script.add(shot({3, 4, 3, 3}, 2, 11));
  auto r = b.run({2, +1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Vergleich nach Platte 2: 3 Platten vorher, 4 nachher");
}

TEST(Attempt, Failures) {
  {
    MoveBench b;
    auto r = b.run({9, +1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Platte 9 auswählen: Platte 9 gibt es nicht");
    EXPECT_TRUE(b.keys.pressed.empty());
  }
  {
    // The direction is checked before any key goes out, since a key pressed for a bad request
    // would already have changed the game.
    MoveBench b;
    auto r = b.run({2, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ungültige Richtung 0");
    EXPECT_TRUE(b.keys.pressed.empty());
  }
  {
    // Plate 2 needs no selection, so key 0 is the move key itself. Its error comes back without a
    // prefix, and neither a reading nor a wait follows.
    MoveBench b;
    b.keys.failAt = 0;
    auto r = b.run({2, -1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Taste kam nicht an") << "given back unchanged";
    EXPECT_EQ(b.script.reads, 0);
    EXPECT_EQ(b.spent(), 0ms);
  }
  {
    MoveBench b;
    b.script.addError("Bild kaputt");
    auto r = b.run({2, -1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nach Platte 2 ablesen: Bild kaputt");
  }
  {
    // The same key failure as above, but plate 3 must be selected first. Key 0 is now the
    // selection key, and the error gets the selecting prefix.
    MoveBench b;
    b.script.add(shot({3, 3, 3}, 3, 10));
    b.script.add(shot({3, 3, 3}, 3, 11));
    b.keys.failAt = 0;  // the selection key
    auto r = b.run({3, -1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Platte 3 auswählen: Taste kam nicht an");
  }
}

// The context is cancelled before the call, yet the move key is still pressed; the attempt then
// ends without a reading. After a cancellation the lock may therefore have moved without the
// caller's positions knowing it.
TEST(Attempt, SettleWaitEndsOnCancellation) {
  MoveBench b;
  Context cancelled = b.ctx.withCancel();
  cancelled.cancel();
  b.script.add(shot({3, 4, 3}, 2, 10));
  auto r = attempt(cancelled, b.cur, b.snap, {2, +1}, {3, 3, 3}, b.options, b.log.logger());
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errCanceled));
  EXPECT_EQ(b.keys.text(), "A");
  EXPECT_EQ(b.script.reads, 0);
}

TEST(Attempt, NoSettleWaitWhenZero) {
  MoveBench b;
  b.options.Settle = 0ms;
  b.script.add(shot({3, 4, 3}, 2, 10));
  ASSERT_TRUE(b.run({2, +1}));
  EXPECT_EQ(b.spent(), 120ms);
}

TEST(Attempt, ReadingsOfAnotherPlateCountAreRefused) {
  // The believed state has three plates, both readings four: the change cannot be carried.
  MoveBench b;
  // Snapshot and reading agree on four plates, so their comparison succeeds. Only the check
  // against the three believed positions can catch the mismatch.
  b.snap = shot({3, 3, 3, 3}, 2, 1);
  b.script.add(shot({3, 4, 3, 3}, 2, 10));
  auto r = b.run({2, +1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nach Platte 2 wurden 4 Platten abgelesen, erwartet waren 3");
}

// ---- verifyExecuted ----

struct VerifyCase {
  std::vector<int> before, after;
  Move move;
  bool want;
  std::string reason;
};

// The differences are judged over all plates, not just the moved one, and their sign does not
// matter: one plate moving by one hole is enough, and a single plate moving by two spoils the
// measurement.
TEST(VerifyExecuted, Table) {
  const std::vector<VerifyCase> cases = {
      {{2, 4, 3}, {3, 4, 2}, {1, +1}, true, ""},
      {{2, 4, 3}, {2, 4, 3}, {1, +1}, false, "es hat sich nichts bewegt, der Zug wurde also nicht ausgeführt"},
      {{2, 4, 3}, {4, 4, 3}, {1, +1}, false, "Platte 1 ist um +2 Slots gewandert, möglich ist höchstens einer"},
      {{2, 4, 3}, {3, 2, 3}, {1, +1}, false, "Platte 2 ist um -2 Slots gewandert, möglich ist höchstens einer"},
      // The moved plate went the other way: still executed, something moved.
      {{2, 4, 3}, {1, 4, 3}, {1, +1}, true, ""},
      // Only another plate moved.
      {{2, 4, 3}, {2, 5, 3}, {1, +1}, true, ""},
      {{2, 4, 3}, {2, 4}, {1, +1}, false, "die Zustände passen nicht zusammen"},
      {{2, 4, 3}, {3, 4, 3}, {0, +1}, false, "die Zustände passen nicht zusammen"},
      {{2, 4, 3}, {3, 4, 3}, {4, +1}, false, "die Zustände passen nicht zusammen"},
      // Length is checked before the jump.
      {{2, 4, 3}, {9, 4}, {1, +1}, false, "die Zustände passen nicht zusammen"},
  };
  for (const auto& tc : cases) {
    auto [ok, reason] = verifyExecuted(tc.before, tc.after, tc.move);
    EXPECT_EQ(ok, tc.want) << format("%v -> %v", tc.before, tc.after);
    if (!tc.want) {
      EXPECT_EQ(reason.text(), tc.reason);
    }
  }
}

// ---- Simuliere ----

knowledge::Lock lockWith(std::map<int, std::vector<int>> rows) {
  knowledge::Lock lock = knowledge::NewLock("lock-3x5", {3, 3, 3});
  // Plates left out of the map get no row, and Simuliere treats their moves as unknown.
  for (const auto& [p, row] : rows) lock.SetEffect(p, row);
  return lock;
}

// A row holds the effect of direction +1, and -1 negates it: row 1 -1 0 on 2 3 4 gives 1 4 4. The
// moved plate's own end is checked before the row, so Bekannt is false there even with a row. For
// an unknown move Sicher is true as long as the plate itself stays in range; the danger to others
// is in Risiko, which lists the other plates standing on 1 or 5.
TEST(Simuliere, Table) {
  Options o = opts(3, 5);
  struct Case {
    std::string name;
    knowledge::Lock lock;
    std::vector<int> positions;
    Move move;
    Prediction want;
  };
  const std::vector<Case> cases = {
      {"OwnEndEvenWithRow", lockWith({{2, {0, 1, 0}}}), {3, 5, 3}, {2, +1},
       {false, {}, false, "Platte 2 selbst liefe auf 6", {}}},
      {"OwnEndLow", lockWith({}), {1, 3, 3}, {1, -1}, {false, {}, false, "Platte 1 selbst liefe auf 0", {}}},
      {"KnownAndSafe", lockWith({{1, {1, -1, 0}}}), {2, 3, 4}, {1, +1}, {true, {3, 2, 4}, true, "", {}}},
      {"KnownBackwards", lockWith({{1, {1, -1, 0}}}), {2, 3, 4}, {1, -1}, {true, {1, 4, 4}, true, "", {}}},
      {"KnownPushesAnother", lockWith({{1, {1, 0, 1}}}), {2, 3, 5}, {1, +1},
       {true, {}, false, "Platte 3 würde Position 6 erreichen", {}}},
      {"WrongLengthIsUnknown", lockWith({{1, {1, 0}}}), {2, 1, 5}, {1, +1}, {false, {}, true, "", {2, 3}}},
      {"UnknownRiskNamesOthersOnAnEnd", lockWith({}), {1, 3, 5}, {2, +1}, {false, {}, true, "", {1, 3}}},
      {"UnknownOwnEndNotARisk", lockWith({}), {1, 3, 4}, {1, +1}, {false, {}, true, "", {}}},
  };
  for (const auto& tc : cases) {
    const Prediction p = Simuliere(tc.lock, tc.positions, tc.move, o);
    EXPECT_EQ(p.Bekannt, tc.want.Bekannt) << tc.name;
    EXPECT_EQ(p.Zustand, tc.want.Zustand) << tc.name;
    EXPECT_EQ(p.Sicher, tc.want.Sicher) << tc.name;
    EXPECT_EQ(p.Grund, tc.want.Grund) << tc.name;
    EXPECT_EQ(p.Risiko, tc.want.Risiko) << tc.name;
  }
}

// ---- explainedByUncertainty ----

TEST(ExplainedByUncertainty, Table) {
  Shape doubtful;
  doubtful.uncertain = {0, -1, 0};
  Shape doubtfulHigh;
  doubtfulHigh.uncertain = {0, 1, 0};
  struct Case {
    std::vector<int> read;
    Shape shape;
    bool want;
  };
  // The doubt must lead exactly back to the believed 3: 4 with -1 fits, 2 with +1 fits, 5 with -1
  // leaves 4 and does not. A reading equal to the believed state gives false too, as there is no
  // difference to explain.
  const std::vector<Case> cases = {
      {{3, 4, 3}, doubtful, true},
      {{3, 2, 3}, doubtfulHigh, true},
      {{3, 5, 3}, doubtful, false},
      {{3, 4, 3}, {}, false},
      {{3, 3, 3}, doubtful, false},
      {{4, 4, 3}, doubtful, false},  // plate 1 differs and is certain
      {{3, 4}, doubtful, false},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(explainedByUncertainty({3, 3, 3}, shot(tc.read, 0, 0, tc.shape)), tc.want) << format("%v", tc.read);
}

// ---- small helpers ----

TEST(KeepFrames, CallsKeepOnlyWhenGiven) {
  // Keep is optional, so keepFrames has to check for it before calling.
  Options o;
  keepFrames(o, shot({1}, 0, 1), shot({1}, 0, 2), "x");  // nothing to call: must not fail
  std::vector<Kept> kept;
  o.Keep = [&](const Snapshot& b, const Snapshot& a, const std::string& label) {
    kept.push_back({idOf(b), idOf(a), label});
  };
  keepFrames(o, shot({1}, 0, 1), shot({1}, 0, 2), "blocked-plate1-direction+1");
  EXPECT_EQ(kept, (std::vector<Kept>{{1, 2, "blocked-plate1-direction+1"}}));
}

TEST(ImpossibleJump, Table) {
  auto deltas = [](std::vector<int> slots) {
    // Only the slot count matters to the two helpers under test, so the other fields are filled
    // with neutral values. One plate with a difference of two or more in either direction makes a
    // jump; an empty list makes none.
    std::vector<vision::PlateDelta> out;
    for (int s : slots) out.push_back({s, 0, 0, false});
    return out;
  };
  EXPECT_FALSE(impossibleJump(deltas({})));
  EXPECT_FALSE(impossibleJump(deltas({-1, 0, 1})));
  EXPECT_TRUE(impossibleJump(deltas({0, 2, 0})));
  EXPECT_TRUE(impossibleJump(deltas({-2})));
  EXPECT_EQ(slotsOf(deltas({-1, 0, 2})), (std::vector<int>{-1, 0, 2}));
  EXPECT_TRUE(slotsOf(deltas({})).empty());
}

}  // namespace
}  // namespace tessaro::learning
