/*
 * Plays a simulated lock on a platform stage and reports how it went. run reads the options, fixes
 * the picture's rectangle, builds a Player and opens the stage, whose callbacks then drive the
 * rest: keys go to press, which feeds the game and schedules pictures, and every tick checks for
 * an end, the next lock or a due picture, in that order. Before play, placedLook finds scale and
 * position by drawing the lock at its extremes and measuring it; afterwards only that area of the
 * canvas is redrawn. Schedule, time limits and summary share the one clock in World.
 */
#include "sim/standin/standin.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/options.hpp"

namespace tessaro::standin {

namespace {

using namespace std::chrono_literals;

// Also used when the display is reported but empty, so that the placement below never has to
// divide up a picture without area.
constexpr Rect fallbackDisplay{{0, 0}, {1920, 1080}};
constexpr Duration tick = 10ms;  // finer than the 40 ms between two pictures of a slide
// Has two uses that must agree: the canvas is filled with it, and drawnBox takes every other
// colour for a part of the lock. It must therefore match what sim::render puts around the lock, or
// the measured box would cover the whole picture.
constexpr Colour background{26, 28, 33, 255};

Json rectJson(const Rect& r) { return Json{{"x0", r.Min.X}, {"y0", r.Min.Y}, {"x1", r.Max.X}, {"y1", r.Max.Y}}; }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The box of every pixel that is not background.
Rect drawnBox(const Image& img) {
  // Relies on Union leaving out an empty operand, or the origin would be drawn into each box. A
  // picture of nothing but background gives an empty box, which placedLook tests for.
  Rect box;
  const Rect& b = img.bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    const std::uint8_t* p = img.pixel(b.Min.X, y);
    // Four bytes a pixel, of which the alpha is not compared. A single pixel at 10,20 gives the
    // box 10,20 to 11,21: Max is exclusive.
    for (int x = b.Min.X; x < b.Max.X; ++x, p += 4)
      if (p[0] != background.R || p[1] != background.G || p[2] != background.B)
        box = box.Union(Rect{{x, y}, {x + 1, y + 1}});
  }
  return box;
}

// The same lock on a part of the screen: the pin fixed where it was, so every pixel is the same.
sim::Look lookWithin(sim::Look look, const Rect& part, const sim::Rules& rules) {
  // Has to come before the screen is replaced: without a pin of its own the lock is centred on
  // look.screen, so afterwards this would give the middle of the part instead of the picture's.
  if (!look.pin) look.pin = sim::Geometry(look, rules.plates(), rules.holes).pin(1);
  look.screen = part;
  return look;
}

// The names parseArgs looks up. A new option needs an entry here, a read there and a line in
// usage.
constexpr Option options[] = {{"title"},  {"width"},      {"height"},     {"at"},         {"seed"},
                              {"plates"}, {"holes"},      {"scale"},      {"difficulty"}, {"damages"},
                              {"result"}, {"exit-after"}, {"exit-opened"}, {"next-lock"}, {"fps"}};

}  // namespace

