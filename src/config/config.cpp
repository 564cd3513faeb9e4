/*
 * Settings travel from JSON bytes to a checked Config: Load parses the file, has decodeConfig lay
 * its keys over the defaults, and runs Validate last. EncodeConfig goes the other way, and its
 * output for the defaults also supplies the list of keys that decodeConfig recognises. A new
 * setting therefore needs a line in both functions: missing from EncodeConfig it is skipped as
 * unknown, missing from the decoding chain it is ignored without a note. Wrong values end in an
 * error, while merely odd ones are read and noted.
 */
#include "config/config.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/json.hpp"
#include "core/files.hpp"
#include "core/format.hpp"

namespace tessaro::config {
namespace {

using namespace std::chrono_literals;

// A bare number is nanoseconds, which hardly anyone means: the note names the unit under which
// the number comes nearest to the key's usual value (its default), and the nanoseconds read.
Phrase bareNumberNote(std::string_view key, const Json& number, Duration read, Duration usual) {
  struct Unit {
    std::string_view name;
    long double nanoseconds;
  };
  static constexpr Unit units[] = {{"ns", 1}, {"ms", 1e6L}, {"s", 1e9L}, {"m", 60e9L}};
  // The logarithm makes too large and too small by the same factor count as equally far off. For
  // key_delay 350 against the usual 350ms, ms gives 0, s about 6.9, m about 11 and ns about 13.8,
  // so ms wins. The sign is dropped because a negative number has no real logarithm. Neither the
  // number nor the usual value may be zero, which readDuration sees to.
  const long double n = std::fabs(static_cast<long double>(number.get<double>()));
  const Unit* best = &units[0];
  long double bestOff = std::numeric_limits<long double>::infinity();
  for (const Unit& u : units) {
    const long double off = std::fabs(std::log(n * u.nanoseconds / static_cast<long double>(usual.count())));
    if (off < bestOff) bestOff = off, best = &u;
  }
  const std::string text = number.dump();
  // Nanoseconds come nearest for a number such as 350000000 at key_delay; the note then only
  // offers the same span written with its unit.
  if (best->name == "ns")
    return phrase("m_config_zahl_ohne_einheit_deutlicher|%s: %s ohne Einheit gilt als %v – deutlicher ist \"%v\"", key,
                  text, read, read);
  return phrase("m_config_zahl_ohne_einheit_gemeint|%s: %s ohne Einheit gilt als %v – gemeint ist wohl \"%s%s\"", key,
                text, read, text, best->name);
}

Status readDuration(const Json& v, std::string_view key, Duration usual, Duration& out,
                    std::vector<Phrase>* notes) {
  auto d = durationFromJson(v);
  if (!d) return fail(errorf("m_config_schluessel_fehler|%s: %w", key, d.error()));
  // The note changes nothing about the value, which still counts as nanoseconds. Zero is the same
  // in every unit and gets no note. A default of zero, as blind_delay has, gives nothing to
  // compare with, so 250ms stands in.
  if (notes && v.is_number_integer() && *d != Duration::zero())
    notes->push_back(bareNumberNote(key, v, *d, usual > Duration::zero() ? usual : 250ms));
  out = *d;
  return {};
}

// The keys the file knows are those the example writes.
const std::vector<std::string>& knownKeys() {
  // Built on the first call and kept, since decodeConfig asks for it at each key.
  static const std::vector<std::string> keys = jsonKeys(EncodeConfig(DefaultConfig()));
  return keys;
}

}  // namespace

Json durationToJson(Duration d) { return formatDuration(d); }

Result<Duration> durationFromJson(const Json& value) {
  if (value.is_string()) return parseDuration(value.get<std::string>());
  if (value.is_number_integer()) {
    // A count above the signed 64-bit maximum would turn negative in the conversion, so it falls
    // through to the error below, as does a fraction such as 1.5.
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Duration{value.get<std::int64_t>()};
    }
  }
  return fail(errorf("m_config_zeitspanne_form|Zeitspanne muss \"350ms\" oder eine Zahl sein"));
}

Config DefaultConfig() {
  Config c;
  c.KeyDelay = 350ms;
  c.BlindDelay = 0s;
  c.SwitchDelay = 300ms;
  c.ResetKey = "R";
  c.SettleDelay = 3s;
  c.QuietTime = 250ms;
  c.ReadRetries = 4;
  c.Timeout = 5min;
  c.ResetTime = 3500ms;
  c.ScanInterval = 10s;
  c.Pace = std::string(paceAdaptive);
  return c;
}

