/*
 * Checks how the program gets its page into a browser window and follows that window, with a
 * FakeDesktop that records calls and clocks whose time is virtual. Open derives size and position
 * from the first display, starts the first browser that exists and starts, or else the URL
 * handler, and hands the centring to spawn as a task. The start arguments use logical pixels, the
 * later centring physical ones. Further tests cover finding and closing a window by its title, and
 * ending the program once no stream has been open for a grace period.
 */
#include "uiserver/browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "platform/fake.hpp"

namespace tessaro::uiserver {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using platform::FakeDesktop;

// Virtual time that lets a test change the desktop while the code waits: after every wait
// or sleep, tick is called with the time since the start.
class SteppingClock final : public Clock {
 public:
  // May stay empty; then the clock just advances.
  std::function<void(Duration)> tick;

  Time now() override { return inner_.now(); }
  Status wait(const Context& ctx, Duration d) override {
    // The status is fixed before tick runs. A context that tick cancels is therefore not reported
    // by this wait, and the code under test has to notice it at its next step.
    Status s = inner_.wait(ctx, d);
    if (tick) tick(inner_.elapsed());
    return s;
  }
  void sleep(Duration d) override {
    inner_.sleep(d);
    if (tick) tick(inner_.elapsed());
  }
  Duration elapsed() { return inner_.elapsed(); }

