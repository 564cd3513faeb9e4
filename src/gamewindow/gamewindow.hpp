#pragma once
// The game's own window: found by a part of its title, its client area as the region to read,
// keys posted straight into its message queue, and its image through the system's graphics
// capture (so the window may be covered).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"
#include "platform/platform.hpp"

namespace tessaro::gamewindow {

inline constexpr std::uint32_t wmKeyDown = platform::wmKeyDown;
inline constexpr std::uint32_t wmKeyUp = platform::wmKeyUp;
inline constexpr unsigned mapVkToScan = 0;
inline constexpr int titleBuffer = 512;  // UTF-16 units
inline constexpr int minWindowSize = 200;

// A plain value: it holds nothing of the system's and may outlive the window it names.
struct Window {
  platform::Handle Handle = 0;
  std::string Title;

  // The client area in screen coordinates.
  Result<Rect> Bounds(platform::Desktop& desktop = platform::system()) const;
  // Queues one press (down and up) of a capital letter A to Z.
  Status PostKey(std::uint8_t key, platform::Desktop& desktop = platform::system()) const;
  // The whole client area as an RGBA image whose bounds are its place on the screen, taken on
  // the one capture thread of the process.
  Result<Image> CaptureViaWGC() const;

  bool operator==(const Window&) const = default;
};

// Visible, titled top-level windows of other processes, at least 200 x 200, top first.
std::vector<Window> List(platform::Desktop& desktop = platform::system());
// The first listed window whose title contains the needle, letter case aside.
Result<Window> Find(std::string_view needle, platform::Desktop& desktop = platform::system());

}  // namespace tessaro::gamewindow
