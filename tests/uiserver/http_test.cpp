// The interface server over real loopback sockets: routes, the event stream, the limits that
// protect it, and the single-instance check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "eventually.hpp"
#include "fake_runner.hpp"
#include "platform/fake.hpp"
#include "scratch_dir.hpp"
#include "uiserver/uiserver.hpp"
#include "uiserver/webfiles.hpp"

// Raw sockets for the clients that misbehave on purpose.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tessaro::uiserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaro::testing::eventually;

// Both methods record the reason they were given, but only Diagnose obeys `broken`. The two return
// different paths, so a test can tell from a logged path which method the server called:
// "diagnose.zip" can come only from DiagnoseFest.
class FakePacker final : public Diagnostiker {
 public:
  Result<fs::path> Diagnose(const std::string& grund) override {
    // Recorded before `broken` is looked at, so a failing call leaves its reason behind too.
    // DiagnoseReportsTheArchiveOrTheFailure counts on this: two calls, the second failing, give
    // two reasons.
    reasons.push_back(grund);
    if (broken) return fail(Error("Platte voll"));
    return fs::path("diagnose") / "tessaro-diagnose-1.zip";
  }
  Result<fs::path> DiagnoseFest(const std::string& grund) override {
    reasons.push_back(grund);
    return fs::path("diagnose.zip");
  }
  bool broken = false;
  std::vector<std::string> reasons;
};

// A raw client: connects and sends exactly what the test says.
class RawClient {
 public:
  // A constructor cannot use ASSERT to stop the test, so a failed connect is merely remembered.
  // Check connected() before drawing conclusions from send() or readAll().
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawClient() {
#ifdef _WIN32
    ::closesocket(fd_);
#else
    ::close(fd_);
#endif
  }
  bool connected() const { return connected_; }
  bool send(std::string_view data) {
    // A partial send counts as a failure. Winsock takes the length as an int and returns an int,
    // hence the casts; on the other platforms the result narrows to the same type before the
    // comparison.
    return ::send(fd_, data.data(), static_cast<int>(data.size()), 0) == static_cast<int>(data.size());
  }
  // Everything until the server closes (or the read fails).
  std::string readAll() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the peer closed in an orderly way, a negative value means an error. Both end
      // the loop, so the caller gets what had arrived by then and cannot tell the two apart.
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
#ifdef _WIN32
  SOCKET fd_;
#else
  int fd_;
#endif
  bool connected_ = false;
};

// Each test gets its own scratch folder, fake desktop and a server listening on a real loopback
// port. The callbacks given to the server capture `this`, and the members declared after `server`
// are destroyed before it, so TearDown closes the server while they still exist.
struct HttpTest : ::testing::Test {
  ScratchDir dir;
  platform::FakeDesktop desktop;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<FakePacker> packer = std::make_shared<FakePacker>();
  std::shared_ptr<Server> server;
  std::uint16_t port = 0;
  Limits limits;

  // Guards `logged` and `exits`, which the server's callbacks fill while the test thread reads
  // them. `changed` is notified for an exit but not for a log line, so waiting on it for a line
  // would not wake.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> logged;
  std::vector<int> exits;
  std::atomic<int> pictureTests{0};

  void SetUp() override {
    // Shortened so that time-outs and pings show up within a test's patience. Limits take effect
    // in Listen, so a test that changes them afterwards has to call start() again.
    limits.requestTimeout = 1500ms;
    limits.pingEvery = 300ms;
    start(runner);
  }

  // Also replaces a server that is already running, which is how tests apply new limits or a
  // different runner. The port may change, so anything built from `port` must be made after this
  // call. A failed ASSERT leaves just this function, not the test that called it.
  void start(std::shared_ptr<Runner> withRunner) {
    if (server) server->Close();
    auto made = Server::New(dir.path(), std::move(withRunner));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
    server->Version = "1.0.3";
    server->setEnvironment({.desktop = &desktop,
                            .log =
                                [this](const std::string& line) {
                                  std::lock_guard lock(mutex);
                                  logged.push_back(line);
                                },
                            .exit =
                                [this](int code) {
                                  std::lock_guard lock(mutex);
                                  exits.push_back(code);
                                  changed.notify_all();
                                },
                            .testPicture = [this] { ++pictureTests; }});
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // number really in use is known only once Listen has succeeded.
    auto address = server->Listen(0, limits);
    ASSERT_TRUE(address) << address.error().message();
    port = server->port();
    EXPECT_EQ(*address, format("http://127.0.0.1:%d", static_cast<int>(port)));
  }

