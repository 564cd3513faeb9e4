// Writes the first corpus of every fuzz target, and the dictionaries, from the project's own
// code: the files and requests the program itself writes and sends, and frames the stand-in
// draws. Run as: fuzz_seeds <folder>; each target's seeds land in <folder>/<target>/.

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/json.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "core/utf16.hpp"
#include "knowledge/knowledge.hpp"
#include "sim/sim.hpp"
#include "uiserver/settings.hpp"

using namespace tessaro;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

fs::path root;

// Creates the target's folder on demand, so callers need no setup and may come in any order. A
// failed write ends the whole program with status 1, which keeps a half-written corpus from
// passing for a finished one. Within one target the names are file names and have to differ.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  if (auto st = writeFileAtomic(dir / name, bytes); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    std::exit(1);
  }
}

// Depth first over the whole document: the names of object members are gathered, values are not.
// An array adds nothing itself but its elements are still searched, so {"a":[{"b":1}]} yields a
// and b. The set merges names that occur at several levels or in several files.
void collectKeys(const Json& j, std::set<std::string>& keys) {
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      keys.insert(k);
      collectKeys(v, keys);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) collectKeys(v, keys);
  }
}

// One quoted token per line, the form libFuzzer reads dictionaries in. Line breaks inside a token
// are written as hex escapes, since a raw one would end the entry early: CR LF becomes "\x0D\x0A".
std::string dictionary(const std::set<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    out += '"';
    for (char c : t) {
      // Adds only the escaping backslash; the character itself follows through the last branch
      // below.
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\r') out += "\\x0D";
      else if (c == '\n') out += "\\x0A";
      else out += c;
    }
    out += "\"\n";
  }
  return out;
}

// Seeds a new lock and one with something learned, both through the program's encoder, then parses
// that same text again to get at its keys for the dictionary.
void knowledgeSeeds(std::set<std::string>& keys) {
  knowledge::Lock fresh = knowledge::NewLock("truhe", {3, 1, 4, 2});
  // Copied before the setters run, so fresh stays as NewLock made it.
  knowledge::Lock learned = fresh;
  learned.SetEffect(1, {1, 0, -1, 0});
  learned.SetEffect(3, {0, 1, 1, -1});
  learned.SetConfirmed(1);
  learned.AddReplay({2, 1});
  learned.AddReplay({4, -1});
  learned.AddBlocked({1, -1}, {1, 1, 4, 2});
  learned.Damage = 2;
  for (const auto& [name, lock] : {std::pair{"neu.json", fresh}, std::pair{"gelernt.json", learned}}) {
    const std::string text = knowledge::encode(lock);
    seed("knowledge", name, text);
    collectKeys(*parseJson(text), keys);
  }
  // An empty file and a bare null contain no object, so they add no keys.
  seed("knowledge", "leer.json", "");
  seed("knowledge", "null.json", "null");
}

