// The plain and the fast view of a frame.

#include "vision/sicht.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaro::vision {

namespace {

constexpr int maxScore = 100;

// Running counts of one row of pixels: light ones in the low half, dark ones in the high half.
// Luminance (r + g + b) / 3 above 95 is a sum of at least 288, below 58 one of at most 173.
void countsOf(const std::uint8_t* px, int width, std::uint32_t* out) {
  constexpr int lightSum = 3 * (lightRing + 1), darkSum = 3 * darkCore;
  out[0] = 0;
  int x = 0;
  std::uint32_t run = 0;
#if defined(__SSE2__)
  // Four pixels at a time: their flags, then their running sum within the four plus the one before.
  const __m128i byte = _mm_set1_epi32(0xFF), lightAt = _mm_set1_epi32(lightSum - 1), darkAt = _mm_set1_epi32(darkSum);
  const __m128i one = _mm_set1_epi32(1), high = _mm_set1_epi32(0x10000);
  __m128i carry = _mm_setzero_si128();
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * x));
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(v, byte), _mm_and_si128(_mm_srli_epi32(v, 8), byte)),
                                      _mm_and_si128(_mm_srli_epi32(v, 16), byte));
    __m128i f = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(sum, lightAt), one),
                             _mm_and_si128(_mm_cmplt_epi32(sum, darkAt), high));
    f = _mm_add_epi32(f, _mm_slli_si128(f, 4));
    f = _mm_add_epi32(f, _mm_slli_si128(f, 8));
    f = _mm_add_epi32(f, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 1), f);
    carry = _mm_shuffle_epi32(f, 0xFF);
  }
  run = static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry));
#endif
  for (; x < width; ++x) {
    const std::uint8_t* p = px + 4 * x;
    const int sum = p[0] + p[1] + p[2];
    run += (sum >= lightSum ? 1u : 0u) + (sum < darkSum ? 0x10000u : 0u);
    out[x + 1] = run;
  }
}

// The light pixels of each block of `block` pixels of one row, added to `sums` (one per block,
// the last block may be short).
void addLightBlocks(const std::uint8_t* px, int width, int block, int* sums) {
  constexpr int lightSum = 3 * (lightRing + 1);
  int x = 0;
#if defined(__SSE2__)
  // Sixteen pixels at a time, two blocks of eight: their flags as bytes, summed per half.
  if (block == 8) {
    const __m128i byte = _mm_set1_epi32(0xFF), at = _mm_set1_epi32(lightSum - 1), one = _mm_set1_epi8(1);
    const auto flags = [&](const std::uint8_t* p) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i rg = _mm_add_epi32(_mm_and_si128(v, byte), _mm_and_si128(_mm_srli_epi32(v, 8), byte));
      return _mm_cmpgt_epi32(_mm_add_epi32(rg, _mm_and_si128(_mm_srli_epi32(v, 16), byte)), at);
    };
    for (; x + 16 <= width; x += 16) {
      const std::uint8_t* p = px + 4 * x;
      const __m128i f =
          _mm_packs_epi16(_mm_packs_epi32(flags(p), flags(p + 16)), _mm_packs_epi32(flags(p + 32), flags(p + 48)));
      const __m128i n = _mm_sad_epu8(_mm_and_si128(f, one), _mm_setzero_si128());
      sums[x / 8] += _mm_cvtsi128_si32(n);
      sums[x / 8 + 1] += _mm_cvtsi128_si32(_mm_srli_si128(n, 8));
    }
  }
#endif
  for (; x < width; ++x) {
    const std::uint8_t* p = px + 4 * x;
    sums[x / block] += p[0] + p[1] + p[2] >= lightSum;
  }
}

}  // namespace

struct Sicht::State {
  Rect area;
  int width = 0;  // of the area

  // Per band of rows and tile of columns of the area, made when first needed: for every row,
  // how many pixels from the tile's first column up to each column are light (luminance above
  // lightRing, the low 16 bits) and how many dark (below darkCore, the high 16 bits), so that
  // the light and dark pixels of any run of a row are a subtraction or two (no count exceeds
  // the tile's width, so no borrow crosses the halves). Per band also the light pixels per
  // block, summed along it: an upper bound on the light pixels of any square in a few
  // additions, which ends a score on the background long before its ring would. Pieces are
  // allocated one by one, so that the heap hands the same memory to the next reading, and only
  // round the points scored: a lock fills a part of a whole screen's rows.
  static constexpr int band = 8, tile = 256;
  struct Band {
    std::vector<std::unique_ptr<std::uint32_t[]>> tiles;  // per tile band rows of tile + 1
  };
  std::vector<Band> bands;