// Reads the values in a fixed order and returns at the first failure, so one message comes out
// however many values are wrong.
Result<Settings> parseArgs(const std::vector<std::string>& args) {
  Settings s;
  const Options o = TRY(Options::parse(args, options, {.plainAnywhere = true, .dash = "--"}));
  // Comes before the range checks, so -h beside --plates 99 still prints the help.
  if (o.helpAsked()) {
    s.help = true;
    return s;
  }
  if (!o.plain().empty()) return fail(errorf("unerwartetes Argument %q", o.plain().front()));
  if (const auto t = o.text("title")) {
    if (t->empty()) return fail(errorf("--title darf nicht leer sein"));
    s.title = *t;
  }
  // Below 200 pixels the program does not count a window as one that might be the game's.
  s.width = static_cast<int>(TRY(o.integer("width", 0, 200, 16384)));
  s.height = static_cast<int>(TRY(o.integer("height", 0, 200, 16384)));
  // The default 0 lies outside the accepted 200 to 16384, so 0 can only mean that the option was
  // not given.
  if ((s.width > 0) != (s.height > 0)) return fail(errorf("--width und --height gehören zusammen"));
  if (const auto t = o.text("at")) {
    if (!s.windowed()) return fail(errorf("--at gilt nur für ein Fenster mit --width und --height"));
    const std::vector<int> at = TRY(o.integers("at"));
    // Negative corners are allowed, as for a display left of the first: -1920,0 passes. Each
    // number must fit in 16 signed bits.
    if (at.size() != 2 || std::any_of(at.begin(), at.end(), [](int v) { return v < -32768 || v > 32767; }))
      return fail(errorf("--at %q: erwartet werden zwei Zahlen X,Y", *t));
    s.at = Point{at[0], at[1]};
  }
  s.seed = static_cast<std::uint64_t>(TRY(o.integer("seed", 1, 0, INT64_MAX)));
  s.plates = static_cast<int>(TRY(o.integer("plates", 5, 3, 12)));
  s.holes = static_cast<int>(TRY(o.integer("holes", 7, 5, 14)));
  // Set only when given: an empty scale is what lets placedLook shrink the lock. A given one is
  // kept even if the lock then leaves the search region, and run merely warns.
  if (o.text("scale")) s.scale = TRY(o.real("scale", 1.0, 0.25, 4.0));
  s.difficulty = static_cast<int>(TRY(o.integer("difficulty", 0, 0, 4)));
  s.damages = static_cast<int>(TRY(o.integer("damages", 3, 0, 1000)));
  s.fps = static_cast<int>(TRY(o.integer("fps", 60, 5, 240)));
  if (const auto t = o.text("result")) {
    if (t->empty()) return fail(errorf("--result braucht einen Dateinamen"));
    s.result = *t;
  }
  if (const auto t = o.text("exit-after")) {
    const auto d = parseDuration(*t);
    if (!d) return fail(errorf("--exit-after %q: %w", *t, d.error()));
    if (d->count() <= 0) return fail(errorf("--exit-after %s: die Zeit muss länger als 0 sein", *t));
    s.exitAfter = *d;
  }
  if (const auto t = o.text("exit-opened")) {
    const auto d = parseDuration(*t);
    if (!d) return fail(errorf("--exit-opened %q: %w", *t, d.error()));
    // Zero is allowed here, unlike for --exit-after: the game then ends on the first tick after
    // the opening, since doneAfterOpening waits for openedAt_ as well.
    if (d->count() < 0) return fail(errorf("--exit-opened %s: die Zeit darf nicht negativ sein", *t));
    s.exitOpened = *d;
  }
  if (const auto t = o.text("next-lock")) {
    const auto d = parseDuration(*t);
    if (!d) return fail(errorf("--next-lock %q: %w", *t, d.error()));
    if (d->count() < 0) return fail(errorf("--next-lock %s: die Zeit darf nicht negativ sein", *t));
    s.nextLock = *d;
  }
  return s;
}

// Limits and defaults are written out by hand and have to be kept in step with parseArgs and
// searchRegion.
std::string usage() {
  return "tessaro-sim [OPTIONEN]\n"
         "Spielt das Schlossknacken des Spiels in einem eigenen Fenster nach: es zeigt das Schloss und nimmt W, S, A, D\n"
         "und R an, sonst nichts. Ohne --width und --height deckt es Bildschirm 0 ganz ab wie ein Spiel im Vollbild.\n"
         "\n"
         "  --title TEXT        Fenstertitel (Gothic)\n"
         "  --width B --height H  ein Spiel im Fenster mit dieser Innenfläche (ab 200)\n"
         "  --at X,Y            linke obere Ecke der Innenfläche auf dem Desktop (mittig)\n"
         "  --seed N            welches Schloss (1)\n"
         "  --plates P          Platten, 3 bis 12 (5)\n"
         "  --holes H           Löcher je Platte, 5 bis 14 (7)\n"
         "  --scale S           Größe, Abstand der Stifte / 69,4 Pixel (1, kleiner wenn nötig, damit das\n"
         "                      Schloss im Suchbereich des Programms Platz hat: rechte 40 %, mittlere Hälfte)\n"
         "  --difficulty D      Schwierigkeitsmarken über dem Schloss, 0 bis 4 (0)\n"
         "  --damages D         abgewiesene Züge, bis der Dietrich bricht; 0 nie (3)\n"
         "  --fps N             Bilder je Sekunde, während die Reihen gleiten, 5 bis 240 (60)\n"
         "  --result DATEI      schreibt am Ende eine Zusammenfassung als JSON\n"
         "  --exit-after DAUER  endet nach dieser Zeit, etwa 30s oder 2m\n"
         "  --exit-opened DAUER endet so lange, nachdem das Schloss aufging, etwa 5s\n"
         "  --next-lock DAUER   zeigt so lange, nachdem das geöffnete Schloss verschwand, das nächste\n"
         "                      (Seed + 1), wie die nächste Truhe eines Abends\n"
         "  -h                  diese Hilfe\n";
}

