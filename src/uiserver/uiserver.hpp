#pragma once
// The browser user interface: its settings file, keyed log lines, the event log that feeds
// the live stream, the local HTTP server with its routes, the single-instance check and the
// browser window.

#include "uiserver/browser.hpp"
#include "uiserver/http.hpp"
#include "uiserver/instance.hpp"
#include "uiserver/logline.hpp"
#include "uiserver/server.hpp"
#include "uiserver/settings.hpp"
