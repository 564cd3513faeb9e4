/*
 * Writes JSON values as text and reads text back into values, with failures given as keyed German
 * messages. parseJson settles the encoding first, hands the bytes to the nlohmann parser and turns
 * its exceptions into an Error, which parseFailure builds from the byte position and the parser's
 * own English wording. The jsonRead overloads then take single values out of the parsed tree: each
 * checks the type before it assigns, so on failure the caller's variable keeps its old value. Type
 * errors are worded in one place, jsonTypeError.
 */
#include "core/json.hpp"

#include <algorithm>
#include <limits>

#include "core/format.hpp"
#include "core/utf16.hpp"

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

namespace {

// A place as a reader counts: lines from 1, characters (not bytes) from 1; `at` is the byte offset.
Phrase placeAt(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  int column = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "ä" takes two bytes
  // but moves the column by one.
  for (std::size_t i = lineStart; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  return phrase("m_core_json_stelle|Zeile %d, Spalte %d", line, column);
}

// The parser's finding in words; its own text names the case in English.
Phrase whatWentWrong(std::string_view text, std::size_t at, std::string_view parserText) {
  // The order of the cases matters: a blank document also ends unexpectedly, so it is sorted out
  // before the end-of-input case.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return phrase("m_core_json_datei_leer|kein JSON, die Datei ist leer");
  // Every other character of UTF-16 without a byte-order mark is a zero byte (the parser takes it for the end).
  if (at < text.size() && text[at] == '\0')
    return phrase("m_core_json_nullbyte|Nullbyte – die Datei ist wohl UTF-16; als UTF-8 speichern");
  // From here on the parser's message helps to pick the case, so the searches depend on the
  // wording of nlohmann/json. A wording that matches none of them falls through to the general
  // text at the end.
  if (at >= text.size() || parserText.find("end of input") != std::string_view::npos)
    return phrase("m_core_json_unerwartetes_ende|unerwartetes Ende");
  if (parserText.find("UTF-8") != std::string_view::npos) return phrase("m_core_json_kein_utf8|kein gültiges UTF-8");
  if (parserText.find("control character") != std::string_view::npos)
    return phrase("m_core_json_steuerzeichen|Steuerzeichen in einem Text");
  if (parserText.find("surrogate") != std::string_view::npos || parserText.find("\\u") != std::string_view::npos)
    return phrase("m_core_json_u_folge_ungueltig|ungültige \\u-Folge");
  return phrase("m_core_json_unerwartetes_zeichen|unerwartetes Zeichen");
}

// `read` is how many bytes the parser had taken, the offending one included. A comment or a
// comma before a closing bracket stops it right at that token, so looking there is enough: a
// comma found back over blanks is a token of its own, since a text would have ended in a quote.
Error parseFailure(std::string_view text, std::size_t read, std::string_view parserText) {
  // Turns the count into the zero-based offset of the offending byte. For "{x}" the parser has
  // taken 2 bytes, so at is 1 and placeAt says column 2. A count of 0 stays 0, as subtracting
  // would wrap around.
  const std::size_t at = read == 0 ? 0 : read - 1;
  if (at + 1 < text.size() && text[at] == '/' && (text[at + 1] == '/' || text[at + 1] == '*')) {
    // Finds the start of the line holding the slash. Only when nothing but blanks stands before it
    // may the advice be to delete the whole line; after "1, // x" that would lose the value.
    const std::size_t newline = text.rfind('\n', at);
    const std::size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    const bool aloneOnLine =
        text.substr(lineStart, at - lineStart).find_first_not_of(" \t\r") == std::string_view::npos;
    const Phrase advice =
        text[at + 1] == '*' ? phrase("m_core_json_blockkommentar_loeschen|den Kommentar von /* bis */ löschen")
        : aloneOnLine       ? phrase("m_core_json_kommentarzeile_loeschen|die Zeile mit // löschen")
                            : phrase("m_core_json_kommentar_ab_loeschen|den Kommentar ab // löschen");
    return errorf("m_core_json_kommentar|%s: Kommentare sind in JSON nicht erlaubt – %s", placeAt(text, at), advice);
  }
  // The test for at > 0 also keeps the at - 1 below from wrapping around.
  if (at > 0 && at < text.size() && (text[at] == '}' || text[at] == ']')) {
    // The message points at the comma, not at the bracket where the parser stopped: in "[1, ]" the
    // bracket is at offset 4, the comma at 2, so column 3 is named.
    const std::size_t before = text.find_last_not_of(" \t\r\n", at - 1);
    if (before != std::string_view::npos && text[before] == ',')
      return errorf("m_core_json_komma_vor_klammer|%s: Komma vor der schliessenden Klammer – das letzte Komma weglassen",
                    placeAt(text, before));
  }
  return errorf("m_core_json_fehler_an_stelle|%s: %s", placeAt(text, at), whatWentWrong(text, at, parserText));
}

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// Notepad's "Unicode" is UTF-16 with a byte-order mark (FF FE little-endian, FE FF big-endian).
bool markedUtf16(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Relies on markedUtf16 having held: it reads the first byte unchecked and drops two. The result
// is UTF-8 without the mark.
Result<std::string> fromUtf16(std::string_view bytes) {
  const bool little = bytes[0] == '\xFF';
  bytes.remove_prefix(2);
  // The division drops an odd last byte, so the loop stays inside the input; the size check
  // further down reports it.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The bytes 41 00 in little-endian and 00 41 in big-endian order both give 0x0041, "A".
    units[i] = static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b);
  }
  const std::size_t valid = validUtf16Length(units);
  std::string text = utf8FromUtf16(std::u16string_view(units).substr(0, valid));
  // The error is placed at the end of the text converted so far, so the reader is led to where the
  // valid part stops.
  if (valid < units.size() || bytes.size() % 2 != 0)
    return fail(errorf("m_core_json_kein_utf16|%s: kein gültiges UTF-16 – die Datei als UTF-8 speichern",
                       placeAt(text, text.size())));
  return text;
}

}  // namespace

