#pragma once
// A runner that only counts what the server asked of it.

#include <atomic>

#include "uiserver/server.hpp"

namespace tessaro::uiserver {

class FakeRunner final : public Runner {
 public:
  void Start() override {
    running = true;
    ++starts;
  }
  void Stop() override {
    running = false;
    ++stops;
  }
  void Cancel() override {
    running = false;
    ++cancels;
  }
  bool Running() override { return running; }
  std::atomic<bool> running{false};
  std::atomic<int> starts{0}, stops{0}, cancels{0};
};

}  // namespace tessaro::uiserver
