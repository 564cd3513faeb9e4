#pragma once
// A bounded poll for what another thread or process does.

#include <chrono>
#include <thread>

#include "core/duration.hpp"

namespace tessaro::testing {

// Polls until done() holds or the time is up.
template <typename F>
bool eventually(Duration limit, F done, Duration poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace tessaro::testing
