#include <algorithm>
#include <cmath>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/runstate.hpp"
#include "core/files.hpp"

namespace tessaro::app {
namespace {

std::mutex& grabberMutex() {
  static std::mutex m;
  return m;
}

// The newest picture known to be still and the region it was grabbed in, guarded by
// grabberMutex. A reading in the same region needs only one grab that shows the same picture;
// every key forgets it.
struct StillPicture {
  Rect region;
  std::optional<Image> frame;
};

StillPicture& stillPicture() {
  static StillPicture still;
  return still;
}

void rememberStill(const Rect& region, const Image& frame) {
  std::lock_guard lock(grabberMutex());
  stillPicture() = {region, frame};
}

// The right 40 % of the area, its middle half from top to bottom.
Rect rightMiddle(const Rect& r) {
  const int w = r.Dx();
  const int h = r.Dy();
  return Rect{{r.Min.X + w * 60 / 100, r.Min.Y + h * 25 / 100}, {r.Max.X, r.Min.Y + h * 75 / 100}};
}

}  // namespace

const Error errAngehalten = errorf("m_app_angehalten|angehalten");

Result<Image> grabAt(const Tools& t, Rect region, std::optional<Still> still) {
  std::lock_guard lock(grabberMutex());
  t.grabber.SetRegion(region);
  if (!still) return t.grabber.Grab();
  StillPicture& known = stillPicture();
  if (known.frame && known.region == region) {
    Image image = TRY(t.grabber.Grab());
    if (capture::sameEnough(*known.frame, image)) return image;
  }
  bool settled = false;
  auto image = t.grabber.GrabStable(still->quiet, still->timeout, &settled);
  if (image && settled) {
    known = {region, *image};
  } else {
    known.frame.reset();
  }
  return image;
}

void forgetStill() {
  std::lock_guard lock(grabberMutex());
  stillPicture().frame.reset();
}

void setSource(const Tools& t, capture::SourceFunc source) {
  std::lock_guard lock(grabberMutex());
  t.grabber.Source = std::move(source);
  stillPicture().frame.reset();
}

bool capturesWindow(const Tools& t) {
  std::lock_guard lock(grabberMutex());
  return static_cast<bool>(t.grabber.Source);
}

learning::KeyWatch keyWatch(const Tools& t, std::shared_ptr<capture::FramePace> pace) {
  struct Watched {
    Rect region;
    Image before;
    capture::Change expected = capture::Change::slide;
  };
  auto watched = std::make_shared<Watched>();
  learning::KeyWatch watch;
  watch.Before = [&t, watched](std::uint8_t key) {
    watched->expected = learning::IsSelectKey(key) ? capture::Change::once : capture::Change::slide;
    const Rect focus = focusRegion();
    watched->region = focus.Empty() ? searchRegion(t.desktop, t.cfg) : focus;
    auto image = grabAt(t, watched->region);
    watched->before = image ? std::move(*image) : Image{};
  };
  watch.After = [&t, watched, pace](Duration atMost) -> std::optional<Duration> {
    const Time sent = t.clock.now();
    const auto grab = [&]() -> Result<Image> {
      if (abgebrochen.load()) return fail(errAngehalten);
      return grabAt(t, watched->region);
    };
    auto settling = capture::WaitSettled(grab, watched->before, sent, watched->expected, *pace, atMost, t.clock);
    if (!settling) {
      // Without pictures the pause is what it was; a stop needs no pause at all.
      if (!abgebrochen.load())
        if (const Duration left = sent + atMost - t.clock.now(); left > Duration::zero()) t.clock.sleep(left);
      return std::nullopt;
    }
    if (settling->took) {
      rememberStill(watched->region, settling->frame);
      logLine("Bild nach %s wieder ruhig", std::chrono::round<std::chrono::milliseconds>(*settling->took));
    } else {
      logLine("Bild in %s nicht zur Ruhe gekommen oder unverändert", atMost);
    }
    return settling->took;
  };
  watch.Changed = [&t, watched]() -> std::optional<bool> {
    if (watched->before.empty()) return std::nullopt;
    auto now = grabAt(t, watched->region);
    if (!now) return std::nullopt;
    return capture::differs(watched->before, *now);
  };
  return watch;
}

Rect searchRegion(platform::Desktop& desktop, const config::Config& cfg) {
  return searchRegionOn(desktop, cfg, activeDisplay.load());
}

Rect searchRegionOn(platform::Desktop& desktop, const config::Config& cfg, int display) {
  if (const auto window = gameWindow()) {
    if (auto bounds = window->Bounds(desktop); bounds && !bounds->Empty()) {
      const Rect r = rightMiddle(*bounds);
      if (!r.Empty()) return r;
    }
  }
  if (const Rect configured = cfg.ScreenRegion(); !configured.Empty()) return configured;
  return rightMiddle(capture::DisplayBoundsAt(display, desktop));
}

Rect lockRegion(const vision::Lock& lock, platform::Desktop& desktop) {
  Rect holes;
  for (const vision::Plate& plate : lock.Plates)
    for (const Point& p : plate.Slots) holes = holes.Union(Rect{p, {p.X + 1, p.Y + 1}});
  if (holes.Empty()) return Rect{};
  // As much of the lock's surroundings as at the reading's reference size.
  const int margin = focusMargin * std::max(lock.Reduction, 1);
  // Cut to the display that shows the lock: on a second display, display 0 would cut it all away.
  const Point centre{holes.Min.X + holes.Dx() / 2, holes.Min.Y + holes.Dy() / 2};
  Rect display = capture::DisplayBounds(desktop);
  for (int i = 0, n = capture::DisplayCount(desktop); i < n; ++i)
    if (const Rect b = capture::DisplayBoundsAt(i, desktop); centre.In(b)) display = b;
  return holes.Grow(margin).Intersect(display);
}

vision::Config readingFor(const Tools& t, vision::Config reading, const Rect& region) {
  int lines = 0;
  if (const auto window = gameWindow()) {
    if (auto bounds = window->Bounds(t.desktop); bounds && !bounds->Empty()) lines = bounds->Dy();
  }
  if (lines == 0) {
    const Point centre{region.Min.X + region.Dx() / 2, region.Min.Y + region.Dy() / 2};
    Rect display = capture::DisplayBoundsAt(activeDisplay.load(), t.desktop);
    for (int i = 0, n = capture::DisplayCount(t.desktop); i < n; ++i)
      if (const Rect b = capture::DisplayBoundsAt(i, t.desktop); centre.In(b)) {
        display = b;
        break;
      }
    lines = display.Dy();
  }
  reading.Reduction = vision::ReductionFor(lines);
  reading.Enlargement = vision::EnlargementFor(lines);
  return reading;
}

Rect widenedFor(const vision::Lock& lock, const Rect& region, const Rect& limit) {
  if (lock.Plates.empty()) return Rect{};
  const int spacing = static_cast<int>(std::ceil(vision::referencePinSpacing * lock.Scale));
  int top = lock.Plates.front().Pin.Y, bottom = top;
  for (const vision::Plate& p : lock.Plates) {
    top = std::min(top, p.Pin.Y);
    bottom = std::max(bottom, p.Pin.Y);
  }
  Rect wider = region;
  // Room for three more plates (and their marks) on a side the chain runs into, where the
  // display goes on beyond it.
  if (top - region.Min.Y < spacing && region.Min.Y > limit.Min.Y) wider.Min.Y -= 3 * spacing;
  if (region.Max.Y - 1 - bottom < spacing && region.Max.Y < limit.Max.Y) wider.Max.Y += 3 * spacing;
  if (wider == region) return Rect{};
  wider.Min.X -= spacing;
  wider.Max.X += spacing;
  return wider.Intersect(limit);
}

void readBeyondEdges(const Tools& t, const vision::Config& reading, const Rect& region, std::optional<Still> still,
                     Image& image, vision::Lock& lock) {
  const Rect wider = widenedFor(lock, region, capture::DisplayBounds(t.desktop));
  if (wider.Empty()) return;
  auto more = grabAt(t, wider, still);
  if (!more) return;
  auto whole = vision::Read(*more, readingFor(t, reading, wider));
  if (!whole || whole->Plates.size() <= lock.Plates.size()) return;
  logLine("Das Schloss reicht über den Suchbereich %v hinaus; in %v gelesen: %d statt %d Platten", region, wider,
          whole->Plates.size(), lock.Plates.size());
  image = std::move(*more);
  lock = std::move(*whole);
}

Result<learning::Snapshot> readSnapshot(const Tools& t, const config::Config& cfg, const vision::Config& reading,
                                        const capture::FramePace* pace) {
  // Once the game's frame interval is known, a still picture needs only its rest, as after a key.
  const Still still{pace ? pace->StillQuiet(cfg.QuietTime) : cfg.QuietTime, cfg.SettleDelay};
  const int attempts = std::max(cfg.ReadRetries, 0) + 1;
  Error last = errorf("m_app_kein_versuch|kein Versuch");
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (abgebrochen.load()) return fail(errAngehalten);
    if (const auto why = awayReason(t)) return fail(errorf("m_app_spiel_weg_grund|%s: %w", *why, errSpielWeg));
    if (attempt > 0) {
      clearFocus();
      t.clock.sleep(retryPause);
    }
    const Rect focus = focusRegion();
    const Rect region = focus.Empty() ? searchRegion(t.desktop, cfg) : focus;
    auto image = grabAt(t, region, still);
    if (!image) {
      last = image.error();
      showGrabFailure(last);
      continue;
    }
    vision::Config lockReading = readingFor(t, reading, region);
    if (!focus.Empty()) lockReading.Levels = focusLevels();
    auto lock = vision::Read(*image, lockReading);
    if (lock) readBeyondEdges(t, reading, region, still, *image, *lock);
    checkPicture(t, *image, lock.has_value(), false);
    showReading(*image, lock);
    if (lock) {
      if (cfg.KeepCaptures) {
        if (auto path = saveCapture(t, *image, "lock")) logLine("Aufnahme: %s", pathText(*path));
      }
      setFocusRegion(lockRegion(*lock, t.desktop));
      setBekanntePositionen(lock->Positions());
      setFocusLevels(lock->Levels);
      return learning::Snapshot{std::move(*lock), std::move(*image)};
    }
    last = lock.error();
    if (auto path = saveCapture(t, *image, "unreadable"))
      logLine("unlesbare Aufnahme: %s (%v)", pathText(*path), last);
  }
  return fail(errorf("m_app_nicht_lesbar|Schloss nach %d Versuchen nicht lesbar: %w", attempts, last));
}

}  // namespace tessaro::app
