// The whole reading on seeded simulator frames: it must give exactly what the frame shows.

#include <gtest/gtest.h>

#include <set>

#include "core/format.hpp"

#include "corpus.hpp"
#include "vision/pipeline.hpp"

namespace tessaro::vision {
namespace {

// The corpus in four quarters, each a case of its own, so that they are read side by side.
constexpr int corpusParts = 4;
class CorpusPart : public ::testing::TestWithParam<int> {};

TEST_P(CorpusPart, EveryFrameReadsAsDrawn) {
  int failures = 0;
  const int part = GetParam();
  for (int i = part * corpusSize / corpusParts; i < (part + 1) * corpusSize / corpusParts; ++i) {
    const CorpusFrame f = corpusFrame(i);
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> lock = Read(img, f.cfg);
    if (!lock) {
      ADD_FAILURE() << f.name << ": " << lock.error().message();
      ++failures;
      continue;
    }
    const sim::Truth& t = f.truth;
    bool ok = true;
    auto check = [&](bool cond, const std::string& what) {
      if (!cond) {
        ADD_FAILURE() << f.name << ": " << what;
        ok = false;
      }
    };
    check(static_cast<int>(lock->Plates.size()) == t.plates, "plates " + std::to_string(lock->Plates.size()));
    check(lock->Slots == t.holes, "slots " + std::to_string(lock->Slots));
    check(lock->Positions() == t.positions,
          "positions " + ::testing::PrintToString(lock->Positions()) + " want " + ::testing::PrintToString(t.positions));
    check(lock->Active == t.active, "active " + std::to_string(lock->Active));
    const int level = ReadDifficulty(img, *lock);
    check(level == t.difficulty, "difficulty " + std::to_string(level));
    if (static_cast<int>(lock->Plates.size()) == t.plates)
      for (int p = 0; p < t.plates; ++p) {
        const Plate& plate = lock->Plates[p];
        check(plate.Index == p + 1, "index");
        check(plate.Pin == t.pins[p], "pin of plate " + std::to_string(p + 1));
        check(static_cast<int>(plate.Slots.size()) == t.holes, "holes of plate " + std::to_string(p + 1));
        check(plate.Seated == (t.positions[p] == (t.holes + 1) / 2), "seated of plate " + std::to_string(p + 1));
      }
    if (!ok) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(ReadCorpus, CorpusPart, ::testing::Range(0, corpusParts),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const int from = info.param * corpusSize / corpusParts;
                           return format("Frames%dTo%d", from, (info.param + 1) * corpusSize / corpusParts - 1);
                         });

constexpr int largeCorpusSize = 40;

TEST(ReadCorpus, LargeDisplaysReadAsDrawn) {
  int failures = 0, worst = 0;  // the farthest a hole lay off, in reduced pixels
  std::set<int> plates, reductions;
  for (int i = 0; i < largeCorpusSize; ++i) {
    const CorpusFrame f = largeCorpusFrame(i);
    const sim::Truth& t = f.truth;
    plates.insert(t.plates);
    reductions.insert(f.cfg.Reduction);
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> lock = Read(img, f.cfg);
    if (!lock) {
      ADD_FAILURE() << f.name << ": " << lock.error().message();
      ++failures;
      continue;
    }
    const std::vector<int> positions = lock->Positions();
    const bool same = static_cast<int>(lock->Plates.size()) == t.plates && lock->Slots == t.holes &&
                      positions == t.positions && lock->Active == t.active &&
                      ReadDifficulty(img, *lock) == t.difficulty && lock->Reduction == f.cfg.Reduction;
    EXPECT_TRUE(same) << f.name << ": read " << lock->Plates.size() << "x" << lock->Slots << " "
                      << ::testing::PrintToString(positions) << " active " << lock->Active << " difficulty "
                      << ReadDifficulty(img, *lock) << ", drawn " << ::testing::PrintToString(t.positions);
    if (!same) {
      ++failures;
      continue;
    }
    // Handed out in the frame's own coordinates: each pin within a reduced pixel of the drawn one,
    // each open hole as near as a reading at the reference size places it (6 pixels there).
    const int r = f.cfg.Reduction;
    for (int p = 0; p < t.plates; ++p) {
      const Plate& plate = lock->Plates[p];
      ASSERT_EQ(plate.Slots.size(), t.slots[p].size()) << f.name;
      const Point pin = plate.Pin - t.pins[p];
      EXPECT_LE(std::max(std::abs(pin.X), std::abs(pin.Y)), r) << f.name << " pin of plate " << p + 1;
      for (std::size_t h = 0; h < t.slots[p].size(); ++h) {
        const Point d = plate.Slots[h] - t.slots[p][h];
        worst = std::max({worst, std::abs(d.X) / r, std::abs(d.Y) / r});
      }
      EXPECT_EQ(plate.Seated, t.positions[p] == (t.holes + 1) / 2) << f.name;
    }
    EXPECT_NEAR(lock->Scale, t.scale, 0.05 * t.scale) << f.name;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LE(worst, 6);
  EXPECT_EQ(reductions, (std::set<int>{2, 3}));
  EXPECT_GE(plates.size(), 5u);
}

TEST(ReadCorpus, CoversWhatTheGameShows) {
  std::set<int> plates, holes, levels, noise, active, selectedIndex;
  std::set<std::pair<bool, bool>> given;
  std::set<bool> focus;
  int sprung = 0, spotted = 0, noneSelected = 0;
  double smallest = 9, largest = 0;
  for (int i = 0; i < corpusSize; ++i) {
    const CorpusFrame f = corpusFrame(i);
    plates.insert(f.truth.plates);
    holes.insert(f.truth.holes);
    levels.insert(f.truth.difficulty);
    noise.insert(f.look.noise);
    given.insert({f.cfg.Plates > 0, f.cfg.Slots > 0});
    focus.insert(f.cfg.Region.Empty());
    smallest = std::min(smallest, f.truth.scale);
    largest = std::max(largest, f.truth.scale);
    if (f.truth.active == 0) ++noneSelected;
    if (f.truth.active > 0) selectedIndex.insert(f.truth.active);
    for (int p : f.truth.positions) sprung += p == (f.truth.holes + 1) / 2;
    spotted += f.look.spots > 0;
    // The pins lie in the search region of the screen.
    for (const Point& pin : f.truth.pins) EXPECT_TRUE(pin.In(f.region)) << f.name;
  }
  EXPECT_EQ(plates, (std::set<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(holes, (std::set<int>{5, 6, 7, 8, 9}));
  EXPECT_EQ(levels, (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(noise, (std::set<int>{0, 2, 4}));
  EXPECT_EQ(selectedIndex, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(given.size(), 4u);
  EXPECT_EQ(focus.size(), 2u);
  EXPECT_GT(noneSelected, 10);
  EXPECT_GT(sprung, 40);
  EXPECT_GT(spotted, corpusSize / 2);
  EXPECT_LT(smallest, 0.8);
  EXPECT_GT(largest, 1.45);
}

TEST(ReadCorpus, FastPathGivesThePlainReading) {
  // The plain reading scores every point afresh: a sample of frames, with and without a lock,
  // with configured counts that fit and that do not.
  int compared = 0;
  for (int i = 0; i < corpusSize && compared < 5; i += 3) {
    const CorpusFrame f = corpusFrame(i);
    if (static_cast<long long>(f.look.screen.Dx()) * f.look.screen.Dy() > 700'000) continue;  // keep it quick
    ++compared;
    const Image img = sim::render(f.scene, f.look);
    for (const int variant : {0, 1, 2}) {
      Config cfg = f.cfg;
      if (variant == 1) {
        if (compared % 2 == 0) continue;
        cfg.Plates = f.truth.plates + 1;  // a second pass that fails
      }
      if (variant == 2) {
        if (compared % 3 != 1) continue;
        cfg.Slots = f.truth.holes - 1;
      }
      const Result<Lock> fast = Read(img, cfg);
      const Result<Lock> plain = readVia(Sicht(img), cfg);
      ASSERT_EQ(fast.has_value(), plain.has_value()) << f.name << " variant " << variant;
      if (fast)
        expectSameLock(*fast, *plain, f.name);
      else
        EXPECT_EQ(fast.error().message(), plain.error().message()) << f.name;
    }
  }
  EXPECT_EQ(compared, 5);
}

TEST(ReadCorpus, FastViewScoresAsThePlainOne) {
  // Points all over drawn frames with spots, at the lock's size and at the large sizes that
  // chains of distant spots bring: on holes, metal, background, spots and the frame's edges.
  for (const int i : {4, 130, 211}) {
    CorpusFrame f = corpusFrame(i);
    f.look.spots = 25;
    const Image img = sim::render(f.scene, f.look);
    const Rect b = img.bounds();
    // A view over part of the frame only, so that points beyond it are read from the image.
    const Sicht fast = Sicht::fast(img, b.Grow(-b.Dx() / 5));
    struct Size {
      double scale;
      int gap;        // between the points scored
      int recentred;  // every so many of them also recentred
    };
    for (const Size size : {Size{f.truth.scale, 11, 41}, Size{2.6, 23, 601}, Size{5.5, 37, 0}}) {
      const metrics m = metricsFor(size.scale);
      int n = 0;
      for (int y = b.Min.Y - 3; y < b.Max.Y + 3; y += size.gap)
        for (int x = b.Min.X - 3; x < b.Max.X + 3; x += size.gap + 6, ++n) {
          ASSERT_EQ(fast.holeScore({x, y}, m), holeScore(img, {x, y}, m)) << f.name << " at " << x << "," << y;
          if (size.recentred > 0 && n % size.recentred == 0) {
            ASSERT_EQ(fast.recenter({x, y}, m), recenter(img, {x, y}, m)) << f.name << " at " << x << "," << y;
          }
        }
    }
    const metrics m = metricsFor(f.truth.scale);
    for (const auto& row : f.truth.slots)
      for (const Point& c : row) {
        ASSERT_EQ(fast.recenter(c + Point{2, -3}, m), recenter(img, c + Point{2, -3}, m)) << f.name;
        ScoreCache a, c2;
        ASSERT_EQ(fast.recenterCached(c, m, m.gridWindow, &a), recenterCached(img, c, m, m.gridWindow, &c2));
        ASSERT_EQ(fast.recenterCached(c, m, m.gridWindow, nullptr), recenterCached(img, c, m, m.gridWindow, nullptr));
      }
  }
}

TEST(ReadCorpus, FramesWithoutALockFailAtEveryTolerance) {
  for (int i = 0; i < corpusSize; i += 12) {
    CorpusFrame f = corpusFrame(i);
    f.scene.shown = false;
    f.look.spots = 5 + i % 40;
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> lock = Read(img, f.cfg);
    ASSERT_FALSE(lock) << f.name;
    const Rect region = f.cfg.Region.Empty() ? img.bounds() : f.cfg.Region.Intersect(img.bounds());
    const auto spots = findPins(img, region);
    std::vector<double> tolerances{0.22, 0.34};
    if (spots.size() <= 40) tolerances.push_back(0.5);
    std::string want;
    for (const double tol : tolerances) {
      if (!want.empty()) want += "; ";
      want += format("Toleranz %.2f: ", tol);
      if (chainCandidates(spots, maxPlates, tol).empty()) {
        want += format("keine Stiftkette gefunden (%d messingfarbene Flecken)", spots.size());
      } else {
        // Chains of chance among the spots: the first one's failure, whatever it was.
        const Result<Lock> one = readWith(Sicht::fast(img, img.bounds()), region, spots, f.cfg, tol);
        ASSERT_FALSE(one) << f.name;
        want += one.error().message();
        EXPECT_EQ(one.error().message().rfind("keine Kette ergab ein Schloss: ", 0), 0u);
      }
    }
    EXPECT_EQ(lock.error().message(), want) << f.name;
  }
}

}  // namespace
}  // namespace tessaro::vision
