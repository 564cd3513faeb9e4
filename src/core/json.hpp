#pragma once
// JSON in the program's written form: keys in the order they were set, two blanks of
// indent, every list element on its own line, <, > and & escaped as \u003c \u003e \u0026.
// Readers accept null and [] alike for lists and ignore unknown keys.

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

// Parses a whole document; the error text is the parser's.
Result<Json> parseJson(std::string_view text);

// A list as written: null when empty (a list never filled), else its elements.
template <typename T>
Json jsonList(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace tessaro
