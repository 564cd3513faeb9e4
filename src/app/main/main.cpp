// tessaro: hands the command line and the machine's desktop to the program. The same file makes
// the windowed tessaro.exe and, on Windows, its console twin tessaro.com.
#include "app/report.hpp"
#include "app/startup.hpp"

int main(int argc, char** argv) {
  using namespace tessaro;
  app::Machine machine{.desktop = platform::system(), .clock = realClock(), .baseDir = app::executableDir()};
  // Before anything is printed: the help and a mistake on the command line are printed too.
  app::setConsoleDesktop(&machine.desktop);
  return app::Main(platform::arguments(argc, argv), machine);
}
