#pragma once
// Probing and learning: the selection cursor that every key of a run goes through, the
// options of an exploration and the exploration itself. A move's prediction, the measured move,
// recovery and probe choice are the package's own business (learning/internal.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "core/image.hpp"
#include "knowledge/knowledge.hpp"
#include "vision/vision.hpp"

namespace tessaro::learning {

// A seen lock with the frame it was read from.
struct Snapshot {
  vision::Lock Lock;
  Image Frame;

  std::vector<int> Positions() const { return Lock.Positions(); }
};

// Sends one key (its capital letter, W = 87) to the game.
using Presser = std::function<Status(std::uint8_t key)>;
// Grabs a frame and reads the lock in it.
using Reader = std::function<Result<Snapshot>()>;
// Writes one keyed line ("m_key|German text with verbs"); format and arguments are handed
// on unchanged so that the interface can translate them.
using Logger = std::function<void(std::string_view format, const Args& args)>;

inline constexpr std::uint8_t keyW = 87;
inline constexpr std::uint8_t keyS = 83;
inline constexpr std::uint8_t keyForward = 65;   // A: direction +1
inline constexpr std::uint8_t keyBackward = 68;  // D: direction -1
// W and S change only which plate is selected; every other key of the game moves plates.
inline constexpr bool IsSelectKey(std::uint8_t key) { return key == keyW || key == keyS; }

// Watches the picture round one key, so that the wait after it ends when the game is done.
// Before is called just before the key goes out, with the key. After waits at most atMost from the key
// until the picture has changed and is still again, and gives how long the game took (from the
// key to the picture at rest); nothing when no change came to rest in that time, which has then
// passed in full. Empty: plain pauses.
struct KeyWatch {
  std::function<void(std::uint8_t key)> Before;
  std::function<std::optional<Duration>(Duration atMost)> After;
  // One look, without waiting: whether the picture differs from the one Before saw; nothing when
  // it cannot tell. Blind typing asks it after each move key's pause.
  std::function<std::optional<bool>()> Changed;
  explicit operator bool() const { return Before && After; }
};

// A step that hands back a reading even when it fails (the latest one it has).
struct Reading {
  Snapshot snapshot;
  Status status;
};

// The plate selection: which selection key leads upward, which plate is selected, and the
// pause after every key. Pauses are plain sleeps on the clock the cursor was made with; with a
// watch they end as soon as the picture is at rest again, the pause being the longest wait.
class Cursor {
 public:
  int Plate() const { return plate_; }
  std::uint8_t NextPlateKey() const { return nextPlateKey_; }
  Duration Delay() const { return delay_; }
  Duration SwitchDelay() const { return switchDelay_; }
  void SetDelay(Duration d);
  void SetSwitchDelay(Duration d) { switchDelay_ = d; }
  void SetWatch(KeyWatch watch) { watch_ = std::move(watch); }
  const KeyWatch& Watch() const { return watch_; }
  // Where the picture shows the selected plate, let it save keys: calibrating from the highlight,
  // and no run home where a reading showed the selection. Off: the end stops alone, as designed.
  void SetSeesSelection(bool on) { seesSelection_ = on; }

  Status Press(std::uint8_t key);
  // The wait after a move key before its reading: settle on ctx, or nothing when the watch saw
  // the picture come to rest after the last key. The context's error once it has ended.
  Status Settle(const Context& ctx, Duration settle);
  Reading pressAndRead(std::uint8_t key);
  // Reads with the cursor's reader, without a key.
  Result<Snapshot> Read();
  // Takes note of a reading: where it shows the selection on the cursor's plate (and the cursor
  // sees the selection), the plate counts as confirmed until the next key.
  void Observe(const Snapshot& snapshot);
  bool Confirmed() const { return confirmed_; }
  // The longest time the game took to come to rest after a selection key and after any other
  // key in this run, as the watch measured it; nothing before the first such key.
  std::optional<Duration> SelectPace() const { return selectPace_; }
  std::optional<Duration> MovePace() const { return movePace_; }

  Status Home();
  Reading Calibrate(const Snapshot& before);
  Reading MoveTo(int target, const Snapshot& current);
  Reading homeAndMoveTo(int target);
  Status MoveToBlind(int target);

 private:
  friend Cursor NewCursor(int, Presser, Reader, Duration, Logger, Clock&);
  Cursor(int plates, Presser press, Reader read, Duration delay, Logger log, Clock& clock);
  struct Steps {
    std::uint8_t key = 0;  // the selection key towards the target
    int presses = 0;
  };
  Steps stepsTo(int target) const;
  Status checkTarget(int target) const;
  Duration pauseAfter(std::uint8_t key) const;
  // One selection key and a reading where the picture shows the selection; nothing when the
  // highlight does not tell the direction.
  // `latest` follows the readings taken.
  std::optional<Reading> calibrateByHighlight(Snapshot& latest);
  void logMeasured() const;

  int plates_ = 0;
  int plate_ = 0;
  std::uint8_t nextPlateKey_ = 0;
  Presser press_;
  Reader read_;
  Duration delay_{};
  Duration switchDelay_{};
  Logger log_;
  Clock* clock_;
  KeyWatch watch_;
  bool seesSelection_ = false;
  bool confirmed_ = false;
  bool settled_ = false;  // the watch saw the picture at rest after the last key
  std::optional<Duration> selectPace_;
  std::optional<Duration> movePace_;
};

// An unmeasured cursor. A missing log writes nothing.
Cursor NewCursor(int plates, Presser press, Reader read, Duration delay, Logger log, Clock& clock = realClock());

// A for +1, D for -1, 0 (no key) for any other direction.
std::uint8_t KeyFor(int direction);

// What one exploration is given.
struct Options {
  int Plates = 0;
  int Min = 0;
  int Max = 0;
  Duration Settle{};     // after a move key, before reading; <= 0 no wait
  Duration ResetTime{};  // after a failed attempt or a reset; <= 0 no wait
  // Keeps the two frames of a notable event under a label; may be empty.
  std::function<void(const Snapshot& before, const Snapshot& after, const std::string& label)> Keep;
  int DamageBudget = 0;      // <= 0 no limit
  std::uint8_t ResetKey = 0;  // 0: never reset
  int Target = 0;            // <= 0: no test whether the lock is solved
};

// Whether the game's rules can explain a stored refusal: another plate stood on an end hole that
// the move could have pushed past. One that cannot proves nothing (a lost key, a misreading).
bool Explainable(const knowledge::Blocked& refusal, const Options& options);

// What one exploration did.
struct Outcome {
  std::vector<int> Positions;  // where the plates stood at the end; empty when no lock with the plates was read
  std::vector<int> Learned;    // plates measured, in the order measured
  int Blocked = 0;             // refused moves of this exploration
  bool Complete = false;       // every plate has a stored row
  bool Solved = false;         // stopped because every plate stood on the target
};

inline constexpr int maxPannen = 3;   // mishaps in a row before the puzzle is reset
inline constexpr int maxInvalid = 3;  // measurements that did not count before a plate is barred
inline constexpr int maxResets = 4;   // puzzle resets per exploration

struct Explored {
  Outcome outcome;
  Status status;
};

// Measures the rows still missing in `lock` by real moves, changing `lock` in place (rows,
// confirmations, replay, refused moves). Gives the outcome so far together with the error that
// stopped it, if any; running out of things to measure is no error.
Explored Explore(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock, const Options& options,
                  const Logger& log);

}  // namespace tessaro::learning
