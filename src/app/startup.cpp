// Start-up in its fixed order (the configuration, the log, the desktop, the tools) and the
// choice of mode: the interface, the watch, a trigger key or the self-test.

#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/diagnosis.hpp"
#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/session.hpp"
#include "console/console.hpp"
#include "core/files.hpp"
#include "core/localtime.hpp"
#include "hotkey/hotkey.hpp"
#include "uiserver/uiserver.hpp"

namespace tessaro::app {
namespace fs = std::filesystem;

namespace {

// The interface's own lines go to the log file only.
void toLogFile(const std::string& line) { logLine("%s", line); }

class Program {
 public:
  Program(Machine& m, CommandLine values, bool doubleClicked)
      : m_(m), o_(std::move(values)), doubleClicked_(doubleClicked) {}
  // The window's centring may still run when a mode ends; it uses what ends with the program.
  ~Program() {
    for (auto& t : tasks_) t.join();
  }
  int run();

 private:
  Status openLog();
  void greet(const capture::Grabber& grabber);
  int runMode(const Tools& t, const uiserver::Settings& ui);
  void waitBeforeClosing(bool doubleClicked);
  int fatal(const Error& err, bool doubleClicked);
  int triggerModes(const Tools& t, const uiserver::Settings& ui);
  int interfaceMode(const Tools& t);
  std::optional<int> handOverToRunning();
  void windowOfRunning(std::string_view address);
  Result<std::shared_ptr<uiserver::Server>> makeServer(const Tools& t);
  Status openWindow(std::string_view address);
  void restartTask(uiserver::Server& server, uiserver::Runner& watcher, const Context& life);
  int keyTest(const hotkey::Listener& listener);
  Status waitForTrigger(const hotkey::Listener& listener);
  std::shared_ptr<void> claimKeys();

