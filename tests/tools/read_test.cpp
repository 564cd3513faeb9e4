/*
 * Runs the read command on pictures drawn by the simulator, whose positions, selection and
 * geometry are known beforehand. A successful run prints its reading as JSON and leaves a marked
 * copy beside the input, with -gesehen added to the name. A picture that cannot be read or does
 * not fit the expected geometry gives status 1, wrong usage status 2, both with a message on the
 * error stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"
#include "core/png.hpp"
#include "scratch_dir.hpp"
#include "sim/sim.hpp"
#include "run_tool.hpp"

namespace tessaro::tools {
namespace {

using testing::Outcome;
using testing::run;

// A capture of a 4 × 7 lock with plate 3 selected and three marks.
Image capture() {
  sim::Scene scene;
  scene.holes = 7;
  // Positions count from 1. With 7 holes the middle is 4, so only plate 2 stands there.
  scene.rows = {2, 4, 6, 1};
  scene.active = 3;
  sim::Look look;
  look.screen = Rect{{0, 0}, {900, 800}};  // room for the marks above the lock
  look.difficulty = 3;
  look.noise = 2;
  return sim::render(scene, look);
}

TEST(ReadTool, PrintsTheReadingAndWritesWhatItSaw) {
  ScratchDir dir;
  const auto file = dir.path() / "schloss.png";
  ASSERT_TRUE(writePng(file, capture()));
  const Outcome r = run({"read", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = parseJson(r.out);
  ASSERT_TRUE(j.has_value()) << r.out;
  ASSERT_EQ((*j)["plates"].size(), 4u);
  std::vector<int> positions;
  for (const auto& p : (*j)["plates"]) positions.push_back(p["position"].get<int>());
  EXPECT_EQ(positions, (std::vector<int>{2, 4, 6, 1}));
  const Json& second = (*j)["plates"][1];
  EXPECT_EQ(second["index"], 2);
  EXPECT_EQ(second["seated"], true);  // the middle hole
  EXPECT_EQ(second["holes"].size(), 7u);
  // The array counts from 0 and positions from 1: plate 2 at position 4 has its pin in entry 3.
  EXPECT_EQ(second["holes"][3], second["pin"]);
  for (const char* key : {"bar", "tint", "uncertain"}) EXPECT_TRUE(second[key].is_number_integer()) << key;
  EXPECT_EQ((*j)["active"], 3);
  EXPECT_EQ((*j)["slots"], 7);
  EXPECT_NEAR((*j)["scale"].get<double>(), 1.0, 0.02);
  EXPECT_TRUE((*j)["step"]["x"].is_number());
  // Compared exactly, so the tool has to print the tolerance as 0.22 and not as a nearby computed
  // value. It is the smaller of the two that the message for a picture without a lock lists.
  EXPECT_EQ((*j)["choice"]["toleranz"], 0.22);
  EXPECT_GT((*j)["choice"]["guete"].get<int>(), 0);
  EXPECT_TRUE((*j)["choice"].contains("verworfen"));
  EXPECT_EQ((*j)["difficulty"], 3);
  EXPECT_EQ((*j)["reduction"], 1);
  EXPECT_TRUE(r.err.empty());

  const auto seen = readPng(dir.path() / "schloss-gesehen.png");
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(seen->bounds(), capture().bounds());
  // Equal bounds with different pixels: the marks are drawn into a copy of unchanged size.
  EXPECT_NE(*seen, capture());
  // The pin's hole of plate 2 carries the red circle (radius 9, at 0 degrees).
  const Json pin = second["pin"];
  EXPECT_EQ(seen->at(pin["x"].get<int>() + 9, pin["y"].get<int>()), (Colour{255, 40, 40, 255}));
}

TEST(ReadTool, ExpectedGeometry) {
  ScratchDir dir;
  // The extension in capitals is replaced like a small one: a.PNG gives a-gesehen.png.
  const auto file = dir.path() / "a.PNG";
  ASSERT_TRUE(writePng(file, capture()));
  // Covers both spellings of an option, the value as its own argument and joined with an equals
  // sign.
  const Outcome ok = run({"read", "--plates", "4", "--slots=7", file.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a-gesehen.png"));
  // The same picture with a wrong expectation: the lock is still measured, and the message sets
  // the 7 found against the 9 asked for.
  const Outcome wrong = run({"read", "--slots", "9", file.string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("7 Bohrungen je Platte gemessen, in der Konfiguration stehen 9"), std::string::npos)
      << wrong.err;
  EXPECT_TRUE(wrong.out.empty());
}

TEST(ReadTool, LargeDisplaysAreReadReduced) {
  // The game draws its lock in proportion to the display's height; the reading reduces the
  // picture by that height and hands the lock back in the picture's own pixels.
  struct Case {
    const char* screen;
    const char* scale;
    int seed, plates, holes, active, difficulty;
    int reduction;
  };
  // After the scale come seed, plates, holes, active plate, difficulty and the expected reduction.
  // Scale 2.0 reduced by 2 is 1.0, and 2.7 reduced by 3 is 0.9, so both locks reach the reading at
  // about the size of the small capture above.
  const Case cases[] = {{"3840x2160", "2.0", 3, 5, 7, 2, 2, 2}, {"5120x2880", "2.7", 2, 4, 9, 4, 4, 3}};
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const std::string file = (dir.path() / (std::string(c.screen) + ".png")).string();
    const Outcome drawn = run({"render", "--screen", c.screen, "--scale", c.scale, "--seed", std::to_string(c.seed),
                               "--plates", std::to_string(c.plates), "--holes", std::to_string(c.holes), "--active",
                               std::to_string(c.active), "--difficulty", std::to_string(c.difficulty), file});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(drawn.err.empty()) << drawn.err;
    // render prints what it drew, so positions, pins and scale are checked against the drawing
    // itself and not against numbers repeated here.
    const Json truth = parseJson(drawn.out).value();
    const Outcome r = run({"read", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json seen = parseJson(r.out).value();
    EXPECT_EQ(seen["reduction"], c.reduction);
    // Must stop the test on a mismatch, because the pins are looked up by plate index further
    // down.
    ASSERT_EQ(seen["plates"].size(), static_cast<std::size_t>(c.plates));
    EXPECT_EQ(seen["slots"], c.holes);
    std::vector<int> positions;
    for (const auto& p : seen["plates"]) positions.push_back(p["position"].get<int>());
    EXPECT_EQ(Json(positions), truth["positions"]);
    EXPECT_EQ(seen["active"], truth["active"]);
    EXPECT_EQ(seen["difficulty"], c.difficulty);
    const double scale = truth["scale"].get<double>();
    // Three percent allows 0.06 at scale 2.0. A scale left in reduced pixels would be near 1.0 and
    // fail.
    EXPECT_NEAR(seen["scale"].get<double>(), scale, 0.03 * scale) << "in the picture's pixels";
    for (std::size_t i = 0; i < truth["pins"].size(); ++i) {
      const Json& pin = seen["plates"][i]["pin"];
      const Json& real = truth["pins"][i];
      // One pixel of the reduced picture covers as many original pixels as the reduction, so a pin
      // may be off by one reduced pixel: 2 in the first case, 3 in the second.
      EXPECT_LE(std::abs(pin["x"].get<int>() - real["x"].get<int>()), c.reduction) << "plate " << i + 1;
      EXPECT_LE(std::abs(pin["y"].get<int>() - real["y"].get<int>()), c.reduction) << "plate " << i + 1;
    }
    const Rect overlay = readPng(dir.path() / (std::string(c.screen) + "-gesehen.png")).value().bounds();
    // The marked copy has the size of the picture as drawn, not of the reduced one.
    EXPECT_EQ(truth["bounds"], (Json{{"x0", overlay.Min.X}, {"y0", overlay.Min.Y}, {"x1", overlay.Max.X}, {"y1", overlay.Max.Y}}));
  }
  // Unreduced, the lock at scale 2 is too large for the reading.
  const Outcome whole = run({"read", "--reduction", "1", (dir.path() / "3840x2160.png").string()});
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.err.find("kein Schloss gelesen"), std::string::npos) << whole.err;
}

// The three files fail at successive stages: opening, decoding, and finding a lock in a valid
// picture.
TEST(ReadTool, Failures) {
  ScratchDir dir;
  const auto missing = (dir.path() / "fehlt.png").string();
  const Outcome none = run({"read", missing});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("fehlt.png"), std::string::npos) << none.err;

  const auto broken = dir.path() / "kaputt.png";
  writeText(broken, "kein Bild");
  const Outcome bad = run({"read", broken.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("kein lesbares PNG"), std::string::npos) << bad.err;

  const auto empty = dir.path() / "leer.png";
  // One colour throughout, hence the 0 brass-coloured spots in the message.
  ASSERT_TRUE(writePng(empty, Image(Rect{{0, 0}, {320, 200}}, Colour{26, 28, 33, 255})));
  const Outcome nolock = run({"read", empty.string()});
  EXPECT_EQ(nolock.status, 1);
  // The message gives a reason for each tolerance tried. The search text ends after the second
  // one's label and leaves its reason open.
  EXPECT_NE(nolock.err.find("Toleranz 0.22: keine Stiftkette gefunden (0 messingfarbene Flecken); Toleranz 0.34: "),
            std::string::npos)
      << nolock.err;
  // The marked copy is written only for a lock that was read.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "leer-gesehen.png"));
  for (const Outcome& o : {none, bad, nolock}) EXPECT_TRUE(o.out.empty());

  struct Usage {
    Args args;
    const char* text;
  };
  // No a.png is ever written here, so status 2 instead of 1 shows that the arguments are checked
  // before the file is opened. The numbers lie just outside their ranges: 13 above 12, and 0 and 9
  // on either side of 1 to 8.
  const Usage usage[] = {
      {{"read"}, "genau eine Bilddatei"},
      {{"read", "a.png", "b.png"}, "genau eine Bilddatei"},
      {{"read", "--farbe", "rot", "a.png"}, "unbekannte Option"},
      {{"read", "--plates", "13", "a.png"}, "--plates 13 liegt nicht in 0 bis 12"},
      {{"read", "--slots", "x", "a.png"}, "--slots \"x\" ist keine ganze Zahl"},
      {{"read", "--reduction", "0", "a.png"}, "--reduction 0 liegt nicht in 1 bis 8"},
      {{"read", "--reduction", "9", "a.png"}, "--reduction 9 liegt nicht in 1 bis 8"},
  };
  for (const Usage& u : usage) {
    const Outcome o = run(u.args);
    EXPECT_EQ(o.status, 2) << u.text;
    EXPECT_NE(o.err.find(u.text), std::string::npos) << o.err;
  }
  EXPECT_NE(run({"help"}).out.find("read [--plates N] [--slots N] [--reduction N] [--enlargement F] FILE.png"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaro::tools
