#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/diagnosis.hpp"
#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/runstate.hpp"
#include "core/files.hpp"
#include "uiserver/settings.hpp"

namespace tessaro::app {

namespace {

std::mutex settingsMutex;
std::string settingsSaid;  // guarded by settingsMutex: the last failure of the file said

}  // namespace

uiserver::Settings settingsOr(const std::filesystem::path& baseDir) {
  std::vector<Phrase> notes;
  auto loaded = uiserver::LoadSettings(baseDir, &notes);
  std::string said = loaded ? "" : loaded.error().message();
  for (const Phrase& note : notes) said += "\n" + note.text();
  {
    std::lock_guard lock(settingsMutex);
    if (said == settingsSaid) return loaded ? *loaded : uiserver::DefaultSettings;
    settingsSaid = said;
  }
  // Every mode reads the file again and again: what it holds is said when it changes, not each
  // time, and a broken file is never written over with the defaults.
  if (!loaded) {
    printOut("%s\nBis die Datei berichtigt ist, gelten die Vorgaben (Fenstertitel \"Gothic\" und so fort); "
             "sie selbst bleibt, wie sie ist.\n",
             loaded.error());
    logLine("%v; bis sie berichtigt ist, gelten die Vorgaben", loaded.error());
  }
  for (const Phrase& note : notes) printAndLog(note.text());
  return loaded ? *loaded : uiserver::DefaultSettings;
}

learning::Logger reportLogger() {
  return [](std::string_view format, const Args& args) { reportLineArgs(format, args); };
}

Status sendKey(const Tools& t, std::uint8_t key) {
  if (abgebrochen.load()) return fail(errAngehalten);
  if (const auto why = awayReason(t)) return fail(errorf("m_app_spiel_weg_grund|%s: %w", *why, errSpielWeg));
  forgetStill();
  if (const auto window = gameWindow()) return window->PostKey(key, t.desktop);
  return t.sender.Press(key);
}

learning::Presser keyFunction(const Tools& t) {
  return [&t](std::uint8_t key) -> Status {
    if (auto st = sendKey(t, key); !st) {
      // Held back, not lost: the game was out of sight.
      if (isError(st.error(), errSpielWeg)) logLine("Taste %q zurückgehalten: %v", key, st.error());
      else logLine("Taste %q FEHLGESCHLAGEN: %v", key, st.error());
      return st;
    }
    logLine("Taste %q gesendet", key);
    return {};
  };
}

std::uint8_t resetKeyOf(std::string_view text) {
  if (text.empty()) return 'R';
  if (text == " ") return 0;
  return static_cast<std::uint8_t>(text.front());
}

std::string gameWindowTitle(const uiserver::Settings& settings) {
  return settings.GameWindowTitle.empty() ? std::string("Gothic") : settings.GameWindowTitle;
}

void findGameWindow(const Tools& t) {
  const uiserver::Settings settings = settingsOr(t.baseDir);
  if (!settings.UseGameWindow) {
    setGameWindow(std::nullopt);
    return;
  }
  const std::string title = gameWindowTitle(settings);
  const auto before = gameWindow();
  auto found = gamewindow::Find(title, t.desktop);
  if (!found && before && t.desktop.isMinimised(before->Handle)) return;  // still there, only out of sight
  if (!found) {
    if (before) reportLine("m_fenster_weg|Das Fenster mit %q im Titel ist nicht mehr da: %v", title, found.error());
    setGameWindow(std::nullopt);
    return;
  }
  if (!before || before->Handle != found->Handle) {
    const Rect bounds = found->Bounds(t.desktop).value_or(Rect{});
    reportLine("m_fenster_gefunden|Fenster gefunden: %q, Fläche %v", found->Title, bounds);
  }
  setGameWindow(*found);
}

void chooseSource(const Tools& t) {
  const auto settings = uiserver::LoadSettings(t.baseDir);
  const auto window = gameWindow();
  const bool wanted = window && ((settings && settings->CaptureFromWindow) || captureChosen.load() == window->Handle);
  if (!wanted || captureRefused.load() == window->Handle) {
    setSource(t, nullptr);
    return;
  }
  WindowCapture capture = t.captureWindow;
  if (!capture) capture = [](const gamewindow::Window& w) { return w.CaptureViaWGC(); };
  if (auto probe = capture(*window); !probe) {
    captureRefused.store(window->Handle);
    printOut("Fensteraufnahme geht nicht (%v); gelesen wird der Bildschirm.\n", probe.error());
    logLine("Fensteraufnahme geht nicht (%v); gelesen wird der Bildschirm", probe.error());
    setSource(t, nullptr);
    return;
  }
  setSource(t, [capture, window = *window](const Rect& region) -> Result<Image> {
    auto captured = capture(window);
    if (!captured) {
      captureRefused.store(window.Handle);
      return captured;
    }
    Image whole = std::move(*captured);
    const Rect part = region.Intersect(whole.bounds());
    if (region.Empty() || part.Empty()) return whole;
    return whole.crop(part);
  });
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

int readDifficulty(const Tools& t, const learning::Snapshot& snapshot) {
  const Rect box = lockRegion(snapshot.Lock, t.desktop);
  if (!box.Empty()) {
    const int h = box.Dy();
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

Status runOnce(const Tools& t, bool dryRun, std::string& lockName, int damageBudget, bool* budgetSpent) {
  // Both readers read this run's own parameters, which learn the geometry below.
  auto reading = std::make_shared<vision::Config>(t.reading);
  // The stop flag ends the run's waits and plan searches as it ends its keys and readings.
  const Context ctx = Context::background(t.clock)
                          .withTimeout(t.cfg.Timeout)
                          .withFlag(abgebrochen, errAngehalten)
                          .withFlag(spielWeg, errSpielWeg);
  struct EndContext {
    const Context& ctx;
    ~EndContext() { ctx.cancel(); }
  } endContext{ctx};

  findGameWindow(t);
  checkWindow(t);
  chooseSource(t);
  holdKeyTarget(t);
  struct EndTarget {
    ~EndTarget() { releaseKeyTarget(); }
  } endTarget;

  config::Config quickCfg = t.cfg;
  quickCfg.ReadRetries = 0;
  quickCfg.SettleDelay = quickSettle;
  // The game's frame interval, learnt round the run's keys, paces its still pictures too.
  const auto pace = t.cfg.Pace != config::paceFixed ? std::make_shared<capture::FramePace>() : nullptr;
  const learning::Reader read = [&t, reading, pace] { return readSnapshot(t, t.cfg, *reading, pace.get()); };
  const learning::Reader quickRead = [&t, reading, quickCfg, pace] {
    return readSnapshot(t, quickCfg, *reading, pace.get());
  };
  const learning::Logger log = reportLogger();

  // A game out of sight explains whatever failed: a refused key or a picture without the lock.
  const auto gameWentAway = [&t] {
    const auto why = awayReason(t);
    if (!why) return false;
    if (const auto front = frontWithoutLock()) {
      reportLine("m_falsches_fenster|Vorn ist %q, und dort ist kein Schloss zu sehen: keine Taste geht an dieses Fenster. Hol das Spiel nach vorn, oder trag in den Einstellungen unter Spielfenster den Titel seines Fensters ein (jetzt: %q).",
                 *front, gameWindowTitle(settingsOr(t.baseDir)));
      return true;
    }
    reportLine("m_spiel_weg|Das Spiel ist nicht mehr zu sehen (%s); der Durchlauf hält an, ohne eine Taste an ein anderes Fenster. Das Gemessene bleibt, und sobald das Spiel wieder vorn ist, geht es weiter.",
               *why);
    return true;
  };
  auto geometry = readGeometry(read, log);
  if (!geometry && !abgebrochen.load() && gameWentAway()) return {};
  if (!geometry) return fail(geometry.error());
  const learning::Snapshot snapshot = std::move(*geometry);
  report(snapshot.Lock);
  if (dryRun) return {};
  // Not a failure: the lock counts as seen, so the watch does not try it again while it stays.
  if (keysBlocked(t)) return {};

  const int level = readDifficulty(t, snapshot);
  if (level >= 1 && level <= 4) {
    reportLine("m_schwierigkeit|Schwierigkeitsgrad %d", level);
    if (!settingsOr(t.baseDir).Difficulties[level - 1]) {
      reportLine("m_stufe_aus|Stufe %d ist in den Einstellungen abgewählt, diese Truhe machst du selbst.", level);
      return {};
    }
  }

  const int plates = static_cast<int>(snapshot.Lock.Plates.size());
  const int holes = snapshot.Lock.Slots;
  if (holes <= 1 || plates <= 1)
    return fail(errorf("m_app_nicht_messbar|Platten- oder Lochzahl konnten nicht gemessen werden"));
  if (lockName.empty()) lockName = format("lock-%dx%d", plates, holes);
  const vision::Auswahl& choice = snapshot.Lock.Choice;
  if (choice.Toleranz > 0)
    reportLine("m_lesewahl|Gelesen mit Toleranz %.2f, Güte %d; verworfen: %v", choice.Toleranz, choice.Guete,
               choice.Verworfen);
  const int target = t.cfg.TargetFor(holes);
  reportLine("m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s", plates, holes, target,
             lockName);
  reading->Plates = plates;
  reading->Slots = holes;

  workflow::Options options;
  options.Plates = plates;
  options.Min = 1;
  options.Max = holes;
  options.Target = target;
  options.KeyDelay = t.cfg.KeyDelay;
  options.BlindDelay = t.cfg.BlindDelay;
  options.SwitchDelay = t.cfg.SwitchDelay;
  options.QuickRead = quickRead;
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
  if (pace) options.Watch = keyWatch(t, pace);

  auto [result, status] = workflow::Run(ctx, read, keyFunction(t), options, log);
  setLastLockName(lockName);
  if (!result.Solved && !abgebrochen.load() && gameWentAway()) return {};
  summarise(result);
  if (budgetSpent) *budgetSpent = result.BudgetSpent;
  if (!status) {
    packDiagnosis(t.baseDir, status.error().message(), t.clock);
  } else if (!result.Solved && !result.BudgetSpent) {
    packDiagnosis(t.baseDir, "das Schloss ging nicht auf", t.clock);
  }
  return status;
}

}  // namespace tessaro::app
