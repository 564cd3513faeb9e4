// The Linux desktop over X11. The operations keep their Windows shape, so the packages above do
// not change: virtual keys become key symbols, scan codes are X key codes less 8 (as the Linux
// kernel numbers keys, which for letters are the PC scan codes), a posted key message becomes a
// key event sent to the window, WM_CLOSE becomes WM_DELETE_WINDOW. One connection serves every
// task of the program, one call sequence at a time.
#ifndef _WIN32

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "core/utf16.hpp"
#include "platform/platform.hpp"
#include "platform/x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#undef Status
#include "platform/x11_shm.hpp"

extern char** environ;

namespace tessaro::platform {

namespace {

// posix_spawnp looks a bare name up on PATH. The child keeps only the standard streams: a
// browser that inherited the server's socket would hold the port after the program ended.
::tessaro::Status spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail(errorf("m_platform_nicht_startbar|%s lässt sich nicht starten: %w", pathText(program),
                       Error(std::generic_category().message(rc))));
  // Nobody else waits for it; without a wait it would stay a zombie until the program ends.
  // Without a thread to spare it stays one: it did start.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

// The flags of SetWindowPos that matter here.
constexpr unsigned swpNoSize = 0x1, swpNoMove = 0x2;
constexpr std::uint32_t keyboardRecord = 1, keyUpFlag = 2, scanCodeFlag = 8;
constexpr unsigned vkToScan = 0, scanToVk = 1;
constexpr unsigned defaultDpi = 96;
constexpr std::chrono::milliseconds firstPictureWait{1500}, pollStep{8};

// The usual visual: 32 bits a pixel, blue in the lowest byte. Anything else goes pixel by pixel.
bool plainBgrx(const XImage& img) {
  return img.bits_per_pixel == 32 && img.byte_order == LSBFirst && img.red_mask == 0xFF0000 &&
         img.green_mask == 0xFF00 && img.blue_mask == 0xFF;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

Image fromXImage(XImage& img) {
  if (plainBgrx(img))
    return fromBgra(reinterpret_cast<const std::uint8_t*>(img.data), img.width, img.height,
                    static_cast<std::size_t>(img.bytes_per_line));
  Image out(Rect{{0, 0}, {img.width, img.height}});
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const unsigned long p = XGetPixel(&img, x, y);
      out.set(x, y, Colour{channel(p, img.red_mask), channel(p, img.green_mask), channel(p, img.blue_mask), 255});
    }
  return out;
}

class X11Desktop;

// The window's own picture; with XComposite the server keeps it off screen, so covered parts
// read as they are drawn.
class X11Capture final : public CaptureSession {
 public:
  X11Capture(X11Desktop& desktop, x11::XWindow window, int width, int height)
      : desktop_(desktop), window_(window), width_(width), height_(height) {}
  ~X11Capture() override;
  Result<Image> fetch() override;
  ::tessaro::Status start();

 private:
  std::optional<Image> offScreen();

  X11Desktop& desktop_;
  x11::XWindow window_;
  int width_, height_;
  const Visual* visual_ = nullptr;
  bool redirected_ = false;
  bool drawn_ = false;  // the window has drawn off screen since the redirection
};

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(bool sharedMemory) : useShm_(sharedMemory) {}
  ~X11Desktop() override {
    std::lock_guard lock(m_);
    releaseShm();
    if (d_) XCloseDisplay(d_);
  }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  ::tessaro::Status available() override {
    std::lock_guard lock(m_);
    return connect();
  }

  Result<Image> grabScreen(const Rect& r) override {
    if (r.Empty()) return fail(errorf("m_platform_leerer_ausschnitt|leerer Ausschnitt"));
    std::lock_guard lock(m_);
    TRY(connect());
    const Rect screen = rootRect();
    const Rect inside = r.Intersect(screen);
    if (inside == r) return grab(r);
    // Beyond the screen there is nothing: black, as the Windows desktop gives it.
    Image out(Rect{{0, 0}, {r.Dx(), r.Dy()}}, Colour{0, 0, 0, 255});
    if (inside.Empty()) return out;
    Image part = TRY(grab(inside));
    for (int y = 0; y < inside.Dy(); ++y)
      std::memcpy(out.pixel(inside.Min.X - r.Min.X, inside.Min.Y - r.Min.Y + y), part.pixel(0, y),
                  4 * static_cast<std::size_t>(inside.Dx()));
    return out;
  }

