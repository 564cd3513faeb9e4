#include "core/json.hpp"

#include <limits>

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

namespace {

std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "Text";
    case Json::value_t::array: return "Liste";
    case Json::value_t::object: return "Objekt";
    default: return v.dump();
  }
}

template <typename Int>
Status readInteger(const Json& value, std::string_view where, Int& out) {
  if (value.is_null()) return {};
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(u);
      return {};
    }
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(v);
      return {};
    }
  }
  return fail(jsonTypeError(where, "ganze Zahl", value));
}

}  // namespace

Error jsonTypeError(std::string_view where, std::string_view expected, const Json& value) {
  if (where.empty()) return errorf("%s erwartet, gefunden %s", expected, kindOf(value));
  return errorf("%s: %s erwartet, gefunden %s", where, expected, kindOf(value));
}

Status jsonRead(const Json& value, std::string_view where, int& out) { return readInteger(value, where, out); }

Status jsonRead(const Json& value, std::string_view where, std::int64_t& out) {
  return readInteger(value, where, out);
}

Status jsonRead(const Json& value, std::string_view where, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return fail(jsonTypeError(where, "true oder false", value));
  out = value.get<bool>();
  return {};
}

Status jsonRead(const Json& value, std::string_view where, double& out) {
  if (value.is_null()) return {};
  if (!value.is_number()) return fail(jsonTypeError(where, "Zahl", value));
  out = value.get<double>();
  return {};
}

Status jsonRead(const Json& value, std::string_view where, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(jsonTypeError(where, "Text", value));
  out = value.get<std::string>();
  return {};
}

Status jsonObject(const Json& value, std::string_view where) {
  if (value.is_null() || value.is_object()) return {};
  return fail(jsonTypeError(where, "Objekt", value));
}

}  // namespace tessaro
