// A game that runs with higher rights than Tessaro takes none of its keys, and Windows says
// nothing about it: the run would only fail later at the selection measure, with the wrong hint.

#include <atomic>

#include "app/internal.hpp"
#include "app/report.hpp"
#include "app/runstate.hpp"

namespace tessaro::app {
namespace {

// The game process whose rights were said last; 0 for none.
std::atomic<std::uint32_t> blockedSaid{0};

}  // namespace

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
  const auto window = gameWindow();
  const platform::Handle target = window ? window->Handle : t.desktop.foregroundWindow();
  if (!gameAboveUs(t.desktop, target)) return false;
  const std::uint32_t game = t.desktop.windowProcess(target);
  if (blockedSaid.exchange(game) != game)
    reportLine(
        "m_spiel_admin|Das Spiel läuft mit höheren Rechten als Tessaro (als Administrator); Windows lässt dann keine "
        "Taste von Tessaro ans Spiel. Beende Tessaro und starte es ebenfalls als Administrator: Rechtsklick auf "
        "tessaro.exe, „Als Administrator ausführen“.");
  return true;
}

void forgetBlockedGame() { blockedSaid.store(0); }

}  // namespace tessaro::app
