#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/runstate.hpp"
#include "core/files.hpp"
#include "knowledge/knowledge.hpp"

namespace tessaro::app {

beobachter::beobachter(Starter s, Clock& clock) : starten(std::move(s)), clock_(clock) {}

beobachter::~beobachter() {
  // The watch task holds only the shared fields and its own copy of the start function.
  std::lock_guard lock(felder->mutex);
  if (felder->stop) felder->stop->cancel();
}

void beobachter::Start() {
  std::unique_lock lock(felder->mutex);
  if (felder->fertig) {
    const auto running = felder->stop;
    const auto ended = felder->fertig;
    lock.unlock();
    if (running) running->cancel();
    waitForEnd(ended);
    lock.lock();
  }
  abgebrochen.store(false);
  const Context ctx = Context::background(clock_).withCancel();
  const Context done = Context::background(clock_).withCancel();
  felder->stop = ctx;
  felder->fertig = done;
  const std::uint64_t lauf = ++felder->lauf;
  lock.unlock();
  std::thread([starter = starten, felder = felder, ctx, done, lauf] {
    try {
      starter(ctx);
    } catch (...) {
      // A fault ends this watch like a return; the watcher stays usable.
    }
    {
      std::lock_guard end(felder->mutex);
      if (felder->lauf == lauf) {
        felder->stop.reset();
        felder->fertig.reset();
      }
    }
    done.cancel();
  }).detach();
}

void beobachter::requestStop() {
  if (!abgebrochen.exchange(true))
    reportLine("m_anhalten_angefordert|Anhalten angefordert; ab jetzt geht keine Taste mehr ans Spiel.");
  clock_.wake();  // the run's waits and searches end on the flag
}

void beobachter::Stop() {
  requestStop();
  std::unique_lock lock(felder->mutex);
  const auto running = felder->stop;
  const auto ended = felder->fertig;
  lock.unlock();
  if (running) {
    running->cancel();
    waitForEnd(ended);
  }
}

void beobachter::Cancel() {
  requestStop();
  std::lock_guard lock(felder->mutex);
  if (felder->stop) felder->stop->cancel();
}

bool beobachter::Running() {
  std::lock_guard lock(felder->mutex);
  return felder->fertig.has_value();
}

void beobachter::waitForEnd(const std::optional<Context>& ended) {
  if (!ended) return;
  (void)clock_.wait(*ended, endWait);
  if (!ended->done()) reportLine("m_lauf_haengt|Der vorige Durchlauf hört nicht auf; es geht trotzdem weiter.");
}

bool waitFor(const Context& ctx, Duration duration) {
  if (abgebrochen.load()) return false;
  if (duration >= 1ns) {
    const Time deadline = ctx.now() + duration;
    for (Time now = ctx.now(); now < deadline; now = ctx.now()) {
      (void)ctx.wait(std::min<Duration>(deadline - now, longestWait));
      if (ctx.done() || abgebrochen.load()) return false;
    }
    if (abgebrochen.load()) return false;
  }
  return !ctx.done();
}

namespace {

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
  const int displays = gameWindow() ? 1 : capture::DisplayCount(t.desktop);
  for (int display = 0; display < displays; ++display) {
    activeDisplay.store(display);
    clearFocus();
    const Rect region = searchRegion(t.desktop, t.cfg);
    auto image = grabAt(t, region);
    if (!image) {
      printOut("Schirm %d: Aufnahme fehlgeschlagen: %v\n", display + 1, image.error());
      logLine("Schirm %d: Aufnahme fehlgeschlagen: %v", display + 1, image.error());
      showGrabFailure(image.error());
      continue;
    }
    const Time start = t.clock.now();
    auto lock = vision::Read(*image, readingFor(t, t.reading, region));
    const Duration took = t.clock.now() - start;
    if (took > slowReading)
      reportLine("m_ablesen_dauer|Schirm %d: das Ablesen brauchte %s", display + 1,
                 std::chrono::round<std::chrono::milliseconds>(took));
    checkPicture(t, *image, lock.has_value(), true);
    showReading(*image, lock);
    if (lock) {
      saidNothing.clear();
      return true;
    }
    constexpr std::string_view nothing = "m_schirm_nichts|Schirm %d %v: %v";
    if (std::string words = wordsOf(format(nothing, display + 1, region, lock.error()));
        saidNothing[display] != words) {
      saidNothing[display] = std::move(words);
      reportLine(nothing, display + 1, region, lock.error());
    } else {
      pageLine(nothing, display + 1, region, lock.error());
    }
    if (round % scansPerReport != 0) continue;
    if (auto path = saveCapture(t, *image, format("search-display%d", display + 1))) {
      printOut("   Suchaufnahme: %s\n", pathText(*path));
      logLine("Suchaufnahme gesichert: %s", pathText(*path));
    }
  }
  return false;
}

}  // namespace

