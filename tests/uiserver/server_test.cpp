/*
 * Checks how Server stamps events, keeps them and hands them out. Publish puts an event with the
 * local time and the runner's state into a bounded history and into the queue of each open
 * subscription. A subscriber first replays the history it got on subscribing, then reads live
 * events through its Listener. The fixture gives each test its own folder, fake runner and virtual
 * clock, so stamps and waits need no real time; the two wake-up tests with a reader thread run
 * without that clock.
 */
#include "uiserver/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/localtime.hpp"
#include "fake_runner.hpp"
#include "scratch_dir.hpp"
#include "time_zone.hpp"

namespace tessaro::uiserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string timeOfDay(Time t) {
  const LocalTime l = localTime(t);
  return format("%02d:%02d:%02d", l.hour, l.minute, l.second);
}

std::vector<std::string> texts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.Text);
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; i++) out.push_back(std::to_string(i));
  return out;
}

struct ServerTest : ::testing::Test {
  ScratchDir dir;
  VirtualClock clock;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<Server> server;

  void SetUp() override {
    auto s = Server::New(dir.path(), runner, clock);
    // A fatal failure here makes the test framework skip the test body, so no test dereferences an
    // empty server pointer.
    ASSERT_TRUE(s) << s.error().message();
    server = *s;
  }
};

// A missing settings file gives the defaults, and the runner may be null. A file that does not
// parse makes New fail with the same message as LoadSettings instead of starting on defaults.
TEST(ServerNew, LoadsTheSettings) {
  ScratchDir dir;
  auto fresh = Server::New(dir.path(), nullptr);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ((*fresh)->Settings(), DefaultSettings);
  EXPECT_EQ((*fresh)->runner(), nullptr);
  EXPECT_EQ((*fresh)->diagnostiker(), nullptr);
  EXPECT_EQ((*fresh)->Version, "");
  EXPECT_EQ((*fresh)->baseDir(), dir.path());

  writeText(settingsPath(dir.path()), R"({"hotkey": "F9"})");
  auto loaded = Server::New(dir.path(), nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->Settings().Hotkey, "F9");

  writeText(settingsPath(dir.path()), R"({"hotkey": )");
  auto broken = Server::New(dir.path(), nullptr);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), LoadSettings(dir.path()).error().message());
}

TEST_F(ServerTest, PublishStampsTimeAndRunnerState) {
  clock.advance(15s);
  server->Publish("state", "");
  // Set between the two calls: the first event must keep false, since the state is taken at
  // Publish and not when the history is read.
  runner->running = true;
  server->Publish("log", "Einstellungen gespeichert");
  auto sub = server->subscribe();
  ASSERT_EQ(sub.history().size(), 2u);
  EXPECT_EQ(sub.history()[0], (Event{timeOfDay(clock.now()), "state", "", false}));
  EXPECT_EQ(sub.history()[1], (Event{timeOfDay(clock.now()), "log", "Einstellungen gespeichert", true}));

  ScratchDir other;
  auto alone = Server::New(other.path(), nullptr, clock);
  ASSERT_TRUE(alone);
  (*alone)->Publish("quit", "Beendet.");
  EXPECT_FALSE((*alone)->subscribe().history().at(0).Running);
}

TEST_F(ServerTest, HistoryKeepsTheNewest200) {
  for (int i = 0; i < 250; i++) server->Publish("log", std::to_string(i));
  auto sub = server->subscribe();
  // Of events 0 to 249 the first 50 fall out, which leaves 200, oldest first.
  EXPECT_EQ(texts(sub.history()), numbered(50, 249));
  // Live events follow the replay without a gap or a repeat.
  server->Publish("log", "250");
  // next answers on two levels: the outer result can hold an error, and the inner optional is
  // empty when no event came in time. A wait of 0s only takes what is already queued.
  auto next = sub.listener().next(Context::background(clock), 0s);
  ASSERT_TRUE(next);
  ASSERT_TRUE(*next);
  EXPECT_EQ((*next)->Text, "250");
  EXPECT_EQ(sub.listener().pending(), 0u);
}

// A full queue turns new events away and keeps its 64 oldest, the reverse of the history, which
// drops the oldest. The other reader empties its queue after each event and so gets all 1000.
TEST_F(ServerTest, ListenerThatNeverReadsLosesEventsAlone) {
  auto stalled = server->subscribe();
  auto reader = server->subscribe();
  const Context ctx = Context::background(clock);
  std::vector<std::string> received;
  for (int i = 0; i < 1000; i++) {
    // Never blocks, although one queue has been full since event 64.
    server->Publish("log", std::to_string(i));
    auto e = reader.listener().next(ctx, 0s);
    ASSERT_TRUE(e);
    ASSERT_TRUE(*e);
    received.push_back((*e)->Text);
  }
  EXPECT_EQ(received, numbered(0, 999));
  EXPECT_EQ(stalled.listener().pending(), Listener::capacity);
  std::vector<std::string> backlog;
  while (auto e = stalled.listener().next(ctx, 0s)) {
    // An empty queue is a success too, so the loop condition alone would not end the loop.
    if (!*e) break;
    backlog.push_back((*e)->Text);
  }
  EXPECT_EQ(backlog, numbered(0, 63));
  // Room again: the next event arrives.
  server->Publish("log", "wieder da");
  EXPECT_EQ(stalled.listener().pending(), 1u);
}

TEST_F(ServerTest, ManyPublishersAndAStalledListener) {
  auto stalled = server->subscribe();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; i++) server->Publish("log", format("%d-%d", t, i));
    });
  }
  for (auto& th : threads) th.join();
  // The 2000 events interleave in no fixed order, so only the sizes are compared, and only after
  // all threads are joined.
  EXPECT_EQ(server->subscribe().history().size(), Server::historyLimit);
  EXPECT_EQ(stalled.listener().pending(), Listener::capacity);
}

