// The program's modes in virtual time on a fake desktop that shows the game stand-in: the watch
// loop, one run, snapshot reading, the watcher, the self-test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "core/files.hpp"
#include "knowledge/knowledge.hpp"
#include "printed.hpp"
#include "scratch_dir.hpp"
#include "simdesk.hpp"

namespace tessaro::app {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

standin::Settings lockOf(std::uint64_t seed, int plates, int holes, int difficulty = 0) {
  standin::Settings s;
  s.seed = seed;
  s.plates = plates;
  s.holes = holes;
  s.difficulty = difficulty;
  return s;
}

// One program folder, its output and log, and the run state reset around each test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(processLog().open(dir_.path() / "tessaro.log"));
    setReportOutput(out_);
    setErrorOutput(out_);
    resetRunState();
  }
  void TearDown() override {
    setReportOutput(nullptr);
    setErrorOutput(nullptr);
    processLog().close();
    resetRunState();
    std::fclose(out_);
  }
  static void resetRunState() {
    abgebrochen.store(false);
    activeDisplay.store(0);
    clearFocus();
    setGameWindow(std::nullopt);
    captureRefused.store(0);
  }

  // The desktop for this test; the interface settings written as given.
  SimDesk& desk(standin::Settings lock, std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}}, int gameDisplay = 0,
                uiserver::Settings ui = screenOnly()) {
    desk_.emplace(std::move(lock), std::move(displays), gameDisplay);
    EXPECT_TRUE(uiserver::SaveSettings(dir_.path(), ui));
    grabber_.emplace(capture::New(Rect{}, desk_->desktop, desk_->clock));
    sender_.emplace(false, desk_->desktop, desk_->clock);
    tools_.emplace(Tools{.baseDir = dir_.path(),
                         .cfg = config::DefaultConfig(),
                         .grabber = *grabber_,
                         .reading = vision::Config{},
                         .sender = *sender_,
                         .desktop = desk_->desktop,
                         .clock = desk_->clock,
                         .captureWindow = captureWindow});
    return *desk_;
  }
  static uiserver::Settings screenOnly() {
    uiserver::Settings ui = uiserver::DefaultSettings;
    ui.UseGameWindow = false;
    return ui;
  }

  const Tools& tools() { return *tools_; }
  std::string output() { return readAll(out_); }
  std::string log() { return readText(dir_.path() / "tessaro.log"); }
  const fs::path& base() { return dir_.path(); }
  // The watch loop until the virtual time limit.
  void watchFor(Duration limit, bool dryRun = false) {
    const Context ctx = Context::background(desk_->clock).withTimeout(limit);
    watchAndRun(ctx, tools(), dryRun, "", 0);
  }

  WindowCapture captureWindow;  // set before desk() to give the run a window capture

 private:
  ScratchDir dir_;
  std::FILE* out_ = std::tmpfile();
  std::optional<SimDesk> desk_;
  std::optional<capture::Grabber> grabber_;
  std::optional<input::Sender> sender_;
  std::optional<Tools> tools_;
};

TEST_F(ProgramTest, WatchFindsTheLockThatAppearsOpensItAndSeesItGo) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  // Nothing on the screen for the first rounds; then the chest is opened.
  d.afterKey = nullptr;
  std::atomic<bool> opened{false};
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    if (!opened && d.clock.elapsed() > 25s) {
      opened = true;
      d.openChest();
    }
    return inner(r);
  };
  watchFor(10min);
  const sim::Truth truth = d.truth();
  EXPECT_TRUE(truth.open) << log();
  EXPECT_GT(d.keys(), 0);
  const std::string text = log();
  EXPECT_EQ(count(text, "Schloss erkannt, Durchlauf startet"), 1) << text;
  EXPECT_NE(text.find("Schloss nicht mehr sichtbar"), std::string::npos);
  EXPECT_NE(text.find("Beobachtung angehalten."), std::string::npos);
  EXPECT_EQ(count(text, "Schirm 1 (1152,270)-(1920,810): "), count(text, "Schirm 1 ")) << "every search grabs display 1";
  // Every twelfth round without a lock keeps its search picture, starting with the first.
  const auto kept = filesIn(base() / "captures", "search-display1").size();
  EXPECT_GE(kept, 1u);
  EXPECT_EQ(static_cast<int>(kept), count(text, "Suchaufnahme gesichert: "));
  EXPECT_LT(static_cast<int>(kept) * 6, count(text, "Schirm 1 (1152,270)-(1920,810): ")) << text;
  EXPECT_FALSE(fs::exists(base() / "knowledge" / "lock-5x7.json"));
  // Keys went through the input queue: nothing was posted.
  EXPECT_TRUE(d.desktop.posted.empty());
}

