#pragma once
// The technical settings of a run, read once at start-up from config/tessaro.json.
// A missing file or key means its default; the program never writes this file.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"

namespace tessaro::config {

using Duration = tessaro::Duration;

// How long a run waits after a key: until the picture is at rest again, the pauses being the
// longest waits, or always the whole pauses (for a game that drops keys typed quickly).
inline constexpr std::string_view paceAdaptive = "adaptive";
inline constexpr std::string_view paceFixed = "fixed";

struct Config {
  int Plates = 0;
  int Slots = 0;
  int Target = 0;
  Duration KeyDelay{0};
  Duration BlindDelay{0};
  Duration SwitchDelay{0};
  std::string ResetKey;
  Duration SettleDelay{0};
  Duration QuietTime{0};
  int ReadRetries = 0;
  Duration Timeout{0};
  Duration ResetTime{0};
  Duration ScanInterval{0};
  std::array<int, 4> Region{};  // x, y, width, height
  bool UseScanCodes = false;
  bool KeepCaptures = false;
  std::string Pace;  // paceAdaptive or paceFixed

  bool operator==(const Config&) const = default;

  // The first rule the record breaks, in a fixed order.
  Status Validate() const;
  // Region as a rectangle; the empty rectangle when width or height is below 1 (automatic).
  Rect ScreenRegion() const;
  // Target, or the middle hole of a row with the given number of holes when Target is 0.
  int TargetFor(int slots) const;
};

Config DefaultConfig();

struct Loaded {
  Config config;
  Status status;
};
// The defaults overlaid with the file's keys, validated. Always gives a complete record:
// the defaults when the file is missing (no error) or cannot be read or decoded, the
// decoded record when it fails validation. Errors after reading start with the path.
// `notes`, when given, gets a line "<path>: <note>" for what was read but looks unmeant: an
// unknown key (with the nearest known one), a duration without a unit, a file in UTF-16.
Loaded Load(const std::filesystem::path& path, std::vector<Phrase>* notes = nullptr);

}  // namespace tessaro::config