  int displayCount() override { return static_cast<int>(monitors().size()); }
  std::optional<Rect> displayBounds(int i) override {
    const std::vector<Rect> all = monitors();
    if (i < 0 || i >= static_cast<int>(all.size())) return std::nullopt;
    return all[static_cast<std::size_t>(i)];
  }

  // X11 hands out device pixels already.
  bool setDpiAwarenessContext(std::intptr_t) override { return true; }
  bool setProcessDpiAware() override { return true; }
  std::optional<unsigned> dpiForSystem() override {
    std::lock_guard lock(m_);
    if (!connect()) return std::nullopt;
    const char* resources = XResourceManagerString(d_);
    if (!resources) return defaultDpi;
    const std::string_view all(resources);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = std::min(all.find('\n', at), all.size());
      std::string_view line = all.substr(at, end - at);
      at = end + 1;
      if (!line.starts_with("Xft.dpi:")) continue;
      line.remove_prefix(8);
      const double dpi = std::atof(std::string(line).c_str());
      if (dpi >= 24 && dpi <= 1000) return static_cast<unsigned>(dpi + 0.5);
    }
    return defaultDpi;
  }

  std::uint16_t asyncKeyState(int virtualKey) override {
    std::lock_guard lock(m_);
    if (!connect()) return 0;
    const unsigned code = keycodeOf(static_cast<unsigned>(virtualKey));
    if (code == 0) return 0;
    char keys[32];
    XQueryKeymap(d_, keys);
    return (keys[code / 8] >> (code % 8)) & 1 ? 0x8000 : 0;
  }
  unsigned mapVirtualKey(unsigned code, unsigned mode) override {
    std::lock_guard lock(m_);
    if (!connect()) return 0;
    if (mode == vkToScan) {
      const unsigned key = keycodeOf(code);
      return key >= 8 ? key - 8 : 0;
    }
    if (mode == scanToVk && code + 8 <= 255)
      return x11::virtualKeyFor(XkbKeycodeToKeysym(d_, static_cast<KeyCode>(code + 8), 0, 0));
    return 0;
  }
  ::tessaro::Status sendInput(const KeyboardInput& record) override {
    if (record.kind != keyboardRecord)
      return fail(errorf("m_platform_nur_tastatur|nur Tastatureingaben werden unterstützt"));
    std::lock_guard lock(m_);
    TRY(connect());
    if (!xtest_) return fail(errorf("m_platform_xtest_fehlt|die X-Erweiterung XTEST fehlt"));
    const unsigned code = record.keyboard.flags & scanCodeFlag ? record.keyboard.scanCode + 8u
                                                                : keycodeOf(record.keyboard.virtualKey);
    if (code < 8 || code > 255)
      return fail(errorf("m_platform_kein_tastencode|kein Tastencode für Taste %d", record.keyboard.virtualKey));
    x11::clearError();
    XTestFakeKeyEvent(d_, code, (record.keyboard.flags & keyUpFlag) ? False : True, CurrentTime);
    if (x11::failed(d_)) return fail(errorf("m_platform_xtest_abgelehnt|XTEST hat die Taste nicht angenommen"));
    return {};
  }

  void enumWindows(const std::function<bool(Handle)>& visit) override {
    std::vector<Handle> order;
    {
      std::lock_guard lock(m_);
      if (!connect()) return;
      order = topLevels();
    }
    for (const Handle h : order)
      if (!visit(h)) return;
  }
  bool isWindowVisible(Handle h) override { return mapState(h) == IsViewable; }
  // An unmapped window that still exists: what iconifying does to it under every window manager.
  bool isMinimised(Handle h) override { return mapState(h) == IsUnmapped; }
  int windowText(Handle h, char16_t* buffer, int size) override {
    if (size <= 0) return 0;
    buffer[0] = 0;
    std::string title;
    {
      std::lock_guard lock(m_);
      if (!connect()) return 0;
      x11::clearError();
      title = x11::windowTitle(d_, h);
      if (x11::failed(d_)) return 0;
    }
    const std::u16string wide = utf16FromUtf8(title).value_or(std::u16string());
    const int n = std::min(static_cast<int>(wide.size()), size - 1);
    std::copy_n(wide.begin(), n, buffer);
    buffer[n] = 0;
    return n;
  }
  std::uint32_t windowProcess(Handle h) override {
    std::lock_guard lock(m_);
    if (!connect()) return 0;
    x11::clearError();
    const auto pid = x11::cardinals(d_, h, "_NET_WM_PID");
    if (x11::failed(d_) || !pid || pid->empty()) return 0;
    return static_cast<std::uint32_t>(pid->front());
  }
  std::uint32_t currentProcess() override { return static_cast<std::uint32_t>(getpid()); }

