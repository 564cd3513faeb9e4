/*
 * Checks how a Context and the clock beneath it decide when a wait ends: after its full span, or
 * early with an error once a cancel, a deadline or a flag ends the context or one of its
 * ancestors. On a VirtualClock a wait moves the time itself, so elapsed time is compared exactly;
 * the tests on the real clock can only bound it loosely.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/core.hpp"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, WaitsAndSleepsMoveTimeAtOnce) {
  VirtualClock clock;
  const Context ctx = Context::background(clock);
  const Time start = clock.now();
  ASSERT_TRUE(ctx.wait(25s).has_value());
  clock.sleep(500ms);
  clock.advance(1s);
  // 25 s waited, 0.5 s slept and 1 s advanced add up to 26.5 s: all three ways move the same time.
  EXPECT_EQ(clock.now() - start, 26500ms);
  EXPECT_EQ(clock.elapsed(), 26500ms);
}

TEST(VirtualClock, DeadlineCutsAWaitShortAtTheDeadline) {
  VirtualClock clock;
  const Context root = Context::background(clock);
  const Context ctx = root.withTimeout(10s);
  const Time start = clock.now();
  ASSERT_TRUE(ctx.wait(4s).has_value());
  // 4 s of the 10 s are used up, so this wait moves the clock by the remaining 6 s and then fails,
  // instead of running on to 34 s.
  const Status s = ctx.wait(30s);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isError(s.error(), errDeadlineExceeded));
  EXPECT_EQ(clock.now() - start, 10s);
  EXPECT_TRUE(ctx.done());
  EXPECT_FALSE(root.done());
  // Once ended, waits give the error without moving time.
  EXPECT_FALSE(ctx.wait(1s).has_value());
  EXPECT_EQ(clock.now() - start, 10s);
}

TEST(Context, CancelReachesChildrenNotParents) {
  VirtualClock clock;
  const Context root = Context::background(clock);
  const Context parent = root.withCancel();
  const Context child = parent.withTimeout(1h);
  const Context sibling = root.withCancel();
  parent.cancel();
  // A second cancel must change nothing; the error checked below is still the plain errCanceled.
  parent.cancel();
  // The child's own hour has not begun to run out, so its error can only come from the parent.
  ASSERT_TRUE(child.err().has_value());
  EXPECT_TRUE(isError(*child.err(), errCanceled));
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_FALSE(sibling.done());
  EXPECT_FALSE(root.done());
  const Status s = child.wait(1s);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isError(s.error(), errCanceled));
}

TEST(Context, FlagEndsTheChildWithItsOwnError) {
  VirtualClock clock;
  std::atomic<bool> flag{false};
  const Error stopped("angehalten");
  const Context root = Context::background(clock).withTimeout(1h);
  const Context flagged = root.withFlag(flag, stopped);
  const Context grandchild = flagged.withCancel();
  EXPECT_FALSE(grandchild.done());
  EXPECT_TRUE(flagged.wait(1s).has_value());
  // Setting the atomic is enough: no cancel is called, yet the next err() on the grandchild
  // reports the flag's error through its parent.
  flag = true;
  ASSERT_TRUE(grandchild.err().has_value());
  EXPECT_TRUE(isError(*grandchild.err(), stopped));
  EXPECT_FALSE(root.done());
  const Status s = flagged.wait(1s);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isError(s.error(), stopped));
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  VirtualClock clock;
  const Context early = Context::background(clock).withTimeout(5s);
  const Context later = early.withTimeout(1h);
  ASSERT_TRUE(later.deadline().has_value());
  EXPECT_EQ(*later.deadline(), *early.deadline());
}

// The one test on the real clock: a cancellation from another thread ends a long wait.
TEST(RealClock, CancelWakesAWaitingThread) {
  const Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Status s = ctx.wait(30s);
  // Joined before the ASSERT, which returns from the test when it fails; destroying a thread that
  // is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isError(s.error(), errCanceled));
  // 10 s lies far above the 20 ms until the cancel and far below the 30 s wait, so a slow machine
  // passes but an ignored cancel does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RealClock, ShortWaitAndDeadline) {
  const Context ctx = Context::background().withTimeout(30ms);
  EXPECT_TRUE(ctx.wait(1ms).has_value());
  const Status s = ctx.wait(10s);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isError(s.error(), errDeadlineExceeded));
}

}  // namespace
}  // namespace tessaro
