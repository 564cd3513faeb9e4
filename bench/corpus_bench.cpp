// What a player pays on many simulated locks: each lock is one `tessaro-tool simulate` run (the
// same command line reproduces it), in virtual time, several at once. Prints per size band the
// locks opened, damage, locks with damage and with a broken pick, keys and virtual seconds, and
// the worst locks with the command that repeats each.
//
//   corpus_bench [--locks 420] [--crowded 200] [--faults none|all|both] [--budget 0] [--seed 1]
//                [--threads N] [--chain 3] [--worst 8] [--fps 25]
//
// --locks draws plates 3-12 and holes 5-14 as games have them; --crowded adds locks of 9-12
// plates and 5-7 holes. With a budget the lock is run again from its knowledge file (a new pick)
// until it opens, at most --chain runs. --fps: the pictures a second the game draws while its rows
// slide. "× slides" is the run's time over the keys' own slides (160 ms each key that moves rows),
// mean and median.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "tool.hpp"

namespace {

namespace fs = std::filesystem;
using tessaro::Json;

struct Lock {
  std::uint64_t seed = 0;
  int plates = 0;
  int holes = 0;
  bool faults = false;
  bool crowdedSet = false;  // drawn for the crowded set, not by the game's weights
};

struct Ran {
  Lock lock;
  bool opened = false;
  int damage = 0;
  int breaks = 0;
  int keys = 0;
  int runs = 0;
  int slides = 0;      // keys that slid the rows
  double seconds = 0;  // virtual, over all runs
};

// Plate and hole counts as the game deals them: mid-sized locks most, the extremes now and then.
int drawn(std::mt19937_64& rng, const std::vector<std::pair<int, int>>& weighted) {
  int total = 0;
  for (const auto& [value, weight] : weighted) total += weight;
  int roll = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
  for (const auto& [value, weight] : weighted) {
    if (roll < weight) return value;
    roll -= weight;
  }
  return weighted.back().first;
}

const std::vector<std::pair<int, int>> plateWeights = {{3, 6},  {4, 12}, {5, 14}, {6, 14}, {7, 13},
                                                       {8, 12}, {9, 10}, {10, 8}, {11, 6}, {12, 5}};
const std::vector<std::pair<int, int>> holeWeights = {{5, 6},   {6, 9},  {7, 12}, {8, 13}, {9, 13},
                                                      {10, 12}, {11, 11}, {12, 9}, {13, 8}, {14, 7}};

std::string band(const Lock& l) {
  if (l.plates >= 9 && l.holes <= 7) return "crowded";
  if (l.plates >= 9) return "large";
  if (l.plates >= 6) return "medium";
  return "small";
}

int fps = 25;

std::vector<std::string> commandFor(const Lock& l, int budget) {
  std::vector<std::string> args = {"--seed", std::to_string(l.seed), "--plates", std::to_string(l.plates),
                                   "--holes", std::to_string(l.holes)};
  if (fps != 25) args.insert(args.end(), {"--fps", std::to_string(fps)});
  if (l.faults) args.insert(args.end(), {"--faults", "all"});
  if (budget > 0) args.insert(args.end(), {"--budget", std::to_string(budget)});
  return args;
}

std::string shown(const std::vector<std::string>& args) {
  std::string out = "tessaro-tool simulate";
  for (const auto& a : args) out += " " + a;
  return out;
}

Ran runOne(const Lock& lock, int budget, int chain, const fs::path& scratch) {
  Ran ran{lock};
  const fs::path store = scratch / (std::to_string(lock.seed) + (lock.faults ? "f" : "n"));
  std::vector<std::string> args = commandFor(lock, budget);
  if (budget > 0) args.insert(args.end(), {"--knowledge", store.string()});
  for (int run = 0; run < std::max(chain, 1); ++run) {
    std::ostringstream out, err;
    tessaro::tools::simulateCommand(args, out, err);
    const std::string text = out.str();
    const auto last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    Json j = Json::parse(text.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
    ++ran.runs;
    if (j.is_discarded() || !j.is_object()) break;
    ran.damage += j.value("damage", 0);
    ran.breaks += j.value("breaks", 0);
    ran.keys += j.value("keys", 0);
    ran.slides += j.value("slides", 0);
    ran.seconds += j.value("virtual_seconds", 0.0);
    ran.opened = j.value("opened", false);
    if (ran.opened || budget <= 0) break;
  }
  std::error_code ec;
  fs::remove_all(store, ec);
  return ran;
}

void table(const std::vector<Ran>& all, bool crowdedSet, bool faults) {
  std::map<std::string, std::vector<const Ran*>> bands;
  for (const auto& r : all)
    if (r.lock.faults == faults && r.lock.crowdedSet == crowdedSet)
      bands[band(r.lock)].push_back(&r), bands["all"].push_back(&r);
  if (bands.empty()) return;
  std::printf("\n%s, faults: %s\n", crowdedSet ? "crowded set (9-12 plates, 5-7 holes)" : "weighted as games have them",
              faults ? "all" : "none");
  std::printf("| band | locks | opened | damage/lock | locks with damage | locks with a break | keys | virtual s | longest s "
              "| × slides | × slides median |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const char* name : {"small", "medium", "large", "crowded", "all"}) {
    const auto it = bands.find(name);
    if (it == bands.end()) continue;
    const auto& rs = it->second;
    const double n = static_cast<double>(rs.size());
    int opened = 0, damaged = 0, broke = 0, damage = 0;
    double keys = 0, seconds = 0, longest = 0;
    std::vector<double> overSlides;
    for (const Ran* r : rs) {
      if (r->slides > 0) overSlides.push_back(r->seconds / (0.16 * r->slides));
      opened += r->opened;
      damaged += r->damage > 0;
      broke += r->breaks > 0;
      damage += r->damage;
      keys += r->keys;
      seconds += r->seconds;
      longest = std::max(longest, r->seconds);
    }
    double mean = 0, median = 0;
    if (!overSlides.empty()) {
      for (double x : overSlides) mean += x / static_cast<double>(overSlides.size());
      std::sort(overSlides.begin(), overSlides.end());
      median = overSlides[overSlides.size() / 2];
    }
    std::printf("| %s | %zu | %d | %.3f | %.1f %% | %.1f %% | %.1f | %.1f | %.1f | %.2f | %.2f |\n", name, rs.size(),
                opened, damage / n, 100.0 * damaged / n, 100.0 * broke / n, keys / n, seconds / n, longest, mean,
                median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int locks = 420, crowded = 200, budget = 0, chain = 3, worst = 8;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::uint64_t seed = 1;
  std::string faults = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--locks") locks = std::stoi(value);
    else if (name == "--crowded") crowded = std::stoi(value);
    else if (name == "--budget") budget = std::stoi(value);
    else if (name == "--chain") chain = std::stoi(value);
    else if (name == "--worst") worst = std::stoi(value);
    else if (name == "--threads") threads = static_cast<unsigned>(std::max(1, std::stoi(value)));
    else if (name == "--seed") seed = std::stoull(value);
    else if (name == "--faults") faults = value;
    else if (name == "--fps") fps = std::stoi(value);
    else {
      std::fprintf(stderr, "corpus_bench: unknown option %s\n", name.c_str());
      return 2;
    }
  }

  // The crowded set draws from a generator of its own, so that it stays the same whatever --locks is.
  std::mt19937_64 weightedRng(seed), crowdedRng(seed + 1000003);
  std::vector<Lock> corpus;
  for (int i = 0; i < locks + crowded; ++i) {
    std::mt19937_64& rng = i < locks ? weightedRng : crowdedRng;
    Lock l;
    l.seed = rng() % 10000000;
    if (i < locks) {
      l.plates = drawn(rng, plateWeights);
      l.holes = drawn(rng, holeWeights);
    } else {
      l.plates = 9 + static_cast<int>(rng() % 4);
      l.holes = 5 + static_cast<int>(rng() % 3);
      l.crowdedSet = true;
    }
    for (bool f : {false, true}) {
      if ((f && faults == "none") || (!f && faults == "all")) continue;
      l.faults = f;
      corpus.push_back(l);
    }
  }

  const fs::path scratch = fs::temp_directory_path() / ("tessaro-corpus-" + std::to_string(std::random_device{}()));
  std::vector<Ran> done(corpus.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < corpus.size();) done[i] = runOne(corpus[i], budget, chain, scratch);
    });
  for (auto& t : pool) t.join();
  std::error_code ec;
  fs::remove_all(scratch, ec);

  std::printf("%zu runs, budget %d%s\n", done.size(), budget, budget > 0 ? " (chained until open)" : "");
  for (bool crowdedSet : {false, true})
    for (bool f : {false, true}) table(done, crowdedSet, f);

  std::vector<const Ran*> order;
  for (const auto& r : done) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const Ran* a, const Ran* b) {
    if (a->opened != b->opened) return !a->opened;
    if (a->breaks != b->breaks) return a->breaks > b->breaks;
    if (a->damage != b->damage) return a->damage > b->damage;
    return a->seconds > b->seconds;
  });
  std::printf("\nworst locks:\n");
  for (int i = 0; i < worst && i < static_cast<int>(order.size()); ++i) {
    const Ran& r = *order[static_cast<std::size_t>(i)];
    std::printf("  %s: damage %d, breaks %d, keys %d, %.1f s, %d run(s)%s\n", shown(commandFor(r.lock, budget)).c_str(),
                r.damage, r.breaks, r.keys, r.seconds, r.runs, r.opened ? "" : ", stays shut");
  }
  return 0;
}
