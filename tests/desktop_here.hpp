#pragma once
// For tests that start programs with windows: whether this machine can show windows at all.

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaro::testing {

inline bool desktopHere() {
#ifdef _WIN32
  // Under wine a window needs an X display; on Windows there always is a desktop.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return true;
#endif
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace tessaro::testing
