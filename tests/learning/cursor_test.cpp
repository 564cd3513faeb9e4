// The selection cursor against scripted readings: measuring the direction, moving with and
// without a look, re-homing, and the pauses after keys.

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "learning/internal.hpp"
#include "scripted.hpp"

namespace tessaro::learning {
namespace {

using namespace std::chrono_literals;
using testing::Bench;
using testing::idOf;
using testing::Shape;
using testing::shot;

// A lock whose plates all stand at the same position, for tests in which only the lit plate
// matters.
std::vector<int> same(int plates, int pos = 3) { return std::vector<int>(plates, pos); }

// ---- Calibrate: which plates stirred between "W at the end stop" and "one S" ----

struct StirCase {
  std::string name;
  int plates;
  int litAtEnd;  // 0: no plate lit
  int litAfterS;
  std::uint8_t wantKey;  // 0: calibration fails
  int wantPlate;
  std::string wantText;  // the m_auswahl_gemessen line, or the error
};
// GoogleTest finds this overload by the parameter's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const StirCase& c, std::ostream* os) { *os << c.name; }

class CalibrateStirred : public ::testing::TestWithParam<StirCase> {};

// The plates that change between the end stop and the single S show where W stopped. Plates 1 and
// 2 mean W ran against plate 1, so S leads upward and the selection is now on 2. The two highest
// plates mean W leads upward, and the selection is one below the top.
TEST_P(CalibrateStirred, SetsDirectionOrFails) {
  const StirCase& tc = GetParam();
  Bench b;
  Cursor c = b.cursor(tc.plates);
  b.script.add(shot(same(tc.plates), tc.litAtEnd, 1));
  b.script.add(shot(same(tc.plates), tc.litAfterS, 2));
  // The id 9 marks the reading from before the first key; the scripted ones carry 1 and 2, so the
  // id tells which reading came back.
  Reading r = c.Calibrate(shot(same(tc.plates), 0, 9));

  // As many W as there are plates reach the end from any starting plate; surplus presses change
  // nothing there. One S then steps away from it.
  EXPECT_EQ(b.keys.text(), std::string(tc.plates, 'W') + "S");
  EXPECT_EQ(b.script.reads, 2);
  EXPECT_EQ(idOf(r.snapshot), 2) << "the latest reading comes back";
  ASSERT_EQ(b.log.count("m_auswahlmessung"), 1);
  EXPECT_EQ(b.log.lines[0].format,
            "m_auswahlmessung|Auswahlmessung: geänderte Bildpunkte je Platte %v, gerührt haben %v");
  // A failed measurement must leave the cursor unmeasured, with key and plate both 0. With three
  // plates a lone plate 2 lies next to both ends and proves neither, while with five it can only
  // be the neighbour of plate 1.
  if (tc.wantKey == 0) {
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), tc.wantText);
    EXPECT_EQ(c.NextPlateKey(), 0);
    EXPECT_EQ(c.Plate(), 0);
    return;
  }
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(c.NextPlateKey(), tc.wantKey);
  EXPECT_EQ(c.Plate(), tc.wantPlate);
  EXPECT_EQ(b.log.only("m_auswahl_gemessen"), tc.wantText);
}

// A lit plate of seven holes changes 9 samples around each hole: 63.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateStirred,
    ::testing::Values(
        StirCase{"FivePlatesLowEnd", 5, 1, 2, 'S', 2,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 1, 'S' führt zu grösseren Plattennummern, "
                 "Auswahl steht jetzt auf 2"},
        StirCase{"FivePlatesHighEnd", 5, 5, 4, 'W', 4,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 5, 'W' führt zu grösseren Plattennummern, "
                 "Auswahl steht jetzt auf 4"},
        StirCase{"FivePlatesOnlyTwo", 5, 0, 2, 'S', 2,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 1, 'S' führt zu grösseren Plattennummern, "
                 "Auswahl steht jetzt auf 2"},
        StirCase{"ThreePlatesLowEnd", 3, 1, 2, 'S', 2,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 1, 'S' führt zu grösseren Plattennummern, "
                 "Auswahl steht jetzt auf 2"},
        StirCase{"ThreePlatesHighEnd", 3, 3, 2, 'W', 2,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 3, 'W' führt zu grösseren Plattennummern, "
                 "Auswahl steht jetzt auf 2"},
        StirCase{"TwelvePlatesHighEnd", 12, 12, 11, 'W', 11,
                 "m_auswahl_gemessen|Auswahl gemessen: W läuft gegen Platte 12, 'W' führt zu grösseren "
                 "Plattennummern, Auswahl steht jetzt auf 11"},
        StirCase{"ThreePlatesOnlyTwo", 3, 0, 2, 0, 0,
                 "nach dem Anschlag haben sich die Platten [2] gerührt; das liegt an keinem der beiden Enden ([0 63 0])"},
        StirCase{"FivePlatesMiddle", 5, 3, 4, 0, 0,
                 "nach dem Anschlag haben sich die Platten [3 4] gerührt; das liegt an keinem der beiden Enden "
                 "([0 0 63 63 0])"},
        StirCase{"NothingStirred", 5, 3, 3, 0, 0,
                 "nach 5 mal W und einem S hat sich an keiner Platte etwas gerührt ([0 0 0 0 0]); die Auswahltasten "
                 "kommen im Spiel nicht an (Spiel im Vordergrund? sonst -scancodes)"}),
    [](const auto& info) { return info.param.name; });

