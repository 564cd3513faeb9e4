#pragma once
// The working state of one exploration and its steps. explore.cpp holds the set-up, the main
// loop, resets and the probe; deadend.cpp the edge relief and the way out of a dead end.

#include <map>
#include <set>
#include <vector>

#include "learning/internal.hpp"

namespace tessaro::learning {

class Exploration {
 public:
  Exploration(const Context& ctx, Cursor& cursor, const Reader& read, knowledge::Lock& lock, const Options& options,
              const Logger& log);
  std::pair<Outcome, Status> run();

 private:
  // How a pass ends: on to the next pass, or the exploration is done.
  enum class Flow { next, finish };

  Status setUp();
  Result<Flow> pass();
  Status resetPuzzle();
  Status probe(knowledge::Move move);
  Status mishap(knowledge::Move move, const Error& err);
  Status refused(knowledge::Move move, const attemptResult& result, const Snapshot& previous);
  Status afterRefusal(const attemptResult& result);
  Status measure(knowledge::Move move, std::vector<int> after, const attemptResult& result, const Snapshot& previous);
  // True when the relief ended the pass, false when probing follows.
  Result<bool> relief();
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
};

}  // namespace tessaro::learning
