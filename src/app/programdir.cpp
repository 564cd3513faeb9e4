// The program's folder: everything Tessaro keeps lies beside its program file (config/,
// knowledge/, captures/, diagnose/, the log), so that a player who moves the folder takes it all.

#include "app/startup.hpp"

namespace tessaro::app {
namespace fs = std::filesystem;

fs::path executableDir() {
  if (auto exe = platform::executablePath(); exe && exe->has_parent_path()) return exe->parent_path();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  return ".";
}

void takeOverOldNames(const fs::path& baseDir) {
  const std::pair<const char*, const char*> pairs[] = {{"quendel.log", "tessaro.log"},
                                                       {"config/quendel.json", "config/tessaro.json"}};
  for (const auto& [oldName, newName] : pairs) {
    std::error_code ec;
    const fs::path from = baseDir / fs::path(oldName);
    const fs::path to = baseDir / fs::path(newName);
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
  }
}

}  // namespace tessaro::app
