#pragma once
// The command line of the program, its tools and the stand-in: one parser, each user with its own
// table of options and its own rules.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tessaro {

enum class OptionKind { Text, Boolean, Integer };

struct Option {
  const char* name;
  OptionKind kind = OptionKind::Text;
  const char* help = "";
};

struct OptionRules {
  // Plain arguments may stand between options, and "-5" is one; otherwise the first ends the options.
  bool plainAnywhere = false;
  const char* dash = "-";  // how messages write an option
};

class Options {
 public:
  // A mistake fails with the line for the user. -h, -help, -? (each also with two dashes) where
  // the table has no such option, and /?, ask for help and end the parsing.
  static Result<Options> parse(const std::vector<std::string>& args, std::span<const Option> table,
                               const OptionRules& rules = {});

  bool helpAsked() const { return help_; }
  int given() const { return static_cast<int>(values_.size()); }  // different options set
  const std::vector<std::string>& plain() const { return plain_; }

  bool flag(const std::string& name) const;  // false when absent
  std::optional<std::string> text(const std::string& name) const;
  // The option as a whole number within [least, most], or fallback when it is absent.
  Result<long long> integer(const std::string& name, long long fallback, long long least, long long most) const;
  Result<double> real(const std::string& name, double fallback, double least, double most) const;
  // A list of whole numbers separated by commas (or blanks).
  Result<std::vector<int>> integers(const std::string& name) const;
  // Two whole numbers with `separator` between them ("1920x1080", "300,400"), or fallback when absent.
  Result<std::pair<int, int>> numberPair(const std::string& name, char separator, std::pair<int, int> fallback) const;
  // A screen size WIDTHxHEIGHT, each within 1 to 16384, or fallback when absent.
  Result<std::pair<int, int>> screenSize(const std::string& name, std::pair<int, int> fallback) const;

 private:
  std::string dash_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> plain_;
  bool help_ = false;
};

}  // namespace tessaro
