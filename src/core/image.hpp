#pragma once
// Frames: 8-bit RGBA images whose bounds are a rectangle in desktop coordinates, so that
// a pixel's coordinates in the image are its place on the screen. Channels are stored
// premultiplied by alpha, as the screen delivers them (opaque frames are unaffected).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"

namespace tessaro {

struct Colour {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;
  bool operator==(const Colour&) const = default;
};

class Image {
 public:
  Image() = default;
  // Transparent black, or filled with one colour. An empty rectangle gives an empty image.
  explicit Image(Rect bounds, Colour fill = {});

  const Rect& bounds() const { return bounds_; }
  bool empty() const { return bounds_.Empty(); }
  int width() const { return bounds_.Dx(); }
  int height() const { return bounds_.Dy(); }

  // The pixel at desktop coordinates (x, y); transparent black outside the bounds.
  Colour at(int x, int y) const {
    const std::uint8_t* p = pixel(x, y);
    return p ? Colour{p[0], p[1], p[2], p[3]} : Colour{};
  }
  // Changes a pixel inside the bounds; outside nothing happens.
  void set(int x, int y, Colour c) {
    if (std::uint8_t* p = pixel(x, y)) {
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = c.A;
    }
  }

  // The four bytes R, G, B, A of a pixel, or nullptr outside the bounds.
  const std::uint8_t* pixel(int x, int y) const {
    if (!Point{x, y}.In(bounds_)) return nullptr;
    return pix_.data() + offset(x, y);
  }
  std::uint8_t* pixel(int x, int y) {
    if (!Point{x, y}.In(bounds_)) return nullptr;
    return pix_.data() + offset(x, y);
  }

  // Rows top to bottom, 4 bytes a pixel, stride() bytes a row.
  const std::uint8_t* data() const { return pix_.data(); }
  std::uint8_t* data() { return pix_.data(); }
  std::size_t stride() const { return 4 * static_cast<std::size_t>(width()); }

  // A copy of the part of this image inside r (its bounds are r cut to these bounds).
  Image crop(const Rect& r) const;
  // The same pixels placed with their top-left corner at origin.
  void moveTo(Point origin) { bounds_ = bounds_.Add(origin - bounds_.Min); }

  bool operator==(const Image&) const = default;

 private:
  std::size_t offset(int x, int y) const {
    return static_cast<std::size_t>(y - bounds_.Min.Y) * stride() + 4 * static_cast<std::size_t>(x - bounds_.Min.X);
  }

  Rect bounds_;
  std::vector<std::uint8_t> pix_;
};

}  // namespace tessaro