// Plate 5 goes dark and plate 4 lights up, so both change by 63 samples and both are named as
// stirred. The counts are listed by plate, starting with plate 1.
TEST(Calibrate, LogsCountsAndStirredPlates) {
  Bench b;
  Cursor c = b.cursor(5);
  b.script.add(shot(same(5), 5));
  b.script.add(shot(same(5), 4));
  ASSERT_TRUE(c.Calibrate(shot(same(5), 0)).status);
  EXPECT_EQ(b.log.only("m_auswahlmessung"),
            "m_auswahlmessung|Auswahlmessung: geänderte Bildpunkte je Platte [0 0 0 63 63], gerührt haben [4 5]");
}

// ---- Calibrate where the picture shows the selected plate ----

struct HighlightCase {
  std::string name;
  int lit;                  // the plate shown selected before
  // One scripted reading for each key the cursor presses before it knows the direction, so the
  // length of this list must match the keys expected.
  std::vector<int> litAfter;  // after each selection key read
  std::string keys;         // the keys pressed
  std::uint8_t wantKey;
  int wantPlate;
};
void PrintTo(const HighlightCase& c, std::ostream* os) { *os << c.name; }

class CalibrateHighlight : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(CalibrateHighlight, OneOrTwoSelectionKeysTellTheDirection) {
  const HighlightCase& c = GetParam();
  Bench b;
  Cursor cursor = b.cursor(5);
  // Tells the cursor that the picture shows the selected plate, which lets it read the direction
  // off one step instead of driving to the end stop.
  cursor.SetSeesSelection(true);
  for (int lit : c.litAfter) b.script.add(shot(same(5), lit));
  Reading r = cursor.Calibrate(shot(same(5), c.lit));
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(b.keys.text(), c.keys);
  EXPECT_EQ(cursor.NextPlateKey(), c.wantKey);
  EXPECT_EQ(cursor.Plate(), c.wantPlate);
  EXPECT_TRUE(cursor.Confirmed()) << "the last reading shows the selection where the cursor believes it";
  EXPECT_EQ(b.log.count("m_auswahl_gemessen"), 1);
  EXPECT_EQ(b.log.count("m_auswahlmessung"), 0) << "no end-stop measurement";
}

