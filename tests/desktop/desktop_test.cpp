// The real Windows calls under a real (virtual) desktop: windows of another process, their
// client areas, posted and synthesised keys arriving in their queues, their pixels grabbed from
// the screen, a trigger key, window capture where the system has none, the integrity level of
// another process, the browser window's finding, centring and closing, and the program's lines
// on a console window and in a redirected stream.
//
// The binary is also its own window host: started with --host it opens the windows the tests
// look for and writes every key message and WM_CLOSE it receives to a file. With --console or
// --print it is a program writing its lines.
#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/report.hpp"
#include "capture/capture.hpp"
#include "core/clock.hpp"
#include "core/utf16.hpp"
#include "gamewindow/gamewindow.hpp"
#include "hotkey/hotkey.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "uiserver/browser.hpp"
#include "eventually.hpp"
#include "child_process.hpp"
#include "scratch_dir.hpp"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

// Position and size of the main window's client area, not of its frame. The host process and the
// tests share these numbers, so the tests know where on the screen each pixel must be.
constexpr int hostX = 300, hostY = 200, hostW = 640, hostH = 400;
constexpr COLORREF background = RGB(20, 160, 60);
constexpr COLORREF marker = RGB(230, 30, 40);

// ---- the host process -------------------------------------------------------------------

struct Host {
  bool animate = false;
  FILE* log = nullptr;
  int tick = 0;
};
// Global because hostProc gets no pointer to it. runHost must open the log before it creates a
// window, since the key and close branches write to it without a check.
Host host;

// Serves all four host windows, so destroying any one of them posts the quit message and ends the
// process.
LRESULT CALLBACK hostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // Written as message, key and lParam in decimal. The mask keeps the low 32 bits: a key-up
      // has bit 31 set, and a sign-extended value would otherwise print as a much larger number.
      std::fprintf(host.log, "%u %llu %llu\n", msg, static_cast<unsigned long long>(wp),
                   static_cast<unsigned long long>(static_cast<std::uint64_t>(lp) & 0xFFFFFFFFu));
      // Flushed per line because the test reads the file while the host is still running.
      std::fflush(host.log);
      return 0;
    case WM_CLOSE:
      std::fprintf(host.log, "%u 0 0\n", msg);
      std::fflush(host.log);
      break;  // and closes as usual
    // Only the animation timer arrives here. The timer that limits the host's life has its own
    // callback, which DispatchMessageW calls in place of this procedure.
    case WM_TIMER:
      ++host.tick;
      // Marks the whole client area for repainting without erasing it first; the paint branch
      // covers everything anyway.
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT all{0, 0, hostW, hostH};
      // Odd ticks paint light grey and even ones the background, so two successive ticks differ in
      // nearly every pixel. Without animate the colour never changes.
      HBRUSH bg = CreateSolidBrush(host.animate && host.tick % 2 ? RGB(240, 240, 240) : background);
      FillRect(dc, &all, bg);
      DeleteObject(bg);
      // Painted after the background, so the 20 by 20 corner stays marked in both phases. The
      // pixel at (5, 5) is marker and the one at (25, 5) is background.
      RECT corner{0, 0, 20, 20};
      HBRUSH mk = CreateSolidBrush(marker);
      FillRect(dc, &corner, mk);
      DeleteObject(mk);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

