/*
 * Keeps process-wide state in two ways: single words as atomics, larger values in one struct
 * behind a mutex. Getters copy out under the lock and setters move or copy in, so callers never
 * hold a reference into the struct. Two calls in a row are two separate locks, and another task
 * may write between them.
 */
#include "app/runstate.hpp"

#include <mutex>

namespace tessaro::app {

std::atomic<bool> abgebrochen{false};
std::atomic<int> activeDisplay{0};
std::atomic<platform::Handle> captureRefused{0};
std::atomic<platform::Handle> captureChosen{0};

namespace {

// One small lock for the values that are more than a word; held only to copy them.
std::mutex& stateMutex() {
  // Built on first use, which the language makes thread-safe, so it also works during static
  // initialisation.
  static std::mutex m;
  return m;
}

struct Shared {
  std::shared_ptr<uiserver::Server> server;
  std::optional<gamewindow::Window> window;
  Rect focus;
  std::vector<int> positions;
  std::optional<vision::Tone> levels;
  std::string lockName;
};

// Hands out an unguarded reference: take stateMutex() first and keep it while using the result.
Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

// The returned copy shares ownership, so the server outlives a setUiServer(nullptr) made while a
// caller still uses it.
std::shared_ptr<uiserver::Server> uiServer() {
  std::lock_guard lock(stateMutex());
  return shared().server;
}

void setUiServer(std::shared_ptr<uiserver::Server> server) {
  std::lock_guard lock(stateMutex());
  shared().server = std::move(server);
}

std::optional<gamewindow::Window> gameWindow() {
  std::lock_guard lock(stateMutex());
  return shared().window;
}

void setGameWindow(std::optional<gamewindow::Window> window) {
  std::lock_guard lock(stateMutex());
  shared().window = std::move(window);
}

Rect focusRegion() {
  std::lock_guard lock(stateMutex());
  return shared().focus;
}

void setFocusRegion(Rect region) {
  std::lock_guard lock(stateMutex());
  shared().focus = region;
}

std::vector<int> bekanntePositionen() {
  std::lock_guard lock(stateMutex());
  return shared().positions;
}

void setBekanntePositionen(std::vector<int> positions) {
  std::lock_guard lock(stateMutex());
  shared().positions = std::move(positions);
}

std::optional<vision::Tone> focusLevels() {
  std::lock_guard lock(stateMutex());
  return shared().levels;
}

void setFocusLevels(std::optional<vision::Tone> levels) {
  std::lock_guard lock(stateMutex());
  shared().levels = levels;
}

// One lock for all three, so no setter can slip in between the resets.
void clearFocus() {
  std::lock_guard lock(stateMutex());
  shared().focus = Rect{};
  shared().positions.clear();
  shared().levels.reset();
}

std::string lastLockName() {
  std::lock_guard lock(stateMutex());
  return shared().lockName;
}

void setLastLockName(std::string name) {
  std::lock_guard lock(stateMutex());
  shared().lockName = std::move(name);
}

}  // namespace tessaro::app