// A given corner is taken as a desktop position, not as an offset into the display. Otherwise
// 1280x720 on a display of 1920x1080 at 0,0 starts at 320,180. A window wider than the display is
// not cut: 2560 on 1920 starts at -320.
Rect clientArea(const Settings& settings, const Rect& display) {
  if (!settings.windowed()) return display;
  const Point size{settings.width, settings.height};
  const Point at = settings.at ? *settings.at
                               : Point{display.Min.X + (display.Dx() - size.X) / 2, display.Min.Y + (display.Dy() - size.Y) / 2};
  return Rect{at, at + size};
}

// A picture of 1920x1080 at 0,0 gives 1152,270 to 1920,810. Multiplying before dividing keeps the
// integer arithmetic exact to a pixel.
Rect searchRegion(const Rect& p) {
  const int w = p.Dx(), h = p.Dy();
  return Rect{{p.Min.X + w * 60 / 100, p.Min.Y + h * 25 / 100}, {p.Max.X, p.Min.Y + h * 75 / 100}};
}

sim::Rules rulesOf(const Settings& settings) {
  sim::Rules rules = sim::randomRules(settings.plates, settings.holes, settings.seed);
  // Set after the draw, so another --damages leaves the lock of a seed unchanged.
  rules.damagesPerPick = settings.damages;
  return rules;
}

// Measures by drawing the whole picture four times, so the box cannot reach past look.screen: a
// lock that is too large comes back cut off at the edge, which placedLook has to recognise.
Rect lockArea(const sim::Rules& rules, const sim::Look& look) {
  // The metal slots are fixed and the pins stay put; only the holes and, on flat locks, the
  // marks move with the rows. Their extremes: every row at one end, and the top and bottom
  // halves at opposite ends.
  const int n = rules.plates();
  // Position 1 is one end of a row, rules.holes the other. With 5 plates and 7 holes the last two
  // layouts are 1,1,7,7,7 and 7,7,1,1,1.
  std::vector<std::vector<double>> layouts(4, std::vector<double>(static_cast<std::size_t>(n)));
  for (int p = 0; p < n; ++p) {
    const bool upper = p >= n / 2;
    layouts[0][p] = 1;
    layouts[1][p] = rules.holes;
    layouts[2][p] = upper ? rules.holes : 1;
    layouts[3][p] = upper ? 1 : rules.holes;
  }
  Rect box;
  for (const auto& rows : layouts) {
    sim::Scene scene;
    scene.holes = rules.holes;
    scene.rows = rows;
    scene.active = 1;
    box = box.Union(drawnBox(sim::render(scene, look)));
  }
  return box;
}

// Rounds the spacing up, so at scale 1 the 69.4 pixels named in usage become 70 on each side. The
// cut with the screen matters to Player::picture, which copies this area into the canvas by its
// coordinates.
Rect drawnArea(const Rect& lock, const sim::Look& look) {
  // The marks of flat locks follow the rows a little; a pin spacing covers that.
  return lock.Grow(static_cast<int>(std::ceil(sim::Geometry(look, 1, 2).spacing()))).Intersect(look.screen);
}

