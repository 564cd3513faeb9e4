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
#include "core/json.hpp"
#include "core/png.hpp"
#include "knowledge/knowledge.hpp"
#include "printed.hpp"
#include "scratch_dir.hpp"
#include "simdesk.hpp"

namespace tessaro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Counts occurrences that do not overlap, as the search goes on after the whole match. The part
// must not be empty: the position would then never move on and the loop would not end.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Lists entries whose names begin with the prefix; an empty prefix takes them all. The error code
// keeps a missing folder from throwing: the loop then sees no entries, so tests can ask about a
// folder that was never made. The order is whatever the file system gives.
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

// One program folder, its output and log, and a session of its own for each test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(processLog().open(dir_.path() / "tessaro.log"));
    // Both outputs share one file, so output() shows them mixed in the order they were written.
    setReportOutput(out_);
    setErrorOutput(out_);
  }
  void TearDown() override {
    setReportOutput(nullptr);
    setErrorOutput(nullptr);
    processLog().close();
    std::fclose(out_);
  }

  // The desktop for this test; the interface settings written as given.
  SimDesk& desk(standin::Settings lock, std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}}, int gameDisplay = 0,
                uiserver::Settings ui = screenOnly()) {
    // Builds the desktop first, then the grabber and sender that work on it and its clock, and the
    // tools last, since they take all three. A second call replaces the lot, so a reference
    // returned earlier is dead after it. The settings go to the program folder as a file, where
    // the program looks for them.
    desk_.emplace(std::move(lock), std::move(displays), gameDisplay);
    EXPECT_TRUE(uiserver::SaveSettings(dir_.path(), ui));
    grabber_.emplace(capture::New(Rect{}, desk_->desktop, desk_->clock));
    sender_.emplace(false, desk_->desktop, desk_->clock);
    makeTools();
    return *desk_;
  }
  // The program as started anew on the same desktop: nothing of the session before is left.
  void newSession() {
    // The vector keeps older sessions alive, so references to them stay valid until the test ends.
    // Before desk() was called there is nothing to build, and desk() picks up the newest session
    // itself.
    sessions_.push_back(std::make_shared<Session>());
    makeTools();
  }
  static uiserver::Settings screenOnly() {
    uiserver::Settings ui = uiserver::DefaultSettings;
    ui.UseGameWindow = false;
    return ui;
  }

  const Tools& tools() { return *tools_; }
  Session& session() { return *sessions_.back(); }
  std::shared_ptr<Session> sessionShare() { return sessions_.back(); }
  // Returns everything since the test began, not just what is new. Tests with several cases
  // therefore remember the length beforehand and look at the rest. Reading runs to the end of the
  // file, so later lines are appended after it.
  std::string output() { return readAll(out_); }
  std::string log() { return readText(dir_.path() / "tessaro.log"); }
  const fs::path& base() { return dir_.path(); }
  // The watch loop until the virtual time limit.
  void watchFor(Duration limit, bool dryRun = false) {
    // The limit counts on the desk's own clock, so ten minutes of watching pass without ten
    // minutes of waiting.
    const Context ctx = Context::background(desk_->clock).withTimeout(limit);
    watchAndRun(ctx, tools(), dryRun, "", 0);
  }

  WindowCapture captureWindow;  // set before desk() to give the run a window capture

 private:
  void makeTools() {
    if (!desk_) return;
    // Takes the newest session and captureWindow as they stand now, which is why both newSession()
    // and desk() end here.
    tools_.emplace(Tools{.baseDir = dir_.path(),
                         .cfg = config::DefaultConfig(),
                         .grabber = *grabber_,
                         .reading = vision::Config{},
                         .sender = *sender_,
                         .desktop = desk_->desktop,
                         .clock = desk_->clock,
                         .session = session(),
                         .captureWindow = captureWindow});
  }

  ScratchDir dir_;
  std::FILE* out_ = std::tmpfile();
  // Members are destroyed in reverse order, so the tools go first, then the sessions, the sender,
  // the grabber and at last the desktop they were built on. Keep that order when adding one.
  std::optional<SimDesk> desk_;
  std::optional<capture::Grabber> grabber_;
  std::optional<input::Sender> sender_;
  std::vector<std::shared_ptr<Session>> sessions_{std::make_shared<Session>()};
  std::optional<Tools> tools_;
};

TEST_F(ProgramTest, WatchFindsTheLockThatAppearsOpensItAndSeesItGo) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  // Nothing on the screen for the first rounds; then the chest is opened.
  d.afterKey = nullptr;
  std::atomic<bool> opened{false};
  // Wraps the desktop's picture source; other tests here do the same to act at a chosen virtual
  // time. The init-capture copies the old function before the assignment, so inner is the original
  // and not this lambda calling itself.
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
  // For a display of 1920 by 1080 the search region is the right two fifths, from 0.6 × 1920 =
  // 1152, and the middle half in height, from 270 to 810. Equal counts mean that no line about
  // display 1 names another region.
  EXPECT_EQ(count(text, "Schirm 1 (1152,270)-(1920,810): "), count(text, "Schirm 1 ")) << "every search grabs display 1";
  // Every twelfth round without a lock keeps its search picture, starting with the first.
  const auto kept = filesIn(base() / "captures", "search-display1").size();
  EXPECT_GE(kept, 1u);
  EXPECT_EQ(static_cast<int>(kept), count(text, "Suchaufnahme gesichert: "));
  EXPECT_GE(kept, 2u) << "the rounds after the lock left keep theirs too";
  // A search that finds nothing says so when its words change, not every round: once before
  // the lock, once after it left.
  EXPECT_EQ(count(text, "Schirm 1 (1152,270)-(1920,810): "), 2) << text;
  EXPECT_FALSE(fs::exists(base() / "knowledge" / "lock-5x7.json"));
  // Keys went through the input queue: nothing was posted.
  EXPECT_TRUE(d.desktop.posted.empty());
}

TEST_F(ProgramTest, CapturesThatCannotBeWrittenAreSaidOnceWithTheirFolder) {
  desk(lockOf(3, 5, 7));  // the chest stays closed: every twelfth round keeps its search picture
  // A plain file of that name keeps the folder from being made, so each attempt to keep a picture
  // fails the same way.
  std::ofstream(base() / "captures") << "a file where the folder belongs";
  watchFor(3min);
  const std::string said = "Aufnahmen lassen sich nicht in " + pathText(base() / "captures") + " sichern: ";
  EXPECT_EQ(count(output(), said), 1) << output();
  EXPECT_EQ(count(log(), said), 1) << log();
  EXPECT_EQ(count(log(), "Suchaufnahme gesichert"), 0);
}

