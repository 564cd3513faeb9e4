/*
 * Answers each desktop call from public fields that the test fills in, and appends what was asked
 * to record vectors that the test reads afterwards. Window queries go through find(), which looks
 * the handle up in the scripted list, so an unknown handle gives the same kind of answer as a
 * closed window. Calls that hold the mutex release it before they run a test callback, so a
 * callback may call back into the fake or lock mutex() itself.
 */
#include "platform/fake.hpp"

#include <algorithm>

#include "core/format.hpp"

namespace tessaro::platform {

FakeDesktop::FakeDesktop(VirtualClock* clock) : clock_(clock) { displays.push_back(Rect{{0, 0}, {1920, 1080}}); }

// Keys are the ASCII characters, which for A to Z and 0 to 9 equal the Windows virtual-key codes.
// E is at index 2 of the second row, so it gets 0x10 + 2 = 0x12.
std::map<unsigned, unsigned> FakeDesktop::defaultScanCodes() {
  // Set-1 make codes of a US keyboard, by rows.
  std::map<unsigned, unsigned> codes;
  // The 0 stands after the 9 because the make codes follow the key positions: 1 is 0x02 and 0 is
  // 0x0B.
  const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const unsigned first[] = {0x02, 0x10, 0x1E, 0x2C};
  for (int r = 0; r < 4; ++r)
    for (int i = 0; rows[r][i]; ++i) codes[static_cast<unsigned char>(rows[r][i])] = first[r] + static_cast<unsigned>(i);
  return codes;
}

Result<Image> FakeDesktop::grabScreen(const Rect& r) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the rectangle is checked, so grabs that fail are in the total too.
    ++grabs_;
  }
  if (clock_ && grabCost > Duration::zero()) clock_->advance(grabCost);
  if (r.Empty()) return fail(errorf("m_platform_leerer_ausschnitt|leerer Ausschnitt"));
  Image image = screen ? TRY(screen(r)) : Image(r, Colour{0, 0, 0, 255});
  image.moveTo({0, 0});
  return image;
}

std::optional<Rect> FakeDesktop::displayBounds(int i) {
  if (i < 0 || i >= static_cast<int>(displays.size())) return std::nullopt;
  return displays[static_cast<std::size_t>(i)];
}

bool FakeDesktop::setDpiAwarenessContext(std::intptr_t context) {
  if (!hasDpiContext) return false;
  dpiCalls.push_back(format("SetProcessDpiAwarenessContext(%d)", context));
  return dpiContextWorks;
}

bool FakeDesktop::setProcessDpiAware() {
  if (!hasProcessDpiAware) return false;
  dpiCalls.push_back("SetProcessDPIAware");
  return true;
}

// The high bit means "down now", as in GetAsyncKeyState; the low bit is never set. Without a
// keyDown callback no key is down.
std::uint16_t FakeDesktop::asyncKeyState(int virtualKey) { return keyDown && keyDown(virtualKey) ? 0x8000 : 0; }

unsigned FakeDesktop::mapVirtualKey(unsigned code, unsigned mode) {
  // Mode 0 is virtual key to scan code, the one direction scripted here; 0 means no translation.
  if (mode != 0) return 0;
  auto it = scanCodes.find(code);
  return it == scanCodes.end() ? 0 : it->second;
}

Status FakeDesktop::sendInput(const KeyboardInput& record) {
  {
    std::lock_guard lock(mutex_);
    // With refuseInputFrom = 3 and two records stored, 2 + 1 >= 3 refuses the third. A refused
    // record is not stored, so the size stays at 2 and later ones are refused as well.
    if (refuseInputFrom > 0 && static_cast<int>(inputs.size()) + 1 >= refuseInputFrom)
      return fail(errorf("Zugriff verweigert."));
    inputs.push_back(record);
    if (clock_) inputTimes.push_back(clock_->elapsed());
  }
  if (onInput) onInput(record);
  return {};
}

// The pointer goes into the windows vector and is valid only until that vector changes. Of
// duplicate handles the first wins.
const FakeDesktop::Window* FakeDesktop::find(Handle h) const {
  for (const Window& w : windows)
    if (w.handle == h) return &w;
  return nullptr;
}

void FakeDesktop::enumWindows(const std::function<bool(Handle)>& visit) {
  // Walks a copy, so visit may change the window list without breaking the loop; a window removed
  // meanwhile is still visited.
  const std::vector<Window> snapshot = windows;
  for (const Window& w : snapshot)
    if (!visit(w.handle)) return;
}

bool FakeDesktop::isWindowVisible(Handle h) {
  const Window* w = find(h);
  return w && w->visible;
}

