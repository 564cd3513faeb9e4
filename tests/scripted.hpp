#pragma once
// Hand-made readings for the tests of learning and workflow: a reader that hands out a list of
// snapshots or errors, a presser that records keys (and can fail one), a logger that keeps every
// line, all in virtual time. scripted_game.hpp builds a whole game on the same readings.
//
// The hand-made locks are drawn like the game draws them: the pins stand in one column and the
// rows slide under them, so hole k of a plate whose pin stands in hole p lies (k - p) slot steps
// from the pin. A frame is black with a small bright square on every hole of each lit plate
// (the selection highlight), so that the real PlateChange sees which plates changed.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/format.hpp"
#include "core/image.hpp"
#include "learning/learning.hpp"

namespace tessaro::learning::testing {

inline constexpr int pinX = 100;
inline constexpr int plateGap = 30;
inline constexpr int stepX = 10;  // slot step (10, 0): pitch 10, reach 11
inline constexpr int topY = 20;
// Six by six samples two apart give nine samples whatever the parity of the sampled grid.
inline constexpr int blobLow = 3, blobHigh = 2;

struct Shape {
  int holes = 7;
  std::vector<int> uncertain;   // per plate (empty: all 0)
  std::vector<double> offset;   // per plate: the row displaced by this many slot steps (a plate caught mid-slide)
};

inline vision::Lock makeLock(const std::vector<int>& positions, int active = 0, const Shape& shape = {}) {
  vision::Lock lock;
  lock.Scale = 1;
  lock.Slots = shape.holes;
  lock.Active = active;
  lock.Step = {static_cast<double>(stepX), 0};
  const int n = static_cast<int>(positions.size());
  for (int i = 0; i < n; ++i) {
    vision::Plate p;
    p.Index = i + 1;
    p.Position = positions[i];
    p.Pin = {pinX, topY + plateGap * (n - 1 - i)};
    const double off = i < static_cast<int>(shape.offset.size()) ? shape.offset[i] : 0;
    for (int k = 1; k <= shape.holes; ++k)
      p.Slots.push_back({pinX + static_cast<int>((k - positions[i] + off) * stepX), p.Pin.Y});
    if (i < static_cast<int>(shape.uncertain.size())) p.Uncertain = shape.uncertain[i];
    lock.Plates.push_back(p);
  }
  return lock;
}

inline Image frameOf(const vision::Lock& lock, const std::vector<int>& lit) {
  int height = topY + plateGap * static_cast<int>(lock.Plates.size()) + 20;
  Image img(Rect{{0, 0}, {200, height}}, Colour{0, 0, 0, 255});
  for (int plate : lit) {
    if (plate < 1 || plate > static_cast<int>(lock.Plates.size())) continue;
    for (const Point& c : lock.Plates[plate - 1].Slots)
      for (int y = c.Y - blobLow; y <= c.Y + blobHigh; ++y)
        for (int x = c.X - blobLow; x <= c.X + blobHigh; ++x) img.set(x, y, Colour{255, 255, 255, 255});
  }
  return img;
}

// A reading of `positions` with `active` shown selected (and lit), tagged with id so that a test
// can tell which reading came back.
inline Snapshot shot(const std::vector<int>& positions, int active, int id = 0, const Shape& shape = {}) {
  Snapshot s;
  s.Lock = makeLock(positions, active, shape);
  s.Lock.Choice.Guete = id;  // the tag; nothing in learning looks at it
  s.Frame = frameOf(s.Lock, active > 0 ? std::vector<int>{active} : std::vector<int>{});
  return s;
}

inline int idOf(const Snapshot& s) { return s.Lock.Choice.Guete; }

// Hands out its items in order; an exhausted script fails every further reading.
struct Script {
  std::deque<Result<Snapshot>> items;
  int reads = 0;

  void add(Snapshot s) { items.emplace_back(std::move(s)); }
  void addError(const std::string& text) { items.emplace_back(fail(Error(text))); }
  Reader reader() {
    return [this]() -> Result<Snapshot> {
      ++reads;
      if (items.empty()) return fail(Error("keine Aufnahme mehr im Skript"));
#pragma GCC diagnostic push
      // GCC 12 at -O2 takes the moved std::expected for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      Result<Snapshot> r = std::move(items.front());
#pragma GCC diagnostic pop
      items.pop_front();
      return r;
    };
  }
};

// Records every key with the virtual time it was pressed at; can refuse the n-th key (0-based).
struct Keys {
  VirtualClock* clock = nullptr;
  std::vector<std::uint8_t> pressed;
  std::vector<Duration> at;
  int failAt = -1;

  Presser presser() {
    return [this](std::uint8_t key) -> Status {
      const int index = static_cast<int>(pressed.size()) + refused;
      if (index == failAt) {
        ++refused;
        return fail(Error("Taste kam nicht an"));
      }
      pressed.push_back(key);
      at.push_back(clock ? clock->elapsed() : Duration{});
      return {};
    };
  }
  std::string text() const { return std::string(pressed.begin(), pressed.end()); }
  void clear() {
    pressed.clear();
    at.clear();
    refused = 0;
    failAt = -1;
  }

  int refused = 0;
};

struct LogLine {
  std::string format;
  std::string text;  // formatted, key included
  std::string key() const { return format.substr(0, format.find('|')); }
};

struct Log {
  std::vector<LogLine> lines;

  Logger logger() {
    return [this](std::string_view format, const Args& args) {
      lines.push_back({std::string(format), formatArgs(format, args)});
    };
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.key());
    return out;
  }
  // The formatted text of the only line with this key ("" when there is none or more than one).
  std::string only(const std::string& key) const {
    std::string found;
    int n = 0;
    for (const auto& l : lines)
      if (l.key() == key) {
        found = l.text;
        ++n;
      }
    return n == 1 ? found : "";
  }
  // The formatted text of the first line with this key ("" when there is none).
  std::string first(const std::string& key) const {
    for (const auto& l : lines)
      if (l.key() == key) return l.text;
    return "";
  }
  int count(const std::string& key) const {
    int n = 0;
    for (const auto& l : lines) n += l.key() == key;
    return n;
  }
};

// One scripted game: clock, context, reader, presser, logger.
struct Bench {
  VirtualClock clock;
  Context ctx = Context::background(clock);
  Script script;
  Keys keys{&clock};
  Log log;

  Cursor cursor(int plates, Duration delay = std::chrono::milliseconds(120)) {
    return NewCursor(plates, keys.presser(), script.reader(), delay, log.logger(), clock);
  }

  // A cursor whose direction is measured: S leads upward and plate 2 is selected, or W leads
  // upward and plate plates-1 is selected. Keys, log and clock reading start afresh.
  Cursor calibrated(int plates, bool wUp, const std::vector<int>& positions, Duration delay = std::chrono::milliseconds(120)) {
    Cursor c = cursor(plates, delay);
    const int end = wUp ? plates : 1;
    const int next = wUp ? plates - 1 : 2;
    script.add(shot(positions, end));
    script.add(shot(positions, next));
    Reading r = c.Calibrate(shot(positions, 0));
    if (!r.status) ADD_FAILURE() << "calibration of the test cursor failed: " << r.status.error().message();
    keys.clear();
    log.lines.clear();
    script.reads = 0;
    start = clock.elapsed();
    return c;
  }

  Duration spent() { return clock.elapsed() - start; }

  Duration start{};
};

}  // namespace tessaro::learning::testing
