#pragma once
// The one formatter for every text of the program: error texts, console, log and keyed lines.
// Verbs and rules follow the familiar printf family as Go prints it: %d %s %v %q %+d %.2f
// %x %X %08X %w %c %g %e %t %%, with width, precision and the flags + - # 0 and blank.
// Lists print as [3 5 1], maps as map[5:2 6:2], rectangles as (0,0)-(1920,1080),
// durations as 1.5s; %q quotes a text ("a\"b") and an integer as a character ('W').

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"

namespace tessaro {

// One formatting argument, held by value so that a format and its arguments can be
// stored and handed on (keyed lines travel to the event log).
class Arg {
 public:
  using List = std::vector<Arg>;
  using Map = std::vector<std::pair<Arg, Arg>>;  // in the order given (std::map gives sorted keys)
  using Value = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, Duration,
                             Error, Phrase, Point, Rect, List, Map>;

  Arg() = default;  // prints as <nil>
  Arg(bool v) : v_(v) {}
  Arg(char v) : v_(std::int64_t{static_cast<unsigned char>(v)}) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Arg(T v) : v_(static_cast<std::int64_t>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Arg(T v) : v_(static_cast<std::uint64_t>(v)) {}
  Arg(float v) : v_(static_cast<double>(v)) {}
  Arg(double v) : v_(v) {}
  Arg(const char* v) : v_(std::string(v)) {}
  Arg(std::string v) : v_(std::move(v)) {}
  Arg(std::string_view v) : v_(std::string(v)) {}
  template <typename Rep, typename Period>
  Arg(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<Duration>(d)) {}
  Arg(Error e) : v_(std::move(e)) {}
  Arg(Phrase p) : v_(std::move(p)) {}
  Arg(Point p) : v_(p) {}
  Arg(Rect r) : v_(r) {}
  Arg(List l) : v_(std::move(l)) {}
  template <typename T>
  Arg(const std::vector<T>& items) : v_(List(items.begin(), items.end())) {}
  template <typename K, typename V, typename C>
  Arg(const std::map<K, V, C>& m) {
    Map out;
    for (const auto& [k, v] : m) out.emplace_back(Arg(k), Arg(v));
    v_ = std::move(out);
  }
  template <typename T>
  Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg()) {}

  const Value& value() const { return v_; }
  // Go-like type name used in the texts of bad verbs and extra arguments (int, string, ...).
  std::string typeName() const;

 private:
  Value v_;
};

using Args = std::vector<Arg>;

// "m_key|German text %d": the key is the part before the first "|" unless that bar comes first
// or the part before it holds a blank or "%"; without key the whole format is text.
struct KeyAndText {
  std::string_view key;  // empty without key
  std::string_view text;
};
KeyAndText splitKey(std::string_view format);

// Formats with a list of arguments. Missing arguments print %!d(MISSING), surplus ones
// %!(EXTRA type=value), a verb that does not fit its argument %!d(string=x).
std::string formatArgs(std::string_view format, std::span<const Arg> args);

template <typename... A>
std::string format(std::string_view fmt, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return formatArgs(fmt, std::span<const Arg>(list, sizeof...(A)));
}

// A keyed text ("m_key|German %d") with its arguments; a format without key gives an empty
// key and the formatted text.
Phrase phraseArgs(std::string_view format, std::span<const Arg> args);

template <typename... A>
Phrase phrase(std::string_view fmt, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return phraseArgs(fmt, std::span<const Arg>(list, sizeof...(A)));
}

// An error with a formatted text. The first %w argument becomes the cause; its text is
// put in place like %v. A keyed format ("m_key|German %w") keeps its key and arguments
// (`Error::phrase`); the message is the German text alone.
Error errorArgs(std::string_view format, std::span<const Arg> args);

template <typename... A>
Error errorf(std::string_view fmt, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return errorArgs(fmt, std::span<const Arg>(list, sizeof...(A)));
}

}  // namespace tessaro
