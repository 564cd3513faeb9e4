#pragma once
// Keyed log lines ("m_fassung|Fassung %s"): the console and the log get the German text,
// the browser gets the key and each argument formatted by itself, so that it can show the
// sentence in its own language.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/format.hpp"

namespace tessaro::uiserver {

// The key is the part before the first "|" unless that bar comes first or the part before
// it holds a blank or "%"; without key the whole format is text.
std::pair<std::string, std::string> SplitKey(std::string_view format);

struct LogLine {
  std::string Key;                // empty for a line without key
  std::vector<std::string> Args;  // each argument formatted with its own verb
  std::string Text;               // the whole German sentence

  bool operator==(const LogLine&) const = default;

  // The JSON object ("key" and "args" left out when empty); the plain Text if that fails.
  std::string Encode() const;
};

LogLine BuildLogLine(std::string_view format, std::span<const Arg> args);

template <typename... A>
LogLine BuildLogLine(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return BuildLogLine(format, std::span<const Arg>(list, sizeof...(A)));
}

// Where the server's own lines for the program's log file go (start-up points it there).
using LogSink = std::function<void(const std::string& line)>;

// One entry of the event log.
struct Event {
  std::string Time;  // local time of day, hh:mm:ss
  std::string Kind;  // "log", "state", "quit" or "ping"
  std::string Text;
  bool Running = false;

  bool operator==(const Event&) const = default;

  // The JSON object with the keys time, kind, text, running; nothing when it cannot be encoded.
  std::optional<std::string> Encode() const;
};

}  // namespace tessaro::uiserver
