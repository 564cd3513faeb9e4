// A diagnosis packed from the session: the newest run state and what capture health said, the
// knowledge of the last lock and the log; a failed run packs one by itself, the page asks for one.

#include "app/diagnosis.hpp"

#include "app/internal.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/session.hpp"
#include "core/files.hpp"

namespace tessaro::app {

namespace {

diagnose::Bericht berichtOf(Session& session, const std::filesystem::path& baseDir, const std::string& grund,
                            std::string festerName) {
  diagnose::Bericht b;
  b.Fassung = std::string(version);
  b.Grund = grund;
  b.Truhe = session.run.lastLockName();
  b.Zustand = session.run.bekanntePositionen();
  b.WissenOrdner = baseDir / "knowledge";
  b.FesterName = std::move(festerName);
  b.Aufnahme = captureFindings(session.health);
  return b;
}

// An archive with a generated name; then the newest keepArchives stay.
Result<std::filesystem::path> packArchive(Session& session, const std::filesystem::path& baseDir,
                                          const std::string& grund, Clock& clock) {
  auto path = diagnose::Pack(baseDir, berichtOf(session, baseDir, grund, ""), clock);
  if (!path) {
    sayWriteFailure(session.said, "Fehlerberichte", baseDir / "diagnose", path.error());
    return path;
  }
  (void)diagnose::CleanUp(baseDir, keepArchives);  // a failed pruning does not spoil the archive
  return path;
}

}  // namespace

diagnosePacker::diagnosePacker(std::shared_ptr<Session> session, std::filesystem::path baseDir, Clock& clock)
    : session_(std::move(session)), baseDir(std::move(baseDir)), clock_(clock) {}

Result<std::filesystem::path> diagnosePacker::Diagnose(const std::string& grund) {
  return packArchive(*session_, baseDir, grund, clock_);
}

Result<std::filesystem::path> diagnosePacker::DiagnoseFest(const std::string& grund) {
  auto path = diagnose::Pack(baseDir, berichtOf(*session_, baseDir, grund, "diagnose.zip"), clock_);
  if (!path) sayWriteFailure(session_->said, "Fehlerberichte", baseDir, path.error());
  return path;
}

void packDiagnosis(Session& session, const std::filesystem::path& baseDir, const std::string& grund, Clock& clock) {
  auto path = packArchive(session, baseDir, grund, clock);
  if (!path) {
    logLine("Fehlerbericht ging schief: %v", path.error());
    return;
  }
  reportLine(session, "m_diagnose_fertig|Fehlerbericht liegt hier: %s", pathText(*path));
}

}  // namespace tessaro::app
