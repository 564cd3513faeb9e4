#pragma once
// For Windows tests that start programs and open windows: whether wine can show windows at
// all here, and a bounded poll for what another process does.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/duration.hpp"

namespace tessaro::testing {

// Under wine a window needs an X display; without one there is nothing to test.
inline bool wineWithoutDisplay() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  const char* display = std::getenv("DISPLAY");
  return wine && (!display || !*display);
}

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

#endif
