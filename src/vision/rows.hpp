#pragma once
// The hole rows of the plates: walking a row from its pin, the slot step, cutting and fitting
// rows to a common length, the pin of a row found beside the chain, and what lies beyond a
// row's ends.

#include <optional>
#include <utility>
#include <vector>

#include "vision/measures.hpp"
#include "vision/sicht.hpp"

namespace tessaro::vision {

inline constexpr Vec2 slotDirection{0.879, 0.477};
inline constexpr double slotStepFactor = 0.686;
// End scores from endSicherLeer to endSicherLoch leave a row's end doubtful.
inline constexpr int endSicherLeer = 45;
inline constexpr int endSicherLoch = 64;
inline constexpr int maxRowLength = 14;  // most holes collected on each side of a pin
inline constexpr int minSlots = 5;
inline constexpr int pinTintFloor = 4;
inline constexpr int pinTintMargin = 2;
inline constexpr int filledHoleMargin = 27;

using Row = std::vector<Point>;

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.X + b.X, a.Y + b.Y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.X - b.X, a.Y - b.Y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.X * k, a.Y * k}; }
inline Vec2 toVec(Point p) { return {static_cast<double>(p.X), static_cast<double>(p.Y)}; }
double length(Vec2 v);
// Half away from zero. Values that are not finite count as 0, and huge ones are held, so that a
// wild step cannot overflow a coordinate.
int roundInt(double v);
Point roundVec(Vec2 v);
// Toward zero, with the same guards.
int truncInt(double v);

// The middle hole of a row of n holes, 1-based.
inline int middleSlot(int n) { return (n + 1) / 2; }

// Up to limit holes beyond `from` in the direction sign × step, in row order.
Row walkRow(const Sicht& img, Point from, Vec2 step, int sign, const metrics& m, int limit);
// The holes on both sides of a pin with the pin's centre between them.
Row pinRow(const Sicht& img, Point pin, Vec2 step, const metrics& m);
// The commonest row length above 4 (the smaller on a tie); 0 when no row is that long.
int majorityLength(const std::vector<Row>& rows);
Vec2 measureStep(const Sicht& img, const std::vector<pin>& pins, double spacing, const metrics& m);
// The given step or row comes back unchanged where ok is false.
struct RefinedStep {
  Vec2 step;
  bool ok = false;
};
RefinedStep refineStep(const std::vector<Row>& rows, Vec2 step);
struct TrimmedRow {
  Row row;
  bool ok = false;
};
TrimmedRow trimRow(const Row& row, Point pinAt, int slots, Vec2 step, bool seated);
bool isGrid(const Row& row, Vec2 step, const metrics& m);

struct GridFit {
  Row row;
  int at = 0;  // the pin's 0-based place
};
std::optional<GridFit> fitGrid(const Sicht& img, Point pinAt, Vec2 step, int slots, const metrics& m, bool seated);

std::optional<Point> findPinInRow(const Image& img, const Row& row);
std::optional<Point> filledHole(const Sicht& img, const Row& row, const metrics& m);

struct EndScores {
  int tief = 0;
  int hoch = 0;
  int unsicher = 0;
  bool operator==(const EndScores&) const = default;
};
EndScores rowEndScores(const Sicht& img, const Row& row, Vec2 step, const metrics& m);

}  // namespace tessaro::vision
