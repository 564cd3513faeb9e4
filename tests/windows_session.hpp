#pragma once
// For Windows tests that start programs and open windows: whether wine can show windows at
// all here, and a bounded poll for what another process does.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "eventually.hpp"

namespace tessaro::testing {

// Under wine a window needs an X display; without one there is nothing to test.
inline bool wineWithoutDisplay() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  const char* display = std::getenv("DISPLAY");
  return wine && (!display || !*display);
}

}  // namespace tessaro::testing

#endif