TEST(WriteAdvice, OnlyWhereTheFolderRefusesWriting) {
  // Advice is due for refused access and a write-protected medium. A full disk and a name that is
  // already taken also fail the write, but get none; the message text is what tells them apart.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Program Files\\Tessaro\\captures lässt sich nicht als Ordner anlegen: Zugriff verweigert", true},
      {"D:\\captures\\x.png lässt sich nicht anlegen: der Datenträger ist schreibgeschützt", true},
      {"D:\\captures\\x.png lässt sich nicht schreiben: kein Platz mehr auf dem Datenträger", false},
      {"D:\\captures lässt sich nicht als Ordner anlegen: gibt es schon", false},
  };
  for (const auto& [message, advised] : cases) {
    const std::string advice = writeAdvice(Error(message)).text();
    EXPECT_EQ(!advice.empty(), advised) << message;
    if (advised) {
      EXPECT_NE(advice.find("Program Files"), std::string::npos) << advice;
    }
  }
}

TEST_F(ProgramTest, LockThatLeavesMidRunIsForgottenWhenTheLoopSeesItGone) {
  SimDesk& d = desk(lockOf(5, 5, 7));
  d.openChest();
  bool knowledgeWhenGone = false;
  // Takes the lock away in the middle of the run: after the eighth key no lock is left to read, so
  // the run has to fail with measurements in hand.
  d.afterKey = [&](int keys) {
    if (keys == 8) d.closeChest();
  };
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    // The flag sticks once it is true. The file must be sampled during the loop, because it is
    // deleted again before the loop ends and could not be seen afterwards.
    knowledgeWhenGone = knowledgeWhenGone || fs::exists(base() / "knowledge" / "lock-5x7.json");
    return inner(r);
  };
  watchFor(5min);
  const std::string text = output();
  EXPECT_EQ(d.keys(), 8);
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
  // The watcher runs the watch loop in the background while the test waits. It is given the same
  // session as the tools, and so the same stop flag.
  beobachter watcher(sessionShare(), [&](const Context& ctx) { watchAndRun(ctx, tools(), false, "", 0); }, d.clock);
  int keysAtCancel = -1;
  d.afterKey = [&](int keys) {
    if (keys == 6) {
      // Cancel is called from inside the key hook, and thus from within the run it stops, so it
      // must not wait for that run to end.
      watcher.Cancel();
      keysAtCancel = keys;
    }
  };
  watcher.Start();
  // Waits in real time, for roughly 2000 × 5 ms = 10 s, so a loop that does not stop becomes a
  // failed check below.
  for (int i = 0; i < 2000 && watcher.Running(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(watcher.Running());
  EXPECT_EQ(keysAtCancel, 6);
  EXPECT_EQ(d.keys(), 6) << "no key after Cancel returned";
  const std::string text = log();
  EXPECT_NE(text.find("Anhalten angefordert"), std::string::npos);
  EXPECT_NE(text.find("angehalten"), std::string::npos);
  EXPECT_NE(text.find("Beobachtung angehalten."), std::string::npos);
  EXPECT_TRUE(session().run.abgebrochen.load()) << "keys stay blocked until the next Start";
}

TEST_F(ProgramTest, TwoDisplaysAreSearchedInTurn) {
  const std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {3840, 1080}}};
  // The last argument puts the game on the second display, so the first search finds nothing and
  // the loop has to go on to the next.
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
  // The region grows with the display: 0.6 × 3840 = 2304 across, and a quarter to three quarters
  // of 2160 lines, 540 to 1620.
  EXPECT_EQ(grabs[0], (Rect{{2304, 540}, {3840, 1620}}));
}

TEST_F(ProgramTest, ASmallDisplayIsReadEnlargedAndATallLockWhole) {
  // 1280 × 720: the game draws at two thirds of full HD, and a lock of nine plates is taller than
  // the search region's middle half of the display.
  standin::Settings lock = lockOf(6, 9, 5);
  // 720 of 1080 lines is two thirds, and the reading makes up for it with the inverse, an
  // enlargement of 1.5. The search region is 360 lines high here, from 180 to 540, so the nine
  // plates run past it.
  lock.scale = 720.0 / 1080;
  SimDesk& d = desk(lock, {Rect{{0, 0}, {1280, 720}}});
  EXPECT_DOUBLE_EQ(readingFor(tools(), vision::Config{}, searchRegion(session(), d.desktop, tools().cfg)).Enlargement, 1.5);
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Gemessen: 9 Platten mit je 5 Bohrungen"), std::string::npos) << text;
  EXPECT_NE(text.find("reicht über den Suchbereich"), std::string::npos) << text;
}

TEST_F(ProgramTest, TwoDisplaysWithTheSecondLeftOfThePrimaryReadAndFocusThere) {
  // A second display left of the primary one: desktop coordinates go negative.
  const std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}, Rect{{-1920, 0}, {0, 1080}}};
  SimDesk& d = desk(lockOf(3, 4, 6), displays, 1);
  d.openChest();
  watchFor(4min);
  EXPECT_TRUE(d.truth().open) << log();
  const std::vector<Rect> grabs = d.grabbed();
  ASSERT_GE(grabs.size(), 3u);
  EXPECT_EQ(grabs[0], (Rect{{1152, 270}, {1920, 810}}));
  // The left edge is negative: -1920 + 1152 = -768, with the right edge at 0. Code that took
  // negative coordinates for an error, or cut them to the primary display, would fail here.
  EXPECT_EQ(grabs[1], (Rect{{-768, 270}, {0, 810}}));
  // Once the lock is read, the grabs narrow to it there, not to the primary display.
  int focused = 0;
  // Adds one for a grab that lies on the second display and is not its plain search region, which
  // leaves the narrowed ones.
  for (const Rect& g : grabs) focused += g.In(displays[1]) && g != grabs[1];
  EXPECT_GT(focused, 10) << "the focus region never stood on the second display";
}

TEST_F(ProgramTest, AGameWindowLeftOfThePrimaryDisplayIsCapturedThereAndGetsItsKeys) {
  const std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}, Rect{{-1920, 0}, {0, 1080}}};
  uiserver::Settings ui = uiserver::DefaultSettings;
  ui.CaptureFromWindow = true;
  // The capture has to be in place before desk() builds the tools, yet needs the desk. It
  // therefore reaches it through this pointer, which is set right after desk() returns and before
  // the first capture.
  SimDesk* game = nullptr;
  captureWindow = [&](const gamewindow::Window&) -> Result<Image> {
    game->clock.advance(16ms);
    return game->windowPicture();
  };
  SimDesk& d = desk(lockOf(3, 4, 6), displays, 1, ui);
  game = &d;
  d.showWindow();
  d.openChest();
  d.cover();  // only the window's own capture shows the lock
  watchFor(4min);
  EXPECT_TRUE(d.truth().open) << log();
  EXPECT_NE(log().find("Fenster gefunden: \"Gothic II - Die Nacht des Raben\", Fläche (-1920,0)-(0,1080)"),
            std::string::npos);
  EXPECT_TRUE(d.desktop.inputs.empty());
  ASSERT_FALSE(d.desktop.posted.empty());
  for (const auto& p : d.desktop.posted) EXPECT_EQ(p.handle, 0x5150u);
}

