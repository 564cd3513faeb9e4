#pragma once
// The program's side of the diagnosis: the report filled in from the session's run state.

#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "diagnose/diagnose.hpp"
#include "uiserver/server.hpp"

namespace tessaro::app {

struct Session;

// How many generated archives stay after each packing.
inline constexpr int keepArchives = 10;

class diagnosePacker final : public uiserver::Diagnostiker {
 public:
  // The server's requests may still run while the program ends: the packer keeps its share.
  diagnosePacker(std::shared_ptr<Session> session, std::filesystem::path baseDir, Clock& clock = realClock());

  // An archive with a generated name in the diagnose folder; then the newest 10 stay.
  Result<std::filesystem::path> Diagnose(const std::string& grund) override;
  // "diagnose.zip" in the program directory, replaced each time; nothing is pruned.
  Result<std::filesystem::path> DiagnoseFest(const std::string& grund) override;

 private:
  std::shared_ptr<Session> session_;
  std::filesystem::path baseDir;
  Clock& clock_;
};

// A generated archive for a failed run, reported to the user; a failure only reaches the log.
void packDiagnosis(Session& session, const std::filesystem::path& baseDir, const std::string& grund,
                   Clock& clock = realClock());

}  // namespace tessaro::app
