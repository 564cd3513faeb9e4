#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <random>
#include <sstream>

#include "core/files.hpp"
#include "core/format.hpp"
#include "plan.hpp"
#include "scratch_dir.hpp"
#include "sim/standin/standin.hpp"
#include "vision/vision.hpp"

namespace tessaro::standin {
namespace {

using namespace std::chrono_literals;
using testing::openingKeys;

// The colour of the picture where no lock is drawn. A picture filled with it stands for a lock
// that has gone, and other colours outside the drawn area fail a test, so it must equal what the
// renderer fills with.
constexpr Colour background{26, 28, 33, 255};

// ---- options

TEST(StandInOptions, Defaults) {
  const auto s = parseArgs({});
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->title, "Gothic");
  EXPECT_FALSE(s->windowed());
  EXPECT_FALSE(s->at.has_value());
  EXPECT_EQ(s->seed, 1u);
  EXPECT_EQ(s->plates, 5);
  EXPECT_EQ(s->holes, 7);
  EXPECT_FALSE(s->scale.has_value());
  EXPECT_EQ(s->difficulty, 0);
  EXPECT_EQ(s->damages, 3);
  EXPECT_TRUE(s->result.empty());
  EXPECT_FALSE(s->exitAfter.has_value());
  EXPECT_FALSE(s->exitOpened.has_value());
  EXPECT_FALSE(s->help);
}

TEST(StandInOptions, EveryOptionTakesItsValue) {
  const auto s = parseArgs({"--title", "Gothic II", "--width", "800", "--height=600", "--at", "-10,20", "--seed", "7",
                            "--plates", "3", "--holes", "5", "--scale", "0.75", "--difficulty", "2", "--damages", "0",
                            "--fps", "30", "--result", "out/r.json", "-exit-after", "1m30s", "--exit-opened", "5s", "--next-lock",
                            "3s"});
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->title, "Gothic II");
  EXPECT_TRUE(s->windowed());
  EXPECT_EQ(s->width, 800);
  EXPECT_EQ(s->height, 600);
  EXPECT_EQ(s->at, (Point{-10, 20}));
  EXPECT_EQ(s->seed, 7u);
  EXPECT_EQ(s->plates, 3);
  EXPECT_EQ(s->holes, 5);
  EXPECT_EQ(s->scale, 0.75);
  EXPECT_EQ(s->difficulty, 2);
  EXPECT_EQ(s->damages, 0);
  EXPECT_EQ(s->fps, 30);
  EXPECT_EQ(s->result, "out/r.json");
  EXPECT_EQ(s->exitAfter, Duration(90s));
  EXPECT_EQ(s->exitOpened, Duration(5s));
  EXPECT_EQ(s->nextLock, Duration(3s));
}

TEST(StandInOptions, HelpWinsOverEverythingElse) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--plates", "99", "--help"}}) {
    const auto s = parseArgs(args);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s->help);
  }
}

TEST(StandInOptions, BadValuesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--plates", "2"}, "--plates 2 liegt nicht in 3 bis 12"},
      {{"--holes", "15"}, "--holes 15 liegt nicht in 5 bis 14"},
      {{"--holes", "7x"}, "--holes \"7x\" ist keine ganze Zahl"},
      {{"--scale", "abc"}, "--scale \"abc\" ist keine Zahl"},
      {{"--scale", "0.1"}, "--scale 0.1 liegt nicht in 0.25 bis 4"},
      {{"--difficulty", "5"}, "--difficulty 5 liegt nicht in 0 bis 4"},
      {{"--seed", "-1"}, "--seed -1 liegt nicht in"},
      {{"--damages", "-1"}, "--damages -1 liegt nicht in 0 bis 1000"},
      {{"--width", "800"}, "--width und --height gehören zusammen"},
      {{"--height", "600"}, "--width und --height gehören zusammen"},
      {{"--width", "150", "--height", "600"}, "--width 150 liegt nicht in 200 bis 16384"},
      {{"--at", "1,2"}, "--at gilt nur für ein Fenster mit --width und --height"},
      {{"--width", "800", "--height", "600", "--at", "1,2,3"}, "--at \"1,2,3\": erwartet werden zwei Zahlen X,Y"},
      {{"--width", "800", "--height", "600", "--at", "1"}, "--at \"1\": erwartet werden zwei Zahlen X,Y"},
      {{"--width", "800", "--height", "600", "--at", "a,b"}, "--at: \"a\" ist keine ganze Zahl"},
      {{"--exit-after", "5"}, "--exit-after \"5\": "},
      {{"--exit-after", "-1s"}, "--exit-after -1s: die Zeit muss länger als 0 sein"},
      {{"--exit-after", "0"}, "--exit-after 0: die Zeit muss länger als 0 sein"},
      {{"--exit-opened", "-2s"}, "--exit-opened -2s: die Zeit darf nicht negativ sein"},
      {{"--next-lock", "-2s"}, "--next-lock -2s: die Zeit darf nicht negativ sein"},
      {{"--next-lock", "bald"}, "--next-lock \"bald\": "},
      {{"--title", ""}, "--title darf nicht leer sein"},
      {{"--result="}, "--result braucht einen Dateinamen"},
      {{"--seed"}, "die Option --seed braucht einen Wert"},
      {{"--fps", "2"}, "--fps 2 liegt nicht in 5 bis 240"},
      {{"--speed", "60"}, "unbekannte Option: --speed"},
      {{"lock.json"}, "unerwartetes Argument \"lock.json\""},
  };
  for (const Case& c : cases) {
    const auto s = parseArgs(c.args);
    ASSERT_FALSE(s.has_value()) << c.message;
    EXPECT_NE(s.error().message().find(c.message), std::string::npos) << s.error().message();
  }
}

