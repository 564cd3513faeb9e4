/*
 * Sorts command-line arguments into named options and plain arguments, and converts the option
 * values on request. parse goes once from left to right, looks each name up in the table, and
 * stores values as text. Boolean and integer options are checked and brought to one spelling
 * there, so the accessors can work on text alone. An absent option gives the accessor's fallback
 * or an empty result; text that does not fit gives an error naming the option with the dash taken
 * from the rules.
 */
#include "core/options.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "core/format.hpp"

namespace tessaro {

namespace {

// Takes exactly these spellings; others such as "yes" or "tRUE" give nullopt, which parse reports
// as an error.
std::optional<bool> truthValue(std::string_view s) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == yes) return true;
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == no) return false;
  return std::nullopt;
}

// Decimal with one optional sign (+5, -3); with `hex` also 0x1F, as integer options take it. The
// accessors' texts stay decimal: in "1920x0x10" no part is meant as hexadecimal.
std::optional<long long> wholeNumber(std::string_view s, bool hex = false) {
  bool negative = false;
  // The sign is taken off before the hexadecimal prefix, so "-0x10" is read as -16.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Unsigned, so that from_chars takes no second sign and LLONG_MIN still fits.
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The whole text must be used up: "12a" stops at the "a" and is refused, as are an empty text
  // and a lone sign.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto most = static_cast<unsigned long long>(LLONG_MAX);
  if (!negative) return magnitude <= most ? std::optional(static_cast<long long>(magnitude)) : std::nullopt;
  // Zero returns here because magnitude - 1 below would wrap around.
  if (magnitude == 0) return 0;
  if (magnitude > most + 1) return std::nullopt;
  // Negates without overflow: for 5 it is -4 - 1, and for 2^63 it is -LLONG_MAX - 1, which is
  // LLONG_MIN.
  return -static_cast<long long>(magnitude - 1) - 1;
}

