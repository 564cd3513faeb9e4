// The reading under the global changes a player's screen capture carries (colour filters,
// vibrance, dark and bright games, gamma, an SDR game on an HDR desktop, noise) and on small
// displays: it reads what the game shows, or says why it cannot; it never reads another lock.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/format.hpp"
#include "corpus.hpp"
#include "painted.hpp"
#include "vision/enlarge.hpp"
#include "vision/tone.hpp"

namespace tessaro::vision {
namespace {

// What a reading got wrong, or nothing when it read the frame exactly.
std::string misread(const Image& img, const Config& cfg, const sim::Truth& t) {
  const Result<Lock> lock = Read(img, cfg);
  if (!lock) return "not read: " + lock.error().message();
  std::string wrong;
  auto differs = [&](bool same, const std::string& what) {
    if (!same) wrong += what + "; ";
  };
  differs(static_cast<int>(lock->Plates.size()) == t.plates, "plates " + std::to_string(lock->Plates.size()));
  differs(lock->Slots == t.holes, "holes " + std::to_string(lock->Slots));
  differs(lock->Positions() == t.positions, "positions " + ::testing::PrintToString(lock->Positions()));
  differs(lock->Active == t.active, "selected " + std::to_string(lock->Active));
  const int level = ReadDifficulty(img, *lock);
  differs(level == t.difficulty, "difficulty " + std::to_string(level));
  if (static_cast<int>(lock->Plates.size()) == t.plates)
    for (int p = 0; p < t.plates; ++p) {
      const Point pin = lock->Plates[p].Pin, want = t.pins[p];
      // The spot's centre: a lit pin's shaded rim may draw it a pixel or two.
      differs(std::abs(pin.X - want.X) <= 2 && std::abs(pin.Y - want.Y) <= 2, "pin " + std::to_string(p + 1));
    }
  return wrong;
}

sim::Truth truthOf(const painted::Painting& p) {
  sim::Truth t;
  t.plates = p.plates;
  t.holes = p.holes;
  t.positions = p.positions;
  t.active = p.active;
  t.difficulty = p.difficulty;
  t.pins = p.pins;
  return t;
}


// Each change a case of its own: a slow or failing one is named by its change.
class UnderChange : public ::testing::TestWithParam<const char*> {};

std::string changeName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

TEST_P(UnderChange, EveryLockReadsAsDrawn) {
  const char* change = GetParam();
  for (int i = 0; i < 12; ++i) {
    CorpusFrame f = corpusFrame(i);
    f.look.capture = captureOf(change, 500 + i);
    EXPECT_EQ(misread(sim::render(f.scene, f.look), f.cfg, f.truth), "") << f.name;
  }
}

TEST_P(UnderChange, PaintedLocksReadAsPaintedOrNotAtAll) {
  // Locks painted without the simulator, whose colours were not chosen against the reading: under
  // every change at least 11 of 12 read exactly, and none reads as another lock.
  const char* change = GetParam();
  const Rect screen{{0, 0}, {1920, 1080}};
  Config cfg;
  cfg.Region = searchRegionOf(screen);
  int exact = 0;
  std::size_t i = 0;
  for (const painted::Spec& spec : painted::gallery(screen, 12, 23)) {
    const painted::Painting lock = painted::paint(spec);
    const std::string wrong = misread(sim::captured(lock.image, captureOf(change, 700 + i)), cfg, truthOf(lock));
    if (wrong.empty()) {
      ++exact;
    } else {
      EXPECT_EQ(wrong.rfind("not read: ", 0), 0u) << "painted lock " << i << ": " << wrong;
    }
    ++i;
  }
  EXPECT_GE(exact, 11);
}

TEST(ReadUnderCapture, NeutralPicturesAreReadAsTheyStand) {
  // No mapping where nothing is changed: the reading is the one of the picture itself.
  for (int i = 0; i < 24; ++i) {
    const CorpusFrame f = corpusFrame(i);
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> lock = Read(img, f.cfg);
    ASSERT_TRUE(lock) << f.name;
    EXPECT_FALSE(lock->Levels.Changed()) << f.name;
  }
  // A changed one is mapped, and its levels are kept with the lock for the measures on its frames.
  CorpusFrame f = corpusFrame(3);
  f.look.capture = captureOf("warm", 1);
  const Result<Lock> lock = Read(sim::render(f.scene, f.look), f.cfg);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->Levels.Set);
  EXPECT_GT(lock->Levels.Metal[0], lock->Levels.Metal[2] + 30);
}

TEST(ReadUnderCapture, BrassAroundTheLockDoesNotShiftItsColours) {
  // The levels come from the holes and the metal round them: brass-coloured surroundings, big or
  // strewn, change nothing, and a picture without holes is read as it stands.
  CorpusFrame f = corpusFrame(4);
  f.look.spots = 40;
  f.look.capture = captureOf("cool", 2);
  Image img = sim::render(f.scene, f.look);
  const Rect region = f.cfg.Region.Empty() ? img.bounds() : f.cfg.Region;
  const Tone before = estimateTone(img, region);
  const Rect box = img.bounds();
  for (int y = box.Min.Y; y < box.Max.Y; ++y)
    for (int x = box.Min.X; x < box.Min.X + 120 && x < box.Max.X; ++x) img.set(x, y, Colour{200, 170, 60, 255});
  const Tone after = estimateTone(img, region);
  ASSERT_TRUE(before.Set);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(after.Metal[c], before.Metal[c], 2) << c;
    EXPECT_NEAR(after.Black[c], before.Black[c], 2) << c;
  }
  EXPECT_EQ(misread(img, f.cfg, f.truth), "");
  const Image brass(Rect{{0, 0}, {800, 600}}, Colour{200, 170, 60, 255});
  EXPECT_FALSE(estimateTone(brass, brass.bounds()).Changed());
}