// ---- where the picture and the lock are

TEST(StandInPlacement, ClientAreaAndSearchRegion) {
  const Rect hd{{0, 0}, {1920, 1080}};
  const Rect second{{1920, 0}, {3840, 1080}};
  Settings full;
  Settings centred;
  centred.width = 800;
  centred.height = 600;
  Settings placed = centred;
  placed.at = Point{-10, 20};
  EXPECT_EQ(clientArea(full, hd), hd);
  EXPECT_EQ(clientArea(full, second), second);
  // Half of what is left over goes on either side: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 =
  // 240. On the second display the same offsets count from its own corner at x = 1920.
  EXPECT_EQ(clientArea(centred, hd), (Rect{{560, 240}, {1360, 840}}));
  EXPECT_EQ(clientArea(centred, second), (Rect{{2480, 240}, {3280, 840}}));
  // A given place is a point on the desktop, not an offset into the display: -10 stays -10 even
  // when the second display is passed.
  EXPECT_EQ(clientArea(placed, second), (Rect{{-10, 20}, {790, 620}}));
  EXPECT_EQ(searchRegion(hd), (Rect{{1152, 270}, {1920, 810}}));
  EXPECT_EQ(searchRegion(second), (Rect{{3072, 270}, {3840, 810}}));
  // The region is the right 40 % and the middle half of the height, counted from the picture's
  // corner. Here 60 % of 801 is 480.6 and a quarter of 301 is 75.25; the fractions are dropped,
  // giving x = 580 and y = 125.
  EXPECT_EQ(searchRegion(Rect{{100, 50}, {901, 351}}), (Rect{{580, 125}, {901, 275}}));
}

TEST(StandInPlacement, TheLockStandsWhereTheProgramLooks) {
  struct Case {
    int plates, holes;
    std::optional<double> scale;  // none: fitted
    int difficulty;
    Rect picture;
    bool fitsRegion;  // else it fits the picture only, or neither
    bool fitsPicture;
  };
  const Case cases[] = {
      {5, 7, {}, 0, {{0, 0}, {1920, 1080}}, true, true},
      {3, 5, {}, 2, {{0, 0}, {1920, 1080}}, true, true},  // fits at scale 1
      {4, 9, {}, 4, {{1920, 0}, {3840, 1080}}, true, true},
      {3, 5, {}, 1, {{40, 30}, {840, 630}}, true, true},
      {12, 14, {}, 0, {{0, 0}, {1920, 1080}}, false, true},       // too tall even at the smallest fit
      {8, 10, 0.75, 4, {{0, 0}, {1920, 1080}}, false, true},     // taller than the middle half
      {3, 5, 1.0, 0, {{40, 30}, {840, 630}}, false, true},        // wider than the right 40 %
      {12, 14, 2.0, 0, {{0, 0}, {800, 600}}, false, false},
  };
  for (const Case& c : cases) {
    Settings s;
    s.plates = c.plates;
    s.holes = c.holes;
    s.scale = c.scale;
    s.difficulty = c.difficulty;
    const sim::Rules rules = rulesOf(s);
    const sim::Look look = placedLook(rules, s, c.picture);
    const Rect lock = lockArea(rules, look);
    const Rect region = searchRegion(c.picture);
    const std::string name = format("%dx%d on %v", c.plates, c.holes, c.picture);
    EXPECT_EQ(look.screen, c.picture) << name;
    EXPECT_EQ(look.difficulty, c.difficulty) << name;
    ASSERT_FALSE(lock.Empty()) << name;
    EXPECT_EQ(lock.In(region), c.fitsRegion) << name << ": " << format("%v", lock);
    EXPECT_EQ(lock.In(c.picture.Grow(-1)), c.fitsPicture) << name << ": " << format("%v", lock);
    if (c.scale) {
      EXPECT_EQ(look.scale, *c.scale) << name;
    } else if (c.fitsRegion && look.scale < 1) {
      // As large as fits: a few percent more would not.
      sim::Look larger = look;
      // The copy is enlarged by 3 % and loses its pin, so it is placed afresh; it must be too wide
      // or too high for the region. At scale 1 this is not asked, because the fit stops there even
      // with room left.
      larger.scale *= 1.03;
      larger.pin.reset();
      const Rect more = lockArea(rules, larger);
      EXPECT_TRUE(more.Dx() > region.Dx() || more.Dy() > region.Dy()) << name << " at " << look.scale;
    } else if (!c.fitsRegion) {
      // No fitted scale was small enough for the region, so the fit ends at its lower bound and
      // accepts a lock that sticks out.
      EXPECT_EQ(look.scale, smallestFit) << name;
    }
    if (c.fitsRegion) {
      // Centred in it, to a pixel.
      EXPECT_LE(std::abs((lock.Min.X + lock.Max.X) - (region.Min.X + region.Max.X)), 3) << name;
      EXPECT_LE(std::abs((lock.Min.Y + lock.Max.Y) - (region.Min.Y + region.Max.Y)), 3) << name;
    } else if (c.fitsPicture) {
      EXPECT_GT(lock.Intersect(region).Dx() * lock.Intersect(region).Dy(), 0) << name;
    } else {
      // Larger than the picture: centred on it, where the simulator puts it.
      sim::Look centred = look;
      centred.pin.reset();
      EXPECT_EQ(look.pin, sim::Geometry(centred, c.plates, c.holes).pin(1)) << name;
    }
  }
}

