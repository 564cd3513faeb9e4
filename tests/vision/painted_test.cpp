// The reading on locks painted without the simulator (painted.hpp): other metal, light,
// background and noise over the game's geometry. Each must read exactly as painted.
// TESSARO_PAINTED_DIR=folder saves the pictures as PNG files, to look at them.

#include "painted.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/png.hpp"
#include "corpus.hpp"
#include "vision/pins.hpp"

namespace tessaro::vision {
namespace {

const Rect fullHD{{0, 0}, {1920, 1080}};

// The gallery both tests go through, painted once.
const std::vector<painted::Painting>& paintings() {
  static const std::vector<painted::Painting> all = [] {
    std::vector<painted::Painting> out;
    for (const painted::Spec& spec : painted::gallery(fullHD, 12, 7)) out.push_back(painted::paint(spec));
    return out;
  }();
  return all;
}

std::string nameOf(std::size_t i, const painted::Painting& p) {
  return "lock " + std::to_string(i) + ": " + std::to_string(p.plates) + "x" + std::to_string(p.holes) + " positions " +
         ::testing::PrintToString(p.positions) + " active " + std::to_string(p.active) + " difficulty " +
         std::to_string(p.difficulty) + " scale " + std::to_string(p.scale) + " pin " + std::to_string(p.pins[0].X) +
         "," + std::to_string(p.pins[0].Y);
}

void keep(const painted::Painting& p, std::size_t i) {
  const char* dir = std::getenv("TESSARO_PAINTED_DIR");
  if (!dir || !*dir) return;
  const Status written = writePng(std::filesystem::path(dir) / ("painted-" + std::to_string(i) + ".png"), p.image);
  EXPECT_TRUE(written) << written.error().message();
}

int lum(Colour c) { return (c.R + c.G + c.B) / 3; }

// Share (in %) of the pixels within [r0, r1] of (cx, cy) that pass a test.
template <typename Test>
int share(const Image& img, Point c, double r0, double r1, Test test) {
  int n = 0, hits = 0;
  const int reach = static_cast<int>(std::ceil(r1));
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const double r = std::hypot(dx, dy);
      if (r < r0 || r > r1) continue;
      ++n;
      hits += test(img.at(c.X + dx, c.Y + dy));
    }
  return n == 0 ? 0 : 100 * hits / n;
}

int redOverGreen(const Image& img, Point c) {
  int sum = 0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) sum += img.at(c.X + dx, c.Y + dy).R - img.at(c.X + dx, c.Y + dy).G;
  return sum / 81;
}

TEST(Painted, GalleryReadsAsPainted) {
  ASSERT_EQ(paintings().size(), 12u);
  bool sprung = false, lowEnd = false, highEnd = false, unselected = false;
  int exact = 0;
  for (std::size_t i = 0; i < paintings().size(); ++i) {
    const painted::Painting& p = paintings()[i];
    keep(p, i);
    for (int pos : p.positions) {
      sprung |= pos == (p.holes + 1) / 2;
      lowEnd |= pos == 1;
      highEnd |= pos == p.holes;
    }
    unselected |= p.active == 0;
    const std::string name = nameOf(i, p);
    Config cfg;
    cfg.Region = searchRegionOf(fullHD);
    const Result<Lock> lock = Read(p.image, cfg);
    if (!lock) {
      ADD_FAILURE() << name << ": " << lock.error().message();
      continue;
    }
    const int level = ReadDifficulty(p.image, *lock);
    const bool same = static_cast<int>(lock->Plates.size()) == p.plates && lock->Slots == p.holes &&
                      lock->Positions() == p.positions && lock->Active == p.active && level == p.difficulty;
    EXPECT_TRUE(same) << name << ": read " << lock->Plates.size() << "x" << lock->Slots << " "
                      << ::testing::PrintToString(lock->Positions()) << " active " << lock->Active << " difficulty "
                      << level;
    if (!same) continue;
    ++exact;
    // Where the reading found them, too: pins within two pixels each way (the lit side of a pin
    // is more brass than its shaded rim), holes where the reading's core of radius 6·s lies
    // inside the painted one of 10·s.
    for (int k = 0; k < p.plates; ++k) {
      const Plate& plate = lock->Plates[k];
      EXPECT_LE(std::max(std::abs(plate.Pin.X - p.pins[k].X), std::abs(plate.Pin.Y - p.pins[k].Y)), 2)
          << name << " plate " << k + 1;
      for (int h = 0; h < p.holes; ++h)
        EXPECT_LE(std::hypot(plate.Slots[h].X - p.slots[k][h].X, plate.Slots[h].Y - p.slots[k][h].Y), 4 * p.scale + 1.5)
            << name << " plate " << k + 1 << " hole " << h + 1;
    }
  }
  EXPECT_EQ(exact, 12);
  // The gallery holds the hard cases it is there for.
  EXPECT_TRUE(sprung && lowEnd && highEnd && unselected);
}

