// Whole solving runs on the simulator: its frames, the real reading, the cursor and the game's
// rules, in virtual time. A corpus of seeded locks must all open, also with faults injected, and
// a lock whose stored knowledge belongs to another lock must be found out and opened anyway.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "simgame.hpp"

namespace tessaro::workflow {
namespace {

using namespace std::chrono_literals;

constexpr int corpusLocks = 100;

// Keeps a run's lines to show them when the lock did not open.
struct Transcript {
  std::vector<std::string> lines;
  learning::Logger logger() {
    return [this](std::string_view format, const Args& args) { lines.push_back(formatArgs(format, args)); };
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += "  | " + l + "\n";
    return out;
  }
  bool has(const std::string& key) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(key + "|"); });
  }
};

std::string spread(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2 ? values[values.size() / 2]
                                          : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  return format("%.4g / %.4g / %.4g", values.front(), median, values.back());
}

struct Figures {
  std::vector<double> keys, damage, breaks, attempts, seconds;
  void add(const simgame::Outcome& o) {
    keys.push_back(o.keys);
    damage.push_back(o.damage);
    breaks.push_back(o.breaks);
    attempts.push_back(o.attempts);
    seconds.push_back(std::chrono::duration<double>(o.elapsed).count());
  }
  void print(const std::string& title) const {
    std::cout << title << " (" << keys.size() << " locks; min / median / max)\n"
              << "  keys:     " << spread(keys) << "\n"
              << "  damage:   " << spread(damage) << "\n"
              << "  breaks:   " << spread(breaks) << "\n"
              << "  attempts: " << spread(attempts) << "\n"
              << "  virtual seconds: " << spread(seconds) << "\n";
  }
};

// The n-th lock of the corpus: every size from 3 to 8 plates and 5 to 9 holes comes up about
// three times; every fourth lock gets a lost key, a frame caught mid-slide and a misread frame.
sim::Rules corpusRules(int n) {
  const int plates = 3 + n % 6;
  const int holes = 5 + (n / 6) % 5;
  sim::Rules rules = sim::randomRules(plates, holes, 1000 + static_cast<std::uint64_t>(n));
  rules.damagesPerPick = 3;
  return rules;
}

simgame::Scenario corpusLock(int n, const std::filesystem::path& store) {
  simgame::Scenario s;
  s.rules = corpusRules(n);
  const int plates = s.rules.plates();
  s.look = simgame::focusedLook(s.rules);
  s.store = store;
  if (n % 4 == 0) {
    s.faults.dropKey = 4 + n % 6;
    s.faults.midAnimationRead = 3 + n % 5;
    s.faults.misreadRead = s.faults.midAnimationRead + 3;
    s.faults.misreadPlate = 1 + n % plates;
  }
  return s;
}

// The corpus in ten parts of ten locks, each a case of its own: CTest runs them side by side,
// and a slow or failing part is named.
constexpr int corpusParts = 10;
class CorpusPart : public ::testing::TestWithParam<int> {};

TEST_P(CorpusPart, SeededLocksOpenThroughTheWholeRun) {
  const Time started = realClock().now();
  const int first = GetParam() * corpusLocks / corpusParts + 1;
  const int last = (GetParam() + 1) * corpusLocks / corpusParts;
  Figures all, faulty;
  int faultyLocks = 0, withFaults = 0, solvedWithFaults = 0;
  for (int n = first; n <= last; ++n) {
    ScratchDir dir;
    const simgame::Scenario scenario = corpusLock(n, dir.path() / "knowledge");
    Transcript transcript;
    const simgame::Outcome o = simgame::runLock(scenario, transcript.logger());
    const bool faults = scenario.faults.dropKey > 0;
    EXPECT_TRUE(o.opened) << "lock " << n << " (" << scenario.rules.plates() << "x" << scenario.rules.holes
                          << (faults ? ", faults" : "") << "): "
                          << (o.status ? std::string("no error") : o.status.error().message()) << "\n"
                          << transcript.text();
    all.add(o);
    if (!faults) {
      EXPECT_TRUE(o.result.Solved) << "lock " << n << ": the run knows the lock is open\n" << transcript.text();
      continue;
    }
    faulty.add(o);
    ++faultyLocks;
    solvedWithFaults += o.result.Solved;
    if (o.counts.droppedKey && o.counts.midAnimation && o.counts.misread) ++withFaults;
  }
  ASSERT_GT(faultyLocks, 0);
  EXPECT_GT(withFaults, 0) << "no lock of this part met all three faults";
  all.print(format("Corpus, locks %d to %d", first, last));
  faulty.print("  of them with a lost key, a frame mid-slide and a misread frame");
  std::cout << "  " << withFaults << " of " << faultyLocks << " locks met all three faults, and their runs knew "
            << solvedWithFaults << " of them open; " << formatDuration(realClock().now() - started) << " real time\n";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPart, ::testing::Range(0, corpusParts),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return format("Locks%dTo%d", info.param * corpusLocks / corpusParts + 1,
                                         (info.param + 1) * corpusLocks / corpusParts);
                         });

