// The real tessaro-sim in its window: found by title, played with posted and with sent keys,
// watched through the screen's pixels, and judged by its result file. All of it through the
// program's own calls, so that it sees the stand-in as the program sees the game.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "eventually.hpp"
#include "gamewindow/gamewindow.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "plan.hpp"
#include "scratch_dir.hpp"
#include "sim/standin/standin.hpp"

#include "desktop_here.hpp"

#ifdef _WIN32
#include <windows.h>
#else
// After every header of ours: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#endif

namespace tessaro::standin {
namespace {

using tessaro::testing::ChildProcess;
using tessaro::testing::eventually;

using namespace std::chrono_literals;
using testing::openingKeys;

constexpr Colour background{26, 28, 33, 255};

std::optional<std::string> noDesktop() {
  if (!tessaro::testing::desktopHere()) return "no X display (DISPLAY): the stand-in's window needs one";
  return std::nullopt;
}
bool hasFocus(platform::Handle h) { return platform::system().foregroundWindow() == h; }

// What the program's layer does not ask: whether a window has a caption.
#ifdef _WIN32
bool hasCaption(platform::Handle h) { return (GetWindowLongW(reinterpret_cast<HWND>(h), GWL_STYLE) & WS_CAPTION) != 0; }
#else
::Display* connection() {
  static ::Display* d = XOpenDisplay(nullptr);
  return d;
}
// A caption unless the Motif hints ask the window manager for no decorations.
bool hasCaption(platform::Handle h) {
  ::Display* d = connection();
  if (!d) return false;
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, h, motif, 0, 5, False, motif, &type, &format, &count, &after, &data) != Success) return true;
  bool decorated = true;
  if (data && format == 32 && count >= 3) {
    const auto* hints = reinterpret_cast<const unsigned long*>(data);
    decorated = !(hints[0] & 2) || hints[2] != 0;  // flags: decorations given; decorations
  }
  if (data) XFree(data);
  return decorated;
}
#endif

std::optional<gamewindow::Window> findWindow(const std::string& title) {
  std::optional<gamewindow::Window> found;
  eventually(30s, [&] {
    auto w = gamewindow::Find(title);
    if (w) found = *w;
    return found.has_value();
  });
  return found;
}

Rect boundsOf(const gamewindow::Window& w) {
  const auto b = w.Bounds();
  return b ? *b : Rect{};
}

// What the screen shows there, as the program's grabber sees it.
Image grab(const Rect& r) {
  auto shot = platform::system().grabScreen(r);
  if (!shot) return Image();
  shot->moveTo(r.Min);
  return std::move(*shot);
}

int differences(const Image& a, const Image& b) {
  if (a.bounds() != b.bounds()) return -1;
  int n = 0;
  for (int y = a.bounds().Min.Y; y < a.bounds().Max.Y; ++y)
    for (int x = a.bounds().Min.X; x < a.bounds().Max.X; ++x) n += a.at(x, y) != b.at(x, y);
  return n;
}

// A key held until it repeats, posted as the program posts keys: the press, two repeats that
// say the key was down already, the release.
tessaro::Status postHeldKey(const gamewindow::Window& w, char key) {
  platform::Desktop& desktop = platform::system();
  const auto vk = static_cast<unsigned>(key);
  const std::intptr_t down = static_cast<std::intptr_t>(desktop.mapVirtualKey(vk, gamewindow::mapVkToScan)) << 16 | 1;
  TRY(desktop.postMessage(w.Handle, platform::wmKeyDown, vk, down));
  for (int i = 0; i < 2; ++i) TRY(desktop.postMessage(w.Handle, platform::wmKeyDown, vk, down | 1 << 30));
  return desktop.postMessage(w.Handle, platform::wmKeyUp, vk, down | static_cast<std::intptr_t>(0xC0000000u));
}

std::string why(const tessaro::Status& s) { return s ? std::string() : s.error().message(); }

tessaro::Status askToClose(const gamewindow::Window& w) {
  return platform::system().postMessage(w.Handle, platform::wmClose, 0, 0);
}

Json resultOf(const std::filesystem::path& file) {
  const auto text = readFile(file);
  if (!text) return Json();
  auto j = parseJson(*text);
  return j ? *j : Json();
}

