// tessaro-tool render: one frame of the simulator as PNG, and what it shows as JSON.

#include <cstdint>
#include <filesystem>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "sim/sim.hpp"
#include "tool.hpp"

namespace tessaro::tools {

namespace {

// Describes the drawn scene as the simulator knows it, for comparison with a reading. Unlike in
// the reading's JSON, "plates" is the simulator's own value here and not an array of objects; pins
// and slot points stand in arrays of their own, the slots grouped by row.
Json truthJson(const sim::Truth& t, const Rect& screen) {
  Json pins = Json::array();
  for (const Point& p : t.pins) pins.push_back(Json{{"x", p.X}, {"y", p.Y}});
  Json slots = Json::array();
  for (const auto& row : t.slots) {
    Json r = Json::array();
    for (const Point& c : row) r.push_back(Json{{"x", c.X}, {"y", c.Y}});
    slots.push_back(r);
  }
  Json j;
  j["plates"] = t.plates;
  j["holes"] = t.holes;
  j["positions"] = t.positions;
  j["active"] = t.active;
  j["difficulty"] = t.difficulty;
  j["scale"] = t.scale;
  j["pins"] = pins;
  j["step"] = Json{{"x", t.step.X}, {"y", t.step.Y}};
  j["slots"] = slots;
  j["bounds"] = Json{{"x0", screen.Min.X}, {"y0", screen.Min.Y}, {"x1", screen.Max.X}, {"y1", screen.Max.Y}};
  return j;
}

constexpr Option options[] = {{"plates"},    {"holes"}, {"scale"}, {"seed"},   {"active"}, {"difficulty"},
                              {"positions"}, {"noise"}, {"spots"}, {"screen"}, {"pin"},    {"capture"}};

// Checks the options, draws the scene and writes the PNG, then returns the truth about it. The
// first bad option ends it before a file is written; a lock that does not fit only causes a note
// on err.
Result<Json> render(const Options& o, std::ostream& err) {
  if (o.plain().size() != 1) return fail(errorf("genau eine Ausgabedatei erwartet, nicht %d", o.plain().size()));
  const int plates = static_cast<int>(TRY(o.integer("plates", 5, 1, 12)));
  const int holes = static_cast<int>(TRY(o.integer("holes", 7, 2, 14)));
  const double asked = TRY(o.real("scale", 1.0, 0.25, 4.0));
  // The lower limit of 0 keeps the cast to unsigned from changing the number.
  const auto seed = static_cast<std::uint64_t>(TRY(o.integer("seed", 1, 0, INT64_MAX)));
  // The upper limit is the plate count, so plates has to be parsed first.
  const int active = static_cast<int>(TRY(o.integer("active", 1, 0, plates)));
  const int difficulty = static_cast<int>(TRY(o.integer("difficulty", 0, 0, 4)));
  const int noise = static_cast<int>(TRY(o.integer("noise", 0, 0, 64)));
  const int spots = static_cast<int>(TRY(o.integer("spots", 0, 0, 500)));
  // Without --screen, one the game draws this scale on and the whole lock fits, the lock drawn
  // smaller where it fits none.
  const bool screenGiven = o.text("screen").has_value();
  const sim::ScreenFit fitting = sim::screenFor(plates, holes, asked);
  // The fitted screen is only the fallback here, yet it too must lie within screenSize's limits.
  const auto [width, height] = TRY(o.screenSize("screen", {fitting.screen.Dx(), fitting.screen.Dy()}));
  const double scale = screenGiven ? asked : fitting.scale;
  std::vector<int> positions = TRY(o.integers("positions"));
  // A list without numbers, such as ",", counts as absent too. The start then comes from the same
  // randomRules call that simulate makes, so equal plates, holes and seed give the same rules
  // there.
  if (positions.empty()) {
    positions = sim::randomRules(plates, holes, seed).start;
  } else if (static_cast<int>(positions.size()) != plates) {
    return fail(errorf("--positions nennt %d Stellungen für %d Platten", positions.size(), plates));
  }
  // Positions count from 1. The list parser lets through anything up to a million either way, so
  // the real limit is enforced here.
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] < 1 || positions[i] > holes)
      return fail(errorf("--positions: Platte %d steht auf %d, erlaubt sind 1 bis %d", i + 1, positions[i], holes));

  sim::Look look;
  look.screen = Rect{{0, 0}, {width, height}};
  look.scale = scale;
  look.difficulty = difficulty;
  look.noise = noise;
  look.spots = spots;
  look.seed = seed;
  if (const auto text = o.text("capture")) {
    auto capture = sim::ParseCapture(*text);
    if (!capture) return fail(errorf("--capture: %w", capture.error()));
    look.capture = *capture;
  }
  // The option is known to be present inside this branch, so the fallback pair is never used.
  if (o.text("pin")) {
    const auto [x, y] = TRY(o.numberPair("pin", ',', {0, 0}));
    look.pin = Point{x, y};
  }
  // With --screen both values are the same, so this note can appear only when the screen was
  // chosen here.
  if (scale != asked)
    err << format("render: Hinweis: das Schloss passt mit Massstab %v auf keinen gängigen Bildschirm dieses Massstabs "
                  "und wird auf %v mit Massstab %v gezeichnet\n",
                  asked, look.screen, scale);
  // A screen (or pin) that was asked for is kept even when it cuts the lock; a reading of the
  // picture then misses plates, which is worth saying.
  if (const Rect area = sim::lockArea(look, plates, holes); !area.In(look.screen))
    err << format("render: Hinweis: das Schloss braucht %v und ragt über den Bildschirm %v hinaus\n", area, look.screen);
  sim::Scene scene;
  scene.holes = holes;
  scene.rows.assign(positions.begin(), positions.end());
  scene.active = active;
  const std::string& out = o.plain()[0];
  // The picture is written before the truth is returned, so JSON on out means that the file was
  // written.
  TRY(writePng(pathFromText(out), sim::render(scene, look)));
  return truthJson(sim::truthOf(scene, look), look.screen);
}

}  // namespace

// Notes and errors go to err, so out carries either the help or one line of compact JSON. A bad
// option and a failed drawing both return 1.
int renderCommand(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = Options::parse(args, options, optionRules);
  if (o && o->helpAsked()) return commandHelp("render", out);
  const auto truth = o ? render(*o, err) : fail(o.error());
  if (!truth) {
    err << "render: " << truth.error().message() << "\n";
    return 1;
  }
  out << jsonCompact(*truth) << "\n";
  return 0;
}

}  // namespace tessaro::tools
