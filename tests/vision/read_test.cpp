// The reading pipeline: tolerances, the choice among readings, and its messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/format.hpp"
#include "corpus.hpp"
#include "synth_lock.hpp"
#include "vision/pipeline.hpp"

namespace tessaro::vision {
namespace {

using synth::PinKind;
using synth::PlateSpec;

std::string messageOf(const Result<Lock>& r) { return r ? std::string("(a lock)") : r.error().message(); }

// Whether a text is keyed at every level of its arguments: a level without key reaches the
// page in German.
bool keyedThrough(const Phrase& p);
bool keyedThrough(const Arg& a) {
  if (const auto* e = std::get_if<Error>(&a.value())) return keyedThrough(e->phrase());
  if (const auto* p = std::get_if<Phrase>(&a.value())) return keyedThrough(*p);
  if (const auto* l = std::get_if<Arg::List>(&a.value()))
    return std::ranges::all_of(*l, [](const Arg& x) { return keyedThrough(x); });
  return true;
}
bool keyedThrough(const Phrase& p) {
  return !p.key().empty() && std::ranges::all_of(p.args(), [](const Arg& a) { return keyedThrough(a); });
}

bool keyedThrough(const Result<Lock>& r) { return !r && keyedThrough(r.error().phrase()); }

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<PlateSpec> plain(std::vector<int> positions) {
  std::vector<PlateSpec> out;
  for (int p : positions) out.push_back({7, p, p == 4 ? PinKind::Seated : PinKind::Brass});
  return out;
}

TEST(Read, NoSpotsAtAll) {
  const Image img(Rect{{0, 0}, {640, 480}}, Colour{26, 28, 33, 255});
  EXPECT_EQ(messageOf(Read(img, Config{})),
            "Toleranz 0.22: keine Stiftkette gefunden (0 messingfarbene Flecken); Toleranz 0.34: keine Stiftkette "
            "gefunden (0 messingfarbene Flecken); Toleranz 0.50: keine Stiftkette gefunden (0 messingfarbene Flecken)");
  EXPECT_EQ(messageOf(readVia(img, Config{})), messageOf(Read(img, Config{})));
  EXPECT_TRUE(keyedThrough(Read(img, Config{})));
}

TEST(Read, RegionOutsideTheImage) {
  const Image img(Rect{{100, 100}, {400, 300}}, synth::metal);
  Config cfg;
  cfg.Region = Rect{{500, 100}, {900, 300}};
  EXPECT_EQ(messageOf(Read(img, cfg)), "Suchbereich liegt ausserhalb des Bildes");
  cfg.Plates = 5;  // both passes fail the same way
  EXPECT_EQ(messageOf(Read(img, cfg)), "Suchbereich liegt ausserhalb des Bildes");
  EXPECT_EQ(messageOf(Read(Image(), Config{})), "Suchbereich liegt ausserhalb des Bildes");
  // A region reaching out of the image is cut to it.
  const synth::Drawn d = synth::draw(plain({1, 2, 3}));
  cfg = Config{};
  cfg.Region = Rect{{-500, -500}, {5000, 5000}};
  EXPECT_TRUE(Read(d.image, cfg)) << messageOf(Read(d.image, cfg));
}

TEST(Read, TheWidestToleranceOnlyForFewSpots) {
  for (const int spots : {40, 41}) {
    Image img(Rect{{0, 0}, {1200, 1200}}, Colour{26, 28, 33, 255});
    // Spots on a spiral of growing radius: no lock, perhaps a chain or two by chance.
    for (int i = 0; i < spots; ++i) {
      const double a = i * 2.39996, r = 40 + 13 * i;
      synth::disc(img, 600 + r * std::cos(a) * 0.95, 600 + r * std::sin(a) * 0.95, 9, synth::brass);
    }
    ASSERT_EQ(findPins(img, img.bounds()).size(), static_cast<std::size_t>(spots));
    const std::string msg = messageOf(Read(img, Config{}));
    EXPECT_EQ(msg.rfind("Toleranz 0.22: ", 0), 0u) << msg;
    EXPECT_EQ(count(msg, "; Toleranz 0.34: "), 1) << msg;
    EXPECT_EQ(count(msg, "; Toleranz 0.50: "), spots <= 40 ? 1 : 0) << msg;
  }
}

// Six plates whose top pin stands 19 pixels off the chain's line: it joins at 0.34 (reach 23.6)
// but not at 0.22 (15.3), so the first tolerance reads five plates and the second six.
synth::Drawn offTop() {
  std::vector<PlateSpec> plates = plain({2, 5, 3, 6, 1, 7});
  plates[5].shiftX = 19;
  return synth::draw(plates, 3);
}

TEST(Read, MorePlatesWinAndTheLosersAreKept) {
  const synth::Drawn d = offTop();
  const Sicht view(d.image);
  const auto spots = findPins(d.image, d.image.bounds());
  const Result<Lock> five = readWith(view, d.image.bounds(), spots, Config{}, 0.22);
  ASSERT_TRUE(five) << messageOf(five);
  ASSERT_EQ(five->Plates.size(), 5u);
  const Result<Lock> wide = readWith(view, d.image.bounds(), spots, Config{}, 0.5);
  ASSERT_TRUE(wide) << messageOf(wide);

  const Result<Lock> lock = Read(d.image, Config{});
  ASSERT_TRUE(lock) << messageOf(lock);
  EXPECT_EQ(lock->Positions(), (std::vector<int>{2, 5, 3, 6, 1, 7}));
  EXPECT_EQ(lock->Active, 3);
  EXPECT_EQ(lock->Choice.Toleranz, 0.34);
  EXPECT_EQ(lock->Choice.Guete, holeQuality(view, *lock));
  ASSERT_EQ(lock->Choice.Verworfen.size(), 2u);
  EXPECT_EQ(lock->Choice.Verworfen[0].text(), format("Toleranz 0.22: [2 5 3 6 1], Güte %d", holeQuality(view, *five)));
  EXPECT_EQ(lock->Choice.Verworfen[1].text(), format("Toleranz 0.50: [2 5 3 6 1 7], Güte %d", holeQuality(view, *wide)));
  EXPECT_EQ(kandidatText(0.5, *wide, view).text(), lock->Choice.Verworfen[1].text());
  EXPECT_TRUE(keyedThrough(Arg(lock->Choice.Verworfen)));
}

TEST(Read, ExpectedPlateCount) {
  const synth::Drawn seven = synth::draw(plain({2, 5, 3, 6, 1, 7, 4}));
  Config cfg;
  cfg.Plates = 7;
  const Result<Lock> ok = Read(seven.image, cfg);
  ASSERT_TRUE(ok) << messageOf(ok);
  EXPECT_EQ(ok->Plates.size(), 7u);
  // Six expected while seven are seen: the reading with the count imposed decides, and fails.
  cfg.Plates = 6;
  const Result<Lock> sevenSeen = Read(seven.image, cfg);
  EXPECT_TRUE(keyedThrough(sevenSeen));
  const std::string msg = messageOf(sevenSeen);
  EXPECT_EQ(msg.rfind("Toleranz 0.22: keine Kette ergab ein Schloss: 7 Platten mit je 7 Bohrungen gelesen, erwartet "
                      "werden 6; Toleranz 0.34: ",
                      0),
            0u)
      << msg;
  // The top pin off the line: the free reading gives six plates (at 0.34), which is what is expected.
  const synth::Drawn d = offTop();
  cfg.Plates = 6;
  const Result<Lock> six = Read(d.image, cfg);
  ASSERT_TRUE(six) << messageOf(six);
  EXPECT_EQ(six->Plates.size(), 6u);
  EXPECT_EQ(six->Choice.Toleranz, 0.34);
  // Five expected: the free reading's six do not do. With the count imposed the six-pin chains
  // fail their count and the chains of the lower five read five at every tolerance; on equal
  // quality the first stays.
  cfg.Plates = 5;
  const Result<Lock> fiveOnly = Read(d.image, cfg);
  ASSERT_TRUE(fiveOnly) << messageOf(fiveOnly);
  EXPECT_EQ(fiveOnly->Positions(), (std::vector<int>{2, 5, 3, 6, 1}));
  EXPECT_EQ(fiveOnly->Choice.Toleranz, 0.22);
  const std::string line = format(", Güte %d", fiveOnly->Choice.Guete);
  EXPECT_EQ(texts(fiveOnly->Choice.Verworfen),
            (std::vector<std::string>{"Toleranz 0.34: [2 5 3 6 1]" + line, "Toleranz 0.50: [2 5 3 6 1]" + line}));
  // The holes per plate imposed.
  cfg.Plates = 0;
  cfg.Slots = 9;
  EXPECT_EQ(count(messageOf(Read(d.image, cfg)), "7 Bohrungen je Platte gemessen, in der Konfiguration stehen 9"), 3);
}

TEST(HoleQuality, OpenHolesAndSharpPins) {
  const synth::Drawn d = synth::draw(plain({2, 5, 3, 6, 1, 7}));
  const Result<Lock> lock = Read(d.image, Config{});
  ASSERT_TRUE(lock) << messageOf(lock);
  // Six open holes scoring 100 per plate, and a brass pin whose red exceeds green by 20, times 3.
  EXPECT_EQ(holeQuality(d.image, *lock), 6 * (6 * 100 + 3 * 20));
  EXPECT_EQ(lock->Choice.Guete, 6 * 660);
  EXPECT_EQ(holeQuality(d.image, Lock{}), 0);
  // Holes moved onto the metal count for nothing.
  Lock moved = *lock;
  for (Plate& p : moved.Plates)
    for (Point& h : p.Slots)
      if (!(h == p.Pin)) h.Y += 30;
  EXPECT_EQ(holeQuality(d.image, moved), 6 * 60);
  // Short rows, whose Position also counts the holes missing before the first: the pin's hole is
  // still the one left out, and nothing is read past a row's end.
  Lock shortRows = *lock;
  std::vector<Point>& second = shortRows.Plates[0].Slots;  // pin on 2 of 7
  second.erase(second.begin());
  std::vector<Point>& seventh = shortRows.Plates[5].Slots;  // pin on 7 of 7
  seventh.erase(seventh.begin(), seventh.begin() + 3);
  EXPECT_EQ(holeQuality(d.image, shortRows), 4 * 660 + (5 * 100 + 60) + (3 * 100 + 60));
}

TEST(Better, PlateCountsThenQuality) {
  const synth::Drawn d = synth::draw(plain({2, 5, 3}));
  const Lock good = *Read(d.image, Config{});
  Lock poor = good;
  for (Plate& p : poor.Plates) p.Slots = {p.Pin};
  Lock four = good;
  four.Plates.push_back(good.Plates.back());
  Lock two = good;
  two.Plates.pop_back();
  struct Case {
    const char* name;
    const Lock* neu;
    const Lock* alt;
    int plates;
    bool want;
  };
  const Case cases[] = {
      {"more plates, none expected", &four, &good, 0, true},
      {"fewer plates, none expected", &two, &good, 0, false},
      {"the expected count against more", &good, &four, 3, true},
      {"more, but not the expected count", &four, &two, 3, false},
      {"equal counts, none expected: the earlier stays", &good, &poor, 0, false},
      {"equal counts, not the expected one", &good, &poor, 4, false},
      {"equal expected counts, higher quality", &good, &poor, 3, true},
      {"equal expected counts, lower quality", &poor, &good, 3, false},
      {"equal expected counts, equal quality", &good, &good, 3, false},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Plates = c.plates;
    EXPECT_EQ(better(*c.neu, *c.alt, cfg, d.image), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tessaro::vision