HWND hostWindow(const std::wstring& title, int x, int y, int w, int h, bool visible) {
  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT r{x, y, x + w, y + h};
  // Grows the wanted client rectangle by the frame and title bar, so that the client area itself
  // lands at x, y with size w by h. Without this step the frame would take its space out of the
  // client area.
  AdjustWindowRectEx(&r, style, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, L"TessaroTestHost", title.c_str(), style, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // A failed creation passes through as null; runHost checks that for the main window only.
  if (hwnd && visible) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

// --host <tag> <still|animate> <log file>
int runHost(int argc, wchar_t** argv) {
  // Each failure to start has its own exit code: 2 for missing arguments, 3 for the log, 4 for the
  // main window.
  if (argc < 5) return 2;
  const std::wstring tag = argv[2];
  host.animate = std::wstring(argv[3]) == L"animate";
  host.log = _wfopen(argv[4], L"w");
  if (!host.log) return 3;
  WNDCLASSW wc{};
  wc.lpfnWndProc = hostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TessaroTestHost";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  // Windows the listing must leave out: hidden, untitled, too narrow. The main one last, on top.
  hostWindow(L"versteckt " + tag, 50, 50, 400, 400, false);
  hostWindow(L"", 60, 60, 400, 400, true);
  // Only 150 wide but 600 high, so its width is what must keep it out of the list.
  hostWindow(L"schmal " + tag, 70, 70, 150, 600, true);
  HWND main = hostWindow(L"Gastfenster " + tag, hostX, hostY, hostW, hostH, true);
  if (!main) return 4;
  // Synthesised keys go to the window in front with the focus, so the main window asks for both.
  SetForegroundWindow(main);
  SetFocus(main);
  if (host.animate) SetTimer(main, 1, 15, nullptr);
  // Ends the host after 60 seconds even if the test process died and never sends a close.
  SetTimer(main, 2, 60000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
  MSG m;
  // GetMessageW gives 0 for the quit message and -1 for an error; comparing with > 0 ends the loop
  // on both.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  std::fclose(host.log);
  return 0;
}

// ---- a program writing its lines ---------------------------------------------------------

// What a German console in code page 850 showed as "Beobachtung lÃ¤uft" and question marks.
const std::string consoleLine = "Beobachtung läuft: ä ö ü ß in C:\\Путь";
const std::string errorLine = "Pfad C:\\Путь\\größe fehlt\n";

// --console <file>: started with a console window of its own. Writes the line the way the
// program does, reads back what the console shows where it was written, and notes it in the file
// with whether the console's code page stayed as it was.
int runConsoleWriter(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return 3;
  const UINT codePage = GetConsoleOutputCP();
  app::setConsoleDesktop(&platform::system());
  app::printOutText(consoleLine);
  const std::u16string want = utf16FromUtf8(consoleLine).value();
  std::u16string shown(want.size(), u' ');
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterW(out, reinterpret_cast<wchar_t*>(shown.data()), static_cast<DWORD>(shown.size()),
                                   info.dwCursorPosition, &read))
    return 4;
  shown.resize(read);
  FILE* f = _wfopen(argv[2], L"wb");
  if (!f) return 5;
  const std::string note = utf8FromUtf16(shown) + (GetConsoleOutputCP() == codePage ? "\nsame code page" : "\nchanged");
  std::fwrite(note.data(), 1, note.size(), f);
  std::fclose(f);
  return 0;
}

// --print: its output and error go to a file; the lines must arrive there as UTF-8 bytes (line
// ends as the C runtime writes text, CR LF).
int runPrinter() {
  app::setConsoleDesktop(&platform::system());
  app::printOutText(consoleLine + "\n");
  app::printErrText(errorLine);
  return 0;
}

// Starts the command line and waits for it; its exit code, none when it did not start or end
// within the limit (then it is ended).
std::optional<DWORD> runAndWait(std::wstring line, DWORD flags, DWORD limitMs) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  const bool ended = WaitForSingleObject(pi.hProcess, limitMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(pi.hProcess, 1);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!ended) return std::nullopt;
  return code;
}

// --in-console <file> <program> <args...>: started with a console window of its own, as cmd has
// one. Runs the program in it, waits for it, and writes its exit code and what the console then
// shows (each row without its trailing blanks) to the file.
int runInConsole(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) line += L' ';
    platform::win32::appendArgument(line, argv[i]);
  }
  const std::optional<DWORD> code = runAndWait(line, 0, 30000);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return 4;
  std::string shown = (code ? std::to_string(*code) : std::string("did not start or hangs")) + "\n";
  const SHORT width = info.dwSize.X;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::u16string row(static_cast<std::size_t>(width), u' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, reinterpret_cast<wchar_t*>(row.data()), static_cast<DWORD>(width), COORD{0, y},
                                &read);
    row.resize(read);
    while (!row.empty() && row.back() == u' ') row.pop_back();
    shown += utf8FromUtf16(row) + "\n";
  }
  FILE* f = _wfopen(argv[2], L"wb");
  if (!f) return 5;
  std::fwrite(shown.data(), 1, shown.size(), f);
  std::fclose(f);
  return 0;
}

// ---- the tests ----------------------------------------------------------------------------

std::wstring selfPath() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return buf;
}

