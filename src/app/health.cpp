// Capture health: the few reasons why the pictures cannot show a lock, which players meet again
// and again and cannot see for themselves (a game in exclusive full screen grabs black, a stuck
// capture repeats one picture, a minimised window, a search region beside the game, HDR). Each
// is said once when it starts, with what to do, and again only after it went away.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/session.hpp"

namespace tessaro::app {
namespace {

// Whether a cause begins now: true once when it turns up, again only after it was gone.
bool begins(CaptureHealth& health, bool& said, bool now) {
  std::lock_guard lock(health.mutex);
  const bool first = now && !said;
  said = now;
  return first;
}

// Says a keyed line and keeps its German text for the diagnosis.
template <typename... A>
void sayFinding(Session& session, std::string_view line, const A&... args) {
  reportLine(session, line, args...);
  const std::string text = format(std::string(uiserver::SplitKey(line).text), args...);
  std::lock_guard lock(session.health.mutex);
  auto& findings = session.health.findings;
  if (std::find(findings.begin(), findings.end(), text) == findings.end()) findings.push_back(text);
  if (findings.size() > 20) findings.erase(findings.begin());
}

std::uint64_t hashOf(const Image& image) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(static_cast<std::uint64_t>(image.bounds().Min.X) << 32 | static_cast<std::uint32_t>(image.bounds().Min.Y));
  mix(static_cast<std::uint64_t>(image.width()) << 32 | static_cast<std::uint32_t>(image.height()));
  const std::uint8_t* p = image.data();
  const std::size_t n = image.stride() * static_cast<std::size_t>(image.height());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    mix(v);
  }
  for (; i < n; ++i) mix(p[i]);
  return h;
}

// Whether the game window's own capture shows something where the screen grab is flat; then its
// pictures are taken from there from now on.
bool captureInstead(const Tools& t, const gamewindow::Window& window) {
  RunState& run = t.session.run;
  if (run.captureChosen.load() == window.Handle || run.captureRefused.load() == window.Handle) return false;
  if (const auto settings = uiserver::LoadSettings(t.baseDir); settings && settings->CaptureFromWindow) return false;
  WindowCapture capture = t.captureWindow;
  if (!capture) capture = [](const gamewindow::Window& w) { return w.CaptureViaWGC(); };
  auto picture = capture(window);
  if (!picture) {
    logLine("Fensteraufnahme als Ersatz geht nicht: %v", picture.error());
    return false;
  }
  if (flatColour(*picture)) return false;
  run.captureChosen.store(window.Handle);
  return true;
}

}  // namespace

std::optional<Colour> flatColour(const Image& image) {
  if (image.empty()) return std::nullopt;
  const Rect b = image.bounds();
  const Colour first = image.at(b.Min.X, b.Min.Y);
  for (int y = b.Min.Y; y < b.Max.Y; y += 4) {
    const std::uint8_t* p = image.pixel(b.Min.X, y);
    for (int x = b.Min.X; x < b.Max.X; x += 4, p += 16)
      if (std::abs(p[0] - first.R) > 2 || std::abs(p[1] - first.G) > 2 || std::abs(p[2] - first.B) > 2)
        return std::nullopt;
  }
  return first;
}

std::string colourText(Colour c) { return format("#%02X%02X%02X", c.R, c.G, c.B); }

void checkWindow(const Tools& t) {
  CaptureHealth& h = t.session.health;
  const auto window = t.session.run.gameWindow();
  Rect area = capture::DisplayBoundsAt(t.session.run.activeDisplay.load(), t.desktop);  // where HDR would change the picture
  if (window) {
    auto bounds = window->Bounds(t.desktop);
    const bool minimised = t.desktop.isMinimised(window->Handle) || !bounds || bounds->Empty();
    if (!minimised) area = *bounds;
    if (begins(h, h.minimisedSaid, minimised)) sayFinding(t.session, "m_fenster_minimiert|Das Spielfenster %q ist minimiert; so ist kein Schloss zu sehen. Hol das Spiel wieder nach vorn.", window->Title);
  } else if (const Rect configured = t.cfg.ScreenRegion(); !configured.Empty()) {
    // The search goes where the configuration says; the game may stand elsewhere.
    const uiserver::Settings settings = settingsOr(t.session, t.baseDir);
    bool elsewhere = false;
    Rect found;
    std::string title;
    if (auto other = gamewindow::Find(gameWindowTitle(settings), t.desktop)) {
      if (auto bounds = other->Bounds(t.desktop); bounds && !bounds->Empty()) {
        found = *bounds;
        title = other->Title;
        elsewhere = found.Intersect(configured).Empty();
      }
    }
    if (begins(h, h.elsewhereSaid, elsewhere))
      sayFinding(t.session, "m_fenster_anderswo|Das Spielfenster %q liegt in %v, gesucht wird aber in %v. Lösch \"screen_region\" in config/tessaro.json oder hake in den Einstellungen das Spielfenster an.",
                 title, found, configured);
  }

  // Asked again only where the game moved: HDR is set per display and seldom changes.
  bool askHdr = false;
  {
    std::lock_guard lock(h.mutex);
    askHdr = !h.hdrSaid && area != h.hdrAskedFor;
    h.hdrAskedFor = area;
  }
  if (!askHdr) return;
  if (t.desktop.hdrOn(area).value_or(false)) {
    {
      std::lock_guard lock(h.mutex);
      h.hdrSaid = true;
    }
    sayFinding(t.session, "m_hdr_an|Auf dem Bildschirm des Spiels ist HDR an; die Aufnahme zeigt die Farben verändert. Findet Tessaro keine Schlösser, schalte HDR in den Windows-Anzeigeeinstellungen aus.");
  }
}

