/*
 * Plays the simulated game against a clock: a key press changes the game at once, while the
 * pictures drawn from it follow as a stepped slide. Both press and frame ask sceneAt what is
 * visible, which works it out from the game, the slide's start and the time of opening. Faults
 * armed beforehand, such as a dropped key, act once on the next press or frame. One mutex guards
 * this state; sceneAt does not take it, so its callers must hold it.
 */
#include <algorithm>
#include <cmath>

#include "sim/sim.hpp"

namespace tessaro::sim {

// An animation of 0.2 s at 30 fps would give 6 pictures; the lower bound of 1 covers rates too
// small for even one.
Timing TimingAt(int fps) {
  Timing timing;
  const double pictures = std::chrono::duration<double>(timing.animation).count() * fps;
  timing.animationFrames = std::max(1, static_cast<int>(std::lround(pictures)));
  return timing;
}

Environment::Environment(Rules rules, Look look, Timing timing, Clock* clock)
    : ownClock_(clock ? nullptr : std::make_unique<VirtualClock>()),
      clock_(clock ? clock : ownClock_.get()),
      game_(std::move(rules)),
      look_(look),
      timing_(timing) {
  from_.assign(game_.positions().begin(), game_.positions().end());
  // A whole animation in the past, so the first frame shows plates at rest.
  slideStart_ = clock_->now() - timing_.animation;
}

// A progressOverride of 0 or more replaces the slide's own progress; a negative one leaves it to
// the time.
Scene Environment::sceneAt(Time t, double progressOverride) const {
  Scene s;
  s.holes = game_.rules().holes;
  s.active = game_.active();
  s.shown = !(openedAt_ && t - *openedAt_ >= timing_.leaveDelay);
  double progress = 1;
  if (progressOverride >= 0) {
    progress = progressOverride;
  } else if (timing_.animation.count() > 0 && t - slideStart_ < timing_.animation) {
    // The game shows a slide as a few distinct pictures, not as a continuous motion.
    const int frames = std::max(timing_.animationFrames, 1);
    const double elapsed = static_cast<double>((t - slideStart_).count()) / static_cast<double>(timing_.animation.count());
    // With 4 pictures, 30 % of the time gives floor(1.2) / 4 = 0.25. During the slide the value
    // stays below 1.
    progress = std::clamp(std::floor(elapsed * frames) / frames, 0.0, 1.0);
  }
  const std::vector<int>& to = game_.positions();
  s.rows.resize(to.size());
  for (std::size_t i = 0; i < to.size(); ++i) s.rows[i] = progress >= 1 ? to[i] : from_[i] + (to[i] - from_[i]) * progress;
  return s;
}

Image Environment::frame() {
  Scene scene;
  {
    std::lock_guard lock(mutex_);
    // Halfway between from_ and the current positions, even if the last slide has already ended.
    scene = sceneAt(clock_->now(), midNext_ ? 0.5 : -1);
    midNext_ = false;
    if (misreadPlate_ >= 1 && misreadPlate_ <= static_cast<int>(scene.rows.size()))
      scene.rows[misreadPlate_ - 1] += misreadSlots_;
    misreadPlate_ = 0;
  }
  return render(scene, look_);
}

Status Environment::press(std::uint8_t key) {
  std::lock_guard lock(mutex_);
  // The lost key still reports success and is missing from keys_, as the game never saw it.
  if (dropNext_) {
    dropNext_ = false;
    return {};
  }
  keys_.push_back(key);
  const Time now = clock_->now();
  // Taken before the game moves, so a press during a slide starts the next one from the rows on
  // screen, without a jump.
  const std::vector<double> drawn = sceneAt(now, -1).rows;
  const std::vector<int> before = game_.positions();
  const Game::Outcome outcome = game_.press(key);
  if (game_.positions() != before) {
    from_ = drawn;
    slideStart_ = now;
  }
  if (outcome == Game::Outcome::Opened) openedAt_ = now;
  return {};
}

Truth Environment::truth() {
  std::lock_guard lock(mutex_);
  // Progress 1 gives the final positions even while a slide is running.
  Scene s = sceneAt(clock_->now(), 1);
  Truth t = truthOf(s, look_);
  t.target = game_.rules().targetHole();
  t.open = game_.open();
  return t;
}

Game::Counters Environment::counters() {
  std::lock_guard lock(mutex_);
  return game_.counters();
}

std::vector<std::uint8_t> Environment::keys() {
  std::lock_guard lock(mutex_);
  return keys_;
}

void Environment::dropNextKey() {
  std::lock_guard lock(mutex_);
  dropNext_ = true;
}

void Environment::grabMidAnimation() {
  std::lock_guard lock(mutex_);
  midNext_ = true;
}

void Environment::misreadNextFrame(int plate, int slots) {
  std::lock_guard lock(mutex_);
  misreadPlate_ = plate;
  misreadSlots_ = slots;
}

}  // namespace tessaro::sim