// A host process with its windows; closed at the end.
class HostProcess {
 public:
  HostProcess(const std::string& mode) {
    // Process id and counter together make each title unique, so Find cannot pick up the window of
    // an earlier host or of a test run beside this one.
    static int n = 0;
    tag_ = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
    log_ = scratch_.path() / "keys.txt";
    // Widening the tag character by character works because it holds only digits and a dash. The
    // quotes keep paths with spaces together as one argument.
    std::wstring cmd = L"\"" + selfPath() + L"\" --host " + std::wstring(tag_.begin(), tag_.end()) + L" " +
                       std::wstring(mode.begin(), mode.end()) + L" \"" + log_.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
    // Looks up to 200 times, 50 ms apart, so about ten seconds. If the window never shows, window_
    // keeps no handle and ready() tells the test.
    for (int i = 0; i < 200 && started_; ++i) {
      if (auto w = gamewindow::Find(title())) {
        window_ = *w;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);  // the first paint
  }
  ~HostProcess() {
    // Only posted, not waited for; the host then closes its window and leaves its message loop by
    // itself.
    if (window_.Handle) PostMessageW(reinterpret_cast<HWND>(window_.Handle), WM_CLOSE, 0, 0);
    if (started_) {
      // A host that does not end within five seconds is terminated. This happens in the destructor
      // body, before scratch_ with the open log file is destroyed.
      if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }
  std::string title() const { return "Gastfenster " + tag_; }
  const std::string& tag() const { return tag_; }
  const gamewindow::Window& window() const { return window_; }
  bool ready() const { return window_.Handle != 0; }

  // Waits until the host logged at least n key messages; gives what it logged.
  std::vector<std::string> keys(std::size_t n) {
    // Tries for about five seconds and then gives what there is, possibly fewer than n lines, so
    // callers check the size before indexing. The file is read from its start each time: a later
    // call also returns the lines of earlier keys.
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && lines.size() < n; ++i) {
      std::this_thread::sleep_for(50ms);
      lines.clear();
      std::ifstream in(log_);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
  }

 private:
  ScratchDir scratch_;
  std::filesystem::path log_;
  std::string tag_;
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
  gamewindow::Window window_;
};

TEST(Desktop, ListAndFindSeeForeignWindowsWithTheirFilters) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready()) << "the host window never appeared";
  bool listed = false;
  for (const gamewindow::Window& w : gamewindow::List()) {
    // The tag limits the check to this host's windows; other windows on the desktop may have any
    // title.
    EXPECT_EQ(w.Title.find("versteckt " + h.tag()), std::string::npos);
    EXPECT_EQ(w.Title.find("schmal " + h.tag()), std::string::npos);
    listed = listed || w.Title == h.title();
  }
  EXPECT_TRUE(listed);
  // Upper case finds the window too, so Find ignores case, unlike uiserver::findWindow further
  // down.
  EXPECT_EQ(gamewindow::Find("GASTFENSTER " + h.tag()).value().Handle, h.window().Handle);

  // Minimised, the window shrinks to an icon's size off the screen and falls out of the list,
  // but is still there: the program keeps it and says why it sees no lock.
  platform::Desktop& desktop = platform::system();
  EXPECT_FALSE(desktop.isMinimised(h.window().Handle));
  // The window belongs to another process and the call does not wait for it, so the state is
  // polled afterwards.
  ShowWindowAsync(reinterpret_cast<HWND>(h.window().Handle), SW_MINIMIZE);
  EXPECT_TRUE(testing::eventually(5s, [&] { return desktop.isMinimised(h.window().Handle); }));
  EXPECT_FALSE(gamewindow::Find("GASTFENSTER " + h.tag()));
}

