// tessaro-tool simulate: one whole solving run against a lock of the simulator, through its
// frames, the real reading and the selection cursor, in virtual time.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "simgame.hpp"
#include "tool.hpp"
#include "uiserver/logline.hpp"
#include "vision/vision.hpp"

namespace tessaro::tools {

namespace {

namespace fs = std::filesystem;

// A knowledge folder of its own for one simulation, removed afterwards.
class TemporaryStore {
 public:
  TemporaryStore() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tessaro-simulate-" + std::to_string(rd()) + std::to_string(rd()));
  }
  ~TemporaryStore() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TemporaryStore(const TemporaryStore&) = delete;
  TemporaryStore& operator=(const TemporaryStore&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<simgame::Faults> faultsFrom(const Options& o, int plates, std::uint64_t seed) {
  simgame::Faults f;
  const auto list = o.text("faults");
  if (!list) return f;
  const int at = static_cast<int>(TRY(o.integer("fault-at", static_cast<long long>(8 + seed % 24), 1, 100000)));
  std::stringstream names(*list);
  std::string name;
  while (std::getline(names, name, ',')) {
    if (name == "key" || name == "all") f.dropKey = at;
    if (name == "mid" || name == "all") f.midAnimationRead = at;
    if (name == "misread" || name == "all") {
      // Not the same reading as the mid-animation frame, so that both faults show.
      f.misreadRead = at + 3;
      f.misreadPlate = 1 + static_cast<int>(seed % static_cast<std::uint64_t>(plates));
    }
    if (name != "key" && name != "mid" && name != "misread" && name != "all")
      return fail(errorf("--faults: unbekannter Fehler %q (key, mid, misread oder all)", name));
  }
  return f;
}

constexpr Option options[] = {{"seed"},      {"plates"},  {"holes"},  {"budget"}, {"damages"}, {"faults"}, {"fault-at"},
                              {"knowledge"}, {"timeout"}, {"screen"}, {"scale"},  {"capture"}, {"pace"},
                              {"fps"}};

Result<Json> simulate(const Options& o, std::ostream& out) {
  if (!o.plain().empty()) return fail(errorf("unerwartetes Argument %q", o.plain().front()));
  const auto seed = static_cast<std::uint64_t>(TRY(o.integer("seed", 1, 0, INT64_MAX)));
  const int plates = static_cast<int>(TRY(o.integer("plates", 5, 3, 12)));
  const int holes = static_cast<int>(TRY(o.integer("holes", 7, 5, 14)));
  const int budget = static_cast<int>(TRY(o.integer("budget", 0, 0, 1000)));
  const int damages = static_cast<int>(TRY(o.integer("damages", 3, 0, 1000)));
  Duration timeout = std::chrono::minutes(5);
  if (const auto t = o.text("timeout")) timeout = TRY(parseDuration(*t));

  simgame::Scenario scenario;
  scenario.faults = TRY(faultsFrom(o, plates, seed));
  scenario.rules = sim::randomRules(plates, holes, seed);
  scenario.rules.damagesPerPick = damages;
  // Cropped from a whole screen: one asked for, the lock drawn in proportion to its height as the
  // game does unless a scale is asked for too; else one on which the whole lock fits.
  sim::Look whole;
  if (o.text("screen")) {
    const auto [width, height] = TRY(o.screenSize("screen", {0, 0}));
    whole.screen = Rect{{0, 0}, {width, height}};
    const double proportional = std::clamp(height / static_cast<double>(vision::referenceLines), 0.25, 4.0);
    whole.scale = TRY(o.real("scale", proportional, 0.25, 4.0));
  } else {
    const sim::ScreenFit fit = sim::screenFor(plates, holes, TRY(o.real("scale", 1.0, 0.25, 4.0)));
    whole.screen = fit.screen;
    whole.scale = fit.scale;
  }
  // The program reduces its readings by the whole display's height, not by the part it reads.
  scenario.reduction = vision::ReductionFor(whole.screen.Dy());
  scenario.enlargement = vision::EnlargementFor(whole.screen.Dy());
  // The lock is found on the neutral picture: a changed background would hide where it ends.
  scenario.look = simgame::focusedLook(scenario.rules, whole);
  if (const auto text = o.text("capture")) {
    auto capture = sim::ParseCapture(*text);
    if (!capture) return fail(errorf("--capture: %w", capture.error()));
    scenario.look.capture = *capture;
  }
  if (const auto pace = o.text("pace")) {
    if (*pace != "fixed" && *pace != "adaptive") return fail(errorf("--pace: %q (adaptive oder fixed)", *pace));
    scenario.fixedPace = *pace == "fixed";
  }
  scenario.timing = sim::TimingAt(static_cast<int>(TRY(o.integer("fps", 25, 5, 240))));
  scenario.damageBudget = budget;
  scenario.timeout = timeout;
  TemporaryStore temporary;
  const auto knowledgeDir = o.text("knowledge");
  scenario.store = knowledgeDir ? pathFromText(*knowledgeDir) : temporary.path();

  // The console shows the German text of every keyed line.
  const learning::Logger console = [&](std::string_view line, const tessaro::Args& values) {
    out << formatArgs(uiserver::SplitKey(line).text, values) << "\n";
  };
  const simgame::Outcome run = simgame::runLock(scenario, console);
  if (!run.status) out << "Fehler: " << run.status.error().message() << "\n";

  Json j = Json::object();
  j["opened"] = run.opened;
  j["keys"] = run.keys;
  j["damage"] = run.damage;
  j["breaks"] = run.breaks;
  j["attempts"] = run.attempts;
  j["virtual_seconds"] = std::chrono::duration<double>(run.elapsed).count();
  // Keys that slide the rows (moves and resets): what the game's own animation takes.
  j["slides"] = std::count_if(run.keyList.begin(), run.keyList.end(),
                              [](std::uint8_t k) { return !learning::IsSelectKey(k); });
  return j;
}

}  // namespace

int simulateCommand(const Args& args, std::ostream& out, std::ostream& err) {
  const auto o = Options::parse(args, options, optionRules);
  if (o && o->helpAsked()) return commandHelp("simulate", out);
  auto summary = o ? simulate(*o, out) : fail(o.error());
  if (!summary) {
    err << "simulate: " << summary.error().message() << "\n";
    return 2;
  }
  out << jsonCompact(*summary) << "\n";
  return (*summary)["opened"].get<bool>() ? 0 : 1;
}

}  // namespace tessaro::tools
