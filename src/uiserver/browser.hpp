#pragma once
// The browser window of the user interface: a Chromium-family browser in app mode, sized and
// centred on the first display, or the system's URL handler when no such browser starts; and
// the watch that ends the program once no page has been connected for a while.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "platform/platform.hpp"
#include "uiserver/logline.hpp"

namespace tessaro::uiserver {

// The page's title contains it ("Tessaro 1").
inline constexpr std::string_view windowTitle = "Tessaro";
// Preferred size in logical pixels; the window stays this far inside the screen each way.
inline constexpr int windowWidth = 1280;
inline constexpr int windowHeight = 860;
inline constexpr int windowMargin = 80;
inline constexpr unsigned defaultDpi = 96;
// Centring: how long to look for the window, how often, and how long to let the browser
// finish its own placement first.
inline constexpr Duration centerTimeout = std::chrono::seconds(12);
inline constexpr Duration centerPoll = std::chrono::milliseconds(150);
inline constexpr Duration centerSettle = std::chrono::milliseconds(400);
// SetWindowPos without changing the z-order and without activating.
inline constexpr unsigned keepOrderNoActivate = 0x14;
// Time without any open event stream before the program ends, and how often it is checked.
inline constexpr Duration windowGrace = std::chrono::seconds(25);
inline constexpr Duration windowCheck = std::chrono::seconds(2);
inline constexpr int titleBuffer = 512;

struct Placement {
  int width = 0, height = 0, left = 0, top = 0;
  bool operator==(const Placement&) const = default;
};

// What opening the window reaches the world through.
struct BrowserStart {
  platform::Desktop& desktop = platform::system();
  Clock& clock = realClock();  // the centring's waits
  LogSink log;
  // Whether a candidate is there; none: a regular file (elsewhere than on Windows: an executable one).
  std::function<bool(const std::filesystem::path&)> exists;
  // Runs the centring task; none: on a thread of its own that nobody waits for.
  std::function<void(std::function<void()>)> spawn;
};

// The browsers tried, in order: on Windows the install paths of Chrome and Edge; elsewhere
// chromium, chromium-browser and google-chrome in each folder of PATH.
std::vector<std::filesystem::path> browserCandidates();

// Starts the first candidate that is there and starts, in app mode at the address and placed
// by windowPlacement, and centres its window in a task of its own; without one the system's
// URL handler opens the address (its error, if any).
Status Open(std::string_view address, const BrowserStart& start = {});

// The first window's geometry in logical pixels on display 0.
Placement windowPlacement(platform::Desktop& desktop);
// Display 0 in logical pixels; the zero rectangle when the system does not tell.
Rect screenBounds(platform::Desktop& desktop);
double dpiScale(platform::Desktop& desktop);

// The first visible top-level window whose title contains titel (case-sensitive); 0 if none.
platform::Handle findWindow(platform::Desktop& desktop, std::string_view titel);
// Centres the window on display 0 in physical pixels, shrunk to fit inside the margin; leaves it
// alone when the display or the window's rectangle is unknown or empty.
void moveToCenter(platform::Desktop& desktop, platform::Handle window);
// Looks for the window for up to centerTimeout and centres it once found (waits on ctx's clock;
// returns early when ctx ends).
void centerWindow(platform::Desktop& desktop, const Context& ctx, std::string_view titel, const LogSink& log);
// Asks the window to close (WM_CLOSE), if there is one.
void closeWindow(platform::Desktop& desktop, std::string_view titel, const LogSink& log);

// Checks the open event streams every windowCheck; once none has been open for more than
// windowGrace it logs and calls exitProcess(0). Returns when ctx ends or after exitProcess.
void watchWindow(const Context& ctx, std::function<int()> openStreams, const LogSink& log,
                 std::function<void(int)> exitProcess);

}  // namespace tessaro::uiserver