TEST_F(ProgramTest, LockThatLeavesMidRunIsForgottenWhenTheLoopSeesItGone) {
  SimDesk& d = desk(lockOf(5, 5, 7));
  d.openChest();
  bool knowledgeWhenGone = false;
  d.afterKey = [&](int keys) {
    if (keys == 12) d.closeChest();
  };
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    knowledgeWhenGone = knowledgeWhenGone || fs::exists(base() / "knowledge" / "lock-5x7.json");
    return inner(r);
  };
  watchFor(5min);
  const std::string text = output();
  EXPECT_EQ(d.keys(), 12);
  EXPECT_TRUE(knowledgeWhenGone) << "the failed run kept what it measured";
  EXPECT_NE(text.find("Abgebrochen: "), std::string::npos) << text;
  EXPECT_NE(text.find("Das Gemessene zu \"lock-5x7\" ist gelöscht."), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(base() / "knowledge" / "lock-5x7.json"));
  // The failed run left a diagnosis.
  EXPECT_FALSE(filesIn(base() / "diagnose", "diagnose-").empty());
}

TEST_F(ProgramTest, CancelCutsTheRunAtOnce) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  d.openChest();
  beobachter watcher([&](const Context& ctx) { watchAndRun(ctx, tools(), false, "", 0); }, d.clock);
  int keysAtCancel = -1;
  d.afterKey = [&](int keys) {
    if (keys == 6) {
      watcher.Cancel();
      keysAtCancel = keys;
    }
  };
  watcher.Start();
  for (int i = 0; i < 2000 && watcher.Running(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(watcher.Running());
  EXPECT_EQ(keysAtCancel, 6);
  EXPECT_EQ(d.keys(), 6) << "no key after Cancel returned";
  const std::string text = log();
  EXPECT_NE(text.find("Anhalten angefordert"), std::string::npos);
  EXPECT_NE(text.find("angehalten"), std::string::npos);
  EXPECT_NE(text.find("Beobachtung angehalten."), std::string::npos);
  EXPECT_TRUE(abgebrochen.load()) << "keys stay blocked until the next Start";
}

TEST_F(ProgramTest, TwoDisplaysAreSearchedInTurn) {
  const std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {3840, 1080}}};
  SimDesk& d = desk(lockOf(3, 4, 6), displays, 1);
  d.openChest();
  watchFor(4min);
  EXPECT_TRUE(d.truth().open) << log();
  const std::vector<Rect> grabs = d.grabbed();
  ASSERT_GE(grabs.size(), 2u);
  EXPECT_EQ(grabs[0], (Rect{{1152, 270}, {1920, 810}}));
  EXPECT_EQ(grabs[1], (Rect{{3072, 270}, {3840, 810}}));
  EXPECT_NE(output().find("Schirm 1 (1152,270)-(1920,810): "), std::string::npos);
}

