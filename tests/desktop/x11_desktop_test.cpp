// The X11 desktop under a real (virtual) X display: windows of another process, their client
// areas, posted and synthesised keys arriving at them, their pixels grabbed from the screen with
// and without shared memory, trigger keys, the window's own picture also when it is covered, the
// browser window's finding, centring and closing, the DPI setting, and a session without X11.
//
// The binary is also its own window host: started with --host it opens the windows the tests look
// for and writes every key event and close request it receives to a file.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture.hpp"
#include "child_process.hpp"
#include "core/clock.hpp"
#include "eventually.hpp"
#include "gamewindow/gamewindow.hpp"
#include "hotkey/hotkey.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "platform/x11.hpp"
#include "scratch_dir.hpp"
#include "uiserver/browser.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;

// The tests take their sample points from these numbers. The marker covers the window's first 20
// by 20 pixels, so hostX + 5 falls on it and hostX + 25 is already background.
constexpr int hostX = 300, hostY = 200, hostW = 640, hostH = 400;
constexpr Colour background{20, 160, 60, 255};
constexpr Colour marker{230, 30, 40, 255};
// Shown only in animate mode, where it alternates with the background and so changes almost the
// whole window with each repaint.
constexpr Colour flash{240, 240, 240, 255};

// Packs the colour as 0xRRGGBB, the layout of a 24-bit TrueColor visual with red on top; alpha is
// dropped. The background {20, 160, 60} becomes 0x14A03C.
unsigned long pixelOf(Colour c) { return (unsigned long)c.R << 16 | (unsigned long)c.G << 8 | c.B; }

// A DISPLAY that is set but empty counts as no display.
bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// ---- the host process -------------------------------------------------------------------

::Window hostWindow(::Display* d, const std::string& title, int x, int y, int w, int h, bool mapped) {
  // The border width is 0, so the size asked for is the size of the client area. The server fills
  // exposed parts with the background pixel by itself, even before the host paints.
  const ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, pixelOf(background));
  // An untitled window gets no name property at all. A titled one gets the old WM_NAME and the
  // UTF-8 _NET_WM_NAME, so a reader of either finds it.
  if (!title.empty()) {
    XStoreName(d, win, title.c_str());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  // Xlib takes format 32 properties as an array of long, also where long has 64 bits. A pid_t here
  // would make it read past the variable.
  const long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // With this protocol announced, a request to close arrives as a ClientMessage that the owner can
  // answer itself.
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, win, &deleteWindow, 1);
  // MapNotify comes through StructureNotifyMask and Expose through ExposureMask; the host loop
  // relies on both. A ClientMessage needs no mask.
  XSelectInput(d, win, KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask);
  // The requests may still lie in Xlib's buffer on return. The host's loop sends them with
  // XPending, the tests with XSync.
  if (mapped) XMapRaised(d, win);
  return win;
}

// The marker is drawn after the fill, so it stays the same in both phases of the animation. The
// flush puts the picture on its way before the loop goes to sleep in poll.
void paint(::Display* d, ::Window win, GC gc, bool flashing) {
  XSetForeground(d, gc, pixelOf(flashing ? flash : background));
  XFillRectangle(d, win, gc, 0, 0, hostW, hostH);
  XSetForeground(d, gc, pixelOf(marker));
  XFillRectangle(d, win, gc, 0, 0, 20, 20);
  XFlush(d);
}

