#pragma once
// Notepad's "Unicode": a text file in UTF-16 with its byte-order mark, in either byte order.

#include <string>
#include <string_view>

namespace tessaro::testing {

inline std::string utf16File(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

}  // namespace tessaro::testing