// The same file as Notepad saves it as "Unicode": UTF-16 with its byte-order mark.
std::string savedAsUtf16(std::string_view text, bool little) {
  // The byte-order mark has to match the order of the units after it: FF FE for low byte first, FE
  // FF for high byte first.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  const std::u16string units = utf16FromUtf8(text).value();
  for (const char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The letter A, U+0041, becomes 41 00 when little and 00 41 otherwise. A character outside the
    // basic plane is two units, each split the same way.
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

// Each of these seeds has one byte in front of the file's text: 0 for the technical configuration,
// 1 for the interface's settings. Dictionary keys are taken from the default documents only.
void configSeeds(std::set<std::string>& keys) {
  const Json technical = config::EncodeConfig(config::DefaultConfig());
  // The zero byte is built by count because a "\0" literal used as a C string is empty and the
  // byte would be lost. The 1 further down has no such problem.
  seed("config", "tessaro.json", std::string(1, '\0') + jsonText(technical));
  config::Config tuned = config::DefaultConfig();
  tuned.Plates = 6;
  tuned.Region = {-1920, 0, 1920, 1080};
  tuned.KeyDelay = std::chrono::milliseconds(1250);
  tuned.Pace = std::string(config::paceFixed);
  seed("config", "tessaro-gestellt.json", std::string(1, '\0') + jsonText(config::EncodeConfig(tuned)));
  seed("config", "tessaro-utf16.json", std::string(1, '\0') + savedAsUtf16(jsonText(technical), true));
  collectKeys(technical, keys);

  const std::string ui = uiserver::EncodeSettings(uiserver::DefaultSettings);
  seed("config", "ui.json", "\x01" + ui);
  uiserver::Settings mine = uiserver::DefaultSettings;
  mine.Screens = {1, 2};
  mine.Sounds.Music = "C:\\Musik\\schloss.ogg";
  mine.Language = "ja";
  seed("config", "ui-gestellt.json", "\x01" + uiserver::EncodeSettings(mine));
  // High byte first here, low byte first in the technical file above, so the corpus holds both
  // orders.
  seed("config", "ui-utf16.json", "\x01" + savedAsUtf16(uiserver::EncodeSettings(mine), false));
  collectKeys(*parseJson(ui), keys);
}

// The sv literals carry their length, which keeps the zero bytes inside them: "klein" is 11 bytes
// long and would stop after six if it were read as a C string.
void pictureSeeds() {
  // Descriptions of painted frames (see picture.cpp): sizes, scales, capture changes, rectangles.
  seed("picture", "klein", std::string("\x03\x04\x40\x30\x80\x02\x00\x00\x05\x00\x00"sv));
  seed("picture", "gross-gefiltert", std::string("\x05\x06\xa0\x70\xff\x04\x03\x04\x09\x01\x80\x40\x01\x90\x70\x60"
                                                 "\x20\xc0\x80\x01\x30\x02\x03\x04\x05\x01\x02\x03\x04\x05\x02"sv));
  seed("picture", "verdeckt", std::string("\x02\x02\x60\x40\x60\x00\x00\x00\x07\x00\x00\x01\x02\x03\x04\x05\x06"
                                          "\x40\x40\x10\x10\xff\xff\xff\x80\x00\x40\x40\x00\x00\x00"sv));
  // A PNG file as the program keeps its captures: a small display's frame.
  sim::Look look;
  look.screen = Rect{{0, 0}, {480, 270}};
  look.scale = 0.32;
  look.difficulty = 2;
  sim::Scene scene;
  scene.holes = 5;
  scene.rows = {2, 4, 3, 1};
  scene.active = 2;
  seed("picture", "aufnahme.png", *encodePng(sim::render(scene, look)));
  seed("picture", "winzig.png", *encodePng(Image(Rect{{0, 0}, {3, 2}}, Colour{200, 150, 40, 255})));
}

// Ends its own line, so a caller can append either another header line or the single newline that
// closes the headers.
const char* const host = "Host: 127.0.0.1:49731\n";

// The requests use the line form that requestOf in the routes target takes apart. Bare newlines
// are enough there, and no Content-Length is needed because the body is whatever remains after the
// empty line.
void routeSeeds(std::set<std::string>& tokens) {
  const std::string settings = uiserver::EncodeSettings(uiserver::DefaultSettings);
  // Next to ordinary calls stand two odd ones: "fremd" names another site as its Origin, and the
  // target of "pfad" decodes to /../../etc/passwd.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"seite", "GET\n/\n" + std::string(host) + "\n"},
      {"einstellungen", "GET\n/api/settings\n" + std::string(host) + "\n"},
      {"einstellungen-speichern", "POST\n/api/settings\n" + std::string(host) +
                                      "Origin: http://127.0.0.1:49731\nContent-Type: application/json\n\n" + settings},
      {"start", "POST\n/api/control\n" + std::string(host) + "\n{\"action\":\"start\"}"},
      {"stop", "POST\n/api/control\n" + std::string(host) + "\n{\"action\":\"stop\"}"},
      {"test", "POST\n/api/control\n" + std::string(host) + "\n{\"action\":\"test\"}"},
      {"diagnose", "POST\n/api/control\n" + std::string(host) + "\n{\"action\":\"diagnose\"}"},
      {"ton", "GET\n/api/sound?name=music\n" + std::string(host) + "\n"},
      {"fenster", "GET\n/api/windows\n" + std::string(host) + "\n"},
      {"bild", "GET\n/api/view?n=3\n" + std::string(host) + "\n"},
      {"version", "HEAD\n/api/version\n" + std::string(host) + "\n"},
      {"fremd", "POST\n/api/control\nHost: localhost:49731\nOrigin: http://example.org\n\n{}"},
      {"pfad", "GET\n/%2e%2e/%2e%2e/etc/passwd\n" + std::string(host) + "\n"},
  };
  for (const auto& [name, text] : requests) seed("routes", name, text);
  // Fragments rather than whole requests, so that a mutation can put one into the middle of an
  // existing input. They join the JSON tokens the caller has already placed in the set.
  for (const char* t : {"GET", "POST", "HEAD", "PUT", "/api/settings", "/api/control", "/api/sound", "/api/view",
                        "/api/windows", "/api/version", "/api/events", "?name=", "music", "detected", "dismissed",
                        "Host: ", "127.0.0.1:49731", "localhost:49731", "Origin: ", "http://127.0.0.1:49731",
                        "\"action\"", "start", "stop", "restart", "diagnose", "test", "quit", "%2e", "%00", "index.html"})
    tokens.insert(t);
}

// These are real HTTP bytes with CR LF, as they go over the socket, so the framing counts. In
// "post" the length 17 is exactly that of {"action":"stop"}. The chunks of "stueckweise" are 5 and
// 3 bytes and join to {"hotkey, correct framing around cut-off JSON. "gross" announces 999999
// bytes and sends three, far above the 2048 the wire target allows.
void wireSeeds(std::set<std::string>& tokens) {
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"get", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:49731\r\n\r\n"},
      {"zwei", "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /api/settings HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
      {"post", "POST /api/control HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n{\"action\":\"stop\"}"},
      {"stueckweise", "POST /api/settings HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\n{\"hot\r\n3\r\nkey\r\n0\r\n\r\n"},
      {"strom", "GET /api/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n"},
      {"alt", "GET / HTTP/1.0\r\n\r\n"},
      {"gross", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\nabc"},
  };
  for (const auto& [name, text] : raw) seed("wire", name, text);
  for (const char* t : {"HTTP/1.1", "HTTP/1.0", "\r\n", "\r\n\r\n", "Content-Length: ", "Transfer-Encoding: chunked",
                        "Connection: close", "Connection: keep-alive", "Expect: 100-continue", "Upgrade: websocket",
                        "GET ", "POST ", "HEAD ", "OPTIONS ", " HTTP/1.1\r\n", "0\r\n\r\n"})
    tokens.insert(t);
}

// Zero bytes separate the format from its arguments. The literal is split after \0 where a digit
// follows, because \01 would be read as one octal escape. "fenster" and "datei" also carry bytes
// that are not valid UTF-8.
void lineSeeds() {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"fassung", std::string("m_fassung|Fassung %s\0" "1.4.2"sv)},
      {"truhe", std::string("m_truhe_offen|Die Truhe ist offen nach %d Zügen (%v)\0#\x07\0Strg"sv)},
      {"fenster", std::string("m_fenster_minimiert|Das Spielfenster %q ist minimiert\0Gothic \xff\xfe"sv)},
      {"datei", std::string("Wissen aus %s nicht lesbar: %v\0C:\\Spiele\\wissen\\t\xc3(.json\0Zeile 1, Spalte 2"sv)},
      {"zahlen", std::string("%+d %x %08X %.2f %c %t %%\0#\x01\x02\0#\xff\0#\x01\x02\x03\x04\x05\x06\x07\x08\x09\0#A\0x"sv)},
  };
  for (const auto& [name, text] : lines) seed("lines", name, text);
}