TEST(StandInPlacement, EveryStateOfTheLockDrawsInsideTheDrawnArea) {
  // The player draws only that area anew; the rest of the picture must stay background.
  struct Case {
    int plates, holes, difficulty;
    Rect picture;
  };
  const Case cases[] = {
      {3, 14, 4, {{0, 0}, {1920, 1080}}},  // flat: the marks follow the rows
      {12, 14, 4, {{0, 0}, {1920, 1080}}},
      {5, 7, 2, {{100, 50}, {900, 650}}},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    Settings s;
    s.plates = c.plates;
    s.holes = c.holes;
    s.difficulty = c.difficulty;
    const sim::Rules rules = rulesOf(s);
    const sim::Look look = placedLook(rules, s, c.picture);
    const Rect area = drawnArea(lockArea(rules, look), look);
    for (int k = 0; k < 15; ++k) {
      sim::Scene scene;
      scene.holes = c.holes;
      std::uniform_real_distribution<double> row(1, c.holes);
      // Each third scene has its plates resting on whole holes; the others have them between
      // holes, as during a slide.
      for (int p = 0; p < c.plates; ++p) scene.rows.push_back(k % 3 == 0 ? std::round(row(rng)) : row(rng));
      // The remainder runs from 0 to the number of plates, and 0 stands for no plate selected, so
      // that look is drawn too.
      scene.active = static_cast<int>(rng() % static_cast<unsigned>(c.plates + 1));
      const Image frame = sim::render(scene, look);
      int outside = 0;
      for (int y = c.picture.Min.Y; y < c.picture.Max.Y; ++y) {
        const std::uint8_t* px = frame.pixel(c.picture.Min.X, y);
        for (int x = c.picture.Min.X; x < c.picture.Max.X; ++x, px += 4)
          if ((px[0] != background.R || px[1] != background.G || px[2] != background.B) && !Point{x, y}.In(area)) ++outside;
      }
      EXPECT_EQ(outside, 0) << c.plates << "x" << c.holes << " scene " << k;
    }
  }
}

TEST(StandInPlacement, TheProgramsSearchRegionReadsTheLock) {
  // What the watch loop grabs of the first picture is enough for the real reading.
  for (const auto& [plates, holes, seed] : {std::tuple{5, 7, 1}, std::tuple{3, 5, 4}, std::tuple{6, 6, 9}}) {
    Settings s;
    s.plates = plates;
    s.holes = holes;
    s.seed = static_cast<std::uint64_t>(seed);
    s.difficulty = 2;
    VirtualClock clock;
    const Rect display{{0, 0}, {1920, 1080}};
    Player player(s, display, clock);
    // The crop is 768 by 540 pixels, and the reader sees nothing of the rest. What it reads is
    // compared with the rules the player was built from, so a lock drawn partly outside the region
    // would fail here.
    const Image grab = player.picture().crop(searchRegion(display));
    const auto lock = vision::Read(grab, vision::Config{});
    ASSERT_TRUE(lock.has_value()) << plates << "x" << holes << ": " << lock.error().message();
    EXPECT_EQ(lock->Positions(), player.rules().start) << plates << "x" << holes;
    EXPECT_EQ(lock->Active, player.rules().startActive) << plates << "x" << holes;
    EXPECT_EQ(vision::ReadDifficulty(grab, *lock), 2);
  }
}

// ---- the player in virtual time

// A player and, beside it, the game it stands for (the simulator on the same clock, fed the same
// keys): at every tick of the window the screen must show what the game shows, and no picture
// may be painted that shows nothing new.
class Table {
 public:
  explicit Table(Settings s, Rect picture = Rect{{0, 0}, {900, 700}})
      : settings(std::move(s)),
        player(settings, picture, clock),
        game(player.rules(), player.look(), player.timing(), &clock) {
    screen = player.picture();
  }

