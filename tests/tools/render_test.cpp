/*
 * Runs the tool in-process through run() and checks what render leaves behind: exit status, one
 * line of JSON on stdout, notes or errors on stderr, and the PNG in a scratch directory. Some
 * tests rebuild the scene by hand and compare sim::render's image with the decoded file, so
 * command line and simulator have to agree. One feeds the picture back through the read command,
 * and the last covers the dispatch of commands.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "scratch_dir.hpp"
#include "sim/sim.hpp"
#include "run_tool.hpp"

namespace tessaro::tools {
namespace {

using testing::Outcome;
using testing::run;

TEST(Render, WritesTheFrameAndPrintsItsTruth) {
  ScratchDir dir;
  const std::string file = (dir.path() / "schloss.png").string();
  // Three option spellings share one call: --plates 3, --holes=5 and -scale 1.
  const Outcome r = run({"render", "--plates", "3", "--holes=5", "--positions", "1,3,5", "--screen", "640x480", "--pin",
                     "300,400", "--active", "2", "--difficulty", "3", "-scale", "1", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = parseJson(r.out);
  ASSERT_TRUE(j.has_value()) << r.out;
  EXPECT_EQ((*j)["plates"], 3);
  EXPECT_EQ((*j)["holes"], 5);
  EXPECT_EQ((*j)["positions"], Json::parse("[1,3,5]"));
  EXPECT_EQ((*j)["active"], 2);
  EXPECT_EQ((*j)["difficulty"], 3);
  EXPECT_EQ((*j)["scale"], 1.0);
  // The point given with --pin is the first pin, the others stand above it. The steps are 69 and
  // 70 pixels: the pitch is not whole, and rounding one step and repeating it would miss the third
  // pin.
  EXPECT_EQ((*j)["pins"], Json::parse(R"([{"x":300,"y":400},{"x":300,"y":331},{"x":300,"y":261}])"));
  // Indices count from 0, positions from 1: this is the third slot of plate 2. That plate stands
  // on 3, so the slot has to lie exactly on its pin.
  EXPECT_EQ((*j)["slots"][1][2], Json::parse(R"({"x":300,"y":331})"));
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line

  // No --seed was passed, so look.seed keeps its default here; the command has to draw with that
  // same default for the images to be equal.
  sim::Look look;
  look.screen = Rect{{0, 0}, {640, 480}};
  look.pin = Point{300, 400};
  look.difficulty = 3;
  sim::Scene scene;
  scene.holes = 5;
  scene.rows = {1, 3, 5};
  scene.active = 2;
  EXPECT_EQ(readPng(dir.path() / "schloss.png").value(), sim::render(scene, look));
}

TEST(Render, SeedChoosesTheLock) {
  ScratchDir dir;
  const std::string file = (dir.path() / "a.png").string();
  // Without --plates and --holes the command falls back to the 5 and 7 expected below. Both runs
  // write the same path; what is compared is the printed truth.
  const Outcome a = run({"render", "--seed", "9", "--screen", "320x240", file});
  const Outcome b = run({"render", "--seed", "9", "--screen", "320x240", file});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  const Json j = parseJson(a.out).value();
  EXPECT_EQ(j["plates"], 5);
  EXPECT_EQ(j["holes"], 7);
  EXPECT_EQ(j["positions"], Json(sim::randomRules(5, 7, 9).start));
}

TEST(Render, RefusesBadArguments) {
  struct Case {
    Args args;
    const char* text;
  };
  // Rows without --plates and --holes rest on the defaults 5 and 7: two positions are too few for
  // 5 plates, position 8 lies beyond 7 holes, and --active may go up to the plate count, so 6
  // fails. "nan" has to get the message for text that is no number, not the one for the range.
  const Case cases[] = {
      {{"render"}, "genau eine Ausgabedatei"},
      {{"render", "a.png", "b.png"}, "genau eine Ausgabedatei"},
      {{"render", "--farbe", "rot", "a.png"}, "unbekannte Option: --farbe"},
      {{"render", "a.png", "--plates"}, "die Option --plates braucht einen Wert"},
      {{"render", "--plates", "drei", "a.png"}, "--plates \"drei\" ist keine ganze Zahl"},
      {{"render", "--plates", "13", "a.png"}, "--plates 13 liegt nicht in 1 bis 12"},
      {{"render", "--scale", "0", "a.png"}, "--scale 0 liegt nicht in 0.25 bis 4"},
      {{"render", "--scale", "nan", "a.png"}, "--scale \"nan\" ist keine Zahl"},
      {{"render", "--positions", "1,2", "a.png"}, "--positions nennt 2 Stellungen für 5 Platten"},
      {{"render", "--positions", "1,2,3,4,8", "a.png"}, "Platte 5 steht auf 8"},
      {{"render", "--active", "6", "a.png"}, "--active 6 liegt nicht in 0 bis 5"},
      {{"render", "--screen", "640", "a.png"}, "--screen \"640\""},
      {{"render", "--screen", "0x480", "a.png"}, "Breite und Höhe"},
      {{"render", "--pin", "1,x", "a.png"}, "--pin \"1,x\""},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    // render answers bad arguments with 1, where simulate uses 2. Stdout stays empty, so a reader
    // of the JSON gets no half result.
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Render, FailedWriteIsReported) {
  ScratchDir dir;
  // The folder "fehlt" is not created, so the arguments pass and the writing itself fails.
  const Outcome r = run({"render", "--screen", "64x64", (dir.path() / "fehlt" / "a.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a.png"), std::string::npos) << r.err;
}

TEST(Render, WithoutAScreenTheWholeLockIsDrawnAndRead) {
  // Locks of many plates are taller than 1920 × 1080; they get a taller common screen the game
  // draws at scale 1, where the reading finds every plate where it stands, and are drawn smaller
  // where none holds them. A lock that fits keeps the default.
  struct Case {
    int plates, holes, difficulty;
    std::uint64_t seed;
    Point screen;
    bool smaller;  // drawn below scale 1
  };
  const Case cases[] = {{5, 7, 2, 1, {1920, 1080}, false},
                        {12, 5, 3, 2, {2560, 1440}, false},
                        {12, 9, 4, 3, {2560, 1600}, true},
                        {12, 14, 1, 4, {2560, 1600}, true}};
  ScratchDir dir;
  const std::string file = (dir.path() / "schloss.png").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.plates << "x" << c.holes);
    // Leaving out --screen lets the command choose one. The file is overwritten in each round, so
    // it has to be read back before the next.
    const Outcome drawn = run({"render", "--seed", std::to_string(c.seed), "--plates", std::to_string(c.plates), "--holes",
                               std::to_string(c.holes), "--difficulty", std::to_string(c.difficulty), file});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const Json truth = parseJson(drawn.out).value();
    EXPECT_EQ(truth["bounds"], (Json{{"x0", 0}, {"y0", 0}, {"x1", c.screen.X}, {"y1", c.screen.Y}}));
    const double scale = truth["scale"].get<double>();
    if (c.smaller) {
      EXPECT_LT(scale, 1.0);
      EXPECT_NE(drawn.err.find(format("render: Hinweis: das Schloss passt mit Massstab 1 auf keinen gängigen Bildschirm "
                                      "dieses Massstabs und wird auf (0,0)-(%d,%d) mit Massstab %v gezeichnet\n",
                                      c.screen.X, c.screen.Y, scale)),
                std::string::npos)
          << drawn.err;
    } else {
      EXPECT_EQ(scale, 1.0);
      EXPECT_TRUE(drawn.err.empty()) << drawn.err;
    }
    // Just a row that kept the default screen can be compared with a Look whose screen is
    // untouched. --active was not passed, hence active = 1 in the scene, and the seed goes into
    // the Look as well as into randomRules.
    if (c.screen == sim::Look{}.screen.Max) {
      sim::Scene scene;
      scene.holes = c.holes;
      const auto start = sim::randomRules(c.plates, c.holes, c.seed).start;
      scene.rows.assign(start.begin(), start.end());
      scene.active = 1;
      sim::Look look;
      look.difficulty = c.difficulty;
      look.seed = c.seed;
      EXPECT_EQ(readPng(file).value(), sim::render(scene, look)) << "the same picture as on the default screen";
    }
    const Outcome read = run({"read", file});
    ASSERT_EQ(read.status, 0) << read.err;
    const Json seen = parseJson(read.out).value();
    std::vector<int> positions;
    for (const auto& p : seen["plates"]) positions.push_back(p["position"].get<int>());
    EXPECT_EQ(Json(positions), truth["positions"]);
    EXPECT_EQ(seen["slots"], c.holes);
    EXPECT_EQ(seen["difficulty"], c.difficulty);
    EXPECT_EQ(seen["reduction"], 1) << "no screen of scale 1 is read reduced";
    // The scale is measured from the picture, so 3 % either way is allowed: 0.97 to 1.03 at scale
    // 1. The margin is relative and shrinks with the scale.
    EXPECT_NEAR(seen["scale"].get<double>(), scale, 0.03 * scale);
  }
}

TEST(Render, KeepsTheScreenAskedForAndSaysWhenItCutsTheLock) {
  ScratchDir dir;
  const std::string file = (dir.path() / "schloss.png").string();
  // Without --screen a lock of 12 plates and 9 holes gets 2560x1600. A screen that is named must
  // be kept even if it cuts the lock; that is a success with a note on stderr, not an error.
  const Outcome cut = run({"render", "--seed", "3", "--plates", "12", "--holes", "9", "--screen", "1920x1080", file});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(parseJson(cut.out).value()["bounds"], Json::parse(R"({"x0":0,"y0":0,"x1":1920,"y1":1080})"));
  EXPECT_EQ(readPng(file).value().bounds(), (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_NE(cut.err.find("render: Hinweis: das Schloss braucht ("), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("ragt über den Bildschirm (0,0)-(1920,1080) hinaus"), std::string::npos) << cut.err;
  const Outcome whole = run({"render", "--seed", "3", "--plates", "3", "--holes", "5", "--screen", "800x700", file});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(whole.err.empty()) << whole.err;
  EXPECT_EQ(parseJson(whole.out).value()["bounds"], Json::parse(R"({"x0":0,"y0":0,"x1":800,"y1":700})"));
}

TEST(Tool, CommandTable) {
  // Status 2 means that no known command was named, while render's own errors give 1. The command
  // list goes to stderr here, but to stdout with status 0 when help asks for it.
  const Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("render"), std::string::npos);
  const Outcome help = run({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("render"), std::string::npos);
  const Outcome unknown = run({"zaubern"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unbekannter Befehl \"zaubern\""), std::string::npos);
  EXPECT_FALSE(commands().empty());
}

}  // namespace
}  // namespace tessaro::tools
