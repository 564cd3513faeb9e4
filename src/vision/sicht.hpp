#pragma once
// The frame as one reading sees it. A reading asks the same hole scores and recentrings many
// times (rows are walked again with a refined step, every tolerance rebuilds the same chains,
// both passes of Read find the same spots), so a fast view answers from a luminance plane and
// remembers what it answered. The plain view reads the image every time; both give the same
// results, which the tests check on drawn frames.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vision/measures.hpp"
#include "vision/pins.hpp"

namespace tessaro::vision {

class Sicht {
 public:
  // Plain reads; converts from an image so that every step can be called with the image itself.
  Sicht(const Image& img);  // NOLINT(google-explicit-constructor)
  // The fast view: luminance and scores over `area` (cut to the image), made when first needed.
  static Sicht fast(const Image& img, Rect area);

  Sicht(Sicht&&) noexcept;
  Sicht& operator=(Sicht&&) noexcept;
  ~Sicht();

  const Image& image() const { return *img_; }
  bool isFast() const { return state_ != nullptr; }

  int holeScore(Point centre, const metrics& m) const;
  Centre recenter(Point around, const metrics& m) const;
  Centre recenterCached(Point around, const metrics& m, int window, ScoreCache* cache) const;

  // Memos of whole steps, kept only by the fast view (the plain one computes every time).
  struct Memo {
    std::map<std::array<int, 4>, std::vector<pin>> spots;        // by search region
    std::map<std::vector<std::int64_t>, Result<Lock>> locks;     // by chain and configuration
  };
  Memo* memo() const;

 private:
  struct State;
  const Image* img_;
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::vision
