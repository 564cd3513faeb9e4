/*
 * Takes pictures of the screen or from a window source, tells when a picture has come to rest, and
 * stores captures as PNG. A Grabber keeps a region and fetches one frame per call; GrabStable
 * compares successive frames until they stay alike. WaitSettled takes the grab as a function
 * instead and asks FramePace how long a still picture must last. Both comparisons, sameEnough and
 * differs, count changed samples through moreChanged.
 */
#include "capture/capture.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "capture/internal.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "core/localtime.hpp"
#include "core/png.hpp"

namespace tessaro::capture {

namespace {

constexpr std::intptr_t perMonitorAwareV2 = -4;

// An empty region becomes display 0's bounds at the moment it is set; later grabs keep that
// rectangle.
Rect orDisplay0(Rect region, platform::Desktop& desktop) { return region.Empty() ? DisplayBounds(desktop) : region; }

}  // namespace

void setDpiAwareness(platform::Desktop& desktop) {
  if (desktop.setDpiAwarenessContext(perMonitorAwareV2)) return;
  desktop.setProcessDpiAware();
}

void DpiAwareAtStart(platform::Desktop& desktop) {
  static std::once_flag once;
  std::call_once(once, [&] { setDpiAwareness(desktop); });
}

Grabber::Grabber(Rect region, platform::Desktop& desktop, Clock& clock)
    : region_(orDisplay0(region, desktop)), desktop_(&desktop), clock_(&clock) {}

Grabber New(Rect region, platform::Desktop& desktop, Clock& clock) {
  // Must precede the constructor, which may read display bounds: Windows reports scaled
  // coordinates to a process that is not DPI aware.
  DpiAwareAtStart(desktop);
  return Grabber(region, desktop, clock);
}

void Grabber::SetRegion(Rect region) { region_ = orDisplay0(region, *desktop_); }

Result<Image> Grabber::Grab() {
  if (Source) {
    auto image = Source(region_);
    if (!image) return fail(errorf("m_capture_fensteraufnahme|Fensteraufnahme %v: %w", region_, image.error()));
    return image;
  }
  auto image = desktop_->grabScreen(region_);
  if (!image) return fail(errorf("m_capture_bildschirmaufnahme|Bildschirmaufnahme %v: %w", region_, image.error()));
  // Places the picture at its desktop position, since sameEnough overlaps two pictures by their
  // bounds.
  image->moveTo(region_.Min);
  return image;
}

// Quiet time starts at the first frame that matches its predecessor, and any mismatch restarts it.
// Running out of time is no error: the newest frame comes back with settled left false. Even a
// zero timeout costs two grabs.
Result<Image> Grabber::GrabStable(Duration minQuiet, Duration timeout, bool* settled) {
  const Time deadline = clock_->now() + timeout;
  if (settled) *settled = false;
  Image previous = TRY(Grab());
  std::optional<Time> quietSince;
  for (;;) {
    Image current = TRY(Grab());
    const Time now = clock_->now();
    if (sameEnough(previous, current)) {
      if (!quietSince) quietSince = now;
      if (now - *quietSince >= minQuiet) {
        if (settled) *settled = true;
        return current;
      }
    } else {
      quietSince.reset();
    }
    if (now >= deadline) return current;
    previous = std::move(current);
  }
}

int DisplayCount(platform::Desktop& desktop) { return std::max(1, desktop.displayCount()); }

// An index out of range means display 0, and a display that gives no bounds falls back to it too;
// an empty Rect remains when that fails as well.
Rect DisplayBoundsAt(int display, platform::Desktop& desktop) {
  if (display < 0 || display >= DisplayCount(desktop)) display = 0;
  if (auto bounds = desktop.displayBounds(display)) return *bounds;
  return display == 0 ? Rect{} : desktop.displayBounds(0).value_or(Rect{});
}

Rect DisplayBounds(platform::Desktop& desktop) { return DisplayBoundsAt(0, desktop); }

namespace {

// Whether more than `limit` samples of the overlap, on every `step`-th row and column from its
// top-left corner, changed by more than changedSum; stops counting there.
bool moreChanged(const Image& a, const Image& b, const Rect& overlap, int step, int limit) {
  int changed = 0;
  for (int y = overlap.Min.Y; y < overlap.Max.Y; y += step) {
    const std::uint8_t* pa = a.pixel(overlap.Min.X, y);
    const std::uint8_t* pb = b.pixel(overlap.Min.X, y);
    for (int x = overlap.Min.X; x < overlap.Max.X; x += step, pa += 4 * step, pb += 4 * step) {
      const int diff = std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]);
      // The diff sums red, green and blue and leaves alpha out. With a limit of 3, the fourth
      // changed sample ends the count.
      if (diff > changedSum && ++changed > limit) return true;
    }
  }
  return false;
}

}  // namespace

