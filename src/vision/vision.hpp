#pragma once
// Lock vision: what one reading of the lock holds, and how two frames or two readings compare.
// Plates count from 1 (the lowest in the image), positions from 1 (the upper-left hole).

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"

namespace tessaro::vision {

struct Vec2 {
  double X = 0;
  double Y = 0;
};

inline constexpr double referencePinSpacing = 69.4;
inline constexpr int referenceLines = 1080;  // the display height the pixel constants are made for

// How the picture's colours differ from the reference look, as the lock tells it: per channel
// the holes' black and the plates' metal (a colour filter, a dark or bright game, a gamma, an HDR
// desktop), which the reading maps to the reference levels (when Set), and how much more or less
// saturated the pins are than the reference brass (a driver's vibrance), which it undoes, and
// whether the metal is grainy enough to smooth the picture.
struct Tone {
  bool Set = false;
  int Black[3] = {0, 0, 0};
  int Metal[3] = {0, 0, 0};
  double Saturation = 1;
  bool Smooth = false;  // the picture is noisy enough to be smoothed first
  bool Changed() const { return Set || Saturation != 1 || Smooth; }
};

// Reading parameters.
struct Config {
  Rect Region;     // where to search; empty: the whole image
  int Plates = 0;  // expected plates; <= 0 unknown
  int Slots = 0;   // expected holes per plate; <= 0 unknown
  Vec2 Step;       // expected slot step; (0, 0): measure it
  // Read the picture reduced by this whole factor (box-filtered), for displays far larger than
  // the reading's reference size; the lock is handed out in the picture's own coordinates.
  int Reduction = 1;
  // Read the picture enlarged by this factor (interpolated), for displays well below the
  // reference size; 1 or less reads it as it stands. Ignored when Reduction is above 1.
  double Enlargement = 1;
  // The levels an earlier reading of the same lock told (its Lock::Levels): the picture is
  // mapped with them instead of telling them anew, which a lock in view does not change.
  // Unset: told from this picture.
  std::optional<Tone> Levels;
};

// The reduction for a picture of a display or game window this many lines high: none up to
// about 1600 lines, 2 for 2160, 3 for 2880.
int ReductionFor(int lines);
// The enlargement for such a picture: the reference lines over its lines below about 1000
// lines (1.5 for 720, 1.2 for 900), else 1.
double EnlargementFor(int lines);

struct Plate {
  int Index = 0;
  int Position = 0;
  Point Pin;
  std::vector<Point> Slots;  // hole centres in row order
  int Bar = 0;
  int Tint = 0;
  int EndScoreLow = 0;
  int EndScoreHigh = 0;
  int Uncertain = 0;  // -1 first end doubtful, +1 last end doubtful, 0 neither
  double Confidence = 0;
  bool Seated = false;
};

struct Auswahl {
  double Toleranz = 0;
  int Guete = 0;
  std::vector<Phrase> Verworfen;
};

// The seen lock: everything one reading found.
struct Lock {
  std::vector<Plate> Plates;
  int Active = 0;  // selected plate, 0 when the image does not tell
  double Scale = 0;
  int Slots = 0;
  Auswahl Choice;
  Vec2 Step;
  int Reduction = 1;  // the reading's reduction; the measures on its frames use the same
  double Enlargement = 1;  // likewise its enlargement
  Tone Levels;             // likewise the levels it mapped

  // Step when given (a NaN component counts as given), else the default step for Scale.
  Vec2 SlotStep() const;
  std::vector<int> Positions() const;
};

struct PlateDelta {
  int Slots = 0;
  double RowShift = 0;
  double Residual = 0;
  bool Corrected = false;
};

// Changed pixels per plate (plate order) between two frames, near the lock's holes.
Result<std::vector<int>> PlateChange(const Image& before, const Image& after, const Lock& lock);
// The one or two plates (ascending numbers) that changed most; empty when none did enough.
std::vector<int> StirredPlates(const std::vector<int>& counts);
// Reads the lock in the image: the one entry point from a frame to a seen lock.
Result<Lock> Read(const Image& img, const Config& cfg);
// The difficulty level (1 to 4) from the marks above the lock; 0 when they cannot be read.
int ReadDifficulty(const Image& img, const Lock& lock);
// A copy of the frame with the reading drawn on it: row lines, holes, the pin's hole, plate numbers.
Image Overlay(const Image& img, const Lock& lock);

// Per-plate moves between two readings, from the hole rows or from the pin positions alone.
Result<std::vector<PlateDelta>> Delta(const Lock& before, const Lock& after);
Result<std::vector<PlateDelta>> DeltaByPosition(const Lock& before, const Lock& after);

}  // namespace tessaro::vision