// From plate 3 a W that shows 4 leads upward, and one that shows 2 leads downward, so S is the key
// for higher plates. On an outer plate W may change nothing; then S is tried. From 5, an S that
// shows 4 means S leads down and W up.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateHighlight,
    ::testing::Values(HighlightCase{"middle, W leads up", 3, {4}, "W", 'W', 4},
                      HighlightCase{"middle, W leads down", 3, {2}, "W", 'S', 2},
                      HighlightCase{"bottom, W leads up", 1, {2}, "W", 'W', 2},
                      HighlightCase{"bottom, W against it, then S", 1, {1, 2}, "WS", 'S', 2},
                      HighlightCase{"top, W against it, then S", 5, {5, 4}, "WS", 'W', 4}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the spaces and
      // commas of the readable names are replaced. The cast keeps isalnum defined for characters
      // above 127.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Plate 3 has a neighbour on both sides, so a selection that stays there means the key was lost
// and not that an end was reached. Trying S would prove no more, so the longer measurement takes
// over.
TEST(Calibrate, AHighlightThatTellsNothingFallsBackToTheEndStops) {
  // The W in the middle does not arrive: the end stops measure the direction as designed.
  Bench b;
  Cursor c = b.cursor(5);
  c.SetSeesSelection(true);
  b.script.add(shot(same(5), 3));  // after the lost W
  b.script.add(shot(same(5), 5));  // at the end stop
  b.script.add(shot(same(5), 4));  // after S
  Reading r = c.Calibrate(shot(same(5), 3));
  ASSERT_TRUE(r.status) << r.status.error().message();
  // One W for the quick attempt, five for the run to the end stop and one S to step away from it.
  EXPECT_EQ(b.keys.text(), "WWWWWWS");
  EXPECT_EQ(c.NextPlateKey(), 'W');
  EXPECT_EQ(c.Plate(), 4);
  EXPECT_EQ(b.log.count("m_auswahlmessung"), 1);
}

TEST(Calibrate, KnownDirectionWithTheSelectionInSightPressesNothing) {
  Bench b;
  Cursor c = b.calibrated(5, /*wUp=*/true, same(5));
  c.SetSeesSelection(true);
  // The cursor believes it is on plate 4 while the picture shows 2. The picture wins, and with the
  // direction already known no key is needed.
  Reading r = c.Calibrate(shot(same(5), 2, 7));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(idOf(r.snapshot), 7);
  EXPECT_EQ(b.keys.text(), "");
  EXPECT_EQ(c.Plate(), 2);
  EXPECT_TRUE(c.Confirmed());
}

TEST(Calibrate, KnownDirectionOnlyRunsHome) {
  Bench b;
  Cursor c = b.calibrated(5, /*wUp=*/true, same(5));
  ASSERT_EQ(c.Plate(), 4);
  Reading r = c.Calibrate(shot(same(5), 4, 7));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(idOf(r.snapshot), 7) << "the before snapshot comes back unchanged";
  EXPECT_EQ(b.script.reads, 0);
  // W leads upward here, so home is reached with S. Five presses are sent although three would do
  // from plate 4, because the believed plate might be wrong.
  EXPECT_EQ(b.keys.text(), "SSSSS");
  EXPECT_EQ(c.Plate(), 1);
  EXPECT_EQ(c.NextPlateKey(), 'W');
  ASSERT_EQ(b.log.lines.size(), 1u);
  EXPECT_EQ(b.log.lines[0].text,
            "m_auswahl_anschlag_kurz|Die Auswahl wird an den Anschlag gefahren; die Richtung ist bekannt");
}

TEST(Calibrate, KnownDirectionHomeFailureIsGivenBack) {
  Bench b;
  Cursor c = b.calibrated(5, /*wUp=*/false, same(5));
  // failAt counts from zero, so two presses get through and the third fails. The plate is set only
  // once the whole run home has succeeded.
  b.keys.failAt = 2;
  Reading r = c.Calibrate(shot(same(5), 2, 7));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "Taste kam nicht an");
  EXPECT_EQ(idOf(r.snapshot), 7);
  EXPECT_EQ(c.Plate(), 2) << "a failed Home leaves the plate as it was";
}

// Failures along the way, and which snapshot comes back with them.
TEST(Calibrate, PressFailureEndsAtOnceWithBefore) {
  Bench b;
  Cursor c = b.cursor(5);
  b.keys.failAt = 2;
  Reading r = c.Calibrate(shot(same(5), 0, 9));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "Taste kam nicht an");
  // The failed key itself is not recorded, so failAt 2 leaves two W. The measurement stops there
  // without a reading and returns the snapshot it was given.
  EXPECT_EQ(b.keys.text(), "WW");
  EXPECT_EQ(b.script.reads, 0);
  EXPECT_EQ(idOf(r.snapshot), 9);
}

TEST(Calibrate, ReadFailureAtEndStop) {
  Bench b;
  Cursor c = b.cursor(5);
  b.script.addError("Bild kaputt");
  Reading r = c.Calibrate(shot(same(5), 0, 9));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "nach dem Anfahren des Anschlags ablesen: Bild kaputt");
  // No newer reading exists yet, so the caller gets its own snapshot back together with the error.
  EXPECT_EQ(idOf(r.snapshot), 9);
  EXPECT_EQ(b.keys.text(), "WWWWW");
}

TEST(Calibrate, ReadFailureAfterS) {
  Bench b;
  Cursor c = b.cursor(5);
  b.script.add(shot(same(5), 1, 1));
  b.script.addError("Bild kaputt");
  Reading r = c.Calibrate(shot(same(5), 0, 9));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "nach 'S' ablesen: Bild kaputt");
  EXPECT_EQ(idOf(r.snapshot), 1) << "the reading at the end stop is the latest one";
  // One reading alone does not give the direction, so the cursor still counts as unmeasured.
  EXPECT_EQ(c.NextPlateKey(), 0);
}

TEST(Calibrate, SelectionKeyThatMovesAPinFails) {
  {
    Bench b;
    Cursor c = b.cursor(5);
    // Plate 3 moved from 3 to 4 during the run to the end stop. The check comes before S is
    // pressed, so the keys end after the fifth W.
    b.script.add(shot({3, 3, 4, 3, 3}, 1, 1));
    Reading r = c.Calibrate(shot(same(5), 0, 9));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(),
              "W hat die Platten [3] bewegt; die Auswahltasten sollten nichts bewegen");
    EXPECT_EQ(idOf(r.snapshot), 1);
    EXPECT_EQ(b.keys.text(), "WWWWW");
  }
  {
    Bench b;
    Cursor c = b.cursor(5);
    b.script.add(shot(same(5), 1, 1));
    // This reading is compared with the one at the end stop, so the message blames S alone. Plate
    // 2 went from 3 to 2 and plate 5 from 3 to 4, and movement in either direction counts.
    b.script.add(shot({3, 2, 3, 3, 4}, 2, 2));
    Reading r = c.Calibrate(shot(same(5), 0, 9));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(),
              "S hat die Platten [2 5] bewegt; die Auswahltasten sollten nichts bewegen");
    EXPECT_EQ(idOf(r.snapshot), 2);
    EXPECT_EQ(c.NextPlateKey(), 0);
  }
}

