/*
 * Sends one letter key as a down record and an up record through the desktop's sendInput, sleeping
 * after each. downRecord builds the first by virtual key or scan code, and Press derives the
 * release from it, so both name the key in the same way.
 */
#include "input/input.hpp"

#include <cstddef>
#include <optional>

#include "core/format.hpp"

namespace tessaro::input {

// The record must be the system's INPUT byte for byte.
static_assert(sizeof(event) == 40);
static_assert(offsetof(event, kind) == 0);
static_assert(offsetof(event, padding) == 4);
static_assert(offsetof(event, keyboard) == 8);
static_assert(offsetof(event, keyboard) + offsetof(event::Keyboard, virtualKey) == 8);
static_assert(offsetof(event, keyboard) + offsetof(event::Keyboard, scanCode) == 10);
static_assert(offsetof(event, keyboard) + offsetof(event::Keyboard, flags) == 12);
static_assert(offsetof(event, keyboard) + offsetof(event::Keyboard, time) == 16);
static_assert(offsetof(event, keyboard) + offsetof(event::Keyboard, extraInfo) == 24);
// The union in INPUT is as large as its mouse record, 32 bytes, while the keyboard record fills
// only 24; the padding makes up the rest.
static_assert(offsetof(event, unionPadding) == 32);

namespace {

// By virtual key, or by scan code (none when the key has no scan code).
std::optional<event> downRecord(std::uint8_t key, bool useScanCodes, platform::Desktop& desktop) {
  event down;
  down.kind = kindKeyboard;
  down.keyboard.virtualKey = key;
  if (useScanCodes) {
    const unsigned scan = desktop.mapVirtualKey(key, mapVkToScan);
    if (scan == 0) return std::nullopt;
    // Clears the virtual key, so that the scan code alone names the key.
    down.keyboard = {};
    down.keyboard.scanCode = static_cast<std::uint16_t>(scan);
    down.keyboard.flags = flagScanCode;
  }
  return down;
}

}  // namespace

Status Sender::Press(std::uint8_t key) {
  if (key < 'A' || key > 'Z')
    return fail(errorf("m_input_taste_nicht_unterstuetzt|Taste %q wird nicht unterstützt", key));
  const auto down = downRecord(key, useScanCodes_, *desktop_);
  if (!down) return fail(errorf("m_input_kein_scancode|kein Scancode für Taste %q", key));
  event up = *down;
  // Added to the existing flags: a scan code press is released with 8 | 2 = 10.
  up.keyboard.flags |= flagKeyUp;
  for (const event& record : {*down, up}) {
    if (auto sent = desktop_->sendInput(record); !sent)
      return fail(errorf("m_input_tastendruck_abgelehnt|Tastendruck %q nicht angenommen: %w", key, sent.error()));
    clock_->sleep(holdTime);
  }
  return {};
}

}  // namespace tessaro::input