std::optional<int> smallNumber(std::string_view s, long long least = INT_MIN, long long most = INT_MAX,
                               bool hex = false) {
  const auto v = wholeNumber(s, hex);
  // Both bounds are inclusive and checked as long long, before the cast to int could cut anything
  // off.
  if (!v || *v < least || *v > most) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

Result<Options> Options::parse(const std::vector<std::string>& args, std::span<const Option> table,
                               const OptionRules& rules) {
  Options o;
  o.dash_ = rules.dash;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // How Windows programs are asked for help; a plain argument would end the options first.
    if (arg == "/?") {
      o.help_ = true;
      return o;
    }
    if (arg == "--") {
      o.plain_.insert(o.plain_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Lets "-5" count as a plain argument where those may stand anywhere. The first character is
    // not looked at: "a1" sets this too, but is plain anyway.
    const bool negativeNumber = rules.plainAnywhere && arg.size() >= 2 && arg[1] >= '0' && arg[1] <= '9';
    if (arg.size() < 2 || arg[0] != '-' || negativeNumber) {
      if (rules.plainAnywhere) {
        o.plain_.push_back(arg);
        continue;
      }
      // Otherwise the first plain argument ends the options, and what follows is taken over
      // unread, even if it starts with a dash.
      o.plain_.insert(o.plain_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // One or two dashes mean the same; a third one is refused below.
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(errorf("m_core_option_falsch_geschrieben|falsch geschriebene Option: %s", arg));
    std::optional<std::string> value;
    // Only the first "=" divides: "--a=b=c" gives the value "b=c". "--a=" gives an empty value,
    // which is not the same as none and so does not fetch the next argument.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const auto option = std::find_if(table.begin(), table.end(), [&](const Option& t) { return name == t.name; });
    if (option == table.end()) {
      // Asked only after the table, so a program can have an option "h" of its own.
      if (name == "h" || name == "help" || name == "?") {
        o.help_ = true;
        return o;
      }
      return fail(errorf("m_core_option_unbekannt|unbekannte Option: %s%s", rules.dash, name));
    }
    if (!value) {
      // A Boolean does not take the next argument: in "--x false" the "false" is left as a plain
      // one, and "--x=false" is needed to switch off.
      if (option->kind == OptionKind::Boolean) {
        value = "true";
      } else if (i + 1 < args.size()) {
        // Takes the next argument as it stands, even with a leading dash, so "--x -5" works. name
        // still points into the earlier element of args and stays valid.
        value = args[++i];
      } else {
        return fail(errorf("m_core_option_braucht_wert|die Option %s%s braucht einen Wert", rules.dash, name));
      }
    }
    // Kept as text in one form, so that every accessor reads every kind.
    std::string kept = *value;
    if (option->kind == OptionKind::Boolean) {
      const auto b = truthValue(*value);
      if (!b)
        return fail(errorf("m_core_option_wahrheitswert_erwartet|ungültiger Wert %q für %s%s: true oder false erwartet",
                           *value, rules.dash, name));
      kept = *b ? "true" : "false";
    } else if (option->kind == OptionKind::Integer) {
      // Hexadecimal is rewritten as decimal here, "0x1F" as "31", because the accessors read
      // decimal only.
      const auto n = smallNumber(*value, INT_MIN, INT_MAX, true);
      if (!n)
        return fail(errorf("m_core_option_ganze_zahl_erwartet|ungültiger Wert %q für %s%s: ganze Zahl erwartet", *value,
                           rules.dash, name));
      kept = std::to_string(*n);
    }
    // When an option is repeated, the last value wins.
    o.values_[option->name] = std::move(kept);
  }
  return o;
}

// An absent option compares unequal and so gives false. Only Boolean options have "1" or "T"
// rewritten to "true"; a text option holding "1" gives false.
bool Options::flag(const std::string& name) const { return text(name) == "true"; }

std::optional<std::string> Options::text(const std::string& name) const {
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  return std::nullopt;
}

Result<long long> Options::integer(const std::string& name, long long fallback, long long least, long long most) const {
  const auto t = text(name);
  // The fallback is returned without a check against least and most.
  if (!t) return fallback;
  const auto v = wholeNumber(*t);
  if (!v) return fail(errorf("m_core_option_keine_ganze_zahl|%s%s %q ist keine ganze Zahl", dash_, name, *t));
  if (*v < least || *v > most)
    return fail(errorf("m_core_option_ganze_zahl_ausserhalb|%s%s %d liegt nicht in %d bis %d", dash_, name, *v, least,
                       most));
  return *v;
}

Result<double> Options::real(const std::string& name, double fallback, double least, double most) const {
  const auto t = text(name);
  if (!t) return fallback;
  char* end = nullptr;
  const double v = std::strtod(t->c_str(), &end);
  // The test for an empty text is needed because strtod would give 0 with end at the final zero
  // byte. Infinity, NaN and numbers too large for double are refused too.
  if (t->empty() || *end != '\0' || !std::isfinite(v))
    return fail(errorf("m_core_option_keine_zahl|%s%s %q ist keine Zahl", dash_, name, *t));
  if (v < least || v > most)
    return fail(errorf("m_core_option_zahl_ausserhalb|%s%s %v liegt nicht in %v bis %v", dash_, name, v, least, most));
  return v;
}

Result<std::vector<int>> Options::integers(const std::string& name) const {
  std::vector<int> out;
  const auto t = text(name);
  if (!t) return out;
  std::string item;
  auto flush = [&]() -> Status {
    // Empty items are skipped, so "3,,5 7" gives 3, 5 and 7.
    if (item.empty()) return {};
    const auto v = smallNumber(item, -1000000, 1000000);
    if (!v)
      return fail(errorf("m_core_option_eintrag_keine_ganze_zahl|%s%s: %q ist keine ganze Zahl", dash_, name, item));
    out.push_back(*v);
    item.clear();
    return {};
  };
  for (char c : *t) {
    if (c == ',' || c == ' ') {
      TRY(flush());
    } else {
      item += c;
    }
  }
  // The last item has no separator after it and would be lost without this call.
  TRY(flush());
  return out;
}

Result<std::pair<int, int>> Options::numberPair(const std::string& name, char separator,
                                                std::pair<int, int> fallback) const {
  const auto t = text(name);
  if (!t) return fallback;
  const auto at = t->find(separator);
  // Without a separator this covers the whole text, and the missing b makes the call fail. Only
  // the first separator divides: "10x20x30" leaves "20x30" for b, which is no number.
  const auto a = smallNumber(std::string_view(*t).substr(0, at));
  const auto b = at == std::string::npos ? std::nullopt : smallNumber(std::string_view(*t).substr(at + 1));
  if (!a || !b)
    return fail(errorf("m_core_option_zahlenpaar_erwartet|%s%s %q: erwartet werden zwei Zahlen, getrennt durch %q",
                       dash_, name, *t, separator));
  return std::pair{*a, *b};
}

Result<std::pair<int, int>> Options::screenSize(const std::string& name, std::pair<int, int> fallback) const {
  const auto [width, height] = TRY(numberPair(name, 'x', fallback));
  // The fallback comes through numberPair as well and has to keep these limits too.
  if (width < 1 || height < 1 || width > 16384 || height > 16384)
    return fail(errorf("m_core_option_bildgroesse_ausserhalb|%s%s %dx%d: Breite und Höhe müssen in 1 bis 16384 liegen",
                       dash_, name, width, height));
  return std::pair{width, height};
}

}  // namespace tessaro
