#pragma once
// The lock simulator: the minigame's rules, frames drawn the way the game draws them, and an
// in-process environment (current frame, key sink, virtual time) that tests, tools and the
// demo drive like the real game. Palette and sizes: sim/README.md.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"

namespace tessaro::sim {

inline constexpr std::uint8_t keyW = 'W', keyS = 'S', keyA = 'A', keyD = 'D', keyR = 'R';

// One lock as the game knows it. Plates count from 1 (the lowest), positions from 1 (the
// upper-left hole of a row); lists are in plate order.
struct Rules {
  int holes = 7;
  std::vector<int> start;                 // where each pin stands at the start
  std::vector<std::vector<int>> effects;  // effects[i][j]: how far plate j+1 follows a move of plate i+1 (own entry +1)
  int target = 0;                         // the hole every pin must reach; 0 means the middle one
  bool wLeadsUp = true;                   // W selects the next higher plate number (else S does)
  int startActive = 1;                    // plate selected at the start and after a break
  int damagesPerPick = 3;                 // refused moves until the pick breaks; 0: it never breaks
  std::uint8_t resetKey = keyR;

  int plates() const { return static_cast<int>(start.size()); }
  int targetHole() const { return target > 0 ? target : (holes + 1) / 2; }
  // What is wrong with the rules, if anything. A Game repairs what it must (a missing effect is
  // 0, its own entry +1, positions held to the row) but draws no conclusions from bad rules.
  Status check() const;
};

// A lock drawn by lot: off-diagonal effects -1, 0 or +1, the start a few edge-safe moves away
// from the target (so the target is always reachable), a random direction of W.
Rules randomRules(int plates, int holes, std::uint64_t seed);

// The rules in motion, without pictures or time.
class Game {
 public:
  enum class Outcome { Ignored, Selected, EndStop, Moved, Refused, Broke, Reset, Opened };
  struct Counters {
    int keys = 0;    // every key that arrived
    int damage = 0;  // refused moves in all
    int breaks = 0;
    int opened = 0;
  };

  explicit Game(Rules rules);
  Outcome press(std::uint8_t key);

  const Rules& rules() const { return rules_; }
  const std::vector<int>& positions() const { return positions_; }
  int active() const { return shown_ ? selected_ : 0; }  // 0 while no plate is shown selected
  bool open() const { return open_; }
  const Counters& counters() const { return counters_; }

 private:
  Outcome move(int direction);
  void restart();

  Rules rules_;
  std::vector<int> positions_;
  int selected_ = 1;
  bool shown_ = true;
  bool open_ = false;
  int pickDamage_ = 0;
  Counters counters_;
};

// A global change that a screen capture carries (a colour filter, a brightness or gamma setting,
// a driver's vibrance, an SDR game on an HDR desktop, noise), applied to a whole frame.
struct Capture {
  double gainR = 1, gainG = 1, gainB = 1;  // per-channel gains (colour filters: about 0.85 to 1.15)
  double brightness = 1;                   // all channels times this (0.6 dark .. 1.25 bright)
  double gamma = 1;                        // on 0..1: out = in^gamma (0.7 .. 1.5)
  double saturation = 1;                   // away from / towards the pixel's grey (0.6 .. 1.4)
  bool hdr = false;                        // SDR picture on an HDR desktop: in linear light black
                                           // raised to 3 % of white, white at 65 %
  double noise = 0;                        // σ of Gaussian noise per channel, in levels
  std::uint64_t seed = 1;                  // the noise's seed
  bool identity() const;                   // nothing to do
};

// The frame as a capture with these changes shows it: per pixel gains, brightness, gamma,
// saturation, the HDR mapping, then noise; alpha kept, channels rounded and clamped. The noise
// belongs to the pixel's place and the seed, so every capture of one picture carries the same.
Image captured(const Image& frame, const Capture& c);

// A capture change as tools and tests write it: presets (neutral, warm, cool, vivid, dull, dark,
// bright, gamma-low, gamma-high, hdr, noisy) and items (gain=R:G:B, brightness=x, gamma=x,
// saturation=x, hdr=0|1, noise=x, seed=n), separated by commas; later ones override.
Result<Capture> ParseCapture(std::string_view text);

// How and where the lock is drawn.
struct Look {
  Rect screen{{0, 0}, {1920, 1080}};  // the frame's bounds: a whole screen by default
  std::optional<Point> pin;           // centre of plate 1's pin; default: the pin chain centred
  double scale = 1.0;                 // pin spacing / 69.4
  int difficulty = 0;                 // 1 to 4 marks above the lock; 0 none
  int spots = 0;                      // brass-coloured spots outside the lock
  int noise = 0;                      // fixed per-pixel noise of up to ± this per channel (4 keeps every margin)
  std::uint64_t seed = 1;             // spots and noise
  Capture capture;                    // what a player's capture changes, over the whole frame
};

struct Vec {
  double X = 0;
  double Y = 0;
};

// Where things are: the pins stay put, the rows slide under them.
class Geometry {
 public:
  Geometry(const Look& look, int plates, int holes);
  double spacing() const { return spacing_; }
  Vec step() const { return step_; }
  Point pin(int plate) const;
  // Centre of a hole while the plate's row stands at `row` (the pin's position, fractional mid-slide).
  Vec hole(int plate, int hole, double row) const;
  Point holePoint(int plate, int hole, double row) const;

