#pragma once
// The console of a windowed program: attached when the user gave options, and a message box
// for what must be seen even without one.

#include <string_view>

#include "platform/platform.hpp"

namespace tessaro::console {

inline constexpr unsigned iconInformation = 64;

// Attaches the parent process's console, else makes a new one, and points standard input,
// output and error at it; a stream that already goes to a file or a pipe is kept.
void Attach(platform::Desktop& desktop = platform::system());

// A message box with the information icon; returns when the user closes it. Nothing is shown
// when a text is not valid UTF-8.
void Hinweis(std::string_view titel, std::string_view text, platform::Desktop& desktop = platform::system());

}  // namespace tessaro::console