// The game going away during a run, and coming back: keys stop at once and never reach another
// window, one line says why, what was measured stays, and the lock opens when the game is back.
struct AwayCase {
  const char* name;
  bool gameWindow;  // keys posted to the game window; else typed into the one in front
  // away is run from the key hook at the tenth key, back from a grab more than 30 virtual seconds
  // later.
  std::function<void(SimDesk&)> away, back;
  const char* reason;
  Duration pictureOutlives{};  // how long the screen still shows the window over the game after it has gone
};

// googletest finds this by its name and uses it to print the parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const AwayCase& c, std::ostream* out) { *out << c.name; }

class GameAway : public ProgramTest, public ::testing::WithParamInterface<AwayCase> {};

constexpr platform::Handle gameHandle = 0x5150, chatHandle = 0x7070;

// Another program's window, on top of the others, as `chatHandle`.
void addWindow(SimDesk& d, std::u16string title, platform::rect outer, platform::point clientOrigin,
               platform::rect client) {
  // The outer rectangle and clientOrigin are desktop coordinates; client counts from the window's
  // own corner. In addChat the client area of 1700 by 900 placed at (100,100) ends at (1800,1000),
  // the same as the outer edge.
  platform::FakeDesktop::Window w;
  w.handle = chatHandle;
  w.title = std::move(title);
  w.outer = outer;
  w.client = client;
  w.clientOrigin = clientOrigin;
  // The front of the list is the top of the stack, so the game moves to index 1. The away cases
  // rely on this when they erase the first window to remove the chat.
  d.desktop.windows.insert(d.desktop.windows.begin(), w);
}

void addChat(SimDesk& d) {
  addWindow(d, u"Chat", platform::rect{100, 100, 1800, 1000}, platform::point{100, 100},
            platform::rect{0, 0, 1700, 900});
}

TEST_P(GameAway, KeysStopTheMeasurementsStayAndTheLockOpensWhenTheGameIsBack) {
  const AwayCase& c = GetParam();
  uiserver::Settings ui = screenOnly();
  ui.UseGameWindow = c.gameWindow;
  SimDesk& d = desk(lockOf(5, 5, 7), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  d.showWindow(gameHandle);
  d.desktop.foreground = gameHandle;
  d.openChest();
  bool away = false;
  Duration awayAt{};
  int keysWhileAway = 0;
  bool knowledgeWhileAway = true;
  d.afterKey = [&](int keys) {
    // Counted before the flag is set below, so the tenth key, which triggers the leaving, is not
    // counted itself.
    if (away) ++keysWhileAway;
    if (keys == 10 && !away && awayAt == Duration{}) {
      away = true;
      awayAt = d.clock.elapsed();
      c.away(d);
    }
  };
  std::optional<Duration> uncoverAt;
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    if (away && d.clock.elapsed() > awayAt + 30s) {
      // Looked at in the last moment before the return, because the run that follows opens the
      // lock and the file goes with it.
      knowledgeWhileAway = fs::exists(base() / "knowledge" / "lock-5x7.json");
      away = false;
      c.back(d);
      // In the case with a lasting picture, back() leaves the cover in place and this sets the
      // time to lift it: 12 s after the window itself has gone.
      if (c.pictureOutlives > Duration{}) uncoverAt = d.clock.elapsed() + c.pictureOutlives;
    }
    if (uncoverAt && d.clock.elapsed() > *uncoverAt) {
      d.uncover();
      uncoverAt.reset();
    }
    return inner(r);
  };
  watchFor(8min);
  const std::string text = log();
  // Without this check a game that never left would pass the next two, as keysWhileAway starts at
  // 0 and knowledgeWhileAway at true.
  EXPECT_GT(awayAt, Duration{}) << "the game never went away: " << text;
  EXPECT_EQ(keysWhileAway, 0) << text;
  EXPECT_TRUE(knowledgeWhileAway) << "what was measured went while the game was away";
  EXPECT_EQ(count(text, "Das Spiel ist nicht mehr zu sehen ("s + c.reason + ")"), 1) << text;
  EXPECT_EQ(count(output(), "Abgebrochen"), 0) << output();
  // A key held back is no failed key; only a window that closes between a key's down and up fails one.
  const bool closed = std::string(c.reason) == "das Spielfenster ist zu";
  EXPECT_LE(count(text, "FEHLGESCHLAGEN"), closed ? 1 : 0) << text;
  EXPECT_TRUE(filesIn(base() / "diagnose", "diagnose-").empty()) << "a game away is no fault";
  EXPECT_TRUE(d.truth().open) << text;
  // The count of two means the first run ended when the game went and was not resumed: the loop
  // found the lock anew.
  EXPECT_EQ(count(text, "Schloss erkannt, Durchlauf startet"), 2) << text;
  EXPECT_EQ(count(text, "Wissen zu \"lock-5x7\" geladen"), 1) << "the second run went on from what the first measured";
  // Typed keys went to the game only, posted ones to its window only.
  if (c.gameWindow) {
    EXPECT_TRUE(d.desktop.inputs.empty());
    for (const auto& p : d.desktop.posted) EXPECT_NE(p.handle, chatHandle);
  } else {
    EXPECT_TRUE(d.desktop.posted.empty());
  }
}

