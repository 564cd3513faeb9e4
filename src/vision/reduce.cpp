#include "vision/reduce.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSARO_REDUCE_SSSE3 1
#if !defined(_WIN32)
#define TESSARO_REDUCE_AVX2 1
#endif
#endif

namespace tessaro::vision {

namespace {

int floorDiv(int a, int r) { return a >= 0 ? a / r : -((-a + r - 1) / r); }
int ceilDiv(int a, int r) { return -floorDiv(-a, r); }

Vec2 times(Vec2 v, double f) { return {v.X * f, v.Y * f}; }

Lock mapped(const Lock& lock, double factor, Point (*map)(Point, int), int r) {
  Lock out = lock;
  out.Scale = lock.Scale * factor;
  out.Step = times(lock.Step, factor);
  for (Plate& p : out.Plates) {
    p.Pin = map(p.Pin, r);
    for (Point& s : p.Slots) s = map(s, r);
  }
  return out;
}

}  // namespace

namespace {

// R > 0 fixes the factor at compile time (the usual 2 and 3), so that the divisions become
// multiplications; R = 0 takes r as it comes.
template <int R>
void averageBlocks(const Image& img, int r, Image& small) {
  if constexpr (R > 0) r = R;
  const Rect out = small.bounds();
  const std::size_t w = static_cast<std::size_t>(out.Dx()), step = static_cast<std::size_t>(r);
  const std::uint32_t n = static_cast<std::uint32_t>(r * r);
  // The r rows of a block row summed first (contiguous, so the compiler vectorises it), then
  // each block's r columns.
  std::vector<std::uint32_t> column(4 * w * step);
  for (int y = out.Min.Y; y < out.Max.Y; ++y) {
    const std::uint8_t* first = img.pixel(out.Min.X * r, y * r);
    for (std::size_t i = 0; i < column.size(); ++i) column[i] = first[i];
    for (int dy = 1; dy < r; ++dy) {
      const std::uint8_t* row = img.pixel(out.Min.X * r, y * r + dy);
      for (std::size_t i = 0; i < column.size(); ++i) column[i] += row[i];
    }
    std::uint8_t* o = small.pixel(out.Min.X, y);
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (std::size_t dx = 0; dx < step; ++dx) sum += column[4 * (x * step + dx) + c];
        o[4 * x + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
  }
}

// Factor 2 from output pixel x to w, one at a time: what is left after the whole vectors, and the
// whole row where there are none. Rows a and b above each other, o the output row.
void averagePairsFrom(std::size_t x, std::size_t w, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o) {
  for (; x < w; ++x)
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t j = 8 * x + c;
      o[4 * x + c] = static_cast<std::uint8_t>((a[j] + a[j + 4] + b[j] + b[j + 4] + 2u) >> 2);
    }
}

#if defined(TESSARO_REDUCE_SSSE3)
// Factor 2 where the processor has SSSE3 (nearly every x86-64 one in use): the two neighbours of
// each channel side by side and added by one multiply-add, four output pixels at a time; the same
// sums and rounding. Sixteen-byte vectors only, which every ABI keeps aligned on its stack.
__attribute__((target("ssse3"))) void averagePairsSsse3(const Image& img, Image& small) {
  const Rect out = small.bounds();
  const std::size_t w = static_cast<std::size_t>(out.Dx());
  // R G B A of pixels 0 and 1 side by side, then of pixels 2 and 3.
  const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i ones = _mm_set1_epi8(1), two = _mm_set1_epi16(2);
  for (int y = out.Min.Y; y < out.Max.Y; ++y) {
    const std::uint8_t* a = img.pixel(out.Min.X * 2, y * 2);
    const std::uint8_t* b = img.pixel(out.Min.X * 2, y * 2 + 1);
    std::uint8_t* o = small.pixel(out.Min.X, y);
    std::size_t x = 0;
    for (; x + 4 <= w; x += 4) {
      // Two output pixels from four input pixels of both rows, as 16-bit channel sums.
      __m128i s[2];
      for (int k = 0; k < 2; ++k) {
        const std::size_t at = 8 * x + 16 * static_cast<std::size_t>(k);
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(top, pairs), ones),
                                          _mm_maddubs_epi16(_mm_shuffle_epi8(bottom, pairs), ones));
        s[k] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), _mm_packus_epi16(s[0], s[1]));
    }
    averagePairsFrom(x, w, a, b, o);
  }
}
#endif