  void TearDown() override {
    // `server` is still null if Server::New failed in start().
    if (server) server->Close();
  }

  // A failed fetch is recorded without ending the test, and the caller gets status -1. That
  // matches no expected status, so the caller's own check fails as well instead of reading an
  // empty result.
  Response get(std::string target, Headers headers = {}) {
    auto r = Fetch(port, Request{.method = "GET", .target = std::move(target), .headers = std::move(headers)}, 5s);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Response{.status = -1};
  }
  Response post(std::string target, std::string body, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    auto r = Fetch(port, Request{.method = "POST", .target = std::move(target), .headers = std::move(headers),
                                 .body = std::move(body)},
                   5s);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Response{.status = -1};
  }
  // The %q supplies the JSON quotes: control("start") posts {"action":"start"}.
  Response control(std::string_view action) { return post("/api/control", format(R"({"action":%q})", action)); }

  std::vector<std::string> loggedLines() {
    std::lock_guard lock(mutex);
    return logged;
  }
  // The kinds and texts of the history, in order.
  std::vector<std::pair<std::string, std::string>> history() {
    // Reads through a short-lived subscription, so tests see what a newly connected page would be
    // sent first. The texts are copied out because the result outlives the subscription. If a view
    // has been shown, the newest one comes last.
    auto sub = server->subscribe();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : sub.history()) out.emplace_back(e.Kind, e.Text);
    return out;
  }
};

// Text that does not parse fails the test but yields a null value, so the remaining checks still
// run.
Json parsed(const std::string& text) {
  auto doc = parseJson(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : Json();
}

TEST_F(HttpTest, StaticFilesAndTheSmallRoutes) {
  desktop.windows = {{.handle = 7, .title = u"Gothic II", .outer = platform::rect{0, 0, 800, 600},
                      .client = platform::rect{0, 0, 800, 600}, .clientOrigin = platform::point{0, 0}}};
  // The rows pin down that the method does not matter to these routes (POST gets the page, DELETE
  // gets the version), that a query is ignored, and that dot segments are resolved first:
  // "/./nothing/../" becomes "/".
  struct Case {
    std::string method, target;
    int status;
    std::string type;  // Content-Type
    std::string body;  // empty: not compared
    bool noStore;      // the static files' caching headers
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "", true},
      {"POST", "/index.html", 200, "text/html; charset=utf-8", "", true},
      {"GET", "/./nothing/../", 200, "text/html; charset=utf-8", "", true},
      {"GET", "/nothing.js", 404, "text/plain; charset=utf-8", "404 page not found\n", true},
      {"GET", "/api/unknown", 404, "text/plain; charset=utf-8", "404 page not found\n", true},
      {"GET", "/api/version", 200, "text/plain; charset=utf-8", "1.0.3", false},
      {"DELETE", "/api/version?x=1", 200, "text/plain; charset=utf-8", "1.0.3", false},
      {"GET", "/api/windows", 200, "application/json", R"(["Gothic II"])", false},
  };
  // Calls Fetch directly because get() and post() fix the method, while here it is part of the
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Fetch(port, Request{.method = c.method, .target = c.target}, 5s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->header("Content-Type").value_or(""), c.type);
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body);
    }
    if (c.status == 200 && c.type.starts_with("text/html")) {
      EXPECT_NE(r->body.find("<title>Tessaro"), std::string::npos);
    }
    // Three outcomes: static files and their 404s carry the long form, the window list a plain
    // "no-store", and the version route no such header at all, which value_or turns into an empty
    // string.
    EXPECT_EQ(r->header("Cache-Control").value_or(""), c.noStore ? "no-store, must-revalidate"
                                                                : (c.target == "/api/windows" ? "no-store" : ""));
    if (c.noStore) {
      EXPECT_EQ(r->header("Pragma").value_or(""), "no-cache");
      EXPECT_EQ(r->header("Expires").value_or(""), "0");
    }
  }
  desktop.windows.clear();
  // With no windows the answer must still be an empty JSON array, not null.
  EXPECT_EQ(get("/api/windows").body, "[]");
  // HEAD: the length of the page, no body.
  auto head = Fetch(port, Request{.method = "HEAD", .target = "/"}, 5s);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // Compared with the size of the built-in page, so the length must be the one a GET would have,
  // although no body follows.
  EXPECT_EQ(head->header("Content-Length").value_or(""), std::to_string(findWebFile("index.html")->data.size()));
  EXPECT_TRUE(head->body.empty());
}