sim::Look placedLook(const sim::Rules& rules, const Settings& settings, const Rect& picture) {
  // Leaves the pin unset, so every trial lock is measured where the simulator centres it, with the
  // most room on all sides.
  auto lookAt = [&](double scale) {
    sim::Look look;
    look.screen = picture;
    look.scale = scale;
    look.difficulty = settings.difficulty;
    look.seed = settings.seed;
    return look;
  };
  const Rect region = searchRegion(picture);
  // Compares sizes only; the lock is moved into the region after its scale is settled.
  auto fits = [&](const Rect& box) { return box.Dx() <= region.Dx() && box.Dy() <= region.Dy(); };
  auto cut = [&](const Rect& box) { return !box.In(picture.Grow(-1)); };
  double scale = settings.scale.value_or(1.0);
  Rect box = lockArea(rules, lookAt(scale));
  if (!settings.scale && !fits(box)) {
    // Sizes grow in proportion to the scale: measure once (on a lock small enough not to be cut
    // off by the picture's edges), then shrink in small steps: gaps and rounding do not scale.
    if (cut(box)) {
      scale = smallestFit;
      box = lockArea(rules, lookAt(scale));
    }
    if (!box.Empty()) {
      // In a region of 768x540, a box of 900x600 at scale 1 gives the smaller ratio, 0.853. A box
      // of 300x200 measured at 0.55 would give 1.41 and is held at 1.
      scale = std::clamp(scale * std::min(static_cast<double>(region.Dx()) / box.Dx(), static_cast<double>(region.Dy()) / box.Dy()),
                         smallestFit, 1.0);
      // Measures again after each step of 2 %, so box and scale belong together when the loop
      // ends. It stops at smallestFit even if the lock still does not fit.
      for (box = lockArea(rules, lookAt(scale)); !fits(box) && scale > smallestFit; box = lockArea(rules, lookAt(scale)))
        scale = std::max(smallestFit, scale * 0.98);
    }
  }
  sim::Look look = lookAt(scale);
  // Nothing was drawn, so there is no box to move and the simulator's own centring stands.
  if (box.Empty()) return look;
  // Drawn first where the simulator centres it; then moved into the region.
  const Point centred = sim::Geometry(look, rules.plates(), rules.holes).pin(1);
  auto place = [](int lo, int hi, int regionLo, int regionHi, int pictureLo, int pictureHi) {
    // A lock cut off at an edge of the picture is larger than it: it stays centred. One that
    // fits keeps a pixel of background on every side, so that touching an edge means cut off.
    if (lo <= pictureLo || hi >= pictureHi) return 0;
    // Example: a lock from 510 to 1410 in a picture 1920 wide, region 1152 to 1920, should move by
    // 576. That would end at 1986, so the next line cuts the shift to 509 and the lock ends at
    // 1919. With a free pixel on both sides, the upper limit is at least 0 and the lower at most
    // 0, so the two cannot conflict.
    int shift = (regionLo + regionHi) / 2 - (lo + hi) / 2;
    shift = std::min(shift, pictureHi - 1 - hi);
    shift = std::max(shift, pictureLo + 1 - lo);
    return shift;
  };
  // Each axis is placed by itself: a lock cut off only sideways is still moved up or down.
  const int dx = place(box.Min.X, box.Max.X, region.Min.X, region.Max.X, picture.Min.X, picture.Max.X);
  const int dy = place(box.Min.Y, box.Max.Y, region.Min.Y, region.Max.Y, picture.Min.Y, picture.Max.Y);
  look.pin = centred + Point{dx, dy};
  return look;
}

// The members are built from one another in the order the class declares them, so moving one in
// the header can make another read it too early. The clock is kept by reference and must outlive
// the player. start_ comes after the measuring, whose time therefore does not count as play.
Player::Player(const Settings& settings, const Rect& picture, Clock& clock)
    : settings_(settings),
      clock_(clock),
      rules_(rulesOf(settings)),
      look_(placedLook(rules_, settings, picture)),
      lock_(lockArea(rules_, look_)),
      // Outside the lock there is only background, so only the lock's part is drawn for each
      // picture: a full-screen frame takes several times as long.
      drawn_(drawnArea(lock_, look_)),
      timing_(sim::TimingAt(settings.fps)),
      env_(rules_, lookWithin(look_, drawn_, rules_), timing_, &clock),
      canvas_(picture, background),
      start_(clock.now()) {}

