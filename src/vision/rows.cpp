// Plate rows and the hole grid.

#include "vision/rows.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "vision/pins.hpp"

namespace tessaro::vision {

namespace {

// Relative to the step, so it scales with the picture: at a step of 20 pixels a hole may lie up to
// 15 off the line.
constexpr double sidewaysLimit = 0.75;  // step lengths off the row's line
constexpr double gridTolerance = 0.12;
constexpr double refineTolerance = 0.25;
// The order matters: fitGrid stops after the first factor if that gives no full row, returns at
// the first perfect fit and keeps the earlier of equals, so 1.0 must lead and the smaller
// stretches come before the larger.
constexpr double stretchFactors[] = {1.0, 0.98, 1.02, 0.96, 1.04, 0.94, 1.06, 0.92, 1.08};

// Distance of p from the line through `through` along `step` (of length len > 0).
double offLine(Point p, Point through, Vec2 step, double len) {
  const double dx = p.X - through.X, dy = p.Y - through.Y;
  // The cross product is the area spanned by the offset and the step; divided by the step's length
  // it leaves the perpendicular distance, whichever side p is on.
  return std::abs(dx * step.Y - dy * step.X) / len;
}

// A seated pin stands only in the middle hole, a pin that is not seated never there.
bool middleRule(int place, int slots, bool seated) { return (place == middleSlot(slots)) == seated; }

}  // namespace

double length(Vec2 v) { return std::hypot(v.X, v.Y); }

int roundInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1e9, 1e9)));
}

Point roundVec(Vec2 v) { return {roundInt(v.X), roundInt(v.Y)}; }

int truncInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// Each jump starts from the hole just found, not from a multiple of the step, so a slightly wrong
// step does not add up along the row. The walk ends at the first miss.
Row walkRow(const Sicht& img, Point from, Vec2 step, int sign, const metrics& m, int limit) {
  Row row;
  const double len = length(step);
  // Written as a negation so that a NaN length is refused too.
  if (!(len > 0) || !std::isfinite(len)) return row;
  const Point jump = roundVec(step * sign);
  Point current = from;
  while (static_cast<int>(row.size()) < limit) {
    const Centre c = img.recenter(current + jump, m);
    if (c.Score < holeThreshold) break;
    // Measured from the line through the starting point rather than from the last hole, so a walk
    // that drifts into a neighbouring row by small sidesteps is stopped as well.
    if (offLine(c.At, from, step, len) > sidewaysLimit * len) break;
    row.push_back(c.At);
    current = c.At;
  }
  // Backward holes were collected from the pin outward; turned round, the last one is the pin's
  // neighbour and pinRow can append the pin directly.
  if (sign < 0) std::reverse(row.begin(), row.end());
  return row;
}

Row pinRow(const Sicht& img, Point pinAt, Vec2 step, const metrics& m) {
  Row row = walkRow(img, pinAt, step, -1, m, maxRowLength);
  // The pin goes in exactly as given, not recentred, because trimRow finds it again by equality.
  row.push_back(pinAt);
  const Row after = walkRow(img, pinAt, step, +1, m, maxRowLength);
  row.insert(row.end(), after.begin(), after.end());
  return row;
}

int majorityLength(const std::vector<Row>& rows) {
  std::map<std::size_t, int> counts;
  for (const Row& r : rows)
    if (r.size() > 4) ++counts[r.size()];
  int best = 0, bestCount = 0;
  for (const auto& [len, count] : counts)  // ascending lengths: the smaller wins a tie
    if (count > bestCount) {
      best = static_cast<int>(len);
      bestCount = count;
    }
  return best;
}