TEST_F(ProgramTest, A4KDisplayIsReadAtItsReduction) {
  // The game in full screen on 3840 × 2160 draws its lock twice as large as on full HD.
  standin::Settings lock = lockOf(4, 4, 6, 2);
  lock.scale = 2.0;
  SimDesk& d = desk(lock, {Rect{{0, 0}, {3840, 2160}}});
  d.openChest();
  watchFor(6min);
  EXPECT_TRUE(d.truth().open) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Schwierigkeitsgrad 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Gemessen: 4 Platten mit je 6 Bohrungen"), std::string::npos) << text;
  const std::vector<Rect> grabs = d.grabbed();
  ASSERT_GE(grabs.size(), 2u);
  EXPECT_EQ(grabs[0], (Rect{{2304, 540}, {3840, 1620}}));
}

TEST_F(ProgramTest, ASmallDisplayIsReadEnlargedAndATallLockWhole) {
  // 1280 × 720: the game draws at two thirds of full HD, and a lock of nine plates is taller than
  // the search region's middle half of the display.
  standin::Settings lock = lockOf(6, 9, 5);
  lock.scale = 720.0 / 1080;
  SimDesk& d = desk(lock, {Rect{{0, 0}, {1280, 720}}});
  EXPECT_DOUBLE_EQ(readingFor(tools(), vision::Config{}, searchRegion(d.desktop, tools().cfg)).Enlargement, 1.5);
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Gemessen: 9 Platten mit je 5 Bohrungen"), std::string::npos) << text;
  EXPECT_NE(text.find("reicht über den Suchbereich"), std::string::npos) << text;
}

TEST(WidenedFor, GrowsTheSidesTheChainRunsInto) {
  // Pins 69 apart at scale 1 (spacing rounded up to 70), in a region 400 high.
  auto lockWithPins = [](std::vector<int> ys) {
    vision::Lock lock;
    lock.Scale = 1;
    for (const int y : ys) {
      vision::Plate p;
      p.Pin = {500, y};
      lock.Plates.push_back(p);
    }
    return lock;
  };
  const Rect region{{400, 100}, {800, 500}}, display{{0, 0}, {1920, 1080}};
  struct Case {
    const char* name;
    std::vector<int> pins;
    Rect want;
  };
  const Case cases[] = {
      {"well inside", {180, 250, 320, 390}, Rect{}},
      {"at the top", {140, 210, 280}, Rect{{330, -110}, {870, 500}}},
      {"at the bottom", {300, 370, 440}, Rect{{330, 100}, {870, 710}}},
      {"at both", {120, 190, 260, 330, 400, 470}, Rect{{330, 0}, {870, 710}}},
  };
  for (const Case& c : cases) {
    Rect want = c.want;
    if (!want.Empty()) want = want.Intersect(display);
    EXPECT_EQ(widenedFor(lockWithPins(c.pins), region, display), want) << c.name;
  }
  // Nothing to gain where the region already reaches the display's edge there (a focus region
  // cut off at the top of the display is not widened at every reading).
  EXPECT_EQ(widenedFor(lockWithPins({10, 80}), Rect{{0, 0}, {1920, 1080}}, display), Rect{});
  EXPECT_EQ(widenedFor(lockWithPins({30, 100, 170}), Rect{{400, 0}, {800, 500}}, display), Rect{});
  EXPECT_EQ(widenedFor(vision::Lock{}, region, display), Rect{});
}

TEST_F(ProgramTest, AWindowedGameOnA4KDisplayIsReadByItsWindow) {
  // A full HD window on a 4K desktop draws the lock at full HD size: the window's lines count.
  uiserver::Settings ui = uiserver::DefaultSettings;
  standin::Settings lock = lockOf(5, 3, 5);
  lock.width = 1920;
  lock.height = 1080;
  SimDesk& d = desk(lock, {Rect{{0, 0}, {3840, 2160}}}, 0, ui);
  d.showWindow();
  findGameWindow(tools());
  ASSERT_TRUE(gameWindow());
  EXPECT_EQ(readingFor(tools(), vision::Config{}, searchRegion(d.desktop, tools().cfg)).Reduction, 1);
  setGameWindow(std::nullopt);
  EXPECT_EQ(readingFor(tools(), vision::Config{}, Rect{{100, 100}, {200, 200}}).Reduction, 2);
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open) << log();
}