// The names become part of the test names, where googletest takes just letters, digits and
// underscores, hence AnderesFensterVorn without spaces. The cases pair a way of losing the game
// with the way back, and the ones with true post their keys to the game window.
INSTANTIATE_TEST_SUITE_P(
    Desktop, GameAway,
    ::testing::Values(
        AwayCase{"Minimiert", true,
                 [](SimDesk& d) {
                   // Index 0 is the game, as no other window was added. A minimised window is no
                   // longer drawn, so the screen is covered too.
                   d.desktop.windows[0].minimised = true;
                   d.cover();
                 },
                 [](SimDesk& d) {
                   d.desktop.windows[0].minimised = false;
                   d.uncover();
                 },
                 "das Spielfenster ist minimiert"},
        AwayCase{"AnderesFensterVorn", false,
                 [](SimDesk& d) {
                   addChat(d);
                   d.desktop.foreground = chatHandle;
                 },
                 [](SimDesk& d) { d.desktop.foreground = gameHandle; }, "\"Chat\" ist vorn"},
        AwayCase{"Verdeckt", true,
                 [](SimDesk& d) {
                   addChat(d);
                   d.desktop.foreground = chatHandle;
                   d.cover();
                 },
                 [](SimDesk& d) {
                   d.desktop.windows.erase(d.desktop.windows.begin());
                   d.desktop.foreground = gameHandle;
                   d.uncover();
                 },
                 "\"Chat\" liegt über dem Spiel"},
        // As under wine: a closed window's picture, here with a lock of its own, stays on the
        // screen until its process has ended.
        AwayCase{"VerdecktUndBildBleibtStehen", true,
                 [](SimDesk& d) {
                   addChat(d);
                   d.desktop.foreground = chatHandle;
                   // The picture on top shows another lock, of 3 plates with 5 holes. A run that
                   // went by the picture alone would measure that one in place of the 5 by 7 lock.
                   d.coverWith(lockOf(2, 3, 5));
                 },
                 [](SimDesk& d) {
                   d.desktop.windows.erase(d.desktop.windows.begin());
                   d.desktop.foreground = gameHandle;
                 },
                 "\"Chat\" liegt über dem Spiel", 12s},
        AwayCase{"BeendetUndNeuGestartet", true,
                 [](SimDesk& d) {
                   d.hideWindow();
                   d.desktop.foreground = 0;
                   d.cover();
                 },
                 [](SimDesk& d) {
                   // The restarted game has a new handle, so the program must look the window up
                   // by title again and not go on with the old handle.
                   d.showWindow(gameHandle + 1);
                   d.desktop.foreground = gameHandle + 1;
                   d.uncover();
                 },
                 "das Spielfenster ist zu"}),
    [](const auto& info) { return std::string(info.param.name); });