TEST(Calibrate, ComparisonThatCannotBeMadeLetsTheCheckPass) {
  Bench b;
  Cursor c = b.cursor(5);
  // Plate 3 caught half-way between two holes at the end stop, read one hole further on.
  Shape caught;
  // Half a hole off, plate 3 cannot be matched to a position. The assertion below makes sure that
  // Delta really refuses this pair, since otherwise the test would prove nothing.
  caught.offset = {0, 0, 0.5, 0, 0};
  b.script.add(shot({3, 3, 4, 3, 3}, 1, 1, caught));
  b.script.add(shot({3, 3, 4, 3, 3}, 2, 2, caught));
  ASSERT_FALSE(vision::Delta(testing::makeLock(same(5)), testing::makeLock({3, 3, 4, 3, 3}, 0, caught)));
  Reading r = c.Calibrate(shot(same(5), 0, 9));
  ASSERT_TRUE(r.status) << r.status.error().message();
  // Both readings have the same caught plate and differ only in the lit one, 1 and then 2, so the
  // direction can still be measured.
  EXPECT_EQ(c.NextPlateKey(), 'S');
}

TEST(Calibrate, FrameComparisonFailureIsGivenBackWithTheLatestReading) {
  Bench b;
  Cursor c = b.cursor(5);
  // The check for moved plates cannot compare this reading and lets it pass. The comparison of the
  // two frames comes next, cannot do without plates, and ends the measurement.
  Snapshot empty;  // a reading without plates: nothing to compare against
  empty.Frame = Image(Rect{{0, 0}, {10, 10}});
  b.script.add(empty);
  b.script.add(shot(same(5), 2, 2));
  Reading r = c.Calibrate(shot(same(5), 0, 9));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "kein Schloss zum Vergleichen");
  EXPECT_EQ(idOf(r.snapshot), 2);
}

TEST(Cursor, NoLoggerWritesNothingAndWorks) {
  Bench b;
  // The null logger must be accepted both before and during a measurement. Key and plate start at
  // 0, which stands for not yet measured.
  Cursor c = NewCursor(5, b.keys.presser(), b.script.reader(), 0ms, nullptr, b.clock);
  EXPECT_EQ(c.Plate(), 0);
  EXPECT_EQ(c.NextPlateKey(), 0);
  b.script.add(shot(same(5), 1));
  b.script.add(shot(same(5), 2));
  EXPECT_TRUE(c.Calibrate(shot(same(5), 0)).status);
  EXPECT_EQ(c.Plate(), 2);
}

// ---- Before the direction is measured ----

TEST(Cursor, RefusesToMoveBeforeCalibrate) {
  Bench b;
  Cursor c = b.cursor(5);
  // Home, MoveTo and MoveToBlind share this refusal and check it before any key goes out.
  // Otherwise they would have to guess whether W or S leads upward.
  const std::string want = "die Auswahl ist nicht gemessen; Calibrate fehlt";
  auto home = c.Home();
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().message(), want);
  Reading moved = c.MoveTo(3, shot(same(5), 0, 4));
  ASSERT_FALSE(moved.status);
  EXPECT_EQ(moved.status.error().message(), want);
  EXPECT_EQ(idOf(moved.snapshot), 4);
  auto blind = c.MoveToBlind(3);
  ASSERT_FALSE(blind);
  EXPECT_EQ(blind.error().message(), want);
  EXPECT_TRUE(b.keys.pressed.empty());
  EXPECT_EQ(b.script.reads, 0);
}

TEST(Cursor, PlatesOutsideTheLockDoNotExist) {
  Bench b;
  Cursor c = b.calibrated(5, false, same(5));
  // Plates are numbered from 1, so 0 and 6 are the nearest numbers outside a lock of five. The
  // refusal leaves the believed plate at 2.
  for (int target : {0, -1, 6}) {
    Reading r = c.MoveTo(target, shot(same(5), 2, 4));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), format("Platte %d gibt es nicht", target));
    EXPECT_EQ(idOf(r.snapshot), 4);
    auto blind = c.MoveToBlind(target);
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error().message(), format("Platte %d gibt es nicht", target));
  }
  EXPECT_TRUE(b.keys.pressed.empty());
  EXPECT_EQ(c.Plate(), 2);
}

// ---- MoveTo ----

