// The reading of a picture. An input that starts as a PNG file is decoded as one, as
// `tessaro-tool read` and the diagnosis pictures are; any other input describes a frame the
// game might show (a lock of some size, scale and position, a capture's colour change, noise)
// with rectangles of any colour painted over it, so the mutations reach deep into the reading.
// The reading never crashes, and what it reads is a lock that can exist.

#include <algorithm>
#include <cstring>

#include "core/png.hpp"
#include "fuzz.hpp"
#include "sim/sim.hpp"
#include "vision/vision.hpp"

using namespace tessaro;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  int in(int least, int most) { return least + next() % (most - least + 1); }
  double real(double least, double most) { return least + (most - least) * next() / 255.0; }
  bool left() const { return at_ < size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void checkReading(const Image& frame, const vision::Config& cfg) {
  const auto read = vision::Read(frame, cfg);
  if (!read) {
    FUZZ_CHECK(validUtf8(read.error().message()));
    return;
  }
  const vision::Lock& lock = *read;
  FUZZ_CHECK(lock.Slots >= 2, "%d holes", lock.Slots);
  FUZZ_CHECK(!lock.Plates.empty());
  FUZZ_CHECK(lock.Active >= 0 && lock.Active <= static_cast<int>(lock.Plates.size()), "active %d", lock.Active);
  for (std::size_t i = 0; i < lock.Plates.size(); ++i) {
    const vision::Plate& p = lock.Plates[i];
    FUZZ_CHECK(p.Index == static_cast<int>(i) + 1);
    FUZZ_CHECK(p.Position >= 1 && p.Position <= lock.Slots, "plate %d at %d of %d", p.Index, p.Position, lock.Slots);
  }
  const int difficulty = vision::ReadDifficulty(frame, lock);
  FUZZ_CHECK(difficulty >= 0 && difficulty <= 4, "difficulty %d", difficulty);
  FUZZ_CHECK(vision::Overlay(frame, lock).bounds() == frame.bounds());
}

vision::Config readingFor(const Image& frame) {
  vision::Config cfg;
  cfg.Reduction = vision::ReductionFor(frame.height());
  cfg.Enlargement = vision::EnlargementFor(frame.height());
  return cfg;
}

void pngFile(std::string_view bytes) {
  const auto image = decodePng(bytes);
  if (!image) {
    FUZZ_CHECK(validUtf8(image.error().message()));
    return;
  }
  // Whole frames of a display; larger pictures decode but their reading only costs time here.
  if (static_cast<long long>(image->width()) * image->height() <= 1920LL * 1200) checkReading(*image, readingFor(*image));
}

void paintedFrame(Bytes& in) {
  const int plates = in.in(2, 10);
  const int holes = in.in(3, 12);
  sim::Look look;
  look.screen = Rect{{0, 0}, {in.in(40, 200) * 8, in.in(23, 112) * 8}};
  look.scale = in.real(0.25, 1.1);
  look.difficulty = in.in(0, 4);
  look.noise = in.in(0, 7);
  look.spots = in.in(0, 12);
  look.seed = in.next();
  if (in.next() & 1) look.pin = Point{in.in(0, 255) * look.screen.Dx() / 255, in.in(0, 255) * look.screen.Dy() / 255};
  if (in.next() & 1) {
    look.capture.gainR = in.real(0.8, 1.2);
    look.capture.gainG = in.real(0.8, 1.2);
    look.capture.gainB = in.real(0.8, 1.2);
    look.capture.brightness = in.real(0.5, 1.3);
    look.capture.gamma = in.real(0.6, 1.6);
    look.capture.saturation = in.real(0.5, 1.5);
    look.capture.hdr = in.next() & 1;
    look.capture.noise = in.real(0, 6);
  }
  sim::Scene scene;
  scene.holes = holes;
  for (int p = 0; p < plates; ++p) scene.rows.push_back(in.in(1, holes) + (in.next() & 1 ? 0.0 : in.real(-0.5, 0.5)));
  scene.active = in.in(0, plates);
  Image frame = sim::render(scene, look);
  // Rectangles over the frame: other windows, overlays, a mouse pointer, blown-out pixels.
  while (in.left()) {
    const int x0 = in.next() * frame.width() / 255;
    const int y0 = in.next() * frame.height() / 255;
    const int w = in.in(1, 255) * frame.width() / 1020 + 1;
    const int h = in.in(1, 255) * frame.height() / 1020 + 1;
    const Colour c{in.next(), in.next(), in.next(), 255};
    for (int y = y0; y < std::min(frame.height(), y0 + h); ++y)
      for (int x = x0; x < std::min(frame.width(), x0 + w); ++x) frame.set(x, y, c);
  }
  vision::Config cfg = readingFor(frame);
  checkReading(frame, cfg);

  // What the program keeps as a capture reads back as the same pixels (a corner of the frame is
  // enough: a whole one costs more than the reading).
  const Image corner = frame.crop(Rect{frame.bounds().Min, frame.bounds().Min + Point{96, 64}});
  const auto png = encodePng(corner, PngSize::quick);
  FUZZ_CHECK(png);
  const auto back = decodePng(*png, corner.bounds().Min);
  FUZZ_CHECK(back && back->bounds() == corner.bounds() &&
             std::memcmp(back->data(), corner.data(), corner.stride() * corner.height()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr char signature[] = "\x89PNG";
  if (size >= 4 && std::memcmp(data, signature, 4) == 0) {
    pngFile(fuzz::text(data, size));
  } else {
    Bytes in(data, size);
    paintedFrame(in);
  }
  return 0;
}
