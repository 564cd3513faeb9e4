// The command line: the options in the order the help lists them, German words as the
// console shows them, and their values read once.

#include <climits>

#include "app/startup.hpp"
#include "core/options.hpp"

namespace tessaro::app {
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

// Builds the text from the options table, so a new entry there shows up here without further work.
// The kind picks the word after the name, and a Boolean gets none: damage-budget gives "
// -damage-budget Zahl", then an indented line with its help and " (Vorgabe 1)".
std::string optionTable(const std::string& defaultConfig) {
  std::string out = "Aufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.\n";
  for (const Option& o : options) {
    out += "  -";
    out += o.name;
    if (o.kind == OptionKind::Text) out += " Text";
    if (o.kind == OptionKind::Integer) out += " Zahl";
    out += "\n    \t";
    out += o.help;
    // Defaults are not part of the table but matched by name here; renaming an option there
    // without this line drops its default from the help.
    if (std::string_view(o.name) == "config") out += format(" (Vorgabe %q)", defaultConfig);
    // The 1 repeats the fallback used in parseCommandLine; the two must change together.
    if (std::string_view(o.name) == "damage-budget") out += " (Vorgabe 1)";
    out += "\n";
  }
  return out;
}

// Ends in one of three ways: a parse error gives status 2 and the error above the table, a request
// for help gives status 0 and the table alone, and otherwise the values are filled in while
// exitStatus and message stay as Parsed initialises them.
Parsed parseCommandLine(const std::vector<std::string>& args, const std::string& defaultConfig) {
  Parsed p;
  // Set before parsing, so the early returns carry it too and it stays when no config option is
  // given.
  p.values.config = defaultConfig;
  const auto parsed = Options::parse(args, options);
  if (!parsed) {
    p.exitStatus = 2;
    p.message = parsed.error().message() + "\n" + optionTable(defaultConfig);
    return p;
  }
  // Help wins over the other options: none of their values is read.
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
  // These names must match the entries in the options table.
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

}  // namespace tessaro::app
