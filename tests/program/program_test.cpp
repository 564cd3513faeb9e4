// The program as the user starts it, beside the real stand-in in its window: each in a process of
// its own, the program in a folder of its own with its settings file. Judged by the stand-in's
// result file (what arrived at the game) and by the program's log and output. The same on Windows
// (tessaro.exe, under wine here) and on an X11 desktop (the native program).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "eventually.hpp"
#include "desktop_here.hpp"
#include "gamewindow/gamewindow.hpp"
#include "platform/platform.hpp"
#include "scratch_dir.hpp"
#include "sim/standin/standin.hpp"
#include "uiserver/uiserver.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaro::program {
namespace {

using tessaro::testing::ChildProcess;
using tessaro::testing::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Colour background{26, 28, 33, 255};  // the stand-in's picture where no lock is drawn
constexpr Duration perLock = 120s;              // a small lock opens in well under a minute

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// The first group of every match, one after the other.
std::string captured(const std::string& text, const std::regex& pattern) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    out += (*it)[1].str();
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string tail(const std::string& text, std::size_t n) {
  const auto all = lines(text);
  std::string out;
  for (std::size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

// A lock as the stand-in draws it from its options.
struct Lock {
  int seed;
  int plates;
  int holes;

  std::vector<std::string> args() const {
    return {"--seed", std::to_string(seed), "--plates", std::to_string(plates), "--holes", std::to_string(holes)};
  }
  standin::Settings settings() const { return *standin::parseArgs(args()); }
};

// The stand-in's window, in front like a game the user just switched to.
class Game {
 public:
  Game(const Lock& lock, const std::string& title, const fs::path& dir, Duration exitAfter,
       std::vector<std::string> extra = {})
      : lock_(lock),
        title_(title),
        extra_(std::move(extra)),
        result_(dir / "ergebnis.json"),
        output_(dir / "standin.txt"),
        area_(drawnLock(lock)),
        process_(pathFromText(TESSARO_SIM_EXE), args(exitAfter), dir, output_) {}

  bool started() const { return process_.started(); }
  // Waits until the window is shown; with `focused` also until it has the keyboard focus.
  bool shown(bool focused) {
    const bool visible = eventually(30s, [&] {
      const auto found = gamewindow::Find(title_);
      window_ = found ? found->Handle : 0;
      return window_ && platform::system().isWindowVisible(window_);
    });
    if (!visible || !focused) return visible;
    return eventually(10s, [&] { return platform::system().foregroundWindow() == window_; });
  }
  bool focused() const { return window_ && platform::system().foregroundWindow() == window_; }

  // The screen where the lock is drawn: background only once the opened lock has left.
  bool lockGone() const {
    auto seen = platform::system().grabScreen(area_);
    if (!seen) return false;
    seen->moveTo(area_.Min);  // the desktop hands out its pixels from (0,0)
    return *seen == Image(area_, background);
  }

  // Closes the window as the user would; the stand-in writes its result as it ends.
  Json close() {
    // The kill below ends a stand-in that ignores the close or outlasts the wait.
    if (window_ && process_.running()) (void)platform::system().postMessage(window_, platform::wmClose, 0, 0);
    (void)process_.exitCode(30s);
    process_.kill();
    const auto text = readFile(result_);
    if (!text) return Json();
    auto j = parseJson(*text);
    return j ? *j : Json();
  }

  const std::string& title() const { return title_; }
  platform::Handle window() const { return window_; }
  sim::Rules rules() const { return standin::rulesOf(lock_.settings()); }
  std::vector<int> start() const { return rules().start; }
  std::string result() const { return readText(result_); }
  std::string output() const { return readText(output_); }

 private:
  // Where the stand-in draws this lock on display 0, as it works it out itself.
  static Rect drawnLock(const Lock& lock) {
    const Rect display = platform::system().displayBounds(0).value_or(Rect{{0, 0}, {1920, 1080}});
    const standin::Settings s = lock.settings();
    const sim::Rules rules = standin::rulesOf(s);
    return standin::lockArea(rules, standin::placedLook(rules, s, standin::clientArea(s, display)));
  }

  std::vector<std::string> args(Duration exitAfter) const {
    std::vector<std::string> out{"--title", title_};
    for (const std::string& a : lock_.args()) out.push_back(a);
    out.insert(out.end(), {"--exit-after", std::to_string(exitAfter / 1s) + "s", "--result", pathText(result_)});
    out.insert(out.end(), extra_.begin(), extra_.end());
    return out;
  }

  Lock lock_;
  std::string title_;
  std::vector<std::string> extra_;
  fs::path result_, output_;
  Rect area_;
  ChildProcess process_;
  platform::Handle window_ = 0;
};

// The lines that close a run without an opened lock; nothing more comes of it then.
bool runGaveUp(const std::string& output) {
  for (const std::string& line : lines(output))
    for (const char* start : {"Abgebrochen: ", "Schloss steht auf ["})
      if (line.starts_with(start)) return true;
  return false;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::desktopHere()) GTEST_SKIP() << "no X display (DISPLAY): no windows to play with";
  }

  void TearDown() override {
    if (!HasFailure()) return;
    std::cout << "--- tessaro.log (end) ---\n"
              << tail(log(), 40) << "--- output of the program (end) ---\n"
              << tail(output(), 40);
    if (game_) {
      std::cout << "--- stand-in: output ---\n" << game_->output() << "--- stand-in: result ---\n" << game_->result() << "\n";
    }
  }

  // The program's folder: a copy of the program and this case's interface settings.
  void install(const Json& ui) {
    fs::create_directories(home() / "config");
    fs::copy_file(pathFromText(TESSARO_EXE), program(), fs::copy_options::overwrite_existing);
    writeText(home() / "config" / "ui.json", jsonText(ui));
  }

  Game& startGame(const Lock& lock, const std::string& name, bool focused, Duration exitAfter = 300s,
                  std::vector<std::string> extra = {}) {
    const std::string title = "Gothic Programmtest " + std::to_string(platform::system().currentProcess()) + " " + name;
    game_.reset();
    game_.emplace(lock, title, dir_.path(), exitAfter, std::move(extra));
    EXPECT_TRUE(game_->started()) << "tessaro-sim did not start";
    EXPECT_TRUE(game_->shown(focused)) << (focused ? "the stand-in's window never had the focus" : "no stand-in window");
    return *game_;
  }

  ChildProcess& startProgram(const std::vector<std::string>& options) {
    program_.emplace(program(), options, home(), dir_.path() / "ausgabe.txt");
    EXPECT_TRUE(program_->started()) << "the program did not start: " << program_->error();
    return *program_;
  }

  // Until the opened lock has left the picture, the program gave up, or the time is up.
  bool opened(Duration limit = perLock) {
    bool gone = false;
    eventually(
        limit,
        [&] {
          gone = game_->lockGone();
          return gone || runGaveUp(output()) || !program_->running();
        },
        250ms);
    return gone || game_->lockGone();
  }

  // Until the interface answers on its port.
  static bool interfaceServes() {
    return eventually(30s, [] {
      auto v = uiserver::Fetch(uiserver::Server::Port, uiserver::Request{.target = "/api/version"}, 1s);
      return v && v->status == 200;
    });
  }
  // One of the page's buttons, posted as the page posts it.
  static Result<uiserver::Response> control(const std::string& action) {
    return uiserver::Fetch(uiserver::Server::Port,
                           uiserver::Request{.method = "POST", .target = "/api/control",
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = jsonText(Json{{"action", action}})},
                           5s);
  }

  fs::path home() const { return dir_.path() / "tessaro"; }
  fs::path program() const { return home() / pathFromText(TESSARO_EXE).filename(); }
  std::string log() const { return readText(home() / "tessaro.log"); }
  std::string output() const { return readText(dir_.path() / "ausgabe.txt"); }

  std::vector<std::string> knowledgeFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "knowledge", ec)) out.push_back(pathText(e.path().filename()));
    return out;
  }

  ScratchDir dir_;
  std::optional<Game> game_;
  std::optional<ChildProcess> program_;
};

