// Windows of our own exist on Windows only so far; an X11 stage comes with the Linux desktop.

#ifndef _WIN32

#include "core/format.hpp"
#include "platform/stage.hpp"

namespace tessaro::platform {

Result<std::unique_ptr<Stage>> openStage(const StageOptions&) {
  return fail(errorf("Fenster sind auf diesem System noch nicht verfügbar"));
}

}  // namespace tessaro::platform

#endif