  std::optional<rect> windowRect(Handle h) override {
    std::lock_guard lock(m_);
    if (!connect()) return std::nullopt;
    std::optional<rect> r = clientOnRoot(h);
    if (!r) return std::nullopt;
    const Extents e = frameExtents(h);
    return rect{r->Left - e.left, r->Top - e.top, r->Right + e.right, r->Bottom + e.bottom};
  }
  std::optional<rect> clientRect(Handle h) override {
    std::lock_guard lock(m_);
    if (!connect()) return std::nullopt;
    const std::optional<rect> r = clientOnRoot(h);
    if (!r) return std::nullopt;
    return rect{0, 0, r->Right - r->Left, r->Bottom - r->Top};
  }
  std::optional<point> clientToScreen(Handle h, point p) override {
    std::lock_guard lock(m_);
    if (!connect()) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    x11::clearError();
    if (!XTranslateCoordinates(d_, h, root_, p.X, p.Y, &x, &y, &child) || x11::failed(d_)) return std::nullopt;
    return point{x, y};
  }

  ::tessaro::Status postMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
    std::lock_guard lock(m_);
    TRY(connect());
    if (message == wmKeyDown || message == wmKeyUp) return sendKey(h, static_cast<unsigned>(wParam), message == wmKeyDown);
    if (message == wmClose) return askToClose(h);
    return fail(
        errorf("m_platform_nachricht_unbekannt|Nachricht %d gibt es unter X11 nicht", static_cast<int>(message)));
  }
  bool setWindowPos(Handle h, int x, int y, int width, int height, unsigned flags) override {
    std::lock_guard lock(m_);
    if (!connect()) return false;
    // Windows places the outer rectangle; X11 sizes the client and, with the default gravity,
    // puts the frame's corner where asked.
    const Extents e = frameExtents(h);
    const int w = std::max(1, width - e.left - e.right), hgt = std::max(1, height - e.top - e.bottom);
    x11::clearError();
    if (flags & swpNoSize) {
      if (!(flags & swpNoMove)) XMoveWindow(d_, h, x, y);
    } else if (flags & swpNoMove) {
      XResizeWindow(d_, h, static_cast<unsigned>(w), static_cast<unsigned>(hgt));
    } else {
      XMoveResizeWindow(d_, h, x, y, static_cast<unsigned>(w), static_cast<unsigned>(hgt));
    }
    return !x11::failed(d_);
  }

  Handle foregroundWindow() override {
    std::lock_guard lock(m_);
    if (!connect()) return 0;
    x11::clearError();
    if (const auto active = x11::cardinals(d_, root_, "_NET_ACTIVE_WINDOW"); active && !active->empty() && active->front())
      return active->front();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    // The root holds the focus once the focused window has gone: no window is in front then.
    if (focus == None || focus == PointerRoot || focus == root_) return 0;
    // The focus may sit on a child (as in wine's windows): its top-level window is the answer.
    for (;;) {
      ::Window rootBack = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, focus, &rootBack, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root_ || parent == 0) break;
      focus = parent;
    }
    return x11::failed(d_) ? 0 : focus;
  }

  void initCaptureThread() override {}
  Result<std::unique_ptr<CaptureSession>> openCapture(Handle h, int width, int height) override {
    if (width < 1 || height < 1) return fail(errorf("m_platform_leere_fensterflaeche|leere Fensterfläche"));
    auto session = std::make_unique<X11Capture>(*this, h, width, height);
    TRY(session->start());
    return std::unique_ptr<CaptureSession>(std::move(session));
  }

  // A terminal program: its streams stay as they are; there is no console to attach.
  bool attachConsole() override { return false; }
  bool allocConsole() override { return false; }
  bool streamRedirected(Stream) override { return true; }
  void bindToConsole(Stream) override {}
  void messageBox(std::u16string_view title, std::u16string_view text, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", utf8FromUtf16(title).c_str(), utf8FromUtf16(text).c_str());
    std::fflush(stderr);
  }

  ::tessaro::Status startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    return spawnDetached(program, args);
  }

  // The owner of a selection of the display, taken with the server grabbed so that two programs
  // starting at once cannot both find it free. The owner window goes with the connection.
  std::shared_ptr<void> claimKeys() override {
    std::lock_guard lock(m_);
    if (!connect()) return std::make_shared<int>(0);
    const Atom selection = XInternAtom(d_, "TESSARO_TASTEN", False);
    XGrabServer(d_);
    ::Window owner = 0;
    if (XGetSelectionOwner(d_, selection) == None) {
      owner = XCreateSimpleWindow(d_, root_, -10, -10, 1, 1, 0, 0, 0);
      XSetSelectionOwner(d_, selection, owner, CurrentTime);
    }
    XUngrabServer(d_);
    XSync(d_, False);
    if (owner == 0) return nullptr;
    return std::shared_ptr<void>(reinterpret_cast<void*>(owner), [this, owner](void*) {
      std::lock_guard release(m_);
      if (!d_) return;
      XDestroyWindow(d_, owner);
      XFlush(d_);
    });
  }

 private:
  friend class X11Capture;

  // IsViewable, IsUnmapped or IsUnviewable; -1 for a window that is not there.
  int mapState(Handle h) {
    std::lock_guard lock(m_);
    if (!connect()) return -1;
    XWindowAttributes a;
    x11::clearError();
    if (!XGetWindowAttributes(d_, h, &a) || x11::failed(d_)) return -1;
    return a.map_state;
  }

  struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
  };

  // With the lock held. A failed attempt is tried again next time: DISPLAY may come later.
  ::tessaro::Status connect() {
    if (d_) return {};
    d_ = TRY(x11::openDisplay());
    root_ = DefaultRootWindow(d_);
    int event = 0, error = 0, major = 0, minor = 0;
    shm_ = useShm_ && XShmQueryExtension(d_);
    xtest_ = XTestQueryExtension(d_, &event, &error, &major, &minor);
    randr_ = XRRQueryExtension(d_, &event, &error) && XRRQueryVersion(d_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
    composite_ = XCompositeQueryExtension(d_, &event, &error) && XCompositeQueryVersion(d_, &major, &minor) &&
                 (major > 0 || minor >= 2);
    return {};
  }

  Rect rootRect() {
    XWindowAttributes a;
    XGetWindowAttributes(d_, root_, &a);
    return Rect{{0, 0}, {a.width, a.height}};
  }

  // r lies on the screen.
  Result<Image> grab(const Rect& r) {
    if (shm_) {
      if (prepareShm(r.Dx(), r.Dy())) {
        x11::clearError();
        if (XShmGetImage(d_, root_, shared_.image, r.Min.X, r.Min.Y, AllPlanes) && !x11::failed(d_))
          return fromXImage(*shared_.image);
      }
      // A server that offers shared memory it cannot share (another host): the plain way from now on.
      releaseShm();
      shm_ = false;
    }
    return getImage(root_, r.Min.X, r.Min.Y, r.Dx(), r.Dy());
  }

  // A pixmap has no visual of its own: its image comes without colour masks, which `visual` then
  // gives (the window's that the pixmap holds).
  Result<Image> getImage(::Drawable from, int x, int y, int width, int height, const Visual* visual = nullptr) {
    x11::clearError();
    XImage* img = XGetImage(d_, from, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
    if (!img || x11::failed(d_)) {
      if (img) XDestroyImage(img);
      return fail(errorf("m_platform_xgetimage_leer|XGetImage von %dx%d ergab kein Bild", width, height));
    }
    if (visual && !img->red_mask && !img->green_mask && !img->blue_mask) {
      img->red_mask = visual->red_mask;
      img->green_mask = visual->green_mask;
      img->blue_mask = visual->blue_mask;
    }
    Image out = fromXImage(*img);
    XDestroyImage(img);
    return out;
  }

  // One shared segment kept for the size grabbed last, as on Windows one bitmap.
  bool prepareShm(int width, int height) {
    if (shared_.image && shared_.image->width == width && shared_.image->height == height) return true;
    releaseShm();
    const int screen = DefaultScreen(d_);
    return x11::createShared(d_, DefaultVisual(d_, screen), DefaultDepth(d_, screen), width, height, shared_);
  }

  void releaseShm() { x11::releaseShared(d_, shared_); }

  std::vector<Rect> monitors() {
    std::lock_guard lock(m_);
    std::vector<Rect> out;
    if (!connect()) return out;
    if (randr_) {
      int n = 0;
      if (XRRMonitorInfo* m = XRRGetMonitors(d_, root_, True, &n)) {
        // The primary monitor first: display 0 is where the program's own window goes.
        for (int pass = 0; pass < 2; ++pass)
          for (int i = 0; i < n; ++i)
            if ((m[i].primary != 0) == (pass == 0))
              out.push_back(Rect{{m[i].x, m[i].y}, {m[i].x + m[i].width, m[i].y + m[i].height}});
        XRRFreeMonitors(m);
      }
    }
    if (out.empty()) out.push_back(rootRect());
    return out;
  }

  // Top-level windows, top of the stacking order first. Window managers list their clients; without
  // one, the root's children are the top-level windows.
  std::vector<Handle> topLevels() {
    std::vector<Handle> out;
    for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"})
      if (auto windows = x11::cardinals(d_, root_, list); windows && !windows->empty()) {
        out.assign(windows->rbegin(), windows->rend());
        return out;
      }
    ::Window rootBack = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, root_, &rootBack, &parent, &children, &n) && children) {
      for (unsigned i = n; i-- > 0;) out.push_back(children[i]);
      XFree(children);
    }
    return out;
  }

  std::optional<rect> clientOnRoot(Handle h) {
    XWindowAttributes a;
    int x = 0, y = 0;
    ::Window child = 0;
    x11::clearError();
    if (!XGetWindowAttributes(d_, h, &a) || !XTranslateCoordinates(d_, h, root_, 0, 0, &x, &y, &child) ||
        x11::failed(d_))
      return std::nullopt;
    return rect{x, y, x + a.width, y + a.height};
  }

  Extents frameExtents(Handle h) {
    x11::clearError();
    const auto e = x11::cardinals(d_, h, "_NET_FRAME_EXTENTS");
    if (x11::failed(d_) || !e || e->size() < 4) return {};
    return Extents{static_cast<int>((*e)[0]), static_cast<int>((*e)[1]), static_cast<int>((*e)[2]),
                   static_cast<int>((*e)[3])};
  }

  unsigned keycodeOf(unsigned virtualKey) {
    const unsigned long sym = x11::keysymFor(virtualKey);
    return sym ? XKeysymToKeycode(d_, sym) : 0;
  }

  ::tessaro::Status sendKey(Handle h, unsigned virtualKey, bool down) {
    const unsigned code = keycodeOf(virtualKey);
    if (code == 0) return fail(errorf("m_platform_kein_tastencode|kein Tastencode für Taste %d", virtualKey));
    XEvent ev{};
    XKeyEvent& k = ev.xkey;
    k.type = down ? KeyPress : KeyRelease;
    k.display = d_;
    k.window = h;
    k.root = root_;
    k.subwindow = 0;
    k.time = CurrentTime;
    k.same_screen = True;
    k.keycode = code;
    x11::clearError();
    if (!XSendEvent(d_, h, True, down ? KeyPressMask : KeyReleaseMask, &ev) || x11::failed(d_))
      return fail(errorf("m_platform_fenster_nimmt_keine_taste|das Fenster %d nimmt keine Taste an",
                         static_cast<long long>(h)));
    return {};
  }

  ::tessaro::Status askToClose(Handle h) {
    const Atom protocols = XInternAtom(d_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    Atom* list = nullptr;
    int n = 0;
    x11::clearError();
    bool understood = false;
    if (XGetWMProtocols(d_, h, &list, &n) && list) {
      understood = std::find(list, list + n, deleteWindow) != list + n;
      XFree(list);
    }
    if (x11::failed(d_))
      return fail(errorf("m_platform_fenster_weg|das Fenster %d gibt es nicht mehr", static_cast<long long>(h)));
    if (!understood)
      return fail(
          errorf("m_platform_fenster_schliessen_abgelehnt|das Fenster %d lässt sich nicht bitten, sich zu schliessen",
                 static_cast<long long>(h)));
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = h;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(deleteWindow);
    ev.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(d_, h, False, NoEventMask, &ev) || x11::failed(d_))
      return fail(errorf("m_platform_fenster_weg|das Fenster %d gibt es nicht mehr", static_cast<long long>(h)));
    return {};
  }

  std::mutex m_;  // one call sequence on the connection at a time
  const bool useShm_;
  Display* d_ = nullptr;
  ::Window root_ = 0;
  bool shm_ = false, xtest_ = false, randr_ = false, composite_ = false;
  x11::SharedImage shared_;
};

