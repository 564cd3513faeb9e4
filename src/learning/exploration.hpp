#pragma once
// The working state of one exploration and its steps. explore.cpp holds the set-up, the main
// loop, resets and the probe; deadend.cpp the edge relief and the way out of a dead end.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <set>
#include <vector>

#include "learning/internal.hpp"

namespace tessaro::learning {

// Computed moves towards a safer probe, per exploration: enough for any lock, and a bound on a
// relief that keeps failing.
inline constexpr int maxReliefs = 60;

class Exploration {
 public:
  Exploration(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock, const Options& options,
              const Logger& log);
  Explored run();

 private:
  // How a pass ends: on to the next pass, or the exploration is done.
  enum class Flow { next, finish };

  Status setUp();
  Result<Flow> pass();
  Status resetPuzzle();
  Status probe(knowledge::Move move, double risk);
  Status mishap(knowledge::Move move, const Error& err);
  Status refused(knowledge::Move move, const attemptResult& result, const Snapshot& previous);
  Status afterRefusal(const attemptResult& result);
  Status measure(knowledge::Move move, std::vector<int> after, const attemptResult& result, const Snapshot& previous);
  Status notCounted(knowledge::Move move, std::vector<int> after, const attemptResult& result, const Snapshot& previous);
  // What is wrong with a measured row under the game's rules (empty when nothing); a row equal to
  // another plate's is doubted once.
  Phrase doubtfulRow(const std::vector<int>& row, int plate);
  Phrase breaksRules(const std::vector<int>& row, int plate) const;
  Status doubted(knowledge::Move move, std::vector<int> after, const attemptResult& result, const Snapshot& previous,
                 const std::vector<int>& row, const Phrase& wrong);
  void dropImpossibleRows();
  // One computed move towards a state with a safer probe, checked against its prediction. True
  // when it went as computed (or the row it came from is refuted), false when it failed.
  Result<bool> relief(knowledge::Move move, const std::vector<int>& problems);
  Result<Flow> deadEnd();
  bool onTarget() const;
  // The game refused the move: nothing moved, or the pick broke and the puzzle sprang back,
  // which a reading shows as a change with no plate selected any more.
  static bool refusal(const attemptResult& result, const Snapshot& before) {
    return !result.moved || (result.after.Lock.Active == 0 && before.Lock.Active != 0);
  }

  template <typename... A>
  void say(std::string_view format, const A&... args) const {
    logLine(log_, format, args...);
  }

  const Context& ctx_;
  Cursor& cursor_;
  const Reader& read_;
  knowledge::Lock& lock_;
  const Options& options_;
  const Logger& log_;

  Outcome outcome_;
  bool placed_ = false;  // positions_ hold a reading of the lock (set-up past its first two steps)
  std::vector<int> positions_;
  Snapshot snapshot_;
  std::set<std::vector<int>> visited_;
  std::map<int, int> ungueltig_;
  std::set<int> gesperrt_;
  int pannen_ = 0;
  int resets_ = 0;
  std::set<std::vector<int>> withoutRelief_;  // states whose missing relief was logged; never emptied
  int reliefs_ = 0;
  int wear_ = 0;  // refusals since the pick last broke, in this exploration
  std::optional<knowledge::Blocked> lastRefused_;  // the last refused move and where
  std::set<int> doubtedOnce_;  // plates whose row looked like another plate's once
};

}  // namespace tessaro::learning
