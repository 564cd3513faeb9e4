/*
 * Checks the settings record on its way to and from config/ui.json: decoding, encoding, loading
 * and saving. LoadSettings lays the keys of the file over DefaultSettings, whereas DecodeSettings
 * lays them over a record the caller chooses. Saving goes through a temporary file ending in
 * .teil, so a save that fails or stops halfway leaves the old settings readable. Slips in a file
 * written by hand come back as an error or as notes, both starting with the file's path. The tests
 * work in scratch folders, so no case sees the file of another.
 */
#include "uiserver/settings.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "scratch_dir.hpp"
#include "utf16_file.hpp"

namespace tessaro::uiserver {
namespace {

namespace fs = std::filesystem;

// The exact bytes of the encoded defaults, including key order, two-space indent and the newline
// at the end. An empty screen list is written as null, not as []. A new or moved field changes
// this text too.
const std::string defaultFile = R"({
  "hotkey": "#",
  "automatic": true,
  "scan_seconds": 10,
  "scan_shots": 1,
  "difficulties": [
    true,
    true,
    true,
    true
  ],
  "keep_shots": 60,
  "keep_days": 7,
  "screens": null,
  "sounds": {
    "detected": "",
    "dismissed": "",
    "music": ""
  },
  "volume": 60,
  "use_game_window": true,
  "game_window_title": "Gothic",
  "capture_from_window": false,
  "language": ""
}
)";

TEST(Settings, DefaultsAndTheirFileForm) {
  const Settings& d = DefaultSettings;
  EXPECT_EQ(d.Hotkey, "#");
  EXPECT_TRUE(d.Automatic);
  EXPECT_EQ(d.ScanSeconds, 10);
  EXPECT_EQ(d.ScanShots, 1);
  EXPECT_EQ(d.Difficulties, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(d.KeepShots, 60);
  EXPECT_EQ(d.KeepDays, 7);
  EXPECT_TRUE(d.Screens.empty());
  EXPECT_EQ(d.Sounds, Sounds{});
  EXPECT_EQ(d.Volume, 60);
  EXPECT_TRUE(d.UseGameWindow);
  EXPECT_EQ(d.GameWindowTitle, "Gothic");
  EXPECT_FALSE(d.CaptureFromWindow);
  EXPECT_EQ(d.Language, "");
  EXPECT_EQ(EncodeSettings(DefaultSettings), defaultFile);
  // The empty record a posted object is decoded into is not the defaults.
  EXPECT_NE(Settings{}, DefaultSettings);
  EXPECT_FALSE(Settings{}.Automatic);
}

TEST(Settings, PathBelowTheProgramDirectory) {
  EXPECT_EQ(settingsPath(fs::path("basis")), fs::path("basis") / "config" / "ui.json");
}

// A missing file counts as success, unlike an empty one, which is refused as broken JSON.
TEST(LoadSettings, MissingFileGivesTheDefaults) {
  ScratchDir dir;
  auto s = LoadSettings(dir.path());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, DefaultSettings);
  EXPECT_TRUE(s->Screens.empty());
  EXPECT_EQ(s->Sounds.Music, "");
}

// A key that is absent keeps its default, and so does a null for difficulties. A list of
// difficulties replaces all four values: missing ones become false and surplus ones are dropped,
// so [true, false] gives true, false, false, false although the defaults are all true. Inside
// sounds the overlay goes key by key, and unknown keys do not stop the loading.
TEST(LoadSettings, KeysOverlayTheDefaults) {
  struct Case {
    const char* json;
    // Applied to a copy of the defaults, so a case states only what its JSON changes; an empty
    // body means the result equals the defaults.
    void (*change)(Settings&);
  };
  const Case cases[] = {
      {R"({"volume": 20})", [](Settings& s) { s.Volume = 20; }},
      {"{}", [](Settings&) {}},
      {R"({"difficulties": [true, false]})", [](Settings& s) { s.Difficulties = {true, false, false, false}; }},
      {R"({"difficulties": []})", [](Settings& s) { s.Difficulties = {false, false, false, false}; }},
      {R"({"difficulties": [false, true, false, true, false, false]})",
       [](Settings& s) { s.Difficulties = {false, true, false, true}; }},
      {R"({"difficulties": null})", [](Settings&) {}},
      {R"({"screens": [2, 1]})", [](Settings& s) { s.Screens = {2, 1}; }},
      {R"({"screens": []})", [](Settings&) {}},
      {R"({"sounds": {"music": "C:\\Musik\\lauf.mp3"}})", [](Settings& s) { s.Sounds.Music = "C:\\Musik\\lauf.mp3"; }},
      {R"({"hotkey": "F9", "automatic": false, "scan_seconds": 0, "scan_shots": 3, "keep_shots": 5, "keep_days": 0,
          "use_game_window": false, "game_window_title": "", "capture_from_window": true, "language": "pl",
          "unknown": {"nested": [1, 2]}})",
       [](Settings& s) {
         s.Hotkey = "F9";
         s.Automatic = false;
         s.ScanSeconds = 0;
         s.ScanShots = 3;
         s.KeepShots = 5;
         s.KeepDays = 0;
         s.UseGameWindow = false;
         s.GameWindowTitle = "";
         s.CaptureFromWindow = true;
         s.Language = "pl";
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeText(settingsPath(dir.path()), c.json);
    Settings want = DefaultSettings;
    c.change(want);
    auto s = LoadSettings(dir.path());
    ASSERT_TRUE(s) << c.json << ": " << s.error().message();
    EXPECT_EQ(*s, want) << c.json;
  }
}