// --host <tag> <still|animate> <log file>
int runHost(int argc, char** argv) {
  // The exit codes tell the steps apart: 2 for missing arguments, 3 for a log file that does not
  // open, 4 for no display.
  if (argc < 5) return 2;
  const std::string tag = argv[2];
  const bool animate = std::string(argv[3]) == "animate";
  FILE* log = std::fopen(argv[4], "w");
  if (!log) return 3;
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) return 4;
  // Windows the listing must leave out: unmapped, untitled, too narrow. The main one last, on top.
  hostWindow(d, "versteckt " + tag, 50, 50, 400, 400, false);
  hostWindow(d, "", 60, 60, 400, 400, true);
  hostWindow(d, "schmal " + tag, 70, 70, 150, 600, true);
  const ::Window main = hostWindow(d, "Gastfenster " + tag, hostX, hostY, hostW, hostH, true);
  GC gc = XCreateGC(d, main, 0, nullptr);
  const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // The host gives up after a minute, so it does not stay behind when nobody closes it.
  const auto end = std::chrono::steady_clock::now() + 60s;
  bool flashing = false;
  bool running = true;
  while (running && std::chrono::steady_clock::now() < end) {
    // The queue is emptied before the poll below. Events that Xlib has already read from the
    // socket no longer make it readable, so poll would sleep while they wait.
    while (running && XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      // Only the main window paints, logs and closes; events for the other three are dropped.
      if (ev.xany.window != main) continue;
      switch (ev.type) {
        case MapNotify:
          // The focus is taken here and not right after creation, because XSetInputFocus on a
          // window that is not viewable is a BadMatch error, and Xlib's default handler ends the
          // process on it.
          XSetInputFocus(d, main, RevertToParent, CurrentTime);
          paint(d, main, gc, flashing);
          break;
        case Expose:
          paint(d, main, gc, flashing);
          break;
        case KeyPress:
        case KeyRelease:
          // A line holds the direction, the virtual key and whether the event was sent by a
          // client: "press 87 1" is a W through XSendEvent. Events from XTest carry 0, like those
          // of a real keyboard. Index 0 asks for the unshifted keysym.
          std::fprintf(log, "%s %u %d\n", ev.type == KeyPress ? "press" : "release",
                       platform::x11::virtualKeyFor(XLookupKeysym(&ev.xkey, 0)), ev.xkey.send_event ? 1 : 0);
          // The test reads the file while the host is still running, so no line may stay in the
          // buffer.
          std::fflush(log);
          break;
        case ClientMessage:
          // For a WM_PROTOCOLS message the first data word names the protocol; messages with
          // another value there are ignored.
          if (static_cast<Atom>(ev.xclient.data.l[0]) == deleteWindow) {
            std::fprintf(log, "close\n");
            std::fflush(log);
            // Ends both loops, since the inner one checks the flag as well.
            running = false;
          }
          break;
      }
    }
    // One flip per pass, and a pass sleeps 15 ms at most, so the picture never rests for anything
    // like the 150 ms that GrabStable is asked to wait for.
    if (animate) {
      flashing = !flashing;
      paint(d, main, gc, flashing);
    }
    // Waits for the next event or 15 ms, whichever comes first. The result is not needed, because
    // XPending looks for events on the next pass anyway.
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 15);
  }
  XFreeGC(d, gc);
  XCloseDisplay(d);
  std::fclose(log);
  return 0;
}

// ---- the tests ----------------------------------------------------------------------------

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A host process with its windows; closed at the end.
class HostProcess {
 public:
  // The process id and a running number keep the titles of several hosts apart, also between test
  // runs on the same display: the first host of process 4711 has the tag "4711-1".
  explicit HostProcess(const std::string& mode)
      : tag_(std::to_string(getpid()) + "-" + std::to_string(++count)),
        log_(scratch_.path() / "keys.txt"),
        process_(selfPath(), {"--host", tag_, mode, log_.string()}) {
    // A constructor cannot fail the test, so a timeout just leaves the handle at 0. Each test
    // checks ready() before it uses the window.
    eventually(10s, [&] {
      if (auto w = gamewindow::Find(title())) window_ = *w;
      return window_.Handle != 0;
    });
    std::this_thread::sleep_for(300ms);  // the first paint
  }
  // Returns once the host has ended or the wait is over, so a test can destroy the object to make
  // the window go away.
  ~HostProcess() {
    // Clearing up: a host that has ended already refuses the close; one that outlasts the wait is killed.
    if (window_.Handle) (void)platform::system().postMessage(window_.Handle, platform::wmClose, 0, 0);
    (void)process_.exitCode(5s);
  }
  // Must match the title runHost gives its main window, as the search in the constructor depends
  // on it.
  std::string title() const { return "Gastfenster " + tag_; }
  const std::string& tag() const { return tag_; }
  const gamewindow::Window& window() const { return window_; }
  bool ready() const { return window_.Handle != 0; }

