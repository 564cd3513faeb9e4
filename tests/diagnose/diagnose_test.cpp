/*
 * Checks the diagnosis package from the report text up to the finished archive, and the clean-up
 * of old packages. The Pack tests lay out files in a ScratchDir, call Pack, read the archive back
 * with readZip and compare entry names and bytes. Some then pass the same entries to
 * checkWithTools, so that other zip readers have to agree with readZip. Times come from a fixed
 * moment or a VirtualClock, which makes archive names and stored stamps predictable. File ages are
 * set by hand wherever a test depends on which file is newest.
 */
#include "diagnose/diagnose.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/format.hpp"
#include "diagnose/zipcheck.hpp"

namespace tessaro::diagnose {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::checkWithTools;
using testing::dosDateTime;
using testing::Expected;
using testing::readZip;

// 2026-03-14 09:30:15 UTC; the tests run in UTC.
const Time when = VirtualClock::defaultStart() + 15s;
// Zip entries store seconds in steps of two, so 09:30:15 is read back as 09:30:14 (15 / 2 = 7, 7 *
// 2 = 14).
const std::array<int, 6> whenStamp = {2026, 3, 14, 9, 30, 14};

// Keeps the stored order, so comparing the result with a list also checks the order of the
// entries.
std::vector<std::string> names(const std::vector<testing::ReadEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
// A null result means that no entry has the name, which several tests expect.
const testing::ReadEntry* find(const std::vector<testing::ReadEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Sets the file's modification time to base plus the given seconds.
void touch(const fs::path& p, fs::file_time_type base, int seconds) {
  // Negative seconds make the file older than base. Giving each file its own offset leaves no tie
  // about which is newer.
  fs::last_write_time(p, base + std::chrono::seconds(seconds));
}

// Lines for the lock, the positions and the findings drop out, label included, when their field is
// empty. Whole texts are compared, so a stray blank line fails as well.
TEST(BerichtText, FullAndShortForms) {
  struct Case {
    const char* name;
    Bericht bericht;
    std::string text;
  };
  // The listing depends on the Inhalt passed in and not on the Bericht. That is why this one tail
  // fits all cases, even those without a lock that still list wissen.json.
  const std::string tail =
      "\nIm Paket:\n"
      "  log.txt      die letzten 4000 Zeilen des Protokolls\n"
      "  bilder/      die 12 jüngsten Aufnahmen\n"
      "  wissen.json  das Gemessene zu dieser Truhe\n";
  // In the third case 09:30:15 minus 9 h 30 min 15 s is midnight, and one second more gives
  // 00:00:01, which shows that each part of the time is padded with zeros.
  const Case cases[] = {
      {"everything",
       {.Fassung = "1.0.3", .Grund = "das Schloss ging nicht auf", .Truhe = "lock-5x9", .Zustand = {2, 0, 4, 1},
        .Zeit = when},
       "Tessaro - Diagnose\n"
       "Zeitpunkt: 2026-03-14 09:30:15\n"
       "Fassung:   1.0.3\n"
       "Truhe:     lock-5x9\n"
       "Zustand:   [2 0 4 1]\n"
       "\nWas schiefging:\ndas Schloss ging nicht auf\n" +
           tail},
      {"no lock, no positions",
       {.Fassung = "1.0.3", .Grund = "von Hand angefordert", .Zeit = when},
       "Tessaro - Diagnose\n"
       "Zeitpunkt: 2026-03-14 09:30:15\n"
       "Fassung:   1.0.3\n"
       "\nWas schiefging:\nvon Hand angefordert\n" +
           tail},
      {"positions without lock",
       {.Fassung = "1.0.3", .Grund = "x", .Zustand = {3}, .Zeit = when - 9h - 30min - 15s + 1s},
       "Tessaro - Diagnose\n"
       "Zeitpunkt: 2026-03-14 00:00:01\n"
       "Fassung:   1.0.3\n"
       "Zustand:   [3]\n"
       "\nWas schiefging:\nx\n" +
           tail},
      {"what the pictures showed",
       {.Fassung = "1.0.3", .Grund = "x", .Zeit = when, .Aufnahme = {"Die Aufnahme ist schwarz", "HDR ist an"}},
       "Tessaro - Diagnose\n"
       "Zeitpunkt: 2026-03-14 09:30:15\n"
       "Fassung:   1.0.3\n"
       "\nWas schiefging:\nx\n"
       "\nAufgefallen an der Aufnahme:\n- Die Aufnahme ist schwarz\n- HDR ist an\n" +
           tail},
  };
  const Inhalt full{.logLines = 4000, .images = 12, .wissen = true};
  for (const Case& c : cases) EXPECT_EQ(BerichtText(c.bericht, full), c.text) << c.name;
}

// The report must match the archive: a part that is missing is listed by the name of its note, and
// a part that is neither present nor missing gets no line.
TEST(BerichtText, ListsOnlyWhatTheArchiveHolds) {
  const Bericht b{.Fassung = "1.0.3", .Grund = "beim Beenden gepackt", .Truhe = "lock-5x9", .Zeit = when};
  struct Case {
    Inhalt inhalt;
    std::string list;
  };
  // The second case has a single image, which needs the singular wording without a number. The
  // order stays log, images, knowledge, whichever of them are missing.
  const Case cases[] = {
      {{.logLines = 37, .bilderFehlen = true},
       "  log.txt      die letzten 37 Zeilen des Protokolls\n"
       "  bilder-fehlen.txt  warum Aufnahmen fehlen\n"},
      {{.logFehlt = true, .images = 1, .wissenFehlt = true},
       "  log-fehlt.txt  warum das Protokoll fehlt\n"
       "  bilder/      die jüngste Aufnahme\n"
       "  wissen-fehlt.txt  warum das Gemessene zu dieser Truhe fehlt\n"},
      {{.logLines = 2, .images = 3, .wissen = true},
       "  log.txt      die letzten 2 Zeilen des Protokolls\n"
       "  bilder/      die 3 jüngsten Aufnahmen\n"
       "  wissen.json  das Gemessene zu dieser Truhe\n"},
  };
  for (const Case& c : cases) {
    const std::string text = BerichtText(b, c.inhalt);
    // The heading with its line break is 10 characters long, so the comparison starts at the first
    // list line. Were the heading absent, npos + 10 would wrap round to 9 and the comparison would
    // fail on the wrong text.
    EXPECT_EQ(text.substr(text.find("Im Paket:\n") + 10), c.list);
  }
}

TEST(ArchiveName, LocalTimeWithoutSeparators) {
  EXPECT_EQ(archiveName(when), "diagnose-20260314-093015.zip");
  // 09:30:15 plus 14:29:44 is 23:59:59, the last second of the day. The next line adds one second
  // more and must move on to the following date.
  EXPECT_EQ(archiveName(when + 14h + 29min + 44s), "diagnose-20260314-235959.zip");
  EXPECT_EQ(archiveName(when + 14h + 29min + 45s), "diagnose-20260315-000000.zip");
}

TEST(Pack, NothingToPackButTheReport) {
  ScratchDir base;
  // A knowledge folder is named here but no lock. The lock name decides: without it Pack neither
  // looks for a file nor writes a note about one.
  Bericht b{.Fassung = "1.0.3", .Grund = "von Hand angefordert", .Zeit = when,
            .WissenOrdner = base.path() / "knowledge"};
  auto path = Pack(base.path(), b);
  // Stops the test here on failure, because the following lines dereference the result.
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, base.path() / "diagnose" / "diagnose-20260314-093015.zip");

  auto entries = readZip(*path);
  ASSERT_TRUE(entries) << entries.error().message();
  // No lock name: no knowledge entry at all.
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"bericht.txt", "log-fehlt.txt", "bilder-fehlen.txt"}));
  // The expected report is built from the Inhalt that fits this archive: log and images missing,
  // and wissenFehlt left false because no knowledge was asked for.
  EXPECT_EQ((*entries)[0].data, BerichtText(b, {.logFehlt = true, .bilderFehlen = true}));
  EXPECT_EQ((*entries)[0].data.find("wissen"), std::string::npos) << "no knowledge is listed";
  EXPECT_EQ((*entries)[0].data.find("Truhe:"), std::string::npos);
  EXPECT_EQ((*entries)[0].data.find("Zustand:"), std::string::npos);
  // Each note starts with the step that failed and then gives the reason, so a reader of the
  // package learns which file or folder was not found.
  EXPECT_TRUE((*entries)[1].data.starts_with("Protokoll lesen: ")) << (*entries)[1].data;
  EXPECT_NE((*entries)[1].data.find("tessaro.log gibt es nicht"), std::string::npos) << (*entries)[1].data;
  EXPECT_TRUE((*entries)[2].data.starts_with("Aufnahmen lesen: ")) << (*entries)[2].data;
  EXPECT_NE((*entries)[2].data.find("gibt es nicht"), std::string::npos) << (*entries)[2].data;
  EXPECT_NE((*entries)[2].data.find("captures"), std::string::npos) << (*entries)[2].data;

  std::vector<Expected> expected;
  // The expected list is taken from what readZip returned. The external tools therefore confirm
  // the container itself, while the checks above confirm the content.
  for (const auto& e : *entries) expected.push_back({e.name, e.data});
  checkWithTools(*path, expected, whenStamp);
}

