#pragma once
// A runner for the interface server that only keeps whether it was started: the routes and the
// wire targets steer it without any watch behind.

#include <atomic>

#include "uiserver/server.hpp"

namespace tessaro::fuzz {

class IdleRunner final : public uiserver::Runner {
 public:
  void Start() override { running = true; }
  void Stop() override { running = false; }
  void Cancel() override { running = false; }
  bool Running() override { return running; }
  std::atomic<bool> running{false};
};

}  // namespace tessaro::fuzz
