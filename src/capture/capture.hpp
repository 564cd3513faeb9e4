#pragma once
// Frames for the reading: a rectangle of the virtual desktop grabbed from the screen, or from
// a replaceable source (the game window's own image); a grab that waits for a still picture;
// the displays' bounds; captures saved as PNG under a time-stamped name.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"
#include "platform/platform.hpp"

namespace tessaro::capture {

// A sample pixel changed when its channels differ by more than this in sum; a picture is still
// while at most stillThreshold samples (every fourth row and column) changed.
inline constexpr int changedSum = 30;
inline constexpr int stillThreshold = 400;

// Grabs a rectangle of the desktop; the image's bounds are that rectangle.
using SourceFunc = std::function<Result<Image>(const Rect&)>;

// Holds no lock: SetRegion, Grab and GrabStable of one Grabber must not run at the same time.
class Grabber {
 public:
  Grabber(Rect region, platform::Desktop& desktop, Clock& clock);

  Rect Region() const { return region_; }
  // An empty region stands for display 0.
  void SetRegion(Rect region);
  Result<Image> Grab();
  // Grabs back to back until two frames in a row were sameEnough for minQuiet; at the
  // deadline the last frame, settled or not (settled, when given, tells which).
  Result<Image> GrabStable(Duration minQuiet, Duration timeout, bool* settled = nullptr);

  // When set, grabs come from here instead of the screen.
  SourceFunc Source;

 private:
  Rect region_;
  platform::Desktop* desktop_;
  Clock* clock_;
};

Grabber New(Rect region, platform::Desktop& desktop = platform::system(), Clock& clock = realClock());

// Display numbers outside 0 .. DisplayCount() - 1 give display 0.
Rect DisplayBoundsAt(int display, platform::Desktop& desktop = platform::system());
Rect DisplayBounds(platform::Desktop& desktop = platform::system());
int DisplayCount(platform::Desktop& desktop = platform::system());

bool sameEnough(const Image& a, const Image& b);

// Finer than sameEnough: more than changedSamples samples on every second row and column
// differ. One hole appearing at the end of a row is enough, at a small display's scale too.
inline constexpr int changedSamples = 12;
bool differs(const Image& a, const Image& b);

// How the picture came to rest after a key.
struct Settling {
  Image frame;                   // the last frame grabbed
  std::optional<Duration> took;  // from the key to the first frame of the still picture; none when
                                 // no change came to rest in time
};

// What a key changes in the picture: one thing at once (the selection), or a slide of several
// pictures (a move, a reset).
enum class Change { once, slide };

// The game's own frame interval, told from the grabs round its keys: the time between two changed
// pictures while something moves. The picture counts as at rest once it has gone unchanged for two
// and a half of the slowest recent intervals, within minRest .. maxRest; maxRest until an interval
// was seen, and during a slide until it showed its own second picture (a game that slowed down
// under load shows it there). One run's waits share one; not thread-safe.
class FramePace {
 public:
  // A wait after a key begins: no interval reaches back into the wait before.
  void Begin(Change expected);
  // A grab at `at` showed a picture other than the one before it.
  void Changed(Time at);
  Duration Rest() const;
  // How long a still grab wants the picture unchanged: the rest once an interval was seen, never
  // more than the `configured` quiet time; that time until then.
  Duration StillQuiet(Duration configured) const;
  // The slowest of the recent intervals; none before the first.
  std::optional<Duration> Interval() const;

 private:
  static constexpr int window = 12;  // about one slide at 60 pictures a second
  std::array<Duration, window> gaps_{};
  int count_ = 0;  // intervals seen, the newest at (count_ - 1) % window
  Change expected_ = Change::once;
  int changes_ = 0;             // in this wait
  std::optional<Time> last_;    // the latest change in this wait
};
inline constexpr Duration minRest = std::chrono::milliseconds(30);
inline constexpr Duration maxRest = std::chrono::milliseconds(100);
inline constexpr Duration settleGap = std::chrono::milliseconds(8);  // between the starts of two grabs
// After a key that went out at `sent` and changes what `expected` says: grabs until the picture
// differs from `before` and then stays unchanged (no `differs` between two grabs) for the pace's
// rest, at most until sent + atMost; the pace learns the game's frame interval on the way. A
// picture that never changes waits the whole time. A grab error ends the wait with it.
Result<Settling> WaitSettled(const std::function<Result<Image>()>& grab, const Image& before, Time sent,
                             Change expected, FramePace& pace, Duration atMost, Clock& clock);

// Writes dir/<prefix>-<YYYYMMDD-HHMMSS.mmm>.png in local time (through a ".teil" file) and
// gives its path; creates dir when missing.
Result<std::filesystem::path> Save(const Image& image, const std::filesystem::path& dir, std::string_view prefix,
                                   Clock& clock = realClock());

// Makes screen coordinates and grabbed pixels agree under display scaling. Runs once per
// process; New calls it, so it has happened before the first grab.
void DpiAwareAtStart(platform::Desktop& desktop = platform::system());

}  // namespace tessaro::capture