// Of 5000 lines the last 4000 must arrive, so the first one kept is number 1001.
TEST(Pack, LogTailOfFiveThousandLines) {
  ScratchDir base;
  std::string log;
  std::string tail;
  for (int i = 1; i <= 5000; i++) {
    const std::string line = format("2026/03/14 09:30:15.000001 Zeile %d", i);
    // CR LF, LF and a missing line break at the end all count as line ends.
    log += line + (i % 3 == 0 ? "\r\n" : "\n");
    // The expected text has CR LF after each line whatever the log used, because the packed tail
    // is written with uniform line ends.
    if (i > 1000) tail += line + "\r\n";
  }
  // 5000 leaves a remainder of 2 when divided by 3, so the last line ended in a plain LF and
  // removing one character takes the whole break. With a line count divisible by three a lone CR
  // would stay behind.
  log.pop_back();  // the last line has no line break
  writeText(base.path() / "tessaro.log", log);

  auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g", .Zeit = when});
  ASSERT_TRUE(path) << path.error().message();
  auto entries = readZip(*path);
  ASSERT_TRUE(entries) << entries.error().message();
  const auto* entry = find(*entries, "log.txt");
  ASSERT_NE(entry, nullptr);
  // The log and the note about its absence exclude each other.
  EXPECT_EQ(find(*entries, "log-fehlt.txt"), nullptr);
  EXPECT_EQ(entry->data, tail);
  EXPECT_TRUE(entry->data.starts_with("2026/03/14 09:30:15.000001 Zeile 1001\r\n"));
  EXPECT_TRUE(entry->data.ends_with("Zeile 5000\r\n"));

  std::vector<Expected> expected;
  for (const auto& e : *entries) expected.push_back({e.name, e.data});
  checkWithTools(*path, expected, whenStamp);
}