// The reason starts with the place of the value, with an index for list elements and a dot for
// nested keys, as in difficulties[1] or sounds.music; a wrong outermost value has no place to
// name. Numbers and booleans are quoted as found, while strings and lists are named only by their
// type.
TEST(LoadSettings, BrokenOrWronglyTypedFileNamesThePath) {
  struct Case {
    const char* json;
    const char* reason;  // nullptr: the parser's text, whatever it is
  };
  const Case cases[] = {
      {"", nullptr},
      {"{\"volume\": ", nullptr},
      {"{\"volume\": 20,}", nullptr},
      {R"({"volume": "laut"})", "volume: ganze Zahl erwartet, gefunden Text"},
      {R"({"volume": 60.5})", "volume: ganze Zahl erwartet, gefunden 60.5"},
      {R"({"automatic": "ja"})", "automatic: true oder false erwartet, gefunden Text"},
      {R"({"hotkey": 8})", "hotkey: Text erwartet, gefunden 8"},
      {R"({"difficulties": true})", "difficulties: Liste von true/false erwartet, gefunden true"},
      {R"({"difficulties": [true, 1]})", "difficulties[1]: true oder false erwartet, gefunden 1"},
      {R"({"screens": "alle"})", "screens: Liste erwartet, gefunden Text"},
      {R"({"screens": [1, 1.5]})", "screens[1]: ganze Zahl erwartet, gefunden 1.5"},
      {R"({"sounds": ["a"]})", "sounds: Objekt erwartet, gefunden Liste"},
      {R"({"sounds": {"music": 3}})", "sounds.music: Text erwartet, gefunden 3"},
      {"[]", "JSON-Objekt erwartet, gefunden Liste"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeText(settingsPath(dir.path()), c.json);
    auto s = LoadSettings(dir.path());
    ASSERT_FALSE(s) << c.json;
    const std::string prefix = pathText(settingsPath(dir.path())) + ": ";
    EXPECT_TRUE(s.error().message().starts_with(prefix)) << s.error().message();
    if (c.reason != nullptr) {
      EXPECT_EQ(s.error().message(), prefix + c.reason);
    } else {
      // The parser's wording is left open, but something has to follow the path.
      EXPECT_GT(s.error().message().size(), prefix.size()) << c.json;
    }
  }
}

using testing::utf16File;

// What players get wrong in the file by hand: refused with what to change, or read with a note
// on what looks unmeant; the file stays as they wrote it.
TEST(LoadSettings, HandEditedSlipsSayWhatToChange) {
  struct Case {
    const char* name;
    // A std::string because UTF-16 text has a zero byte in each ASCII character, at which a const
    // char* would end.
    std::string bytes;
    std::vector<std::string> error;  // parts of the message after "<path>: "; empty: it loads
    std::vector<std::string> notes;  // each line after "<path>: "
    int volume;                      // when it loads
  };
  const std::string utf16Note = "als UTF-16 gespeichert und umgewandelt gelesen – besser als UTF-8 speichern";
  const std::string comma = "Komma vor der schliessenden Klammer – das letzte Komma weglassen";
  const std::string comment = "Kommentare sind in JSON nicht erlaubt – ";
  const Case cases[] = {
      {"UTF-16 LE", utf16File(u"{\"volume\": 20, \"game_window_title\": \"Ägypten\"}", true), {}, {utf16Note}, 20},
      {"UTF-16 BE", utf16File(u"{\"volume\": 20}", false), {}, {utf16Note}, 20},
      {"UTF-16 broken", utf16File(std::u16string(u"{\"volume\": 20,\n\"hotkey\": \"") + char16_t(0xDC00) + u"\"}", true),
       {"Zeile 2, Spalte 12", "kein gültiges UTF-16", "UTF-8 speichern"}, {}, 0},
      {"UTF-8 mark", "\xEF\xBB\xBF{\"volume\": 20}", {}, {}, 20},
      {"comma in an object", "{\n  \"volume\": 20,\n}", {"Zeile 2, Spalte 15: " + comma}, {}, 0},
      {"comma in a list", R"({"difficulties": [true, false,]})", {"Zeile 1, Spalte 30: " + comma}, {}, 0},
      {"// comment", "{\n  \"volume\": 20, // leiser\n  \"hotkey\": \"F9\"\n}",
       {"Zeile 2, Spalte 17: " + comment + "den Kommentar ab // löschen"}, {}, 0},
      {"/* comment */", "/* Einstellungen */\n{}",
       {"Zeile 1, Spalte 1: " + comment + "den Kommentar von /* bis */ löschen"}, {}, 0},
      {"typo", R"({"volumen": 20})", {}, {"unbekannter Schlüssel volumen – gemeint ist wohl volume?"}, 60},
      {"other case", R"({"Volume": 20})", {}, {"unbekannter Schlüssel Volume – gemeint ist wohl volume?"}, 60},
      {"typo inside sounds", R"({"sounds": {"musik": "lauf.mp3"}, "volume": 30})", {},
       {"unbekannter Schlüssel sounds.musik – gemeint ist wohl sounds.music?"}, 30},
      {"unknown", R"({"farbe": "rot"})", {}, {"unbekannter Schlüssel \"farbe\" wird nicht beachtet"}, 60},
      {"fraction", R"({"scan_seconds": 1.5})", {"scan_seconds: ganze Zahl erwartet, gefunden 1.5"}, {}, 0},
      {"wrong type", R"({"automatic": "ja"})", {"automatic: true oder false erwartet, gefunden Text"}, {}, 0},
      // A note found before the error still helps to understand it.
      {"typo then wrong type", R"({"hotkye": "F9", "volume": "laut"})", {"volume: ganze Zahl erwartet, gefunden Text"},
       {"unbekannter Schlüssel hotkye – gemeint ist wohl hotkey?"}, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path path = settingsPath(dir.path());
    writeText(path, c.bytes);
    const std::string prefix = pathText(path) + ": ";
    std::vector<Phrase> notes;
    // The notes are filled on failure as well, so they are compared after both branches.
    auto s = LoadSettings(dir.path(), &notes);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().message();
      EXPECT_EQ(s->Volume, c.volume) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      const std::string& message = s.error().message();
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_FALSE(s.error().phrase().key().empty()) << c.name << ": the page could not translate it";
      for (const std::string& part : c.error)
        EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
    }
    std::vector<std::string> want;
    for (const std::string& note : c.notes) want.push_back(prefix + note);
    std::vector<std::string> said;
    for (const Phrase& note : notes) {
      EXPECT_FALSE(note.key().empty()) << c.name << ": the page could not translate " << note.text();
      said.push_back(note.text());
    }
    // Comparing the whole list also catches a note nobody expected, such as one for the UTF-8
    // mark, which is skipped silently.
    EXPECT_EQ(said, want) << c.name;
    // Loading must not write the file back, not even after converting it from UTF-16.
    EXPECT_EQ(readFile(path).value(), c.bytes) << c.name;
    EXPECT_FALSE(fs::exists(path.string() + ".teil")) << c.name;
  }
}

// Only a missing file may fall back to the defaults. One that is there but cannot be read has to
// fail, with the message of readFile passed on unchanged.
TEST(LoadSettings, UnreadableFileIsAnError) {
  ScratchDir dir;
  fs::create_directories(settingsPath(dir.path()));  // a folder in the file's place
  auto s = LoadSettings(dir.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), readFile(settingsPath(dir.path())).error().message());
}

