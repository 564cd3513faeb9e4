// Lock assembly.

#include "vision/assembly.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/format.hpp"

namespace tessaro::vision {

namespace {

// A step of (0, 0) stands for none configured; one component other than zero is enough to count as
// given.
bool stepGiven(Vec2 s) { return s.X != 0 || s.Y != 0; }  // NaN compares unequal: given

std::vector<int> lengthsOf(const std::vector<Row>& rows) {
  std::vector<int> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(static_cast<int>(r.size()));
  return out;
}

// The place counts from 1, so 0 is free to mean that p is not in the row. Only an exact match of
// the coordinates counts.
int placeOf(const Row& row, Point p) {
  const auto it = std::find(row.begin(), row.end(), p);
  return it == row.end() ? 0 : static_cast<int>(it - row.begin()) + 1;
}

// The row at index i belongs to the pin at index i; buildWithStep relies on this pairing
// throughout.
std::vector<Row> rowsOf(const Sicht& img, const Chain& ordered, Vec2 step, const metrics& m) {
  std::vector<Row> rows;
  rows.reserve(ordered.size());
  for (const pin& p : ordered) rows.push_back(pinRow(img, p.center, step, m));
  return rows;
}

// Inserting a plate at the front shifts all numbers. Active holds such a number, not a vector
// index, so it is worked out again after the numbering, which also lets the new plate's tint
// count.
void renumber(Lock& lock) {
  for (std::size_t i = 0; i < lock.Plates.size(); ++i) lock.Plates[i].Index = static_cast<int>(i) + 1;
  lock.Active = activePlate(lock.Plates);
}

// One more plate beyond an end of the run, when a row with a pin lies there. Gives whether a
// plate was added, or the error that ends the reading.
Result<bool> plateBeyond(const Sicht& img, Lock& lock, Point beyond, bool below, const Config& cfg, Vec2 step,
                         const metrics& m) {
  const Image& image = img.image();
  // A point outside the picture means there is no further plate to read, which is not an error.
  if (!beyond.In(image.bounds())) return false;
  // The walks to both sides are joined around beyond, which is therefore itself a hole of the row.
  Row row = walkRow(img, beyond, step, -1, m, maxRowLength);
  row.push_back(beyond);
  const Row after = walkRow(img, beyond, step, +1, m, maxRowLength);
  row.insert(row.end(), after.begin(), after.end());
  const int slots = lock.Slots;
  const int n = static_cast<int>(row.size());
  // While the configuration expects more plates than were found, the search is more lenient:
  // longer rows pass, and filledHole may supply the pin.
  const bool missing = cfg.Plates >= 1 && static_cast<int>(lock.Plates.size()) < cfg.Plates;
  // With 7 slots, rows of 5 to 9 holes pass, and up to 14 while a plate is missing, but none
  // shorter than minSlots. Other lengths are not taken for a plate.
  if (n < minSlots || n < slots - 2 || n > (missing ? std::max(slots + 2, 2 * slots) : slots + 2)) return false;
  std::optional<Point> found = findPinInRow(image, row);
  if (!found && missing) found = filledHole(img, row, m);
  // A row of plausible length without a pin ends the whole reading, because skipping it would give
  // a lock with a plate too few.
  if (!found)
    return fail(errorf(
        "m_vision_platte_fehlt|neben den %d gefundenen Platten liegt bei (%d,%d) eine Lochreihe mit %d Löchern, "
        "aber kein Stift darin; es fehlt eine Platte",
        lock.Plates.size(), beyond.X, beyond.Y, n));
  const Point pinAt = *found;
  const bool seated = pinIsSeated(image, pinAt, m);
  // A cut changes row but not n, so the steps after this one must use row.size().
  if (n > slots) {
    auto [cut, ok] = trimRow(row, pinAt, slots, step, seated);
    if (!ok)
      return fail(errorf("m_vision_lochreihe_unzuordenbar|die Lochreihe bei (%d,%d) hat %d Löcher und lässt sich "
                         "nicht zuordnen",
                         beyond.X, beyond.Y, n));
    row = std::move(cut);
  }
  // A pin that is not among the row's holes gives no plate. In a short row the place is shifted:
  // with 7 slots, 5 holes found and the pin on the second of them, the position is 2 + 2 = 4.
  int position = placeOf(row, pinAt);
  if (position == 0) return false;
  // Holes missing from a short row are taken to lie before its first hole.
  if (static_cast<int>(row.size()) < slots) position += slots - static_cast<int>(row.size());
  if (position < 1 || position > slots) return false;
  Plate p;
  p.Position = position;
  p.Pin = pinAt;
  // Has to be measured before row is moved into the plate.
  const Side side = upperSide(image, row, step);
  p.Slots = std::move(row);
  p.Bar = side.Brightness;
  p.Tint = side.Tint;
  p.Seated = seated;
  // Plates are kept from the lowest to the highest, so one below the run goes to the front.
  if (below)
    lock.Plates.insert(lock.Plates.begin(), std::move(p));
  else
    lock.Plates.push_back(std::move(p));
  renumber(lock);
  return true;
}

}  // namespace

// Gives the number of the plate whose tint stands out, or 0 when none does. For tints 30, 12 and
// 11, the 30 must reach tintFloor and the gap of 18 to the runner-up must reach tintMargin. Plates
// must already be numbered, since the result is an Index.
int activePlate(const std::vector<Plate>& plates) {
  if (plates.size() < 2) return 0;
  int hi = -1000, hiAt = -1;
  for (std::size_t i = 0; i < plates.size(); ++i)
    if (plates[i].Tint > hi) {
      hi = plates[i].Tint;
      hiAt = static_cast<int>(i);
    }
  // The winner is left out by its place, not its value, so a second plate with the same tint
  // counts as runner-up and makes the gap 0.
  int second = -1000;
  for (std::size_t i = 0; i < plates.size(); ++i)
    if (static_cast<int>(i) != hiAt) second = std::max(second, plates[i].Tint);
  if (hiAt < 0 || hi < tintFloor || hi - second < tintMargin) return 0;
  return plates[hiAt].Index;
}

// Gives the half-open range [from, to) of the longest unbroken run of rows with exactly that many
// holes. Lengths 7, 7, 5, 7, 7, 7 with 7 slots give {3, 6}. Of equally long runs the first wins;
// without a match both ends are 0.
RowRun longestRun(const std::vector<Row>& rows, int slots) {
  int bestFrom = 0, bestTo = 0;
  const int n = static_cast<int>(rows.size());
  for (int i = 0; i < n;) {
    if (static_cast<int>(rows[i].size()) != slots) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && static_cast<int>(rows[j].size()) == slots) ++j;
    if (j - i > bestTo - bestFrom) {
      bestFrom = i;
      bestTo = j;
    }
    i = j;
  }
  return {bestFrom, bestTo};
}