// Arguments separated by zero bytes, the last one without a terminator: "programm" holds four.
// "werkzeug" has an extra byte 1 before its first argument, and in "ende" an option follows a bare
// "--".
void optionSeeds() {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"programm", std::string("-once\0-lock\0truhe-5-7\0-damage-budget=0x2"sv)},
      {"fragen", std::string("--help"sv)},
      {"werkzeug", std::string("\x01--plates\0" "5\0a.png\0--scale=0.5\0-3"sv)},
      {"ende", std::string("-watch=false\0--\0-no-ui"sv)},
  };
  for (const auto& [name, text] : lines) seed("options", name, text);
}

}  // namespace

// The order matters, because the token sets build on each other: the file keys enter the JSON set,
// the routes set starts as a copy of that, and the wire set as a copy of the routes set. Status 2
// means wrong usage, 1 a failed write.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: fuzz_seeds <Ordner>\n");
    return 2;
  }
  root = argv[1];
  std::set<std::string> jsonTokens = {"{", "}", "[", "]", ":", ",", "null", "true", "false", "\"\\u00e4\"", "1e400",
                                      "-0", "\"350ms\"", "\"5m0s\""};
  std::set<std::string> keys;
  knowledgeSeeds(keys);
  configSeeds(keys);
  // Keys stand in quotes in a JSON text, so the quotes are made part of the token.
  for (const auto& k : keys) jsonTokens.insert("\"" + k + "\"");
  std::set<std::string> httpTokens = jsonTokens;
  pictureSeeds();
  routeSeeds(httpTokens);
  std::set<std::string> wireTokens = httpTokens;
  wireSeeds(wireTokens);
  lineSeeds();
  optionSeeds();
  // The dictionaries are written directly and not through seed, so their folder has to be made
  // here.
  fs::create_directories(root / "dict");
  for (const auto& [name, tokens] : {std::pair{"json", jsonTokens}, std::pair{"routes", httpTokens},
                                     std::pair{"wire", wireTokens}})
    if (!writeFileAtomic(root / "dict" / name, dictionary(tokens))) return 1;
  return 0;
}
