// tessaro-tool defaults: both settings files with every key at its default, as the release
// ships them for players to edit. Written from the code, so they cannot drift from it.

#include <filesystem>

#include "config/config.hpp"
#include "config/json.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "tool.hpp"
#include "uiserver/settings.hpp"

namespace tessaro::tools {

int defaultsCommand(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0].empty() || args[0].starts_with("-")) {
    err << "defaults: erwartet wird genau ein Ordner\n";
    return 2;
  }
  const std::filesystem::path dir = pathFromText(args[0]);
  const std::filesystem::path technical = dir / "config" / "tessaro.json";
  std::error_code ec;
  std::filesystem::create_directories(technical.parent_path(), ec);
  if (const Status s = writeFileAtomic(technical, jsonText(config::EncodeConfig(config::DefaultConfig()))); !s) {
    err << format("defaults: %v\n", s.error());
    return 1;
  }
  if (const Status s = uiserver::SaveSettings(dir, uiserver::DefaultSettings); !s) {
    err << format("defaults: %v\n", s.error());
    return 1;
  }
  out << pathText(technical) << "\n" << pathText(uiserver::settingsPath(dir)) << "\n";
  return 0;
}

}  // namespace tessaro::tools