TEST_F(ProgramTest, GameWindowTakesPostedKeysAndIsFoundLostAndFoundAgain) {
  uiserver::Settings ui = uiserver::DefaultSettings;  // use the window titled "Gothic"
  SimDesk& d = desk(lockOf(7, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  d.showWindow(0x5150);
  findGameWindow(tools());
  ASSERT_TRUE(gameWindow());
  d.hideWindow();
  findGameWindow(tools());
  EXPECT_FALSE(gameWindow());
  findGameWindow(tools());
  d.showWindow(0x6160);
  findGameWindow(tools());
  ASSERT_TRUE(gameWindow());
  EXPECT_EQ(gameWindow()->Handle, 0x6160u);
  const std::string text = output();
  EXPECT_EQ(count(text, "Fenster gefunden: \"Gothic II - Die Nacht des Raben\", Fläche (0,0)-(1920,1080)"), 2) << text;
  EXPECT_EQ(count(text, "Das Fenster mit \"Gothic\" im Titel ist nicht mehr da: "), 1) << text;

  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open) << log();
  EXPECT_TRUE(d.desktop.inputs.empty()) << "keys were posted to the window, not sent";
  EXPECT_EQ(static_cast<int>(d.desktop.posted.size()), 2 * d.keys());
}

TEST_F(ProgramTest, WindowCaptureThatFailsLeavesTheScreen) {
  uiserver::Settings ui = uiserver::DefaultSettings;
  ui.CaptureFromWindow = true;
  int captures = 0;
  captureWindow = [&](const gamewindow::Window&) -> Result<Image> {
    ++captures;
    return fail(Error("WinRT-Gerät liess sich nicht anlegen (0x80004001)"));
  };
  SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  d.showWindow();
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open);
  EXPECT_EQ(captures, 1) << "tried once for this window";
  EXPECT_NE(output().find("Fensteraufnahme geht nicht (WinRT-Gerät"), std::string::npos);
}

TEST_F(ProgramTest, WindowCaptureThatWorksIsRead) {
  uiserver::Settings ui = uiserver::DefaultSettings;
  ui.CaptureFromWindow = true;
  int captures = 0;
  SimDesk* game = nullptr;
  captureWindow = [&](const gamewindow::Window&) -> Result<Image> {
    ++captures;
    game->clock.advance(16ms);  // a capture takes time like a grab
    return game->windowPicture();
  };
  SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  game = &d;
  d.showWindow();
  // The screen shows nothing (the window is covered); only its own capture shows the lock.
  d.openChest();
  d.cover();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open);
  EXPECT_GT(captures, 10);
}

TEST_F(ProgramTest, DryRunSendsNoKey) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), true, name, 0));
  EXPECT_EQ(d.keys(), 0);
  EXPECT_TRUE(d.desktop.inputs.empty());
  const std::string text = output();
  const sim::Truth truth = d.truth();
  for (int p = 1; p <= 5; ++p)
    EXPECT_NE(text.find(format("Platte %d: Position %d von 7", p, truth.positions[p - 1])), std::string::npos) << text;
}

TEST_F(ProgramTest, LevelTheUserDidNotTickIsLeftAlone) {
  uiserver::Settings ui = screenOnly();
  ui.Difficulties = {true, true, false, true};
  SimDesk& d = desk(lockOf(3, 5, 7, 3), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0));
  EXPECT_EQ(d.keys(), 0);
  const std::string text = output();
  EXPECT_NE(text.find("Schwierigkeitsgrad 3"), std::string::npos) << text;
  EXPECT_NE(text.find("Stufe 3 ist in den Einstellungen abgewählt, diese Truhe machst du selbst."), std::string::npos);
  EXPECT_TRUE(filesIn(base() / "diagnose", "").empty());
}