TEST(Pack, LogTailEdges) {
  struct Case {
    const char* name;
    std::string log;
    std::string entry;  // the content of log.txt, or the start of log-fehlt.txt
    bool missing;
  };
  // The 4 MiB limit applies to a line without its break: exactly 4 MiB followed by CR LF still
  // passes, one byte more does not. A single line over the limit costs the whole log, even the
  // short line before it. An empty log is not a missing one and gives an empty log.txt.
  const Case cases[] = {
      {"empty log", "", "", false},
      {"one line without break", "eins", "eins\r\n", false},
      {"empty lines count", "\n\r\nzwei\n", "\r\n\r\nzwei\r\n", false},
      {"a CR inside a line stays", "a\rb\n", "a\rb\r\n", false},
      {"line longer than 4 MiB", "kurz\n" + std::string(4 * 1024 * 1024 + 1, 'x') + "\n", "Protokoll lesen: ", true},
      {"line of exactly 4 MiB", std::string(4 * 1024 * 1024, 'y') + "\r\n", std::string(4 * 1024 * 1024, 'y') + "\r\n",
       false},
      {"last line beyond 4 MiB without break", std::string(4 * 1024 * 1024 + 1, 'z'), "Protokoll lesen: ", true},
  };
  // Each case gets its own directory, since the fixed time would give all the archives the same
  // name.
  for (const Case& c : cases) {
    ScratchDir base;
    writeText(base.path() / "tessaro.log", c.log);
    auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g", .Zeit = when});
    ASSERT_TRUE(path) << c.name << ": " << path.error().message();
    auto entries = readZip(*path);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message();
    const auto* ok = find(*entries, "log.txt");
    const auto* missing = find(*entries, "log-fehlt.txt");
    if (c.missing) {
      ASSERT_EQ(ok, nullptr) << c.name;
      ASSERT_NE(missing, nullptr) << c.name;
      EXPECT_TRUE(missing->data.starts_with(c.entry)) << c.name << ": " << missing->data;
    } else {
      EXPECT_EQ(missing, nullptr) << c.name;
      ASSERT_NE(ok, nullptr) << c.name;
      EXPECT_EQ(ok->data, c.entry) << c.name;
    }
  }
}

