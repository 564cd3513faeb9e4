#pragma once
// A desktop for tests: displays whose pixels the test supplies, scripted windows, a recorded
// input and message queue, a scripted keyboard and scripted capture sessions. Every field is
// the test's to set; the fake records what the code under test did. Calls may come from
// several threads (the capture thread); the records are guarded.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/platform.hpp"

namespace tessaro::platform {

class FakeDesktop final : public Desktop {
 public:
  struct Window {
    Handle handle = 0;
    std::u16string title;
    bool visible = true;
    std::uint32_t process = 4242;        // another program's by default
    std::optional<rect> outer;           // GetWindowRect; none: unreadable
    std::optional<rect> client;          // GetClientRect; none: unreadable
    std::optional<point> clientOrigin;   // where client (0, 0) lies on the screen; none: unreadable
    bool minimised = false;
  };
  struct Posted {
    Handle handle = 0;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
  };

  // The clock that grabs spend time on (grabCost each), or none.
  explicit FakeDesktop(VirtualClock* clock = nullptr);

  // Screen: the displays, and the pixels of a desktop rectangle (bounds = that rectangle;
  // the fake moves them to (0, 0) as the system does). Default: one 1920 x 1080 display, opaque black.
  std::vector<Rect> displays;
  std::function<Result<Image>(const Rect&)> screen;
  Duration grabCost{};
  // DPI: which calls exist and work; the calls made, in order.
  bool hasDpiContext = true;
  bool dpiContextWorks = true;
  bool hasProcessDpiAware = true;
  std::optional<unsigned> systemDpi = 96;
  std::vector<std::string> dpiCalls;

  // Keyboard: which keys are down (asked at every poll), scan codes (default: the US layout's
  // set-1 codes of A to Z and 0 to 9), records refused from the n-th on (0: none).
  std::function<bool(int virtualKey)> keyDown;
  std::map<unsigned, unsigned> scanCodes = defaultScanCodes();
  int refuseInputFrom = 0;
  std::vector<KeyboardInput> inputs;  // every record accepted
  std::vector<Duration> inputTimes;   // clock time of each accepted record, when a clock is given
  // The program behind the desktop: called with each accepted record, outside the fake's lock.
  std::function<void(const KeyboardInput&)> onInput;

  // Windows, top of the z-order first; posting fails from the n-th message on (0: never).
  std::vector<Window> windows;
  std::uint32_t process = 1000;
  // Integrity levels by process id; none for a process not in the map.
  std::map<std::uint32_t, std::uint32_t> integrityLevels;
  int refusePostFrom = 0;
  std::vector<Posted> posted;
  std::function<void(const Posted&)> onPost;  // each queued message, outside the fake's lock
  struct Placement {
    Handle handle;
    int x, y, width, height;
    unsigned flags;
  };
  std::vector<Placement> placements;

  // The window with the keyboard focus; what the HDR query answers.
  Handle foreground = 0;
  std::optional<bool> hdr;

  // Capture: what openCapture gives (default: fails); the handles and sizes asked for; the
  // threads it was called on.
  std::function<Result<std::unique_ptr<CaptureSession>>(Handle, int, int)> capture;
  struct CaptureAsked {
    Handle window = 0;
    int width = 0, height = 0;
  };
  std::vector<CaptureAsked> opened;
  int captureThreadInits = 0;

  // Console and message box.
  bool hasParentConsole = false;
  bool canAllocConsole = true;
  // The process has a console (a console program, or one attached or made before): as on
  // Windows, attaching and making one then fail.
  bool ownConsole = false;
  std::map<Stream, bool> redirected;
  std::vector<std::string> consoleCalls;
  // Streams that are a console window (none unless the test says so), and what was written to
  // each of them there.
  std::map<Stream, bool> console;
  std::map<Stream, std::u16string> consoleText;
  struct Box {
    std::u16string title, text;
    unsigned style;
  };
  std::vector<Box> boxes;

  // Processes: every start asked for, in order (also the refused ones), and the answer
  // (default: started).
  struct Started {
    std::filesystem::path path;
    std::vector<std::string> args;
  };
  std::vector<Started> started;
  std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)> onStart;

  static std::map<unsigned, unsigned> defaultScanCodes();
  std::mutex& mutex() { return mutex_; }
  int grabs() const { return grabs_; }

  Result<Image> grabScreen(const Rect& r) override;
  int displayCount() override { return static_cast<int>(displays.size()); }
  std::optional<Rect> displayBounds(int i) override;
  bool setDpiAwarenessContext(std::intptr_t context) override;
  bool setProcessDpiAware() override;
  std::optional<unsigned> dpiForSystem() override { return systemDpi; }
  std::uint16_t asyncKeyState(int virtualKey) override;
  unsigned mapVirtualKey(unsigned code, unsigned mode) override;
  Status sendInput(const KeyboardInput& record) override;
  void enumWindows(const std::function<bool(Handle)>& visit) override;
  bool isWindowVisible(Handle h) override;
  int windowText(Handle h, char16_t* buffer, int size) override;
  std::uint32_t windowProcess(Handle h) override;
  std::uint32_t currentProcess() override { return process; }
  std::optional<std::uint32_t> integrityLevel(std::uint32_t pid) override;
  std::optional<rect> windowRect(Handle h) override;
  std::optional<rect> clientRect(Handle h) override;
  std::optional<point> clientToScreen(Handle h, point p) override;
  Status postMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  bool setWindowPos(Handle h, int x, int y, int width, int height, unsigned flags) override;
  Handle foregroundWindow() override { return foreground; }
  bool isMinimised(Handle h) override;
  std::optional<bool> hdrOn(const Rect&) override { return hdr; }
  void initCaptureThread() override;
  Result<std::unique_ptr<CaptureSession>> openCapture(Handle h, int width, int height) override;
  bool attachConsole() override;
  bool allocConsole() override;
  bool streamRedirected(Stream s) override;
  void bindToConsole(Stream s) override;
  bool writeConsole(Stream s, std::u16string_view text) override;
  void messageBox(std::u16string_view title, std::u16string_view text, unsigned style) override;
  Status startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  // Held by one caller at a time, as two programs on one session would hold it.
  std::shared_ptr<void> claimKeys() override;
  bool keysClaimed() const { return *keysClaimed_; }

 private:
  const Window* find(Handle h) const;

  VirtualClock* clock_;
  std::mutex mutex_;
  int grabs_ = 0;
  // Shared with the claims handed out, so that a claim that outlives the fake releases nothing freed.
  std::shared_ptr<std::atomic<bool>> keysClaimed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessaro::platform