// No game window found by its title: keys are typed into the window in front, and only when that
// window shows the lock. An editor beside the game gets none; the game brought to the front does.
TEST_F(ProgramTest, KeysGoOnlyIntoAWindowInFrontThatShowsTheLock) {
  uiserver::Settings ui = screenOnly();
  ui.UseGameWindow = false;
  SimDesk& d = desk(lockOf(5, 5, 7), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
  d.showWindow(gameHandle);
  // The editor ends at x = 840 and the search region begins at 1152, so the lock stays in full
  // view. The keys must be held back because of the window in front, not because nothing can be
  // read.
  addWindow(d, u"Unbenannt - Editor", platform::rect{40, 40, 840, 640}, platform::point{50, 70},
            platform::rect{0, 0, 780, 560});
  d.desktop.foreground = chatHandle;
  d.openChest();
  // Stays at -1 if the 60 s are never reached, and the check for 0 below then fails.
  int keysWhileEditor = -1;
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    if (keysWhileEditor < 0 && d.clock.elapsed() > 60s) {
      keysWhileEditor = d.keys();
      d.desktop.foreground = gameHandle;
    }
    return inner(r);
  };
  watchFor(6min);
  const std::string text = log();
  EXPECT_EQ(keysWhileEditor, 0) << text;
  EXPECT_EQ(count(text, "Vorn ist \"Unbenannt - Editor\", und dort ist kein Schloss zu sehen"), 1) << text;
  EXPECT_EQ(count(text, "FEHLGESCHLAGEN") + count(text, "zurückgehalten"), 0) << "no key was even tried: " << text;
  EXPECT_TRUE(filesIn(base() / "diagnose", "diagnose-").empty()) << "a wrong window in front is no fault";
  EXPECT_TRUE(d.truth().open) << text;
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
  // The spacing of 70 decides. In the first case another pin at 110 or 460 would still fit between
  // 100 and 500; in the second, one at 70 would not. The growth is one spacing to either side, 400
  // to 330 and 800 to 870, and three where the chain may go on: 100 - 210 = -110, 500 + 210 = 710.
  const Case cases[] = {
      {"well inside", {180, 250, 320, 390}, Rect{}},
      {"at the top", {140, 210, 280}, Rect{{330, -110}, {870, 500}}},
      {"at the bottom", {300, 370, 440}, Rect{{330, 100}, {870, 710}}},
      {"at both", {120, 190, 260, 330, 400, 470}, Rect{{330, 0}, {870, 710}}},
  };
  for (const Case& c : cases) {
    Rect want = c.want;
    // The table has -110 as it is calculated, so the expected rectangle is cut to the display
    // before comparing; an empty one means no widening and is left alone.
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
  ASSERT_TRUE(session().run.gameWindow());
  EXPECT_EQ(readingFor(tools(), vision::Config{}, searchRegion(session(), d.desktop, tools().cfg)).Reduction, 1);
  session().run.setGameWindow(std::nullopt);
  // With the window forgotten the display decides: 2160 / 1080 = 2. The size of the region asked
  // for plays no part, as the small one here shows.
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
  ASSERT_TRUE(session().run.gameWindow());
  d.hideWindow();
  findGameWindow(tools());
  EXPECT_FALSE(session().run.gameWindow());
  // A second look without a window must stay silent: the loss is told when it happens, which the
  // count of one below checks.
  findGameWindow(tools());
  d.showWindow(0x6160);
  findGameWindow(tools());
  ASSERT_TRUE(session().run.gameWindow());
  EXPECT_EQ(session().run.gameWindow()->Handle, 0x6160u);
  const std::string text = output();
  EXPECT_EQ(count(text, "Fenster gefunden: \"Gothic II - Die Nacht des Raben\", Fläche (0,0)-(1920,1080)"), 2) << text;
  EXPECT_EQ(count(text, "Das Fenster mit \"Gothic\" im Titel ist nicht mehr da: "), 1) << text;

  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  EXPECT_TRUE(d.truth().open) << log();
  EXPECT_TRUE(d.desktop.inputs.empty()) << "keys were posted to the window, not sent";
  // A key is two messages, one for down and one for up.
  EXPECT_EQ(static_cast<int>(d.desktop.posted.size()), 2 * d.keys());
}

TEST_F(ProgramTest, WindowCaptureThatFailsLeavesTheScreen) {
  uiserver::Settings ui = uiserver::DefaultSettings;
  ui.CaptureFromWindow = true;
  int captures = 0;
  captureWindow = [&](const gamewindow::Window&) -> Result<Image> {
    // Counts attempts. After the first failure the run has to go back to the screen, where the
    // lock is visible, and leave this window's capture alone.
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

// The lines of capture health, each as the player reads it.
constexpr const char* blackLine = "Die Aufnahme ist schwarz, obwohl das Spielfenster \"Gothic II - Die Nacht des Raben\" offen ist.";
constexpr const char* flatLine = "Die Aufnahme zeigt nur eine Farbe (#5A6B7C), obwohl das Spielfenster";
constexpr const char* switchLine = "Tessaro nimmt ab jetzt das Spielfenster selbst auf.";
constexpr const char* frozenLine = "Das Bild hat sich seit 6 Suchrunden nicht verändert, obwohl \"Gothic II - Die Nacht des Raben\" vorn ist";
constexpr const char* minimisedLine = "Das Spielfenster \"Gothic II - Die Nacht des Raben\" ist minimiert;";
constexpr const char* elsewhereLine = "Das Spielfenster \"Gothic II - Die Nacht des Raben\" liegt in (0,0)-(1920,1080), gesucht wird aber in (2000,100)-(2600,500).";
constexpr const char* hdrLine = "Auf dem Bildschirm des Spiels ist HDR an;";

// A game world that moves: every grab differs, and nothing in it is a lock.
std::function<Result<Image>(const Rect&)> livelyWorld() {
  // The counter lives in the lambda, so a copy counts on by itself. A dot row starts one pixel
  // further on with the next grab, at (y + n) % 7, and the blue value changes with n and wraps at
  // 256; neighbouring grabs therefore differ. The picture starts at (0,0) whatever region was
  // asked for.
  return [n = 0](const Rect& r) mutable -> Result<Image> {
    Image out(Rect{{0, 0}, {r.Dx(), r.Dy()}}, Colour{30, 40, 50, 255});
    ++n;
    for (int y = 0; y < out.height(); y += 3)
      for (int x = (y + n) % 7; x < out.width(); x += 7) out.set(x, y, Colour{90, 120, static_cast<std::uint8_t>(n), 255});
    return out;
  };
}

// One moment of that world, grabbed again and again, with the given window in front.
void stillWorld(SimDesk& d, platform::Handle inFront) {
  // The picture is made once, when the lambda is created, and later grabs cut their region out of
  // it, so the same region gives the same pixels.
  d.desktop.screen = [picture = *livelyWorld()(Rect{{0, 0}, {1920, 1080}})](const Rect& r) -> Result<Image> {
    return picture.crop(r);
  };
  d.desktop.foreground = inFront;
}

TEST_F(ProgramTest, CaptureHealthSaysEachCauseOnceWithWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(SimDesk&)> arrange;
    std::vector<const char*> said;  // each exactly once; every other line of the list never
  };
  const Case cases[] = {
      {"a healthy picture", [](SimDesk& d) { d.desktop.screen = livelyWorld(); }, {}},
      {"black, no window capture", [](SimDesk& d) { d.cover(); }, {blackLine}},
      {"one flat colour",
       [](SimDesk& d) {
         d.desktop.screen = [](const Rect& r) -> Result<Image> {
           return Image(Rect{{0, 0}, {r.Dx(), r.Dy()}}, Colour{0x5A, 0x6B, 0x7C, 255});
         };
       },
       {flatLine}},
      {"frozen while the game is in front", [](SimDesk& d) { stillWorld(d, 0x5150); }, {frozenLine}},
      {"the same picture while another window is in front", [](SimDesk& d) { stillWorld(d, 0x7777); }, {}},
      {"minimised",
       [](SimDesk& d) {
         // The player puts the game away while the watch runs: Windows keeps it as a tiny window far off.
         d.desktop.screen = [&d, world = livelyWorld()](const Rect& r) mutable {
           auto& w = d.desktop.windows[0];
           if (d.clock.elapsed() > 30s && !w.minimised) {
             w.minimised = true;
             w.outer = platform::rect{-32000, -32000, -31840, -31972};
             w.client = platform::rect{0, 0, 0, 0};
           }
           return world(r);
         };
       },
       {minimisedLine}},
      {"HDR on the game's display",
       [](SimDesk& d) {
         d.desktop.screen = livelyWorld();
         d.desktop.hdr = true;
       },
       {hdrLine}},
  };
  // A case checks the whole list, so a line that appears where it does not belong fails just as a
  // missing one does.
  const std::vector<const char*> all = {blackLine, flatLine, switchLine, frozenLine, minimisedLine, elsewhereLine, hdrLine};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What has been said is remembered in the session; a fresh one lets the next case speak again.
    newSession();
    uiserver::Settings ui = uiserver::DefaultSettings;  // the window titled "Gothic"
    // Set before desk(), which builds the tools. A capture that fails keeps the program from
    // switching to the window, so switchLine must stay away.
    captureWindow = [](const gamewindow::Window&) -> Result<Image> { return fail(Error("nicht verfügbar")); };
    SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
    d.showWindow();
    const std::string before = output();
    // Comes after showWindow(), because the cases change the window in the list, the front window
    // or the picture.
    c.arrange(d);
    watchFor(3min);
    const std::string text = output().substr(before.size());
    for (const char* line : all) {
      const bool expected = std::find(c.said.begin(), c.said.end(), line) != c.said.end();
      EXPECT_EQ(count(text, line), expected ? 1 : 0) << line << "\n" << text;
    }
    EXPECT_EQ(captureFindings(session().health).size(), c.said.size());
  }
}

// What the page is sent in the moments a player reads most closely: a lock found, opened and
// gone (with the searches before it), a black capture, the picture test on a screen without a
// lock, and a crowded lock that costs a pick. With TESSARO_PAGE_LINES set, the log events go to
// that file, so that the page's own test can show them in other languages.
TEST_F(ProgramTest, PageLinesCarryEveryKeyedPartOfTheirErrors) {
  struct Scenario {
    const char* name;
    std::function<void()> play;
  };
  const Scenario scenarios[] = {
      {"watch",
       [this] {
         SimDesk& d = desk(lockOf(3, 5, 7));
         d.desktop.screen = [&d, inner = d.desktop.screen](const Rect& r) {
           if (d.clock.elapsed() > 25s) d.openChest();
           return inner(r);
         };
         watchFor(6min);
       }},
      {"black",
       [this] {
         captureWindow = [](const gamewindow::Window&) -> Result<Image> { return fail(Error("nicht verfügbar")); };
         SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, uiserver::DefaultSettings);
         d.showWindow();
         d.cover();
         watchFor(2min);
       }},
      {"test picture",
       [this] {
         SimDesk& d = desk(lockOf(2, 4, 5));
         d.desktop.screen = livelyWorld();
         testPicture(tools());
       }},
      {"crowded",
       [this] {
         // Crowded locks cost a pick now and then; the first of these seeds that does is kept.
         for (std::uint64_t seed = 1; seed <= 8; ++seed) {
           // The fixed seeds make the search repeatable. The loop ends at the first log with a
           // failed pick; if none has one, the check after the scenarios reports it.
           desk(lockOf(seed, 6, 5)).openChest();
           watchFor(3min);
           if (log().find("Fehlversuch") != std::string::npos) return;
         }
       }},
  };
  Json recorded = Json::object();
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    newSession();
    auto server = uiserver::Server::New(base(), nullptr, realClock());
    ASSERT_TRUE(server);
    session().run.setUiServer(*server);
    s.play();
    // The server is taken out of the session before its events are read, so the program adds
    // nothing more while they are counted.
    session().run.setUiServer(nullptr);
    Json texts = Json::array();
    int nested = 0;
    const uiserver::Subscription held = (*server)->subscribe();
    for (const uiserver::Event& e : held.history()) {
      if (e.Kind != "log") continue;
      texts.push_back(e.Text);
      // Adds one for a line with a parts field, that is, one whose error carries keyed pieces of
      // its own that the page can show in another language.
      nested += e.Text.find("\"parts\":") != std::string::npos;
    }
    EXPECT_GT(texts.size(), 0u);
    EXPECT_GT(nested, 0) << "no line carried a keyed part";
    recorded[s.name] = std::move(texts);
  }
  EXPECT_NE(log().find("Fehlversuch"), std::string::npos) << "no crowded lock cost a pick";
  // Without the variable nothing is written and the test just checks. The file is an object with
  // the scenario name leading to its list of log events.
  if (const char* out = std::getenv("TESSARO_PAGE_LINES")) {
    ASSERT_TRUE(writeFileAtomic(pathFromText(out), recorded.dump(1)));
  }
}

