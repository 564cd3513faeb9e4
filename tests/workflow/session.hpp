#pragma once
// A solving run or a plan execution against a TestGame in virtual time: the run environment,
// a knowledge folder of its own, and a log that keeps every line.

#include <chrono>
#include <memory>
#include <optional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "knowledge/knowledge.hpp"
#include "scratch_dir.hpp"
#include "scripted_game.hpp"
#include "workflow/internal.hpp"

namespace tessaro::workflow::testing {

using namespace std::chrono_literals;
using learning::testing::GameRules;
using learning::testing::Log;
using learning::testing::TestGame;
using learning::testing::dragMatrix;
using learning::testing::gameRules;

inline Options runOptions(const GameRules& r) {
  Options o;
  o.Plates = r.plates();
  o.Min = 1;
  o.Max = r.holes;
  o.Target = r.targetHole();
  o.KeyDelay = 350ms;
  o.Settle = 500ms;
  o.ResetTime = 2s;
  o.LockName = "lock-" + std::to_string(r.plates()) + "x" + std::to_string(r.holes);
  return o;
}

// The rows of the game as knowledge, every row confirmed.
inline knowledge::Lock knownLock(const std::string& name, const GameRules& r, bool confirmed = true) {
  knowledge::Lock lock = knowledge::NewLock(name, r.start);
  for (int p = 1; p <= r.plates(); ++p) {
    lock.SetEffect(p, r.effects[p - 1]);
    if (confirmed) lock.SetConfirmed(p);
  }
  return lock;
}

struct Session {
  explicit Session(GameRules rules) : game(rules, clock), options(runOptions(rules)) {
    options.StoreDir = dir.path() / "knowledge";
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // A failed test shows what the run said and typed.
  ~Session() {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& l : log.lines) std::cerr << "  | " << l.text << "\n";
    std::cerr << "  keys: " << game.typed << "\n";
  }

  Ran run() { return Run(ctx, game.reader(), game.presser(), options, log.logger()); }

  Status store(const knowledge::Lock& lock) { return knowledge::Save(options.StoreDir, lock); }
  std::optional<knowledge::Lock> stored() {
    auto loaded = knowledge::Load(options.StoreDir, options.LockName);
    return loaded ? *loaded : std::nullopt;
  }
  // The lines logged from the n-th attempt (1-based) up to the next one.
  std::vector<std::string> attemptKeys(int n) const {
    std::vector<std::string> out;
    int attempt = 0;
    for (const auto& l : log.lines) {
      if (l.key() == "m_messphase") ++attempt;
      if (attempt == n) out.push_back(l.key());
    }
    return out;
  }

  VirtualClock clock;
  Context ctx = Context::background(clock);
  ScratchDir dir;
  TestGame game;
  Log log;
  Options options;
};

// Watches the game's pins round a key as the program watches the picture: a key after which no
// pin stands elsewhere changed nothing.
inline learning::KeyWatch pinWatch(TestGame& game, Clock& clock) {
  auto before = std::make_shared<std::vector<int>>();
  learning::KeyWatch w;
  w.Before = [&game, before](std::uint8_t) { *before = game.positions; };
  w.After = [&game, &clock, before](Duration atMost) -> std::optional<Duration> {
    if (game.positions == *before) {
      clock.sleep(atMost);
      return std::nullopt;
    }
    clock.sleep(100ms);
    return 100ms;
  };
  w.Changed = [&game, before]() -> std::optional<bool> { return game.positions != *before; };
  return w;
}

// A calibrated cursor on the game, and the knowledge to plan with, for the execution alone.
struct Typing : Session {
  explicit Typing(GameRules rules)
      : Session(rules),
        lock(knownLock(options.LockName, rules)),
        cursor(learning::NewCursor(rules.plates(), game.presser(), game.reader(), options.KeyDelay, log.logger(),
                                   clock)) {
    cursor.SetSwitchDelay(defaultSwitchDelay);
    auto first = game.read();
    learning::Reading calibrated = cursor.Calibrate(*first);
    if (!calibrated.status) ADD_FAILURE() << calibrated.status.error().message();
    log.lines.clear();
    typedBefore = game.typed.size();
  }

  std::vector<std::vector<int>> matrix() const { return lock.PartialMatrix(options.Plates).matrix; }

  std::vector<solver::Move> plan(const std::vector<std::vector<int>>& effects) {
    solver::Model m{options.Min, options.Max, options.Target, game.positions, effects, cursor.Plate(), {}};
    auto moves = solver::Solve(m);
    if (!moves) ADD_FAILURE() << moves.error().message();
    return moves.value_or(std::vector<solver::Move>{});
  }

  std::string typedSince() const { return game.typedAfter(typedBefore); }

  knowledge::Lock lock;
  learning::Cursor cursor;
  std::size_t typedBefore = 0;
};

}  // namespace tessaro::workflow::testing
