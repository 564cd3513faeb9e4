#include "core/utf16.hpp"

#include <cstdint>
#include <utility>

namespace tessaro {

// The number of bytes follows from the size of c, each continuation byte carrying six bits. c is
// not checked, so the caller must pass a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate at the end of the text, or without a low one behind it, falls through to
    // U+FFFD. Only one unit is consumed then, so the next one is judged by itself.
    if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

std::size_t validUtf16Length(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ++i;
    else if (isHigh(text[i]) || isLow(text[i])) return i;
  }
  return text.size();
}

namespace {

struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;  // in bytes
};

// The code point that starts at text[i] and its length in bytes; a length of 0 when the bytes
// there are not UTF-8 (a stray continuation, a cut-off sequence, an overlong form, a surrogate,
// a value beyond Unicode).
Decoded decodeAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (b < 0x80) {
    return {b, 1};
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (i + k >= text.size()) return {0, 0};
    const auto n = static_cast<unsigned char>(text[i + k]);
    if ((n & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (n & 0x3F);
  }
  if (c < least || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return {0, 0};
  return {c, 1 + extra};
}

}  // namespace

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = decodeAt(text, i);
    if (length == 0) return std::nullopt;
    if (c >= 0x10000) {
      // Subtracting 0x10000 leaves at most 20 bits, ten for each surrogate. decodeAt's upper limit
      // guarantees that they fit.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decodeAt(text, i).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string escapeInvalidUtf8(std::string_view text) {
  if (validUtf8(text)) return std::string(text);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decodeAt(text, i).length;
    if (length == 0) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace tessaro
