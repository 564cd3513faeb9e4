/*
 * Runs the defaults command through runTool and reads the two files it writes back with the
 * program's own loaders, so that written and built-in defaults cannot drift apart. Wrong usage
 * must give exit status 2, and a target that cannot serve as a folder status 1.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config/config.hpp"
#include "core/files.hpp"
#include "scratch_dir.hpp"
#include "tool.hpp"
#include "uiserver/settings.hpp"

namespace tessaro::tools {
namespace {

// The files read back as the defaults the program uses when they are missing.
TEST(Defaults, WritesBothFilesAsTheProgramReadsThem) {
  ScratchDir dir;
  std::ostringstream out, err;
  ASSERT_EQ(runTool({"defaults", pathText(dir.path() / "paket")}, out, err), 0) << err.str();
  // The test never creates paket: the tool has to make it, and config below it.
  const auto home = dir.path() / "paket";
  const auto [cfg, status] = config::Load(home / "config" / "tessaro.json");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(cfg, config::DefaultConfig());
  // Looks at the raw text, since the equality above compares loaded values and says nothing of how
  // a duration is spelled.
  EXPECT_NE(readFile(home / "config" / "tessaro.json")->find("\"key_delay\": \"350ms\""), std::string::npos);
  const auto settings = uiserver::LoadSettings(home);
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  EXPECT_EQ(*settings, uiserver::DefaultSettings);
  EXPECT_EQ(*readFile(home / "config" / "ui.json"), uiserver::EncodeSettings(uiserver::DefaultSettings));
  EXPECT_NE(out.str().find("ui.json"), std::string::npos);
}

TEST(Defaults, WrongUsageAndUnwritableFolder) {
  std::ostringstream out, err;
  EXPECT_EQ(runTool({"defaults"}, out, err), 2);
  EXPECT_EQ(runTool({"defaults", "a", "b"}, out, err), 2);
  ScratchDir dir;
  writeText(dir.path() / "datei", "x");  // a file where the folder would go
  EXPECT_EQ(runTool({"defaults", pathText(dir.path() / "datei")}, out, err), 1);
  EXPECT_NE(err.str().find("defaults: "), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tessaro::tools
