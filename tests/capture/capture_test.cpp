#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "capture/internal.hpp"
#include "core/files.hpp"
#include "core/png.hpp"
#include "platform/fake.hpp"
#include "scratch_dir.hpp"
#include "time_zone.hpp"

namespace tessaro::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::FakeDesktop;

constexpr Colour grey{120, 120, 120, 255};

// A frame of `bounds` in grey with `changed` sample pixels (every fourth row and column) moved
// by `by` in red, and every pixel off the sample grid changed wildly.
Image frameWith(Rect bounds, int changed, int by) {
  // The samples lie at multiples of 4 from `bounds.Min`, not from the desktop origin, so the grid
  // moves with the frame.
  Image image(bounds, grey);
  for (int y = bounds.Min.Y; y < bounds.Max.Y; ++y)
    for (int x = bounds.Min.X; x < bounds.Max.X; ++x)
      if ((y - bounds.Min.Y) % 4 != 0 || (x - bounds.Min.X) % 4 != 0) image.set(x, y, {255, 0, 255, 255});
  // Changed samples fill the grid row by row from the top left; `changed` counts down and stops
  // both loops at 0. `by` must stay at or below 135, since 120 + 135 = 255 is the most a colour
  // channel holds.
  for (int y = bounds.Min.Y; y < bounds.Max.Y && changed > 0; y += 4)
    for (int x = bounds.Min.X; x < bounds.Max.X && changed > 0; x += 4, --changed)
      image.set(x, y, {static_cast<std::uint8_t>(120 + by), 120, 120, 255});
  return image;
}

TEST(SameEnough, CountsChangedSamplesOnTheGridOnly) {
  const Rect bounds{{100, 50}, {300, 250}};  // 50 x 50 samples
  const Image base = frameWith(bounds, 0, 0);
  struct Case {
    int changed;
    int by;
    bool same;
  };
  // The cases enclose both limits. A sample counts as changed from a difference of 31, not 30, so
  // 2500 samples moved by 30 still pass. Of the 2500 samples 400 may change, which is 16 percent;
  // 401 is one too many.
  for (const Case c : {Case{0, 0, true}, Case{400, 31, true}, Case{401, 31, false}, Case{2500, 30, true},
                       Case{401, 30, true}, Case{2500, 31, false}}) {
    SCOPED_TRACE(testing::Message() << c.changed << " samples changed by " << c.by);
    // The other frame differs wildly off the grid, which must not matter.
    Image other = frameWith(bounds, c.changed, c.by);
    // frameWith paints the off-grid pixels alike in both frames, so without these black ones the
    // comparison would have nothing off the grid to ignore.
    for (int y = bounds.Min.Y + 1; y < bounds.Max.Y; y += 4) other.set(bounds.Min.X + 1, y, {0, 0, 0, 255});
    EXPECT_EQ(sameEnough(base, other), c.same);
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(sameEnough(other, base), c.same);
  }
}

TEST(SameEnough, ComparesOnlyTheOverlapAndNeverDisjointFrames) {
  const Image a(Rect{{0, 0}, {100, 100}}, grey);
  // `Max` is exclusive: the last column of `a` is 99 and the other frame begins at 100, so they
  // share no pixel.
  EXPECT_FALSE(sameEnough(a, Image(Rect{{100, 0}, {200, 100}}, grey))) << "touching, not overlapping";
  EXPECT_FALSE(sameEnough(a, Image()));
  // Overlap (40,40)-(100,100) is the same grey although the rest of b is black.
  Image b(Rect{{40, 40}, {300, 300}}, Colour{0, 0, 0, 255});
  // The shared part is 60 x 60 pixels. Were the black remainder counted, it would far outweigh the
  // grey and the result would be false.
  for (int y = 40; y < 100; ++y)
    for (int x = 40; x < 100; ++x) b.set(x, y, grey);
  EXPECT_TRUE(sameEnough(a, b));
}

