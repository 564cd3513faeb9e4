// The transport of the interface server: one network thread drives every connection
// asynchronously, so a client that stalls or trickles holds nothing but its own socket; the
// routes run on a small pool because some of them (a diagnosis) take seconds.

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>

#include "uiserver/browser.hpp"
#include "uiserver/server.hpp"
#include "uiserver/webfiles.hpp"

namespace tessaro::uiserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Where the platform allows it, a listener that no other socket may share: the port is the
// single-instance lock.
boost::system::error_code openListener(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(at.protocol(), ec);
  if (ec) return ec;
#ifdef _WIN32
  using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
#else
  // Lets a new start take the port while the old one's connections linger in TIME_WAIT; an
  // open listener still keeps it.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  ec.clear();
  acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// The system's own text follows in brackets only where no word of ours fits.
Error systemError(const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) return errorf("m_uiserver_port_belegt|der Port ist schon belegt");
  if (ec == asio::error::access_denied) return errorf("m_uiserver_port_verweigert|Zugriff auf den Port verweigert");
  return errorf("m_uiserver_systemfehler|Systemfehler %d (%s)", ec.value(), ec.message());
}

std::string chunk(std::string_view data) {
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out += data;
  out += "\r\n";
  return out;
}

std::string eventMessage(const Event& event) {
  const auto encoded = event.Encode();
  if (!encoded) return {};
  return chunk("data: " + *encoded + "\n\n");
}

}  // namespace

class Http {
 public:
  Http(Server& server, Limits limits) : server(server), limits(limits), work(limits.handlerThreads) {}
  ~Http() { stop(); }

  Status open(std::uint16_t port) {
    if (auto ec = openListener(acceptor, port)) return fail(systemError(ec));
    boundPort = acceptor.local_endpoint().port();
    return {};
  }

