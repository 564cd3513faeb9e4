// Start-up and the command line, the watcher, and the loop's helpers in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "console/console.hpp"
#include "core/files.hpp"
#include "core/utf16.hpp"
#include "eventually.hpp"
#include "hotkey/hotkey.hpp"
#include "uiserver/uiserver.hpp"
#include "knowledge/knowledge.hpp"
#include "printed.hpp"
#include "scratch_dir.hpp"
#include "simdesk.hpp"

namespace tessaro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaro::testing::eventually;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Counts matches that don't overlap: the search goes on after the end of the last hit, so "aaaa"
// holds "aa" twice. `part` must not be empty, or the search would stay on the same spot for ever.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Each row is parsed by itself with "D/tessaro.json" as the default configuration path. A row
// either ends the program with a status and a message, or yields values that its own function
// judges.
TEST(CommandLine, ParsesLikeTheUsualFlagRules) {
  struct Case {
    std::vector<std::string> args;
    // Empty when the program goes on. 0 goes with the help text, 2 with a mistake on the command
    // line.
    std::optional<int> exit;
    std::string message;  // the first line of the message, for an exit
    // Null in the rows that end the program; the loop must leave those before it calls this.
    std::function<bool(const CommandLine&)> values;
    // How many different options were set: a separate value isn't counted ("-damage-budget 3"
    // gives 1), a repeated option counts once ("-watch -watch" gives 1), and what follows the end
    // of the options doesn't count ("-once rest -watch" gives 1).
    int given = 0;
  };
  const Case cases[] = {
      {{}, {}, "", [](const CommandLine& c) { return !c.watch && c.damageBudget == 1 && c.config == "D/tessaro.json"; }},
      {{"-watch"}, {}, "", [](const CommandLine& c) { return c.watch; }, 1},
      {{"--watch"}, {}, "", [](const CommandLine& c) { return c.watch; }, 1},
      {{"-watch=false"}, {}, "", [](const CommandLine& c) { return !c.watch; }, 1},
      {{"-read-only", "-once", "-scancodes", "-self-test", "-key-test", "-no-ui"},
       {},
       "",
       [](const CommandLine& c) { return c.readOnly && c.once && c.scancodes && c.selfTest && c.keyTest && c.noUi; },
       6},
      {{"-damage-budget", "3"}, {}, "", [](const CommandLine& c) { return c.damageBudget == 3; }, 1},
      {{"-damage-budget=-2"}, {}, "", [](const CommandLine& c) { return c.damageBudget == -2; }, 1},
      {{"--damage-budget", "-5"}, {}, "", [](const CommandLine& c) { return c.damageBudget == -5; }, 1},
      {{"--lock", "Truhe-Ä"}, {}, "", [](const CommandLine& c) { return c.lock == "Truhe-Ä"; }, 1},
      {{"-lock=a=b", "-config", "C:\\x y\\t.json"},
       {},
       "",
       [](const CommandLine& c) { return c.lock == "a=b" && c.config == "C:\\x y\\t.json"; },
       2},
      // A boolean takes no separate value: "true" ends the options.
      {{"-watch", "false", "-once"}, {}, "", [](const CommandLine& c) { return c.watch && !c.once; }, 1},
      {{"-once", "rest", "-watch"}, {}, "", [](const CommandLine& c) { return c.once && !c.watch; }, 1},
      {{"--", "-watch"}, {}, "", [](const CommandLine& c) { return !c.watch; }, 0},
      {{"-", "-watch"}, {}, "", [](const CommandLine& c) { return !c.watch; }, 0},
      {{"-watch", "-watch"}, {}, "", [](const CommandLine& c) { return c.watch; }, 1},
      {{"-h"}, 0, "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.", nullptr},
      {{"-watch", "--help"}, 0, "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.", nullptr},
      {{"/?"}, 0, "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.", nullptr},
      {{"-watch", "-?"}, 0, "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.", nullptr},
      {{"-bogus"}, 2, "unbekannte Option: -bogus", nullptr},
      {{"-damage-budget", "x"}, 2, "ungültiger Wert \"x\" für -damage-budget: ganze Zahl erwartet", nullptr},
      {{"-damage-budget=99999999999"}, 2, "ungültiger Wert \"99999999999\" für -damage-budget: ganze Zahl erwartet",
       nullptr},
      {{"-damage-budget"}, 2, "die Option -damage-budget braucht einen Wert", nullptr},
      {{"-once=ja"}, 2, "ungültiger Wert \"ja\" für -once: true oder false erwartet", nullptr},
      {{"---x"}, 2, "falsch geschriebene Option: ---x", nullptr},
      {{"-=x"}, 2, "falsch geschriebene Option: -=x", nullptr},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Parsed p = parseCommandLine(c.args, "D/tessaro.json");
    EXPECT_EQ(p.exitStatus, c.exit);
    // A row with a status has no `values` function, and calling an empty std::function throws, so
    // this branch has to finish with `continue`.
    if (c.exit) {
      // Without a line break find gives npos, and substr then takes the whole message.
      EXPECT_EQ(p.message.substr(0, p.message.find('\n')), c.message);
      EXPECT_TRUE(has(p.message, "  -damage-budget Zahl\n")) << "the table follows";
      continue;
    }
    EXPECT_TRUE(c.values(p.values));
    EXPECT_EQ(p.values.given, c.given);
  }
}

