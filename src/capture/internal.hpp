#pragma once
// Steps of the package that tests reach directly.

#include "platform/platform.hpp"

namespace tessaro::capture {

// Per-monitor awareness (version 2) where the system has it, else the older system-wide call.
void setDpiAwareness(platform::Desktop& desktop);

// The file name of a capture taken at t: <prefix>-YYYYMMDD-HHMMSS.mmm.png in local time.
std::string captureName(std::string_view prefix, Time t);

}  // namespace tessaro::capture