  Band& bandAt(int b) {
    if (bands.empty()) bands.resize(static_cast<std::size_t>((area.Dy() + band - 1) / band));
    return bands[b];
  }
  std::pair<int, int> rowsOf(int b) const {
    const int y0 = area.Min.Y + b * band;
    return {y0, std::min(area.Max.Y, y0 + band)};
  }
  // The counts round `r` (inside the area) made.
  void ready(const Image& img, Rect r) {
    const int t0 = (r.Min.X - area.Min.X) / tile, t1 = (r.Max.X - 1 - area.Min.X) / tile;
    for (int b = (r.Min.Y - area.Min.Y) / band; b <= (r.Max.Y - 1 - area.Min.Y) / band; ++b) {
      Band& out = bandAt(b);
      if (out.tiles.empty()) out.tiles.resize(static_cast<std::size_t>((width + tile - 1) / tile));
      for (int t = t0; t <= t1; ++t) {
        if (out.tiles[t]) continue;
        const int x0 = t * tile, w = std::min(width - x0, tile);
        out.tiles[t] = std::make_unique_for_overwrite<std::uint32_t[]>(band * (tile + 1));
        const auto [from, to] = rowsOf(b);
        std::uint32_t* rows = out.tiles[t].get();
        for (int y = from; y < to; ++y)
          countsOf(img.pixel(area.Min.X + x0, y), w, rows + static_cast<std::size_t>(y - from) * (tile + 1));
      }
    }
  }
  // Light (low half) and dark (high half) pixels of row y from x0 to x1, all made ready.
  std::uint32_t countOf(int y, int x0, int x1) const {
    const int r = y - area.Min.Y;
    const Band& b = bands[r / band];
    const std::size_t row = static_cast<std::size_t>(r % band) * (tile + 1);
    int from = x0 - area.Min.X;
    const int to = x1 - area.Min.X + 1;
    std::uint32_t n = 0;
    while (true) {
      const int t = from / tile, start = t * tile;
      const std::uint32_t* c = b.tiles[t].get() + row;
      if (to - start <= tile) return n + (c[to - start] - c[from - start]);
      n += c[tile] - c[from - start];
      from = start + tile;
    }
  }

  // The block sums of every band in one piece, a row of blocks + 1 per band; made per band.
  std::vector<int> blockSums;
  std::vector<std::uint8_t> summed;
  int blocksPerRow = 0;

  void sumBlocks(const Image& img, int b) {
    int* out = blockSums.data() + static_cast<std::size_t>(b) * (blocksPerRow + 1);
    const auto [from, to] = rowsOf(b);
    for (int y = from; y < to; ++y) addLightBlocks(img.pixel(area.Min.X, y), width, band, out + 1);
    for (int bx = 0; bx < blocksPerRow; ++bx) out[bx + 1] += out[bx];
    summed[b] = 1;
  }

  // At least as many light pixels as the square `sq` (inside the area) holds.
  int lightBound(const Image& img, Rect sq) {
    if (summed.empty()) {
      blocksPerRow = (width + band - 1) / band;
      const std::size_t bandsY = static_cast<std::size_t>((area.Dy() + band - 1) / band);
      blockSums.assign(bandsY * (blocksPerRow + 1), 0);
      summed.assign(bandsY, 0);
    }
    const int bx0 = (sq.Min.X - area.Min.X) / band, bx1 = (sq.Max.X - 1 - area.Min.X) / band;
    int sum = 0;
    for (int b = (sq.Min.Y - area.Min.Y) / band; b <= (sq.Max.Y - 1 - area.Min.Y) / band; ++b) {
      if (!summed[b]) sumBlocks(img, b);
      const int* row = blockSums.data() + static_cast<std::size_t>(b) * (blocksPerRow + 1);
      sum += row[bx1 + 1] - row[bx0];
    }
    return sum;
  }

  // Scores by disk size: one byte per point of the area (-1 not yet scored, rows made when first
  // needed), points beyond the area in a map; and recentrings as computed so far.
  struct Sized {
    metrics size;
    int reach = 0;  // of the larger of ring and core
    int ringSize = 0, coreSize = 0, need = 0;  // need: light ring pixels below which the score is 0
    std::vector<diskOffsets::Run> ring, core;  // the ring's runs longest first: the hopeless stop soonest
    std::vector<std::unique_ptr<std::int8_t[]>> rows;
    ScoreCache beyond;
    std::unordered_map<Point, Centre, PointHash> recentred;
  };
  std::vector<std::unique_ptr<Sized>> sized;
  Memo memo;