TEST(SaveSettings, RoundTrip) {
  Settings custom = DefaultSettings;
  custom.Hotkey = "F9";
  custom.Automatic = false;
  // Saving and loading do not limit the range: -1 comes back as -1.
  custom.ScanSeconds = -1;
  custom.Difficulties = {false, true, false, true};
  custom.Screens = {3, 1};
  custom.Sounds = {"C:\\Töne\\da.wav", "<weg>&.wav", "\"musik\".mp3"};
  custom.Volume = 0;
  custom.GameWindowTitle = "Gothic II – Die Nacht des Raben";
  custom.CaptureFromWindow = true;
  custom.Language = "de";
  // Settings{} shows that false, 0 and empty values are written out too. If they were left out,
  // loading would fill the gaps from the defaults and, for example, Automatic would come back
  // true.
  const Settings cases[] = {DefaultSettings, Settings{}, custom};
  for (const Settings& s : cases) {
    ScratchDir dir;
    ASSERT_TRUE(SaveSettings(dir.path(), s));
    auto back = LoadSettings(dir.path());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
    // The file holds the encoded text and nothing else.
    EXPECT_EQ(readText(settingsPath(dir.path())), EncodeSettings(s));
    EXPECT_FALSE(fs::exists(settingsPath(dir.path()).string() + ".teil"));
  }
  const std::string text = EncodeSettings(custom);
  // Markup characters are escaped in the file; the comparison above shows that loading restores
  // them.
  EXPECT_NE(text.find(R"("dismissed": "\u003cweg\u003e\u0026.wav")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"screens\": [\n    3,\n    1\n  ]"), std::string::npos) << text;
}