// The pictures keep the facts the reading relies on; when the reading fails on one, this tells
// whether the painting or the reading is wrong.
TEST(Painted, KeepsTheGamesFacts) {
  for (std::size_t i = 0; i < paintings().size(); ++i) {
    const painted::Painting& p = paintings()[i];
    const double s = p.scale, step = 0.686 * 69.4 * s;
    const std::string name = nameOf(i, p);
    ASSERT_EQ(p.pins.size(), static_cast<std::size_t>(p.plates));
    const Rect region = searchRegionOf(fullHD);
    std::vector<int> tints;
    for (int k = 0; k < p.plates; ++k) {
      const Point pin = p.pins[k];
      EXPECT_TRUE(pin.In(region)) << name;
      const auto& row = p.slots[k];
      ASSERT_EQ(static_cast<int>(row.size()), p.holes);
      EXPECT_EQ(row[p.positions[k] - 1], pin) << name;
      for (int h = 0; h < p.holes; ++h) {
        if (row[h] == pin) continue;
        EXPECT_EQ(share(p.image, row[h], 0, 6 * s, [](Colour c) { return lum(c) < 40; }), 100) << name << " hole core";
        EXPECT_GE(share(p.image, row[h], 15 * s, 20 * s, [](Colour c) { return lum(c) > 95; }), 95) << name << " ring";
      }
      // Metal, not a hole, a step and 1.3 steps beyond either end of the row.
      const double ux = 0.879 * step, uy = 0.477 * step;
      for (const double beyond : {1.0, 1.3})
        for (const auto& [from, sign] : {std::pair{row.front(), -1.0}, std::pair{row.back(), 1.0}}) {
          const Point c{from.X + static_cast<int>(std::lround(sign * beyond * ux)),
                        from.Y + static_cast<int>(std::lround(sign * beyond * uy))};
          EXPECT_GE(share(p.image, c, 0, 4 * s, [](Colour c) { return lum(c) > 95; }), 90) << name << " beyond the row";
        }
      // Brass over most of the pin; red-orange only in the middle hole.
      EXPECT_GE(share(p.image, pin, 0, 9 * s, [](Colour c) { return standardBrass.passes(c.R, c.G, c.B); }), 85)
          << name << " brass";
      if (p.positions[k] == (p.holes + 1) / 2)
        EXPECT_GE(redOverGreen(p.image, pin), 40) << name << " sprung out";
      else
        EXPECT_LT(redOverGreen(p.image, pin), 30) << name << " seated";
      // Blue over red in the strip above the row, as far above it as the reading looks.
      int sum = 0, n = 0;
      for (const Point& hole : row)
        for (const double f : {0.3, 0.45}) {
          const Colour c = p.image.at(hole.X + static_cast<int>(std::lround(f * step * 0.477)),
                                      hole.Y - static_cast<int>(std::lround(f * step * 0.879)));
          sum += c.B - c.R;
          ++n;
        }
      tints.push_back(sum / n);
    }
    for (int k = 0; k < p.plates; ++k)
      if (k + 1 == p.active)
        EXPECT_GE(tints[k], 8) << name << " selected";
      else
        EXPECT_LT(tints[k], (p.active ? tints[p.active - 1] - 8 : 4)) << name << " plate " << k + 1;
  }
}

// Seeded: the same lock twice is the same picture, with its positions drawn by lot.
TEST(Painted, SameSeedSamePicture) {
  painted::Spec drawn;
  drawn.seed = 3;
  const painted::Painting a = painted::paint(drawn), b = painted::paint(drawn);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.image, b.image);
}

}  // namespace
}  // namespace tessaro::vision