// A program folder, a desktop and a clock for Main, its output and error in one file.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmpfile gives null when no temporary file can be made; a fatal failure here keeps the test
    // body from running.
    ASSERT_NE(out_, nullptr);
    desktop_.grabCost = 16ms;  // virtual time moves on while a grab waits for a still picture
    setReportOutput(out_);
    setErrorOutput(out_);
  }
  // Both outputs are detached before the file is closed, so that nothing printed later goes to a
  // closed stream. The log is closed here too, before the fixture's members, the scratch folder
  // among them, are destroyed.
  void TearDown() override {
    setReportOutput(nullptr);
    setErrorOutput(nullptr);
    processLog().close();
    std::fclose(out_);
  }
  // Runs the program on the test's own thread and gives its exit status. The machine is built anew
  // for each call, from `base` and `life` as they stand at that moment, so a test changes or
  // cancels them beforehand. A null desktop or clock stands for the fixture's own; a test that
  // brings a desktop with its own clock has to pass both.
  int run(std::vector<std::string> args, platform::Desktop* desktop = nullptr, Clock* clock = nullptr) {
    Machine m{.desktop = desktop ? *desktop : desktop_,
              .clock = clock ? *clock : clock_,
              .baseDir = base,
              .captureWindow = {},
              .waitForEnter = [this] { ++enters; },
              .life = life};
    return Main(args, m);
  }
  // Gives what has been printed since the test began, not just by the last run. After several runs
  // a test therefore compares counts, or looks for text that an earlier run can't have left.
  std::string output() { return readAll(out_); }

  ScratchDir dir;
  // The order of these members matters: the folder is made before its path is taken, and the clock
  // before the desktop and the context that use it.
  fs::path base = dir.path();
  VirtualClock clock_;
  platform::FakeDesktop desktop_{&clock_};
  // Cancelling this before a run lets the modes that would go on for ever end at once; a test can
  // also cancel it from a desktop hook while the run is under way.
  Context life = Context::background(clock_).withCancel();
  // How often a run asked to wait for Enter. The wait itself returns at once, so no test hangs on
  // it.
  int enters = 0;

 private:
  std::FILE* out_ = std::tmpfile();
};

// A port of the loopback interface nobody holds, so that the test never meets a real instance.
std::uint16_t freePort() {
  // Tries 49800 to 49899 and gives 0 if all are held, which the caller must check. The port is
  // looked at, not reserved.
  for (std::uint16_t p = 49800; p < 49900; ++p)
    if (uiserver::PortFree(p)) return p;
  return 0;
}

// The version that answers on the port. It only connects: a probe that binds the port, as a
// starting instance's check does, could take it from under an instance about to listen.
std::string answeringVersion(std::uint16_t port) {
  // No answer within a second and any status but 200 both give an empty string, so a caller can
  // poll this while an instance is still starting or changing over.
  auto reply = uiserver::Fetch(port, {.method = "GET", .target = "/api/version"}, 1s);
  return reply && reply->status == 200 ? reply->body : "";
}

