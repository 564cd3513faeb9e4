// The client side of the loopback port. Each call runs its own small event loop, so every step
// (connect, write, read) is bounded by the one time limit.

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <limits>

#include "core/format.hpp"
#include "uiserver/http.hpp"

namespace tessaro::uiserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The step is a keyed word; the library's text for the fault follows as it is.
Error failure(const Phrase& step, const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return errorf("m_uiserver_zeit_abgelaufen|%s: Zeit abgelaufen", step);
  return errorf("m_uiserver_schritt_fehler|%s: %s", step, ec.message());
}

using Deadline = std::chrono::steady_clock::time_point;

// Runs one asynchronous step until it ends or the deadline passes; then it is cancelled.
template <typename Start>
boost::system::error_code run(asio::io_context& io, tcp::socket& socket, Deadline deadline, Start start) {
  // would_block marks a step that has not finished; the handler replaces it with the real outcome,
  // which is a zero code on success.
  boost::system::error_code result = asio::error::would_block;
  start([&result](const boost::system::error_code& ec, auto&&...) { result = ec; });
  // An io_context that ran out of work stays stopped, and without the restart the next step's
  // run_for would return at once.
  io.restart();
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left > Deadline::duration::zero()) io.run_for(left);
  // The handler writes to result and the step uses the caller's buffers, so neither may outlive
  // this call. Cancelling makes the pending step complete with an error, and run() returns only
  // after its handler has been called. A step started after the deadline goes straight here.
  if (result == asio::error::would_block) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return beast::error::timeout;
  }
  return result;
}

http::request<http::string_body> outgoing(std::uint16_t port, const Request& request) {
  http::request<http::string_body> out;
  out.version(11);
  out.method_string(request.method);
  out.target(request.target);
  bool hasHost = false;
  for (const auto& [name, value] : request.headers) {
    // insert keeps repeated headers of the same name, where set would replace the earlier one.
    out.insert(name, value);
    if (beast::iequals(name, "Host")) hasHost = true;
  }
  if (!hasHost) out.set(http::field::host, format("127.0.0.1:%d", static_cast<int>(port)));
  out.body() = request.body;
  // Derives Content-Length from the body. An empty POST goes through here too, so that it states a
  // length of 0; other empty requests carry no length.
  if (!request.body.empty() || request.method == "POST") out.prepare_payload();
  return out;
}

Headers headersOf(const http::fields& fields) {
  Headers out;
  for (const auto& field : fields) out.emplace_back(field.name_string(), field.value());
  return out;
}

}  // namespace

Result<Response> Fetch(std::uint16_t port, Request request, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket stream(io);
  // One deadline is shared by all three steps: if connecting takes 300 ms of a 1000 ms timeout,
  // sending and reading have 700 ms left together.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  if (auto ec = run(io, stream, deadline, [&](auto done) { stream.async_connect(at, done); }))
    return fail(failure(phrase("m_uiserver_verbinden|Verbinden"), ec));
  auto out = outgoing(port, request);
  // Each call uses its own connection, so the server is told to close it after the answer.
  out.keep_alive(false);
  if (auto ec = run(io, stream, deadline, [&](auto done) { http::async_write(stream, out, done); }))
    return fail(failure(phrase("m_uiserver_senden|Senden"), ec));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may state a Content-Length but has no body; without skip the read would wait
  // for one until the deadline.
  if (request.method == "HEAD") parser.skip(true);
  if (auto ec = run(io, stream, deadline, [&](auto done) { http::async_read(stream, buffer, parser, done); }))
    return fail(failure(phrase("m_uiserver_lesen|Lesen"), ec));
  auto& message = parser.get();
  Response response;
  response.status = static_cast<int>(message.result_int());
  response.headers = headersOf(message.base());
  response.body = std::move(message.body());
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_both, ignored);
  return response;
}

// Lives on the heap so that its address stays the same when the EventReader is moved: the socket
// refers to io, and onChunk holds a pointer to this object. io is declared before stream because
// it must be built first and destroyed last.
struct EventReader::State {
  asio::io_context io;
  tcp::socket stream{io};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  std::string body;   // decoded chunk data not yet split into messages
  int status = 0;
  Headers headers;
  bool closed = false;
  // The parser keeps only a reference to this callback, so it has to live as long as the parser.
  std::function<std::size_t(std::uint64_t, beast::string_view, boost::system::error_code&)> onChunk;
};

