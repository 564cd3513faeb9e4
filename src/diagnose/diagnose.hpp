#pragma once
// Diagnosis archives: a short report, the tail of the log, the newest captures and the
// knowledge of the lock involved, packed into one ZIP file; and the pruning of old ones.

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace tessaro::diagnose {

inline constexpr int maxLogLines = 4000;
inline constexpr int maxImages = 12;

struct Bericht {
  std::string Fassung;
  std::string Grund;
  std::string Truhe;  // also the base name of the lock's knowledge file
  std::vector<int> Zustand;
  Time Zeit{};  // the zero time means now
  std::filesystem::path WissenOrdner;
  std::string FesterName;  // a fixed archive name in the program directory, or empty
  std::vector<std::string> Aufnahme;  // what the program noticed about its pictures of the screen
};

// What an archive holds, as its report lists it: each source packed, or the note that says why
// it is missing.
struct Inhalt {
  int logLines = 0;  // lines in log.txt; 0 without it
  bool logFehlt = false;
  int images = 0;  // captures under bilder/
  bool bilderFehlen = false;
  bool wissen = false;
  bool wissenFehlt = false;
};

// The report entry's text for a report whose time is set, listing what the archive holds.
std::string BerichtText(const Bericht& bericht, const Inhalt& inhalt);

// "diagnose-20260314-093015.zip" for that local time.
std::string archiveName(Time t);

// Writes the archive below baseDir and gives its path: baseDir/FesterName, or
// baseDir/diagnose/<generated name>.
Result<std::filesystem::path> Pack(const std::filesystem::path& baseDir, Bericht bericht, Clock& clock = realClock());

// Keeps the behalten newest files named "diagnose-*" in baseDir/diagnose and deletes the rest.
Status CleanUp(const std::filesystem::path& baseDir, int behalten);

}  // namespace tessaro::diagnose
