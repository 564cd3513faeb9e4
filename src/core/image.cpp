/*
 * Builds pixel buffers and copies parts of them row by row, keeping desktop coordinates.
 */
#include "core/image.hpp"

#include <cstring>

namespace tessaro {

Image::Image(Rect bounds, Colour fill) {
  if (bounds.Empty()) return;
  bounds_ = bounds;
  pix_.resize(stride() * static_cast<std::size_t>(height()));
  // The resize has already zeroed every byte, which is transparent black.
  if (fill == Colour{}) return;
  const std::size_t rowBytes = stride();
  for (std::size_t i = 0; i < rowBytes; i += 4) {
    pix_[i] = fill.R;
    pix_[i + 1] = fill.G;
    pix_[i + 2] = fill.B;
    pix_[i + 3] = fill.A;
  }
  // The finished first row serves as the pattern for all others.
  for (std::size_t off = rowBytes; off < pix_.size(); off += rowBytes) std::memcpy(&pix_[off], pix_.data(), rowBytes);
}

Image Image::crop(const Rect& r) const {
  Image out(r.Intersect(bounds_));
  if (out.empty()) return out;
  const std::size_t rowBytes = out.stride();
  // These rows lie within both images, so neither pixel() returns nullptr.
  for (int y = out.bounds_.Min.Y; y < out.bounds_.Max.Y; ++y)
    std::memcpy(out.pixel(out.bounds_.Min.X, y), pixel(out.bounds_.Min.X, y), rowBytes);
  return out;
}

}  // namespace tessaro
