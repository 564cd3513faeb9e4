// The stage on Windows: a plain top-level window painted from a BGRA copy of the picture.
#ifdef _WIN32

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/format.hpp"
#include "core/utf16.hpp"
#include "platform/stage.hpp"
#include "platform/win32.hpp"

namespace tessaro::platform {

namespace {

using win32::Proc;

// gdi32 and winmm are not linked into console programs by default; user32 always is.
struct Calls {
  Proc<decltype(::SetDIBitsToDevice)> setDIBitsToDevice{L"gdi32.dll", "SetDIBitsToDevice"};
  Proc<decltype(::PatBlt)> patBlt{L"gdi32.dll", "PatBlt"};
  Proc<UINT WINAPI(UINT)> timeBeginPeriod{L"winmm.dll", "timeBeginPeriod"};
  Proc<UINT WINAPI(UINT)> timeEndPeriod{L"winmm.dll", "timeEndPeriod"};
};

Calls& calls() {
  static Calls c;
  return c;
}

constexpr const wchar_t* className = L"TessaroStage";
constexpr UINT_PTR tickTimer = 1;

// `step` is a keyed "<step>: %w": the step says itself in each language, and the system's text follows.
Error lastError(std::string_view step) { return errorf(step, win32::systemError(GetLastError())); }

class Win32Stage final : public Stage {
 public:
  explicit Win32Stage(const StageOptions& options) : options_(options) {}
  ~Win32Stage() override {
    if (window_) DestroyWindow(window_);
  }
  Win32Stage(const Win32Stage&) = delete;
  Win32Stage& operator=(const Win32Stage&) = delete;

  Status open() {
    const std::optional<std::u16string> title = utf16FromUtf8(options_.title);
    if (!title) return fail(errorf("m_platform_fenstertitel_kein_utf8|Fenstertitel %q ist kein UTF-8", options_.title));
    TRY(registerClass());
    const DWORD style = options_.borderless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const DWORD exStyle = WS_EX_APPWINDOW;
    const Rect& c = options_.client;
    // No resizing frame: the client area stays the rectangle asked for.
    RECT outer{c.Min.X, c.Min.Y, c.Max.X, c.Max.Y};
    if (!options_.borderless && !AdjustWindowRectEx(&outer, style, FALSE, exStyle))
      return fail(lastError("m_platform_fensterrahmen_berechnen|Fensterrahmen berechnen: %w"));
    window_ = CreateWindowExW(exStyle, className, reinterpret_cast<const wchar_t*>(title->c_str()), style, outer.left,
                              outer.top, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return fail(lastError("m_platform_fenster_anlegen|Fenster anlegen: %w"));
    ShowWindow(window_, SW_SHOW);
    // Keys sent with SendInput go to the window with the focus, as with the game.
    SetForegroundWindow(window_);
    SetFocus(window_);
    UpdateWindow(window_);
    return {};
  }

  void show(const Image& picture) override {
    if (!window_) return;
    const int w = picture.width(), h = picture.height();
    // New bounds mean a new buffer layout: everything is converted and repainted, also what the
    // old picture covered and the new one does not.
    const bool fresh = picture.bounds() != shown_.bounds();
    if (fresh) {
      shown_ = Image(picture.bounds());
      bgra_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    }
    // Only what changed is converted and goes to the screen: a move changes a few holes, not
    // the whole display.
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    const std::size_t stride = picture.stride();
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* src = picture.data() + static_cast<std::size_t>(y) * stride;
      std::uint8_t* old = shown_.data() + static_cast<std::size_t>(y) * stride;
      if (!fresh && std::memcmp(src, old, stride) == 0) continue;
      // The rows differ, so both scans stop at a differing pixel. In a row of 8 with changes at 2
      // and 5, first is 2 and last is 5: 4 pixels, 16 bytes, are copied, the equal ones between
      // included.
      int first = 0, last = w - 1;
      if (!fresh) {
        while (std::memcmp(src + 4 * first, old + 4 * first, 4) == 0) ++first;
        while (std::memcmp(src + 4 * last, old + 4 * last, 4) == 0) --last;
      }
      std::memcpy(old + 4 * first, src + 4 * first, 4 * static_cast<std::size_t>(last - first + 1));
      std::uint32_t* dst = bgra_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      // Red and blue change places: RGB 10, 20, 30 becomes 0x0A141E, which lies in memory as 30,
      // 20, 10, 0.
      for (int x = first; x <= last; ++x)
        dst[x] = std::uint32_t{src[4 * x + 2]} | std::uint32_t{src[4 * x + 1]} << 8 | std::uint32_t{src[4 * x]} << 16;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
    // With no changed row x0 is still w and x1 still 0, so there is nothing to paint.
    if (x0 >= x1 && !fresh) return;
    // From desktop to client coordinates: with the client area at 100 and the picture at 150, dx
    // is 50, and changed columns 2 to 5 become 52 to 56, the right edge excluded.
    const int dx = picture.bounds().Min.X - options_.client.Min.X, dy = picture.bounds().Min.Y - options_.client.Min.Y;
    RECT changed{x0 + dx, y0 + dy, x1 + dx, y1 + dy};
    InvalidateRect(window_, fresh ? nullptr : &changed, FALSE);
    // Has WM_PAINT handled at once instead of leaving it to the message loop, so the picture is
    // drawn before show() returns, even when run() has not started.
    UpdateWindow(window_);
  }

  Status run(const StageEvents& events) override {
    if (!window_) return fail(errorf("m_platform_fenster_schon_zu|das Fenster ist schon geschlossen"));
    events_ = &events;
    running_ = true;
    const UINT ms = static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.tick).count());
    // The system's timers tick every 15.6 ms unless asked for finer steps.
    const bool fine = ms > 0 && calls().timeBeginPeriod && calls().timeBeginPeriod.get()(1) == 0;
    if (ms > 0) SetTimer(window_, tickTimer, std::max<UINT>(ms, USER_TIMER_MINIMUM), nullptr);
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD code = GetLastError();
    if (fine && calls().timeEndPeriod) calls().timeEndPeriod.get()(1);
    events_ = nullptr;
    running_ = false;
    if (window_) {  // the loop ended on an error, not on WM_QUIT
      DestroyWindow(window_);
      window_ = nullptr;
    }
    if (got < 0) return fail(errorf("m_platform_fensternachrichten|Fensternachrichten: %w", win32::systemError(code)));
    return {};
  }