::tessaro::Status X11Capture::start() {
  std::lock_guard lock(desktop_.m_);
  TRY(desktop_.connect());
  if (!desktop_.composite_) return {};
  x11::clearError();
  XWindowAttributes a;
  if (!XGetWindowAttributes(desktop_.d_, window_, &a) || x11::failed(desktop_.d_))
    return fail(errorf("m_platform_fenster_weg|das Fenster %d gibt es nicht mehr", static_cast<long long>(window_)));
  visual_ = a.visual;
  XCompositeRedirectWindow(desktop_.d_, window_, CompositeRedirectAutomatic);
  redirected_ = !x11::failed(desktop_.d_);
  // Its new off-screen picture starts empty: an exposure asks the window to draw itself again.
  if (redirected_) XClearArea(desktop_.d_, window_, 0, 0, 0, 0, True);
  return {};
}

X11Capture::~X11Capture() {
  if (!redirected_) return;
  std::lock_guard lock(desktop_.m_);
  x11::clearError();
  XCompositeUnredirectWindow(desktop_.d_, window_, CompositeRedirectAutomatic);
  (void)x11::failed(desktop_.d_);
}

std::optional<Image> X11Capture::offScreen() {
  std::lock_guard lock(desktop_.m_);
  x11::clearError();
  const Pixmap pixmap = XCompositeNameWindowPixmap(desktop_.d_, window_);
  if (x11::failed(desktop_.d_) || !pixmap) return std::nullopt;
  auto image = desktop_.getImage(pixmap, 0, 0, width_, height_, visual_);
  XFreePixmap(desktop_.d_, pixmap);
  if (!image) return std::nullopt;
  return std::move(*image);
}

