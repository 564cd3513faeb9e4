// The game going away during a run: minimised, covered, switched away from or ended. A key then
// goes nowhere useful, or worse into the window in front (a chat, the browser), so the keys stop
// at once; the run ends with one line, and what it measured stays for when the game is back.

#include <atomic>
#include <mutex>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/session.hpp"
#include "capture/capture.hpp"
#include "core/utf16.hpp"
#include "gamewindow/gamewindow.hpp"

namespace tessaro::app {

const Error errSpielWeg = errorf("m_app_keine_taste|keine Taste mehr ans Spiel");

namespace {

std::optional<GameAway> heldTarget(KeyTarget& keys) {
  std::lock_guard lock(keys.mutex);
  return keys.held;
}

struct Cover {
  std::string title;
  Rect over;  // the part of `area` it covers
};

// The window a player sees (visible, titled) that stands above `game` in the z-order and over
// `area`; none when nothing covers it. Not the window in front: a window over the game need not
// have the focus.
std::optional<Cover> coveredBy(platform::Desktop& d, platform::Handle game, const Rect& area) {
  std::optional<Cover> cover;
  if (area.Empty()) return cover;
  d.enumWindows([&](platform::Handle h) {
    if (h == game) return false;
    if (!d.isWindowVisible(h)) return true;
    const auto r = d.windowRect(h);
    const Rect over = r ? Rect{{r->Left, r->Top}, {r->Right, r->Bottom}}.Intersect(area) : Rect{};
    if (over.Empty()) return true;
    std::string title = windowTitle(d, h);
    if (title.empty()) return true;
    cover = Cover{std::move(title), over};
    return false;
  });
  return cover;
}

}  // namespace

std::string windowTitle(platform::Desktop& desktop, platform::Handle window) {
  std::u16string buffer(512, u'\0');
  const int n = desktop.windowText(window, buffer.data(), static_cast<int>(buffer.size()));
  buffer.resize(static_cast<std::size_t>(std::max(n, 0)));
  return utf8FromUtf16(buffer);
}

void holdKeyTarget(const Tools& t) {
  std::optional<GameAway> held;
  if (const auto window = t.session.run.gameWindow()) {
    held = GameAway{window->Handle, window->Title, true, {}};
  } else if (const platform::Handle front = t.desktop.foregroundWindow(); front != 0) {
    held = GameAway{front, windowTitle(t.desktop, front), false, {}};
  }
  KeyTarget& keys = t.session.keys;
  std::lock_guard lock(keys.mutex);
  keys.held = held;
  keys.away.reset();
  keys.spielWeg.store(false);
}

void releaseKeyTarget(KeyTarget& keys) {
  std::lock_guard lock(keys.mutex);
  keys.held.reset();
}

namespace {

struct Why {
  Phrase reason;
  Rect covered;  // where a window over the game hides the lock
  bool showsNoLock = false;
};

// Whether keys typed into the window would reach the lock: its client area holds the middle of
// where the lock is read. No game window found by its title leaves the window in front, which
// may be an editor or the browser beside the game.
bool showsLock(const Tools& t, platform::Handle window) {
  const auto bounds = gamewindow::Window{window, ""}.Bounds(t.desktop);
  if (!bounds) return true;  // a window whose area cannot be read is judged by the focus alone
  const Rect area = lockArea(t);
  if (area.Empty()) return true;
  return Point{area.Min.X + area.Dx() / 2, area.Min.Y + area.Dy() / 2}.In(*bounds);
}

std::optional<Why> whyAway(const Tools& t, const GameAway& held) {
  platform::Desktop& d = t.desktop;
  if (!d.windowRect(held.window)) return Why{phrase("m_app_fenster_zu|das Spielfenster ist zu"), {}};
  if (d.isMinimised(held.window)) return Why{phrase("m_app_fenster_minimiert|das Spielfenster ist minimiert"), {}};
  // Typed keys go to the window in front. Posted ones reach the game wherever it stands, but a
  // window over it hides the lock from a screen grab.
  if (!held.posted) {
    const platform::Handle front = d.foregroundWindow();
    if (front == 0) return std::nullopt;
    const bool same = front == held.window;
    if (same && showsLock(t, front)) return std::nullopt;
    return Why{phrase("m_app_anderes_vorn|%q ist vorn", windowTitle(d, front)), {}, same};
  }
  if (capturesWindow(t)) return std::nullopt;
  // Only where the lock is read: a window elsewhere over the game (the page beside it) hides nothing.
  if (const auto cover = coveredBy(d, held.window, lockArea(t)))
    return Why{phrase("m_app_ueber_dem_spiel|%q liegt über dem Spiel", cover->title), cover->over};
  return std::nullopt;
}

}  // namespace

std::optional<Phrase> awayReason(const Tools& t) {
  KeyTarget& keys = t.session.keys;
  const auto held = heldTarget(keys);
  if (!held) return std::nullopt;
  {
    std::lock_guard lock(keys.mutex);
    if (keys.away) return keys.away->reason;
  }
  auto why = whyAway(t, *held);
  if (!why) return std::nullopt;
  GameAway away = *held;
  away.reason = why->reason;
  away.showsNoLock = why->showsNoLock;
  if (!why->covered.Empty()) {
    if (auto seen = grabAt(t, why->covered, coverStill)) away.cover = std::move(*seen);
  }
  // Once away, the run stays stopped: a game back for a moment finds the run in the middle of a
  // recovery that pictures without the lock have misled.
  {
    std::lock_guard lock(keys.mutex);
    keys.away = std::move(away);
  }
  keys.spielWeg.store(true);
  t.clock.wake();  // the run's waits end on the flag
  return why->reason;
}

std::optional<GameAway> takeGameAway(KeyTarget& keys) {
  std::lock_guard lock(keys.mutex);
  auto away = std::move(keys.away);
  keys.away.reset();
  return away;
}

bool gameBack(const Tools& t, const GameAway& away) {
  platform::Desktop& d = t.desktop;
  if (away.posted) {
    // The game window as the round found it: the same one restored, or a new one of a restarted game.
    const auto window = t.session.run.gameWindow();
    if (!window || d.isMinimised(window->Handle)) return false;
    return capturesWindow(t) || !coveredBy(d, window->Handle, lockArea(t));
  }
  const platform::Handle front = d.foregroundWindow();
  if (front == 0 || d.isMinimised(front) || !showsLock(t, front)) return false;
  // A window that never showed the lock is no game to wait for: any window in front that shows
  // it will do. Else the game itself, or a restarted one (a new window with the old title).
  return away.showsNoLock || front == away.window || windowTitle(d, front) == away.title;
}

std::optional<std::string> frontWithoutLock(KeyTarget& keys) {
  std::lock_guard lock(keys.mutex);
  if (!keys.away || !keys.away->showsNoLock) return std::nullopt;
  return keys.away->title;
}

void refreshCover(const Tools& t, GameAway& away) {
  if (away.cover.empty()) return;
  if (auto seen = grabAt(t, away.cover.bounds())) away.cover = std::move(*seen);
}

bool awaitRedraw(const Context& ctx, const Tools& t, const GameAway& away) {
  if (!waitFor(t.session, ctx, redrawPause)) return false;
  if (away.cover.empty()) return true;
  const Time until = t.clock.now() + coverRedrawLimit;
  while (t.clock.now() < until) {
    auto seen = grabAt(t, away.cover.bounds());
    if (!seen || !capture::sameEnough(*seen, away.cover)) return true;
    if (!waitFor(t.session, ctx, coverPoll)) return false;
  }
  logLine("Das Bild zeigt nach %s noch, was über dem Spiel lag", redrawPause + coverRedrawLimit);
  return true;
}

}  // namespace tessaro::app