  // Waits until the host logged at least n lines; gives what it logged.
  std::vector<std::string> lines(std::size_t n) {
    // The file is read from its start on each attempt, hence the clear. After a timeout the
    // shorter list is returned, and the caller's comparison shows what is missing. Lines beyond n
    // are returned too, so surplus events are noticed.
    std::vector<std::string> out;
    eventually(5s, [&] {
      out.clear();
      std::ifstream in(log_);
      for (std::string l; std::getline(in, l);) out.push_back(l);
      return out.size() >= n;
    });
    return out;
  }

 private:
  static inline int count = 0;
  // The order of these members matters: the log path needs the scratch directory, and the process
  // needs the tag and the path. On destruction the process goes first, while its directory still
  // exists.
  std::string tag_;
  ScratchDir scratch_;
  std::filesystem::path log_;
  ChildProcess process_;
  gamewindow::Window window_;
};

// A skip in SetUp keeps the test body from running. The session test at the end needs no display
// and so does not use this fixture.
class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "no X display (DISPLAY)";
  }
};

TEST_F(X11Desktop, ListAndFindSeeForeignWindowsWithTheirFilters) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready()) << "the host window never appeared";
  // A window of this very process is never a candidate for the game.
  ::Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  // It has a title, is mapped and is wide enough, so its process id is what sets it apart from the
  // host's main window.
  const ::Window shown = hostWindow(own, "eigenes " + h.tag(), 10, 10, 400, 400, true);
  const ::Window away = hostWindow(own, "", 20, 20, 400, 400, false);
  // Waits until the server has carried out the requests; the desktop under test asks over another
  // connection and could otherwise be ahead of them.
  XSync(own, False);
  std::this_thread::sleep_for(200ms);
  // A window put away (unmapped, as iconifying does) still exists and counts as minimised.
  EXPECT_FALSE(platform::system().isMinimised(shown));
  EXPECT_TRUE(platform::system().isMinimised(away));
  EXPECT_FALSE(platform::system().isWindowVisible(away));
  // A false answer therefore does not prove that the window exists.
  EXPECT_FALSE(platform::system().isMinimised(0x7fffffe)) << "a window that is not there";

  bool listed = false;
  for (const gamewindow::Window& w : gamewindow::List()) {
    for (const char* left : {"versteckt ", "schmal ", "eigenes "}) EXPECT_NE(w.Title, left + h.tag());
    listed = listed || w.Title == h.title();
  }
  EXPECT_TRUE(listed);
  // Find ignores case, unlike uiserver::findWindow further down.
  EXPECT_EQ(gamewindow::Find("GASTFENSTER " + h.tag()).value().Handle, h.window().Handle);
  XCloseDisplay(own);
}

// Once the focused window has gone, the focus falls back to the root: no window is in front then.
TEST_F(X11Desktop, TheWindowInFrontIsTheFocusedOneAndNoneOnceItHasGone) {
  // Held in an optional so that the host can be ended in the middle of the test.
  std::optional<HostProcess> h;
  h.emplace("still");
  ASSERT_TRUE(h->ready()) << "the host window never appeared";
  const platform::Handle shown = h->window().Handle;
  EXPECT_TRUE(eventually(5s, [&] { return platform::system().foregroundWindow() == shown; }));
  h.reset();
  EXPECT_TRUE(eventually(5s, [&] { return platform::system().foregroundWindow() == 0; }));
}

