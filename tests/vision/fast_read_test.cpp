// The reading's short cuts: it ends at once where no chain of pins can form, it maps a picture
// with the levels an earlier reading of the same lock told, its fast view scores holes at the
// frame's edges from its counts, and a failed reading tells why from the estimate's own count.
// Each gives exactly what the reading gives without it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "painted.hpp"
#include "sim/random.hpp"
#include "synth_lock.hpp"
#include "vision/pipeline.hpp"
#include "vision/tone.hpp"

namespace tessaro::vision {
namespace {

const Rect fullHD{{0, 0}, {1920, 1080}};
const Colour background{26, 28, 33, 255};  // the game's, around the lock
const Colour brass{204, 184, 96, 255};

void fillRect(Image& img, Rect r, Colour c) {
  for (int y = r.Min.Y; y < r.Max.Y; ++y)
    for (int x = r.Min.X; x < r.Max.X; ++x) img.set(x, y, c);
}

// The search region of a full-HD screen, empty, with `draw` over it.
Image searchGrab(const std::function<void(Image&)>& draw = {}) {
  Image img(searchRegionOf(fullHD), background);
  if (draw) draw(img);
  return img;
}

Image noise(Rect r, std::uint64_t seed) {
  Image img(r);
  sim::Random rng(seed);
  for (int y = r.Min.Y; y < r.Max.Y; ++y)
    for (int x = r.Min.X; x < r.Max.X; ++x)
      img.set(x, y, Colour{static_cast<std::uint8_t>(rng.below(256)), static_cast<std::uint8_t>(rng.below(256)),
                           static_cast<std::uint8_t>(rng.below(256)), 255});
  return img;
}

// A frame of the game without its lock, as the simulator draws it.
Image emptyGame(int spots, int noiseLevel, const char* capture, std::uint64_t seed) {
  sim::Scene scene;
  scene.holes = 7;
  scene.rows = {3, 5, 2, 4};
  scene.shown = false;
  sim::Look look;
  look.screen = searchRegionOf(fullHD);
  look.pin = Point{1560, 712};
  look.spots = spots;
  look.noise = noiseLevel;
  look.seed = seed;
  look.capture = captureOf(capture, seed);
  return sim::render(scene, look);
}

enum class Ends { early, later, either };

struct NoLock {
  std::string name;
  Image image;
  Config cfg;
  Ends ends;
};

std::vector<NoLock> framesWithoutALock() {
  std::vector<NoLock> out;
  const Rect region = searchRegionOf(fullHD);
  out.push_back({"blank", searchGrab(), {}, Ends::early});
  out.push_back({"dark", Image(region, Colour{8, 8, 9, 255}), {}, Ends::early});
  out.push_back({"black", Image(region, Colour{0, 0, 0, 255}), {}, Ends::early});
  out.push_back({"white", Image(region, Colour{240, 240, 240, 255}), {}, Ends::early});
  out.push_back({"blank, six plates expected", searchGrab(), Config{.Plates = 6, .Slots = 7}, Ends::early});
  out.push_back({"blank, a region beside the frame's middle", searchGrab(),
                 Config{.Region = Rect{{1300, 300}, {1700, 700}}}, Ends::early});
  {
    // A 4K display's search region, read at its reduction, and a small display's, enlarged.
    const Rect big = searchRegionOf(Rect{{0, 0}, {3840, 2160}}), small = searchRegionOf(Rect{{0, 0}, {1280, 720}});
    out.push_back({"blank 4K", Image(big, background), Config{.Reduction = ReductionFor(2160)}, Ends::early});
    out.push_back({"blank 720p", Image(small, background), Config{.Enlargement = EnlargementFor(720)}, Ends::early});
  }
  out.push_back({"coloured noise", noise(region, 11), {}, Ends::early});
  out.push_back({"the game's background with noise", emptyGame(0, 8, "neutral", 3), {}, Ends::early});
  out.push_back({"the game's background captured noisy", emptyGame(0, 0, "noisy", 4), {}, Ends::early});
  out.push_back({"the game's background, warm filter", emptyGame(0, 3, "warm", 5), {}, Ends::early});
  out.push_back({"the game's background, HDR desktop", emptyGame(0, 3, "hdr", 6), {}, Ends::early});
  // Brass that cannot be pins: too large, too small, too long, everywhere.
  out.push_back({"brass everywhere", Image(region, brass), {}, Ends::early});
  out.push_back({"brass blocks too large", searchGrab([](Image& img) {
                   for (int k = 0; k < 12; ++k) {
                     const Point at = img.bounds().Min + Point{20 + 120 * (k % 6), 40 + 220 * (k / 6)};
                     fillRect(img, Rect{at, at + Point{60, 60}}, brass);
                   }
                 }),
                 {}, Ends::early});
  out.push_back({"brass dust", searchGrab([](Image& img) {
                   for (int y = img.bounds().Min.Y + 5; y < img.bounds().Max.Y - 10; y += 17)
                     for (int x = img.bounds().Min.X + 5; x < img.bounds().Max.X - 10; x += 19)
                       fillRect(img, Rect{{x, y}, {x + 7, y + 7}}, brass);
                 }),
                 {}, Ends::early});
  out.push_back({"brass stripes", searchGrab([](Image& img) {
                   for (int y = img.bounds().Min.Y + 10; y < img.bounds().Max.Y - 20; y += 40)
                     fillRect(img, Rect{{img.bounds().Min.X + 30, y}, {img.bounds().Min.X + 400, y + 14}}, brass);
                 }),
                 {}, Ends::early});
  // Pin-sized brass that forms no chain: two spots among dust, and spots no three of which are
  // evenly spaced even at the widest tolerance.
  out.push_back({"two pins among dust", searchGrab([](Image& img) {
                   const Point o = img.bounds().Min;
                   synth::disc(img, o.X + 300, o.Y + 200, 11, brass);
                   synth::disc(img, o.X + 300, o.Y + 270, 11, brass);
                   for (int x = 20; x < 700; x += 23)
                     fillRect(img, Rect{o + Point{x, 400}, o + Point{x + 6, 406}}, brass);
                 }),
                 {}, Ends::early});
  out.push_back({"pins unevenly spaced", searchGrab([](Image& img) {
                   const Point o = img.bounds().Min;
                   for (const Point p :
                        {Point{100, 60}, Point{130, 110}, Point{420, 150}, Point{250, 330}, Point{640, 470}})
                     synth::disc(img, o.X + p.X, o.Y + p.Y, 11, brass);
                 }),
                 {}, Ends::early});
  // Three pins evenly spaced with no holes beside them: a chain forms, and only its rows tell
  // that it is no lock.
  out.push_back({"a chain of pins without holes", searchGrab([](Image& img) {
                   const Point o = img.bounds().Min;
                   for (int k = 0; k < 3; ++k) synth::disc(img, o.X + 400, o.Y + 120 + 70 * k, 11, brass);
                 }),
                 {}, Ends::later});
  out.push_back({"brass spots strewn over an empty game", emptyGame(40, 4, "neutral", 8), {}, Ends::either});
  {
    // A lock too dark to read: the reading fails, early or not, and says why.
    CorpusFrame f = corpusFrame(2);
    f.look.capture = captureOf("brightness=0.25", 3);
    out.push_back({"a lock too dark to read", sim::render(f.scene, f.look), f.cfg, Ends::either});
  }
  return out;
}

TEST(EarlyEnd, TakenWhereNoChainCanFormAndSaysWhatTheWholeReadingSays) {
  for (const NoLock& f : framesWithoutALock()) {
    const std::optional<Error> early = earlyEnd(f.image, f.cfg);
    if (f.ends == Ends::early) {
      EXPECT_TRUE(early) << f.name;
    } else if (f.ends == Ends::later) {
      EXPECT_FALSE(early) << f.name;
    }
    const Result<Lock> read = Read(f.image, f.cfg), full = readFully(f.image, f.cfg);
    ASSERT_FALSE(read) << f.name;
    ASSERT_FALSE(full) << f.name;
    // The same text with the same figures, keyed alike.
    EXPECT_EQ(read.error().message(), full.error().message()) << f.name;
    EXPECT_EQ(read.error().phrase().key(), full.error().phrase().key()) << f.name;
    if (early) {
      const std::string& said = read.error().message();
      EXPECT_TRUE(said == early->message() || said.ends_with(": " + early->message())) << f.name << ": " << said;
      EXPECT_EQ(said.find("keine Kette ergab ein Schloss"), std::string::npos) << f.name;
    }
  }
}

TEST(EarlyEnd, FramesOfTheCorpusWithoutTheirLockFailAsTheWholeReadingDoes) {
  // With 0 to 44 brass spots strewn over them: some end early, some grow chances chains.
  int early = 0, later = 0;
  for (int i = 0; i < corpusSize; i += 2) {
    CorpusFrame f = corpusFrame(i);
    f.scene.shown = false;
    f.look.spots = i % 45;
    const Image img = sim::render(f.scene, f.look);
    const Result<Lock> read = Read(img, f.cfg), full = readFully(img, f.cfg);
    ASSERT_FALSE(read) << f.name;
    ASSERT_FALSE(full) << f.name;
    EXPECT_EQ(read.error().message(), full.error().message()) << f.name;
    ++(earlyEnd(img, f.cfg) ? early : later);
  }
  EXPECT_GT(early, 10);
  EXPECT_GT(later, 10);
}

// Every frame with a lock that the reading tests go through, in groups: where the reading ends
// early, the whole reading reads no lock either and fails alike (a painted lock under a strong
// change that no reading can read may end early).
void expectNoEarlyEnd(const Image& img, const Config& cfg, const std::string& name) {
  const std::optional<Error> early = earlyEnd(img, cfg);
  if (!early) return;
  const Result<Lock> full = readFully(img, cfg);
  ASSERT_FALSE(full) << name << ": ended early (" << early->message() << "), but a lock can be read";
  EXPECT_TRUE(full.error().message().ends_with(early->message())) << name << ": " << full.error().message();
}

TEST(EarlyEnd, NeverTakenWhereTheCorpusShowsALock) {
  for (int i = 0; i < corpusSize; ++i) {
    const CorpusFrame f = corpusFrame(i);
    expectNoEarlyEnd(sim::render(f.scene, f.look), f.cfg, f.name);
  }
}

TEST(EarlyEnd, NeverTakenWhereALargeOrSmallDisplayShowsALock) {
  for (int i = 0; i < 40; ++i) {
    const CorpusFrame f = largeCorpusFrame(i);
    expectNoEarlyEnd(sim::render(f.scene, f.look), f.cfg, f.name);
  }
  for (const int lines : {720, 768, 900})
    for (int i = 0; i < 10; ++i) {
      CorpusFrame f = smallDisplayFrame(lines, i);
      expectNoEarlyEnd(sim::render(f.scene, f.look), f.cfg, std::to_string(lines) + " lines, " + f.name);
      f.look.capture = captureOf(captureChanges[1 + i % 10], 900 + i);
      expectNoEarlyEnd(sim::render(f.scene, f.look), f.cfg,
                       std::to_string(lines) + " lines, " + captureChanges[1 + i % 10] + ", " + f.name);
    }
}

TEST(EarlyEnd, NeverTakenWhereAChangedCaptureShowsALock) {
  for (const char* change : captureChanges)
    for (int i = 0; i < 12; ++i) {
      CorpusFrame f = corpusFrame(i);
      f.look.capture = captureOf(change, 500 + i);
      expectNoEarlyEnd(sim::render(f.scene, f.look), f.cfg, std::string(change) + ", " + f.name);
    }
}

TEST(EarlyEnd, NeverTakenWhereAPaintedLockCanBeRead) {
  Config cfg;
  cfg.Region = searchRegionOf(fullHD);
  int i = 0;
  for (const painted::Spec& spec : painted::gallery(fullHD, 12, 7))
    expectNoEarlyEnd(painted::paint(spec).image, cfg, "painted lock " + std::to_string(i++));
  std::size_t j = 0;
  for (const painted::Spec& spec : painted::gallery(fullHD, 12, 23)) {
    const painted::Painting p = painted::paint(spec);
    for (const char* change : captureChanges)
      expectNoEarlyEnd(sim::captured(p.image, captureOf(change, 700 + j)), cfg,
                       std::string(change) + ", painted lock " + std::to_string(j));
    ++j;
  }
  for (const Rect screen : {Rect{{0, 0}, {1280, 720}}, Rect{{0, 0}, {1366, 768}}, Rect{{0, 0}, {1600, 900}}}) {
    Config small;
    small.Region = searchRegionOf(screen);
    small.Enlargement = EnlargementFor(screen.Dy());
    int k = 0;
    for (const painted::Spec& spec : painted::gallery(screen, 8, 31 + screen.Dy())) {
      const painted::Painting p = painted::paint(spec);
      const std::string name = std::to_string(screen.Dy()) + " lines, painted lock " + std::to_string(k);
      expectNoEarlyEnd(p.image, small, name);
      expectNoEarlyEnd(sim::captured(p.image, captureOf(captureChanges[1 + k % 10], 800 + k)), small, name);
      ++k;
    }
  }
}

TEST(ReusedLevels, GiveTheReadingOfTheLevelsToldAnew) {
  // Every capture change and display size: the levels a reading told, given back for the same
  // frame, read the same lock to the last field; given for the next frame of the same lock (other
  // noise), they read what it shows.
  struct Frame {
    CorpusFrame f;
    std::string name;
  };
  std::vector<Frame> frames;
  for (int i = 0; i < corpusSize; i += 8) frames.push_back({corpusFrame(i), "plain"});
  for (const char* change : captureChanges)
    for (int i = 0; i < 12; i += 3) {
      CorpusFrame f = corpusFrame(i);
      f.look.capture = captureOf(change, 500 + i);
      frames.push_back({f, change});
    }
  for (int i = 0; i < 40; i += 5) frames.push_back({largeCorpusFrame(i), "large"});
  for (const int lines : {720, 900})
    for (int i = 0; i < 10; i += 3) {
      CorpusFrame f = smallDisplayFrame(lines, i);
      f.look.capture = captureOf(captureChanges[1 + i % 10], 900 + i);
      frames.push_back({f, std::to_string(lines) + " lines " + captureChanges[1 + i % 10]});
    }
  int mapped = 0;
  for (Frame& fr : frames) {
    const std::string name = fr.name + ", " + fr.f.name;
    const Image img = sim::render(fr.f.scene, fr.f.look);
    const Result<Lock> told = Read(img, fr.f.cfg);
    ASSERT_TRUE(told) << name << ": " << told.error().message();
    mapped += told->Levels.Changed();
    Config again = fr.f.cfg;
    again.Levels = told->Levels;
    const Result<Lock> reused = Read(img, again);
    ASSERT_TRUE(reused) << name << ": " << reused.error().message();
    expectSameLock(*reused, *told, name);
    EXPECT_EQ(reused->Levels.Set, told->Levels.Set) << name;
    EXPECT_EQ(reused->Levels.Saturation, told->Levels.Saturation) << name;
    EXPECT_EQ(reused->Levels.Smooth, told->Levels.Smooth) << name;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(reused->Levels.Black[c], told->Levels.Black[c]) << name;
      EXPECT_EQ(reused->Levels.Metal[c], told->Levels.Metal[c]) << name;
    }
    // The next frame: the same lock, the noise of another moment.
    sim::Look next = fr.f.look;
    next.seed += 7919;
    next.capture.seed += 7919;
    const Result<Lock> later = Read(sim::render(fr.f.scene, next), again);
    ASSERT_TRUE(later) << name << " (next frame): " << later.error().message();
    EXPECT_EQ(later->Positions(), fr.f.truth.positions) << name << " (next frame)";
    EXPECT_EQ(later->Active, fr.f.truth.active) << name << " (next frame)";
  }
  EXPECT_GT(mapped, 20);  // most of the changed captures were mapped
}

TEST(FastView, OverTheWholeFrameScoresAsThePlainOne) {
  // The view reaches the frame's edges: disks there are cut by the frame, not by the view, and
  // are scored from its counts.
  for (const int i : {4, 130}) {
    CorpusFrame f = corpusFrame(i);
    f.look.spots = 25;
    const Image img = sim::render(f.scene, f.look);
    const Rect b = img.bounds();
    const Sicht fast = Sicht::fast(img, b);
    for (const double scale : {f.truth.scale, 2.4}) {
      const metrics m = metricsFor(scale);
      const int reach = std::max(m.ringOuter, m.coreRadius) + 3;
      // Bands along all four edges, and a sparse grid over the rest.
      for (int y = b.Min.Y - 3; y < b.Max.Y + 3; ++y)
        for (int x = b.Min.X - 3; x < b.Max.X + 3; ++x) {
          const bool edge = x < b.Min.X + reach || x >= b.Max.X - reach || y < b.Min.Y + reach || y >= b.Max.Y - reach;
          if (!(edge ? (x + y) % 5 == 0 : x % 13 == 0 && y % 11 == 0)) continue;
          ASSERT_EQ(fast.holeScore({x, y}, m), holeScore(img, {x, y}, m)) << f.name << " at " << x << "," << y;
        }
      for (const Point p : {b.Min, Point{b.Max.X - 1, b.Min.Y}, Point{b.Min.X + 9, b.Max.Y - 2}, b.Max - Point{1, 1}})
        ASSERT_EQ(fast.recenter(p, m), recenter(img, p, m)) << f.name;
    }
  }
}

TEST(ToneTrouble, TheEstimatesCountTellsAsTheCoarseScan) {
  std::vector<Image> frames{emptyGame(0, 0, "noisy", 4), emptyGame(12, 4, "dark", 9),
                            noise(Rect{{0, 0}, {400, 300}}, 5), Image(Rect{{0, 0}, {400, 300}}, Colour{8, 8, 9, 255})};
  for (const int i : {2, 7}) {
    CorpusFrame f = corpusFrame(i);
    f.look.capture = captureOf(i == 2 ? "brightness=0.25" : "dull", 3);
    frames.push_back(sim::render(f.scene, f.look));
  }
  int troubled = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Rect region = frames[k].bounds();
    int coarse = -1;
    estimateTone(frames[k], region, nullptr, &coarse);
    const std::optional<Phrase> told = toneTrouble(frames[k], region, coarse), scanned = toneTrouble(frames[k], region);
    ASSERT_EQ(told.has_value(), scanned.has_value()) << k;
    if (told) {
      EXPECT_EQ(told->text(), scanned->text()) << k;
    }
    troubled += told.has_value();
  }
  EXPECT_GT(troubled, 0);
  EXPECT_LT(troubled, static_cast<int>(frames.size()));
}

}  // namespace
}  // namespace tessaro::vision
