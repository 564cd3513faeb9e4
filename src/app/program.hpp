#pragma once
// The program's modes and what they share: the tools start-up makes once, reading a snapshot,
// one run against the game, the watcher with its watch loop, and the selection self-test.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/session.hpp"
#include "capture/capture.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"
#include "gamewindow/gamewindow.hpp"
#include "input/input.hpp"
#include "learning/learning.hpp"
#include "platform/platform.hpp"
#include "uiserver/server.hpp"
#include "uiserver/settings.hpp"
#include "vision/vision.hpp"

namespace tessaro::app {

using namespace std::chrono_literals;

// The game window's whole client area as a frame in screen coordinates.
using WindowCapture = std::function<Result<Image>(const gamewindow::Window&)>;

// What start-up makes once and every mode uses. The grabber is shared by every task that
// grabs (the watch, a run, forgetWhenClosed); grabs go through grabAt, which keeps setting a
// region and grabbing in it together.
struct Tools {
  std::filesystem::path baseDir;
  config::Config cfg;
  capture::Grabber& grabber;
  vision::Config reading;  // the reading parameters every mode starts from
  input::Sender& sender;
  platform::Desktop& desktop;
  Clock& clock;
  Session& session;             // what this program's tasks share
  WindowCapture captureWindow;  // empty: the system's graphics capture

  std::filesystem::path capturesDir() const { return baseDir / "captures"; }
  std::filesystem::path knowledgeDir() const { return baseDir / "knowledge"; }
};

inline constexpr int focusMargin = 220;
inline constexpr Duration retryPause = 120ms;
inline constexpr int geometryReads = 5;
inline constexpr Duration runSettle = 500ms;
inline constexpr Duration quickSettle = 400ms;

// Snapshot reading. The search region follows the game window and the display being searched.
Rect searchRegion(const Session& session, platform::Desktop& desktop, const config::Config& cfg);
Rect lockRegion(const vision::Lock& lock, platform::Desktop& desktop);
// The reading parameters for a grab of `region`, with the reduction or enlargement for the lines
// the game draws there: the game window's when one is known, else those of the display that
// shows the region.
vision::Config readingFor(const Tools& t, vision::Config reading, const Rect& region);
// Where a lock read in a grab of `region` has a pin within a plate's spacing of the region's
// upper or lower edge, it may go on beyond it: the region widened on those sides (and a little
// across), cut to `limit`; empty when the lock lies well inside or nothing can be added.
Rect widenedFor(const vision::Lock& lock, const Rect& region, const Rect& limit);
// With a pace that knows the game's frame interval, a still picture needs only the pace's rest
// (never more than the configured quiet time).
Result<learning::Snapshot> readSnapshot(const Tools& t, const config::Config& cfg, const vision::Config& reading,
                                        const capture::FramePace* pace = nullptr);

// One run.
Status sendKey(const Tools& t, std::uint8_t key);
// 'R' for an empty text, 0 (no reset key) for a single blank, else the first byte.
std::uint8_t resetKeyOf(std::string_view text);
// lockName is filled in with the formed name when it is empty.
// budgetSpent, when given, tells whether the damage budget ended the run with rows missing.
Status runOnce(const Tools& t, bool dryRun, std::string& lockName, int damageBudget, bool* budgetSpent = nullptr);

// The watch loop and what belongs to it.
inline constexpr int scansPerReport = 12;
inline constexpr int closedReads = 4;
inline constexpr Duration endWait = 20s;
inline constexpr Duration longestWait = 100ms;
inline constexpr Duration slowReading = 2s;
inline constexpr Duration closedPoll = 700ms;
// Runs in a row on one lock in the watch when the damage budget stops each: every run risks its
// budget, and the lock stays shut after that many.
inline constexpr int maxBudgetRuns = 3;

// False when the wait was cut short (ctx ended, a stop was requested).
bool waitFor(const Session& session, const Context& ctx, Duration duration);
void watchAndRun(const Context& ctx, const Tools& t, bool dryRun, const std::string& lockName, int damageBudget);
// Deletes the lock's knowledge once four pictures in a row show no lock; done (may be null)
// ends it early when it ends.
void forgetWhenClosed(const Tools& t, const std::string& lockName, const Context* done);
// `say`: the removals as a line for the user (at the watch's start); else in the log only.
void cleanUp(const Session& session, const std::filesystem::path& baseDir, const uiserver::Settings& settings,
             Clock& clock = realClock(), bool say = true);

// Starts, stops and cancels the watch loop on a task of its own.
class beobachter final : public uiserver::Runner {
 public:
  using Starter = std::function<void(const Context&)>;
  beobachter(std::shared_ptr<Session> session, Starter starten, Clock& clock = realClock());
  ~beobachter() override;

  void Start() override;
  void Stop() override;
  void Cancel() override;
  bool Running() override;

 private:
  void requestStop();
  void waitForEnd(const std::optional<Context>& fertig);

  // Shared with the watch tasks, which may outlive a watcher that gave up waiting for them.
  struct Felder {
    std::mutex mutex;
    std::optional<Context> stop;    // the running watch's context
    std::optional<Context> fertig;  // ended by the watch task when it returns
    std::uint64_t lauf = 0;         // which start fertig belongs to
  };

  std::shared_ptr<Session> session_;
  Starter starten;
  Clock& clock_;
  std::shared_ptr<Felder> felder = std::make_shared<Felder>();
};

// Windows drops the keys a process synthesises for a window of a higher integrity level, without
// an error (a game started as administrator, Tessaro not): whether the window's process runs
// above this one; false when either level or the process is unknown.
bool gameAboveUs(platform::Desktop& desktop, platform::Handle window);

// The selection self-test: prints, never fails.
void runSelfTest(const Tools& t);

}  // namespace tessaro::app