// Covers three rules at once: at most twelve pictures, PNG files only with the extension in any
// case, and oldest first inside the archive.
TEST(Pack, NewestTwelveCapturesOldestFirst) {
  ScratchDir base;
  const fs::path shots = base.path() / "captures";
  fs::create_directories(shots);
  // An hour back leaves room for all the offsets below, at most 101 seconds, so that the folder
  // created at the end is still newer than every file.
  const auto t0 = fs::file_time_type::clock::now() - 1h;
  std::vector<std::pair<std::string, std::string>> pngs;  // name, bytes; oldest first
  for (int i = 1; i <= 20; i++) {
    // Every fifth one in capitals, one with a non-ASCII name.
    std::string name = format("lock-20260314-0930%02d", i) + (i == 17 ? "-ä" : "") + (i % 5 == 0 ? ".PNG" : ".png");
    // Length and fill letter change with the number, so a swapped or cut picture shows up in the
    // comparison. Picture 3 has 3000 times 'd' after its header.
    std::string bytes = format("\x89PNG Aufnahme %d ", i) + std::string(static_cast<std::size_t>(i) * 1000, 'a' + i % 26);
    // Going through a u8string makes the path take the name's bytes as UTF-8. On Windows a narrow
    // string would be read in the local code page and the 'ä' could turn into something else.
    writeText(shots / fs::path(std::u8string(name.begin(), name.end())), bytes);
    touch(shots / fs::path(std::u8string(name.begin(), name.end())), t0, i);
    pngs.emplace_back(name, bytes);
  }
  // Newer than every PNG, and still left out.
  writeText(shots / "neu-1.jpg", "JPEG eins");
  touch(shots / "neu-1.jpg", t0, 100);
  writeText(shots / "neu-2.jpeg", "JPEG zwei");
  touch(shots / "neu-2.jpeg", t0, 101);
  // Its name ends in .png, so a selection by name alone would pick it first and push out a real
  // picture.
  fs::create_directories(shots / "ordner.png");  // made now: newer than everything else

  auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g", .Zeit = when});
  ASSERT_TRUE(path) << path.error().message();
  auto entries = readZip(*path);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(find(*entries, "bilder-fehlen.txt"), nullptr);

  std::vector<std::pair<std::string, std::string>> packed;
  for (const auto& e : *entries)
    if (e.name.starts_with("bilder/")) packed.emplace_back(e.name.substr(7), e.data);
  // With 20 pictures and room for 12, the first 8 are dropped. Index 8 is picture 09, and the
  // order stays oldest first.
  const std::vector<std::pair<std::string, std::string>> newest(pngs.begin() + 8, pngs.end());
  EXPECT_EQ(packed, newest);

  std::vector<Expected> expected;
  for (const auto& e : *entries) expected.push_back({e.name, e.data});
  checkWithTools(*path, expected, whenStamp);
}

