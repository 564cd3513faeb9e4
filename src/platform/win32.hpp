#pragma once
// Windows' own calls, shared by the files of the Windows desktop. Only files of this folder (and
// the Windows tests that start processes) include it; nothing here reaches the rest of the program.

#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/platform.hpp"

namespace tessaro::platform::win32 {

// A function of a system library, looked up by name when first used; null when the library
// or the function is missing.
template <typename F>
class Proc {
 public:
  Proc(const wchar_t* library, const char* name) : library_(library), name_(name) {}
  F* get() {
    std::call_once(once_, [this] {
      if (HMODULE m = LoadLibraryW(library_)) fn_ = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(m, name_)));
    });
    return fn_;
  }
  explicit operator bool() { return get() != nullptr; }

 private:
  const wchar_t* library_;
  const char* name_;
  std::once_flag once_;
  F* fn_ = nullptr;
};

// The system's text for an error code ("Zugriff verweigert." on a German system).
Error systemError(DWORD code);
// The error of a system function that is not there.
Error missingFunction(const char* name);
// A 32-bit bitmap of blue, green, red and an unused byte, rows top to bottom.
BITMAPINFO topDownBgra(int width, int height);
// Appends one argument to a command line, quoted so that the C runtime splits it out again as it was.
void appendArgument(std::wstring& line, std::wstring_view arg);

// Whether the output that shows most of the area runs in HDR (hdr_win32.cpp).
std::optional<bool> hdrOutputAt(const Rect& area);

// Window capture through Windows.Graphics.Capture (wgc_win32.cpp).
void wgcInitThread();
Result<std::unique_ptr<CaptureSession>> wgcOpen(Handle h, int width, int height);

}  // namespace tessaro::platform::win32

#endif