TEST_F(X11Desktop, BoundsIsTheClientAreaAndGrabShowsItsPixelsThereWithAndWithoutSharedMemory) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  const Rect bounds = h.window().Bounds().value();
  // With the constants above this is (300, 200) to (940, 600), the far corner lying just outside
  // the window.
  EXPECT_EQ(bounds, (Rect{{hostX, hostY}, {hostX + hostW, hostY + hostH}}));

  capture::Grabber g = capture::New(bounds);
  const Image frame = g.Grab().value();
  EXPECT_EQ(frame.bounds(), bounds);
  // The grabber's image is addressed in screen coordinates, so the marker is looked up at (305,
  // 205) and not at (5, 5).
  EXPECT_EQ(frame.at(hostX + 5, hostY + 5), marker);
  EXPECT_EQ(frame.at(hostX + 300, hostY + 200), background);
  EXPECT_EQ(frame.at(hostX + 25, hostY + 5), background);

  auto plain = platform::x11::newDesktop(false);
  Image slow = plain->grabScreen(bounds).value();
  // grabScreen gives an image that starts at (0, 0), while the grabber's starts at the window's
  // corner. They have to be aligned before they can be compared.
  slow.moveTo(bounds.Min);
  EXPECT_EQ(slow, frame) << "shared memory and XGetImage must give the same pixels";

  // A rectangle that reaches beyond the screen: black there, the screen's pixels where it is.
  const Rect screen = platform::system().displayBounds(0).value();
  // Half of the 20 columns lie past the right edge: on a display ending at 1280 the rectangle runs
  // from 1270 to 1290, and column 15 is x = 1285. XGetImage refuses a rectangle that leaves the
  // screen, so both ways of grabbing have to deal with the overhang.
  const Rect over{{screen.Max.X - 10, 0}, {screen.Max.X + 10, 10}};
  for (platform::Desktop* desk : {&platform::system(), plain.get()}) {
    const Image part = desk->grabScreen(over).value();
    ASSERT_EQ(part.bounds(), (Rect{{0, 0}, {20, 10}}));
    EXPECT_EQ(part.at(15, 5), (Colour{0, 0, 0, 255}));
  }
}

TEST_F(X11Desktop, GrabStableEndsAfterTheQuietTimeOrAtTheDeadline) {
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
    // Reaching the deadline is no error: a picture comes back in both cases, and only settled
    // tells them apart.
    ASSERT_TRUE(g.GrabStable(150ms, 1500ms, &settled).has_value());
    const Duration took = realClock().now() - start;
    EXPECT_EQ(settled, c.settles);
    // Only the lower limit is checked, as a busy machine may take longer.
    EXPECT_GE(took, c.settles ? 150ms : 1500ms);
  }
}

TEST_F(X11Desktop, PostedAndSynthesisedKeysArriveAtTheWindow) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  // A posted key is addressed to the window's handle and does not depend on the focus.
  ASSERT_TRUE(h.window().PostKey('W').has_value());
  // XTest keys go where the focus is: the host took it when it was mapped.
  ASSERT_TRUE(input::Sender(false).Press('A').has_value());
  ASSERT_TRUE(input::Sender(true).Press('D').has_value());
  // The virtual keys are the capital letters' ASCII codes: W is 87, A is 65, D is 68. The posted
  // key is the one marked as sent by a client, with a 1 at the end.
  const std::vector<std::string> want{"press 87 1", "release 87 1", "press 65 0", "release 65 0", "press 68 0",
                                      "release 68 0"};
  EXPECT_EQ(h.lines(want.size()), want);
  // Scan codes are the kernel's key numbers: the PC scan codes for letters.
  EXPECT_EQ(platform::system().mapVirtualKey('A', 0), 0x1Eu);
  // The second argument gives the direction: 0 turns a virtual key into a scan code, 1 turns it
  // back.
  EXPECT_EQ(platform::system().mapVirtualKey(0x1E, 1), unsigned{'A'});
  EXPECT_FALSE(h.window().PostKey('1').has_value()) << "only letters are game keys";
}