std::string uniqueTitle(const char* what) {
  return std::string("Gothic ") + what + " " + std::to_string(platform::system().currentProcess());
}

std::vector<std::string> argsFor(const std::string& title, const std::filesystem::path& result,
                                 std::vector<std::string> rest) {
  std::vector<std::string> args{"--title", title, "--result", pathText(result)};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

class StandInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = noDesktop()) GTEST_SKIP() << *why;
  }
  ScratchDir dir;
};

TEST_F(StandInWindow, PostedKeysOpenTheLockAndItIsDrawnAtTrueSize) {
  const std::string title = uniqueTitle("posted");
  const auto result = dir.path() / "ergebnis.json";
  ChildProcess sim(TESSARO_SIM_EXE, argsFor(title, result, {"--plates", "3", "--holes", "5", "--seed", "11", "--width",
                                                            "800", "--height", "600", "--at", "40,30", "--exit-after", "60s"}));
  ASSERT_TRUE(sim.started()) << sim.error();
  const auto window = findWindow(title);
  ASSERT_TRUE(window.has_value()) << "no window " << title;
  const Rect client{{40, 30}, {840, 630}};
  EXPECT_EQ(boundsOf(*window), client);
  EXPECT_TRUE(hasCaption(window->Handle));

  // The very picture the game shows, pixel for pixel where it belongs.
  Settings settings = *parseArgs({"--plates", "3", "--holes", "5", "--seed", "11", "--width", "800", "--height", "600"});
  VirtualClock clock;
  Player expected(settings, client, clock);
  const Image first = expected.picture();
  Image seen;
  EXPECT_TRUE(eventually(10s, [&] { return (seen = grab(client)) == first; })) << differences(seen, first) << " pixels differ";

  const std::string plan = openingKeys(expected.rules());
  ASSERT_GT(plan.size(), 1u);
  const tessaro::Status q = window->PostKey('Q');
  ASSERT_TRUE(q) << why(q);  // not a key of the game
  expected.press('Q');
  // The first key held down: its repeats are not presses of their own.
  const tessaro::Status held = postHeldKey(*window, plan[0]);
  ASSERT_TRUE(held) << why(held);
  expected.press(static_cast<std::uint8_t>(plan[0]));
  // All but the last key; the screen then shows what the game shows after them, to the pixel,
  // though only the changed parts were painted.
  for (const char key : plan.substr(1, plan.size() - 2)) {
    const tessaro::Status posted = window->PostKey(static_cast<std::uint8_t>(key));
    ASSERT_TRUE(posted) << why(posted);
    expected.press(static_cast<std::uint8_t>(key));
  }
  clock.advance(1s);
  const Image before = expected.picture();
  EXPECT_TRUE(eventually(10s, [&] { return (seen = grab(client)) == before; })) << differences(seen, before) << " pixels differ";
  const tessaro::Status last = window->PostKey(static_cast<std::uint8_t>(plan.back()));
  ASSERT_TRUE(last) << why(last);
  const tessaro::Status closing = askToClose(*window);  // queued behind the key
  ASSERT_TRUE(closing) << why(closing);
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);

  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["opened"], true);
  EXPECT_EQ(j["keys"], static_cast<int>(plan.size()));
  EXPECT_EQ(j["damage"], 0);
  EXPECT_EQ(j["breaks"], 0);
  EXPECT_EQ(j["key_log"], plan);
  EXPECT_EQ(j["ignored_keys"], 1);
  EXPECT_EQ(j["positions"], Json(std::vector<int>(3, 3)));
  EXPECT_EQ(j["ended"], "closed");
  EXPECT_EQ(j["window"], (Json{{"x0", 40}, {"y0", 30}, {"x1", 840}, {"y1", 630}}));
}