TEST_F(ProgramTest, AWindowOutsideTheConfiguredRegionIsNamed) {
  SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {3840, 1080}}});
  d.showWindow();
  d.desktop.screen = livelyWorld();
  Tools t = tools();
  // The four numbers are left, top, width and height: (2000,100) to (2600,500), on the second
  // display, while the window fills the first. The change is made to a copy of the tools.
  t.cfg.Region = {2000, 100, 600, 400};
  const Context ctx = Context::background(d.clock).withTimeout(2min);
  watchAndRun(ctx, t, false, "", 0);
  EXPECT_EQ(count(output(), elsewhereLine), 1) << output();
}

TEST_F(ProgramTest, ABlackScreenGrabTurnsToTheWindowsOwnCaptureAndOpensTheLock) {
  SimDesk* game = nullptr;
  int captures = 0;
  captureWindow = [&](const gamewindow::Window&) -> Result<Image> {
    ++captures;
    game->clock.advance(16ms);
    return game->windowPicture();
  };
  SimDesk& d = desk(lockOf(2, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, uiserver::DefaultSettings);
  game = &d;
  d.showWindow();
  d.openChest();
  d.cover();  // a game in exclusive full screen: the screen grab is black
  watchFor(2min);
  const std::string text = output();
  EXPECT_EQ(count(text, blackLine), 1) << text;
  EXPECT_EQ(count(text, switchLine), 1) << text;
  EXPECT_TRUE(d.truth().open) << log();
  EXPECT_GT(captures, 10);
  // The switch to the window's capture holds for the running session; it must not be written to
  // the settings file.
  EXPECT_FALSE(uiserver::LoadSettings(base())->CaptureFromWindow) << "the player's settings stay theirs";
}

TEST_F(ProgramTest, TheViewShowsTheNewestReadingSmallWithWhatWasRead) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  auto made = uiserver::Server::New(base(), nullptr, d.clock);
  ASSERT_TRUE(made);
  const std::shared_ptr<uiserver::Server> server = *made;
  session().run.setUiServer(server);
  // Reads the history anew at a call and parses its last event. An empty history fails the check
  // and gives an empty Json, so that back() is not called on nothing.
  const auto newest = [&] {
    auto sub = server->subscribe();
    EXPECT_FALSE(sub.history().empty());
    return sub.history().empty() ? Json() : *parseJson(sub.history().back().Text);
  };
  const auto served = [&]() -> Image {
    // Asks the server directly, without a network connection. A picture that cannot be decoded
    // becomes an empty image, and the width check then fails.
    const uiserver::Response r = server->handle(uiserver::Request{.target = "/api/view"});
    EXPECT_EQ(r.status, 200) << r.body;
    return decodePng(r.body).value_or(Image{});
  };
  // Counts pixels in the red of the drawn rings. The frame may have such pixels of its own, so the
  // count is compared with that of the same frame without rings and has to exceed it by more than
  // 40.
  const auto reddish = [](const Image& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const Colour c = img.at(x, y);
        n += c.R > 200 && c.G < 110 && c.B < 100;
      }
    return n;
  };

  d.openChest();
  auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(server->viewNumber(), 1u);
  Json line = newest();
  EXPECT_EQ(line["key"], "m_sicht_gelesen");
  EXPECT_EQ(line["args"][0], "5");
  EXPECT_EQ(line["args"][1], "7");
  const Image picture = served();
  // The frame has to be wider than the view, or shrinking it would not be tested.
  ASSERT_GT(snapshot->Frame.width(), viewWidth);
  EXPECT_EQ(picture.width(), viewWidth);
  EXPECT_NEAR(picture.height(), snapshot->Frame.height() * viewWidth / snapshot->Frame.width(), 1);
  // The pins' rings are drawn on the picture.
  EXPECT_GT(reddish(picture), reddish(viewPicture(snapshot->Frame, nullptr)) + 40);

  // The picture test on a closed chest: read, shown and said, no key.
  d.closeChest();
  testPicture(tools());
  EXPECT_EQ(server->viewNumber(), 2u);
  line = newest();
  // The screen behind a closed chest is black here: the line says so rather than what brass was missed.
  EXPECT_EQ(line["key"], "m_sicht_einfarbig");
  EXPECT_EQ(line["args"], Json::array({"#000000"}));
  EXPECT_EQ(served().width(), viewWidth);
  EXPECT_EQ(count(output(), "Bildprobe in (1152,270)-(1920,810): kein Schloss ("), 1) << output();
  EXPECT_EQ(d.keys(), 0);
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
  // The entries stand for levels 1 to 4, so the third one switches off level 3, the level of this
  // lock.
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

constexpr const char* adminLine = "Das Spiel läuft mit höheren Rechten als Tessaro (als Administrator);";
// The values Windows uses for medium and high integrity. Windows drops input and messages that a
// process sends to a window of a higher level, so keys to such a game would be lost.
constexpr std::uint32_t mediumLevel = 0x2000, highLevel = 0x3000;

