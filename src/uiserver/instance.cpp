// The port as the single-instance lock: a second start asks whoever holds it for its version
// and, when that differs, asks it to make room.

#include "uiserver/instance.hpp"

#include "uiserver/http.hpp"
#include "uiserver/server.hpp"

namespace tessaro::uiserver {

Running AlreadyRunning(std::uint16_t port) {
  if (PortFree(port)) return {};
  auto reply = Fetch(port, Request{.method = "GET", .target = "/api/version"}, askTimeout);
  if (reply && reply->status == 200 && !reply->body.empty()) return {true, reply->body};
  return {true, "unbekannt"};
}

bool AskRunningToQuit(Clock& clock, std::uint16_t port) {
  // The old instance may end before it answers: the answer says nothing either way.
  (void)Fetch(port,
              Request{.method = "POST",
                      .target = "/api/control",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = R"({"action":"quit"})"},
              askTimeout);
  for (int i = 0; i < quitChecks; ++i) {
    clock.sleep(quitPoll);
    if (PortFree(port)) return true;
  }
  return false;
}

}  // namespace tessaro::uiserver