TEST_F(X11Desktop, APressedTriggerKeyIsSeen) {
  struct Case {
    const char* name;
    std::uint16_t virtualKey;
  };
  for (const Case c : {Case{"F8", hotkey::vkF8}, Case{"#", hotkey::vkHash}}) {
    SCOPED_TRACE(c.name);
    const hotkey::Listener l = hotkey::Start({c.name});
    ASSERT_EQ(l.Registered, std::vector<std::string>{c.name});
    // Bounds the wait, so a key that is missed fails the test instead of hanging it.
    Context ctx = Context::background().withTimeout(10s);
    // Wait blocks this thread, so the key has to come from another one. The delay lets Wait begin
    // before the key goes down.
    std::thread press([&] {
      std::this_thread::sleep_for(300ms);
      platform::KeyboardInput in{};
      in.kind = 1;
      in.keyboard.virtualKey = c.virtualKey;
      const Status down = platform::system().sendInput(in);
      EXPECT_TRUE(down.has_value()) << down.error().message();
      std::this_thread::sleep_for(200ms);
      // Flag 2 makes the same input a release.
      in.keyboard.flags = 2;
      const Status up = platform::system().sendInput(in);
      EXPECT_TRUE(up.has_value()) << up.error().message();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto s = l.Wait(ctx);
    // The join comes before the checks, so the release has been sent by the time the key's state
    // is read, and no early return can destroy a thread that is still joinable.
    press.join();
    EXPECT_TRUE(s.has_value()) << s.error().message();
    // The thread sleeps 300 ms but may have started before the clock was read; 250 ms leaves room
    // for that and still shows that Wait did not return before the press.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(platform::system().asyncKeyState(c.virtualKey), 0) << "released again";
  }
}

TEST_F(X11Desktop, WindowCaptureReadsTheWindowAlsoWhenItIsCovered) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  const Rect bounds = h.window().Bounds().value();
  const Image open = h.window().CaptureViaWGC().value();
  EXPECT_EQ(open.bounds(), bounds);
  EXPECT_EQ(open.at(hostX + 5, hostY + 5), marker);
  EXPECT_EQ(open.at(hostX + 300, hostY + 200), background);

  // Another window on top of it: the screen shows that one, the capture still the game's.
  ::Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  XSetWindowAttributes a{};
  // Keeps a window manager from moving or framing the cover, so it lies exactly at (400, 300) to
  // (600, 500).
  a.override_redirect = True;
  a.background_pixel = 0x0000FF;
  const ::Window cover =
      XCreateWindow(own, DefaultRootWindow(own), hostX + 100, hostY + 100, 200, 200, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(own, cover);
  XSync(own, False);
  EXPECT_TRUE(eventually(5s, [&] {
    return platform::system().grabScreen(Rect{{hostX + 150, hostY + 150}, {hostX + 151, hostY + 151}})->at(0, 0) ==
           Colour{0, 0, 255, 255};
  })) << "the cover never showed";
  const Image covered = h.window().CaptureViaWGC().value();
  // The point (450, 350) lies under the cover, whose blue would show here if the capture came from
  // the screen. The marker lies outside it and shows that the picture has not shifted.
  EXPECT_EQ(covered.at(hostX + 150, hostY + 150), background);
  EXPECT_EQ(covered.at(hostX + 5, hostY + 5), marker);
  XCloseDisplay(own);
}

TEST_F(X11Desktop, TheBrowserWindowIsFoundByPartOfItsTitleCentredAndClosed) {
  HostProcess h("still");
  ASSERT_TRUE(h.ready());
  platform::Desktop& desk = platform::system();

  EXPECT_EQ(uiserver::findWindow(desk, "fenster " + h.tag()), h.window().Handle);
  EXPECT_EQ(uiserver::findWindow(desk, "versteckt " + h.tag()), 0u) << "a hidden window is no answer";
  EXPECT_EQ(uiserver::findWindow(desk, "GASTFENSTER " + h.tag()), 0u) << "the title is compared as it is";

  const Rect screen = desk.displayBounds(0).value();
  // On a display of 1280 by 1024 this is (320, 312).
  const Point want{screen.Min.X + (screen.Dx() - hostW) / 2, screen.Min.Y + (screen.Dy() - hostH) / 2};
  uiserver::moveToCenter(desk, h.window().Handle);
  Rect after;
  // The last bounds polled are kept in after, so the next check can also show that the size has
  // not changed.
  EXPECT_TRUE(eventually(2s, [&] { return (after = h.window().Bounds().value()).Min == want; }));
  EXPECT_EQ(after, (Rect{want, {want.X + hostW, want.Y + hostH}}));

  std::vector<std::string> log;
  uiserver::closeWindow(desk, h.title(), [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log, std::vector<std::string>{"Fenster \"" + h.title() + "\" geschlossen"});
  // The host logs the close before it ends, and the file outlives it because the scratch directory
  // belongs to h.
  EXPECT_EQ(h.lines(1), std::vector<std::string>{"close"});
}

TEST_F(X11Desktop, DisplaysAndTheirDpiComeFromTheServer) {
  platform::Desktop& desk = platform::system();
  ASSERT_GE(desk.displayCount(), 1);
  ::Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Rect root{{0, 0}, {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}};
  EXPECT_TRUE(desk.displayBounds(0)->In(root));
  // Displays are numbered from 0, so the count itself is the first index without a display.
  EXPECT_FALSE(desk.displayBounds(desk.displayCount()).has_value());

  // Xft.dpi is read from the server's resources as a connection opens; without it, 96.
  struct Case {
    const char* resources;
    unsigned dpi;
  };
  const Atom manager = XInternAtom(d, "RESOURCE_MANAGER", False);
  // The cases cover a tab or a space after the colon, an entry that is not the first, a fraction
  // (120.4 gives 120), resources without the entry, and no property at all.
  for (const Case c : {Case{"Xft.antialias:\t1\nXft.dpi:\t144\n", 144}, Case{"Xft.dpi: 120.4\n", 120},
                       Case{"Xcursor.size:\t24\n", 96}, Case{nullptr, 96}}) {
    SCOPED_TRACE(c.resources ? c.resources : "(none)");
    if (c.resources)
      XChangeProperty(d, DefaultRootWindow(d), manager, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.resources), static_cast<int>(std::strlen(c.resources)));
    else
      XDeleteProperty(d, DefaultRootWindow(d), manager);
    // Without this the property change could still be in this connection's buffer when the new
    // desktop opens its own and reads the old value.
    XSync(d, False);
    EXPECT_EQ(platform::x11::newDesktop(true)->dpiForSystem(), std::optional<unsigned>(c.dpi));
  }
  XCloseDisplay(d);
}

TEST(X11Session, WithoutAnXDisplayEveryOperationSaysWhy) {
  // Copied into strings, because setenv and unsetenv may invalidate what getenv returned. An empty
  // string stands for unset, and a variable that was empty is unset again at the end.
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::string savedWayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  struct Case {
    const char* display;
    const char* wayland;
    const char* says;
  };
  for (const Case c : {Case{nullptr, "wayland-0", "Tessaro braucht X11: diese Wayland-Sitzung bietet keine X11-Anzeige"},
                       Case{nullptr, nullptr, "keine X11-Anzeige: DISPLAY ist nicht gesetzt"},
                       Case{":97531", nullptr, "die X11-Anzeige \":97531\" lässt sich nicht öffnen"}}) {
    SCOPED_TRACE(c.says);
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    // Creating the desktop works even without a display; the reason is reported by available().
    // The environment must be set before this call.
    auto desk = platform::x11::newDesktop(true);
    const auto reachable = desk->available();
    ASSERT_FALSE(reachable.has_value());
    // Only the beginning is compared, so the message may go on with further detail.
    EXPECT_TRUE(reachable.error().message().starts_with(c.says)) << reachable.error().message();
    EXPECT_FALSE(desk->grabScreen(Rect{{0, 0}, {10, 10}}).has_value());
    EXPECT_EQ(desk->displayCount(), 0);
    EXPECT_FALSE(desk->sendInput(platform::KeyboardInput{.kind = 1}).has_value());
  }
  // The variables belong to the whole process, and host processes inherit them, so tests that run
  // later need the old values back.
  saved.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", saved.c_str(), 1);
  savedWayland.empty() ? unsetenv("WAYLAND_DISPLAY") : setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  // Checked before GoogleTest starts, so a host process runs no tests and its exit code is that of
  // runHost.
  if (argc >= 2 && std::string(argv[1]) == "--host") return tessaro::runHost(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#endif