 private:
  int plates_;
  int holes_;
  double spacing_;
  Vec step_;
  Point pin1_;
};

// One picture of the lock.
struct Scene {
  int holes = 7;
  std::vector<double> rows;  // where each plate's row stands
  int active = 0;            // plate shown selected, 0 none
  bool shown = true;         // false once an opened lock has left the picture
};

Image render(const Scene& scene, const Look& look);

// Where a lock of `plates` × `holes` may draw on look's screen in any position of its rows: its
// plates' metal (which holds the holes and pins) and, when look.difficulty asks for marks, the
// highest their row ever stands. Parts off the screen are not cut away.
Rect lockArea(const Look& look, int plates, int holes);

// The screen to draw a lock on when none is given, and the scale to draw it at. The game draws
// its lock in proportion to the screen's height (its scale for a screen: lines / 1080 rounded,
// halves up, at least 1), so only the common screens whose scale is the asked scale rounded are
// taken: for scales below 1.5 1920 × 1080, 1920 × 1200, 2560 × 1440, 2560 × 1600; 3840 × 2160
// for 2; 5120 × 2880 for 3; 7680 × 4320 for 4 (beyond them, 1920 × 1080 enlarged as many times).
// The first of them on which the lock in the default placement fits with a margin and room for
// four marks, at the scale asked; on none, the tallest with the scale lowered in hundredths until
// the lock fits.
struct ScreenFit {
  Rect screen;
  double scale = 1.0;
};
ScreenFit screenFor(int plates, int holes, double scale);

// What a frame shows, in the terms of a reading.
struct Truth {
  int plates = 0;
  int holes = 0;
  int target = 0;
  std::vector<int> positions;
  int active = 0;
  int difficulty = 0;
  double scale = 1;
  bool shown = true;
  bool open = false;
  Vec step;
  std::vector<Point> pins;
  std::vector<std::vector<Point>> slots;  // hole centres per plate, row order
};

Truth truthOf(const Scene& scene, const Look& look);

struct Timing {
  Duration animation = std::chrono::milliseconds(160);  // a row's slide after a move, reset or break
  int animationFrames = 4;                              // distinct pictures of one slide
  Duration leaveDelay = std::chrono::milliseconds(1500);  // an opened lock stays this long in the picture
};
// The timing of a game drawing `fps` pictures a second: a slide lasts as long at any rate, only
// the number of its pictures changes. The default is 25 a second.
Timing TimingAt(int fps);

// The game on a virtual screen. Thread-safe; time comes from the clock it is given, or from a
// VirtualClock of its own.
class Environment {
 public:
  explicit Environment(Rules rules, Look look = {}, Timing timing = {}, Clock* clock = nullptr);

  Image frame();                    // what the screen shows now
  Status press(std::uint8_t key);   // the key sink; never fails
  Clock& clock() { return *clock_; }
  const Timing& timing() const { return timing_; }
  Truth truth();                    // the state at rest (where the rows will stand)
  Game::Counters counters();
  std::vector<std::uint8_t> keys();  // every key that arrived, in order
  const Look& look() const { return look_; }

  // Faults for the recovery paths.
  void dropNextKey();                          // the next key never arrives
  void grabMidAnimation();                     // the next frame catches the last slide half-way
  void misreadNextFrame(int plate, int slots = 1);  // the next frame shows that row displaced

 private:
  Scene sceneAt(Time t, double progressOverride) const;

  mutable std::mutex mutex_;
  std::unique_ptr<VirtualClock> ownClock_;
  Clock* clock_;
  Game game_;
  Look look_;
  Timing timing_;
  std::vector<double> from_;  // rows when the last slide began
  Time slideStart_{};
  std::optional<Time> openedAt_;
  std::vector<std::uint8_t> keys_;
  bool dropNext_ = false;
  bool midNext_ = false;
  int misreadPlate_ = 0;
  int misreadSlots_ = 0;
};

}  // namespace tessaro::sim