void Player::press(std::uint8_t key) {
  // Other keys are only counted: they reach neither the game nor the key log.
  if (key != sim::keyW && key != sim::keyS && key != sim::keyA && key != sim::keyD && key != rules_.resetKey) {
    ++ignored_;
    return;
  }
  // Taken before the key, because the changes are found by comparing the states; a key that
  // changes nothing schedules no picture.
  const sim::Truth before = env_.truth();
  (void)env_.press(key);  // never fails
  // Read after the game did, so that every picture scheduled here has already begun in it.
  const Time now = clock_.now();
  const sim::Truth after = env_.truth();
  keyLog_ += static_cast<char>(key);
  if (!firstKey_) firstKey_ = now;
  lastKey_ = now;
  if (after.active != before.active) dirty_ = true;
  if (after.positions != before.positions) {
    // A new slide starts from where the rows are drawn now; the old one's pictures are void.
    slide_.clear();
    // At least one, so that the new positions are drawn even without animation frames. With 4
    // frames in 160 ms the pictures begin 40, 80, 120 and 160 ms from now, the last one when the
    // slide is over.
    const int frames = std::max(timing_.animationFrames, 1);
    for (int k = 1; k <= frames; ++k) slide_.push_back(now + timing_.animation * k / frames);
  }
  // Only the change to open counts, so keys pressed on an open lock do not put off its leaving.
  if (after.open && !before.open) {
    openedAt_ = now;
    leave_ = now + timing_.leaveDelay;
  }
}

// Changes nothing itself; picture() clears what was due. Looking at the front is enough because
// the times are stored in ascending order.
bool Player::due() {
  if (dirty_) return true;
  const Time now = clock_.now();
  return (!slide_.empty() && slide_.front() <= now) || (leave_ && *leave_ <= now);
}

const Image& Player::picture() {
  // Read before the frame is drawn: a picture that falls due in between stays in the list and is
  // drawn once more instead of being lost.
  const Time now = clock_.now();
  // Drops every time that has passed, so a late tick skips pictures and does not catch up on them
  // one by one.
  std::erase_if(slide_, [&](Time t) { return t <= now; });
  if (leave_ && *leave_ <= now) {
    // Takes the planned time, not the current one, so a late tick does not lengthen the pause
    // before the next lock.
    left_ = *leave_;
    leave_.reset();
  }
  dirty_ = false;
  const Image part = env_.frame();
  const Rect& b = part.bounds();
  // Copied row by row, since a row of the part is shorter than one of the canvas. Both use the
  // same coordinates.
  for (int y = b.Min.Y; y < b.Max.Y; ++y)
    std::memcpy(canvas_.pixel(b.Min.X, y), part.pixel(b.Min.X, y), part.stride());
  return canvas_;
}

void Player::painted(Duration took) {
  ++pictures_;
  paintMax_ = std::max(paintMax_, took);
  paintTotal_ += took;
}

bool Player::expired() { return settings_.exitAfter && clock_.now() - start_ >= *settings_.exitAfter; }

bool Player::doneAfterOpening() {
  return settings_.exitOpened && openedAt_ && clock_.now() - *openedAt_ >= *settings_.exitOpened;
}

// left_ is set only by picture(), so even with a pause of 0 the picture after the lock has left is
// painted before the next lock comes.
bool Player::nextDue() { return settings_.nextLock && left_ && clock_.now() - *left_ >= *settings_.nextLock; }

