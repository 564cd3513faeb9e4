#pragma once
// The solving run: one whole attempt to open the lock on the screen, from reading it and loading
// what is known about it to typing the plan and saving or deleting the knowledge. Everything it
// does to the game goes through the run environment below.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "learning/learning.hpp"
#include "solver/solver.hpp"

namespace tessaro::workflow {

using learning::Logger;
using learning::Presser;
using learning::Reader;
using learning::Snapshot;

// The run environment's settings.
struct Options {
  int Plates = 0;
  int Min = 0;     // lowest pin position (1)
  int Max = 0;     // highest pin position (holes per plate)
  int Target = 0;  // where every pin must go
  Duration KeyDelay{};     // the cursor's pause after a move or reset key
  // Takes KeyDelay's place while typing blind; <= 0 means the game's pace as the watch measured
  // it (at most 250 ms), or 250 ms without a watch or a measured move.
  Duration BlindDelay{};
  Duration SwitchDelay{};  // the cursor's pause after a selection key; <= 0 means 300 ms
  Reader QuickRead;        // reads without waiting for a still image; empty: the normal reader
  std::uint8_t ResetKey = 0;  // 0 means R
  Duration Settle{};       // after a move key, before reading
  Duration ResetTime{};    // how long the game needs after a reset
  int DamageBudget = 0;    // refused moves the exploration may cause; <= 0 no limit
  // Keeps the two frames of a remarkable event under a label; may be empty.
  std::function<void(const Snapshot& before, const Snapshot& after, const std::string& label)> Keep;
  std::filesystem::path StoreDir;  // the knowledge files
  std::string LockName;
  // Watches the picture round every key, so that waits end when the game is at rest again
  // (the pauses above and Settle being the longest waits). Empty: fixed pauses.
  learning::KeyWatch Watch;
  // The game offers no reset key (configured as a single blank): nothing ever presses one, so
  // the exploration leaves a dead end by finishing instead of resetting the puzzle.
  bool NoResetKey = false;
};

// What Run gives back.
struct Result {
  std::vector<int> Positions;  // last known pin positions
  std::vector<int> Learned;    // plates the last exploration measured
  std::vector<int> Missing;    // plates without a row after the last attempt's exploration
  int Blocked = 0;             // refused moves of the whole run: measuring and typing
  std::vector<solver::Move> Moves;  // the plan of the last attempt
  bool Solved = false;
  // The damage budget ended the run with rows missing; what was measured is kept for the next run.
  bool BudgetSpent = false;
};

// Returned by step-by-step execution when the lock deviated from the plan; recognised with isError.
extern const Error errReplan;

inline constexpr int maxAttempts = 3;
inline constexpr std::uint8_t defaultResetKey = 'R';
inline constexpr Duration defaultSwitchDelay = std::chrono::milliseconds(300);

struct Ran {
  Result result;
  Status status;
};
// One whole attempt to open the lock. ctx carries the caller's time limit and the clock that
// every pause and wait is measured on. The error is set when the run could not start, when the
// last attempt's exploration failed, or when ctx ended; an unsolved Result without an error
// means three attempts failed.
Ran Run(const Context& ctx, const Reader& read, const Presser& press, const Options& options, const Logger& log);

}  // namespace tessaro::workflow