TEST_F(ServerTest, ClosedSubscriptionReceivesNothing) {
  auto sub = server->subscribe();
  server->Publish("log", "a");
  sub.close();
  server->Publish("log", "b");
  // Event a was queued before the close and stays; b is not added.
  EXPECT_EQ(sub.listener().pending(), 1u);
  {
    auto scoped = server->subscribe();
    // The stream must follow the move: c arrives once, at the new object.
    Subscription moved = std::move(scoped);
    server->Publish("log", "c");
    EXPECT_EQ(moved.listener().pending(), 1u);
  }
  // Only the streams still open get events; the history has all of them.
  auto last = server->subscribe();
  server->Publish("log", "d");
  EXPECT_EQ(last.listener().pending(), 1u);
  EXPECT_EQ(texts(last.history()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ServerTest, ListenerWaitsOnTheClock) {
  auto sub = server->subscribe();
  const Context ctx = Context::background(clock);
  // Nothing pending: the wait takes its whole time in virtual time and gives nothing.
  const Time before = clock.now();
  auto none = sub.listener().next(ctx, 20s);
  // Running out of time is a success without an event, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(clock.now() - before, 20s);

  // A stream whose request ended stops with the context's error.
  const Context gone = ctx.withCancel();
  gone.cancel();
  auto ended = sub.listener().next(gone, 20s);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(isError(ended.error(), errCanceled));

  // A pending event comes first even then.
  server->Publish("log", "x");
  // The queue is looked at before the context, so an event already delivered is not lost when the
  // request is cancelled.
  auto first = sub.listener().next(gone, 20s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->Text, "x");
}

TEST(Listener, PublishWakesAWaitingReader) {
  ScratchDir dir;
  auto server = Server::New(dir.path(), nullptr);
  ASSERT_TRUE(server);
  auto sub = (*server)->subscribe();
  const Context ctx = Context::background();
  const auto start = std::chrono::steady_clock::now();
  std::optional<Event> got;
  // Whether this thread is already waiting or starts after Publish, the queue holds the event for
  // it. The result is checked after the join, because an ASSERT in here would only leave the
  // lambda.
  std::thread reader([&] {
    auto e = sub.listener().next(ctx, 60s);
    if (e && *e) got = **e;
  });
  (*server)->Publish("log", "geweckt");
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "geweckt");
  // Woken by the event, not by the end of the minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Listener, CancelWakesAWaitingReader) {
  // A Listener works without a server. Cancelling must end the wait with errCanceled, whether it
  // comes before or during the wait.
  Listener listener;
  const Context ctx = Context::background().withCancel();
  const auto start = std::chrono::steady_clock::now();
  std::optional<Error> err;
  std::thread reader([&] {
    auto e = listener.next(ctx, 60s);
    if (!e) err = e.error();
  });
  ctx.cancel();
  reader.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(isError(*err, errCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ServerTest, LogfPublishesTheEncodedLine) {
  clock.advance(15s);
  server->Logf("m_fassung|Fassung %s", "1.0.3");
  // There is no bar, so no key: the encoded line holds only the text member.
  server->Logf("Oberfläche: %v", Error("Port belegt"));
  auto sub = server->subscribe();
  ASSERT_EQ(sub.history().size(), 2u);
  const Event& keyed = sub.history()[0];
  EXPECT_EQ(keyed.Kind, "log");
  EXPECT_EQ(keyed.Text, R"({"key":"m_fassung","args":["1.0.3"],"text":"Fassung 1.0.3"})");
  EXPECT_EQ(keyed.Encode(),
            std::optional<std::string>(
                "{\"time\":\"" + timeOfDay(clock.now()) +
                R"(","kind":"log","text":"{\"key\":\"m_fassung\",\"args\":[\"1.0.3\"],\"text\":\"Fassung 1.0.3\"}","running":false})"));
  EXPECT_EQ(sub.history()[1].Text, R"({"text":"Oberfläche: Port belegt"})");
}

TEST_F(ServerTest, PingIsNotStored) {
  runner->running = true;
  // pingEvent only builds the event, with the same stamp as Publish; a stored ping would push log
  // lines out of the 200 kept.
  const Event ping = server->pingEvent();
  EXPECT_EQ(ping, (Event{timeOfDay(clock.now()), "ping", "", true}));
  EXPECT_TRUE(server->subscribe().history().empty());
}

TEST_F(ServerTest, SettingsAreCopies) {
  Settings s = server->Settings();
  s.Volume = 5;
  // The change to s reaches the server only through SetSettings.
  EXPECT_EQ(server->Settings().Volume, DefaultSettings.Volume);
  server->SetSettings(s);
  EXPECT_EQ(server->Settings(), s);
}

TEST(EventTime, LocalTimeOfDay) {
  // The literal times below hold only in a fixed zone, so this comes before the first stamp.
  useUtc();
  ScratchDir dir;
  VirtualClock clock;
  auto server = Server::New(dir.path(), nullptr, clock);
  ASSERT_TRUE(server);
  clock.advance(15s + 999ms);
  (*server)->Publish("state", "");
  // 09:30:15 plus 14:29:44 is 23:59:59. The 999 ms carried along must not round a second up.
  clock.advance(14h + 29min + 44s);
  (*server)->Publish("state", "");
  auto sub = (*server)->subscribe();
  EXPECT_EQ(sub.history()[0].Time, "09:30:15");
  EXPECT_EQ(sub.history()[1].Time, "23:59:59");
}

}  // namespace
}  // namespace tessaro::uiserver
