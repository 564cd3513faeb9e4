// Reading the lock from a still picture: where to look (the game window's right middle, the
// configured region or the searched display's; the lock's own region once it was read), with
// the reduction or enlargement for the lines the game draws, and a second look where the lock
// runs over the region's edge.

#include <algorithm>
#include <cmath>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "core/files.hpp"

namespace tessaro::app {
namespace {

// The right 40 % of the area, its middle half from top to bottom.
Rect rightMiddle(const Rect& r) {
  const int w = r.Dx();
  const int h = r.Dy();
  // Multiplying before dividing keeps the integer percentages exact enough. A window of 1920 x
  // 1080 at 0,0 gives x from 1152 to 1920 and y from 270 to 810.
  return Rect{{r.Min.X + w * 60 / 100, r.Min.Y + h * 25 / 100}, {r.Max.X, r.Min.Y + h * 75 / 100}};
}

}  // namespace

Rect searchRegion(const Session& session, platform::Desktop& desktop, const config::Config& cfg) {
  return searchRegionOn(session, desktop, cfg, session.run.activeDisplay.load());
}

Rect lockArea(const Tools& t) {
  const Rect focus = t.session.run.focusRegion();
  return focus.Empty() ? searchRegion(t.session, t.desktop, t.cfg) : focus;
}

Rect searchRegionOn(const Session& session, platform::Desktop& desktop, const config::Config& cfg, int display) {
  if (const auto window = session.run.gameWindow()) {
    if (auto bounds = window->Bounds(desktop); bounds && !bounds->Empty()) {
      const Rect r = rightMiddle(*bounds);
      if (!r.Empty()) return r;
    }
  }
  if (const Rect configured = cfg.ScreenRegion(); !configured.Empty()) return configured;
  return rightMiddle(capture::DisplayBoundsAt(display, desktop));
}

Rect lockRegion(const vision::Lock& lock, platform::Desktop& desktop) {
  // Each slot joins as a 1 x 1 rectangle, since a bare point would have no area. A lock without
  // slots gives an empty region, which readSnapshot takes as no focus.
  Rect holes;
  for (const vision::Plate& plate : lock.Plates)
    for (const Point& p : plate.Slots) holes = holes.Union(Rect{p, {p.X + 1, p.Y + 1}});
  if (holes.Empty()) return Rect{};
  // As much of the lock's surroundings as at the reading's reference size.
  const int margin = focusMargin * std::max(lock.Reduction, 1);
  // Cut to the display that shows the lock: on a second display, display 0 would cut it all away.
  const Point centre{holes.Min.X + holes.Dx() / 2, holes.Min.Y + holes.Dy() / 2};
  // This default stands when the centre lies on none of the displays.
  Rect display = capture::DisplayBounds(desktop);
  for (int i = 0, n = capture::DisplayCount(desktop); i < n; ++i)
    if (const Rect b = capture::DisplayBoundsAt(i, desktop); centre.In(b)) display = b;
  return holes.Grow(margin).Intersect(display);
}

vision::Config readingFor(const Tools& t, vision::Config reading, const Rect& region) {
  int lines = 0;
  if (const auto window = t.session.run.gameWindow()) {
    if (auto bounds = window->Bounds(t.desktop); bounds && !bounds->Empty()) lines = bounds->Dy();
  }
  if (lines == 0) {
    const Point centre{region.Min.X + region.Dx() / 2, region.Min.Y + region.Dy() / 2};
    Rect display = capture::DisplayBoundsAt(t.session.run.activeDisplay.load(), t.desktop);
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
  // With a spacing of 40, a region from y 270 to 810 and the topmost pin at 290, the distance of
  // 20 is too short, so the top moves up by 120 to 150.
  Rect wider = region;
  // Room for three more plates (and their marks) on a side the chain runs into, where the
  // display goes on beyond it.
  if (top - region.Min.Y < spacing && region.Min.Y > limit.Min.Y) wider.Min.Y -= 3 * spacing;
  // Max is exclusive, so the last row is Max.Y - 1: with Max.Y 810 and the lowest pin at 780, the
  // distance is 29.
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
  // Only a reading with strictly more plates replaces the first one; in any other case image and
  // lock stay as they were.
  if (!whole || whole->Plates.size() <= lock.Plates.size()) return;
  logLine("Das Schloss reicht über den Suchbereich %v hinaus; in %v gelesen: %d statt %d Platten", region, wider,
          whole->Plates.size(), lock.Plates.size());
  // Picture and lock are replaced together, because the caller saves and returns them as a pair.
  image = std::move(*more);
  lock = std::move(*whole);
}

Result<learning::Snapshot> readSnapshot(const Tools& t, const config::Config& cfg, const vision::Config& reading,
                                        const capture::FramePace* pace) {
  // Once the game's frame interval is known, a still picture needs only its rest, as after a key.
  const Still still{pace ? pace->StillQuiet(cfg.QuietTime) : cfg.QuietTime, cfg.SettleDelay};
  const int attempts = std::max(cfg.ReadRetries, 0) + 1;
  Error last = errorf("m_app_kein_versuch|kein Versuch");
  RunState& run = t.session.run;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (run.abgebrochen.load()) return fail(errAngehalten);
    if (const auto why = awayReason(t)) return fail(errorf("m_app_spiel_weg_grund|%s: %w", *why, errSpielWeg));
    if (attempt > 0) {
      run.clearFocus();
      t.clock.sleep(retryPause);
    }
    const Rect focus = run.focusRegion();
    const Rect region = focus.Empty() ? searchRegion(t.session, t.desktop, cfg) : focus;
    auto image = grabAt(t, region, still);
    if (!image) {
      last = image.error();
      showGrabFailure(t.session, last);
      continue;
    }
    vision::Config lockReading = readingFor(t, reading, region);
    if (!focus.Empty()) lockReading.Levels = run.focusLevels();
    auto lock = vision::Read(*image, lockReading);
    if (lock) readBeyondEdges(t, reading, region, still, *image, *lock);
    checkPicture(t, *image, lock.has_value(), false);
    showReading(t.session, *image, lock);
    if (lock) {
      if (cfg.KeepCaptures) {
        if (auto path = saveCapture(t, *image, "lock")) logLine("Aufnahme: %s", pathText(*path));
      }
      run.setFocusRegion(lockRegion(*lock, t.desktop));
      run.setBekanntePositionen(lock->Positions());
      run.setFocusLevels(lock->Levels);
      return learning::Snapshot{std::move(*lock), std::move(*image)};
    }
    last = lock.error();
    if (auto path = saveCapture(t, *image, "unreadable"))
      logLine("unlesbare Aufnahme: %s (%v)", pathText(*path), last);
  }
  return fail(errorf("m_app_nicht_lesbar|Schloss nach %d Versuchen nicht lesbar: %w", attempts, last));
}

}  // namespace tessaro::app