// Reads one row of holes per pin, settles on a common number of slots, repairs rows that deviate,
// and builds plates from the longest run of matching rows. Then it looks for one more plate beyond
// each end.
Result<Lock> buildWithStep(const Sicht& img, const Chain& chain, const Config& cfg, Vec2 step) {
  const Image& image = img.image();
  const double scale = chainSpacing(chain) / referencePinSpacing;
  const metrics m = metricsFor(scale);
  const Chain ordered(chain.rbegin(), chain.rend());  // the lowest pin first

  std::vector<Row> rows = rowsOf(img, ordered, step, m);
  // A refined step makes the first rows outdated, so they are read again; all later checks use the
  // same step as the rows.
  if (const auto [refined, ok] = refineStep(rows, step); ok) {
    step = refined;
    rows = rowsOf(img, ordered, step, m);
  }
  const int slots = majorityLength(rows);
  if (slots < minSlots)
    return fail(errorf("m_vision_keine_lochreihe|keine brauchbare Lochreihe gefunden (Längen %v)", lengthsOf(rows)));

  std::vector<bool> seated(ordered.size());
  for (std::size_t j = 0; j < ordered.size(); ++j) seated[j] = pinIsSeated(image, ordered[j].center, m);
  // A row that cannot be trimmed keeps its excess length and so interrupts the run below.
  for (std::size_t j = 0; j < rows.size(); ++j)
    if (static_cast<int>(rows[j].size()) > slots)
      if (auto [cut, ok] = trimRow(rows[j], ordered[j].center, slots, step, seated[j]); ok) rows[j] = std::move(cut);
  // Runs after trimming, so that trimmed rows are checked for even spacing too. Without a fit the
  // row stays as it is.
  for (std::size_t j = 0; j < rows.size(); ++j)
    if (static_cast<int>(rows[j].size()) == slots && !isGrid(rows[j], step, m))
      if (auto fit = fitGrid(img, ordered[j].center, step, slots, m, seated[j])) rows[j] = std::move(fit->row);
  const auto [from, to] = longestRun(rows, slots);
  if (to - from < minPlates)
    return fail(errorf("m_vision_kette_zu_kurz|nur %d Platten mit je %d Bohrungen in der Kette (Längen %v)", to - from,
                       slots, lengthsOf(rows)));
  // A configured count below 1 means unspecified; otherwise it must agree with the measured one.
  if (cfg.Slots >= 1 && cfg.Slots != slots)
    return fail(errorf("m_vision_bohrungen_konfiguration|%d Bohrungen je Platte gemessen, in der Konfiguration "
                       "stehen %d",
                       slots, cfg.Slots));

  Lock lock;
  lock.Scale = scale;
  lock.Slots = slots;
  lock.Step = step;
  const int middle = middleSlot(slots);
  for (int j = from; j < to; ++j) {
    const Point pinAt = ordered[j].center;
    const int placed = placeOf(rows[j], pinAt);
    const int position = placed == 0 ? 1 : placed;
    // A seated pin must be on the middle slot. If the middle is 4 and the count gives 3, the two
    // contradict each other, and the reading fails rather than return a doubtful position.
    if (seated[j] && position != middle)
      return fail(errorf("m_vision_stift_herausgesprungen|Platte %d: der Stift ist herausgesprungen, steht also in "
                         "der Mitte auf %d, gezählt wurde aber %d",
                         lock.Plates.size() + 1, middle, position));
    Plate p;
    p.Index = static_cast<int>(lock.Plates.size()) + 1;
    p.Position = position;
    p.Pin = pinAt;
    p.Slots = rows[j];
    const Side side = upperSide(image, p.Slots, step);
    p.Bar = side.Brightness;
    p.Tint = side.Tint;
    const EndScores ends = rowEndScores(img, p.Slots, step, m);
    p.EndScoreLow = ends.tief;
    p.EndScoreHigh = ends.hoch;
    p.Uncertain = ends.unsicher;
    p.Seated = seated[j];
    lock.Plates.push_back(std::move(p));
  }
  // Needed for the case that no plate is added at the ends; plateBeyond renews it when it adds
  // one.
  lock.Active = activePlate(lock.Plates);

  Point chainStep;
  // The mean way from one pin to the next, over the whole chain. Four pins from (100,500) up to
  // (130,200) give (30,-300) / 3 = (10,-100).
  if (ordered.size() >= 2)
    chainStep = roundVec(toVec(ordered.back().center - ordered.front().center) *
                         (1.0 / static_cast<double>(ordered.size() - 1)));
  // The lower end comes first, and a plate added there counts when the upper end is judged: once
  // the configured number is reached, the lenient search is off.
  TRY(plateBeyond(img, lock, ordered[from].center - chainStep, true, cfg, step, m));
  TRY(plateBeyond(img, lock, ordered[to - 1].center + chainStep, false, cfg, step, m));

  // Checked last, because the ends may have supplied the plates that were still missing.
  if (cfg.Plates >= 1 && static_cast<int>(lock.Plates.size()) != cfg.Plates)
    return fail(errorf("m_vision_plattenzahl_erwartet|%d Platten mit je %d Bohrungen gelesen, erwartet werden %d",
                       lock.Plates.size(), slots, cfg.Plates));
  return lock;
}