Result<Json> parseJson(std::string_view text, std::vector<Phrase>* notes) {
  // Lives as long as the function, because text becomes a view into it and is still needed for the
  // parse and for placing an error.
  std::string converted;
  if (markedUtf16(text)) {
    converted = TRY(fromUtf16(text));
    text = converted;
    if (notes)
      notes->push_back(
          phrase("m_core_json_utf16_umgewandelt|als UTF-16 gespeichert und umgewandelt gelesen – besser als UTF-8 speichern"));
  } else if (text.starts_with(utf8Mark)) {
    // The same shortened view goes to the parser and to parseFailure, so byte counts agree and
    // column 1 is the first character after the mark.
    text.remove_prefix(utf8Mark.size());
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return fail(parseFailure(text, e.byte, e.what()));
  } catch (const nlohmann::json::out_of_range&) {
    // The parser throws this for a number beyond the range of double, such as 1e999. The handler
    // for the common base class Json::exception has to stay last, or it would catch these cases
    // first.
    return fail(errorf("m_core_json_zahl_zu_gross|eine Zahl ist zu groß"));
  } catch (const Json::exception&) {
    return fail(errorf("m_core_json_nicht_lesbar|kein lesbares JSON"));
  }
}

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, counted up to limit + 1.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  // Each insert or delete changes the length by one, so the difference in length is the least
  // number of edits and the table can be spared.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // d[i][j] is the number of edits from the first i bytes of a to the first j of b. Bytes are
      // counted, not characters: "u" to "ü" costs 2.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two swapped neighbours count as one edit: "ab" to "ba" gives 1, where replacing both would
      // give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return std::min(d[a.size()][b.size()], limit + 1);
}

// A key fit to stand unquoted in a line: printable, no blank.
bool plainKey(std::string_view key) {
  // The cast keeps UTF-8 bytes above 0x7F from comparing as negative and being refused where char
  // is signed.
  return !key.empty() && std::none_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\x7F';
  });
}

}  // namespace

