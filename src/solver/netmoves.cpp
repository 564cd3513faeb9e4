/*
 * Turns the rows of a move matrix into tables once, so that a search can query them cheaply for
 * each state. The constructor eliminates twice: over the integers for reaches(), then over exact
 * fractions for a basis, its inverse and the kernel vectors. solve() uses the inverse to get one
 * solution, scaled to integers, and need() takes that solution together with the same difference
 * and bounds the moves left. The queries are const and change none of the tables.
 */
#include "solver/netmoves.hpp"

#include <algorithm>
#include <cstdlib>

namespace tessaro::solver {
namespace {

using i128 = __int128;

i128 absolute(i128 v) { return v < 0 ? -v : v; }

// The result is never negative, and gcd(0, b) is |b|, so a zero fraction such as 0/5 reduces to
// 0/1 and adds nothing to a common denominator.
i128 gcd128(i128 a, i128 b) {
  a = absolute(a);
  b = absolute(b);
  while (b != 0) {
    const i128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Exact fractions for the one-off elimination; rows of -1, 0 and +1 keep them small.
struct Fraction {
  i128 num = 0;
  i128 den = 1;

  Fraction() = default;
  // Keeps den positive and the fraction in lowest terms: 2/-4 becomes -2/4, then -1/2. d must not
  // be zero.
  Fraction(i128 n, i128 d = 1) : num(n), den(d) {
    if (den < 0) {
      num = -num;
      den = -den;
    }
    const i128 g = gcd128(num, den);
    if (g > 1) {
      num /= g;
      den /= g;
    }
  }
  bool zero() const { return num == 0; }
  friend Fraction operator-(Fraction a, Fraction b) { return Fraction(a.num * b.den - b.num * a.den, a.den * b.den); }
  friend Fraction operator*(Fraction a, Fraction b) { return Fraction(a.num * b.num, a.den * b.den); }
  friend Fraction operator/(Fraction a, Fraction b) { return Fraction(a.num * b.den, a.den * b.num); }
};

using Vector = std::vector<Fraction>;

// The smallest common multiple of the denominators, and the fractions times it.
std::vector<std::int64_t> scaled(const Vector& v, i128& multiple) {
  // multiple carries over from the caller, so repeated calls build one common multiple. Dividing
  // before multiplying keeps the numbers small: 4 and 6 give 4 / 2 * 6 = 12.
  for (const auto& f : v) multiple = multiple / gcd128(multiple, f.den) * f.den;
  std::vector<std::int64_t> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<std::int64_t>(v[i].num * (multiple / v[i].den));
  return out;
}

// Subtracts q * b from v in place. After false, v is partly changed and must not be used.
bool checkedSubtractMultiple(std::vector<std::int64_t>& v, const std::vector<std::int64_t>& b, std::int64_t q) {
  for (std::size_t j = 0; j < v.size(); ++j) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(q, b[j], &product) || __builtin_sub_overflow(v[j], product, &v[j])) return false;
  }
  return true;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }  // a >= 0, b > 0

}  // namespace

NetMoves::NetMoves(const std::vector<std::vector<int>>& rows, const std::vector<int>& plates)
    : n_(static_cast<int>(rows.size())) {
  std::vector<int> usable;
  for (int p : plates) {
    if (p < 1 || p > n_) continue;
    const auto& row = rows[p - 1];
    if (std::any_of(row.begin(), row.end(), [](int e) { return e != 0; })) usable.push_back(p - 1);
  }
  // A plate listed twice would cancel against itself below and leave an all-zero kernel vector,
  // which would move need() to a weaker bound.
  std::sort(usable.begin(), usable.end());
  usable.erase(std::unique(usable.begin(), usable.end()), usable.end());
  // One bit per plate in 32 bits, so n_ must not exceed 32.
  for (int p : usable) usable_ |= std::uint32_t{1} << p;

  // Integer echelon form by Euclid's steps in each column: the same lattice, pivots rising.
  std::vector<std::vector<std::int64_t>> work;
  for (int p : usable) work.emplace_back(rows[p].begin(), rows[p].end());
  std::size_t top = 0;
  for (int c = 0; c < n_ && top < work.size() && !overflow_; ++c) {
    for (;;) {
      // The smallest non-zero entry becomes the divisor, so each remainder is smaller still and
      // the loop ends: 2 and 5 become 2 and 1, then 1 and 0.
      std::size_t best = work.size();
      for (std::size_t i = top; i < work.size(); ++i)
        if (work[i][c] != 0 && (best == work.size() || std::llabs(work[i][c]) < std::llabs(work[best][c]))) best = i;
      if (best == work.size()) break;
      std::swap(work[top], work[best]);
      bool alone = true;
      for (std::size_t i = top + 1; i < work.size() && !overflow_; ++i) {
        if (work[i][c] == 0) continue;
        if (!checkedSubtractMultiple(work[i], work[top], work[i][c] / work[top][c])) overflow_ = true;
        alone = alone && work[i][c] == 0;
      }
      if (alone || overflow_) {
        // After an overflow this row may be useless, but reaches() then returns before it reads
        // the echelon.
        echelon_.push_back(work[top]);
        pivots_.push_back(c);
        ++top;
        break;
      }
    }
  }

  // Independent rows over the rationals, each reduced against the ones before; a row that
  // reduces to nothing gives a kernel vector from the combination that cancelled it.
  struct Reduced {
    Vector v;     // the reduced row
    Vector coef;  // as a combination of the usable rows
    int pivot;
  };
  std::vector<Reduced> basis;
  for (int p : usable) {
    Reduced r{Vector(n_), Vector(n_), -1};
    for (int j = 0; j < n_; ++j) r.v[j] = Fraction(rows[p][j]);
    r.coef[p] = Fraction(1);
    // The order matters: each basis row is zero at the pivots of those before it, so a later step
    // cannot bring back an entry already cleared.
    for (const auto& b : basis) {
      if (r.v[b.pivot].zero()) continue;
      const Fraction f = r.v[b.pivot] / b.v[b.pivot];
      for (int j = 0; j < n_; ++j) {
        r.v[j] = r.v[j] - f * b.v[j];
        r.coef[j] = r.coef[j] - f * b.coef[j];
      }
    }
    const auto first = std::find_if(r.v.begin(), r.v.end(), [](const Fraction& f) { return !f.zero(); });
    if (first == r.v.end()) {
      i128 multiple = 1;
      // Two equal rows, for example, give -1 and +1 on their plates: moving one forward and the
      // other back changes nothing.
      kernel_.push_back(scaled(r.coef, multiple));
      for (int j = 0; j < n_; ++j)
        if (kernel_.back()[j] != 0) free_ |= std::uint32_t{1} << j;
      continue;
    }
    r.pivot = static_cast<int>(first - r.v.begin());
    basis_.push_back(p);
    columns_.push_back(r.pivot);
    basis.push_back(std::move(r));
  }

  // Invert S^T, where S holds the basis rows on the pivot columns (invertible: reduced, it is
  // triangular with a non-zero diagonal).
  const std::size_t r = basis_.size();
  std::vector<Vector> m(r, Vector(2 * r));
  for (std::size_t i = 0; i < r; ++i) {
    // Takes the original rows, not the reduced ones, so that the unknowns are moves of real
    // plates. Equation i is column columns_[i], unknown k is plate basis_[k].
    for (std::size_t k = 0; k < r; ++k) m[i][k] = Fraction(rows[basis_[k]][columns_[i]]);
    m[i][r + i] = Fraction(1);
  }
  for (std::size_t c = 0; c < r; ++c) {
    std::size_t pivot = c;
    while (m[pivot][c].zero()) ++pivot;
    std::swap(m[c], m[pivot]);
    // A copy, because the loop below overwrites m[c][c] on its way; f further down is copied for
    // the same reason.
    const Fraction lead = m[c][c];
    for (auto& f : m[c]) f = f / lead;
    for (std::size_t i = 0; i < r; ++i) {
      if (i == c || m[i][c].zero()) continue;
      const Fraction f = m[i][c];
      for (std::size_t k = 0; k < 2 * r; ++k) m[i][k] = m[i][k] - f * m[c][k];
    }
  }
  i128 multiple = 1;
  // Only the growing multiple matters here. The rows are scaled afterwards, when it is final, so
  // that all share one scale: 1/2 and 1/3 become 3 and 2 over 6.
  for (std::size_t i = 0; i < r; ++i) scaled(Vector(m[i].begin() + static_cast<std::ptrdiff_t>(r), m[i].end()), multiple);
  scale_ = static_cast<std::int64_t>(multiple);
  solve_.assign(r, std::vector<std::int64_t>(r));
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t k = 0; k < r; ++k) solve_[i][k] = static_cast<std::int64_t>(m[i][r + k].num * (multiple / m[i][r + k].den));
}