TEST_F(HttpTest, SettingsReadReplacedAndSaved) {
  // No ui.json: the defaults, no screens, no sounds.
  const Json defaults = parsed(get("/api/settings").body);
  EXPECT_EQ(defaults["hotkey"], "#");
  EXPECT_TRUE(defaults["screens"].is_null());
  EXPECT_EQ(defaults["sounds"]["music"], "");
  EXPECT_EQ(defaults["scan_seconds"], 10);

  // Only "hotkey": every other key is the empty value, in memory and on disk.
  const Response saved = post("/api/settings", R"({"hotkey":"F9"})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.header("Content-Type").value_or(""), "application/json");
  // Starts from an empty record, not from DefaultSettings, because a post replaces the settings as
  // a whole. The default of 10 for scan_seconds seen above does not survive a post that names just
  // the hotkey.
  Settings expected{};
  expected.Hotkey = "F9";
  EXPECT_EQ(server->Settings(), expected);
  auto onDisk = LoadSettings(dir.path());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, expected);
  EXPECT_EQ(parsed(saved.body), parsed(EncodeSettings(expected)));
  EXPECT_EQ(history().back(), std::make_pair(std::string("log"), std::string("Einstellungen gespeichert")));

  // Not JSON: 400 with the decoder's reason, nothing changed.
  const Response broken = post("/api/settings", "{hotkey");
  EXPECT_EQ(broken.status, 400);
  // The expected reason is taken from the decoder itself, so rewording its message does not break
  // this test. The server adds the line break.
  EXPECT_EQ(broken.body, DecodeSettings("{hotkey", {}).error().message() + "\n");
  EXPECT_EQ(server->Settings(), expected);
}

TEST_F(HttpTest, SettingsThatCannotBeSavedStayInMemory) {
  // A plain file named "config" occupies the place of the folder, so saving fails on every
  // platform without touching permissions.
  writeText(dir.path() / "config", "a file where the folder belongs");
  const Response r = post("/api/settings", R"({"hotkey":"F10","volume":30})");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body.empty());
  // The new values apply for the running program even though the answer is 500. The caller learns
  // of the failure from the status, and the success line must not appear in the history.
  EXPECT_EQ(server->Settings().Hotkey, "F10");
  EXPECT_EQ(server->Settings().Volume, 30);
  for (const auto& [kind, text] : history()) EXPECT_NE(text, "Einstellungen gespeichert");
}

TEST_F(HttpTest, ControlDrivesTheRunner) {
  EXPECT_EQ(control("start").status, 204);
  // The answer may arrive before the runner has been started, so the effect is polled for. The
  // same holds for the stops and starts below.
  ASSERT_TRUE(eventually(5s, [&] { return runner->starts == 1; }));
  // "start" while running is a stop; the cancel has happened by the time the answer is there.
  EXPECT_EQ(control("start").status, 204);
  // Checked without polling on purpose: Cancel has to be done before the answer is sent, while the
  // slower Stop may follow later.
  EXPECT_EQ(runner->cancels, 1);
  EXPECT_FALSE(runner->running);
  ASSERT_TRUE(eventually(5s, [&] { return runner->stops == 1; }));
  EXPECT_EQ(control("start").status, 204);
  ASSERT_TRUE(eventually(5s, [&] { return runner->starts == 2; }));
  EXPECT_EQ(control("restart").status, 204);
  // A restart is a stop plus a start: stops go from 1 to 2 and starts from 2 to 3.
  ASSERT_TRUE(eventually(5s, [&] { return runner->stops == 2 && runner->starts == 3; }));

  const auto lines = loggedLines();
  // Three, because the second "start" is logged as received before it is treated as a stop.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Steuerbefehl \"start\" eingetroffen"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Es läuft bereits: der Befehl gilt als Anhalten"), 1);
  int states = 0;
  for (const auto& [kind, text] : history()) states += kind == "state";
  // One state event for each of the four commands: start, start taken as stop, start, restart.
  EXPECT_EQ(states, 4);

  struct Bad {
    std::string body;
    std::string answer;
  } bad[] = {{R"({"action":"dance"})", "unbekannter Befehl\n"},
             {"", parseJson("").error().message() + "\n"},
             {R"({"action":7})", ""}};
  // Refused commands must publish nothing, so the length of the history is compared before and
  // after. An empty `answer` in the table means that only the status is checked.
  const std::size_t before = history().size();
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    const Response r = post("/api/control", b.body);
    EXPECT_EQ(r.status, 400);
    if (!b.answer.empty()) {
      EXPECT_EQ(r.body, b.answer);
    }
  }
  EXPECT_EQ(history().size(), before);
}