Json Player::summary(const std::string& ended) {
  const sim::Truth t = env_.truth();
  const sim::Game::Counters c = env_.counters();
  Json j = Json::object();
  j["opened"] = t.open;
  j["keys"] = c.keys;
  j["damage"] = c.damage;
  j["breaks"] = c.breaks;
  j["positions"] = t.positions;
  j["active"] = t.active;
  j["start"] = rules_.start;
  j["target"] = rules_.targetHole();
  j["plates"] = rules_.plates();
  j["holes"] = rules_.holes;
  j["seed"] = settings_.seed;
  j["scale"] = look_.scale;
  j["key_log"] = keyLog_;
  j["ignored_keys"] = ignored_;
  // Null means never opened, to tell it from an opening at 0 seconds.
  j["opened_after_s"] = openedAt_ ? Json(seconds(*openedAt_ - start_)) : Json(nullptr);
  // Both times are set by the same key press, so testing one is enough; a single key gives 0.
  j["keys_span_s"] = firstKey_ ? seconds(*lastKey_ - *firstKey_) : 0.0;
  j["seconds"] = seconds(clock_.now() - start_);
  j["pictures"] = pictures_;
  j["picture_ms_max"] = millis(paintMax_);
  j["picture_ms_mean"] = pictures_ > 0 ? millis(paintTotal_) / pictures_ : 0.0;
  j["window"] = rectJson(look_.screen);
  j["search_region"] = rectJson(searchRegion(look_.screen));
  j["lock"] = rectJson(lock_);
  j["ended"] = ended;
  return j;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const World& world) {
  const auto settings = parseArgs(args);
  if (!settings) {
    err << "tessaro-sim: " << settings.error().message() << "\n(tessaro-sim -h nennt die Optionen)\n";
    return 2;
  }
  if (settings->help) {
    out << usage();
    return 0;
  }
  const Rect display = world.display && !world.display->Empty() ? *world.display : fallbackDisplay;
  const Rect client = clientArea(*settings, display);
  // Held by pointer because the callbacks below capture this variable: putting in a new Player for
  // the next lock redirects them all at once.
  auto player = std::make_unique<Player>(*settings, client, world.clock);
  if (!player->lock().In(searchRegion(client)))
    err << "tessaro-sim: " << format("Warnung: das Schloss %v ragt aus dem Suchbereich %v des Programms",
                                     player->lock(), searchRegion(client))
        << "\n";
  Json earlier = Json::array();  // the locks before this one, with --next-lock

  auto stage = world.open(platform::StageOptions{settings->title, client, !settings->windowed(), tick});
  if (!stage) {
    err << "tessaro-sim: " << stage.error().message() << "\n";
    return 1;
  }
  platform::Stage& screen = **stage;
  // Times drawing and showing together, which is what the picture times in the summary mean.
  auto paint = [&] {
    const Time begin = world.clock.now();
    screen.show(player->picture());
    player->painted(world.clock.now() - begin);
  };
  std::string ended = "closed";
  // Keeps a tick that still arrives after close() from acting, so the first reason to end is the
  // one reported.
  bool closing = false;
  platform::StageEvents events;
  events.key = [&](std::uint8_t key) { player->press(key); };
  events.tick = [&] {
    if (closing) return;
    // Checked first, so when both limits have passed the summary says exit-after.
    if (player->expired()) {
      ended = "exit-after";
      closing = true;
      screen.close();
      return;
    }
    if (player->doneAfterOpening()) {
      ended = "opened";
      closing = true;
      screen.close();
      return;
    }
    if (player->nextDue()) {
      // The summary has to be taken before the player is replaced, as its state goes with it. It
      // also makes the count right for the seed: starting from 7, the second lock gets 8 and the
      // third 9.
      earlier.push_back(player->summary("next-lock"));
      Settings next = *settings;
      next.seed = settings->seed + earlier.size();
      player = std::make_unique<Player>(next, client, world.clock);
      paint();
      return;
    }
    if (player->due()) paint();
  };
  // Puts up the first picture before the event loop starts, without waiting for a tick.
  paint();
  int code = 0;
  if (const Status s = screen.run(events); !s) {
    err << "tessaro-sim: " << s.error().message() << "\n";
    ended = "error";
    code = 1;
  }
  // Also reached when the event loop failed, so the file then says error and still holds what was
  // played.
  if (!settings->result.empty()) {
    const auto path = pathFromText(settings->result);
    Json summary = player->summary(ended);
    if (settings->nextLock) {
      // Each lock of the evening, and how many opened; the fields above are the last lock's.
      earlier.push_back(summary);
      int opened = 0;
      for (const Json& lock : earlier) opened += lock["opened"] == true;
      // The copy in the list was made before these two fields were added, so the last entry does
      // not contain the list itself.
      summary["locks"] = earlier;
      summary["locks_opened"] = opened;
    }
    // A summary that cannot be written makes the exit code 1 even after a normal end.
    if (const Status w = writeFileAtomic(path, jsonText(summary)); !w) {
      err << "tessaro-sim: " << format("Ergebnis %s: %v", pathText(path), w.error()) << "\n";
      code = 1;
    }
  }
  return code;
}

}  // namespace tessaro::standin