Vec2 measureStep(const Sicht& img, const std::vector<pin>& pins, double spacing, const metrics& m) {
  const Vec2 fallback = slotDirection * (slotStepFactor * spacing);
  const double base = std::atan2(slotDirection.Y, slotDirection.X);
  Vec2 best = fallback;
  int bestScore = 0;
  for (int offset = -55; offset <= 55; offset += 2) {
    const double angle = base + offset * std::numbers::pi / 180;
    const Vec2 dir{std::cos(angle), std::sin(angle)};
    for (double factor = 0.55; factor <= 0.92; factor += 0.045) {
      const Vec2 candidate = dir * (factor * spacing);
      int score = 0;
      for (const pin& p : pins)
        for (const int direction : {-1, +1})
          for (int k = 1; k <= 4; ++k) {
            // Multiplied before rounding, so the error stays within half a pixel per axis: a step
            // of 10.4 puts the fourth point at 42, not at 4 × 10 = 40.
            const int s = img.holeScore(p.center + roundVec(candidate * (k * direction)), m);
            // Only an unbroken run from the pin counts, so a candidate gains nothing from holes it
            // meets by chance further out.
            if (s < holeThreshold) break;
            score += s;
          }
      if (score > bestScore) {
        bestScore = score;
        best = candidate;
      }
    }
  }
  return bestScore > 0 ? best : fallback;
}

// Averages the end-to-end step of the rows that have the majority length; other rows may lack
// holes or have extra ones, which makes their ends unreliable. At least two such rows must agree
// on a mean close to the given step.
RefinedStep refineStep(const std::vector<Row>& rows, Vec2 step) {
  const int n = majorityLength(rows);
  if (n <= 4) return {step, false};
  Vec2 sum;
  int count = 0;
  for (const Row& r : rows) {
    if (static_cast<int>(r.size()) != n) continue;
    sum = sum + toVec(r.back() - r.front()) * (1.0 / (n - 1));
    ++count;
  }
  if (count < 2) return {step, false};
  const Vec2 mean = sum * (1.0 / count);
  // With a step of length 20 the mean may differ by a vector of at most 5.
  if (length(mean - step) <= refineTolerance * length(step)) return {mean, true};
  return {step, false};
}

// Cuts a row that is too long to the window of `slots` holes that holds the pin, obeys middleRule
// and lies closest to the step's line. A row already short enough also comes back with ok false.
TrimmedRow trimRow(const Row& row, Point pinAt, int slots, Vec2 step, bool seated) {
  const double len = length(step);
  if (!(len > 0) || !std::isfinite(len) || slots < 1 || static_cast<int>(row.size()) <= slots) return {row, false};
  const auto found = std::find(row.begin(), row.end(), pinAt);
  if (found == row.end()) return {row, false};
  const int at = static_cast<int>(found - row.begin());
  const int n = static_cast<int>(row.size());
  int bestStart = -1;
  double bestCost = 0;
  // The window must contain the pin and stay inside the row. With 9 holes, 7 slots and the pin at
  // index 4, starts 0 to 2 are possible; a seated pin needs place 4, so only start 1 remains.
  for (int start = std::max(0, at - slots + 1); start <= std::min(at, n - slots); ++start) {
    if (!middleRule(at - start + 1, slots, seated)) continue;
    double cost = 0;
    for (int k = start; k < start + slots; ++k) cost += offLine(row[k], pinAt, step, len);
    if (bestStart < 0 || cost < bestCost) {
      bestStart = start;
      bestCost = cost;
    }
  }
  if (bestStart < 0) return {row, false};
  return {Row(row.begin() + bestStart, row.begin() + bestStart + slots), true};
}

bool isGrid(const Row& row, Vec2 step, const metrics& m) {
  const double len = length(step);
  if (row.size() <= 2 || !(len > 0) || !std::isfinite(len)) return false;
  // The row's own mean step, from its ends. Both ends therefore fit the even spacing below by
  // construction, and the check tests the holes between them.
  const Vec2 own = toVec(row.back() - row.front()) * (1.0 / static_cast<double>(row.size() - 1));
  if (length(own - step) > gridTolerance * len) return false;
  const Vec2 first = toVec(row.front());
  for (std::size_t k = 0; k < row.size(); ++k)
    if (length(toVec(row[k]) - (first + own * static_cast<double>(k))) > m.gridWindow) return false;
  return true;
}

