// Systems without a desktop of their own yet: nothing to grab, no windows, no keys.
#ifndef _WIN32

#include "core/format.hpp"
#include "platform/platform.hpp"

namespace tessaro::platform {

namespace {

Error unavailable(const char* what) { return errorf("%s ist auf diesem System noch nicht verfügbar", what); }

class NoDesktop final : public Desktop {
 public:
  Result<Image> grabScreen(const Rect&) override { return fail(unavailable("die Bildschirmaufnahme")); }
  int displayCount() override { return 0; }
  std::optional<Rect> displayBounds(int) override { return std::nullopt; }
  bool setDpiAwarenessContext(std::intptr_t) override { return false; }
  bool setProcessDpiAware() override { return false; }
  std::optional<unsigned> dpiForSystem() override { return std::nullopt; }
  std::uint16_t asyncKeyState(int) override { return 0; }
  unsigned mapVirtualKey(unsigned, unsigned) override { return 0; }
  Status sendInput(const KeyboardInput&) override { return fail(unavailable("die Tastatureingabe")); }
  void enumWindows(const std::function<bool(Handle)>&) override {}
  bool isWindowVisible(Handle) override { return false; }
  int windowText(Handle, char16_t* buffer, int size) override {
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  std::uint32_t windowProcess(Handle) override { return 0; }
  std::uint32_t currentProcess() override { return 0; }
  std::optional<rect> windowRect(Handle) override { return std::nullopt; }
  std::optional<rect> clientRect(Handle) override { return std::nullopt; }
  std::optional<point> clientToScreen(Handle, point) override { return std::nullopt; }
  Status postMessage(Handle, std::uint32_t, std::uintptr_t, std::intptr_t) override {
    return fail(unavailable("das Senden an Fenster"));
  }
  bool setWindowPos(Handle, int, int, int, int, unsigned) override { return false; }
  void initCaptureThread() override {}
  Result<std::unique_ptr<CaptureSession>> openCapture(Handle, int, int) override {
    return fail(unavailable("die Fensteraufnahme"));
  }
  bool attachConsole() override { return false; }
  bool allocConsole() override { return false; }
  bool streamRedirected(Stream) override { return true; }  // the terminal's streams stay as they are
  void bindToConsole(Stream) override {}
  void messageBox(std::u16string_view, std::u16string_view, unsigned) override {}
};

}  // namespace

Desktop& system() {
  static NoDesktop desktop;
  return desktop;
}

}  // namespace tessaro::platform

#endif
