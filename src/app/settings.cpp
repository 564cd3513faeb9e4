// The interface settings as every mode reads them: again and again, so that a change on the
// page counts at the next round. What the file holds is said when it changes, not each time,
// and a broken file is never written over with the defaults.

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"

namespace tessaro::app {

uiserver::Settings settingsOr(Session& session, const std::filesystem::path& baseDir) {
  std::vector<Phrase> notes;
  auto loaded = uiserver::LoadSettings(baseDir, &notes);
  std::string said = loaded ? "" : loaded.error().message();
  for (const Phrase& note : notes) said += "\n" + note.text();
  {
    std::lock_guard lock(session.said.mutex);
    if (said == session.said.settingsFile) return loaded ? *loaded : uiserver::DefaultSettings;
    session.said.settingsFile = said;
  }
  if (!loaded) {
    printOut("%s\nBis die Datei berichtigt ist, gelten die Vorgaben (Fenstertitel \"Gothic\" und so fort); "
             "sie selbst bleibt, wie sie ist.\n",
             loaded.error());
    logLine("%v; bis sie berichtigt ist, gelten die Vorgaben", loaded.error());
  }
  for (const Phrase& note : notes) printAndLog(note.text());
  return loaded ? *loaded : uiserver::DefaultSettings;
}

std::string gameWindowTitle(const uiserver::Settings& settings) {
  return settings.GameWindowTitle.empty() ? std::string("Gothic") : settings.GameWindowTitle;
}

}  // namespace tessaro::app
