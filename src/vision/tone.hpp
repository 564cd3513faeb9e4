#pragma once
// The picture's levels, told by the lock itself, and their mapping to the reference look: a
// capture may carry a colour filter, a dark or bright game, a gamma, an HDR desktop. The holes
// are nearly black and the plates neutral metal in the game, so per channel the holes' level
// and the metal's level round them tell the change; mapped back to the reference levels, the
// reading's fixed numbers hold again.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vision/vision.hpp"

namespace tessaro::vision {

inline constexpr int referenceBlack = 20;  // a hole's core in the reference look
inline constexpr int referenceMetal = 148;

inline constexpr int referencePinChroma = 108;  // red minus blue of the reference brass

struct pin;

// The levels of the lock's holes and metal in `region`; unset where the picture already looks
// like the reference (so that it is read exactly as it stands) or where too few holes show.
// `holes`, when given, tells whether enough holes showed to tell anything; `coarseHoles` how
// many of them lie on toneTrouble's coarser grid (what it would count there).
Tone estimateTone(const Image& img, Rect region, bool* holes = nullptr, int* coarseHoles = nullptr);
// How many times more saturated than the reference brass the brass spots are (their median);
// 1 where they are near it or too few to tell.
double pinSaturation(const Image& img, const std::vector<pin>& spots);
// Why a picture that shows a lock's holes too faintly for the reading cannot be read; nothing
// where it shows none, or clearly. `coarseHoles`: the count estimateTone told, where known.
std::optional<Phrase> toneTrouble(const Image& img, Rect region, std::optional<int> coarseHoles = std::nullopt);

using ToneTables = std::array<std::array<std::uint8_t, 256>, 3>;
ToneTables toneTables(const Tone& tone);
// `area` of the picture (cut to it) in the reference look: levels mapped, saturation undone.
Image toned(const Image& img, const Tone& tone, Rect area);

}  // namespace tessaro::vision