TEST_F(HttpTest, AnEveningOfClicksHoldsNoThreadPerClick) {
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(control(i % 2 == 1 ? "start" : "stop").status, 204);
    // Odd clicks start and even clicks stop, so after click i the two counters add up to i.
    // Waiting here lets each command reach the runner before the next one is sent; otherwise a
    // "start" could find it still running and turn into a stop.
    ASSERT_TRUE(eventually(5s, [&] { return runner->starts + runner->stops == i; }));
  }
  // Each ended task is joined when the next one starts: only the newest may still be held.
  EXPECT_LE(server->heldTasks(), 2u);
}

TEST_F(HttpTest, ControlWithoutRunnerOrPacker) {
  // Replaces the fixture's server with one that has no runner. No packer has been set either, yet
  // the commands must still be answered with 204.
  start(nullptr);
  EXPECT_EQ(control("restart").status, 204);
  EXPECT_EQ(history().back().first, "state");
  EXPECT_EQ(control("diagnose").status, 204);
  const auto h = history();
  // Each command ends with a state event, so the message about the diagnosis is the entry before
  // the last.
  EXPECT_NE(h[h.size() - 2].second.find("m_diagnose_geht_nicht"), std::string::npos);
}

TEST_F(HttpTest, DiagnoseReportsTheArchiveOrTheFailure) {
  server->setDiagnostiker(packer);
  EXPECT_EQ(control("diagnose").status, 204);
  packer->broken = true;
  // The history is read without waiting, so this test also requires that packing is finished, or
  // has failed, by the time the answer arrives.
  EXPECT_EQ(control("diagnose").status, 204);
  std::vector<std::string> lines;
  for (const auto& [kind, text] : history())
    if (kind == "log") lines.push_back(text);
  ASSERT_GE(lines.size(), 2u);
  // The last two log lines belong to the two calls: first the success, then the failure. Their
  // texts are JSON with a message key and arguments, which is why they are parsed.
  const auto done = parsed(lines[lines.size() - 2]);
  EXPECT_EQ(done["key"], "m_diagnose_fertig");
  EXPECT_EQ(done["args"][0], pathText(fs::path("diagnose") / "tessaro-diagnose-1.zip"));
  EXPECT_EQ(parsed(lines.back())["key"], "m_diagnose_schief");
  EXPECT_EQ(parsed(lines.back())["args"][0], "Platte voll");
  EXPECT_EQ(packer->reasons, (std::vector<std::string>{"von Hand angefordert", "von Hand angefordert"}));
}

TEST_F(HttpTest, QuitPacksAnnouncesClosesTheWindowAndEnds) {
  server->setDiagnostiker(packer);
  // The server has to find the browser window by its title. The handle 9 is checked again at the
  // end, where the close message must have gone to that window.
  desktop.windows = {{.handle = 9, .title = u"Tessaro 1 - Chromium"}};
  runner->running = true;
  EXPECT_EQ(control("quit").status, 204);
  EXPECT_EQ(runner->cancels, 1);
  {
    // The exit comes after the answer, from another thread. The predicate covers an exit that
    // happened before the wait began. The block releases the lock at its end, because
    // loggedLines() takes the same non-recursive mutex and would hang otherwise.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
  }
  EXPECT_EQ(packer->reasons, std::vector<std::string>{"beim Beenden gepackt"});
  const auto lines = loggedLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Beim Beenden gepackt: diagnose.zip"), lines.end());
  const auto h = history();
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h[h.size() - 2], std::make_pair(std::string("quit"), std::string("Beendet.")));
  EXPECT_EQ(h.back().first, "state");
  // The posted messages belong to the fake desktop and have a lock of their own, separate from the
  // fixture's.
  std::lock_guard lock(desktop.mutex());
  ASSERT_EQ(desktop.posted.size(), 1u);
  EXPECT_EQ(desktop.posted[0].handle, 9u);
  EXPECT_EQ(desktop.posted[0].message, platform::wmClose);
}

