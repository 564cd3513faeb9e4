/*
 * Turns the settings record into JSON text and back, and loads and saves it as a file. Encoding
 * also supplies the list of valid key names that notes about unknown keys draw on. Decoding
 * overlays a document on a record that is already filled: the defaults when loading the file, the
 * caller's base otherwise. Both ways decode into a record of their own and give it out only on
 * success, so an error never leaves the caller with half-applied values.
 */
#include "uiserver/settings.hpp"

#include <limits>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"

namespace tessaro::uiserver {
namespace {

// A null for the whole list keeps the levels already in out.
Status readDifficulties(const Json& v, std::string_view key, std::array<bool, 4>& out) {
  if (v.is_null()) return {};
  // An explicit null inside the list counts as not set.
  return jsonReadArray(v, key, out, "Liste von true/false");
}

// A new field needs its key both here and in decodeInto. Missing here, its value is lost at the
// next save; missing there, loading reports a key the program wrote itself as unknown.
Json encode(const Settings& s) {
  Json doc = Json::object();
  doc["hotkey"] = s.Hotkey;
  doc["automatic"] = s.Automatic;
  doc["scan_seconds"] = s.ScanSeconds;
  doc["scan_shots"] = s.ScanShots;
  Json levels = Json::array();
  for (bool b : s.Difficulties) levels.push_back(b);
  doc["difficulties"] = std::move(levels);
  doc["keep_shots"] = s.KeepShots;
  doc["keep_days"] = s.KeepDays;
  doc["screens"] = jsonList(s.Screens);
  doc["sounds"] = Json{{"detected", s.Sounds.Detected}, {"dismissed", s.Sounds.Dismissed}, {"music", s.Sounds.Music}};
  doc["volume"] = s.Volume;
  doc["use_game_window"] = s.UseGameWindow;
  doc["game_window_title"] = s.GameWindowTitle;
  doc["capture_from_window"] = s.CaptureFromWindow;
  doc["language"] = s.Language;
  return doc;
}

// The keys the file knows are those it is written with.
const std::vector<std::string>& knownKeys() {
  // Built once, on first use. This works because encode writes every key whatever its value.
  static const std::vector<std::string> keys = jsonKeys(encode(DefaultSettings));
  return keys;
}

const std::vector<std::string>& knownSoundKeys() {
  static const std::vector<std::string> keys = jsonKeys(encode(DefaultSettings)["sounds"]);
  return keys;
}

// Reads into a copy and assigns it at the end, so a wrongly typed entry leaves out untouched.
// Sounds that are not named keep their value.
Status readSounds(const Json& v, std::string_view key, Sounds& out, std::vector<Phrase>* notes) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(jsonTypeError(key, "Objekt", v));
  Sounds s = out;
  for (const auto& [name, value] : v.items()) {
    // Errors name the nested key by its full path, for example "sounds.music".
    const std::string where = format("%s.%s", key, name);
    if (name == "detected") TRY(jsonRead(value, where, s.Detected));
    else if (name == "dismissed") TRY(jsonRead(value, where, s.Dismissed));
    else if (name == "music") TRY(jsonRead(value, where, s.Music));
    else if (notes) notes->push_back(jsonUnknownKey(key, name, knownSoundKeys()));
  }
  out = std::move(s);
  return {};
}

// A null document changes nothing, like an empty object. Values go straight into s, so after an
// error s holds the entries read before it and the caller must discard it.
Status decodeInto(const Json& doc, Settings& s, std::vector<Phrase>* notes) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) return fail(jsonTypeError("", "JSON-Objekt", doc));
  for (const auto& [key, v] : doc.items()) {
    if (key == "hotkey") TRY(jsonRead(v, key, s.Hotkey));
    else if (key == "automatic") TRY(jsonRead(v, key, s.Automatic));
    else if (key == "scan_seconds") TRY(jsonRead(v, key, s.ScanSeconds));
    else if (key == "scan_shots") TRY(jsonRead(v, key, s.ScanShots));
    else if (key == "difficulties") TRY(readDifficulties(v, key, s.Difficulties));
    else if (key == "keep_shots") TRY(jsonRead(v, key, s.KeepShots));
    else if (key == "keep_days") TRY(jsonRead(v, key, s.KeepDays));
    else if (key == "screens") TRY(jsonRead(v, key, s.Screens));
    else if (key == "sounds") TRY(readSounds(v, key, s.Sounds, notes));
    else if (key == "volume") TRY(jsonRead(v, key, s.Volume));
    else if (key == "use_game_window") TRY(jsonRead(v, key, s.UseGameWindow));
    else if (key == "game_window_title") TRY(jsonRead(v, key, s.GameWindowTitle));
    else if (key == "capture_from_window") TRY(jsonRead(v, key, s.CaptureFromWindow));
    else if (key == "language") TRY(jsonRead(v, key, s.Language));
    else if (notes) notes->push_back(jsonUnknownKey("", key, knownKeys()));
  }
  return {};
}

}  // namespace

std::filesystem::path settingsPath(const std::filesystem::path& baseDir) { return baseDir / "config" / "ui.json"; }

std::string EncodeSettings(const Settings& s) { return jsonText(encode(s)); }

Result<Settings> DecodeSettings(std::string_view text, Settings base) {
  const Json doc = TRY(parseJson(text));
  TRY(decodeInto(doc, base, nullptr));
  return base;
}

Result<Settings> LoadSettings(const std::filesystem::path& baseDir, std::vector<Phrase>* notes) {
  const auto path = settingsPath(baseDir);
  auto bytes = readFile(path);
  if (!bytes) {
    // Only a missing file means defaults. Other read errors are passed on, or an unreadable file
    // would look like settings that were never saved.
    if (isError(bytes.error(), errNotExist)) return DefaultSettings;
    return fail(bytes.error());
  }
  const std::string where = pathText(path);
  std::vector<Phrase> found;
  auto doc = parseJson(*bytes, &found);
  Settings settings = DefaultSettings;
  // Parse and decode errors end in one status, so both still pass through the handing on of notes
  // and get the path in front.
  Status decoded = doc ? decodeInto(*doc, settings, &found) : fail(doc.error());
  // What was found before an error is handed on as well: a misspelt key may explain it.
  if (notes)
    for (const Phrase& note : found)
      notes->push_back(phrase("m_uiserver_einstellungen_notiz|%s: %s", where, note));
  if (!decoded) return fail(errorf("m_uiserver_einstellungen_fehler|%s: %w", where, decoded.error()));
  return settings;
}

Status SaveSettings(const std::filesystem::path& baseDir, const Settings& settings) {
  // The folder must exist before the file can be written into it; if creating it fails, nothing is
  // written.
  TRY(makeDirs(baseDir / "config"));
  return writeFileAtomic(settingsPath(baseDir), EncodeSettings(settings));
}

}  // namespace tessaro::uiserver
