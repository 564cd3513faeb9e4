/*
 * Tests how what is known about a lock is kept, both in the Lock object and in the JSON file that
 * Save, Load and Delete manage under a folder and a name. One example exists twice, as text and as
 * a Lock built through the public methods, which ties the file format to the object. Further tests
 * cover files that are missing, damaged or left half written, and the rules by which effects,
 * blocked moves, confirmations and damage influence each other.
 */
#include "knowledge/knowledge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "scratch_dir.hpp"

namespace tessaro::knowledge {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte with what Save writes, so key order, two-space indentation, one number a
// line and the final newline are all part of the format.
const char* const exampleText = R"({
  "name": "lock-3x5",
  "start": [
    2,
    4,
    3
  ],
  "effects": {
    "1": [
      1,
      0,
      -1
    ],
    "2": [
      0,
      1,
      0
    ]
  },
  "replay": [
    {
      "plate": 1,
      "direction": 1
    },
    {
      "plate": 2,
      "direction": -1
    }
  ],
  "blocked": [
    {
      "move": {
        "plate": 3,
        "direction": -1
      },
      "state": [
        3,
        3,
        1
      ]
    }
  ],
  "damage": 1,
  "confirmed": {
    "1": true,
    "2": true
  }
}
)";

// Must describe the same lock as exampleText. The damage of 1 is set nowhere here: it comes from
// AddBlocked. Plate 3 has no effect row.
Lock exampleLock() {
  Lock lock = NewLock("lock-3x5", {2, 4, 3});
  lock.SetEffect(1, {1, 0, -1});
  lock.SetEffect(2, {0, 1, 0});
  lock.AddReplay({1, 1});
  lock.AddReplay({2, -1});
  lock.AddBlocked({3, -1}, {3, 3, 1});
  lock.SetConfirmed(1);
  lock.SetConfirmed(2);
  return lock;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps Windows from turning line feeds into CR LF. The unnamed stream is closed at
  // the end of the statement, so the file is complete when the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Knowledge, SaveWritesTheFileFormatByteForByte) {
  ScratchDir dir;
  // Neither folder exists yet, so Save has to create both.
  const fs::path folder = dir.path() / "knowledge" / "tief";
  ASSERT_TRUE(Save(folder, exampleLock()).has_value());
  EXPECT_EQ(readFile(pathFor(folder, "lock-3x5")).value(), exampleText);
  EXPECT_FALSE(fs::exists(folder / "lock-3x5.json.teil"));
}

TEST(Knowledge, RoundTrips) {
  ScratchDir dir;
  const Lock fresh = NewLock("neu", {1, 2});
  const Lock full = exampleLock();
  Lock escaped = NewLock("a&b", {});  // < and > are not allowed in Windows file names
  escaped.SetEffect(1, {});
  for (const Lock& lock : {fresh, full, escaped}) {
    ASSERT_TRUE(Save(dir.path(), lock).has_value()) << lock.Name;
    auto loaded = Load(dir.path(), lock.Name);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // Load answers on two levels: the outer result tells whether reading failed, the inner
    // optional whether there was a file at all.
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, lock) << lock.Name;
  }
  // Lists never filled are written as null and come back empty; "confirmed" is left out.
  const std::string text = encode(fresh);
  EXPECT_NE(text.find("\"replay\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"effects\": {}"), std::string::npos) << text;
  EXPECT_EQ(text.find("confirmed"), std::string::npos) << text;
  EXPECT_NE(encode(NewLock("a<b>&c", {})).find("a\\u003cb\\u003e\\u0026c"), std::string::npos);
}