  // The player gets whatever is typed and has to ignore unknown keys itself; the simulator is fed
  // just the five keys of the game, which keeps it the reference.
  void press(char key) {
    player.press(static_cast<std::uint8_t>(key));
    // The environment's key sink never fails.
    if (key == 'W' || key == 'S' || key == 'A' || key == 'D' || key == 'R') (void)game.press(static_cast<std::uint8_t>(key));
  }

  // Ticks of 10 ms as the window gives them.
  void run(Duration d) {
    // Clock first, then at most one picture, then the comparison, so both sides are looked at in
    // the same moment. A duration that is no multiple of 10 ms is rounded up: 25 ms gives three
    // ticks.
    for (Duration t{}; t < d; t += 10ms) {
      clock.advance(10ms);
      if (player.due()) {
        Image next = player.picture();
        if (next == screen) ++pointless;
        screen = std::move(next);
        ++paints;
      }
      // Checked also on ticks that paint nothing, which is how a change that due() missed shows
      // up.
      if (screen != game.frame()) ++stale;
    }
  }

  // Members are built in this order: player needs settings and clock, and game needs the rules and
  // look of player and the same clock. Moving one of the users up would hand it something not yet
  // built.
  Settings settings;
  VirtualClock clock;
  Player player;
  sim::Environment game;
  Image screen;
  // The counters run over the life of the table, so a test that wants the paints of one key
  // compares with an earlier value.
  int paints = 0;
  int pointless = 0;
  int stale = 0;
};

Settings small(std::uint64_t seed = 3) {
  Settings s;
  s.plates = 3;
  s.holes = 5;
  s.seed = seed;
  s.fps = 25;  // four pictures a slide, 40 ms apart: each one falls between the window's ticks
  return s;
}

TEST(StandInPlayer, AMoveSlidesInItsPicturesAndNothingElseIsPainted) {
  struct Case {
    int fps;
    int by30ms;  // pictures painted 30 ms into the slide
    int all;
  };
  // At 25 a second the pictures come at 40, 80, 120 and 160 ms; at 60 every 16 ms or so.
  for (const Case c : {Case{25, 0, 4}, Case{60, 1, 10}}) {
    SCOPED_TRACE(c.fps);
    Settings settings = small();
    settings.fps = c.fps;
    Table t(settings);
    t.run(500ms);
    EXPECT_EQ(t.paints, 0);  // at rest
    sim::Game replica(t.player.rules());
    const char key = sim::Game(t.player.rules()).press('A') == sim::Game::Outcome::Moved ? 'A' : 'D';
    ASSERT_EQ(replica.press(static_cast<std::uint8_t>(key)), sim::Game::Outcome::Moved);
    t.press(key);
    EXPECT_EQ(t.player.truth().positions, replica.positions());
    EXPECT_FALSE(t.player.due());  // the rows start where they stood
    t.run(30ms);
    EXPECT_EQ(t.paints, c.by30ms);
    t.run(500ms);
    EXPECT_EQ(t.paints, c.all);
    EXPECT_EQ(t.stale, 0);
    EXPECT_EQ(t.pointless, 0);
  }
}

TEST(StandInPlayer, KeysActAsTheGameSaysAndOthersAreIgnored) {
  Table t(small());
  sim::Game replica(t.player.rules());
  // Selection both ways with the end stops, moves both ways, keys pressed mid-slide, a reset,
  // and keys the game does not know.
  const std::string script = "WWWWSSSSSADDQAWADE RRAxSA";
  for (const char key : script) {
    t.press(key);
    if (std::string("WSADR").find(key) != std::string::npos) (void)replica.press(static_cast<std::uint8_t>(key));
    EXPECT_EQ(t.player.truth().positions, replica.positions()) << key;
    EXPECT_EQ(t.player.truth().active, replica.active()) << key;
    // 20 ms is less than the 40 ms to the first picture of a slide, so the key after a D meets
    // rows on their way; 200 ms lets the 160 ms slide finish.
    t.run(key == 'D' ? 20ms : 200ms);  // some keys arrive while the rows still slide
  }
  t.run(1s);
  EXPECT_EQ(t.stale, 0);
  EXPECT_EQ(t.pointless, 0);
  EXPECT_GT(t.paints, 10);
  const Json j = t.player.summary("closed");
  EXPECT_EQ(j["keys"], replica.counters().keys);
  // 25 keys are typed, 21 reach the log and 4 are ignored. Keys of the game are logged even when
  // they change nothing, such as the fourth W on a lock of three plates.
  EXPECT_EQ(j["key_log"], "WWWWSSSSSADDAWADRRASA");
  EXPECT_EQ(j["ignored_keys"], 4);  // Q, E, the blank and x
  EXPECT_EQ(j["positions"], Json(replica.positions()));
}

