/*
 * Covers the helpers that write and read files and the JSON text in them. writeFileAtomic fills a
 * neighbour of the target ending in .teil and renames it over the target, so the tests look at
 * both names after a success, a failed rename and an interrupted save. The JSON half fixes the
 * written form byte for byte and feeds parseJson broken text to compare its German messages and
 * the places they name. Errors and notes carry Phrase objects, whose parts are checked in places
 * as well as their text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/core.hpp"
#include "core/json.hpp"
#include "scratch_dir.hpp"
#include "utf16_file.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path file = dir.path() / "lock.json";
  ASSERT_TRUE(writeFileAtomic(file, "alt").has_value());
  // The second write meets an existing file, which the rename has to replace.
  ASSERT_TRUE(writeFileAtomic(file, "neu").has_value());
  EXPECT_EQ(readFile(file).value(), "neu");
  EXPECT_FALSE(fs::exists(dir.path() / "lock.json.teil"));
}

TEST(Files, FailedRenameRemovesTheTemporary) {
  ScratchDir dir;
  // A non-empty directory in the way makes the rename fail on every platform.
  const fs::path file = dir.path() / "lock.json";
  fs::create_directories(file / "inhalt");
  const Status s = writeFileAtomic(file, "daten");
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message().find("lock.json"), std::string::npos) << s.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / "lock.json.teil"));
  // A failed save must leave in place what stood at the target before.
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(Files, LeftoverTemporaryIsOverwritten) {
  ScratchDir dir;
  const fs::path file = dir.path() / "a.json";
  ASSERT_TRUE(writeFileAtomic(file, "alt").has_value());
  // As if a save had stopped after writing the temporary file.
  { std::ofstream(dir.path() / "a.json.teil") << "halb"; }
  EXPECT_EQ(readFile(file).value(), "alt");
  ASSERT_TRUE(writeFileAtomic(file, "neu").has_value());
  // The leftover holds 4 bytes and the new text 3, so a temporary opened without truncation would
  // end up as "neub".
  EXPECT_EQ(readFile(file).value(), "neu");
  EXPECT_FALSE(fs::exists(dir.path() / "a.json.teil"));
}

TEST(Files, MissingFileIsRecognisable) {
  ScratchDir dir;
  auto got = readFile(dir.path() / "fehlt.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(isError(got.error(), errNotExist));
  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  // A folder exists but cannot be read, and must not pass for a missing file: Load answers a
  // missing one with the defaults and a good status.
  EXPECT_FALSE(isError(folder.error(), errNotExist));
  // Removing what is not there succeeds, so a caller need not look first.
  EXPECT_TRUE(removeFile(dir.path() / "fehlt.json").has_value());
}

TEST(Files, MakeDirsCreatesParents) {
  ScratchDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(makeDirs(deep).has_value());
  // Folders that already exist are no error, so the call can be repeated.
  ASSERT_TRUE(makeDirs(deep).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  { std::ofstream(dir.path() / "datei") << "x"; }
  // "datei" is a plain file, so no folder can be made below it and the call has to report that.
  EXPECT_FALSE(makeDirs(dir.path() / "datei" / "unter").has_value());
}

TEST(Json, WrittenForm) {
  Json doc = Json::object();
  doc["name"] = "a<b>&c";
  doc["start"] = jsonList(std::vector<int>{2, 4});
  // jsonList turns an empty vector into null, whereas Json::array() is written as [].
  doc["leer"] = jsonList(std::vector<int>{});
  doc["gefuellt_leer"] = Json::array();
  Json map = Json::object();
  for (const char* k : {"1", "10", "2"}) map[k] = true;
  doc["map"] = map;
  doc["b"] = 1;
  EXPECT_EQ(jsonText(doc),
            "{\n"
            "  \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "  \"start\": [\n"
            "    2,\n"
            "    4\n"
            "  ],\n"
            "  \"leer\": null,\n"
            "  \"gefuellt_leer\": [],\n"
            "  \"map\": {\n"
            "    \"1\": true,\n"
            "    \"10\": true,\n"
            "    \"2\": true\n"
            "  },\n"
            "  \"b\": 1\n"
            "}\n");
  EXPECT_EQ(jsonCompact(doc["start"]), "[2,4]");
}

TEST(Json, ParseErrorsSayWhereInGerman) {
  EXPECT_TRUE(parseJson("{\"a\": [1, 2]}").has_value());
  const std::pair<std::string, std::string> cases[] = {
      {"", "Zeile 1, Spalte 1: kein JSON, die Datei ist leer"},
      {"{x", "Zeile 1, Spalte 2: unerwartetes Zeichen"},
      {"{", "Zeile 1, Spalte 2: unerwartetes Ende"},
      {"{\n  \"a\": }", "Zeile 2, Spalte 8: unerwartetes Zeichen"},
      {"[1,]", "Zeile 1, Spalte 3: Komma vor der schliessenden Klammer – das letzte Komma weglassen"},
      {"nul", "Zeile 1, Spalte 4: unerwartetes Ende"},
      {"[\"Schlösser\", x]", "Zeile 1, Spalte 15: unerwartetes Zeichen"},  // columns count characters
      {"\"Tit\xFF" "el\"", "Zeile 1, Spalte 5: kein gültiges UTF-8"},
      {"\"\\ud800\"", "Zeile 1, Spalte 8: ungültige \\u-Folge"},
      {"\"a\tb\"", "Zeile 1, Spalte 3: Steuerzeichen in einem Text"},
      {"1e99999", "eine Zahl ist zu groß"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parseJson(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(), message) << ::testing::PrintToString(text);
  }
}

// The slips of a hand-edited file are refused with what to change, at their own place.
TEST(Json, SlipsOfHandEditedFilesSayWhatToChange) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}",
       "Zeile 3, Spalte 9: Komma vor der schliessenden Klammer – das letzte Komma weglassen"},
      {"[1, 2,\n ]", "Zeile 1, Spalte 6: Komma vor der schliessenden Klammer – das letzte Komma weglassen"},
      {"[\"ö\",]", "Zeile 1, Spalte 5: Komma vor der schliessenden Klammer – das letzte Komma weglassen"},
      {"{\n  // Pause\n  \"a\": 1\n}",
       "Zeile 2, Spalte 3: Kommentare sind in JSON nicht erlaubt – die Zeile mit // löschen"},
      {"{\"a\": 1 // Pause\n}", "Zeile 1, Spalte 9: Kommentare sind in JSON nicht erlaubt – den Kommentar ab // löschen"},
      {"{/* x */}", "Zeile 1, Spalte 2: Kommentare sind in JSON nicht erlaubt – den Kommentar von /* bis */ löschen"},
      {"\xEF\xBB\xBF{\"a\": 1,}", "Zeile 1, Spalte 8: Komma vor der schliessenden Klammer – das letzte Komma weglassen"},
      // Other faults keep their words.
      {"[1 / 2]", "Zeile 1, Spalte 4: unerwartetes Zeichen"},
      {"{,}", "Zeile 1, Spalte 2: unerwartetes Zeichen"},
      {"[1,,]", "Zeile 1, Spalte 4: unerwartetes Zeichen"},
      {std::string("{\0\"\0", 4), "Zeile 1, Spalte 2: Nullbyte – die Datei ist wohl UTF-16; als UTF-8 speichern"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parseJson(text);
    ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(text);
    EXPECT_EQ(parsed.error().message(), message) << ::testing::PrintToString(text);
  }
  // Inside a text the same characters are only characters.
  EXPECT_EQ(parseJson("{\"a\": \"1,}\", \"b\": \"// x /* y */\"}").value(),
            Json::parse(R"({"a": "1,}", "b": "// x /* y */"})"));
  EXPECT_EQ(parseJson("\xEF\xBB\xBF[1]").value(), Json::parse("[1]"));
}