// The size includes the terminator: a title of 5 characters with size 4 copies 3, ends at
// buffer[3] and returns 3. An unknown handle gives an empty string.
int FakeDesktop::windowText(Handle h, char16_t* buffer, int size) {
  if (size <= 0) return 0;
  const Window* w = find(h);
  const std::u16string title = w ? w->title : u"";
  const int n = std::min(static_cast<int>(title.size()), size - 1);
  std::copy_n(title.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

std::uint32_t FakeDesktop::windowProcess(Handle h) {
  const Window* w = find(h);
  return w ? w->process : 0;
}

std::optional<std::uint32_t> FakeDesktop::integrityLevel(std::uint32_t pid) {
  const auto it = integrityLevels.find(pid);
  if (it == integrityLevels.end()) return std::nullopt;
  return it->second;
}

bool FakeDesktop::isMinimised(Handle h) {
  const Window* w = find(h);
  return w && w->minimised;
}

std::optional<rect> FakeDesktop::windowRect(Handle h) {
  const Window* w = find(h);
  return w ? w->outer : std::nullopt;
}

std::optional<rect> FakeDesktop::clientRect(Handle h) {
  const Window* w = find(h);
  return w ? w->client : std::nullopt;
}

std::optional<point> FakeDesktop::clientToScreen(Handle h, point p) {
  const Window* w = find(h);
  if (!w || !w->clientOrigin) return std::nullopt;
  return point{w->clientOrigin->X + p.X, w->clientOrigin->Y + p.Y};
}

Status FakeDesktop::postMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    if (!find(h)) return fail(errorf("Ungültiges Fensterhandle."));
    if (refusePostFrom > 0 && static_cast<int>(posted.size()) + 1 >= refusePostFrom)
      return fail(errorf("Die Nachrichtenwarteschlange ist voll."));
    posted.push_back({h, message, wParam, lParam});
  }
  if (onPost) onPost({h, message, wParam, lParam});
  return {};
}

// Only records the request; the scripted rectangles stay as they were, so windowRect() does not
// show the move.
bool FakeDesktop::setWindowPos(Handle h, int x, int y, int width, int height, unsigned flags) {
  if (!find(h)) return false;
  placements.push_back({h, x, y, width, height, flags});
  return true;
}

void FakeDesktop::initCaptureThread() {
  std::lock_guard lock(mutex_);
  ++captureThreadInits;
}

Result<std::unique_ptr<CaptureSession>> FakeDesktop::openCapture(Handle h, int width, int height) {
  {
    std::lock_guard lock(mutex_);
    opened.push_back({h, width, height});
  }
  if (!capture) return fail(errorf("keine Fensteraufnahme im Testaufbau"));
  return capture(h, width, height);
}

bool FakeDesktop::attachConsole() {
  consoleCalls.push_back("AttachConsole");
  // The call is recorded even when it fails. Success sets ownConsole, which makes a later attach
  // or allocation fail.
  if (ownConsole || !hasParentConsole) return false;
  ownConsole = true;
  return true;
}

bool FakeDesktop::allocConsole() {
  consoleCalls.push_back("AllocConsole");
  if (ownConsole || !canAllocConsole) return false;
  // As the system does: the new console's handles become the standard ones.
  redirected.clear();
  ownConsole = true;
  return true;
}

bool FakeDesktop::streamRedirected(Stream s) {
  auto it = redirected.find(s);
  // Uses find() rather than [], so that asking adds no entry to the map.
  return it != redirected.end() && it->second;
}

void FakeDesktop::bindToConsole(Stream s) {
  consoleCalls.push_back(s == Stream::Input ? "CONIN$ stdin" : s == Stream::Output ? "CONOUT$ stdout" : "CONOUT$ stderr");
}

bool FakeDesktop::writeConsole(Stream s, std::u16string_view text) {
  std::lock_guard lock(mutex_);
  const auto it = console.find(s);
  if (it == console.end() || !it->second) return false;
  consoleText[s] += text;
  return true;
}

void FakeDesktop::messageBox(std::u16string_view title, std::u16string_view text, unsigned style) {
  boxes.push_back({std::u16string(title), std::u16string(text), style});
}

Status FakeDesktop::startProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
  {
    std::lock_guard lock(mutex_);
    started.push_back({program, args});
  }
  return onStart ? onStart(program, args) : Status{};
}

std::shared_ptr<void> FakeDesktop::claimKeys() {
  // exchange() tests and sets in one step, so of two threads only one can get the claim.
  if (keysClaimed_->exchange(true)) return nullptr;
  // The deleter frees nothing: it clears the flag when the last copy of the claim goes, and its
  // captured pointer keeps the flag alive until then.
  return std::shared_ptr<void>(keysClaimed_.get(), [held = keysClaimed_](void*) { held->store(false); });
}

}  // namespace tessaro::platform