TEST(MoveTo, SamePlatePressesAndReadsNothing) {
  Bench b;
  Cursor c = b.calibrated(5, false, same(5));
  // The target is already the believed plate, so the given reading comes back and not even a pause
  // is spent.
  Reading r = c.MoveTo(2, shot(same(5), 2, 4));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(idOf(r.snapshot), 4);
  EXPECT_TRUE(b.keys.pressed.empty());
  EXPECT_EQ(b.script.reads, 0);
  EXPECT_EQ(b.spent(), 0ms);
}

struct MoveCase {
  std::string name;
  // True when W leads to higher plate numbers. The calibrated cursor then starts on plate 4,
  // otherwise on plate 2.
  bool wUp;
  int target;
  int litBefore;  // what the current reading shows lit
  int litAfter;
  std::string wantKeys;
  // True when the first look contradicts the believed plate, so that the cursor drives to the end
  // stop and counts again from plate 1.
  bool rehomed;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveToCases : public ::testing::TestWithParam<MoveCase> {};

// The cursor starts on plate 2 (S leads upward) or plate 4 (W leads upward) of five.
TEST_P(MoveToCases, ConfirmsOrRehomes) {
  const MoveCase& tc = GetParam();
  Bench b;
  Cursor c = b.calibrated(5, tc.wUp, same(5));
  const int from = c.Plate();
  // Id 20 is the look after the direct move, and 21 the one after setting the selection anew. The
  // id returned shows which way the cursor took.
  b.script.add(shot(same(5), tc.litAfter, 20));
  if (tc.rehomed) b.script.add(shot(same(5), tc.target, 21));
  Reading r = c.MoveTo(tc.target, shot(same(5), tc.litBefore, 4));
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(c.Plate(), tc.target);
  EXPECT_EQ(b.keys.text(), tc.wantKeys);
  // Each scripted reading has to be used up, which shows that the cursor looked as often as
  // expected and no less.
  EXPECT_TRUE(b.script.items.empty());
  if (tc.rehomed) {
    EXPECT_EQ(idOf(r.snapshot), 21);
    ASSERT_EQ(b.log.count("m_auswahl_anschlag"), 1);
    EXPECT_EQ(b.log.lines[0].format,
              "m_auswahl_anschlag|Die Auswahl steht nicht auf %d (gerührt: %v, %v); sie wird am Anschlag neu gesetzt");
    EXPECT_NE(b.log.lines[0].text.find(format("steht nicht auf %d", from)), std::string::npos) << b.log.lines[0].text;
  } else {
    EXPECT_EQ(idOf(r.snapshot), 20);
    EXPECT_TRUE(b.log.lines.empty());
  }
}

// A move from 2 to 5 counts as confirmed if plate 5 stirred and nothing but plate 2 stirred with
// it. [3 5] means the start was wrong, and [2 4] that a key was lost. Both lead home with five W,
// and then four S go from 1 to 5. In the last case W leads upward, so home is S five times and
// plate 2 is one W away.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveToCases,
    ::testing::Values(MoveCase{"TwoToFiveBothStirred", false, 5, 2, 5, "SSS", false},
                      MoveCase{"TwoToFiveOnlyTargetStirred", false, 5, 0, 5, "SSS", false},
                      // The selection really stood on 3: home with W five times, then S four times.
                      MoveCase{"TwoToFiveWrongStart", false, 5, 3, 5, "SSS" "WWWWW" "SSSS", true},
                      MoveCase{"TwoToFiveLandedShort", false, 5, 2, 4, "SSS" "WWWWW" "SSSS", true},
                      MoveCase{"NothingStirred", false, 5, 2, 2, "SSS" "WWWWW" "SSSS", true},
                      MoveCase{"FourDownToOne", true, 1, 4, 1, "SSS", false},
                      MoveCase{"FourUpToFive", true, 5, 4, 5, "W", false},
                      MoveCase{"FourToTwoRehomed", true, 2, 4, 3, "SS" "SSSSS" "W", true}),
    [](const auto& info) { return info.param.name; });

TEST(MoveTo, RehomeLineNamesOldPlateStirredAndCounts) {
  Bench b;
  Cursor c = b.calibrated(5, false, same(5));
  // Against plate 3 lit before, this first look shows 3 and 5 changed. Plate 3 is neither the
  // start nor the target, which triggers the new start; the second reading belongs to the look
  // after it.
  b.script.add(shot(same(5), 5));
  b.script.add(shot(same(5), 5));
  ASSERT_TRUE(c.MoveTo(5, shot(same(5), 3)).status);
  EXPECT_EQ(b.log.only("m_auswahl_anschlag"),
            "m_auswahl_anschlag|Die Auswahl steht nicht auf 2 (gerührt: [3 5], [0 0 63 0 63]); sie wird am Anschlag "
            "neu gesetzt");
}