TEST(Pack, KnowledgeFileAsStoredOrItsError) {
  ScratchDir base;
  const fs::path knowledge = base.path() / "knowledge";
  fs::create_directories(knowledge);
  // The escaped angle brackets and the layout would probably change if the JSON were parsed and
  // written again, so comparing the bytes shows that the file is copied as it stands.
  const std::string stored = "{\n  \"plates\": 5,\n  \"note\": \"\\u003cA\\u003e\"\n}\n";
  writeText(knowledge / "lock-5x9.json", stored);

  Bericht b{.Fassung = "1.0.3", .Grund = "g", .Truhe = "lock-5x9", .Zustand = {2, 0, 4, 1}, .Zeit = when,
            .WissenOrdner = knowledge};
  auto path = Pack(base.path(), b);
  ASSERT_TRUE(path) << path.error().message();
  auto entries = readZip(*path);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries),
            (std::vector<std::string>{"bericht.txt", "log-fehlt.txt", "bilder-fehlen.txt", "wissen.json"}));
  EXPECT_EQ(find(*entries, "wissen.json")->data, stored);
  EXPECT_NE((*entries)[0].data.find("Truhe:     lock-5x9\n"), std::string::npos);
  EXPECT_NE((*entries)[0].data.find("Zustand:   [2 0 4 1]\n"), std::string::npos);

  // The folder exists but holds no file for this lock. Unlike an empty lock name this counts as
  // missing, and the note names the file that was looked for.
  b.Truhe = "lock-6x7";
  auto other = Pack(base.path(), b);
  ASSERT_TRUE(other) << other.error().message();
  auto without = readZip(*other);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(find(*without, "wissen.json"), nullptr);
  const auto* missing = find(*without, "wissen-fehlt.txt");
  ASSERT_NE(missing, nullptr);
  EXPECT_NE(missing->data.find("lock-6x7.json"), std::string::npos) << missing->data;

  // Without a knowledge folder nothing is looked for.
  b.WissenOrdner.clear();
  auto none = Pack(base.path(), b);
  ASSERT_TRUE(none);
  auto noneEntries = readZip(*none);
  ASSERT_TRUE(noneEntries);
  EXPECT_EQ(find(*noneEntries, "wissen-fehlt.txt"), nullptr);
  EXPECT_EQ(find(*noneEntries, "wissen.json"), nullptr);
}

// A FesterName puts the package straight into the program directory, and a second run overwrites
// it instead of failing or adding another one.
TEST(Pack, FixedNameInTheProgramDirectoryIsReplaced) {
  ScratchDir base;
  Bericht b{.Fassung = "1.0.3", .Grund = "beim Beenden gepackt", .Zeit = when, .FesterName = "diagnose.zip"};
  auto first = Pack(base.path(), b);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, base.path() / "diagnose.zip");
  EXPECT_TRUE(fs::is_directory(base.path() / "diagnose"));  // made in any case

  b.Grund = "zweites Mal";
  auto second = Pack(base.path(), b);
  ASSERT_TRUE(second);
  auto entries = readZip(*second);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_NE((*entries)[0].data.find("zweites Mal"), std::string::npos);
  // Neither run may leave a dated package or a leftover in the folder, although Pack creates it in
  // any case.
  EXPECT_TRUE(fs::is_empty(base.path() / "diagnose"));
}

// Leaving Zeit unset makes Pack ask the clock. The one hour added to it shows in the file name,
// the report and the entry stamp alike.
TEST(Pack, ZeroTimeMeansNow) {
  ScratchDir base;
  VirtualClock clock(when + 1h);
  auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g"}, clock);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "diagnose-20260314-103015.zip");
  auto entries = readZip(*path);
  ASSERT_TRUE(entries);
  EXPECT_NE((*entries)[0].data.find("Zeitpunkt: 2026-03-14 10:30:15\n"), std::string::npos);
  EXPECT_EQ((*entries)[0].dateTime, (std::array<int, 6>{2026, 3, 14, 10, 30, 14}));
}

