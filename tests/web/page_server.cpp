// The real interface server for the browser tests, with a runner and a desktop that the test
// steers through standard input, one JSON command per line; each command is answered with one
// JSON line on standard output.
//
//   {"log": "m_key|Text %d", "args": [5]}     a keyed line, formatted as the program does
//   {"publish": "raw text", "kind": "log"}     an event as it stands (also text that is not JSON)
//   {"running": true}                          the runner's state, as later events carry it
//   {"windows": ["Gothic II", ...]}            the open windows the window list shows
//   {"view": {"log": "m_key|Text %v", "args": [...], "width": 480, "height": 270, "colour": [r, g, b]}}
//                                              a picture read, filled with one colour; without
//                                              width no picture (the page is answered 404)
//   {"restart": true}                          drops every connection and serves again on the same port
//   {"report": true}                           the settings held and stored, the runner's counts, the server's lines,
//                                              how often the picture was tested
// The action "test" shows a picture of its own (480×270, blue) and logs its reading.
//
// page_server <folder>: the settings live below the folder; the first line out is {"url": ...}.

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "core/utf16.hpp"
#include "platform/fake.hpp"
#include "uiserver/server.hpp"
#include "uiserver/settings.hpp"

using namespace tessaro;

namespace {

// A watch that only says what the real one says when it starts and stops.
class ScriptedRunner final : public uiserver::Runner {
 public:
  void Start() override {
    running = true;
    ++starts;
    if (auto s = server.lock()) s->Logf("m_beobachtung_laeuft|Beobachtung läuft, Suchaufnahme alle %s, %d je Schirm.", "10s", 1);
  }
  void Stop() override { end(stops); }
  void Cancel() override { end(cancels); }
  bool Running() override { return running; }

  std::weak_ptr<uiserver::Server> server;
  std::atomic<bool> running{false};
  std::atomic<int> starts{0}, stops{0}, cancels{0};