// Three instances share one port, folder and desktop. The first and third run on threads of their
// own, as they stay until told to quit; the second runs on the test's thread because it returns by
// itself.
TEST_F(StartupTest, WithoutOptionsTheInterfaceRunsOnceAndANewVersionTakesOver) {
  platform::FakeDesktop desktop;  // real time: the interface waits for people
  const std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  const std::string address = format("http://127.0.0.1:%d", static_cast<int>(port));
  // Guards `opened`: the runs on other threads add to it while the test reads it.
  std::mutex mutex;
  std::vector<std::string> opened;
  // Makes a machine for one instance. They differ in life and version alone; `exit` keeps its own
  // copy of the life, so one instance's end doesn't cancel another's.
  auto machine = [&](const Context& life, std::string_view version) {
    return Machine{.desktop = desktop,
                   .clock = realClock(),
                   .baseDir = base,
                   .captureWindow = {},
                   .waitForEnter = [this] { ++enters; },
                   .life = life,
                   .port = port,
                   .openWindow =
                       [&](std::string_view at) {
                         std::lock_guard lock(mutex);
                         opened.emplace_back(at);
                         return Status{};
                       },
                   // The end of the process, as far as a test can have it: its mode returns.
                   .exit = [life](int) { life.cancel(); },
                   .version = version};
  };
  // Hands out a copy made under the lock, so that the caller can look at it without holding the
  // mutex.
  auto openedNow = [&] {
    std::lock_guard lock(mutex);
    return opened;
  };

  const Context firstLife = Context::background().withCancel();
  Machine first = machine(firstLife, "1.0.3");
  int firstStatus = -1;
  std::thread firstRun([&] { firstStatus = Main({}, first); });
  // The port has to answer before the session's server is used below; the window is awaited
  // separately, as it may open a moment later.
  ASSERT_TRUE(eventually(10s, [&] { return answeringVersion(port) == "1.0.3"; }));
  ASSERT_TRUE(eventually(10s, [&] { return openedNow().size() == 1; }));
  EXPECT_EQ(openedNow()[0], address);
  EXPECT_EQ(first.session->run.uiServer()->Version, "1.0.3");

  // Another Tessaro already presses keys (a console watch from another folder): this one's watch
  // starts nothing and says why; once the other has ended, it watches.
  {
    // Holds the claim on the keys until the end of this block. The check after the block shows
    // that it was given back.
    const auto other = desktop.claimKeys();
    ASSERT_TRUE(other);
    // The request itself succeeds with 204 even though the watch can't run: the refusal shows up
    // in the log and in the runner ending again.
    auto started = uiserver::Fetch(port, {.method = "POST", .target = "/api/control",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"action":"start"})"},
                                   2s);
    ASSERT_TRUE(started && started->status == 204);
    EXPECT_TRUE(eventually(10s, [&] { return has(readText(base / "tessaro.log"), "Ein anderes Tessaro drückt schon Tasten"); }));
    EXPECT_TRUE(eventually(10s, [&] { return !first.session->run.uiServer()->runnerRunning(); }));
    // The refused watch must not release a claim that belongs to someone else.
    EXPECT_TRUE(desktop.keysClaimed());
  }
  EXPECT_FALSE(desktop.keysClaimed());

  // The same version again: it only brings up the window of the running one.
  Machine second = machine(Context::background().withCancel(), "1.0.3");
  // Returns while the first instance is still running. The same address is opened a second time,
  // which makes two equal entries.
  EXPECT_EQ(Main({}, second), 0);
  EXPECT_EQ(openedNow(), (std::vector<std::string>{address, address}));
  EXPECT_TRUE(has(readText(base / "tessaro.log"), "Fassung 1.0.3 läuft bereits, Fenster wird geholt"));

  // Another version: the running one is asked to quit, and the new one takes the port.
  const Context thirdLife = Context::background().withCancel();
  Machine third = machine(thirdLife, "2.0.0");
  int thirdStatus = -1;
  std::thread thirdRun([&] { thirdStatus = Main({}, third); });
  // Nothing in the test cancels the first life. This join returns because the third instance asks
  // the first to quit, whose `exit` then cancels it.
  firstRun.join();
  EXPECT_EQ(firstStatus, 0);
  ASSERT_TRUE(eventually(10s, [&] { return answeringVersion(port) == "2.0.0"; }));
  // No newer version comes after the third, so the test ends it itself and then checks that the
  // port was given up.
  thirdLife.cancel();
  thirdRun.join();
  EXPECT_EQ(thirdStatus, 0);
  EXPECT_TRUE(uiserver::PortFree(port));
  EXPECT_EQ(enters, 0);

  // Read after both threads have been joined, so the text of all three runs is complete.
  const std::string text = output();
  EXPECT_TRUE(has(text, "Tessaro, Fassung 1.0.3\nOhne Schalter gestartet: Beobachtung, ohne Grenze für Fehlversuche.\n"));
  EXPECT_TRUE(has(text, "Oberfläche läuft auf " + address + "\n")) << text;
  EXPECT_TRUE(has(text, "Bereit. Die Beobachtung startest du selbst.\n"));
  EXPECT_TRUE(has(text, "Neustart per [# F8]\n"));
  EXPECT_TRUE(has(text, "Tessaro, Fassung 2.0.0\n"));
}

