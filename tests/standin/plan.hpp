#pragma once
// The shortest key sequence that opens a lock without a refused move, by breadth-first search
// over the game's own rules: what a perfect player would type.

#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.hpp"

namespace tessaro::standin::testing {

inline std::string openingKeys(const sim::Rules& rules) {
  struct Node {
    sim::Game game;
    std::string keys;
  };
  std::deque<Node> queue{{sim::Game(rules), ""}};
  std::set<std::pair<std::vector<int>, int>> seen{{queue.front().game.positions(), queue.front().game.active()}};
  while (!queue.empty()) {
    Node n = std::move(queue.front());
    queue.pop_front();
    for (const char key : {'W', 'S', 'A', 'D'}) {
      sim::Game next = n.game;
      const sim::Game::Outcome o = next.press(static_cast<std::uint8_t>(key));
      if (o == sim::Game::Outcome::Opened) return n.keys + key;
      if (o != sim::Game::Outcome::Moved && o != sim::Game::Outcome::Selected) continue;
      if (!seen.insert({next.positions(), next.active()}).second) continue;
      queue.push_back({next, n.keys + key});
    }
  }
  return {};
}

}  // namespace tessaro::standin::testing