// Each obstacle is of the wrong kind: first a file where the folder should be created, then a
// folder where the archive should be written. The start of the message tells the two steps apart.
TEST(Pack, FailuresNameTheirStep) {
  {
    ScratchDir base;
    writeText(base.path() / "diagnose", "a file where the folder belongs");
    auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g", .Zeit = when});
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().message().starts_with("Diagnoseordner anlegen: ")) << path.error().message();
  }
  {
    ScratchDir base;
    fs::create_directories(base.path() / "diagnose.zip");
    auto path = Pack(base.path(), {.Fassung = "1.0.3", .Grund = "g", .Zeit = when, .FesterName = "diagnose.zip"});
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().message().starts_with("Diagnosepaket anlegen: ")) << path.error().message();
  }
}

TEST(CleanUp, KeepsTheNewestPackages) {
  ScratchDir base;
  const fs::path dir = base.path() / "diagnose";
  fs::create_directories(dir);
  const auto t0 = fs::file_time_type::clock::now() - 1h;
  std::vector<std::string> all;
  for (int i = 1; i <= 11; i++) {
    const std::string name = format("diagnose-20260314-0930%02d.zip", i);
    writeText(dir / name, "zip");
    touch(dir / name, t0, i);
    all.push_back(name);
  }
  // Any extension counts; other names and folders do not.
  writeText(dir / "diagnose-notiz.txt", "txt");
  // Half a second after package 05 and before 06. That makes twelve candidates, and because its
  // name would sort last, it shows that the age decides and not the name.
  fs::last_write_time(dir / "diagnose-notiz.txt", t0 + 5500ms);
  writeText(dir / "anderes.zip", "zip");
  touch(dir / "anderes.zip", t0, 0);
  fs::create_directories(dir / "diagnose-ordner");  // made now: the newest of all
  writeText(base.path() / "diagnose.zip", "fest");
  // Older than all the others, yet it must survive, since the clean-up works inside the diagnose
  // folder and not beside it.
  touch(base.path() / "diagnose.zip", t0, -200);

  struct Case {
    int behalten;
    std::set<std::string> left;
  };
  // Oldest first: 01 02 03 04 05 notiz 06 ... 11.
  const Case cases[] = {
      {12, {all.begin(), all.end()}},
      {10, {all.begin() + 2, all.end()}},
      {3, {all[8], all[9], all[10]}},
      {0, {}},
  };
  // The cases share one folder, so the limits have to go down: 12 deletes nothing, 10 deletes 01
  // and 02, 3 leaves 09 to 11, and 0 deletes the rest. In another order files already deleted
  // would be expected.
  for (const Case& c : cases) {
    ASSERT_TRUE(CleanUp(base.path(), c.behalten));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("diagnose-2026")) left.insert(name);
    }
    EXPECT_EQ(left, c.left) << "behalten " << c.behalten;
    // Six packages, 06 to 11, are newer than the note, so it ranks seventh: kept at a limit of 10,
    // deleted at 3.
    EXPECT_EQ(fs::exists(dir / "diagnose-notiz.txt"), c.behalten >= 10) << "behalten " << c.behalten;
    EXPECT_TRUE(fs::exists(dir / "anderes.zip"));
    EXPECT_TRUE(fs::is_directory(dir / "diagnose-ordner"));
    EXPECT_TRUE(fs::exists(base.path() / "diagnose.zip"));
  }
}

// A folder that was never made means there is nothing to delete and counts as success. A plain
// file in its place cannot be listed and is reported.
TEST(CleanUp, MissingFolderIsNoError) {
  ScratchDir base;
  EXPECT_TRUE(CleanUp(base.path(), 10));
  writeText(base.path() / "diagnose", "not a folder");
  EXPECT_FALSE(CleanUp(base.path(), 10));
}

}  // namespace
}  // namespace tessaro::diagnose
