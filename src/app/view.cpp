// What the page shows of the program's sight: the newest picture read, small, with the reading
// drawn on it, and the reading in words. The server asks for the picture only when a page wants
// it, so a closed panel costs a copy of the frame per reading and nothing more.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>

#include "app/internal.hpp"
#include "app/report.hpp"
#include "app/session.hpp"
#include "core/png.hpp"

namespace tessaro::app {
namespace {

constexpr Colour rowColour{111, 192, 138, 255};      // the page's "good" green
constexpr Colour holeColour{240, 208, 137, 255};     // light brass
constexpr Colour pinColour{230, 80, 60, 255};        // where the pin stands
constexpr Colour selectedColour{111, 200, 230, 255};  // the selected plate

// Each destination pixel is the mean of the source pixels its box covers: lines of the game one
// pixel wide stay visible, where sampling would drop most of them.
Image reduced(const Image& frame, double f) {
  const Rect b = frame.bounds();
  const int w = std::max(1, static_cast<int>(std::lround(b.Dx() * f)));
  const int h = std::max(1, static_cast<int>(std::lround(b.Dy() * f)));
  Image out(Rect{{0, 0}, {w, h}});
  const auto from = [&](int i, int n, int size) { return std::min(size, static_cast<int>(std::floor(i * double(size) / n))); };
  for (int y = 0; y < h; ++y) {
    const int y0 = from(y, h, b.Dy());
    const int y1 = std::max(y0 + 1, from(y + 1, h, b.Dy()));
    for (int x = 0; x < w; ++x) {
      const int x0 = from(x, w, b.Dx());
      const int x1 = std::max(x0 + 1, from(x + 1, w, b.Dx()));
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = frame.data() + static_cast<std::size_t>(sy) * frame.stride() + 4 * static_cast<std::size_t>(x0);
        for (int sx = x0; sx < x1; ++sx, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      out.set(x, y, Colour{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                           static_cast<std::uint8_t>(sum[2] / n), 255});
    }
  }
  return out;
}

void dot(Image& img, double x, double y, int size, Colour c) {
  const int x0 = static_cast<int>(std::floor(x - (size - 1) / 2.0));
  const int y0 = static_cast<int>(std::floor(y - (size - 1) / 2.0));
  for (int dy = 0; dy < size; ++dy)
    for (int dx = 0; dx < size; ++dx) img.set(x0 + dx, y0 + dy, c);
}

void line(Image& img, double x0, double y0, double x1, double y1, int size, Colour c) {
  const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)))));
  for (int i = 0; i <= steps; ++i) dot(img, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, size, c);
}

void ring(Image& img, double x, double y, double r, int size, Colour c) {
  const int steps = std::max(12, static_cast<int>(std::ceil(2 * std::numbers::pi * r)));
  for (int i = 0; i < steps; ++i) {
    const double a = 2 * std::numbers::pi * i / steps;
    dot(img, x + r * std::cos(a), y + r * std::sin(a), size, c);
  }
}

}  // namespace

Image viewPicture(const Image& frame, const vision::Lock* lock) {
  if (frame.empty()) return Image(Rect{{0, 0}, {viewWidth, viewWidth * 9 / 16}}, Colour{0, 0, 0, 255});
  const double f = std::min(1.0, double(viewWidth) / frame.width());
  Image out = reduced(frame, f);
  if (!lock) return out;
  const Point origin = frame.bounds().Min;
  const auto at = [&](Point p) { return std::pair{(p.X - origin.X + 0.5) * f, (p.Y - origin.Y + 0.5) * f}; };
  const vision::Vec2 step = lock->SlotStep();
  const double r = std::max(2.5, 0.42 * std::hypot(step.X, step.Y) * f);
  for (const vision::Plate& plate : lock->Plates) {
    if (plate.Slots.empty()) continue;
    const auto [ax, ay] = at(plate.Slots.front());
    const auto [bx, by] = at(plate.Slots.back());
    if (plate.Index == lock->Active) {
      // A frame along the selected plate's row, as the game's highlight runs.
      const double len = std::max(1e-9, std::hypot(bx - ax, by - ay));
      const double ux = (bx - ax) / len, uy = (by - ay) / len;
      const double m = r + 3;
      const double c[4][2] = {{ax - (ux + uy) * m, ay - (uy - ux) * m},
                              {bx + (ux - uy) * m, by + (uy + ux) * m},
                              {bx + (ux + uy) * m, by + (uy - ux) * m},
                              {ax - (ux - uy) * m, ay - (uy + ux) * m}};
      for (int i = 0; i < 4; ++i) line(out, c[i][0], c[i][1], c[(i + 1) % 4][0], c[(i + 1) % 4][1], 2, selectedColour);
    }
    line(out, ax, ay, bx, by, 1, rowColour);
    for (std::size_t h = 0; h < plate.Slots.size(); ++h) {
      const auto [x, y] = at(plate.Slots[h]);
      const bool pin = static_cast<int>(h) + 1 == plate.Position;
      ring(out, x, y, r, pin ? 2 : 1, pin ? pinColour : holeColour);
    }
  }
  return out;
}

