#include "app/startup.hpp"

#include <climits>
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
#include "app/runstate.hpp"
#include "console/console.hpp"
#include "core/files.hpp"
#include "core/localtime.hpp"
#include "core/options.hpp"
#include "hotkey/hotkey.hpp"
#include "uiserver/uiserver.hpp"

namespace tessaro::app {
namespace fs = std::filesystem;

namespace {

// In the order they are declared; the help table lists them so.
constexpr Option options[] = {
    {"config", OptionKind::Text, "Pfad zur Konfigurationsdatei"},
    {"read-only", OptionKind::Boolean, "nur ablesen und ausgeben, keine Taste senden"},
    {"lock", OptionKind::Text, "Kennung der Truhe; ohne Angabe aus Platten- und Lochzahl gebildet"},
    {"damage-budget", OptionKind::Integer,
     "wieviele echte Fehlversuche ein Durchlauf riskieren darf; zwei setzen das Rätsel zurück"},
    {"scancodes", OptionKind::Boolean, "Tasten als Scancode senden; manche Spiele lesen nur die"},
    {"self-test", OptionKind::Boolean,
     "nur die Auswahl messen: W und S senden und im Bild nachlesen, wohin sie führen. Bewegt keine Platte"},
    {"key-test", OptionKind::Boolean, "nur melden, wenn # oder F8 erkannt wird; sonst nichts tun"},
    {"once", OptionKind::Boolean, "sofort einen Durchlauf ausführen und beenden"},
    {"watch", OptionKind::Boolean,
     "den Bildschirm beobachten und loslegen, sobald ein Schloss erkannt wird; ohne Tastendruck"},
    {"no-ui", OptionKind::Boolean, "ohne Oberfläche laufen, nur im Konsolenfenster"},
};

}  // namespace

std::string optionTable(const std::string& defaultConfig) {
  std::string out = "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.\n";
  for (const Option& o : options) {
    out += "  -";
    out += o.name;
    if (o.kind == OptionKind::Text) out += " Text";
    if (o.kind == OptionKind::Integer) out += " Zahl";
    out += "\n    \t";
    out += o.help;
    if (std::string_view(o.name) == "config") out += format(" (Vorgabe %q)", defaultConfig);
    if (std::string_view(o.name) == "damage-budget") out += " (Vorgabe 1)";
    out += "\n";
  }
  return out;
}

Parsed parseCommandLine(const std::vector<std::string>& args, const std::string& defaultConfig) {
  Parsed p;
  p.values.config = defaultConfig;
  const auto parsed = Options::parse(args, options);
  if (!parsed) {
    p.exitStatus = 2;
    p.message = parsed.error().message() + "\n" + optionTable(defaultConfig);
    return p;
  }
  if (parsed->helpAsked()) {
    p.exitStatus = 0;
    p.message = optionTable(defaultConfig);
    return p;
  }
  const Options& o = *parsed;
  CommandLine& c = p.values;
  if (auto t = o.text("config")) c.config = *t;
  if (auto t = o.text("lock")) c.lock = *t;
  // Read within int range while parsing: this reading does not fail.
  c.damageBudget = static_cast<int>(o.integer("damage-budget", 1, INT_MIN, INT_MAX).value_or(1));
  c.readOnly = o.flag("read-only");
  c.scancodes = o.flag("scancodes");
  c.selfTest = o.flag("self-test");
  c.keyTest = o.flag("key-test");
  c.once = o.flag("once");
  c.watch = o.flag("watch");
  c.noUi = o.flag("no-ui");
  c.given = o.given();
  return p;
}

fs::path executableDir() {
  if (auto exe = platform::executablePath(); exe && exe->has_parent_path()) return exe->parent_path();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  return ".";
}

void takeOverOldNames(const fs::path& baseDir) {
  const std::pair<const char*, const char*> pairs[] = {{"quendel.log", "tessaro.log"},
                                                       {"config/quendel.json", "config/tessaro.json"}};
  for (const auto& [oldName, newName] : pairs) {
    std::error_code ec;
    const fs::path from = baseDir / fs::path(oldName);
    const fs::path to = baseDir / fs::path(newName);
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
  }
}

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
  void waitBeforeClosing(bool doubleClicked);
  int fatal(const Error& err, bool doubleClicked);
  int triggerModes(const Tools& t, const uiserver::Settings& ui);
  int interfaceMode(const Tools& t);
  Status openWindow(std::string_view address);
  void restartTask(uiserver::Server& server, uiserver::Runner& watcher, const Context& life);
  int keyTest(const hotkey::Listener& listener);
  Status waitForTrigger(const hotkey::Listener& listener);
  std::shared_ptr<void> claimKeys();

