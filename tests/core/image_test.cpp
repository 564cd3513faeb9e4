/*
 * Checks that an Image is addressed by the coordinates of its bounds, which may start anywhere,
 * even below zero. Reads, writes and pixel pointers are tried inside and outside those bounds, and
 * cropping and moving must keep each colour with its pixel.
 */
#include <gtest/gtest.h>

#include "core/image.hpp"

namespace tessaro {
namespace {

TEST(Image, BoundsAreDesktopCoordinates) {
  Image img(Rect{{100, 50}, {104, 53}}, Colour{1, 2, 3, 255});
  EXPECT_EQ(img.width(), 4);
  EXPECT_EQ(img.height(), 3);
  // 4 pixels of 4 bytes each, with no padding at the end of a row.
  EXPECT_EQ(img.stride(), 16u);
  EXPECT_EQ(img.at(100, 50), (Colour{1, 2, 3, 255}));
  EXPECT_EQ(img.at(103, 52), (Colour{1, 2, 3, 255}));
  img.set(103, 52, Colour{9, 8, 7, 255});
  EXPECT_EQ(img.at(103, 52), (Colour{9, 8, 7, 255}));
  // The last pixel of the buffer is the bottom-right one.
  const std::uint8_t* last = img.data() + img.stride() * 2 + 12;
  // Two rows of 16 bytes plus three pixels of 4 give offset 44, where (103,52) begins.
  EXPECT_EQ(last[0], 9);
  EXPECT_EQ(img.pixel(103, 52), last);
}

TEST(Image, ReadsOutsideGiveBlackAndWritesOutsideDoNothing) {
  Image img(Rect{{-2, -2}, {2, 2}}, Colour{200, 200, 200, 255});
  const Image before = img;
  struct Case {
    int x, y;
  };
  // The first four points lie just beyond one edge each: -2 is still inside, 2 no longer.
  for (const Case c : {Case{-3, 0}, Case{2, 0}, Case{0, -3}, Case{0, 2}, Case{1000000, -1000000}}) {
    EXPECT_EQ(img.at(c.x, c.y), Colour{}) << c.x << "," << c.y;
    EXPECT_EQ(img.pixel(c.x, c.y), nullptr);
    img.set(c.x, c.y, Colour{1, 1, 1, 1});
  }
  EXPECT_EQ(img, before);
  EXPECT_EQ(img.at(-2, -2), (Colour{200, 200, 200, 255}));
}

TEST(Image, EmptyRectangleGivesEmptyImage) {
  // The last rectangle runs backwards from 5 to 4 and must give an empty image, not a negative
  // width.
  for (const Rect r : {Rect{}, Rect{{5, 5}, {5, 9}}, Rect{{5, 5}, {9, 5}}, Rect{{5, 5}, {4, 9}}}) {
    const Image img(r, Colour{1, 2, 3, 4});
    EXPECT_TRUE(img.empty());
    EXPECT_EQ(img.at(5, 5), Colour{});
  }
}

TEST(Image, CropKeepsCoordinatesAndCutsToBounds) {
  Image img(Rect{{10, 10}, {20, 20}});
  // Each pixel stores its own coordinates as its colour, so a crop shifted by one would show.
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) img.set(x, y, Colour{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
  const Image part = img.crop(Rect{{15, 5}, {30, 12}});
  EXPECT_EQ(part.bounds(), (Rect{{15, 10}, {20, 12}}));
  EXPECT_EQ(part.at(15, 10), (Colour{15, 10, 0, 255}));
  EXPECT_EQ(part.at(19, 11), (Colour{19, 11, 0, 255}));
  // This pixel exists in img but lies left of the crop, so it reads as outside.
  EXPECT_EQ(part.at(14, 10), Colour{});
  EXPECT_TRUE(img.crop(Rect{{30, 30}, {40, 40}}).empty());
}

TEST(Image, MoveToShiftsBoundsOnly) {
  Image img(Rect{{0, 0}, {3, 2}});
  img.set(2, 1, Colour{7, 7, 7, 255});
  img.moveTo({1920, -40});
  EXPECT_EQ(img.bounds(), (Rect{{1920, -40}, {1923, -38}}));
  EXPECT_EQ(img.at(1922, -39), (Colour{7, 7, 7, 255}));
}

}  // namespace
}  // namespace tessaro
