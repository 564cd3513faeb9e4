#pragma once
// The reading pipeline: brass spots once, chains at up to three tolerances, the lock assembly
// for the best chains, and the choice among the readings that succeeded.

#include <optional>
#include <string>
#include <vector>

#include "vision/assembly.hpp"

namespace tessaro::vision {

inline constexpr int widePinLimit = 40;  // the third, widest tolerance only up to this many spots
inline constexpr int pinWeight = 3;
inline constexpr int maxPlates = 12;
inline constexpr int maxChainsChecked = 3;
inline constexpr double minSpacing = 25;
inline constexpr double maxSpacing = 400;
inline constexpr double maxSpacingPerDiameter = 8;

// Read on a given view of the frame: the plain one reads every pixel afresh, the fast one
// (what Read uses) answers from a luminance plane and its memos. Both give the same lock.
Result<Lock> readVia(const Sicht& img, const Config& cfg);
// The search area the fast view covers for a reading with cfg: the region and a margin for
// the rows that run out of it.
Rect viewArea(const Image& img, const Config& cfg);

// Where no lock can be read for want of a chain (fewer than three brass spots, or no three of
// them evenly spaced at the widest tolerance), the failure the reading would give at every
// tolerance; nothing where a chain forms, which only the rows can tell more of. Read asks this
// before it grows any chain.
std::optional<Error> noChainPossible(const Sicht& img, const Config& cfg);
bool anyChain(const std::vector<pin>& spots, double tolerance);
// For the tests: whether Read ends early on img (the failure it gives then), and Read without
// that ending, for the failures it gives.
std::optional<Error> earlyEnd(const Image& img, const Config& cfg);
Result<Lock> readFully(const Image& img, const Config& cfg);

Result<Lock> readIntern(const Sicht& img, const Config& cfg);
Result<Lock> readWith(const Sicht& img, Rect region, const std::vector<pin>& candidates, const Config& cfg,
                      double tolerance);
bool better(const Lock& neu, const Lock& alt, const Config& cfg, const Sicht& img);
int holeQuality(const Sicht& img, const Lock& lock);
Phrase kandidatText(double toleranz, const Lock& lock, const Sicht& img);

}  // namespace tessaro::vision
