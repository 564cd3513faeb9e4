#include <gtest/gtest.h>

#include <sstream>

#include "core/format.hpp"
#include "core/json.hpp"
#include "scratch_dir.hpp"
#include "sim/sim.hpp"
#include "run_tool.hpp"

namespace tessaro::tools {
namespace {

using testing::Outcome;
using testing::run;

TEST(Simulate, OpensALockAndSumsItUpInTheLastLine) {
  const Outcome r = run({"simulate", "--seed", "3", "--plates", "4", "--holes", "6"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = r.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("Schloss gelesen: [")) << lines[0];
  EXPECT_EQ(lines[2], "Anlauf 1: die Platten werden durchgemessen") << "the console shows the German text alone";
  const Json j = r.summary();
  ASSERT_TRUE(j.is_object()) << lines.back();
  EXPECT_EQ(j["opened"], true);
  EXPECT_GT(j["keys"].get<int>(), 4);
  EXPECT_GE(j["damage"].get<int>(), 0);
  EXPECT_GE(j["breaks"].get<int>(), 0);
  EXPECT_GE(j["attempts"].get<int>(), 1);
  EXPECT_GT(j["virtual_seconds"].get<double>(), 1.0);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"opened", "keys", "damage", "breaks", "attempts", "virtual_seconds", "slides"}));
  EXPECT_GE(j["slides"].get<int>(), 1);
  EXPECT_LT(j["slides"].get<int>(), j["keys"].get<int>()) << "the selection keys slide nothing";
  // The same seed gives the same run.
  EXPECT_EQ(run({"simulate", "--seed", "3", "--plates", "4", "--holes", "6"}).out, r.out);
  // A game drawing more pictures a second comes to rest sooner after every key.
  const Json quick = run({"simulate", "--seed", "3", "--plates", "4", "--holes", "6", "--fps", "60"}).summary();
  ASSERT_TRUE(quick.is_object());
  EXPECT_EQ(quick["opened"], true);
  EXPECT_LT(quick["virtual_seconds"].get<double>(), j["virtual_seconds"].get<double>());
}

TEST(Simulate, FaultsAreInjectedAndTheLockStillOpens) {
  const Outcome r = run({"simulate", "--seed", "9", "--plates", "4", "--holes", "6", "--faults", "all", "--fault-at", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.summary()["opened"], true);
  EXPECT_NE(r.out, run({"simulate", "--seed", "9", "--plates", "4", "--holes", "6"}).out)
      << "the faults change the run";
}

TEST(Simulate, ALockThatDoesNotOpenExitsWithOne) {
  // Two seconds of virtual time are not enough for eight plates.
  const Outcome r = run({"simulate", "--seed", "4", "--plates", "8", "--holes", "9", "--timeout", "2s"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.summary()["opened"], false);
  EXPECT_NE(r.out.find("Fehler: "), std::string::npos) << r.out;
}

TEST(Simulate, KeepsItsKnowledgeWhereItIsTold) {
  ScratchDir dir;
  const std::string store = (dir.path() / "wissen").string();
  const Outcome r = run({"simulate", "--seed", "4", "--plates", "5", "--holes", "7", "--timeout", "2s", "--knowledge", store});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "wissen" / "lock-5x7.json")) << "an unopened lock keeps its knowledge";
}

TEST(Simulate, ReadsEveryPlateOfATallLock) {
  // Twelve plates do not fit 1920 × 1080; the run's screen is one they fit on. Opening them
  // takes long, reading them does not: three virtual seconds hold the first reading and those
  // after the first measured moves (on 1080 lines seed 3 lost a plate at once, seed 1 after a move).
  for (const int seed : {1, 3}) {
    const Outcome r = run({"simulate", "--seed", std::to_string(seed), "--plates", "12", "--holes", "9", "--timeout", "3s"});
    const auto lines = r.lines();
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines[0], "Schloss gelesen: " + format("%v", sim::randomRules(12, 9, seed).start)) << seed;
    EXPECT_EQ(r.out.find("Platten mit je"), std::string::npos) << r.out;  // no reading missed a plate
  }
}

TEST(Simulate, OpensALockOnALargeDisplay) {
  // On 3840 × 2160 the game draws the lock at scale 2; the run reads it reduced as the program would.
  const Outcome r = run({"simulate", "--seed", "1", "--screen", "3840x2160"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.lines()[0], "Schloss gelesen: " + format("%v", sim::randomRules(5, 7, 1).start));
  EXPECT_EQ(r.summary()["opened"], true);
}

TEST(Simulate, RefusesBadArguments) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"simulate", "--plates", "2"}, "simulate: --plates 2 liegt nicht in 3 bis 12"},
      {{"simulate", "--faults", "gewitter"}, "simulate: --faults: unbekannter Fehler \"gewitter\""},
      {{"simulate", "--farben", "3"}, "simulate: unbekannte Option: --farben"},
      {{"simulate", "übrig"}, "simulate: unerwartetes Argument \"übrig\""},
      {{"simulate", "--screen", "4k"}, "simulate: --screen \"4k\": erwartet werden zwei Zahlen"},
      {{"simulate", "--screen", "3840x0"}, "simulate: --screen 3840x0: Breite und Höhe"},
      {{"simulate", "--screen", "3840x2160", "--scale", "5"}, "simulate: --scale 5 liegt nicht in 0.25 bis 4"},
      {{"simulate", "--scale", "0.1"}, "simulate: --scale 0.1 liegt nicht in 0.25 bis 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
}  // namespace tessaro::tools