void watchAndRun(const Context& ctx, const Tools& t, bool dryRun, const std::string& lockName, int damageBudget) {
  const uiserver::Settings settings = settingsOr(t.baseDir);
  Duration interval = std::chrono::seconds(settings.ScanSeconds);
  if (interval <= Duration::zero()) interval = t.cfg.ScanInterval;
  cleanUp(t.baseDir, settings, t.clock);
  reportLine("m_beobachtung_laeuft|Beobachtung läuft, Suchaufnahme alle %s, %d je Schirm.", interval,
             std::max(1, settings.ScanShots));
  printOut("Ctrl+C beendet.\n");
  logLine("Beobachtung gestartet");
  // Said once, so that a player whose game has another title learns why the whole screen is searched.
  findGameWindow(t);
  if (settings.UseGameWindow && !gameWindow()) {
    printOut("Kein Fenster mit %q im Titel; gesucht wird auf dem Bildschirm.\n", gameWindowTitle(settings));
    logLine("Kein Fenster mit %q im Titel; gesucht wird auf dem Bildschirm", gameWindowTitle(settings));
  }

  bool seen = false;
  int budgetRuns = 0;  // runs in a row that the damage budget stopped on this lock
  std::string lastUsed;
  // Set while the game the last run stopped for is out of sight: a lock leaving then says
  // nothing about the chest, so what was measured stays.
  std::optional<GameAway> away;
  std::map<int, std::string> saidNothing;  // per display: the words of the last "no lock" line said
  for (int round = 0; !ctx.done(); ++round) {
    findGameWindow(t);
    checkWindow(t);
    chooseSource(t);
    bool resume = false;
    if (away && gameBack(t, *away)) {
      const GameAway back = std::move(*away);
      away.reset();
      resume = true;
      if (!awaitRedraw(ctx, t, back)) break;
    } else if (away) {
      refreshCover(t, *away);
    }
    if (!searchDisplays(t, round, saidNothing)) {
      budgetRuns = 0;
      if (seen && !away) {
        reportLine("m_schloss_weg|Schloss nicht mehr sichtbar");
        if (!lastUsed.empty()) forget(t, lastUsed, false);
        lastUsed.clear();
      }
      if (!waitFor(ctx, interval)) break;
      if (!away) seen = false;
    } else if (!seen || resume || budgetRuns > 0) {
      reportLine("m_schloss_erkannt|Schloss erkannt, Durchlauf startet");
      std::string used = lockName;
      bool spent = false;
      if (auto st = runOnce(t, dryRun, used, damageBudget, &spent); !st) {
        printOut("Abgebrochen: %v\n", st.error());
        logLine("Abgebrochen: %v", st.error());
      }
      // A run its budget stopped is taken up by the next one, from what it measured, as a player
      // pressing the trigger again would; a few times in a row, so that the budget still bounds a lock.
      budgetRuns = spent && budgetRuns + 1 < maxBudgetRuns ? budgetRuns + 1 : 0;
      if (budgetRuns > 0) logLine("Schadensbudget erreicht; der nächste Durchlauf (%d von %d) nimmt das Gemessene auf",
                                  budgetRuns + 1, maxBudgetRuns);
      lastUsed = used;
      seen = true;
      away = takeGameAway();
      // A long evening in one watch: the captures are kept within their bounds between locks too.
      cleanUp(t.baseDir, settingsOr(t.baseDir), t.clock, false);
    } else if (!waitFor(ctx, interval)) {
      break;
    }
  }
  reportLine("m_beobachtung_aus|Beobachtung angehalten.");
}

void forgetWhenClosed(const Tools& t, const std::string& lockName, const Context* done) {
  const Context never = Context::background(t.clock);
  const Context& signal = done != nullptr ? *done : never;
  const auto over = [&] { return signal.done() || abgebrochen.load(); };
  int gone = 0;
  for (;;) {
    if (over()) return;
    (void)t.clock.wait(signal, closedPoll);
    if (over()) return;
    setFocusRegion(Rect{});
    const Rect region = searchRegion(t.desktop, t.cfg);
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

void cleanUp(const std::filesystem::path& baseDir, const uiserver::Settings& settings, Clock& clock, bool say) {
  namespace fs = std::filesystem;
  if (settings.KeepShots < 1 && settings.KeepDays < 1) return;
  std::error_code ec;
  fs::directory_iterator it(baseDir / "captures", ec);
  if (ec) return;
  struct aufnahme {
    fs::path pfad;
    fs::file_time_type zeit;
  };
  std::vector<aufnahme> entries;
  for (const fs::directory_entry& entry : it) {
    std::error_code e;
    if (entry.is_directory(e) || entry.path().extension() != ".png") continue;
    const auto zeit = fs::last_write_time(entry.path(), e);
    if (e) continue;
    entries.push_back({entry.path(), zeit});
  }
  std::sort(entries.begin(), entries.end(), [](const aufnahme& a, const aufnahme& b) { return a.zeit > b.zeit; });
  const auto limit = fs::file_time_type::clock::from_sys(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          clock.now() - std::chrono::days(std::max(settings.KeepDays, 0))));
  int removed = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const bool old = settings.KeepDays > 0 && entries[index].zeit < limit;
    const bool over = settings.KeepShots > 0 && index >= static_cast<std::size_t>(settings.KeepShots);
    if (!old && !over) continue;
    std::error_code e;
    if (fs::remove(entries[index].pfad, e)) ++removed;
  }
  if (removed == 0) return;
  if (say) {
    reportLine("m_aufgeraeumt|%d alte Aufnahmen weggeräumt, %d bleiben", removed,
               static_cast<int>(entries.size()) - removed);
  } else {
    logLine("%d alte Aufnahmen weggeräumt, %d bleiben", removed, static_cast<int>(entries.size()) - removed);
  }
}

}  // namespace tessaro::app
