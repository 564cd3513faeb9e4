#include "platform/platform.hpp"

#include <cstring>

namespace tessaro::platform {

Image fromBgra(const std::uint8_t* data, int width, int height, std::size_t pitch) {
  Image image(Rect{{0, 0}, {width, height}});
  if (image.empty()) return image;
  // Whole pixels as words: red and blue swap places, alpha is set; the compiler vectorises this.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = data + static_cast<std::size_t>(y) * pitch;
    std::uint8_t* dst = image.data() + static_cast<std::size_t>(y) * image.stride();
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, src + 4 * x, 4);
      // Little-endian words: BGRA in memory reads as 0xAARRGGBB, RGBA as 0xAABBGGRR.
      const std::uint32_t out = 0xFF000000u | (v & 0x0000FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(dst + 4 * x, &out, 4);
    }
  }
  return image;
}

}  // namespace tessaro::platform