TEST_F(StartupTest, ASecondTessaroPressesNothing) {
  const auto other = desktop_.claimKeys();  // the first one, started from another folder
  ASSERT_TRUE(other);
  int refused = 0;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-watch"}, {"-self-test"}, {"-once"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(run(args), 1);
    const std::string text = output();  // everything printed so far
    // The output piles up over the runs, so the message must be there once after the first, twice
    // after the second and three times after the third. A mode that didn't refuse would leave the
    // count behind.
    EXPECT_EQ(count(text, "Ein anderes Tessaro drückt schon Tasten an diesem Rechner"), ++refused) << text;
    EXPECT_FALSE(has(text, "Beobachtung läuft")) << text;
  }
  EXPECT_TRUE(desktop_.inputs.empty());
  // Without this the permitted watch below would go on and never return. The refused runs above
  // had to end by themselves, with the life still uncancelled.
  life.cancel();
  EXPECT_EQ(run({"-watch", "-read-only"}), 0) << "a dry run presses nothing: it may watch beside the other";
  EXPECT_TRUE(desktop_.keysClaimed()) << "the other keeps its claim";
}

// With the life cancelled beforehand this mode ends with 1, where a cancelled watch ends with 0;
// the status alone thus tells the two modes apart.
TEST_F(StartupTest, OnlyNoUiIsTheTriggerKeyModeNotWatching) {
  life.cancel();
  EXPECT_EQ(run({"-no-ui"}), 1);  // the trigger key's wait ends with the test's context
  const std::string text = output();
  EXPECT_TRUE(has(text, "Auslösetasten: [# F8] drücken, dann läuft es durch. Ctrl+C beendet.\n")) << text;
  EXPECT_FALSE(has(text, "Beobachtung läuft"));
  EXPECT_FALSE(has(text, "Ohne Schalter gestartet"));
  EXPECT_EQ(enters, 0);
}

TEST_F(StartupTest, KeyTestWithOnceSaysItNeedsTheHotkey) {
  // Status 0 although no test took place: the combination is explained, not treated as a mistake
  // on the command line.
  EXPECT_EQ(run({"-key-test", "-once"}), 0);
  EXPECT_TRUE(has(output(), "Der Tastentest braucht den Hotkey; -once passt nicht dazu.\n"));
}

TEST_F(StartupTest, KeyTestReportsEachPress) {
  // "#" is held twice, then the test ends the program's life.
  desktop_.keyDown = [&](int vk) {
    const Duration t = clock_.elapsed();
    // The run holds the test's only thread, so the end has to come from inside this hook, which is
    // called while the key is polled.
    if (t > 5s) life.cancel();
    // The virtual clock starts at 09:30:00, so the holds beginning after 1 s and 3 s are the
    // presses reported at 09:30:01 and 09:30:03.
    const bool held = (t > 1s && t < 1200ms) || (t > 3s && t < 3300ms);
    return vk == static_cast<int>(hotkey::vkHash) && held;
  };
  EXPECT_EQ(run({"-key-test"}), 0);
  const std::string text = output();
  EXPECT_TRUE(has(text, "Tastentest läuft. Jeder erkannte Druck wird gemeldet.\n")) << text;
  EXPECT_TRUE(has(text, "1. Druck erkannt um 09:30:01\n")) << text;
  EXPECT_TRUE(has(text, "2. Druck erkannt um 09:30:03\n")) << text;
  // Each hold lasts 200 ms or more and may be polled several times, yet it counts as one press.
  EXPECT_FALSE(has(text, "3. Druck"));
  EXPECT_TRUE(has(readText(base / "tessaro.log"), "Tastentest: 2. Druck erkannt"));
}

TEST_F(StartupTest, OldNamesAreTakenOverUnlessTheNewOnesExist) {
  writeText(base / "quendel.log", "alte Zeile\n");
  writeText(base / "config" / "quendel.json", "{\"plates\": 1}");
  // The same options end with 0 under the default configuration. The invalid "plates" of the old
  // file is what gives 1, which proves that it was renamed before the configuration was read.
  EXPECT_EQ(run({"-key-test", "-once"}), 1) << "the taken-over configuration is the one read";
  EXPECT_FALSE(fs::exists(base / "quendel.log"));
  EXPECT_TRUE(fs::exists(base / "config" / "tessaro.json"));
  EXPECT_TRUE(fs::exists(base / "tessaro.log"));

  // With both names present neither file may be touched: a rename would lose the newer log.
  ScratchDir both;
  writeText(both.path() / "quendel.log", "alt\n");
  writeText(both.path() / "tessaro.log", "neu\n");
  takeOverOldNames(both.path());
  EXPECT_EQ(readText(both.path() / "quendel.log"), "alt\n");
  EXPECT_EQ(readText(both.path() / "tessaro.log"), "neu\n");

  ScratchDir logOnly;
  writeText(logOnly.path() / "quendel.log", "alte Zeile\n");
  // The next run works in this folder, which has an old log but no configuration, so the defaults
  // apply and the run gets past its start.
  base = logOnly.path();
  EXPECT_EQ(run({"-once", "-read-only"}), 0);
  const std::string log = readText(base / "tessaro.log");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // old line is still the first one.
  EXPECT_EQ(log.rfind("alte Zeile\n", 0), 0u) << "appended to the old file: " << log;
  EXPECT_TRUE(has(log, " Abgebrochen: Schloss nach 5 Versuchen nicht lesbar: ")) << log;
}

