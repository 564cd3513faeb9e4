// The Windows desktop: every call looked up by name on first use, so that a system without one
// of them still starts and only that operation fails.
#ifdef _WIN32

#include "platform/win32.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/utf16.hpp"

namespace tessaro::platform {

// sendInput copies a KeyboardInput into an INPUT byte for byte, so size and field offsets must
// agree; a difference stops the build here instead of garbling keystrokes.
static_assert(sizeof(INPUT) == sizeof(KeyboardInput));
static_assert(offsetof(INPUT, type) == offsetof(KeyboardInput, kind));
// INPUT keeps ki inside a union, so each check adds the offset of the record to that of the field.
// On 64-bit Windows ki starts at 8, which puts wVk at 8, wScan at 10, dwFlags at 12, time at 16
// and dwExtraInfo at 24.
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wVk) ==
              offsetof(KeyboardInput, keyboard) + offsetof(KeyboardInput::Keyboard, virtualKey));
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wScan) ==
              offsetof(KeyboardInput, keyboard) + offsetof(KeyboardInput::Keyboard, scanCode));
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwFlags) ==
              offsetof(KeyboardInput, keyboard) + offsetof(KeyboardInput::Keyboard, flags));
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, time) ==
              offsetof(KeyboardInput, keyboard) + offsetof(KeyboardInput::Keyboard, time));
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwExtraInfo) ==
              offsetof(KeyboardInput, keyboard) + offsetof(KeyboardInput::Keyboard, extraInfo));

