#pragma once
// The console of a windowed program: attached when the user gave options, and a message box
// for what must be seen even without one.

#include <string_view>

#include "platform/platform.hpp"

namespace tessaro::console {

inline constexpr unsigned iconInformation = 64;
inline constexpr unsigned iconError = 16;

// Attaches the parent process's console, else makes a new one, and points standard input,
// output and error at it; a stream that already goes to a file or a pipe is kept. A process
// that has a console already (the console twin, or a second call) keeps it as it is.
void Attach(platform::Desktop& desktop = platform::system());

// The text (UTF-8) to the stream when that is a console window, as UTF-16 so that every
// character arrives whatever the console's code page; false, with nothing written, when the
// stream is a file or a pipe (it takes the UTF-8 bytes) or the text is not valid UTF-8.
bool Write(platform::Stream stream, std::string_view text, platform::Desktop& desktop = platform::system());

// A message box with the information icon; returns when the user closes it. Nothing is shown
// when a text is not valid UTF-8.
void Hinweis(std::string_view titel, std::string_view text, platform::Desktop& desktop = platform::system());
// The same with the error icon, for what stops the program.
void Fehler(std::string_view titel, std::string_view text, platform::Desktop& desktop = platform::system());

}  // namespace tessaro::console