TEST_F(StandInWindow, SentKeysReachItThroughTheFocusAndTheOpenedLockLeaves) {
  const std::string title = uniqueTitle("sent");
  const auto result = dir.path() / "ergebnis.json";
  ChildProcess sim(TESSARO_SIM_EXE, argsFor(title, result, {"--plates", "3", "--holes", "5", "--seed", "4", "--width",
                                                            "800", "--height", "600", "--at", "100,80", "--exit-after", "60s"}));
  ASSERT_TRUE(sim.started()) << sim.error();
  const auto window = findWindow(title);
  ASSERT_TRUE(window.has_value()) << "no window " << title;
  const Rect client = boundsOf(*window);
  ASSERT_EQ(client, (Rect{{100, 80}, {900, 680}}));
  ASSERT_TRUE(eventually(10s, [&] { return hasFocus(window->Handle); })) << "the stand-in never got the focus";

  Settings settings = *parseArgs({"--plates", "3", "--holes", "5", "--seed", "4"});
  const std::string plan = openingKeys(rulesOf(settings));
  ASSERT_FALSE(plan.empty());
  input::Sender keyboard;
  for (const char key : plan) {
    const tessaro::Status sent = keyboard.Press(static_cast<std::uint8_t>(key));
    ASSERT_TRUE(sent) << key << ": " << why(sent);
  }
  // Input comes after posted messages: watch the screen instead, until the lock has gone.
  const Image empty(client, background);
  EXPECT_TRUE(eventually(20s, [&] { return grab(client) == empty; }));
  const tessaro::Status closing = askToClose(*window);
  ASSERT_TRUE(closing) << why(closing);
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["opened"], true);
  EXPECT_EQ(j["keys"], static_cast<int>(plan.size()));
  EXPECT_EQ(j["damage"], 0);
  // The lock stayed 1.5 s after it opened.
  EXPECT_GE(j["seconds"].get<double>() - j["opened_after_s"].get<double>(), 1.5);
}

TEST_F(StandInWindow, FullScreenUntilTheTimeIsUp) {
  const std::string title = uniqueTitle("full");
  const auto result = dir.path() / "ergebnis.json";
  const auto display = platform::system().displayBounds(0);
  ASSERT_TRUE(display.has_value()) << "display 0 has no bounds";
  ChildProcess sim(TESSARO_SIM_EXE,
                   argsFor(title, result, {"--plates", "3", "--holes", "5", "--difficulty", "2", "--exit-after", "1500ms"}));
  ASSERT_TRUE(sim.started()) << sim.error();
  const auto window = findWindow(title);
  ASSERT_TRUE(window.has_value()) << "no window " << title;
  EXPECT_EQ(boundsOf(*window), *display);
  EXPECT_FALSE(hasCaption(window->Handle));
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(gamewindow::Find(title).has_value());
  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["ended"], "exit-after");
  EXPECT_EQ(j["opened"], false);
  EXPECT_EQ(j["keys"], 0);
  EXPECT_GE(j["seconds"].get<double>(), 1.5);
  EXPECT_EQ(j["window"], (Json{{"x0", display->Min.X}, {"y0", display->Min.Y}, {"x1", display->Max.X}, {"y1", display->Max.Y}}));
  const Json& lock = j["lock"];
  const Json& region = j["search_region"];
  EXPECT_GE(lock["x0"].get<int>(), region["x0"].get<int>());
  EXPECT_GE(lock["y0"].get<int>(), region["y0"].get<int>());
  EXPECT_LE(lock["x1"].get<int>(), region["x1"].get<int>());
  EXPECT_LE(lock["y1"].get<int>(), region["y1"].get<int>());
}

TEST(StandInStreams, HelpAndErrorsReachRedirectedStreams) {
  // A windowed program, yet what it prints reaches a file or pipe it was given.
  ScratchDir dir;
  const auto help = dir.path() / "help.txt", error = dir.path() / "error.txt";
  {
    ChildProcess sim(TESSARO_SIM_EXE, {"-h"}, {}, help);
    ASSERT_TRUE(sim.started()) << sim.error();
    EXPECT_EQ(sim.exitCode(30s), std::optional<int>(0));
  }
  EXPECT_NE(readText(help).find("--exit-after DAUER"), std::string::npos) << readText(help);
  {
    ChildProcess sim(TESSARO_SIM_EXE, {"--plates", "99"}, {}, error);
    ASSERT_TRUE(sim.started()) << sim.error();
    EXPECT_EQ(sim.exitCode(30s), std::optional<int>(2));
  }
  EXPECT_NE(readText(error).find("tessaro-sim: --plates 99 liegt nicht in 3 bis 12"), std::string::npos)
      << readText(error);
}

}  // namespace
}  // namespace tessaro::standin
