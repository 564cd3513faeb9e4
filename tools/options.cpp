/*
 * Splits a command's words into named values and plain arguments, then turns a value into a
 * number, list or pair when the command asks for it. parse decides only what is a name and what is
 * its value, so bad numbers and ranges come to light later, in the typed getters. Those find their
 * value through text() and treat a missing option as no error, giving the fallback or an empty
 * list.
 */
#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/format.hpp"

namespace tessaro::tools {

Result<Options> Options::parse(const Args& args, const std::vector<std::string>& known) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone dash and words such as -5 are plain arguments, so a negative number is not taken for
    // an option name.
    if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9')) {
      o.plain_.push_back(a);
      continue;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (std::find(known.begin(), known.end(), name) == known.end())
      return fail(errorf("unbekannte Option %q", a));
    // Without "=" the next word is the value whatever it starts with, so -5 is accepted here;
    // skipping it with ++i keeps it out of plain_.
    if (!value) {
      if (i + 1 >= args.size()) return fail(errorf("der Option --%s fehlt ihr Wert", name));
      value = args[++i];
    }
    // When an option is repeated, the last value wins.
    o.values_[name] = *value;
  }
  return o;
}

std::optional<std::string> Options::text(const std::string& name) const {
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  return std::nullopt;
}

Result<long long> Options::integer(const std::string& name, long long fallback, long long least, long long most) const {
  const auto t = text(name);
  if (!t) return fallback;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t->c_str(), &end, 10);
  // Empty text needs its own test: strtoll stops at its terminator at once and would pass as 0.
  if (t->empty() || *end != '\0' || errno == ERANGE) return fail(errorf("--%s %q ist keine ganze Zahl", name, *t));
  if (v < least || v > most) return fail(errorf("--%s %d liegt nicht in %d bis %d", name, v, least, most));
  return v;
}

Result<double> Options::real(const std::string& name, double fallback, double least, double most) const {
  const auto t = text(name);
  if (!t) return fallback;
  char* end = nullptr;
  const double v = std::strtod(t->c_str(), &end);
  // Too large a number becomes infinity, which isfinite refuses along with "inf" and "nan".
  if (t->empty() || *end != '\0' || !std::isfinite(v)) return fail(errorf("--%s %q ist keine Zahl", name, *t));
  if (v < least || v > most) return fail(errorf("--%s %v liegt nicht in %v bis %v", name, v, least, most));
  return v;
}

Result<std::vector<int>> Options::integers(const std::string& name) const {
  std::vector<int> out;
  const auto t = text(name);
  if (!t) return out;
  std::string item;
  auto flush = [&]() -> Status {
    // Empty items are skipped, so "3, 4" and "3,,4" both give 3 and 4.
    if (item.empty()) return {};
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(item.c_str(), &end, 10);
    // The bound also keeps the cast to int below lossless.
    if (*end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000)
      return fail(errorf("--%s: %q ist keine ganze Zahl", name, item));
    out.push_back(static_cast<int>(v));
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
  // The last number has no separator after it to flush it.
  TRY(flush());
  return out;
}

Result<std::pair<int, int>> Options::numberPair(const std::string& name, char separator, std::pair<int, int> fallback) const {
  const auto t = text(name);
  if (!t) return fallback;
  const auto at = t->find(separator);
  if (at == std::string::npos) return fail(errorf("--%s %q: erwartet werden zwei Zahlen, getrennt durch %q", name, *t, separator));
  try {
    std::size_t n1 = 0, n2 = 0;
    const int a = std::stoi(t->substr(0, at), &n1);
    const int b = std::stoi(t->substr(at + 1), &n2);
    // Both halves must be used up: "1920x1080" has at = 4, n1 = 4 and n2 = 9 - 4 - 1 = 4, while
    // "1920x1080p" leaves a rest. The throw shares the handler with stoi's own failures, no digits
    // or overflow.
    if (n1 != at || n2 != t->size() - at - 1) throw std::invalid_argument("rest");
    return std::pair{a, b};
  } catch (const std::exception&) {
    return fail(errorf("--%s %q: erwartet werden zwei Zahlen, getrennt durch %q", name, *t, separator));
  }
}

Result<std::pair<int, int>> Options::screenSize(const std::string& name, std::pair<int, int> fallback) const {
  // The fallback passes through the same range check as a given size.
  const auto [width, height] = TRY(numberPair(name, 'x', fallback));
  if (width < 1 || height < 1 || width > 16384 || height > 16384)
    return fail(errorf("--%s %dx%d: Breite und Höhe müssen in 1 bis 16384 liegen", name, width, height));
  return std::pair{width, height};
}

}  // namespace tessaro::tools
