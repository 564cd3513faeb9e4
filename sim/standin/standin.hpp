#pragma once
// tessaro-sim, the game stand-in: the simulator's lock played in a window of its own, so that
// the program can be tried end to end without the game. Like the game it shows pixels and takes
// keys, nothing more; only when it ends does it tell the tester, in a JSON file, how it went.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"
#include "core/json.hpp"
#include "platform/stage.hpp"
#include "sim/sim.hpp"

namespace tessaro::standin {

struct Settings {
  std::string title = "Gothic";
  int width = 0;              // a windowed game's client area; 0: the whole display, as in full screen
  int height = 0;
  std::optional<Point> at;    // its top-left corner on the desktop; none: centred on the display
  std::uint64_t seed = 1;     // the lock, as sim::randomRules draws it
  int plates = 5;
  int holes = 7;
  std::optional<double> scale;  // none: 1, or less where that is what it takes to fit the search region
  int difficulty = 0;
  int damages = 3;            // refused moves until the pick breaks; 0 never
  int fps = 60;               // pictures a second while the rows slide, as a game draws them
  std::string result;         // the JSON summary written at the end; empty for none
  std::optional<Duration> exitAfter;
  std::optional<Duration> exitOpened;  // ends this long after the lock opened, for scripted runs
  std::optional<Duration> nextLock;    // a new lock (the next seed) this long after the opened one left
  bool help = false;

  bool windowed() const { return width > 0; }
};

Result<Settings> parseArgs(const std::vector<std::string>& args);
std::string usage();

// The picture's bounds: the whole display or the windowed game's client area.
Rect clientArea(const Settings& settings, const Rect& display);
// Where the program looks for a lock in a picture: its right 40 %, the middle half from top to bottom.
Rect searchRegion(const Rect& picture);

sim::Rules rulesOf(const Settings& settings);
// Everything the lock covers with its rows at their ends.
Rect lockArea(const sim::Rules& rules, const sim::Look& look);
// The part of the picture that any state of the lock may draw on.
Rect drawnArea(const Rect& lock, const sim::Look& look);
// The lock centred in the picture's search region, moved only as far as it must to stay in the
// picture; a lock larger than the picture stays centred on it. Without a scale of its own it is
// drawn at scale 1, or as much smaller as the search region needs (not below smallestFit).
inline constexpr double smallestFit = 0.55;  // below, pins leave the sizes the reading expects
sim::Look placedLook(const sim::Rules& rules, const Settings& settings, const Rect& picture);

// The game behind the window: keys in, pictures out, in the time of the clock it is given.
class Player {
 public:
  Player(const Settings& settings, const Rect& picture, Clock& clock);

  // A key pressed in the window; keys the game does not use are dropped here.
  void press(std::uint8_t key);
  // True while the picture on the screen is not the one the game shows now.
  bool due();
  // What the game shows now; the screen is up to date afterwards.
  const Image& picture();
  // How long the last picture took from drawing to the screen, for the summary.
  void painted(Duration took);
  bool expired();
  bool doneAfterOpening();
  // The opened lock has left the picture and the pause before the next lock is over.
  bool nextDue();

  // The summary for the tester; `ended` says why the game stopped.
  Json summary(const std::string& ended);

  const sim::Look& look() const { return look_; }
  const sim::Rules& rules() const { return rules_; }
  sim::Truth truth() { return env_.truth(); }
  Rect lock() const { return lock_; }
  const sim::Timing& timing() const { return timing_; }

 private:
  Settings settings_;
  Clock& clock_;
  sim::Rules rules_;
  sim::Look look_;
  Rect lock_;
  Rect drawn_;  // the part of the picture the game draws anew; the rest is background for good
  sim::Timing timing_;
  sim::Environment env_;
  Image canvas_;
  Time start_;
  bool dirty_ = true;
  std::vector<Time> slide_;    // when the pictures of the running slide begin
  std::optional<Time> leave_;  // when the opened lock leaves the picture
  std::optional<Time> left_;   // when it left
  std::optional<Time> openedAt_, firstKey_, lastKey_;
  std::string keyLog_;
  int ignored_ = 0;
  int pictures_ = 0;
  Duration paintMax_{}, paintTotal_{};
};

// What the program needs of the world: the clock, a window, the bounds of display 0.
struct World {
  Clock& clock;
  std::function<Result<std::unique_ptr<platform::Stage>>(const platform::StageOptions&)> open = platform::openStage;
  std::optional<Rect> display;  // none when the system does not tell: 1920x1080 at 0,0 then
};

// The whole program: 0 when it ended normally, 1 when it failed, 2 on wrong usage.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const World& world);

}  // namespace tessaro::standin