TEST(StandInPlayer, AFlatLockWithMarksIsPaintedAsTheGameDrawsIt) {
  Settings s = small(2);
  s.holes = 14;
  s.difficulty = 4;
  s.damages = 0;
  Table t(s, Rect{{0, 0}, {1024, 600}});
  std::mt19937 rng(11);
  for (int k = 0; k < 40; ++k) {
    t.press("WSADAADDR"[rng() % 9]);
    // Pauses of 10 to 250 ms fall on both sides of the 160 ms a slide takes.
    t.run(std::chrono::milliseconds(10 * (1 + rng() % 25)));
  }
  t.run(1s);
  EXPECT_GT(t.paints, 20);
  // Keys this quick may undo a slide before its first picture, whose pictures are then drawn
  // for nothing (the window paints nothing for them); what counts here is that the screen
  // never shows anything else than the game.
  EXPECT_EQ(t.stale, 0);
}

// A seed and a move key that runs the start plate into an edge before the lock opens.
std::pair<Settings, char> lockWithAnEdge() {
  // Tries seeds 1 to 49 with both move keys, pressing until the answer is something other than
  // Moved. A lock that opens does not count, nor a plate refused at the first press, because the
  // test needs a way to spring back. Without a match the key is 0.
  for (std::uint64_t seed = 1; seed < 50; ++seed)
    for (const char key : {'A', 'D'}) {
      sim::Game g(rulesOf(small(seed)));
      int moves = 0;
      sim::Game::Outcome o;
      while ((o = g.press(static_cast<std::uint8_t>(key))) == sim::Game::Outcome::Moved) ++moves;
      if (o == sim::Game::Outcome::Refused && moves > 0) return {small(seed), key};
    }
  return {small(), 0};
}

TEST(StandInPlayer, ARefusedMoveDamagesAndTheThirdBreaksThePickAndSpringsBack) {
  const auto [settings, key] = lockWithAnEdge();
  ASSERT_NE(key, 0);
  Table t(settings);
  const sim::Rules rules = t.player.rules();
  int moves = 0;
  // Counts on a separate game how often the key moves the plate, so that the table can be brought
  // exactly to the edge without a refused press.
  for (sim::Game g(rules); g.press(static_cast<std::uint8_t>(key)) == sim::Game::Outcome::Moved;) ++moves;
  for (int i = 0; i < moves; ++i) {
    t.press(key);
    t.run(200ms);
  }
  const std::vector<int> atEdge = t.player.truth().positions;
  ASSERT_NE(atEdge, rules.start);
  const int paintsBefore = t.paints;

  t.press(key);  // refused: nothing moves, nothing is painted
  t.run(300ms);
  EXPECT_EQ(t.player.truth().positions, atEdge);
  EXPECT_EQ(t.paints, paintsBefore);
  Json j = t.player.summary("closed");
  EXPECT_EQ(j["damage"], 1);
  EXPECT_EQ(j["breaks"], 0);

  t.press(key);
  t.run(300ms);
  t.press(key);  // the third: the pick breaks
  EXPECT_EQ(t.player.truth().positions, rules.start);
  EXPECT_EQ(t.player.truth().active, 0);
  EXPECT_TRUE(t.player.due());  // the selection is gone at once
  t.run(10ms);
  EXPECT_EQ(t.paints, paintsBefore + 1);
  t.run(500ms);  // and the rows slide back
  // One picture for the lost selection and four for the slide back, which takes as many pictures
  // as a slide by one hole.
  EXPECT_EQ(t.paints, paintsBefore + 5);
  j = t.player.summary("closed");
  // The damage count goes on over the break and is not set back to 0.
  EXPECT_EQ(j["damage"], 3);
  EXPECT_EQ(j["breaks"], 1);
  EXPECT_EQ(j["active"], 0);
  EXPECT_EQ(j["positions"], Json(rules.start));

  t.press(key);  // no plate selected: the move keys do nothing
  t.run(200ms);
  EXPECT_EQ(t.player.truth().positions, rules.start);
  t.press('W');  // until a selection key shows the plate again
  t.run(200ms);
  EXPECT_NE(t.player.truth().active, 0);
  EXPECT_EQ(t.stale, 0);
  EXPECT_EQ(t.pointless, 0);
}

TEST(StandInPlayer, TheOpenedLockLeavesThePictureAfterOneAndAHalfSeconds) {
  Table t(small(5));
  const std::string plan = openingKeys(t.player.rules());
  ASSERT_FALSE(plan.empty());
  for (const char key : plan) {
    t.press(key);
    t.run(250ms);
  }
  // The last key came 250 ms ago; the slide is painted, the lock still shows.
  EXPECT_TRUE(t.player.truth().open);
  EXPECT_EQ(t.player.truth().positions, std::vector<int>(3, t.player.rules().targetHole()));
  // 250 ms have passed since the opening key, and 1240 ms more make 1490 ms, one tick short of the
  // 1.5 s.
  t.run(1240ms);
  EXPECT_FALSE(t.player.due());
  const Image empty(t.screen.bounds(), background);
  EXPECT_NE(t.screen, empty);
  t.run(10ms);  // 1.5 s after the opening key
  EXPECT_EQ(t.screen, empty);
  const int paints = t.paints;
  t.press('W');  // the game has moved on: keys change nothing any more
  t.run(1s);
  EXPECT_EQ(t.paints, paints);
  EXPECT_EQ(t.stale, 0);
  EXPECT_EQ(t.pointless, 0);
  const Json j = t.player.summary("closed");
  EXPECT_EQ(j["opened"], true);
  EXPECT_EQ(j["keys"], static_cast<int>(plan.size()) + 1);
  EXPECT_EQ(j["damage"], 0);
  // The first key comes at time 0 and the others 250 ms apart, so the last of n keys falls at 0.25
  // * (n - 1) s: 1 s for five keys. The clock is virtual, hence the tight bound.
  EXPECT_NEAR(j["opened_after_s"].get<double>(), 0.25 * static_cast<double>(plan.size() - 1), 1e-9);
}

