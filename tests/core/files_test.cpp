/*
 * Runs the file helpers on a real scratch directory and compares the JSON writer and parser with
 * fixed texts. writeFileAtomic works through a neighbour file ending in ".teil", so the tests look
 * at both the target and that neighbour after a success, a failed rename and an interrupted save.
 * Errors are checked in two ways: by identity with errNotExist, which code can branch on, and by
 * their German wording, which users read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/core.hpp"
#include "core/json.hpp"
#include "scratch_dir.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path file = dir.path() / "lock.json";
  ASSERT_TRUE(writeFileAtomic(file, "alt").has_value());
  ASSERT_TRUE(writeFileAtomic(file, "neu").has_value());
  EXPECT_EQ(readFile(file).value(), "neu");
  EXPECT_FALSE(fs::exists(dir.path() / "lock.json.teil"));
}

TEST(Files, FailedRenameRemovesTheTemporary) {
  ScratchDir dir;
  // A non-empty directory in the way makes the rename fail on every platform.
  const fs::path file = dir.path() / "lock.json";
  // This makes lock.json itself a directory, with "inhalt" inside to keep it from being empty.
  fs::create_directories(file / "inhalt");
  const Status s = writeFileAtomic(file, "daten");
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message().find("lock.json"), std::string::npos) << s.error().message();
  // A failed save must clean up after itself and leave what stood at the target as it was.
  EXPECT_FALSE(fs::exists(dir.path() / "lock.json.teil"));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(Files, LeftoverTemporaryIsOverwritten) {
  ScratchDir dir;
  const fs::path file = dir.path() / "a.json";
  ASSERT_TRUE(writeFileAtomic(file, "alt").has_value());
  // As if a save had stopped after writing the temporary file.
  { std::ofstream(dir.path() / "a.json.teil") << "halb"; }
  // The half-written text sits only in the neighbour, so a reader still gets the last complete
  // save.
  EXPECT_EQ(readFile(file).value(), "alt");
  ASSERT_TRUE(writeFileAtomic(file, "neu").has_value());
  EXPECT_EQ(readFile(file).value(), "neu");
  EXPECT_FALSE(fs::exists(dir.path() / "a.json.teil"));
}

TEST(Files, MissingFileIsRecognisable) {
  ScratchDir dir;
  auto got = readFile(dir.path() / "fehlt.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(isError(got.error(), errNotExist));
  // A folder exists but cannot be read as a file, so its error must differ from errNotExist;
  // otherwise it would pass for a missing file.
  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(isError(folder.error(), errNotExist));
  // Removing a file that is not there counts as success, because the wanted state is already
  // reached.
  EXPECT_TRUE(removeFile(dir.path() / "fehlt.json").has_value());
}

TEST(Files, MakeDirsCreatesParents) {
  ScratchDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(makeDirs(deep).has_value());
  // The second call finds the whole path in place and must succeed as well.
  ASSERT_TRUE(makeDirs(deep).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  { std::ofstream(dir.path() / "datei") << "x"; }
  // "datei" is a regular file, so no directory can be made beneath it.
  EXPECT_FALSE(makeDirs(dir.path() / "datei" / "unter").has_value());
}

TEST(Json, WrittenForm) {
  Json doc = Json::object();
  doc["name"] = "a<b>&c";
  doc["start"] = jsonList(std::vector<int>{2, 4});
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
  // Lines and columns count from 1, and an unexpected end points one past the last character:
  // "nul" gives column 4. In the "Schlösser" row the x is the 15th character but the 16th byte.
  // The lone surrogate is reported at column 8, just behind the escape, where its second half
  // would have to begin. The oversized number carries no position.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Zeile 1, Spalte 1: kein JSON, die Datei ist leer"},
      {"{x", "Zeile 1, Spalte 2: unerwartetes Zeichen"},
      {"{", "Zeile 1, Spalte 2: unerwartetes Ende"},
      {"{\n  \"a\": }", "Zeile 2, Spalte 8: unerwartetes Zeichen"},
      {"[1,]", "Zeile 1, Spalte 4: unerwartetes Zeichen"},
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
    // PrintToString escapes control characters and broken UTF-8, so a failing row stays readable.
    EXPECT_EQ(parsed.error().message(), message) << testing::PrintToString(text);
  }
}

TEST(Files, FailuresAreSaidInGerman) {
  ScratchDir dir;
  const auto missing = readFile(dir.path() / "fehlt.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), pathText(dir.path() / "fehlt.json") + " gibt es nicht");
  const auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), pathText(dir.path()) + " lässt sich nicht lesen: ist ein Ordner");
  // The missing part is the parent folder, so the message names both the target and that folder,
  // and the error still counts as errNotExist.
  const auto into = writeFileAtomic(dir.path() / "fehlt" / "a.json", "x");
  ASSERT_FALSE(into.has_value());
  EXPECT_TRUE(isError(into.error(), errNotExist));
  EXPECT_EQ(into.error().message(), pathText(dir.path() / "fehlt" / "a.json") + " lässt sich nicht anlegen: den Ordner " +
                                        pathText(dir.path() / "fehlt") + " gibt es nicht");
  EXPECT_EQ(failureReason(std::make_error_code(std::errc::permission_denied)), "Zugriff verweigert");
  // Where no word fits, the system's own text stands in brackets.
  const std::string other = failureReason(std::make_error_code(std::errc::protocol_error));
  // Only the frame is checked, since the system's own words differ between platforms.
  EXPECT_TRUE(other.starts_with("Systemfehler ")) << other;
  EXPECT_TRUE(other.ends_with(")")) << other;
}

}  // namespace
}  // namespace tessaro
