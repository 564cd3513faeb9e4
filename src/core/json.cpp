#include "core/json.hpp"

#include "core/format.hpp"

namespace tessaro {
namespace {

// JSON syntax never uses <, > or &, so every one in the output stands inside a text.
std::string escapeMarkup(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string jsonText(const Json& value) {
  return escapeMarkup(value.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

std::string jsonCompact(const Json& value) {
  return escapeMarkup(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(Error(e.what()));
  }
}

}  // namespace tessaro
