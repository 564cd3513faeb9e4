#pragma once
// PNG files of frames. The file holds only the pixels: a decoded image gets the origin the
// caller names (the top-left corner of the screen area it came from), (0, 0) by default.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/image.hpp"

namespace tessaro {

// How hard the encoder packs: `small` for files that are kept, `quick` for pictures that are only
// looked at once (a noisy frame takes about a tenth of the time at a fifth more bytes).
enum class PngSize { small, quick };

// A standard 8-bit RGBA PNG of the image's pixels (straight alpha, as the format wants).
Result<std::string> encodePng(const Image& image, PngSize size = PngSize::small);
Result<Image> decodePng(std::string_view bytes, Point origin = {});

// Written under path + ".teil" and renamed into place, so that a capture is never seen half-written.
Status writePng(const std::filesystem::path& path, const Image& image);
Result<Image> readPng(const std::filesystem::path& path, Point origin = {});

}  // namespace tessaro
