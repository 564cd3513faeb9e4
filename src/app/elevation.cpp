// A game that runs with higher rights than Tessaro takes none of its keys, and Windows says
// nothing about it: the run would only fail later at the selection measure, with the wrong hint.

#include <atomic>

#include "app/internal.hpp"
#include "app/report.hpp"
#include "app/session.hpp"

namespace tessaro::app {

bool gameAboveUs(platform::Desktop& desktop, platform::Handle window) {
  const std::uint32_t game = desktop.windowProcess(window);
  const std::uint32_t us = desktop.currentProcess();
  if (game == 0 || us == 0) return false;
  const auto theirs = desktop.integrityLevel(game);
  const auto ours = desktop.integrityLevel(us);
  return theirs && ours && *theirs > *ours;
}

bool keysBlocked(const Tools& t) {
  // Keys are posted to the game window when one is known, else SendInput types into the one in front.
  const auto window = t.session.run.gameWindow();
  const platform::Handle target = window ? window->Handle : t.desktop.foregroundWindow();
  if (!gameAboveUs(t.desktop, target)) return false;
  const std::uint32_t game = t.desktop.windowProcess(target);
  if (t.session.said.blockedGame.exchange(game) != game)
    reportLine(
        t.session, "m_spiel_admin|Das Spiel läuft mit höheren Rechten als Tessaro (als Administrator); Windows lässt dann keine "
        "Taste von Tessaro ans Spiel. Beende Tessaro und starte es ebenfalls als Administrator: Rechtsklick auf "
        "tessaro.exe, „Als Administrator ausführen“.");
  return true;
}

}  // namespace tessaro::app