TEST_F(StartupTest, BadConfigurationEndsWithStatusOne) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string message;
    // Expected waits for Enter: one for a start without options, none when an option was given.
    int enters;
  };
  const Case cases[] = {
      {"{\"plates\": 1}", {}, "plates muss 0 sein oder mindestens 2", 1},
      {"{\"plates\": 1}", {"-watch"}, "plates muss 0 sein oder mindestens 2", 0},
      {"{\"plates\": ", {"-watch"}, "tessaro.json: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Reset for each row, because the counter belongs to the fixture and would otherwise carry
    // over.
    enters = 0;
    writeText(base / "config" / "tessaro.json", c.file);
    EXPECT_EQ(run(c.args), 1);
    const std::string text = output();
    EXPECT_TRUE(has(text, c.message)) << text;
    EXPECT_FALSE(has(text, "Tessaro, Fassung")) << "nothing runs";
    EXPECT_EQ(enters, c.enters);
    // A double click has no console to read: the reason comes in a message box, and in the log.
    const bool doubleClick = c.args.empty();
    // Fatal on purpose: the box is read by index just below, which needs it to exist.
    ASSERT_EQ(desktop_.boxes.size(), doubleClick ? 1u : 0u);
    if (doubleClick) {
      EXPECT_TRUE(has(utf8FromUtf16(desktop_.boxes[0].text), c.message)) << utf8FromUtf16(desktop_.boxes[0].text);
      EXPECT_EQ(desktop_.boxes[0].style, console::iconError);
      desktop_.boxes.clear();
    }
    EXPECT_TRUE(has(readText(base / "tessaro.log"), "Start fehlgeschlagen: ")) << "where the log can be opened";
  }
  // Lets the watch return at once, so the status tells the cases apart: 0 for a start with the
  // defaults, 1 had the missing file been an error.
  life.cancel();
  EXPECT_EQ(run({"-watch", "-config", pathText(base / "fehlt.json")}), 0) << "a missing file means the defaults";
}

TEST_F(StartupTest, BrokenInterfaceSettingsAreSaidOnceAndKept) {
  // The bare x makes this invalid JSON, while the title before it is well formed. The file must
  // keep even that part, so it is compared as a whole at the end.
  const std::string broken = "{\"game_window_title\": \"Gothic 3\",\n \"scan_seconds\": x}\n";
  writeText(base / "config" / "ui.json", broken);
  life.cancel();
  EXPECT_EQ(run({"-watch"}), 0);
  const std::string text = output();
  // The path with its colon marks the start of the message. The settings may be read more than
  // once in a run, but the complaint must come once.
  EXPECT_EQ(count(text, pathText(base / "config" / "ui.json") + ": "), 1) << text;
  EXPECT_TRUE(has(text, "gelten die Vorgaben")) << text;
  EXPECT_TRUE(has(readText(base / "tessaro.log"), "bis sie berichtigt ist, gelten die Vorgaben"));
  EXPECT_EQ(readText(base / "config" / "ui.json"), broken) << "never written over";
}

TEST_F(StartupTest, WhatTheSettingsFilesHoldButLookUnmeantIsSaid) {
  // One misspelt key and one number without a unit: neither stops the start, both have to be
  // pointed out.
  const std::string technical = "{\"key_dalay\": \"500ms\", \"switch_delay\": 300}\n";
  writeText(base / "config" / "tessaro.json", technical);
  writeText(base / "config" / "ui.json", "{\"game_window_titel\": \"Gothic 3\"}\n");
  life.cancel();
  EXPECT_EQ(run({"-watch"}), 0);
  const std::string text = output(), log = readText(base / "tessaro.log");
  for (const std::string note : {"key_dalay – gemeint ist wohl key_delay?", "switch_delay: 300 ohne Einheit",
                                 "game_window_titel – gemeint ist wohl game_window_title?"}) {
    // Exactly once in each place: a note that is repeated, or missing from either the output or
    // the log, fails.
    EXPECT_EQ(count(text, note), 1) << text;
    EXPECT_EQ(count(log, note), 1) << log;
  }
  EXPECT_EQ(readText(base / "config" / "tessaro.json"), technical);
}