TEST(Desktop, BoundsIsTheClientAreaAndGrabShowsItsPixelsThere) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  const Rect bounds = h.window().Bounds().value();
  EXPECT_EQ(bounds, (Rect{{hostX, hostY}, {hostX + hostW, hostY + hostH}}));
  // GetWindowRect includes the frame. A wider outer rectangle shows that the bounds above are not
  // simply that one.
  RECT outer;
  GetWindowRect(reinterpret_cast<HWND>(h.window().Handle), &outer);
  EXPECT_GT(outer.right - outer.left, hostW) << "the outer rectangle has a frame";

  capture::Grabber g = capture::New(bounds);
  const Image frame = g.Grab().value();
  EXPECT_EQ(frame.bounds(), bounds);
  // The frame keeps screen coordinates, so pixels are addressed from hostX and hostY and not from
  // zero.
  EXPECT_EQ(frame.at(hostX + 5, hostY + 5), (Colour{230, 30, 40, 255}));
  EXPECT_EQ(frame.at(hostX + 300, hostY + 200), (Colour{20, 160, 60, 255}));
  // Five pixels to the right of the marker: a picture shifted or scaled by more than that would
  // show the wrong colour here.
  EXPECT_EQ(frame.at(hostX + 25, hostY + 5), (Colour{20, 160, 60, 255}));
}

TEST(Desktop, GrabStableEndsAfterTheQuietTimeOrAtTheDeadline) {
  struct Case {
    const char* mode;
    bool settles;
  };
  for (const Case c : {Case{"still", true}, Case{"animate", false}}) {
    SCOPED_TRACE(c.mode);
    HostProcess h(c.mode);
    ASSERT_TRUE(h.ready());
    capture::Grabber g = capture::New(h.window().Bounds().value());
    // On the grabber's own clock: the system's steady clock and its wall clock may drift apart by
    // milliseconds in a second and a half while the wall clock is being slewed.
    const Time start = realClock().now();
    bool settled = false;
    ASSERT_TRUE(g.GrabStable(150ms, 1500ms, &settled).has_value());
    const Duration took = realClock().now() - start;
    EXPECT_EQ(settled, c.settles);
    EXPECT_GE(took, c.settles ? 150ms : 1500ms);
  }
}

TEST(Desktop, PostedAndSynthesisedKeysArriveInTheWindowsQueue) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  // The scan code depends on the keyboard layout, so it is asked for and not written down.
  const unsigned scanW = MapVirtualKeyW('W', 0);
  ASSERT_TRUE(h.window().PostKey('W').has_value());
  std::vector<std::string> keys = h.keys(2);
  ASSERT_GE(keys.size(), 2u);
  // Message 256 is WM_KEYDOWN. The lParam holds a repeat count of 1 in its low bits and the scan
  // code from bit 16 on: scan code 17 gives 17 * 65536 + 1 = 1114113.
  EXPECT_EQ(keys[0], "256 87 " + std::to_string(scanW * 65536 + 1));
  // Message 257 is WM_KEYUP, which also sets bits 30 and 31: the key was down before and is now
  // being released.
  EXPECT_EQ(keys[1], "257 87 " + std::to_string(scanW * 65536 + 0xC0000001u));

  // PostKey names its window, but synthesised input goes to whichever window is in front, so the
  // host is brought there first.
  SetForegroundWindow(reinterpret_cast<HWND>(h.window().Handle));
  ASSERT_TRUE(input::Sender(false).Press('A').has_value());
  ASSERT_TRUE(input::Sender(true).Press('D').has_value());
  // Six lines in all: the two of the posted W, which keys() reads again, then down and up for A
  // and for D.
  keys = h.keys(6);
  ASSERT_GE(keys.size(), 6u);
  struct Key {
    unsigned message;
    unsigned long long key, lParam;
  };
  auto parse = [](const std::string& line) {
    Key k{};
    std::sscanf(line.c_str(), "%u %llu %llu", &k.message, &k.key, &k.lParam);
    return k;
  };
  const Key aDown = parse(keys[2]), aUp = parse(keys[3]), dDown = parse(keys[4]), dUp = parse(keys[5]);
  EXPECT_EQ(aDown.message, 256u);
  EXPECT_EQ(aDown.key, 65u);
  EXPECT_EQ(aUp.message, 257u);
  EXPECT_EQ(aUp.key, 65u);
  // By scan code: the key's scan code arrives; Windows also names the virtual key, wine leaves it 0.
  for (const Key& k : {dDown, dUp}) {
    EXPECT_TRUE(k.key == 68u || k.key == 0u) << k.key;
    // Bits 16 to 23 of the lParam hold the scan code.
    EXPECT_EQ((k.lParam >> 16) & 0xFF, MapVirtualKeyW('D', 0));
  }
  EXPECT_EQ(dDown.message, 256u);
  EXPECT_EQ(dUp.message, 257u);
}

