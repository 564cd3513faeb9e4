// The run state's values behind their one small mutex, each copied whole on the way in and out.

#include "app/session.hpp"

namespace tessaro::app {

// Holds the shared values of a run so that several tasks can read and replace them. Getters copy
// under the lock, so a caller's value stays unchanged when a setter runs later. Each call locks
// separately: two getters in a row may straddle a write, and only clearFocus changes several
// values in one step.
const Error errAngehalten = errorf("m_app_angehalten|angehalten");

std::shared_ptr<uiserver::Server> RunState::uiServer() const {
  std::lock_guard lock(mutex_);
  // Copying the pointer under the lock gives the caller its own share, so the server outlives a
  // later setUiServer(nullptr).
  return server_;
}

void RunState::setUiServer(std::shared_ptr<uiserver::Server> server) {
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
}

std::optional<gamewindow::Window> RunState::gameWindow() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void RunState::setGameWindow(std::optional<gamewindow::Window> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

Rect RunState::focusRegion() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

void RunState::setFocusRegion(Rect region) {
  std::lock_guard lock(mutex_);
  focus_ = region;
}

std::vector<int> RunState::bekanntePositionen() const {
  std::lock_guard lock(mutex_);
  return positions_;
}

void RunState::setBekanntePositionen(std::vector<int> positions) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(positions);
}

std::optional<vision::Tone> RunState::focusLevels() const {
  std::lock_guard lock(mutex_);
  return levels_;
}

void RunState::setFocusLevels(std::optional<vision::Tone> levels) {
  std::lock_guard lock(mutex_);
  levels_ = levels;
}

void RunState::clearFocus() {
  std::lock_guard lock(mutex_);
  // An empty region sends lockArea and readSnapshot back to searchRegion.
  focus_ = Rect{};
  positions_.clear();
  levels_.reset();
}

std::string RunState::lastLockName() const {
  std::lock_guard lock(mutex_);
  return lockName_;
}

void RunState::setLastLockName(std::string name) {
  std::lock_guard lock(mutex_);
  lockName_ = std::move(name);
}

}  // namespace tessaro::app
