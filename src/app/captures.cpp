// The captures/ folder: pictures kept for a look afterwards (a lock read, one that could not be
// read, a search round now and then, a remarkable move), pruned by number and age as the
// settings say, at the watch's start and between locks.

#include <algorithm>
#include <vector>

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"

namespace tessaro::app {

Result<std::filesystem::path> saveCapture(const Tools& t, const Image& image, std::string_view prefix) {
  auto path = capture::Save(image, t.capturesDir(), prefix, t.clock);
  if (!path) sayWriteFailure(t.session.said, "Aufnahmen", t.capturesDir(), path.error());
  return path;
}

void cleanUp(const Session& session, const std::filesystem::path& baseDir, const uiserver::Settings& settings,
             Clock& clock, bool say) {
  namespace fs = std::filesystem;
  if (settings.KeepShots < 1 && settings.KeepDays < 1) return;
  std::error_code ec;
  fs::directory_iterator it(baseDir / "captures", ec);
  if (ec) return;
  struct aufnahme {
    fs::path pfad;
    fs::file_time_type zeit;
  };
  std::vector<aufnahme> entries;
  for (const fs::directory_entry& entry : it) {
    std::error_code e;
    if (entry.is_directory(e) || entry.path().extension() != ".png") continue;
    const auto zeit = fs::last_write_time(entry.path(), e);
    if (e) continue;
    entries.push_back({entry.path(), zeit});
  }
  std::sort(entries.begin(), entries.end(), [](const aufnahme& a, const aufnahme& b) { return a.zeit > b.zeit; });
  const auto limit = fs::file_time_type::clock::from_sys(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          clock.now() - std::chrono::days(std::max(settings.KeepDays, 0))));
  int removed = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const bool old = settings.KeepDays > 0 && entries[index].zeit < limit;
    const bool over = settings.KeepShots > 0 && index >= static_cast<std::size_t>(settings.KeepShots);
    if (!old && !over) continue;
    std::error_code e;
    if (fs::remove(entries[index].pfad, e)) ++removed;
  }
  if (removed == 0) return;
  if (say) {
    reportLine(session, "m_aufgeraeumt|%d alte Aufnahmen weggeräumt, %d bleiben", removed,
               static_cast<int>(entries.size()) - removed);
  } else {
    logLine("%d alte Aufnahmen weggeräumt, %d bleiben", removed, static_cast<int>(entries.size()) - removed);
  }
}

}  // namespace tessaro::app
