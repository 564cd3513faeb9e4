/*
 * Pins down how the JSON settings file becomes a Config and how a Config is written back, down to
 * the German messages. The Load tables write a row's text to a scratch folder, read it with Load
 * and compare the record with DefaultConfig plus the changes that row names. Load returns a record
 * together with a status and works in stages: parsing, decoding over the defaults, then the rules
 * of Validate. How far a file gets decides which record comes with the error. Validate,
 * ScreenRegion and TargetFor are also tested directly on a Config built in memory.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "config/json.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "scratch_dir.hpp"
#include "utf16_file.hpp"

namespace tessaro::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path writeConfig(const ScratchDir& dir, const std::string& text) {
  const fs::path p = dir.path() / "tessaro.json";
  // Binary mode keeps the bytes as given; text mode on Windows would turn \n into \r\n and spoil
  // the comparison with readFile. The stream is a temporary, so it is closed at the semicolon,
  // before Load opens the path.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// The message for a JSON value of the wrong kind or out of range. Text that does not parse as a
// duration carries the message of parseDuration instead, and Load puts the key name in front of
// either one.
const std::string durationError = "Zeitspanne muss \"350ms\" oder eine Zahl sein";

// The counts are nanoseconds: 350000000 is 350 ms and 300000000000 is 5 minutes. A changed tick of
// Duration would fail here.
TEST(DefaultConfig, EveryField) {
  const Config c = DefaultConfig();
  EXPECT_EQ(c.Plates, 0);
  EXPECT_EQ(c.Slots, 0);
  EXPECT_EQ(c.Target, 0);
  EXPECT_EQ(c.KeyDelay.count(), 350000000);
  EXPECT_EQ(c.BlindDelay.count(), 0) << "the game's pace, or 250 ms";
  EXPECT_EQ(c.SwitchDelay.count(), 300000000);
  EXPECT_EQ(c.ResetKey, "R");
  EXPECT_EQ(c.SettleDelay.count(), 3000000000);
  EXPECT_EQ(c.QuietTime.count(), 250000000);
  EXPECT_EQ(c.ReadRetries, 4);
  EXPECT_EQ(c.Timeout.count(), 300000000000);
  EXPECT_EQ(c.ResetTime.count(), 3500000000);
  EXPECT_EQ(c.ScanInterval.count(), 10000000000);
  EXPECT_EQ(c.Region, (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(c.UseScanCodes);
  EXPECT_FALSE(c.KeepCaptures);
  EXPECT_EQ(c.Pace, "adaptive");
  EXPECT_TRUE(c.Validate());
}

TEST(Duration, ReadFromTextOrNanoseconds) {
  struct Case {
    const char* json;
    std::optional<Duration> value;  // nothing: an error
    std::string error;
  };
  // Text needs a unit unless it is "0", while a whole JSON number counts nanoseconds. 1e3 is
  // refused although its value is whole, because it is written as a floating-point number.
  // 9223372036854775807 is the largest signed 64-bit count; 18446744073709551615 fits only an
  // unsigned one and must be refused, not wrap to -1.
  const Case cases[] = {
      {R"("0.5s")", 500ms, ""},
      {R"("350ms")", 350ms, ""},
      {R"("1m30s")", 90s, ""},
      {R"("-1s")", -1s, ""},
      {R"("300µs")", 300us, ""},
      {R"("0")", 0s, ""},
      {"500", 500ns, ""},
      {"-5", -5ns, ""},
      {"0", 0ns, ""},
      {"9223372036854775807", Duration{9223372036854775807}, ""},
      {"0.5", std::nullopt, durationError},
      {"1e3", std::nullopt, durationError},
      {"true", std::nullopt, durationError},
      {"{}", std::nullopt, durationError},
      {"[350]", std::nullopt, durationError},
      {"null", std::nullopt, durationError},
      {"18446744073709551615", std::nullopt, durationError},
      {R"("350")", std::nullopt, parseDuration("350").error().message()},
      {R"("abc")", std::nullopt, parseDuration("abc").error().message()},
  };
  for (const Case& c : cases) {
    auto value = durationFromJson(Json::parse(c.json));
    if (c.value) {
      // GoogleTest evaluates the streamed part only when the check fails, so error() is not called
      // on a value that succeeded.
      ASSERT_TRUE(value) << c.json << ": " << value.error().message();
      EXPECT_EQ(*value, *c.value) << c.json;
    } else {
      ASSERT_FALSE(value) << c.json;
      EXPECT_EQ(value.error().message(), c.error) << c.json;
    }
  }
}

TEST(Duration, WrittenInTheCompactForm) {
  struct Case {
    Duration d;
    const char* text;
  };
  // Units below the largest are kept even when zero, so 5min becomes 5m0s, and part of a second
  // becomes a decimal: 3500ms is 3.5s.
  const Case cases[] = {{350ms, "350ms"}, {3s, "3s"}, {3500ms, "3.5s"}, {5min, "5m0s"},
                        {10s, "10s"}, {0s, "0s"},   {-1s, "-1s"},     {1h + 2min + 3s, "1h2m3s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(durationToJson(c.d), Json(c.text)) << c.text;
    auto back = durationFromJson(durationToJson(c.d));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.d) << c.text;
  }
}

TEST(Load, MissingFileGivesTheDefaults) {
  ScratchDir dir;
  auto [cfg, status] = Load(dir.path() / "fehlt.json");
  EXPECT_TRUE(status);
  EXPECT_EQ(cfg, DefaultConfig());
}

TEST(Load, KeysOverlayTheDefaults) {
  struct Case {
    const char* json;
    Config want;
  };
  // Changes a copy of the defaults, so a row lists just the fields it expects to move. Because
  // whole records are compared, a key that also touched another field would fail its row.
  auto with = [](auto change) {
    Config c = DefaultConfig();
    change(c);
    return c;
  };
  // A negative blind_delay loads because Validate leaves that field alone. screen_region is filled
  // from the front: two entries leave width and height at 0, and a fifth is dropped.
  const Case cases[] = {
      {"{}", DefaultConfig()},
      {"null", DefaultConfig()},
      {R"({"key_delay": "0.5s"})", with([](Config& c) { c.KeyDelay = 500ms; })},
      {R"({"key_delay": 500})", with([](Config& c) { c.KeyDelay = 500ns; })},
      {R"({"blind_delay": "-1s"})", with([](Config& c) { c.BlindDelay = -1s; })},
      {R"({"plates": 0})", DefaultConfig()},
      {R"({"plates": 2, "slots": 9, "target": 5})", with([](Config& c) {
         c.Plates = 2;
         c.Slots = 9;
         c.Target = 5;
       })},
      {R"({"reset_key": "T", "scancodes": true, "keep_captures": true, "read_retries": 0})", with([](Config& c) {
         c.ResetKey = "T";
         c.UseScanCodes = true;
         c.KeepCaptures = true;
         // 0 is a valid count and must replace the default 4, not be taken for a key left out.
         c.ReadRetries = 0;
       })},
      {R"({"switch_delay": "1s", "settle_time": "2s", "quiet_time": "100ms", "timeout": "1m", "reset_time": "4s",
          "scan_interval": "30s"})",
       with([](Config& c) {
         c.SwitchDelay = 1s;
         c.SettleDelay = 2s;
         c.QuietTime = 100ms;
         c.Timeout = 1min;
         c.ResetTime = 4s;
         c.ScanInterval = 30s;
       })},
      {R"({"screen_region": [100, 50, 800, 300]})", with([](Config& c) { c.Region = {100, 50, 800, 300}; })},
      {R"({"screen_region": [100, 50]})", with([](Config& c) { c.Region = {100, 50, 0, 0}; })},
      {R"({"screen_region": [1, 2, 3, 4, 5]})", with([](Config& c) { c.Region = {1, 2, 3, 4}; })},
      // Unknown keys are ignored, a null keeps the default, the last of two equal keys wins.
      {R"({"unbekannt": [1, {"x": 2}], "plates": null, "key_delay": null, "slots": 3, "slots": 4})",
       with([](Config& c) { c.Slots = 4; })},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto [cfg, status] = Load(writeConfig(dir, c.json));
    EXPECT_TRUE(status) << c.json << ": " << status.error().message();
    EXPECT_EQ(cfg, c.want) << c.json;
  }
}

// The written example is what a player edits: every key, and it reads back as what it shows.
TEST(EncodeConfig, WritesEveryKeyAndReadsBackAsItself) {
  Config changed = DefaultConfig();
  // These values must satisfy Validate, because Load checks the file it reads back; 1 plate would
  // be refused. Each differs from its default, so a field that was not written or not read shows
  // up in the comparison.
  changed.Plates = 6;
  changed.KeyDelay = 1500ms;
  changed.Region = {10, 20, 300, 400};
  changed.UseScanCodes = true;
  changed.Pace = "fixed";
  for (const Config& c : {DefaultConfig(), changed}) {
    const Json j = EncodeConfig(c);
    std::vector<std::string> keys;
    for (const auto& [key, v] : j.items()) keys.push_back(key);
    // Comparing lists fixes the order of the keys as well as their names. A new setting has to be
    // added here at the place where EncodeConfig writes it.
    EXPECT_EQ(keys, (std::vector<std::string>{"plates", "slots", "target", "key_delay", "blind_delay", "switch_delay",
                                              "reset_key", "settle_time", "quiet_time", "read_retries", "timeout",
                                              "reset_time", "scan_interval", "screen_region", "scancodes",
                                              "keep_captures", "pace"}));
    ScratchDir dir;
    auto [back, status] = Load(writeConfig(dir, jsonText(j)));
    EXPECT_TRUE(status) << status.error().message();
    EXPECT_EQ(back, c) << jsonText(j);
  }
  EXPECT_EQ(EncodeConfig(DefaultConfig())["key_delay"], "350ms");
  EXPECT_EQ(EncodeConfig(DefaultConfig())["timeout"], "5m0s");
}

TEST(Load, ErrorsStartWithThePath) {
  struct Case {
    const char* json;
    std::string reason;  // the text after "<path>: "
    bool decoded;        // the record is the decoded one (validation), else the defaults
  };
  // A value that cannot be decoded is reported with its key, and a bad list entry with its index
  // from 0, as in screen_region[1] for the "2". A value that decodes but breaks a rule gets the
  // text of Validate. 3000000000 is whole, yet above the 32-bit limit of 2147483647, and must not
  // wrap.
  const Case cases[] = {
      {R"({"key_delay": 0.5})", "key_delay: " + durationError, false},
      {R"({"settle_time": true})", "settle_time: " + durationError, false},
      {R"({"key_delay": "-1s"})", "pausen dürfen nicht negativ sein", true},
      {R"({"settle_time": "-3s"})", "pausen dürfen nicht negativ sein", true},
      {R"({"plates": 1})", "plates muss 0 sein oder mindestens 2", true},
      {R"({"plates": -2})", "plates muss 0 sein oder mindestens 2", true},
      {R"({"slots": 1})", "slots muss 0 sein oder mindestens 2", true},
      {R"({"target": -1})", "target darf nicht negativ sein", true},
      {R"({"read_retries": -1})", "read_retries darf nicht negativ sein", true},
      {R"({"pace": "schnell"})", "pace muss \"adaptive\" oder \"fixed\" sein", true},
      {R"({"pace": 1})", "pace: Text erwartet, gefunden 1", false},
      {R"({"key_delay": "5 Sekunden"})", "key_delay: " + parseDuration("5 Sekunden").error().message(), false},
      {R"({"plates": "5"})", "plates: ganze Zahl erwartet, gefunden Text", false},
      {R"({"plates": 2.5})", "plates: ganze Zahl erwartet, gefunden 2.5", false},
      {R"({"plates": 3000000000})", "plates: ganze Zahl erwartet, gefunden 3000000000", false},
      {R"({"scancodes": 1})", "scancodes: true oder false erwartet, gefunden 1", false},
      {R"({"reset_key": 82})", "reset_key: Text erwartet, gefunden 82", false},
      {R"({"screen_region": {"x": 1}})", "screen_region: Liste von vier ganzen Zahlen erwartet, gefunden Objekt", false},
      {R"({"screen_region": [1, "2", 3, 4]})", "screen_region[1]: ganze Zahl erwartet, gefunden Text", false},
      {"[1, 2]", "JSON-Objekt erwartet, gefunden Liste", false},
      {"17", "JSON-Objekt erwartet, gefunden 17", false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path path = writeConfig(dir, c.json);
    auto [cfg, status] = Load(path);
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message(), pathText(path) + ": " + c.reason) << c.json;
    // A file that breaks a rule still returns what it said: {"plates": 1} gives Plates 1, which
    // differs from the default 0. After a decoding error the caller gets the defaults.
    if (c.decoded) {
      EXPECT_NE(cfg, DefaultConfig()) << c.json;
    } else {
      EXPECT_EQ(cfg, DefaultConfig()) << c.json;
    }
  }
}

TEST(Load, BrokenFilesNeverCrash) {
  // The bytes FF FE are the little-endian UTF-16 mark, so the {} after them is one character, 7B
  // 7D read as U+7D7B, and not an empty object.
  const char* broken[] = {"", "{", "{\"plates\": }", "nicht json", "{\"a\":1}}", "\xff\xfe{}", "{\"plates\": 2,}"};
  for (const char* text : broken) {
    ScratchDir dir;
    const fs::path path = writeConfig(dir, text);
    auto [cfg, status] = Load(path);
    ASSERT_FALSE(status) << text;
    EXPECT_TRUE(status.error().message().starts_with(pathText(path) + ": ")) << status.error().message();
    EXPECT_GT(status.error().message().size(), pathText(path).size() + 2) << text;
    EXPECT_EQ(cfg, DefaultConfig()) << text;
  }
}

using testing::utf16File;

// What players get wrong in the file by hand: refused with what to change, or read with a note
// on what looks unmeant; the file stays as they wrote it.
TEST(Load, HandEditedSlipsSayWhatToChange) {
  struct Case {
    const char* name;
    // A std::string, because UTF-16 text holds zero bytes at which a C string would end.
    std::string bytes;
    std::vector<std::string> error;  // parts of the message after "<path>: "; empty: it loads
    std::vector<std::string> notes;  // each line after "<path>: "
    Duration keyDelay;               // when it loads
  };
  const std::string utf16Note = "als UTF-16 gespeichert und umgewandelt gelesen – besser als UTF-8 speichern";
  const std::string comma = "Komma vor der schliessenden Klammer – das letzte Komma weglassen";
  const std::string comment = "Kommentare sind in JSON nicht erlaubt – ";
  const Case cases[] = {
      {"UTF-16 LE", utf16File(u"{\"key_delay\": \"500ms\"}", true), {}, {utf16Note}, 500ms},
      {"UTF-16 BE", utf16File(u"{\"key_delay\": \"500ms\"}", false), {}, {utf16Note}, 500ms},
      {"UTF-16 broken", utf16File(u"{\"key_delay\": \"500ms\"}", true) + "}",
       {"Zeile 1, Spalte 23", "kein gültiges UTF-16", "UTF-8 speichern"}, {}, {}},
      {"UTF-8 mark", "\xEF\xBB\xBF{\"key_delay\": \"500ms\"}", {}, {}, 500ms},
      {"comma in an object", "{\n  \"plates\": 6,\n  \"timeout\": \"1m\",\n}", {"Zeile 3, Spalte 18: " + comma}, {}, {}},
      {"comma in a list", R"({"screen_region": [0, 0, 800, 600,]})", {"Zeile 1, Spalte 34: " + comma}, {}, {}},
      {"// comment", "{\n  // 350ms sind zu schnell\n  \"key_delay\": \"500ms\"\n}",
       {"Zeile 2, Spalte 3: " + comment + "die Zeile mit // löschen"}, {}, {}},
      {"/* comment */", R"({"key_delay": "500ms" /* langsamer */})",
       {"Zeile 1, Spalte 23: " + comment + "den Kommentar von /* bis */ löschen"}, {}, {}},
      {"typo", R"({"key_dalay": "500ms"})", {}, {"unbekannter Schlüssel key_dalay – gemeint ist wohl key_delay?"}, 350ms},
      {"other case", R"({"Key_Delay": "500ms"})", {},
       {"unbekannter Schlüssel Key_Delay – gemeint ist wohl key_delay?"}, 350ms},
      {"unknown", R"({"farbe": "rot", "key_delay": "1s"})", {}, {"unbekannter Schlüssel \"farbe\" wird nicht beachtet"}, 1s},
      {"bare number", R"({"key_delay": 500})", {},
       {"key_delay: 500 ohne Einheit gilt als 500ns – gemeint ist wohl \"500ms\""}, 500ns},
      // The unit guessed is the one that comes nearest to the key's usual value.
      {"bare seconds", R"({"timeout": 300, "settle_time": 3})", {},
       {"timeout: 300 ohne Einheit gilt als 300ns – gemeint ist wohl \"300s\"",
        "settle_time: 3 ohne Einheit gilt als 3ns – gemeint ist wohl \"3s\""}, 350ms},
      {"nanoseconds meant", R"({"key_delay": 400000000})", {},
       {"key_delay: 400000000 ohne Einheit gilt als 400ms – deutlicher ist \"400ms\""}, 400ms},
      {"bare zero", R"({"key_delay": 0})", {}, {}, 0ns},
      {"fraction", R"({"key_delay": 0.5})", {"key_delay: " + durationError}, {}, {}},
      {"wrong type", R"({"plates": "6"})", {"plates: ganze Zahl erwartet, gefunden Text"}, {}, {}},
      // A note found before the error still helps to understand it.
      {"typo then fraction", R"({"slot": 5, "key_delay": 0.5})", {"key_delay: " + durationError},
       {"unbekannter Schlüssel slot – gemeint ist wohl slots?"}, {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path path = writeConfig(dir, c.bytes);
    const std::string prefix = pathText(path) + ": ";
    std::vector<Phrase> notes;
    auto [cfg, status] = Load(path, &notes);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << c.name << ": " << status.error().message();
      EXPECT_EQ(cfg.KeyDelay, c.keyDelay) << c.name;
    } else {
      ASSERT_FALSE(status) << c.name;
      const std::string& message = status.error().message();
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      for (const std::string& part : c.error)
        EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
    }
    std::vector<std::string> want;
    for (const std::string& note : c.notes) want.push_back(prefix + note);
    std::vector<std::string> said;
    for (const Phrase& note : notes) {
      said.push_back(note.text());
      // The page says a note in the player's language only when the note inside is keyed too.
      ASSERT_EQ(note.args().size(), 2u) << note.text();
      // get_if returns null when the argument is not a Phrase, so a note passed as plain text
      // fails the check below instead of throwing.
      const auto* inner = std::get_if<Phrase>(&note.args()[1].value());
      EXPECT_TRUE(inner && !inner->key().empty()) << note.text();
    }
    // Checked for refused files too, so a row without notes demands silence. The order is that of
    // the file: timeout is named before settle_time, the reverse of the order EncodeConfig writes.
    EXPECT_EQ(said, want) << c.name;
    EXPECT_EQ(readFile(path).value(), c.bytes) << c.name;
  }
}

