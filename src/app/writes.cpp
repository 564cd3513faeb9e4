// Writes that fail. A folder the program cannot write loses every capture and every diagnosis
// after the first, and the player learns it only when one is asked for: so each folder and
// cause is said once, in the console and the log, with what to do where the folder refuses
// writing altogether (a program folder under Program Files).

#include <mutex>
#include <set>

#include "app/internal.hpp"
#include "app/report.hpp"
#include "core/files.hpp"

namespace tessaro::app {
namespace {

std::mutex saidMutex;
std::set<std::string> said;  // guarded by saidMutex: folder and cause of each failure said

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

void sayWriteFailure(std::string_view what, const std::filesystem::path& folder, const Error& err) {
  {
    std::lock_guard lock(saidMutex);
    if (!said.insert(pathText(folder) + "\n" + causeOf(err)).second) return;
  }
  const Phrase advice = writeAdvice(err);
  const std::string line =
      format("%s lassen sich nicht in %s sichern: %v.%s Weitere Fehler dieser Art werden nicht gemeldet.", what,
             pathText(folder), err, advice ? " " + advice.text() : std::string());
  printAndLog(line);
}

void forgetWriteFailures() {
  std::lock_guard lock(saidMutex);
  said.clear();
}

Result<std::filesystem::path> saveCapture(const Tools& t, const Image& image, std::string_view prefix) {
  auto path = capture::Save(image, t.capturesDir(), prefix, t.clock);
  if (!path) sayWriteFailure("Aufnahmen", t.capturesDir(), path.error());
  return path;
}

}  // namespace tessaro::app
