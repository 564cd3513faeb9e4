// The plain and the fast view of a frame.

#include "vision/sicht.hpp"

#include <algorithm>

namespace tessaro::vision {

namespace {

constexpr int maxScore = 100;

}  // namespace

struct Sicht::State {
  Rect area;
  std::unique_ptr<LumaPlane> plane;  // made at the first score

  // Scores and recentrings by disk size (and window), as computed so far.
  struct Sized {
    metrics size;
    ScoreCache scores;
    std::unordered_map<Point, Centre, PointHash> recentred;
  };
  std::vector<Sized> sized;
  Memo memo;

  // Light pixels per block of the plane, summed along each row of blocks (made when first
  // needed): an upper bound on the light pixels of any square in a few additions.
  static constexpr int block = 8;
  int blocksX = 0;
  std::vector<std::vector<int>> lightRows;  // per row of blocks; empty until needed

  const LumaPlane& planeOf(const Image& img) {
    if (!plane) {
      plane = std::make_unique<LumaPlane>(img, area, LumaPlane::Rows::OnDemand);
      const Rect& a = plane->area();
      blocksX = (a.Dx() + block - 1) / block;
      lightRows.resize(static_cast<std::size_t>((std::max(a.Dy(), 0) + block - 1) / block));
    }
    return *plane;
  }

  const std::vector<int>& lightRow(int by) {
    std::vector<int>& sums = lightRows[by];
    if (!sums.empty()) return sums;
    const Rect& a = plane->area();
    const int y0 = a.Min.Y + by * block, y1 = std::min(a.Max.Y, y0 + block) - 1;
    plane->ready(y0, y1);
    std::vector<int> perBlock(static_cast<std::size_t>(blocksX), 0);
    const int whole = a.Dx() / block;
    for (int y = y0; y <= y1; ++y) {
      const std::uint8_t* row = plane->row(y);
      for (int bx = 0; bx < whole; ++bx) {
        const std::uint8_t* px = row + bx * block;
        int n = 0;
        for (int k = 0; k < block; ++k) n += px[k] > lightRing;
        perBlock[bx] += n;
      }
      for (int x = whole * block; x < a.Dx(); ++x) perBlock[whole] += row[x] > lightRing;
    }
    sums.assign(static_cast<std::size_t>(blocksX) + 1, 0);
    for (int bx = 0; bx < blocksX; ++bx) sums[bx + 1] = sums[bx] + perBlock[bx];
    return sums;
  }

  // At least as many light pixels as the square [x0, x1] × [y0, y1] holds, or -1 when the
  // square reaches into the image beyond the plane (pixels off the image are never light).
  int lightBound(const Image& img, int x0, int y0, int x1, int y1) {
    const Rect sq = Rect{{x0, y0}, {x1 + 1, y1 + 1}}.Intersect(img.bounds());
    if (sq.Empty()) return 0;
    const Rect& a = plane->area();
    if (!sq.In(a)) return -1;
    const int bx0 = (sq.Min.X - a.Min.X) / block, bx1 = (sq.Max.X - 1 - a.Min.X) / block;
    const int by0 = (sq.Min.Y - a.Min.Y) / block, by1 = (sq.Max.Y - 1 - a.Min.Y) / block;
    int sum = 0;
    for (int by = by0; by <= by1; ++by) {
      const std::vector<int>& row = lightRow(by);
      sum += row[bx1 + 1] - row[bx0];
    }
    return sum;
  }

  Sized& sizedFor(const metrics& m) {
    for (Sized& s : sized)
      if (s.size == m) return s;
    sized.push_back({m, {}, {}});
    return sized.back();
  }
};

Sicht::Sicht(const Image& img) : img_(&img) {}

Sicht Sicht::fast(const Image& img, Rect area) {
  Sicht s(img);
  s.state_ = std::make_unique<State>();
  s.state_->area = area.Intersect(img.bounds());
  return s;
}

Sicht::Sicht(Sicht&&) noexcept = default;
Sicht& Sicht::operator=(Sicht&&) noexcept = default;
Sicht::~Sicht() = default;

Sicht::Memo* Sicht::memo() const { return state_ ? &state_->memo : nullptr; }

int Sicht::holeScore(Point centre, const metrics& m) const {
  if (!state_) return vision::holeScore(*img_, centre, m);
  ScoreCache& scores = state_->sizedFor(m).scores;
  if (auto it = scores.find(centre); it != scores.end()) return it->second;
  const LumaPlane& plane = state_->planeOf(*img_);
  // A score is 0 unless 22 percent of the ring is light; on the background the bound says at
  // once that it cannot be, where the ring itself would be read nearly to its end.
  const diskOffsets& d = diskOffsetsFor(m);
  const int need = (lightSharePct * static_cast<int>(d.ring.size()) + 99) / 100;
  const int r = m.ringOuter;
  const int bound = state_->lightBound(*img_, centre.X - r, centre.Y - r, centre.X + r, centre.Y + r);
  int s = 0;
  if (bound < 0 || bound >= need) {
    plane.ready(centre.Y - std::max(r, m.coreRadius), centre.Y + std::max(r, m.coreRadius));
    s = vision::holeScore(plane, centre, m);
  }
  scores.emplace(centre, s);
  return s;
}

Centre Sicht::recenter(Point around, const metrics& m) const {
  if (!state_) return vision::recenter(*img_, around, m);
  {
    auto& memo = state_->sizedFor(m).recentred;
    if (auto it = memo.find(around); it != memo.end()) return it->second;
  }
  // The same search as the plain one, the first strictly best in rows top down; nothing beats
  // a full score, so the search ends at the first one.
  const int w = m.searchWindow;
  Centre best{around, -1};
  for (int dy = -w; dy <= w && best.Score < maxScore; ++dy)
    for (int dx = -w; dx <= w; ++dx) {
      const Point p{around.X + dx, around.Y + dy};
      const int s = holeScore(p, m);
      if (s > best.Score) {
        best = {p, s};
        if (s >= maxScore) break;
      }
    }
  state_->sizedFor(m).recentred.emplace(around, best);
  return best;
}

Centre Sicht::recenterCached(Point around, const metrics& m, int window, ScoreCache* cache) const {
  if (!state_) return vision::recenterCached(*img_, around, m, window, cache);
  Centre best{around, -1};
  for (int dy = -window; dy <= window && best.Score < maxScore; ++dy)
    for (int dx = -window; dx <= window; ++dx) {
      const Point p{around.X + dx, around.Y + dy};
      int s;
      if (auto it = cache ? cache->find(p) : ScoreCache::iterator{}; cache && it != cache->end()) {
        s = it->second;
      } else {
        s = holeScore(p, m);
        if (cache) cache->emplace(p, s);
      }
      if (s > best.Score) {
        best = {p, s};
        if (s >= maxScore) break;
      }
    }
  return best;
}

}  // namespace tessaro::vision
