#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include <fstream>
#endif

#include "core/files.hpp"
#include "platform/platform.hpp"
#include "scratch_dir.hpp"

namespace tessaro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Platform, BgraRowsWithAWiderPitchBecomeOpaqueRgba) {
  // 3 pixels a row in a pitch of 16 bytes: the 4 bytes at each row's end are not picture.
  const int w = 3, h = 2;
  const std::size_t pitch = 16;
  std::vector<std::uint8_t> bgra(pitch * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = bgra.data() + y * pitch + 4 * x;
      p[0] = static_cast<std::uint8_t>(10 * x + y);  // blue
      p[1] = 100;                                   // green
      p[2] = static_cast<std::uint8_t>(200 + x);    // red
      p[3] = 7;                                     // undefined alpha
    }
  const Image image = fromBgra(bgra.data(), w, h, pitch);
  EXPECT_EQ(image.bounds(), (Rect{{0, 0}, {3, 2}}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(image.at(x, y), (Colour{static_cast<std::uint8_t>(200 + x), 100, static_cast<std::uint8_t>(10 * x + y), 255}))
          << x << "," << y;
}

// ---- starting programs ---------------------------------------------------------------------
// The binary doubles as the started program: with --echo-args <file> it writes the arguments
// it received to <file>, each followed by a zero byte.

constexpr std::string_view echoFlag = "--echo-args";

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += a + '\0';
  return out;
}

// Waits (for real: another process writes it) until the file is there; its text or nothing.
std::optional<std::string> awaitFile(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (auto text = readFile(path)) return *text;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

#ifndef _WIN32
// Children of this process that ended and were never waited for.
int zombieChildren() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto end = stat.rfind(')');  // the command name in parentheses may hold anything
    if (end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %ld", &state, &parent) == 2 && state == 'Z' && parent == getpid()) ++n;
  }
  return n;
}
#endif

TEST(StartProcess, ArgumentsArriveAsTheyWereGiven) {
  const std::vector<std::string> args = {
      "schlicht",
      "mit Leerzeichen",
      "",
      "ein \"Zitat\" drin",
      "\"",
      "C:\\Pfad mit Blank\\",
      "\\\\server\\freigabe\\",
      "a\\\\\"b",
      "x\\\\",
      "tab\there",
      "Grüße € 日本",
      "--app=http://127.0.0.1:49731/",
  };
  ScratchDir scratch;
  const fs::path self = executablePath().value();
  // A copy in a folder with a blank: the program's own name must survive quoting too.
  const fs::path copy = scratch.path() / "Ordner mit Blank" / ("echo prog" + self.extension().string());
  fs::create_directories(copy.parent_path());
  fs::copy_file(self, copy);

  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> prefix;  // arguments before the echo's own
  };
  const std::vector<Case> cases = {
      {"full path", copy, {}},
#ifdef _WIN32
      {"bare name", self.stem(), {}},  // found in the starting program's folder
#else
      {"bare name", "env", {pathText(self)}},  // env is found on PATH and runs the echo
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = scratch.path() / (std::string(c.name) + ".txt");
    std::vector<std::string> all = c.prefix;
    all.push_back(std::string(echoFlag));
    all.push_back(pathText(out));
    all.insert(all.end(), args.begin(), args.end());
    const Status s = system().startProcess(c.program, all);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    const std::optional<std::string> got = awaitFile(out);
    ASSERT_TRUE(got.has_value()) << "the program never wrote its arguments";
    EXPECT_EQ(*got, joined(args));
  }
#ifndef _WIN32
  int zombies = zombieChildren();
  for (int i = 0; i < 250 && zombies > 0; ++i) {
    std::this_thread::sleep_for(20ms);
    zombies = zombieChildren();
  }
  EXPECT_EQ(zombies, 0) << "an ended child was never waited for";
#endif
}

TEST(StartProcess, AMissingProgramGivesTheSystemsReason) {
  ScratchDir scratch;
  for (const fs::path& program : {scratch.path() / "fehlt" / "nichts.exe", fs::path("tessaro-gibt-es-nicht")}) {
    SCOPED_TRACE(pathText(program));
    const Status s = system().startProcess(program, {"x"});
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message().find(pathText(program)), std::string::npos) << s.error().message();
    ASSERT_NE(s.error().cause(), nullptr);
    EXPECT_FALSE(s.error().cause()->message().empty());
  }
}

TEST(IntegrityLevel, OursOnWindowsAndNoneForAProcessThatIsNotThere) {
  Desktop& desktop = system();
  const std::optional<std::uint32_t> ours = desktop.integrityLevel(desktop.currentProcess());
#ifdef _WIN32
  // A mandatory label's RID: untrusted (0) up to a protected process (0x5000), medium plus 0x2100.
  ASSERT_TRUE(ours.has_value());
  EXPECT_LE(*ours, 0x5000u);
  EXPECT_EQ(*ours % 0x100, 0u) << *ours;
#else
  EXPECT_FALSE(ours.has_value()) << *ours;
#endif
  for (const std::uint32_t gone : {0u, 0xFFFFFFF0u}) EXPECT_FALSE(desktop.integrityLevel(gone).has_value()) << gone;
}

int echoArguments(const std::vector<std::string>& args) {
  const Status s = writeFileAtomic(pathFromText(args[1]), joined(std::vector<std::string>(args.begin() + 2, args.end())));
  return s ? 0 : 1;
}

}  // namespace
}  // namespace tessaro::platform

int main(int argc, char** argv) {
  const std::vector<std::string> args = tessaro::platform::arguments(argc, argv);
  if (args.size() >= 2 && args[0] == tessaro::platform::echoFlag) return tessaro::platform::echoArguments(args);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
