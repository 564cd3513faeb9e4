#pragma once
// A lock state packed into one unsigned integer: plate i's position minus Min in bits
// [i*w, i*w + w). A move's change of every plate is then one addition, and "which plates
// stand on an end" is a handful of word operations over all plates at once.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::solver {

using u128 = unsigned __int128;

// Set bits, without relying on a popcount instruction (the default x86-64 target has none,
// and a library call per successor costs more than this).
inline int popcount64(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// hw: the caller runs where the popcount instruction exists (a function compiled for it);
// the builtin then becomes that one instruction.
template <bool hw = false, typename K>
inline int popcount(K x) {
  if constexpr (hw) {
    if constexpr (sizeof(K) == 8) {
      return __builtin_popcountll(x);
    } else {
      return __builtin_popcountll(static_cast<std::uint64_t>(x)) + __builtin_popcountll(static_cast<std::uint64_t>(x >> 64));
    }
  } else if constexpr (sizeof(K) == 8) {
    return popcount64(x);
  } else {
    return popcount64(static_cast<std::uint64_t>(x)) + popcount64(static_cast<std::uint64_t>(x >> 64));
  }
}

// Whether this processor has the popcount instruction.
inline bool hasPopcount() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

// Bits a field needs for offsets 0..range.
inline int fieldWidth(std::uint64_t range) { return static_cast<int>(std::bit_width(range)); }

template <typename K>
class PackedLayout {
 public:
  // n plates, w bits a field, positions min..min + range (range < 2^w). n * w must leave room
  // in K for whatever the caller puts above the fields.
  PackedLayout(int n, int w, int min, std::uint64_t range) : n_(n), w_(w), min_(min) {
    for (int i = 0; i < n; ++i) {
      const int off = i * w;
      range_ |= K(range) << off;
      tops_ |= K(1) << (off + w - 1);
      lows_ |= K((std::uint64_t{1} << (w - 1)) - 1) << off;
    }
    fieldMask_ = K((w == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << w) - 1));
    mask_ = (K(1) << (n * w)) - 1;
  }

  int bits() const { return n_ * w_; }
  K mask() const { return mask_; }

  // The top bit of every field that holds 0. Exact: the addition never carries out of a field.
  K zeros(K y) const { return ~(((y & lows_) + lows_) | y | lows_) & tops_; }
  K atMin(K s) const { return zeros(s); }
  K atMax(K s) const { return zeros(s ^ range_); }
  // Plates standing on Min or Max.
  template <bool hw = false>
  int onEnds(K s) const {
    return popcount<hw>(atMin(s) | atMax(s));
  }

  K encode(const std::vector<int>& positions) const {
    K s = 0;
    for (int i = 0; i < n_; ++i) s |= K(static_cast<std::uint64_t>(std::int64_t{positions[i]} - min_)) << (i * w_);
    return s;
  }
  std::vector<int> decode(K s) const {
    std::vector<int> out(n_);
    for (int i = 0; i < n_; ++i)
      out[i] = static_cast<int>(min_ + static_cast<std::int64_t>((s >> (i * w_)) & fieldMask_));
    return out;
  }
  // Every plate's offset from Min.
  void offsets(K s, std::int64_t* out) const {
    for (int i = 0; i < n_; ++i) out[i] = static_cast<std::int64_t>((s >> (i * w_)) & fieldMask_);
  }
  // The field top bits of the plates a row moves at all.
  K touched(const std::vector<int>& row) const {
    K m = 0;
    for (int i = 0; i < n_; ++i)
      if (row[i] != 0) m |= K(1) << (i * w_ + w_ - 1);
    return m;
  }
  K uniform(int position) const {
    return encode(std::vector<int>(n_, position));
  }

  // The change a move by +1 adds (entries -1, 0, +1; modular, so a -1 borrows correctly).
  K delta(const std::vector<int>& row) const {
    K d = 0;
    for (int i = 0; i < n_; ++i) {
      if (row[i] > 0) d += K(1) << (i * w_);
      if (row[i] < 0) d -= K(1) << (i * w_);
    }
    return d;
  }
  // Field top bits of the plates that a move in direction dir raises (sign +1) or lowers (-1).
  K moved(const std::vector<int>& row, int dir, int sign) const {
    K m = 0;
    for (int i = 0; i < n_; ++i) {
      if (row[i] * dir == sign && row[i] != 0) m |= K(1) << (i * w_ + w_ - 1);
    }
    return m;
  }

 private:
  int n_;
  int w_;
  int min_;
  K range_ = 0;
  K tops_ = 0;
  K lows_ = 0;
  K fieldMask_ = 0;
  K mask_ = 0;
};

// States too wide to pack stay lists; this hashes them (FNV-1a over the positions).
struct ListHash {
  std::size_t operator()(const std::vector<int>& v) const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int x : v) h = (h ^ static_cast<std::uint32_t>(x)) * 0x100000001b3ull;
    return static_cast<std::size_t>(h);
  }
};

}  // namespace tessaro::solver