// Every line of the log begins with the local date and time to the microsecond.
void expectTimePrefixes(const std::string& log) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )");
  const auto all = lines(log);
  EXPECT_FALSE(all.empty());
  for (const std::string& line : all) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
}

// What the game saw is what the program says it sent, key for key.
void expectKeysAsLogged(const Json& result, const std::string& log) {
  static const std::regex sent(R"(Taste '(.)' gesendet)");
  EXPECT_EQ(result["key_log"], captured(log, sent));
  EXPECT_FALSE(contains(log, "FEHLGESCHLAGEN"));
}

// The game opened without a break within the default damage budget, and the log tells it so.
void expectOpenedAsLogged(const Json& result, const std::string& log) {
  EXPECT_EQ(result["opened"], true);
  EXPECT_EQ(result["breaks"], 0);
  EXPECT_LE(result["damage"].get<int>(), 1);  // the default budget of real failed moves
  expectTimePrefixes(log);
  expectKeysAsLogged(result, log);
}

struct WatchCase {
  const char* name;
  Lock lock;
  bool gameWindow;  // keys posted to the window found by title; else sent to the focus
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class Watch : public Program, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(Watch, OpensTheLockItFindsAndForgetsItWhenItHasGone) {
  const WatchCase& c = GetParam();
  Json ui{{"scan_seconds", 1}, {"use_game_window", c.gameWindow}};
  const Game& game = startGame(c.lock, c.name, !c.gameWindow);
  if (c.gameWindow) ui["game_window_title"] = game.title();
  install(ui);
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-watch"});
  ASSERT_TRUE(program.started());

  EXPECT_TRUE(opened()) << "the lock never left the picture";
  EXPECT_TRUE(program.running()) << "tessaro.exe ended during the watch";
  // The watch notices the empty picture on its next search and deletes what it measured.
  EXPECT_TRUE(eventually(20s, [&] { return contains(log(), "Schloss nicht mehr sichtbar"); }));
  program.kill();
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object()) << "no result from the stand-in";