// The host was started by this process and runs at its level, so a run beside it says nothing
// about rights: its keys arrive (as above), and the decision must agree.
TEST(Desktop, AProcessWeStartedRunsAtOurIntegrityLevel) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  platform::Desktop& desktop = platform::system();
  const std::optional<std::uint32_t> ours = desktop.integrityLevel(desktop.currentProcess());
  ASSERT_TRUE(ours.has_value());
  // Since ours is known to hold a value, equality also proves that the other process's level could
  // be read.
  EXPECT_EQ(desktop.integrityLevel(desktop.windowProcess(h.window().Handle)), ours);
  EXPECT_FALSE(app::gameAboveUs(desktop, h.window().Handle));
}

TEST(Desktop, APressedTriggerKeyIsSeen) {
  const hotkey::Listener l = hotkey::Start({"F8"});
  // Ends the wait after ten seconds, so that a key nobody noticed fails the test and does not hang
  // it.
  Context ctx = Context::background().withTimeout(10s);
  std::thread press([] {
    // The delay lets Wait begin before the key goes down.
    std::this_thread::sleep_for(300ms);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_F8;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &in[0], sizeof(INPUT));
    // The key stays down for a while, so that a listener that samples the key state can see it
    // too.
    std::this_thread::sleep_for(200ms);
    SendInput(1, &in[1], sizeof(INPUT));
  });
  const auto start = std::chrono::steady_clock::now();
  const Status s = l.Wait(ctx);
  press.join();
  EXPECT_TRUE(s.has_value()) << s.error().message();
  // Rules out a Wait that returns before the press. The thread may have begun its 300 ms slightly
  // before start was taken, so the limit leaves 50 ms of room.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(Desktop, WindowCaptureFailsWithItsOwnMessageWhereTheSystemHasNone) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  const auto image = h.window().CaptureViaWGC();
  if (image) {
    EXPECT_EQ(image->bounds(), h.window().Bounds().value()) << "a system with graphics capture";
    return;
  }
  // The whole message must match: one of the known steps, or a named part that is not available,
  // each with its error code as eight upper-case hex digits, such as (0x80004005).
  const std::regex known(
      "(Direct3D-Gerät liess sich nicht anlegen|kein DXGI-Gerät|WinRT-Gerät liess sich nicht anlegen|"
      "das Fenster lässt sich nicht aufnehmen|Bildpuffer liess sich nicht anlegen|"
      "Aufnahmesitzung liess sich nicht anlegen|Aufnahme startet nicht) \\(0x[0-9A-F]{8}\\)|"
      "\".*\" ist nicht verfügbar \\(0x[0-9A-F]{8}\\) - Windows 10 1903 oder neuer nötig");
  EXPECT_TRUE(std::regex_match(image.error().message(), known)) << image.error().message();
  // The thread keeps serving: a second request fails the same way instead of hanging.
  EXPECT_FALSE(h.window().CaptureViaWGC().has_value());
}

