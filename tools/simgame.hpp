#pragma once
// The simulator as the run environment sees the game: a reader that grabs the simulator's frame,
// waits for a still picture and reads it with the real reading pipeline, a quick reader, and a
// presser that sends keys to the simulator; all in the simulator's virtual time. Faults can be
// scheduled by number: a key that never arrives, a reading of a frame caught mid-slide, a reading
// of a frame with one row drawn displaced.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <filesystem>
#include <string>

#include "capture/capture.hpp"
#include "core/clock.hpp"
#include "core/image.hpp"
#include "learning/learning.hpp"
#include "sim/sim.hpp"
#include "vision/vision.hpp"
#include "workflow/workflow.hpp"

namespace tessaro::simgame {

using namespace std::chrono_literals;

// How the readers wait for a still picture and retry, as the program's configuration does by default.
struct ReadSettings {
  Duration quiet = 250ms;        // the picture must stay unchanged this long
  Duration settle = 3s;          // longest wait for a still picture
  int retries = 4;               // further attempts after a failed reading
  Duration retryPause = 120ms;
  Duration quickSettle = 400ms;  // the quick reader: one attempt, this long at most
  int reduction = 1;             // the readings' reduction (vision::Config::Reduction)
  double enlargement = 1;        // and enlargement (vision::Config::Enlargement)
};

// Faults, each acting once; numbers count from 1.
struct Faults {
  int dropKey = 0;          // the n-th key never arrives
  int midAnimationRead = 0;  // the n-th reading is of a frame caught half-way through the last slide
  int misreadRead = 0;       // the n-th reading is of a frame with one row displaced by a hole
  int misreadPlate = 1;
};

struct Counts {
  int reads = 0;     // readings handed out or failed (normal and quick)
  int frames = 0;    // frames grabbed
  int rendered = 0;  // frames the simulator had to draw (a picture at rest is drawn once)
  int failed = 0;    // attempts whose reading failed
  // Which of the scheduled faults the run reached.
  bool droppedKey = false;
  bool midAnimation = false;
  bool misread = false;
};

// Frames are the simulator's; a picture at rest (no key for longer than a slide lasts, the lock
// not open) is drawn once and read once, which gives the same frames and readings as drawing it
// again, in a fraction of the time.
class Table {
 public:
  // Readings look for exactly `plates` plates with `holes` holes, as a run does once it knows the geometry.
  Table(sim::Environment& env, int plates, int holes, ReadSettings settings = {}, Faults faults = {});

  learning::Reader reader();
  learning::Reader quickReader();
  learning::Presser presser();
  // Watches the frame round each key as the program watches the screen.
  learning::KeyWatch watch();

  Counts counts() const;
  struct Sent {
    std::uint8_t key = 0;
    Time at{};  // when it went out
  };
  // Every key handed to the presser (a lost one too), in order.
  std::vector<Sent> sent() const;

 private:
  struct Grabbed {
    std::shared_ptr<const Image> frame;
    bool atRest = false;  // the cached picture at rest
  };

  Result<learning::Snapshot> read(bool quick);
  Grabbed grabStable(Duration timeout);
  Grabbed grab();

  sim::Environment& env_;
  vision::Config config_;
  ReadSettings settings_;
  Faults faults_;
  mutable std::mutex mutex_;
  Counts counts_;
  int keys_ = 0;
  Time lastKey_{};
  std::shared_ptr<const Image> rest_;            // the picture at rest since the last key
  std::optional<Result<vision::Lock>> restRead_;  // and its reading
  std::vector<Sent> sent_;
  std::shared_ptr<const Image> sliding_;  // the picture of the slide shown now, and which of them it is
  long long slidingPicture_ = -1;
  std::shared_ptr<const Image> still_;            // the newest picture known to be still; every key forgets it
  std::shared_ptr<const Image> before_;           // the frame before the watched key
  capture::Change expected_ = capture::Change::slide;  // what the watched key changes
  // The game's frame interval as the watch learns it; used by the run's task alone, as the
  // program's is.
  capture::FramePace pace_;
};

// One lock of the simulator opened by a whole solving run.
struct Scenario {
  sim::Rules rules;
  sim::Look look;        // focusedLook of it unless the caller chose otherwise
  Faults faults;
  int reduction = 1;     // the reading's reduction the program picks for the display: vision::ReductionFor(height)
  double enlargement = 1;  // likewise its enlargement: vision::EnlargementFor(height)
  int damageBudget = 0;  // the run's budget of refused moves; 0 no limit
  std::filesystem::path store;  // the knowledge folder
  Duration timeout = std::chrono::minutes(5);  // the run's time limit, as the configuration's default
  std::string stopAfter;  // a line key ("m_loesung"): the run's context is cancelled once it is logged
  bool fixedPace = false;  // the whole pauses after every key, as with "pace": "fixed"
  sim::Timing timing;      // the game's slides and how many pictures it draws of them
};

struct LoggedLine {
  std::string key;  // the keyed line's key ("m_loesung")
  Duration at{};    // from the start of the run
};

struct Outcome {
  bool opened = false;   // the game counts the lock open
  int keys = 0;          // keys that reached the game
  int damage = 0;        // refused moves
  int breaks = 0;        // broken picks
  int attempts = 0;      // attempts the run started
  Duration elapsed{};    // virtual time of the run
  std::vector<std::uint8_t> keyList;  // every key sent (a lost one too), in order
  std::vector<Duration> keyTimes;     // when each went out, from the start of the run
  std::vector<LoggedLine> lines;  // every keyed line, in order
  Counts counts;
  workflow::Result result;
  Status status;
};

// The run environment as a run against the game has it with the default configuration.
workflow::Options runOptions(const sim::Rules& rules, Table& table, const std::filesystem::path& store);
// Runs workflow::Run once against the scenario's lock in virtual time; every keyed line goes to log.
Outcome runLock(const Scenario& scenario, const learning::Logger& log);

// The look with its screen cut down to the drawn lock and a margin round it, the lock staying
// where it was: the part of the screen a run reads once it has found the lock.
sim::Look focusedLook(const sim::Rules& rules, sim::Look look = {}, int margin = 60);

}  // namespace tessaro::simgame