// ---- the whole program with a window stand-in

// What a window was shown and told; it outlives the window.
struct Screen {
  bool opened = false;
  platform::StageOptions options;
  Image last;
  int shown = 0;
  bool closed = false;
};

// A window in virtual time: ticks every 10 ms, keys at given times, perhaps closed by the user.
class FakeStage : public platform::Stage {
 public:
  struct Script {
    std::vector<std::pair<Duration, char>> keys;  // at a time since the window opened
    std::optional<Duration> closeAt;
  };
  FakeStage(VirtualClock& clock, Script script, Screen& screen) : clock_(clock), script_(std::move(script)), screen_(screen) {}

  void show(const Image& picture) override {
    screen_.last = picture;
    ++screen_.shown;
  }
  // One turn delivers the keys that are due, then lets the user close the window, then advances
  // the clock and ticks. A key at 0 ms therefore arrives before the first tick, and a close()
  // during a tick ends the loop right after it.
  Status run(const platform::StageEvents& events) override {
    std::size_t next = 0;
    // Ten minutes of virtual time are the limit; a program that does not close its window gets an
    // error instead of hanging the test.
    for (Duration t{}; t < 10min; t += 10ms) {
      // Stops at the first key that lies ahead, so keys are delivered in list order and one placed
      // behind a later key waits for it.
      while (next < script_.keys.size() && script_.keys[next].first <= t)
        events.key(static_cast<std::uint8_t>(script_.keys[next++].second));
      if (script_.closeAt && *script_.closeAt <= t) return {};
      clock_.advance(10ms);
      events.tick();
      if (screen_.closed) return {};
    }
    return fail(errorf("never closed"));
  }
  void close() override { screen_.closed = true; }

 private:
  VirtualClock& clock_;
  Script script_;
  Screen& screen_;
};

// Holds what the outside world does (display, keys, failures) and what the program did (screen,
// out, err). Fill script and display before run: the stage takes a copy of the script when the
// window opens.
struct Program {
  VirtualClock clock;
  std::optional<Rect> display = Rect{{0, 0}, {1920, 1080}};
  FakeStage::Script script;
  bool openFails = false;
  Screen screen;
  std::ostringstream out, err;

  int run(const std::vector<std::string>& args) {
    World world{clock, [this](const platform::StageOptions& o) -> Result<std::unique_ptr<platform::Stage>> {
                  screen.options = o;
                  if (openFails) return fail(errorf("Fenster sind auf diesem System noch nicht verfügbar"));
                  screen.opened = true;
                  return std::unique_ptr<platform::Stage>(std::make_unique<FakeStage>(clock, script, screen));
                },
                display};
    return standin::run(args, out, err, world);
  }

  // The keys that open the small lock of this seed, one every 300 ms from 100 ms on.
  std::string pressOpeningKeys(std::uint64_t seed) {
    // The rules must be those the program builds, so the test has to pass --plates 3, --holes 5
    // and the same --seed.
    const std::string plan = openingKeys(rulesOf(small(seed)));
    // 300 ms leave room for the 160 ms slide, so no slide is cut short by the next key and the
    // pictures can be counted.
    for (std::size_t i = 0; i < plan.size(); ++i) script.keys.push_back({100ms + 300ms * i, plan[i]});
    return plan;
  }
};