using testing::utf16File;

TEST(Json, Utf16WithByteOrderMarkIsReadConverted) {
  for (bool little : {true, false}) {
    std::vector<Phrase> notes;
    const auto parsed = parseJson(utf16File(u"{\"Schlösser\": \"🔒\"}", little), &notes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, Json::parse("{\"Schlösser\": \"🔒\"}"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text(), "als UTF-16 gespeichert und umgewandelt gelesen – besser als UTF-8 speichern");

    // Places count the characters of the text, not its bytes.
    const auto comma = parseJson(utf16File(u"{\n  \"ö\": 1,\n}", little));
    ASSERT_FALSE(comma.has_value());
    // Two spaces, "ö", the colon, a space and the 1 make 8 characters, so the comma is column 9;
    // counted in UTF-8 bytes it would be 10.
    EXPECT_EQ(comma.error().message(),
              "Zeile 2, Spalte 9: Komma vor der schliessenden Klammer – das letzte Komma weglassen");

    const std::pair<std::string, std::string> broken[] = {
        {utf16File(std::u16string(u"[\"ab\n") + char16_t(0xD800) + u"\"]", little),
         "Zeile 2, Spalte 1: kein gültiges UTF-16 – die Datei als UTF-8 speichern"},
        {utf16File(u"[1]", little) + "x", "Zeile 1, Spalte 4: kein gültiges UTF-16 – die Datei als UTF-8 speichern"},
    };
    for (const auto& [bytes, message] : broken) {
      const auto parsed = parseJson(bytes);
      ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(bytes);
      EXPECT_EQ(parsed.error().message(), message) << ::testing::PrintToString(bytes);
    }
  }
  std::vector<Phrase> notes;
  EXPECT_TRUE(parseJson("\xEF\xBB\xBF{}", &notes).has_value());
  EXPECT_TRUE(notes.empty()) << "a UTF-8 mark is skipped silently";
}

TEST(Json, UnknownKeyNamesTheNearestKnownOne) {
  const std::vector<std::string> known = {"key_delay", "blind_delay", "pace", "plates"};
  const std::vector<std::string> sounds = {"detected", "dismissed", "music"};
  // The key lists are held by reference, so known and sounds must outlive the table. where names
  // the enclosing key, empty at the top level, and is joined with a dot as in sounds.musik.
  struct Case {
    std::string_view where, key;
    const std::vector<std::string>& known;
    std::string note;
  };
  // Wrong case, a swapped pair and a single missing or wrong letter still lead to a guess.
  // key_delay_ms is three characters longer than key_delay and gets none.
  const Case cases[] = {
      {"", "key_dalay", known, "unbekannter Schlüssel key_dalay – gemeint ist wohl key_delay?"},
      {"", "kye_delay", known, "unbekannter Schlüssel kye_delay – gemeint ist wohl key_delay?"},
      {"", "keydelay", known, "unbekannter Schlüssel keydelay – gemeint ist wohl key_delay?"},
      {"", "Key_Delay", known, "unbekannter Schlüssel Key_Delay – gemeint ist wohl key_delay?"},
      {"", "PACE", known, "unbekannter Schlüssel PACE – gemeint ist wohl pace?"},
      {"", "blind_dely", known, "unbekannter Schlüssel blind_dely – gemeint ist wohl blind_delay?"},
      {"sounds", "musik", sounds, "unbekannter Schlüssel sounds.musik – gemeint ist wohl sounds.music?"},
      {"", "farbe", known, "unbekannter Schlüssel \"farbe\" wird nicht beachtet"},
      {"", "pa", known, "unbekannter Schlüssel \"pa\" wird nicht beachtet"},  // too short to guess
      {"", "key_delay_ms", known, "unbekannter Schlüssel \"key_delay_ms\" wird nicht beachtet"},
      // A key that would break the line stays quoted, escaped.
      {"", "key_de\nlay", known, "unbekannter Schlüssel \"key_de\\nlay\" wird nicht beachtet"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonUnknownKey(c.where, c.key, c.known).text(), c.note) << c.key;
}

TEST(Files, FailuresAreSaidInGerman) {
  ScratchDir dir;
  const auto missing = readFile(dir.path() / "fehlt.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), pathText(dir.path() / "fehlt.json") + " gibt es nicht");
  const auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), pathText(dir.path()) + " lässt sich nicht lesen: ist ein Ordner");
  // The page says it in the player's language only when the reason inside is keyed too.
  const Phrase& said = folder.error().phrase();
  ASSERT_EQ(said.args().size(), 2u);
  const auto* reason = std::get_if<Phrase>(&said.args()[1].value());
  EXPECT_TRUE(!said.key().empty() && reason && !reason->key().empty()) << said.key();
  // The folder "fehlt" does not exist and writeFileAtomic does not create it, so makeDirs has to
  // come first. The error counts as errNotExist, and the message names the folder as the missing
  // part.
  const auto into = writeFileAtomic(dir.path() / "fehlt" / "a.json", "x");
  ASSERT_FALSE(into.has_value());
  EXPECT_TRUE(isError(into.error(), errNotExist));
  EXPECT_EQ(into.error().message(), pathText(dir.path() / "fehlt" / "a.json") + " lässt sich nicht anlegen: den Ordner " +
                                        pathText(dir.path() / "fehlt") + " gibt es nicht");
  EXPECT_EQ(failureReason(std::make_error_code(std::errc::permission_denied)).text(), "Zugriff verweigert");
  // Where no word fits, the system's own text stands in brackets.
  const std::string other = failureReason(std::make_error_code(std::errc::protocol_error)).text();
  // The system's own wording differs by platform, so just the frame around it is fixed.
  EXPECT_TRUE(other.starts_with("Systemfehler ")) << other;
  EXPECT_TRUE(other.ends_with(")")) << other;
}

}  // namespace
}  // namespace tessaro
