/*
 * Provides real time, virtual time and the contexts that cut waits short. A Context is a handle on
 * a State linked to its parent's; cancellation is found by walking up that chain, while deadlines
 * are copied down when a child is made. Cancelling marks the state first and then wakes the clock,
 * whose real waits check their context again. The virtual clock moves its time on instead of
 * blocking.
 */
#include "core/clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "core/format.hpp"

namespace tessaro {

const Error errCanceled = errorf("m_core_abgebrochen|context canceled");
const Error errDeadlineExceeded = errorf("m_core_frist_abgelaufen|context deadline exceeded");

namespace {

// One broadcast for every real wait: a cancellation wakes all waiters, each re-checks its
// own context. Waits are few, so this is simpler than a list of waiters per context.
std::mutex wakeMutex;
std::condition_variable wakeSignal;

class RealClock final : public Clock {
 public:
  Time now() override { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }

  Status wait(const Context& ctx, Duration d) override {
    // The span runs on the steady clock, so setting the system time does not stretch or shorten
    // it.
    const auto end = std::chrono::steady_clock::now() + d;
    std::unique_lock lock(wakeMutex);
    for (;;) {
      // Checked before the elapsed time, so an ended context gives its error even when d is zero.
      if (auto err = ctx.err()) return fail(*err);
      const auto steadyNow = std::chrono::steady_clock::now();
      if (steadyNow >= end) return {};
      auto until = end;
      // The deadline is system time, so only the distance to it is carried over to the steady
      // clock, afresh on each round. With d = 10s and a deadline 2s away the wait wakes after 2s
      // and err() reports the deadline.
      if (auto deadline = ctx.deadline()) until = std::min(until, steadyNow + (*deadline - now()));
      wakeSignal.wait_until(lock, until);
    }
  }

  void sleep(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }

  // A waiter holds the mutex from its check of the context until it sleeps. Passing through the
  // mutex here keeps the notification from falling into that gap and being lost.
  void wake() override {
    { std::lock_guard lock(wakeMutex); }
    wakeSignal.notify_all();
  }
};

}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

VirtualClock::VirtualClock(Time start) : start_(start), now_(start) {}

Time VirtualClock::defaultStart() {
  // 2026-03-14 09:30:00 UTC
  return Time(std::chrono::seconds(1773480600));
}

Time VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

Status VirtualClock::wait(const Context& ctx, Duration d) {
  // Must come before the lock: err() may call now(), which takes the same non-recursive mutex.
  if (auto err = ctx.err()) return fail(*err);
  std::unique_lock lock(mutex_);
  const Time end = now_ + std::max(d, Duration::zero());
  if (auto deadline = ctx.deadline(); deadline && *deadline < end) {
    // Another thread may have moved the clock past the deadline since the check above; the maximum
    // keeps time from running back.
    now_ = std::max(now_, *deadline);
    return fail(errDeadlineExceeded);
  }
  now_ = end;
  return {};
}

void VirtualClock::sleep(Duration d) { advance(d); }

void VirtualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  if (d > Duration::zero()) now_ += d;
}

Duration VirtualClock::elapsed() {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

struct Context::State {
  Clock* clock = nullptr;
  std::shared_ptr<State> parent;
  std::optional<Time> deadline;  // the earliest of this and every ancestor's
  std::atomic<bool> cancelled{false};
  // Not owned: the flag must outlive this context and its descendants.
  const std::atomic<bool>* flag = nullptr;
  std::optional<Error> flagError;
};

Context Context::background(Clock& clock) {
  auto s = std::make_shared<State>();
  s->clock = &clock;
  return Context(std::move(s));
}

Context Context::withCancel() const {
  auto s = std::make_shared<State>();
  s->clock = state_->clock;
  s->parent = state_;
  // A copy suffices because a deadline is set only while its context is being made.
  s->deadline = state_->deadline;
  return Context(std::move(s));
}

Context Context::withDeadline(Time deadline) const {
  Context child = withCancel();
  if (!child.state_->deadline || deadline < *child.state_->deadline) child.state_->deadline = deadline;
  return child;
}

Context Context::withTimeout(Duration d) const { return withDeadline(now() + d); }

Context Context::withFlag(const std::atomic<bool>& flag, Error err) const {
  Context child = withCancel();
  child.state_->flag = &flag;
  child.state_->flagError = std::move(err);
  return child;
}

void Context::cancel() const {
  // Only the first cancel wakes the waiters.
  if (!state_->cancelled.exchange(true)) state_->clock->wake();
}

std::optional<Error> Context::err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load()) return errCanceled;
    if (s->flag != nullptr && s->flag->load()) return *s->flagError;
  }
  if (state_->deadline && state_->clock->now() >= *state_->deadline) return errDeadlineExceeded;
  return std::nullopt;
}

std::optional<Time> Context::deadline() const { return state_->deadline; }

Clock& Context::clock() const { return *state_->clock; }

}  // namespace tessaro