 private:
  VirtualClock inner_;
};

// Without outer the fake has no rectangle to give, which stands for a window whose size can't be
// read.
FakeDesktop::Window window(platform::Handle h, std::u16string title, std::optional<platform::rect> outer = {},
                           bool visible = true) {
  FakeDesktop::Window w;
  w.handle = h;
  w.title = std::move(title);
  w.outer = outer;
  w.visible = visible;
  return w;
}

// ---- placement -----------------------------------------------------------------------------

TEST(Browser, DpiScaleIsTheSystemDpiOver96AndOneWithoutIt) {
  // A missing DPI and a DPI of 0 both have to give 1, as a scale of 0 would later be a divisor.
  // 120 / 96 gives 1.25.
  const std::vector<std::pair<std::optional<unsigned>, double>> cases = {
      {std::nullopt, 1}, {0u, 1}, {96u, 1}, {120u, 1.25}, {144u, 1.5}, {192u, 2}};
  for (const auto& [dpi, scale] : cases) {
    FakeDesktop desk;
    desk.systemDpi = dpi;
    EXPECT_DOUBLE_EQ(dpiScale(desk), scale) << (dpi ? std::to_string(*dpi) : "missing");
  }
}

TEST(Browser, WindowPlacementFitsTheLogicalFirstDisplay) {
  struct Case {
    const char* name;
    std::vector<Rect> displays;
    std::optional<unsigned> dpi;
    Rect screen;
    Placement want;
  };
  // Corners are divided by the scale first, then the window is centred: 3840x2160 at 150 % becomes
  // 2560x1440, so left is (2560 - 1280) / 2 = 640 and top (1440 - 860) / 2 = 290. A display that
  // is too small leaves 40 on either side: 768 - 80 = 688 high. Left and top include the display's
  // origin, -1920 + 320 = -1600. With no usable display the full size is placed at 0,0.
  const std::vector<Case> cases = {
      {"1920x1080 at 100 %", {{{0, 0}, {1920, 1080}}}, 96, {{0, 0}, {1920, 1080}}, {1280, 860, 320, 110}},
      {"1366x768 at 100 %", {{{0, 0}, {1366, 768}}}, 96, {{0, 0}, {1366, 768}}, {1280, 688, 43, 40}},
      {"3840x2160 at 150 %", {{{0, 0}, {3840, 2160}}}, 144, {{0, 0}, {2560, 1440}}, {1280, 860, 640, 290}},
      {"no DPI call", {{{0, 0}, {1920, 1080}}}, std::nullopt, {{0, 0}, {1920, 1080}}, {1280, 860, 320, 110}},
      {"DPI 0", {{{0, 0}, {3840, 2160}}}, 0, {{0, 0}, {3840, 2160}}, {1280, 860, 1280, 650}},
      {"first display left of the second", {{{-1920, 0}, {0, 1080}}, {{0, 0}, {2560, 1440}}}, 96,
       {{-1920, 0}, {0, 1080}}, {1280, 860, -1600, 110}},
      // Division truncates toward zero on both sides of the origin.
      {"negative corners at 150 %", {{{-1921, -1}, {1, 1081}}}, 144, {{-1280, 0}, {0, 720}}, {1200, 640, -1240, 40}},
      {"zero-sized display", {{{0, 0}, {0, 0}}}, 96, {}, {1280, 860, 0, 0}},
      {"no display", {}, 96, {}, {1280, 860, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    desk.displays = c.displays;
    desk.systemDpi = c.dpi;
    EXPECT_EQ(screenBounds(desk), c.screen);
    const Placement got = windowPlacement(desk);
    EXPECT_EQ(got, c.want) << got.width << "x" << got.height << " at (" << got.left << "," << got.top << ")";
  }
}

// ---- opening ---------------------------------------------------------------------------------

#ifndef _WIN32
// PATH decides the candidates here; the tests set it and put it back.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value, 1);
  }
  ~ScopedPath() {
    // An empty old_ means that PATH was not set at all; it is removed again then, since an empty
    // PATH is not the same as none.
    if (old_) {
      setenv("PATH", old_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};
#endif

TEST(Browser, CandidatesAreThePlatformsBrowsersInOrder) {
#ifdef _WIN32
  const std::vector<fs::path> want = {
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
  };
#else
  // The empty entries, in the middle and at the end, must yield no candidate; a shell would read
  // them as the current directory. The name counts before the folder: chromium is looked for in
  // both folders before chromium-browser is tried in either.
  const ScopedPath path("/opt/a/bin::/opt/b/bin:");
  const std::vector<fs::path> want = {
      "/opt/a/bin/chromium",         "/opt/b/bin/chromium",         "/opt/a/bin/chromium-browser",
      "/opt/b/bin/chromium-browser", "/opt/a/bin/google-chrome",    "/opt/b/bin/google-chrome",
  };
#endif
  EXPECT_EQ(browserCandidates(), want);
}

TEST(Browser, OpenStartsTheFirstBrowserThatIsThereAndStarts) {
#ifndef _WIN32
  const ScopedPath path("/opt/a/bin:/opt/b/bin");
#endif
  const std::vector<fs::path> candidates = browserCandidates();
  // The cases below index candidates 0 to 3. Two folders with three names give six here, the
  // Windows list has exactly four.
  ASSERT_GE(candidates.size(), 4u);
  const std::string address = "http://127.0.0.1:49731/";
#ifdef _WIN32
  const FakeDesktop::Started handler{"rundll32", {"url.dll,FileProtocolHandler", address}};
#else
  const FakeDesktop::Started handler{"xdg-open", {address}};
#endif
  const Error handlerFailed("Das System kann die angegebene Datei nicht finden.");

  // Negative, so it can't collide with an index into candidates.
  constexpr int fallback = -1;
  struct Case {
    const char* name;
    std::set<int> present;     // candidates that exist
    std::set<int> refused;     // candidates whose start fails
    bool handlerFails = false;
    Rect display{{0, 0}, {1920, 1080}};
    std::vector<int> starts;   // in order; fallback: the URL handler
    bool ok = true;
  };
  // starts lists attempts, refused ones included, because the fake records those too. In "a
  // refused start moves on" candidate 0 exists but fails, 1 and 2 are absent, and 3 starts: {0,
  // 3}. In the last row the handler fails as well, and its error is the one Open has to return.
  const std::vector<Case> cases = {
      // On Windows the third candidate is Edge in the x86 program folder.
      {"only the third", {2}, {}, false, {{0, 0}, {1920, 1080}}, {2}},
      {"all there", {0, 1, 2, 3}, {}, false, {{0, 0}, {1366, 768}}, {0}},
      {"none there", {}, {}, false, {{0, 0}, {1920, 1080}}, {fallback}},
      {"a refused start moves on", {0, 3}, {0}, false, {{0, 0}, {1920, 1080}}, {0, 3}},
      {"every start refused", {1, 2}, {1, 2}, false, {{0, 0}, {1920, 1080}}, {1, 2, fallback}},
      {"the handler's error", {1}, {1}, true, {{0, 0}, {1920, 1080}}, {1, fallback}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    desk.displays = {c.display};
    desk.onStart = [&](const fs::path& program, const std::vector<std::string>&) -> Status {
      for (int i : c.refused)
        if (program == candidates[static_cast<std::size_t>(i)]) return fail(errorf("Zugriff verweigert."));
      if (program == handler.path && c.handlerFails) return fail(handlerFailed);
      return {};
    };
    SteppingClock clock;
    // spawn just stores the task, so Open returns before any centring and the test decides when it
    // runs.
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> log;
    const Status s = Open(address, {.desktop = desk,
                                    .clock = clock,
                                    .log = [&](const std::string& line) { log.push_back(line); },
                                    .exists =
                                        [&](const fs::path& p) {
                                          for (int i : c.present)
                                            if (p == candidates[static_cast<std::size_t>(i)]) return true;
                                          return false;
                                        },
                                    .spawn = [&](std::function<void()> task) { tasks.push_back(std::move(task)); }});
    EXPECT_EQ(s.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(isError(s.error(), handlerFailed)) << s.error().message();
    }

    // Computed from the same desk, so this checks that Open passes the placement on; the literal
    // numbers are checked in the next test.
    const Placement p = windowPlacement(desk);
    const std::vector<std::string> appArgs = {"--app=" + address, format("--window-size=%d,%d", p.width, p.height),
                                              format("--window-position=%d,%d", p.left, p.top),
                                              "--password-store=basic", "--use-mock-keychain"};
    ASSERT_EQ(desk.started.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      const FakeDesktop::Started& got = desk.started[i];
      if (c.starts[i] == fallback) {
        EXPECT_EQ(got.path, handler.path);
        EXPECT_EQ(got.args, handler.args);
      } else {
        EXPECT_EQ(got.path, candidates[static_cast<std::size_t>(c.starts[i])]);
        EXPECT_EQ(got.args, appArgs);
      }
    }
    // The centring follows a browser's start only, never the URL handler's.
    const bool browserStarted = c.starts.back() != fallback;
    // Asserted before tasks[0] is used. The last entry of starts tells which program the search
    // ended with.
    ASSERT_EQ(tasks.size(), browserStarted ? 1u : 0u);
    if (!browserStarted) continue;
    // The window appears after Open has returned but before the task looks for it. It is thus
    // found at the first look, and the settling time is all that passes on the clock.
    desk.windows = {window(7, u"Tessaro 1", platform::rect{0, 0, 1000, 700})};
    tasks[0]();
    ASSERT_EQ(desk.placements.size(), 1u);
    EXPECT_EQ(desk.placements[0].handle, 7u);
    EXPECT_EQ(log, std::vector<std::string>{"Fenster mittig gesetzt"});
    EXPECT_EQ(clock.elapsed(), centerSettle) << "the centring waits on the given clock";
  }
}

TEST(Browser, TheFiveArgumentsFollowTheDisplay) {
#ifndef _WIN32
  const ScopedPath path("/opt/a/bin");
#endif
  FakeDesktop desk;
  desk.displays = {{{0, 0}, {3840, 2160}}};
  desk.systemDpi = 144;
  bool first = true;
  // exists says yes to its first question alone, so whichever candidate leads on this platform is
  // started. spawn drops the task: no centring runs, and the clock can be left out.
  const Status s = Open("http://127.0.0.1:5000/", {.desktop = desk,
                                                  .exists =
                                                      [&](const fs::path&) {
                                                        const bool there = first;
                                                        first = false;
                                                        return there;
                                                      },
                                                  .spawn = [](std::function<void()>) {}});
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(desk.started.size(), 1u);
  EXPECT_EQ(desk.started[0].args,
            (std::vector<std::string>{"--app=http://127.0.0.1:5000/", "--window-size=1280,860",
                                      "--window-position=640,290", "--password-store=basic", "--use-mock-keychain"}));
}

// ---- the window ------------------------------------------------------------------------------

TEST(Browser, FindWindowTakesTheFirstVisibleTitledWindowContainingTheTitle) {
  // Longer than the part of a title that is read. The cases put the limit between two lengths: a
  // match ending at 507 units is found, one starting after 520 is not.
  const std::u16string longPrefix(520, u'x');
  struct Case {
    const char* name;
    std::vector<FakeDesktop::Window> windows;
    std::string titel;
    platform::Handle want;
  };
  // In the first row window 2 is hidden, 3 has no title and 4 differs in case, so 5 wins over 6,
  // which also matches but lies further back. Handle 0 means that nothing was found.
  const std::vector<Case> cases = {
      {"z-order, visibility, case",
       {window(1, u"Editor"), window(2, u"Tessaro 1", {}, false), window(3, u""), window(4, u"tessaro klein"),
        window(5, u"Tessaro 1 - Chromium"), window(6, u"Tessaro 2")},
       "Tessaro",
       5},
      {"converted from UTF-16", {window(1, u"Schlösser – Tessaro"), window(2, u"Schlosser")}, "Schlösser", 1},
      {"within the title buffer", {window(1, std::u16string(500, u'x') + u"Tessaro")}, "Tessaro", 1},
      {"beyond the title buffer", {window(1, longPrefix + u"Tessaro")}, "Tessaro", 0},
      {"none", {window(1, u"Editor")}, "Tessaro", 0},
      {"no windows", {}, "Tessaro", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    desk.windows = c.windows;
    EXPECT_EQ(findWindow(desk, c.titel), c.want);
  }
}

TEST(Browser, MoveToCenterPlacesTheWindowInPhysicalPixels) {
  struct Case {
    const char* name;
    std::vector<Rect> displays;
    std::optional<platform::rect> outer;
    std::optional<FakeDesktop::Placement> want;
  };
  // The values wanted are handle, x, y, width, height and flags, unlike the width-first Placement
  // used at the start. In "fits" the window is 800x600, so x is (1920 - 800) / 2 = 560 and y (1080
  // - 600) / 2 = 240. A window of 2000x1200 is cut to 1840x1000, which leaves 40 on every side. In
  // "odd halves" 85 / 2 is rounded down to 42. Without a usable rectangle or display the window is
  // left alone.
  const std::vector<Case> cases = {
      {"fits", {{{0, 0}, {1920, 1080}}}, platform::rect{10, 20, 810, 620}, {{9, 560, 240, 800, 600, 0x14}}},
      {"too large for the margin", {{{0, 0}, {1920, 1080}}}, platform::rect{-5, -5, 1995, 1195},
       {{9, 40, 40, 1840, 1000, 0x14}}},
      {"first display left of the origin", {{{-1920, 0}, {0, 1080}}, {{0, 0}, {1920, 1080}}},
       platform::rect{100, 100, 900, 700}, {{9, -1360, 240, 800, 600, 0x14}}},
      {"odd halves", {{{0, 0}, {1366, 768}}}, platform::rect{0, 0, 1281, 861}, {{9, 42, 40, 1281, 688, 0x14}}},
      {"unreadable rectangle", {{{0, 0}, {1920, 1080}}}, std::nullopt, std::nullopt},
      {"zero-wide window", {{{0, 0}, {1920, 1080}}}, platform::rect{100, 100, 100, 400}, std::nullopt},
      {"zero-high window", {{{0, 0}, {1920, 1080}}}, platform::rect{100, 100, 400, 100}, std::nullopt},
      {"zero-sized display", {{{0, 0}, {0, 1080}}}, platform::rect{10, 20, 810, 620}, std::nullopt},
      {"no display", {}, platform::rect{10, 20, 810, 620}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    // Were the 144 DPI applied, the 1920 wide display would count as 1280 and the first row would
    // give x = 240 instead of 560.
    desk.systemDpi = 144;  // physical pixels: the scale plays no part
    desk.displays = c.displays;
    desk.windows = {window(9, u"Tessaro 1", c.outer)};
    moveToCenter(desk, 9);
    if (!c.want) {
      EXPECT_TRUE(desk.placements.empty());
      continue;
    }
    ASSERT_EQ(desk.placements.size(), 1u);
    const FakeDesktop::Placement& got = desk.placements[0];
    EXPECT_EQ(got.handle, c.want->handle);
    EXPECT_EQ(got.x, c.want->x);
    EXPECT_EQ(got.y, c.want->y);
    EXPECT_EQ(got.width, c.want->width);
    EXPECT_EQ(got.height, c.want->height);
    EXPECT_EQ(got.flags, c.want->flags);
  }
}

TEST(Browser, CenterWindowWaitsForALateWindowAndCentresItAfterTheBrowserPlacedIt) {
  FakeDesktop desk;
  desk.windows = {window(1, u"Editor", platform::rect{0, 0, 500, 500})};
  SteppingClock clock;
  // The size check adds the window once. The order of the two lines matters: before the window is
  // added, back() is the editor.
  clock.tick = [&](Duration t) {
    // The browser's window shows up after a second, first small, then in its own size.
    if (t >= 1s && desk.windows.size() == 1) desk.windows.push_back(window(2, u"Tessaro 1", platform::rect{0, 0, 300, 200}));
    if (t >= 1200ms) desk.windows.back().outer = platform::rect{50, 50, 1050, 750};
  };
  std::vector<std::string> log;
  // The size must be read after the settling time. The window is found at 300x200 and has 1000x700
  // when the wait ends at 1.45 s, so x is (1920 - 1000) / 2 = 460; the early size would give 810.
  centerWindow(desk, Context::background(clock), "Tessaro", [&](const std::string& l) { log.push_back(l); });
  // Found at the first look after 1 s (1.05 s), then 400 ms for the browser.
  EXPECT_EQ(clock.elapsed(), 1050ms + centerSettle);
  ASSERT_EQ(desk.placements.size(), 1u);
  const FakeDesktop::Placement& p = desk.placements[0];
  EXPECT_EQ(p.handle, 2u);
  EXPECT_EQ(p.x, 460);
  EXPECT_EQ(p.y, 190);
  EXPECT_EQ(p.width, 1000);
  EXPECT_EQ(p.height, 700);
  EXPECT_EQ(p.flags, 0x14u);
  EXPECT_EQ(log, std::vector<std::string>{"Fenster mittig gesetzt"});
}

TEST(Browser, CenterWindowGivesUpAfterTwelveSecondsOrWhenItsContextEnds) {
  struct Case {
    const char* name;
    Duration appears;   // when the window shows up
    Duration cancelAt;  // when the context ends (0: never)
    Duration took;
    std::vector<std::string> log;
  };
  // The times fit looks every 150 ms: 11850 ms is the 79th and still counts, while a window that
  // appears at 12050 ms comes after the last one at 12 s. The limit covers the search alone, so
  // the settling time may run past it, to 12.25 s. A cancelled search ends without a message.
  const std::vector<Case> cases = {
      {"never there", 1h, 0s, 12s, {"Fenster \"Tessaro\" nicht gefunden, es bleibt, wo der Browser es hinsetzt"}},
      {"too late", 12050ms, 0s, 12s, {"Fenster \"Tessaro\" nicht gefunden, es bleibt, wo der Browser es hinsetzt"}},
      {"just in time", 11850ms, 0s, 11850ms + centerSettle, {"Fenster mittig gesetzt"}},
      {"cancelled while looking", 1h, 3s, 3s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    SteppingClock clock;
    // tick ends this context from inside a wait, as a program that shuts down would.
    const Context ctx = Context::background(clock).withCancel();
    clock.tick = [&](Duration t) {
      if (t >= c.appears && desk.windows.empty()) desk.windows.push_back(window(3, u"Tessaro 1", platform::rect{0, 0, 800, 600}));
      if (c.cancelAt > 0s && t >= c.cancelAt) ctx.cancel();
    };
    std::vector<std::string> log;
    centerWindow(desk, ctx, "Tessaro", [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(clock.elapsed(), c.took);
    EXPECT_EQ(log, c.log);
    // The success message and the placement belong together: neither may come without the other.
    EXPECT_EQ(desk.placements.size(), c.log == std::vector<std::string>{"Fenster mittig gesetzt"} ? 1u : 0u);
  }
}

TEST(Browser, CloseWindowPostsWmCloseToTheFoundWindow) {
  FakeDesktop desk;
  desk.windows = {window(1, u"Editor"), window(4, u"Tessaro 1")};
  std::vector<std::string> log;
  const LogSink sink = [&](const std::string& l) { log.push_back(l); };

  // The window is asked to close by a posted message, here WM_CLOSE with the value 16; the fake
  // keeps the window in its list.
  closeWindow(desk, "Tessaro", sink);
  ASSERT_EQ(desk.posted.size(), 1u);
  EXPECT_EQ(desk.posted[0].handle, 4u);
  EXPECT_EQ(desk.posted[0].message, 16u);
  EXPECT_EQ(desk.posted[0].wParam, 0u);
  EXPECT_EQ(desk.posted[0].lParam, 0);
  EXPECT_EQ(log, std::vector<std::string>{"Fenster \"Tessaro\" geschlossen"});

  // A title that matches nothing posts no message and logs nothing, so both counts stay at 1.
  closeWindow(desk, "Fehlt", sink);
  EXPECT_EQ(desk.posted.size(), 1u);
  EXPECT_EQ(log.size(), 1u);
}

// ---- ending with the last window ------------------------------------------------------------

TEST(Browser, WatchWindowEndsTheProgramAfterTheGraceWithoutStreams) {
  struct Span {
    Duration from, to;  // a stream is open for from <= t < to
  };
  struct Case {
    const char* name;
    std::vector<Span> open;
    Duration lastSeen;  // the program ends between 25 and 29 s after this
  };
  // Checks fall on even seconds. In the last row the stream is gone from 4 s and back from 29 s to
  // 31 s, so the check at 30 s is the only one to see it. It must restart the grace, although 25 s
  // have passed since the stream closed.
  const std::vector<Case> cases = {
      {"no browser ever", {}, 0s},
      {"window closed at 10 s", {{0s, 10s}}, 10s},
      {"page reopened within the grace", {{0s, 10s}, {20s, 22s}}, 22s},
      {"reopened for one check only", {{0s, 4s}, {29s, 31s}}, 31s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    const Duration start = clock.elapsed();
    // Time moves on only while watchWindow waits, so the answer depends on the moment of the check
    // and on nothing else.
    auto streams = [&] {
      const Duration t = clock.elapsed() - start;
      for (const Span& s : c.open)
        if (s.from <= t && t < s.to) return 1;
      return 0;
    };
    std::vector<std::string> log;
    std::vector<std::pair<int, Duration>> exits;
    // The exit callback returns here, so watchWindow has to stop by itself after calling it;
    // otherwise further entries would follow.
    watchWindow(Context::background(clock), streams, [&](const std::string& l) { log.push_back(l); },
                [&](int code) { exits.emplace_back(code, clock.elapsed() - start); });
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].first, 0);
    // For a window closed at 10 s the end must come after 35 s and by 39 s. The 4 s of room are
    // two check intervals, as both the closing and the end of the grace are noticed at a check.
    EXPECT_GT(exits[0].second, c.lastSeen + windowGrace);
    EXPECT_LE(exits[0].second, c.lastSeen + 29s);
    EXPECT_EQ(log, std::vector<std::string>{"Kein Fenster mehr offen, das Programm beendet sich"});
  }
}

TEST(Browser, WatchWindowReturnsWhenItsContextEnds) {
  VirtualClock clock;
  std::vector<std::string> log;
  int exits = 0;
  int checks = 0;
  // The callback counts the check and reports no stream. Checks fall at 2, 4 and so on up to 24 s,
  // which makes 12; the wait towards 26 s is cut short at 25 s. The grace has not been exceeded by
  // then, so neither a log line nor an exit may come.
  watchWindow(Context::background(clock).withTimeout(25s), [&] { return ++checks, 0; },
              [&](const std::string& l) { log.push_back(l); }, [&](int) { ++exits; });
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(checks, 12) << "a check every 2 s until the context ended";
  EXPECT_EQ(clock.elapsed(), 25s);
}

}  // namespace
}  // namespace tessaro::uiserver