bool NetMoves::reaches(const std::vector<int>& start, int target) const {
  // Without a usable echelon the answer must not rule anything out: reach() takes false as final
  // but goes on searching after true.
  if (overflow_) return true;
  std::vector<std::int64_t> v(start.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::int64_t{target} - start[i];
  std::size_t next = 0;
  for (int c = 0; c < n_; ++c) {
    if (next < pivots_.size() && pivots_[next] == c) {
      const auto& b = echelon_[next++];
      // Later echelon rows are zero in this column, so this row alone must clear it, by a whole
      // multiple: 3 against a pivot of 2 fails.
      if (v[c] % b[c] != 0) return false;
      if (!checkedSubtractMultiple(v, b, v[c] / b[c])) return true;
    } else if (v[c] != 0) {
      // No remaining row has an entry in this column, so nothing can clear the rest.
      return false;
    }
  }
  return true;
}

void NetMoves::solve(const std::int64_t* d, std::int64_t* X) const {
  std::fill(X, X + n_, 0);
  for (std::size_t i = 0; i < basis_.size(); ++i) {
    std::int64_t sum = 0;
    // Reads d on the pivot columns only; a d that is no combination of the rows goes unnoticed.
    // Plates outside the basis keep 0.
    for (std::size_t k = 0; k < columns_.size(); ++k) sum += solve_[i][k] * d[columns_[k]];
    X[basis_[i]] = sum;
  }
}

NetMoves::Need NetMoves::need(const std::int64_t* X, const std::int64_t* d) const {
  Need out;
  std::int64_t spread = 0;  // each move changes each plate by one hole at most
  for (int i = 0; i < n_; ++i) spread = std::max<std::int64_t>(spread, std::llabs(d[i]));
  if (kernel_.empty()) {
    std::int64_t sum = 0;
    for (int i = 0; i < n_; ++i) {
      // With independent rows the solution is unique, so every plate with a non-zero entry has to
      // move.
      sum += std::llabs(X[i]);
      if (X[i] != 0) out.plates |= std::uint32_t{1} << i;
    }
    out.moves = ceilDiv(sum, scale_);
  } else if (kernel_.size() == 1) {
    // The least |X + t u| over real t lies where t makes some entry zero.
    const auto& u = kernel_[0];
    std::int64_t best = -1;
    for (int j = 0; j < n_; ++j) {
      if (u[j] == 0) continue;
      std::int64_t sum = 0;
      // Choosing t = -X[j] / u[j] clears entry j; multiplying through by u[j] avoids fractions,
      // and the division below takes it out again. X = (3, 1), u = (1, 1) and scale 1 give 2, not
      // 4, as the two moves partly cancel.
      for (int i = 0; i < n_; ++i) sum += std::llabs(X[i] * u[j] - X[j] * u[i]);
      const std::int64_t moves = ceilDiv(sum, std::llabs(u[j]) * scale_);
      if (best < 0 || moves < best) best = moves;
    }
    out.moves = std::max<std::int64_t>(best, 0);
    // Where u is zero, t has no effect, so these entries are the same in every solution.
    for (int i = 0; i < n_; ++i)
      if (u[i] == 0 && X[i] != 0) out.plates |= std::uint32_t{1} << i;
  } else {
    // Several free parameters: only the plates outside every kernel vector are pinned down.
    std::int64_t sum = 0;
    for (int i = 0; i < n_; ++i) {
      if ((free_ >> i & 1) != 0 || X[i] == 0) continue;
      sum += std::llabs(X[i]);
      out.plates |= std::uint32_t{1} << i;
    }
    out.moves = ceilDiv(sum, scale_);
  }
  // Matters with several free parameters: if every plate is free, the sum is 0 even when d is not,
  // and spread still gives a bound.
  out.moves = std::max(out.moves, spread);
  return out;
}

}  // namespace tessaro::solver