TEST(ReadUnderCapture, TooDarkToReadSaysSo) {
  CorpusFrame f = corpusFrame(2);
  f.look.capture = captureOf("brightness=0.25", 3);
  const Result<Lock> lock = Read(sim::render(f.scene, f.look), f.cfg);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message().rfind("das Bild ist zu dunkel oder zu flau, um die Löcher zu erkennen (Metall ", 0), 0u)
      << lock.error().message();
  // The reason is a text of its own before the reading's failure, both keyed for the page.
  EXPECT_EQ(lock.error().phrase().key(), "m_vision_bild_grund");
  ASSERT_EQ(lock.error().phrase().args().size(), 2u);
  const auto* why = std::get_if<Phrase>(&lock.error().phrase().args()[0].value());
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->key(), "m_vision_zu_flau");
  // A dark picture without any lock says only what it says today.
  const Image empty(Rect{{0, 0}, {640, 480}}, Colour{8, 8, 9, 255});
  EXPECT_EQ(Read(empty, Config{}).error().message().rfind("Toleranz 0.22: ", 0), 0u);
}

TEST(ReadSmallDisplays, LocksReadAsDrawnAtTheDisplaysEnlargement) {
  for (const int lines : {720, 768, 900})
    for (int i = 0; i < 10; ++i) {
      CorpusFrame f = smallDisplayFrame(lines, i);
      EXPECT_EQ(misread(sim::render(f.scene, f.look), f.cfg, f.truth), "") << lines << " lines, " << f.name;
      // And under a change of colour at the same time.
      f.look.capture = captureOf(captureChanges[1 + i % 10], 900 + i);
      EXPECT_EQ(misread(sim::render(f.scene, f.look), f.cfg, f.truth), "")
          << lines << " lines, " << captureChanges[1 + i % 10] << ", " << f.name;
    }
}

TEST(ReadSmallDisplays, PaintedLocksOnSmallDisplays) {
  for (const Rect screen : {Rect{{0, 0}, {1280, 720}}, Rect{{0, 0}, {1366, 768}}, Rect{{0, 0}, {1600, 900}}}) {
    Config cfg;
    cfg.Region = searchRegionOf(screen);
    cfg.Enlargement = EnlargementFor(screen.Dy());
    int i = 0;
    for (const painted::Spec& spec : painted::gallery(screen, 8, 31 + screen.Dy())) {
      const painted::Painting p = painted::paint(spec);
      EXPECT_EQ(misread(p.image, cfg, truthOf(p)), "") << screen.Dy() << " lines, painted lock " << i;
      const char* change = captureChanges[1 + i % 10];
      EXPECT_EQ(misread(sim::captured(p.image, captureOf(change, 800 + i)), cfg, truthOf(p)), "")
          << screen.Dy() << " lines, " << change << ", painted lock " << i;
      ++i;
    }
  }
}

