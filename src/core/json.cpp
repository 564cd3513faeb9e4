/*
 * Writes JSON values as text, parses text into values and reads single values with type checks,
 * wording failures in German. Parsing turns the library's exceptions into errors: the byte count
 * in the exception yields line and column, and keywords in its message select the wording. The
 * scalar readers check the type before they assign, so a failed read leaves the target as it was,
 * and they word mismatches through jsonTypeError.
 */
#include "core/json.hpp"

#include <algorithm>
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
  // Invalid UTF-8 in a text is written as the replacement character; the default handler would
  // throw instead.
  return escapeMarkup(value.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

std::string jsonCompact(const Json& value) {
  return escapeMarkup(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

// Where the parser stopped, as a reader counts: lines from 1, characters (not bytes) from 1.
// `read` is how many bytes it had taken, the offending one included.
std::string placeOf(std::string_view text, std::size_t read) {
  // Turns the count into the index of the offending byte: for "[x" the parser has read 2, so index
  // 1 and column 2. At the end of input the count can exceed the size, hence the cap.
  const std::size_t at = std::min(read == 0 ? 0 : read - 1, text.size());
  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  int column = 1;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "ä" advances
  // the column by one.
  for (std::size_t i = lineStart; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  return format("Zeile %d, Spalte %d", line, column);
}

// The parser's finding in words; its own text names the case in English.
std::string_view whatWentWrong(std::string_view text, std::size_t read, std::string_view parserText) {
  // Must come first, since blank text would otherwise be reported as an unexpected end.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "kein JSON, die Datei ist leer";
  if (read > text.size() || parserText.find("end of input") != std::string_view::npos) return "unerwartetes Ende";
  if (parserText.find("UTF-8") != std::string_view::npos) return "kein gültiges UTF-8";
  if (parserText.find("control character") != std::string_view::npos) return "Steuerzeichen in einem Text";
  if (parserText.find("surrogate") != std::string_view::npos || parserText.find("\\u") != std::string_view::npos)
    return "ungültige \\u-Folge";
  return "unerwartetes Zeichen";
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return fail(errorf("%s: %s", placeOf(text, e.byte), whatWentWrong(text, e.byte, e.what())));
  } catch (const nlohmann::json::out_of_range&) {
    // Parsing throws this for a number beyond the range of double, such as 1e999.
    return fail(Error("eine Zahl ist zu groß"));
  } catch (const Json::exception&) {
    return fail(Error("kein lesbares JSON"));
  }
}

namespace {

std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "Text";
    case Json::value_t::array: return "Liste";
    case Json::value_t::object: return "Objekt";
    // Null, booleans and numbers appear as their own value, so a message can end in "gefunden
    // 3.5".
    default: return v.dump();
  }
}

template <typename Int>
Status readInteger(const Json& value, std::string_view where, Int& out) {
  if (value.is_null()) return {};
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // int64 maximum would turn negative in get<std::int64_t>(). A number outside Int's range, such
  // as 3000000000 for a 32-bit int, falls through to the type error, as do fractions.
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
  // Integers count as numbers too, so 3 reads as 3.0.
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
  // Null can pass because find() on it returns end(), so jsonField then treats every key as
  // absent.
  if (value.is_null() || value.is_object()) return {};
  return fail(jsonTypeError(where, "Objekt", value));
}

}  // namespace tessaro
