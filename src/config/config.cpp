/*
 * Reads the settings from a JSON file, checks them and writes them back to JSON. Loading starts
 * from the defaults, lays the file's values over them and validates the result, so a file needs to
 * name only what differs. Errors come back beside a usable Config value, with the path in front of
 * the message. Two small functions at the end turn stored numbers into a rectangle and a target
 * hole.
 */
#include "config/config.hpp"

#include <algorithm>
#include <limits>

#include "core/files.hpp"
#include "core/format.hpp"

namespace tessaro::config {
namespace {

using namespace std::chrono_literals;

// On a failed conversion TRY returns before the assignment, so out keeps its value.
Status readDuration(const Json& v, Duration& out) {
  out = TRY(durationFromJson(v));
  return {};
}

}  // namespace

Json durationToJson(Duration d) { return formatDuration(d); }

// Accepts text such as "350ms" or a whole number, which is taken as a count of Duration's own
// unit.
Result<Duration> durationFromJson(const Json& value) {
  if (value.is_string()) return parseDuration(value.get<std::string>());
  if (value.is_number_integer()) {
    // An unsigned number above the signed 64-bit maximum would wrap to a negative span, so it
    // falls through to the error, as fractions and booleans do.
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Duration{value.get<std::int64_t>()};
    }
  }
  return fail(Error("Zeitspanne muss \"350ms\" oder eine Zahl sein"));
}

// Fields not set here keep the initial values of Config itself.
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

// Works on a copy that replaces cfg only at the end, so an error leaves cfg as it was: with
// "slots" at 7 and "key_delay" at true, the 7 is not kept either. Unknown keys are skipped without
// an error, and a null document changes nothing.
Status decodeConfig(const Json& object, Config& cfg) {
  if (object.is_null()) return {};
  if (!object.is_object()) return fail(jsonTypeError("", "JSON-Objekt", object));
  Config c = cfg;
  for (const auto& [key, v] : object.items()) {
    // A null value means the same as a missing key: the value already in cfg stays.
    if (v.is_null()) continue;
    if (key == "plates") TRY(jsonRead(v, key, c.Plates));
    else if (key == "slots") TRY(jsonRead(v, key, c.Slots));
    else if (key == "target") TRY(jsonRead(v, key, c.Target));
    else if (key == "key_delay") TRY(readDuration(v, c.KeyDelay));
    else if (key == "blind_delay") TRY(readDuration(v, c.BlindDelay));
    else if (key == "switch_delay") TRY(readDuration(v, c.SwitchDelay));
    else if (key == "reset_key") TRY(jsonRead(v, key, c.ResetKey));
    else if (key == "settle_time") TRY(readDuration(v, c.SettleDelay));
    else if (key == "quiet_time") TRY(readDuration(v, c.QuietTime));
    else if (key == "read_retries") TRY(jsonRead(v, key, c.ReadRetries));
    else if (key == "timeout") TRY(readDuration(v, c.Timeout));
    else if (key == "reset_time") TRY(readDuration(v, c.ResetTime));
    else if (key == "scan_interval") TRY(readDuration(v, c.ScanInterval));
    else if (key == "screen_region") TRY(jsonReadArray(v, key, c.Region, "Liste von vier ganzen Zahlen"));
    else if (key == "scancodes") TRY(jsonRead(v, key, c.UseScanCodes));
    else if (key == "keep_captures") TRY(jsonRead(v, key, c.KeepCaptures));
    else if (key == "pace") TRY(jsonRead(v, key, c.Pace));
  }
  cfg = c;
  return {};
}

// Writes the same keys that decodeConfig reads. A new field needs an entry in both, or it is lost
// between saving and loading.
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

// A missing file is no error and gives the defaults. One that can't be read, parsed or decoded
// gives the defaults together with the error.
std::pair<Config, Status> Load(const std::filesystem::path& path) {
  const Config defaults = DefaultConfig();
  auto bytes = readFile(path);
  if (!bytes) {
    if (isError(bytes.error(), errNotExist)) return {defaults, {}};
    return {defaults, fail(bytes.error())};
  }
  const std::string where = pathText(path);
  auto doc = parseJson(*bytes);
  if (!doc) return {defaults, fail(errorf("%s: %w", where, doc.error()))};
  Config cfg = defaults;
  if (auto st = decodeConfig(*doc, cfg); !st) return {defaults, fail(errorf("%s: %w", where, st.error()))};
  // Here the values from the file are returned with the error, not the defaults, so the caller has
  // to look at the status before using them.
  if (auto st = cfg.Validate(); !st) return {cfg, fail(errorf("%s: %w", where, st.error()))};
  return {cfg, {}};
}

// Stops at the first broken rule, so only one mistake is reported at a time.
Status Config::Validate() const {
  // 0 is let through as "not set"; 1 and negative numbers are refused.
  if (Plates != 0 && Plates < 2) return fail(Error("plates muss 0 sein oder mindestens 2"));
  if (Slots != 0 && Slots < 2) return fail(Error("slots muss 0 sein oder mindestens 2"));
  if (Target < 0) return fail(Error("target darf nicht negativ sein"));
  if (KeyDelay < Duration::zero() || SettleDelay < Duration::zero())
    return fail(Error("pausen dürfen nicht negativ sein"));
  if (ReadRetries < 0) return fail(Error("read_retries darf nicht negativ sein"));
  if (Pace != paceAdaptive && Pace != paceFixed) return fail(Error("pace muss \"adaptive\" oder \"fixed\" sein"));
  return {};
}

// Turns position and size into corners: 100, 50, 800, 600 becomes (100, 50) to (900, 650). A width
// or height below 1 gives an empty rectangle.
Rect Config::ScreenRegion() const {
  const auto [x, y, w, h] = Region;
  if (w < 1 || h < 1) return Rect{};
  // A corner beyond the integer range stops at its end instead of wrapping around.
  auto corner = [](int a, int b) {
    // Added in the wider type, since the int sum could overflow before the limit is applied.
    const long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::min<long long>(sum, std::numeric_limits<int>::max()));
  };
  return Rect{{x, y}, {corner(x, w), corner(y, h)}};
}

// A target of 0 means the middle hole, counted from 1: 7 slots give 4, and 6 give 3, the lower of
// the two middle ones. A set target is returned without comparing it with slots.
int Config::TargetFor(int slots) const { return Target != 0 ? Target : (slots + 1) / 2; }

}  // namespace tessaro::config