TEST_F(ProgramTest, RunFormsTheLockNameAndReportsTheGeometry) {
  SimDesk& d = desk(lockOf(3, 5, 7, 2));
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_EQ(name, "lock-5x7");
  EXPECT_EQ(lastLockName(), "lock-5x7");
  const std::string text = output();
  EXPECT_NE(text.find("Gemessen: 5 Platten mit je 7 Bohrungen, Ziel: 4, Truhe: lock-5x7"), std::string::npos) << text;
  EXPECT_NE(text.find("Schwierigkeitsgrad 2"), std::string::npos);
  EXPECT_NE(text.find("Gelöst in "), std::string::npos);
  EXPECT_TRUE(d.truth().open);
  EXPECT_NE(log().find("Taste 'W' gesendet"), std::string::npos);
}

TEST_F(ProgramTest, SelfTestMeasuresTheSelectionWithWAndSAlone) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SimDesk& d = desk(lockOf(seed, 5, 7));
    d.openChest();
    runSelfTest(tools());
    const std::string text = output();
    const char up = d.rules().wLeadsUp ? 'W' : 'S';
    EXPECT_NE(text.find(format("'%c' führt zur nächsthöheren Plattennummer", up)), std::string::npos) << text;
    EXPECT_NE(text.find("Damit ist die Übersetzung gemessen."), std::string::npos);
    EXPECT_EQ(d.keyLog().find_first_not_of("WS"), std::string::npos) << d.keyLog();
    EXPECT_GE(d.keys(), 2);
    resetRunState();
  }
}

TEST_F(ProgramTest, SelfTestWithoutLockSendsNothing) {
  SimDesk& d = desk(lockOf(1, 5, 7));
  runSelfTest(tools());
  EXPECT_NE(output().find("Schloss nicht lesbar: Schloss nach 5 Versuchen nicht lesbar: "), std::string::npos);
  EXPECT_TRUE(d.desktop.inputs.empty());
}

TEST_F(ProgramTest, SelfTestWhoseKeysDoNotArriveGivesTheHint) {
  SimDesk& d = desk(lockOf(1, 5, 7));
  d.openChest();
  d.desktop.onInput = nullptr;  // the game is not in the foreground
  runSelfTest(tools());
  const std::string text = output();
  EXPECT_NE(text.find("Auswahl nicht messbar: "), std::string::npos) << text;
  EXPECT_NE(text.find("Kommt gar nichts an: Spiel im Vordergrund? Sonst mit -scancodes probieren."), std::string::npos);
}

TEST_F(ProgramTest, ReadingRetriesFromTheSearchRegionAndSetsTheFocus) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  const Rect stale{{10, 10}, {300, 300}};
  setFocusRegion(stale);
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    if (d.clock.elapsed() > 700ms) d.openChest();
    return inner(r);
  };
  auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(filesIn(base() / "captures", "unreadable-").size(), 2u);
  const std::vector<Rect> grabs = d.grabbed();
  EXPECT_EQ(grabs.front(), stale);
  EXPECT_EQ(grabs.back(), (Rect{{1152, 270}, {1920, 810}})) << "the focus was cleared before the retry";
  EXPECT_EQ(focusRegion(), lockRegion(snapshot->Lock, d.desktop));
  EXPECT_EQ(bekanntePositionen(), d.truth().positions);
  EXPECT_EQ(count(log(), "unlesbare Aufnahme: "), 2);
}

TEST_F(ProgramTest, ReadingStopsWhenAStopWasRequested) {
  desk(lockOf(3, 5, 7)).openChest();
  abgebrochen.store(true);
  auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(isError(snapshot.error(), errAngehalten));
  EXPECT_FALSE(sendKey(tools(), 'W'));
}

