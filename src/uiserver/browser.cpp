/*
 * Opens the user interface in a browser window, centres that window and ends the program when no
 * page stays connected. Open walks the candidates, starts the first one that works at the place
 * windowPlacement gives, and leaves centring to a separate task, because the window may appear
 * only some time after the process starts. That task polls findWindow and then calls moveToCenter.
 * watchWindow is independent of this: it blocks its caller and judges by the number of open event
 * streams, not by windows.
 */
#include "uiserver/browser.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/format.hpp"
#include "core/utf16.hpp"

namespace tessaro::uiserver {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

void write(const LogSink& log, const std::string& line) {
  if (log) log(line);
}

bool fileThere(const fs::path& path) {
  // With an error_code a missing or unreadable path gives false instead of an exception. Links are
  // followed, so a link to a browser counts.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
#ifdef _WIN32
  return true;
#else
  constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Any one execute bit is enough, even one that does not apply to this user; if the start then
  // fails, Open goes on to the next candidate.
  return (status.permissions() & anyExec) != fs::perms::none;
#endif
}

// The system's URL handler: the default browser opens the address in an ordinary window.
std::pair<fs::path, std::vector<std::string>> urlHandler(std::string_view address) {
#ifdef _WIN32
  return {"rundll32", {"url.dll,FileProtocolHandler", std::string(address)}};
#else
  return {"xdg-open", {std::string(address)}};
#endif
}

}  // namespace