Status decodeConfig(const Json& object, Config& cfg, std::vector<Phrase>* notes) {
  if (object.is_null()) return {};
  if (!object.is_object()) return fail(jsonTypeError("", "JSON-Objekt", object));
  // Serves only the unit notes; a field whose key is absent keeps what cfg held, not these
  // defaults.
  static const Config d = DefaultConfig();
  // Decoding fills a copy, so an error halfway through leaves the caller's record untouched.
  Config c = cfg;
  for (const auto& [key, v] : object.items()) {
    if (std::ranges::find(knownKeys(), key) == knownKeys().end()) {
      if (notes) notes->push_back(jsonUnknownKey("", key, knownKeys()));
      continue;
    }
    if (v.is_null()) continue;
    // Key and field names differ in places: settle_time fills SettleDelay, scancodes fills
    // UseScanCodes, screen_region fills Region. The spelling here must match EncodeConfig.
    if (key == "plates") TRY(jsonRead(v, key, c.Plates));
    else if (key == "slots") TRY(jsonRead(v, key, c.Slots));
    else if (key == "target") TRY(jsonRead(v, key, c.Target));
    else if (key == "key_delay") TRY(readDuration(v, key, d.KeyDelay, c.KeyDelay, notes));
    else if (key == "blind_delay") TRY(readDuration(v, key, d.BlindDelay, c.BlindDelay, notes));
    else if (key == "switch_delay") TRY(readDuration(v, key, d.SwitchDelay, c.SwitchDelay, notes));
    else if (key == "reset_key") TRY(jsonRead(v, key, c.ResetKey));
    else if (key == "settle_time") TRY(readDuration(v, key, d.SettleDelay, c.SettleDelay, notes));
    else if (key == "quiet_time") TRY(readDuration(v, key, d.QuietTime, c.QuietTime, notes));
    else if (key == "read_retries") TRY(jsonRead(v, key, c.ReadRetries));
    else if (key == "timeout") TRY(readDuration(v, key, d.Timeout, c.Timeout, notes));
    else if (key == "reset_time") TRY(readDuration(v, key, d.ResetTime, c.ResetTime, notes));
    else if (key == "scan_interval") TRY(readDuration(v, key, d.ScanInterval, c.ScanInterval, notes));
    else if (key == "screen_region") TRY(jsonReadArray(v, key, c.Region, "Liste von vier ganzen Zahlen"));
    else if (key == "scancodes") TRY(jsonRead(v, key, c.UseScanCodes));
    else if (key == "keep_captures") TRY(jsonRead(v, key, c.KeepCaptures));
    else if (key == "pace") TRY(jsonRead(v, key, c.Pace));
  }
  cfg = c;
  return {};
}

// Durations are written as text with a unit, so reading this output back brings no note about bare
// numbers.
Json EncodeConfig(const Config& c) {
  Json j = Json::object();
  j["plates"] = c.Plates;
  j["slots"] = c.Slots;
  j["target"] = c.Target;
  j["key_delay"] = durationToJson(c.KeyDelay);
  j["blind_delay"] = durationToJson(c.BlindDelay);
  j["switch_delay"] = durationToJson(c.SwitchDelay);
  j["reset_key"] = c.ResetKey;
  j["settle_time"] = durationToJson(c.SettleDelay);
  j["quiet_time"] = durationToJson(c.QuietTime);
  j["read_retries"] = c.ReadRetries;
  j["timeout"] = durationToJson(c.Timeout);
  j["reset_time"] = durationToJson(c.ResetTime);
  j["scan_interval"] = durationToJson(c.ScanInterval);
  j["screen_region"] = c.Region;
  j["scancodes"] = c.UseScanCodes;
  j["keep_captures"] = c.KeepCaptures;
  j["pace"] = c.Pace;
  return j;
}

Loaded Load(const std::filesystem::path& path, std::vector<Phrase>* notes) {
  const Config defaults = DefaultConfig();
  auto bytes = readFile(path);
  if (!bytes) {
    if (isError(bytes.error(), errNotExist)) return {defaults, {}};
    return {defaults, fail(bytes.error())};
  }
  const std::string where = pathText(path);
  std::vector<Phrase> found;
  const auto inFile = [&](const Error& err) { return fail(errorf("m_config_datei_fehler|%s: %w", where, err)); };
  // A lambda, so that each early return still reaches the loop below that hands the notes on.
  auto loaded = [&]() -> Loaded {
    auto doc = parseJson(*bytes, &found);
    if (!doc) return {defaults, inFile(doc.error())};
    Config cfg = defaults;
    if (auto st = decodeConfig(*doc, cfg, &found); !st) return {defaults, inFile(st.error())};
    if (auto st = cfg.Validate(); !st) return {cfg, inFile(st.error())};
    return {cfg, {}};
  }();
  // What was found before an error is handed on as well: a misspelt key may explain it.
  if (notes)
    for (const Phrase& note : found) notes->push_back(phrase("m_config_hinweis_datei|%s: %s", where, note));
  return loaded;
}

Status Config::Validate() const {
  // 1 and negative numbers fail here, 0 passes.
  if (Plates != 0 && Plates < 2) return fail(errorf("m_config_plates_zu_klein|plates muss 0 sein oder mindestens 2"));
  if (Slots != 0 && Slots < 2) return fail(errorf("m_config_slots_zu_klein|slots muss 0 sein oder mindestens 2"));
  if (Target < 0) return fail(errorf("m_config_target_negativ|target darf nicht negativ sein"));
  if (KeyDelay < Duration::zero() || SettleDelay < Duration::zero())
    return fail(errorf("m_config_pausen_negativ|pausen dürfen nicht negativ sein"));
  if (ReadRetries < 0) return fail(errorf("m_config_read_retries_negativ|read_retries darf nicht negativ sein"));
  if (Pace != paceAdaptive && Pace != paceFixed)
    return fail(errorf("m_config_pace_wert|pace muss \"adaptive\" oder \"fixed\" sein"));
  return {};
}

Rect Config::ScreenRegion() const {
  const auto [x, y, w, h] = Region;
  if (w < 1 || h < 1) return Rect{};
  // A corner beyond the integer range stops at its end instead of wrapping around.
  auto corner = [](int a, int b) {
    // Added in 64 bits because an overflowing int sum is undefined. With x = 2147483600 and w =
    // 100 the sum 2147483700 is cut to 2147483647. The lower end needs no check, as width and
    // height are at least 1 here.
    const long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::min<long long>(sum, std::numeric_limits<int>::max()));
  };
  return Rect{{x, y}, {corner(x, w), corner(y, h)}};
}

// Holes count from 1: 7 slots give 4, and an even row takes the lower of its two middle holes, so
// 6 give 3.
int Config::TargetFor(int slots) const { return Target != 0 ? Target : (slots + 1) / 2; }

}  // namespace tessaro::config