TEST(Knowledge, TwelvePlatesSortKeysAsText) {
  Lock lock = NewLock("lock-12x9", std::vector<int>(12, 5));
  // Filled from 12 down to 1, so the order in the text cannot simply be the order of insertion.
  for (int p = 12; p >= 1; p--) lock.SetEffect(p, std::vector<int>(12, 0));
  const std::string text = encode(lock);
  size_t last = 0;
  for (const char* key : {"\"1\"", "\"10\"", "\"11\"", "\"12\"", "\"2\"", "\"3\"", "\"9\""}) {
    // Each search starts where the previous key was found, so a key that stands too early is not
    // found. As text, "10" to "12" sort before "2".
    const size_t at = text.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
}

TEST(Knowledge, LoadOfAMissingFileIsANewLock) {
  ScratchDir dir;
  auto loaded = Load(dir.path() / "gibtsnicht", "lock-3x5");
  // A missing file is no error but an empty optional, and deleting a lock that was never saved
  // succeeds too.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(Delete(dir.path(), "lock-3x5").has_value());
}

TEST(Knowledge, LoadIgnoresUnknownKeysAndAcceptsNullLists) {
  ScratchDir dir;
  writeText(pathFor(dir.path(), "x"),
            R"({"name": "x", "start": [1, 2], "replay": null, "blocked": [], "neu": {"a": 1}, "damage": 2})");
  auto loaded = Load(dir.path(), "x");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Lock lock = **loaded;
  EXPECT_EQ(lock.Start, (std::vector<int>{1, 2}));
  EXPECT_TRUE(lock.Effects.empty());
  EXPECT_EQ(lock.Damage, 2);
  // "effects" was absent from the file, yet the loaded lock must accept new rows like any other.
  lock.SetEffect(2, {0, 1});
  EXPECT_EQ(lock.Effect(2), (std::vector<int>{0, 1}));
}

TEST(Knowledge, BrokenOrWronglyTypedFilesNameThePath) {
  // The expected texts name the exact place, such as start[1] for the second number. The first
  // input is 9 characters long, so its unexpected end is at column 10. 99999999999 is a whole
  // number but too large for a 32-bit int.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{\"name\": ", "Zeile 1, Spalte 10: unerwartetes Ende"},
      {"[1, 2]", "Objekt erwartet"},
      {"{\"start\": \"2,4\"}", "start: Liste erwartet"},
      {"{\"start\": [1, 2.5]}", "start[1]: ganze Zahl erwartet"},
      {"{\"effects\": {\"1\": [true]}}", "effects.1[0]: ganze Zahl erwartet"},
      {"{\"replay\": [{\"plate\": \"3\"}]}", "replay[0].plate: ganze Zahl erwartet"},
      {"{\"blocked\": [{\"state\": {}}]}", "blocked[0].state: Liste erwartet"},
      {"{\"damage\": 99999999999}", "damage: ganze Zahl erwartet"},
      {"{\"confirmed\": {\"1\": 1}}", "confirmed.1: true oder false erwartet"},
  };
  for (const auto& [text, want] : cases) {
    ScratchDir dir;
    const fs::path path = pathFor(dir.path(), "kaputt");
    writeText(path, text);
    auto loaded = Load(dir.path(), "kaputt");
    ASSERT_FALSE(loaded.has_value()) << text;
    const std::string message = loaded.error().message();
    // rfind with position 0 only looks at the very beginning, so this checks that the message
    // starts with the path.
    EXPECT_EQ(message.rfind(pathText(path) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(want), std::string::npos) << message;
  }
}

TEST(Knowledge, NamesThatLeaveTheFolderAreRefused) {
  ScratchDir dir;
  // Separators, "..", a drive prefix and the empty name could each lead to a path outside the
  // folder or to no proper file. All three functions must refuse them.
  for (const char* name : {"", "..", "../x", "a/b", "a\\b", "c:x"}) {
    EXPECT_FALSE(Load(dir.path(), name).has_value()) << name;
    EXPECT_FALSE(Save(dir.path(), NewLock(name, {1})).has_value()) << name;
    EXPECT_FALSE(Delete(dir.path(), name).has_value()) << name;
  }
}

TEST(Knowledge, ShortRowIsStoredButNotUsable) {
  Lock lock = NewLock("l", {1, 1, 1});
  lock.SetEffect(1, {1, 0});
  lock.SetEffect(3, {0, 0, 1});
  EXPECT_FALSE(lock.Complete(3));
  // Plate 1 has a row, though with two of three values, so only plate 2 counts as missing.
  // PartialMatrix is stricter: it leaves row 1 at zero and allows only plate 3, whose row has the
  // full length.
  EXPECT_EQ(lock.Missing(3), (std::vector<int>{2}));
  const auto [matrix, allowed] = lock.PartialMatrix(3);
  EXPECT_EQ(matrix, (std::vector<std::vector<int>>{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(allowed, (std::vector<int>{3}));
  EXPECT_TRUE(lock.Complete(0));
  EXPECT_FALSE(lock.Effect(2).has_value());
}

TEST(Knowledge, BlockedCountsEachMoveAndStateOnce) {
  Lock lock = NewLock("l", {2, 2});
  lock.AddBlocked({1, 1}, {2, 3});
  // An exact repeat adds neither an entry nor damage. A different state or direction counts as
  // new, so the two calls further down raise both numbers to 3.
  lock.AddBlocked({1, 1}, {2, 3});
  EXPECT_EQ(lock.Blocked.size(), 1u);
  EXPECT_EQ(lock.Damage, 1);
  lock.AddBlocked({1, 1}, {3, 3});
  lock.AddBlocked({1, -1}, {2, 3});
  EXPECT_EQ(lock.Blocked.size(), 3u);
  EXPECT_EQ(lock.Damage, 3);
  EXPECT_TRUE(lock.WasBlocked({1, -1}, {2, 3}));
  // States of different length are never equal, even when one begins with the other.
  EXPECT_FALSE(lock.WasBlocked({1, -1}, {2, 3, 0}));
}

TEST(Knowledge, DropAndDiscard) {
  Lock lock = exampleLock();
  // Dropping one row also takes back its confirmation, whereas Discard empties rows, replay and
  // blocked moves but leaves confirmations, damage, name and start alone.
  lock.DropEffect(2);
  EXPECT_FALSE(lock.Effect(2).has_value());
  EXPECT_FALSE(lock.IsConfirmed(2));
  EXPECT_TRUE(lock.IsConfirmed(1));
  lock.Discard();
  EXPECT_TRUE(lock.Effects.empty());
  EXPECT_TRUE(lock.Replay.empty());
  EXPECT_TRUE(lock.Blocked.empty());
  EXPECT_TRUE(lock.IsConfirmed(1));  // confirmations outlive their rows
  EXPECT_EQ(lock.Damage, 1);
  EXPECT_EQ(lock.Name, "lock-3x5");
  EXPECT_EQ(lock.Start, (std::vector<int>{2, 4, 3}));
}

TEST(Knowledge, SaveOverAnInterruptedSaveAndDelete) {
  ScratchDir dir;
  ASSERT_TRUE(Save(dir.path(), exampleLock()).has_value());
  // Imitates a save that broke off before its temporary file replaced the real one. Load must
  // still read the old, complete file, and the next Save must not stumble over the remains.
  writeText(pathFor(dir.path(), "lock-3x5").string() + ".teil", "{\"halb");
  EXPECT_EQ((*Load(dir.path(), "lock-3x5"))->Damage, 1);
  ASSERT_TRUE(Save(dir.path(), NewLock("lock-3x5", {1, 1, 1})).has_value());
  // The new lock has no damage, so 0 shows that the file was replaced and not merged with the old
  // one.
  EXPECT_EQ((*Load(dir.path(), "lock-3x5"))->Damage, 0);
  ASSERT_TRUE(Delete(dir.path(), "lock-3x5").has_value());
  EXPECT_FALSE(fs::exists(pathFor(dir.path(), "lock-3x5")));
}

}  // namespace
}  // namespace tessaro::knowledge