TEST(MoveTo, Failures) {
  {  // a key that fails: the current reading comes back, the plate is unchanged
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    // The second of three presses fails. One S has already gone out, yet the plate stays at 2,
    // because it changes only after a confirmed move.
    b.keys.failAt = 1;
    Reading r = c.MoveTo(5, shot(same(5), 2, 4));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "Taste kam nicht an");
    EXPECT_EQ(idOf(r.snapshot), 4);
    EXPECT_EQ(c.Plate(), 2);
    EXPECT_EQ(b.script.reads, 0);
  }
  {  // the reading fails
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    b.script.addError("Bild kaputt");
    Reading r = c.MoveTo(5, shot(same(5), 2, 4));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "nach 3 mal 'S' ablesen: Bild kaputt");
    // The added text says how far the move had come, while the original error stays reachable as
    // the cause.
    EXPECT_EQ(r.status.error().cause()->message(), "Bild kaputt");
    EXPECT_EQ(idOf(r.snapshot), 4);
    EXPECT_EQ(c.Plate(), 2);
  }
  {  // the frames cannot be compared: the new reading comes back with the error
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    Snapshot far = shot(same(5), 5, 20);
    // This frame covers an area far away from the lock, so its pixels cannot be compared with the
    // earlier ones. The reading itself succeeded and is handed back as the latest.
    far.Frame = Image(Rect{{1000, 1000}, {1010, 1010}});
    b.script.add(far);
    Reading r = c.MoveTo(5, shot(same(5), 2, 4));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "Schlossbereich liegt ausserhalb der Aufnahme");
    EXPECT_EQ(idOf(r.snapshot), 20);
    EXPECT_EQ(c.Plate(), 2);
  }
}

TEST(HomeAndMoveTo, ReadFailureAndPressFailure) {
  {
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    b.script.addError("Bild kaputt");
    // This way receives no earlier reading. A failure before the final look can therefore return
    // only an empty snapshot, as the second block shows.
    Reading r = c.homeAndMoveTo(4);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "nach dem Neusetzen der Auswahl ablesen: Bild kaputt");
    EXPECT_EQ(b.keys.text(), "WWWWWSSS");
    EXPECT_EQ(c.Plate(), 4) << "the plate is set before the reading";
  }
  {
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    // Five presses home and one towards the target have index 0 to 5, so the seventh is the one
    // that fails.
    b.keys.failAt = 6;  // the second press towards the target
    Reading r = c.homeAndMoveTo(4);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "Taste kam nicht an");
    EXPECT_TRUE(r.snapshot.Lock.Plates.empty());
    EXPECT_EQ(c.Plate(), 1) << "Home succeeded, the way up did not";
    EXPECT_EQ(b.script.reads, 0);
  }
  {
    Bench b;
    Cursor c = b.calibrated(5, false, same(5));
    // The very first press towards home fails, so the old plate 2 remains.
    b.keys.failAt = 0;
    Reading r = c.homeAndMoveTo(4);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(c.Plate(), 2);
  }
}

