#pragma once
// The settings the user changes in the browser, kept in config/ui.json below the program
// directory. The parts that use a setting read the file again when they need it.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tessaro::uiserver {

struct Sounds {
  std::string Detected;
  std::string Dismissed;
  std::string Music;

  bool operator==(const Sounds&) const = default;
};

// A value-initialised record is the empty one (false, 0, empty) that a posted settings
// object is decoded into; the defaults are DefaultSettings.
struct Settings {
  std::string Hotkey;
  bool Automatic = false;
  int ScanSeconds = 0;
  int ScanShots = 0;
  std::array<bool, 4> Difficulties{};  // levels 1 to 4
  int KeepShots = 0;
  int KeepDays = 0;
  std::vector<int> Screens;  // empty means all
  tessaro::uiserver::Sounds Sounds;
  int Volume = 0;
  bool UseGameWindow = false;
  std::string GameWindowTitle;
  bool CaptureFromWindow = false;
  std::string Language;

  bool operator==(const Settings&) const = default;
};

inline const Settings DefaultSettings{
    .Hotkey = "#",
    .Automatic = true,
    .ScanSeconds = 10,
    .ScanShots = 1,
    .Difficulties = {true, true, true, true},
    .KeepShots = 60,
    .KeepDays = 7,
    .Screens = {},
    .Sounds = {},
    .Volume = 60,
    .UseGameWindow = true,
    .GameWindowTitle = "Gothic",
    .CaptureFromWindow = false,
    .Language = "",
};

// baseDir/config/ui.json
std::filesystem::path settingsPath(const std::filesystem::path& baseDir);

// The defaults overlaid with the file; a missing file gives the defaults. A read error is
// returned as it is, a broken or wrongly typed file as "<path>: <reason>". `notes`, when given,
// gets a line "<path>: <note>" for an unknown key (with the nearest known one) and a file in UTF-16.
Result<Settings> LoadSettings(const std::filesystem::path& baseDir, std::vector<Phrase>* notes = nullptr);

// Writes the file form through config/ui.json.teil, creating the config folder.
Status SaveSettings(const std::filesystem::path& baseDir, const Settings& settings);

// The file form: keys in the record's order, two blanks of indent, a final line break.
std::string EncodeSettings(const Settings& settings);

// A JSON document decoded over base: present keys replace, missing keys keep, unknown keys
// are ignored; "difficulties" with fewer than four entries sets the rest to false.
// The error is the decoder's reason alone.
Result<Settings> DecodeSettings(std::string_view text, Settings base);

}  // namespace tessaro::uiserver
