// The real tessaro-sim.exe in its window: found by title, played with posted and with sent keys,
// watched through the screen's pixels, and judged by its result file.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "plan.hpp"
#include "scratch_dir.hpp"
#include "windows_session.hpp"
#include "sim/standin/standin.hpp"

namespace tessaro::standin {
namespace {

using tessaro::testing::eventually;
using tessaro::testing::wineWithoutDisplay;

using namespace std::chrono_literals;
using testing::openingKeys;

constexpr Colour background{26, 28, 33, 255};

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// One run of tessaro-sim.exe, killed if the test leaves it running.
class StandIn {
 public:
  // `output`: a file that gets its standard output and error.
  explicit StandIn(const std::string& args, const std::filesystem::path* output = nullptr) {
    std::wstring line = L"\"" + wide(TESSARO_SIM_EXE) + L"\" " + wide(args);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (output) {
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      file = CreateFileW(output->wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      si.hStdOutput = file;
      si.hStdError = file;
    }
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, output ? TRUE : FALSE, 0, nullptr, nullptr, &si, &pi_);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~StandIn() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 9);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool started() const { return started_; }
  // The exit code once it has ended by itself.
  std::optional<DWORD> exitCode(Duration limit) {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit / 1ms)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

HWND findWindow(const std::wstring& title) {
  HWND found = nullptr;
  eventually(30s, [&] {
    found = FindWindowW(nullptr, title.c_str());
    return found && IsWindowVisible(found);
  });
  return found;
}

Rect clientOnScreen(HWND h) {
  RECT r{};
  POINT origin{0, 0};
  if (!GetClientRect(h, &r) || !ClientToScreen(h, &origin)) return {};
  return Rect{{origin.x, origin.y}, {origin.x + r.right, origin.y + r.bottom}};
}

// What the screen shows there, as the program's grabber sees it.
Image grab(const Rect& r) {
  Image out(r);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = r.Dx();
  info.bmiHeader.biHeight = -r.Dy();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (BitBlt(memory, 0, 0, r.Dx(), r.Dy(), screen, r.Min.X, r.Min.Y, SRCCOPY)) {
    GdiFlush();
    const auto* src = static_cast<const std::uint8_t*>(bits);
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < out.stride() * static_cast<std::size_t>(r.Dy()); i += 4) {
      dst[i] = src[i + 2];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i];
      dst[i + 3] = 255;
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

int differences(const Image& a, const Image& b) {
  if (a.bounds() != b.bounds()) return -1;
  int n = 0;
  for (int y = a.bounds().Min.Y; y < a.bounds().Max.Y; ++y)
    for (int x = a.bounds().Min.X; x < a.bounds().Max.X; ++x) n += a.at(x, y) != b.at(x, y);
  return n;
}

// As the program's PostKey does it.
void postKey(HWND h, char key, LPARAM extraDown = 0) {
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(key), scan | 1 | extraDown);
  PostMessageW(h, WM_KEYUP, static_cast<WPARAM>(key), scan | static_cast<LPARAM>(0xC0000001u));
}

Json resultOf(const std::filesystem::path& file) {
  const auto text = readFile(file);
  if (!text) return Json();
  auto j = parseJson(*text);
  return j ? *j : Json();
}

std::wstring uniqueTitle(const char* what) {
  return L"Gothic " + wide(what) + L" " + std::to_wstring(GetCurrentProcessId());
}

class StandInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (wineWithoutDisplay()) GTEST_SKIP() << "wine without an X display (DISPLAY) makes no windows";
  }
  ScratchDir dir;
};

TEST_F(StandInWindow, PostedKeysOpenTheLockAndItIsDrawnAtTrueSize) {
  const std::wstring title = uniqueTitle("posted");
  const auto result = dir.path() / "ergebnis.json";
  const std::string args = "--title \"" + std::string(title.begin(), title.end()) +
                           "\" --plates 3 --holes 5 --seed 11 --width 800 --height 600 --at 40,30 --exit-after 60s --result \"" +
                           pathText(result) + "\"";
  StandIn sim(args);
  ASSERT_TRUE(sim.started()) << GetLastError();
  HWND h = findWindow(title);
  ASSERT_NE(h, nullptr);
  const Rect client{{40, 30}, {840, 630}};
  EXPECT_EQ(clientOnScreen(h), client);
  EXPECT_NE(GetWindowLongW(h, GWL_STYLE) & WS_CAPTION, 0);

  // The very picture the game shows, pixel for pixel where it belongs.
  Settings settings = *parseArgs({"--plates", "3", "--holes", "5", "--seed", "11", "--width", "800", "--height", "600"});
  VirtualClock clock;
  Player expected(settings, client, clock);
  const Image first = expected.picture();
  Image seen;
  EXPECT_TRUE(eventually(10s, [&] { return (seen = grab(client)) == first; })) << differences(seen, first) << " pixels differ";

  const std::string plan = openingKeys(expected.rules());
  ASSERT_GT(plan.size(), 1u);
  postKey(h, 'Q');               // not a key of the game
  postKey(h, plan[0], 1 << 30);  // an auto-repeat: the key was down already
  expected.press('Q');
  // All but the last key; the screen then shows what the game shows after them, to the pixel,
  // though only the changed parts were painted.
  for (const char key : plan.substr(0, plan.size() - 1)) {
    postKey(h, key);
    expected.press(static_cast<std::uint8_t>(key));
  }
  clock.advance(1s);
  const Image before = expected.picture();
  EXPECT_TRUE(eventually(10s, [&] { return (seen = grab(client)) == before; })) << differences(seen, before) << " pixels differ";
  postKey(h, plan.back());
  PostMessageW(h, WM_CLOSE, 0, 0);  // queued behind the key
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);

  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["opened"], true);
  EXPECT_EQ(j["keys"], static_cast<int>(plan.size()));
  EXPECT_EQ(j["damage"], 0);
  EXPECT_EQ(j["breaks"], 0);
  EXPECT_EQ(j["key_log"], plan);
  EXPECT_EQ(j["ignored_keys"], 1);
  EXPECT_EQ(j["positions"], Json(std::vector<int>(3, 3)));
  EXPECT_EQ(j["ended"], "closed");
  EXPECT_EQ(j["window"], (Json{{"x0", 40}, {"y0", 30}, {"x1", 840}, {"y1", 630}}));
}

