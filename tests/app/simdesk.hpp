#pragma once
// A desktop in virtual time with the game stand-in on it: while the chest is open, the game's
// display shows the stand-in's picture of the lock, and keys sent through the input queue or
// posted to its window reach its game. Everything else on the screen is black.

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/image.hpp"
#include "platform/fake.hpp"
#include "sim/standin/standin.hpp"

namespace tessaro::app {

class SimDesk {
 public:
  explicit SimDesk(standin::Settings settings, std::vector<Rect> displays = {Rect{{0, 0}, {1920, 1080}}},
                   int gameDisplay = 0)
      : settings_(std::move(settings)) {
    desktop.displays = std::move(displays);
    desktop.grabCost = std::chrono::milliseconds(16);  // a full HD grab takes about this long
    picture_ = standin::clientArea(settings_, desktop.displays.at(static_cast<std::size_t>(gameDisplay)));
    player_.emplace(settings_, picture_, clock);
    desktop.screen = [this](const Rect& r) { return screen(r); };
    desktop.onInput = [this](const platform::KeyboardInput& k) {
      if ((k.keyboard.flags & 2) == 0) press(static_cast<std::uint8_t>(k.keyboard.virtualKey));
    };
    desktop.onPost = [this](const platform::FakeDesktop::Posted& p) {
      if (p.message == platform::wmKeyDown) press(static_cast<std::uint8_t>(p.wParam));
    };
  }

  VirtualClock clock;
  platform::FakeDesktop desktop{&clock};
  // Called after each key that reached the game, with the number of keys so far.
  std::function<void(int keys)> afterKey;

  void openChest() {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  void closeChest() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Another window covers the game's on the screen; the game still takes its keys.
  void cover() {
    std::lock_guard lock(mutex_);
    covered_ = true;
  }
  // ... by a window that shows a lock of its own (another game, a video of one).
  void coverWith(const standin::Settings& other) {
    std::lock_guard lock(mutex_);
    covered_ = true;
    cover_.emplace(other, picture_, clock);
  }
  void uncover() {
    std::lock_guard lock(mutex_);
    covered_ = false;
    cover_.reset();
  }
  // The stand-in's window in the desktop's list of windows.
  void showWindow(platform::Handle handle = 0x5150) {
    platform::FakeDesktop::Window w;
    w.handle = handle;
    w.title = u"Gothic II - Die Nacht des Raben";
    w.outer = platform::rect{picture_.Min.X, picture_.Min.Y, picture_.Max.X, picture_.Max.Y};
    w.client = platform::rect{0, 0, picture_.Dx(), picture_.Dy()};
    w.clientOrigin = platform::point{picture_.Min.X, picture_.Min.Y};
    desktop.windows = {w};
  }
  void hideWindow() { desktop.windows.clear(); }

  sim::Truth truth() {
    std::lock_guard lock(mutex_);
    return player_->truth();
  }
  int keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  std::string keyLog() {
    std::lock_guard lock(mutex_);
    return keyLog_;
  }
  const Rect& picture() const { return picture_; }
  const sim::Rules& rules() const { return player_->rules(); }
  // The desktop rectangles grabbed, in order.
  std::vector<Rect> grabbed() {
    std::lock_guard lock(mutex_);
    return grabbed_;
  }
  // The game's picture of its window, as a window capture would give it.
  Image windowPicture() {
    std::lock_guard lock(mutex_);
    Image copy = current();
    return copy;
  }

 private:
  const Image& current() {
    if (player_->due() || !canvas_) canvas_ = &player_->picture();
    return *canvas_;
  }

  Result<Image> screen(const Rect& r) {
    std::lock_guard lock(mutex_);
    grabbed_.push_back(r);
    Image out(r, Colour{0, 0, 0, 255});
    if (!open_ || (covered_ && !cover_)) return out;
    const Image& game = covered_ ? cover_->picture() : current();
    const Rect part = r.Intersect(game.bounds());
    for (int y = part.Min.Y; y < part.Max.Y && !part.Empty(); ++y)
      std::memcpy(out.pixel(part.Min.X, y), game.pixel(part.Min.X, y), 4 * static_cast<std::size_t>(part.Dx()));
    return out;
  }

  void press(std::uint8_t key) {
    int keys = 0;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      player_->press(key);
      keys = ++keys_;
      keyLog_ += static_cast<char>(key);
    }
    if (afterKey) afterKey(keys);
  }

  standin::Settings settings_;
  Rect picture_;
  std::mutex mutex_;
  std::optional<standin::Player> player_;
  std::optional<standin::Player> cover_;
  const Image* canvas_ = nullptr;
  bool open_ = false;
  bool covered_ = false;
  int keys_ = 0;
  std::string keyLog_;
  std::vector<Rect> grabbed_;
};

}  // namespace tessaro::app
