#pragma once
// HTTP as the interface server sees it: a request and its answer without the transport, the
// limits that keep one client from hurting the others, and a small client for the same
// loopback port (the single-instance check, tests and the load benchmark).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tessaro::uiserver {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string target = "/";  // path and query as sent
  Headers headers;           // names as sent
  std::string body;

  // The first header of that name, letter case aside.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // A plain-text answer; the text gets a line break at its end.
  static Response text(int status, std::string_view text);
  std::optional<std::string> header(std::string_view name) const;
};

struct Limits {
  std::size_t maxBody = 64 * 1024;
  std::size_t maxHeader = 16 * 1024;  // request line and header fields together
  int maxConnections = 64;            // beyond it: 503
  // From the moment a connection waits for a request until the request is complete: an idle
  // keep-alive connection and a client that trickles its request are both closed after it.
  std::chrono::milliseconds requestTimeout{15000};
  // One write to a client that has stopped reading.
  std::chrono::milliseconds writeTimeout{60000};
  std::chrono::milliseconds pingEvery{20000};
  int handlerThreads = 4;
};

// The path of a target without its query, percent-decoded.
std::string targetPath(std::string_view target);
// The first value of a query parameter, percent-decoded; nothing when absent.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);

// One request to 127.0.0.1:port within the time limit; the Host header is 127.0.0.1:port
// unless the request names another.
Result<Response> Fetch(std::uint16_t port, Request request, std::chrono::milliseconds timeout);

// The event stream as a client reads it: each message's data, in order.
class EventReader {
 public:
  static Result<EventReader> Open(std::uint16_t port, std::chrono::milliseconds timeout, Headers extra = {});
  EventReader(EventReader&&) noexcept;
  EventReader& operator=(EventReader&&) noexcept;
  ~EventReader();

  int status() const;
  const Headers& headers() const;
  // The data line of the next message; an error when the stream ended or the time passed
  // (the connection is closed then).
  Result<std::string> Next(std::chrono::milliseconds timeout);
  void Close();

 private:
  struct State;
  explicit EventReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a listener could open on 127.0.0.1:port right now (it is closed again at once).
bool PortFree(std::uint16_t port);

}  // namespace tessaro::uiserver