TEST_F(ProgramTest, SearchRegionFollowsWindowConfigurationAndDisplay) {
  SimDesk& d = desk(lockOf(1, 5, 7), {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {3840, 1080}}});
  config::Config cfg = config::DefaultConfig();
  d.showWindow();
  setGameWindow(gamewindow::Window{0x5150, "Gothic"});
  EXPECT_EQ(searchRegion(d.desktop, cfg), (Rect{{1152, 270}, {1920, 810}}));
  setGameWindow(std::nullopt);
  cfg.Region = {100, 50, 800, 300};
  EXPECT_EQ(searchRegion(d.desktop, cfg), (Rect{{100, 50}, {900, 350}}));
  cfg.Region = {};
  activeDisplay.store(1);
  EXPECT_EQ(searchRegion(d.desktop, cfg), (Rect{{3072, 270}, {3840, 810}}));
  activeDisplay.store(7);  // a display that vanished: the first one
  EXPECT_EQ(searchRegion(d.desktop, cfg), (Rect{{1152, 270}, {1920, 810}}));
}

TEST(LockRegion, GrowsByTheMarginAndStaysOnTheFirstDisplay) {
  platform::FakeDesktop desktop;
  vision::Lock lock;
  lock.Plates.resize(2);
  lock.Plates[0].Slots = {{100, 500}, {160, 530}};
  lock.Plates[1].Slots = {{130, 440}, {190, 470}};
  EXPECT_EQ(lockRegion(lock, desktop), (Rect{{0, 220}, {411, 751}}));
  lock.Plates[0].Slots = {{1800, 1000}};
  lock.Plates[1].Slots.clear();
  EXPECT_EQ(lockRegion(lock, desktop), (Rect{{1580, 780}, {1920, 1080}}));
  EXPECT_TRUE(lockRegion(vision::Lock{}, desktop).Empty());
  // A lock read at a reduction keeps as much round it as at the reference size.
  lock.Reduction = 2;
  EXPECT_EQ(lockRegion(lock, desktop), (Rect{{1360, 560}, {1920, 1080}}));
}

TEST(ReadGeometry, VotesForThePlateCount) {
  auto withPlates = [](int n) {
    learning::Snapshot s;
    s.Lock.Plates.resize(static_cast<std::size_t>(n));
    s.Lock.Slots = 7;
    return s;
  };
  struct Case {
    std::vector<int> reads;  // plate counts; 0 a failed reading
    int winner;              // 0: an error
    bool logged;
  };
  const Case cases[] = {
      {{5, 5, 6, 6, 0}, 6, true},
      {{5, 5, 5, 5, 5}, 5, false},
      {{4, 5, 5, 0, 0}, 5, true},
      {{0, 0, 0, 0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    std::size_t i = 0;
    const learning::Reader read = [&]() -> Result<learning::Snapshot> {
      const int n = c.reads[i++];
      if (n == 0) return fail(Error("nichts"));
      return withPlates(n);
    };
    std::vector<std::string> lines;
    const learning::Logger log = [&](std::string_view f, const Args& a) { lines.push_back(formatArgs(f, a)); };
    auto got = readGeometry(read, log);
    if (c.winner == 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "nichts");
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(static_cast<int>(got->Lock.Plates.size()), c.winner);
    EXPECT_EQ(!lines.empty(), c.logged);
    if (c.winner == 6) {
      EXPECT_EQ(lines.at(0), "Platten gezählt: map[5:2 6:2], es gilt 6");
    }
  }
}

TEST(ResetKey, OfTheConfiguredText) {
  EXPECT_EQ(resetKeyOf(""), 'R');
  EXPECT_EQ(resetKeyOf(" "), 0);
  EXPECT_EQ(resetKeyOf("T"), 'T');
  EXPECT_EQ(resetKeyOf("Xy"), 'X');
}

}  // namespace
}  // namespace tessaro::app
