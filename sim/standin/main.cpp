// tessaro-sim: the game stand-in (see standin.hpp).

#include <iostream>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "platform/platform.hpp"
#include "sim/standin/standin.hpp"

int main(int argc, char** argv) {
  using namespace tessaro;
  platform::Desktop& desktop = platform::system();
  // Device pixels on scaled displays, for the window and the display bounds alike.
  capture::DpiAwareAtStart(desktop);
  const standin::World world{realClock(), platform::openStage, desktop.displayBounds(0)};
  return standin::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, world);
}
