// The watch loop: a search grab of each display round by round; a lock in view is run once,
// and what was measured on it is forgotten when it goes. A run the game went away from is
// taken up again when the game is back.

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "knowledge/knowledge.hpp"

namespace tessaro::app {

bool waitFor(const Session& session, const Context& ctx, Duration duration) {
  const std::atomic<bool>& abgebrochen = session.run.abgebrochen;
  if (abgebrochen.load()) return false;
  if (duration >= 1ns) {
    const Time deadline = ctx.now() + duration;
    for (Time now = ctx.now(); now < deadline; now = ctx.now()) {
      // Whether it ended early is asked below, with the stop flag.
      (void)ctx.wait(std::min<Duration>(deadline - now, longestWait));
      if (ctx.done() || abgebrochen.load()) return false;
    }
    if (abgebrochen.load()) return false;
  }
  return !ctx.done();
}

namespace {

// A failed deletion is only logged, and the watch goes on. chestLeft changes the wording, not what
// is deleted.
void forget(const Tools& t, const std::string& lockName, bool chestLeft) {
  if (lockName.empty()) return;  // a dry run names no lock and keeps nothing
  if (auto st = knowledge::Delete(t.knowledgeDir(), lockName); !st) {
    logLine("Wissen zu %q löschen: %v", lockName, st.error());
  } else if (chestLeft) {
    printOut("Truhe verlassen, das Gemessene zu %q ist gelöscht.\n", lockName);
    logLine("Truhe verlassen, Wissen zu %q gelöscht", lockName);
  } else {
    printOut("Das Gemessene zu %q ist gelöscht.\n", lockName);
    logLine("Wissen zu %q gelöscht", lockName);
  }
}

// A line's words without its numbers: a search that finds nothing finds a few brass spots more
// or less from round to round, which is no news to the player.
std::string wordsOf(std::string_view line) {
  std::string words;
  for (const char c : line)
    if (c < '0' || c > '9') words += c;
  return words;
}

// One search grab of each display in turn, stopping at the first that shows a lock. What a
// display showed without a lock is said in the console and the log when its words change.
bool searchDisplays(const Tools& t, int round, std::map<int, std::string>& saidNothing) {
  RunState& run = t.session.run;
  const int displays = run.gameWindow() ? 1 : capture::DisplayCount(t.desktop);
  for (int display = 0; display < displays; ++display) {
    run.activeDisplay.store(display);
    run.clearFocus();
    const Rect region = searchRegion(t.session, t.desktop, t.cfg);
    auto image = grabAt(t, region);
    if (!image) {
      printOut("Schirm %d: Aufnahme fehlgeschlagen: %v\n", display + 1, image.error());
      logLine("Schirm %d: Aufnahme fehlgeschlagen: %v", display + 1, image.error());
      showGrabFailure(t.session, image.error());
      continue;
    }
    const Time start = t.clock.now();
    auto lock = vision::Read(*image, readingFor(t, t.reading, region));
    const Duration took = t.clock.now() - start;
    if (took > slowReading)
      reportLine(t.session, "m_ablesen_dauer|Schirm %d: das Ablesen brauchte %s", display + 1,
                 std::chrono::round<std::chrono::milliseconds>(took));
    checkPicture(t, *image, lock.has_value(), true);
    showReading(t.session, *image, lock);
    if (lock) {
      saidNothing.clear();
      return true;
    }
    constexpr std::string_view nothing = "m_schirm_nichts|Schirm %d %v: %v";
    if (std::string words = wordsOf(format(nothing, display + 1, region, lock.error()));
        saidNothing[display] != words) {
      saidNothing[display] = std::move(words);
      reportLine(t.session, nothing, display + 1, region, lock.error());
    } else {
      pageLine(t.session, nothing, display + 1, region, lock.error());
    }
    if (round % scansPerReport != 0) continue;
    if (auto path = saveCapture(t, *image, format("search-display%d", display + 1))) {
      printOut("   Suchaufnahme: %s\n", pathText(*path));
      logLine("Suchaufnahme gesichert: %s", pathText(*path));
    }
  }
  return false;
}

// The watch between rounds: which lock it ran on, so that a lock is run once while it stays in
// view, and the game the last run stopped for.
class WatchState {
 public:
  // A round begins: the game the last run stopped for, when it is back. Then the lock is run
  // again once the game has drawn itself anew.
  std::optional<GameAway> gameBack(const Tools& t) {
    resumed_ = false;
    if (!away_) return std::nullopt;
    if (!app::gameBack(t, *away_)) {
      refreshCover(t, *away_);
      return std::nullopt;
    }
    resumed_ = true;
    return std::exchange(away_, std::nullopt);
  }
  // A lock in view wants a run: a new one, the one whose game came back, or one the damage
  // budget stopped (taken up again a few times).
  bool runDue() const { return !seen_ || resumed_ || budgetRuns_ > 0; }
  void ran(const Tools& t, std::string used, bool budgetSpent) {
    // A run its budget stopped is taken up by the next one, from what it measured, as a player
    // pressing the trigger again would; a few times in a row, so that the budget still bounds a lock.
    budgetRuns_ = budgetSpent && budgetRuns_ + 1 < maxBudgetRuns ? budgetRuns_ + 1 : 0;
    if (budgetRuns_ > 0)
      logLine("Schadensbudget erreicht; der nächste Durchlauf (%d von %d) nimmt das Gemessene auf", budgetRuns_ + 1,
              maxBudgetRuns);
    lastUsed_ = std::move(used);
    seen_ = true;
    away_ = takeGameAway(t.session.keys);
  }
  // No lock in this round's pictures. While the game is away that says nothing about the chest;
  // else the lock run on has gone, and the name of what was measured on it is handed out once
  // (empty for a dry run, which names no lock).
  std::optional<std::string> lockGone() {
    budgetRuns_ = 0;
    if (!seen_ || away_) return std::nullopt;
    return std::exchange(lastUsed_, std::string());
  }
  // After the wait of a round without a lock: a lock seen again from now on is a new one.
  void waited() {
    if (!away_) seen_ = false;
  }