  Sized& sizedFor(const metrics& m) {
    for (const auto& s : sized)
      if (s->size == m) return *s;
    auto s = std::make_unique<Sized>();
    s->size = m;
    s->reach = std::max(m.coreRadius, m.ringOuter);
    const diskOffsets& d = diskOffsetsFor(m);
    s->ringSize = static_cast<int>(d.ring.size());
    s->coreSize = static_cast<int>(d.core.size());
    s->need = (lightSharePct * s->ringSize + 99) / 100;
    s->ring = d.ringRuns;
    std::stable_sort(s->ring.begin(), s->ring.end(),
                     [](const diskOffsets::Run& a, const diskOffsets::Run& b) { return a.x1 - a.x0 > b.x1 - b.x0; });
    s->core = d.coreRuns;
    s->rows.resize(static_cast<std::size_t>(std::max(area.Dy(), 0)));
    sized.push_back(std::move(s));
    return *sized.back();
  }

  // True when every centre in `centres` surely scores 0: the light pixels of all their disks
  // together fall short of one ring's need (pixels beyond the image are never light). False
  // when the disks reach into the image beyond the area, where there are no sums.
  bool hopeless(const Image& img, const Sized& s, Rect centres) {
    const Rect disks = centres.Grow(s.reach).Intersect(img.bounds());
    if (disks.Empty()) return true;
    if (!disks.In(area)) return false;
    return lightBound(img, disks) < s.need;
  }

  // The score from the counts, where the disk's part inside the image (`disk`) lies in the area
  // and the light bound has not told 0 already: the area is cut to the image, so the disk may
  // reach beyond the image where the area ends with it, and pixels there are never light and
  // not in the core, as the plain score reads them. The counts do not depend on the order of
  // the runs, and a ring given up early would end below the light share anyway, so the result
  // is the plain one.
  int scoreFromCounts(const Image& img, const Sized& s, Point c, Rect disk, int floor, bool& exact) {
    exact = true;
    ready(img, disk);
    const Rect whole{c - Point{s.reach, s.reach}, c + Point{s.reach + 1, s.reach + 1}};
    const bool cut = !(disk == whole);
    // Mostly the disk lies in one tile: its rows' counts by pointer, indexed by x.
    const int t = (disk.Min.X - area.Min.X) / tile;
    constexpr int mostRows = 256;
    if (t == (disk.Max.X - 1 - area.Min.X) / tile && disk.Dy() <= mostRows) {
      const std::uint32_t* rows[mostRows];
      for (int y = disk.Min.Y; y < disk.Max.Y; ++y) {
        const int r = y - area.Min.Y;
        rows[y - disk.Min.Y] =
            bands[r / band].tiles[t].get() + static_cast<std::size_t>(r % band) * (tile + 1) - (area.Min.X + t * tile);
      }
      const auto count = [&](int y, int x0, int x1) { return rows[y - disk.Min.Y][x1 + 1] - rows[y - disk.Min.Y][x0]; };
      return cut ? runs<true>(s, c, disk, count, floor, exact) : runs<false>(s, c, disk, count, floor, exact);
    }
    const auto count = [&](int y, int x0, int x1) { return countOf(y, x0, x1); };
    return cut ? runs<true>(s, c, disk, count, floor, exact) : runs<false>(s, c, disk, count, floor, exact);
  }

  // The core first: where none of it is dark (the plate's metal) the score is 0 whatever the
  // ring, and the core is a fraction of the ring's work. The core's share of dark pixels is the
  // score if the ring holds enough light, else the score is 0: where that share is no more
  // than `floor`, so is the score, and it is given without the ring (not exact).
  template <bool Cut, typename Count>
  int runs(const Sized& s, Point c, Rect disk, Count count, int floor, bool& exact) const {
    int dark = 0, inside = 0;
    for (const diskOffsets::Run& run : s.core) {
      int y = c.Y + run.y, x0 = c.X + run.x0, x1 = c.X + run.x1;
      if constexpr (Cut) {
        x0 = std::max(x0, disk.Min.X);
        x1 = std::min(x1, disk.Max.X - 1);
        if (y < disk.Min.Y || y >= disk.Max.Y || x0 > x1) continue;
      }
      dark += static_cast<int>(count(y, x0, x1) >> 16);
      inside += x1 - x0 + 1;
    }
    if (inside == 0 || 2 * inside < s.coreSize || dark == 0) return 0;
    if (const int most = dark * 100 / inside; most <= floor) {
      exact = false;
      return most;
    }
    int light = 0, remaining = s.ringSize;
    for (const diskOffsets::Run& run : s.ring) {
      remaining -= run.x1 - run.x0 + 1;
      int y = c.Y + run.y, x0 = c.X + run.x0, x1 = c.X + run.x1;
      if constexpr (Cut) {
        x0 = std::max(x0, disk.Min.X);
        x1 = std::min(x1, disk.Max.X - 1);
        if (y < disk.Min.Y || y >= disk.Max.Y || x0 > x1) continue;
      }
      light += static_cast<int>(count(y, x0, x1) & 0xFFFF);
      if (light + remaining < s.need) return 0;
    }
    if (light < s.need) return 0;
    return dark * 100 / inside;
  }

