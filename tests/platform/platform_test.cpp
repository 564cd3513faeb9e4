#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.hpp"

namespace tessaro::platform {
namespace {

TEST(Platform, BgraRowsWithAWiderPitchBecomeOpaqueRgba) {
  // 3 pixels a row in a pitch of 16 bytes: the 4 bytes at each row's end are not picture.
  const int w = 3, h = 2;
  const std::size_t pitch = 16;
  std::vector<std::uint8_t> bgra(pitch * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = bgra.data() + y * pitch + 4 * x;
      p[0] = static_cast<std::uint8_t>(10 * x + y);  // blue
      p[1] = 100;                                   // green
      p[2] = static_cast<std::uint8_t>(200 + x);    // red
      p[3] = 7;                                     // undefined alpha
    }
  const Image image = fromBgra(bgra.data(), w, h, pitch);
  EXPECT_EQ(image.bounds(), (Rect{{0, 0}, {3, 2}}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(image.at(x, y), (Colour{static_cast<std::uint8_t>(200 + x), 100, static_cast<std::uint8_t>(10 * x + y), 255}))
          << x << "," << y;
}

}  // namespace
}  // namespace tessaro::platform
