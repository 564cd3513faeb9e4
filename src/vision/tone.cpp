#include "vision/tone.hpp"

#include "vision/pins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/format.hpp"

namespace tessaro::vision {

namespace {

// Candidate hole centres every few pixels: a hole of the reference size is 20 pixels across,
// so each shows up several times, and a picture of a full-HD search region costs well under a
// millisecond.
constexpr int gridStep = 3;
constexpr int darkest = 110;   // a hole's core is never brighter than this, whatever the capture
constexpr int contrast = 40;   // the metal round a hole is at least this much lighter
constexpr int faintContrast = 12;  // holes a reading cannot tell, but a person would
constexpr int minHits = 24;    // a few holes' worth; fewer tells nothing about a lock

// The metal round a hole in the game's row geometry: between the neighbouring holes along the
// row (0.879, 0.477) and beside the hole across it, inside the plate for scales 0.6 to 1.3, and
// a wider ring for 1.2 to 1.8.
constexpr Point rings[2][4] = {{{16, 9}, {-16, -9}, {-7, 13}, {7, -13}}, {{24, 13}, {-24, -13}, {-10, 19}, {10, -19}}};

// Brass spots this much more or less saturated than the reference are taken back to it.
constexpr double saturationSlack = 1.2;
constexpr double mostSaturation = 1.8;
constexpr int minSpots = 2;

// A picture within these bounds is read as it stands: its holes dark, its metal light and
// grey enough for every fixed number of the reading.
constexpr int neutralBlackMax = 35;
constexpr int neutralMetalMin = 130, neutralMetalMax = 170;  // brighter metal makes marks of its light edges
constexpr int neutralMetalTint = 5, neutralBlackTint = 8;
constexpr int minChannelRange = 24;  // metal this close to black in a channel cannot be mapped
// Pixels of the metal two apart differ by this much on average (each difference held to
// `grainCap`, so that an edge here and there does not count) in a grainy picture: noise of σ 6
// gives about 4, the light grain a game draws 1 or 2.
constexpr double grainy = 3;
constexpr int grainCap = 15;

int median(std::vector<int>& v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

int lumaOf(const std::uint8_t* p) { return (p[0] + p[1] + p[2]) / 3; }

bool looksNeutral(const Tone& t) {
  const int black = (t.Black[0] + t.Black[1] + t.Black[2]) / 3;
  const int metal = (t.Metal[0] + t.Metal[1] + t.Metal[2]) / 3;
  if (black > neutralBlackMax || metal < neutralMetalMin || metal > neutralMetalMax) return false;
  for (int c = 0; c < 3; ++c)
    if (std::abs(t.Metal[c] - metal) > neutralMetalTint || std::abs(t.Black[c] - black) > neutralBlackTint) return false;
  return true;
}

// A 3 × 3 box mean, the border pixels kept: enough to take the grain off a hole's edge and the
// selection strip without moving either.
Image smoothed(const Image& img) {
  Image out = img;
  const Rect b = img.bounds();
  const int w = b.Dx();
  if (w < 3 || b.Dy() < 3) return out;
  // Three rows summed down, then three columns across.
  std::vector<int> down(static_cast<std::size_t>(4 * w));
  for (int y = b.Min.Y + 1; y < b.Max.Y - 1; ++y) {
    const std::uint8_t* up = img.pixel(b.Min.X, y - 1);
    const std::uint8_t* mid = img.pixel(b.Min.X, y);
    const std::uint8_t* low = img.pixel(b.Min.X, y + 1);
    for (std::size_t i = 0; i < down.size(); ++i) down[i] = up[i] + mid[i] + low[i];
    std::uint8_t* d = out.pixel(b.Min.X, y);
    for (int x = 1; x < w - 1; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t at = static_cast<std::size_t>(4 * x + c);
        d[at] = static_cast<std::uint8_t>((down[at - 4] + down[at] + down[at + 4] + 4) / 9);
      }
  }
  return out;
}

}  // namespace

namespace {

// Hole centres found on the grid with at least `least` contrast to the metal round them: the
// core's colour and the metal's mean per channel, and the metal's grain beside each.
struct Holes {
  std::vector<int> black[3], metal[3], grain;
  int coarse = 0;  // of them on a grid of twice the step
  std::size_t count() const { return black[0].size(); }
};

Holes holesIn(const Image& img, Rect region, int least, int step = gridStep) {
  Holes h;
  const Rect inner = region.Intersect(img.bounds()).Grow(-20);  // the small ring inside
  if (inner.Empty()) return h;
  // Where every point looked at lies in the image, the pixels are read by offset without a
  // check; the luminance tests on sums (floor(s / 3) < d exactly when s < 3d).
  const Rect b = img.bounds();
  constexpr int reachX = 24 + 2, reachY = 19;  // the wider ring, and the grain beside it
  const Rect unchecked{{b.Min.X + reachX, b.Min.Y + reachY}, {b.Max.X - reachX, b.Max.Y - reachY}};
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(img.stride());
  std::ptrdiff_t offsets[2][4];
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 4; ++k) offsets[r][k] = rings[r][k].Y * stride + 4 * rings[r][k].X;
  const auto sum3 = [](const std::uint8_t* p) { return p[0] + p[1] + p[2]; };
  for (int y = inner.Min.Y; y < inner.Max.Y; y += step) {
    const std::uint8_t* row = img.pixel(inner.Min.X, y);
    const bool fastRow = y >= unchecked.Min.Y && y < unchecked.Max.Y;
    for (int x = inner.Min.X; x < inner.Max.X; x += step) {
      const std::uint8_t* core = row + 4 * static_cast<std::ptrdiff_t>(x - inner.Min.X);
      if (sum3(core) > 3 * darkest + 2) continue;  // luminance above darkest
      const int dark = lumaOf(core);
      const bool fast = fastRow && x >= unchecked.Min.X && x < unchecked.Max.X;
      int sum[3] = {0, 0, 0};
      bool hole = false;
      Point beside;
      for (int r = 0; r < 2 && !hole; ++r) {
        hole = true;
        beside = rings[r][0];
        sum[0] = sum[1] = sum[2] = 0;
        for (int k = 0; k < 4; ++k) {
          const std::uint8_t* p = fast ? core + offsets[r][k] : img.pixel(x + rings[r][k].X, y + rings[r][k].Y);
          if (!p || sum3(p) < 3 * (dark + least)) {
            hole = false;
            break;
          }
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      if (!hole) continue;
      h.coarse += (x - inner.Min.X) % (2 * step) == 0 && (y - inner.Min.Y) % (2 * step) == 0;
      // The grain of the metal beside the hole: two pixels apart, so that an enlarged picture's
      // interpolation does not hide it.
      if (const std::uint8_t* q = img.pixel(x + beside.X + 2, y + beside.Y))
        h.grain.push_back(std::min(grainCap, std::abs(lumaOf(img.pixel(x + beside.X, y + beside.Y)) - lumaOf(q))));
      for (int c = 0; c < 3; ++c) {
        h.black[c].push_back(core[c]);
        h.metal[c].push_back(sum[c] / 4);
      }
    }
  }
  return h;
}

}  // namespace

Tone estimateTone(const Image& img, Rect region, bool* holes, int* coarseHoles) {
  Holes h = holesIn(img, region, contrast);
  if (holes) *holes = h.count() >= static_cast<std::size_t>(minHits);
  if (coarseHoles) *coarseHoles = h.coarse;
  if (h.count() < static_cast<std::size_t>(minHits)) return {};
  Tone t;
  for (int c = 0; c < 3; ++c) {
    t.Black[c] = median(h.black[c]);
    t.Metal[c] = median(h.metal[c]);
    if (t.Metal[c] - t.Black[c] < minChannelRange) return {};
  }
  t.Set = !looksNeutral(t);
  // The grain as the reading will see it: mapping the levels strengthens it as much as the metal.
  const int range = (t.Metal[0] + t.Metal[1] + t.Metal[2] - t.Black[0] - t.Black[1] - t.Black[2]) / 3;
  const double gain = t.Set ? static_cast<double>(referenceMetal - referenceBlack) / std::max(range, 1) : 1.0;
  double grain = 0;
  for (const int g : h.grain) grain += g;
  t.Smooth = !h.grain.empty() && grain / static_cast<double>(h.grain.size()) * gain >= grainy;
  if (!t.Changed()) return {};
  return t;
}

std::optional<Phrase> toneTrouble(const Image& img, Rect region, std::optional<int> coarseHoles) {
  // Only words for a reading that failed: a coarser grid is enough to tell, and cheaper.
  constexpr int coarse = 2 * gridStep, coarseHits = minHits / 4;
  if (!coarseHoles) coarseHoles = static_cast<int>(holesIn(img, region, contrast, coarse).count());
  if (*coarseHoles >= coarseHits) return std::nullopt;
  Holes faint = holesIn(img, region, faintContrast, coarse);
  if (faint.count() < static_cast<std::size_t>(coarseHits)) return std::nullopt;
  int metal = 0, black = 0;
  for (int c = 0; c < 3; ++c) {
    metal += median(faint.metal[c]);
    black += median(faint.black[c]);
  }
  return phrase("m_vision_zu_flau|das Bild ist zu dunkel oder zu flau, um die Löcher zu erkennen "
                "(Metall %d, Löcher %d von 255)",
                metal / 3, black / 3);
}

double pinSaturation(const Image& img, const std::vector<pin>& spots) {
  std::vector<int> chroma;
  chroma.reserve(spots.size());
  for (const pin& s : spots) {
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (const std::uint8_t* p = img.pixel(s.center.X + dx, s.center.Y + dy)) {
          r += p[0];
          g += p[1];
          b += p[2];
          ++n;
        }
    // Brass is yellow: a pin that has sprung out glows red and tells nothing of the brass.
    if (n > 0 && r - g < g - b) chroma.push_back((r - b) / n);
  }
  if (chroma.size() < static_cast<std::size_t>(minSpots)) return 1;
  const double k = static_cast<double>(median(chroma)) / referencePinChroma;
  if (k <= saturationSlack && k * saturationSlack >= 1) return 1;
  return std::clamp(k, 1 / mostSaturation, mostSaturation);
}

ToneTables toneTables(const Tone& tone) {
  ToneTables out{};
  constexpr double referenceRatio = static_cast<double>(referenceMetal) / referenceBlack;
  // Holes far darker against the metal than in the reference: a gamma above 1 crushed them, and
  // the power that takes both levels back undoes it. Otherwise the straight line through both
  // (a gain, a brightness, raised blacks); at the reference ratio the two are the same map. One
  // power for all channels, so that a light grey stays grey.
  const double black = std::max(tone.Black[0] + tone.Black[1] + tone.Black[2], 3) / 3.0;
  const double ratio = (tone.Metal[0] + tone.Metal[1] + tone.Metal[2]) / 3.0 / black;
  const double power = ratio > referenceRatio ? std::log(referenceRatio) / std::log(ratio) : 1;
  for (int c = 0; c < 3; ++c) {
    const double metal = tone.Metal[c];
    const double gain = static_cast<double>(referenceMetal - referenceBlack) / (metal - tone.Black[c]);
    for (int v = 0; v < 256; ++v) {
      double mapped = v;
      if (tone.Set)
        mapped = power < 1 ? referenceMetal * std::pow(v / metal, power) : referenceBlack + (v - tone.Black[c]) * gain;
      out[c][v] = static_cast<std::uint8_t>(std::clamp(std::lround(mapped), 0L, 255L));
    }
  }
  return out;
}

Image toned(const Image& img, const Tone& tone, Rect area) {
  area = area.Intersect(img.bounds());
  Image out(area);
  if (area.Empty()) return out;
  const ToneTables t = toneTables(tone);
  // Saturation undone in 256ths, with the grey of the usual weights (77, 150, 29 of 256).
  const int undo = static_cast<int>(std::lround(256 / tone.Saturation));
  for (int y = area.Min.Y; y < area.Max.Y; ++y) {
    const std::uint8_t* s = img.pixel(area.Min.X, y);
    std::uint8_t* d = out.pixel(area.Min.X, y);
    for (int x = 0; x < area.Dx(); ++x, s += 4, d += 4) {
      int v[3] = {t[0][s[0]], t[1][s[1]], t[2][s[2]]};
      // A channel the capture cut off at its top was brighter than it shows: where a light pixel
      // loses it, the map would tint it or dim it below white (a mark would turn blue, red or
      // grey). Cut off in all three, it stays white; in some, as light as the pixel's lightest.
      if (s[0] == 255 && s[1] == 255 && s[2] == 255) {
        v[0] = v[1] = v[2] = 255;
      } else if (s[0] == 255 || s[1] == 255 || s[2] == 255) {
        const int top = std::max({v[0], v[1], v[2]});
        for (int c = 0; c < 3; ++c)
          if (s[c] == 255) v[c] = top;
      }
      if (tone.Saturation != 1) {
        const int grey = 77 * v[0] + 150 * v[1] + 29 * v[2];  // 256 times the grey
        for (int& c : v) c = std::clamp((grey * 256 + (256 * c - grey) * undo + 32768) >> 16, 0, 255);
      }
      d[0] = static_cast<std::uint8_t>(v[0]);
      d[1] = static_cast<std::uint8_t>(v[1]);
      d[2] = static_cast<std::uint8_t>(v[2]);
      d[3] = s[3];
    }
  }
  return tone.Smooth ? smoothed(out) : out;
}

}  // namespace tessaro::vision
