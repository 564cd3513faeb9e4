// What a player's screen capture does to the game's picture: global colour changes and noise,
// so that the reading can be tried on frames that differ from the neutral one as real ones do.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/format.hpp"
#include "sim/random.hpp"
#include "sim/sim.hpp"

namespace tessaro::sim {

namespace {

// An SDR picture on an HDR desktop: its signal is decoded with the display gamma, its black
// lifted and its white lowered in linear light, and encoded again.
constexpr double displayGamma = 2.2;
constexpr double hdrBlack = 0.03, hdrWhite = 0.65;  // of the desktop's white

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN goes to 0

std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(clamp01(v) * 255 + 0.5); }

double hdrMapped(double v) {
  return std::pow(hdrBlack + std::pow(clamp01(v), displayGamma) * (hdrWhite - hdrBlack), 1 / displayGamma);
}

// The HDR mapping for values that are no longer whole levels (after saturation), sampled so
// finely that linear interpolation stays far below a level: two pow calls per channel would
// make a full-HD frame several times slower.
class HdrTable {
 public:
  static constexpr int steps = 4096;
  HdrTable() {
    for (int i = 0; i <= steps; ++i) v_[i] = hdrMapped(static_cast<double>(i) / steps);
  }
  double operator()(double v) const {
    const double x = clamp01(v) * steps;
    const int i = std::min(static_cast<int>(x), steps - 1);
    return v_[i] + (x - i) * (v_[i + 1] - v_[i]);
  }

 private:
  std::array<double, steps + 1> v_{};
};

const HdrTable& hdrTable() {
  static const HdrTable table;
  return table;
}

// Standard normal quantiles at the middles of equal slices of probability, scaled to unit
// variance (the cut tails beyond 3.5 σ would lose a little): 12 bits of a hash then give one
// Gaussian draw, three from one hash, without a logarithm per channel.
class GaussTable {
 public:
  static constexpr int bits = 12;
  static constexpr int size = 1 << bits;
  GaussTable() {
    double sum2 = 0;
    for (int i = 0; i < size / 2; ++i) {
      const double z = quantile((i + 0.5) / size);
      v_[i] = z;
      v_[size - 1 - i] = -z;  // symmetric, so the mean is exactly 0
      sum2 += 2 * z * z;
    }
    const double k = 1 / std::sqrt(sum2 / size);
    for (double& z : v_) z *= k;
  }
  double operator[](std::size_t i) const { return v_[i]; }

 private:
  // Φ⁻¹(p) by bisection on Φ(z) = erfc(−z/√2)/2; done once, so plain beats clever.
  static double quantile(double p) {
    double lo = -10, hi = 10;
    for (int k = 0; k < 64; ++k) {
      const double mid = (lo + hi) / 2;
      if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return (lo + hi) / 2;
  }

  std::array<double, size> v_{};
};

const GaussTable& gaussTable() {
  static const GaussTable table;
  return table;
}

bool colourIdentity(const Capture& c) {
  return c.gainR == 1 && c.gainG == 1 && c.gainB == 1 && c.brightness == 1 && c.gamma == 1 && c.saturation == 1 &&
         !c.hdr;
}

void changeColours(Image& img, const Capture& c) {
  // Gains, brightness and gamma act on each channel alone, so they are a table of its 256 levels.
  const double gains[3] = {c.gainR, c.gainG, c.gainB};
  std::array<std::array<double, 256>, 3> level{};
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 256; ++i) level[ch][i] = std::pow(std::max(0.0, i / 255.0 * gains[ch] * c.brightness), c.gamma);

  std::uint8_t* p = img.data();
  std::uint8_t* const end = p + img.stride() * static_cast<std::size_t>(img.height());
  if (c.saturation == 1) {
    // Without saturation the HDR mapping is per channel too: the whole change is one table.
    std::array<std::array<std::uint8_t, 256>, 3> out{};
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 256; ++i) out[ch][i] = toByte(c.hdr ? hdrMapped(level[ch][i]) : level[ch][i]);
    for (; p != end; p += 4) {
      p[0] = out[0][p[0]];
      p[1] = out[1][p[1]];
      p[2] = out[2][p[2]];
    }
    return;
  }
  const double s = c.saturation;
  const HdrTable& hdr = hdrTable();
  for (; p != end; p += 4) {
    const double v[3] = {level[0][p[0]], level[1][p[1]], level[2][p[2]]};
    const double grey = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
    for (int ch = 0; ch < 3; ++ch) {
      const double x = grey + s * (v[ch] - grey);
      p[ch] = toByte(c.hdr ? hdr(x) : x);
    }
  }
}