  // The score at c, from the memo or computed (and then remembered where it is exact); where
  // it is no more than `floor`, it may be given as any value up to floor (exact false).
  int scoreAt(const Image& img, Sized& s, Point c, int floor, bool& exact) {
    exact = true;
    // Where the disk reaches into the image beyond the area, those pixels are read as the
    // plain view reads them.
    const Rect disk = Rect{c - Point{s.reach, s.reach}, c + Point{s.reach + 1, s.reach + 1}}.Intersect(img.bounds());
    const bool counted = disk.In(area);
    // On the background the bound alone tells 0, sooner than the memo would.
    if (counted && (s.ringSize == 0 || disk.Empty() || lightBound(img, disk) < s.need)) return 0;
    const auto compute = [&] {
      return counted ? scoreFromCounts(img, s, c, disk, floor, exact) : vision::holeScore(img, c, s.size);
    };
    if (!c.In(area)) {
      if (auto it = s.beyond.find(c); it != s.beyond.end()) return it->second;
      const int v = compute();
      if (exact) s.beyond.emplace(c, v);
      return v;
    }
    std::unique_ptr<std::int8_t[]>& row = s.rows[c.Y - area.Min.Y];
    if (!row) {
      row = std::make_unique_for_overwrite<std::int8_t[]>(static_cast<std::size_t>(width));
      std::fill_n(row.get(), width, static_cast<std::int8_t>(-1));
    }
    std::int8_t& known = row[c.X - area.Min.X];
    if (known >= 0) return known;
    const int v = compute();
    if (exact) known = static_cast<std::int8_t>(v);
    return v;
  }

  // The plain search: the first strictly best in rows top down, starting from `around` with -1;
  // score(p, floor) is exact where it is above floor. Nothing beats a full score, so the search
  // ends at the first one; a row of centres that surely all score 0 is passed over (its first
  // point is the best only while nothing scored yet).
  template <typename Score>
  Centre search(const Image& img, const Sized& s, Point around, int w, Score score) {
    Centre best{around, -1};
    if (hopeless(img, s, Rect{around - Point{w, w}, around + Point{w + 1, w + 1}})) return {around - Point{w, w}, 0};
    for (int dy = -w; dy <= w && best.Score < maxScore; ++dy) {
      const int y = around.Y + dy;
      if (hopeless(img, s, Rect{{around.X - w, y}, {around.X + w + 1, y + 1}})) {
        if (best.Score < 0) best = {{around.X - w, y}, 0};
        continue;
      }
      for (int dx = -w; dx <= w; ++dx) {
        const Point p{around.X + dx, y};
        const int v = score(p, best.Score);  // exact where it beats the best
        if (v > best.Score) {
          best = {p, v};
          if (v >= maxScore) break;
        }
      }
    }
    return best;
  }
};

Sicht::Sicht(const Image& img) : img_(&img) {}

Sicht Sicht::fast(const Image& img, Rect area) {
  Sicht s(img);
  s.state_ = std::make_unique<State>();
  s.state_->area = area.Intersect(img.bounds());
  s.state_->width = std::max(s.state_->area.Dx(), 0);
  return s;
}

Sicht::Sicht(Sicht&&) noexcept = default;
Sicht& Sicht::operator=(Sicht&&) noexcept = default;
Sicht::~Sicht() = default;

Sicht::Memo* Sicht::memo() const { return state_ ? &state_->memo : nullptr; }

int Sicht::holeScore(Point centre, const metrics& m) const {
  if (!state_) return vision::holeScore(*img_, centre, m);
  bool exact;
  return state_->scoreAt(*img_, state_->sizedFor(m), centre, -1, exact);
}

Centre Sicht::recenter(Point around, const metrics& m) const {
  if (!state_) return vision::recenter(*img_, around, m);
  State::Sized& sized = state_->sizedFor(m);
  if (auto it = sized.recentred.find(around); it != sized.recentred.end()) return it->second;
  const int w = m.searchWindow;
  const Centre best = state_->search(*img_, sized, around, w, [&](Point p, int floor) {
    bool exact;
    return state_->scoreAt(*img_, sized, p, floor, exact);
  });
  sized.recentred.emplace(around, best);
  return best;
}

Centre Sicht::recenterCached(Point around, const metrics& m, int window, ScoreCache* cache) const {
  if (!state_) return vision::recenterCached(*img_, around, m, window, cache);
  State::Sized& sized = state_->sizedFor(m);
  return state_->search(*img_, sized, around, window, [&](Point p, int floor) {
    if (cache) {
      if (auto it = cache->find(p); it != cache->end()) return it->second;
    }
    bool exact;
    const int s = state_->scoreAt(*img_, sized, p, floor, exact);
    if (cache && exact) cache->emplace(p, s);
    return s;
  });
}

}  // namespace tessaro::vision
