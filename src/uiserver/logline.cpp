#include "uiserver/logline.hpp"

#include <optional>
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

KeyedText SplitKey(std::string_view format) {
  const auto [key, text] = splitKey(format);
  return {std::string(key), std::string(text)};
}

namespace {

LogLine keyedLine(const std::string& key, std::string_view text, std::span<const Arg> args);

// The keyed value an argument holds, if any: a keyed error or phrase, or a list with one among its items.
std::optional<LogLine> keyedIn(const Arg& a, std::string_view verb) {
  const Phrase* p = std::get_if<Phrase>(&a.value());
  if (const Error* e = std::get_if<Error>(&a.value())) p = &e->phrase();
  if (p) {
    if (p->key().empty()) return std::nullopt;
    return keyedLine(p->key(), p->format(), p->args());
  }
  const Arg::List* items = std::get_if<Arg::List>(&a.value());
  if (!items) return std::nullopt;
  LogLine list;
  list.List = true;
  bool any = false;
  for (const Arg& item : *items) {
    std::optional<LogLine> inner = keyedIn(item, verb);
    any = any || inner;
    if (!inner) {
      inner.emplace();
      inner->Text = escapeInvalidUtf8(formatArgs(verb, std::span<const Arg>(&item, 1)));
    }
    list.Parts.push_back(std::move(*inner));
  }
  if (!any) return std::nullopt;
  return list;
}

LogLine keyedLine(const std::string& key, std::string_view text, std::span<const Arg> args) {
  LogLine line;
  line.Text = escapeInvalidUtf8(formatArgs(text, args));
  line.Key = key;
  const std::string format(text);
  std::vector<std::string> verbs;
  for (auto it = std::sregex_iterator(format.begin(), format.end(), verbMuster()); it != std::sregex_iterator(); ++it) {
    verbs.push_back(it->str());
  }
  line.Args.reserve(args.size());
  bool anyKeyed = false;
  std::vector<LogLine> parts;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string_view verb = i < verbs.size() ? std::string_view(verbs[i]) : std::string_view("%v");
    line.Args.push_back(escapeInvalidUtf8(formatArgs(verb, args.subspan(i, 1))));
    std::optional<LogLine> inner = keyedIn(args[i], verb);
    anyKeyed = anyKeyed || inner;
    parts.push_back(inner ? std::move(*inner) : LogLine{});
  }
  if (anyKeyed) line.Parts = std::move(parts);
  return line;
}

Json encodePart(const LogLine& part, bool inList);

Json encodeLine(const LogLine& line) {
  Json obj = Json::object();
  if (!line.Key.empty()) obj["key"] = line.Key;
  if (!line.Args.empty()) obj["args"] = line.Args;
  if (!line.Parts.empty()) {
    Json parts = Json::array();
    for (const LogLine& p : line.Parts) parts.push_back(encodePart(p, false));
    obj["parts"] = std::move(parts);
  }
  obj["text"] = line.Text;
  return obj;
}

Json encodePart(const LogLine& part, bool inList) {
  if (!part.Key.empty()) return encodeLine(part);
  if (part.List) {
    Json items = Json::array();
    for (const LogLine& item : part.Parts) items.push_back(encodePart(item, true));
    return items;
  }
  return inList ? Json(part.Text) : Json(nullptr);
}

}  // namespace

LogLine BuildLogLine(std::string_view format, std::span<const Arg> args) {
  const auto [key, text] = splitKey(format);
  if (!key.empty()) return keyedLine(std::string(key), text, args);
  LogLine line;
  line.Text = escapeInvalidUtf8(formatArgs(text, args));
  return line;
}

std::string LogLine::Encode() const {
  try {
    return jsonCompact(encodeLine(*this));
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