TEST(MoveToBlind, PressesWithoutLooking) {
  Bench b;
  Cursor c = b.calibrated(5, true, same(5));  // W upward, plate 4
  // From plate 4 to 1 takes three steps with S, as W leads upward. Without a look there is no
  // confirmation: the cursor takes the target as reached once all keys have gone out.
  ASSERT_TRUE(c.MoveToBlind(1));
  EXPECT_EQ(b.keys.text(), "SSS");
  EXPECT_EQ(c.Plate(), 1);
  ASSERT_TRUE(c.MoveToBlind(1));
  EXPECT_EQ(b.keys.text(), "SSS") << "no key when already there";
  ASSERT_TRUE(c.MoveToBlind(3));
  EXPECT_EQ(b.keys.text(), "SSSWW");
  EXPECT_EQ(c.Plate(), 3);
  EXPECT_EQ(b.script.reads, 0);

  b.keys.clear();
  // The first of two W goes out and the second fails. The believed plate stays at 3 although the
  // game may have moved on by one, so a caller should not trust it after an error.
  b.keys.failAt = 1;
  auto st = c.MoveToBlind(5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Taste kam nicht an");
  EXPECT_EQ(b.keys.text(), "W");
  EXPECT_EQ(c.Plate(), 3) << "a failed press leaves the plate as it was";
}

TEST(Home, PressesTowardsPlateOneAndStopsAtAFailure) {
  Bench b;
  Cursor c = b.calibrated(5, false, same(5));
  ASSERT_TRUE(c.Home());
  // From plate 2 one W would do, but the full five are sent, so home is reached even when the
  // believed plate is wrong.
  EXPECT_EQ(b.keys.text(), "WWWWW");
  EXPECT_EQ(c.Plate(), 1);

  // The same bench with the direction turned round, so home is now S. Three presses go out before
  // the failure, and the plate remains 4.
  Cursor d = b.calibrated(5, true, same(5));
  b.keys.failAt = 3;
  auto st = d.Home();
  ASSERT_FALSE(st);
  EXPECT_EQ(b.keys.text(), "SSS");
  EXPECT_EQ(d.Plate(), 4);
}

// ---- Pauses ----

TEST(Press, PauseAfterEachKey) {
  Bench b;
  // 120 ms is the pause after move keys. The 300 ms set next apply to the selection keys W and S
  // alone.
  Cursor c = b.cursor(5, 120ms);
  c.SetSwitchDelay(300ms);
  ASSERT_TRUE(c.Press('W'));
  EXPECT_EQ(b.clock.elapsed(), 300ms);
  ASSERT_TRUE(c.Press('A'));
  EXPECT_EQ(b.clock.elapsed(), 420ms);
  ASSERT_TRUE(c.Press('S'));
  EXPECT_EQ(b.clock.elapsed(), 720ms);
  ASSERT_TRUE(c.Press('D'));
  ASSERT_TRUE(c.Press('R'));
  // D and R add 120 ms each, 720 + 240 = 960, so the reset key waits as long as a move key.
  EXPECT_EQ(b.clock.elapsed(), 960ms);
  // The times are taken when a key goes out, before its pause. The last one is therefore 840 ms
  // and not 960 ms.
  EXPECT_EQ(b.keys.at, (std::vector<Duration>{0ms, 300ms, 420ms, 720ms, 840ms}));
}

TEST(Press, AWatchEndsTheWaitWhenTheGameIsAtRestAndMeasuresItsPace) {
  Bench b;
  Cursor c = b.cursor(5, 350ms);
  c.SetSwitchDelay(300ms);
  std::vector<std::string> events;
  // What the watch reports for each key in turn. An empty value means that the game did not come
  // to rest within the time allowed, and the whole limit passes.
  std::deque<std::optional<Duration>> took = {10ms, 160ms, std::nullopt, 300ms, 200ms};
  KeyWatch watch;
  watch.Before = [&](std::uint8_t) { events.push_back(format("before %d", static_cast<int>(b.keys.pressed.size()))); };
  watch.After = [&](Duration atMost) -> std::optional<Duration> {
    events.push_back(format("after %s", atMost));
    const std::optional<Duration> t = took.front();
    took.pop_front();
    b.clock.advance(t ? std::min(*t, atMost) : atMost);
    return t;
  };
  c.SetWatch(watch);
  const Context ctx = Context::background(b.clock);
  struct Step {
    char key;
    Duration elapsed;  // after the key and the settle wait
  };
  const Duration settle = 500ms;
  // W takes 10 ms. The first A adds 160, giving 170, and its settle wait costs nothing because
  // rest was seen. The second A sees no rest: 350 plus the full 500 give 1020. R adds 300 and D
  // adds 200, giving 1520.
  for (const Step step : {Step{'W', 10ms}, Step{'A', 170ms}, Step{'A', 1020ms}, Step{'R', 1320ms}, Step{'D', 1520ms}}) {
    ASSERT_TRUE(c.Press(static_cast<std::uint8_t>(step.key)));
    if (step.key != 'W') {
      ASSERT_TRUE(c.Settle(ctx, settle));
    }
    EXPECT_EQ(b.clock.elapsed(), step.elapsed) << step.key;
  }
  EXPECT_EQ(events, (std::vector<std::string>{"before 0", "after 300ms", "before 1", "after 350ms", "before 2",
                                              "after 350ms", "before 3", "after 350ms", "before 4", "after 350ms"}));
  EXPECT_EQ(c.SelectPace(), 10ms);
  // The move keys took 160 and 200 ms. The A without a result gives no measurement, and the 300 ms
  // of R are left out, so 200 is the slowest.
  EXPECT_EQ(c.MovePace(), 200ms) << "the slowest move key; the reset does not count";
  ctx.cancel();
  EXPECT_EQ(c.Settle(ctx, settle).error().message(), errCanceled.message()) << "a settled key still ends with the run";
}

TEST(Press, SwitchDelayZeroOrLessUsesDelay) {
  // Without a usable pause of their own the selection keys take that of the move keys, so W and S
  // together cost 2 times 120 ms.
  for (Duration sd : {Duration(0ms), Duration(-5ms)}) {
    Bench b;
    Cursor c = b.cursor(5, 120ms);
    c.SetSwitchDelay(sd);
    ASSERT_TRUE(c.Press('W'));
    ASSERT_TRUE(c.Press('S'));
    EXPECT_EQ(b.clock.elapsed(), 240ms);
  }
}

TEST(Press, SetDelayKeepsTheOldValueForZeroOrLess) {
  Bench b;
  Cursor c = b.cursor(5, 120ms);
  // A pause of zero or less is ignored and not taken as no pause. A cursor without pauses has to
  // be created that way.
  c.SetDelay(0ms);
  EXPECT_EQ(c.Delay(), 120ms);
  c.SetDelay(-1ms);
  EXPECT_EQ(c.Delay(), 120ms);
  c.SetDelay(50ms);
  EXPECT_EQ(c.Delay(), 50ms);
  ASSERT_TRUE(c.Press('A'));
  EXPECT_EQ(b.clock.elapsed(), 50ms);
}

TEST(Press, FailureGivesTheErrorWithoutPause) {
  Bench b;
  Cursor c = b.cursor(5, 120ms);
  // The very first key fails. Waiting for the game to react would be pointless then, so no time
  // may pass.
  b.keys.failAt = 0;
  auto st = c.Press('A');
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Taste kam nicht an");
  EXPECT_EQ(b.clock.elapsed(), 0ms);
}

TEST(Press, ZeroDelayDoesNotPause) {
  Bench b;
  Cursor c = b.cursor(5, 0ms);
  ASSERT_TRUE(c.Press('W'));
  ASSERT_TRUE(c.Press('A'));
  EXPECT_EQ(b.clock.elapsed(), 0ms);
}

TEST(Press, PauseIsNotCutShortByCancellation) {
  // The cursor's pauses are plain sleeps: they do not look at any context.
  Bench b;
  Cursor c = b.cursor(5, 120ms);
  // The run is cancelled before the key, and the key still goes out and its pause runs in full.
  // Ending early is left to Settle, which is given the context.
  b.ctx.cancel();
  ASSERT_TRUE(c.Press('A'));
  EXPECT_EQ(b.clock.elapsed(), 120ms);
}

TEST(PressAndRead, PressFailureAndReadFailure) {
  {
    Bench b;
    Cursor c = b.cursor(5);
    b.keys.failAt = 0;
    // Without a key there is no point in reading: the snapshot stays empty and the reader is not
    // called. A failed reading below names the key that came before it.
    Reading r = c.pressAndRead('S');
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "Taste kam nicht an");
    EXPECT_TRUE(r.snapshot.Lock.Plates.empty());
    EXPECT_EQ(b.script.reads, 0);
  }
  {
    Bench b;
    Cursor c = b.cursor(5);
    b.script.addError("Bild kaputt");
    Reading r = c.pressAndRead('W');
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "nach 'W' ablesen: Bild kaputt");
  }
  {
    Bench b;
    Cursor c = b.cursor(5);
    b.script.add(shot(same(5), 1, 3));
    Reading r = c.pressAndRead('W');
    ASSERT_TRUE(r.status);
    EXPECT_EQ(idOf(r.snapshot), 3);
  }
}

