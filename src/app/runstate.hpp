#pragma once
// The values the program's tasks share: written by the task that watches or runs (and by
// start-up), read by others such as the diagnosis packer in an HTTP request. Each value is
// read and written whole, so a reader sees either the old or the new value, never a torn one.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "gamewindow/gamewindow.hpp"
#include "uiserver/server.hpp"
#include "vision/vision.hpp"

namespace tessaro::app {

inline constexpr std::string_view version = "1.0.3";

// A stop was requested: no key is sent, no reading starts, every wait of the watch loop ends.
extern std::atomic<bool> abgebrochen;

// The game window found last; none when unknown (or not wanted).
std::optional<gamewindow::Window> gameWindow();
void setGameWindow(std::optional<gamewindow::Window> window);

// The window whose capture failed last (0 none): its picture comes from the screen until
// another window is found, so a system without graphics capture still plays.
extern std::atomic<platform::Handle> captureRefused;

// The window whose screen grab came back one flat colour while its own capture showed the game:
// its pictures come from its capture from then on, whatever the settings say (0 none).
extern std::atomic<platform::Handle> captureChosen;

// The display being searched; 0 outside the watch loop.
extern std::atomic<int> activeDisplay;

// The interface server, present only in interface mode once start-up made it.
std::shared_ptr<uiserver::Server> uiServer();
void setUiServer(std::shared_ptr<uiserver::Server> server);

// The lock's region from the last good reading; empty for none.
Rect focusRegion();
void setFocusRegion(Rect region);

// The pin positions of the last good reading; empty for none.
std::vector<int> bekanntePositionen();
void setBekanntePositionen(std::vector<int> positions);

// The levels the lock in view was read with: its look does not change while it is in view, so
// its next readings map their pictures with them. None before the first good reading.
std::optional<vision::Tone> focusLevels();
void setFocusLevels(std::optional<vision::Tone> levels);

// Clears focusRegion, bekanntePositionen and focusLevels together (before each search grab).
void clearFocus();

// The lock name of the last run.
std::string lastLockName();
void setLastLockName(std::string name);

}  // namespace tessaro::app
