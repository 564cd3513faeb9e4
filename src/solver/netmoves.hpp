#pragma once
// How often each plate still has to move. A move of plate p in direction dir changes the
// difference to the target by -dir * row p, so the net moves x of a plan solve
// sum_p x_p * row_p = target - state. That system, solved once per search from the rows,
// answers two questions exactly: whether a difference can be made at all (it must be an
// integer combination of the rows), and how many moves a plan needs at least (|x| when the
// rows are independent; with one dependent row x has one free parameter, and the least |x|
// over it still bounds the moves from below).

#include <cstdint>
#include <vector>

namespace tessaro::solver {

class NetMoves {
 public:
  // rows: n rows of n entries (-1, 0, +1); plates: the 1-based plates whose moves count. Zero
  // rows are left out: their moves change nothing.
  NetMoves(const std::vector<std::vector<int>>& rows, const std::vector<int>& plates);

  int plates() const { return n_; }
  // Whether target - start is an integer combination of the usable rows, for every plate
  // aiming at target. Exact, except that it says true when the numbers grow beyond 64 bits
  // (never seen for rows of -1, 0 and +1).
  bool reaches(const std::vector<int>& start, int target) const;

  // One solution for the difference d (n entries), times scale(): X = scale() * x. Valid when
  // d is a combination of the rows.
  void solve(const std::int64_t* d, std::int64_t* X) const;
  std::int64_t scale() const { return scale_; }
  // Whether a move of plate p (1-based) counts: the solution after it is X with
  // X[p - 1] -= dir * scale().
  bool counts(int plate) const { return plate >= 1 && plate <= n_ && (usable_ >> (plate - 1) & 1) != 0; }

  struct Need {
    std::int64_t moves = 0;    // no edge-safe plan from here has fewer moves
    std::uint32_t plates = 0;  // plates (bit p - 1) that every plan from here moves
  };
  // What the solution X of the difference d says about the rest of any plan.
  Need need(const std::int64_t* X, const std::int64_t* d) const;

 private:
  int n_ = 0;
  std::uint32_t usable_ = 0;
  // An echelon basis of the rows' integer combinations, for reaches().
  std::vector<std::vector<std::int64_t>> echelon_;
  std::vector<int> pivots_;
  bool overflow_ = false;
  // The solution: x on the basis rows is solve_ times d on the pivot columns, over scale_.
  std::vector<int> basis_;    // 0-based plates of independent rows
  std::vector<int> columns_;  // a column per basis row where the basis is invertible
  std::vector<std::vector<std::int64_t>> solve_;
  std::int64_t scale_ = 1;
  // Integer multiples of the solutions of sum_p u_p * row_p = 0, one per dependent row.
  std::vector<std::vector<std::int64_t>> kernel_;
  std::uint32_t free_ = 0;  // plates with a non-zero entry in some kernel vector
};

}  // namespace tessaro::solver