bool sameEnough(const Image& a, const Image& b) {
  const Rect overlap = a.bounds().Intersect(b.bounds());
  // Without shared pixels nothing proves stillness, so the pictures count as changed.
  if (overlap.Empty()) return false;
  return !moreChanged(a, b, overlap, 4, stillThreshold);
}

bool differs(const Image& a, const Image& b) {
  if (a.bounds().Empty() || a.bounds() != b.bounds()) return true;
  // Pictures of a game at rest are often the same to the byte.
  if (std::memcmp(a.data(), b.data(), a.stride() * static_cast<std::size_t>(a.bounds().Dy())) == 0) return false;
  return moreChanged(a, b, a.bounds(), 2, changedSamples);
}

// The recorded gaps outlive a wait, so the next one starts with the known pace. Clearing last_
// keeps the pause between two waits from being recorded as a gap.
void FramePace::Begin(Change expected) {
  expected_ = expected;
  changes_ = 0;
  last_.reset();
}

void FramePace::Changed(Time at) {
  if (last_) {
    gaps_[static_cast<std::size_t>(count_ % window)] = at - *last_;
    ++count_;
  }
  last_ = at;
  ++changes_;
}

std::optional<Duration> FramePace::Interval() const {
  if (count_ == 0) return std::nullopt;
  const auto seen = gaps_.begin() + std::min(count_, window);
  return *std::max_element(gaps_.begin(), seen);
}

// Two and a half times the longest recorded gap: 40 ms gives 100 ms, before the clamp. A slide
// with fewer than two changes in this wait gets maxRest, as its next frame may still be coming.
Duration FramePace::Rest() const {
  const auto interval = Interval();
  if (!interval || (expected_ == Change::slide && changes_ < 2)) return maxRest;
  return std::clamp(*interval * 5 / 2, minRest, maxRest);
}

Duration FramePace::StillQuiet(Duration configured) const {
  return Interval() ? std::min(configured, Rest()) : configured;
}

// Waits for a first change from before, then for a rest of pace.Rest(). The deadline counts from
// sent, not from the call. At the deadline the newest frame comes back without a time, whether it
// never changed or still moves; an empty before always ends that way.
Result<Settling> WaitSettled(const std::function<Result<Image>()>& grab, const Image& before, Time sent,
                             Change expected, FramePace& pace, Duration atMost, Clock& clock) {
  const Time deadline = sent + atMost;
  pace.Begin(expected);
  // The first frame of the picture that has not changed since; compared with it rather than
  // with the frame before, a slow creep counts as movement.
  std::optional<Image> resting;
  Time restSince{};
  for (;;) {
    const Time started = clock.now();
    Image current = TRY(grab());
    const Time now = clock.now();
    if (!resting ? !before.empty() && differs(before, current) : differs(*resting, current)) {
      resting = current;
      restSince = now;
      pace.Changed(now);
    } else if (resting && now - restSince >= pace.Rest()) {
      // The time given runs to the last change seen and leaves out the rest that confirmed it.
      return Settling{std::move(current), restSince - sent};
    }
    if (now >= deadline) return Settling{std::move(current), std::nullopt};
    const Duration spent = now - started;
    if (spent < settleGap) clock.sleep(std::min<Duration>(settleGap - spent, deadline - now));
  }
}

// Local time to the millisecond: 45678 microseconds become ".045". Captures with one prefix in the
// same millisecond share a name.
std::string captureName(std::string_view prefix, Time t) {
  const LocalTime l = localTime(t);
  const std::string stamp = format("%04d%02d%02d-%02d%02d%02d.%03d", l.year, l.month, l.day, l.hour, l.minute, l.second,
                                   l.microsecond / 1000);
  return format("%s-%s.png", prefix, stamp);
}

Result<std::filesystem::path> Save(const Image& image, const std::filesystem::path& dir, std::string_view prefix,
                                   Clock& clock) {
  TRY(makeDirs(dir));
  const std::filesystem::path path = dir / pathFromText(captureName(prefix, clock.now()));
  // Encoded before the write, so a failed encoding leaves no file behind.
  const std::string bytes = TRY(encodePng(image));
  TRY(writeFileAtomic(path, bytes));
  return path;
}

}  // namespace tessaro::capture
