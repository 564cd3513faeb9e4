// The stage on X11: a plain top-level window painted from a copy of its client area in the
// server's pixel format, through shared memory where the server offers it.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/format.hpp"
#include "core/utf16.hpp"
#include "platform/stage.hpp"
#include "platform/x11.hpp"

// After every header of ours: Xlib defines Status, Bool and None as macros.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include "platform/x11_shm.hpp"

namespace tessaro::platform {

namespace {

// Ticks and waits follow the monotonic clock, as SetTimer does: a change of the wall clock must not stall them.
using Steady = std::chrono::steady_clock;

constexpr const char* className = "TessaroStage";
constexpr auto mapWait = std::chrono::seconds(5);  // a window manager that never maps it leaves it unfocused

// `step` is a keyed "<step>: %w": the step says itself in each language, and the system's text follows.
Error systemError(std::string_view step, int code) {
  return errorf(step, Error(std::generic_category().message(code)));
}

// What the Motif window manager hints say: decorations given, and none of them.
struct MotifHints {
  unsigned long flags = 2;  // MWM_HINTS_DECORATIONS
  unsigned long functions = 0;
  unsigned long decorations = 0;
  long inputMode = 0;
  unsigned long status = 0;
};

// One channel of the visual: where its bits sit, and the value of each 8-bit level there.
std::array<unsigned long, 256> channelTable(unsigned long mask) {
  std::array<unsigned long, 256> t{};
  if (mask == 0) return t;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;  // 2^bits - 1, also for 10-bit channels
  for (unsigned c = 0; c < 256; ++c) t[c] = ((c * top + 127) / 255) << shift;
  return t;
}

class X11Stage final : public Stage {
 public:
  explicit X11Stage(const StageOptions& options) : options_(options) {}
  ~X11Stage() override {
    destroyWindow();
    releaseImage();
    if (d_) {
      if (gc_) XFreeGC(d_, gc_);
      if (colormap_) XFreeColormap(d_, colormap_);
      XCloseDisplay(d_);
    }
    for (const int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  X11Stage(const X11Stage&) = delete;
  X11Stage& operator=(const X11Stage&) = delete;

  ::tessaro::Status open() {
    if (!utf16FromUtf8(options_.title))
      return fail(errorf("m_platform_fenstertitel_kein_utf8|Fenstertitel %q ist kein UTF-8", options_.title));
    d_ = TRY(x11::openDisplay());
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
      return fail(systemError("m_platform_weckleitung_anlegen|Weckleitung anlegen: %w", errno));
    const int screen = DefaultScreen(d_);
    root_ = RootWindow(d_, screen);
    TRY(chooseVisual(screen));
    const Rect& c = options_.client;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // every exposed pixel is painted from the copy: no flicker
    a.border_pixel = 0;
    a.colormap = colormap_ ? colormap_ : DefaultColormap(d_, screen);
    a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask |
                   KeymapStateMask;
    x11::clearError();
    w_ = XCreateWindow(d_, root_, c.Min.X, c.Min.Y, static_cast<unsigned>(c.Dx()), static_cast<unsigned>(c.Dy()), 0,
                       depth_, InputOutput, visual_, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &a);
    if (!w_ || x11::failed(d_)) {
      w_ = 0;
      return fail(errorf("m_platform_fenster_abgelehnt|Fenster anlegen: der X-Server lehnt ein Fenster %v ab", c));
    }
    describe();
    gc_ = XCreateGC(d_, w_, 0, nullptr);
    TRY(makeImage());
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(d_, True, &detectable);
    detectableRepeat_ = detectable;
    XMapRaised(d_, w_);
    if (waitMapped()) focus();
    return {};
  }

  void show(const Image& picture) override {
    if (!w_ || !image_) return;
    const Rect& client = options_.client;
    const bool fresh = picture.bounds() != shown_.bounds();
    if (fresh) {
      shown_ = Image(picture.bounds());
      // What a new picture leaves of the client area is black, which is 0 in every TrueColor visual.
      for (int y = 0; y < image_->height; ++y)
        std::memset(image_->data + static_cast<std::size_t>(y) * bytesPerLine(), 0, bytesPerLine());
    }
    const Rect seen = picture.bounds().Intersect(client);
    // Only what changed is converted and goes to the server: a move changes a few holes, not
    // the whole display.
    int x0 = seen.Max.X, y0 = seen.Max.Y, x1 = seen.Min.X, y1 = seen.Min.Y;
    for (int y = seen.Min.Y; y < seen.Max.Y; ++y) {
      const std::uint8_t* src = picture.pixel(seen.Min.X, y);
      std::uint8_t* old = shown_.pixel(seen.Min.X, y);
      const int n = seen.Dx();
      int first = 0, last = n - 1;
      if (!fresh) {
        if (std::memcmp(src, old, 4 * static_cast<std::size_t>(n)) == 0) continue;
        while (std::memcmp(src + 4 * first, old + 4 * first, 4) == 0) ++first;
        while (std::memcmp(src + 4 * last, old + 4 * last, 4) == 0) --last;
      }
      std::memcpy(old + 4 * first, src + 4 * first, 4 * static_cast<std::size_t>(last - first + 1));
      convert(src, first, last, seen.Min.X - client.Min.X, y - client.Min.Y);
      x0 = std::min(x0, seen.Min.X + first);
      x1 = std::max(x1, seen.Min.X + last + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
    if (fresh) {
      put(0, 0, client.Dx(), client.Dy());
    } else if (x0 < x1) {
      put(x0 - client.Min.X, y0 - client.Min.Y, x1 - x0, y1 - y0);
    } else {
      return;
    }
    XSync(d_, False);
  }

  ::tessaro::Status run(const StageEvents& events) override {
    if (!w_) return fail(errorf("m_platform_fenster_schon_zu|das Fenster ist schon geschlossen"));
    const Steady::duration tick = std::chrono::duration_cast<Steady::duration>(options_.tick);
    const bool ticking = tick > Steady::duration::zero();
    Steady::time_point next = Steady::now() + tick;
    ::tessaro::Status outcome;
    bool ended = false;
    while (!ended) {
      // Xlib may have read events into its queue during any call (show syncs): drain that
      // first, so that poll waits only when nothing is pending.
      while (!ended && XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        ended = handle(ev, events);
      }
      if (ended) break;
      const Steady::time_point now = Steady::now();
      if (ticking && now >= next) {
        // A late tick is not made up for, as with the system's timers.
        next += tick;
        if (next <= now) next = now + tick;
        if (events.tick) events.tick();
        continue;
      }
      int timeout = -1;
      if (ticking)
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        outcome = fail(errorf("m_platform_fensternachrichten|Fensternachrichten: %w",
                              systemError("m_platform_poll|poll: %w", errno)));
        break;
      }
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        ended = true;
      }
    }
    destroyWindow();
    return outcome;
  }

  void close() override {
    // A byte in the pipe wakes run()'s poll; a full pipe has already woken it.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }

 private:
  ::tessaro::Status chooseVisual(int screen) {
    Visual* v = DefaultVisual(d_, screen);
    if (v->c_class == TrueColor) {
      visual_ = v;
      depth_ = DefaultDepth(d_, screen);
    } else {
      // A colour-mapped default visual: a TrueColor one of our own takes the RGB pixels as they are.
      XVisualInfo info{};
      if (!XMatchVisualInfo(d_, screen, 24, TrueColor, &info))
        return fail(errorf("m_platform_kein_truecolor|die X-Anzeige bietet keine TrueColor-Darstellung"));
      visual_ = info.visual;
      depth_ = info.depth;
      colormap_ = XCreateColormap(d_, RootWindow(d_, screen), visual_, AllocNone);
    }
    red_ = channelTable(visual_->red_mask);
    green_ = channelTable(visual_->green_mask);
    blue_ = channelTable(visual_->blue_mask);
    // A 32-bit visual has alpha bits besides the colours; a compositor would show 0 there as transparent.
    const unsigned long all = depth_ >= 32 ? ~0ul : (1ul << depth_) - 1;
    opaque_ = all & ~(visual_->red_mask | visual_->green_mask | visual_->blue_mask) & 0xFFFFFFFFul;
    return {};
  }

  void describe() {
    const Rect& c = options_.client;
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    // The client area is the rectangle asked for: placed as given (a static gravity places the
    // client, not the frame) and not to be resized.
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    size->x = c.Min.X;
    size->y = c.Min.Y;
    size->width = size->min_width = size->max_width = c.Dx();
    size->height = size->min_height = size->max_height = c.Dy();
    size->win_gravity = StaticGravity;
    XWMHints* wm = XAllocWMHints();
    wm->flags = InputHint | StateHint;
    wm->input = True;
    wm->initial_state = NormalState;
    XClassHint* cls = XAllocClassHint();
    std::string name = program_invocation_short_name;
    std::string klass = className;
    cls->res_name = name.data();
    cls->res_class = klass.data();
    // WM_NAME and WM_ICON_NAME in the encoding old window managers read, WM_CLIENT_MACHINE too.
    Xutf8SetWMProperties(d_, w_, options_.title.c_str(), options_.title.c_str(), nullptr, 0, size, wm, cls);
    XFree(size);
    XFree(wm);
    XFree(cls);
    const auto* title = reinterpret_cast<const unsigned char*>(options_.title.data());
    const int length = static_cast<int>(options_.title.size());
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, title, length);
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_ICON_NAME", False), utf8, 8, PropModeReplace, title, length);
    // The program leaves its own windows out by this.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const long type = static_cast<long>(XInternAtom(d_, "_NET_WM_WINDOW_TYPE_NORMAL", False));
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    wmProtocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    ping_ = XInternAtom(d_, "_NET_WM_PING", False);
    Atom protocols[] = {wmDelete_, ping_};
    XSetWMProtocols(d_, w_, protocols, 2);
    if (options_.borderless) {
      const MotifHints hints;
      const Atom motif = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
      XChangeProperty(d_, w_, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&hints), 5);
      // As a popup covering a display is on Windows: above panels and docks.
      const long full = static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False));
      XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&full), 1);
    }
  }

  std::size_t bytesPerLine() const { return static_cast<std::size_t>(image_->bytes_per_line); }

  // The copy of the client area, black at first: in shared memory when the server can read
  // that (a local server with MIT-SHM), else in ours.
  ::tessaro::Status makeImage() {
    const int w = options_.client.Dx(), h = options_.client.Dy();
    if (x11::createShared(d_, visual_, depth_, w, h, shared_)) {
      image_ = shared_.image;
      return {};
    }
    image_ = XCreateImage(d_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), 32, 0);
    if (!image_)
      return fail(errorf("m_platform_fensterbild_abgelehnt|Fensterbild %dx%d anlegen: Xlib lehnt es ab", w, h));
    image_->data = static_cast<char*>(std::calloc(bytesPerLine(), static_cast<std::size_t>(h)));
    if (!image_->data) {
      releaseImage();
      return fail(errorf("m_platform_fensterbild_kein_speicher|Fensterbild %dx%d anlegen: kein Speicher", w, h));
    }
    // The four bytes of a pixel can be stored at once when they are laid out as this machine
    // lays out a 32-bit number; Xlib swaps them otherwise.
    const int order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image_->byte_order = order;
    XInitImage(image_);
    return {};
  }

  void releaseImage() {
    if (shared_.image) {
      x11::releaseShared(d_, shared_);
    } else if (image_) {
      XDestroyImage(image_);  // frees our own pixels too
    }
    image_ = nullptr;
  }

  bool direct() const {
    const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return image_->bits_per_pixel == 32 && image_->byte_order == native;
  }

  // Pixels first..last of a picture row into the copy at column x + first, row y.
  void convert(const std::uint8_t* src, int first, int last, int x, int y) {
    if (direct()) {
      char* row = image_->data + static_cast<std::size_t>(y) * bytesPerLine() + 4 * static_cast<std::size_t>(x);
      for (int i = first; i <= last; ++i) {
        const std::uint8_t* p = src + 4 * i;
        const auto value = static_cast<std::uint32_t>(red_[p[0]] | green_[p[1]] | blue_[p[2]] | opaque_);
        std::memcpy(row + 4 * static_cast<std::size_t>(i), &value, 4);
      }
      return;
    }
    for (int i = first; i <= last; ++i) {
      const std::uint8_t* p = src + 4 * i;
      XPutPixel(image_, x + i, y, red_[p[0]] | green_[p[1]] | blue_[p[2]] | opaque_);
    }
  }

  void put(int x, int y, int w, int h) {
    x = std::max(x, 0);
    y = std::max(y, 0);
    w = std::min(w, image_->width - x);
    h = std::min(h, image_->height - y);
    if (w <= 0 || h <= 0) return;
    if (shared_.image)
      XShmPutImage(d_, w_, gc_, image_, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), False);
    else
      XPutImage(d_, w_, gc_, image_, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }

  bool waitMapped() {
    const auto end = Steady::now() + mapWait;
    XEvent ev;
    while (!XCheckTypedWindowEvent(d_, w_, MapNotify, &ev)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
    return true;
  }

  // Keys synthesised with XTest go to the window with the focus, as with the game.
  void focus() {
    // Mapped is not yet viewable while a window manager still maps its frame.
    XWindowAttributes a{};
    const auto end = Steady::now() + std::chrono::seconds(1);
    while (XGetWindowAttributes(d_, w_, &a) && a.map_state != IsViewable && Steady::now() < end)
      ::poll(nullptr, 0, 10);
    x11::clearError();
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    (void)x11::failed(d_);  // a window manager that has not shown the window yet refuses; it hands the focus itself
    // A window manager keeps the focus where it decides; ask it as a pager would, which it honours.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w_;
    ev.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d_);
  }

  // True when the window is to close.
  bool handle(XEvent& ev, const StageEvents& events) {
    switch (ev.type) {
      case KeyPress: {
        const unsigned code = ev.xkey.keycode & 0xFF;
        // A game reacts to the press, not to the repeats: a key that is down already repeats.
        if (down_.test(code)) return false;
        down_.set(code);
        const unsigned vk = x11::virtualKeyFor(XLookupKeysym(&ev.xkey, 0));
        if (vk != 0 && vk <= 0xFF && events.key) events.key(static_cast<std::uint8_t>(vk));
        return false;
      }
      case KeyRelease:
        if (!detectableRepeat_ && !ev.xkey.send_event && repeatFollows(ev.xkey)) return false;
        down_.reset(ev.xkey.keycode & 0xFF);
        return false;
      case KeymapNotify: {
        // On getting the focus: a key let go while another window had it is no longer down.
        // Keys 0 to 7 do not exist, the first byte says nothing.
        for (unsigned code = 8; code < 256; ++code)
          if (!((static_cast<unsigned char>(ev.xkeymap.key_vector[code / 8]) >> (code % 8)) & 1)) down_.reset(code);
        return false;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        return false;
      case Expose:
        put(ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
        // The server reads shared memory later; the next show must not write into it before.
        if (ev.xexpose.count == 0) XSync(d_, False);
        return false;
      case ClientMessage:
        if (ev.xclient.message_type != wmProtocols_ || ev.xclient.format != 32) return false;
        if (static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete_) return true;
        if (static_cast<Atom>(ev.xclient.data.l[0]) == ping_) {
          ev.xclient.window = root_;
          XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        }
        return false;
      case DestroyNotify:
        if (ev.xdestroywindow.window != w_) return false;
        w_ = 0;
        return true;
      default:
        return false;
    }
  }

  // Without detectable auto-repeat a held key repeats as a release and a press at the same time.
  bool repeatFollows(const XKeyEvent& release) {
    if (XEventsQueued(d_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(d_, &next);
    if (next.type != KeyPress || next.xkey.send_event || next.xkey.keycode != release.keycode ||
        next.xkey.time != release.time)
      return false;
    XNextEvent(d_, &next);
    return true;
  }

  void destroyWindow() {
    if (!d_ || !w_) return;
    x11::clearError();
    XDestroyWindow(d_, w_);
    (void)x11::failed(d_);  // syncs: it is gone from the screen on return
    w_ = 0;
  }

  StageOptions options_;
  x11::Display* d_ = nullptr;
  ::Window root_ = 0;
  ::Window w_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;  // ours, only with a visual other than the default
  GC gc_ = nullptr;
  int wake_[2] = {-1, -1};  // close() writes, run() polls
  Atom wmProtocols_ = 0, wmDelete_ = 0, ping_ = 0;
  bool detectableRepeat_ = false;
  std::bitset<256> down_;  // key codes pressed and not yet released while we had the focus
  std::array<unsigned long, 256> red_{}, green_{}, blue_{};
  unsigned long opaque_ = 0;
  XImage* image_ = nullptr;  // the client area as the server shows it: shared_'s, or in our memory
  x11::SharedImage shared_;
  Image shown_;  // the picture on the screen
};

}  // namespace

Result<std::unique_ptr<Stage>> openStage(const StageOptions& options) {
  if (options.client.Empty())
    return fail(errorf("m_platform_leere_fensterflaeche_bei|leere Fensterfläche %v", options.client));
  auto stage = std::make_unique<X11Stage>(options);
  TRY(stage->open());
  return std::unique_ptr<Stage>(std::move(stage));
}

}  // namespace tessaro::platform

#endif
