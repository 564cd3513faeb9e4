// Lock assembly on hand-drawn locks: one chain of pins to a seen lock, or the reason why not.

#include <gtest/gtest.h>

#include <cmath>

#include "synth_lock.hpp"
#include "vision/assembly.hpp"
#include "vision/pipeline.hpp"

namespace tessaro::vision {
namespace {

using synth::PinKind;
using synth::PlateSpec;

// The chain of the drawn pins as the pin search gives it (top first).
Chain chainOf(const synth::Drawn& d) {
  Chain c;
  for (const Point& p : d.pins) c.push_back({p, 421, 23, 23});
  sortPinsByRow(c);
  return c;
}

std::vector<PlateSpec> sevens(std::vector<int> positions) {
  std::vector<PlateSpec> out;
  for (int p : positions) out.push_back({7, p, p == 4 ? PinKind::Seated : PinKind::Brass});
  return out;
}

std::string messageOf(const Result<Lock>& r) { return r ? std::string("(a lock)") : r.error().message(); }

TEST(BuildLock, AnEvenLock) {
  const synth::Drawn d = synth::draw(sevens({3, 4, 1, 7, 2, 4}), 2);
  const Result<Lock> lock = buildLock(d.image, chainOf(d), Config{});
  ASSERT_TRUE(lock) << messageOf(lock);
  EXPECT_EQ(lock->Positions(), (std::vector<int>{3, 4, 1, 7, 2, 4}));
  EXPECT_EQ(lock->Slots, 7);
  EXPECT_EQ(lock->Active, 2);
  EXPECT_NEAR(lock->Scale, 1.0, 0.01);
  for (int i = 0; i < 6; ++i) {
    const Plate& p = lock->Plates[i];
    EXPECT_EQ(p.Index, i + 1);
    EXPECT_EQ(p.Pin, d.pins[i]);
    EXPECT_EQ(p.Slots.size(), 7u);
    EXPECT_EQ(p.Slots[p.Position - 1], p.Pin);
    EXPECT_EQ(p.Seated, p.Position == 4);
    EXPECT_EQ(p.Uncertain, 0);
    EXPECT_EQ(p.EndScoreLow, 0);
    EXPECT_EQ(p.Confidence, 0);
  }
  EXPECT_GT(lock->Plates[1].Tint, 40);  // the selected plate's strip is blue
  EXPECT_LT(lock->Plates[0].Tint, 0);
}

TEST(BuildLock, AnOverLongRowIsCut) {
  std::vector<PlateSpec> plates = sevens({2, 5, 3, 6, 1, 7});
  plates[2].holes = 9;  // lengths 7, 7, 9, 7, 7, 7
  const synth::Drawn d = synth::draw(plates);
  const Result<Lock> lock = buildLock(d.image, chainOf(d), Config{});
  ASSERT_TRUE(lock) << messageOf(lock);
  ASSERT_EQ(lock->Plates.size(), 6u);
  EXPECT_EQ(lock->Slots, 7);
  // A window of 7 that holds the pin; which of the three legal ones (hole 3 of 9 at place 3, 2
  // or 1) the frame cannot tell, and the straightest wins.
  const Plate& cut = lock->Plates[2];
  EXPECT_EQ(cut.Slots.size(), 7u);
  EXPECT_EQ(cut.Slots[cut.Position - 1], cut.Pin);
  EXPECT_LE(cut.Position, 3);
  std::vector<int> others = lock->Positions();
  others.erase(others.begin() + 2);
  EXPECT_EQ(others, (std::vector<int>{2, 5, 6, 1, 7}));
}

TEST(BuildLock, TheLongestRunOfFullRows) {
  std::vector<PlateSpec> plates = sevens({2, 5, 3, 6, 1, 7});
  plates[2].holes = 4;  // lengths 7, 7, 4, 7, 7, 7: rows 4 to 6
  plates[2].position = 2;
  const synth::Drawn d = synth::draw(plates);
  const Result<Lock> lock = buildLock(d.image, chainOf(d), Config{});
  ASSERT_TRUE(lock) << messageOf(lock);
  EXPECT_EQ(lock->Positions(), (std::vector<int>{6, 1, 7}));
  EXPECT_EQ(lock->Plates[0].Pin, d.pins[3]);
  EXPECT_EQ(lock->Plates[0].Index, 1);
}

TEST(BuildLock, Failures) {
  struct Case {
    const char* name;
    std::vector<PlateSpec> plates;
    Config cfg;
    std::string want;
  };
  std::vector<PlateSpec> shortRows{{4, 2}, {4, 3}, {3, 1}};
  std::vector<PlateSpec> seatedOff = sevens({1, 3, 5, 6});
  seatedOff[1] = {7, 2, PinKind::Seated};
  std::vector<PlateSpec> nines{{9, 2}, {9, 3}, {9, 7}};
  std::vector<PlateSpec> threeOnly = sevens({1, 2, 3, 5, 6});
  threeOnly[1].holes = threeOnly[3].holes = 3;
  threeOnly[3].position = 2;
  Config slots7;
  slots7.Slots = 7;
  Config plates4;
  plates4.Plates = 4;
  const Case cases[] = {
      {"rows 4, 4, 3", shortRows, {}, "keine brauchbare Lochreihe gefunden (Längen [4 4 3])"},
      {"sprung out in hole 2", seatedOff, {},
       "Platte 2: der Stift ist herausgesprungen, steht also in der Mitte auf 4, gezählt wurde aber 2"},
      {"9 holes against 7 configured", nines, slots7, "9 Bohrungen je Platte gemessen, in der Konfiguration stehen 7"},
      {"no three full rows in a row", threeOnly, {}, "nur 1 Platten mit je 7 Bohrungen in der Kette (Längen [7 3 7 3 7])"},
      {"plate count", sevens({1, 2, 3, 5, 6}), plates4, "5 Platten mit je 7 Bohrungen gelesen, erwartet werden 4"},
  };
  for (const Case& c : cases) {
    const synth::Drawn d = synth::draw(c.plates);
    const Result<Lock> lock = buildLock(d.image, chainOf(d), c.cfg);
    EXPECT_EQ(messageOf(lock), c.want) << c.name;
  }
  const synth::Drawn d = synth::draw(sevens({1, 2, 3}));
  EXPECT_EQ(messageOf(buildLock(d.image, Chain{{d.pins[0], 421, 23, 23}}, Config{})), "Plattenabstand nicht messbar");
  EXPECT_EQ(messageOf(buildLock(d.image, Chain{}, Config{})), "Plattenabstand nicht messbar");
}

TEST(BuildLock, GivenStepMeasuredStepAndNonsense) {
  // Rows turned 16 degrees and a tenth shorter: the default step finds no row, the measured one does.
  const double a = std::atan2(0.477, 0.879) + 16 * std::numbers::pi / 180;
  const Vec2 turned = Vec2{std::cos(a), std::sin(a)} * (0.9 * 0.686 * 69.4);
  const synth::Drawn d = synth::draw(sevens({2, 6, 3, 1}), 0, Rect{{0, 0}, {900, 900}}, {450, 700}, 1.0, turned);
  const Result<Lock> measured = buildLock(d.image, chainOf(d), Config{});
  ASSERT_TRUE(measured) << messageOf(measured);
  EXPECT_EQ(measured->Positions(), (std::vector<int>{2, 6, 3, 1}));
  EXPECT_LT(length(measured->Step - turned), 2.0);
  const Result<Lock> plain = buildWithStep(d.image, chainOf(d), Config{}, slotDirection * (slotStepFactor * 69.4));
  EXPECT_FALSE(plain);
  // The same step given by the configuration is used as it is (then refined from the rows).
  Config given;
  given.Step = turned;
  const Result<Lock> withGiven = buildLock(d.image, chainOf(d), given);
  ASSERT_TRUE(withGiven) << messageOf(withGiven);
  EXPECT_EQ(withGiven->Positions(), measured->Positions());
  // A step that is not a number reads no row, and nothing overflows.
  Config nan;
  nan.Step = {std::nan(""), 0};
  EXPECT_EQ(messageOf(buildLock(d.image, chainOf(d), nan)), "keine brauchbare Lochreihe gefunden (Längen [1 1 1 1])");
}

// A lock of five brass pins whose sixth plate (the top one) has a pin the pin search cannot
// see; the search region holds only the five, so the chain cannot be lengthened and the plate
// must be found beside it.
struct Beside {
  synth::Drawn d;
  Config cfg;
};
Beside besideChain(PlateSpec top, int expected) {
  std::vector<PlateSpec> plates = sevens({2, 5, 3, 6, 1});
  plates.push_back(top);
  Beside b{synth::draw(plates, 0, Rect{{0, 0}, {1000, 1000}}, {500, 800}), {}};
  b.cfg.Region = Rect{{300, b.d.pins[4].Y - 15}, {700, b.d.pins[0].Y + 15}};
  b.cfg.Plates = expected;
  return b;
}

TEST(EndSearch, APlateBesideTheChain) {
  struct Case {
    const char* name;
    PlateSpec top;
    int expected;
    std::vector<int> positions;  // empty: the message below
    std::string message;
    std::size_t holes = 7;
  };
  const Case cases[] = {
      {"red pin, expected", {7, 4 + 1, PinKind::Reddish}, 6, {2, 5, 3, 6, 1, 5}, ""},
      {"red pin, not expected", {7, 3, PinKind::Reddish}, 0, {2, 5, 3, 6, 1, 3}, ""},
      // Any window of 7 round the pin fits such a row: 0 takes whichever legal place it gets.
      {"12 holes cut to 7 around the pin", {12, 5, PinKind::Reddish}, 6, {2, 5, 3, 6, 1, 0}, ""},
      {"a filled hole, a plate missing", {7, 6, PinKind::Filled}, 6, {2, 5, 3, 6, 1, 6}, ""},
      {"a short row, the missing holes before it", {6, 2, PinKind::Reddish}, 0, {2, 5, 3, 6, 1, 3}, "", 6},
      {"no pin, a plate missing", {7, 6, PinKind::None}, 6, {},
       "neben den 5 gefundenen Platten liegt bei (500,452) eine Lochreihe mit 7 Löchern, aber kein Stift darin; es "
       "fehlt eine Platte"},
      {"no pin, none missing", {7, 6, PinKind::None}, 0, {},
       "neben den 5 gefundenen Platten liegt bei (500,452) eine Lochreihe mit 7 Löchern, aber kein Stift darin; es "
       "fehlt eine Platte"},
      {"a filled hole, none missing", {7, 6, PinKind::Filled}, 0, {},
       "neben den 5 gefundenen Platten liegt bei (500,452) eine Lochreihe mit 7 Löchern, aber kein Stift darin; es "
       "fehlt eine Platte"},
      {"12 holes, none missing: too long to consider", {12, 5, PinKind::Reddish}, 0, {2, 5, 3, 6, 1}, ""},
      {"9 holes, a sprung-out pin at hole 1", {9, 1, PinKind::Seated}, 0, {},
       "die Lochreihe bei (500,452) hat 9 Löcher und lässt sich nicht zuordnen"},
  };
  for (const Case& c : cases) {
    const Beside b = besideChain(c.top, c.expected);
    // The chain the reading finds, and then the lock that Read gives.
    const Chain chain = chainOf(b.d);
    const Chain five(chain.begin() + 1, chain.end());
    ASSERT_EQ(extendChain(five, c.expected, b.cfg.Region), five) << c.name;
    const Result<Lock> lock = buildLock(b.d.image, five, b.cfg);
    if (c.positions.empty()) {
      EXPECT_EQ(messageOf(lock), c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(lock) << c.name << ": " << messageOf(lock);
    std::vector<int> want = c.positions;
    if (want.back() == 0 && lock->Plates.size() == 6) {
      const Plate& top = lock->Plates.back();
      EXPECT_NE(top.Position, 4) << c.name;  // not the middle: the pin is not sprung out
      EXPECT_EQ(top.Slots[top.Position - 1], top.Pin) << c.name;
      want.back() = top.Position;
    }
    EXPECT_EQ(lock->Positions(), want) << c.name;
    if (lock->Plates.size() == 6) {
      const Plate& top = lock->Plates.back();
      EXPECT_EQ(top.Index, 6);
      EXPECT_EQ(top.Slots.size(), c.holes) << c.name;
      EXPECT_EQ(top.EndScoreLow, 0);
      EXPECT_EQ(top.Uncertain, 0);
      EXPECT_EQ(lock->Slots, 7);
    }
    const Result<Lock> read = Read(b.d.image, b.cfg);
    ASSERT_TRUE(read) << c.name << ": " << messageOf(read);
    EXPECT_EQ(read->Positions(), want) << c.name;
  }
}

TEST(ActivePlate, HighestTintByAMargin) {
  struct Case {
    std::vector<int> tints;
    int want;
  };
  const Case cases[] = {
      {{5, 5, 0}, 0},   // equal highest: margin 0
      {{5, 1, 0}, 1},   // margin 4
      {{4, 2, 0}, 0},   // margin 2
      {{-3, -9}, 0},    // below the floor
      {{-2, -9}, 1},    // at the floor
      {{0, 1, 72, 2}, 3},
      {{9}, 0},         // one plate tells nothing
      {{}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Plate> plates;
    for (std::size_t i = 0; i < c.tints.size(); ++i) {
      Plate p;
      p.Index = static_cast<int>(i) + 1;
      p.Tint = c.tints[i];
      plates.push_back(p);
    }
    EXPECT_EQ(activePlate(plates), c.want) << ::testing::PrintToString(c.tints);
  }
}

TEST(LongestRun, FirstOfTheLongest) {
  auto rows = [](std::vector<int> lengths) {
    std::vector<Row> out;
    for (int n : lengths) out.push_back(Row(static_cast<std::size_t>(n)));
    return out;
  };
  EXPECT_EQ(longestRun(rows({7, 7, 4, 7, 7, 7}), 7), (RowRun{3, 6}));
  EXPECT_EQ(longestRun(rows({7, 7, 4, 7, 7}), 7), (RowRun{0, 2}));
  EXPECT_EQ(longestRun(rows({4, 4}), 7), (RowRun{0, 0}));
  EXPECT_EQ(longestRun(rows({9, 7, 7, 7}), 7), (RowRun{1, 4}));
}

}  // namespace
}  // namespace tessaro::vision