  Machine& m_;
  CommandLine o_;
  bool doubleClicked_;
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
    reportLine("m_anderes_tessaro|Ein anderes Tessaro drückt schon Tasten an diesem Rechner; dieses hier sendet keine. Erst das andere beenden (sein Fenster oder seine Konsole), dann hier neu starten.");
  return held;
}

void Program::waitBeforeClosing(bool doubleClicked) {
  if (!doubleClicked) return;
  console::Attach(m_.desktop);
  printOut("\nZum Schliessen Enter drücken.\n");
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

int Program::run() {
  std::vector<Phrase> notes;
  auto [cfg, loaded] = config::Load(pathFromText(o_.config), &notes);
  if (!loaded) return fatal(loaded.error(), doubleClicked_);
  const fs::path logPath = m_.baseDir / "tessaro.log";
  if (auto st = processLog().open(logPath); !st) {
    Error err = errorf("m_app_logdatei|Logdatei %s lässt sich nicht anlegen: %w", pathText(logPath), st.error());
    if (const Phrase advice = writeAdvice(st.error())) err = errorf("m_app_mit_rat|%w. %s", err, advice);
    return fatal(err, doubleClicked_);
  }
  struct CloseLog {
    ~CloseLog() { processLog().close(); }
  } closeLog;
  // What the settings files hold but look unmeant (a typo of a key, a duration without its unit)
  // is said once the log is open, so that it is found there too.
  for (const Phrase& note : notes) printAndLog(note.text());
  const uiserver::Settings ui = settingsOr(m_.baseDir);

  // Without a desktop to watch and type into no mode can work (on Linux: no X11 display).
  if (auto reachable = m_.desktop.available(); !reachable) {
    logLine("%v", reachable.error());
    return fatal(reachable.error(), doubleClicked_);
  }

  capture::Grabber grabber = capture::New(searchRegion(m_.desktop, cfg), m_.desktop, m_.clock);
  const vision::Config reading{.Region = Rect{}, .Plates = cfg.Plates, .Slots = cfg.Slots, .Step = {}};
  input::Sender sender(cfg.UseScanCodes || o_.scancodes, m_.desktop, m_.clock);
  const Tools t{.baseDir = m_.baseDir,
                .cfg = cfg,
                .grabber = grabber,
                .reading = reading,
                .sender = sender,
                .desktop = m_.desktop,
                .clock = m_.clock,
                .captureWindow = m_.captureWindow};

  printOut("Tessaro, Fassung %s\n", m_.version);
  if (doubleClicked_) printOut("Ohne Schalter gestartet: Beobachtung, ohne Grenze für Fehlversuche.\n");
  std::string region = format("Suchbereich: %v", grabber.Region());
  if (const int displays = capture::DisplayCount(m_.desktop); displays > 1)
    region += format(", %d Bildschirme, es wird reihum gesucht", displays);
  printOut("%s\n", region);
  printOut("Platten und Bohrungen je Platte werden am Bild gemessen.\n");
  if (o_.readOnly) printOut("Nur-Lesen: es werden keine Tasten gesendet.\n");

  if (o_.selfTest) {
    const auto keys = claimKeys();
    if (!keys) return 1;
    runSelfTest(t);
    return 0;
  }
  if (!doubleClicked_ || o_.noUi) {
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
  return interfaceMode(t);
}

Status Program::openWindow(std::string_view address) {
  if (m_.openWindow) return m_.openWindow(address);
  return uiserver::Open(address, {.desktop = m_.desktop,
                                  .clock = m_.clock,
                                  .log = toLogFile,
                                  .exists = {},
                                  .spawn = [this](std::function<void()> task) { tasks_.emplace_back(std::move(task)); }});
}

int Program::interfaceMode(const Tools& t) {
  const std::string own = format("http://127.0.0.1:%d", static_cast<int>(m_.port));
  if (const auto running = uiserver::AlreadyRunning(m_.port); running.taken) {
    if (running.version == m_.version) {
      logLine("Fassung %s läuft bereits, Fenster wird geholt", running.version);
      (void)openWindow(own);
      return 0;
    }
    logLine("Fassung %s läuft noch, wird um Beenden gebeten", running.version);
    if (!uiserver::AskRunningToQuit(m_.clock, m_.port)) {
      console::Hinweis("Tessaro",
                       format("Es läuft noch eine ältere Fassung (%s), die sich nicht beenden lässt.\n\n"
                              "Bitte im Task-Manager unter Details beenden, dann diese hier (%s) starten.",
                              running.version, m_.version),
                       m_.desktop);
      (void)openWindow(own);
      return 0;
    }
    logLine("Die alte Fassung ist beendet, %s übernimmt", m_.version);
  }

  auto watcher = std::make_shared<beobachter>(
      [this, &t](const Context& ctx) {
        const auto keys = claimKeys();
        if (keys) watchAndRun(ctx, t, false, "", 0);
      },
      m_.clock);
  auto made = uiserver::Server::New(m_.baseDir, watcher, m_.clock);
  if (!made) return fatal(made.error(), true);
  const std::shared_ptr<uiserver::Server> server = *made;
  server->Version = std::string(m_.version);
  server->setDiagnostiker(std::make_shared<diagnosePacker>(m_.baseDir, m_.clock));
  server->setEnvironment({.desktop = &m_.desktop,
                          .log = toLogFile,
                          .exit = m_.exit ? m_.exit : [](int code) {
                            processLog().close();
                            std::fflush(nullptr);
                            std::_Exit(code);
                          },
                          .testPicture = [&t] { testPicture(t); }});
  setUiServer(server);
  struct Unset {
    const std::shared_ptr<uiserver::Server>& server;
    ~Unset() {
      if (uiServer() == server) setUiServer(nullptr);
    }
  } unset{server};
  auto address = server->Listen(m_.port);
  if (!address) return fatal(address.error(), true);
  reportLine("m_fassung|Fassung %s", m_.version);
  reportLine("m_oberflaeche|Oberfläche läuft auf %s", *address);
  logLine("Oberfläche: %s", *address);
  if (auto st = openWindow(*address); !st) {
    reportLine("m_fenster_zu|Das Fenster liess sich nicht öffnen: %v", st.error());
    reportLine("m_adresse_hand|Ruf die Adresse von Hand im Browser auf.");
  }
  reportLine("m_bereit|Bereit. Die Beobachtung startest du selbst.");

  // The process ends through the interface; the life context ends only in tests.
  const Context life = m_.life.withCancel();
  std::thread restart([this, &server, &watcher, &life] { restartTask(*server, *watcher, life); });
  // Blocks on the real clock whatever the program's clock: a virtual one would not wait.
  while (!life.done()) (void)realClock().wait(life, Duration(std::chrono::hours(1)));
  watcher->Stop();
  restart.join();
  server->Close();
  return 0;
}

void Program::restartTask(uiserver::Server& server, uiserver::Runner& watcher, const Context& life) {
  const uiserver::Settings settings = server.Settings();
  auto listener = hotkey::Start({settings.Hotkey, "F8"}, m_.desktop);
  reportLine("m_neustart_taste|Neustart per %s", listener.Description());
  while (listener.Wait(life)) {
    reportLine("m_taste_neustart|Taste gedrückt: Beobachtung wird neu gestartet");
    watcher.Stop();
    m_.clock.sleep(Duration(std::chrono::milliseconds(200)));
    watcher.Start();
  }
}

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
    std::string used = o_.lock;
    if (auto st = runOnce(t, o_.readOnly, used, o_.damageBudget); !st) {
      printOut("Abgebrochen: %v\n", st.error());
      logLine("Abgebrochen: %v", st.error());
    }
    if (o_.once) {
      printOut("Warte, bis die Truhe zu ist, dann wird das Gemessene gelöscht. Ctrl+C bricht ab.\n");
      const Context life = m_.life;
      forgetWhenClosed(t, used, &life);
      return 0;
    }
    const Context done = Context::background(m_.clock).withCancel();
    std::thread forgetting([&t, used, done] { forgetWhenClosed(t, used, &done); });
    const Status pressed = waitForTrigger(*listener);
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