TEST(Desktop, TheBrowserWindowIsFoundByPartOfItsTitleCentredAndClosed) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  platform::Desktop& desk = platform::system();
  const HWND hwnd = reinterpret_cast<HWND>(h.window().Handle);

  // "fenster" is only the end of "Gastfenster", so this finds the window by a part of its title.
  EXPECT_EQ(uiserver::findWindow(desk, "fenster " + h.tag()), h.window().Handle);
  EXPECT_EQ(uiserver::findWindow(desk, "versteckt " + h.tag()), 0u) << "a hidden window is no answer";
  EXPECT_EQ(uiserver::findWindow(desk, "GASTFENSTER " + h.tag()), 0u) << "the title is compared as it is";

  RECT before;
  ASSERT_TRUE(GetWindowRect(hwnd, &before));
  const Rect screen = desk.displayBounds(0).value();
  const int w = before.right - before.left, hgt = before.bottom - before.top;
  // The checks below expect the size to stay as it was, so the window has to fit on the screen
  // with the margin to spare.
  ASSERT_LT(w, screen.Dx() - uiserver::windowMargin);
  // Only left and top are used. On a screen 1920 wide, a window 656 wide belongs at (1920 - 656) /
  // 2 = 632.
  const RECT want{screen.Min.X + (screen.Dx() - w) / 2, screen.Min.Y + (screen.Dy() - hgt) / 2, 0, 0};
  ASSERT_NE(before.left, want.left) << "the host must not start in the centre";
  uiserver::moveToCenter(desk, h.window().Handle);
  RECT after{};
  // Polls for up to two seconds, because the move may take effect only after the call has
  // returned.
  for (int i = 0; i < 100; ++i) {
    GetWindowRect(hwnd, &after);
    if (after.left == want.left && after.top == want.top) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(after.left, want.left);
  EXPECT_EQ(after.top, want.top);
  EXPECT_EQ(after.right - after.left, w);
  EXPECT_EQ(after.bottom - after.top, hgt);

  std::vector<std::string> log;
  uiserver::closeWindow(desk, h.title(), [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log, std::vector<std::string>{"Fenster \"" + h.title() + "\" geschlossen"});
  const std::vector<std::string> received = h.keys(1);
  // 16 is WM_CLOSE. No key was sent in this test, so it must be the one line in the log.
  EXPECT_EQ(received, std::vector<std::string>{"16 0 0"});
}

TEST(Desktop, AConsoleWindowShowsUmlautsAndCyrillicAsWritten) {
  ScratchDir dir;
  const std::filesystem::path file = dir.path() / "gelesen.txt";
  std::wstring cmd = L"\"" + selfPath() + L"\" --console \"" + file.wstring() + L"\"";
  const std::optional<DWORD> code = runAndWait(cmd, CREATE_NEW_CONSOLE, 30000);
  ASSERT_TRUE(code) << "did not start or end";
  ASSERT_EQ(*code, 0u) << "3: no console, 4: the console could not be read";
  std::ifstream in(file, std::ios::binary);
  const std::string note((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(note, consoleLine + "\nsame code page");
}

// What the console window shows after the program ran in it, with its exit code first.
std::string shownInConsole(const std::vector<std::string>& command) {
  ScratchDir dir;
  const std::filesystem::path file = dir.path() / "konsole.txt";
  std::wstring cmd = L"\"" + selfPath() + L"\" --in-console \"" + file.wstring() + L"\"";
  for (const std::string& word : command) {
    cmd += L' ';
    platform::win32::appendArgument(cmd, std::filesystem::path(word).wstring());
  }
  const std::optional<DWORD> code = runAndWait(cmd, CREATE_NEW_CONSOLE, 60000);
  if (!code) return "the console host did not start or end";
  if (*code != 0) return "the console host failed: " + std::to_string(*code);
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The windowed program attaches the console before it prints the table; the console twin has it
// from the start. Either way the console shows the German text, not its UTF-8 bytes.
TEST(Desktop, BothProgramsShowTheirHelpInTheConsoleTheyWereStartedFrom) {
  for (const char* program : {TESSARO_EXE, TESSARO_COM}) {
    for (const char* ask : {"-h", "/?"}) {
      SCOPED_TRACE(std::string(program) + " " + ask);
      const std::string shown = shownInConsole({program, ask});
      EXPECT_EQ(shown.substr(0, 2), "0\n") << shown;
      EXPECT_NE(shown.find("\nAufruf: tessaro [Optionen]; ohne Optionen öffnet sich die Oberfläche.\n"),
                std::string::npos)
          << shown;
      EXPECT_NE(shown.find("\n  -watch\n"), std::string::npos) << shown;
    }
  }
}

TEST(Desktop, ARedirectedStreamTakesTheUtf8Bytes) {
  ScratchDir dir;
  const std::filesystem::path file = dir.path() / "ausgabe.txt";
  testing::ChildProcess child(selfPath(), {"--print"}, {}, file);
  ASSERT_TRUE(child.started()) << child.error();
  ASSERT_EQ(child.exitCode(30s), 0);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, consoleLine + "\r\nPfad C:\\Путь\\größe fehlt\r\n");
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargc >= 2 && std::wstring(wargv[1]) == L"--host") return tessaro::runHost(wargc, wargv);
  if (wargc >= 2 && std::wstring(wargv[1]) == L"--console") return tessaro::runConsoleWriter(wargc, wargv);
  if (wargc >= 2 && std::wstring(wargv[1]) == L"--print") return tessaro::runPrinter();
  if (wargc >= 2 && std::wstring(wargv[1]) == L"--in-console") return tessaro::runInConsole(wargc, wargv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#endif
