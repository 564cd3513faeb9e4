#pragma once
// The browser user interface: its settings file, keyed log lines and the event log that
// feeds the live stream.

#include "uiserver/logline.hpp"
#include "uiserver/server.hpp"
#include "uiserver/settings.hpp"
