// tessaro: hands the command line and the machine's desktop to the program.
#include "app/startup.hpp"

int main(int argc, char** argv) {
  using namespace tessaro;
  app::Machine machine{.desktop = platform::system(), .clock = realClock(), .baseDir = app::executableDir()};
  return app::Main(platform::arguments(argc, argv), machine);
}
