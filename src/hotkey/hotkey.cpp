/*
 * Turns key names into virtual key codes and polls the keyboard until one of them is pressed.
 * Start builds the Listener through codeFor, and Wait repeats anyPressed at a fixed interval.
 * Registered and codes run in parallel, so they must be changed together.
 */
#include "hotkey/hotkey.hpp"

#include <cctype>
#include <charconv>

#include "core/format.hpp"

namespace tessaro::hotkey {

namespace {

// Touches ASCII only, so the result does not depend on the locale: " f8 " becomes "F8".
std::string trimmedUpper(std::string_view name) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::optional<std::uintptr_t> codeFor(std::string_view name) {
  const std::string n = trimmedUpper(name);
  if (n.empty()) return std::nullopt;
  if (n == "#") return vkHash;
  if (n[0] == 'F') {
    int number = 0;
    const char* first = n.data() + 1;
    const char* last = n.data() + n.size();
    // Only plain decimal digits: a sign or blank makes it no function key.
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc{} || end != last || number < 1 || number > 12) return std::nullopt;
    // The function keys are numbered in sequence from 112, so F8 gives 111 + 8 = 119, which is
    // vkF8.
    return 111 + static_cast<std::uintptr_t>(number);
  }
  if (n.size() == 1 && ((n[0] >= '0' && n[0] <= '9') || (n[0] >= 'A' && n[0] <= 'Z')))
    return static_cast<std::uintptr_t>(n[0]);
  return std::nullopt;
}

// Unrecognised names are left out without an error. The listener keeps a pointer to desktop, which
// must therefore outlive it.
Listener Start(const std::vector<std::string>& names, platform::Desktop& desktop) {
  Listener l;
  l.desktop_ = &desktop;
  for (const std::string& name : names)
    if (const auto code = codeFor(name)) {
      l.Registered.push_back(name);
      l.codes.push_back(*code);
    }
  if (l.Registered.empty()) {
    l.Registered = {"#", "F8"};
    l.codes = {vkHash, vkF8};
  }
  return l;
}

// The high bit means the key is down at this moment; the other bits are masked out, so an earlier
// press does not count.
bool Listener::anyPressed() const {
  for (const std::uintptr_t code : codes)
    if (desktop_->asyncKeyState(static_cast<int>(code)) & 0x8000) return true;
  return false;
}

// The first loop waits for all trigger keys to be up, the second for one to go down; otherwise a
// key still held from the last run would start the next at once.
Status Listener::Wait(const Context& ctx) const {
  while (anyPressed()) TRY(ctx.wait(pollInterval));
  while (!anyPressed()) TRY(ctx.wait(pollInterval));
  return {};
}

std::string Listener::Description() const { return format("%v", Registered); }

}  // namespace tessaro::hotkey
