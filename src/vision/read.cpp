// Reading pipeline and tolerance choice.

#include <algorithm>

#include "core/format.hpp"
#include "vision/enlarge.hpp"
#include "vision/pipeline.hpp"
#include "vision/reduce.hpp"
#include "vision/tone.hpp"

namespace tessaro::vision {

namespace {

// Rows run out of the search region by up to 14 holes; a plane that far round it costs more
// than it saves, and points beyond it are read from the image as usual.
constexpr int viewMargin = 300;

Rect searchArea(const Image& img, const Config& cfg) {
  return cfg.Region.Empty() ? img.bounds() : cfg.Region.Intersect(img.bounds());
}

// Every tolerance's failure, each keyed on its own, in a row: "a; b; c".
Error joined(const std::vector<Error>& failures) {
  Error all = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) all = errorf("m_vision_fehler_folge|%v; %v", all, failures[i]);
  return all;
}

// What a reading says where no chain forms among the spots.
Error noChain(std::size_t spots) {
  return errorf("m_vision_keine_kette|keine Stiftkette gefunden (%d messingfarbene Flecken)", spots);
}

std::vector<double> tolerancesFor(std::size_t spots) {
  std::vector<double> tolerances{0.22, 0.34};
  if (spots <= static_cast<std::size_t>(widePinLimit)) tolerances.push_back(0.5);
  return tolerances;
}

Error toleranceFailure(double tolerance, const Error& why) {
  return errorf("m_vision_toleranz_fehler|Toleranz %.2f: %v", tolerance, why);
}

std::vector<pin> spotsIn(const Sicht& img, Rect region) {
  Sicht::Memo* memo = img.memo();
  if (!memo) return findPins(img.image(), region);
  const std::array<int, 4> key{region.Min.X, region.Min.Y, region.Max.X, region.Max.Y};
  if (auto it = memo->spots.find(key); it != memo->spots.end()) return it->second;
  return memo->spots.emplace(key, findPinsFast(img.image(), region)).first->second;
}

}  // namespace

Rect viewArea(const Image& img, const Config& cfg) {
  return searchArea(img, cfg).Grow(viewMargin).Intersect(img.bounds());
}

int holeQuality(const Sicht& img, const Lock& lock) {
  if (lock.Plates.empty()) return 0;
  const metrics m = metricsFor(lock.Scale);
  int sum = 0;
  for (const Plate& p : lock.Plates) {
    // Every open hole, not the one the pin fills.
    for (const Point& hole : p.Slots)
      if (!(hole == p.Pin)) sum += img.holeScore(hole, m);
    sum += pinWeight * pinSharpness(img.image(), p.Pin);
  }
  return sum;
}

Phrase kandidatText(double toleranz, const Lock& lock, const Sicht& img) {
  return phrase("m_vision_kandidat|Toleranz %.2f: %v, Güte %d", toleranz, lock.Positions(), holeQuality(img, lock));
}

bool better(const Lock& neu, const Lock& alt, const Config& cfg, const Sicht& img) {
  const int n = static_cast<int>(neu.Plates.size()), a = static_cast<int>(alt.Plates.size());
  if (n != a) return cfg.Plates >= 1 ? n == cfg.Plates : n > a;
  if (cfg.Plates <= 0 || n != cfg.Plates) return false;
  return holeQuality(img, neu) > holeQuality(img, alt);
}