TEST(StandInProgram, PlaysUntilTheTimeIsUpAndWritesTheResult) {
  ScratchDir dir;
  const auto file = dir.path() / "ergebnis.json";
  Program p;
  const std::string plan = p.pressOpeningKeys(8);
  ASSERT_FALSE(plan.empty());
  p.script.keys.push_back({200ms, 'K'});
  const int code = p.run({"--plates", "3", "--holes", "5", "--seed", "8", "--result", pathText(file), "--exit-after", "20s"});
  ASSERT_EQ(code, 0) << p.err.str();
  EXPECT_TRUE(p.err.str().empty()) << p.err.str();
  EXPECT_EQ(p.screen.options.title, "Gothic");
  EXPECT_EQ(p.screen.options.client, (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_TRUE(p.screen.options.borderless);
  EXPECT_EQ(p.screen.options.tick, Duration(10ms));
  ASSERT_TRUE(p.screen.opened);
  EXPECT_TRUE(p.screen.closed);
  EXPECT_EQ(p.screen.last, Image(Rect{{0, 0}, {1920, 1080}}, background));  // the lock has gone

  const auto text = readFile(file);
  ASSERT_TRUE(text.has_value());
  const auto j = parseJson(*text);
  ASSERT_TRUE(j.has_value()) << *text;
  EXPECT_EQ((*j)["opened"], true);
  EXPECT_EQ((*j)["keys"], static_cast<int>(plan.size()));
  EXPECT_EQ((*j)["damage"], 0);
  EXPECT_EQ((*j)["breaks"], 0);
  EXPECT_EQ((*j)["positions"], Json(std::vector<int>(3, 3)));
  EXPECT_EQ((*j)["target"], 3);
  EXPECT_EQ((*j)["plates"], 3);
  EXPECT_EQ((*j)["holes"], 5);
  EXPECT_EQ((*j)["seed"], 8);
  EXPECT_EQ((*j)["start"], Json(rulesOf(small(8)).start));
  EXPECT_EQ((*j)["key_log"], plan);
  EXPECT_EQ((*j)["ignored_keys"], 1);
  EXPECT_NEAR((*j)["opened_after_s"].get<double>(), 0.1 + 0.3 * static_cast<double>(plan.size() - 1), 0.011);
  EXPECT_NEAR((*j)["keys_span_s"].get<double>(), 0.3 * static_cast<double>(plan.size() - 1), 0.011);
  EXPECT_NEAR((*j)["seconds"].get<double>(), 20.0, 0.011);
  EXPECT_EQ((*j)["pictures"], p.screen.shown);
  EXPECT_EQ((*j)["ended"], "exit-after");
  EXPECT_EQ((*j)["window"], (Json{{"x0", 0}, {"y0", 0}, {"x1", 1920}, {"y1", 1080}}));
  EXPECT_EQ((*j)["search_region"], (Json{{"x0", 1152}, {"y0", 270}, {"x1", 1920}, {"y1", 810}}));
  const Json& lock = (*j)["lock"];
  EXPECT_GE(lock["x0"].get<int>(), 1152);
  EXPECT_LE(lock["y1"].get<int>(), 810);
  // Pictures: the first, the slides (ten each at 60 a second, W and S change one at once) and the leaving.
  int moves = 0;
  for (const char k : plan) moves += k == 'A' || k == 'D';
  const int slide = sim::TimingAt(Settings{}.fps).animationFrames;
  EXPECT_EQ(slide, 10);
  EXPECT_EQ(p.screen.shown, 1 + slide * moves + static_cast<int>(plan.size()) - moves + 1);
}

TEST(StandInProgram, EndsSoLongAfterTheLockOpenedAndNotBefore) {
  ScratchDir dir;
  const auto file = dir.path() / "r.json";
  Program p;
  const std::string plan = p.pressOpeningKeys(8);
  ASSERT_FALSE(plan.empty());
  ASSERT_EQ(p.run({"--plates", "3", "--holes", "5", "--seed", "8", "--result", pathText(file), "--exit-opened", "4s",
                   "--exit-after", "60s"}),
            0)
      << p.err.str();
  const auto j = parseJson(*readFile(file));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["ended"], "opened");
  EXPECT_EQ((*j)["opened"], true);
  const double openedAfter = (*j)["opened_after_s"].get<double>();
  EXPECT_NEAR((*j)["seconds"].get<double>(), openedAfter + 4.0, 0.011);
  EXPECT_EQ(p.screen.last, Image(Rect{{0, 0}, {1920, 1080}}, background));  // it left before the end
}

TEST(StandInProgram, WithNextLockEachOpenedLockIsFollowedByTheNextSeed) {
  ScratchDir dir;
  const auto file = dir.path() / "r.json";
  Program p;
  const std::string first = p.pressOpeningKeys(8);
  // The second lock shows 1.5 s (leaving) + 2 s after the first opened; its keys come later.
  const std::string second = openingKeys(rulesOf(small(9)));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The last key of the first lock falls at 100 ms + 300 ms * (n - 1). The second lock gets its
  // first key 5.3 s after that, which is 1.8 s after it came into view; earlier keys would go to
  // the lock already open.
  const Duration later = 100ms + 300ms * first.size() + 5s;
  for (std::size_t i = 0; i < second.size(); ++i) p.script.keys.push_back({later + 300ms * i, second[i]});
  ASSERT_EQ(p.run({"--plates", "3", "--holes", "5", "--seed", "8", "--result", pathText(file), "--next-lock", "2s",
                   "--exit-after", "60s"}),
            0)
      << p.err.str();
  const auto j = parseJson(*readFile(file));
  ASSERT_TRUE(j.has_value());
  ASSERT_EQ((*j)["locks"].size(), 3u) << "two opened, and the third one shown when the game ended";
  EXPECT_EQ((*j)["locks_opened"], 2);
  const Json& locks = (*j)["locks"];
  EXPECT_EQ(locks[0]["seed"], 8);
  EXPECT_EQ(locks[0]["key_log"], first);
  EXPECT_EQ(locks[0]["ended"], "next-lock");
  EXPECT_EQ(locks[1]["seed"], 9);
  EXPECT_EQ(locks[1]["start"], Json(rulesOf(small(9)).start));
  EXPECT_EQ(locks[1]["key_log"], second);
  EXPECT_EQ(locks[1]["opened"], true);
  // Each new lock takes the seed one higher. No keys are left for this one, so it stays closed
  // until the time is up.
  EXPECT_EQ(locks[2]["seed"], 10);
  EXPECT_EQ(locks[2]["opened"], false);
  EXPECT_EQ(locks[2]["ended"], "exit-after");
  EXPECT_EQ((*j)["seed"], 10);  // the fields of the lock in view at the end
  EXPECT_NE(p.screen.last, Image(Rect{{0, 0}, {1920, 1080}}, background)) << "the third lock is on the screen";
}

TEST(StandInProgram, AWindowedGameClosedByTheUser) {
  ScratchDir dir;
  const auto file = dir.path() / "r.json";
  Program p;
  p.display.reset();  // the system does not tell: a full HD display is assumed
  p.script.closeAt = 1s;
  p.script.keys = {{0ms, 'S'}, {100ms, 'A'}};
  ASSERT_EQ(p.run({"--title", "Gothic 3", "--width", "1000", "--height", "700", "--scale", "0.6", "--result",
                   pathText(file)}),
            0)
      << p.err.str();
  EXPECT_EQ(p.screen.options.title, "Gothic 3");
  EXPECT_EQ(p.screen.options.client, (Rect{{460, 190}, {1460, 890}}));
  EXPECT_FALSE(p.screen.options.borderless);
  EXPECT_EQ(p.screen.last.bounds(), p.screen.options.client);
  const auto j = parseJson(*readFile(file));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["ended"], "closed");
  EXPECT_EQ((*j)["opened"], false);
  EXPECT_EQ((*j)["keys"], 2);
  EXPECT_EQ((*j)["key_log"], "SA");
  EXPECT_NEAR((*j)["seconds"].get<double>(), 1.0, 0.011);
  EXPECT_EQ((*j)["window"], (Json{{"x0", 460}, {"y0", 190}, {"x1", 1460}, {"y1", 890}}));
}

