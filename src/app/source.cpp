// The game window and where the pictures come from: the window found by its title each round,
// and its own capture or the screen, as the settings and what the capture did so far decide.

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"

namespace tessaro::app {

// Keeps track of the window whose title matches the settings and decides which source supplies the
// pictures. findGameWindow stores the window that chooseSource then reads, so the search has to
// run first for a fresh window to count. A failed capture leaves the window's handle in
// captureRefused, which turns the next chooseSource back to the screen.
void findGameWindow(const Tools& t) {
  RunState& run = t.session.run;
  const uiserver::Settings settings = settingsOr(t.session, t.baseDir);
  if (!settings.UseGameWindow) {
    run.setGameWindow(std::nullopt);
    return;
  }
  const std::string title = gameWindowTitle(settings);
  const auto before = run.gameWindow();
  auto found = gamewindow::Find(title, t.desktop);
  // Keeping the stored window avoids a loss message now and a found message once it is restored.
  if (!found && before && t.desktop.isMinimised(before->Handle)) return;  // still there, only out of sight
  if (!found) {
    if (before) reportLine(t.session, "m_fenster_weg|Das Fenster mit %q im Titel ist nicht mehr da: %v", title, found.error());
    run.setGameWindow(std::nullopt);
    return;
  }
  if (!before || before->Handle != found->Handle) {
    const Rect bounds = found->Bounds(t.desktop).value_or(Rect{});
    reportLine(t.session, "m_fenster_gefunden|Fenster gefunden: %q, Fläche %v", found->Title, bounds);
  }
  run.setGameWindow(*found);
}

void chooseSource(const Tools& t) {
  RunState& run = t.session.run;
  const auto settings = uiserver::LoadSettings(t.baseDir);
  const auto window = run.gameWindow();
  // Settings that fail to load count as no wish, but captureChosen still applies.
  const bool wanted =
      window && ((settings && settings->CaptureFromWindow) || run.captureChosen.load() == window->Handle);
  // The refusal belongs to one handle: with 7 refused, a window with handle 9 is still tried.
  if (!wanted || run.captureRefused.load() == window->Handle) {
    setSource(t, nullptr);
    return;
  }
  WindowCapture capture = t.captureWindow;
  if (!capture) capture = [](const gamewindow::Window& w) { return w.CaptureViaWGC(); };
  // The probe's picture is dropped; only its success matters.
  if (auto probe = capture(*window); !probe) {
    run.captureRefused.store(window->Handle);
    printOut("Fensteraufnahme geht nicht (%v); gelesen wird der Bildschirm.\n", probe.error());
    logLine("Fensteraufnahme geht nicht (%v); gelesen wird der Bildschirm", probe.error());
    setSource(t, nullptr);
    return;
  }
  // The window is captured by value, but run by reference, so the session must outlive this
  // source.
  setSource(t, [capture, window = *window, &run](const Rect& region) -> Result<Image> {
    auto captured = capture(window);
    if (!captured) {
      run.captureRefused.store(window.Handle);
      return captured;
    }
    Image whole = std::move(*captured);
    const Rect part = region.Intersect(whole.bounds());
    // A region that misses the picture yields all of it, not an error.
    if (region.Empty() || part.Empty()) return whole;
    return whole.crop(part);
  });
}

}  // namespace tessaro::app