TEST(Corpus, HasLocksWhereWLeadsUpAndWhereSDoes) {
  int wUp = 0, sUp = 0;
  for (int n = 1; n <= corpusLocks; ++n) corpusRules(n).wLeadsUp ? ++wUp : ++sUp;
  EXPECT_GT(wUp, 0);
  EXPECT_GT(sUp, 0);
}

// Another lock of the same size: its measurements, stored as a run leaves them.
knowledge::Lock staleKnowledge(sim::Rules other, const std::filesystem::path& store, const std::string& stopAfter) {
  simgame::Scenario s;
  s.rules = std::move(other);
  s.look = simgame::focusedLook(s.rules);
  s.store = store;
  s.stopAfter = stopAfter;
  const simgame::Outcome o = simgame::runLock(s, {});
  EXPECT_FALSE(o.opened);
  auto loaded = knowledge::Load(store, format("lock-%dx%d", s.rules.plates(), s.rules.holes));
  EXPECT_TRUE(loaded && *loaded) << "the interrupted run saved its knowledge";
  return loaded && *loaded ? **loaded : knowledge::Lock{};
}

// The lock run once against the knowledge left in the store.
simgame::Outcome runOn(const sim::Rules& lock, const std::filesystem::path& store, Transcript& transcript) {
  simgame::Scenario s;
  s.rules = lock;
  s.look = simgame::focusedLook(lock);
  s.store = store;
  return simgame::runLock(s, transcript.logger());
}

TEST(Corpus, StaleKnowledgeWithTheSameStartIsUsedWhileItHoldsAndTheLockOpens) {
  ScratchDir dir;
  const auto store = dir.path() / "knowledge";
  const sim::Rules lock = sim::randomRules(5, 7, 77);
  sim::Rules other = sim::randomRules(5, 7, 78);
  other.start = lock.start;
  // The other lock's run is stopped once it has measured a plate.
  const knowledge::Lock stale = staleKnowledge(other, store, "m_platte_gemessen");
  ASSERT_FALSE(stale.Effects.empty());
  ASSERT_EQ(stale.Start, lock.start);

  Transcript transcript;
  const simgame::Outcome o = runOn(lock, store, transcript);
  EXPECT_TRUE(o.opened) << transcript.text();
  EXPECT_TRUE(transcript.has("m_wissen_geladen"));
  EXPECT_TRUE(o.result.Solved) << transcript.text();
}

TEST(Corpus, StaleCompleteKnowledgeIsFoundWrongAndTheLockOpensAnyway) {
  ScratchDir dir;
  const auto store = dir.path() / "knowledge";
  const sim::Rules lock = sim::randomRules(4, 7, 91);
  // Every row of the other lock measured and confirmed; its run is stopped before it types.
  const knowledge::Lock stale = staleKnowledge(sim::randomRules(4, 7, 92), store, "m_tippe_jetzt");
  ASSERT_TRUE(stale.Complete(4));
  ASSERT_NE(stale.Start, lock.start);

  Transcript transcript;
  const simgame::Outcome o = runOn(lock, store, transcript);
  EXPECT_TRUE(o.opened) << transcript.text();
  EXPECT_TRUE(transcript.has("m_wissen_geladen"));
  // The wrong rows show: the target is unreachable with them, or the lock stands otherwise than computed.
  const bool foundOut = transcript.has("m_zeile_verdaechtig") || transcript.has("m_nach_eintippen_daneben") ||
                        transcript.has("m_zeile_widerlegt") || transcript.has("m_anlauf_neu");
  EXPECT_TRUE(foundOut) << transcript.text();
  std::cout << "stale complete knowledge: " << o.attempts << " attempt(s), " << o.keys << " keys, " << o.damage
            << " damage\n";
}

}  // namespace
}  // namespace tessaro::workflow