EventReader::EventReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventReader::EventReader(EventReader&&) noexcept = default;
// Does not call Close on the stream it replaces; that socket is closed when its State is
// destroyed.
EventReader& EventReader::operator=(EventReader&&) noexcept = default;
EventReader::~EventReader() { Close(); }

Result<EventReader> EventReader::Open(std::uint16_t port, std::chrono::milliseconds timeout, Headers extra) {
  auto s = std::make_unique<State>();
  // Covers connecting, sending and reading the header; each Next call brings its own limit.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  if (auto ec = run(s->io, s->stream, deadline, [&](auto done) { s->stream.async_connect(at, done); }))
    return fail(failure(phrase("m_uiserver_verbinden|Verbinden"), ec));
  Request request{.method = "GET", .target = "/api/events", .headers = std::move(extra), .body = {}};
  auto out = outgoing(port, request);
  if (auto ec = run(s->io, s->stream, deadline, [&](auto done) { http::async_write(s->stream, out, done); }))
    return fail(failure(phrase("m_uiserver_senden|Senden"), ec));
  // The limit counts over the whole answer, so any fixed size would eventually end a long-lived
  // stream.
  s->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  State* raw = s.get();
  // Takes the chunk data in place of the parser's own string body, which would keep growing.
  // Returning the full size tells the parser that everything was consumed.
  s->onChunk = [raw](std::uint64_t, beast::string_view data, boost::system::error_code&) {
    raw->body.append(data.data(), data.size());
    return data.size();
  };
  s->parser.on_chunk_body(s->onChunk);
  // Stops after the header, so Open returns while the stream is still running. Bytes already read
  // beyond it stay in s->buffer for Next.
  if (auto ec = run(s->io, s->stream, deadline,
                    [&](auto done) { http::async_read_header(s->stream, s->buffer, s->parser, done); }))
    return fail(failure(phrase("m_uiserver_kopf_lesen|Kopf lesen"), ec));
  s->status = static_cast<int>(s->parser.get().result_int());
  s->headers = headersOf(s->parser.get().base());
  return EventReader(std::move(s));
}

int EventReader::status() const { return state_->status; }
const Headers& EventReader::headers() const { return state_->headers; }

Result<std::string> EventReader::Next(std::chrono::milliseconds timeout) {
  State& s = *state_;
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Messages already received are handed out before the end of the stream or the network is
    // looked at, so they are still delivered after Close. A chunk may hold several messages or
    // part of one; a part stays in body until the rest arrives.
    if (const std::size_t end = s.body.find("\n\n"); end != std::string::npos) {
      std::string message = s.body.substr(0, end);
      s.body.erase(0, end + 2);
      // Messages that do not begin with a data line are dropped. From "data: a", ": x" and "data:
      // b", each followed by a blank line, the first call returns a, and the second skips ": x"
      // and returns b.
      if (message.starts_with("data: ")) return message.substr(6);
      continue;
    }
    if (s.closed || s.parser.is_done()) return fail(errorf("m_uiserver_strom_zu_ende|der Strom ist zu Ende"));
    if (auto ec = run(s.io, s.stream, deadline,
                      [&](auto done) { http::async_read_some(s.stream, s.buffer, s.parser, done); })) {
      // A timeout ends the reader too: the cancelled read is not resumed, and later calls return
      // what is left in body and then the end-of-stream error.
      Close();
      return fail(failure(phrase("m_uiserver_strom_lesen|Strom lesen"), ec));
    }
  }
}

void EventReader::Close() {
  // state_ is null after a move, and the destructor calls Close again after an explicit one; both
  // cases must do nothing.
  if (!state_ || state_->closed) return;
  state_->closed = true;
  boost::system::error_code ignored;
  state_->stream.shutdown(tcp::socket::shutdown_both, ignored);
  state_->stream.close(ignored);
}

}  // namespace tessaro::uiserver