TEST(Load, ReadErrorIsReturnedAsItIs) {
  ScratchDir dir;
  // A folder where the file should be cannot be read.
  const fs::path path = dir.path() / "tessaro.json";
  fs::create_directories(path);
  auto [cfg, status] = Load(path);
  ASSERT_FALSE(status);
  // The message of readFile already carries the path, so Load must not put it in front a second
  // time as it does for errors in the content.
  EXPECT_EQ(status.error().message(), readFile(path).error().message());
  EXPECT_EQ(cfg, DefaultConfig());
}

TEST(Validate, FirstBrokenRuleWins) {
  struct Case {
    const char* name;
    void (*change)(Config&);
    const char* error;  // nullptr: valid
  };
  // The rules run in the order plates, slots, target, pauses, read_retries. Each of the first four
  // rows also breaks at least one later rule, so swapping two neighbouring checks changes a
  // reported message.
  const Case cases[] = {
      {"all at once",
       [](Config& c) {
         c.Plates = 1;
         c.Slots = 1;
         c.Target = -1;
         c.KeyDelay = -1s;
         c.ReadRetries = -1;
       },
       "plates muss 0 sein oder mindestens 2"},
      {"slots before target",
       [](Config& c) {
         c.Slots = 1;
         c.Target = -1;
         c.SettleDelay = -1s;
       },
       "slots muss 0 sein oder mindestens 2"},
      {"target before pauses",
       [](Config& c) {
         c.Target = -1;
         c.KeyDelay = -1s;
         c.ReadRetries = -1;
       },
       "target darf nicht negativ sein"},
      {"pauses before retries",
       [](Config& c) {
         c.SettleDelay = -1ns;
         c.ReadRetries = -1;
       },
       "pausen dürfen nicht negativ sein"},
      {"retries", [](Config& c) { c.ReadRetries = -1; }, "read_retries darf nicht negativ sein"},
      {"plates 0", [](Config& c) { c.Plates = 0; }, nullptr},
      {"plates 2", [](Config& c) { c.Plates = 2; }, nullptr},
      {"slots 2", [](Config& c) { c.Slots = 2; }, nullptr},
      {"zero pauses", [](Config& c) { c.KeyDelay = c.SettleDelay = 0s; }, nullptr},
      {"other durations are not checked",
       [](Config& c) {
         // Of the durations, just KeyDelay and SettleDelay are held to be non-negative, so these
         // six pass with -1s.
         c.BlindDelay = c.SwitchDelay = c.QuietTime = c.Timeout = c.ResetTime = c.ScanInterval = -1s;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    c.change(cfg);
    auto status = cfg.Validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << c.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(), c.error) << c.name;
    }
  }
}