TEST_F(StartupTest, UnwritableProgramFolderEndsWithStatusOne) {
  // This folder is never created, so the log can't be opened. The reason must then reach the
  // printed output, the one place left for it.
  base = dir.path() / "gibt es nicht";
  EXPECT_EQ(run({"-watch"}), 1);
  const std::string text = output();
  EXPECT_TRUE(has(text, "Logdatei ")) << text;
  EXPECT_TRUE(has(text, "lässt sich nicht anlegen")) << text;
}

TEST_F(StartupTest, HelpAndMistakesEndBeforeAnythingStarts) {
  EXPECT_EQ(run({"-h"}), 0);
  EXPECT_TRUE(has(output(), "  -no-ui\n"));
  // A windowed program has no console of its own: the table goes to the one attached for it.
  EXPECT_EQ(desktop_.consoleCalls, (std::vector<std::string>{"AttachConsole", "AllocConsole", "CONOUT$ stdout",
                                                             "CONOUT$ stderr", "CONIN$ stdin"}));
  EXPECT_EQ(run({"/?"}), 0);
  const std::string twice = output();
  // The first and last match differ only if the table is there at least twice, once for "-h" and
  // once for "/?".
  EXPECT_NE(twice.find("  -no-ui\n"), twice.rfind("  -no-ui\n")) << "the table a second time";
  EXPECT_EQ(run({"-watch", "-nope"}), 2);
  EXPECT_TRUE(has(output(), "unbekannte Option: -nope\n"));
  // None of the three runs may have opened the log: the command line is judged before the program
  // folder is touched.
  EXPECT_FALSE(fs::exists(base / "tessaro.log"));
}

TEST_F(StartupTest, OnceReadOnlyReadsAndWaitsForTheChestToClose) {
  standin::Settings lock;
  lock.seed = 4;
  SimDesk desk(lock);
  desk.openChest();
  // `inner` keeps a copy of the former screen function; calling `desk.desktop.screen` from here
  // would call this lambda again without end. After 30 s of virtual time each grab finds the chest
  // closed.
  desk.desktop.screen = [&, inner = desk.desktop.screen](const Rect& r) {
    if (desk.clock.elapsed() > 30s) desk.closeChest();
    return inner(r);
  };
  // Bait: a knowledge file that a dry run must leave in place.
  writeText(base / "knowledge" / "lock-5x7.json", "{}");
  // Follows the desk's clock, not the fixture's, and is never cancelled, so the run has to end
  // through the chest closing.
  const Context forever = Context::background(desk.clock);
  life = forever;
  EXPECT_EQ(run({"-once", "-read-only"}, &desk.desktop, &desk.clock), 0);
  const std::string text = output();
  EXPECT_TRUE(has(text, "Nur-Lesen: es werden keine Tasten gesendet.\n")) << text;
  EXPECT_TRUE(has(text, "Platte 1: Position ")) << text;
  EXPECT_TRUE(has(text, "Warte, bis die Truhe zu ist, dann wird das Gemessene gelöscht.")) << text;
  // A dry run names no lock and measures nothing: there is nothing to forget.
  EXPECT_FALSE(has(text, "Truhe verlassen")) << text;
  EXPECT_FALSE(has(readText(base / "tessaro.log"), "löschen")) << readText(base / "tessaro.log");
  EXPECT_EQ(desk.keys(), 0);
  EXPECT_TRUE(fs::exists(base / "knowledge" / "lock-5x7.json"));
  EXPECT_GT(desk.clock.elapsed(), 30s) << "it waited for the chest to close";
}

// The loop's helpers on a desktop of their own.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(out_, nullptr);
    setReportOutput(out_);
  }
  void TearDown() override {
    setReportOutput(nullptr);
    std::fclose(out_);
  }
  std::string output() { return readAll(out_); }
  ScratchDir dir;
  // Shared, because a watcher is handed the session as a shared pointer; the other helpers take it
  // by reference.
  std::shared_ptr<Session> session = std::make_shared<Session>();

 private:
  std::FILE* out_ = std::tmpfile();
};

