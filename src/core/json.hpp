#pragma once
// JSON in the program's written form: keys in the order they were set, two blanks of
// indent, every list element on its own line, <, > and & escaped as \u003c \u003e \u0026.
// Readers accept null and [] alike for lists and ignore unknown keys.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace tessaro {

using Json = nlohmann::ordered_json;

// The indented text with a final line break.
std::string jsonText(const Json& value);
// The compact one-line text (no line break), with the same escapes.
std::string jsonCompact(const Json& value);

// Parses a whole document; an error says where in German ("Zeile 1, Spalte 2: unerwartetes Zeichen"),
// and for the slips of hand-edited files (a comma before the closing bracket, a comment) what to
// change. A UTF-8 byte-order mark is skipped; a file saved as UTF-16 with its byte-order mark is
// read converted, and `notes`, when given, gets a line saying so.
Result<Json> parseJson(std::string_view text, std::vector<Phrase>* notes = nullptr);

// The note on a key a reader does not know: the nearest of the known keys when one is close (a
// slip of one or two letters, or another case), else that the key is not heeded. `where` names
// the object the key stands in ("sounds"), empty for the document itself.
Phrase jsonUnknownKey(std::string_view where, std::string_view key, const std::vector<std::string>& known);
// The keys of an object in their order: the known keys of a record are those it writes.
std::vector<std::string> jsonKeys(const Json& object);

// A list as written: null when empty (a list never filled), else its elements.
template <typename T>
Json jsonList(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Typed reading. A value of the wrong type gives "<where>: <what> erwartet, gefunden <kind>";
// null leaves a scalar as it was and empties a list or map, as the familiar readers do.
Error jsonTypeError(std::string_view where, std::string_view expected, const Json& value);
Status jsonRead(const Json& value, std::string_view where, int& out);
Status jsonRead(const Json& value, std::string_view where, std::int64_t& out);
Status jsonRead(const Json& value, std::string_view where, bool& out);
Status jsonRead(const Json& value, std::string_view where, double& out);
Status jsonRead(const Json& value, std::string_view where, std::string& out);
// The document must be an object (or null, which reads as an empty one).
Status jsonObject(const Json& value, std::string_view where);

template <typename T>
Status jsonRead(const Json& value, std::string_view where, std::vector<T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return fail(jsonTypeError(where, "Liste", value));
  std::vector<T> items(value.size());
  for (size_t i = 0; i < value.size(); i++) {
    TRY(jsonRead(value[i], std::string(where) + "[" + std::to_string(i) + "]", items[i]));
  }
  out = std::move(items);
  return {};
}

// A list read into a fixed-size array: missing elements become T{}, surplus ones are ignored,
// as in the familiar JSON readers. `expected` names the list in a type error.
template <typename T, std::size_t N>
Status jsonReadArray(const Json& value, std::string_view where, std::array<T, N>& out, std::string_view expected) {
  if (!value.is_array()) return fail(jsonTypeError(where, expected, value));
  std::array<T, N> items{};
  for (size_t i = 0; i < N && i < value.size(); i++) {
    TRY(jsonRead(value[i], std::string(where) + "[" + std::to_string(i) + "]", items[i]));
  }
  out = items;
  return {};
}

template <typename T>
Status jsonRead(const Json& value, std::string_view where, std::map<std::string, T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return fail(jsonTypeError(where, "Objekt", value));
  std::map<std::string, T> items;
  for (const auto& [key, item] : value.items()) {
    TRY(jsonRead(item, std::string(where) + "." + key, items[key]));
  }
  out = std::move(items);
  return {};
}

// Reads object[key] into out when the key is present; an absent key keeps out. `where`
// names the object itself in messages ("blocked[0]" gives "blocked[0].state").
template <typename T>
Status jsonField(const Json& object, std::string_view key, T& out, std::string_view where = {}) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  return jsonRead(*it, where.empty() ? std::string(key) : std::string(where) + "." + std::string(key), out);
}

}  // namespace tessaro