// Exit codes: 0 for help and for a game played to its end, 2 for arguments that cannot be used, 1
// for a failure at run time.
TEST(StandInProgram, HelpUsageAndFailures) {
  {
    Program p;
    EXPECT_EQ(p.run({"-h"}), 0);
    EXPECT_NE(p.out.str().find("--exit-after DAUER"), std::string::npos) << p.out.str();
    EXPECT_TRUE(p.err.str().empty());
    EXPECT_FALSE(p.screen.opened);
  }
  {
    Program p;
    EXPECT_EQ(p.run({"--plates", "1"}), 2);
    EXPECT_NE(p.err.str().find("tessaro-sim: --plates 1 liegt nicht in 3 bis 12"), std::string::npos) << p.err.str();
    EXPECT_FALSE(p.screen.opened);
  }
  {
    ScratchDir dir;
    Program p;
    p.openFails = true;
    EXPECT_EQ(p.run({"--result", pathText(dir.path() / "r.json")}), 1);
    EXPECT_NE(p.err.str().find("tessaro-sim: Fenster sind auf diesem System noch nicht verfügbar"), std::string::npos)
        << p.err.str();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.json"));
  }
  {
    ScratchDir dir;
    Program p;
    p.script.closeAt = 50ms;
    // The directory fehlt is not created, so the game is played and closed as usual and then
    // writing the result fails.
    const auto file = dir.path() / "fehlt" / "r.json";
    EXPECT_EQ(p.run({"--result", pathText(file)}), 1);
    EXPECT_NE(p.err.str().find("tessaro-sim: Ergebnis " + pathText(file)), std::string::npos) << p.err.str();
  }
  {
    Program p;  // a lock too large for the search region is played, with a word for the tester
    p.script.closeAt = 50ms;
    EXPECT_EQ(p.run({"--scale", "2"}), 0);
    EXPECT_NE(p.err.str().find("ragt aus dem Suchbereich (1152,270)-(1920,810) des Programms"), std::string::npos) << p.err.str();
  }
}

#ifndef _WIN32
// Started where there is no X display, the stand-in says so instead of a window.
TEST(StandInStage, WithoutAnXDisplayThereIsNoWindowAndTheReason) {
  const char* display = std::getenv("DISPLAY");
  // Copied before unsetenv, which may leave the pointer from getenv dangling.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  const auto stage = platform::openStage({"Gothic", Rect{{0, 0}, {800, 600}}});
  // Restored before the first ASSERT, which returns from the test when it fails and would leave
  // later tests without the display.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(stage.has_value());
  EXPECT_NE(stage.error().message().find("keine X11-Anzeige: DISPLAY ist nicht gesetzt"), std::string::npos)
      << stage.error().message();
}
#endif

}  // namespace
}  // namespace tessaro::standin