TEST_F(LoopTest, WaitForEndsEarlyOnStopOrContext) {
  VirtualClock clock;
  const Context ctx = Context::background(clock).withCancel();
  // True means that the whole time has passed, false that a stop or the context cut it short.
  EXPECT_TRUE(waitFor(*session, ctx, 10s));
  EXPECT_EQ(clock.elapsed(), 10s);
  EXPECT_TRUE(waitFor(*session, ctx, Duration::zero()));
  const Context shortLived = ctx.withTimeout(3s);
  EXPECT_FALSE(waitFor(*session, shortLived, 10s));
  // The timeout falls at 13 s: 10 s already waited plus 3 s. The wait may notice it late, by one
  // step of `longestWait` at most.
  EXPECT_LE(clock.elapsed(), 13s + longestWait);
  session->run.abgebrochen.store(true);
  EXPECT_FALSE(waitFor(*session, ctx, 10s));
  // A wait of no length still has to look at the stop, or a loop with a zero pause couldn't be
  // ended.
  EXPECT_FALSE(waitFor(*session, ctx, Duration::zero()));
  // Cleared so that the last check depends on the cancelled context alone.
  session->run.abgebrochen.store(false);
  ctx.cancel();
  EXPECT_FALSE(waitFor(*session, ctx, Duration::zero()));
}

TEST_F(LoopTest, WatchWaitsTheConfiguredIntervalWhenTheSettingsSayZero) {
  VirtualClock clock;
  platform::FakeDesktop desktop(&clock);
  uiserver::Settings ui = uiserver::DefaultSettings;
  // Zero stands for "not set": the interval then comes from the configuration, the 30 s below.
  ui.ScanSeconds = 0;
  ui.UseGameWindow = false;
  // Saved to disk because the watch is given the folder, not these settings.
  ASSERT_TRUE(uiserver::SaveSettings(dir.path(), ui));
  capture::Grabber grabber = capture::New(Rect{}, desktop, clock);
  input::Sender sender(false, desktop, clock);
  config::Config cfg = config::DefaultConfig();
  cfg.ScanInterval = 30s;
  const Tools t{dir.path(), cfg, grabber, vision::Config{}, sender, desktop, clock, *session, {}};
  // The limit of 95 s lies between the fourth round at 90 s and a fifth at 120 s, so the number of
  // grabs shows the interval.
  watchAndRun(Context::background(clock).withTimeout(95s), t, false, "", 0);
  EXPECT_EQ(desktop.grabs(), 4) << "rounds at 0, 30, 60 and 90 s";
  EXPECT_TRUE(has(output(), "Beobachtung läuft, Suchaufnahme alle 30s, 1 je Schirm."));
}

TEST_F(LoopTest, ForgetWhenClosedNeedsFourUnreadablePicturesInARow) {
  standin::Settings lock;
  SimDesk desk(lock);
  // Poll by poll: 3 without the lock, one with it, then 4 without.
  const std::vector<bool> shown = {false, false, false, true, false, false, false, false, true};
  int polls = 0;
  // Sets the chest for the coming poll before the picture is drawn. `at` throws if the helper
  // polls beyond the list, so a wait that doesn't end fails instead of hanging.
  desk.desktop.screen = [&, inner = desk.desktop.screen](const Rect& r) {
    if (shown.at(static_cast<std::size_t>(polls++))) desk.openChest();
    else desk.closeChest();
    return inner(r);
  };
  capture::Grabber grabber = capture::New(Rect{}, desk.desktop, desk.clock);
  input::Sender sender(false, desk.desktop, desk.clock);
  const Tools t{dir.path(), config::DefaultConfig(), grabber, vision::Config{}, sender, desk.desktop, desk.clock, *session, {}};
  knowledge::Lock known;
  known.Name = "truhe-1";
  ASSERT_TRUE(knowledge::Save(t.knowledgeDir(), known));
  ASSERT_TRUE(fs::exists(t.knowledgeDir() / "truhe-1.json"));
  forgetWhenClosed(t, "truhe-1", nullptr);
  // Three misses, then a hit that starts the count again, then four misses: 3 + 1 + 4 = 8. The
  // ninth entry is never reached. Without the restart it would end at the fifth poll.
  EXPECT_EQ(polls, 8);
  EXPECT_FALSE(fs::exists(t.knowledgeDir() / "truhe-1.json"));
  EXPECT_TRUE(has(output(), "Truhe verlassen, das Gemessene zu \"truhe-1\" ist gelöscht.\n"));
  // Dividing two durations gives a whole number, so time beyond the eight pauses doesn't matter as
  // long as it stays below one more pause.
  EXPECT_EQ(desk.clock.elapsed() / closedPoll, 8);

  // A raised signal ends it before it grabs.
  const Context done = Context::background(desk.clock).withCancel();
  done.cancel();
  polls = 0;
  forgetWhenClosed(t, "truhe-1", &done);
  EXPECT_EQ(polls, 0);
}