TEST(ReadSmallDisplays, EnlargementForTheDisplaysLines) {
  struct Case {
    int lines;
    double want;
  };
  const Case cases[] = {{0, 1}, {1080, 1}, {1000, 1}, {1024, 1}, {2160, 1}, {999, 1080.0 / 999},
                        {900, 1.2}, {768, 1080.0 / 768}, {720, 1.5}, {480, 2.25}, {300, 3}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(EnlargementFor(c.lines), c.want) << c.lines;
}

TEST(ReadSmallDisplays, EnlargedPointsComeBackWhereTheyWere) {
  // The enlarged picture of a dot shows it where the point maps to, also left of and above 0.
  for (const double f : {1.2, 1080.0 / 768, 1.5, 2.0})
    for (const Point p : {Point{0, 0}, Point{37, 11}, Point{-250, -43}, Point{1279, 719}}) {
      EXPECT_EQ(shrunkBy(enlargedBy(p, f), f), p) << f;
      Image img(Rect{p - Point{8, 8}, p + Point{9, 9}}, Colour{0, 0, 0, 255});
      img.set(p.X, p.Y, Colour{255, 255, 255, 255});
      const Image big = enlarged(img, f, img.bounds());
      Point brightest = big.bounds().Min;
      for (int y = big.bounds().Min.Y; y < big.bounds().Max.Y; ++y)
        for (int x = big.bounds().Min.X; x < big.bounds().Max.X; ++x)
          if (big.at(x, y).R > big.at(brightest.X, brightest.Y).R) brightest = {x, y};
      EXPECT_LE(std::abs(brightest.X - enlargedBy(p, f).X), 1) << f;
      EXPECT_LE(std::abs(brightest.Y - enlargedBy(p, f).Y), 1) << f;
    }
}

TEST_P(UnderChange, SelectionAndMovesSeenNoiseStirsNothing) {
  const char* change = GetParam();
  for (const int lines : {1080, 720}) {
    sim::Look look;
    look.screen = Rect{{0, 0}, {lines * 16 / 9, lines}};
    look.scale = lines / 1080.0;
    look.capture = captureOf(change, 7);
    Config cfg;
    cfg.Enlargement = EnlargementFor(lines);
    sim::Scene scene;
    scene.holes = 7;
    scene.rows = {2, 5, 3, 6, 1};
    scene.active = 2;
    sim::Scene selected = scene;
    selected.active = 3;
    sim::Scene moved = scene;
    moved.rows[1] += 1;  // plate 2, selected, one hole on
    const std::string where = std::to_string(lines) + " lines";
    const Image before = sim::render(scene, look);
    const Result<Lock> lock = Read(before, cfg);
    ASSERT_TRUE(lock) << where;
    auto stirred = [&](const sim::Scene& after, sim::Look as) {
      const Result<std::vector<int>> counts = PlateChange(before, sim::render(after, as), *lock);
      return counts ? StirredPlates(*counts) : std::vector<int>{-1};
    };
    EXPECT_EQ(stirred(selected, look), (std::vector<int>{2, 3})) << where;
    EXPECT_EQ(stirred(moved, look), (std::vector<int>{2})) << where;
    // The same picture captured again with other noise: for a picture without noise of its own,
    // one of σ 6 (the reading's levels still those of the first).
    sim::Look again = look;
    again.capture.seed = 8;
    if (again.capture.noise == 0) continue;
    EXPECT_EQ(stirred(scene, again), (std::vector<int>{})) << where;
  }
  // Noise of σ 6 between two captures of a picture read without it.
  sim::Look look;
  look.capture = captureOf(change, 9);
  look.capture.noise = 6;
  sim::Scene scene;
  scene.holes = 7;
  scene.rows = {2, 5, 3, 6, 1};
  scene.active = 2;
  const Image before = sim::render(scene, look);
  const Result<Lock> lock = Read(before, Config{});
  ASSERT_TRUE(lock);
  look.capture.seed = 10;
  const Result<std::vector<int>> counts = PlateChange(before, sim::render(scene, look), *lock);
  ASSERT_TRUE(counts);
  EXPECT_EQ(StirredPlates(*counts), (std::vector<int>{})) << ::testing::PrintToString(*counts);
}

INSTANTIATE_TEST_SUITE_P(Changes, UnderChange, ::testing::ValuesIn(captureChanges), changeName);

TEST(PlateChangeUnderCapture, AHighlightOfHueAloneCounts) {
  // The selected plate's strip turns bluish at almost the same brightness (149 against 148).
  Lock lock;
  for (const int y : {50, 110}) {
    Plate p;
    p.Slots = {{40, y}, {80, y}, {120, y}};
    p.Pin = p.Slots[0];
    lock.Plates.push_back(p);
  }
  lock.Step = {40, 0};
  const Image before(Rect{{0, 0}, {170, 170}}, Colour{150, 148, 145, 255});
  Image after = before;
  for (int y = 94; y < 106; ++y)
    for (int x = 30; x < 130; ++x) after.set(x, y, Colour{118, 147, 182, 255});
  const auto counts = PlateChange(before, after, lock);
  ASSERT_TRUE(counts);
  EXPECT_EQ(StirredPlates(*counts), (std::vector<int>{2})) << ::testing::PrintToString(*counts);
}

}  // namespace
}  // namespace tessaro::vision
