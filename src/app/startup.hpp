#pragma once
// The program's entry: the command line, start-up in its fixed order, and the choice of mode.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "app/session.hpp"
#include "core/clock.hpp"
#include "platform/platform.hpp"
#include "uiserver/server.hpp"

namespace tessaro::app {

// The command line's values.
struct CommandLine {
  std::string config;
  bool readOnly = false;
  std::string lock;
  int damageBudget = 1;
  bool scancodes = false;
  bool selfTest = false;
  bool keyTest = false;
  bool once = false;
  bool watch = false;
  bool noUi = false;
  int given = 0;  // how many different options were set
};

struct Parsed {
  CommandLine values;
  std::optional<int> exitStatus;  // set when the program ends here: 0 for help, 2 for a mistake
  std::string message;            // for standard error: the mistake and the option table
};

// Single- or double-dash options, "-name=value" or "-name value", a boolean alone is true;
// parsing stops at the first argument that is not an option, or after "--".
Parsed parseCommandLine(const std::vector<std::string>& args, const std::string& defaultConfig);
std::string optionTable(const std::string& defaultConfig);

// What the program runs on.
struct Machine {
  platform::Desktop& desktop;
  Clock& clock;
  std::filesystem::path baseDir;
  WindowCapture captureWindow;            // empty: the system's graphics capture
  std::function<void()> waitForEnter;     // empty: read one line from standard input
  Context life = Context::background();   // the modes end when it ends (the program's never does)
  // The interface: its port, the browser window (empty: the system's browser) and how the
  // interface ends the process (empty: the log closed, then at once).
  std::uint16_t port = uiserver::Server::Port;
  std::function<Status(std::string_view address)> openWindow;
  std::function<void(int)> exit;
  std::string_view version = app::version;  // which version this start is
  // What the program's tasks share; a test looks into it.
  std::shared_ptr<Session> session = std::make_shared<Session>();
};

// The program file's directory, else the working directory, else ".".
std::filesystem::path executableDir();
// quendel.log and config/quendel.json take the new names where those do not exist yet.
void takeOverOldNames(const std::filesystem::path& baseDir);

// The whole program after the system handed over its arguments; gives the exit status.
int Main(const std::vector<std::string>& args, Machine& machine);

}  // namespace tessaro::app
