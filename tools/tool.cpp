/*
 * Maps the first word of the command line to a function through one constant table, which also
 * supplies the help texts. Dispatch, the full command list and a single command's help all walk
 * that table, so a new entry appears in each of them. The chosen function does its own parsing,
 * and its return value becomes the exit status unchanged.
 */
#include "tool.hpp"

#include <string_view>

namespace tessaro::tools {

namespace {

// Entry order is the order of the printed help. Names must be unique: dispatch stops at the first
// match, while commandHelp prints every match.
const Command table[] = {
    {"render",
     "[--plates P] [--holes H] [--scale S] [--seed N] [--active K] [--difficulty D] [--positions 3,1,5] "
     "[--noise N] [--spots N] [--screen 1920x1080] [--pin X,Y] [--capture warm,noise=3] OUT.png",
     "zeichnet ein Schloss des Simulators als PNG und gibt seine Wahrheit als JSON aus; ohne --screen auf dem ersten "
     "gängigen Bildschirm, auf den das Spiel in diesem Massstab zeichnet (1920x1080 für 1, 3840x2160 für 2) und der "
     "das ganze Schloss zeigt, sonst auf dem höchsten von ihnen mit kleinerem Massstab; --capture ändert das Bild, "
     "wie die Aufnahme eines Spielers es zeigt (Voreinstellungen neutral, warm, cool, vivid, dull, dark, bright, "
     "gamma-low, gamma-high, hdr, noisy und Angaben gain=R:G:B, brightness=x, gamma=x, saturation=x, hdr=0|1, "
     "noise=x, seed=n)",
     renderCommand},
    {"simulate",
     "[--seed N] [--plates P] [--holes H] [--screen 3840x2160] [--scale S] [--budget B] [--damages D] "
     "[--faults key,mid,misread|all] [--fault-at N] [--knowledge DIR] [--timeout 5m] [--capture warm,noise=3] "
     "[--pace adaptive|fixed] [--fps 25]",
     "öffnet ein Schloss des Simulators mit einem ganzen Lösungslauf in virtueller Zeit; die letzte Zeile fasst ihn "
     "als JSON zusammen. Mit --screen auf diesem Bildschirm, im Massstab Höhe / 1080 wie im Spiel, ohne auf einem, "
     "auf den das ganze Schloss passt (wie render); gelesen wird mit der Verkleinerung, die das Programm für die "
     "Bildschirmhöhe wählt; --capture wie bei render; --pace fixed wartet nach jeder Taste die ganze Pause; --fps: "
     "so viele Bilder je Sekunde zeichnet das Spiel, während die Reihen gleiten",
     simulateCommand},
    {"read", "[--plates N] [--slots N] [--reduction N] [--enlargement F] FILE.png",
     "liest das Schloss aus einer gespeicherten Aufnahme, gibt die Ablesung als JSON aus und schreibt das Gesehene "
     "nach FILE-gesehen.png; ohne --reduction verkleinert es die Aufnahme, wie das Programm es für ihre Höhe tut "
     "(2 ab 1620 Zeilen, 3 ab 2700); --enlargement 1.5 liest die Aufnahme eines Schirms mit 720 Zeilen, wie das "
     "Programm es tut",
     readCommand},
    {"defaults", "ORDNER",
     "schreibt ORDNER/config/tessaro.json und ORDNER/config/ui.json mit jedem Schlüssel auf seinem Vorgabewert",
     defaultsCommand},
};

void help(std::ostream& out) {
  out << "tessaro-tool BEFEHL [OPTIONEN]\n\nBefehle:\n";
  for (const Command& c : table) out << "  " << c.name << " " << c.usage << "\n      " << c.summary << "\n";
}

}  // namespace

// The span refers to the table itself, which has static storage, so it stays valid for the whole
// run.
std::span<const Command> commands() { return table; }

// An unknown name prints nothing and still gives 0.
int commandHelp(std::string_view name, std::ostream& out) {
  for (const Command& c : table)
    if (name == c.name) out << "tessaro-tool " << c.name << " " << c.usage << "\n      " << c.summary << "\n";
  return 0;
}

int runTool(const Args& args, std::ostream& out, std::ostream& err) {
  // The empty check comes first because args[0] needs an element. These words are tested before
  // the table, so a command named "help" could never be reached.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    // Requested help is normal output with status 0; a missing command is wrong usage, so the same
    // text goes to err with 2.
    help(args.empty() ? err : out);
    return args.empty() ? 2 : 0;
  }
  // The name is cut off before the call: {"read", "a.png"} reaches readCommand as {"a.png"}, and a
  // lone "read" as an empty list.
  for (const Command& c : table)
    if (args[0] == c.name) return c.run(Args(args.begin() + 1, args.end()), out, err);
  err << "unbekannter Befehl \"" << args[0] << "\"\n";
  help(err);
  return 2;
}

}  // namespace tessaro::tools