#if defined(TESSARO_REDUCE_AVX2)
// The same with AVX2, eight output pixels at a time. Not on Windows: there GCC keeps the stack
// aligned to 16 bytes only, and a 32-byte vector it had to spill would fault.
__attribute__((target("avx2"))) void averagePairsAvx2(const Image& img, Image& small) {
  const Rect out = small.bounds();
  const std::size_t w = static_cast<std::size_t>(out.Dx());
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  for (int y = out.Min.Y; y < out.Max.Y; ++y) {
    const std::uint8_t* a = img.pixel(out.Min.X * 2, y * 2);
    const std::uint8_t* b = img.pixel(out.Min.X * 2, y * 2 + 1);
    std::uint8_t* o = small.pixel(out.Min.X, y);
    std::size_t x = 0;
    for (; x + 8 <= w; x += 8) {
      __m256i s[2];
      for (int k = 0; k < 2; ++k) {
        const std::size_t at = 8 * x + 32 * static_cast<std::size_t>(k);
        const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
        const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones),
                                             _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones));
        s[k] = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
      }
      // Packing works per half: pixels 0 1 4 5 | 2 3 6 7, put back in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s[0], s[1]), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), packed);
    }
    averagePairsFrom(x, w, a, b, o);
  }
}
#endif

// The common factor 2, the one a 4K display needs, the best way the processor allows (a way it
// lacks falls to the next): sixteen bytes at a time with SSE2 (every x86-64 one), or the ways
// above; the same sums and rounding as the plain loop.
void averagePairs(const Image& img, Image& small, PairWay way) {
#if defined(TESSARO_REDUCE_AVX2)
  if (way >= PairWay::avx2 && __builtin_cpu_supports("avx2")) return averagePairsAvx2(img, small);
#endif
#if defined(TESSARO_REDUCE_SSSE3)
  if (way >= PairWay::ssse3 && __builtin_cpu_supports("ssse3")) return averagePairsSsse3(img, small);
#endif
  const Rect out = small.bounds();
  const std::size_t w = static_cast<std::size_t>(out.Dx());
  for (int y = out.Min.Y; y < out.Max.Y; ++y) {
    const std::uint8_t* a = img.pixel(out.Min.X * 2, y * 2);
    const std::uint8_t* b = img.pixel(out.Min.X * 2, y * 2 + 1);
    std::uint8_t* o = small.pixel(out.Min.X, y);
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    // Four output pixels from eight input pixels of each row; 16-bit lanes hold the sums.
    auto columns = [&](std::size_t at, __m128i& left, __m128i& right) {
      const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));    // pixels 0, 1
      right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));  // pixels 2, 3
    };
    for (; way >= PairWay::sse2 && x + 4 <= w; x += 4) {
      __m128i s0, s1, s2, s3;
      columns(8 * x, s0, s1);
      columns(8 * x + 16, s2, s3);
      __m128i e0 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
      __m128i e1 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
      e0 = _mm_srli_epi16(_mm_add_epi16(e0, two), 2);
      e1 = _mm_srli_epi16(_mm_add_epi16(e1, two), 2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), _mm_packus_epi16(e0, e1));
    }
#endif
    averagePairsFrom(x, w, a, b, o);
  }
}

}  // namespace

namespace {

Rect reducedBounds(const Image& img, int r, Rect area) {
  area = area.Intersect(img.bounds());
  return {{ceilDiv(area.Min.X, r), ceilDiv(area.Min.Y, r)}, {floorDiv(area.Max.X, r), floorDiv(area.Max.Y, r)}};
}

}  // namespace

Image reducedByTwo(const Image& img, Rect area, PairWay way) {
  const Rect out = reducedBounds(img, 2, area);
  if (out.Empty()) return Image();
  Image small(out);
  averagePairs(img, small, way);
  return small;
}

Image reduced(const Image& img, int r, Rect area) {
  const Rect out = reducedBounds(img, r, area);
  if (out.Empty()) return Image();
  Image small(out);
  if (r == 2) {
    averagePairs(img, small, PairWay::avx2);
  } else if (r == 3) {
    averageBlocks<3>(img, r, small);
  } else {
    averageBlocks<0>(img, r, small);
  }
  return small;
}

Point reducedPoint(Point p, int r) { return {floorDiv(p.X, r), floorDiv(p.Y, r)}; }
Point enlargedPoint(Point p, int r) { return {p.X * r + r / 2, p.Y * r + r / 2}; }

Config reducedConfig(const Config& cfg, int r) {
  Config out = cfg;
  out.Reduction = 1;
  out.Step = times(cfg.Step, 1.0 / r);
  if (!cfg.Region.Empty())
    out.Region = Rect{reducedPoint(cfg.Region.Min, r), {ceilDiv(cfg.Region.Max.X, r), ceilDiv(cfg.Region.Max.Y, r)}};
  return out;
}

Lock lockFromReduced(const Lock& lock, int r) {
  Lock out = mapped(lock, r, enlargedPoint, r);
  out.Reduction = r;
  return out;
}

Lock lockToReduced(const Lock& lock, int r) {
  Lock out = mapped(lock, 1.0 / r, reducedPoint, r);
  out.Reduction = 1;
  return out;
}

}  // namespace tessaro::vision
