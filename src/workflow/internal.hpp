#pragma once
// Plan execution and the reading helpers of the solving run.

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "knowledge/knowledge.hpp"
#include "learning/learning.hpp"
#include "workflow/workflow.hpp"

namespace tessaro::workflow {

inline constexpr int maxBlindRounds = 3;
inline constexpr int maxReplans = 8;
inline constexpr int readAttempts = 6;
inline constexpr Duration readPause = std::chrono::milliseconds(700);
inline constexpr int quickReadAttempts = 2;
inline constexpr Duration quickReadPause = std::chrono::milliseconds(1200);
inline constexpr Duration defaultBlindPause = std::chrono::milliseconds(250);
inline constexpr Duration blindMargin = std::chrono::milliseconds(30);
inline constexpr Duration minBlindPause = std::chrono::milliseconds(80);

// The pause after a key typed blind: the game's measured time to rest plus a quarter (at least
// 30 ms), at least 80 ms, and never longer than the fixed pause.
Duration blindPause(std::optional<Duration> measured, Duration fixed);

struct Executed {
  std::vector<int> positions;  // the final ones; empty when there are none
  Status status;
};

// Re-plans search within this much memory; the first plan may use the solver's whole budget.
inline constexpr std::uint64_t replanMemory = std::uint64_t{64} << 20;

// Blind typing ended on a move key after which the picture did not change: the game refused it
// (or never got the key). Recognised with isError.
extern const Error errTypingRefused;
// Where that happened.
struct TypingStop {
  int number = 0;            // the move's number in its round, from 1
  solver::Move move;
  std::vector<int> before;   // where the plan had the lock before that move
};

template <typename... A>
void report(const Logger& log, std::string_view format, const A&... args) {
  if (log) log(format, Args{Arg(args)...});
}

// How the lock stands now: QuickRead (or read), a second time after 1.2 s.
tessaro::Result<Snapshot> readQuickly(const Context& ctx, const Reader& read, const Options& options);
// Up to six readings, 700 ms apart.
tessaro::Result<Snapshot> readPatiently(const Context& ctx, const Reader& read);
// Every plate on the target, or within `within` holes of it.
bool allOn(const std::vector<int>& positions, int target, int within = 0);
// A lock gone from the picture after a move that could have opened it: the chest is open. Says
// so, and gives the positions of the opened lock.
std::vector<int> chestOpened(const Logger& log, const Options& options);
// Every plate has a row, and every row is confirmed.
bool allRowsConfirmed(const knowledge::Lock& lock, int plates);

// Types the plan without reading between moves; reads at the end and re-plans, three rounds.
// With a watch that can tell a change, looks after every move key and stops at the first that
// changed nothing: errTypingRefused, the positions read then, and where in `stop` when given.
Executed executeBlind(const Context& ctx, learning::Cursor& cursor, const Reader& read,
                      const std::vector<solver::Move>& moves, const std::vector<std::vector<int>>& matrix,
                      const Options& options, const Logger& log, TypingStop* stop = nullptr);
// One pass over the plan with a reading after every move; errReplan on the first deviation,
// after dropping the moved plate's row.
Executed execute(const Context& ctx, learning::Cursor& cursor, const Reader& read, const std::vector<solver::Move>& moves,
                 knowledge::Lock& lock, const Options& options, const Logger& log);
// execute, re-planned from the state read after each deviation, at most eight times.
Executed executeWithReplanning(const Context& ctx, learning::Cursor& cursor, const Reader& read,
                               const std::vector<solver::Move>& moves, const std::vector<std::vector<int>>& matrix,
                               knowledge::Lock& lock, const Options& options, const Logger& log);

// The exploration's options for a run: the reset key after its default.
learning::Options explorationOptions(const Options& options);

}  // namespace tessaro::workflow