TEST(Config, ScreenRegion) {
  struct Case {
    std::array<int, 4> region;
    Rect want;
  };
  // The four numbers are left, top, width and height, while the Rect holds two corners: 100 + 800
  // = 900 and 50 + 300 = 350. A width or height of 0 or less gives an empty Rect. A negative left
  // is valid, as on a monitor left of the main one: -1920 + 1920 = 0.
  const Case cases[] = {
      {{100, 50, 0, 300}, Rect{}},
      {{100, 50, 800, 0}, Rect{}},
      {{100, 50, -5, 300}, Rect{}},
      {{0, 0, 0, 0}, Rect{}},
      {{100, 50, 800, 300}, Rect{{100, 50}, {900, 350}}},
      {{-1920, 0, 1920, 1080}, Rect{{-1920, 0}, {0, 1080}}},
      {{0, 0, 1, 1}, Rect{{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    cfg.Region = c.region;
    EXPECT_EQ(cfg.ScreenRegion(), c.want) << format("%v", std::vector<int>(c.region.begin(), c.region.end()));
  }
}

TEST(Config, TargetFor) {
  struct Case {
    int target;
    int slots;
    int want;
  };
  // Target 0 picks the middle slot counted from 1, the lower one for an even count: (slots + 1) /
  // 2 gives 3 for 5 and for 6, and 4 for 7. A target that is set comes back unchanged, even 8 with
  // 5 slots; the result is not limited to the slot count.
  const Case cases[] = {{0, 5, 3}, {0, 6, 3}, {0, 7, 4}, {0, 9, 5}, {2, 5, 2}, {8, 5, 8}};
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    cfg.Target = c.target;
    EXPECT_EQ(cfg.TargetFor(c.slots), c.want) << c.target << " " << c.slots;
  }
}

}  // namespace
}  // namespace tessaro::config