// ---- Keys ----

TEST(Keys, SelectionAndMoveKeys) {
  EXPECT_EQ(otherSelectKey('W'), 'S');
  EXPECT_EQ(otherSelectKey('S'), 'W');
  // Anything but W gives W, including 0, so an unmeasured direction leads to a valid key as well.
  EXPECT_EQ(otherSelectKey(0), 'W');
  EXPECT_EQ(otherSelectKey('A'), 'W');
  // The key passed in is the one that leads to higher plates, and the result is the plate W runs
  // against: 1 if S leads upward, otherwise the highest.
  EXPECT_EQ(endPlate('S', 7), 1);
  EXPECT_EQ(endPlate('W', 7), 7);
  EXPECT_EQ(endPlate(0, 7), 7);
  EXPECT_EQ(KeyFor(1), 'A');
  EXPECT_EQ(KeyFor(-1), 'D');
  // A move goes one hole at a time, so only 1 and -1 have a key. All other steps tested give 0,
  // which means no key.
  EXPECT_EQ(KeyFor(0), 0);
  EXPECT_EQ(KeyFor(2), 0);
  EXPECT_EQ(keyForward, 65);
  EXPECT_EQ(keyBackward, 68);
  EXPECT_EQ(keyW, 87);
  EXPECT_EQ(keyS, 83);
}

TEST(AssertNothingMoved, NamesEveryMovedPlate) {
  // The lit plate differs between the two readings and the positions do not. Only positions count
  // here, since moving the light is just what a selection key does.
  EXPECT_TRUE(assertNothingMoved(shot({2, 3, 4}, 1), shot({2, 3, 4}, 2), "W"));
  // Plate 1 goes from 2 to 1 and plate 3 from 4 to 5, so both directions count as movement and
  // both plates are named.
  auto st = assertNothingMoved(shot({2, 3, 4}, 1), shot({1, 3, 5}, 1), "S");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "S hat die Platten [1 3] bewegt; die Auswahltasten sollten nichts bewegen");
  // Different plate counts cannot be compared: nothing is claimed.
  EXPECT_TRUE(assertNothingMoved(shot({2, 3, 4}, 1), shot({2, 3}, 1), "W"));
}

}  // namespace
}  // namespace tessaro::learning