namespace win32 {

Error systemError(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n > 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
  if (text.empty()) return errorf("m_platform_systemfehler|Systemfehler %d", static_cast<unsigned long>(code));
  return Error(utf8FromUtf16(text));
}

Error missingFunction(const char* name) { return errorf("m_platform_funktion_fehlt|%s fehlt auf diesem System", name); }

// At 32 bits a row has no padding: 1920 pixels take 7680 bytes, and grabScreen counts on that when
// it passes 4 * width as the row length.
BITMAPINFO topDownBgra(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// One argument as the C runtime and CommandLineToArgvW split it again: quoted when it is
// empty or holds a blank or a quote; inside the quotes a run of backslashes is doubled where a
// quote (inner or the closing one) follows it, and an inner quote gets one backslash more.
void appendArgument(std::wstring& line, std::wstring_view arg) {
  // Backslashes alone need no quoting, because they are literal unless a quote follows:
  // C:\dir\file goes in as it is. An empty argument must not take this way, or it would vanish
  // from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are counted and held back, since only the next character decides how many must be
  // written.
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // For a\"b one backslash is pending when the quote comes: 2 * 1 + 1 = 3 are written, then the
    // quote, giving "a\\\"b". Before other characters the count stays as it was.
    if (c == L'"') backslashes = 2 * backslashes + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace win32

namespace {

using win32::Proc;

constexpr const wchar_t* user32 = L"user32.dll";
constexpr const wchar_t* kernel32 = L"kernel32.dll";
constexpr const wchar_t* gdi32 = L"gdi32.dll";
constexpr const wchar_t* advapi32 = L"advapi32.dll";

struct Calls {
  Proc<decltype(::GetDC)> getDC{user32, "GetDC"};
  Proc<decltype(::ReleaseDC)> releaseDC{user32, "ReleaseDC"};
  Proc<decltype(::CreateCompatibleDC)> createCompatibleDC{gdi32, "CreateCompatibleDC"};
  Proc<decltype(::CreateDIBSection)> createDIBSection{gdi32, "CreateDIBSection"};
  Proc<decltype(::SelectObject)> selectObject{gdi32, "SelectObject"};
  Proc<decltype(::BitBlt)> bitBlt{gdi32, "BitBlt"};
  Proc<decltype(::DeleteObject)> deleteObject{gdi32, "DeleteObject"};
  Proc<decltype(::DeleteDC)> deleteDC{gdi32, "DeleteDC"};
  Proc<decltype(::GdiFlush)> gdiFlush{gdi32, "GdiFlush"};
  Proc<decltype(::EnumDisplayMonitors)> enumDisplayMonitors{user32, "EnumDisplayMonitors"};
  Proc<decltype(::GetMonitorInfoW)> getMonitorInfoW{user32, "GetMonitorInfoW"};
  Proc<BOOL WINAPI(HANDLE)> setProcessDpiAwarenessContext{user32, "SetProcessDpiAwarenessContext"};
  Proc<BOOL WINAPI()> setProcessDPIAware{user32, "SetProcessDPIAware"};
  Proc<UINT WINAPI()> getDpiForSystem{user32, "GetDpiForSystem"};
  Proc<decltype(::GetAsyncKeyState)> getAsyncKeyState{user32, "GetAsyncKeyState"};
  Proc<decltype(::MapVirtualKeyW)> mapVirtualKeyW{user32, "MapVirtualKeyW"};
  Proc<decltype(::SendInput)> sendInput{user32, "SendInput"};
  Proc<decltype(::EnumWindows)> enumWindows{user32, "EnumWindows"};
  Proc<decltype(::IsWindowVisible)> isWindowVisible{user32, "IsWindowVisible"};
  Proc<decltype(::GetWindowTextW)> getWindowTextW{user32, "GetWindowTextW"};
  Proc<decltype(::GetWindowThreadProcessId)> getWindowThreadProcessId{user32, "GetWindowThreadProcessId"};
  Proc<decltype(::GetCurrentProcessId)> getCurrentProcessId{kernel32, "GetCurrentProcessId"};
  Proc<decltype(::OpenProcess)> openProcess{kernel32, "OpenProcess"};
  Proc<decltype(::OpenProcessToken)> openProcessToken{advapi32, "OpenProcessToken"};
  Proc<decltype(::GetTokenInformation)> getTokenInformation{advapi32, "GetTokenInformation"};
  Proc<decltype(::IsValidSid)> isValidSid{advapi32, "IsValidSid"};
  Proc<decltype(::GetSidSubAuthorityCount)> getSidSubAuthorityCount{advapi32, "GetSidSubAuthorityCount"};
  Proc<decltype(::GetSidSubAuthority)> getSidSubAuthority{advapi32, "GetSidSubAuthority"};
  Proc<decltype(::GetWindowRect)> getWindowRect{user32, "GetWindowRect"};
  Proc<decltype(::GetClientRect)> getClientRect{user32, "GetClientRect"};
  Proc<decltype(::ClientToScreen)> clientToScreen{user32, "ClientToScreen"};
  Proc<decltype(::PostMessageW)> postMessageW{user32, "PostMessageW"};
  Proc<decltype(::SetWindowPos)> setWindowPos{user32, "SetWindowPos"};
  Proc<decltype(::GetForegroundWindow)> getForegroundWindow{user32, "GetForegroundWindow"};
  Proc<decltype(::IsIconic)> isIconic{user32, "IsIconic"};
  Proc<decltype(::AttachConsole)> attachConsole{kernel32, "AttachConsole"};
  Proc<decltype(::AllocConsole)> allocConsole{kernel32, "AllocConsole"};
  Proc<decltype(::GetConsoleMode)> getConsoleMode{kernel32, "GetConsoleMode"};
  Proc<decltype(::WriteConsoleW)> writeConsoleW{kernel32, "WriteConsoleW"};
  Proc<decltype(::MessageBoxW)> messageBoxW{user32, "MessageBoxW"};
  Proc<decltype(::CreateProcessW)> createProcessW{kernel32, "CreateProcessW"};
};

HWND hwnd(Handle h) { return reinterpret_cast<HWND>(h); }
rect fromRECT(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// A kernel handle closed when it goes out of scope.
struct Owned {
  explicit Owned(HANDLE handle) : h(handle) {}
  // A copy would close the same handle a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (h) CloseHandle(h);
  }
  HANDLE h;
};


class Win32Desktop final : public Desktop {
 public:
  Result<Image> grabScreen(const Rect& r) override {
    if (r.Empty()) return fail(errorf("m_platform_leerer_ausschnitt|leerer Ausschnitt"));
    if (!c_.getDC || !c_.releaseDC || !c_.createCompatibleDC || !c_.createDIBSection || !c_.selectObject || !c_.bitBlt ||
        !c_.deleteObject || !c_.deleteDC)
      return fail(errorf("m_platform_gdi_fehlt|die GDI-Bildschirmaufnahme fehlt auf diesem System"));
    std::lock_guard lock(grabMutex_);
    HDC screen = c_.getDC.get()(nullptr);
    if (!screen)
      return fail(errorf("m_platform_kein_bildschirmzugriff|kein Zugriff auf den Bildschirm: %w",
                         win32::systemError(GetLastError())));
    Result<Image> out = fail(errorf("m_platform_kein_bildpuffer|kein Bildpuffer von %dx%d", r.Dx(), r.Dy()));
    if (prepareBuffer(screen, r.Dx(), r.Dy())) {
      // No CAPTUREBLT: it makes the mouse pointer flicker and slows every grab, and a game's
      // window is not layered.
      if (c_.bitBlt.get()(buffer_.dc, 0, 0, r.Dx(), r.Dy(), screen, r.Min.X, r.Min.Y, SRCCOPY)) {
        if (c_.gdiFlush) c_.gdiFlush.get()();
        out = fromBgra(static_cast<const std::uint8_t*>(buffer_.bits), r.Dx(), r.Dy(), 4 * static_cast<std::size_t>(r.Dx()));
      } else {
        out = fail(errorf("m_platform_bitblt|BitBlt: %w", win32::systemError(GetLastError())));
      }
    }
    c_.releaseDC.get()(nullptr, screen);
    return out;
  }

  int displayCount() override { return static_cast<int>(monitors().size()); }

  // The monitors are enumerated afresh on each call, so an index taken from an earlier
  // displayCount may be out of range by now; that gives nullopt.
  std::optional<Rect> displayBounds(int i) override {
    const std::vector<Rect> all = monitors();
    if (i < 0 || i >= static_cast<int>(all.size())) return std::nullopt;
    return all[static_cast<std::size_t>(i)];
  }

  bool setDpiAwarenessContext(std::intptr_t context) override {
    auto* f = c_.setProcessDpiAwarenessContext.get();
    return f && f(reinterpret_cast<HANDLE>(context)) != 0;
  }
  bool setProcessDpiAware() override {
    auto* f = c_.setProcessDPIAware.get();
    if (!f) return false;
    f();
    return true;
  }
  std::optional<unsigned> dpiForSystem() override {
    auto* f = c_.getDpiForSystem.get();
    if (!f) return std::nullopt;
    return f();
  }

  // The cast keeps the bit pattern: a held key comes back as a negative SHORT, and -32768 becomes
  // 0x8000, so callers can test the top bit. A missing function reads as a key that is up.
  std::uint16_t asyncKeyState(int virtualKey) override {
    auto* f = c_.getAsyncKeyState.get();
    return f ? static_cast<std::uint16_t>(f(virtualKey)) : 0;
  }
  // 0 is also what the system returns for a code without a translation, so callers need no
  // separate case for a missing function.
  unsigned mapVirtualKey(unsigned code, unsigned mode) override {
    auto* f = c_.mapVirtualKeyW.get();
    return f ? f(code, mode) : 0;
  }
  Status sendInput(const KeyboardInput& record) override {
    auto* f = c_.sendInput.get();
    if (!f) return fail(win32::missingFunction("SendInput"));
    INPUT in;
    static_assert(sizeof(in) == sizeof(record));
    // Copying the bytes avoids reading one struct type through a pointer to another; the asserts
    // at the top of the file make the layouts match.
    std::memcpy(&in, &record, sizeof(in));
    // SendInput returns how many events it inserted, so anything but 1 means that this one did not
    // get in.
    if (f(1, &in, sizeof(INPUT)) != 1) return fail(win32::systemError(GetLastError()));
    return {};
  }

  // The callback is a plain function pointer and cannot capture, so visit travels as the LPARAM.
  // EnumWindows returns only after the last callback, which keeps that pointer valid. A false from
  // visit ends the walk.
  void enumWindows(const std::function<bool(Handle)>& visit) override {
    auto* f = c_.enumWindows.get();
    if (!f) return;
    f(
        [](HWND h, LPARAM p) -> BOOL {
          const auto& v = *reinterpret_cast<const std::function<bool(Handle)>*>(p);
          return v(reinterpret_cast<Handle>(h)) ? TRUE : FALSE;
        },
        reinterpret_cast<LPARAM>(&visit));
  }
  bool isWindowVisible(Handle h) override {
    auto* f = c_.isWindowVisible.get();
    return f && f(hwnd(h));
  }
  // size counts characters including the terminating zero. Without the function the buffer still
  // becomes an empty string, provided it has room for one.
  int windowText(Handle h, char16_t* buffer, int size) override {
    auto* f = c_.getWindowTextW.get();
    if (!f) {
      if (size > 0) buffer[0] = 0;
      return 0;
    }
    return f(hwnd(h), reinterpret_cast<wchar_t*>(buffer), size);
  }
  std::uint32_t windowProcess(Handle h) override {
    auto* f = c_.getWindowThreadProcessId.get();
    // Stays 0 when the lookup fails, and integrityLevel turns a process number of 0 away.
    DWORD pid = 0;
    if (f) f(hwnd(h), &pid);
    return pid;
  }
  std::uint32_t currentProcess() override {
    auto* f = c_.getCurrentProcessId.get();
    return f ? f() : 0;
  }
  // Goes from the process to its token, to the token's mandatory label and to the last
  // sub-authority of the label's SID, which is the level: S-1-16-8192 (medium) gives 8192. Any
  // step that fails gives nullopt, so an unknown level is not mistaken for a low one.
  std::optional<std::uint32_t> integrityLevel(std::uint32_t process) override {
    auto* open = c_.openProcess.get();
    auto* openToken = c_.openProcessToken.get();
    auto* info = c_.getTokenInformation.get();
    auto* valid = c_.isValidSid.get();
    auto* count = c_.getSidSubAuthorityCount.get();
    auto* subAuthority = c_.getSidSubAuthority.get();
    if (!open || !openToken || !info || !valid || !count || !subAuthority || process == 0) return std::nullopt;
    // Limited query rights are granted for processes of higher levels too, and are all the
    // token needs.
    const Owned handle(open(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
    if (!handle.h) return std::nullopt;
    HANDLE raw = nullptr;
    if (!openToken(handle.h, TOKEN_QUERY, &raw)) return std::nullopt;
    const Owned token(raw);
    DWORD size = 0;
    // This first call is meant to fail and only report the size needed. Success, another error or
    // a size below the fixed part of the label leaves nothing to read.
    if (info(token.h, TokenIntegrityLevel, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        size < sizeof(TOKEN_MANDATORY_LABEL))
      return std::nullopt;
    // Whole words, so that the label's pointer to its SID lies aligned.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    // The vector rounds up to whole words: 28 bytes need (28 + 7) / 8 = 4. The SID lies in this
    // same buffer behind the label, so sid is valid only as long as buffer is.
    if (!info(token.h, TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (!sid || !valid(sid)) return std::nullopt;
    const UCHAR n = *count(sid);
    // Without this, n - 1u would wrap round to a huge index.
    if (n == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*subAuthority(sid, n - 1u));
  }
  std::optional<rect> windowRect(Handle h) override {
    auto* f = c_.getWindowRect.get();
    RECT r;
    if (!f || !f(hwnd(h), &r)) return std::nullopt;
    return fromRECT(r);
  }
  // Client coordinates start at 0,0, so this tells the size only; clientToScreen gives the
  // position on the screen.
  std::optional<rect> clientRect(Handle h) override {
    auto* f = c_.getClientRect.get();
    RECT r;
    if (!f || !f(hwnd(h), &r)) return std::nullopt;
    return fromRECT(r);
  }
  std::optional<point> clientToScreen(Handle h, point p) override {
    auto* f = c_.clientToScreen.get();
    POINT q{p.X, p.Y};
    if (!f || !f(hwnd(h), &q)) return std::nullopt;
    return point{q.x, q.y};
  }
  // Success means that the message was queued, not that the window has handled it.
  Status postMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    auto* f = c_.postMessageW.get();
    if (!f) return fail(win32::missingFunction("PostMessageW"));
    if (!f(hwnd(h), message, wParam, lParam)) return fail(win32::systemError(GetLastError()));
    return {};
  }
  // The null second handle is HWND_TOP: the window moves to the top of the Z order unless flags
  // holds SWP_NOZORDER.
  bool setWindowPos(Handle h, int x, int y, int width, int height, unsigned flags) override {
    auto* f = c_.setWindowPos.get();
    return f && f(hwnd(h), nullptr, x, y, width, height, flags);
  }
  // The system itself reports null at times, for instance while activation changes, so 0 is an
  // ordinary answer here.
  Handle foregroundWindow() override {
    auto* f = c_.getForegroundWindow.get();
    return f ? reinterpret_cast<Handle>(f()) : 0;
  }

  bool isMinimised(Handle h) override {
    auto* f = c_.isIconic.get();
    return f && f(hwnd(h));
  }
  std::optional<bool> hdrOn(const Rect& area) override { return win32::hdrOutputAt(area); }

  void initCaptureThread() override { win32::wgcInitThread(); }
  Result<std::unique_ptr<CaptureSession>> openCapture(Handle h, int width, int height) override {
    return win32::wgcOpen(h, width, height);
  }

  bool attachConsole() override {
    auto* f = c_.attachConsole.get();
    return f && f(ATTACH_PARENT_PROCESS);
  }
  bool allocConsole() override {
    auto* f = c_.allocConsole.get();
    return f && f();
  }
  bool streamRedirected(Stream s) override {
    HANDLE h = GetStdHandle(stdHandle(s));
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
  }
  void bindToConsole(Stream s) override {
    const bool in = s == Stream::Input;
    HANDLE h = CreateFileW(in ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetStdHandle(stdHandle(s), h);
    // The C runtime keeps its own descriptors; point them at the device as well.
    FILE* stream = s == Stream::Input ? stdin : s == Stream::Output ? stdout : stderr;
    if (_wfreopen(in ? L"CONIN$" : L"CONOUT$", in ? L"r" : L"w", stream)) std::setvbuf(stream, nullptr, in ? _IOFBF : _IONBF, 0);
  }
  bool writeConsole(Stream s, std::u16string_view text) override {
    auto* mode = c_.getConsoleMode.get();
    auto* write = c_.writeConsoleW.get();
    HANDLE h = GetStdHandle(stdHandle(s));
    DWORD m = 0;
    // GetConsoleMode answers only for a console; a file or a pipe keeps the program's UTF-8 bytes.
    if (!mode || !write || h == nullptr || h == INVALID_HANDLE_VALUE || !mode(h, &m)) return false;
    // In pieces, as older consoles take no more than about 64 KB at once; never between the two
    // halves of a surrogate pair.
    constexpr std::size_t piece = 8192;
    bool any = false;
    while (!text.empty()) {
      std::size_t n = std::min(text.size(), piece);
      if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
      DWORD done = 0;
      if (!write(h, text.data(), static_cast<DWORD>(n), &done, nullptr) || done == 0) return any;
      any = true;
      text.remove_prefix(std::min<std::size_t>(done, text.size()));
    }
    return true;
  }
  void messageBox(std::u16string_view title, std::u16string_view text, unsigned style) override {
    auto* f = c_.messageBoxW.get();
    if (!f) return;
    const std::u16string t(title);
    const std::u16string body(text);
    f(nullptr, reinterpret_cast<const wchar_t*>(body.c_str()), reinterpret_cast<const wchar_t*>(t.c_str()), style);
  }

  Status startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    auto* f = c_.createProcessW.get();
    if (!f) return fail(win32::missingFunction("CreateProcessW"));
    // The program's own name is split by other rules (no backslash escapes): it only needs
    // quotes, and a path cannot hold one.
    const std::wstring name = program.wstring();
    std::wstring line = L"\"" + name + L"\"";
    for (const std::string& arg : args) {
      const std::optional<std::u16string> wide = utf16FromUtf8(arg);
      if (!wide) return fail(errorf("m_platform_argument_kein_utf8|Argument %q ist kein gültiges UTF-8", arg));
      line += L' ';
      win32::appendArgument(line, std::wstring_view(reinterpret_cast<const wchar_t*>(wide->data()), wide->size()));
    }
    // A bare name is searched for by the system (program folder, system folders, PATH, with
    // ".exe" added); a path is taken as it stands. No handles are inherited: the child must
    // not hold the server's socket or the log file.
    const bool bare = !program.has_parent_path();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!f(bare ? nullptr : name.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return fail(errorf("m_platform_nicht_startbar|%s lässt sich nicht starten: %w", pathText(program),
                         win32::systemError(GetLastError())));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
  }

  std::shared_ptr<void> claimKeys() override {
    // Local\: one user's session, whatever folder each program runs from.
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\Tessaro-Tasten");
    if (h == nullptr) return std::make_shared<int>(0);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      return nullptr;
    }
    return std::shared_ptr<void>(h, [](void* held) { CloseHandle(held); });
  }

 private:
  static DWORD stdHandle(Stream s) {
    return s == Stream::Input ? STD_INPUT_HANDLE : s == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  }

  // One bitmap kept for the size grabbed last: the watch loop and a run grab the same
  // region again and again, and a new full-screen bitmap costs as much as a tenth of the grab.
  struct Buffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the DC was created with; it must be selected back before ours can be deleted.
    HGDIOBJ old = nullptr;
    // Points into memory that belongs to bitmap and ends with it.
    void* bits = nullptr;
    int width = 0;
    int height = 0;
  };

  // Call with grabMutex_ held. On true, buffer_ has a bitmap of exactly this size selected into
  // its DC; on false it is empty. Going from 1920x1080 to 800x600 frees the old bitmap and makes a
  // new one, while a repeat of 800x600 returns at once.
  bool prepareBuffer(HDC screen, int width, int height) {
    if (buffer_.bitmap && buffer_.width == width && buffer_.height == height) return true;
    releaseBuffer();
    buffer_.dc = c_.createCompatibleDC.get()(screen);
    if (!buffer_.dc) return false;
    BITMAPINFO info = win32::topDownBgra(width, height);
    buffer_.bitmap = c_.createDIBSection.get()(buffer_.dc, &info, DIB_RGB_COLORS, &buffer_.bits, nullptr, 0);
    if (!buffer_.bitmap || !buffer_.bits) {
      releaseBuffer();
      return false;
    }
    buffer_.old = c_.selectObject.get()(buffer_.dc, buffer_.bitmap);
    buffer_.width = width;
    buffer_.height = height;
    return true;
  }

  // Also copes with a half-built buffer, since each part is tested. The order matters: a bitmap
  // still selected into a DC cannot be deleted, so the old one goes back first.
  void releaseBuffer() {
    if (buffer_.dc && buffer_.old) c_.selectObject.get()(buffer_.dc, buffer_.old);
    if (buffer_.bitmap) c_.deleteObject.get()(buffer_.bitmap);
    if (buffer_.dc) c_.deleteDC.get()(buffer_.dc);
    // Clears the pointers and the size, so the next prepareBuffer starts afresh and nothing is
    // freed twice.
    buffer_ = {};
  }

  std::vector<Rect> monitors() {
    std::vector<Rect> out;
    auto* enumerate = c_.enumDisplayMonitors.get();
    // Testing getMonitorInfoW here also resolves it, so the callback can call it unchecked.
    if (!enumerate || !c_.getMonitorInfoW) return out;
    struct Walk {
      Calls* calls;
      std::vector<Rect>* out;
    } walk{&c_, &out};
    enumerate(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
          auto& w = *reinterpret_cast<Walk*>(p);
          MONITORINFO info{};
          // GetMonitorInfoW fails unless the size is filled in beforehand.
          info.cbSize = sizeof(info);
          if (w.calls->getMonitorInfoW.get()(m, &info)) {
            // The whole monitor including the taskbar, in virtual desktop coordinates: a 1920 wide
            // monitor left of the primary one runs from -1920 to 0.
            const RECT& r = info.rcMonitor;
            w.out->push_back(Rect{{r.left, r.top}, {r.right, r.bottom}});
          }
          // Goes on even when one monitor could not be read; that one is simply left out.
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return out;
  }

  Calls c_;
  std::mutex grabMutex_;  // the desktop is shared; the buffer is not
  Buffer buffer_;
};

}  // namespace

Desktop& system() {
  // Built on the first call, once even if several threads arrive together, so that all callers
  // share one set of lookups and one capture buffer.
  static Win32Desktop desktop;
  return desktop;
}

}  // namespace tessaro::platform

#endif
