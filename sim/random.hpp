#pragma once
// A small generator with the same sequence on every platform (the standard distributions
// are not specified exactly enough for that), so a seed gives the same lock everywhere.

#include <cstdint>

namespace tessaro::sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0); the tiny bias of the modulo does not matter here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // [0, 1)
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// A hash of a few numbers, for noise that belongs to a pixel rather than to a frame.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  Random r(a * 0x100000001B3ull ^ (b << 21) ^ (c << 42) ^ c ^ (b >> 43));
  return r.next();
}

// Cheaper than a generator step, good enough for noise along one row.
inline std::uint64_t pixelHash(std::uint64_t rowSeed, std::uint64_t x) {
  std::uint64_t z = rowSeed ^ (x * 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 32)) * 0xD6E8FEB86659FD93ull;
  return z ^ (z >> 32);
}

}  // namespace tessaro::sim
