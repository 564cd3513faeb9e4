#include "gamewindow/gamewindow.hpp"

#include <array>

#include "core/format.hpp"
#include "core/utf16.hpp"
#include "gamewindow/internal.hpp"

namespace tessaro::gamewindow {

namespace {

// Folds one UTF-16 unit by fixed ranges, independent of the locale and without changing the
// length: Ж (0x416) becomes ж (0x436). The gaps 0xD7 (the multiplication sign) and 0x3A2
// (unassigned) are no letters and stay unchanged.
char16_t lower(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  // Latin Extended-A pairs capitals and small letters as even and odd (with a shift after ı).
  if ((c >= 0x100 && c <= 0x137 && c % 2 == 0) || (c >= 0x14A && c <= 0x177 && c % 2 == 0) ||
      (c >= 0x139 && c <= 0x148 && c % 2 == 1) || (c >= 0x179 && c <= 0x17E && c % 2 == 1))
    return static_cast<char16_t>(c + 1);
  if (c == 0x178) return 0xFF;
  if (c == 0x1E9E) return 0xDF;
  return c;
}

}  // namespace

std::string lowerText(std::string_view text) {
  // Text that is not valid UTF-8 is widened byte by byte instead of being rejected, so its ASCII
  // part can still match.
  std::u16string units = utf16FromUtf8(text).value_or(std::u16string(text.begin(), text.end()));
  for (char16_t& c : units) c = lower(c);
  return utf8FromUtf16(units);
}

std::vector<Window> List(platform::Desktop& desktop) {
  const std::uint32_t self = desktop.currentProcess();
  std::vector<Window> out;
  out.reserve(32);
  std::array<char16_t, titleBuffer> title{};
  // Returning true continues the enumeration, so a window that fails a test is skipped without
  // ending the search.
  desktop.enumWindows([&](platform::Handle h) {
    if (!desktop.isWindowVisible(h)) return true;
    const int n = desktop.windowText(h, title.data(), titleBuffer);
    if (n <= 0) return true;
    if (desktop.windowProcess(h) == self) return true;
    const auto outer = desktop.windowRect(h);
    // Measures the outer frame, not the client area; a side of exactly 200 passes and 199 does
    // not.
    if (!outer || outer->Right - outer->Left < minWindowSize || outer->Bottom - outer->Top < minWindowSize) return true;
    out.push_back({h, utf8FromUtf16(std::u16string_view(title.data(), static_cast<std::size_t>(n)))});
    return true;
  });
  return out;
}

Result<Window> Find(std::string_view needle, platform::Desktop& desktop) {
  if (needle.empty()) return fail(errorf("m_gamewindow_kein_titel|kein Fenstertitel angegeben"));
  const std::string low = lowerText(needle);
  for (Window& w : List(desktop))
    if (lowerText(w.Title).find(low) != std::string::npos) return std::move(w);
  return fail(errorf("m_gamewindow_kein_fenster|kein sichtbares Fenster mit %q im Titel", needle));
}

Result<Rect> Window::Bounds(platform::Desktop& desktop) const {
  const auto client = desktop.clientRect(Handle);
  if (!client) return fail(errorf("m_gamewindow_flaeche_nicht_lesbar|Fensterfläche nicht lesbar"));
  const auto origin = desktop.clientToScreen(Handle, {0, 0});
  if (!origin) return fail(errorf("m_gamewindow_lage_nicht_lesbar|Fensterlage nicht lesbar"));
  const int w = client->Right - client->Left;
  const int h = client->Bottom - client->Top;
  if (w < 1 || h < 1) return fail(errorf("m_gamewindow_flaeche_leer|Fensterfläche ist leer"));
  return Rect{{origin->X, origin->Y}, {origin->X + w, origin->Y + h}};
}

Status Window::PostKey(std::uint8_t key, platform::Desktop& desktop) const {
  if (key < 'A' || key > 'Z')
    return fail(errorf("m_gamewindow_taste_nicht_unterstuetzt|Taste %q wird nicht unterstützt", key));
  const std::intptr_t scan = desktop.mapVirtualKey(key, mapVkToScan);
  const std::intptr_t down = scan * 65536 + 1;
  if (auto posted = desktop.postMessage(Handle, wmKeyDown, key, down); !posted)
    return fail(errorf("m_gamewindow_taste_an_fenster|Taste %q an das Fenster: %v", key, posted.error()));
  const std::intptr_t up = down | static_cast<std::intptr_t>(0xC0000001u);
  if (auto posted = desktop.postMessage(Handle, wmKeyUp, key, up); !posted)
    return fail(errorf("m_gamewindow_taste_loslassen|Taste %q loslassen: %v", key, posted.error()));
  return {};
}

}  // namespace tessaro::gamewindow
