// The one grabber every task shares (the watch, a run, forgetWhenClosed, the picture test): a
// region is set and grabbed in under one lock, so that no task grabs in another's region; and
// the newest still picture, so that a reading right after a key's rest needs one grab, not a
// whole quiet time.

#include "app/internal.hpp"
#include "app/logfile.hpp"

namespace tessaro::app {

Result<Image> grabAt(const Tools& t, Rect region, std::optional<Still> still) {
  GrabState& known = t.session.grab;
  std::lock_guard lock(known.mutex);
  t.grabber.SetRegion(region);
  if (!still) return t.grabber.Grab();
  if (known.still && known.stillRegion == region) {
    Image image = TRY(t.grabber.Grab());
    if (capture::sameEnough(*known.still, image)) return image;
  }
  bool settled = false;
  auto image = t.grabber.GrabStable(still->quiet, still->timeout, &settled);
  if (image && settled) {
    known.stillRegion = region;
    known.still = *image;
  } else {
    known.still.reset();
  }
  return image;
}

void rememberStill(const Tools& t, const Rect& region, const Image& frame) {
  std::lock_guard lock(t.session.grab.mutex);
  t.session.grab.stillRegion = region;
  t.session.grab.still = frame;
}

void forgetStill(const Tools& t) {
  std::lock_guard lock(t.session.grab.mutex);
  t.session.grab.still.reset();
}

void setSource(const Tools& t, capture::SourceFunc source) {
  std::lock_guard lock(t.session.grab.mutex);
  t.grabber.Source = std::move(source);
  t.session.grab.still.reset();
}

bool capturesWindow(const Tools& t) {
  std::lock_guard lock(t.session.grab.mutex);
  return static_cast<bool>(t.grabber.Source);
}

}  // namespace tessaro::app