TEST_F(HttpTest, SoundsOnlyAsTheSettingsNameThem) {
  writeText(dir.path() / "ding.mp3", "ID3 not really music");
  // A folder with a sound's name: the path exists but is no file, so it must give 404 like a sound
  // that was never set.
  fs::create_directories(dir.path() / "folder.mp3");
  Settings s = DefaultSettings;
  // "sub" is never created. On POSIX systems opening this path as it stands would fail, so serving
  // the file shows that the path is cleaned up before use.
  s.Sounds.Detected = pathText(dir.path() / "sub" / ".." / "ding.mp3");
  s.Sounds.Dismissed = pathText(dir.path() / "folder.mp3");
  server->SetSettings(s);
  const Response found = get("/api/sound?name=detected&t=12345");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "ID3 not really music");
  EXPECT_EQ(found.header("Content-Type").value_or(""), "audio/mpeg");
  // In order: a sound whose setting is empty, one that points to a folder, a name the settings do
  // not know, and no name at all. All four get the same answer, so it does not reveal which case
  // applied.
  for (const char* target : {"/api/sound?name=music", "/api/sound?name=dismissed", "/api/sound?name=other",
                             "/api/sound"}) {
    SCOPED_TRACE(target);
    const Response r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  s.Sounds.Music = pathText(dir.path() / "missing.ogg");
  server->SetSettings(s);
  EXPECT_EQ(get("/api/sound?name=music").status, 404);
}

TEST_F(HttpTest, ForeignHostsAndOriginsAreRefused) {
  const std::string own = format("127.0.0.1:%d", static_cast<int>(port));
  // Mixed case on purpose: host names are compared without regard to case.
  const std::string local = format("LocalHost:%d", static_cast<int>(port));
  EXPECT_EQ(get("/api/version", {{"Host", local}}).status, 200);
  // The port is part of the check. The right address with port 1, or with no port, is refused just
  // like a foreign name.
  for (const std::string& host : std::vector<std::string>{"evil.example", "evil.example:" + std::to_string(port),
                                                          "127.0.0.1:1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(get("/api/settings", {{"Host", host}}).status, 403);
  }
  EXPECT_EQ(post("/api/control", R"({"action":"start"})", {{"Origin", "http://evil.example"}}).status, 403);
  // Browsers send the literal "null" for pages without an origin of their own, such as sandboxed
  // frames. It must count as foreign, not as an absent header.
  EXPECT_EQ(post("/api/control", R"({"action":"start"})", {{"Origin", "null"}}).status, 403);
  EXPECT_EQ(runner->starts, 0);
  EXPECT_EQ(post("/api/control", R"({"action":"start"})", {{"Origin", "http://" + own}}).status, 204);
  EXPECT_EQ(get("/api/version", {{"Origin", "http://evil.example"}}).status, 200);  // a GET changes nothing
  // The stream too: a rebound name reads nothing.
  auto stream = EventReader::Open(port, 5s, {{"Host", "evil.example:" + std::to_string(port)}});
  // Open succeeds even when the server refuses; the refusal shows in the status.
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->status(), 403);
}

