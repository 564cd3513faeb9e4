#pragma once
// One exploration of a TestGame: clock, context, game, log, a fresh knowledge record and an
// unmeasured cursor, with the exploration's options for the game.

#include <chrono>
#include <utility>
#include <vector>

#include "scripted_game.hpp"

namespace tessaro::learning::testing {

using namespace std::chrono_literals;

inline Options optionsFor(const GameRules& r) {
  Options o;
  o.Plates = r.plates();
  o.Min = 1;
  o.Max = r.holes;
  o.Settle = 500ms;
  o.ResetTime = 2s;
  o.ResetKey = 'R';
  o.Target = r.targetHole();
  return o;
}

// One exploration of a TestGame with a fresh knowledge record and an unmeasured cursor.
struct Play {
  explicit Play(GameRules rules)
      : game(rules, clock),
        lock(knowledge::NewLock("spiel", rules.start)),
        options(optionsFor(rules)),
        cursor(NewCursor(rules.plates(), game.presser(), game.reader(), 120ms, log.logger(), clock)) {}

  Explored explore() { return Explore(ctx, cursor, game.reader(), lock, options, log.logger()); }

  std::vector<std::vector<int>> rows() const {
    std::vector<std::vector<int>> out;
    for (int p = 1; p <= options.Plates; ++p) out.push_back(lock.Effect(p).value_or(std::vector<int>{}));
    return out;
  }

  VirtualClock clock;
  Context ctx = Context::background(clock);
  TestGame game;
  Log log;
  knowledge::Lock lock;
  Options options;
  Cursor cursor;
};

}  // namespace tessaro::learning::testing