 private:
  void end(std::atomic<int>& count) {
    ++count;
    if (!running.exchange(false)) return;
    if (auto s = server.lock()) s->Logf("m_beobachtung_aus|Beobachtung angehalten.");
  }
};

Arg argOf(const Json& value) {
  if (value.is_boolean()) return Arg(value.get<bool>());
  if (value.is_number_integer()) return Arg(value.get<std::int64_t>());
  if (value.is_number()) return Arg(value.get<double>());
  if (value.is_string()) return Arg(value.get<std::string>());
  return Arg(jsonCompact(value));
}

// The picture is encoded only when the page asks for it, as the program does.
uiserver::View viewOf(const Json& order) {
  std::vector<Arg> args;
  for (const auto& a : order.value("args", Json::array())) args.push_back(argOf(a));
  uiserver::View view{.line = uiserver::BuildLogLine(order.at("log").get<std::string>(), std::span<const Arg>(args))};
  if (order.contains("width")) {
    const int width = order.at("width").get<int>();
    const int height = order.at("height").get<int>();
    const Json rgb = order.value("colour", Json::array({0, 0, 0}));
    const Colour fill{rgb.at(0).get<std::uint8_t>(), rgb.at(1).get<std::uint8_t>(), rgb.at(2).get<std::uint8_t>(), 255};
    view.picture = [=] { return encodePng(Image(Rect::of(0, 0, width, height), fill)); };
  }
  return view;
}

// What the program does for "test the picture": a picture read, shown and logged.
void showTestPicture(uiserver::Server& server) {
  const char* line = "m_bildprobe_gelesen|Bildprobe in %v: %d Platten mit je %d Löchern, Stifte auf %v";
  const auto took = std::chrono::milliseconds(42);
  const std::vector<int> pins = {3, 5, 1, 4, 2, 0};
  auto picture = [] { return encodePng(Image(Rect::of(0, 0, 480, 270), Colour{40, 90, 160, 255})); };
  server.ShowView({.picture = picture, .line = uiserver::BuildLogLine(line, took, 6, 8, pins)});
  server.Logf(line, took, 6, 8, pins);
}

platform::FakeDesktop::Window windowOf(const std::string& title, platform::Handle handle) {
  platform::FakeDesktop::Window w;
  w.handle = handle;
  w.title = utf16FromUtf8(title).value_or(u"?");
  w.outer = platform::rect{0, 0, 1280, 720};
  w.client = platform::rect{0, 0, 1264, 681};
  w.clientOrigin = platform::point{8, 31};
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "page_server <folder>\n";
    return 2;
  }
  std::mutex linesMutex;
  std::vector<std::string> lines;
  std::vector<int> exits;
  std::atomic<int> testPictures{0};
  auto runner = std::make_shared<ScriptedRunner>();
  platform::FakeDesktop desktop;
  auto server = uiserver::Server::New(argv[1], runner);
  if (!server) {
    std::cerr << server.error().message() << "\n";
    return 1;
  }
  runner->server = *server;
  const std::weak_ptr<uiserver::Server> weakServer = *server;
  (*server)->Version = "1.0.3";
  (*server)->setEnvironment({.desktop = &desktop,
                             .log =
                                 [&](const std::string& line) {
                                   std::lock_guard lock(linesMutex);
                                   lines.push_back(line);
                                 },
                             .exit =
                                 [&](int status) {
                                   std::lock_guard lock(linesMutex);
                                   exits.push_back(status);
                                 },
                             .testPicture = [&testPictures, weakServer] {
                               ++testPictures;
                               if (auto s = weakServer.lock()) showTestPicture(*s);
                             }});
  auto url = (*server)->Listen(0);
  if (!url) {
    std::cerr << url.error().message() << "\n";
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  std::cout << jsonCompact(Json{{"url", *url}}) << std::endl;

  std::string command;
  while (std::getline(std::cin, command)) {
    Json answer = {{"ok", true}};
    auto doc = parseJson(command);
    if (!doc || !doc->is_object()) {
      answer = {{"ok", false}, {"error", "kein JSON-Objekt"}};
    } else if (doc->contains("log")) {
      std::vector<Arg> args;
      for (const auto& a : doc->value("args", Json::array())) args.push_back(argOf(a));
      (*server)->Logf(doc->at("log").get<std::string>(), std::span<const Arg>(args));
    } else if (doc->contains("view")) {
      (*server)->ShowView(viewOf(doc->at("view")));
    } else if (doc->contains("publish")) {
      (*server)->Publish(doc->value("kind", "log"), doc->at("publish").get<std::string>());
    } else if (doc->contains("running")) {
      runner->running = doc->at("running").get<bool>();
    } else if (doc->contains("windows")) {
      // Set before the page asks: the fake's window list is read without its lock.
      desktop.windows.clear();
      platform::Handle handle = 100;
      for (const auto& t : doc->at("windows")) desktop.windows.push_back(windowOf(t.get<std::string>(), handle++));
    } else if (doc->contains("restart")) {
      (*server)->Close();
      if (auto again = (*server)->Listen(port); !again) answer = {{"ok", false}, {"error", again.error().message()}};
    } else if (doc->contains("report")) {
      auto stored = readFile(uiserver::settingsPath(argv[1]));
      std::lock_guard lock(linesMutex);
      answer["settings"] = Json::parse(uiserver::EncodeSettings((*server)->Settings()));
      answer["stored"] = stored ? Json::parse(*stored) : Json();
      answer["starts"] = runner->starts.load();
      answer["stops"] = runner->stops.load();
      answer["cancels"] = runner->cancels.load();
      answer["lines"] = lines;
      answer["exits"] = exits;
      answer["test_pictures"] = testPictures.load();
    } else {
      answer = {{"ok", false}, {"error", "unbekannter Befehl"}};
    }
    std::cout << jsonCompact(answer) << std::endl;
  }
  (*server)->Close();
  return 0;
}