TEST_F(ProgramTest, AGameAboveUsGetsNoKeyAndIsToldWhy) {
  constexpr platform::Handle game = 0x5150, other = 0x7170;
  // 4242 has to be the process SimDesk gives the game window, because the level is looked up by
  // process.
  constexpr std::uint32_t gameProcess = 4242, otherProcess = 777;
  using Level = std::optional<std::uint32_t>;
  struct Case {
    const char* name;
    bool posted;  // the game window is known and takes posted keys; else keys go to the window in front
    Level gameLevel, otherLevel, ours;
    platform::Handle front;
    bool blocked;
  };
  // A run is blocked when both levels are known and the target's is higher than ours. With posted
  // keys the target is the game window, with typed keys the one in front. Equal levels and unknown
  // ones do not block.
  const Case cases[] = {
      {"the game window runs above us", true, highLevel, {}, mediumLevel, game, true},
      {"the game window runs at our level", true, highLevel, {}, highLevel, game, false},
      {"the game's level is unknown", true, {}, {}, mediumLevel, game, false},
      {"our level is unknown", true, highLevel, {}, {}, game, false},
      {"posted keys: the window in front does not count", true, mediumLevel, highLevel, mediumLevel, other, false},
      {"typed keys: the window in front runs above us", false, mediumLevel, highLevel, mediumLevel, other, true},
      {"typed keys: the window in front runs at our level", false, highLevel, mediumLevel, mediumLevel, other, false},
      {"typed keys: no window in front", false, highLevel, {}, mediumLevel, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    // Output and archives pile up over the cases, so their sizes are noted first and the checks
    // look at what this case adds.
    const std::size_t said = output().size();
    const std::size_t archives = filesIn(base() / "diagnose", "").size();
    const uiserver::Settings ui = c.posted ? uiserver::DefaultSettings : screenOnly();
    SimDesk& d = desk(lockOf(3, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, ui);
    d.showWindow(game);
    platform::FakeDesktop::Window editor;
    editor.handle = other;
    editor.title = u"Editor";
    editor.process = otherProcess;
    editor.outer = platform::rect{1920, 0, 2320, 300};  // beside the game, not over it
    d.desktop.windows.push_back(editor);
    d.desktop.foreground = c.front;
    const std::pair<std::uint32_t, Level> levels[] = {
        {gameProcess, c.gameLevel}, {otherProcess, c.otherLevel}, {d.desktop.process, c.ours}};
    // A level left out of the map stands for one that cannot be found out.
    for (const auto& [process, level] : levels)
      if (level) d.desktop.integrityLevels[process] = *level;
    // The first key that reaches the game shows that the run went on; it need not open the lock.
    d.afterKey = [this](int) { session().run.abgebrochen.store(true); };
    d.openChest();
    std::string name;
    const Status st = runOnce(tools(), false, name, 0);
    const std::string text = output().substr(said);
    EXPECT_EQ(count(text, adminLine), c.blocked ? 1 : 0) << text;
    if (c.blocked) {
      // Holding back is a planned end, not a fault: the run reports success and packs no archive.
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_EQ(d.keys(), 0);
      EXPECT_TRUE(d.desktop.inputs.empty());
      EXPECT_TRUE(d.desktop.posted.empty());
      EXPECT_EQ(filesIn(base() / "diagnose", "").size(), archives);
    } else {
      // The status is not checked here, since the hook stops the run after the first key and it
      // may end as stopped.
      EXPECT_GE(d.keys(), 1) << text;
    }
  }
}

TEST_F(ProgramTest, AGameAboveUsIsToldOncePerGameProcess) {
  SimDesk& d = desk(lockOf(3, 4, 5), {Rect{{0, 0}, {1920, 1080}}}, 0, uiserver::DefaultSettings);
  d.showWindow(0x5150);
  d.desktop.integrityLevels = {{d.desktop.process, mediumLevel}, {4242, highLevel}, {4343, highLevel}};
  d.openChest();
  std::string name;
  for (int run = 0; run < 2; ++run) EXPECT_TRUE(runOnce(tools(), false, name, 0));
  EXPECT_EQ(count(output(), adminLine), 1) << output();
  // The game started again, again as administrator: a new process.
  d.showWindow(0x6160);
  // The level is the same as before; the new process number is what makes the line due again.
  d.desktop.windows[0].process = 4343;
  EXPECT_TRUE(runOnce(tools(), false, name, 0));
  EXPECT_EQ(count(output(), adminLine), 2) << output();
  EXPECT_EQ(d.keys(), 0);
}

TEST_F(ProgramTest, RunFormsTheLockNameAndReportsTheGeometry) {
  SimDesk& d = desk(lockOf(3, 5, 7, 2));
  d.openChest();
  std::string name;
  EXPECT_TRUE(runOnce(tools(), false, name, 0)) << log();
  // The name is formed from the geometry, 5 plates by 7 holes, written to the caller's string and
  // kept in the run state. The target 4 in the report is the middle one of seven holes.
  EXPECT_EQ(name, "lock-5x7");
  EXPECT_EQ(session().run.lastLockName(), "lock-5x7");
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
    // Which key leads up is a rule of the lock, so the expected line is taken from the desk's
    // rules and not from a constant.
    const char up = d.rules().wLeadsUp ? 'W' : 'S';
    EXPECT_NE(text.find(format("'%c' führt zur nächsthöheren Plattennummer", up)), std::string::npos) << text;
    EXPECT_NE(text.find("Damit ist die Übersetzung gemessen."), std::string::npos);
    EXPECT_EQ(d.keyLog().find_first_not_of("WS"), std::string::npos) << d.keyLog();
    EXPECT_GE(d.keys(), 2);
  }
}

TEST_F(ProgramTest, SelfTestWithoutLockSendsNothing) {
  SimDesk& d = desk(lockOf(1, 5, 7));
  // The chest was never opened, so the reading gives up after its five attempts and the self-test
  // ends before a key is due.
  runSelfTest(tools());
  EXPECT_NE(output().find("Schloss nicht lesbar: Schloss nach 5 Versuchen nicht lesbar: "), std::string::npos);
  EXPECT_TRUE(d.desktop.inputs.empty());
}

TEST_F(ProgramTest, SelfTestWhoseKeysDoNotArriveGivesTheHint) {
  SimDesk& d = desk(lockOf(1, 5, 7));
  d.openChest();
  // Keys are still sent but nothing takes them in, so the selection does not change and cannot be
  // measured.
  d.desktop.onInput = nullptr;  // the game is not in the foreground
  runSelfTest(tools());
  const std::string text = output();
  EXPECT_NE(text.find("Auswahl nicht messbar: "), std::string::npos) << text;
  EXPECT_NE(text.find("Kommt gar nichts an: Spiel im Vordergrund? Sonst mit -scancodes probieren."), std::string::npos);
}

TEST_F(ProgramTest, ReadingRetriesFromTheSearchRegionAndSetsTheFocus) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  const Rect stale{{10, 10}, {300, 300}};
  // A region left over from elsewhere, where no lock can be seen. The first grab must use it and
  // the last one must not.
  session().run.setFocusRegion(stale);
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) {
    // The chest opens after 700 ms, so that the first two attempts fail and leave a picture each,
    // and the third succeeds.
    if (d.clock.elapsed() > 700ms) d.openChest();
    return inner(r);
  };
  auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(filesIn(base() / "captures", "unreadable-").size(), 2u);
  const std::vector<Rect> grabs = d.grabbed();
  EXPECT_EQ(grabs.front(), stale);
  EXPECT_EQ(grabs.back(), (Rect{{1152, 270}, {1920, 810}})) << "the focus was cleared before the retry";
  EXPECT_EQ(session().run.focusRegion(), lockRegion(snapshot->Lock, d.desktop));
  EXPECT_EQ(session().run.bekanntePositionen(), d.truth().positions);
  EXPECT_EQ(count(log(), "unlesbare Aufnahme: "), 2);
}