TEST_F(LoopTest, CleanUpKeepsTheNewestAndTheRecent) {
  VirtualClock clock;
  const fs::path captures = dir.path() / "captures";
  // A folder whose name ends in .png: it must be neither counted nor removed.
  fs::create_directories(captures / "ordner.png");
  for (int i = 0; i < 100; ++i) {
    const fs::path p = captures / format("lock-%03d.png", i);
    writeText(p, "png");
    // Every 4 hours one; number 42 is exactly 7 days old.
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.now() - i * 4h + 1s);
    // File times run on a clock of their own, so the virtual time has to be converted before it is
    // set.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(when));
  }
  writeText(captures / "notiz.txt", "x");
  writeText(captures / "gross.PNG", "x");
  uiserver::Settings s = uiserver::DefaultSettings;
  cleanUp(*session, dir.path(), s, clock);
  // Number 42 is 42 * 4 = 168 hours old less the added second, just inside 7 days. Numbers 0 to 42
  // stay, which is 43, and the other 57 go.
  EXPECT_TRUE(has(output(), "57 alte Aufnahmen weggeräumt, 43 bleiben\n")) << output();
  EXPECT_TRUE(fs::exists(captures / "lock-042.png"));
  EXPECT_FALSE(fs::exists(captures / "lock-043.png"));
  EXPECT_TRUE(fs::exists(captures / "notiz.txt"));
  EXPECT_TRUE(fs::exists(captures / "gross.PNG"));
  EXPECT_TRUE(fs::exists(captures / "ordner.png"));

  // Zero switches the age rule off, so the number alone decides: of the 43 left the newest 40 stay
  // and 3 go.
  s.KeepDays = 0;
  s.KeepShots = 40;
  cleanUp(*session, dir.path(), s, clock);
  EXPECT_TRUE(has(output(), "3 alte Aufnahmen weggeräumt, 40 bleiben\n")) << output();
  // With both limits at zero nothing is removed; zero must not be read as "keep none".
  s.KeepShots = 0;
  cleanUp(*session, dir.path(), s, clock);  // nothing to do
  // 40 pictures, the two other files and the folder make 43 entries; the match with the 43
  // pictures above is chance.
  EXPECT_EQ(std::distance(fs::directory_iterator(captures), fs::directory_iterator()), 43);
}

TEST_F(LoopTest, StopWaitsForTheWatchToEnd) {
  // Atomic, since the watcher runs the body on another thread while the test reads the counts.
  std::atomic<int> starts{0};
  std::atomic<int> ended{0};
  beobachter watcher(session, [&](const Context& ctx) {
    ++starts;
    while (!ctx.done()) std::this_thread::sleep_for(1ms);
    ++ended;
  });
  EXPECT_FALSE(watcher.Running());
  watcher.Start();
  EXPECT_TRUE(watcher.Running());
  EXPECT_FALSE(session->run.abgebrochen.load());
  watcher.Start();  // the first is cancelled and awaited
  // Can be checked without polling because the second start returns after the first run has ended.
  // The number of starts isn't checked yet: the new run may not have got that far.
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(watcher.Running());
  watcher.Stop();
  EXPECT_FALSE(watcher.Running());
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(starts.load(), 2);
  EXPECT_TRUE(session->run.abgebrochen.load());
  // With nothing running, a second stop must return at once and print nothing more.
  watcher.Stop();
  const std::string text = output();
  EXPECT_EQ(text, "Anhalten angefordert; ab jetzt geht keine Taste mehr ans Spiel.\n") << "reported once, no hang";
  watcher.Start();
  EXPECT_FALSE(session->run.abgebrochen.load()) << "a start clears the stop";
  watcher.Cancel();
  // Cancel is not expected to wait for the end, unlike Stop, so the test polls for up to 2000
  // short sleeps.
  for (int i = 0; i < 2000 && watcher.Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(watcher.Running());
}

TEST_F(LoopTest, StopGivesUpAfterTwentySeconds) {
  VirtualClock clock;
  // Declared before the watcher, whose body reads it, so that it is destroyed after it.
  std::atomic<bool> release{false};
  beobachter watcher(
      session,
      [&](const Context&) {
        while (!release) std::this_thread::sleep_for(1ms);
      },
      clock);
  watcher.Start();
  watcher.Stop();
  // The body ignores its context, so Stop waits out its full limit. That passes on the virtual
  // clock, and the test takes no 20 real seconds.
  EXPECT_EQ(clock.elapsed(), endWait);
  EXPECT_TRUE(has(output(), "Der vorige Durchlauf hört nicht auf; es geht trotzdem weiter.\n"));
  EXPECT_TRUE(watcher.Running());
  // Lets the body return at last: its thread must be finished before the flag it reads goes out of
  // scope.
  release = true;
  for (int i = 0; i < 2000 && watcher.Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(watcher.Running());
}

}  // namespace
}  // namespace tessaro::app