TEST(SaveSettings, InterruptedSaveLeavesTheOldFile) {
  ScratchDir dir;
  Settings old = DefaultSettings;
  old.Volume = 11;
  ASSERT_TRUE(SaveSettings(dir.path(), old));
  // A save that stopped after writing the temporary file.
  const fs::path teil = settingsPath(dir.path()).string() + ".teil";
  // Cut off in the middle of a key, so it would not parse if it were read. Loading looks only at
  // ui.json and still finds volume 11.
  writeText(teil, "{\"volume\": 99, \"hotk");
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, old);

  Settings next = DefaultSettings;
  next.Volume = 22;
  // A leftover temporary file must not block the next save, which replaces it and then leaves none
  // behind.
  ASSERT_TRUE(SaveSettings(dir.path(), next));
  EXPECT_FALSE(fs::exists(teil));
  loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, next);
}

TEST(SaveSettings, FailedSaveKeepsTheOldFile) {
  ScratchDir dir;
  Settings old = DefaultSettings;
  old.Volume = 11;
  ASSERT_TRUE(SaveSettings(dir.path(), old));
  // The temporary file cannot be written where a folder of its name stands.
  const fs::path teil = settingsPath(dir.path()).string() + ".teil";
  // This makes the save fail before ui.json is touched, so the old volume of 11 is still there
  // afterwards.
  fs::create_directories(teil);
  Settings next = DefaultSettings;
  next.Volume = 22;
  EXPECT_FALSE(SaveSettings(dir.path(), next));
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, old);

  // The config folder itself cannot be made.
  ScratchDir other;
  // A plain file named config stands where the folder would have to be created. The failure has to
  // arrive as the return value, since an exception would end the test.
  writeText(other.path() / "config", "a file");
  EXPECT_FALSE(SaveSettings(other.path(), next));
}

// Over an empty record a missing key means false, 0 or an empty string, not the default. An object
// posted with only a hotkey therefore also switches Automatic off and clears all four
// difficulties.
TEST(DecodeSettings, PostedObjectOverAnEmptyRecord) {
  auto s = DecodeSettings(R"({"hotkey": "F7"})", Settings{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Hotkey, "F7");
  EXPECT_EQ(s->Difficulties, (std::array<bool, 4>{false, false, false, false}));
  EXPECT_EQ(s->ScanSeconds, 0);
  EXPECT_EQ(s->GameWindowTitle, "");
  EXPECT_FALSE(s->Automatic);

  auto bad = DecodeSettings(R"({"volume": true})", Settings{});
  ASSERT_FALSE(bad);
  // There is no file here, so the message starts with the key instead of a path.
  EXPECT_EQ(bad.error().message(), "volume: ganze Zahl erwartet, gefunden true");
}

}  // namespace
}  // namespace tessaro::uiserver
