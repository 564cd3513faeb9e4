/*
 * Connects to the X server and offers what its callers need there: window properties and titles,
 * images in shared memory, and key code translation. openDisplay installs a process-wide error
 * handler that stores the error code per thread; clearError and failed bracket requests and read
 * that code. createShared relies on this pair to learn whether the server attached the segment,
 * and hands a half-built image to releaseShared when it did not. The property readers copy the
 * data out and free Xlib's buffers themselves.
 */
#ifndef _WIN32

#include "platform/x11.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <mutex>

#include "core/format.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status
#include "platform/x11_shm.hpp"

namespace tessaro::platform::x11 {

namespace {

thread_local int lastError = 0;

// Returning at all is what keeps the process alive, since Xlib's default handler exits. A later
// error overwrites an earlier one, so only the last code remains.
int recordError(::Display*, XErrorEvent* e) {
  lastError = e->error_code;
  return 0;
}

// A variable set to the empty string counts as unset.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Virtual-key codes as the program names keys; the same numbers as on Windows.
constexpr unsigned vkReturn = 13, vkEscape = 27, vkSpace = 32, vkF1 = 112, vkHash = 191;

}  // namespace

Result<Display*> openDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    // XInitThreads has to come before other Xlib calls, hence the once block ahead of
    // XOpenDisplay.
    XInitThreads();
    XSetErrorHandler(recordError);
  });
  if (Display* d = XOpenDisplay(nullptr)) return d;
  if (!set("DISPLAY")) {
    if (set("WAYLAND_DISPLAY"))
      return fail(errorf(
          "m_platform_wayland|Tessaro braucht X11: diese Wayland-Sitzung bietet keine X11-Anzeige (DISPLAY ist nicht "
          "gesetzt). Bitte XWayland einschalten oder eine X11-Sitzung wählen."));
    return fail(errorf("m_platform_kein_display|keine X11-Anzeige: DISPLAY ist nicht gesetzt"));
  }
  return fail(errorf("m_platform_anzeige_nicht_offen|die X11-Anzeige %q lässt sich nicht öffnen",
                     std::string(std::getenv("DISPLAY"))));
}

void clearError() { lastError = 0; }

bool failed(Display* d) {
  // Waits until the server has handled all requests so far, so their errors have reached
  // recordError; False keeps queued events.
  XSync(d, False);
  return lastError != 0;
}

std::optional<std::vector<unsigned long>> cardinals(Display* d, XWindow w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(d, property, False);
  // The length counts 32-bit units, so at most 65536 items are read. A property that exists but is
  // empty gives an empty vector, not nullopt.
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      type == None || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Xlib hands out 32-bit items as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(items, items + count);
  XFree(data);
  return out;
}

std::string windowTitle(Display* d, XWindow w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      type == utf8 && format == 8 && data)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  if (!out.empty()) return out;
  // WM_NAME may be Latin-1 or compound text; Xutf8TextPropertyToTextList turns either into UTF-8.
  XTextProperty text{};
  if (XGetWMName(d, w, &text) && text.value) {
    char** list = nullptr;
    int n = 0;
    // A positive result counts characters that could not be converted, and the text is still
    // usable; only negative values are failures.
    if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list) {
      if (n > 0 && list[0]) out = list[0];
      XFreeStringList(list);
    }
    XFree(text.value);
  }
  return out;
}

bool createShared(Display* d, Visual* visual, int depth, int width, int height, SharedImage& out) {
  // Overwrites without freeing, so an image held in out must be released first.
  out = {};
  if (!XShmQueryExtension(d)) return false;
  out.image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &out.segment,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!out.image) return false;
  out.segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(out.image->bytes_per_line) * static_cast<std::size_t>(height),
             IPC_CREAT | 0600);
  bool attached = false;
  if (out.segment.shmid >= 0) {
    void* at = shmat(out.segment.shmid, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
      out.segment.shmaddr = out.image->data = static_cast<char*>(at);
      out.segment.readOnly = False;
      clearError();
      // XShmAttach only queues the request; a refusal arrives later as an X error. The sync in
      // failed() also makes the server attach before the segment is marked for removal below.
      attached = XShmAttach(d, &out.segment) && !failed(d);
    }
    // Gone as soon as both sides let go, also when the process is killed.
    shmctl(out.segment.shmid, IPC_RMID, nullptr);
  }
  if (attached) return true;
  // Another host, or a server that refuses: the caller goes the plain way.
  out.segment.shmid = -1;
  // With shmid at -1 this skips XShmDetach but still unmaps the memory and destroys the image.
  releaseShared(d, out);
  return false;
}

void releaseShared(Display* d, SharedImage& s) {
  if (!s.image) return;
  if (s.segment.shmid >= 0) {
    XShmDetach(d, &s.segment);
    // Lets the server finish with the segment before it is unmapped here.
    XSync(d, False);
  }
  if (s.segment.shmaddr) shmdt(s.segment.shmaddr);
  s.image->data = nullptr;  // the segment's, not Xlib's to free
  XDestroyImage(s.image);
  s = {};
}

unsigned long keysymFor(unsigned vk) {
  // Letters give the lowercase symbol: 'C' is 67, so XK_a + 2, which is XK_c.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= vkF1 && vk < vkF1 + 12) return XK_F1 + (vk - vkF1);
  switch (vk) {
    case vkHash: return XK_numbersign;
    case vkReturn: return XK_Return;
    case vkEscape: return XK_Escape;
    case vkSpace: return XK_space;
  }
  return 0;
}

unsigned virtualKeyFor(unsigned long sym) {
  // Both cases of a letter map to one code, so XK_A comes back from keysymFor as XK_a.
  if (sym >= XK_a && sym <= XK_z) return 'A' + static_cast<unsigned>(sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + static_cast<unsigned>(sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + static_cast<unsigned>(sym - XK_0);
  if (sym >= XK_F1 && sym <= XK_F12) return vkF1 + static_cast<unsigned>(sym - XK_F1);
  switch (sym) {
    case XK_numbersign: return vkHash;
    case XK_Return: return vkReturn;
    case XK_Escape: return vkEscape;
    case XK_space: return vkSpace;
  }
  return 0;
}

}  // namespace tessaro::platform::x11

#endif
