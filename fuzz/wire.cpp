// Raw bytes on a connection to the interface's port, over loopback to the real listener with
// tight limits: whatever arrives, every answer is an HTTP answer, the connection ends, and the
// server goes on answering the next client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <thread>

#include "fuzz.hpp"
#include "idle_runner.hpp"
#include "uiserver/server.hpp"

using namespace tessaro;
using namespace tessaro::uiserver;
using namespace std::chrono_literals;

namespace {

// Sends everything, ends the sending side and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Hundreds of connections a second leave ports in TIME_WAIT; when the free ones run out for a
  // moment, wait for some, as a real client's retry would.
  int tries = 0;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    FUZZ_CHECK((errno == EINTR || errno == EADDRNOTAVAIL || errno == EAGAIN) && ++tries < 100, "connect: errno %d",
               errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // the fuzzer's own timer
    if (n <= 0) break;  // the server may close early (a limit), which is its right
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    FUZZ_CHECK(n > 0 || errno == ECONNRESET, "no end of the connection within 5 s (errno %d)", errno);
    if (n < 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<Server> server = [] {
    auto s = Server::New(fuzz::scratch("wire"), std::make_shared<fuzz::IdleRunner>());
    FUZZ_CHECK(s);
    (*s)->Version = "0.0.0-fuzz";
    (*s)->setEnvironment(Server::Environment{.log = [](const std::string&) {}, .exit = [](int) {}});
    Limits limits;
    limits.maxBody = 2048;
    limits.maxHeader = 1024;
    limits.requestTimeout = 3000ms;
    limits.writeTimeout = 3000ms;
    const auto address = (*s)->Listen(0, limits);
    FUZZ_CHECK(address, "%s", address ? "" : address.error().message().c_str());
    return *s;
  }();
  const std::string answer = exchange(server->port(), fuzz::text(data, size));
  FUZZ_CHECK(answer.empty() || (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 &&
                                std::isdigit(static_cast<unsigned char>(answer[9])) && answer[9] != '0'),
             "%.200s", answer.c_str());

  // Every so often, a plain request from a well-behaved client.
  static unsigned count = 0;
  if (++count % 16 == 0) {
    Request check;
    check.target = "/api/version";
    const auto next = Fetch(server->port(), check, 5000ms);
    FUZZ_CHECK(next && next->status == 200 && next->body == "0.0.0-fuzz", "the server stopped answering: %s",
               next ? std::to_string(next->status).c_str() : next.error().message().c_str());
  }
  return 0;
}