 private:
  bool seen_ = false;
  bool resumed_ = false;
  int budgetRuns_ = 0;  // runs in a row that the damage budget stopped on this lock
  std::string lastUsed_;
  std::optional<GameAway> away_;
};

}  // namespace

void watchAndRun(const Context& ctx, const Tools& t, bool dryRun, const std::string& lockName, int damageBudget) {
  const uiserver::Settings settings = settingsOr(t.session, t.baseDir);
  Duration interval = std::chrono::seconds(settings.ScanSeconds);
  if (interval <= Duration::zero()) interval = t.cfg.ScanInterval;
  cleanUp(t.session, t.baseDir, settings, t.clock);
  reportLine(t.session, "m_beobachtung_laeuft|Beobachtung läuft, Suchaufnahme alle %s, %d je Schirm.", interval,
             std::max(1, settings.ScanShots));
  printOut("Ctrl+C beendet.\n");
  logLine("Beobachtung gestartet");
  // Said once, so that a player whose game has another title learns why the whole screen is searched.
  findGameWindow(t);
  if (settings.UseGameWindow && !t.session.run.gameWindow()) {
    printOut("Kein Fenster mit %q im Titel; gesucht wird auf dem Bildschirm.\n", gameWindowTitle(settings));
    logLine("Kein Fenster mit %q im Titel; gesucht wird auf dem Bildschirm", gameWindowTitle(settings));
  }

  WatchState state;
  std::map<int, std::string> saidNothing;  // per display: the words of the last "no lock" line said
  for (int round = 0; !ctx.done(); ++round) {
    findGameWindow(t);
    checkWindow(t);
    chooseSource(t);
    if (const auto back = state.gameBack(t); back && !awaitRedraw(ctx, t, *back)) break;
    if (!searchDisplays(t, round, saidNothing)) {
      if (const auto gone = state.lockGone()) {
        reportLine(t.session, "m_schloss_weg|Schloss nicht mehr sichtbar");
        if (!gone->empty()) forget(t, *gone, false);
      }
      if (!waitFor(t.session, ctx, interval)) break;
      state.waited();
    } else if (state.runDue()) {
      reportLine(t.session, "m_schloss_erkannt|Schloss erkannt, Durchlauf startet");
      std::string used = lockName;
      bool spent = false;
      if (auto st = runOnce(t, dryRun, used, damageBudget, &spent); !st) {
        printOut("Abgebrochen: %v\n", st.error());
        logLine("Abgebrochen: %v", st.error());
      }
      state.ran(t, std::move(used), spent);
      // A long evening in one watch: the captures are kept within their bounds between locks too.
      cleanUp(t.session, t.baseDir, settingsOr(t.session, t.baseDir), t.clock, false);
    } else if (!waitFor(t.session, ctx, interval)) {
      break;
    }
  }
  reportLine(t.session, "m_beobachtung_aus|Beobachtung angehalten.");
}

void forgetWhenClosed(const Tools& t, const std::string& lockName, const Context* done) {
  const Context never = Context::background(t.clock);
  const Context& signal = done != nullptr ? *done : never;
  const auto over = [&] { return signal.done() || t.session.run.abgebrochen.load(); };
  int gone = 0;
  for (;;) {
    if (over()) return;
    (void)t.clock.wait(signal, closedPoll);  // over() asks whether it ended early
    if (over()) return;
    t.session.run.setFocusRegion(Rect{});
    const Rect region = searchRegion(t.session, t.desktop, t.cfg);
    auto image = grabAt(t, region);
    if (!image) continue;
    if (vision::Read(*image, readingFor(t, t.reading, region))) {
      gone = 0;
      continue;
    }
    if (++gone >= closedReads) {
      forget(t, lockName, true);
      return;
    }
  }
}

}  // namespace tessaro::app