Result<Lock> readWith(const Sicht& img, Rect region, const std::vector<pin>& candidates, const Config& cfg,
                      double tolerance) {
  const std::vector<Chain> chains = chainCandidates(candidates, maxPlates, tolerance);
  if (chains.empty()) return fail(noChain(candidates.size()));
  std::optional<Lock> best;
  std::optional<Error> firstError;
  int tried = 0;
  for (const Chain& chain : chains) {
    if (tried >= maxChainsChecked) break;
    if (best && best->Plates.size() >= chain.size()) break;
    const double spacing = chainSpacing(chain);
    if (spacing < minSpacing || spacing > maxSpacing || spacing / pinDiameter(chain) > maxSpacingPerDiameter) continue;
    const Chain extended = extendChain(chain, cfg.Plates, region);
    Result<Lock> lock = buildLock(img, extended, cfg);
    ++tried;
    if (lock) {
      if (!best || lock->Plates.size() > best->Plates.size() ||
          (lock->Plates.size() == best->Plates.size() && lock->Slots > best->Slots))
        best = std::move(*lock);
    } else if (!firstError) {
      firstError = lock.error();
    }
  }
  if (best) return std::move(*best);
  if (!firstError)
    firstError = errorf("m_vision_flecken_ketten|%d messingfarbene Flecken, %d Ketten", candidates.size(), chains.size());
  return fail(errorf("m_vision_keine_kette_ergab_schloss|keine Kette ergab ein Schloss: %w", *firstError));
}

Result<Lock> readIntern(const Sicht& img, const Config& cfg) {
  const Rect region = searchArea(img.image(), cfg);
  if (region.Empty()) return fail(errorf("m_vision_suchbereich_ausserhalb|Suchbereich liegt ausserhalb des Bildes"));
  const std::vector<pin> candidates = spotsIn(img, region);
  const std::vector<double> tolerances = tolerancesFor(candidates.size());

  std::vector<Error> failures;
  std::vector<Phrase> rejected;
  std::optional<Lock> kept;
  double chosen = 0;
  for (const double tol : tolerances) {
    Result<Lock> lock = readWith(img, region, candidates, cfg, tol);
    if (!lock) {
      if (!kept) failures.push_back(toleranceFailure(tol, lock.error()));
      continue;
    }
    if (!kept) {
      kept = std::move(*lock);
      chosen = tol;
    } else if (better(*lock, *kept, cfg, img)) {
      rejected.push_back(kandidatText(chosen, *kept, img));
      kept = std::move(*lock);
      chosen = tol;
    } else {
      rejected.push_back(kandidatText(tol, *lock, img));
    }
  }
  if (!kept) return fail(joined(failures));
  kept->Choice.Toleranz = chosen;
  kept->Choice.Guete = holeQuality(img, *kept);
  kept->Choice.Verworfen = std::move(rejected);
  return std::move(*kept);
}

Result<Lock> readVia(const Sicht& img, const Config& cfg) {
  if (cfg.Plates >= 1) {
    Config free = cfg;
    free.Plates = 0;
    Result<Lock> first = readIntern(img, free);
    if (first && static_cast<int>(first->Plates.size()) == cfg.Plates) return first;
  }
  return readIntern(img, cfg);
}

bool anyChain(const std::vector<pin>& spots, double tolerance) {
  const int n = static_cast<int>(spots.size());
  if (n < 3) return false;
  // growChain decides at its first step whether a chain reaches three pins.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && growChain(spots, i, j, 3, tolerance).size() >= 3) return true;
  return false;
}

std::optional<Error> noChainPossible(const Sicht& img, const Config& cfg) {
  const Rect region = searchArea(img.image(), cfg);
  if (region.Empty()) return std::nullopt;  // the reading says so itself
  const std::vector<pin> spots = spotsIn(img, region);
  const std::vector<double> tolerances = tolerancesFor(spots.size());
  // A candidate that joins a chain at a tolerance joins it at every wider one: no chain at the
  // widest, none at all.
  if (anyChain(spots, tolerances.back())) return std::nullopt;
  // What every tolerance of both passes of the reading would say.
  std::vector<Error> failures;
  for (const double tol : tolerances) failures.push_back(toleranceFailure(tol, noChain(spots.size())));
  return joined(failures);
}