  const std::string text = log();
  expectOpenedAsLogged(result, text);
  EXPECT_TRUE(contains(text, "Schloss erkannt, Durchlauf startet"));
  EXPECT_TRUE(contains(output(), "Gelöst in ")) << "the program did not see the lock open";
  EXPECT_EQ(contains(text, "Fenster gefunden: \"" + game.title() + "\""), c.gameWindow);
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Locks, Watch,
                         ::testing::Values(WatchCase{"Bildschirm4", {3, 4, 5}, false},
                                           WatchCase{"Bildschirm5", {7, 5, 6}, false},
                                           WatchCase{"Bildschirm6", {12, 6, 7}, false},
                                           WatchCase{"Fenster5", {5, 5, 6}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, OnceOpensTheLockInViewAndEndsWhenTheChestIsClosed) {
  const Game& game = startGame({9, 4, 6}, "once", false);
  install(Json{{"use_game_window", true}, {"game_window_title", game.title()}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-once"});
  ASSERT_TRUE(program.started());

  EXPECT_TRUE(opened()) << "the lock never left the picture";
  EXPECT_TRUE(eventually(10s, [&] { return contains(output(), "Warte, bis die Truhe zu ist"); }))
      << "the run did not end with the wait for the chest";
  // Four reads without a lock, 0.7 s apart, once the lock has gone.
  const auto code = program.exitCode(30s);
  EXPECT_EQ(code, std::optional<int>(0));
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object());
  const std::string text = log();
  expectOpenedAsLogged(result, text);
  EXPECT_TRUE(contains(output(), "Truhe verlassen, das Gemessene zu \"lock-4x6\" ist gelöscht."));
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{});
}

TEST_F(Program, ReadOnlyPrintsThePositionsAndSendsNothing) {
  const Lock lock{4, 5, 7};
  Game& game = startGame(lock, "lesen", true);
  install(Json{{"use_game_window", false}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-read-only", "-once"});
  ASSERT_TRUE(program.started());

  const std::vector<int> start = game.start();
  std::string expected;
  for (std::size_t i = 0; i < start.size(); ++i)
    expected += "Platte " + std::to_string(i + 1) + ": Position " + std::to_string(start[i]) + " von " +
                std::to_string(lock.holes) + "\n";
  static const std::regex plateLine(R"(Platte \d+: Position )");
  EXPECT_TRUE(eventually(60s, [&] { return count(output(), plateLine) >= lock.plates || !program.running(); }));
  std::string printed;
  for (const std::string& line : lines(output()))
    if (std::regex_search(line, plateLine)) printed += line + "\n";
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(contains(output(), "Nur-Lesen: es werden keine Tasten gesendet."));

  // The chest closes: the program sees it go and ends by itself.
  const Json result = game.close();
  EXPECT_EQ(program.exitCode(30s), std::optional<int>(0));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["keys"], 0);
  EXPECT_EQ(result["positions"], Json(start));
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{});
}

// Two programs typing into one game ruin its lock; the second one, from another folder too,
// says so and ends, and watches once the first has gone.
TEST_F(Program, ASecondTessaroFromAnotherFolderPressesNothing) {
  install(Json{{"use_game_window", false}, {"scan_seconds", 1}});
  ChildProcess& first = startProgram({"-watch"});
  ASSERT_TRUE(eventually(60s, [&] { return contains(output(), "Beobachtung läuft"); })) << output();

  const fs::path other = dir_.path() / "zweiter Ordner";
  fs::create_directories(other);
  const fs::path copy = other / program().filename();
  fs::copy_file(program(), copy);
  const fs::path said = dir_.path() / "zweiter.txt";
  {
    ChildProcess second(copy, {"-watch"}, other, said);
    ASSERT_TRUE(second.started()) << second.error();
    EXPECT_EQ(second.exitCode(60s), std::optional<int>(1));
  }
  const std::string text = readText(said);
  EXPECT_TRUE(contains(text, "Ein anderes Tessaro drückt schon Tasten an diesem Rechner")) << text;
  EXPECT_FALSE(contains(text, "Beobachtung läuft")) << text;

  first.kill();
  ChildProcess again(copy, {"-watch"}, other, said);
  EXPECT_TRUE(eventually(60s, [&] { return contains(readText(said), "Beobachtung läuft"); })) << readText(said);
}

TEST_F(Program, TheInterfaceShowsWhatItSeesOfTheStandIn) {
  const Lock lock{4, 5, 7};
  startGame(lock, "sicht", false);
  install(Json{{"use_game_window", false}, {"language", "de"}});
  ASSERT_FALSE(HasFailure());
  // A browser that is never there: the page needs nobody to look at it here. (Under wine the
  // address would go to wine's handler, which starts the host's browser.)
#ifdef _WIN32
  _putenv_s("WINEDLLOVERRIDES", "winebrowser.exe=d");
#else
  const fs::path noBrowser = dir_.path() / "bin";
  fs::create_directories(noBrowser);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", pathText(noBrowser).c_str(), 1);
#endif
  ChildProcess& program = startProgram({});
#ifdef _WIN32
  _putenv_s("WINEDLLOVERRIDES", "");
#else
  setenv("PATH", path.c_str(), 1);
#endif
  ASSERT_TRUE(program.started());
  constexpr std::uint16_t port = uiserver::Server::Port;
  ASSERT_TRUE(interfaceServes()) << "the interface never served";
  // An open stream is what keeps the interface from ending for want of a window.
  auto stream = uiserver::EventReader::Open(port, 5s);
  ASSERT_TRUE(stream) << stream.error().message();
  auto test = control("test");
  ASSERT_TRUE(test) << test.error().message();
  EXPECT_EQ(test->status, 204);
  Json line;
  ASSERT_TRUE(eventually(60s, [&] {
    auto data = stream->Next(1s);
    if (!data) return false;
    auto event = parseJson(*data);
    if (!event || (*event)["kind"] != "view") return false;
    line = *parseJson((*event)["text"].get<std::string>());
    return true;
  })) << "no view came";
  EXPECT_EQ(line["key"], "m_sicht_gelesen") << line;
  EXPECT_EQ(line["args"][0], std::to_string(lock.plates)) << line;

  auto view = uiserver::Fetch(port, uiserver::Request{.target = "/api/view"}, 10s);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->status, 200);
  auto picture = decodePng(view->body);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(picture->width(), 480);
  // The pins' rings and the holes' rings in their colours: the reading is drawn on it.
  int pinRings = 0, holeRings = 0;
  for (int y = 0; y < picture->height(); ++y)
    for (int x = 0; x < picture->width(); ++x) {
      const Colour c = picture->at(x, y);
      pinRings += c == Colour{230, 80, 60, 255};
      holeRings += c == Colour{240, 208, 137, 255};
    }
  EXPECT_GT(pinRings, 20 * lock.plates);
  EXPECT_GT(holeRings, 10 * lock.plates * (lock.holes - 1));
  EXPECT_TRUE(eventually(10s, [&] { return contains(log(), "Bildprobe in "); })) << log();
  EXPECT_FALSE(contains(log(), "gesendet")) << "the picture test presses no key";
  stream->Close();
  program.kill();
  game_->close();
}

TEST_F(Program, SelfTestMeasuresTheSelectionWithWAndSOnly) {
  Game& game = startGame({6, 5, 6}, "selbsttest", true);
  install(Json{{"use_game_window", false}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-self-test"});
  ASSERT_TRUE(program.started());

  // Five seconds of countdown for the user to switch to the game, then a few keys.
  EXPECT_EQ(program.exitCode(90s), std::optional<int>(0));
  EXPECT_TRUE(game.focused()) << "the stand-in lost the focus";
  const Json result = game.close();
  ASSERT_TRUE(result.is_object());
  const std::string out = output();
  static const std::regex selected(R"(Auswahl steht auf Platte (\d+), '(.)' führt zur nächsthöheren Plattennummer)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, selected)) << out;
  // What the program measured is how the game behaves: where the selection stands, and
  // which key leads up.
  EXPECT_EQ(result["active"], std::stoi(m[1]));
  EXPECT_EQ(m[2], game.rules().wLeadsUp ? "W" : "S");
  const std::string keys = result["key_log"].get<std::string>();
  EXPECT_FALSE(keys.empty());
  EXPECT_EQ(keys.find_first_not_of("WS"), std::string::npos) << keys;
  EXPECT_EQ(result["positions"], Json(game.start()));
  EXPECT_EQ(result["damage"], 0);
  expectKeysAsLogged(result, log());
}

// ---- desktops as players have them

int openedLocks(const std::string& log) { return count(log, std::regex("Das Schloss ist offen")); }

struct WindowedCase {
  const char* name;
  int width, height;
};

void PrintTo(const WindowedCase& c, std::ostream* out) { *out << c.name; }

class Windowed : public Program, public ::testing::WithParamInterface<WindowedCase> {};

// A game in a window on a full HD desktop, moved by the player between two chests: the program
// follows the window, reads the lock at the window's size, and opens the next one where it is now.
TEST_P(Windowed, TheProgramFollowsTheMovedWindowAndOpensTheNextLockThere) {
  const WindowedCase& c = GetParam();
  Game& game = startGame({11, 4, 5}, c.name, false, 400s,
                         {"--width", std::to_string(c.width), "--height", std::to_string(c.height), "--at", "40,60",
                          "--next-lock", "2s"});
  install(Json{{"scan_seconds", 1}, {"use_game_window", true}, {"game_window_title", game.title()}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-watch"});
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(eventually(perLock, [&] { return openedLocks(log()) >= 1 || !program.running(); }, 250ms))
      << "the first lock did not open";
  const Rect before = *gamewindow::Window{game.window(), game.title()}.Bounds();
  // Moved without a key or the focus changing, as a drag of its title bar leaves it.
  const int x = 1920 - c.width - 60, y = 1080 - c.height - 40;
  ASSERT_TRUE(platform::system().setWindowPos(game.window(), x, y, 0, 0, 0x15));
  ASSERT_TRUE(eventually(10s, [&] {
    auto b = gamewindow::Window{game.window(), game.title()}.Bounds();
    return b && b->Min != before.Min;
  })) << "the window did not move";
  const Rect after = *gamewindow::Window{game.window(), game.title()}.Bounds();
  EXPECT_EQ(after.Dx(), c.width);
  EXPECT_TRUE(eventually(perLock, [&] { return openedLocks(log()) >= 2 || !program.running(); }, 250ms))
      << "the lock in the moved window did not open";
  program.kill();
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object());
  EXPECT_GE(result["locks_opened"].get<int>(), 2);
  for (const Json& lock : result["locks"]) EXPECT_EQ(lock["breaks"], 0);
  const std::string text = log();
  // The search went to the window's right 40 % where it stood, then where it stands now.
  const auto regionText = [](const Rect& w) {
    return format("Schirm 1 (%d,%d)-(%d,%d)", w.Min.X + w.Dx() * 60 / 100, w.Min.Y + w.Dy() * 25 / 100, w.Max.X,
                  w.Min.Y + w.Dy() * 75 / 100);
  };
  EXPECT_TRUE(contains(text, format("Fenster gefunden: %q, Fläche %v", game.title(), before))) << text;
  EXPECT_TRUE(contains(text, regionText(after))) << text;
  EXPECT_EQ(count(text, std::regex("Fenster gefunden: ")), 1) << "the same window, followed";
  EXPECT_FALSE(contains(text, "FEHLGESCHLAGEN"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, Windowed,
                         ::testing::Values(WindowedCase{"Fenster1280", 1280, 720},
                                           WindowedCase{"Fenster1600", 1600, 900}),
                         [](const auto& info) { return std::string(info.param.name); });

// The game ends in the middle of a run: no key goes anywhere else, one line says so, what was
// measured stays, and the game started again gets its lock opened from there.
TEST_F(Program, AGameEndedMidRunKeepsTheMeasurementsForTheRestartedGame) {
  const Lock lock{5, 5, 6};
  Game& game = startGame(lock, "beendet", false);
  const std::string title = game.title();
  install(Json{{"scan_seconds", 1}, {"use_game_window", true}, {"game_window_title", title}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-watch"});
  ASSERT_TRUE(program.started());
  static const std::regex sent(R"(Taste '.' gesendet)");
  ASSERT_TRUE(eventually(perLock, [&] { return count(log(), sent) >= 8 || !program.running(); }, 100ms)) << log();
  const Json first = game_->close();
  ASSERT_TRUE(first.is_object());
  ASSERT_EQ(first["opened"], false) << "the lock opened before the game could end";
  const std::string said = "Das Spiel ist nicht mehr zu sehen (das Spielfenster ist zu)";
  EXPECT_TRUE(eventually(60s, [&] { return contains(log(), said); })) << log();
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{"lock-5x6.json"}) << "what was measured stays";
  EXPECT_FALSE(contains(log(), "Abgebrochen"));
  EXPECT_TRUE(program.running());

  // The same chest again in a new game: the watch goes on from what it measured.
  startGame(lock, "beendet", false);
  EXPECT_TRUE(opened()) << "the lock of the restarted game did not open";
  EXPECT_TRUE(eventually(20s, [&] { return contains(log(), "Wissen zu \"lock-5x6\" geladen"); })) << log();
  program.kill();
  const Json second = game_->close();
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["opened"], true);
  EXPECT_EQ(second["breaks"], 0);
  const std::string text = log();
  EXPECT_EQ(text.find(said), text.rfind(said)) << "said once";
}

// Another window over the game in the middle of a run (a chat, a browser): with the lock read from
// the screen the run stops at once; when the window has gone, the lock opens from what was measured.
TEST_F(Program, AWindowOverTheGameStopsTheRunUntilItHasGone) {
  const Lock lock{5, 5, 6};
  Game& game = startGame(lock, "verdeckt", false);
  install(Json{{"scan_seconds", 1}, {"use_game_window", true}, {"game_window_title", game.title()}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-watch"});
  ASSERT_TRUE(program.started());
  static const std::regex sent(R"(Taste '.' gesendet)");
  ASSERT_TRUE(eventually(perLock, [&] { return count(log(), sent) >= 8 || !program.running(); }, 100ms)) << log();
  const fs::path chatDir = dir_.path() / "chat";
  fs::create_directories(chatDir);
  const std::string chatTitle = "Chat " + std::to_string(platform::system().currentProcess());
  Game chat({2, 3, 5}, chatTitle, chatDir, 120s, {"--width", "900", "--height", "600", "--at", "1000,240"});
  ASSERT_TRUE(chat.shown(false));
  const std::string said = "Das Spiel ist nicht mehr zu sehen (\"" + chatTitle + "\" liegt über dem Spiel)";
  EXPECT_TRUE(eventually(60s, [&] { return contains(log(), said); })) << log();
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{"lock-5x6.json"});
  const Json chatResult = chat.close();
  EXPECT_EQ(chatResult["keys"], 0) << "a key went to the window over the game";
  EXPECT_TRUE(opened()) << "the lock did not open once the window over it had gone";
  EXPECT_TRUE(contains(log(), "Wissen zu \"lock-5x6\" geladen")) << log();
  program.kill();
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["opened"], true);
  EXPECT_EQ(result["breaks"], 0);
  expectKeysAsLogged(result, log());
}

#ifdef _WIN32
// Minimised mid-run (Windows keeps the window, as an icon): the run stops, and when the player
// brings the game back the watch opens the lock from what it measured.
TEST_F(Program, AMinimisedGameStopsTheRunAndTheLockOpensWhenItIsBack) {
  const Lock lock{5, 5, 6};
  Game& game = startGame(lock, "minimiert", false);
  install(Json{{"scan_seconds", 1}, {"use_game_window", true}, {"game_window_title", game.title()}});
  ASSERT_FALSE(HasFailure());
  ChildProcess& program = startProgram({"-watch"});
  ASSERT_TRUE(program.started());
  static const std::regex sent(R"(Taste '.' gesendet)");
  ASSERT_TRUE(eventually(perLock, [&] { return count(log(), sent) >= 8 || !program.running(); }, 100ms)) << log();
  const HWND window = reinterpret_cast<HWND>(game.window());
  ShowWindowAsync(window, SW_MINIMIZE);
  const std::string said = "Das Spiel ist nicht mehr zu sehen (das Spielfenster ist minimiert)";
  EXPECT_TRUE(eventually(60s, [&] { return contains(log(), said); })) << log();
  const int keysAway = count(log(), sent);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(count(log(), sent), keysAway) << "a key went out while the game was minimised";
  EXPECT_EQ(knowledgeFiles(), std::vector<std::string>{"lock-5x6.json"});
  ShowWindowAsync(window, SW_RESTORE);
  EXPECT_TRUE(opened()) << "the lock did not open once the game was back";
  EXPECT_TRUE(contains(log(), "Wissen zu \"lock-5x6\" geladen")) << log();
  program.kill();
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["opened"], true);
  EXPECT_EQ(result["breaks"], 0);
  expectKeysAsLogged(result, log());
}

// Display scaling as Windows sets it (wine: the LogPixels of the user's desktop), for the programs
// started while it holds; the old value comes back afterwards.
class SystemDpi {
 public:
  explicit SystemDpi(DWORD dpi) {
    DWORD size = sizeof old_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_, &size) == ERROR_SUCCESS;
    set_ = RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi) == ERROR_SUCCESS;
  }
  ~SystemDpi() {
    if (had_) RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &old_, sizeof old_);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
  }
  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* key = L"Control Panel\\Desktop";
  DWORD old_ = 96;
  bool had_ = false, set_ = false;
};

struct DpiCase {
  const char* name;
  DWORD dpi;
  std::string size, position;  // where the browser window goes, in logical pixels
};

void PrintTo(const DpiCase& c, std::ostream* out) { *out << c.name; }

class Scaled : public Program, public ::testing::WithParamInterface<DpiCase> {};

// At 125 % and 150 % the program still grabs and finds the game in device pixels, opens the lock,
// and asks for its browser window in logical pixels, centred on the first display.
TEST_P(Scaled, TheLockOpensAndTheBrowserWindowIsPlacedByTheScale) {
  const DpiCase& c = GetParam();
  const SystemDpi dpi(c.dpi);
  ASSERT_TRUE(dpi.set());
  const std::string title = "Gothic Programmtest " + std::to_string(platform::system().currentProcess()) + " " + c.name;
  install(Json{{"use_game_window", true}, {"game_window_title", title}, {"scan_seconds", 1}});
  // A browser where the program looks for Chrome first.
  const fs::path chrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  fs::create_directories(chrome.parent_path());
  fs::copy_file(pathFromText(TESSARO_RECORD_ARGS_EXE), chrome, fs::copy_options::overwrite_existing);
  struct RemoveChrome {
    fs::path path;
    ~RemoveChrome() {
      std::error_code ec;
      fs::remove_all(path.parent_path().parent_path().parent_path(), ec);
    }
  } removeChrome{chrome};
  const fs::path browserArgs = dir_.path() / "browser.txt";
  _putenv_s("TESSARO_RECORD_ARGS", pathText(browserArgs).c_str());
  startGame({4, 4, 5}, c.name, false);
  ASSERT_EQ(game_->title(), title);
  ChildProcess& program = startProgram({});
  _putenv_s("TESSARO_RECORD_ARGS", "");
  ASSERT_TRUE(program.started());
  constexpr std::uint16_t port = uiserver::Server::Port;
  ASSERT_TRUE(interfaceServes()) << "the interface never served";
  auto stream = uiserver::EventReader::Open(port, 5s);
  ASSERT_TRUE(stream) << stream.error().message();
  auto start = control("start");
  ASSERT_TRUE(start) << start.error().message();
  EXPECT_EQ(start->status, 204);
  EXPECT_TRUE(opened()) << "the lock did not open";
  const std::string args = readText(browserArgs);
  const auto given = lines(args);
  const auto has = [&](const std::string& arg) { return std::find(given.begin(), given.end(), arg) != given.end(); };
  EXPECT_TRUE(has("--window-size=" + c.size)) << args;
  EXPECT_TRUE(has("--window-position=" + c.position)) << args;
  EXPECT_TRUE(contains(log(), "Fenster gefunden: \"" + title + "\", Fläche (0,0)-(1920,1080)")) << log();
  stream->Close();
  program.kill();
  const Json result = game_->close();
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["opened"], true);
  EXPECT_EQ(result["breaks"], 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, Scaled,
                         ::testing::Values(DpiCase{"Skala125", 120, "1280,784", "128,40"},
                                           DpiCase{"Skala150", 144, "1200,640", "40,40"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// A Wayland session without XWayland: the program cannot see or type, says why, and ends.
TEST(Session, WithoutX11TheProgramSaysItNeedsItAndEndsWithStatusOne) {
  ScratchDir dir;
  const fs::path home = dir.path() / "tessaro";
  fs::create_directories(home);
  const fs::path program = home / pathFromText(TESSARO_EXE).filename();
  fs::copy_file(pathFromText(TESSARO_EXE), program);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedDisplay = display ? display : "", savedWayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  ChildProcess run(program, {"-watch"}, home, dir.path() / "ausgabe.txt");
  display ? setenv("DISPLAY", savedDisplay.c_str(), 1) : unsetenv("DISPLAY");
  wayland ? setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1) : unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(run.started()) << run.error();
  EXPECT_EQ(run.exitCode(60s), std::optional<int>(1));
  const std::string said = "Tessaro braucht X11: diese Wayland-Sitzung bietet keine X11-Anzeige";
  EXPECT_TRUE(contains(readText(dir.path() / "ausgabe.txt"), said)) << readText(dir.path() / "ausgabe.txt");
  EXPECT_TRUE(contains(readText(home / "tessaro.log"), said));
}
#endif

}  // namespace
}  // namespace tessaro::program
