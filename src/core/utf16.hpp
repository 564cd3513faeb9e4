#pragma once
// UTF-16 at the edges where the system speaks it (window titles, message boxes); UTF-8 inside.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// One code point, written as UTF-8.
void appendUtf8(std::string& out, char32_t c);
// A lone or broken surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);
// How many units from the start are whole characters: text.size() when no surrogate stands alone.
std::size_t validUtf16Length(std::u16string_view text);
// None when the text is not valid UTF-8.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

bool validUtf8(std::string_view text);
// Every byte that is not part of valid UTF-8 written as \xNN: what a broken file held reaches a
// log, the console or the page readable and never as raw bytes.
std::string escapeInvalidUtf8(std::string_view text);

}  // namespace tessaro
