// One run against the game: the lock read and counted, what is known about it loaded, the rows
// still missing measured with real keys, the plan typed; each step may end the run early, and
// only a real failure packs a diagnosis.

#include <map>
#include <memory>
#include <string>

#include "app/diagnosis.hpp"
#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "core/files.hpp"

namespace tessaro::app {

learning::Logger reportLogger(const Session& session) {
  return [&session](std::string_view format, const Args& args) { reportLineArgs(session, format, args); };
}

Result<learning::Snapshot> readGeometry(const learning::Reader& read, const learning::Logger& log) {
  std::map<int, int> votes;
  std::map<int, learning::Snapshot> latest;
  std::optional<Error> lastError;
  for (int i = 0; i < geometryReads; ++i) {
    auto snapshot = read();
    if (!snapshot) {
      lastError = snapshot.error();
      continue;
    }
    const int plates = static_cast<int>(snapshot->Lock.Plates.size());
    ++votes[plates];
    latest.insert_or_assign(plates, std::move(*snapshot));
  }
  int winner = 0;
  for (const auto& [plates, count] : votes) {
    // Ascending plate counts: an equal number of votes lets the larger count win.
    if (plates > 0 && (winner == 0 || count >= votes[winner])) winner = plates;
  }
  if (winner == 0) {
    if (lastError) return fail(*lastError);
    return fail(errorf("m_app_kein_schloss|kein Schloss lesbar"));
  }
  if (votes[winner] < geometryReads && log) log("m_app_platten_gezaehlt|Platten gezählt: %v, es gilt %d", Args{Arg(votes), Arg(winner)});
  return std::move(latest.at(winner));
}

// Prefers a fresh grab that reaches above the lock and falls back to the snapshot's own frame. The
// fallback result is not range-checked here, so callers must test for 1 to 4.
int readDifficulty(const Tools& t, const learning::Snapshot& snapshot) {
  const Rect box = lockRegion(snapshot.Lock, t.desktop);
  if (!box.Empty()) {
    const int h = box.Dy();
    // Widened by the box height on both sides and twice that upwards: a box from (100,300) to
    // (500,400) has height 100 and gives (0,100) to (600,400).
    const Rect head{{box.Min.X - h, box.Min.Y - 2 * h}, {box.Max.X + h, box.Max.Y}};
    // No region to restore afterwards: every grab sets its own.
    auto image = grabAt(t, head);
    if (image) {
      const int level = vision::ReadDifficulty(*image, snapshot.Lock);
      if (level >= 1 && level <= 4) return level;
    }
  }
  return vision::ReadDifficulty(snapshot.Frame, snapshot.Lock);
}

void report(const vision::Lock& lock) {
  for (const vision::Plate& plate : lock.Plates) {
    const std::string line =
        format("Platte %d: Position %d von %d", plate.Index, plate.Position, static_cast<int>(plate.Slots.size()));
    printAndLog(line);
  }
  if (lock.Active >= 1) logLine("hellste Platte: %d", lock.Active);
}

// Solved takes precedence over missing plates; the bare positions are printed when the lock is
// unsolved though no plate is missing.
void summarise(const workflow::Result& result) {
  if (result.Solved) {
    printOut("Gelöst in %d Zügen.\n", static_cast<int>(result.Moves.size()));
  } else if (!result.Missing.empty()) {
    printOut("Gemessen in diesem Durchlauf: %v. Es fehlen noch die Platten %v.\n", result.Learned, result.Missing);
    printOut("Neuen Dietrich nehmen und wieder # drücken; das Gemessene bleibt erhalten.\n");
  } else {
    printOut("Schloss steht auf %v.\n", result.Positions);
  }
  if (result.Blocked >= 1) printOut("Echte Fehlversuche in diesem Durchlauf: %d.\n", result.Blocked);
}

namespace {

// Keeps the frames of a remarkable event, with the recognition drawn on a copy of the first.
void keepImages(const Tools& t, const learning::Snapshot& before, const learning::Snapshot& after,
                const std::string& label) {
  if (!before.Frame.empty() && !before.Lock.Plates.empty()) {
    if (auto st = saveCapture(t, vision::Overlay(before.Frame, before.Lock), label + "-gesehen"); !st)
      logLine("Bild mit Erkennung sichern: %v", st.error());
  }
  auto first = saveCapture(t, before.Frame, label + "-before");
  if (!first) {
    logLine("Bild vorher sichern: %v", first.error());
    return;
  }
  auto second = saveCapture(t, after.Frame, label + "-after");
  if (!second) {
    logLine("Bild nachher sichern: %v", second.error());
    return;
  }
  logLine("Bilder zum Fehlversuch gesichert: %s / %s", pathText(*first), pathText(*second));
  printOut("Bilder zum Fehlversuch liegen in captures\n");
}

}  // namespace

namespace {

// The run's own readers: both read this run's parameters, which learn the geometry once it is
// counted, and the pace its keys' pictures teach.
struct Readers {
  std::shared_ptr<vision::Config> reading;
  std::shared_ptr<capture::FramePace> pace;  // none with a fixed pace
  learning::Reader read;
  learning::Reader quick;  // one attempt, a shorter settle: for a look between keys
};

Readers readersFor(const Tools& t) {
  Readers r;
  r.reading = std::make_shared<vision::Config>(t.reading);
  if (t.cfg.Pace != config::paceFixed) r.pace = std::make_shared<capture::FramePace>();
  config::Config quickCfg = t.cfg;
  quickCfg.ReadRetries = 0;
  quickCfg.SettleDelay = quickSettle;
  r.read = [&t, reading = r.reading, pace = r.pace] { return readSnapshot(t, t.cfg, *reading, pace.get()); };
  r.quick = [&t, reading = r.reading, quickCfg, pace = r.pace] {
    return readSnapshot(t, quickCfg, *reading, pace.get());
  };
  return r;
}

// A game out of sight explains whatever failed: a refused key or a picture without the lock.
// True when it is so; then it is said, and the run ends without a failure.
bool gameWentAway(const Tools& t) {
  if (t.session.run.abgebrochen.load()) return false;
  const auto why = awayReason(t);
  if (!why) return false;
  if (const auto front = frontWithoutLock(t.session.keys)) {
    reportLine(t.session, "m_falsches_fenster|Vorn ist %q, und dort ist kein Schloss zu sehen: keine Taste geht an dieses Fenster. Hol das Spiel nach vorn, oder trag in den Einstellungen unter Spielfenster den Titel seines Fensters ein (jetzt: %q).",
               *front, gameWindowTitle(settingsOr(t.session, t.baseDir)));
    return true;
  }
  reportLine(t.session, "m_spiel_weg|Das Spiel ist nicht mehr zu sehen (%s); der Durchlauf hält an, ohne eine Taste an ein anderes Fenster. Das Gemessene bleibt, und sobald das Spiel wieder vorn ist, geht es weiter.",
             *why);
  return true;
}

// Whether the run goes on to press keys at the lock read. Not going on is no failure: the lock
// counts as seen, so the watch does not try it again while it stays.
bool playsLock(const Tools& t, const learning::Snapshot& snapshot, bool dryRun) {
  if (dryRun || keysBlocked(t)) return false;
  const int level = readDifficulty(t, snapshot);
  if (level < 1 || level > 4) return true;
  reportLine(t.session, "m_schwierigkeit|Schwierigkeitsgrad %d", level);
  if (settingsOr(t.session, t.baseDir).Difficulties[level - 1]) return true;
  reportLine(t.session, "m_stufe_aus|Stufe %d ist in den Einstellungen abgewählt, diese Truhe machst du selbst.",
             level);
  return false;
}

// The solving run's options for the lock counted; names the lock where the caller gave none.
Result<workflow::Options> optionsFor(const Tools& t, const learning::Snapshot& snapshot, const Readers& readers,
                                     std::string& lockName, int damageBudget) {
  const int plates = static_cast<int>(snapshot.Lock.Plates.size());
  const int holes = snapshot.Lock.Slots;
  if (holes <= 1 || plates <= 1)
    return fail(errorf("m_app_nicht_messbar|Platten- oder Lochzahl konnten nicht gemessen werden"));
  if (lockName.empty()) lockName = format("lock-%dx%d", plates, holes);
  const vision::Auswahl& choice = snapshot.Lock.Choice;
  if (choice.Toleranz > 0)
    reportLine(t.session, "m_lesewahl|Gelesen mit Toleranz %.2f, Güte %d; verworfen: %v", choice.Toleranz,
               choice.Guete, choice.Verworfen);
  const int target = t.cfg.TargetFor(holes);
  reportLine(t.session, "m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s", plates, holes,
             target, lockName);
  readers.reading->Plates = plates;
  readers.reading->Slots = holes;

  workflow::Options options;
  options.Plates = plates;
  options.Min = 1;
  options.Max = holes;
  options.Target = target;
  options.KeyDelay = t.cfg.KeyDelay;
  options.BlindDelay = t.cfg.BlindDelay;
  options.SwitchDelay = t.cfg.SwitchDelay;
  options.QuickRead = readers.quick;
  options.ResetKey = resetKeyOf(t.cfg.ResetKey);
  options.NoResetKey = options.ResetKey == 0;
  options.Settle = runSettle;
  options.ResetTime = t.cfg.ResetTime;
  options.DamageBudget = damageBudget;
  options.Keep = [&t](const learning::Snapshot& before, const learning::Snapshot& after, const std::string& label) {
    keepImages(t, before, after, label);
  };
  options.StoreDir = t.knowledgeDir();
  options.LockName = lockName;
  if (readers.pace) options.Watch = keyWatch(t, readers.pace);
  return options;
}

// What the player learns of the run's end; a failure, and a lock that stayed shut for another
// reason than the budget, pack a diagnosis.
Status finish(const Tools& t, const workflow::Result& result, const Status& status) {
  summarise(result);
  if (!status) {
    packDiagnosis(t.session, t.baseDir, status.error().message(), t.clock);
  } else if (!result.Solved && !result.BudgetSpent) {
    packDiagnosis(t.session, t.baseDir, "das Schloss ging nicht auf", t.clock);
  }
  return status;
}

}  // namespace

Status runOnce(const Tools& t, bool dryRun, std::string& lockName, int damageBudget, bool* budgetSpent) {
  // The stop flag ends the run's waits and plan searches as it ends its keys and readings.
  const Context ctx = Context::background(t.clock)
                          .withTimeout(t.cfg.Timeout)
                          .withFlag(t.session.run.abgebrochen, errAngehalten)
                          .withFlag(t.session.keys.spielWeg, errSpielWeg);
  struct EndContext {
    const Context& ctx;
    ~EndContext() { ctx.cancel(); }
  } endContext{ctx};

  findGameWindow(t);
  checkWindow(t);
  chooseSource(t);
  holdKeyTarget(t);
  struct EndTarget {
    KeyTarget& keys;
    ~EndTarget() { releaseKeyTarget(keys); }
  } endTarget{t.session.keys};

  const Readers readers = readersFor(t);
  const learning::Logger log = reportLogger(t.session);
  auto geometry = readGeometry(readers.read, log);
  if (!geometry) return gameWentAway(t) ? Status{} : fail(geometry.error());
  const learning::Snapshot snapshot = std::move(*geometry);
  report(snapshot.Lock);
  if (!playsLock(t, snapshot, dryRun)) return {};

  const workflow::Options options = TRY(optionsFor(t, snapshot, readers, lockName, damageBudget));
  auto [result, status] = workflow::Run(ctx, readers.read, keyFunction(t), options, log);
  t.session.run.setLastLockName(lockName);
  if (!result.Solved && gameWentAway(t)) return {};
  if (budgetSpent) *budgetSpent = result.BudgetSpent;
  return finish(t, result, status);
}

}  // namespace tessaro::app