void addNoise(Image& img, const Capture& c) {
  const GaussTable& gauss = gaussTable();
  std::array<double, GaussTable::size> offset{};
  for (std::size_t i = 0; i < offset.size(); ++i) offset[i] = c.noise * gauss[i] + 0.5;  // + 0.5: rounds below
  constexpr std::uint64_t stream = 0xCA97E5ull;  // apart from the look's own noise of the same seed
  constexpr std::uint64_t mask = GaussTable::size - 1;
  const Rect& b = img.bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    std::uint8_t* px = img.pixel(b.Min.X, y);
    // A generator whose n-th draw belongs to column n, so the noise is the pixel's wherever the
    // frame's bounds begin.
    Random row(mix(c.seed, stream, static_cast<std::uint64_t>(y)) +
               static_cast<std::uint64_t>(b.Min.X) * 0x9E3779B97F4A7C15ull);
    for (int x = b.Min.X; x < b.Max.X; ++x, px += 4) {
      std::uint64_t h = row.next();
      for (int ch = 0; ch < 3; ++ch, h >>= GaussTable::bits) {
        const double v = std::floor(px[ch] + offset[h & mask]);
        px[ch] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One number of an item; `shown` is the item's whole value, for the message.
Result<double> number(std::string_view key, std::string_view text, std::string_view shown, double least, double most) {
  const std::string t(text);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (t.empty() || *end != '\0' || !std::isfinite(v)) return fail(errorf("%s=%s ist keine Zahl", key, shown));
  if (v < least || v > most) return fail(errorf("%s=%s liegt ausserhalb von %v bis %v", key, shown, least, most));
  return v;
}

struct Preset {
  std::string_view name;
  void (*apply)(Capture&);
};

constexpr Preset presets[] = {
    {"neutral", [](Capture& c) { c = Capture{}; }},
    {"warm",
     [](Capture& c) {
       c.gainR = 1.12;
       c.gainG = 1;
       c.gainB = 0.85;
     }},
    {"cool",
     [](Capture& c) {
       c.gainR = 0.88;
       c.gainG = 1;
       c.gainB = 1.12;
     }},
    {"vivid", [](Capture& c) { c.saturation = 1.4; }},
    {"dull", [](Capture& c) { c.saturation = 0.6; }},
    {"dark", [](Capture& c) { c.brightness = 0.6; }},
    {"bright", [](Capture& c) { c.brightness = 1.25; }},
    {"gamma-low", [](Capture& c) { c.gamma = 0.7; }},
    {"gamma-high", [](Capture& c) { c.gamma = 1.5; }},
    {"hdr", [](Capture& c) { c.hdr = true; }},
    {"noisy", [](Capture& c) { c.noise = 6; }},
};

Status applyItem(Capture& c, std::string_view key, std::string_view value) {
  if (key == "gain") {
    std::string_view parts[3];
    std::string_view rest = value;
    for (int i = 0; i < 3; ++i) {
      const auto colon = rest.find(':');
      if ((colon == std::string_view::npos) != (i == 2))
        return fail(errorf("gain=%s: erwartet werden drei Zahlen R:G:B", value));
      parts[i] = rest.substr(0, colon);
      if (i < 2) rest.remove_prefix(colon + 1);
    }
    c.gainR = TRY(number(key, parts[0], value, 0.5, 2));
    c.gainG = TRY(number(key, parts[1], value, 0.5, 2));
    c.gainB = TRY(number(key, parts[2], value, 0.5, 2));
  } else if (key == "brightness") {
    c.brightness = TRY(number(key, value, value, 0.2, 3));
  } else if (key == "gamma") {
    c.gamma = TRY(number(key, value, value, 0.3, 3));
  } else if (key == "saturation") {
    c.saturation = TRY(number(key, value, value, 0, 3));
  } else if (key == "noise") {
    c.noise = TRY(number(key, value, value, 0, 64));
  } else if (key == "hdr") {
    if (value != "0" && value != "1") return fail(errorf("hdr=%s: erwartet wird 0 oder 1", value));
    c.hdr = value == "1";
  } else if (key == "seed") {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
      return fail(errorf("seed=%s ist keine ganze Zahl ab 0", value));
    c.seed = n;
  } else {
    return fail(errorf("unbekannte Aufnahmeänderung %q", key));
  }
  return {};
}

}  // namespace

bool Capture::identity() const { return colourIdentity(*this) && !(noise > 0); }

Image captured(const Image& frame, const Capture& c) {
  if (c.identity() || frame.empty()) return frame;
  Image out = frame;
  if (!colourIdentity(c)) changeColours(out, c);
  if (c.noise > 0) addNoise(out, c);
  return out;
}

Result<Capture> ParseCapture(std::string_view text) {
  Capture c;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = trimmed(rest.substr(0, comma));
    if (item.empty()) return fail(errorf("leere Aufnahmeänderung in %q", text));
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      TRY(applyItem(c, trimmed(item.substr(0, eq)), trimmed(item.substr(eq + 1))));
    } else {
      const auto preset =
          std::find_if(std::begin(presets), std::end(presets), [&](const Preset& p) { return p.name == item; });
      if (preset == std::end(presets)) return fail(errorf("unbekannte Aufnahmeänderung %q", item));
      preset->apply(c);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return c;
}

}  // namespace tessaro::sim
