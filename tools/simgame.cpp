/*
 * Stands between a solving run and the simulator: readings, key presses and key watching go
 * through one Table, and runLock sets up clock, simulator, table and options for a run and
 * collects its outcome. A reading passes from grab, which draws or reuses a frame, through
 * grabStable, which waits for it to hold still, to the vision code. The presser forgets the cached
 * frames and reading, so a picture at rest from before a key is not reused after it. The mutex is
 * not recursive, so methods that lock it must be called without it.
 */
#include "simgame.hpp"

#include <cstdlib>

#include "capture/capture.hpp"
#include "core/format.hpp"
#include "workflow/workflow.hpp"

namespace tessaro::simgame {

Table::Table(sim::Environment& env, int plates, int holes, ReadSettings settings, Faults faults)
    : env_(env), settings_(settings), faults_(faults) {
  config_.Plates = plates;
  config_.Slots = holes;
  config_.Reduction = settings.reduction;
  config_.Enlargement = settings.enlargement;
}

// The returned function holds a pointer to this table, which must outlive it; the same goes for
// quickReader, presser and watch.
learning::Reader Table::reader() {
  return [this]() { return read(false); };
}

learning::Reader Table::quickReader() {
  return [this]() { return read(true); };
}

learning::Presser Table::presser() {
  return [this](std::uint8_t key) -> Status {
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++keys_;
    }
    // Keys are numbered from 1, so the default 0 never matches. The lost key still goes through
    // press and into sent_; the simulator is merely told beforehand to drop it.
    if (number == faults_.dropKey) {
      env_.dropNextKey();
      std::lock_guard lock(mutex_);
      counts_.droppedKey = true;
    }
    Status sent = env_.press(key);
    std::lock_guard lock(mutex_);
    lastKey_ = env_.clock().now();
    sent_.push_back({key, lastKey_});
    // before_ is not forgotten with the rest, because the watch compares against it after the key.
    rest_.reset();
    restRead_.reset();
    still_.reset();
    sliding_.reset();
    return sent;
  };
}

learning::KeyWatch Table::watch() {
  learning::KeyWatch w;
  // Before has to run ahead of the key, After and Changed behind it, since both compare with the
  // frame kept here.
  w.Before = [this](std::uint8_t key) {
    Grabbed before = grab();
    std::lock_guard lock(mutex_);
    before_ = before.frame;
    expected_ = learning::IsSelectKey(key) ? capture::Change::once : capture::Change::slide;
  };
  w.After = [this](Duration atMost) -> std::optional<Duration> {
    std::shared_ptr<const Image> before;
    capture::Change expected{};
    {
      std::lock_guard lock(mutex_);
      before = before_;
      expected = expected_;
    }
    Clock& clock = env_.clock();
    const auto grabbed = [this]() -> Result<Image> { return *grab().frame; };
    auto settling = capture::WaitSettled(grabbed, before ? *before : Image{}, clock.now(), expected, pace_, atMost,
                                         clock);
    if (!settling || !settling->took) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The presser cleared still_, so this is set anew after each watched key. It spares the next
    // reading its quiet time: grabStable returns at once if its first grab looks the same.
    still_ = std::make_shared<const Image>(std::move(settling->frame));
    return settling->took;
  };
  w.Changed = [this]() -> std::optional<bool> {
    std::shared_ptr<const Image> before;
    {
      std::lock_guard lock(mutex_);
      before = before_;
    }
    // Without a frame from Before the answer is unknown, which is not the same as unchanged.
    if (!before) return std::nullopt;
    return capture::differs(*before, *grab().frame);
  };
  return w;
}

Counts Table::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<Table::Sent> Table::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