TEST_F(StandInWindow, SentKeysReachItThroughTheFocusAndTheOpenedLockLeaves) {
  const std::wstring title = uniqueTitle("sent");
  const auto result = dir.path() / "ergebnis.json";
  const std::string args = "--title \"" + std::string(title.begin(), title.end()) +
                           "\" --plates 3 --holes 5 --seed 4 --width 800 --height 600 --at 100,80 --exit-after 60s --result \"" +
                           pathText(result) + "\"";
  StandIn sim(args);
  ASSERT_TRUE(sim.started());
  HWND h = findWindow(title);
  ASSERT_NE(h, nullptr);
  const Rect client = clientOnScreen(h);
  ASSERT_EQ(client, (Rect{{100, 80}, {900, 680}}));
  ASSERT_TRUE(eventually(10s, [&] { return GetForegroundWindow() == h; })) << "the stand-in never got the focus";

  Settings settings = *parseArgs({"--plates", "3", "--holes", "5", "--seed", "4"});
  const std::string plan = openingKeys(rulesOf(settings));
  ASSERT_FALSE(plan.empty());
  for (const char key : plan) {
    INPUT in[2]{};
    for (INPUT& i : in) {
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = static_cast<WORD>(key);
      i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  }
  // Input comes after posted messages: watch the screen instead, until the lock has gone.
  const Image empty(client, background);
  EXPECT_TRUE(eventually(20s, [&] { return grab(client) == empty; }));
  PostMessageW(h, WM_CLOSE, 0, 0);
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["opened"], true);
  EXPECT_EQ(j["keys"], static_cast<int>(plan.size()));
  EXPECT_EQ(j["damage"], 0);
  // The lock stayed 1.5 s after it opened.
  EXPECT_GE(j["seconds"].get<double>() - j["opened_after_s"].get<double>(), 1.5);
}

TEST_F(StandInWindow, FullScreenUntilTheTimeIsUp) {
  const std::wstring title = uniqueTitle("full");
  const auto result = dir.path() / "ergebnis.json";
  const std::string args = "--title \"" + std::string(title.begin(), title.end()) +
                           "\" --plates 3 --holes 5 --difficulty 2 --exit-after 1500ms --result \"" + pathText(result) + "\"";
  StandIn sim(args);
  ASSERT_TRUE(sim.started());
  HWND h = findWindow(title);
  ASSERT_NE(h, nullptr);
  const Rect display{{0, 0}, {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
  EXPECT_EQ(clientOnScreen(h), display);
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & WS_CAPTION, 0);
  const auto code = sim.exitCode(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(FindWindowW(nullptr, title.c_str()), nullptr);
  const Json j = resultOf(result);
  ASSERT_TRUE(j.is_object()) << readText(result);
  EXPECT_EQ(j["ended"], "exit-after");
  EXPECT_EQ(j["opened"], false);
  EXPECT_EQ(j["keys"], 0);
  EXPECT_GE(j["seconds"].get<double>(), 1.5);
  EXPECT_EQ(j["window"], (Json{{"x0", 0}, {"y0", 0}, {"x1", display.Max.X}, {"y1", display.Max.Y}}));
  const Json& lock = j["lock"];
  const Json& region = j["search_region"];
  EXPECT_GE(lock["x0"].get<int>(), region["x0"].get<int>());
  EXPECT_GE(lock["y0"].get<int>(), region["y0"].get<int>());
  EXPECT_LE(lock["x1"].get<int>(), region["x1"].get<int>());
  EXPECT_LE(lock["y1"].get<int>(), region["y1"].get<int>());
}

TEST(StandInStreams, HelpAndErrorsReachRedirectedStreams) {
  // A windowed program, yet what it prints reaches a file or pipe it was given.
  ScratchDir dir;
  const auto help = dir.path() / "help.txt", error = dir.path() / "error.txt";
  {
    StandIn sim("-h", &help);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.exitCode(30s), std::optional<DWORD>(0));
  }
  EXPECT_NE(readText(help).find("--exit-after DAUER"), std::string::npos) << readText(help);
  {
    StandIn sim("--plates 99", &error);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.exitCode(30s), std::optional<DWORD>(2));
  }
  EXPECT_NE(readText(error).find("tessaro-sim: --plates 99 liegt nicht in 3 bis 12"), std::string::npos)
      << readText(error);
}

}  // namespace
}  // namespace tessaro::standin

#endif