Phrase jsonUnknownKey(std::string_view where, std::string_view key, const std::vector<std::string>& known) {
  const std::string prefix = where.empty() ? "" : std::string(where) + ".";
  // Two letters off in a short key would make any key look meant.
  const std::size_t limit = std::min<std::size_t>(2, std::max<std::size_t>(1, key.size() / 3));
  const std::string lower = lowerAscii(key);
  const std::string* nearest = nullptr;
  // Starting one above the limit lets in only candidates within it, and the strict comparison
  // keeps the first of equally near ones. "volum" has 5 bytes, so the limit is 1 and "volume" at
  // distance 1 is proposed.
  std::size_t best = limit + 1;
  // The length bound keeps the distance table small; longer or unprintable keys go straight to the
  // quoted note.
  if (plainKey(key) && key.size() <= 64) {
    for (const std::string& candidate : known) {
      const std::size_t d = editDistance(lower, lowerAscii(candidate), limit);
      if (d < best) best = d, nearest = &candidate;
    }
  }
  if (nearest != nullptr)
    return phrase("m_core_json_schluessel_gemeint|unbekannter Schlüssel %s%s – gemeint ist wohl %s%s?", prefix, key,
                  prefix, *nearest);
  return phrase("m_core_json_schluessel_unbeachtet|unbekannter Schlüssel %q wird nicht beachtet",
                prefix + std::string(key));
}

std::vector<std::string> jsonKeys(const Json& object) {
  std::vector<std::string> keys;
  // Without this check an array would yield its indices as keys.
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

namespace {

// The names of what a reader expects or finds, each with its key. A name missing here (a
// caller's own) is said as it is.
constexpr std::pair<std::string_view, std::string_view> typeNames[] = {
    {"Text", "m_core_json_typ_text|Text"},
    {"Liste", "m_core_json_typ_liste|Liste"},
    {"Objekt", "m_core_json_typ_objekt|Objekt"},
    {"JSON-Objekt", "m_core_json_typ_json_objekt|JSON-Objekt"},
    {"Zahl", "m_core_json_typ_zahl|Zahl"},
    {"ganze Zahl", "m_core_json_typ_ganze_zahl|ganze Zahl"},
    {"true oder false", "m_core_json_typ_wahrheitswert|true oder false"},
    {"Liste von vier ganzen Zahlen", "m_core_json_typ_vier_zahlen|Liste von vier ganzen Zahlen"},
    {"Liste von true/false", "m_core_json_typ_liste_wahrheitswerte|Liste von true/false"},
};

// The word goes into the outer message as a Phrase of its own, so it keeps its key there.
Arg typeWord(std::string_view name) {
  for (const auto& [german, keyed] : typeNames)
    if (german == name) return phrase(keyed);
  return name;
}

// Texts, lists and objects are named by kind, as their content could be long; numbers, true, false
// and null are shown as they stand.
Arg kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return typeWord("Text");
    case Json::value_t::array: return typeWord("Liste");
    case Json::value_t::object: return typeWord("Objekt");
    default: return v.dump();
  }
}

template <typename Int>
Status readInteger(const Json& value, std::string_view where, Int& out) {
  if (value.is_null()) return {};
  // Has to come before is_number_integer, which is also true for unsigned values: one above the
  // int64 range would be misread there. Too large a number, such as 3000000000 for an int, drops
  // to the type error, and so does 3.0, which is stored as floating point.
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
  if (where.empty())
    return errorf("m_core_json_typ_falsch|%s erwartet, gefunden %s", typeWord(expected), kindOf(value));
  return errorf("m_core_json_typ_falsch_an|%s: %s erwartet, gefunden %s", where, typeWord(expected), kindOf(value));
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
  // Whole numbers pass as well, so 3 is read as 3.0.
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
  // Null may pass because find on a null value returns end, so a following jsonField leaves its
  // target as it was.
  if (value.is_null() || value.is_object()) return {};
  return fail(jsonTypeError(where, "Objekt", value));
}

}  // namespace tessaro
