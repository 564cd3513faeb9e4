#pragma once
// The program's one door to the desktop: screen pixels and displays, the keyboard, top-level
// windows, the graphics capture of one window, the console, message boxes and starting other
// programs. Packages that talk to the system (capture, gamewindow, input, hotkey, console, the
// browser window of uiserver) keep their logic and call these operations, so tests hand them a
// FakeDesktop (platform/fake.hpp) instead.
//
// system() is this machine's desktop: the Windows calls on Windows, each looked up by name on
// first use, a missing one counting as failed. On Linux the X11 display that DISPLAY names, with
// the Windows-shaped operations mapped onto X11's (virtual keys onto key symbols, posted key
// messages onto sent key events, WM_CLOSE onto WM_DELETE_WINDOW).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"

namespace tessaro::platform {

// A top-level window's handle.
using Handle = std::uintptr_t;

// The system's rectangle and point: four and two signed 32-bit integers.
struct rect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool operator==(const rect&) const = default;
};
struct point {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  bool operator==(const point&) const = default;
};

// The system's input record for one keyboard event, laid out as 64-bit Windows lays out INPUT
// (the keyboard member of its union): 40 bytes.
struct KeyboardInput {
  std::uint32_t kind = 0;
  std::uint32_t padding = 0;
  struct Keyboard {
    std::uint16_t virtualKey = 0;
    std::uint16_t scanCode = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uintptr_t extraInfo = 0;
  } keyboard;
  std::uint8_t unionPadding[8] = {};
};
static_assert(sizeof(KeyboardInput) == 40);

// Messages posted to windows.
inline constexpr std::uint32_t wmClose = 16;
inline constexpr std::uint32_t wmKeyDown = 256;
inline constexpr std::uint32_t wmKeyUp = 257;

// One open graphics-capture session of a window, made for one client size. It is made, used and
// destroyed on one thread; destroying it closes and releases everything it holds.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // One picture of the client area, rows top to bottom, bounds starting at (0, 0).
  virtual Result<Image> fetch() = 0;
};

enum class Stream { Input, Output, Error };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether this desktop can be reached at all; an error that says why not (no X display).
  virtual Status available() { return {}; }

  // Screen. A rectangle of the virtual desktop as an RGBA image whose bounds start at (0, 0).
  virtual Result<Image> grabScreen(const Rect& r) = 0;
  // Active displays, 0 when the system cannot tell; the bounds of display i in desktop pixels.
  virtual int displayCount() = 0;
  virtual std::optional<Rect> displayBounds(int i) = 0;
  // SetProcessDpiAwarenessContext (true when present and it succeeded), SetProcessDPIAware
  // (true when present), GetDpiForSystem (none when missing).
  virtual bool setDpiAwarenessContext(std::intptr_t context) = 0;
  virtual bool setProcessDpiAware() = 0;
  virtual std::optional<unsigned> dpiForSystem() = 0;

  // Keyboard. GetAsyncKeyState (0 when missing), MapVirtualKeyW (0 when missing), and
  // SendInput of one record: an error with the system's reason unless it was inserted.
  virtual std::uint16_t asyncKeyState(int virtualKey) = 0;
  virtual unsigned mapVirtualKey(unsigned code, unsigned mode) = 0;
  virtual Status sendInput(const KeyboardInput& record) = 0;

  // Top-level windows, top of the z-order first, for as long as visit returns true.
  virtual void enumWindows(const std::function<bool(Handle)>& visit) = 0;
  virtual bool isWindowVisible(Handle h) = 0;
  // Copies the title into buffer (at most size - 1 units and a terminating zero); the units copied.
  virtual int windowText(Handle h, char16_t* buffer, int size) = 0;
  virtual std::uint32_t windowProcess(Handle h) = 0;  // 0 when unknown
  virtual std::uint32_t currentProcess() = 0;
  // The mandatory integrity level of the process's token as its RID (0x2000 medium, 0x3000 high,
  // 0x4000 system): Windows drops keys synthesised for a window above the sender's level. None
  // where it cannot be read (the process or its token cannot be opened, X11 has no such thing).
  virtual std::optional<std::uint32_t> integrityLevel(std::uint32_t /*process*/) { return std::nullopt; }
  virtual std::optional<rect> windowRect(Handle h) = 0;
  virtual std::optional<rect> clientRect(Handle h) = 0;
  virtual std::optional<point> clientToScreen(Handle h, point p) = 0;
  // Queued for the window; an error with the system's reason when it was not.
  virtual Status postMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  virtual bool setWindowPos(Handle h, int x, int y, int width, int height, unsigned flags) = 0;
  // A window that stands only as an icon in the task bar (Windows lists it at a tiny size far off
  // the screen); false when unknown.
  virtual bool isMinimised(Handle /*h*/) { return false; }
  // The top-level window that has the keyboard focus, where synthesised keys go; 0 when none.
  virtual Handle foregroundWindow() { return 0; }
  // Whether the display that shows most of the area outputs HDR (ST 2084); none where the
  // system cannot tell.
  virtual std::optional<bool> hdrOn(const Rect& /*area*/) { return std::nullopt; }

  // Window capture. initCaptureThread prepares the calling thread (the one thread that makes,
  // uses and destroys sessions); openCapture makes a started session for a client size.
  virtual void initCaptureThread() = 0;
  virtual Result<std::unique_ptr<CaptureSession>> openCapture(Handle h, int width, int height) = 0;

  // Console and message box. attachConsole names the parent process's console.
  virtual bool attachConsole() = 0;
  virtual bool allocConsole() = 0;
  // True when the stream already goes to a file or a pipe.
  virtual bool streamRedirected(Stream s) = 0;
  // Points the stream at the console device ("CONIN$" or "CONOUT$").
  virtual void bindToConsole(Stream s) = 0;
  // Writes the text to the stream when it is a console window (WriteConsoleW: any character the
  // font can show, whatever the console's code page); false, with nothing written, when the
  // stream is a file, a pipe or nothing, and where the system has no such console (X11).
  virtual bool writeConsole(Stream /*s*/, std::u16string_view /*text*/) { return false; }
  // Returns when the user has closed the box.
  virtual void messageBox(std::u16string_view title, std::u16string_view text, unsigned style) = 0;

  // Processes. Starts a program with arguments (UTF-8) and does not wait for it; a bare name
  // is looked up where the system looks for programs. An error with the system's reason when
  // it did not start. The program is not owned: nothing ends it or asks how it ended.
  virtual Status startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

  // One program pressing keys into the game at a time, whatever folder it runs from: a claim of
  // the user's session (Windows: a named mutex of the session; X11: a selection of the display).
  // Null while another process holds it; the claim ends with the last copy of what is returned,
  // or with the process. Where the system cannot tell, the claim is granted.
  virtual std::shared_ptr<void> claimKeys() = 0;
};

// The arguments after the program's name as UTF-8: on Windows from the wide command line, so
// that names outside the ANSI code page survive.
std::vector<std::string> arguments(int argc, char** argv);
// The program file's path; none when the system does not tell.
std::optional<std::filesystem::path> executablePath();

// This machine's desktop; lives for the whole process.
Desktop& system();

// Pixels in the system's order (blue, green, red, unused) with `pitch` bytes a row, as an opaque
// RGBA image of width x height whose bounds start at (0, 0).
Image fromBgra(const std::uint8_t* data, int width, int height, std::size_t pitch);

}  // namespace tessaro::platform
