#pragma once
// What the X11 desktop and the X11 stage share: the connection, Xlib's error handling, titles
// and the mapping between the program's virtual-key codes and X key symbols.
//
// Xlib's headers define macros (Status, None, Bool) that clash with ours: this header does not
// include them, and a file that does includes them after every header of ours.
#ifndef _WIN32

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/platform.hpp"

struct _XDisplay;

namespace tessaro::platform::x11 {

using Display = ::_XDisplay;
using XWindow = unsigned long;

// A connection to the display that DISPLAY names, with threads enabled and an error handler that
// records instead of ending the process. The error says why there is none, and says so plainly in
// a Wayland session without XWayland.
Result<Display*> openDisplay();

// Xlib reports a failed request (a window that has just gone) asynchronously. Around calls that
// may fail: clear, make the calls, then failed() syncs and tells whether any of them failed on
// this thread.
void clearError();
bool failed(Display* d);

// The window's title in UTF-8: _NET_WM_NAME, else WM_NAME; empty when it has none.
std::string windowTitle(Display* d, XWindow w);
// The window's property as 32-bit items (CARDINAL, WINDOW, ATOM); none when it lacks it.
std::optional<std::vector<unsigned long>> cardinals(Display* d, XWindow w, const char* property);

// The key symbol of a virtual-key code (letters, digits, F1 to F12, the "#" key, Enter, Escape,
// blank), 0 for others; and the way back.
unsigned long keysymFor(unsigned virtualKey);
unsigned virtualKeyFor(unsigned long keysym);

// A desktop of its own on a connection of its own; without shared memory every grab goes
// through XGetImage (the benchmark compares both).
std::unique_ptr<Desktop> newDesktop(bool sharedMemory);

}  // namespace tessaro::platform::x11

#endif