void showReading(const Session& session, const Image& frame, const Result<vision::Lock>& reading) {
  const auto server = session.run.uiServer();
  if (!server) return;
  auto picture = std::make_shared<const Image>(frame);
  std::shared_ptr<const vision::Lock> lock;
  uiserver::View view;
  if (reading) {
    lock = std::make_shared<const vision::Lock>(*reading);
    view.line = uiserver::BuildLogLine("m_sicht_gelesen|Schloss gelesen: %d Platten mit je %d Löchern, Stifte auf %v",
                                       static_cast<int>(reading->Plates.size()), reading->Slots, reading->Positions());
  } else if (const auto flat = flatColour(frame)) {
    // The reading's own words would only say that no brass was found; this says why.
    view.line = uiserver::BuildLogLine("m_sicht_einfarbig|Kein Schloss gelesen: das Bild zeigt nur eine Farbe (%s)",
                                       colourText(*flat));
  } else {
    view.line = uiserver::BuildLogLine("m_sicht_nichts|Kein Schloss gelesen: %v", reading.error());
  }
  view.picture = [picture, lock] { return encodePng(viewPicture(*picture, lock.get()), PngSize::quick); };
  server->ShowView(std::move(view));
}

void showGrabFailure(const Session& session, const Error& err) {
  const auto server = session.run.uiServer();
  if (!server) return;
  uiserver::View view;
  view.line = uiserver::BuildLogLine("m_sicht_aufnahme|Keine Aufnahme: %v", err);
  view.picture = [] { return encodePng(viewPicture(Image{}, nullptr), PngSize::quick); };
  server->ShowView(std::move(view));
}

void testPicture(const Tools& t) {
  std::atomic<bool>& busy = t.session.pictureTestBusy;
  if (busy.exchange(true)) return;
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false); }
  } release{busy};
  // A watch keeps the game window and the picture's source current itself; without one, this
  // is the moment to look.
  const auto server = t.session.run.uiServer();
  if (!server || !server->runnerRunning()) {
    findGameWindow(t);
    chooseSource(t);
  }
  const int displays = t.session.run.gameWindow() ? 1 : capture::DisplayCount(t.desktop);
  for (int display = 0; display < displays; ++display) {
    const Rect region = searchRegionOn(t.session, t.desktop, t.cfg, display);
    auto image = grabAt(t, region);
    if (!image) {
      showGrabFailure(t.session, image.error());
      reportLine(t.session, "m_bildprobe_nichts|Bildprobe in %v: kein Schloss (%v)", region, image.error());
      continue;
    }
    auto lock = vision::Read(*image, readingFor(t, t.reading, region));
    showReading(t.session, *image, lock);
    if (lock) {
      reportLine(t.session, "m_bildprobe_gelesen|Bildprobe in %v: %d Platten mit je %d Löchern, Stifte auf %v", region,
                 static_cast<int>(lock->Plates.size()), lock->Slots, lock->Positions());
      return;
    }
    reportLine(t.session, "m_bildprobe_nichts|Bildprobe in %v: kein Schloss (%v)", region, lock.error());
  }
}

}  // namespace tessaro::app