  void start() {
    accept();
    thread = std::thread([this] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          server.log(format("Oberfläche: %s", e.what()));
        }
      }
    });
  }

  void stop() {
    if (stopped.exchange(true)) return;
    // No publisher may post into the network thread's queue once it is gone.
    server.silenceStreams();
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
    io.stop();
    if (thread.joinable()) thread.join();
    work.join();
  }

  void accept();

  Server& server;
  const Limits limits;
  std::uint16_t boundPort = 0;
  int connections = 0;  // network thread only
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::thread_pool work;
  std::thread thread;
  std::atomic<bool> stopped{false};
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Http& http, tcp::socket socket, bool overCapacity)
      : http_(http), socket_(std::move(socket)), deadline_(http.io), ping_(http.io), overCapacity_(overCapacity) {
    if (!overCapacity_) ++http_.connections;
  }
  ~Session() {
    if (!overCapacity_) --http_.connections;
  }

  void start() { readRequest(); }

 private:
  // One deadline per connection; a stale expiry (its wait was already answered) does nothing.
  void arm(std::chrono::milliseconds d) {
    const unsigned generation = ++generation_;
    deadline_.expires_after(d);
    deadline_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (!ec && generation == self->generation_) self->closeSocket();
    });
  }
  void disarm() {
    ++generation_;
    deadline_.cancel();
  }
  void closeSocket() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(http_.limits.maxHeader));
    parser_->body_limit(http_.limits.maxBody);
    arm(http_.limits.requestTimeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       self->onRequest(ec);
                     });
  }

  void onRequest(const boost::system::error_code& ec) {
    disarm();
    if (ec == http::error::body_limit) return refuse(Response::text(413, "Anfrage zu groß"));
    if (ec == http::error::header_limit) return refuse(Response::text(431, "Kopfzeilen zu groß"));
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor || !socket_.is_open())
      return closeSocket();
    if (ec) return refuse(Response::text(400, "Bad Request"));

    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    keepAlive_ = message.keep_alive();

    if (overCapacity_) return refuse(Response::text(503, "zu viele Verbindungen"));
    if (auto no = http_.server.refuse(request)) return refuse(std::move(*no));
    if (targetPath(request.target) == "/api/events") return startStream();

    // The route may take its time; the network thread goes on with everyone else meanwhile.
    asio::post(http_.work, [self = shared_from_this(), request = std::move(request)]() mutable {
      Response response = self->http_.server.handle(request);
      const bool head = request.method == "HEAD";
      asio::post(self->http_.io, [self, response = std::move(response), head]() mutable {
        self->write(std::move(response), head, self->keepAlive_);
      });
    });
  }

  void write(Response response, bool head, bool keepAlive) {
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(11);
    out->result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) out->insert(name, value);
    out->keep_alive(keepAlive);
    if (response.status == 204 || response.status == 304) {
      out->body().clear();
    } else {
      out->content_length(response.body.size());
      if (!head) out->body() = std::move(response.body);
    }
    arm(http_.limits.writeTimeout);
    http::async_write(socket_, *out,
                      [self = shared_from_this(), out, keepAlive](const boost::system::error_code& ec, std::size_t) {
                        self->disarm();
                        if (ec) return self->closeSocket();
                        if (keepAlive) return self->readRequest();
                        self->linger();
                      });
  }

  // An answer after which the connection ends, for a request that was not read to its end.
  void refuse(Response response) {
    if (!socket_.is_open()) return;
    write(std::move(response), false, false);
  }

  // Closing with unread input would reset the connection before the client reads the answer:
  // stop sending, then drop what still arrives for a short while.
  void linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::milliseconds(1000));
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                               std::size_t) {
      if (ec) {
        self->disarm();
        return self->closeSocket();
      }
      self->drain();
    });
  }

  // The event stream: the history first, then each new event, a ping when it is quiet.
  void startStream() {
    subscription_.emplace(http_.server.subscribe());
    std::weak_ptr<Session> weak = weak_from_this();
    asio::io_context& io = http_.io;
    // Called by whoever publishes: only a post, never a wait.
    subscription_->listener().onOffer([weak, &io, scheduled = wakeScheduled_] {
      if (scheduled->exchange(true)) return;
      asio::post(io, [weak, scheduled] {
        scheduled->store(false);
        if (auto self = weak.lock()) self->pump();
      });
    });
    pending_ =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const Event& e : subscription_->history()) pending_ += eventMessage(e);
    watchForClose();
    schedulePing();
    pump();
  }

  void watchForClose() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                               std::size_t) {
      if (ec) return self->endStream();
      self->watchForClose();
    });
  }

  void schedulePing() {
    ping_.expires_after(http_.limits.pingEvery);
    ping_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->ended_) return;
      // A write still on its way keeps the connection alive by itself.
      if (!self->writing_) self->pending_ += eventMessage(self->http_.server.pingEvent());
      self->pump();
      self->schedulePing();
    });
  }

  // Takes events from the queue only when nothing is being written: a client that does not
  // read leaves them in its bounded queue, where the surplus is dropped.
  void pump() {
    if (ended_ || writing_) return;
    while (auto e = subscription_->listener().poll()) pending_ += eventMessage(*e);
    if (pending_.empty()) return;
    writing_ = true;
    sending_ = std::move(pending_);
    pending_.clear();
    arm(http_.limits.writeTimeout);
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        self->disarm();
                        self->writing_ = false;
                        if (ec) return self->endStream();
                        self->pump();
                      });
  }

  void endStream() {
    if (ended_) return;
    ended_ = true;
    if (subscription_) {
      subscription_->listener().onOffer(nullptr);
      subscription_->close();
    }
    ping_.cancel();
    disarm();
    closeSocket();
  }

  Http& http_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer ping_;
  unsigned generation_ = 0;
  const bool overCapacity_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  std::array<char, 512> scratch_{};

  std::optional<Subscription> subscription_;
  std::shared_ptr<std::atomic<bool>> wakeScheduled_ = std::make_shared<std::atomic<bool>>(false);
  std::string pending_;
  std::string sending_;
  bool writing_ = false;
  bool ended_ = false;
};

}  // namespace

void Http::accept() {
  acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      // Beyond the cap a connection is still answered, with 503, and then closed.
      std::make_shared<Session>(*this, std::move(socket), connections >= limits.maxConnections)->start();
    } else {
      server.log(format("Oberfläche: %s", ec.message()));
    }
    accept();
  });
}

Result<std::string> Server::Listen(std::uint16_t port, Limits limits) {
  if (http_) return fail(errorf("m_uiserver_laeuft_schon|die Oberfläche läuft schon"));
  auto http = std::make_shared<Http>(*this, limits);
  if (auto st = http->open(port); !st)
    return fail(errorf("m_uiserver_tessaro_laeuft|es läuft schon ein Tessaro: %w", st.error()));
  if (webFiles().empty()) return fail(errorf("m_uiserver_keine_webdateien|keine Webdateien eingebettet"));
  port_ = http->boundPort;
  http->start();
  http_ = std::move(http);
  watching_ = Context::background(clock_).withCancel();
  watcher_ = std::thread([this, ctx = watching_, exit = env_.exit] {
    watchWindow(
        ctx, [this] { return openStreams(); }, [this](const std::string& line) { log(line); }, exit);
  });
  return format("http://127.0.0.1:%d", static_cast<int>(port_));
}

void Server::Close() {
  std::lock_guard closing(closeMutex_);
  watching_.cancel();
  clock_.wake();
  if (watcher_.joinable()) watcher_.join();
  if (http_) http_->stop();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();  // a task of the server that closes it
    } else {
      t.thread.join();
    }
  }
  http_.reset();
}

bool PortFree(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  if (openListener(acceptor, port)) return false;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return true;
}

}  // namespace tessaro::uiserver
