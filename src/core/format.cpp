#include "core/format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf16.hpp"

namespace tessaro {
namespace {

// One parsed directive. A width or prec of -1 means it was not given, which differs from 0: "%.0f"
// asks for no decimals, "%f" for six. The defaults amount to a plain %v, the form used inside
// error markers.
struct Spec {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Counts code points, so that padding treats "ü" as one character.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so "ü" (C3 BC) adds 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Fills body up to the width and never shortens it. Blanks go in front, or behind with the minus
// flag. With the zero flag, "%06d" of -42 gives "-00042"; numeric says that a leading sign may be
// split off, which must not happen to text such as "-x".
void pad(std::string& out, std::string_view body, const Spec& s, bool numeric) {
  const size_t len = runeCount(body);
  if (s.width < 0 || len >= static_cast<size_t>(s.width)) {
    out += body;
    return;
  }
  const size_t fill = static_cast<size_t>(s.width) - len;
  if (s.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (s.zero) {
    // Zeros go between the sign and the digits.
    size_t signLen = numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
    out += body.substr(0, signLen);
    out.append(fill, '0');
    out += body.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Decodes one code point; an invalid byte gives -1 and a length of 1.
char32_t decodeUtf8(std::string_view s, size_t i, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return static_cast<char32_t>(-1);
  // The mask keeps the lead byte's value bits: 5, 4 or 3 of them for a length of 2, 3 or 4. "ü" is
  // C3 BC, so 3 is shifted by six bits and joined with 3C to give FC.
  char32_t r = c & (0x3F >> (n - 1));
  for (int k = 1; k < n; k++) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return static_cast<char32_t>(-1);
    r = (r << 6) | (cc & 0x3F);
  }
  const char32_t minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  // Overlong forms, surrogates and values past the Unicode range are refused. len is still 1 here,
  // so a caller steps over one byte and tries again at the next.
  if (r < minimum || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return static_cast<char32_t>(-1);
  len = static_cast<size_t>(n);
  return r;
}

// Decides what quoted text shows as it is. Besides control characters it holds back some that are
// invisible or break lines: soft hyphen, line and paragraph separator, byte order mark.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  return r != 0xAD && r != 0x2028 && r != 0x2029 && r != 0xFEFF;
}

const char hexLower[] = "0123456789abcdef";

void appendEscaped(std::string& out, char32_t r, char quote) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (r == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (printable(r)) {
    appendUtf8(out, r);
  } else if (r < 0x80) {
    out += "\\x";
    out += hexLower[r >> 4];
    out += hexLower[r & 0xF];
  } else {
    const int digits = r < 0x10000 ? 4 : 8;
    out += digits == 4 ? "\\u" : "\\U";
    for (int k = digits - 1; k >= 0; k--) out += hexLower[(r >> (4 * k)) & 0xF];
  }
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t r = decodeUtf8(s, i, len);
    if (r == static_cast<char32_t>(-1)) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hexLower[b >> 4];
      out += hexLower[b & 0xF];
    } else {
      appendEscaped(out, r, '"');
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string quoteRune(std::int64_t v) {
  // Values that are no code point, surrogates included, show as the replacement character U+FFFD.
  char32_t r = v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(v);
  std::string out = "'";
  appendEscaped(out, r, '\'');
  out += '\'';
  return out;
}

std::string unsignedDigits(std::uint64_t u, int base, bool upper) {
  if (u == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  while (u > 0) {
    s.insert(s.begin(), digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  }
  return s;
}

// Takes the sign apart from the magnitude, so that the lowest signed and the highest unsigned
// 64-bit value share one path. Precision is a minimum digit count: "%+.3d" of 7 gives "+007".
void formatInteger(std::string& out, bool negative, std::uint64_t magnitude, const Spec& s) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (s.verb) {
    case 'x': base = 16; if (s.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (s.sharp) prefix = "0X"; break;
    case 'o': base = 8; if (s.sharp) prefix = "0"; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = unsignedDigits(magnitude, base, upper);
  Spec spec = s;
  if (s.prec >= 0) {
    spec.zero = false;  // a precision sets the digit count; width then pads with blanks
    if (s.prec == 0 && magnitude == 0) digits.clear();
    while (digits.size() < static_cast<size_t>(s.prec)) digits.insert(digits.begin(), '0');
  }
  std::string body = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
  body += prefix + digits;
  pad(out, body, spec, true);
}

// Digits and decimal exponent of v rounded to `significant` digits (0: shortest exact).
struct Decimal {
  std::string digits;  // no trailing zeros, "0" for zero
  int exp = 0;         // the power of ten of the first digit
};

Decimal decimalOf(double v, int significant) {
  // Room for every digit asked for, the point and the exponent: a precision beyond a double's
  // digits asks for its exact decimal expansion.
  std::string buf(static_cast<size_t>(std::max(significant, 0)) + 32, '\0');
  char* const begin = buf.data();
  char* const end = begin + buf.size();
  // Scientific form puts one digit before the point, so the precision is one less than the
  // significant digits. 1234.5 comes out as 1.2345e+03 and ends up as digits "12345" with exp 3.
  // The sign is dropped and left to formatFloat.
  std::to_chars_result r =
      significant > 0 ? std::to_chars(begin, end, std::fabs(v), std::chars_format::scientific, significant - 1)
                      : std::to_chars(begin, end, std::fabs(v), std::chars_format::scientific);
  std::string_view text(begin, static_cast<size_t>(r.ptr - begin));
  const size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), d.exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string exponentText(char e, int exp) {
  std::string out(1, e);
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// %e of a decimal with `fracDigits` digits after the point (-1: as many as it has).
std::string scientific(const Decimal& d, int fracDigits, char e) {
  std::string out(1, d.digits[0]);
  std::string rest = d.digits.substr(1);
  // Puts back the trailing zeros that decimalOf removed: 1.5 with three digits has rest "5" and
  // becomes "1.500e+00".
  if (fracDigits >= 0) rest.resize(static_cast<size_t>(fracDigits), '0');
  if (!rest.empty()) out += "." + rest;
  return out + exponentText(e, d.digits == "0" ? 0 : d.exp);
}

// Digits "15" give "0.015" with exp -2, "1500" with exp 3 and "1.5" with exp 0, one example for
// each return below.
std::string fixedFromDecimal(const Decimal& d) {
  // Shortest digits placed around the decimal point.
  const int point = d.exp + 1;  // digits before the point
  const int n = static_cast<int>(d.digits.size());
  if (point <= 0) return "0." + std::string(static_cast<size_t>(-point), '0') + d.digits;
  if (point >= n) return d.digits + std::string(static_cast<size_t>(point - n), '0');
  return d.digits.substr(0, static_cast<size_t>(point)) + "." + d.digits.substr(static_cast<size_t>(point));
}

void formatFloat(std::string& out, double v, const Spec& s) {
  std::string body;
  // signbit rather than v < 0, so that negative zero prints as "-0".
  const bool negative = std::signbit(v);
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = "Inf";
  } else {
    char verb = s.verb == 'v' ? 'g' : s.verb;
    char buf[1100];  // room for the longest fixed form of a double
    switch (verb) {
      case 'f':
      case 'F': {
        auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, s.prec < 0 ? 6 : s.prec);
        body.assign(buf, r.ptr);
        break;
      }
      case 'e':
      case 'E': {
        const int prec = s.prec < 0 ? 6 : s.prec;
        body = scientific(decimalOf(v, prec + 1), prec, verb);
        break;
      }
      default: {  // g, G
        const bool shortest = s.prec < 0;
        const Decimal d = decimalOf(v, shortest ? 0 : (s.prec == 0 ? 1 : s.prec));
        // Without a precision the switch to exponent form comes at exp 6: 123456 stays as it is
        // and 1234567 becomes 1.234567e+06.
        int eprec = shortest ? 6 : (s.prec == 0 ? 1 : s.prec);
        const int nd = static_cast<int>(d.digits.size());
        if (!shortest && eprec > nd && nd >= d.exp + 1) eprec = nd;
        const int exp = d.digits == "0" ? 0 : d.exp;
        // At the small end 0.0001 is still written out, while 0.00001 becomes 1e-05.
        body = exp < -4 || exp >= eprec ? scientific(d, -1, verb == 'G' ? 'E' : 'e') : fixedFromDecimal(d);
        break;
      }
    }
  }
  // Infinity carries a sign even without the plus flag; NaN gets a plus only with it.
  std::string signed_ = negative && !std::isnan(v) ? "-" : (s.plus || std::isinf(v)) ? "+" : s.space ? " " : "";
  if (std::isnan(v) && s.plus) signed_ = "+";
  Spec spec = s;
  // Zeros in front of a word make no number, so these are padded with blanks.
  if (std::isnan(v) || std::isinf(v)) spec.zero = false;
  pad(out, signed_ + body, spec, true);
}

// Cuts first, then converts, then pads: "%.1q" of "über" gives "ü" in quotes, and the width counts
// the quotes as well. The hex verbs go by bytes, so "ü" becomes c3bc with %x.
void formatText(std::string& out, std::string_view text, const Spec& s) {
  std::string body;
  std::string_view t = text;
  if (s.prec >= 0) {
    // Precision cuts to that many characters.
    size_t i = 0;
    for (int k = 0; k < s.prec && i < t.size(); k++) {
      size_t len = 0;
      decodeUtf8(t, i, len);
      i += len;
    }
    t = t.substr(0, i);
  }
  switch (s.verb) {
    case 'q': body = quoteText(t); break;
    case 'x':
    case 'X':
      for (unsigned char c : t) {
        body += (s.verb == 'x' ? hexLower : "0123456789ABCDEF")[c >> 4];
        body += (s.verb == 'x' ? hexLower : "0123456789ABCDEF")[c & 0xF];
      }
      break;
    default: body = t; break;
  }
  pad(out, body, s, false);
}

void formatArg(std::string& out, const Arg& a, const Spec& s);

// Marks a verb that does not fit the type: "%d" with the text abc gives %!d(string=abc). The value
// is rendered with a default Spec, whose 'v' every type in formatArg accepts, so the two functions
// cannot call each other without end.
void badVerb(std::string& out, const Arg& a, const Spec& s) {
  out += "%!";
  out += s.verb;
  out += '(';
  if (std::holds_alternative<std::monostate>(a.value())) {
    out += "<nil>";
  } else {
    out += a.typeName();
    out += '=';
    formatArg(out, a, Spec{});
  }
  out += ')';
}

// Contains 'w', which strings and durations then rule out, so that %w is left to errors.
bool isTextVerb(char v) { return v == 'v' || v == 's' || v == 'q' || v == 'x' || v == 'X' || v == 'w'; }

void formatArg(std::string& out, const Arg& a, const Spec& s) {
  const char verb = s.verb;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          if (verb == 'v' || verb == 's') pad(out, "<nil>", s, false);
          else badVerb(out, a, s);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          const bool negative = std::is_same_v<T, std::int64_t> && v < 0;
          const std::uint64_t magnitude =
              negative ? static_cast<std::uint64_t>(-(static_cast<std::int64_t>(v) + 1)) + 1 : static_cast<std::uint64_t>(v);
          switch (verb) {
            case 'v': case 'd': case 'x': case 'X': case 'o': case 'b':
              formatInteger(out, negative, magnitude, s);
              break;
            case 'c': {
              std::string r;
              appendUtf8(r, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
              pad(out, r, s, false);
              break;
            }
            case 'q': pad(out, quoteRune(negative ? -1 : static_cast<std::int64_t>(magnitude)), s, false); break;
            default: badVerb(out, a, s); break;
          }
        } else if constexpr (std::is_same_v<T, double>) {
          switch (verb) {
            case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': formatFloat(out, v, s); break;
            default: badVerb(out, a, s); break;
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          if (verb == 'v' || verb == 't') pad(out, v ? "true" : "false", s, false);
          else badVerb(out, a, s);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (isTextVerb(verb) && verb != 'w') formatText(out, v, s);
          else badVerb(out, a, s);
        } else if constexpr (std::is_same_v<T, Duration>) {
          if (isTextVerb(verb) && verb != 'w') formatText(out, formatDuration(v), s);
          else if (verb == 'd') formatInteger(out, v.count() < 0, static_cast<std::uint64_t>(v.count() < 0 ? -(v.count() + 1) + 1 : v.count()), s);
          else badVerb(out, a, s);
        } else if constexpr (std::is_same_v<T, Error>) {
          if (isTextVerb(verb)) {
            Spec text = s;
            if (verb == 'w') text.verb = 'v';
            formatText(out, v.message(), text);
          } else {
            badVerb(out, a, s);
          }
        } else if constexpr (std::is_same_v<T, Phrase>) {
          if (isTextVerb(verb) && verb != 'w') formatText(out, v.text(), s);
          else badVerb(out, a, s);
        } else if constexpr (std::is_same_v<T, Point>) {
          if (verb == 'v' || verb == 's') {
            pad(out, "(" + std::to_string(v.X) + "," + std::to_string(v.Y) + ")", s, false);
          } else {
            out += '{';
            formatArg(out, Arg(v.X), s);
            out += ' ';
            formatArg(out, Arg(v.Y), s);
            out += '}';
          }
        } else if constexpr (std::is_same_v<T, Rect>) {
          if (verb == 'v' || verb == 's') {
            pad(out,
                "(" + std::to_string(v.Min.X) + "," + std::to_string(v.Min.Y) + ")-(" + std::to_string(v.Max.X) + "," +
                    std::to_string(v.Max.Y) + ")",
                s, false);
          } else {
            out += '{';
            formatArg(out, Arg(v.Min), s);
            out += ' ';
            formatArg(out, Arg(v.Max), s);
            out += '}';
          }
        } else if constexpr (std::is_same_v<T, Arg::List>) {
          out += '[';
          for (size_t i = 0; i < v.size(); i++) {
            if (i > 0) out += ' ';
            formatArg(out, v[i], s);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, Arg::Map>) {
          out += "map[";
          for (size_t i = 0; i < v.size(); i++) {
            if (i > 0) out += ' ';
            formatArg(out, v[i].first, s);
            out += ':';
            formatArg(out, v[i].second, s);
          }
          out += ']';
        }
      },
      a.value());
}

// Formats and reports the first %w argument's position.
std::string formatImpl(std::string_view f, std::span<const Arg> args, const Error** wrapped) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  size_t argIndex = 0;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      const size_t next = f.find('%', i);
      const size_t end = next == std::string_view::npos ? f.size() : next;
      out.append(f.substr(i, end - i));
      i = end;
      continue;
    }
    i++;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec s;
    // Flags may come in any order. A leading 0 is taken as a flag here, so "%05d" means zero
    // padding with width 5.
    for (; i < f.size(); i++) {
      const char c = f[i];
      if (c == '+') s.plus = true;
      else if (c == '-') s.minus = true;
      else if (c == '#') s.sharp = true;
      else if (c == ' ') s.space = true;
      else if (c == '0') s.zero = true;
      else break;
    }
    // Zeros padded on the right would change the number, so the minus flag wins.
    if (s.minus) s.zero = false;
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      s.width = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.width = s.width * 10 + (f[i++] - '0');
    }
    if (i < f.size() && f[i] == '.') {
      i++;
      s.prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.prec = s.prec * 10 + (f[i++] - '0');
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t verbLen = 0;
    // Decoded as a whole code point, so a verb such as "ü" is skipped and reported in one piece.
    const char32_t verb = decodeUtf8(f, i, verbLen);
    i += verbLen;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb >= 0x80 || verb == static_cast<char32_t>(-1)) {
      out += "%!";
      appendUtf8(out, verb == static_cast<char32_t>(-1) ? 0xFFFD : verb);
      out += "(BADVERB)";  // a verb outside ASCII is never one of ours
      continue;
    }
    s.verb = static_cast<char>(verb);
    if (argIndex >= args.size()) {
      out += "%!";
      out += s.verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argIndex++];
    // Only the first %w with an error becomes the cause; later ones give text alone. The pointer
    // leads into args and is valid only as long as they are.
    if (s.verb == 'w' && wrapped && !*wrapped) {
      if (const Error* e = std::get_if<Error>(&a.value())) *wrapped = e;
    }
    formatArg(out, a, s);
  }
  // Left-over arguments are listed at the end: "a" with a signed 1 gives a%!(EXTRA int=1).
  if (argIndex < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argIndex; k < args.size(); k++) {
      if (k > argIndex) out += ", ";
      if (std::holds_alternative<std::monostate>(args[k].value())) {
        out += "<nil>";
        continue;
      }
      out += args[k].typeName();
      out += '=';
      formatArg(out, args[k], Spec{});
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string Arg::typeName() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "<nil>";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "int";
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint";
        else if constexpr (std::is_same_v<T, double>) return "float64";
        else if constexpr (std::is_same_v<T, bool>) return "bool";
        else if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, Duration>) return "time.Duration";
        else if constexpr (std::is_same_v<T, Error>) return "error";
        else if constexpr (std::is_same_v<T, Phrase>) return "string";
        else if constexpr (std::is_same_v<T, Point>) return "image.Point";
        else if constexpr (std::is_same_v<T, Rect>) return "image.Rectangle";
        else if constexpr (std::is_same_v<T, List>) return v.empty() ? "[]interface {}" : "[]" + v.front().typeName();
        else return v.empty() ? "map[interface {}]interface {}"
                              : "map[" + v.front().first.typeName() + "]" + v.front().second.typeName();
      },
      v_);
}

std::string formatArgs(std::string_view format, std::span<const Arg> args) {
  return formatImpl(format, args, nullptr);
}

struct Phrase::Data {
  std::string key;
  std::string format;
  std::vector<Arg> args;
  std::string text;
};

Phrase::Phrase(std::string key, std::string format, std::vector<Arg> args, std::string text)
    : data_(std::make_shared<const Data>(Data{std::move(key), std::move(format), std::move(args), std::move(text)})) {}

namespace {
const std::string& noText() {
  static const std::string empty;
  return empty;
}
}  // namespace

const std::string& Phrase::key() const { return data_ ? data_->key : noText(); }
const std::string& Phrase::format() const { return data_ ? data_->format : noText(); }
std::span<const Arg> Phrase::args() const { return data_ ? std::span<const Arg>(data_->args) : std::span<const Arg>(); }
const std::string& Phrase::text() const { return data_ ? data_->text : noText(); }

KeyAndText splitKey(std::string_view format) {
  const size_t bar = format.find('|');
  if (bar == std::string_view::npos || bar == 0) return {{}, format};
  const std::string_view key = format.substr(0, bar);
  if (key.find_first_of(" %") != std::string_view::npos) return {{}, format};
  return {key, format.substr(bar + 1)};
}

namespace {

// `wrapped` as for formatImpl.
Phrase keyedText(std::string_view key, std::string_view text, std::span<const Arg> args, const Error** wrapped) {
  std::string formatted = formatImpl(text, args, wrapped);
  return Phrase(std::string(key), std::string(text), std::vector<Arg>(args.begin(), args.end()), std::move(formatted));
}

}  // namespace

Phrase phraseArgs(std::string_view format, std::span<const Arg> args) {
  const auto [key, text] = splitKey(format);
  return keyedText(key, text, args, nullptr);
}

Error errorArgs(std::string_view format, std::span<const Arg> args) {
  const auto [key, text] = splitKey(format);
  const Error* wrapped = nullptr;
  if (!key.empty()) {
    Phrase keyed = keyedText(key, text, args, &wrapped);
    return Error(std::move(keyed), wrapped);
  }
  std::string formatted = formatImpl(text, args, &wrapped);
  if (wrapped) return Error(std::move(formatted), *wrapped);
  return Error(std::move(formatted));
}

}  // namespace tessaro