namespace {

// A flat picture in a game window that is open: said with the words for black or for one colour,
// and once per window the window's own capture is tried instead.
void sayFlat(const Tools& t, const gamewindow::Window& window, Colour flat) {
  if (flat.R <= 2 && flat.G <= 2 && flat.B <= 2) {
    sayFinding(t.session, "m_aufnahme_schwarz|Die Aufnahme ist schwarz, obwohl das Spielfenster %q offen ist. Ein Spiel im exklusiven Vollbild lässt sich so nicht aufnehmen: stell es auf Vollbild im Fenster (randlos) oder hake in den Einstellungen die Fensteraufnahme an.",
               window.Title);
  } else {
    sayFinding(t.session, "m_aufnahme_einfarbig|Die Aufnahme zeigt nur eine Farbe (%s), obwohl das Spielfenster %q offen ist. Ein Spiel im exklusiven Vollbild lässt sich so nicht aufnehmen: stell es auf Vollbild im Fenster (randlos) oder hake in den Einstellungen die Fensteraufnahme an.",
               colourText(flat), window.Title);
  }
  CaptureHealth& h = t.session.health;
  bool tryCapture = false;
  {
    std::lock_guard lock(h.mutex);
    tryCapture = h.captureTried != window.Handle;
    h.captureTried = window.Handle;
  }
  if (tryCapture && captureInstead(t, window)) {
    sayFinding(t.session, "m_fensteraufnahme_selbst|Die Bildschirmaufnahme von %q ist leer; Tessaro nimmt ab jetzt das Spielfenster selbst auf.",
               window.Title);
    chooseSource(t);
  }
}

// Whether the search picture is the same to the byte for frozenRounds rounds now; it counts
// only while the game is in front and shows no lock (`counts`).
bool frozenNow(CaptureHealth& h, const Image& image, bool counts) {
  const std::uint64_t hash = counts ? hashOf(image) : 0;
  std::lock_guard lock(h.mutex);
  bool begins = false;
  if (!counts || hash != h.lastHash) {
    h.sameSeen = 0;
    h.frozenSaid = false;
  } else if (++h.sameSeen + 1 >= frozenRounds && !h.frozenSaid) {
    h.frozenSaid = true;
    begins = true;
  }
  h.lastHash = hash;
  return begins;
}

}  // namespace

void checkPicture(const Tools& t, const Image& image, bool read, bool searching) {
  CaptureHealth& h = t.session.health;
  const auto window = t.session.run.gameWindow();
  const std::optional<Colour> flat = read ? std::nullopt : flatColour(image);
  bool flatBegins = false;
  {
    std::lock_guard lock(h.mutex);
    // Only where a game window is open: a black screen without one may be just that.
    if (!window || !flat) {
      h.flatSeen = 0;
      h.flatSaid = false;
    } else if (++h.flatSeen >= flatPictures && !h.flatSaid) {
      h.flatSaid = true;
      flatBegins = true;
    }
  }
  if (flatBegins) sayFlat(t, *window, *flat);

  if (!searching) return;
  // A capture that hands out one old picture: identical to the byte, round after round, while
  // the game is in front and shows no lock. A flat picture has its own words.
  const bool inFront = window && t.desktop.foregroundWindow() == window->Handle;
  if (frozenNow(h, image, inFront && !read && !flat))
    sayFinding(t.session, "m_aufnahme_steht|Das Bild hat sich seit %d Suchrunden nicht verändert, obwohl %q vorn ist: die Aufnahme liefert wohl ein altes Bild. Stell das Spiel auf Vollbild im Fenster oder schalte in den Einstellungen die Fensteraufnahme um.",
               frozenRounds, window->Title);
}

std::vector<std::string> captureFindings(CaptureHealth& health) {
  std::lock_guard lock(health.mutex);
  return health.findings;
}

}  // namespace tessaro::app
