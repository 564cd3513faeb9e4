#pragma once
// Synthesised key presses through the system's input queue, so that the game in the
// foreground receives them as if typed.

#include <cstdint>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/platform.hpp"

namespace tessaro::input {

using namespace std::chrono_literals;

// The system's keyboard input record.
using event = platform::KeyboardInput;

inline constexpr std::uint32_t kindKeyboard = 1;
inline constexpr std::uint32_t flagKeyUp = 2;
inline constexpr std::uint32_t flagScanCode = 8;
inline constexpr unsigned mapVkToScan = 0;
inline constexpr Duration holdTime = 25ms;

class Sender {
 public:
  explicit Sender(bool useScanCodes = false, platform::Desktop& desktop = platform::system(),
                  Clock& clock = realClock())
      : useScanCodes_(useScanCodes), desktop_(&desktop), clock_(&clock) {}

  // Presses and releases a capital letter A to Z (its code is its virtual key), holding it
  // holdTime and pausing holdTime after the release.
  Status Press(std::uint8_t key);
  bool UseScanCodes() const { return useScanCodes_; }

 private:
  bool useScanCodes_;
  platform::Desktop* desktop_;
  Clock* clock_;
};

}  // namespace tessaro::input
