#include "core/png.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/utf16.hpp"

namespace {

// The deflate level of the encoding under way on this thread; stb's own global would be shared.
thread_local int deflateLevel = 8;

// stb_image_write deflates through zlib: smaller files than its own coder, at zlib's speed.
// The buffer must come from malloc, since stb releases it with free.
unsigned char* zlibCompress(unsigned char* data, int length, int* outLength, int /*stb's level*/) {
  *outLength = 0;
  if (length < 0) return nullptr;
  // compressBound gives the worst case for this length, so incompressible data fits as well. size
  // goes into compress2 as the capacity and comes back as the number of bytes written.
  uLongf size = compressBound(static_cast<uLong>(length));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (!out) return nullptr;
  const int level = std::clamp(deflateLevel, 0, 9);
  if (compress2(out, &size, data, static_cast<uLong>(length), level) != Z_OK || size > INT_MAX) {
    std::free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(size);
  return out;
}

}  // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
// These macros must stand before the includes, which read them, and zlibCompress must already be
// defined. The two STATIC macros keep stb's functions local to this translation unit.
#define STBIW_ZLIB_COMPRESS zlibCompress
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Refuses absurd sizes before allocating (a 32768-pixel side is far beyond any screen).
#define STBI_MAX_DIMENSIONS 32768
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tessaro {

namespace {

// stb may deliver the PNG in several pieces; context is the string they are collected in.
void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

Result<std::string> encodePng(const Image& image, PngSize size) {
  if (image.empty()) return fail(errorf("m_core_png_bild_leer|ein leeres Bild lässt sich nicht als PNG speichern"));
  const int w = image.width();
  const int h = image.height();
  if (image.stride() > static_cast<std::size_t>(INT_MAX))
    return fail(errorf("m_core_png_zu_breit|Bild %dx%d ist zu breit für PNG", w, h));
  // PNG stores straight alpha; the frame keeps premultiplied channels.
  const std::uint8_t* pixels = image.data();
  std::vector<std::uint8_t> straight;
  const std::size_t bytes = image.stride() * static_cast<std::size_t>(h);
  bool opaque = true;
  for (std::size_t i = 3; i < bytes && opaque; i += 4) opaque = pixels[i] == 255;
  if (!opaque) {
    straight.assign(pixels, pixels + bytes);
    for (std::size_t i = 0; i < bytes; i += 4) {
      const unsigned a = straight[i + 3];
      for (std::size_t c = 0; c < 3; ++c)
        straight[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (straight[i + c] * 255u + a / 2) / a));
    }
    pixels = straight.data();
  }
  std::string out;
  deflateLevel = size == PngSize::quick ? 1 : 8;
  if (!stbi_write_png_to_func(appendBytes, &out, w, h, 4, pixels, static_cast<int>(image.stride())))
    return fail(
        errorf("m_core_png_kodierung_fehlgeschlagen|PNG-Kodierung von %dx%d Bildpunkten ist fehlgeschlagen", w, h));
  return out;
}

Result<Image> decodePng(std::string_view bytes, Point origin) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(errorf("m_core_png_zu_gross|PNG ist zu gross"));
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &w, &h, &channels, 4);
  // stb names an unknown chunk by its four bytes as they stand in the file.
  if (!pixels)
    return fail(errorf("m_core_png_nicht_lesbar|kein lesbares PNG (%s)", escapeInvalidUtf8(stbi_failure_reason())));
  Image image(Rect{origin, origin + Point{w, h}});
  const std::size_t size = image.stride() * static_cast<std::size_t>(h);
  std::uint8_t* out = image.data();
  std::memcpy(out, pixels, size);
  stbi_image_free(pixels);
  for (std::size_t i = 0; i < size; i += 4) {
    const unsigned a = out[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>((out[i + c] * a + 127) / 255);
  }
  return image;
}

Status writePng(const std::filesystem::path& path, const Image& image) {
  auto bytes = encodePng(image);
  if (!bytes) return fail(errorf("m_core_png_speichern_fehler|%s: %w", pathText(path), bytes.error()));
  return writeFileAtomic(path, *bytes);
}

Result<Image> readPng(const std::filesystem::path& path, Point origin) {
  std::string bytes = TRY(readFile(path));
  auto image = decodePng(bytes, origin);
  if (!image) return fail(errorf("m_core_png_lesen_fehler|%s: %w", pathText(path), image.error()));
  return image;
}

}  // namespace tessaro
