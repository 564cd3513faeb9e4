// Writes that fail. A folder the program cannot write loses every capture and every diagnosis
// after the first, and the player learns it only when one is asked for: so each folder and
// cause is said once, in the console and the log, with what to do where the folder refuses
// writing altogether (a program folder under Program Files).

#include "app/internal.hpp"
#include "app/report.hpp"
#include "core/files.hpp"

namespace tessaro::app {
namespace {

// The cause without the file's name: the words after the last colon ("Zugriff verweigert").
std::string causeOf(const Error& err) {
  const std::string& text = err.message();
  const std::size_t colon = text.rfind(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

Phrase writeAdvice(const Error& err) {
  const std::string cause = causeOf(err);
  if (cause.find("Zugriff verweigert") == std::string::npos && cause.find("schreibgeschützt") == std::string::npos)
    return {};
  return phrase(
      "m_app_schreibrat|Tessaro braucht einen Ordner, in dem es schreiben darf: den ganzen Tessaro-Ordner "
      "aus „Programme“ (Program Files) an einen anderen Ort verschieben, etwa in die Dokumente oder auf den "
      "Desktop.");
}

void sayWriteFailure(Said& said, std::string_view what, const std::filesystem::path& folder, const Error& err) {
  {
    std::lock_guard lock(said.mutex);
    if (!said.writeFailures.insert(pathText(folder) + "\n" + causeOf(err)).second) return;
  }
  const Phrase advice = writeAdvice(err);
  const std::string line =
      format("%s lassen sich nicht in %s sichern: %v.%s Weitere Fehler dieser Art werden nicht gemeldet.", what,
             pathText(folder), err, advice ? " " + advice.text() : std::string());
  printAndLog(line);
}

}  // namespace tessaro::app
