#pragma once
// A window of our own that shows one picture and reports keys: the screen of the game stand-in
// (tessaro-sim). Everything happens on the thread that opened it, except close().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"

namespace tessaro::platform {

struct StageOptions {
  std::string title;                               // UTF-8
  Rect client;                                     // the client area, in desktop coordinates
  bool borderless = false;                         // no frame: for a window that covers a whole display
  Duration tick = std::chrono::milliseconds(10);  // between two ticks; zero for none
};

struct StageEvents {
  std::function<void(std::uint8_t virtualKey)> key;  // each key press (WM_KEYDOWN, not its auto-repeats)
  std::function<void()> tick;
};

class Stage {
 public:
  virtual ~Stage() = default;
  // Paints the picture at true size, its bounds taken as desktop coordinates; what it leaves
  // of the client area is black. It is on the screen when show returns.
  virtual void show(const Image& picture) = 0;
  // Delivers keys and ticks until the window is closed (by the user or a WM_CLOSE) or close()
  // is called; the window is gone afterwards.
  virtual Status run(const StageEvents& events) = 0;
  // Ends run(); from any thread.
  virtual void close() = 0;
};

// A visible top-level window with the title whose client area is exactly options.client, with
// the keyboard focus. Pixels are device pixels only in a DPI-aware process
// (Desktop::setDpiAwarenessContext before the first window).
Result<std::unique_ptr<Stage>> openStage(const StageOptions& options);

}  // namespace tessaro::platform
