#include "app/diagnosis.hpp"

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/runstate.hpp"
#include "core/files.hpp"

namespace tessaro::app {

diagnosePacker::diagnosePacker(std::filesystem::path baseDir, Clock& clock)
    : baseDir(std::move(baseDir)), clock_(clock) {}

diagnose::Bericht diagnosePacker::bericht(const std::string& grund, std::string festerName) const {
  diagnose::Bericht b;
  b.Fassung = std::string(version);
  b.Grund = grund;
  b.Truhe = lastLockName();
  b.Zustand = bekanntePositionen();
  b.WissenOrdner = baseDir / "knowledge";
  b.FesterName = std::move(festerName);
  b.Aufnahme = captureFindings();
  return b;
}

Result<std::filesystem::path> diagnosePacker::Diagnose(const std::string& grund) {
  auto path = diagnose::Pack(baseDir, bericht(grund, ""), clock_);
  if (!path) {
    sayWriteFailure("Fehlerberichte", baseDir / "diagnose", path.error());
    return path;
  }
  (void)diagnose::CleanUp(baseDir, keepArchives);  // a failed pruning does not spoil the archive
  return path;
}

Result<std::filesystem::path> diagnosePacker::DiagnoseFest(const std::string& grund) {
  auto path = diagnose::Pack(baseDir, bericht(grund, "diagnose.zip"), clock_);
  if (!path) sayWriteFailure("Fehlerberichte", baseDir, path.error());
  return path;
}

void packDiagnosis(const std::filesystem::path& baseDir, const std::string& grund, Clock& clock) {
  diagnosePacker packer(baseDir, clock);
  auto path = packer.Diagnose(grund);
  if (!path) {
    logLine("Fehlerbericht ging schief: %v", path.error());
    return;
  }
  reportLine("m_diagnose_fertig|Fehlerbericht liegt hier: %s", pathText(*path));
}

}  // namespace tessaro::app