TEST_F(HttpTest, TheViewServesTheNewestPictureOnlyToTheProgramsOwnPage) {
  EXPECT_EQ(get("/api/view").status, 404);
  std::atomic<int> drawn{0};
  const auto show = [&](Colour colour, std::string why) {
    // The picture is handed over as a function, and `drawn` counts how often the server calls it.
    // The colour is captured by value because the call comes after `show` has returned.
    server->ShowView({.picture = [&drawn, colour]() -> Result<std::string> {
                        ++drawn;
                        return encodePng(Image(Rect{{0, 0}, {4, 3}}, colour));
                      },
                      .line = BuildLogLine("m_sicht_nichts|Kein Schloss gelesen: %v", Error(why))});
  };
  auto stream = EventReader::Open(port, 5s);
  ASSERT_TRUE(stream) << stream.error().message();
  // Gives the colour of one pixel, which is enough because the test pictures are a single colour,
  // or nothing if the status is not 200.
  const auto colourServed = [&](Headers headers = {}) -> std::optional<Colour> {
    const Response r = get("/api/view?n=7", std::move(headers));
    if (r.status != 200) return std::nullopt;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store");
    auto picture = decodePng(r.body);
    EXPECT_TRUE(picture) << picture.error().message();
    return picture ? std::optional(picture->at(1, 1)) : std::nullopt;
  };

  show(Colour{200, 0, 0, 255}, "zu dunkel");
  EXPECT_EQ(drawn, 0) << "nothing is drawn before a page asks";
  auto said = stream->Next(5s);
  ASSERT_TRUE(said) << said.error().message();
  const Json event = parsed(*said);
  EXPECT_EQ(event["kind"], "view");
  // Parsed a second time: the event's text is itself a JSON document stored as a string.
  const Json line = parsed(event["text"].get<std::string>());
  EXPECT_EQ(line["n"], 1);
  EXPECT_EQ(line["key"], "m_sicht_nichts");
  EXPECT_EQ(line["args"], Json::array({"zu dunkel"}));
  EXPECT_EQ(colourServed(), (Colour{200, 0, 0, 255}));
  EXPECT_EQ(colourServed(), (Colour{200, 0, 0, 255}));
  EXPECT_EQ(drawn, 1) << "drawn once for every page that asks";

  show(Colour{0, 0, 200, 255}, "leer");
  EXPECT_EQ(colourServed(), (Colour{0, 0, 200, 255}));
  EXPECT_EQ(server->viewNumber(), 2u);
  // The views stay out of the history; a stream that comes later learns the newest one last.
  const auto replay = history();
  ASSERT_FALSE(replay.empty());
  EXPECT_EQ(replay.back().first, "view");
  EXPECT_EQ(parsed(replay.back().second)["n"], 2);
  // Two views have been shown, but a newcomer is told of the newest alone.
  EXPECT_EQ(std::count_if(replay.begin(), replay.end(), [](const auto& e) { return e.first == "view"; }), 1);

  const std::string own = format("http://127.0.0.1:%d", static_cast<int>(port));
  EXPECT_TRUE(colourServed({{"Origin", own}}));
  // Stricter than the version route, which answers a GET with a foreign origin: here a foreign
  // origin is refused for reading too.
  EXPECT_EQ(get("/api/view", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(get("/api/view", {{"Host", "evil.example:" + std::to_string(port)}}).status, 403);
  // One drawing for each of the two views. The request from the program's own page reused the
  // finished picture, and the refused ones did not cause another.
  EXPECT_EQ(drawn, 2);
}

TEST_F(HttpTest, TheTestButtonGrabsOnATaskOfItsOwn) {
  EXPECT_EQ(control("test").status, 204);
  ASSERT_TRUE(eventually(5s, [&] { return pictureTests == 1; }));
  EXPECT_EQ(history().back().first, "state");
}

TEST_F(HttpTest, OversizedRequestsAreRefused) {
  const Response big = post("/api/settings", std::string(65 * 1024, ' '));
  EXPECT_EQ(big.status, 413);
  // Leading blanks are valid JSON, so this body is large but correct. The limit therefore lies
  // between 60 KiB, which passes with a little extra, and 65 KiB, which does not.
  EXPECT_EQ(post("/api/settings", std::string(60 * 1024, ' ') + R"({"hotkey":"F3"})").status, 200);
  const Response headers = get("/api/version", {{"X-Filler", std::string(20 * 1024, 'x')}});
  EXPECT_EQ(headers.status, 431);
  // The request line counts too: an overlong path is refused in the same way as an overlong
  // header.
  EXPECT_EQ(get("/" + std::string(20 * 1024, 'a')).status, 431);
}

TEST_F(HttpTest, ASlowClientIsDroppedWithoutHurtingOthers) {
  // Time enough for the others to be served while the slow one is held, also on a busy machine.
  limits.requestTimeout = 3s;
  start(runner);
  RawClient slow(port);
  ASSERT_TRUE(slow.connected());
  std::atomic<bool> dropped{false};
  std::thread trickle([&] {
    // 252 bytes at 50 ms each take more than 12 seconds, far beyond the 3 second limit, and the
    // blank line that ends the headers never comes. A byte arrives all the time, so a limit that
    // started afresh with each byte would not drop this client.
    const std::string request = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'x');
    for (char c : request) {
      // Sending may fail once the server has closed the connection, which is the expected end.
      if (!slow.send(std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(50ms);
      if (dropped) break;
    }
  });
  const auto began = std::chrono::steady_clock::now();
  std::atomic<bool> closed{false};
  std::string answer;
  std::thread waiting([&] {
    answer = slow.readAll();  // returns once the server closed the connection
    closed = true;
  });
  // Meanwhile everyone else is served, while the slow one still holds its connection.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get("/api/version").status, 200);
  // Must be checked before the join: still being open after twenty served requests proves that
  // they did not wait for the slow client.
  EXPECT_FALSE(closed) << "the others waited for the slow client to be dropped";
  waiting.join();
  const auto after = std::chrono::steady_clock::now() - began;
  dropped = true;
  trickle.join();
  // Dropped by the request time-out, long before its request was whole: nothing answered.
  EXPECT_TRUE(answer.empty()) << answer;
  // Half a second below the limit, because the connection was made before `began` was taken and
  // the server's time may already have been running.
  EXPECT_GE(after, 2500ms);
}

TEST_F(HttpTest, ConnectionsBeyondTheCapGet503) {
  limits.maxConnections = 3;
  start(runner);
  std::vector<std::unique_ptr<RawClient>> idle;
  // These clients send nothing; an open connection alone must take up one of the three places.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(eventually(5s, [&] { return get("/api/version").status == 503; }));
  idle.clear();
  // Destroying the clients closes their sockets, but the server needs a moment to notice, so the
  // free place is polled for.
  ASSERT_TRUE(eventually(5s, [&] { return get("/api/version").status == 200; }));
}

TEST_F(HttpTest, StreamReplaysTheHistoryThenGoesLive) {
  for (int i = 1; i <= 250; ++i) server->Publish("log", std::to_string(i));
  auto stream = EventReader::Open(port, 5s);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->status(), 200);
  auto header = [&](std::string_view name) {
    for (const auto& [k, v] : stream->headers())
      if (k == name) return v;
    return std::string();
  };
  EXPECT_EQ(header("Content-Type"), "text/event-stream");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  // A ping may come between any two events: on a busy machine the replay outlasts the quiet time.
  auto nextNotPing = [](EventReader& from) -> Result<Json> {
    for (;;) {
      auto data = from.Next(5s);
      if (!data) return fail(data.error());
      Json event = parsed(*data);
      if (event["kind"] != "ping") return event;
    }
  };
  // The history holds 200 entries, so of 250 published ones the first 50 are gone and the replay
  // starts at 51.
  for (int i = 51; i <= 250; ++i) {
    auto event = nextNotPing(*stream);
    ASSERT_TRUE(event) << event.error().message();
    EXPECT_EQ((*event)["text"], std::to_string(i));
  }
  server->Logf("m_fassung|Fassung %s", "1.0.3");
  auto live = nextNotPing(*stream);
  ASSERT_TRUE(live);
  const Json event = *live;
  EXPECT_EQ(event["kind"], "log");
  EXPECT_EQ(event["running"], false);
  EXPECT_EQ(parsed(event["text"].get<std::string>())["args"], Json::array({"1.0.3"}));
  EXPECT_EQ(server->openStreams(), 1);

  // Quiet: a ping, which the history never holds.
  auto ping = stream->Next(5s);
  ASSERT_TRUE(ping);
  EXPECT_EQ(parsed(*ping)["kind"], "ping");
  EXPECT_EQ(parsed(*ping)["text"], "");
  for (const auto& [kind, text] : history()) EXPECT_NE(kind, "ping");

  // Gone and back: the whole history again.
  stream->Close();
  ASSERT_TRUE(eventually(5s, [&] { return server->openStreams() == 0; }));
  auto again = EventReader::Open(port, 5s);
  ASSERT_TRUE(again);
  auto first = nextNotPing(*again);
  ASSERT_TRUE(first);
  // The line published live was entry 251 and pushed 51 out, so the replay now starts at 52. The
  // pings sent in between took no place.
  EXPECT_EQ((*first)["text"], "52");
}

TEST_F(HttpTest, AStalledReaderLosesEventsAloneAndStallsNobody) {
  auto stalled = EventReader::Open(port, 5s);
  auto reader = EventReader::Open(port, 5s);
  ASSERT_TRUE(stalled && reader);
  ASSERT_TRUE(eventually(5s, [&] { return server->openStreams() == 2; }));

  // Enough to fill every socket buffer between the server and the stalled reader many times.
  // Each event carries its number, so the reader that keeps up shows it got every one in order.
  constexpr int total = 10000;
  // About 2 kB for each of 10000 events makes some 20 MB per stream.
  const std::string filler(2000, 'f');
  std::atomic<int> received{0};
  std::atomic<int> outOfOrder{0};
  // The text of an event, found without parsing ten thousand events of 2 kB.
  auto textOf = [](const std::string& data) {
    // Searching for the next quote is enough because the texts here are digits and the letter f,
    // with nothing escaped. A ping has an empty text and so gives an empty string, as does data
    // without the key.
    const std::string key = "\"text\":\"";
    const auto at = data.find(key);
    if (at == std::string::npos) return std::string();
    const auto from = at + key.size();
    return data.substr(from, data.find('"', from) - from);
  };
  std::thread reading([&] {
    while (received < total) {
      auto data = reader->Next(10s);
      // Ends the thread on a failed or timed-out read, so the join below cannot hang; the count
      // then falls short and the test fails there.
      if (!data) return;
      const std::string text = textOf(*data);
      if (text.empty()) continue;  // a ping
      // The number expected is the count received so far. One lost event would shift all later
      // ones, so a single gap shows up as many mismatches.
      if (text != std::to_string(received.load()) + filler) ++outOfOrder;
      ++received;
    }
  });
  for (int i = 0; i < total; ++i) {
    server->Publish("log", std::to_string(i) + filler);
    // A reader that keeps up is never more than a queue behind, however full the stalled
    // reader's pipes are: publishing waits for nobody.
    if (i % 32 == 31) {
      // After every 32 events the reader must have caught up to within 32: at i = 63 it needs 32
      // of the 64 published. It is therefore never more than 64 behind, and a loss on its side
      // would be the server's doing rather than the test's haste.
      ASSERT_TRUE(eventually(10s, [&] { return received >= i - 31; }, 5ms)) << i;
    }
  }
  reading.join();
  EXPECT_EQ(received, total);
  EXPECT_EQ(outOfOrder, 0);

  // The stalled one got what fitted into the pipes and its queue, then lost the rest.
  int got = 0;
  for (;;) {
    auto data = stalled->Next(2s);
    // A ping means the stream has gone quiet, so the backlog is used up. A closed stream or two
    // silent seconds end the count as well.
    if (!data || parsed(*data)["kind"] == "ping") break;
    ++got;
  }
  EXPECT_GT(got, 0);
  EXPECT_LT(got, total);
}

TEST_F(HttpTest, AlreadyRunningAndAskingToQuit) {
  EXPECT_EQ(AlreadyRunning(port).taken, true);
  EXPECT_EQ(AlreadyRunning(port).version, "1.0.3");
  server->Version.clear();
  // A holder that answers with an empty version still counts as running and is reported as
  // "unbekannt".
  EXPECT_EQ(AlreadyRunning(port).version, "unbekannt");

  // The quit makes the program end; here its end is the server closing its port.
  server->setEnvironment({.desktop = &desktop, .log = {}, .exit = [this](int) {
                            // Closing on a thread of its own lets the exit callback return at once
                            // instead of shutting down the server from within a call the server
                            // made. The copied shared_ptr keeps the server alive until Close is
                            // done.
                            std::thread([s = server] { s->Close(); }).detach();
                          }});
  // Uses the real clock because the port is freed by another thread in real time; virtual time
  // could run out before that happens.
  EXPECT_TRUE(AskRunningToQuit(realClock(), port));
  EXPECT_TRUE(PortFree(port));
  EXPECT_FALSE(AlreadyRunning(port).taken);
}

// Needs no fixture: the exit callback does nothing, so the server takes the request to quit and
// keeps its port.
TEST(Instance, AHolderThatIgnoresTheQuitIsGivenUpOnAfterFiveSeconds) {
  ScratchDir dir;
  auto made = Server::New(dir.path(), nullptr);
  ASSERT_TRUE(made);
  auto server = *made;
  server->Version = "0.9";
  server->setEnvironment({.desktop = nullptr, .log = [](const std::string&) {}, .exit = [](int) {}});
  ASSERT_TRUE(server->Listen(0));
  VirtualClock clock;
  EXPECT_FALSE(AskRunningToQuit(clock, server->port()));
  // The waiting is done on the virtual clock, so the five seconds are exact and cost the test no
  // real time.
  EXPECT_EQ(clock.elapsed(), Duration(5s));
  // The holder must be left running and answering after the attempt was given up.
  EXPECT_EQ(AlreadyRunning(server->port()).version, "0.9");
  server->Close();
}

}  // namespace
}  // namespace tessaro::uiserver
