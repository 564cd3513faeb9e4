// Systems without a desktop of their own yet: nothing to grab, no windows, no keys; only
// programs start.
#ifndef _WIN32

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/files.hpp"
#include "core/format.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace tessaro::platform {

namespace {

Error unavailable(const char* what) { return errorf("%s ist auf diesem System noch nicht verfügbar", what); }

// posix_spawnp looks a bare name up on PATH. The child keeps only the standard streams: a
// browser that inherited the server's socket would hold the port after the program ended.
Status spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail(errorf("%s lässt sich nicht starten: %w", pathText(program), Error(std::generic_category().message(rc))));
  // Nobody else waits for it; without a wait it would stay a zombie until the program ends.
  // Without a thread to spare it stays one: it did start.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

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
  Status startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    return spawnDetached(program, args);
  }
};

}  // namespace

Desktop& system() {
  static NoDesktop desktop;
  return desktop;
}

}  // namespace tessaro::platform

#endif