bool allBlack(const Image& img) {
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.data() + static_cast<std::size_t>(y) * img.stride();
    for (int x = 0; x < img.width(); ++x, p += 4)
      if (p[0] | p[1] | p[2]) return false;
  }
  return true;
}

Result<Image> X11Capture::fetch() {
  if (redirected_) {
    // Off screen the window starts out empty, until it draws again (at once, on the exposure the
    // redirection causes; a game draws all the time anyway). The first picture waits for that,
    // as long as a graphics capture waits for its first frame.
    Clock& clock = realClock();
    const Time deadline = clock.now() + firstPictureWait;
    std::optional<Image> image = offScreen();
    while (image && !drawn_ && clock.now() < deadline) {
      // One step more once it shows something: the rest of that drawing.
      drawn_ = !allBlack(*image);
      clock.sleep(pollStep);
      image = offScreen();
    }
    drawn_ = true;
    if (image) return std::move(*image);
  }
  std::lock_guard lock(desktop_.m_);
  auto image = desktop_.getImage(window_, 0, 0, width_, height_);
  if (!image)
    return fail(
        errorf("m_platform_fenster_nicht_aufnehmbar|das Fenster lässt sich nicht aufnehmen: %w", image.error()));
  return image;
}

}  // namespace

namespace x11 {

std::unique_ptr<Desktop> newDesktop(bool sharedMemory) { return std::make_unique<X11Desktop>(sharedMemory); }

}  // namespace x11

Desktop& system() {
  // Never destroyed: tasks that outlive main may still ask it something.
  static X11Desktop* desktop = new X11Desktop(true);
  return *desktop;
}

}  // namespace tessaro::platform

#endif