Table::Grabbed Table::grab() {
  const sim::Timing& timing = env_.timing();
  const Duration since = env_.clock().now() - lastKey_;
  const bool open = env_.truth().open;
  // The exact end of the slide already counts as rest, so a frame is never both at rest and
  // sliding. An open lock is neither, and each grab of it is drawn anew.
  const bool atRest = since >= timing.animation && !open;
  // A slide shows a few distinct pictures, each for a fixed share of it.
  const long long picture =
      since < timing.animation && !open ? since.count() * timing.animationFrames / timing.animation.count() : -1;
  std::lock_guard lock(mutex_);
  ++counts_.frames;
  if (atRest && rest_) return {rest_, true};
  // The picture's index comes from whole-number division: 120 ms into a slide of 200 ms with 4
  // pictures it is 120 * 4 / 200 = 2, and 150 ms gives 3. Grabs with the same index share one
  // drawing.
  if (picture >= 0 && sliding_ && slidingPicture_ == picture) return {sliding_, false};
  ++counts_.rendered;
  auto frame = std::make_shared<const Image>(env_.frame());
  if (atRest) rest_ = frame;
  if (picture >= 0) {
    sliding_ = frame;
    slidingPicture_ = picture;
  }
  return {std::move(frame), atRest};
}

// Still when a grab shows the same picture as the one `quiet` before it; at the deadline the
// last frame is taken as it is.
Table::Grabbed Table::grabStable(Duration timeout) {
  Clock& clock = env_.clock();
  const Time deadline = clock.now() + timeout;
  Grabbed previous = grab();
  std::shared_ptr<const Image> still;
  {
    std::lock_guard lock(mutex_);
    still = still_;
  }
  // The same picture as one known to be still since the last key needs no quiet time.
  if (still && capture::sameEnough(*still, *previous.frame)) return previous;
  // As the program: once the game's frame interval is known, its rest is quiet enough.
  const Duration quiet = pace_.StillQuiet(settings_.quiet);
  // With a quiet time of 250 ms and a limit of 400 ms, frames are compared at 250 ms and, after a
  // shortened sleep of 150 ms, at 400 ms; then the last one is returned even if it still moves.
  for (;;) {
    if (clock.now() >= deadline) return previous;
    clock.sleep(std::min<Duration>(quiet, deadline - clock.now()));
    Grabbed current = grab();
    if ((previous.atRest && current.atRest) || capture::sameEnough(*previous.frame, *current.frame)) {
      std::lock_guard lock(mutex_);
      still_ = current.frame;
      return current;
    }
    previous = std::move(current);
  }
}

Result<learning::Snapshot> Table::read(bool quick) {
  int number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++counts_.reads;
  }
  const int attempts = quick ? 1 : settings_.retries + 1;
  std::optional<Error> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) env_.clock().sleep(settings_.retryPause);
    Grabbed grabbed = grabStable(quick ? settings_.quickSettle : settings_.settle);
    // Faults act on the first attempt alone, so a retry sees the true picture; the quick reader
    // has no retry. The number counts quick and normal readings together.
    const bool mid = attempt == 0 && number == faults_.midAnimationRead;
    const bool misread = attempt == 0 && number == faults_.misreadRead;
    if (mid || misread) {
      // The faulty picture is drawn afresh, never taken for the one at rest.
      if (mid) env_.grabMidAnimation();
      if (misread) env_.misreadNextFrame(faults_.misreadPlate, 1);
      std::lock_guard guard(mutex_);
      // Marked as not at rest, so that the faulty reading is not stored in restRead_ and handed
      // out again.
      grabbed = {std::make_shared<const Image>(env_.frame()), false};
      ++counts_.frames;
      ++counts_.rendered;
      (mid ? counts_.midAnimation : counts_.misread) = true;
    }
    Result<vision::Lock> lock = fail(Error(""));
    {
      std::unique_lock guard(mutex_);
      // A failed reading is cached like a good one, as the same still picture would only fail
      // again.
      if (grabbed.atRest && restRead_) {
        lock = *restRead_;
      } else {
        // The mutex is released while the picture is read, so other calls on the table need not
        // wait for it.
        guard.unlock();
        lock = vision::Read(*grabbed.frame, config_);
        guard.lock();
        // rest_ is checked again because a key sent during the reading clears it; storing the
        // result then would pass it off as the reading of the next picture at rest.
        if (grabbed.atRest && rest_) restRead_ = lock;
      }
    }
    if (lock) return learning::Snapshot{std::move(*lock), *grabbed.frame};
    {
      std::lock_guard guard(mutex_);
      ++counts_.failed;
    }
    last = lock.error();
  }
  return fail(errorf("Schloss nach %d Versuchen nicht lesbar: %w", attempts, *last));
}

