/*
 * Checks that images survive being written as PNG and read back, in memory and through files, and
 * that bad input gives a useful error. Most tests encode a generated image, decode the bytes and
 * compare pixels; some alter the encoded bytes in between to reach particular paths of the
 * decoder. The file tests add what must be on disk after a success and after a failure.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/png.hpp"
#include "scratch_dir.hpp"

namespace tessaro {
namespace {

// Colours depend on absolute coordinates, not on the distance from bounds.Min, and wrap at 256: x
// = 300 gives red 2100 mod 256 = 52. Alpha is 255 throughout, so no premultiplication is involved.
Image pattern(Rect bounds) {
  Image img(bounds);
  for (int y = bounds.Min.Y; y < bounds.Max.Y; ++y)
    for (int x = bounds.Min.X; x < bounds.Max.X; ++x)
      img.set(x, y, Colour{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13),
                           static_cast<std::uint8_t>((x ^ y) * 5), 255});
  return img;
}

TEST(Png, OpaqueRoundTripIsExactPackedEitherWay) {
  const Image img = pattern(Rect{{0, 0}, {37, 23}});
  // The choice may change the packed size, never the pixels.
  for (const PngSize size : {PngSize::small, PngSize::quick}) {
    const auto bytes = encodePng(img, size);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    ASSERT_GT(bytes->size(), 8u);
    EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto back = decodePng(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, img);
  }
}

// The origin does not come back from the bytes alone: without a point the same 10 by 4 image
// decodes at {0, 0}, so the caller has to name it.
TEST(Png, DecodedImageGetsTheNamedOrigin) {
  const Image img = pattern(Rect{{300, 200}, {310, 204}});
  const auto back = decodePng(encodePng(img).value(), Point{300, 200});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, img);
  EXPECT_EQ(decodePng(encodePng(img).value())->bounds(), (Rect{{0, 0}, {10, 4}}));
}

TEST(Png, CompressesAFlatFrame) {
  // A flat screen deflates to almost nothing; stored uncompressed it would be 8 MB.
  const Image flat(Rect{{0, 0}, {1920, 1080}}, Colour{26, 28, 33, 255});
  const auto bytes = encodePng(flat);
  ASSERT_TRUE(bytes.has_value());
  // At four bytes a pixel the frame is 1920 * 1080 * 4 = 8294400 bytes, so the limit asks for a
  // factor of about 83 and leaves room for changes in the packing.
  EXPECT_LT(bytes->size(), 100000u);
  EXPECT_EQ(decodePng(*bytes).value(), flat);
}

TEST(Png, TranslucentPixelsSurviveTheStraightAlphaOfTheFile) {
  // Every premultiplied value a channel can hold at every alpha comes back unchanged.
  Image img(Rect{{0, 0}, {256, 256}});
  // Row a holds alpha a, column c the channel value c. A premultiplied channel cannot exceed its
  // alpha, hence c <= a. For example 33 at alpha 100 is about 84 as straight alpha and must return
  // as 33.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c <= a; ++c)
      img.set(c, a, Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c / 2), 0, static_cast<std::uint8_t>(a)});
  const auto back = decodePng(encodePng(img).value());
  ASSERT_TRUE(back.has_value());
  // Counted, so that a fault shows as one number instead of up to 32896 separate failures.
  int wrong = 0;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c <= a; ++c)
      if (back->at(c, a) != img.at(c, a)) ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST(Png, EmptyImageAndBrokenBytesFail) {
  EXPECT_FALSE(encodePng(Image()).has_value());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string truncated = encodePng(pattern(Rect{{0, 0}, {20, 20}})).value();
  // Half the file keeps the signature, so this case fails later than the two that do not begin as
  // a PNG.
  truncated.resize(truncated.size() / 2);
  for (const Case& c : {Case{"leer", ""}, Case{"kein PNG", "GIF89a..."}, Case{"abgeschnitten", truncated}}) {
    const auto r = decodePng(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().message().find("PNG"), std::string::npos) << r.error().message();
  }
  // A chunk type of bytes that are no text (found by fuzzing): the message stays UTF-8.
  std::string chunk = encodePng(pattern(Rect{{0, 0}, {3, 2}})).value();
  const auto end = chunk.find("IEND");
  ASSERT_NE(end, std::string::npos);
  // Four bytes replace four, so the chunk stays where it was. Neither 0xC1 nor 0xFF can occur in
  // UTF-8, so the message must show them as escapes, while "ND" stays readable.
  chunk.replace(end, 4, "\xc1\xff" "ND");
  const auto r = decodePng(chunk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "kein lesbares PNG (\\xc1\\xffND PNG chunk not known)");
}

// An empty IDAT chunk before the data is allowed (found by fuzzing): the decoder copies nothing
// from it into a buffer it has not made yet.
TEST(Png, AnEmptyDataChunkReadsAsTheFileWithout) {
  const Image img = pattern(Rect{{0, 0}, {3, 2}});
  std::string bytes = encodePng(img).value();
  const auto data = bytes.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  // A chunk starts with its four length bytes, so it goes in four before the type that was found.
  // The explicit 12 (length, type, checksum) is needed because the literal begins with a zero
  // byte, which would otherwise end the string at once.
  bytes.insert(data - 4, std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12));
  const auto r = decodePng(bytes);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->bounds(), img.bounds());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(r->at(x, y), img.at(x, y)) << x << "," << y;
}

TEST(Png, WriteIsAtomicAndReadNamesTheFile) {
  ScratchDir dir;
  const auto file = dir.path() / "frame.png";
  const Image img = pattern(Rect{{0, 0}, {64, 48}});
  ASSERT_TRUE(writePng(file, img).has_value());
  // The name with ".teil" must not remain, neither after a success nor, below, after a failed
  // encoding.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "frame.png.teil"));
  EXPECT_EQ(readPng(file).value(), img);

  // A failed encoding leaves no file behind.
  const auto none = dir.path() / "none.png";
  EXPECT_FALSE(writePng(none, Image()).has_value());
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.png.teil"));

  // This file exists but holds no PNG, so the error comes from decoding and must still name the
  // file.
  ASSERT_TRUE(writeFileAtomic(dir.path() / "text.png", "kein Bild").has_value());
  const auto bad = readPng(dir.path() / "text.png");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("text.png"), std::string::npos) << bad.error().message();
  const auto missing = readPng(dir.path() / "fehlt.png");
  ASSERT_FALSE(missing.has_value());
  // A missing file stays recognisable by its kind, so callers need not search the message.
  EXPECT_TRUE(isError(missing.error(), errNotExist));
}

}  // namespace
}  // namespace tessaro