Result<Lock> buildLock(const Sicht& img, const Chain& chain, const Config& cfg) {
  const double spacing = chainSpacing(chain);
  // Written as a negation so that NaN is rejected as well.
  if (!(spacing > 0)) return fail(errorf("m_vision_plattenabstand|Plattenabstand nicht messbar"));

  // The same chain comes again at the next tolerance and in the second pass of Read.
  Sicht::Memo* memo = img.memo();
  // The key must hold everything besides the picture that the result depends on: five numbers per
  // pin and four from the configuration, so 34 for six pins. A further Config field that affects
  // the reading has to be added. The step goes in by its bits, which compares it exactly.
  std::vector<std::int64_t> key;
  if (memo) {
    key.reserve(chain.size() * 5 + 4);
    for (const pin& p : chain) key.insert(key.end(), {p.center.X, p.center.Y, p.area, p.width, p.height});
    key.insert(key.end(), {cfg.Plates, cfg.Slots, std::bit_cast<std::int64_t>(cfg.Step.X),
                           std::bit_cast<std::int64_t>(cfg.Step.Y)});
    if (auto it = memo->locks.find(key); it != memo->locks.end()) return it->second;
  }
  // Errors are remembered too, so a chain that failed is not worked through again.
  auto remember = [&](Result<Lock> r) {
    if (memo) memo->locks.emplace(key, r);
    return r;
  };
  // A configured step is the only one tried; neither the fallback nor a measurement replaces it.
  if (stepGiven(cfg.Step)) return remember(buildWithStep(img, chain, cfg, cfg.Step));

  const Vec2 fallback = slotDirection * (slotStepFactor * spacing);
  Result<Lock> first = buildWithStep(img, chain, cfg, fallback);
  // A plate for every pin is good enough, and the step need not be measured.
  if (first && first->Plates.size() >= chain.size()) return remember(std::move(first));
  const Vec2 measured = measureStep(img, chain, spacing, metricsFor(spacing / referencePinSpacing));
  Result<Lock> second = buildWithStep(img, chain, cfg, measured);
  // The measured step wins only with strictly more plates, or when the first attempt failed and it
  // did not. With 5 plates each the first stays; if both fail, the first error is returned.
  if (!second || (first && first->Plates.size() >= second->Plates.size())) return remember(std::move(first));
  return remember(std::move(second));
}

}  // namespace tessaro::vision
