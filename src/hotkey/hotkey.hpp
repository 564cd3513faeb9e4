#pragma once
// Trigger keys: a handful of keys watched by polling the keyboard state, so that the user can
// start a run while the game has the focus.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/platform.hpp"

namespace tessaro::hotkey {

using namespace std::chrono_literals;

inline constexpr std::uintptr_t vkHash = 191;  // the key that carries "#" on a German keyboard
inline constexpr std::uintptr_t vkF8 = 119;
inline constexpr Duration pollInterval = 40ms;

class Listener {
 public:
  // The accepted names as the caller spelled them, and their virtual keys.
  std::vector<std::string> Registered;
  std::vector<std::uintptr_t> codes;

  // Returns once a trigger key goes down; a key already held must be released first. Ends
  // early with the context's error.
  Status Wait(const Context& ctx) const;
  // The keys as the user reads them: [# F8].
  std::string Description() const;

 private:
  friend Listener Start(const std::vector<std::string>& names, platform::Desktop& desktop);
  bool anyPressed() const;
  platform::Desktop* desktop_ = nullptr;
};

// The names that codeFor accepts, in order; none accepted gives "#" and F8.
Listener Start(const std::vector<std::string>& names, platform::Desktop& desktop = platform::system());

// "#", F1 to F12, one digit or one Latin letter, after trimming and in any case.
std::optional<std::uintptr_t> codeFor(std::string_view name);

}  // namespace tessaro::hotkey