  // Only the creating thread may destroy a window, so this posts WM_CLOSE, which DefWindowProcW
  // turns into DestroyWindow over there. The lock keeps window_ from being cleared between the
  // test and the post.
  void close() override {
    std::lock_guard lock(closing_);
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
  }

 private:
  static Status registerClass() {
    static std::once_flag once;
    static Status registered;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Win32Stage::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = className;
      if (!RegisterClassExW(&wc))
        registered = fail(lastError("m_platform_fensterklasse_anmelden|Fensterklasse anmelden: %w"));
    });
    return registered;
  }

  static LRESULT CALLBACK procedure(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW. Messages that come before it, such
    // as WM_GETMINMAXINFO, find no stage and get the default handling.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Stage*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Stage*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, message, wParam, lParam);
    return self->handle(h, message, wParam, lParam);
  }

  LRESULT handle(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_KEYDOWN:
        // Bit 30 marks a key that was already down: a game reacts to the press, not to the repeats.
        if ((lParam & (1 << 30)) == 0 && wParam <= 0xFF && events_ && events_->key)
          events_->key(static_cast<std::uint8_t>(wParam));
        return 0;
      case WM_TIMER:
        if (wParam == tickTimer && events_ && events_->tick) events_->tick();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers everything
      case WM_PAINT:
        paint(h);
        return 0;
      // Clearing window_ under the lock stops close() from posting to a dead handle; WM_QUIT goes
      // out only while run() is there to take it.
      case WM_DESTROY: {
        KillTimer(h, tickTimer);
        std::lock_guard lock(closing_);
        window_ = nullptr;
        if (running_) PostQuitMessage(0);
        return 0;
      }
      default:
        return DefWindowProcW(h, message, wParam, lParam);
    }
  }

  void paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT area;
    GetClientRect(h, &area);
    const Rect& at = shown_.bounds();
    const int x = at.Min.X - options_.client.Min.X, y = at.Min.Y - options_.client.Min.Y;
    const int w = at.Dx(), hh = at.Dy();
    // Black goes down first only when the picture leaves gaps, which spares a flash at each
    // repaint. In a client area 800 wide, a picture of width 800 covers it at x = 0 but not at x =
    // 50.
    const bool covers = !bgra_.empty() && x <= 0 && y <= 0 && x + w >= area.right && y + hh >= area.bottom;
    if (!covers && calls().patBlt) calls().patBlt.get()(dc, 0, 0, area.right, area.bottom, BLACKNESS);
    if (!bgra_.empty() && calls().setDIBitsToDevice) {
      const BITMAPINFO info = win32::topDownBgra(w, hh);
      // The whole picture, clipped to what was invalidated: source rectangles of top-down
      // bitmaps are read differently by different systems.
      calls().setDIBitsToDevice.get()(dc, x, y, static_cast<DWORD>(w), static_cast<DWORD>(hh), 0, 0, 0,
                                      static_cast<UINT>(hh), bgra_.data(), &info, DIB_RGB_COLORS);
    }
    EndPaint(h, &ps);
  }

  // options_.client stays the origin for picture coordinates even after the user drags the window,
  // so the picture moves along with it.
  StageOptions options_;
  HWND window_ = nullptr;
  std::mutex closing_;  // close() may come from another thread while the window goes
  const StageEvents* events_ = nullptr;
  bool running_ = false;
  Image shown_;                      // the picture on the screen
  std::vector<std::uint32_t> bgra_;  // the same in the system's byte order
};

}  // namespace

Result<std::unique_ptr<Stage>> openStage(const StageOptions& options) {
  if (options.client.Empty())
    return fail(errorf("m_platform_leere_fensterflaeche_bei|leere Fensterfläche %v", options.client));
  auto stage = std::make_unique<Win32Stage>(options);
  TRY(stage->open());
  return std::unique_ptr<Stage>(std::move(stage));
}

}  // namespace tessaro::platform

#endif
