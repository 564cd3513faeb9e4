// Every route's answer, apart from the transport: the transport hands over a complete request
// and writes back what comes out, so the routes are tested without a socket.

#include <algorithm>
#include <cctype>

#include "core/files.hpp"
#include "core/json.hpp"
#include "gamewindow/gamewindow.hpp"
#include "uiserver/browser.hpp"
#include "uiserver/server.hpp"
#include "uiserver/webfiles.hpp"

namespace tessaro::uiserver {
namespace {

// std::tolower is undefined for negative values, which a byte above 127 gives where char is
// signed, hence the casts.
bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> find(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (sameLetters(key, name)) return value;
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so its own output is not decoded again: "%2541" becomes "%41", not
// "A". An escape that is cut short or holds a non-hex digit stays as it stands, as in "50%" or
// "%zz". Only queries turn a plus sign into a blank; in a path it is an ordinary character.
std::string percentDecoded(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "." and ".." parts and doubled slashes collapsed, as a rooted path; ".." never climbs above "/".
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The start may equal path.size(): substr then gives an empty part, which is dropped.
  // "/a/../b//c" leaves the parts b and c, hence "/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) out = "/";
  // A closing slash is kept, because handleStatic reads it as a wish for the folder's index.html:
  // "/a/./" gives "/a/".
  if (path.size() > 1 && path.back() == '/' && out != "/") out += '/';
  return out;
}

Response json(std::string body) {
  Response r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Response notFound() { return Response::text(404, "404 page not found"); }

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const { return find(headers, name); }
std::optional<std::string> Response::header(std::string_view name) const { return find(headers, name); }

Response Response::text(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::string(text) + "\n";
  return r;
}

// The query is cut off before decoding, so an encoded "%3F" stays part of the path.
std::string targetPath(std::string_view target) {
  return percentDecoded(target.substr(0, target.find('?')), false);
}

// Splits at "&" and "=" first and decodes afterwards, so an encoded "%26" cannot cut a value in
// two. In "/api/sound?name=a%26b&x" name gives "a&b", x gives an empty string and y gives nullopt.
// The first pair with the name wins.
std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (percentDecoded(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

const WebFile* findWebFile(std::string_view path) {
  for (const WebFile& f : webFiles())
    if (f.path == path) return &f;
  return nullptr;
}

std::string_view contentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  // The dot counts only behind the last separator: "v1.2/readme" gets the fallback type.
  // Backslashes are separators too, because handleSound passes a path just as the settings spell
  // it.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : types)
      if (sameLetters(e, ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<Response> Server::refuse(const Request& request) const {
  const std::string port = std::to_string(port_);
  const std::string host = request.header("Host").value_or("");
  if (host != "127.0.0.1:" + port && !sameLetters(host, "localhost:" + port))
    return Response::text(403, "fremder Host");
  // The picture of the player's screen is not for another site's page either.
  if (request.method == "POST" || targetPath(request.target) == "/api/view") {
    if (const auto origin = request.header("Origin")) {
      if (*origin != "http://127.0.0.1:" + port && !sameLetters(*origin, "http://localhost:" + port))
        return Response::text(403, "fremde Herkunft");
    }
  }
  return std::nullopt;
}

// Matches the decoded path without its query, and exactly: "/api/sound?name=music" reaches
// handleSound, while "/api/sound/" falls through to handleStatic.
Response Server::handle(const Request& request) {
  const std::string path = targetPath(request.target);
  if (path == "/api/settings") return handleSettings(request);
  if (path == "/api/control") return handleControl(request);
  if (path == "/api/sound") return handleSound(request);
  if (path == "/api/version") {
    Response r;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = Version;
    return r;
  }
  if (path == "/api/windows") return handleWindows();
  if (path == "/api/view") return handleView(request);
  return handleStatic(request);
}

Response Server::handleSettings(const Request& request) {
  if (request.method == "POST") {
    auto decoded = DecodeSettings(request.body, uiserver::Settings{});
    if (!decoded) return Response::text(400, decoded.error().message());
    SetSettings(*decoded);
    if (auto saved = SaveSettings(baseDir_, *decoded); !saved) {
      log(format("Einstellungen speichern ging schief: %v", saved.error()));
      return Response::text(500, saved.error().message());
    }
    Publish("log", "Einstellungen gespeichert");
  }
  return json(EncodeSettings(Settings()));
}

Response Server::handleControl(const Request& request) {
  auto doc = parseJson(request.body);
  if (!doc) return Response::text(400, doc.error().message());
  std::string action;
  if (!doc->is_null()) {
    if (!doc->is_object()) return Response::text(400, jsonTypeError("", "JSON-Objekt", *doc).message());
    if (auto it = doc->find("action"); it != doc->end())
      if (auto st = jsonRead(*it, "action", action); !st) return Response::text(400, st.error().message());
  }
  log(format("Steuerbefehl %q eingetroffen", action));
  if (action == "start" && runnerRunning()) {
    log("Es läuft bereits: der Befehl gilt als Anhalten");
    action = "stop";
  }
  const std::shared_ptr<Runner> runner = runner_;
  if (action == "start") {
    if (runner) spawn([runner] { runner->Start(); });
  } else if (action == "stop") {
    if (runner) {
      // Before the answer, so that no key reaches the game once the page has it.
      runner->Cancel();
      spawn([runner] { runner->Stop(); });
    }
  } else if (action == "restart") {
    if (runner) spawn([runner] {
        runner->Stop();
        runner->Start();
      });
  } else if (action == "diagnose") {
    if (!diagnose_) {
      Logf("m_diagnose_geht_nicht|Ein Fehlerbericht lässt sich hier nicht anlegen.");
    } else if (auto archive = diagnose_->Diagnose("von Hand angefordert")) {
      Logf("m_diagnose_fertig|Fehlerbericht liegt hier: %s", pathText(*archive));
    } else {
      Logf("m_diagnose_schief|Der Fehlerbericht ging schief: %v", archive.error());
      log(format("Der Fehlerbericht ging schief: %v", archive.error()));
    }
  } else if (action == "test") {
    if (env_.testPicture) spawn(env_.testPicture);
  } else if (action == "quit") {
    if (runner) runner->Cancel();
    if (diagnose_) {
      if (auto archive = diagnose_->DiagnoseFest("beim Beenden gepackt")) {
        log(format("Beim Beenden gepackt: %s", pathText(*archive)));
      } else {
        log(format("Beim Beenden packen ging schief: %v", archive.error()));
      }
    }
    Publish("quit", "Beendet.");
    spawn([this, env = env_] {
      clock_.sleep(Duration(std::chrono::milliseconds(50)));
      if (env.desktop) closeWindow(*env.desktop, windowTitle, env.log);
      env.exit(0);
    });
  } else {
    return Response::text(400, "unbekannter Befehl");
  }
  Publish("state", "");
  return Response{.status = 204};
}

// The request carries only one of three fixed names and the path comes from the settings, so a
// query cannot pick a file of its own. Unknown name, unset sound, folder and unreadable file get
// the same 404.
Response Server::handleSound(const Request& request) const {
  const std::string name = queryValue(request.target, "name").value_or("");
  const Sounds sounds = Settings().Sounds;
  std::string chosen;
  if (name == "music") chosen = sounds.Music;
  else if (name == "detected") chosen = sounds.Detected;
  else if (name == "dismissed") chosen = sounds.Dismissed;
  if (chosen.empty()) return notFound();
  const std::filesystem::path path = pathFromText(chosen).lexically_normal();
  // Only a file the settings name, never a folder's listing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return notFound();
  auto bytes = readFile(path);
  if (!bytes) return notFound();
  Response r;
  r.headers = {{"Content-Type", std::string(contentType(chosen))}};
  r.body = std::move(*bytes);
  return r;
}

Response Server::handleWindows() const {
  Json titles = Json::array();
  if (env_.desktop)
    for (const auto& w : gamewindow::List(*env_.desktop)) titles.push_back(w.Title);
  Response r = json(jsonCompact(titles));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// viewMutex_ is held throughout so that the bytes and the X-View number belong to the same view.
// The PNG is made on the first request and kept until ShowView resets it; a failed attempt is not
// kept, so the next request tries again. Meanwhile ShowView has to wait.
Response Server::handleView(const Request&) {
  std::lock_guard lock(viewMutex_);
  if (viewNumber_ == 0 || !view_.picture) return Response::text(404, "noch kein Bild");
  if (!viewPng_) {
    auto png = view_.picture();
    if (!png) return Response::text(500, png.error().message());
    viewPng_ = std::move(*png);
  }
  Response r;
  r.headers = {{"Content-Type", "image/png"},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"X-View", std::to_string(viewNumber_)}};
  r.body = *viewPng_;
  return r;
}

// cleanPath's result starts with a slash, so substr(1) is in range: "/" becomes "/index.html" and
// is looked up as "index.html". The headers against caching go on the 404 as well.
Response Server::handleStatic(const Request& request) const {
  std::string path = cleanPath(targetPath(request.target));
  if (path.ends_with('/')) path += "index.html";
  const WebFile* file = findWebFile(std::string_view(path).substr(1));
  Response r = file ? Response{} : notFound();
  if (file) {
    r.headers = {{"Content-Type", std::string(contentType(file->path))}};
    r.body = std::string(file->data);
  }
  r.headers.emplace_back("Cache-Control", "no-store, must-revalidate");
  r.headers.emplace_back("Pragma", "no-cache");
  r.headers.emplace_back("Expires", "0");
  return r;
}

}  // namespace tessaro::uiserver
