// The program as a later version of itself, so that a test can start two different versions.
#include "app/startup.hpp"

int main(int argc, char** argv) {
  using namespace tessaro;
  app::Machine machine{.desktop = platform::system(), .clock = realClock(), .baseDir = app::executableDir()};
  machine.version = "9.9.9";
  return app::Main(platform::arguments(argc, argv), machine);
}
