#pragma once
// One program at a time: the interface's port tells whether another one runs.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/clock.hpp"

namespace tessaro::uiserver {

inline constexpr std::chrono::milliseconds askTimeout{2000};
inline constexpr Duration quitPoll = std::chrono::milliseconds(250);
inline constexpr int quitChecks = 20;

struct Running {
  bool taken = false;
  std::string version;  // "unbekannt" when the holder does not say
};

// Whether the port is held, and by which version.
Running AlreadyRunning(std::uint16_t port = 49731);
// Asks the holder to quit and waits up to 5 s for the port to come free.
bool AskRunningToQuit(Clock& clock = realClock(), std::uint16_t port = 49731);

}  // namespace tessaro::uiserver