sim::Look focusedLook(const sim::Rules& rules, sim::Look look, int margin) {
  sim::Environment whole(rules, look);
  const Image frame = whole.frame();
  const sim::Truth truth = whole.truth();
  // Everything that is not background, in every row position: the plates' metal slots are
  // fixed and long enough for any position, and the marks stand above them.
  const Colour background{26, 28, 33, 255};
  Rect box;
  for (int y = frame.bounds().Min.Y; y < frame.bounds().Max.Y; ++y)
    for (int x = frame.bounds().Min.X; x < frame.bounds().Max.X; ++x) {
      const Colour c = frame.at(x, y);
      // The three channel differences are added up: a colour 8 above the background in each
      // channel gives 24 and still counts as background, one step more does not.
      if (std::abs(c.R - background.R) + std::abs(c.G - background.G) + std::abs(c.B - background.B) > 24)
        box = box.Union(Rect{{x, y}, {x + 1, y + 1}});
    }
  if (box.Empty() || truth.pins.empty()) return look;
  // Fixing the first pin where the full screen had it keeps the lock in place when the screen is
  // cut.
  look.pin = truth.pins.front();
  look.screen = box.Grow(margin);
  return look;
}

workflow::Options runOptions(const sim::Rules& rules, Table& table, const std::filesystem::path& store) {
  workflow::Options o;
  o.Plates = rules.plates();
  o.Min = 1;
  o.Max = rules.holes;
  o.Target = rules.targetHole();
  o.KeyDelay = 350ms;
  o.BlindDelay = 0ms;  // the configuration's default: the game's pace, else 250 ms
  o.SwitchDelay = 300ms;
  o.QuickRead = table.quickReader();
  o.ResetKey = 'R';
  o.Settle = 500ms;
  o.ResetTime = 3500ms;
  o.StoreDir = store;
  // Built from the size alone, for example lock-4x7, so two locks of equal size in one store share
  // their knowledge.
  o.LockName = format("lock-%dx%d", rules.plates(), rules.holes);
  return o;
}

Outcome runLock(const Scenario& scenario, const learning::Logger& log) {
  // Declared first so that it outlives the simulator, the context and the logger, which all refer
  // to it.
  VirtualClock clock;
  sim::Environment env(scenario.rules, scenario.look, scenario.timing, &clock);
  ReadSettings settings;
  settings.reduction = scenario.reduction;
  settings.enlargement = scenario.enlargement;
  Table table(env, scenario.rules.plates(), scenario.rules.holes, settings, scenario.faults);
  workflow::Options options = runOptions(scenario.rules, table, scenario.store);
  options.DamageBudget = scenario.damageBudget;
  if (!scenario.fixedPace) options.Watch = table.watch();
  int attempts = 0;
  const Context ctx = Context::background(clock).withTimeout(scenario.timeout);
  // The separator makes the whole key match: m_loesung does not stop the run at a longer key that
  // merely begins with it.
  const std::string stop = scenario.stopAfter.empty() ? std::string() : scenario.stopAfter + "|";
  std::vector<LoggedLine> lines;
  const Time started = clock.now();
  const learning::Logger counting = [&](std::string_view line, const Args& args) {
    if (line.starts_with("m_messphase|")) ++attempts;
    // A line without a separator is kept whole, since substr takes the missing position as the
    // end.
    lines.push_back({std::string(line.substr(0, line.find('|'))), clock.now() - started});
    if (log) log(line, args);
    if (!stop.empty() && line.starts_with(stop)) ctx.cancel();
  };
  const Duration before = clock.elapsed();
  auto [result, status] = workflow::Run(ctx, table.reader(), table.presser(), options, counting);
  Outcome out;
  const sim::Game::Counters counters = env.counters();
  // Success is taken from the simulator's own counter, independent of what the run reports in its
  // result.
  out.opened = counters.opened > 0;
  out.keys = static_cast<int>(env.keys().size());
  for (const auto& [key, at] : table.sent()) {
    out.keyList.push_back(key);
    out.keyTimes.push_back(at - started);
  }
  out.damage = counters.damage;
  out.breaks = counters.breaks;
  out.attempts = attempts;
  out.lines = std::move(lines);
  out.elapsed = clock.elapsed() - before;
  out.counts = table.counts();
  out.result = std::move(result);
  out.status = std::move(status);
  return out;
}

}  // namespace tessaro::simgame