namespace {

// The reading on a picture at the reading's own size, in the reference look: its levels mapped
// where the lock's holes and metal show them changed, and its saturation undone where the brass
// spots show it changed (or as cfg Levels gives them). The spots found to tell that are the
// reading's own (the view keeps them). `then` gets the view of the picture read and its levels;
// `coarseHoles` what estimateTone counted for toneTrouble, where it was asked.
template <typename Then>
auto levelled(const Image& img, const Config& cfg, Then then, std::optional<int>* coarseHoles = nullptr) {
  const Rect area = viewArea(img, cfg);
  if (cfg.Levels) {
    const Tone& tone = *cfg.Levels;
    if (!tone.Set && tone.Saturation == 1) return then(Sicht::fast(img, area), tone);
    const Image level = toned(img, tone, area);
    return then(Sicht::fast(level, area), tone);
  }
  bool holes = false;
  int coarse = 0;
  Tone tone = estimateTone(img, searchArea(img, cfg), &holes, &coarse);
  if (coarseHoles) *coarseHoles = coarse;
  Image level;
  if (tone.Set) level = toned(img, tone, area);
  const Image& seen = tone.Set ? level : img;
  Sicht view = Sicht::fast(seen, area);
  std::vector<pin> spots = spotsIn(view, searchArea(seen, cfg));
  // A vivid picture can take the blue out of most of the brass: where a lock's holes show but
  // hardly any brass, the spots that tell how much are looked for without the least blue.
  if (holes && spots.size() < 3) {
    BrassTest anyBlue = standardBrass;
    anyBlue.minBlue = 0;
    spots = findPinsSparse(seen, searchArea(seen, cfg), anyBlue);
  }
  if (const double k = pinSaturation(seen, spots); k != 1) {
    tone.Saturation = k;
    level = toned(img, tone, area);
    view = Sicht::fast(level, area);
  }
  return then(std::move(view), tone);
}

// The whole reading on a picture at its own size; `early`: ending at once where no chain can form.
Result<Lock> readLevelled(const Image& img, const Config& cfg, bool early) {
  std::optional<int> coarseHoles;
  Result<Lock> lock = levelled(
      img, cfg,
      [&](Sicht view, const Tone& tone) -> Result<Lock> {
        if (early)
          if (auto none = noChainPossible(view, cfg)) return fail(*none);
        Result<Lock> read = readVia(view, cfg);
        if (read) read->Levels = tone;
        return read;
      },
      &coarseHoles);
  if (!lock)
    if (auto why = toneTrouble(img, searchArea(img, cfg), coarseHoles))
      return fail(errorf("m_vision_bild_grund|%s: %w", *why, lock.error()));
  return lock;
}

// The picture at the reading's own size and the parameters for it: reduced for a large display
// (the whole picture: rows may run out of the region, and the reading looks there as well),
// enlarged for a small one, else the picture itself.
struct OwnSize {
  bool made = false;
  Image picture;  // where made
  Config cfg;
  int reduction = 1;
  double enlargement = 1;
  const Image& of(const Image& img) const { return made ? picture : img; }
};

OwnSize ownSize(const Image& img, const Config& cfg) {
  OwnSize o;
  o.cfg = cfg;
  if (const int r = std::max(cfg.Reduction, 1); r > 1) {
    o = {true, reduced(img, r, img.bounds()), reducedConfig(cfg, r), r, 1};
  } else if (const double e = cfg.Enlargement; e > 1) {
    o = {true, enlarged(img, e, viewArea(img, cfg)), enlargedConfig(cfg, e), 1, e};
  }
  return o;
}

Result<Lock> readAt(const Image& img, const Config& cfg, bool early) {
  const OwnSize own = ownSize(img, cfg);
  Result<Lock> lock = readLevelled(own.of(img), own.cfg, early);
  if (!lock) return lock;
  if (own.reduction > 1) return lockFromReduced(*lock, own.reduction);
  if (own.enlargement > 1) return lockFromEnlarged(*lock, own.enlargement);
  return lock;
}

}  // namespace

std::optional<Error> earlyEnd(const Image& img, const Config& cfg) {
  const OwnSize own = ownSize(img, cfg);
  return levelled(own.of(img), own.cfg,
                  [&](Sicht view, const Tone&) { return noChainPossible(view, own.cfg); });
}

Result<Lock> readFully(const Image& img, const Config& cfg) { return readAt(img, cfg, false); }

Result<Lock> Read(const Image& img, const Config& cfg) { return readAt(img, cfg, true); }

}  // namespace tessaro::vision
