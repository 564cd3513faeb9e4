#pragma once
// Keyed log lines ("m_fassung|Fassung %s"): the console and the log get the German text,
// the browser gets the key and each argument formatted by itself, so that it can show the
// sentence in its own language. An argument that is a keyed text itself (an error, a phrase,
// a list holding them) also goes as that keyed value, so every level is translated.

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
struct KeyedText {
  std::string key;  // empty without key
  std::string text;
};
KeyedText SplitKey(std::string_view format);

struct LogLine {
  std::string Key;                // empty for a line without key
  std::vector<std::string> Args;  // each argument formatted with its own verb
  std::string Text;               // the whole German sentence
  // Beside Args, where any argument holds a keyed text: per argument that value as a line of
  // its own (Key set), a list of such values (List, its items in Parts), or nothing keyed
  // (neither; Text is then the argument's text). Empty when no argument holds a keyed text.
  std::vector<LogLine> Parts;
  bool List = false;

  bool operator==(const LogLine&) const = default;

  // The JSON object ("key", "args" and "parts" left out when empty); the plain Text if that
  // fails. In "parts" a keyed value is an object like this one, a list an array of its items
  // (texts or objects), and an argument with nothing keyed null.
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