// Predicts every hole from the pin alone, for each allowed place of the pin and each stretch,
// instead of walking from hole to hole as walkRow does.
std::optional<GridFit> fitGrid(const Sicht& img, Point pinAt, Vec2 step, int slots, const metrics& m, bool seated) {
  if (slots < 2) return std::nullopt;
  ScoreCache cache;  // this fit's own: the candidate grids share most of their points
  const auto near = [&](Vec2 stretched, int k) {
    return img.recenterCached(pinAt + roundVec(stretched * k), m, m.gridWindow, &cache);
  };
  std::optional<GridFit> best;
  int bestHits = 0, bestScore = 0;
  bool firstFactor = true;
  for (const double factor : stretchFactors) {
    const Vec2 stretched = step * factor;
    for (int at = 0; at < slots; ++at) {
      if (!middleRule(at + 1, slots, seated)) continue;
      Row row(static_cast<std::size_t>(slots));
      int hits = 0, score = 0;
      for (int k = 0; k < slots; ++k) {
        if (k == at) {
          row[k] = pinAt;
          continue;
        }
        const Centre c = near(stretched, k - at);
        row[k] = c.At;
        score += c.Score;
        if (c.Score >= holeThreshold) ++hits;
      }
      // A single missing hole rules the placing out; the ends are looked at only for full rows.
      if (hits != slots - 1) continue;
      // One step beyond each end there should be no hole. An empty end counts as a hit and adds
      // its shortfall below the threshold, which tells apart placings shifted along a longer row.
      // For 7 slots the most is 6 holes and 2 ends, 8 hits.
      for (const int k : {-1, slots}) {
        const Centre c = near(stretched, k - at);
        if (c.Score < holeThreshold) {
          ++hits;
          score += holeThreshold - c.Score;
        }
      }
      if (!best || hits > bestHits || (hits == bestHits && score > bestScore)) {
        best = GridFit{std::move(row), at};
        bestHits = hits;
        bestScore = score;
      }
      if (bestHits == slots + 1) return best;  // every hole and both empty ends
    }
    if (firstFactor && (!best || bestHits < slots - 2)) break;  // the plain step found no full row
    firstFactor = false;
  }
  return best;
}

std::optional<Point> findPinInRow(const Image& img, const Row& row) {
  // The red excess of the 7 × 7 window; values below 0 can never be the best nor beat the
  // runner-up's start of 0, so the clamped measure gives the same answer.
  int bestIdx = -1, bestVal = 0;
  std::vector<int> values;
  values.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int v = pinSharpness(img, row[i]);
    values.push_back(v);
    if (v > bestVal) {
      bestVal = v;
      bestIdx = static_cast<int>(i);
    }
  }
  if (bestIdx < 0) return std::nullopt;
  int second = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (static_cast<int>(i) != bestIdx) second = std::max(second, values[i]);
  // The best must also stand clear of the rest: 7 against 5 is accepted, 7 against 6 is not, and a
  // tie gives nothing.
  if (bestVal >= pinTintFloor && bestVal - second >= pinTintMargin) return row[bestIdx];
  return std::nullopt;
}

// Looks for the one hole that scores far below all others. Scores 70, 68, 30, 72, 66 give the
// third, since 66 - 30 = 36 reaches the margin; two equally low holes give nothing.
std::optional<Point> filledHole(const Sicht& img, const Row& row, const metrics& m) {
  if (row.size() < 5) return std::nullopt;
  std::vector<int> scores;
  scores.reserve(row.size());
  for (const Point& p : row) scores.push_back(img.holeScore(p, m));
  const std::size_t cand = static_cast<std::size_t>(std::min_element(scores.begin(), scores.end()) - scores.begin());
  int runnerUp = 1000;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (i != cand) runnerUp = std::min(runnerUp, scores[i]);
  if (runnerUp - scores[cand] >= filledHoleMargin) return row[cand];
  return std::nullopt;
}

EndScores rowEndScores(const Sicht& img, const Row& row, Vec2 step, const metrics& m) {
  if (row.empty()) return {};
  const Point jump = roundVec(step);
  EndScores e;
  e.tief = img.recenter(row.front() - jump, m).Score;
  e.hoch = img.recenter(row.back() + jump, m).Score;
  const auto doubtful = [](int s) { return s >= endSicherLeer && s <= endSicherLoch; };
  // Only one end is reported: when both are doubtful, the front (-1) takes precedence over the
  // back (+1).
  e.unsicher = doubtful(e.tief) ? -1 : doubtful(e.hoch) ? +1 : 0;
  return e;
}

}  // namespace tessaro::vision