  Machine& m_;
  CommandLine o_;
  bool doubleClicked_;
  // Shared with the server's watcher and packer, whose requests may still run as the program ends.
  const std::shared_ptr<Session> session_ = m_.session;
  std::vector<std::thread> tasks_;
  std::mutex keysMutex_;
  std::weak_ptr<void> keys_;  // guarded by keysMutex_; shared by the watches of this program
};

// Two programs typing into one game ruin each other's lock: keys and readings cross, and picks
// break. Within this program the watches share one claim (a watch that did not end in time
// runs beside the next), so only another program is refused.
std::shared_ptr<void> Program::claimKeys() {
  std::lock_guard lock(keysMutex_);
  auto held = keys_.lock();
  if (!held) {
    held = m_.desktop.claimKeys();
    keys_ = held;
  }
  if (!held)
    reportLine(*session_, "m_anderes_tessaro|Ein anderes Tessaro drückt schon Tasten an diesem Rechner; dieses hier sendet keine. Erst das andere beenden (sein Fenster oder seine Konsole), dann hier neu starten.");
  return held;
}

void Program::waitBeforeClosing(bool doubleClicked) {
  if (!doubleClicked) return;
  // Main attaches no console for a double-clicked start, so it has to happen here before the
  // prompt is printed.
  console::Attach(m_.desktop);
  printOut("\nZum Schliessen Enter drücken.\n");
  // A hook set in the machine replaces the read from standard input, so a caller can run this
  // without a keyboard.
  if (m_.waitForEnter) {
    m_.waitForEnter();
  } else {
    std::string line;
    std::getline(std::cin, line);
  }
}

int Program::fatal(const Error& err, bool doubleClicked) {
  // A double click has no console yet, and standard error reaches nobody: the reason goes to the
  // console opened for it, to a message box and to the log, wherever the player looks.
  if (doubleClicked) console::Attach(m_.desktop);
  printErr("%v\n", err);
  if (processLog().isOpen()) {
    logLine("Start fehlgeschlagen: %v", err);
  } else if (LogWriter once(m_.clock); once.open(m_.baseDir / "tessaro.log")) {
    once.print(format("Start fehlgeschlagen: %v", err));
  }
  if (doubleClicked) console::Fehler("Tessaro", format("Tessaro startet nicht:\n\n%v", err), m_.desktop);
  waitBeforeClosing(doubleClicked);
  return 1;
}

// The log opens before anything else is said, so that every later line is found there too.
Status Program::openLog() {
  const fs::path logPath = m_.baseDir / "tessaro.log";
  if (auto st = processLog().open(logPath); !st) {
    Error err = errorf("m_app_logdatei|Logdatei %s lässt sich nicht anlegen: %w", pathText(logPath), st.error());
    if (const Phrase advice = writeAdvice(st.error())) err = errorf("m_app_mit_rat|%w. %s", err, advice);
    return fail(err);
  }
  return {};
}

void Program::greet(const capture::Grabber& grabber) {
  printOut("Tessaro, Fassung %s\n", m_.version);
  if (doubleClicked_) printOut("Ohne Schalter gestartet: Beobachtung, ohne Grenze für Fehlversuche.\n");
  std::string region = format("Suchbereich: %v", grabber.Region());
  if (const int displays = capture::DisplayCount(m_.desktop); displays > 1)
    region += format(", %d Bildschirme, es wird reihum gesucht", displays);
  printOut("%s\n", region);
  printOut("Platten und Bohrungen je Platte werden am Bild gemessen.\n");
  if (o_.readOnly) printOut("Nur-Lesen: es werden keine Tasten gesendet.\n");
}

int Program::run() {
  std::vector<Phrase> notes;
  auto [cfg, loaded] = config::Load(pathFromText(o_.config), &notes);
  if (!loaded) return fatal(loaded.error(), doubleClicked_);
  if (auto st = openLog(); !st) return fatal(st.error(), doubleClicked_);
  struct CloseLog {
    ~CloseLog() { processLog().close(); }
  } closeLog;
  // What the settings files hold but look unmeant (a typo of a key, a duration without its unit)
  // is said once the log is open, so that it is found there too.
  for (const Phrase& note : notes) printAndLog(note.text());
  const uiserver::Settings ui = settingsOr(*session_, m_.baseDir);

  // Without a desktop to watch and type into no mode can work (on Linux: no X11 display).
  if (auto reachable = m_.desktop.available(); !reachable) {
    logLine("%v", reachable.error());
    return fatal(reachable.error(), doubleClicked_);
  }

  capture::Grabber grabber = capture::New(searchRegion(*session_, m_.desktop, cfg), m_.desktop, m_.clock);
  input::Sender sender(cfg.UseScanCodes || o_.scancodes, m_.desktop, m_.clock);
  const Tools t{.baseDir = m_.baseDir,
                .cfg = cfg,
                .grabber = grabber,
                .reading = {.Region = Rect{}, .Plates = cfg.Plates, .Slots = cfg.Slots, .Step = {}},
                .sender = sender,
                .desktop = m_.desktop,
                .clock = m_.clock,
                .session = *session_,
                .captureWindow = m_.captureWindow};
  greet(grabber);
  return runMode(t, ui);
}

int Program::runMode(const Tools& t, const uiserver::Settings& ui) {
  if (o_.selfTest) {
    const auto keys = claimKeys();
    if (!keys) return 1;
    runSelfTest(t);
    return 0;
  }
  if (doubleClicked_ && !o_.noUi) return interfaceMode(t);
  // A dry run and the key test press nothing into the game.
  const bool pressesKeys = !o_.readOnly && (o_.watch || !o_.keyTest);
  std::shared_ptr<void> keys;
  if (pressesKeys) {
    keys = claimKeys();
    if (!keys) return 1;
  }
  if (o_.watch) {
    watchAndRun(m_.life, t, o_.readOnly, o_.lock, o_.damageBudget);
    waitBeforeClosing(doubleClicked_);
    return 0;
  }
  return triggerModes(t, ui);
}

Status Program::openWindow(std::string_view address) {
  // A hook in the machine takes the place of the real window. Otherwise the opener's background
  // work is started through spawn and kept in tasks_, so the destructor can wait for it.
  if (m_.openWindow) return m_.openWindow(address);
  return uiserver::Open(address, {.desktop = m_.desktop,
                                  .clock = m_.clock,
                                  .log = toLogFile,
                                  .exists = {},
                                  .spawn = [this](std::function<void()> task) { tasks_.emplace_back(std::move(task)); }});
}

// This program ends right after; the log keeps why the other one's window did not come up.
void Program::windowOfRunning(std::string_view address) {
  if (auto st = openWindow(address); !st) logLine("Das Fenster liess sich nicht öffnen: %v", st.error());
}

// Another Tessaro on the port: the same version only brings up its window; an older one is asked
// to quit and this one takes over. Nothing when the port is free or was freed.
std::optional<int> Program::handOverToRunning() {
  const std::string own = format("http://127.0.0.1:%d", static_cast<int>(m_.port));
  const auto running = uiserver::AlreadyRunning(m_.port);
  if (!running.taken) return std::nullopt;
  if (running.version == m_.version) {
    logLine("Fassung %s läuft bereits, Fenster wird geholt", running.version);
    windowOfRunning(own);
    return 0;
  }
  logLine("Fassung %s läuft noch, wird um Beenden gebeten", running.version);
  if (!uiserver::AskRunningToQuit(m_.clock, m_.port)) {
    console::Hinweis("Tessaro",
                     format("Es läuft noch eine ältere Fassung (%s), die sich nicht beenden lässt.\n\n"
                            "Bitte im Task-Manager unter Details beenden, dann diese hier (%s) starten.",
                            running.version, m_.version),
                     m_.desktop);
    windowOfRunning(own);
    return 0;
  }
  logLine("Die alte Fassung ist beendet, %s übernimmt", m_.version);
  return std::nullopt;
}

// The server with its watcher, its diagnosis packer and what it may do to the program.
Result<std::shared_ptr<uiserver::Server>> Program::makeServer(const Tools& t) {
  auto watcher = std::make_shared<beobachter>(
      session_,
      [this, &t](const Context& ctx) {
        const auto keys = claimKeys();
        if (keys) watchAndRun(ctx, t, false, "", 0);
      },
      m_.clock);
  const std::shared_ptr<uiserver::Server> server = TRY(uiserver::Server::New(m_.baseDir, watcher, m_.clock));
  server->Version = std::string(m_.version);
  server->setDiagnostiker(std::make_shared<diagnosePacker>(session_, m_.baseDir, m_.clock));
  server->setEnvironment({.desktop = &m_.desktop,
                          .log = toLogFile,
                          .exit = m_.exit ? m_.exit : [](int code) {
                            processLog().close();
                            std::fflush(nullptr);
                            std::_Exit(code);
                          },
                          .testPicture = [&t] { testPicture(t); }});
  return server;
}

int Program::interfaceMode(const Tools& t) {
  if (const auto ended = handOverToRunning()) return *ended;
  auto made = makeServer(t);
  if (!made) return fatal(made.error(), true);
  const std::shared_ptr<uiserver::Server> server = *made;
  session_->run.setUiServer(server);
  struct Unset {
    RunState& run;
    const std::shared_ptr<uiserver::Server>& server;
    ~Unset() {
      if (run.uiServer() == server) run.setUiServer(nullptr);
    }
  } unset{session_->run, server};
  auto address = server->Listen(m_.port);
  if (!address) return fatal(address.error(), true);
  reportLine(*session_, "m_fassung|Fassung %s", m_.version);
  reportLine(*session_, "m_oberflaeche|Oberfläche läuft auf %s", *address);
  logLine("Oberfläche: %s", *address);
  if (auto st = openWindow(*address); !st) {
    reportLine(*session_, "m_fenster_zu|Das Fenster liess sich nicht öffnen: %v", st.error());
    reportLine(*session_, "m_adresse_hand|Ruf die Adresse von Hand im Browser auf.");
  }
  reportLine(*session_, "m_bereit|Bereit. Die Beobachtung startest du selbst.");

  // The process ends through the interface; the life context ends only in tests.
  const Context life = m_.life.withCancel();
  uiserver::Runner& watcher = *server->runner();
  std::thread restart([this, &server, &watcher, &life] { restartTask(*server, watcher, life); });
  // Blocks on the real clock whatever the program's clock: a virtual one would not wait.
  // The wait's own outcome says only that life ended, which the loop asks itself.
  while (!life.done()) (void)realClock().wait(life, Duration(std::chrono::hours(1)));
  watcher.Stop();
  restart.join();
  server->Close();
  return 0;
}

void Program::restartTask(uiserver::Server& server, uiserver::Runner& watcher, const Context& life) {
  const uiserver::Settings settings = server.Settings();
  auto listener = hotkey::Start({settings.Hotkey, "F8"}, m_.desktop);
  reportLine(*session_, "m_neustart_taste|Neustart per %s", listener.Description());
  while (listener.Wait(life)) {
    reportLine(*session_, "m_taste_neustart|Taste gedrückt: Beobachtung wird neu gestartet");
    watcher.Stop();
    m_.clock.sleep(Duration(std::chrono::milliseconds(200)));
    watcher.Start();
  }
}

// Reports a failed wait both on the console and in the log, so callers only have to turn it into
// exit status 1.
Status Program::waitForTrigger(const hotkey::Listener& listener) {
  auto st = listener.Wait(m_.life);
  if (!st) {
    printErr("%v\n", st.error());
    logLine("Hotkey: %v", st.error());
  }
  return st;
}

int Program::keyTest(const hotkey::Listener& listener) {
  printOut("Tastentest läuft. Jeder erkannte Druck wird gemeldet.\n");
  // Leaves the loop only when waiting fails, for instance because life has ended, and that still
  // counts as exit status 0.
  for (int n = 1;; ++n) {
    if (auto st = listener.Wait(m_.life); !st) {
      printErr("%v\n", st.error());
      return 0;
    }
    const LocalTime now = localTime(m_.clock.now());
    printOut("%d. Druck erkannt um %s\n", n, format("%02d:%02d:%02d", now.hour, now.minute, now.second));
    logLine("Tastentest: %d. Druck erkannt", n);
  }
}

// Runs one pass per trigger key until waiting fails, or a single pass at once with -once. The
// listener exists exactly when -once was not given, and the code below relies on this.
int Program::triggerModes(const Tools& t, const uiserver::Settings& ui) {
  std::optional<hotkey::Listener> listener;
  if (!o_.once) {
    listener = hotkey::Start({ui.Hotkey, "F8"}, m_.desktop);
    printOut("Auslösetasten: %s drücken, dann läuft es durch. Ctrl+C beendet.\n", listener->Description());
    logLine("Auslösetasten: %s", listener->Description());
  }
  if (o_.keyTest) {
    if (!listener) {
      printOut("Der Tastentest braucht den Hotkey; -once passt nicht dazu.\n");
      return 0;
    }
    return keyTest(*listener);
  }
  if (listener) {
    if (!waitForTrigger(*listener)) return 1;
    printOut("--- ausgelöst ---\n");
  }
  for (;;) {
    // A fresh copy for each round, so o_.lock stays as given on the command line whatever happens
    // to used.
    std::string used = o_.lock;
    // A failed run is reported but does not end the mode; forgetting and the wait for the next key
    // follow all the same.
    if (auto st = runOnce(t, o_.readOnly, used, o_.damageBudget); !st) {
      printOut("Abgebrochen: %v\n", st.error());
      logLine("Abgebrochen: %v", st.error());
    }
    if (o_.once) {
      printOut("Warte, bis die Truhe zu ist, dann wird das Gemessene gelöscht. Ctrl+C bricht ab.\n");
      const Context life = m_.life;
      // Runs on this thread, so the process stays until the call returns; the life context is
      // passed so that it can end the wait.
      forgetWhenClosed(t, used, &life);
      return 0;
    }
    // A context of its own lets the next key press end the forgetting without ending the program.
    const Context done = Context::background(m_.clock).withCancel();
    // used and done are copied into the thread; only t is shared by reference.
    std::thread forgetting([&t, used, done] { forgetWhenClosed(t, used, &done); });
    const Status pressed = waitForTrigger(*listener);
    // Cancel comes before join, or the join could wait for as long as the chest stays open.
    // Joining before the next round keeps the forgetting from overlapping the next run. Both also
    // happen when the wait failed, because a thread that is still joinable must not be destroyed.
    done.cancel();
    forgetting.join();
    if (!pressed) return 1;
    printOut("--- ausgelöst ---\n");
  }
}

}  // namespace

int Main(const std::vector<std::string>& args, Machine& machine) {
  takeOverOldNames(machine.baseDir);
  const std::string defaultConfig = pathText(machine.baseDir / "config" / "tessaro.json");
  Parsed parsed = parseCommandLine(args, defaultConfig);
  if (parsed.exitStatus) {
    // The table and a mistake are read in the console: a windowed program has to attach it first.
    console::Attach(machine.desktop);
    printErrText(parsed.message);
    return *parsed.exitStatus;
  }
  const bool doubleClicked = parsed.values.given == 0;
  if (doubleClicked) {
    parsed.values.watch = true;
    parsed.values.damageBudget = 0;
  } else {
    console::Attach(machine.desktop);
  }
  return Program(machine, std::move(parsed.values), doubleClicked).run();
}

}  // namespace tessaro::app
