#pragma once
// Every reading of the time and every wait goes through a Clock, so that tests run in
// virtual time. A Context carries cancellation, a deadline and the clock it is measured by.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/duration.hpp"
#include "core/error.hpp"

namespace tessaro {

// Wall-clock time in nanoseconds since the Unix epoch.
using Time = std::chrono::time_point<std::chrono::system_clock, Duration>;

class Context;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() = 0;
  // Waits for d or until ctx ends, whichever comes first; gives ctx's error when it ended.
  virtual Status wait(const Context& ctx, Duration d) = 0;
  // A pause that nothing cuts short.
  virtual void sleep(Duration d) = 0;
  // Wakes real waits so they notice a cancellation; virtual waits never block.
  virtual void wake() {}
};

// The system clock; real waits.
Clock& realClock();

// Time that moves only when someone waits or sleeps on it (or calls advance): each wait
// returns at once with the clock moved on. Safe to share between threads.
class VirtualClock final : public Clock {
 public:
  // Starts at 2026-03-14 09:30:00 UTC unless told otherwise.
  explicit VirtualClock(Time start = defaultStart());
  Time now() override;
  Status wait(const Context& ctx, Duration d) override;
  void sleep(Duration d) override;
  void advance(Duration d);
  // The time spent in waits and sleeps since the start.
  Duration elapsed();
  static Time defaultStart();

 private:
  std::mutex mutex_;
  Time start_;
  Time now_;
};

// The error of a cancelled context and of one whose deadline passed (recognised with isError).
extern const Error errCanceled;
extern const Error errDeadlineExceeded;

// A handle on shared cancellation state; copies refer to the same context. A child ends
// when its parent ends. Cancel and the queries may be called from any thread.
class Context {
 public:
  // The root context: never cancelled on its own, no deadline.
  static Context background(Clock& clock = realClock());

  // A child that can be cancelled by itself.
  Context withCancel() const;
  // A child that also ends at the given time (or its parent's earlier deadline).
  Context withDeadline(Time deadline) const;
  Context withTimeout(Duration d) const;
  // A child that also ends, with err, once flag is set. Setting the flag wakes no wait by
  // itself; whoever sets it calls Clock::wake.
  Context withFlag(const std::atomic<bool>& flag, Error err) const;

  // Ends this context and its children; further calls do nothing.
  void cancel() const;
  // errCanceled or errDeadlineExceeded once ended, else nothing.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  std::optional<Time> deadline() const;
  Clock& clock() const;

  // Shorthands for clock().wait(*this, d) and clock().now().
  Status wait(Duration d) const { return clock().wait(*this, d); }
  Time now() const { return clock().now(); }

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tessaro
