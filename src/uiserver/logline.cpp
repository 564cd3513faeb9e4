/*
 * Splits a log format into key and text, formats it, and writes log lines and events as compact
 * JSON. BuildLogLine formats the whole sentence first and, when SplitKey found a key, formats the
 * arguments a second time one by one. Both Encode methods catch exceptions and fall back, to the
 * plain text or to nothing.
 */
#include "uiserver/logline.hpp"

#include <regex>

#include "core/json.hpp"
#include "core/utf16.hpp"

namespace tessaro::uiserver {
namespace {

// A percent sign, flags, width, precision or an argument index, then the verb letter.
const std::regex& verbMuster() {
  static const std::regex pattern("%[-+#0-9.\\[\\]]*[a-zA-Z]");
  return pattern;
}

}  // namespace

std::pair<std::string, std::string> SplitKey(std::string_view format) {
  const size_t bar = format.find('|');
  if (bar == std::string_view::npos || bar == 0) return {"", std::string(format)};
  const std::string_view key = format.substr(0, bar);
  if (key.find_first_of(" %") != std::string_view::npos) return {"", std::string(format)};
  return {std::string(key), std::string(format.substr(bar + 1))};
}

LogLine BuildLogLine(std::string_view format, std::span<const Arg> args) {
  auto [key, text] = SplitKey(format);
  LogLine line;
  line.Text = escapeInvalidUtf8(formatArgs(text, args));
  if (key.empty()) return line;
  line.Key = std::move(key);

  // The verb at position i belongs to argument i: "k|%s: %d" with "a" and 5 gives the Args "a" and
  // "5" beside the Text "a: 5".
  std::vector<std::string> verbs;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), verbMuster()); it != std::sregex_iterator(); ++it) {
    verbs.push_back(it->str());
  }
  line.Args.reserve(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    // An argument beyond the last verb is still passed on, formatted with %v.
    const std::string_view verb = i < verbs.size() ? std::string_view(verbs[i]) : std::string_view("%v");
    line.Args.push_back(escapeInvalidUtf8(formatArgs(verb, args.subspan(i, 1))));
  }
  return line;
}

std::string LogLine::Encode() const {
  try {
    Json obj = Json::object();
    if (!Key.empty()) obj["key"] = Key;
    if (!Args.empty()) obj["args"] = Args;
    obj["text"] = Text;
    return jsonCompact(obj);
  } catch (const std::exception&) {
    return Text;
  }
}

std::optional<std::string> Event::Encode() const {
  try {
    Json obj = Json::object();
    obj["time"] = Time;
    obj["kind"] = Kind;
    obj["text"] = Text;
    obj["running"] = Running;
    return jsonCompact(obj);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tessaro::uiserver