struct Screen {
  // The desktop receives the address of this clock, so the clock is declared first and is
  // destroyed last. Grabs through the desktop then advance the same clock that the Grabber reads.
  VirtualClock clock;
  FakeDesktop desktop{&clock};
};

TEST(Grabber, EmptyRegionStandsForDisplay0) {
  Screen s;
  s.desktop.displays = {Rect{{0, 0}, {2560, 1440}}, Rect{{2560, 0}, {4480, 1080}}};
  Grabber g = New(Rect{}, s.desktop, s.clock);
  // The empty region has been replaced by the bounds of the first display when `Region()` is read,
  // so callers get real coordinates back.
  EXPECT_EQ(g.Region(), (Rect{{0, 0}, {2560, 1440}}));
  g.SetRegion(Rect{{10, 10}, {20, 40}});
  EXPECT_EQ(g.Region(), (Rect{{10, 10}, {20, 40}}));
  // A width of 0 (50 to 50) makes the region empty although its height is 40, and SetRegion falls
  // back to display 0 just as New does.
  g.SetRegion(Rect{{50, 50}, {50, 90}});
  EXPECT_EQ(g.Region(), (Rect{{0, 0}, {2560, 1440}}));
}

TEST(Displays, NumbersOutOfRangeGiveDisplay0) {
  FakeDesktop d;
  d.displays = {Rect{{0, 0}, {1920, 1080}}};
  EXPECT_EQ(DisplayBoundsAt(-1, d), (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(DisplayBoundsAt(99, d), (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(DisplayCount(d), 1);
  // A display left of the main one has negative coordinates, and these must come through
  // unchanged.
  d.displays.push_back(Rect{{-1280, 0}, {0, 1024}});
  EXPECT_EQ(DisplayBoundsAt(1, d), (Rect{{-1280, 0}, {0, 1024}}));
  // Index 2 is one past the end of a list of two, the nearest number that has to fall back.
  EXPECT_EQ(DisplayBoundsAt(2, d), DisplayBounds(d));
  d.displays.clear();
  EXPECT_EQ(DisplayCount(d), 1) << "at least one display";
}

TEST(Grabber, FramesCarryDesktopCoordinatesAndErrorsNameTheRegion) {
  Screen s;
  // The marked corner shows that pixels keep their place: it is written and later read at
  // (300,200), not at (0,0).
  s.desktop.screen = [](const Rect& r) -> Result<Image> {
    Image img(r, grey);
    img.set(r.Min.X, r.Min.Y, {1, 2, 3, 255});
    return img;
  };
  Grabber g = New(Rect{{300, 200}, {340, 260}}, s.desktop, s.clock);
  const Image frame = g.Grab().value();
  EXPECT_EQ(frame.bounds(), (Rect{{300, 200}, {340, 260}}));
  EXPECT_EQ(frame.at(300, 200), (Colour{1, 2, 3, 255}));

  // The platform's message is kept and gets the kind of grab and the region put in front of it.
  s.desktop.screen = [](const Rect&) -> Result<Image> { return fail(Error("Zugriff verweigert")); };
  EXPECT_EQ(g.Grab().error().message(), "Bildschirmaufnahme (300,200)-(340,260): Zugriff verweigert");

  // A source replaces the screen; its image is handed on as it is.
  g.Source = [](const Rect& r) -> Result<Image> { return Image(r.Add({5, 5}), grey); };
  // The region is 40 x 60 at (300,200) and the source answers 5 pixels further right and down. The
  // result keeps those bounds, so it is neither moved back nor clipped to the region.
  EXPECT_EQ(g.Grab().value().bounds(), (Rect{{305, 205}, {345, 265}}));
  // With a source set, the prefix says "Fensteraufnahme" in place of "Bildschirmaufnahme", which
  // tells the two origins of a failure apart.
  g.Source = [](const Rect&) -> Result<Image> { return fail(Error("Fensterfläche ist leer")); };
  EXPECT_EQ(g.Grab().error().message(), "Fensteraufnahme (300,200)-(340,260): Fensterfläche ist leer");
}

TEST(GrabStable, AScreenThatNeverSettlesEndsAtTheDeadlineWithoutError) {
  Screen s;
  // Each grab moves the virtual clock on by this much; it is what lets time pass in these loops.
  s.desktop.grabCost = 10ms;
  int n = 0;
  // Red alternates between 0 and 200, so each frame differs from the one before it in every sample
  // and the quiet time can't begin.
  s.desktop.screen = [&](const Rect& r) -> Result<Image> { return Image(r, Colour{static_cast<std::uint8_t>(n++ % 2 * 200), 0, 0, 255}); };
  Grabber g = New(Rect{{0, 0}, {128, 128}}, s.desktop, s.clock);  // 1024 samples
  const auto frame = g.GrabStable(250ms, 1s);
  ASSERT_TRUE(frame.has_value()) << frame.error().message();
  EXPECT_GE(s.clock.elapsed(), 1s);
  // A grab already under way at the deadline may finish, hence the tolerance of one grab.
  EXPECT_LE(s.clock.elapsed(), 1s + 10ms);
  // 1 s divided by 10 ms a grab gives 100; a pause between grabs would lower the count.
  EXPECT_EQ(s.desktop.grabs(), 100) << "back to back, no pauses";
}

TEST(GrabStable, AStillPictureEndsAfterTheQuietTime) {
  struct Case {
    Duration quiet;
    Duration expected;
  };
  // The quiet period starts at the first similar pair (after the second grab).
  for (const Case c : {Case{250ms, 270ms}, Case{0ms, 20ms}, Case{5ms, 30ms}}) {
    Screen s;
    s.desktop.grabCost = 10ms;
    Grabber g = New(Rect{{0, 0}, {64, 64}}, s.desktop, s.clock);
    ASSERT_TRUE(g.GrabStable(c.quiet, 3s).has_value());
    EXPECT_EQ(s.clock.elapsed(), c.expected) << c.quiet.count();
  }
}

TEST(GrabStable, AMovementRestartsTheQuietTimeAndAGrabErrorEndsTheWait) {
  Screen s;
  s.desktop.grabCost = 10ms;
  // Still, one changed frame at 100 ms, still again.
  s.desktop.screen = [&](const Rect& r) -> Result<Image> {
    // An exact comparison works because the clock moves in steps of 10 ms and so lands on 100 ms
    // precisely once.
    const bool moved = s.clock.elapsed() == 100ms;
    return Image(r, moved ? Colour{255, 255, 255, 255} : grey);
  };
  Grabber g = New(Rect{{0, 0}, {128, 128}}, s.desktop, s.clock);
  ASSERT_TRUE(g.GrabStable(100ms, 3s).has_value());
  // Undisturbed, the wait would end at 20 + 100 = 120 ms. The white frame at 100 ms and the return
  // to grey at 110 ms both count as movement; the first similar pair is complete at 120 ms, and
  // 100 ms of quiet later it is 220 ms.
  EXPECT_EQ(s.clock.elapsed(), 220ms);

  int calls = 0;
  s.desktop.screen = [&](const Rect& r) -> Result<Image> {
    // The first two frames have red at 50 and 100, too far apart to look still, so the wait goes
    // on to the third grab. Its error must come out of GrabStable instead of an earlier frame.
    if (++calls == 3) return fail(Error("Gerät entfernt"));
    return Image(r, Colour{static_cast<std::uint8_t>(calls * 50), 0, 0, 255});
  };
  EXPECT_EQ(g.GrabStable(100ms, 3s).error().message(), "Bildschirmaufnahme (0,0)-(128,128): Gerät entfernt");
}

TEST(Differs, SeesAHoleThatSameEnoughLetsPass) {
  const Rect bounds{{0, 0}, {400, 300}};
  const Image base(bounds, grey);
  struct Case {
    int side;  // a square of this side turned white
    bool differs;
  };
  // 6 x 6 pixels are 9 samples of every second row and column, 8 x 8 are 16.
  for (const Case c : {Case{0, false}, Case{6, false}, Case{8, true}, Case{12, true}}) {
    Image other = base;
    for (int y = 100; y < 100 + c.side; ++y)
      for (int x = 200; x < 200 + c.side; ++x) other.set(x, y, {255, 255, 255, 255});
    EXPECT_EQ(differs(base, other), c.differs) << c.side;
    // Even 12 x 12 pixels touch just 3 x 3 = 9 of the 7500 samples on the coarser grid of
    // `sameEnough`, which is why small changes need a function of their own.
    EXPECT_TRUE(sameEnough(base, other)) << "far below the stillness threshold";
  }
  // Unlike `sameEnough`, which looks at the overlap, `differs` treats unequal bounds as a change
  // even where the shared pixels agree.
  EXPECT_TRUE(differs(base, Image(Rect{{0, 0}, {400, 200}}, grey))) << "another region is another picture";
}

TEST(WaitSettled, EndsWhenTheChangedPictureIsAtRestOrAfterTheLongestWait) {
  const Colour white{255, 255, 255, 255};
  struct Case {
    std::string name;
    // The picture's brightness at a virtual time since the key (120 is the picture before it).
    std::function<int(Duration)> shown;
    Change expected;
    Duration elapsed;               // when the wait ends
    std::optional<Duration> took;  // key to the picture at rest
  };
  // A pace that has seen nothing yet: the longest rest.
  const std::vector<Case> cases = {
      // Grabs come 8 ms apart; the rest is seen at the first grab 100 ms after the last change.
      {"a selection: one change at once", [](Duration) { return 200; }, Change::once, 104ms, 0ms},
      {"a slide in four pictures after 40 ms",
       [](Duration t) { return 120 + 33 * static_cast<int>(std::min<Duration>(t, 160ms) / 40ms); }, Change::slide,
       264ms, 160ms},
      {"an end stop: nothing changes", [](Duration) { return 120; }, Change::slide, 300ms, std::nullopt},
      {"a picture that never rests", [](Duration t) { return 130 + static_cast<int>(t / 8ms) % 2 * 60; },
       Change::slide, 300ms, std::nullopt},
      {"a change that comes to rest too late", [](Duration t) { return t < 250ms ? 120 : 200; }, Change::once, 300ms,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    const Time sent = clock.now();
    const Rect bounds{{10, 10}, {110, 90}};
    const auto grab = [&]() -> Result<Image> {
      const int level = c.shown(clock.now() - sent);
      return Image(bounds, Colour{static_cast<std::uint8_t>(level), 120, 120, 255});
    };
    FramePace pace;
    auto settled = WaitSettled(grab, Image(bounds, grey), sent, c.expected, pace, 300ms, clock);
    ASSERT_TRUE(settled.has_value()) << settled.error().message();
    EXPECT_EQ(clock.now() - sent, c.elapsed);
    EXPECT_EQ(settled->took, c.took);
    EXPECT_EQ(settled->frame.bounds(), bounds);
  }
  // Without a picture before the key nothing can be seen to change: the whole wait.
  VirtualClock clock;
  const Time sent = clock.now();
  const auto bright = [&]() -> Result<Image> { return Image(Rect{{0, 0}, {50, 50}}, white); };
  FramePace pace;
  auto blind = WaitSettled(bright, Image(), sent, Change::once, pace, 200ms, clock);
  ASSERT_TRUE(blind.has_value());
  EXPECT_EQ(blind->took, std::nullopt);
  EXPECT_EQ(clock.now() - sent, 200ms);
  int grabs = 0;
  const auto failing = [&]() -> Result<Image> {
    if (++grabs == 3) return fail(Error("Gerät entfernt"));
    return Image(Rect{{0, 0}, {50, 50}}, grey);
  };
  EXPECT_EQ(WaitSettled(failing, Image(Rect{{0, 0}, {50, 50}}, grey), clock.now(), Change::once, pace, 1s, clock)
                .error()
                .message(),
            "Gerät entfernt");
}

// A game that draws a picture every `interval` (from the clock's start): a selection shows at its
// next picture; a slide of 160 ms changes every picture from its next one until the slide is over.
class DrawingGame {
 public:
  explicit DrawingGame(Duration interval) : interval_(interval) {}
  void setInterval(Duration interval) { interval_ = interval; }
  // Presses a key at `sent`; gives the time of the key's last picture.
  Time press(Time sent, Change change) {
    const auto frames = (sent.time_since_epoch() / interval_) + 1;
    const Time first{interval_ * frames};
    changes_.push_back(first);
    if (change == Change::slide)
      for (Time t = first + interval_; t - interval_ < first + slide; t += interval_) changes_.push_back(t);
    return changes_.back();
  }
  Image at(Time t) const {
    const auto shown = std::count_if(changes_.begin(), changes_.end(), [&](Time c) { return c <= t; });
    return Image(bounds, Colour{static_cast<std::uint8_t>(40 + 35 * (shown % 6)), 120, 120, 255});
  }
  static constexpr Duration slide = 160ms;
  static constexpr Rect bounds{{0, 0}, {80, 60}};

 private:
  Duration interval_;
  std::vector<Time> changes_;
};

TEST(FramePace, RestsAfterTheGamesOwnPicturesAndNeverMidSlide) {
  const auto perSecond = [](int pictures) { return std::chrono::duration_cast<Duration>(1s) / pictures; };
  struct Case {
    std::string name;
    int pictures;       // a second, as the game draws them
    int slowedTo;       // from the third key on; 0: never
    Duration restLo;    // the rest once the pace is measured: no change for this long at least
    Duration restHi;
  };
  // The measured interval is the grabs' view of it (8 ms apart), so a little longer at times.
  const Case cases[] = {
      {"60 a second", 60, 0, 40ms, 60ms + settleGap},
      {"30 a second", 30, 0, 80ms, maxRest + settleGap},
      {"15 a second: the longest rest", 15, 0, maxRest, maxRest + settleGap},
      {"slowed from 60 to 12 under load", 60, 12, 40ms, maxRest + settleGap},
  };
  const Change keys[] = {Change::slide, Change::once, Change::slide, Change::once, Change::slide, Change::slide};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    clock.sleep(1s + 3ms);
    DrawingGame game(perSecond(c.pictures));
    FramePace pace;
    const auto grab = [&]() -> Result<Image> { return game.at(clock.now()); };
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      SCOPED_TRACE(k);
      if (k == 2 && c.slowedTo > 0) game.setInterval(perSecond(c.slowedTo));
      const Time sent = clock.now();
      const Image before = game.at(sent);
      const Time last = game.press(sent, keys[k]);
      auto settled = WaitSettled(grab, before, sent, keys[k], pace, 1s, clock);
      ASSERT_TRUE(settled.has_value());
      ASSERT_TRUE(settled->took.has_value());
      // At rest means the key's last picture, seen at the first grab that could see it.
      EXPECT_EQ(settled->frame.at(1, 1), game.at(last).at(1, 1));
      EXPECT_GE(sent + *settled->took, last);
      EXPECT_LT(sent + *settled->took, last + settleGap);
      const Duration rest = clock.now() - (sent + *settled->took);
      if (k > 0) {
        EXPECT_GE(rest, c.restLo);
        EXPECT_LE(rest, c.restHi);
      }
      clock.sleep(50ms);
    }
    ASSERT_TRUE(pace.Interval().has_value());
    EXPECT_GE(*pace.Interval(), perSecond(c.slowedTo > 0 ? c.slowedTo : c.pictures) - settleGap);

    // With the pace measured, a key that changes nothing and a picture that never rests still
    // take the whole wait and tell no rest.
    const Time sent = clock.now();
    const Image still = game.at(sent);
    auto nothing = WaitSettled(grab, still, sent, Change::slide, pace, 300ms, clock);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->took, std::nullopt);
    const Time flicker = clock.now();
    const auto restless = [&]() -> Result<Image> {
      return Image(DrawingGame::bounds, Colour{static_cast<std::uint8_t>(130 + (clock.now() - flicker) / 8ms % 2 * 60),
                                               120, 120, 255});
    };
    auto never = WaitSettled(restless, still, flicker, Change::once, pace, 300ms, clock);
    ASSERT_TRUE(never.has_value());
    EXPECT_EQ(never->took, std::nullopt);
    EXPECT_EQ(clock.now() - flicker, 300ms);
  }
}

TEST(Save, WritesATimeStampedPngIntoAFolderItCreates) {
  // In this POSIX notation CET is one hour ahead of UTC. The name must carry local time, 10:30,
  // not 09:30; the test switches back to UTC at its end.
  useTimeZone("CET-1");
  ScratchDir scratch;
  VirtualClock clock(VirtualClock::defaultStart() + 123456us);  // 2026-03-14 10:30:00.123 in CET
  const fs::path dir = scratch.path() / "captures" / "tief";
  Image frame(Rect{{1200, 300}, {1232, 316}}, grey);
  frame.set(1200, 300, {9, 8, 7, 255});
  const auto path = Save(frame, dir, "lock", clock);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // The 123456 microseconds are cut to 123 milliseconds.
  EXPECT_EQ(*path, dir / "lock-20260314-103000.123.png");
  // Listing the whole folder, rather than looking for the one path, also catches a leftover
  // temporary file.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{*path}) << "no .teil left";
  const Image back = readPng(*path).value();
  EXPECT_EQ(back.width(), 32);
  // A PNG read back starts at (0,0), so the pixel set at (1200,300) is found there.
  EXPECT_EQ(back.at(0, 0), (Colour{9, 8, 7, 255}));
  useUtc();
}

TEST(Save, AFailedEncodingLeavesNoFileAndAFolderInTheWayIsAnError) {
  ScratchDir scratch;
  VirtualClock clock;
  const fs::path dir = scratch.path() / "captures";
  EXPECT_FALSE(Save(Image(), dir, "unreadable", clock).has_value());
  // `is_empty` throws for a missing folder, so this also shows that the folder is created before
  // the encoding fails.
  EXPECT_TRUE(fs::is_empty(dir));

  // `datei` is a regular file, so no folder can be created beneath it.
  writeText(scratch.path() / "datei", "x");
  EXPECT_FALSE(Save(Image(Rect{{0, 0}, {4, 4}}, grey), scratch.path() / "datei" / "unter", "lock", clock).has_value());
}

TEST(Dpi, PerMonitorAwarenessFirstThenTheOlderCall) {
  struct Case {
    bool hasContext;
    bool contextWorks;
    bool hasOld;
    std::vector<std::string> calls;
  };
  // The cases cover a newer call that works, one that exists but fails, one that is absent, and a
  // system with neither. Only a failed or absent newer call leads to the older one, and having
  // neither is not an error.
  for (const Case& c : {Case{true, true, true, {"SetProcessDpiAwarenessContext(-4)"}},
                        Case{true, false, true, {"SetProcessDpiAwarenessContext(-4)", "SetProcessDPIAware"}},
                        Case{false, false, true, {"SetProcessDPIAware"}}, Case{false, false, false, {}}}) {
    FakeDesktop d;
    d.hasDpiContext = c.hasContext;
    d.dpiContextWorks = c.contextWorks;
    d.hasProcessDpiAware = c.hasOld;
    setDpiAwareness(d);
    EXPECT_EQ(d.dpiCalls, c.calls);
  }
}

}  // namespace
}  // namespace tessaro::capture