TEST_F(ProgramTest, ReadingsOfTheLockInViewMapItsPicturesWithTheLevelsFirstTold) {
  SimDesk& d = desk(lockOf(3, 5, 7));
  d.openChest();
  // Captured by reference in the hook, so assigning another value later changes the look of the
  // pictures from then on.
  sim::Capture look = sim::ParseCapture("warm").value();  // a colour filter over the capture
  d.desktop.screen = [&, inner = d.desktop.screen](const Rect& r) -> Result<Image> {
    Result<Image> picture = inner(r);
    if (!picture) return picture;
    return sim::captured(*picture, look);
  };
  // Makes a reading, checks its positions against the truth and returns the levels it used. A
  // failed reading gives a default Tone, so the comparisons below do not touch a missing snapshot.
  const auto levelsOf = [&] {
    auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot ? snapshot->Lock.Positions() : std::vector<int>{}, d.truth().positions);
    return snapshot ? snapshot->Lock.Levels : vision::Tone{};
  };
  const vision::Tone told = levelsOf();
  ASSERT_TRUE(told.Set);
  // A little more red: read anew, the levels would differ; while the lock is in view, the
  // first ones stay.
  look = sim::ParseCapture("gain=1.16:1:0.83").value();
  const vision::Tone kept = levelsOf();
  EXPECT_EQ(std::vector<int>(kept.Metal, kept.Metal + 3), std::vector<int>(told.Metal, told.Metal + 3));
  EXPECT_EQ(std::vector<int>(kept.Black, kept.Black + 3), std::vector<int>(told.Black, told.Black + 3));
  // Clearing the focus tells the reading that the lock is out of view; the next one then
  // determines the levels from the changed picture.
  session().run.clearFocus();
  const vision::Tone anew = levelsOf();
  EXPECT_NE(std::vector<int>(anew.Metal, anew.Metal + 3), std::vector<int>(told.Metal, told.Metal + 3));
}

TEST_F(ProgramTest, ReadingStopsWhenAStopWasRequested) {
  desk(lockOf(3, 5, 7)).openChest();
  // The flag is set before the reading starts, with a readable lock on the screen, so the flag
  // alone stops it. The error is the one for a stop, not for an unreadable picture, and sendKey
  // refuses as well.
  session().run.abgebrochen.store(true);
  auto snapshot = readSnapshot(tools(), tools().cfg, tools().reading);
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(isError(snapshot.error(), errAngehalten));
  EXPECT_FALSE(sendKey(tools(), 'W'));
}

TEST_F(ProgramTest, SearchRegionFollowsWindowConfigurationAndDisplay) {
  SimDesk& d = desk(lockOf(1, 5, 7), {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {3840, 1080}}});
  config::Config cfg = config::DefaultConfig();
  d.showWindow();
  session().run.setGameWindow(gamewindow::Window{0x5150, "Gothic"});
  EXPECT_EQ(searchRegion(session(), d.desktop, cfg), (Rect{{1152, 270}, {1920, 810}}));
  session().run.setGameWindow(std::nullopt);
  cfg.Region = {100, 50, 800, 300};
  EXPECT_EQ(searchRegion(session(), d.desktop, cfg), (Rect{{100, 50}, {900, 350}}));
  cfg.Region = {};
  session().run.activeDisplay.store(1);
  EXPECT_EQ(searchRegion(session(), d.desktop, cfg), (Rect{{3072, 270}, {3840, 810}}));
  session().run.activeDisplay.store(7);  // a display that vanished: the first one
  EXPECT_EQ(searchRegion(session(), d.desktop, cfg), (Rect{{1152, 270}, {1920, 810}}));
}

TEST(LockRegion, GrowsByTheMarginAndStaysOnTheFirstDisplay) {
  platform::FakeDesktop desktop;
  vision::Lock lock;
  lock.Plates.resize(2);
  lock.Plates[0].Slots = {{100, 500}, {160, 530}};
  lock.Plates[1].Slots = {{130, 440}, {190, 470}};
  // The slots span x 100 to 190 and y 440 to 530 over both plates. The margin is 220, and the far
  // edges are exclusive: 190 + 220 + 1 = 411, 530 + 220 + 1 = 751, 440 - 220 = 220. The left edge,
  // 100 - 220, is cut to 0.
  EXPECT_EQ(lockRegion(lock, desktop), (Rect{{0, 220}, {411, 751}}));
  lock.Plates[0].Slots = {{1800, 1000}};
  // A plate without slots adds nothing; the one slot left is near the corner, so right and bottom
  // are cut to the display.
  lock.Plates[1].Slots.clear();
  EXPECT_EQ(lockRegion(lock, desktop), (Rect{{1580, 780}, {1920, 1080}}));
  EXPECT_TRUE(lockRegion(vision::Lock{}, desktop).Empty());
  // A lock read at a reduction keeps as much round it as at the reference size.
  lock.Reduction = 2;
  // The margin doubles to 440: 1800 - 440 = 1360 and 1000 - 440 = 560.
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
  // Failed readings do not vote. In a tie the higher count wins, so two fives and two sixes give
  // 6. The vote is logged when the readings disagree, and the error comes back if all five fail.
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
    const learning::Logger log = [&](std::string_view f, const Args& a) {
      lines.push_back(formatArgs(splitKey(f).text, a));
    };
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

// An empty setting gives the default R, a blank gives 0, which stands for no key, and of a longer
// text the first character counts.
TEST(ResetKey, OfTheConfiguredText) {
  EXPECT_EQ(resetKeyOf(""), 'R');
  EXPECT_EQ(resetKeyOf(" "), 0);
  EXPECT_EQ(resetKeyOf("T"), 'T');
  EXPECT_EQ(resetKeyOf("Xy"), 'X');
}

}  // namespace
}  // namespace tessaro::app
