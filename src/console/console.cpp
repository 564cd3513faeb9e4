#include "console/console.hpp"

#include "core/utf16.hpp"

namespace tessaro::console {

void Attach(platform::Desktop& desktop) {
  using platform::Stream;
  // Asked before anything else: a console made here takes over the standard handles.
  const bool output = desktop.streamRedirected(Stream::Output);
  const bool error = desktop.streamRedirected(Stream::Error);
  const bool input = desktop.streamRedirected(Stream::Input);
  // Both calls fail in a process that already has a console: then nothing is bound again.
  if (!desktop.attachConsole()) {
    // Everything shown already reaches a file or a pipe: a console window of its own would
    // only take the keyboard focus from the game.
    if (output && error) return;
    if (!desktop.allocConsole()) return;
  }
  if (!output) desktop.bindToConsole(Stream::Output);
  if (!error) desktop.bindToConsole(Stream::Error);
  if (!input) desktop.bindToConsole(Stream::Input);
}

bool Write(platform::Stream stream, std::string_view text, platform::Desktop& desktop) {
  const auto wide = utf16FromUtf8(text);
  return wide && desktop.writeConsole(stream, *wide);
}

namespace {

void box(std::string_view titel, std::string_view text, unsigned icon, platform::Desktop& desktop) {
  const auto title = utf16FromUtf8(titel);
  const auto body = utf16FromUtf8(text);
  if (!title || !body) return;
  desktop.messageBox(*title, *body, icon);
}

}  // namespace

void Hinweis(std::string_view titel, std::string_view text, platform::Desktop& desktop) {
  box(titel, text, iconInformation, desktop);
}

void Fehler(std::string_view titel, std::string_view text, platform::Desktop& desktop) {
  box(titel, text, iconError, desktop);
}

}  // namespace tessaro::console
