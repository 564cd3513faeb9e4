// The selection self-test: only W and S, read back in the picture, so that a player learns which
// way the selection runs and whether keys arrive at all, without moving a plate.

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "uiserver/logline.hpp"

namespace tessaro::app {

void runSelfTest(const Tools& t) {
  printOut("Selbsttest: es werden nur W und S gesendet, keine Platte bewegt sich.\n");
  printOut("Jetzt ins Spiel wechseln und das Schloss öffnen. Start in 5 Sekunden.\n");
  for (int n = 5; n >= 1; --n) {
    printOut("%d ...\n", n);
    t.clock.sleep(1s);
  }
  logLine("Selbsttest gestartet");

  // This mode's lines go to the console and the log, without key and without interface.
  const learning::Logger say = [](std::string_view fmt, const Args& args) {
    printAndLog(formatArgs(uiserver::SplitKey(fmt).text, args));
  };
  const learning::Reader read = [&t] { return readSnapshot(t, t.cfg, t.reading); };

  auto snapshot = read();
  if (!snapshot) {
    say("Schloss nicht lesbar: %v", {Arg(snapshot.error())});
    return;
  }
  say("Schloss gelesen: %v", {Arg(snapshot->Positions())});
  std::vector<int> bars;
  for (const vision::Plate& plate : snapshot->Lock.Plates) bars.push_back(plate.Bar);
  say("Helligkeit des Metalls je Platte: %v (hellste: %d)", {Arg(bars), Arg(snapshot->Lock.Active)});

  learning::Cursor cursor = learning::NewCursor(static_cast<int>(snapshot->Lock.Plates.size()), keyFunction(t), read,
                                                t.cfg.KeyDelay, say, t.clock);
  const learning::Reading calibrated = cursor.Calibrate(*snapshot);
  if (!calibrated.status) {
    say("Auswahl nicht messbar: %v", {Arg(calibrated.status.error())});
    printOut("\n");
    printOut("Solange das so ist, wird kein A und kein D gesendet - das ist Absicht.\n");
    printOut("Kommt gar nichts an: Spiel im Vordergrund? Sonst mit -scancodes probieren.\n");
    return;
  }
  printOut("\n");
  say("Auswahl steht auf Platte %d, %q führt zur nächsthöheren Plattennummer",
      {Arg(cursor.Plate()), Arg(cursor.NextPlateKey())});
  printOut("Damit ist die Übersetzung gemessen. Der Messlauf kann laufen.\n");
}

}  // namespace tessaro::app
