#include "console/console.hpp"

#include "core/utf16.hpp"

namespace tessaro::console {

void Attach(platform::Desktop& desktop) {
  if (!desktop.attachConsole() && !desktop.allocConsole()) return;
  for (const platform::Stream s : {platform::Stream::Output, platform::Stream::Error, platform::Stream::Input})
    if (!desktop.streamRedirected(s)) desktop.bindToConsole(s);
}

void Hinweis(std::string_view titel, std::string_view text, platform::Desktop& desktop) {
  const auto title = utf16FromUtf8(titel);
  const auto body = utf16FromUtf8(text);
  if (!title || !body) return;
  desktop.messageBox(*title, *body, iconInformation);
}

}  // namespace tessaro::console