std::vector<fs::path> browserCandidates() {
#ifdef _WIN32
  return {
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
  };
#else
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    const std::string_view all(path);
    // The bound is inclusive and end is capped at the size, so the last entry needs no colon after
    // it. For /usr/bin::/bin (14 characters) the entries are 0..8, the empty 9..9, which is
    // skipped, and 10..14; start is then 15 and the loop ends.
    for (std::size_t start = 0; start <= all.size();) {
      const std::size_t end = std::min(all.find(':', start), all.size());
      // An empty entry would mean the current folder: never a browser of ours.
      if (end > start) dirs.emplace_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  std::vector<fs::path> out;
  // The name is the outer loop, so chromium in the last folder still comes before google-chrome in
  // the first. Without PATH the list is empty and Open goes straight to the URL handler.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
    for (const fs::path& dir : dirs) out.push_back(dir / name);
  return out;
#endif
}

Status Open(std::string_view address, const BrowserStart& start) {
  platform::Desktop& desktop = start.desktop;
  for (const fs::path& candidate : browserCandidates()) {
    if (!(start.exists ? start.exists(candidate) : fileThere(candidate))) continue;
    const Placement p = windowPlacement(desktop);
    const std::vector<std::string> args = {
        "--app=" + std::string(address),
        format("--window-size=%d,%d", p.width, p.height),
        format("--window-position=%d,%d", p.left, p.top),
        "--password-store=basic",
        "--use-mock-keychain",
    };
    if (!desktop.startProcess(candidate, args)) continue;
    // The task may run after Open has returned and start is gone, so the log is copied. The
    // desktop and the clock are held by reference and must outlive the task. Its context is a
    // fresh one, so the caller cannot cancel it; centerTimeout limits the search.
    std::function<void()> center = [&desktop, &clock = start.clock, log = start.log] {
      centerWindow(desktop, Context::background(clock), windowTitle, log);
    };
    if (start.spawn) {
      start.spawn(std::move(center));
    } else {
      try {
        std::thread(std::move(center)).detach();
      } catch (const std::system_error&) {
        // No thread to spare: the window stays where the browser puts it.
      }
    }
    return {};
  }
  const auto [program, args] = urlHandler(address);
  return desktop.startProcess(program, args);
}

double dpiScale(platform::Desktop& desktop) {
  const std::optional<unsigned> dpi = desktop.dpiForSystem();
  if (!dpi || *dpi == 0) return 1;
  // The cast avoids integer division: 144 dpi gives 1.5, not 1.
  return static_cast<double>(*dpi) / defaultDpi;
}

Rect screenBounds(platform::Desktop& desktop) {
  const std::optional<Rect> bounds = desktop.displayBounds(0);
  if (!bounds) return {};
  double scale = dpiScale(desktop);
  if (scale <= 0) scale = 1;
  // Fractions are cut off: 2560x1440 at scale 1.5 becomes 1706x960.
  const auto logical = [scale](int v) { return static_cast<int>(v / scale); };
  return Rect::of(logical(bounds->Min.X), logical(bounds->Min.Y), logical(bounds->Max.X), logical(bounds->Max.Y));
}

Placement windowPlacement(platform::Desktop& desktop) {
  const Rect screen = screenBounds(desktop);
  if (screen.Dx() <= 0 || screen.Dy() <= 0) return {windowWidth, windowHeight, 0, 0};
  // The margin comes off the whole width, half of it on each side. A 1706x960 screen keeps the
  // preferred 1280x860 at 213,50; a 1024x768 screen gives 944x688 at 40,40.
  const int width = std::min(screen.Dx() - windowMargin, windowWidth);
  const int height = std::min(screen.Dy() - windowMargin, windowHeight);
  return {width, height, screen.Min.X + (screen.Dx() - width) / 2, screen.Min.Y + (screen.Dy() - height) / 2};
}

platform::Handle findWindow(platform::Desktop& desktop, std::string_view titel) {
  platform::Handle found = 0;
  desktop.enumWindows([&](platform::Handle h) {
    // Returning true goes on to the next window, false ends the enumeration.
    if (!desktop.isWindowVisible(h)) return true;
    char16_t buffer[titleBuffer];
    const int n = desktop.windowText(h, buffer, titleBuffer);
    if (n <= 0) return true;
    // The length is capped so that the view cannot reach past the buffer.
    const std::string title = utf8FromUtf16(std::u16string_view(buffer, static_cast<std::size_t>(std::min(n, titleBuffer))));
    if (title.find(titel) == std::string::npos) return true;
    found = h;
    return false;
  });
  return found;
}

void moveToCenter(platform::Desktop& desktop, platform::Handle window) {
  const std::optional<Rect> screen = desktop.displayBounds(0);
  if (!screen || screen->Dx() < 1 || screen->Dy() < 1) return;
  const std::optional<platform::rect> outer = desktop.windowRect(window);
  if (!outer) return;
  const int windowW = outer->Right - outer->Left, windowH = outer->Bottom - outer->Top;
  if (windowW < 1 || windowH < 1) return;
  // Only ever shrinks: on a 1920x1080 display a 1900x1000 window becomes 1840x1000 at 40,40. No
  // dpi scale is applied, since both rectangles are already in physical pixels.
  const int width = std::min(screen->Dx() - windowMargin, windowW);
  const int height = std::min(screen->Dy() - windowMargin, windowH);
  (void)desktop.setWindowPos(window, screen->Min.X + (screen->Dx() - width) / 2,
                             screen->Min.Y + (screen->Dy() - height) / 2, width, height, keepOrderNoActivate);
}

void centerWindow(platform::Desktop& desktop, const Context& ctx, std::string_view titel, const LogSink& log) {
  const Time until = ctx.now() + centerTimeout;
  while (ctx.now() < until) {
    if (const platform::Handle h = findWindow(desktop, titel)) {
      // Moving at once could be undone by the browser's own placement. This wait comes on top of
      // the search time, so the task can last slightly longer than centerTimeout.
      if (!ctx.wait(centerSettle)) return;
      moveToCenter(desktop, h);
      write(log, "Fenster mittig gesetzt");
      return;
    }
    if (!ctx.wait(centerPoll)) return;
  }
  write(log, format("Fenster %q nicht gefunden, es bleibt, wo der Browser es hinsetzt", titel));
}

void closeWindow(platform::Desktop& desktop, std::string_view titel, const LogSink& log) {
  const platform::Handle h = findWindow(desktop, titel);
  if (!h) return;
  // Only asked on the way out: the program ends right after, whether the window obeys or not.
  (void)desktop.postMessage(h, platform::wmClose, 0, 0);
  write(log, format("Fenster %q geschlossen", titel));
}

void watchWindow(const Context& ctx, std::function<int()> openStreams, const LogSink& log,
                 std::function<void(int)> exitProcess) {
  std::optional<Time> emptySince;
  while (ctx.wait(windowCheck)) {
    if (openStreams() > 0) {
      emptySince.reset();
      continue;
    }
    const Time now = ctx.now();
    // The grace time counts from the first check that finds no stream, also when no page has ever
    // connected. With checks exactly 2 s apart, the one at 24 s still waits and the one at 26 s
    // ends the program; a single open stream in between starts the count afresh.
    if (!emptySince) {
      emptySince = now;
    } else if (now - *emptySince > windowGrace) {
      write(log, "Kein Fenster mehr offen, das Programm beendet sich");
      exitProcess(0);
      // Needed because exitProcess is passed in and may return.
      return;
    }
  }
}

}  // namespace tessaro::uiserver
