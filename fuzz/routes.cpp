// Every request that reaches the interface's routes, without a socket. The input is a request
// written as lines: the method, the target, header lines "Name: value" up to an empty line,
// then the body. No route crashes, every answer is a real status, and whatever it calls JSON is.


#include "core/json.hpp"
#include "fuzz.hpp"
#include "idle_runner.hpp"
#include "uiserver/server.hpp"

using namespace tessaro;
using namespace tessaro::uiserver;

namespace {

Request requestOf(std::string_view in) {
  Request r;
  auto line = [&in]() {
    const auto end = in.find('\n');
    std::string_view l = in.substr(0, end);
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    if (l.ends_with('\r')) l.remove_suffix(1);
    return std::string(l);
  };
  r.method = line();
  r.target = line();
  while (!in.empty()) {
    const std::string field = line();
    if (field.empty()) break;
    const auto colon = field.find(':');
    std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(field.substr(0, colon), std::move(value));
  }
  r.body = std::string(in);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VirtualClock clock;
  static const std::shared_ptr<Server> server = [] {
    auto s = Server::New(fuzz::scratch("routes"), std::make_shared<fuzz::IdleRunner>(), clock);
    FUZZ_CHECK(s);
    (*s)->Version = "0.0.0-fuzz";
    (*s)->setEnvironment(Server::Environment{.log = [](const std::string& line) {
                                               FUZZ_CHECK(validUtf8(line), "%s", line.c_str());
                                             },
                                             .exit = [](int) {}});
    return *s;
  }();
  const Request request = requestOf(fuzz::text(data, size));
  const std::optional<Response> refused = server->refuse(request);
  const Response response = refused ? *refused : server->handle(request);
  FUZZ_CHECK(response.status >= 200 && response.status <= 599, "status %d", response.status);
  const auto type = response.header("Content-Type");
  if (type && type->starts_with("application/json")) {
    const auto parsed = parseJson(response.body);
    FUZZ_CHECK(parsed, "%s", response.body.c_str());
  }
  if (type && type->starts_with("text/plain")) FUZZ_CHECK(validUtf8(response.body), "%s", response.body.c_str());
  // The server's history and its file stay readable whatever was posted.
  for (const Event& e : server->subscribe().history()) FUZZ_CHECK(e.Encode().has_value());
  FUZZ_CHECK(LoadSettings(server->baseDir()));
  return 0;
}
