/*
 * Checks how log lines are stamped and written, where report lines end up, how run state holds up
 * when two threads share it, and how diagnosis archives are named, replaced and pruned. The time
 * zone is set before the tests run and most clocks are virtual, so stamps and archive names can be
 * compared as fixed text. The report fixture points the process-wide log and the report output at
 * files of the test and must undo both afterwards; the packing fixture adds a lock name, positions
 * and a knowledge file that a packed archive draws on.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/internal.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "printed.hpp"
#include "scratch_dir.hpp"
#include "time_zone.hpp"

namespace tessaro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    useUtc();
  }
};

// Registering at static initialisation gets the environment in before main runs the tests.
// googletest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Sends the process log and reportLine's output to files of the test, and back afterwards;
// each test has a session of its own.
struct ReportTest : ::testing::Test {
  ScratchDir dir;
  std::FILE* out = std::tmpfile();
  std::shared_ptr<Session> session = std::make_shared<Session>();

  void SetUp() override {
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(processLog().open(dir.path() / "tessaro.log"));
    setReportOutput(out);
  }
  void TearDown() override {
    // The output is taken back before the file is closed, or a later report line would go to a
    // closed stream.
    setReportOutput(nullptr);
    processLog().close();
    std::fclose(out);
  }
  // Read while the log is still open, so it depends on lines reaching the file as they are
  // printed, not at close.
  std::string logText() { return readText(dir.path() / "tessaro.log"); }
};

const std::string prefixPattern = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )";

TEST(LogPrefix, LocalDateAndTimeWithMicroseconds) {
  const Time start = VirtualClock::defaultStart();
  struct Case {
    Time t;
    const char* prefix;
  };
  // The stamps follow from a start at 09:30:00 on 14 March. The third case cuts the 999 ns off:
  // rounding them up would give midnight of the next day. The last one goes back 9 h 30 min to
  // midnight and then 13 days, to 1 March, which checks the leading zeros.
  const Case cases[] = {
      {start + 15s + 123456us, "2026/03/14 09:30:15.123456 "},
      {start, "2026/03/14 09:30:00.000000 "},
      {start + 14h + 29min + 59s + 999999us + 999ns, "2026/03/14 23:59:59.999999 "},
      {start - 9h - 30min - 13 * 24h, "2026/03/01 00:00:00.000000 "},
  };
  for (const Case& c : cases) EXPECT_EQ(logPrefix(c.t), c.prefix);
}

TEST(LogWriter, AppendsLinesWithThePrefix) {
  ScratchDir dir;
  const fs::path path = dir.path() / "tessaro.log";
  {
    std::ofstream(path, std::ios::binary) << "alte Zeile\n";
  }
  VirtualClock clock(VirtualClock::defaultStart() + 15s + 123456us);
  LogWriter log(clock);
  ASSERT_TRUE(log.open(path));
  log.print("Beobachtung gestartet");
  clock.advance(1s);
  log.print("schon mit Zeilenende\n");
  log.print("");
  // The literal is split because e is a hex digit and would otherwise be read as part of the
  // escape. The byte FF is not valid UTF-8 and comes out as the four characters \xff.
  log.print("Wissen kaputt.json: \"Tit\xFF" "el\"");  // bytes from a broken file
  log.close();
  EXPECT_EQ(readText(path),
            "alte Zeile\n"
            "2026/03/14 09:30:15.123456 Beobachtung gestartet\n"
            "2026/03/14 09:30:16.123456 schon mit Zeilenende\n"
            "2026/03/14 09:30:16.123456 \n"
            "2026/03/14 09:30:16.123456 Wissen kaputt.json: \"Tit\\xffel\"\n");
#ifndef _WIN32
  // A new file is created rw-r--r--, as far as the process's umask lets it.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value is put back at once. The expected mode
  // follows from it: with 022 a new file gets 0644, with 077 it gets 0600.
  umask(mask);
  const fs::path fresh = dir.path() / "neu.log";
  LogWriter other(clock);
  ASSERT_TRUE(other.open(fresh));
  other.close();
  EXPECT_EQ(static_cast<unsigned>(fs::status(fresh).permissions() & fs::perms::all), 0644u & ~static_cast<unsigned>(mask));
#endif
}

TEST(LogWriter, OpenFailureNamesTheFile) {
  ScratchDir dir;
  LogWriter log;
  auto st = log.open(dir.path() / "fehlt" / "tessaro.log");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("tessaro.log"), std::string::npos) << st.error().message();
}

// The text before the bar is a key and is dropped from console and log. A line without a key
// passes unchanged, and an empty text after the key still gives an empty line.
TEST_F(ReportTest, WithoutServerConsoleAndLogOnly) {
  reportLine(*session, "m_fassung|Fassung %s", version);
  reportLine(*session, "Suchbereich: %v", Rect{{0, 0}, {1920, 1080}});
  reportLine(*session, "m_leer|");
  EXPECT_EQ(readAll(out), "Fassung 1.0.3\nSuchbereich: (0,0)-(1920,1080)\n\n");
  const std::string log = logText();
  EXPECT_TRUE(std::regex_match(log, std::regex(prefixPattern + "Fassung 1\\.0\\.3\n" + prefixPattern +
                                                   "Suchbereich: \\(0,0\\)-\\(1920,1080\\)\n" + prefixPattern + "\n")))
      << log;
}

TEST_F(ReportTest, WithServerTheKeyedLineGoesToTheEventLog) {
  auto server = uiserver::Server::New(dir.path(), nullptr);
  ASSERT_TRUE(server) << server.error().message();
  session->run.setUiServer(*server);
  reportLine(*session, "m_fassung|Fassung %s", version);
  reportLine(*session, "Abgebrochen: %v", Error("kaputt"));
  EXPECT_EQ(readAll(out), "Fassung 1.0.3\nAbgebrochen: kaputt\n");
  // Subscribing after the lines were reported still yields both, because the server keeps them as
  // history.
  auto sub = (*server)->subscribe();
  ASSERT_EQ(sub.history().size(), 2u);
  EXPECT_EQ(sub.history()[0].Kind, "log");
  EXPECT_EQ(sub.history()[0].Text, R"({"key":"m_fassung","args":["1.0.3"],"text":"Fassung 1.0.3"})");
  EXPECT_EQ(sub.history()[1].Text, R"({"text":"Abgebrochen: kaputt"})");
  const std::string log = logText();
  EXPECT_NE(log.find(" Fassung 1.0.3\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("m_fassung"), std::string::npos) << log;
}

TEST(RunState, SharedValues) {
  EXPECT_EQ(version, "1.0.3");
  RunState run;
  run.setFocusRegion(Rect{{10, 20}, {30, 40}});
  run.setBekanntePositionen({2, 0, 4, 1});
  run.setLastLockName("lock-5x9");
  EXPECT_EQ(run.focusRegion(), (Rect{{10, 20}, {30, 40}}));
  EXPECT_EQ(run.bekanntePositionen(), (std::vector<int>{2, 0, 4, 1}));
  // Clears the known positions along with the region, but leaves the last lock name.
  run.clearFocus();
  EXPECT_TRUE(run.focusRegion().Empty());
  EXPECT_TRUE(run.bekanntePositionen().empty());
  EXPECT_EQ(run.lastLockName(), "lock-5x9");
  EXPECT_FALSE(run.abgebrochen.load());
  EXPECT_EQ(run.activeDisplay.load(), 0);
  EXPECT_EQ(run.uiServer(), nullptr);
}

TEST(RunState, ReadWhileARunWrites) {
  RunState run;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; i++) {
      // Entries of one write are all equal: i = 10 writes two tens. A reader that caught half a
      // write would see unequal entries.
      run.setBekanntePositionen(std::vector<int>(static_cast<std::size_t>(i % 9 + 1), i));
      run.setLastLockName(format("lock-%dx%d", i, i));
    }
  });
  for (int i = 0; i < 2000; i++) {
    const auto positions = run.bekanntePositionen();
    // A copy is whole: all its entries come from one write.
    for (int p : positions) ASSERT_EQ(p, positions.front());
    const std::string name = run.lastLockName();
    ASSERT_TRUE(name.empty() || name.starts_with("lock-")) << name;
  }
  stop = true;
  writer.join();
}

struct PackerTest : ReportTest {
  VirtualClock clock{VirtualClock::defaultStart() + 15s};
  void SetUp() override {
    ReportTest::SetUp();
    session->run.setLastLockName("lock-5x9");
    session->run.setBekanntePositionen({2, 0, 4, 1});
    fs::create_directories(dir.path() / "knowledge");
    // The name matches the last lock name set above; that is how the packer finds the file it
    // stores as wissen.json.
    std::ofstream(dir.path() / "knowledge" / "lock-5x9.json", std::ios::binary) << "{}\n";
  }
};

TEST_F(PackerTest, DiagnoseFromTheRunState) {
  diagnosePacker packer(session, dir.path(), clock);
  auto path = packer.Diagnose("von Hand angefordert");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir.path() / "diagnose" / "diagnose-20260314-093015.zip");
  const std::string bytes = readText(*path);
  // The report entry is deflated; its name and the knowledge entry's name stand in the clear.
  EXPECT_NE(bytes.find("bericht.txt"), std::string::npos);
  EXPECT_NE(bytes.find("wissen.json"), std::string::npos);
  EXPECT_NE(bytes.find("log.txt"), std::string::npos);  // the log was open while packing
}

TEST_F(PackerTest, EleventhPackageRemovesTheOldest) {
  diagnosePacker packer(session, dir.path(), clock);
  std::vector<fs::path> made;
  const auto t0 = fs::file_time_type::clock::now() - 1h;
  for (int i = 0; i < 11; i++) {
    auto path = packer.Diagnose(format("Lauf %d", i));
    ASSERT_TRUE(path) << path.error().message();
    made.push_back(*path);
    // Files made within moments of one another could share a write time, so the first ten get
    // times a second apart, starting an hour back; run 0 is then plainly the oldest.
    if (i < 10) fs::last_write_time(*path, t0 + std::chrono::seconds(i));  // older than the eleventh
    // The archive name carries seconds, so without this step the runs would share one name.
    clock.advance(1s);
  }
  EXPECT_FALSE(fs::exists(made[0]));
  for (int i = 1; i < 11; i++) EXPECT_TRUE(fs::exists(made[static_cast<std::size_t>(i)])) << i;
}

TEST_F(PackerTest, FixedArchiveIsReplacedAndPrunesNothing) {
  const fs::path folder = dir.path() / "diagnose";
  fs::create_directories(folder);
  for (int i = 0; i < 12; i++) std::ofstream(folder / format("diagnose-alt-%d.zip", i)) << "x";
  diagnosePacker packer(session, dir.path(), clock);
  auto first = packer.DiagnoseFest("beim Beenden gepackt");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, dir.path() / "diagnose.zip");
  const auto size = fs::file_size(*first);
  // Without a lock name there is no knowledge file to pack, so the second archive must be smaller.
  // That also shows the first was replaced, not added to.
  session->run.setLastLockName("");
  auto second = packer.DiagnoseFest("beim Beenden gepackt");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_LT(fs::file_size(*second), size);  // no knowledge entry this time
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 12);
}

TEST_F(PackerTest, PackDiagnosisReportsThePath) {
  packDiagnosis(*session, dir.path(), "das Schloss ging nicht auf", clock);
  const fs::path archive = dir.path() / "diagnose" / "diagnose-20260314-093015.zip";
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(readAll(out), "Fehlerbericht liegt hier: " + pathText(archive) + "\n");
}

TEST_F(PackerTest, PackDiagnosisFailureIsSaidOnceWithItsFolder) {
  // A plain file of that name makes creating the folder fail, also when the tests run with full
  // rights.
  std::ofstream(dir.path() / "diagnose") << "a file where the folder belongs";
  packDiagnosis(*session, dir.path(), "das Schloss ging nicht auf", clock);
  packDiagnosis(*session, dir.path(), "das Schloss ging nicht auf", clock);
  const std::string said = readAll(out);
  EXPECT_EQ(said.rfind("Fehlerberichte lassen sich nicht in " + pathText(dir.path() / "diagnose") + " sichern: ", 0), 0u)
      << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line for both: " << said;
  const std::string log = logText();
  EXPECT_TRUE(std::regex_search(log, std::regex(prefixPattern + "Fehlerbericht ging schief: Diagnoseordner anlegen: ")))
      << log;
}

}  // namespace
}  // namespace tessaro::app
